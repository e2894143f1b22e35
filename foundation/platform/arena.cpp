// Page runs inside the 4 GiB reservation: first fit over released runs, else a
// bump of the high-water mark. Released runs past the warm ones (below) lose
// their pages (MADV_DONTNEED) and become inaccessible, so a stale reference
// faults instead of reading junk.
#include "foundation/arena.hpp"
#include "foundation/frame.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace kro::arena {

#if !defined(KRO_ARENA_AT)
uint8_t* base = nullptr;
#endif
bool keep_released_pages = false;

bool room_open = false;

namespace {
#ifdef KRO_FUZZ_SANDBOX
// Fuzzing runs stay far below the fuzzer's memory limit: a random program
// asking for gigabytes meets the arena's end sooner, as a language error.
uint64_t limit = 1536ull << 20;
#else
uint64_t limit = RESERVE;
#endif
uint64_t high_water = FIRST_OFFSET;
uint64_t committed = 0;
std::map<uint32_t, uint32_t> free_runs;  // offset -> size, coalesced

// Released runs that kept their pages (offset -> size, disjoint, not
// coalesced), up to WARM_LIMIT bytes: the collector gives frames back after
// every collection and takes new ones soon after, and a page the system must
// find again costs far more than clearing one that is still there.
constexpr uint64_t WARM_LIMIT = 64ull << 20;
std::map<uint32_t, uint32_t> warm_runs;
uint64_t warm_bytes = 0;
uint64_t last_kept = 0;

// Takes the part of [offset, offset + size) that warm runs hold out of them,
// zero-filled when clear (the run is accessible); answers its size.
uint64_t take_warm(uint32_t offset, uint32_t size, bool clear) {
    if (warm_runs.empty()) return 0;
    uint64_t end = uint64_t(offset) + size, taken = 0;
    auto it = warm_runs.upper_bound(offset);
    if (it != warm_runs.begin()) --it;
    while (it != warm_runs.end() && it->first < end) {
        uint64_t start = it->first, stop = start + it->second;
        if (stop <= offset) {
            ++it;
            continue;
        }
        uint64_t lo = std::max<uint64_t>(start, offset), hi = std::min(stop, end);
        if (clear) std::memset(base + lo, 0, hi - lo);
        taken += hi - lo;
        it = warm_runs.erase(it);
        if (start < lo) warm_runs.emplace(uint32_t(start), uint32_t(lo - start));
        if (hi < stop) warm_runs.emplace(uint32_t(hi), uint32_t(stop - hi));
    }
    warm_bytes -= taken;
    return taken;
}

void coalesce_insert(uint32_t offset, uint32_t size) {
    auto next = free_runs.lower_bound(offset);
    if (next != free_runs.begin()) {
        auto prev = std::prev(next);
        if (uint64_t(prev->first) + prev->second == offset) {
            offset = prev->first;
            size += prev->second;
            free_runs.erase(prev);
        }
    }
    next = free_runs.lower_bound(offset);
    if (next != free_runs.end() && uint64_t(offset) + size == next->first) {
        size += next->second;
        free_runs.erase(next);
    }
    // A run that ends at the high-water mark gives its space back to the bump.
    if (uint64_t(offset) + size == high_water) {
        high_water = offset;
        return;
    }
    free_runs.emplace(offset, size);
}
// The runs a start commits (some 1.2 MB of them written at once) lie in one
// window of huge pages: a fresh small page costs its own fault and clearing,
// which made up a fifth of a start, where a huge page costs about one. The
// window is accessible before its runs are committed, since a huge page forms
// only where its whole aligned range is; a run released inside it loses its
// pages and its access as any other.
constexpr uint64_t HUGE = 2ull << 20, START_WINDOW = 4ull << 20;
void open_start_window() {
#ifdef MADV_HUGEPAGE
    uint64_t first = (reinterpret_cast<uintptr_t>(base) + FIRST_OFFSET + HUGE - 1) & ~(HUGE - 1);
    uint64_t offset = first - reinterpret_cast<uintptr_t>(base);
    if (mprotect(base + offset, START_WINDOW, PROT_READ | PROT_WRITE) != 0) return;
    madvise(base + offset, START_WINDOW, MADV_HUGEPAGE);
    high_water = offset;
#endif
}
}  // namespace

void init() {
#if defined(KRO_ARENA_AT)
    static bool reserved = false;
    if (reserved) return;
    void* p = mmap(base, RESERVE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // No room for the arena is the start-up's out-of-memory end.
    if (p != base) rt_error::fatal(94, KRO_CAPTURE_SITE());
    reserved = true;
    open_start_window();
#else
    if (base) return;
    void* p = mmap(nullptr, RESERVE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) rt_error::fatal(94, KRO_CAPTURE_SITE());
    base = static_cast<uint8_t*>(p);
    open_start_window();
#endif
}

uint32_t commit(uint32_t size, bool clear) {
    if (size == 0 || size % PAGE) return 0;
    if (committed + size + (room_open ? 0 : ROOM_KEPT) > limit) return 0;
    uint32_t offset = 0;
    for (auto it = free_runs.begin(); it != free_runs.end(); ++it) {
        if (it->second >= size) {
            offset = it->first;
            uint32_t rest = it->second - size;
            free_runs.erase(it);
            if (rest) free_runs.emplace(offset + size, rest);
            break;
        }
    }
    if (!offset) {
        if (high_water + size > RESERVE) return 0;
        offset = uint32_t(high_water);
        high_water += size;
    }
    // warm pages too: a run protected while it waited (stress mode) is one
    if (mprotect(base + offset, size, PROT_READ | PROT_WRITE) != 0) {
        coalesce_insert(offset, size);
        return 0;
    }
    last_kept = take_warm(offset, size, clear);
    committed += size;
    if (keep_released_pages && clear) std::memset(base + offset, 0, size);
    return offset;
}

void release(uint32_t offset, uint32_t size) {
    // kept pages stay as they are: a protection change costs more than the
    // fill that a later commit may do, and a commit that finds them
    // accessible changes nothing
    if (!keep_released_pages && warm_bytes + size <= WARM_LIMIT) {
        warm_runs.emplace(offset, size);
        warm_bytes += size;
    } else if (!keep_released_pages) {
        madvise(base + offset, size, MADV_DONTNEED);
        mprotect(base + offset, size, PROT_NONE);
    }
    committed -= size;
    coalesce_insert(offset, size);
}

void populate(uint32_t offset, uint32_t size) {
#ifdef MADV_POPULATE_WRITE
    madvise(base + offset, size, MADV_POPULATE_WRITE);
#endif
}

void populate_large(uint32_t offset, uint32_t size, uint32_t present) {
    uint32_t start = offset & ~(PAGE - 1);
    uint32_t bytes = (size + (offset - start) + PAGE - 1) & ~(PAGE - 1);
#ifdef MADV_HUGEPAGE
    madvise(base + start, bytes, MADV_HUGEPAGE);
#endif
    uint64_t wanted = (uint64_t(std::min(LARGE_POPULATED, present)) + (offset - start) + PAGE - 1) & ~uint64_t(PAGE - 1);
    populate(start, uint32_t(std::min<uint64_t>(bytes, wanted)));
}

void unadvise_large(uint32_t offset, uint32_t size) {
#ifdef MADV_NOHUGEPAGE
    uint32_t start = offset & ~(PAGE - 1);
    madvise(base + start, (size + (offset - start) + PAGE - 1) & ~(PAGE - 1), MADV_NOHUGEPAGE);
#endif
}

void protect(uint32_t offset, uint32_t size) { mprotect(base + offset, size, PROT_NONE); }

uint64_t committed_bytes() { return committed; }

uint64_t last_commit_kept() { return last_kept; }

void set_commit_limit(uint64_t bytes) { limit = bytes < RESERVE ? bytes : RESERVE; }

uint64_t commit_limit() { return limit; }

}  // namespace kro::arena
