/*
 * Checks searching, selecting, key removal and sorting over block cells, mostly as tables of cases
 * whose series are written as text. A search case goes through run_find and a sort case through
 * run_sort; these turn the numbers and flags into argument cells and run the same case over a
 * plain block and over a hash, which must give the same answer. The calls write their answer into
 * the series cell they are given, so a test copies that cell first when it still needs the
 * original to inspect the buffer. Cases with a compare function put fake_comparator into a global
 * pointer, and it shares the call log and the growing block with the tests that read them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "block_reader.hpp"
#include "datatypes/block.hpp"
#include "datatypes/series.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "interpreter/actions.hpp"

using namespace kro;
using namespace kro::testing_blocks;

namespace {

// Packs a set of type ids into the twelve bytes that start at data1, one bit for each type. That
// leaves room for ids 0 to 95; a larger id would write past the array.
Cell typeset_of(std::initializer_list<Type> types) {
    uint8_t bytes[12] = {};
    // Bits count from the high end of each byte: an id of 10 gives byte 10 >> 3 = 1 and mask 0x80
    // >> 2 = 0x20.
    for (Type t : types) bytes[t >> 3] |= uint8_t(0x80u >> (t & 7));
    Cell ts{uint32_t(TYPE_TYPESET), 0, 0, 0};
    std::memcpy(&ts.data1, bytes, 12);
    return ts;
}

// A find call described by its refinements (integer arguments; 0 = absent).
struct Find {
    const char* series;
    // May lie past the tail: the table has a head of 9 over six cells, where a forward search
    // finds nothing and a reverse one starts at the last cell.
    int32_t head;
    const char* value;
    // Counts down to -99 pass through as real negative counts, so -1 is a count while -103 is
    // position 3 and -100 is position 0.
    int32_t part = 0;  // 0: none; -100 - n: a position n in the same series
    int32_t skip = 0;
    // The tables fill these by position, so a new flag belongs after the existing ones; put in
    // between, it would silently shift the meaning of the cases.
    bool only = false, case_ = false, last = false, reverse = false, tail = false, match = false;
    // Needed because a part of 0 already means that the refinement is absent.
    bool part_zero = false;  // an explicit /part 0
};

// Answers the index of the match, or -1 for none. A value_override takes the place of f.value,
// which is then not read at all; it serves values that a test builds as a cell, such as a typeset.
int32_t run_find(const Find& f, bool hashed, const Cell* value_override = nullptr) {
    Cell s = at_index(read(f.series), f.head);
    // Comes before the /part position is built from s, so that the position refers to the series
    // really searched. A position in a different buffer is refused with an error.
    if (hashed) s = as_hash(s);
    Cell v = value_override ? *value_override : one(f.value);
    Cell part = integer(f.part), skip = integer(f.skip);
    if (f.part <= -100) part = at_index(s, -100 - f.part);
    Cell zero = integer(0);
    // A null pointer is how a refinement is left out, so an explicit zero needs a cell of its own
    // and is tested first.
    Cell* part_arg = f.part_zero ? &zero : f.part ? &part : nullptr;
    // find overwrites its first argument, and s is still needed below to compare type and buffer.
    Cell r = s;
    // called directly: hash! inherits this entry, but is not registered in these tests
    block::find(&r, &v, part_arg, f.only, f.case_, false, false, nullptr, f.skip ? &skip : nullptr, f.last, f.reverse,
                f.tail, f.match);
    // Must precede the checks below, since a none answer has neither the type nor the buffer of
    // the series.
    if (r.is(TYPE_NONE)) return -1;
    EXPECT_EQ(r.type(), s.type());
    // data2 refers to the buffer and data1 is the index, so a match has to be the same series at
    // another position and not a copy.
    EXPECT_EQ(r.data2, s.data2);
    return int32_t(r.data1);
}

}  // namespace

// Two traces for /part: from head 0 a count of 2 covers cells 0 and 1, so the c at 2 is missed,
// and a count of 3 reaches it. Backward from head 4 a count of 2 covers cells 3 and 2, so the b at
// 1 is missed.
TEST(BlockFind, RefinementsOverOneTable) {
    ScratchNumbers numbers;
    // In this series a stands at 0 and 3, b at 1 and 4, c at 2 and 5, and the tail is 6.
    const char* abc = "a b c a b c";
    struct Case {
        Find f;
        // Counted from the start of the buffer, not from the head: searching b from head 2 gives
        // 4, not 2.
        int32_t expected;
    } cases[] = {
        {{abc, 0, "b"}, 1},
        {{abc, 2, "b"}, 4},
        {{abc, 0, "x"}, -1},
        {{abc, 0, "B"}, 1},
        {{"a B b", 0, "b", 0, 0, false, true}, 2},
        {{abc, 0, "B", 0, 0, false, true}, -1},
        {{abc, 6, "a"}, -1},  // forward from the tail
        {{abc, 9, "a"}, -1},  // a head past the tail
        // a block value is a sequence of cells, or one value with /only
        {{abc, 0, "[c a]"}, 2},
        {{abc, 0, "[c b]"}, -1},
        {{"a [b c] b c", 0, "[b c]"}, 2},
        {{"a [b c] b c", 0, "[b c]", 0, 0, true}, 1},
        {{abc, 0, "[b c]", 0, 0, true}, -1},
        {{abc, 5, "[c a]"}, -1},  // the sequence would pass the end
        // /part: a count from the head, or a position of the same series (that cell included)
        {{abc, 0, "c", 2}, -1},
        {{abc, 0, "c", 3}, 2},
        {{abc, 1, "a", 3}, 3},
        {{abc, 0, "a", 0, 0, false, false, false, false, false, false, true}, -1},
        {{abc, 0, "a", -1}, -1},
        {{abc, 1, "a", -103}, 3},
        {{abc, 1, "a", -102}, -1},
        {{abc, 0, "[b c]", 2}, -1},  // the sequence may not pass the limit
        {{abc, 0, "c", 99}, 2},
        // /skip: only the first cell of each record
        {{"a b b a c b", 0, "b", 0, 2}, 2},
        {{"a b b a c b", 0, "c", 0, 2}, 4},
        {{"a b b a c b", 0, "b", 0, 3}, -1},
        {{"a b b a c b", 1, "b", 0, 3}, 1},
        // /last: backward from the end of the buffer, so before the head too
        {{abc, 4, "a", 0, 0, false, false, true}, 3},
        {{abc, 0, "b", 0, 0, false, false, true}, 4},
        {{abc, 0, "[a b]", 0, 0, false, false, true}, 3},
        {{abc, 0, "[b c]", 0, 0, false, false, true}, 4},
        {{abc, 0, "a", 2, 0, false, false, true}, 0},  // from the /part limit down
        {{abc, 0, "[c a]", 3, 0, false, false, true}, -1},  // a sequence may not pass the limit
        {{abc, 0, "[b c]", 3, 0, false, false, true}, 1},
        {{"a b b a c b", 0, "b", 0, 2, false, false, true}, 2},  // records counted from the head: keys only
        {{"a b b a c b", 0, "a", 0, 2, false, false, true}, 0},
        {{"a b b a c b", 0, "c", 0, 2, false, false, true}, 4},
        {{"a b b a c b", 1, "a", 0, 2, false, false, true}, 3},
        // /reverse: backward from the cell before the head
        {{abc, 4, "c", 0, 0, false, false, false, true}, 2},
        {{abc, 6, "c", 0, 0, false, false, false, true}, 5},
        {{abc, 9, "c", 0, 0, false, false, false, true}, 5},
        {{abc, 0, "a", 0, 0, false, false, false, true}, -1},
        {{abc, 6, "[b c]", 0, 0, false, false, false, true}, 4},
        {{abc, 5, "[b c]", 0, 0, false, false, false, true}, 1},
        // /reverse/part: that many cells before the head, or those from a position before it
        {{abc, 3, "c", 2, 0, false, false, false, true}, 2},
        {{abc, 4, "b", 2, 0, false, false, false, true}, -1},   // b lies 3 cells back
        {{abc, 1, "c", 3, 0, false, false, false, true}, -1},   // never the cells after the head
        {{abc, 6, "[b c]", 2, 0, false, false, false, true}, 4},
        {{abc, 6, "[a b]", 2, 0, false, false, false, true}, -1},
        {{abc, 4, "b", -102, 0, false, false, false, true}, -1},
        {{abc, 4, "b", -101, 0, false, false, false, true}, 1},
        {{abc, 2, "c", -105, 0, false, false, false, true}, -1},  // a position after the head
        // /tail: after the match
        {{abc, 0, "b", 0, 0, false, false, false, false, true}, 2},
        {{abc, 0, "[b c]", 0, 0, false, false, false, false, true}, 3},
        {{abc, 6, "c", 0, 0, false, false, false, true, true}, 6},
        {{abc, 0, "a", 0, 0, false, false, true, false, true}, 4},
        {{"a b b a c b", 0, "b", 0, 2, false, false, false, false, true}, 4},  // the next record
        {{"a b b a c", 0, "c", 0, 2, false, false, false, false, true}, 5},   // clamped to the tail
        // /match: the head only
        {{abc, 0, "a", 0, 0, false, false, false, false, false, true}, 0},
        {{abc, 0, "b", 0, 0, false, false, false, false, false, true}, -1},
        {{abc, 0, "a", 0, 0, false, false, false, false, true, true}, 1},
        {{abc, 0, "[a b]", 0, 0, false, false, false, false, true, true}, 2},
        {{abc, 0, "[b c]", 0, 0, false, false, false, false, true, true}, -1},
        // values of other types
        {{"a 1 b 2", 0, "2"}, 3},
        {{"a [x] b", 0, "[x]", 0, 0, true}, 1},
        {{"a b/c d", 0, "b/c", 0, 0, true}, 1},
        {{"a b c d", 0, "b/c"}, 1},  // a path is a sequence too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f.series << " @" << c.f.head << " " << c.f.value << " part " << c.f.part
                                        << " skip " << c.f.skip << (c.f.only ? " only" : "")
                                        << (c.f.case_ ? " case" : "") << (c.f.last ? " last" : "")
                                        << (c.f.reverse ? " reverse" : "") << (c.f.tail ? " tail" : "")
                                        << (c.f.match ? " match" : ""));
        EXPECT_EQ(run_find(c.f, false), c.expected);
        // a hash! answers through its table what the scan answers
        EXPECT_EQ(run_find(c.f, true), c.expected) << "hash!";
    }
}

TEST(BlockFind, TypesSamenessAndErrors) {
    ScratchNumbers numbers;
    // A datatype cell keeps the type id in data1. As a search value it matches the first cell of
    // that type, here the 1 at index 1; with /only it matches just an equal datatype cell.
    Cell ints{uint32_t(TYPE_DATATYPE), uint32_t(TYPE_INTEGER), 0, 0};
    // A typeset matches a cell of either type, so the set-word c: at index 2 is met before 'd at
    // 3.
    Cell words = typeset_of({TYPE_SET_WORD, TYPE_LIT_WORD});
    struct Case {
        const char* series;
        Cell value;
        bool only;
        int32_t expected;
    } cases[] = {
        {"a 1 b 2", ints, false, 1},
        {"a 1 b 2", ints, true, -1},  // the datatype value itself
        {"a b c: 'd", words, false, 2},
        {"a b c", words, false, -1},
    };
    for (const auto& c : cases) {
        for (bool hashed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.series << " " << c.value.type() << c.only << hashed);
            Find f{c.series, 0, ""};
            f.only = c.only;
            EXPECT_EQ(run_find(f, hashed, &c.value), c.expected);
        }
    }
    // a datatype cell is found as one value with /only
    Cell with_type = read("a b");
    // The insert leaves with_type at index 0 with the datatype in front of a and b, which is why
    // the search below answers 0.
    block::ks_insert_value(&with_type, &ints, false, false);
    Cell r = with_type;
    // The flags after /part are, in order: only, case, same, any, then the /with and /skip cells,
    // then last, reverse, tail and match. They are bare booleans, so a swapped pair still
    // compiles.
    actions::find(&r, &ints, nullptr, true, false, false, false, nullptr, nullptr, false, false, false, false);
    EXPECT_EQ(r.data1, 0u);

    // /same: the very block, not an equal one
    Cell s = read("[x] [x]");
    // Equal in content to the block at index 0 but a separate one, so an equality search stops at
    // 0 and only the sameness search goes on to 1.
    Cell second = *block::ks_abs_at(&s, 1);
    for (bool hashed : {false, true}) {
        SCOPED_TRACE(hashed);
        Cell base = hashed ? as_hash(s) : s;
        Cell equal = base;
        block::find(&equal, &second, nullptr, true, false, false, false, nullptr, nullptr, false, false, false, false);
        EXPECT_EQ(equal.data1, 0u);
        Cell same = base;
        block::find(&same, &second, nullptr, true, false, true, false, nullptr, nullptr, false, false, false, false);
        EXPECT_EQ(same.data1, 1u);
    }
    // /any and /with change nothing for blocks
    Cell any = read("a b");
    Cell b = w("b"), with = w("x");
    actions::find(&any, &b, nullptr, false, false, false, true, &with, nullptr, false, false, false, false);
    EXPECT_EQ(any.data1, 1u);
    // an empty buffer answers none even backward
    Cell empty = read("");
    actions::find(&empty, &b, nullptr, false, false, false, false, nullptr, nullptr, false, true, false, false);
    EXPECT_TRUE(empty.is(TYPE_NONE));

    Cell abc = read("a b c");
    // These go in by hand because run_find takes a skip of 0 as no /skip at all. The series in
    // other has the same cells as abc, so its refusal shows that /part compares buffers and not
    // contents.
    Cell zero = integer(0), word = w("two"), other = read("a b c");
    struct Bad {
        const char* name;
        Cell* part;
        Cell* skip;
        const char* error;
    } bad[] = {
        {"skip 0", nullptr, &zero, "script/out-of-range"},
        {"skip word", nullptr, &word, "script/invalid-refine-arg"},
        {"part word", &word, nullptr, "script/invalid-refine-arg"},
        {"part of another buffer", &other, nullptr, "script/invalid-refine-arg"},
    };
    for (const auto& e : bad) {
        SCOPED_TRACE(e.name);
        // A fresh copy for each case, as the call may write into its first argument.
        Cell s2 = abc;
        EXPECT_EQ(raised([&] {
                      actions::find(&s2, &b, e.part, false, false, false, false, nullptr, e.skip, false, false, false,
                                    false);
                  }),
                  e.error);
    }
}

// Select answers the cell after the whole match: [b c] found at 1 in a b c d gives the d at 3.
// With /skip 2 in 1 a a 2 the keys are the cells 0 and 2, so the a at 1 is passed over and the
// answer is the 2 at index 3.
TEST(BlockSelect, TheValueAfterTheMatch) {
    ScratchNumbers numbers;
    struct Case {
        const char* series;
        int32_t head;
        const char* value;
        bool only, case_, last, reverse;
        int32_t skip;
        const char* expected;
    } cases[] = {
        {"a 1 b 2", 0, "'b", false, false, false, false, 0, "2"},
        {"a 1 b 2", 0, "x", false, false, false, false, 0, "none"},
        {"a 1 b 2", 0, "2", false, false, false, false, 0, "none"},  // the last cell
        {"a b c d", 0, "[b c]", false, false, false, false, 0, "d"},
        {"a [b c] d b c", 0, "[b c]", true, false, false, false, 0, "d"},
        {"a 1 B 2 b 3", 0, "b", false, true, false, false, 0, "3"},
        {"a 1 b 2 a 3", 0, "a", false, false, true, false, 0, "3"},
        {"a 1 b 2 a 3", 4, "a", false, false, false, true, 0, "1"},
        {"1 a a 2", 0, "a", false, false, false, false, 2, "2"},
        {"1 a b/c x", 0, "b/c", false, false, false, false, 0, "none"},  // a path is a sequence: b c is absent
        {"1 a b/c x", 0, "b/c", true, false, false, false, 0, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.series << " " << c.value);
        Cell s = at_index(read(c.series), c.head);
        Cell v = one(c.value);
        Cell skip = integer(c.skip);
        Cell r = s;
        // Goes through the action table, whose select takes the arguments of find without tail and
        // match, and returns the cell it was given with the answer written into it.
        Cell* answer = datatype::action<A_SELECT>(TYPE_BLOCK)(&r, &v, nullptr, c.only, c.case_, false, false, nullptr,
                                                             c.skip ? &skip : nullptr, c.last, c.reverse);
        EXPECT_EQ(answer, &r);
        // The comparison is by text, so a miss shows as the word none.
        EXPECT_EQ(mold_text(r), c.expected);
    }
    Cell part = integer(2);
    Cell s = read("a 1 b 2");
    Cell b = w("b");
    datatype::action<A_SELECT>(TYPE_BLOCK)(&s, &b, &part, false, false, false, false, nullptr, nullptr, false, false);
    EXPECT_TRUE(s.is(TYPE_NONE)) << "b lies past the /part limit";
}

TEST(BlockRemove, KeyTakesTheKeyAndItsValue) {
    ScratchNumbers numbers;
    struct Case {
        const char* series;
        int32_t head;
        const char* key;
        // The whole buffer, with the cells before the head: the case with head 2 still expects a 1
        // in front.
        const char* left;
        bool found;
    } cases[] = {
        {"a 1 b 2 c 3", 0, "b", "a 1 c 3", true},
        {"a 1 b 2 c 3", 0, "c", "a 1 b 2", true},
        {"a 1 b 2 c", 0, "c", "a 1 b 2", true},  // the key alone at the end
        {"a 1 B 2 b 3", 0, "b", "a 1 B 2", true},  // the key is looked for with /case
        {"a 1 b 2", 2, "a", "a 1 b 2", false},     // from the head
        {"a 1 b 2", 0, "x", "a 1 b 2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.series << " " << c.key);
        Cell s = at_index(read(c.series), c.head);
        Cell key = one(c.key);
        // r and s share one buffer. remove turns r into its answer, while s keeps the view through
        // which the remaining cells are read.
        Cell r = s;
        series::remove(&r, nullptr, &key);
        EXPECT_EQ(all_cells(s), c.left);
        EXPECT_EQ(!r.is(TYPE_NONE), c.found);
        // Without a match r is none and its index says nothing about the series.
        if (c.found) {
            EXPECT_EQ(r.data1, uint32_t(c.head)) << "the series at the same index";
        }
    }
}

// ---- sort --------------------------------------------------------------------------------

namespace {

struct Sort {
    const char* series;
    int32_t head;
    // Cells in a record, with 0 for no /skip. A negative size is still passed on, so that its
    // refusal can be tested.
    int32_t skip = 0;
    // Counts from 1: with records of 2, an offset of 2 sorts x 3 y 1 z 2 by its numbers, and 3 is
    // out of range.
    int32_t compare = 0;  // a field offset
    int32_t part = 0;     // 0: none; -100 - n: a position n in the same series
    bool case_ = false, all = false, reverse = false, stable = false;
    // Lets a /part of 0 through; with part alone, 0 would mean absent.
    bool has_part = false;
};

// Sorts the buffer behind target in place. The returned cell carries the head after the sort,
// which a negative /part moves back; target keeps its own index.
Cell run_sort(const Sort& s, Cell* target) {
    Cell skip = integer(s.skip), cmp = integer(s.compare), part = integer(s.part);
    if (s.part <= -100) part = at_index(*target, -100 - s.part);
    Cell r = *target;
    // For has_part with a part of 0 the cell already holds integer 0, so the pointer alone decides
    // whether the refinement is given.
    block::sort(&r, s.case_, s.skip ? &skip : nullptr, s.compare ? &cmp : nullptr,
                             s.has_part || s.part ? &part : nullptr, s.all, s.reverse, s.stable);
    return r;
}

}  // namespace

// A negative /part takes the cells before the head: in 9 3 1 2 at head 3, a count of -2 sorts
// cells 1 and 2 from 3 1 to 1 3 and leaves the head at 1. A stable reverse sort keeps equal keys
// in their first order, so 1 a stays before 1 c.
TEST(BlockSort, OrdersRefinementsAndRecords) {
    ScratchNumbers numbers;
    struct Case {
        Sort s;
        const char* sorted;
        int32_t head_after;
    } cases[] = {
        {{"3 1 2", 0}, "1 2 3", 0},
        {{"9 3 1 2", 1}, "9 1 2 3", 1},
        {{"b a B A", 0, 0, 0, 0, false, false, false, true}, "a A b B", 0},  // case folded, stable
        {{"b a B A", 0, 0, 0, 0, true, false, false, true}, "A B a b", 0},
        {{"b a B A", 0, 0, 0, 0, true}, "A B a b", 0},
        {{"1 3 2", 0, 0, 0, 0, false, false, true}, "3 2 1", 0},
        {{"b 2 a 1", 0}, "1 2 a b", 0},  // values that do not compare order by type id
        {{"3 a 1 b 2 c", 0, 2}, "1 b 2 c 3 a", 0},
        {{"x 3 y 1 z 2", 0, 2, 2}, "y 1 z 2 x 3", 0},
        {{"x 3 y 1 z 2", 0, 2, 2, 0, false, false, true}, "x 3 z 2 y 1", 0},
        {{"1 b 1 a 0 c", 0, 2, 0, 0, false, true}, "0 c 1 a 1 b", 0},
        {{"1 b 1 a 0 c", 0, 2, 0, 0, false, true, true}, "1 b 1 a 0 c", 0},
        {{"1 a 0 b 1 c 0 d", 0, 2, 0, 0, false, false, false, true}, "0 b 0 d 1 a 1 c", 0},
        {{"1 a 0 b 1 c 0 d", 0, 2, 0, 0, false, false, true, true}, "1 a 1 c 0 b 0 d", 0},
        {{"3 1 2", 0, 0, 0, 2}, "1 3 2", 0},
        {{"3 1 2 0", 0, 0, 0, -103}, "1 2 3 0", 0},  // /part up to a position
        {{"3 1 2", 0, 0, 0, 99}, "1 2 3", 0},
        {{"9 3 1 2", 3, 0, 0, -2}, "9 1 3 2", 1},  // the cells before the head, which moves back
        {{"9 3 1 2", 2, 0, 0, -5}, "9 3 1 2", 0},  // fewer before the head: nothing, head 0
        {{"3 1 2", 3}, "3 1 2", 3},                // nothing after the head
        {{"3 1 2", 0, 0, 0, 0, false, false, false, false, true}, "3 1 2", 0},  // /part 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.series << " @" << c.s.head << " skip " << c.s.skip << " compare "
                                        << c.s.compare << " part " << c.s.part << (c.s.case_ ? " case" : "")
                                        << (c.s.all ? " all" : "") << (c.s.reverse ? " reverse" : "")
                                        << (c.s.stable ? " stable" : ""));
        for (bool hashed : {false, true}) {
            // Read anew in each round, because the previous sort has already reordered its buffer.
            Cell b = at_index(read(c.s.series), c.s.head);
            if (hashed) b = as_hash(b);
            Cell r = run_sort(c.s, &b);
            EXPECT_EQ(all_cells(b), c.sorted);
            EXPECT_EQ(int32_t(r.data1), c.head_after);
            EXPECT_EQ(r.data2, b.data2);
            // Sorting moves cells, and a hash answers searches through its table, so the table has
            // to match the new places.
            if (hashed) expect_indexed(b);
        }
    }
}

TEST(BlockSort, RefusedRefinementsLeaveTheBlockAsItWas) {
    ScratchNumbers numbers;
    struct Case {
        Sort s;
        const char* error;
    } cases[] = {
        {{"3 1 2", 0, 2}, "script/invalid-refine-arg"},                     // 2 does not divide 3
        {{"3 1", 0, 4}, "script/invalid-refine-arg"},                       // larger than the length
        {{"3 1", 0, -1}, "script/invalid-refine-arg"},
        {{"3 1 2", 0, 0, 0, 0, false, true}, "script/bad-refines"},           // /all without /skip
        {{"3 1 2", 0, 0, 1}, "script/bad-refines"},                         // an offset needs /skip
        {{"3 1 2 0", 0, 2, 1, 0, false, true}, "script/bad-refines"},         // and forbids /all
        {{"3 1 2 0", 0, 2, 3}, "script/out-of-range"},
        {{"3 1 2 0", 0, 2, -1}, "script/out-of-range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.series << " skip " << c.s.skip << " compare " << c.s.compare);
        Cell b = read(c.s.series);
        EXPECT_EQ(raised([&] { run_sort(c.s, &b); }), c.error);
        // Compared with the source text itself, so a series in this table must be spelled just as
        // the cells are written out, with single spaces.
        EXPECT_EQ(all_cells(b), c.s.series);
    }
    Cell b = read("3 1 2");
    Cell word = w("x"), other = read("1 2");
    EXPECT_EQ(raised([&] { datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, nullptr, &word, nullptr, false, false, false); }),
              "script/invalid-refine-arg");
    // The first argument of the error is the symbol of the refused refinement, so the message can
    // name it.
    EXPECT_EQ(last_raised().args[0].data2, uint32_t(symbol::make("compare")));
    EXPECT_EQ(raised([&] { datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, &word, nullptr, nullptr, false, false, false); }),
              "script/invalid-refine-arg");
    EXPECT_EQ(raised([&] { datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, nullptr, nullptr, &other, false, false, false); }),
              "script/invalid-refine-arg");
    EXPECT_EQ(all_cells(b), "3 1 2");
}

// Sorts records of a key and its first position. The keys have 50 possible values, so the runs
// with 200 and 1500 records are sure to hold equal keys, without which the stability check would
// prove nothing.
TEST(BlockSort, LargeInputsBothSorts) {
    ScratchNumbers numbers;
    // A fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int n : {8, 200, 1500}) {
        std::vector<int32_t> keys(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; i++) keys[size_t(i)] = int32_t(rng() % 50);
        for (bool stable : {false, true}) {
            for (bool reverse : {false, true}) {
                SCOPED_TRACE(testing::Message() << n << " stable " << stable << " reverse " << reverse);
                // records of (key, original position): stability shows in the second field
                std::vector<Cell> cells;
                for (int i = 0; i < n; i++) {
                    cells.push_back(integer(keys[size_t(i)]));
                    cells.push_back(integer(i));
                }
                Cell b = block_of(cells);
                Cell two = integer(2);
                datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, &two, nullptr, nullptr, false, reverse, stable);
                // Cell 2 * i is the key of record i and cell 2 * i + 1 its first position, which
                // leads back to the key it had before the sort.
                Cell* out = block::ks_abs_at(&b, 0);
                std::vector<bool> seen(size_t(n), false);
                for (int i = 0; i < n; i++) {
                    int32_t pos = int32_t(out[2 * i + 1].data2);
                    ASSERT_EQ(int32_t(out[2 * i].data2), keys[size_t(pos)]) << "records stay whole";
                    // No position may come twice; over n records this means that none was lost or
                    // doubled.
                    ASSERT_FALSE(seen[size_t(pos)]);
                    seen[size_t(pos)] = true;
                    if (i == 0) continue;
                    int32_t prev = int32_t(out[2 * i - 2].data2), cur = int32_t(out[2 * i].data2);
                    ASSERT_TRUE(reverse ? prev >= cur : prev <= cur) << i;
                    if (stable && prev == cur) {
                        // For i = 1 this compares cell 1 with cell 3. It holds for the reversed
                        // sort as well.
                        ASSERT_LT(int32_t(out[2 * i - 1].data2), pos) << "equal keys keep their order";
                    }
                }
            }
        }
    }
}

namespace {

// Stands in for the interpreter's call of a compare function: the function!
// cell's data1 says what the "function" does.
enum Behaviour : uint32_t {
    LESS_LOGIC,
    DIFFERENCE_INTEGER,
    RECORDS_BY_SECOND,
    GROW_THE_BLOCK,
    FLOAT_RESULT,
    NONE_RESULT,
    WORD_RESULT
};
// The argument pairs in call order, kept as cell copies. The tests clear it before a run whose
// calls they inspect.
std::vector<std::pair<Cell, Cell>> calls;
Cell growing;  // the block a GROW_THE_BLOCK comparator appends to

// Reads integer cells through data2. For the records that /all passes, data2 refers to a buffer,
// so a and b mean nothing there and only the case that looks inside the records may be used.
void fake_comparator(const Cell* function, const Cell* first, const Cell* second, Cell* result) {
    calls.emplace_back(*first, *second);
    int32_t a = int32_t(first->data2), b = int32_t(second->data2);
    switch (function->data1) {
        case LESS_LOGIC: *result = logic::make(a < b); break;
        // A positive number says the same as true does for a < b: the first argument goes before
        // the second.
        case DIFFERENCE_INTEGER: *result = integer(b - a); break;
        case RECORDS_BY_SECOND: {
            Cell x = *block::ks_abs_at(first, 1), y = *block::ks_abs_at(second, 1);
            *result = logic::make(int32_t(x.data2) < int32_t(y.data2));
            break;
        }
        case GROW_THE_BLOCK: {
            // More cells than a full block has room for, so the buffer has to move while the sort
            // is running.
            for (int i = 0; i < 64; i++) {
                Cell v = integer(i);
                block::ks_append(&growing, &v);
            }
            *result = logic::make(a < b);
            break;
        }
        case FLOAT_RESULT: {
            Cell f{uint32_t(TYPE_FLOAT), 0, 0, 0};
            // The division keeps each result below 1 in size for the values used: 9 against 1
            // gives 0.8. Cutting the float down to an integer would make all pairs equal, so the
            // order depends on its sign.
            f.set_float(double(b - a) / 10.0);
            *result = f;
            break;
        }
        case NONE_RESULT: *result = none::value; break;
        default: *result = w("after"); break;
    }
}

// Installs the fake for the lifetime of the object and puts the former pointer back at the end of
// the scope, also when an ASSERT leaves the test early.
struct FakeComparator {
    FakeComparator() {
        saved = actions::call_comparator;
        actions::call_comparator = &fake_comparator;
        calls.clear();
    }
    ~FakeComparator() { actions::call_comparator = saved; }
    void (*saved)(const Cell*, const Cell*, const Cell*, Cell*);
};

// The behaviour travels in data1, where fake_comparator looks it up, so such a cell has a meaning
// only while the fake is installed.
Cell function_cell(Behaviour b) { return Cell{uint32_t(TYPE_FUNCTION), uint32_t(b), 0, 0}; }

}  // namespace

TEST(BlockSort, CompareFunctionResultsAndArguments) {
    ScratchNumbers numbers;
    FakeComparator fake;
    struct Case {
        Behaviour fn;
        const char* series;
        int32_t skip;
        bool all, reverse, stable;
        const char* sorted;
    } cases[] = {
        // the function gets the later element first: "a < b" sorts ascending
        {LESS_LOGIC, "3 1 4 1 5 9 2 6", 0, false, false, true, "1 1 2 3 4 5 6 9"},
        {LESS_LOGIC, "3 1 4 1 5 9 2 6", 0, false, true, true, "9 6 5 4 3 2 1 1"},
        {DIFFERENCE_INTEGER, "3 1 4 1 5 9 2 6", 0, false, false, false, "1 1 2 3 4 5 6 9"},
        {FLOAT_RESULT, "3 1 4 1 5 9 2 6", 0, false, false, true, "1 1 2 3 4 5 6 9"},
        // records: without /all the first cells, with /all whole records in two blocks
        {LESS_LOGIC, "2 x 1 y 3 z", 2, false, false, true, "1 y 2 x 3 z"},
        {RECORDS_BY_SECOND, "a 3 b 1 c 2", 2, true, false, true, "b 1 c 2 a 3"},
        // none says "before" (-1) and any other value "after" (1), whatever the pair
        {NONE_RESULT, "1 2", 0, false, false, true, "1 2"},
        {WORD_RESULT, "1 2", 0, false, false, true, "2 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fn << " " << c.series << " skip " << c.skip);
        calls.clear();
        Cell b = read(c.series);
        Cell fn = function_cell(c.fn), skip = integer(c.skip);
        // The compare slot takes a function here, where run_sort passes an integer offset.
        datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, c.skip ? &skip : nullptr, &fn, nullptr, c.all, c.reverse,
                                             c.stable);
        EXPECT_EQ(all_cells(b), c.sorted);
        ASSERT_FALSE(calls.empty());
        if (c.all) {
            EXPECT_TRUE(calls[0].first.is(TYPE_BLOCK));
            EXPECT_EQ(block::length(&calls[0].first), c.skip) << "one whole record";
            EXPECT_NE(calls[0].first.data2, calls[0].second.data2) << "two blocks";
        }
    }
    // The first call of the stable sort compares elements 0 and 1: the function gets (1, 0).
    calls.clear();
    Cell b = read("7 8");
    Cell fn = function_cell(LESS_LOGIC);
    datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, nullptr, &fn, nullptr, false, false, true);
    // Two elements need one comparison, so the log holds exactly the pair under test.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(mold_text(calls[0].first), "8");
    EXPECT_EQ(mold_text(calls[0].second), "7");
    calls.clear();
    // The ascending sort left b as 7 8, so this run starts from the same pair and only the
    // argument order can differ.
    datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, nullptr, &fn, nullptr, false, true, true);
    EXPECT_EQ(mold_text(calls[0].first), "7") << "reversed: in their order";
}

TEST(BlockSort, CompareFunctionThatResizesTheBlockRaises) {
    ScratchNumbers numbers;
    FakeComparator fake;
    for (bool stable : {false, true}) {
        SCOPED_TRACE(stable);
        calls.clear();
        std::vector<Cell> values;
        // As 7 and 40 share no factor, this gives each number from 0 to 39 once, out of order: 0,
        // 7, 14, 21, 28, 35, 2 and so on.
        for (int i = 0; i < 40; i++) values.push_back(integer((i * 7) % 40));
        Cell b = block_of(values, 40);  // no spare room: the first append moves the buffer
        // A second cell on the same buffer: what the comparator appends through it shows up in b.
        growing = b;
        // Taken before the sort, to prove afterwards that the appends really moved the buffer and
        // the test hit the case it is meant for.
        uint32_t old_buffer = memory::node_slot(b.data2);
        Cell fn = function_cell(GROW_THE_BLOCK);
        EXPECT_EQ(raised([&] {
                      datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, nullptr, &fn, nullptr, false, false, stable);
                  }),
                  "script/invalid-arg");
        EXPECT_NE(memory::node_slot(b.data2), old_buffer) << "the buffer moved under the sort";
        EXPECT_EQ(calls.size(), 1u) << "stopped at the first call that changed it";
        // the 40 values are all still there, then what the comparator appended
        std::vector<bool> seen(40, false);
        // Looks the cells up again through b, since the buffer has moved. Only their presence is
        // checked; their order after a stopped sort is left open.
        for (int i = 0; i < 40; i++) seen[block::ks_abs_at(&b, i)->data2] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 40);
        EXPECT_EQ(block::length(&b), 40 + 64);
    }
    Cell b = read("2 1");
    Cell fn = function_cell(LESS_LOGIC);
    auto installed = actions::call_comparator;
    // With no comparator installed a sort by function must raise an error and leave the cells
    // alone. The fake goes back in below, and its owner restores the former pointer at the end.
    actions::call_comparator = nullptr;
    EXPECT_EQ(raised([&] { datatype::action<A_SORT>(TYPE_BLOCK)(&b, false, nullptr, &fn, nullptr, false, false, false); }),
              "internal/feature-na");
    actions::call_comparator = installed;
    EXPECT_EQ(all_cells(b), "2 1");
}
