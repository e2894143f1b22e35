#pragma once
// What one walk over nested values (a bind, the ownership table's walks) has
// met already, each value by its node with the lowest index it was walked
// from: a block shared many times over (holding [b b], itself held twice,
// forty levels up) would otherwise be walked an exponential number of times.
// Kept only past the first few thousand values of a walk, so that the common
// small walk pays a counter for it.

#include <cstdint>
#include <unordered_map>

namespace kro {

class SharedWalk {
public:
    // A new outermost walk. An empty table is left alone: clearing one keeps
    // its buckets and wipes all of them, at every small walk after a large one.
    void reset() {
        count_ = 0;
        if (!walked_.empty()) walked_.clear();
    }
    // True when the value was walked before from this index or a lower one
    // (walking it again would change nothing).
    bool met(uint32_t node, int32_t index) {
        if (++count_ <= SHARED_AFTER) return false;
        auto [at, fresh] = walked_.try_emplace(node, index);
        if (fresh) return false;
        if (at->second <= index) return true;
        at->second = index;
        return false;
    }

private:
    static constexpr uint32_t SHARED_AFTER = 4096;
    uint32_t count_ = 0;
    std::unordered_map<uint32_t, int32_t> walked_;
};

}  // namespace kro
