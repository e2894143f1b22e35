/*
 * Checks char! values by running the datatype's actions on hand-built cells: arithmetic, molding
 * and forming, comparison, conversion, and the actions shared with integer!. Most tests walk a
 * table of operands and expected answers. Results and raised errors are both turned into strings,
 * such as "char 98" or "error math/overflow", so one comparison covers success and failure. The
 * last test uses the runtime's stack directly and has to leave it as it found it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "datatypes/char.hpp"
#include "datatypes/integer.hpp"
#include "number_fixtures.hpp"

using namespace kro;
using namespace kro::testing_numbers;
using testing_blocks::raised;
using testing_blocks::text;

// A result must lie in 0 to 0x10FFFF, while the right operand may lie outside: 97 + -97 gives 0,
// but 97 - 98 is an overflow. The check must not rely on 32-bit arithmetic: 2 * INT32_MIN would
// wrap to 0, which looks like a valid char. 0x10 * 0x10000 is 1048576 and still fits; 97 * 0x10000
// is 6356992 and does not.
TEST(Char, ArithmeticStaysWithinCodePoints) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // The left operand is a char in each row. A float on the right is cut to its whole part before
    // the operation: 0.5 becomes 0 and divides by zero, -0.9 becomes 0 and subtracts nothing. 1e10
    // is refused even as a divisor, where the quotient would have been a valid 0.
    struct Case {
        int slot;
        Cell left, right;
        const char* expected;
    } cases[] = {
        {A_ADD, chr('a'), int_cell(1), "char 98"},
        {A_ADD, chr('a'), chr(1), "char 98"},
        {A_ADD, chr('a'), int_cell(-97), "char 0"},
        {A_SUBTRACT, chr('a'), chr('b'), "error math/overflow"},
        {A_SUBTRACT, chr('a'), int_cell(98), "error math/overflow"},
        {A_ADD, chr(0x10FFFF), int_cell(1), "error math/overflow"},
        {A_ADD, chr(0x10FFFE), int_cell(1), "char 1114111"},
        {A_ADD, chr('a'), int_cell(INT32_MAX), "error math/overflow"},
        {A_ADD, chr(0), int_cell(INT32_MAX), "error math/overflow"},
        {A_MULTIPLY, chr('a'), int_cell(0x10000), "error math/overflow"},
        {A_MULTIPLY, chr(2), int_cell(INT32_MIN), "error math/overflow"},
        {A_MULTIPLY, chr(0x10), int_cell(0x10000), "char 1048576"},
        {A_DIVIDE, chr('d'), int_cell(2), "char 50"},
        {A_DIVIDE, chr('e'), int_cell(2), "char 50"},  // the quotient truncates
        {A_DIVIDE, chr('a'), int_cell(-1), "error math/overflow"},
        {A_DIVIDE, chr('a'), int_cell(0), "error math/zero-divide"},
        {A_REMAINDER, chr('a'), int_cell(10), "char 7"},
        {A_REMAINDER, chr('a'), chr(0), "error math/zero-divide"},
        {A_AND_T, chr('a'), int_cell(0x5F), "char 65"},
        {A_OR_T, chr('A'), int_cell(0x20), "char 97"},
        {A_XOR_T, chr('a'), chr(0x20), "char 65"},
        {A_XOR_T, chr('a'), int_cell(-1), "error math/overflow"},
        // a float operand counts by its whole part, and must have one that fits
        {A_ADD, chr('a'), real(1.9), "char 98"},
        {A_SUBTRACT, chr('b'), real(-0.9), "char 98"},
        {A_ADD, chr('a'), real(1e10), "error math/overflow"},
        {A_DIVIDE, chr('a'), real(1e10), "error math/overflow"},
        {A_DIVIDE, chr('a'), real(NaN), "error math/overflow"},
        {A_MULTIPLY, chr('a'), real(-std::numeric_limits<double>::infinity()), "error math/overflow"},
        {A_DIVIDE, chr('a'), real(0.5), "error math/zero-divide"},
        {A_ADD, chr('a'), percent(1.0), "error script/invalid-type"},
        {A_ADD, chr('a'), text("b"), "error script/invalid-type"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(slot_outcome(c.slot, {c.left, c.right}), c.expected)
            << describe(c.left) << " slot " << c.slot << " " << describe(c.right);
}

// The two columns part at 0xA0: plain mold writes the character as UTF-8, mold/all its hex code.
// Below that they agree. A control code is written as a caret and the character 0x40 above it, so
// 0x01 gives ^A. 0x1E would give ^^, which already means the caret itself, so it takes the hex
// form. Tab and line feed have signs of their own.
TEST(Char, MoldWritesEveryEscapeForm) {
    struct Case {
        uint32_t cp;
        const char* mold;
        const char* mold_all;
    } cases[] = {
        {0x00, "#\"^@\"", "#\"^@\""},
        {0x01, "#\"^A\"", "#\"^A\""},
        {0x08, "#\"^H\"", "#\"^H\""},
        {0x09, "#\"^-\"", "#\"^-\""},
        {0x0A, "#\"^/\"", "#\"^/\""},
        {0x0D, "#\"^M\"", "#\"^M\""},
        {0x1B, "#\"^[\"", "#\"^[\""},
        {0x1E, "#\"^(1E)\"", "#\"^(1E)\""},
        {0x1F, "#\"^_\"", "#\"^_\""},
        {0x20, "#\" \"", "#\" \""},
        {0x22, "#\"^\"\"", "#\"^\"\""},
        {0x41, "#\"A\"", "#\"A\""},
        {0x5C, "#\"\\\"", "#\"\\\""},
        {0x5E, "#\"^^\"", "#\"^^\""},
        {0x5F, "#\"_\"", "#\"_\""},
        {0x7B, "#\"{\"", "#\"{\""},
        {0x7F, "#\"^~\"", "#\"^~\""},
        {0x80, "#\"^(80)\"", "#\"^(80)\""},
        {0x85, "#\"^(85)\"", "#\"^(85)\""},
        {0x9F, "#\"^(9F)\"", "#\"^(9F)\""},
        {0xA0, "#\"\xC2\xA0\"", "#\"^(A0)\""},
        {0xE9, "#\"\xC3\xA9\"", "#\"^(E9)\""},
        {0x20AC, "#\"\xE2\x82\xAC\"", "#\"^(20AC)\""},
        {0x10FFFF, "#\"\xF4\x8F\xBF\xBF\"", "#\"^(10FFFF)\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        // Both start at 0, so the values checked below must have been set by the calls. The charge
        // is the length of the plain form #"A"; the 12 characters written for 0x10FFFF cost 4 as
        // well.
        int32_t budget = 0, budget_all = 0;
        EXPECT_EQ(testing_blocks::mold_text(chr(c.cp), false, false, -1, &budget), c.mold);
        EXPECT_EQ(testing_blocks::mold_text(chr(c.cp), false, false, -1, &budget_all, true), c.mold_all);
        // four whatever the escape's length
        EXPECT_EQ(budget, mold::NO_LIMIT - 4);
        EXPECT_EQ(budget_all, mold::NO_LIMIT - 4);
    }
}

// Form adds neither quotes nor escapes, so even a tab comes out raw. The samples take one to four
// bytes in UTF-8, yet each is charged as one character.
TEST(Char, FormWritesTheCharacterItself) {
    for (uint32_t cp : {0x09u, 0x41u, 0xE9u, 0x20ACu, 0x1F600u}) {
        int32_t budget = 0;
        std::string formed = testing_blocks::form_text(chr(cp), -1, &budget);
        // The expected text is built by the string code itself, then both sides are compared as
        // UTF-8.
        Cell expected = text("");
        string::append_code_point(&expected, cp);
        EXPECT_EQ(formed, testing_blocks::utf8(expected)) << cp;
        EXPECT_EQ(budget, mold::NO_LIMIT - 1);
    }
    // a wide character widens what the buffer already holds
    Cell buf = text("ab");
    Cell euro = chr(0x20AC);
    actions::form(&euro, &buf, nullptr, 10);
    EXPECT_EQ(testing_blocks::utf8(buf), "ab\xE2\x82\xAC");
}

// Under op 0 a char equals the integer of the same value, while ops 2 and 12 also tell the types
// apart and answer 1. A float or text under op 0 gives -2, outside the usual -1, 0 and 1. The row
// with -1 needs a signed comparison: as an unsigned number -1 would be larger than 'b'.
TEST(Char, Compare) {
    struct Case {
        Cell a, b;
        int op;
        int32_t answer;
    } cases[] = {
        {chr('A'), int_cell(65), 0, 0},   {chr('A'), int_cell(65), 2, 1},  {chr('A'), int_cell(65), 12, 1},
        {chr('A'), chr('A'), 2, 0},       {chr('A'), chr('B'), 3, -1},     {chr('b'), chr('B'), 0, 1},
        {chr('b'), int_cell(-1), 5, 1},   {chr('A'), real(65.0), 0, -2},   {chr('A'), text("A"), 0, -2},
        {chr('A'), real(65.0), 2, 1},
    };
    for (const Case& c : cases) {
        // The action takes pointers to cells it may change, so it gets copies of the constant row.
        Cell a = c.a, b = c.b;
        EXPECT_EQ(datatype::action<A_COMPARE>(TYPE_CHAR)(&a, &b, c.op), c.answer)
            << describe(c.a) << " vs " << describe(c.b) << " op " << c.op;
    }
}

// Numbers are truncated before the range check, so -0.5 gives 0 while -1.0 is out of range. Text
// gives the character at its head, not the first in the buffer. A binary is decoded as UTF-8: C3
// A9 is 3 * 64 + 41 = 233. Bytes that do not decode give 65534 instead of an error; only an empty
// binary raises one.
TEST(Char, ToAndMake) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // The head equals the length here, so there is no character to take and the answer is the same
    // as for empty text.
    Cell at_tail = text("ab");
    at_tail.data1 = 2;
    Cell second = text("ab");
    second.data1 = 1;
    struct Case {
        const char* what;
        Cell spec;
        const char* expected;
    } cases[] = {
        {"integer", int_cell(65), "char 65"},
        {"largest", int_cell(0x10FFFF), "char 1114111"},
        {"negative", int_cell(-1), "error script/out-of-range"},
        {"past the largest", int_cell(0x110000), "error script/out-of-range"},
        {"char", chr(0xE9), "char 233"},
        {"float", real(65.9), "char 65"},
        {"small negative float", real(-0.5), "char 0"},
        {"negative float", real(-1.0), "error script/out-of-range"},
        {"huge float", real(1e10), "error script/out-of-range"},
        {"NaN", real(NaN), "error script/out-of-range"},
        {"percent", percent(66.5), "char 66"},
        {"text", text("abc"), "char 97"},
        {"text from its head", second, "char 98"},
        {"wide text", text("\xF0\x9F\x98\x80", 4), "char 128512"},
        {"empty text", text(""), "error script/bad-to-arg"},
        {"text at its tail", at_tail, "error script/bad-to-arg"},
        {"binary ascii", binary({'A', 'B'}), "char 65"},
        {"binary two bytes", binary({0xC3, 0xA9}), "char 233"},
        {"binary four bytes", binary({0xF0, 0x9F, 0x98, 0x80}), "char 128512"},
        {"binary cut short", binary({0xE2, 0x82}), "char 65534"},
        {"binary continuation first", binary({0x80}), "char 65534"},
        {"binary bad continuation", binary({0xC3, 0x41}), "char 65534"},
        {"binary lead F8", binary({0xF8, 0x80, 0x80, 0x80}), "char 65534"},
        {"binary lead FC", binary({0xFC, 0x81, 0x80, 0x80}), "char 65534"},
        {"binary refused surrogate", binary({0xED, 0xB0, 0x80}), "char 65534"},
        {"binary taken surrogate", binary({0xED, 0xA0, 0x80}), "char 55296"},
        {"binary overlong NUL", binary({0xC0, 0x80}), "char 0"},
        {"binary past the last code point", binary({0xF4, 0x90, 0x80, 0x80}), "char 65534"},
        {"empty binary", binary({}), "error script/bad-to-arg"},
        {"block", testing_blocks::block_of({}), "error script/bad-to-arg"},
        {"logic", logic::make(true), "error script/bad-to-arg"},
    };
    for (const Case& c : cases) {
        // TO and MAKE share one column: they must agree on each row, errors included.
        EXPECT_EQ(converted(A_TO, TYPE_CHAR, c.spec), c.expected) << c.what;
        EXPECT_EQ(converted(A_MAKE, TYPE_CHAR, c.spec), c.expected) << c.what << " (make)";
    }
}

// Comparing table entries shows that both types use the very same function, so a change made for
// integer! reaches char! too. A null entry marks an action that char! does not have.
TEST(Char, ActionsTakenFromIntegerAndThoseRefused) {
    for (int slot : {A_RANDOM, A_ABSOLUTE, A_EVEN_Q, A_ODD_Q})
        EXPECT_EQ(datatype::entry(TYPE_CHAR, slot), datatype::entry(TYPE_INTEGER, slot)) << slot;
    for (int slot : {A_NEGATE, A_POWER, A_ROUND, A_COMPLEMENT, A_REFLECT, A_APPEND})
        EXPECT_EQ(datatype::entry(TYPE_CHAR, slot), nullptr) << slot;
    // random of a char stays a char
    for (int i = 0; i < 50; i++) {
        // The cell is built anew in each round because the action may write its result into it.
        // 'z' is 122, so the draws must fall in 1 to 122; zero is not among them.
        Cell c = chr('z');
        Cell* r = actions::get<A_RANDOM>(&c)(&c, false, false, false);
        ASSERT_TRUE(r->is(TYPE_CHAR));
        EXPECT_GE(r->data2, 1u);
        EXPECT_LE(r->data2, uint32_t('z'));
    }
    Cell a = chr('a');
    EXPECT_TRUE(actions::get<A_ODD_Q>(&a)(&a));
    Cell n = chr('a');
    // The lookup stands inside the lambda so that an error raised by get itself is caught: the
    // null entry for negate must end in an error, not in a call through a null pointer.
    EXPECT_EQ(raised([&] { actions::get<A_NEGATE>(&n); }), "script/expect-arg");
}

// Push puts the char one cell above the old top and returns that cell.
TEST(Char, ServiceRoutines) {
    Cell* top = stack::top_ptr;
    Cell* pushed = charx::push(0x263A);
    EXPECT_EQ(describe(*pushed), "char 9786");
    EXPECT_EQ(stack::top_ptr, top + 1);
    // The cell is taken off again only after it has been checked, which brings the stack back to
    // its old height for the tests that follow.
    stack::pop(1);
    Cell blk = testing_blocks::block_of({});
    // make_in puts the char into the given block rather than on the stack, as the block's molded
    // contents show.
    charx::make_in(&blk, 'x');
    EXPECT_EQ(testing_blocks::cells(blk), "#\"x\"");
}
