#include "foundation/mold.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "datatypes/string.hpp"
#include "foundation/fire.hpp"
#include "foundation/heap.hpp"
#include "foundation/memory.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"

namespace kro::mold {

int32_t depth = 0;

namespace {

uint32_t* cycle_base = nullptr;
int32_t cycle_top = 0;  // entries in use

}  // namespace

namespace {

struct PairKey {
    uint32_t a, b;
    int32_t head_a, head_b, op;
    bool operator==(const PairKey&) const = default;
};
struct PairHash {
    size_t operator()(const PairKey& k) const {
        uint64_t h = (uint64_t(k.a) << 32 | k.b) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(uint32_t(k.head_a)) << 32 | uint32_t(k.head_b)) + 0x7F4A7C15ull + (h << 6) + (h >> 2);
        return size_t(h ^ uint64_t(uint32_t(k.op)) * 0xC2B2AE3D27D4EB4Full);
    }
};
constexpr int32_t NONE_ASSUMED = 0x7FFFFFFF;
constexpr uint32_t PAIRS_KEPT_AFTER = 4096;

// A pair being compared past the threshold, until it is settled.
struct OpenPair {
    PairKey key;
    int32_t depth;          // cycle depth below its own two entries
    int32_t saved_assumed;  // the enclosing pairs' assumed, put back when it is settled
    uint64_t stamp;         // relocations when it was opened
};
struct EqualPairs {
    int32_t assumed = NONE_ASSUMED;  // lowest cycle depth an equal answer leaned on
    uint64_t stamp = 0;
    std::unordered_set<PairKey, PairHash> equal;
    std::vector<OpenPair> open;
};

// The common path reads these two only: comparisons open now (0 between
// outermost ones), and pairs opened by the current outermost comparison.
int32_t compare_nesting = 0;
uint32_t compare_steps = 0;

EqualPairs& pairs() {
    static auto* p = new EqualPairs();
    return *p;
}

// Opens the record of a pair past the threshold, unless this outermost
// comparison found it equal before: answers whether it did. Kept out of line,
// as settle_pair is, so that its callers' common path saves no registers.
[[gnu::noinline]] bool open_pair(const PairKey& key, int32_t depth) {
    EqualPairs& p = pairs();
    if (compare_steps == PAIRS_KEPT_AFTER + 1) {
        // the first pair recorded in this outermost comparison: what is kept
        // belongs to an earlier one
        p.equal.clear();
        p.open.clear();
        p.assumed = NONE_ASSUMED;
    }
    if (p.stamp != memory::relocations) {
        p.equal.clear();
        p.stamp = memory::relocations;
    }
    if (p.equal.contains(key)) return true;
    p.open.push_back(OpenPair{key, depth, p.assumed, p.stamp});
    p.assumed = NONE_ASSUMED;
    return false;
}

// Settles the record opened at depth: an assumption about that pair or one
// inside it holds no more.
[[gnu::noinline]] void settle_pair(int32_t depth) {
    EqualPairs& p = pairs();
    if (p.open.empty() || p.open.back().depth != depth) return;
    int32_t saved = p.open.back().saved_assumed;
    p.assumed = p.assumed >= depth ? saved : std::min(p.assumed, saved);
    p.open.pop_back();
}

}  // namespace

ComparedPair::ComparedPair(uint32_t a, int32_t head_a, uint32_t b, int32_t head_b, int32_t op)
    : depth_(cycle_top) {
    // the common case keeps to two pushes and two counters, the rest is one
    // call away so that this path saves no registers
    int32_t top = cycle_top;
    if (!cycle_base || top + 2 >= CYCLE_CAPACITY || compare_steps >= PAIRS_KEPT_AFTER) [[unlikely]] {
        enter(a, head_a, b, head_b, op);
        return;
    }
    cycle_base[top] = a;
    cycle_base[top + 1] = b;
    cycle_top = top + 2;
    if (compare_nesting++ == 0) compare_steps = 0;
    compare_steps++;
}

void ComparedPair::enter(uint32_t a, int32_t head_a, uint32_t b, int32_t head_b, int32_t op) {
    cycle_push(a);
    cycle_push(b);
    if (compare_nesting++ == 0) compare_steps = 0;
    if (++compare_steps > PAIRS_KEPT_AFTER)
        state_ = open_pair(PairKey{a, b, head_a, head_b, op}, depth_) ? KNOWN : RECORDED;
}

ComparedPair::~ComparedPair() {
    if (depth_ < cycle_top) cycle_top = depth_;
    compare_nesting--;
    if (state_ == RECORDED) [[unlikely]] settle_pair(depth_);
}

void ComparedPair::remember() {
    EqualPairs& p = pairs();
    if (p.open.empty() || p.open.back().depth != depth_) return;
    const OpenPair& mine = p.open.back();
    if (p.assumed >= depth_ && mine.stamp == memory::relocations && p.stamp == mine.stamp)
        p.equal.insert(mine.key);
}

void compare_assumed(uint32_t a, uint32_t b) {
    // no pair is recorded before the threshold, so none can lean on this yet
    if (compare_steps <= PAIRS_KEPT_AFTER) return;
    int32_t at = cycle_depth();
    for (int32_t i = 0; i < cycle_top; i++)
        if (cycle_base[i] == a || cycle_base[i] == b) {
            at = i;
            break;
        }
    EqualPairs& p = pairs();
    p.assumed = std::min(p.assumed, at);
}

bool keep_digits = false;

void init() {
    if (cycle_base) return;
    cycle_base = static_cast<uint32_t*>(heap::alloc_zeroed(sizeof(uint32_t) * CYCLE_CAPACITY));
    cycle_top = 0;
}

int32_t indent(Cell* buffer, int32_t level, int32_t limit) {
    for (int32_t i = 0; i < level; i++) string::concatenate_ascii(buffer, "    ", 4);
    return level > 0 ? limit - 4 * level : limit;
}

void cycle_push(uint32_t node) {
    init();
    cycle_base[cycle_top++] = node;
    if (cycle_top >= CYCLE_CAPACITY) {
        cycle_reset();
        fire("internal", "too-deep");
    }
}

void cycle_pop() {
    if (cycle_top > 0) cycle_top--;
}

void cycle_drop(int32_t n) {
    if (n <= 0) return;
    cycle_top = n >= cycle_top ? 0 : cycle_top - n;
}

void cycle_reset() { cycle_top = 0; }

bool cycle_find(uint32_t node) {
    for (int32_t i = 0; i < cycle_top; i++)
        if (cycle_base[i] == node) return true;
    return false;
}

int32_t cycle_depth() { return cycle_top; }

void cycle_truncate(int32_t d) {
    if (d >= 0 && d < cycle_top) cycle_top = d;
}

uint32_t* cycle_entries() { return cycle_base; }

uint32_t cycle_node_of(const Cell* value) {
    switch (value->type()) {
        case TYPE_OBJECT:
        case TYPE_ERROR:
        case TYPE_PORT:
            return value->data1;
        default:
            return value->data2;
    }
}

bool cycle_mark(const Cell* value, Cell* buffer, int32_t* limit, bool mold) {
    if (!cycle_find(cycle_node_of(value))) return false;
    const char* marker = "...";
    if (mold) {
        switch (value->type()) {
            case TYPE_BLOCK:
            case TYPE_HASH:
                marker = "[...]";
                break;
            case TYPE_PAREN:
                marker = "(...)";
                break;
            case TYPE_MAP:
                marker = "#[...]";
                break;
            case TYPE_OBJECT:
            case TYPE_ERROR:
            case TYPE_PORT:
                marker = "make object! [...]";
                break;
            default:
                break;  // paths, and any other container
        }
    }
    int32_t n = int32_t(std::strlen(marker));
    string::concatenate_ascii(buffer, marker, n);
    *limit -= n;
    return true;
}

}  // namespace kro::mold

namespace kro::convert {

int32_t int_of_number(const Cell* value) {
    Type t = value->type();
    if (t != TYPE_FLOAT && t != TYPE_PERCENT) return int32_t(value->data2);
    double d = value->get_float();
    // The comparisons are false for NaN, which therefore raises too.
    if (!(d <= 2147483647.0 && d >= -2147483648.0)) fire("script", "out-of-range", value);
    return int32_t(std::trunc(d));
}

Cell* form_new(Cell* part, int32_t limit) {
    Cell* value = stack::arguments;
    Cell* out = stack::push_cell();
    string::make_at(out, 16, 1);
    int32_t budget = limit > 0 ? limit : mold::NO_LIMIT;
    actions::form(value, out, part, budget);
    if (limit > 0) {
        memory::Buffer* b = memory::buffer_of(out->data2);
        uint32_t keep = uint32_t(limit) * uint32_t(b->unit());
        if (b->tail - b->offset > keep) b->tail = b->offset + keep;
    }
    return out;
}

}  // namespace kro::convert

namespace kro::memory {

uint8_t* repeat_fill(uint8_t* buffer, uint32_t n, uint32_t count) {
    uint64_t total = uint64_t(n) * count;
    if (count == 0) return buffer;
    uint64_t done = n;
    while (total - done >= done && done > 0) {
        std::memcpy(buffer + done, buffer, size_t(done));
        done *= 2;
    }
    if (done < total) std::memcpy(buffer + done, buffer, size_t(total - done));
    return buffer + total;
}

}  // namespace kro::memory
