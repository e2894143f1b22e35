// What the JSON routines share: the deepest nesting the reader reads, which
// is also the deepest the writer writes, so every text written reads back.
#pragma once

namespace kro::routines::json {

constexpr int MAX_DEPTH = 100000;

}  // namespace kro::routines::json
