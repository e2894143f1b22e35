// Page runs given back to the arena and taken again: a run asked for cleared
// reads as zeros whatever it held before, and one protected while it waited is
// accessible again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "foundation/arena.hpp"

using namespace kro;

namespace {

constexpr uint32_t RUN = 16 * arena::PAGE;

bool all_zero(uint32_t offset, uint32_t size) {
    const uint8_t* p = arena::ptr<uint8_t>(offset);
    for (uint32_t i = 0; i < size; i++)
        if (p[i]) return false;
    return true;
}

}  // namespace

TEST(ArenaRuns, ARunTakenAgainIsClearedAndAccessible) {
    for (bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "protected while released" : "released");
        uint32_t first = arena::commit(RUN);
        ASSERT_NE(first, 0u);
        std::memset(arena::ptr<uint8_t>(first), 0xA5, RUN);
        arena::release(first, RUN);
        if (protect) arena::protect(first, RUN);
        // first fit: pages of that run come back (from a free neighbour on, maybe)
        uint32_t again = arena::commit(RUN);
        ASSERT_NE(again, 0u);
        ASSERT_TRUE(again < first + RUN && again + RUN > first);
        EXPECT_TRUE(all_zero(again, RUN));
        std::memset(arena::ptr<uint8_t>(again), 0x5A, RUN);  // writable again
        arena::release(again, RUN);
    }
}
