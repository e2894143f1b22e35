/*
 * Exercises typeset! as a set of type ids held in a 96-bit payload: building it from blocks and
 * function specs, combining, searching, comparing and molding. The helpers build sets through the
 * make action and then look at them either as raw bytes, which pins the bit layout shared with the
 * argument checks, or as molded text, which lists members by ascending id. Set operations read
 * their operands from the runtime stack, while the other handlers take cell pointers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datatypes/typeset.hpp"
#include "datatypes/word.hpp"
#include "foundation/support.hpp"
#include "number_fixtures.hpp"

using namespace kro;
using namespace kro::testing_numbers;
using testing_blocks::block_of;
using testing_blocks::raised;
using testing_blocks::text;

namespace {

Cell dt(Type t) { return datatype_cell(t); }

// make typeset! spec: the result, or the error as "error category/id".
Cell made(Cell spec) {
    Cell proto = dt(TYPE_TYPESET);
    return *datatype::action<A_MAKE>(TYPE_TYPESET)(&proto, &spec, TYPE_TYPESET);
}
// Goes through the make action, so the sets used across these tests depend on block parsing
// working.
Cell of(std::vector<Type> types) {
    std::vector<Cell> cells;
    for (Type t : types) cells.push_back(dt(t));
    return made(block_of(cells));
}

// The payload as the 12 bytes it is in memory.
std::vector<uint8_t> bytes_of(const Cell& ts) {
    std::vector<uint8_t> out(12);
    std::memcpy(out.data(), &ts.data1, 4);
    std::memcpy(out.data() + 4, &ts.data2, 4);
    std::memcpy(out.data() + 8, &ts.data3, 4);
    return out;
}

std::string mold_of(Cell ts, bool only = false, int32_t part = -1, int32_t* budget = nullptr) {
    return testing_blocks::mold_text(ts, only, false, part, budget);
}

// A global word holding a value.
Cell word_holding(const char* name, Cell value) {
    // Nothing here unsets the word afterwards, so callers use names starting with typeset-test- to
    // keep clear of other global words.
    Cell w = word::load(name);
    word::set(&w, &value);
    return w;
}

}  // namespace

TEST(Typeset, MakeFromABlockOfDatatypes) {
    Cell ts = of({TYPE_INTEGER, TYPE_FLOAT});
    ASSERT_TRUE(ts.is(TYPE_TYPESET));
    // ids 11 and 12: byte 1, bits 0x10 and 0x08
    EXPECT_EQ(bytes_of(ts), (std::vector<uint8_t>{0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // the layout the argument checks read
    EXPECT_TRUE(args::in_typeset(&ts, TYPE_INTEGER));
    EXPECT_TRUE(args::in_typeset(&ts, TYPE_FLOAT));
    EXPECT_FALSE(args::in_typeset(&ts, TYPE_CHAR));
    EXPECT_EQ(typeset::count(&ts), 2);

    Cell any = of({TYPE_DATATYPE, TYPE_TYPESET, TYPE_EVENT});
    // Type id n sits in byte n / 8 under the mask 0x80 >> (n % 8). Ids 1, 33 and 54 therefore give
    // 0x40 in byte 0, 0x40 in byte 4 and 0x02 in byte 6.
    EXPECT_EQ(bytes_of(any), (std::vector<uint8_t>{0x40, 0, 0, 0, 0x40, 0, 0x02, 0, 0, 0, 0, 0}));

    // words stand for their values; typesets add their members; make of a typeset is itself
    Cell numbers = word_holding("typeset-test-numbers", ts);
    Cell logic_type = word_holding("typeset-test-logic", dt(TYPE_LOGIC));
    Cell wider = made(block_of({numbers, logic_type, dt(TYPE_CHAR)}));
    // Names come out by type id, not in the order of the block, which put the numbers first.
    EXPECT_EQ(mold_of(wider), "make typeset! [logic! char! integer! float!]");
    EXPECT_EQ(bytes_of(made(wider)), bytes_of(wider));

    // A wrong element inside a block gives invalid-arg, while a spec of the wrong kind altogether
    // gives bad-to-arg. A bare datatype belongs to the second group: it has to be wrapped in a
    // block.
    struct Bad {
        const char* what;
        Cell spec;
        const char* error;
    } bad[] = {
        {"an integer in the block", block_of({dt(TYPE_INTEGER), int_cell(1)}), "script/invalid-arg"},
        {"a word holding an integer", block_of({word_holding("typeset-test-one", int_cell(1))}),
         "script/invalid-arg"},
        {"a word without value", block_of({word::load("typeset-test-unset")}), "script/no-value"},
        {"an integer spec", int_cell(1), "script/bad-to-arg"},
        {"a datatype spec", dt(TYPE_INTEGER), "script/bad-to-arg"},
    };
    for (const Bad& b : bad) EXPECT_EQ(raised([&] { made(b.spec); }), b.error) << b.what;
}

TEST(Typeset, FunctionSpecTypesAndTheFixedKinds) {
    Cell blk = block_of({});
    Cell holder = word_holding("typeset-test-holder", word::load("typeset-test-other"));
    Cell spec = block_of({dt(TYPE_INTEGER), holder, block_of({dt(TYPE_FLOAT)}), of({TYPE_NONE, TYPE_WORD})});
    // The new typeset is appended to blk, not returned, which is why the results are read at
    // positions 0, 1 and 2.
    typeset::make_in(&blk, &spec);
    // a word naming a word: object!; the nested block is skipped
    EXPECT_EQ(bytes_of(*block::at(&blk, 0)), bytes_of(of({TYPE_NONE, TYPE_INTEGER, TYPE_WORD, TYPE_OBJECT})));

    Cell refused = block_of({text("x")});
    EXPECT_EQ(raised([&] { typeset::make_in(&blk, &refused); }), "script/invalid-type-spec");
    EXPECT_EQ(block::length(&blk), 1) << "nothing appended for a refused spec";

    typeset::make_any(&blk);
    const Cell* any = block::at(&blk, 1);
    // Ids start at 1, and unset! is the one type left out of the set.
    for (uint32_t t = 1; t <= uint32_t(datatype::highest_id()); t++) EXPECT_EQ(typeset::has(any, t), t != TYPE_UNSET) << t;

    // The three integers are the raw payload. On a little-endian machine 0x1800 is stored as bytes
    // 00 18, the same bits as integer! and float! above.
    typeset::make_at(&blk, 0x1800, 0, 0);
    EXPECT_EQ(mold_of(*block::at(&blk, 2)), "make typeset! [integer! float!]");
}

TEST(Typeset, SetOperations) {
    Cell numbers = of({TYPE_INTEGER, TYPE_FLOAT});
    Cell others = of({TYPE_FLOAT, TYPE_CHAR});
    // Codes 5, 6 and 7 give the same sets as 9, 10 and 12. Exclude (11) depends on order, since it
    // keeps what is in the left set alone. Unique (8) returns the left set and ignores the right
    // operand, so an integer is accepted there.
    struct Case {
        const char* what;
        int32_t op;
        Cell right;
        const char* expected;
    } cases[] = {
        {"union with a datatype", 9, dt(TYPE_NONE), "make typeset! [none! integer! float!]"},
        {"or~", 5, others, "make typeset! [char! integer! float!]"},
        {"and~", 6, others, "make typeset! [float!]"},
        {"intersect", 10, others, "make typeset! [float!]"},
        {"xor~", 7, others, "make typeset! [char! integer!]"},
        {"difference", 12, others, "make typeset! [char! integer!]"},
        {"exclude", 11, others, "make typeset! [integer!]"},
        {"exclude itself", 11, numbers, "make typeset! []"},
        {"exclude a datatype", 11, dt(TYPE_FLOAT), "make typeset! [integer!]"},
        {"unique", 8, int_cell(1), "make typeset! [integer! float!]"},
    };
    for (const Case& c : cases) {
        // do_bitwise receives the op code alone; its operands are placed on the stack first, left
        // then right.
        Cell result = testing_blocks::call_on_stack([op = c.op] { typeset::do_bitwise(op); }, {numbers, c.right});
        EXPECT_EQ(mold_of(result), c.expected) << c.what;
    }
    // the action slots pass their own op codes
    Cell via_slot = call_slot(A_XOR_T, {numbers, others});
    EXPECT_EQ(mold_of(via_slot), "make typeset! [char! integer!]");
    EXPECT_EQ(raised([&] { call_slot(A_OR_T, {numbers, int_cell(1)}); }), "script/invalid-arg");
}

TEST(TypesetDeathTest, UnknownSetOperationIsFatal) {
    Cell numbers = of({TYPE_INTEGER});
    // 13 is one past the highest code used above. It must end the process with exit code 101, not
    // raise an error, so the call runs in the death test's child process.
    auto unknown = [&] { testing_blocks::call_on_stack([] { typeset::do_bitwise(13); }, {numbers, numbers}); };
    EXPECT_EXIT(unknown(), ::testing::ExitedWithCode(101), "");
}

TEST(Typeset, ComplementAndFind) {
    auto find = [](Cell ts, Cell value) {
        return *actions::find(&ts, &value, nullptr, false, false, false, false, nullptr, nullptr, false, false,
                              false, false);
    };
    Cell numbers = of({TYPE_INTEGER, TYPE_FLOAT});
    EXPECT_EQ(describe(find(numbers, dt(TYPE_FLOAT))), "logic true");
    EXPECT_EQ(describe(find(numbers, dt(TYPE_CHAR))), "logic false");
    // 11 is the id of integer!, yet a plain number is not accepted in place of a datatype.
    EXPECT_EQ(raised([&] { find(numbers, int_cell(11)); }), "script/invalid-arg");

    Cell all = typeset::make_empty();
    // Complement works in place, so the empty set itself becomes the full one.
    actions::get<A_COMPLEMENT>(&all)(&all);
    // every one of the 96 bits, those of no type included
    EXPECT_EQ(bytes_of(all), std::vector<uint8_t>(12, 0xFF));
    int32_t registered = 0;
    for (int32_t t = 1; t <= datatype::highest_id(); t++) {
        // Counts the types at run time, so adding one does not break the test. Should an id below
        // the highest have no type, count and to_block must leave it out too.
        if (!datatype::registered(t)) continue;
        registered++;
        EXPECT_EQ(describe(find(all, dt(Type(t)))), "logic true") << t;
    }
    // ids past the highest registered one are no members
    EXPECT_EQ(typeset::count(&all), registered);
    Cell listed;
    typeset::to_block(&all, &listed);
    EXPECT_EQ(block::length(&listed), registered);
    EXPECT_EQ(block::at(&listed, 0)->data1, uint32_t(TYPE_DATATYPE));
}

TEST(Typeset, Compare) {
    Cell a = of({TYPE_INTEGER, TYPE_FLOAT});
    Cell same_other_order = of({TYPE_FLOAT, TYPE_INTEGER});
    Cell bigger = of({TYPE_INTEGER, TYPE_FLOAT, TYPE_CHAR});
    auto cmp = [](Cell x, Cell y, int op) { return datatype::action<A_COMPARE>(TYPE_TYPESET)(&x, &y, op); };
    // For these codes the answer is just 0 for equal or 1 for different, without any ordering.
    for (int op : {0, 2, 9, 12}) {
        EXPECT_EQ(cmp(a, same_other_order, op), 0) << op;
        EXPECT_EQ(cmp(a, bigger, op), 1) << op;
    }
    EXPECT_EQ(cmp(a, bigger, 1), 1);
    // Codes 7 and 8 do order the sets, first by number of members: two against three gives -1.
    EXPECT_EQ(cmp(a, bigger, 7), -1);
    EXPECT_EQ(cmp(bigger, a, 8), 1);
    EXPECT_EQ(cmp(a, same_other_order, 7), 0);
    // as many members: the set holding the lowest id the other lacks sorts first
    Cell text_and_float = of({TYPE_STRING, TYPE_FLOAT});
    EXPECT_EQ(cmp(text_and_float, a, 7), -1);
    EXPECT_EQ(cmp(a, text_and_float, 8), 1);
    // -2 marks an operation typesets do not support; the handler raises nothing, and
    // actions::compare turns it into the error checked below.
    for (int op : {3, 4, 5, 6}) EXPECT_EQ(cmp(a, bigger, op), -2) << op;
    EXPECT_EQ(cmp(a, dt(TYPE_INTEGER), 0), -2);
    EXPECT_EQ(raised([&] { actions::compare(&a, &bigger, 3); }), "script/invalid-compare");
    EXPECT_TRUE(actions::compare(&a, &same_other_order, 0));
}

TEST(Typeset, FormAndMold) {
    Cell numbers = of({TYPE_INTEGER, TYPE_FLOAT});
    Cell empty = typeset::make_empty();
    int32_t budget = 0;
    EXPECT_EQ(mold_of(numbers, false, -1, &budget), "make typeset! [integer! float!]");
    // The 31 characters are 15 for "make typeset! [", 15 for the two names with their space, and 1
    // for the closing bracket.
    EXPECT_EQ(budget, mold::NO_LIMIT - 31);
    EXPECT_EQ(testing_blocks::form_text(numbers), "make typeset! [integer! float!]");
    EXPECT_EQ(mold_of(empty, false, -1, &budget), "make typeset! []");
    EXPECT_EQ(budget, mold::NO_LIMIT - 15) << "the closing bracket of an empty set is not counted";
    EXPECT_EQ(mold_of(numbers, true, -1, &budget), "integer! float!");
    EXPECT_EQ(budget, mold::NO_LIMIT - 15);

    // /only of the empty set writes nothing and removes nothing
    Cell buf = text("x");
    actions::mold(&empty, &buf, true, false, false, nullptr, 100, 0);
    EXPECT_EQ(testing_blocks::utf8(buf), "x");

    // /part: the walk stops at the first name once the budget is spent
    Cell limit = int_cell(20);
    Cell out = text("");
    Cell bigger = of({TYPE_INTEGER, TYPE_FLOAT, TYPE_CHAR});
    // The limit is passed both as a cell and as the starting budget. The prefix takes 15 of the
    // 20, then "char! " takes 6, so the budget ends at -1. The last name is written whole, and no
    // closing bracket follows.
    int32_t left = actions::mold(&bigger, &out, false, false, false, &limit, 20, 0);
    EXPECT_EQ(testing_blocks::utf8(out), "make typeset! [char! ");
    EXPECT_EQ(left, 20 - 15 - 6);
}
