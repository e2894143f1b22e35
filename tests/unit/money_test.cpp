/*
 * Checks money values from reading and printing through arithmetic, comparison, rounding and
 * random amounts. A value is one cell with a sign bit, a byte that holds the position of its
 * currency code in a shared list, and 22 decimal digits, 17 before the point and 5 after. Table
 * tests build operands from literals, call the type's actions and turn each outcome, error or
 * value, into one string to compare. Random tests with fixed seeds then check the readers, the
 * float conversion and the decimal operations against separate calculations. The digits option and
 * the currency list are global, so tests that change them do it through scope objects that put
 * them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/money.hpp"
#include "foundation/collector.hpp"
#include "io/lexer.hpp"
#include "io/random.hpp"
#include "number_fixtures.hpp"

using namespace kro;
using namespace kro::testing_numbers;
using testing_blocks::block_of;
using testing_blocks::raised;
using testing_blocks::text;
using testing_blocks::w;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A money value from literal text; a literal the reader refuses fails the test.
Cell M(const char* literal) {
    Cell c{};
    bool ok = money::load_literal(reinterpret_cast<const uint8_t*>(literal), std::strlen(literal), &c);
    // Has to be EXPECT, because ASSERT returns without a value and cannot be used in a function
    // that returns one. After a failure the test goes on with whatever c holds.
    EXPECT_TRUE(ok) << literal;
    return c;
}

// mold/all of a money value (every fraction digit), or a short description
// of any other result.
std::string show(const Cell& c) {
    char buf[64];
    switch (c.type()) {
        case TYPE_MONEY: return money::text(&c, false, 5);
        // Seventeen significant digits tell any two doubles apart, so a result that is off by the
        // last bit shows up in the text; the quotient 0.33333 therefore prints as
        // 0.33333000000000002.
        case TYPE_FLOAT: std::snprintf(buf, sizeof buf, "float %.17g", c.get_float()); return buf;
        case TYPE_INTEGER: return "integer " + std::to_string(int32_t(c.data2));
        case TYPE_WORD: return "word " + std::string(symbol::name(int32_t(c.data2)));
        case TYPE_NONE: return "none";
        case TYPE_UNSET: return "unset";
        case TYPE_LOGIC: return c.data1 ? "true" : "false";
        default: return "type " + std::to_string(int(c.type()));
    }
}

// Runs f and folds both outcomes into one string, the shown value or "error " with the error id,
// so a table needs a single column for values and errors alike. When f raises, r is never assigned
// and is not shown.
template <class F>
std::string result_of(F f) {
    Cell r{};
    std::string err = raised([&] { r = f(); });
    return err.empty() ? show(r) : "error " + err;
}

std::string math(int slot, Cell a, Cell b) {
    return result_of([&] { return call_slot(slot, {a, b}); });
}

// make or to money! through the type's slot.
Cell call_to(int slot, Cell spec) {
    Cell proto = datatype_cell(TYPE_MONEY);
    // The entry comes back untyped and is cast to the signature of A_TO even when slot is A_MAKE,
    // so this works only for slots that share that signature.
    auto fn = reinterpret_cast<SlotFn<A_TO>>(datatype::entry(TYPE_MONEY, slot));
    return *fn(&proto, &spec, TYPE_MONEY);
}

// Goes through a word cell, so it tests the lookup by symbol; an unlisted code gives -1.
int32_t index_of(const char* code) {
    Cell word = w(code);
    return money::currency_index(&word);
}

// Calls the type's own action without the generic layer, so the raw result is visible, including
// -2 for types that do not compare.
int32_t compare(Cell a, Cell b, int32_t op) { return datatype::action<A_COMPARE>(TYPE_MONEY)(&a, &b, op); }

// Sets system/options/money-digits for a scope.
class MoneyDigits {
public:
    // Installs a hook that returns the cell given here. The lambda captures nothing and therefore
    // reads the static member, which is filled before the hook is set.
    explicit MoneyDigits(Cell option) {
        current = option;
        money::digits_option = [] { return static_cast<const Cell*>(&current); };
    }
    // Goes back to no hook at all, not to an earlier one, so two of these objects must not be
    // nested.
    ~MoneyDigits() { money::digits_option = nullptr; }

private:
    // One cell for all objects of the class: the one made last decides what the hook returns.
    static inline Cell current{};
};

// Keeps the currency list as it was when the scope began.
class ListGuard {
public:
    // The length doubles as the position to cut from, so the destructor removes just what was
    // appended after this point. It does not undo changes to earlier entries.
    ListGuard() : length_(block::length(money::currency_list())) {}
    ~ListGuard() { block::ks_clear_from(money::currency_list(), length_); }

private:
    int32_t length_;
};

std::string molded(const Cell& v, bool all = false) { return testing_blocks::mold_text(v, false, false, -1, nullptr, all); }
std::string formed(const Cell& v) { return testing_blocks::form_text(v); }

}  // namespace

// ---- the cell ----------------------------------------------------------------------------------

TEST(Money, CellLayoutAndDigitHelpers) {
    Cell v = M("-USD$1234.5");
    // Looks at the raw bytes, because the position of the currency byte and of the packed digits
    // is itself what is being checked.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&v);
    EXPECT_EQ(v.type(), TYPE_MONEY);
    EXPECT_EQ(v.header & money::SIGN_FLAG, money::SIGN_FLAG);
    EXPECT_EQ(bytes[4], index_of("USD"));
    // 1234.5: positions 14-18 hold 1 2 3 4 5, two digits a byte from byte 5, high nibble first
    const uint8_t expected[11] = {0, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 5, expected, 11), 0);
    // Counts from the first non-zero digit, position 14, to the last position, 22, whether or not
    // the digits at the end are zeros: 9.
    EXPECT_EQ(money::significant_digits(money::digits(&v)), 9);
    EXPECT_EQ(money::get_digit(money::digits(&v), 17), 4);
    EXPECT_EQ(money::get_digit(money::digits(&v), 18), 5);

    uint8_t buf[4] = {0x12, 0x34, 0x56, 0x78};
    // Positions count from 1 and two share a byte, so position 3 is the high half of buf[1], 0x34
    // becoming 0x94, and position 8 is the low half of buf[3].
    money::set_digit(buf, 3, 9);
    money::set_digit(buf, 8, 0);
    EXPECT_EQ(buf[1], 0x94);
    EXPECT_EQ(buf[3], 0x70);
    // The digits are now 12945670; moving them right by 3 drops 670 and brings in three zeros,
    // giving 00012945.
    money::shift_right(buf, 4, 3);
    const uint8_t right[4] = {0x00, 0x01, 0x29, 0x45};
    EXPECT_EQ(std::memcmp(buf, right, 4), 0);
    // Moving left by 5 drops 00012 and leaves 945 followed by zeros. An odd distance makes digits
    // change between the high and low half of a byte, which a shift by whole bytes would miss.
    money::shift_left(buf, 4, 5);
    const uint8_t left[4] = {0x94, 0x50, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(buf, left, 4), 0);
    // A distance beyond the eight digits clears the buffer instead of reading outside it.
    money::shift_left(buf, 4, 100);
    EXPECT_TRUE(buf[0] == 0 && buf[1] == 0);

    Cell zero = M("$0");
    // Zero counts as one digit, not none.
    EXPECT_EQ(money::significant_digits(money::digits(&zero)), 1);
    // Both results match each sign raised by one in a hex digit of its own: 0 and 1 give 0x01,
    // which is 1, and 2 and 2 give 0x22, which is 34.
    EXPECT_EQ(money::sign_pair(-1, 0), 1);
    EXPECT_EQ(money::sign_pair(1, 1), 34);
}

TEST(Money, ZeroWithASignBitIsZero) {
    Cell z = M("$0");
    // Sets the bit by hand to get a cell that the readers do not produce.
    z.header |= money::SIGN_FLAG;
    EXPECT_EQ(money::sign_of(&z), 0);
    EXPECT_EQ(compare(z, M("$0"), 0), 0);
    // Were the sign taken from the bit alone, the two values would both count as negative; as
    // zero, z is the greater one.
    EXPECT_EQ(compare(z, M("-$0.00001"), 5), 1);
    EXPECT_EQ(molded(z), "$0.00");
    EXPECT_EQ(molded(M("-$0.000")), "$0.00");
    // and no result of this module carries such a bit
    Cell neg_zero = M("-$0");
    EXPECT_EQ(neg_zero.header & money::SIGN_FLAG, 0u);
    // Equal negative operands cancel to zero, and the result must not keep their sign.
    EXPECT_EQ(show(call_slot(A_SUBTRACT, {M("-$1"), M("-$1")})), "$0.00000");
    EXPECT_EQ((call_slot(A_SUBTRACT, {M("-$1"), M("-$1")}).header & money::SIGN_FLAG), 0u);
}

// ---- currencies --------------------------------------------------------------------------------

TEST(Money, CurrencyListAndLookup) {
    // Positions in this list are what the currency byte records, counted from 1, so inserting or
    // reordering entries would change the index of the codes behind them.
    const Cell* list = money::currency_list();
    EXPECT_EQ(block::length(list), 170);
    // Lookup ignores case but needs the full code: "US" is not taken as the start of "USD".
    struct Case {
        const char* code;
        int32_t index;
    } cases[] = {{"AED", 1}, {"KRO", 123}, {"usd", 155}, {"Eur", 47}, {"ZMW", 170}, {"XYZ", -1}, {"US", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(index_of(c.code), c.index) << c.code;
        EXPECT_EQ(money::currency_index_of(c.code, std::strlen(c.code)), c.index) << c.code;
    }
    // the list survives collections, moved or not
    collector::collect();
    EXPECT_EQ(collector::check_heap(), "");
    EXPECT_EQ(index_of("KRO"), 123);
    EXPECT_EQ(show(money::currency_at(123)), "word KRO");
    EXPECT_EQ(show(money::currency_at(171)), "none");
    // Position 0 is what a bare amount carries, and it gives none like a position past the end.
    EXPECT_EQ(show(money::currency_at(0)), "none");
    Cell five = int_cell(5);
    // A cell that is not a word is answered with -1, not with an error.
    EXPECT_EQ(money::currency_index(&five), -1);
}

TEST(Money, AppendedCurrenciesAreUsableUpToTheByte) {
    // Must be made before the first append, as it records the length to return to; otherwise the
    // test that expects 170 entries would depend on the order of the tests.
    ListGuard guard;
    Cell* list = money::currency_list();
    // Adds the word at the end of the list, which makes it position 171.
    word::make_global_from_name("ABC", list);
    EXPECT_EQ(index_of("abc"), 171);
    EXPECT_EQ(molded(M("abc$2")), "ABC$2.00");
    // position 256 and beyond cannot be recorded in the cell's byte
    for (int i = 172; i <= 256; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "Q%d", i);
        word::make_global_from_name(name, list);
    }
    EXPECT_EQ(index_of("Q255"), 255);
    // The word is in the list, but its position does not fit in one byte, so the lookup treats it
    // as unknown.
    EXPECT_EQ(index_of("Q256"), -1);
    Cell q256 = w("Q256");
    EXPECT_EQ(result_of([&] { return money::from_word(&q256); }), "error script/bad-make-arg");
}

// ---- literals and text -------------------------------------------------------------------------

TEST(Money, Literals) {
    // Limits apply to the amount, not to the length of the text: zeros in front are skipped before
    // the 17 whole digits are counted, while a sixth fraction digit is refused. An apostrophe must
    // stand between two digits of the whole part, a comma may serve as the decimal point, and the
    // sign goes before the code.
    struct Case {
        const char* literal;
        const char* all;  // mold/all, or "invalid"
    } cases[] = {
        {"$12.50", "$12.50000"},
        {"-$3", "-$3.00000"},
        {"+$3", "$3.00000"},
        {"USD$1'000.25", "USD$1000.25000"},
        {"-EUR$0.00001", "-EUR$0.00001"},
        {"usd$1", "USD$1.00000"},
        {"$1,5", "$1.50000"},
        {"$1.", "$1.00000"},
        {"$0007", "$7.00000"},
        {"$12345678901234567.12345", "$12345678901234567.12345"},
        {"$00000000012345678901234567", "$12345678901234567.00000"},
        {"$99'999'999'999'999'999.99999", "$99999999999999999.99999"},
        {"$123456789012345678", "invalid"},
        {"$1.123456", "invalid"},
        {"$1,123456", "invalid"},
        {"US$1", "invalid"},
        {"USDX$1", "invalid"},
        {"XYZ$1", "invalid"},
        {"$1''000", "invalid"},
        {"$1000'", "invalid"},
        {"$1'.5", "invalid"},
        {"$1.2'5", "invalid"},
        {"$'1", "invalid"},
        {"$", "invalid"},
        {"$.5", "invalid"},
        {"12", "invalid"},
        {"$-1", "invalid"},
        {"$1x", "invalid"},
        {"USD1", "invalid"},
        {"", "invalid"},
    };
    for (const Case& c : cases) {
        // A new cell for each case keeps the result of one literal from showing up in the next.
        Cell v{};
        bool ok = money::load_literal(reinterpret_cast<const uint8_t*>(c.literal), std::strlen(c.literal), &v);
        EXPECT_EQ(ok ? show(v) : "invalid", c.all) << c.literal;
    }
}

// Literals in source text reach the same reader through the tokenizer.
TEST(Money, LiteralsLoadThroughTheTokenizer) {
    // Here a refused literal is an error raised by the tokenizer, where the reader itself just
    // returns false.
    struct Case {
        const char* source;
        const char* result;
    } cases[] = {
        {"$12.50", "$12.50000"},
        {"-USD$1'000.25", "-USD$1000.25000"},
        {"eur$0.5", "EUR$0.50000"},
        {"$1.123456", "error syntax/invalid"},
        {"XYZ$1", "error syntax/invalid"},
        {"$123456789012345678", "error syntax/invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(result_of([&] {
                      Cell v{};
                      lexer::scan_one(reinterpret_cast<const uint8_t*>(c.source), std::strlen(c.source), &v);
                      return v;
                  }),
                  c.result)
            << c.source;
    }
}

// Any text: the readers never misbehave, and what they accept molds to text
// that reads back to the very same cell.
TEST(Money, ReadersAcceptOnlyWhatRoundTrips) {
    // The seed is fixed and the standard defines this generator's output, so a failing text turns
    // up again on the next run.
    std::mt19937_64 gen(99);
    // Characters that appear several times are drawn more often, which makes digits, dollar signs
    // and separators common enough for texts to be accepted. The 0x80 byte adds input that is not
    // ASCII.
    const char alphabet[] = "0000123456789$$''..,,-+UuSsDdEeRrXx \x80";
    int accepted = 0;
    for (int i = 0; i < 40000; i++) {
        std::string t;
        size_t n = gen() % 14;
        // The - 1 leaves out the terminating null of the array.
        for (size_t k = 0; k < n; k++) t += alphabet[gen() % (sizeof alphabet - 1)];
        // Feeds the same text to both readers, as they accept different forms.
        for (bool literal : {true, false}) {
            Cell v{};
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.data());
            bool ok = literal ? money::load_literal(bytes, t.size(), &v) : money::scan_text(bytes, t.size(), &v);
            // A refusal is a fine answer for random text; only accepted values have something to
            // check.
            if (!ok) continue;
            accepted++;
            std::string all = money::text(&v, false, 5);
            Cell again{};
            // The printed text is always read as a literal, even when the value came from
            // scan_text, so both readers must lead to values that literals can express.
            ASSERT_TRUE(money::load_literal(reinterpret_cast<const uint8_t*>(all.data()), all.size(), &again)) << t;
            // Compares the whole cell, header included: a zero with a leftover sign bit would
            // print like a plain zero but fail here.
            ASSERT_EQ(std::memcmp(&v, &again, sizeof v), 0) << t << " -> " << all;
            // Four bits can hold values up to 15, so this makes sure that each half byte is a
            // decimal digit.
            for (int32_t p = 1; p <= money::SIZE_DIGITS; p++) ASSERT_LE(money::get_digit(money::digits(&v), p), 9);
        }
    }
    // Without this the test would also pass if the readers refused everything.
    EXPECT_GT(accepted, 1000);
}

// Text in a string follows other rules than a literal: the dollar sign may be missing, the point
// may come first and zeros past the fifth decimal are ignored, but a comma is refused and a code
// still needs its dollar sign. Numbers are converted by value, and a float with too many decimals
// gives the bad-make-arg error, not the bad-to-arg one of the string cases.
TEST(Money, ToFromText) {
    struct Case {
        const char* what;
        Cell spec;
        const char* all;
    } cases[] = {
        {"plain digits", text("12"), "$12.00000"},
        {"dollar", text("$12"), "$12.00000"},
        {"code", text("usd$12.5"), "USD$12.50000"},
        {"sign", text("-1'000.5"), "-$1000.50000"},
        {"six decimals are refused", text("1.123456"), "error script/bad-to-arg"},
        {"a digit far past the fifth", text("-0.000000000001"), "error script/bad-to-arg"},
        {"zeros past the fifth", text("12.500000"), "$12.50000"},
        {"zeros past the fifth digit", text("1.123450000"), "$1.12345"},
        {"point only before", text(".5"), "$0.50000"},
        {"point last", text("1."), "$1.00000"},
        {"wide string", text("€", 2), "error script/bad-to-arg"},
        {"wide digits", text("7.25", 4), "$7.25000"},
        {"code needs the dollar", text("USD12"), "error script/bad-to-arg"},
        {"two letters", text("US$1"), "error script/bad-to-arg"},
        {"unknown code", text("XYZ$1"), "error script/bad-to-arg"},
        {"comma", text("1,5"), "error script/bad-to-arg"},
        {"separator first", text("'1"), "error script/bad-to-arg"},
        {"separator before point", text("1'.5"), "error script/bad-to-arg"},
        {"two points", text("1.2.3"), "error script/bad-to-arg"},
        {"eighteen digits", text("123456789012345678"), "error script/bad-to-arg"},
        {"blank", text(" 1"), "error script/bad-to-arg"},
        {"empty", text(""), "error script/bad-to-arg"},
        {"point alone", text("."), "error script/bad-to-arg"},
        {"integer", int_cell(-7), "-$7.00000"},
        {"float", real(2.675), "$2.67500"},
        {"float, six decimals", real(1.123456), "error script/bad-make-arg"},
        {"money", M("EUR$4"), "EUR$4.00000"},
        {"percent", percent(0.5), "error script/bad-to-arg"},
        {"logic", logic::make(true), "error script/bad-to-arg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(result_of([&] { return call_to(A_TO, c.spec); }), c.all) << c.what;
    }
}

TEST(Money, MoldAndForm) {
    // The option is held to the range 0 to 5, so -3 acts like 0 and 9 like 5, and one that is not
    // an integer leaves two digits. Surplus digits are cut, not rounded: $0.99999 shows as $0.99.
    // Only form groups the whole digits by threes. An amount that shows as zero keeps its sign
    // when the value itself is negative.
    struct Case {
        const char* literal;
        Cell digits;  // system/options/money-digits
        const char* mold;
        const char* form;
    } cases[] = {
        {"-USD$1234.5", int_cell(2), "-USD$1234.50", "-USD$1'234.50"},
        {"$0", int_cell(2), "$0.00", "$0.00"},
        {"$0.5", int_cell(2), "$0.50", "$0.50"},
        {"$1234567.891", int_cell(2), "$1234567.89", "$1'234'567.89"},
        {"$1234567.891", int_cell(0), "$1234567", "$1'234'567"},
        {"$1234567.891", int_cell(-3), "$1234567", "$1'234'567"},
        {"$1234567.891", int_cell(3), "$1234567.891", "$1'234'567.891"},
        {"$1234567.891", int_cell(9), "$1234567.89100", "$1'234'567.89100"},
        {"$1234567.891", real(4.0), "$1234567.89", "$1'234'567.89"},
        {"$0.99999", int_cell(2), "$0.99", "$0.99"},
        {"$123", int_cell(2), "$123.00", "$123.00"},
        {"$1234", int_cell(2), "$1234.00", "$1'234.00"},
        {"$12345678901234567", int_cell(1), "$12345678901234567.0", "$12'345'678'901'234'567.0"},
        {"-KRO$0.00001", int_cell(2), "-KRO$0.00", "-KRO$0.00"},
    };
    for (const Case& c : cases) {
        // Lives for one pass, so each row sees its own option and the hook is gone before the next
        // one is set.
        MoneyDigits option(c.digits);
        Cell v = M(c.literal);
        EXPECT_EQ(molded(v), c.mold) << c.literal;
        EXPECT_EQ(formed(v), c.form) << c.literal;
    }
    // mold/all shows every fraction digit whatever the option
    MoneyDigits option(int_cell(0));
    EXPECT_EQ(molded(M("-USD$1234.5"), true), "-USD$1234.50000");
    // the budget falls by the characters written
    int32_t left = 0;
    testing_blocks::form_text(M("USD$1234"), 20, &left);
    // "USD$1'234" has 9 characters, separator included, so 11 of 20 remain.
    EXPECT_EQ(left, 20 - int32_t(std::strlen("USD$1'234")));
}

// ---- conversions ---------------------------------------------------------------------------------

TEST(Money, IntegerConversions) {
    struct From {
        int32_t i;
        // INT32_MIN is in the table because its magnitude does not fit in a signed 32-bit integer;
        // negating it there would overflow.
        const char* all;
    } from[] = {{0, "$0.00000"},
                {1, "$1.00000"},
                {-1, "-$1.00000"},
                {INT32_MAX, "$2147483647.00000"},
                {INT32_MIN, "-$2147483648.00000"}};
    for (const From& c : from) EXPECT_EQ(show(money::of_integer(c.i)), c.all) << c.i;
    int32_t depth = stack::depth();
    // This variant leaves its result on the data stack, where of_integer returns a cell, so the
    // caller has to pop it.
    Cell* pushed = money::from_integer(-5);
    EXPECT_EQ(stack::depth(), depth + 1);
    EXPECT_EQ(show(*pushed), "-$5.00000");
    stack::pop(1);

    // The fraction is dropped before the range check, so $2147483647.99 and -$2147483648.5 still
    // convert. Dropping it goes toward zero: -$2.7 gives -2.
    struct To {
        const char* literal;
        const char* result;
    } to[] = {
        {"$0", "integer 0"},
        {"$2147483647.99", "integer 2147483647"},
        {"-$2147483648.5", "integer -2147483648"},
        {"-$2.7", "integer -2"},
        {"$0.99999", "integer 0"},
        {"$2147483648", "error script/type-limit"},
        {"-$2147483649", "error script/type-limit"},
        {"$12345678901", "error script/type-limit"},
    };
    for (const To& c : to) {
        Cell v = M(c.literal);
        EXPECT_EQ(result_of([&] { return integer::make(money::to_integer(&v)); }), c.result) << c.literal;
    }
    // the error names integer!
    Cell big = M("$2147483648");
    // Only the recorded error matters here, so the returned id is ignored.
    raised([&] { money::to_integer(&big); });
    EXPECT_EQ(last_raised().args[0].data1, uint32_t(TYPE_INTEGER));
}

TEST(Money, FloatConversions) {
    // The strict column is for conversion that refuses a float with more than five decimals, the
    // loose one for conversion that cuts it. Both refuse a non-zero float below 0.00001, which
    // would turn into zero, and anything from 1e17 on, which needs an eighteenth whole digit.
    struct From {
        double x;
        const char* strict;
        const char* loose;
    } from[] = {
        {0.0, "$0.00000", "$0.00000"},
        {-0.0, "$0.00000", "$0.00000"},
        {0.1, "$0.10000", "$0.10000"},
        {0.3, "$0.30000", "$0.30000"},
        {-2.5, "-$2.50000", "-$2.50000"},
        {1.123456, "error script/bad-make-arg", "$1.12345"},
        {2.0 / 3.0, "error script/bad-make-arg", "$0.66666"},
        {0.00001, "$0.00001", "$0.00001"},
        {0.000015, "error script/bad-make-arg", "$0.00001"},
        {0.0000099, "error script/bad-make-arg", "error script/bad-make-arg"},
        // the shortest digits of this double are 9999999999999998 x 10^1
        {99999999999999984.0, "$99999999999999980.00000", "$99999999999999980.00000"},
        {1e17, "error script/bad-make-arg", "error script/bad-make-arg"},
        {-1e17, "error script/bad-make-arg", "error script/bad-make-arg"},
        {1234567.25, "$1234567.25000", "$1234567.25000"},
        {INF, "error script/bad-make-arg", "error script/bad-make-arg"},
        {NaN, "error script/bad-make-arg", "error script/bad-make-arg"},
    };
    for (const From& c : from) {
        // The second argument selects the strict reading. Both are run on the same number so that
        // their difference stays visible row by row.
        EXPECT_EQ(result_of([&] { return money::of_float(c.x, true); }), c.strict) << c.x;
        EXPECT_EQ(result_of([&] { return money::of_float(c.x, false); }), c.loose) << c.x;
    }
    // Infinities and NaN count as overflow, so one check keeps out every float without a finite
    // amount.
    EXPECT_TRUE(money::float_overflow(1e17) && money::float_overflow(-INF) && money::float_overflow(NaN));
    // This is the last double before 1e17; doubles of this size lie 16 apart.
    EXPECT_FALSE(money::float_overflow(99999999999999984.0));
    EXPECT_TRUE(money::float_underflow(-9.9e-6));
    // Zero is an exact amount and must not be reported as underflow.
    EXPECT_FALSE(money::float_underflow(0.0) || money::float_underflow(1e-5));

    // The largest amount becomes 1e17, the nearest double, which of_float would refuse: the way to
    // a float and back is not open for every amount.
    struct To {
        const char* literal;
        double x;
    } to[] = {{"$0", 0.0},
              {"$0.1", 0.1},
              {"-$3", -3.0},
              {"$0.00001", 1e-5},
              {"$1234567.891", 1234567.891},
              {"$99999999999999999.99999", 1e17},
              {"-$12345678901234567.12345", -12345678901234567.12345}};
    for (const To& c : to) {
        Cell v = M(c.literal);
        // Compares for equality without a tolerance: the result has to be the double nearest to
        // the amount.
        EXPECT_EQ(money::to_float(&v), c.x) << c.literal;
    }
}

// Floats from a spread of magnitudes against their shortest fixed text, cut
// at five fraction digits.
TEST(Money, FloatsAgreeWithTheirShortestText) {
    std::mt19937_64 gen(7);
    // Draws the exponent rather than the number, so small and large amounts are equally common.
    // The standard leaves the distribution's method open, so the numbers may differ between
    // library implementations even with the same seed.
    std::uniform_real_distribution<double> exponent(-5.0, 17.0);
    for (int i = 0; i < 3000; i++) {
        double x = std::pow(10.0, exponent(gen)) * (i % 2 ? -1 : 1);
        // Values at the edges of the range would raise in of_float, and they have tests of their
        // own.
        if (money::float_overflow(x) || money::float_underflow(x)) continue;
        // the shortest digits d1.d2... x 10^e, laid out in plain decimals
        char buf[64];
        // Without a precision argument to_chars writes the fewest digits that read back as the
        // same double.
        auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        std::string t(buf, res.ptr);
        bool neg = t[0] == '-';
        if (neg) t.erase(0, 1);
        size_t e = t.find('e');
        // Scientific form has one digit before the point, so the exponent plus one is the number
        // of whole digits: 1.2e+03 has 4, and 1.5e-03 has -2.
        int integer_digits = std::stoi(t.substr(e + 1)) + 1;
        std::string mant = t.substr(0, e);
        mant.erase(std::remove(mant.begin(), mant.end(), '.'), mant.end());
        int n = int(mant.size());
        std::string whole, frac;
        if (integer_digits <= 0) {
            whole = "0";
            // For 1.5e-03 this puts two zeros before 15, which makes 0.0015.
            frac = std::string(size_t(-integer_digits), '0') + mant;
        } else if (integer_digits >= n) {
            // With digits 12 and four whole digits this gives 1200; the fraction stays empty and
            // is padded below.
            whole = mant + std::string(size_t(integer_digits - n), '0');
        } else {
            whole = mant.substr(0, size_t(integer_digits));
            frac = mant.substr(size_t(integer_digits));
        }
        // Pads first and cuts afterwards, so the result has five digits in every case and the rest
        // is dropped without rounding.
        frac = (frac + "00000").substr(0, 5);
        std::string expected = whole + frac;
        bool zero = expected.find_first_not_of('0') == std::string::npos;
        // The sign is left out when no digit survives the cut, as a money zero has no sign.
        std::string want = std::string(neg && !zero ? "-" : "") + "$" + whole + "." + frac;
        Cell v = money::of_float(x, false);
        ASSERT_EQ(show(v), want) << t;
        // and back: the nearest double of the amount's text
        double back = std::strtod(show(v).substr(neg && !zero ? 2 : 1).c_str(), nullptr);
        ASSERT_EQ(money::to_float(&v), neg ? -back : back) << t;
    }
}

// ---- arithmetic ------------------------------------------------------------------------------------

TEST(Money, MixedArithmetic) {
    // The result carries whichever code is present; two different codes raise wrong-denom even for
    // division. Adding a float cuts it to five decimals first, so $1 plus 1.123456 is $2.12345.
    // Dividing money by money gives a plain float, while multiplying the two, or dividing a number
    // by money, is refused.
    struct Case {
        int slot;
        // Products and quotients are cut toward zero: 1.11111 x 1.11111 is 1.2345654321 and gives
        // $1.23456. When non-zero operands would be cut to nothing, as in $0.00001 times 0.5, the
        // result is a type-limit error and not a silent zero. A remainder takes the sign of the
        // left operand and may be zero without an error.
        Cell a, b;
        const char* result;
    } cases[] = {
        {A_ADD, M("$0.1"), M("$0.2"), "$0.30000"},
        {A_DIVIDE, M("$1"), int_cell(3), "$0.33333"},
        {A_DIVIDE, M("$2"), int_cell(3), "$0.66666"},
        {A_DIVIDE, M("-$2"), int_cell(3), "-$0.66666"},
        {A_MULTIPLY, M("$0.00001"), real(0.5), "error script/type-limit"},
        {A_DIVIDE, M("$0.00001"), int_cell(3), "error script/type-limit"},
        {A_ADD, M("$99999999999999999.99999"), M("$0.00001"), "error script/type-limit"},
        {A_SUBTRACT, M("-$99999999999999999.99999"), M("$0.00001"), "error script/type-limit"},
        {A_SUBTRACT, M("$99999999999999999.99999"), M("$0.00001"), "$99999999999999999.99998"},
        {A_SUBTRACT, M("-$99999999999999999.99999"), M("-$99999999999999999.99999"), "$0.00000"},
        {A_ADD, M("$1"), real(1.123456), "$2.12345"},
        {A_ADD, M("$1"), real(0.3), "$1.30000"},
        {A_ADD, M("USD$1"), M("$2"), "USD$3.00000"},
        {A_ADD, M("$1"), M("EUR$2"), "EUR$3.00000"},
        {A_ADD, M("USD$1"), M("EUR$1"), "error script/wrong-denom"},
        {A_SUBTRACT, M("USD$1"), M("USD$3"), "-USD$2.00000"},
        {A_SUBTRACT, M("-$1"), M("$3"), "-$4.00000"},
        {A_SUBTRACT, M("$1"), M("-$3"), "$4.00000"},
        {A_SUBTRACT, M("-$5"), M("-$3"), "-$2.00000"},
        {A_SUBTRACT, M("$0"), M("$3"), "-$3.00000"},
        {A_ADD, M("$5"), M("-$8"), "-$3.00000"},
        {A_ADD, M("-$5"), M("$8"), "$3.00000"},
        {A_DIVIDE, M("USD$10"), M("USD$4"), "float 2.5"},
        {A_DIVIDE, M("$1"), M("$3"), "float 0.33333000000000002"},
        {A_DIVIDE, M("USD$1"), M("EUR$3"), "error script/wrong-denom"},
        {A_MULTIPLY, M("$10"), M("$2"), "error script/invalid-type"},
        {A_DIVIDE, int_cell(10), M("$2"), "error script/invalid-type"},
        {A_REMAINDER, real(10.0), M("$2"), "error script/invalid-type"},
        {A_MULTIPLY, M("$10"), percent(0.5), "$5.00000"},
        {A_MULTIPLY, M("-USD$1.5"), int_cell(-3), "USD$4.50000"},
        {A_MULTIPLY, M("$0"), int_cell(3), "$0.00000"},
        {A_MULTIPLY, M("$3"), int_cell(0), "$0.00000"},
        {A_MULTIPLY, M("$12345678.9"), int_cell(1000000000), "$12345678900000000.00000"},
        {A_MULTIPLY, M("$12345678.9"), real(1e10), "error script/type-limit"},
        {A_MULTIPLY, M("$0.00003"), real(0.5), "$0.00001"},
        {A_MULTIPLY, M("$1.11111"), real(1.11111), "$1.23456"},
        {A_DIVIDE, M("$10000000000000000"), real(0.5), "$20000000000000000.00000"},
        {A_DIVIDE, M("$50000000000000000"), real(0.5), "error script/type-limit"},
        {A_DIVIDE, M("$99999999999999999.99999"), real(0.99999), "error script/type-limit"},
        {A_DIVIDE, M("$5"), int_cell(0), "error math/zero-divide"},
        {A_DIVIDE, M("$0"), int_cell(0), "error math/zero-divide"},
        {A_DIVIDE, M("$0"), int_cell(7), "$0.00000"},
        {A_DIVIDE, M("$0"), M("$7"), "float 0"},
        {A_REMAINDER, M("$7"), M("$2"), "$1.00000"},
        {A_REMAINDER, M("-$7"), M("$2"), "-$1.00000"},
        {A_REMAINDER, M("$7"), M("-$2"), "$1.00000"},
        {A_REMAINDER, M("$7.5"), real(0.7), "$0.50000"},
        {A_REMAINDER, M("$6"), int_cell(2), "$0.00000"},
        {A_REMAINDER, M("$12345678901234567"), real(0.001), "$0.00000"},
        {A_REMAINDER, M("$1"), int_cell(0), "error math/zero-divide"},
        {A_ADD, M("$1"), text("2"), "error script/invalid-type"},
        {A_ADD, M("$1"), time_of(60.0), "error script/invalid-type"},
        {A_ADD, M("$1"), real(NaN), "error script/bad-make-arg"},
        {A_ADD, M("$1"), real(2e17), "error script/bad-make-arg"},
        // integer! and float! math hand a money! operand over
        {A_ADD, int_cell(1), M("USD$2"), "USD$3.00000"},
        {A_SUBTRACT, int_cell(1), M("$2.5"), "-$1.50000"},
        {A_MULTIPLY, int_cell(3), M("$2.5"), "$7.50000"},
        {A_DIVIDE, int_cell(3), M("$2.5"), "error script/invalid-type"},
        {A_ADD, real(1.5), M("$1"), "$2.50000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(math(c.slot, c.a, c.b), c.result) << show(c.a) << " slot " << c.slot << " " << show(c.b);
    }
    // the errors name what they refuse
    raised([] { call_slot(A_MULTIPLY, {M("$10"), M("$2")}); });
    // For an operand that is refused by type, the error's argument is a datatype cell, and its
    // data1 holds the type id.
    EXPECT_EQ(last_raised().args[0].data1, uint32_t(TYPE_MONEY));
    raised([] { call_slot(A_DIVIDE, {int_cell(10), M("$2")}); });
    EXPECT_EQ(last_raised().args[0].data1, uint32_t(TYPE_INTEGER));
    raised([] { call_slot(A_ADD, {M("USD$1"), M("EUR$1")}); });
    EXPECT_EQ(show(last_raised().args[0]) + " " + show(last_raised().args[1]), "USD$1.00000 EUR$1.00000");
    // One millionth is smaller than the smallest amount, so the conversion of the right operand
    // fails before anything is added.
    raised([] { call_slot(A_ADD, {M("$1"), real(0.000001)}); });
    EXPECT_EQ(last_raised().args[0].data1, uint32_t(TYPE_MONEY));
}

namespace {

// An independent model of the amounts: a sign and the magnitude in units of
// 10^-5, in 128-bit integers.
using u128 = unsigned __int128;
// The first magnitude that no longer fits: 10^22, as 22 digits in units of 10^-5 end at
// 99999999999999999.99999. It is computed because C++ has no literal for a 128-bit integer.
const u128 LIMIT = [] {
    u128 v = 1;
    for (int i = 0; i < 22; i++) v *= 10;
    return v;
}();

std::string decimal(u128 v) {
    std::string s;
    // Runs at least once, so that zero gives "0" and not an empty string.
    do {
        s.insert(s.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v);
    return s;
}

std::string model_text(bool neg, u128 mag) {
    std::string d = decimal(mag);
    // Pads to six digits, so one digit is left for the whole part: a magnitude of 7 becomes 000007
    // and prints as $0.00007.
    if (d.size() < 6) d.insert(0, 6 - d.size(), '0');
    // The sign depends on the magnitude too, as the money type prints no negative zero.
    return std::string(neg && mag ? "-" : "") + "$" + d.substr(0, d.size() - 5) + "." + d.substr(d.size() - 5);
}

// neg may be set while mag is 0; model_text takes care of that when printing.
struct Model {
    bool neg;
    u128 mag;
};

Model random_model(std::mt19937_64& gen) {
    // Picks the number of digits first. Drawing evenly from the whole range would give nearly
    // always 21 or 22 digits and hardly ever a small amount.
    int length = int(gen() % 22) + 1;
    u128 v = 0;
    for (int i = 0; i < length; i++) v = v * 10 + gen() % 10;
    return {gen() % 2 == 0, v};
}

std::string expected(int op, Model a, Model b) {
    const u128 P5 = 100000;
    switch (op) {
        case 0:
        case 1: {
            // Subtraction is addition with the sign of b turned round, so both operations share
            // the code below.
            bool bn = op == 1 ? !b.neg : b.neg;
            // With equal signs the magnitudes add up and can overflow; their sum stays below 2 x
            // 10^22, far inside 128 bits.
            if (a.neg == bn) {
                u128 s = a.mag + b.mag;
                return s >= LIMIT ? "error script/type-limit" : model_text(a.neg, s);
            }
            // With different signs the smaller magnitude is taken from the larger, whose sign
            // wins: 5 and -8 give -3. No overflow is possible here.
            return a.mag >= b.mag ? model_text(a.neg, a.mag - b.mag) : model_text(bn, b.mag - a.mag);
        }
        case 2: {
            // A true zero operand is settled first, since a zero quotient further down means that
            // a non-zero product was cut away.
            if (a.mag == 0 || b.mag == 0) return "$0.00000";
            // Tests the size by division before multiplying: two magnitudes near 10^22 have a
            // product near 10^44, beyond the 128-bit range. The test is true just when the product
            // would reach 10^27, which is LIMIT after dividing by P5.
            if (a.mag > (LIMIT * P5 - 1) / b.mag) return "error script/type-limit";
            // The product counts in units of 10^-10 and is brought back to 10^-5: $1.5 times $2 is
            // 150000 x 200000 / 100000 = 300000, or $3.
            u128 q = a.mag * b.mag / P5;
            return q == 0 || q >= LIMIT ? "error script/type-limit" : model_text(a.neg != b.neg, q);
        }
        case 3: {
            // Comes before the check for a zero dividend, so $0 divided by $0 is an error and not
            // zero.
            if (b.mag == 0) return "error math/zero-divide";
            if (a.mag == 0) return "$0.00000";
            // Scales up before dividing to keep five decimals: $1 by $3 is 100000 x 100000 /
            // 300000 = 33333, or $0.33333. The scaled value stays below 10^27, so it cannot
            // overflow.
            u128 q = a.mag * P5 / b.mag;
            return q == 0 || q >= LIMIT ? "error script/type-limit" : model_text(a.neg != b.neg, q);
        }
        default:
            // Both magnitudes use the same unit, so their remainder needs no scaling. It takes the
            // sign of a, and the sign of b plays no part.
            if (b.mag == 0) return "error math/zero-divide";
            return model_text(a.neg, a.mag % b.mag);
    }
}

}  // namespace

// The decimal operations against the 128-bit model, over operands of every
// length, so that carries, borrows, overflows and cut-off products all occur.
TEST(Money, ArithmeticAgreesWithAnIndependentModel) {
    std::mt19937_64 gen(2024);
    int errors_seen = 0;
    for (int i = 0; i < 20000; i++) {
        Model a = random_model(gen), b = random_model(gen);
        // As 7 and 5 have no common factor, each of the five operations gets its share of small
        // operands.
        if (i % 7 == 0) b.mag %= 1000;  // small divisors and factors too
        int op = i % 5;
        // The operands go in as text, so they carry no currency code and the sign of a zero is
        // already gone.
        Cell x = M(model_text(a.neg, a.mag).c_str()), y = M(model_text(b.neg, b.mag).c_str());
        std::string got = result_of([&] {
            switch (op) {
                case 0: return *money::add_values(&x, &y);
                case 1: return *money::subtract_values(&x, &y);
                case 2: return *money::multiply_values(&x, &y);
                // The last argument selects what divide_values returns: false gives the quotient,
                // true the remainder.
                case 3: return *money::divide_values(&x, &y, false);
                default: return *money::divide_values(&x, &y, true);
            }
        });
        std::string want = expected(op, a, b);
        // Errors are counted from the model's side, to show below that the limits were really
        // reached.
        if (want.rfind("error", 0) == 0) errors_seen++;
        ASSERT_EQ(got, want) << model_text(a.neg, a.mag) << " op " << op << " " << model_text(b.neg, b.mag);
    }
    EXPECT_GT(errors_seen, 100);
}

TEST(Money, AbsoluteNegateEvenOdd) {
    EXPECT_EQ(show(call_slot(A_ABSOLUTE, {M("-USD$2.5")})), "USD$2.50000");
    auto negate = datatype::action<A_NEGATE>(TYPE_MONEY);
    Cell v = M("EUR$2.5");
    // Negation changes the cell it is given: calling it again on the same v brings back the first
    // value.
    EXPECT_EQ(show(*negate(&v)), "-EUR$2.50000");
    EXPECT_EQ(show(*negate(&v)), "EUR$2.50000");
    Cell z = M("$0");
    // Flipping the sign bit without a look at the amount would produce a negative zero here.
    EXPECT_EQ(negate(&z)->header & money::SIGN_FLAG, 0u);
    // Only the whole part decides: $3.99 is odd because of the 3, and $0.5 is even because its
    // whole part is 0.
    struct Case {
        const char* literal;
        bool even;
    } cases[] = {{"$3.99", false}, {"$4.5", true}, {"-$7", false}, {"$0.5", true}, {"$10", true}};
    for (const Case& c : cases) {
        Cell m = M(c.literal);
        EXPECT_EQ(datatype::action<A_EVEN_Q>(TYPE_MONEY)(&m), c.even) << c.literal;
        EXPECT_EQ(datatype::action<A_ODD_Q>(TYPE_MONEY)(&m), !c.even) << c.literal;
    }
}

// ---- comparison ----------------------------------------------------------------------------------

TEST(Money, Comparison) {
    // A bare amount compares with any code under ops 0 and 3, but two different codes are unequal
    // under op 0 and an error under op 3. A float is not cut to five decimals first: $1.12345
    // against 1.123456 gives -1, where a cut value would compare equal. For NaN the sign of the
    // answer depends on the op, and it is never 0. A type that cannot be compared gives -2 and
    // raises nothing.
    struct Case {
        Cell a, b;
        int32_t op;
        const char* result;
    } cases[] = {
        {M("$1"), M("USD$1"), 0, "0"},
        {M("$1"), M("USD$1"), 2, "1"},
        {M("USD$1"), M("EUR$1"), 0, "1"},
        {M("USD$1"), M("EUR$1"), 1, "1"},
        {M("USD$1"), M("EUR$2"), 3, "error script/wrong-denom"},
        {M("USD$1"), M("$2"), 3, "-1"},
        {M("USD$1"), M("USD$1"), 9, "0"},
        {M("USD$1"), M("$1"), 9, "1"},
        {M("USD$1"), M("$1"), 12, "0"},
        {M("$1"), M("USD$1"), 12, "1"},
        {M("-$2"), M("-$1"), 3, "-1"},
        {M("-$1"), M("$0"), 5, "-1"},
        {M("$2"), M("$10"), 3, "-1"},
        {M("$1"), int_cell(1), 0, "0"},
        {M("$1"), int_cell(1), 2, "1"},
        {M("$1.5"), int_cell(1), 5, "1"},
        {M("$0.3"), real(0.3), 0, "0"},
        {M("$0.3"), real(0.3), 9, "1"},
        // a float no amount holds is unequal, and ordered by its true value
        {M("$1"), real(1.123456), 0, "-1"},
        {M("$1.12345"), real(1.123456), 0, "-1"},
        {M("$1.12345"), real(1.123456), 5, "-1"},
        {M("-$1.12345"), real(-1.123456), 3, "1"},
        {M("$1.12346"), real(1.123456), 5, "1"},
        {M("$1"), real(1e17), 3, "-1"},
        {M("$1"), real(-INF), 3, "1"},
        {M("$1"), real(1e-6), 5, "1"},
        {M("-$1"), real(1e-6), 3, "-1"},
        {M("$0"), real(1e-6), 3, "-1"},
        {M("$0"), real(-1e-6), 5, "1"},
        {M("$1"), real(NaN), 0, "1"},
        {M("$1"), real(NaN), 3, "1"},
        {M("$1"), real(NaN), 5, "-1"},
        {M("$1"), real(NaN), 7, "-1"},
        {M("$0.5"), percent(0.5), 0, "0"},
        {M("$1"), percent(0.5), 5, "1"},
        {M("$1"), text("1"), 3, "-2"},
    };
    for (const Case& c : cases) {
        std::string got;
        // Catches the error around the number alone, so that a raised comparison and a returned -1
        // stay distinct in the table.
        std::string err = raised([&] { got = std::to_string(compare(c.a, c.b, c.op)); });
        EXPECT_EQ(err.empty() ? got : "error " + err, c.result) << show(c.a) << " op " << c.op << " " << show(c.b);
    }
}

TEST(Money, SortOrderPutsBareAmountsFirstThenCodesBySpelling) {
    std::vector<Cell> values = {M("USD$1"), M("EUR$5"), M("$3"), M("EUR$2"), M("-$1"), M("AED$9")};
    // Uses op 7, which also ranks amounts with different codes, where op 3 raises. std::sort needs
    // a consistent strict order, so the sign of the result must not contradict itself for any
    // pair.
    std::sort(values.begin(), values.end(), [](Cell a, Cell b) { return compare(a, b, 7) < 0; });
    std::string order;
    for (const Cell& v : values) order += show(v) + " ";
    // Within one code the amount decides, as the two EUR values show; across codes it does not, so
    // AED$9 comes before EUR$2.
    EXPECT_EQ(order, "-$1.00000 $3.00000 AED$9.00000 EUR$2.00000 EUR$5.00000 USD$1.00000 ");
}

TEST(Money, IntegerAndFloatComparisonsHandOver) {
    Cell one = int_cell(1), m = M("$1");
    // The integer is on the left, so its own type's comparison runs first and has to pass the pair
    // on to money.
    EXPECT_TRUE(actions::compare(&one, &m, 0));
    Cell two = M("USD$2");
    EXPECT_TRUE(actions::compare(&one, &two, 3));
    Cell f = real(0.3), p3 = M("$0.3");
    EXPECT_TRUE(actions::compare(&f, &p3, 0));
    // A converted operand may be put on the data stack on the way, and the comparison must not
    // leave it there.
    int32_t depth = stack::depth();
    EXPECT_FALSE(actions::compare(&one, &two, 5));
    EXPECT_EQ(stack::depth(), depth);
    // to integer! and to float! of an amount
    EXPECT_EQ(converted(A_TO, TYPE_INTEGER, M("-$2147483648.5")), "integer -2147483648");
    // The conversion raises the same limit error through the integer type's own slot as it does in
    // money::to_integer.
    EXPECT_EQ(converted(A_TO, TYPE_INTEGER, M("$2147483648")), "error script/type-limit");
    EXPECT_EQ(converted(A_TO, TYPE_FLOAT, M("$0.1")), "float 0.10000000000000001");
}

// ---- round ------------------------------------------------------------------------------------------

TEST(Money, Round) {
    // Names one mode per row; the call below turns it into the six separate flags that the action
    // takes. NONE sets none of them.
    enum Mode { NONE, EVEN, DOWN, HALF_DOWN, FLOOR, CEILING, HALF_CEILING };
    struct Case {
        const char* n;
        // A null pointer stands for no scale, which rounds to whole units, so real scales are
        // passed by the address of the named cells below.
        Cell* scale;
        Mode mode;
        const char* result;
    };
    // These cells must stay alive as long as the table, which stores only their addresses.
    Cell cents = M("$0.05"), ten = int_cell(10), tenth = real(0.1), zero_scale = int_cell(0), neg_scale = M("-$2"),
         euro_scale = M("EUR$0.5"), pct = percent(0.5), fine = real(0.001), fine6 = real(0.000001);
    // Without a mode a tie goes away from zero. With a scale the amount goes to a multiple of it:
    // $1.234 lies 0.034 above $1.20, more than half of 0.05, and becomes $1.25. Even refers to the
    // number of steps, so $1.225 goes to 24 steps, $1.20. The sign of the scale has no influence,
    // a zero scale changes nothing, and the code comes from the amount. At the top of the range
    // rounding down still works, while rounding up raises type-limit.
    Case cases[] = {
        {"$2.5", nullptr, NONE, "$3.00000"},
        {"-$2.5", nullptr, NONE, "-$3.00000"},
        {"$2.4", nullptr, NONE, "$2.00000"},
        {"$2.5", nullptr, EVEN, "$2.00000"},
        {"$3.5", nullptr, EVEN, "$4.00000"},
        {"$3.4", nullptr, EVEN, "$3.00000"},
        {"-$2.5", nullptr, EVEN, "-$2.00000"},
        {"-$2.7", nullptr, DOWN, "-$2.00000"},
        {"$2.7", nullptr, DOWN, "$2.00000"},
        {"-$2.1", nullptr, FLOOR, "-$3.00000"},
        {"$2.9", nullptr, FLOOR, "$2.00000"},
        {"$2.1", nullptr, CEILING, "$3.00000"},
        {"-$2.9", nullptr, CEILING, "-$2.00000"},
        {"$5", nullptr, CEILING, "$5.00000"},
        {"$2.5", nullptr, HALF_DOWN, "$2.00000"},
        {"$2.51", nullptr, HALF_DOWN, "$3.00000"},
        {"$2.5", nullptr, HALF_CEILING, "$3.00000"},
        {"-$2.5", nullptr, HALF_CEILING, "-$2.00000"},
        {"-$2.6", nullptr, HALF_CEILING, "-$3.00000"},
        {"$0.4", nullptr, NONE, "$0.00000"},
        {"-$0.4", nullptr, NONE, "$0.00000"},
        {"$0", nullptr, CEILING, "$0.00000"},
        {"$1.234", &cents, NONE, "$1.25000"},
        {"$1.224", &cents, NONE, "$1.20000"},
        {"$1.225", &cents, EVEN, "$1.20000"},
        {"USD$123", &ten, NONE, "USD$120.00000"},
        {"$125", &ten, EVEN, "$120.00000"},
        {"$135", &ten, EVEN, "$140.00000"},
        {"$1.25", &tenth, NONE, "$1.30000"},
        {"$7", &neg_scale, NONE, "$8.00000"},
        {"USD$1.3", &euro_scale, NONE, "USD$1.50000"},
        {"$7.3", &zero_scale, NONE, "$7.30000"},
        {"$12345678901234567.1235", &fine, NONE, "$12345678901234567.12400"},
        {"$1", &pct, NONE, "error script/not-related"},
        {"$1", &fine6, NONE, "error script/bad-make-arg"},
        {"$99999999999999999.5", nullptr, DOWN, "$99999999999999999.00000"},
        {"$99999999999999999.5", nullptr, NONE, "error script/type-limit"},
        {"-$99999999999999999.5", nullptr, CEILING, "-$99999999999999999.00000"},
    };
    auto round = datatype::action<A_ROUND>(TYPE_MONEY);
    for (const Case& c : cases) {
        Cell n = M(c.n);
        std::string got = result_of([&] {
            return *round(&n, c.scale, c.mode == EVEN, c.mode == DOWN, c.mode == HALF_DOWN, c.mode == FLOOR,
                          c.mode == CEILING, c.mode == HALF_CEILING);
        });
        EXPECT_EQ(got, c.result) << c.n << " mode " << c.mode;
    }
    // /down comes first among the modes
    Cell n = M("-$2.5");
    // Sets even, down and floor together; floor on its own would give -$3, so the result shows
    // that it does not win.
    EXPECT_EQ(show(*round(&n, nullptr, true, true, false, true, false, false)), "-$2.00000");
}

// ---- make --------------------------------------------------------------------------------------------

TEST(Money, MakeFromWordsAndBlocks) {
    // A word gives a zero amount in that currency. A block holds an optional code, an amount and
    // an optional fraction that counts hundred-thousandths, so 50 means 0.00050 and 50000 means
    // one half. The fraction itself cannot be negative and follows the sign of the amount: -12 and
    // 5 give -$12.00005. A float amount has to be the last value in the block.
    struct Case {
        const char* what;
        Cell spec;
        const char* result;
    } cases[] = {
        {"word", w("usd"), "USD$0.00000"},
        {"lit-word", w("EUR", TYPE_LIT_WORD), "EUR$0.00000"},
        {"unknown word", w("XYZ"), "error script/bad-make-arg"},
        {"code, integer, fraction", block_of({w("USD"), int_cell(12), int_cell(50)}), "USD$12.00050"},
        {"whole fraction", block_of({w("USD"), int_cell(12), int_cell(50000)}), "USD$12.50000"},
        {"negative amount", block_of({int_cell(-12), int_cell(5)}), "-$12.00005"},
        {"largest fraction", block_of({int_cell(0), int_cell(99999)}), "$0.99999"},
        {"fraction too large", block_of({int_cell(1), int_cell(100000)}), "error script/bad-make-arg"},
        {"negative fraction", block_of({int_cell(1), int_cell(-1)}), "error script/bad-make-arg"},
        {"float fraction", block_of({int_cell(1), real(5.0)}), "error script/bad-make-arg"},
        {"code and float", block_of({w("EUR"), real(1.5)}), "EUR$1.50000"},
        {"float then more", block_of({w("USD"), real(1.5), int_cell(2)}), "error script/bad-make-arg"},
        {"float, six decimals", block_of({real(1.123456)}), "error script/bad-make-arg"},
        {"amount only", block_of({int_cell(7)}), "$7.00000"},
        {"code alone", block_of({w("USD")}), "error script/bad-make-arg"},
        {"unknown code", block_of({w("XYZ"), int_cell(1)}), "error script/bad-make-arg"},
        {"empty", block_of({}), "error script/bad-make-arg"},
        {"four values", block_of({w("USD"), int_cell(1), int_cell(2), int_cell(3)}), "error script/bad-make-arg"},
        {"text amount", block_of({text("1")}), "error script/bad-make-arg"},
        {"money amount", block_of({M("$1")}), "error script/bad-make-arg"},
        {"integer", int_cell(5), "$5.00000"},
        {"text", text("USD$1.5"), "USD$1.50000"},
        {"float", real(1.123456), "error script/bad-make-arg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(result_of([&] { return call_to(A_MAKE, c.spec); }), c.result) << c.what;
    }
    // a refused spec is named in the error
    Cell spec = block_of({w("USD")});
    raised([&] { call_to(A_MAKE, spec); });
    // The second argument of the error is the refused spec itself.
    EXPECT_TRUE(last_raised().args[1].is(TYPE_BLOCK));
}

TEST(Money, AsMoney) {
    Cell usd = w("usd"), kro_code = w("KRO"), xyz = w("XYZ"), five = int_cell(5), amount = real(-0.25);
    EXPECT_EQ(result_of([&] { return money::as_money(&usd, &five); }), "USD$5.00000");
    EXPECT_EQ(result_of([&] { return money::as_money(&kro_code, &amount); }), "-KRO$0.25000");
    // An unlisted code has its own error here, bad-denom, where make reports bad-make-arg.
    EXPECT_EQ(result_of([&] { return money::as_money(&xyz, &five); }), "error script/bad-denom");
}

// ---- paths and pick ---------------------------------------------------------------------------------

TEST(Money, PathsAndPick) {
    auto eval_path = datatype::action<A_EVAL_PATH>(TYPE_MONEY);
    // With set left null the path is read; a cell in set asks for an assignment, which money
    // refuses.
    auto path = [&](Cell v, Cell element, Cell* set = nullptr) {
        return result_of([&] {
            // The action wants a parent cell as well; none serves, since the parts of an amount
            // depend only on the amount and the element.
            Cell p = none::value;
            return *eval_path(&v, &element, set, &p, nullptr, nullptr, 0, false, false, false, false);
        });
    };
    EXPECT_EQ(path(M("USD$3"), w("code")), "word USD");
    EXPECT_EQ(path(M("USD$3"), w("CODE")), "word USD");
    EXPECT_EQ(path(M("$3"), w("code")), "none");
    // The amount part keeps the sign but loses the currency code, so its text starts with -$ and
    // not with -USD$.
    EXPECT_EQ(path(M("-USD$3"), w("amount")), "-$3.00000");
    EXPECT_EQ(path(M("USD$3"), int_cell(1)), "word USD");
    EXPECT_EQ(path(M("USD$3"), int_cell(2)), "$3.00000");
    EXPECT_EQ(path(M("USD$3"), w("cents")), "error script/invalid-path");
    EXPECT_EQ(path(M("USD$3"), int_cell(3)), "error script/invalid-path");
    Cell v = M("EUR$1");
    EXPECT_EQ(path(M("USD$3"), w("code"), &v), "error script/bad-path-set");

    auto pick = datatype::action<A_PICK>(TYPE_MONEY);
    // Reaches the same two parts by number as a path does, but a wrong number gives out-of-range
    // here and invalid-path there.
    auto picked = [&](Cell v, int32_t i) { return result_of([&] { return *pick(&v, i, nullptr); }); };
    EXPECT_EQ(picked(M("USD$3"), 1), "word USD");
    EXPECT_EQ(picked(M("USD$3"), 2), "$3.00000");
    EXPECT_EQ(picked(M("USD$3"), 3), "error script/out-of-range");
    EXPECT_EQ(picked(M("USD$3"), 0), "error script/out-of-range");
    // The error carries the refused index, which is the 0 from the call just before; another
    // picked call in between would replace it.
    EXPECT_EQ(last_raised().args[0].data2, 0u);
}

// ---- random ----------------------------------------------------------------------------------------

TEST(Money, RandomStaysWithinTheAmountAndFollowsTheSeed) {
    auto rnd = datatype::action<A_RANDOM>(TYPE_MONEY);
    Cell seed = M("$42");
    // With the first flag set the amount serves as the seed; no random amount comes back, only
    // unset.
    EXPECT_EQ(show(*rnd(&seed, true, false, false)), "unset");
    // Keeps the five amounts that follow the seeding, to be compared with a second run from the
    // same seed.
    std::vector<std::string> first;
    for (int i = 0; i < 5; i++) {
        Cell v = M("-USD$123.45");
        first.push_back(show(*rnd(&v, false, false, false)));
    }
    // The seed and the limits are built anew for each call, so the comparison does not rely on the
    // action leaving its argument unchanged.
    seed = M("$42");
    rnd(&seed, true, false, false);
    for (int i = 0; i < 5; i++) {
        Cell v = M("-USD$123.45");
        EXPECT_EQ(show(*rnd(&v, false, false, false)), first[size_t(i)]);
    }
    std::set<std::string> seen;
    Cell limit = M("$0.03"), top = M("$123.45");
    for (int i = 0; i < 400; i++) {
        Cell v = M("-USD$123.45");
        Cell r = *rnd(&v, false, false, false);
        EXPECT_EQ(money::get_currency(&r), money::get_currency(&v));
        // Works on a copy with the sign cleared, because r is negative and only its distance from
        // zero is to be held against the limit.
        Cell mag = r;
        money::clear_sign(&mag);
        EXPECT_LE(money::compare_digits(money::digits(&mag), money::digits(&top)), 0) << show(r);
        // The sign of the limit is kept, except for a random zero, which has none.
        EXPECT_TRUE(money::negative(&r) || money::zero(&r));
        Cell s = limit;
        seen.insert(show(*rnd(&s, false, false, false)));
    }
    // every hundred-thousandth up to 3 cents is possible: many distinct amounts come out, none above
    EXPECT_GT(seen.size(), 100u);
    // The set is sorted as text, so its last entry is the greatest string. That is also the
    // greatest amount, as amounts up to $0.03000 all have the same number of characters.
    EXPECT_LE(*seen.rbegin(), std::string("$0.03000"));
    Cell z = M("$0");
    // A zero limit leaves no range to draw from, and the answer is zero, not an error.
    EXPECT_EQ(show(*rnd(&z, false, false, false)), "$0.00000");
}
