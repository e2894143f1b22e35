/*
 * Checks the 64-bit and 32-bit float code: its texts, tolerant equality, ordering, arithmetic,
 * rounding, conversion and random draws. Most tests walk a table of cases, build cells from plain
 * numbers, call either a floatx function or the action slot for the type, and compare the outcome
 * as text such as "float 1.5" or "error math/overflow". Those texts carry up to 17 significant
 * digits, so neighbouring doubles stay distinguishable. Two pieces of global state matter: the
 * pretty-print flag, which a scope guard puts back, and the random generator, where the order of
 * seeding and drawing decides the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "number_fixtures.hpp"

using namespace kro;
using namespace kro::testing_numbers;
using testing_blocks::block_of;
using testing_blocks::raised;
using testing_blocks::text;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// n steps of one representable double from x (toward +infinity for n > 0).
double ulps(double x, int n) {
    // The sign of n picks which loop runs, and n = 0 returns x untouched. Steps follow the number
    // line and not the magnitude: ulps(-1.0, -10) moves away from zero, while a positive n would
    // move -1.0 towards it.
    for (; n > 0; n--) x = std::nextafter(x, INF);
    for (; n < 0; n++) x = std::nextafter(x, -INF);
    return x;
}

// Sets the pretty flag for a scope.
class Pretty {
public:
    // The old value is saved before the flag is overwritten, so nested guards unwind correctly.
    // The flag is global, and without the restore in the destructor a changed setting would leak
    // into later cases and tests.
    explicit Pretty(bool on) : saved_(floatx::pretty_print) { floatx::pretty_print = on; }
    ~Pretty() { floatx::pretty_print = saved_; }

private:
    bool saved_;
};

// With a budget pointer the caller gets back how much of the length limit is left after the text;
// without one the limit is not reported. The same holds for mold_of.
std::string form_of(double d, int32_t* budget = nullptr) { return testing_blocks::form_text(real(d), -1, budget); }
std::string mold_of(double d, int32_t* budget = nullptr) {
    return testing_blocks::mold_text(real(d), false, false, -1, budget);
}

}  // namespace

// The three columns differ in precision. Mold gives the shortest digits that read back as the same
// double, so 0.1 + 0.2 keeps its final 4. Plain form stops at 16 significant digits:
// 434.99999999999994 becomes 434.9999999999999. Pretty form also tidies runs of nines or zeros at
// the end, giving 435.0, and turns tiny values such as 1e-17 into 0.0.
TEST(Float, MoldAndFormTexts) {
    struct Case {
        const char* what;
        double value;
        const char* mold;
        const char* form;         // with pretty? on, as at start-up
        const char* form_plain;   // with pretty? off
    } cases[] = {
        {"0.1", 0.1, "0.1", "0.1", "0.1"},
        {"1/3", 1.0 / 3.0, "0.3333333333333333", "0.3333333333333333", "0.3333333333333333"},
        {"0.1 + 0.2", 0.1 + 0.2, "0.30000000000000004", "0.3", "0.3"},
        {"0.1 + 0.7", 0.1 + 0.7, "0.7999999999999999", "0.8", "0.7999999999999999"},
        {"-(0.1 + 0.7)", -(0.1 + 0.7), "-0.7999999999999999", "-0.8", "-0.7999999999999999"},
        {"4.35 * 100", 4.35 * 100, "434.99999999999994", "435.0", "434.9999999999999"},
        {"ends in 01", 1.000000000000001, "1.000000000000001", "1.0", "1.000000000000001"},
        {"exponent ends in 99", 7.999999999999999e20, "7.999999999999999e20", "8.0e20", "7.999999999999999e20"},
        {"1e16", 1e16, "10000000000000000.0", "1.0e16", "1.0e16"},
        {"1e17", 1e17, "1.0e17", "1.0e17", "1.0e17"},
        {"1e20", 1e20, "1.0e20", "1.0e20", "1.0e20"},
        {"1e-7", 1e-7, "0.0000001", "1.0e-7", "1.0e-7"},
        {"1e-8", 1e-8, "1.0e-8", "1.0e-8", "1.0e-8"},
        {"1.5e-7", 1.5e-7, "0.00000015", "1.5e-7", "1.5e-7"},
        {"1.5e-6", 1.5e-6, "0.0000015", "1.5e-6", "1.5e-6"},
        {"1e-17", 1e-17, "1.0e-17", "0.0", "1.0e-17"},
        {"0.0", 0.0, "0.0", "0.0", "0.0"},
        {"-0.0", -0.0, "-0.0", "0.0", "-0.0"},
        {"100.0", 100.0, "100.0", "100.0", "100.0"},
        {"123.0", 123.0, "123.0", "123.0", "123.0"},
        {"-1.5", -1.5, "-1.5", "-1.5", "-1.5"},
        {"2^31", 2147483648.0, "2147483648.0", "2147483648.0", "2147483648.0"},
        {"largest", 1.7976931348623157e308, "1.7976931348623157e308", "1.797693134862316e308",
         "1.797693134862316e308"},
        {"smallest denormal", 4.9e-324, "5.0e-324", "0.0", "4.940656458412465e-324"},
        {"+infinity", INF, "1.#INF", "1.#INF", "1.#INF"},
        {"-infinity", -INF, "-1.#INF", "-1.#INF", "-1.#INF"},
        {"NaN", NaN, "1.#NaN", "1.#NaN", "1.#NaN"},
        {"negative NaN", -NaN, "1.#NaN", "1.#NaN", "1.#NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both start at 0 so that the checks below can pass only if the call itself filled in the
        // remaining budget.
        int32_t mold_budget = 0, form_budget = 0;
        EXPECT_EQ(mold_of(c.value, &mold_budget), c.mold);
        // One unit goes per character: molding 0.1 yields three characters and must leave NO_LIMIT
        // - 3.
        EXPECT_EQ(int64_t(mold_budget), int64_t(mold::NO_LIMIT) - int64_t(std::strlen(c.mold)));
        // This check needs the flag to be on when the iteration begins, which is the start-up
        // state as long as every change to it is undone.
        EXPECT_EQ(form_of(c.value, &form_budget), c.form);
        EXPECT_EQ(int64_t(form_budget), int64_t(mold::NO_LIMIT) - int64_t(std::strlen(c.form)));
        // Declared last in the body so that just the final check runs with the flag off; it is
        // destroyed at the end of the iteration, before the next row needs pretty form again.
        Pretty off(false);
        EXPECT_EQ(form_of(c.value), c.form_plain);
    }
}

// The kind decides digits and suffix. A percent is passed already scaled, so 12.5 prints as 12.5%
// and not 1250%. The 32-bit kinds need fewer digits: double(0.1f) is about 0.100000001490116, yet
// must print as 0.1. Whole numbers lose their ".0" as percent, point or seconds, except that zero
// seconds stay "0.0", and seconds are rounded to six decimals.
TEST(Float, FormTextOfTheOtherKinds) {
    struct Case {
        double value;
        int32_t kind;
        const char* expected;
    } cases[] = {
        {12.5, floatx::KIND_PERCENT, "12.5%"},
        {50.0, floatx::KIND_PERCENT, "50%"},
        {1.0 / 3.0, floatx::KIND_PERCENT, "0.3333333333333%"},
        {1e-20, floatx::KIND_PERCENT, "0%"},
        {double(0.1f), floatx::KIND_PERCENT32, "0.1%"},
        {double(0.1f), floatx::KIND_FLOAT32, "0.1"},
        {2.0, floatx::KIND_FLOAT32, "2.0"},
        {1e20, floatx::KIND_FLOAT32, "1.0e20"},
        {2.0, floatx::KIND_POINT, "2"},
        {1.5, floatx::KIND_POINT, "1.5"},
        {0.0, floatx::KIND_POINT, "0"},
        {30.0, floatx::KIND_TIME_SECONDS, "30"},
        {1.5, floatx::KIND_TIME_SECONDS, "1.5"},
        {0.1234567, floatx::KIND_TIME_SECONDS, "0.123457"},
        {0.0, floatx::KIND_TIME_SECONDS, "0.0"},
        {-INF, floatx::KIND_PERCENT, "-1.#INF%"},  // the text a percent loads back from
        {NaN, floatx::KIND_PERCENT32, "1.#NaN%"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(floatx::to_text(c.value, c.kind), c.expected) << c.value << " kind " << c.kind;
}

// Two rules make values equal: a gap of at most ten representable steps, or a difference below the
// epsilon of about 2.2e-16. The second is what accepts 1e-16 and 3e-16, which differ by 2e-16 but
// lie far more than ten steps apart. Infinity is one step above the largest finite double, hence
// equal to it. NaN equals nothing, itself included.
TEST(Float, EqualityWithinTenUnitsInTheLastPlace) {
    struct Case {
        const char* what;
        double a, b;
        bool equal;
    } cases[] = {
        {"0.1 + 0.2 and 0.3", 0.1 + 0.2, 0.3, true},
        {"10 steps up", 1.0, ulps(1.0, 10), true},
        {"11 steps up", 1.0, ulps(1.0, 11), false},
        {"10 steps down", 1.0, ulps(1.0, -10), true},
        {"negative, 10 steps", -1.0, ulps(-1.0, -10), true},
        {"negative, 11 steps", -1.0, ulps(-1.0, -11), false},
        {"large values", 1e300, ulps(1e300, 7), true},
        {"across zero, tiny", 1e-300, -1e-300, true},
        {"close to zero but apart", 1e-16, 3e-16, true},  // closer than the epsilon
        {"apart by more than epsilon", 1e-15, 2e-15, false},
        {"zero and minus zero", 0.0, -0.0, true},
        {"infinities", INF, INF, true},
        {"infinity and the largest", INF, floatx::MAX_FINITE, true},
        {"opposite infinities", INF, -INF, false},
        {"opposite signs", 1.0, -1.0, false},
        {"NaN with itself", NaN, NaN, false},
        {"NaN with a number", NaN, 1.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatx::almost_equal(c.a, c.b), c.equal) << c.what;
        // Swapping the operands must not change the answer, which catches a distance that is
        // computed with a sign.
        EXPECT_EQ(floatx::almost_equal(c.b, c.a), c.equal) << c.what << " (swapped)";
    }
}

TEST(Float, EqualityOfThirtyTwoBitFloats) {
    // The steps must be taken in float. One double step from 1.0f is far finer than a float can
    // hold and would vanish when stored back.
    auto up = [](float x, int n) {
        for (; n > 0; n--) x = std::nextafter(x, std::numeric_limits<float>::infinity());
        return x;
    };
    const float inf = std::numeric_limits<float>::infinity(), largest = std::numeric_limits<float>::max();
    EXPECT_TRUE(floatx::almost_equal32(1.0f, up(1.0f, 10)));
    EXPECT_FALSE(floatx::almost_equal32(1.0f, up(1.0f, 11)));
    EXPECT_TRUE(floatx::almost_equal32(-0.0f, 0.0f));
    EXPECT_TRUE(floatx::almost_equal32(-1e-45f, 1e-45f));  // two steps apart through zero
    EXPECT_TRUE(floatx::almost_equal32(inf, largest));
    EXPECT_FALSE(floatx::almost_equal32(inf, -largest));
    EXPECT_FALSE(floatx::almost_equal32(std::nanf(""), std::nanf("")));
}

// The slot answers 0 for equal, 1 or -1 for greater or less, and -2 for a type it does not compare
// with. The op selects the rule: 0 and 1 use the tolerant equality, 2 wants the same type and
// exact value but accepts both zeros, and 9 also tells 0.0 from -0.0. For NaN against a number,
// ops 3 and 4 answer 1 while 5 and 6 answer -1, so that each of those orderings comes out false.
TEST(Float, CompareOps) {
    struct Case {
        Cell a, b;
        int op;
        int32_t answer;
    } cases[] = {
        {real(0.1 + 0.2), real(0.3), 0, 0},
        {real(0.1 + 0.2), real(0.3), 1, 0},
        {real(0.1 + 0.2), real(0.3), 2, 1},
        {real(0.1 + 0.2), real(0.3), 3, 1},  // orderings are exact
        {real(0.0), real(-0.0), 2, 0},
        {real(0.0), real(-0.0), 9, 1},
        {real(1.5), real(1.5), 9, 0},
        {real(1.0), int_cell(1), 0, 0},
        {real(1.0), int_cell(1), 2, 1},
        {real(1.0), int_cell(1), 9, 1},
        {real(1.0), int_cell(2), 3, -1},
        {real(1.0), percent(1.0), 0, 0},
        {real(1.0), percent(1.0), 12, 1},
        {real(1.0), chr(1), 0, -2},
        {real(1.0), text("1"), 5, -2},
        {real(NaN), real(1.0), 3, 1},
        {real(NaN), real(1.0), 4, 1},
        {real(NaN), real(1.0), 5, -1},
        {real(NaN), real(1.0), 6, -1},
        // sorting puts NaN after every number; a search for NaN finds NaN only
        {real(NaN), real(1.0), 7, 1},
        {real(1.0), real(NaN), 8, -1},
        {real(NaN), real(NaN), 7, 0},
        {real(NaN), real(1.0), 12, 1},
        {real(1.0), real(NaN), 12, 1},
        {real(NaN), real(-NaN), 12, 0},
        {real(NaN), real(NaN), 0, 1},
        {real(NaN), real(NaN), 2, 1},
        {real(2.0), real(1.0), 7, 1},
    };
    for (const Case& c : cases) {
        // The slot works on copies, so the failure message still describes the operands as the
        // table gave them.
        Cell a = c.a, b = c.b;
        EXPECT_EQ(datatype::action<A_COMPARE>(TYPE_FLOAT)(&a, &b, c.op), c.answer)
            << describe(c.a) << " vs " << describe(c.b) << " op " << c.op;
    }
    // through the compare action: every test with a NaN is false except not-equal
    for (int op : {0, 2, 3, 4, 5, 6}) {
        // NaN is tried on both sides because the slot's answer has a fixed sign per op and is not
        // mirrored when the operands swap.
        Cell n = real(NaN), one = real(1.0);
        EXPECT_FALSE(actions::compare(&n, &one, op)) << op;
        EXPECT_FALSE(actions::compare(&one, &n, op)) << op;
    }
    Cell n = real(NaN), one = real(1.0), s = text("1");
    EXPECT_TRUE(actions::compare(&n, &one, 1));
    // Where the slot itself merely answers -2 for text, an ordering asked through the compare
    // action ends in an error.
    EXPECT_EQ(raised([&] { actions::compare(&one, &s, 3); }), "script/invalid-compare");
}

// Division by zero and overflow give infinities instead of errors. A remainder takes the sign of
// the left operand, so -5.5 by 2.0 gives -1.5, and an infinite divisor leaves the left operand
// unchanged. Characters count as their code: 1.5 + 'a' is 1.5 + 97 = 98.5.
TEST(Float, ArithmeticKeepsIeeeResults) {
    struct Case {
        int slot;
        Cell left, right;
        const char* expected;
    } cases[] = {
        {A_DIVIDE, real(1.0), real(0.0), "float inf"},
        {A_DIVIDE, real(-1.0), real(0.0), "float -inf"},
        {A_MULTIPLY, real(floatx::MAX_FINITE), real(2.0), "float inf"},
        {A_REMAINDER, real(5.5), real(2.0), "float 1.5"},
        {A_REMAINDER, real(-5.5), real(2.0), "float -1.5"},
        {A_REMAINDER, real(5.0), real(INF), "float 5"},
        {A_REMAINDER, real(5.0), real(0.0), "float -nan"},
        {A_REMAINDER, real(INF), real(2.0), "float -nan"},
        {A_ADD, real(0.1), real(0.2), "float 0.30000000000000004"},
        {A_ADD, real(1.5), int_cell(2), "float 3.5"},
        {A_ADD, real(1.5), chr('a'), "float 98.5"},
        {A_SUBTRACT, real(1.5), percent(0.5), "float 1"},
        {A_MULTIPLY, real(2.0), time_of(30.0), "time 60"},
        {A_ADD, real(1.0), text("1"), "error script/invalid-type"},
        {A_SUBTRACT, real(1.0), header_only(TYPE_PAIR), "error script/not-related"},
        {A_DIVIDE, real(1.0), header_only(TYPE_POINT2D), "error script/not-related"},
        // handed over to pair! and tuple! math (their own tests check the values)
        {A_ADD, real(1.0), header_only(TYPE_PAIR), "type 37"},
        {A_ADD, real(1.0), header_only(TYPE_TUPLE), "type 39"},
    };
    for (const Case& c : cases) {
        std::string got = slot_outcome(c.slot, {c.left, c.right});
        // NaN's sign is not part of the answer
        if (got == "float nan") got = "float -nan";
        EXPECT_EQ(got, c.expected) << describe(c.left) << " slot " << c.slot << " " << describe(c.right);
    }
}

// The result type does not depend on operand order where both orders are allowed: time wins over
// percent, and percent wins over float and integer. The numbers are added as stored, so percent
// 0.5 plus integer 2 is percent 2.5, that is 250%.
TEST(Float, ResultTypesOfPercentAndTimeOperands) {
    struct Case {
        Cell left, right;
        const char* expected;
    } cases[] = {
        {percent(0.1), real(1.5), "percent 1.6000000000000001"},
        {percent(0.1), percent(0.2), "percent 0.30000000000000004"},
        {percent(0.5), int_cell(2), "percent 2.5"},
        {time_of(1.0), real(1.5), "time 2.5"},
        {time_of(1.0), percent(0.5), "time 1.5"},
        {percent(0.5), time_of(1.0), "time 1.5"},
        {time_of(1.0), chr(1), "error script/invalid-type"},
        {percent(1.0), chr(1), "error script/invalid-type"},
        {time_of(1.0), header_only(TYPE_PAIR), "error script/invalid-type"},
    };
    for (const Case& c : cases) {
        // do_math receives just the op number and finds its operands on the evaluation stack, so
        // they have to be pushed around the call. Op 0 is addition.
        std::string got = outcome([&] { return testing_blocks::call_on_stack([] { floatx::do_math(0); }, {c.left, c.right}); });
        EXPECT_EQ(got, c.expected) << describe(c.left) << " + " << describe(c.right);
    }
    // only ops 0-4 exist for floats
    EXPECT_EQ(raised([] { floatx::do_math_op(1.0, 1.0, 5); }), "script/cannot-use");
}

TEST(Float, RoundWithEveryRefinement) {
    // Separate bits let a row combine refinements, as DOWN | CEILING does; that row gives 2 for
    // 2.7, so DOWN takes precedence.
    enum : unsigned { EVEN = 1, DOWN = 2, HALF_DOWN = 4, FLOOR = 8, CEILING = 16, HALF_CEILING = 32 };
    // The smallest positive double. Small multiples of it are exact, so 3 * tiny rounded to a
    // scale of 2 * tiny is a true tie at 1.5 and goes up to 4 * tiny.
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        Cell value;
        const Cell* scale;
        unsigned flags;
        const char* expected;
    };
    // The scale cells are named locals because the rows store their addresses; they must live
    // until the loop has finished.
    Cell hundredth = real(0.01), two = int_cell(2), one = int_cell(1), zero_i = int_cell(0), zero_f = real(0.0);
    Cell half = real(0.5), five_pct = percent(0.05), money = header_only(TYPE_MONEY), denorm2 = real(2 * tiny);
    Cell neg_scale = real(-0.5), text_scale = text("1");
    // Without a refinement, ties go away from zero. The value is divided by the scale, rounded and
    // multiplied back: 1.26 by 0.5 is 2.52, then 3, then 1.5, and -7.5 by 2 is -3.75, then -4,
    // then -8. The sign of the scale has no effect. An integer scale needs a 32-bit result, so
    // 2147483647.4 passes and 2147483647.5 overflows. A percent without a scale rounds to whole
    // percents: 12.5% becomes 13%.
    const Case cases[] = {
        {real(2.5), nullptr, 0, "float 3"},
        {real(-2.5), nullptr, 0, "float -3"},
        {real(2.4), nullptr, 0, "float 2"},
        {real(2.6), nullptr, 0, "float 3"},
        // a result of zero keeps the sign of the value, -0.0 itself included
        {real(-0.4), nullptr, 0, "float -0"},
        {real(-0.0), nullptr, 0, "float -0"},
        {real(-0.0), &half, 0, "float -0"},
        {real(-0.0), nullptr, EVEN, "float -0"},
        {real(2.5), nullptr, EVEN, "float 2"},
        {real(3.5), nullptr, EVEN, "float 4"},
        {real(-2.5), nullptr, EVEN, "float -2"},
        {real(2.5), nullptr, HALF_DOWN, "float 2"},
        {real(-2.5), nullptr, HALF_DOWN, "float -2"},
        {real(2.5), nullptr, HALF_CEILING, "float 3"},
        {real(-2.5), nullptr, HALF_CEILING, "float -2"},
        {real(-2.7), nullptr, DOWN, "float -2"},
        {real(2.7), nullptr, DOWN, "float 2"},
        {real(-2.3), nullptr, FLOOR, "float -3"},
        {real(2.1), nullptr, CEILING, "float 3"},
        {real(-2.9), nullptr, CEILING, "float -2"},
        {real(2.7), nullptr, DOWN | CEILING, "float 2"},
        {real(1.2345), &hundredth, 0, "float 1.23"},
        {real(-1.2355), &hundredth, 0, "float -1.24"},
        {real(1.26), &half, 0, "float 1.5"},
        {real(1.26), &neg_scale, 0, "float 1.5"},
        {real(7.5), &two, 0, "integer 8"},
        {real(-7.5), &two, 0, "integer -8"},
        {real(2147483647.4), &one, 0, "integer 2147483647"},
        {real(-2147483648.4), &one, 0, "integer -2147483648"},
        // an integer scale with no 32-bit answer
        {real(1e10), &one, 0, "error math/overflow"},
        {real(2147483647.5), &one, 0, "error math/overflow"},
        {real(NaN), &one, 0, "error math/overflow"},
        {real(1e300), &one, 0, "error math/overflow"},
        {real(-1e20), &two, 0, "error math/overflow"},
        {real(INF), &one, 0, "error math/overflow"},
        // a scale too fine to change the value leaves it as it is
        {real(1e300), &half, 0, "float 1.0000000000000001e+300"},
        {real(INF), nullptr, 0, "float inf"},
        // no multiple of zero but zero itself: the value stays
        {real(0.0), &zero_i, 0, "float 0"},
        {real(0.0), &zero_f, 0, "float 0"},
        {real(5.3), &zero_f, 0, "float 5.2999999999999998"},
        // the scale gives its type
        {real(12.5), &five_pct, 0, "percent 12.5"},
        {percent(0.125), nullptr, 0, "percent 0.13"},
        {percent(0.125), &one, 0, "integer 0"},
        // subnormal scales work on the mantissa
        {real(3 * tiny), &denorm2, 0, "float 1.9762625833649862e-323"},
        {real(1e-310), &denorm2, DOWN, "float 9.9999999999994754e-311"},
        {real(1.0), &money, 0, "error script/not-related"},
        {real(1.0), &text_scale, 0, "error script/invalid-arg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.value) + " flags " + std::to_string(c.flags) +
                     (c.scale ? " scale " + describe(*c.scale) : ""));
        std::string got = outcome([&] {
            Cell n = c.value;
            // The empty cell is just a filler for rows without a scale; round then gets a null
            // pointer and never sees it.
            Cell scale = c.scale ? *c.scale : Cell{};
            // Dereferencing here copies the result out of the lambda before the local cells n and
            // scale disappear.
            return *floatx::round(&n, c.scale ? &scale : nullptr, c.flags & EVEN, c.flags & DOWN,
                                  c.flags & HALF_DOWN, c.flags & FLOOR, c.flags & CEILING, c.flags & HALF_CEILING);
        });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Float, PowerAbsoluteNegate) {
    EXPECT_EQ(slot_outcome(A_POWER, {real(2.0), int_cell(3)}), "float 8");
    EXPECT_EQ(slot_outcome(A_POWER, {real(2.0), real(0.5)}), "float 1.4142135623730951");
    EXPECT_EQ(slot_outcome(A_POWER, {real(0.0), int_cell(-1)}), "float inf");
    // The exponent may be an integer or a float; a percent is refused, although addition accepts
    // it.
    EXPECT_EQ(slot_outcome(A_POWER, {real(2.0), percent(0.5)}), "error script/expect-arg");
    EXPECT_EQ(slot_outcome(A_ABSOLUTE, {real(-2.5)}), "float 2.5");
    EXPECT_EQ(slot_outcome(A_ABSOLUTE, {real(-INF)}), "float inf");
    Cell minus_zero = call_slot(A_ABSOLUTE, {real(-0.0)});
    // The sign bit is tested directly because -0.0 == 0.0 holds, so an ordinary comparison could
    // not tell a wrong zero.
    EXPECT_FALSE(std::signbit(minus_zero.get_float()));
    // negation is 0.0 - x: neither zero becomes -0.0
    for (double d : {0.0, -0.0}) {
        Cell v = real(d);
        // The slot is looked up from the cell's type and then applied to that cell. The check
        // after it reads v itself, so negation has to change its argument in place.
        actions::get<A_NEGATE>(&v)(&v);
        EXPECT_FALSE(std::signbit(v.get_float())) << d;
    }
    Cell v = real(1.5);
    EXPECT_EQ(describe(*actions::get<A_NEGATE>(&v)(&v)), "float -1.5");
}

// The fraction is dropped first: 3.9 counts as 3 and is odd, 0.5 counts as 0 and is even. Values
// just past the 32-bit range show that the test is not done on a truncated int32. At 1e300 every
// double is a multiple of two, and NaN and infinity are defined as even.
TEST(Float, EvenAndOddOfTheWholePart) {
    const std::pair<double, bool> cases[] = {
        {2.5, true},           {3.9, false},  {-3.9, false}, {0.5, true},
        {2147483649.0, false}, {2147483648.0, true},          {-2147483649.0, false},
        {1e300, true},         {NaN, true},   {INF, true},
    };
    for (auto [d, even] : cases) {
        Cell c = real(d);
        EXPECT_EQ(actions::get<A_EVEN_Q>(&c)(&c), even) << d;
        // Odd must be the exact opposite of even, also for NaN and infinity, which are therefore
        // not odd.
        EXPECT_EQ(actions::get<A_ODD_Q>(&c)(&c), !even) << d;
    }
}

// Anything whose whole part does not fit in 32 bits, NaN included, gives INT32_MIN, as the
// processor's own conversion does. Truncation comes before the range check: 2147483647.9 still
// fits, and -2147483648.9 reaches INT32_MIN as a regular result.
TEST(Float, TruncationWithTheX86Answer) {
    const std::pair<double, int32_t> cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {NaN, INT32_MIN},
        {-INF, INT32_MIN},
    };
    for (auto [d, expected] : cases) EXPECT_EQ(floatx::truncate_x86(d), expected) << d;
    // Just under a half must give 0. Adding 0.5 to 0.49999999999999994 already rounds to 1.0 in
    // double arithmetic, so a bare add and floor would answer 1.
    EXPECT_EQ(floatx::round_half(floatx::BELOW_HALF), 0);
    EXPECT_EQ(floatx::round_half(1.5), 2);
    // Ties go towards positive infinity here, unlike the default of round, where -2.5 becomes -3.
    EXPECT_EQ(floatx::round_half(-1.5), -1);
    EXPECT_EQ(floatx::round_half(3e9), INT32_MIN);
}

// A block of two numbers means mantissa and power of ten, with the exponent cut to an integer: [1
// 2.7] is 1 x 10^2 = 100. Other block lengths or item types are errors. A binary is read as
// big-endian bits: a short one fills the low end, so the single byte 01 is the smallest denormal,
// and bytes after the eighth are ignored.
TEST(Float, ToAndMake) {
    struct Case {
        const char* what;
        Cell spec;
        const char* expected;
    } cases[] = {
        {"integer", int_cell(3), "float 3"},
        {"char", chr('a'), "float 97"},
        {"float", real(2.5), "float 2.5"},
        {"percent", percent(0.5), "float 0.5"},
        {"time", time_of(90.5), "float 90.5"},
        {"[1 3]", block_of({int_cell(1), int_cell(3)}), "float 1000"},
        {"[2.5 -1]", block_of({real(2.5), int_cell(-1)}), "float 0.25"},
        {"[1 2.7]", block_of({int_cell(1), real(2.7)}), "float 100"},
        // the nearest double to the decimal the pair names, not m x pow(10, e) rounded twice
        {"[3 -1]", block_of({int_cell(3), int_cell(-1)}), "float 0.29999999999999999"},
        {"[1 23]", block_of({int_cell(1), int_cell(23)}), "float 9.9999999999999992e+22"},
        {"[-15 -1]", block_of({int_cell(-15), int_cell(-1)}), "float -1.5"},
        {"[5 -324]", block_of({int_cell(5), int_cell(-324)}), "float 4.9406564584124654e-324"},
        // a power of ten beyond the double range on the way to a result within it
        {"[1e-300 400]", block_of({real(1e-300), int_cell(400)}), "float 1e+100"},
        {"[1e300 -400]", block_of({real(1e300), int_cell(-400)}), "float 1e-100"},
        {"[0 400]", block_of({int_cell(0), int_cell(400)}), "float 0"},
        {"[-2147483648 2147483647]", block_of({int_cell(-2147483647 - 1), int_cell(2147483647)}), "float -inf"},
        {"[1 -2147483648]", block_of({int_cell(1), int_cell(-2147483647 - 1)}), "float 0"},
        {"[1 2 3]", block_of({int_cell(1), int_cell(2), int_cell(3)}), "error script/bad-to-arg"},
        {"[1]", block_of({int_cell(1)}), "error script/bad-to-arg"},
        {"[1 \"a\"]", block_of({int_cell(1), text("a")}), "error script/bad-to-arg"},
        {"binary 1.0", binary({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), "float 1"},
        {"binary one byte", binary({0x01}), "float 4.9406564584124654e-324"},
        {"binary of 9", binary({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xFF}), "float 1"},
        {"text", text("1.5"), "float 1.5"},
        {"text comma", text("1,5"), "float 1.5"},
        {"text separators", text("1'000.5"), "float 1000.5"},
        {"text exponent", text("-2e3"), "float -2000"},
        {"wide text", text("2.25", 4), "float 2.25"},
        {"text infinity", text("1.#INF"), "float inf"},
        {"empty text", text(""), "error script/bad-to-arg"},
        {"bad text", text("abc"), "error script/bad-to-arg"},
        {"text with trailing", text("1.5x"), "error script/bad-to-arg"},
        {"logic", logic::make(true), "error script/bad-to-arg"},
        {"money", header_only(TYPE_MONEY), "float 0"},  // a zero amount
    };
    for (const Case& c : cases) {
        // Both actions are held to one expected value, so a change to either conversion that
        // leaves the other behind fails here.
        EXPECT_EQ(converted(A_TO, TYPE_FLOAT, c.spec), c.expected) << c.what;
        EXPECT_EQ(converted(A_MAKE, TYPE_FLOAT, c.spec), c.expected) << c.what << " (make)";
    }
    // percent! shares this code with its own target type
    std::string got = outcome([] {
        // The float slot is called with percent as its target: the result must carry the requested
        // type, with the number 0.5 unscaled.
        Cell proto = datatype_cell(TYPE_PERCENT), spec = real(0.5);
        return *datatype::action<A_TO>(TYPE_FLOAT)(&proto, &spec, TYPE_PERCENT);
    });
    EXPECT_EQ(got, "percent 0.5");
}

TEST(Float, RandomRangesAndSeeds) {
    // The first flag after the value selects seeding, so draw passes false there and the value
    // acts as the range; the next flag picks the secure source.
    auto draw = [](double x, bool secure = false) {
        Cell v = real(x);
        return actions::get<A_RANDOM>(&v)(&v, false, secure, false)->get_float();
    };
    bool below_half = false, above_half = false;
    // Odd rounds use the secure source, so both sources face the same bounds. With 200 draws, a
    // missing half of the range means a broken spread, not bad luck.
    for (int i = 0; i < 200; i++) {
        double d = draw(10.0, i % 2 == 1);
        EXPECT_GE(d, 0.0);
        EXPECT_LE(d, 10.0);
        (d < 5.0 ? below_half : above_half) = true;
        double n = draw(-5.0);
        EXPECT_LE(n, 0.0);
        EXPECT_GE(n, -5.0);
    }
    EXPECT_TRUE(below_half && above_half);

    // Seeding changes generator state shared by later draws and answers unset. The five draws must
    // follow at once, since any draw in between would shift the sequence.
    auto seeded = [&](double seed) {
        Cell s = real(seed);
        EXPECT_TRUE(actions::get<A_RANDOM>(&s)(&s, true, false, false)->is(TYPE_UNSET));
        std::vector<double> out;
        for (int i = 0; i < 5; i++) out.push_back(draw(1.0));
        return out;
    };
    std::vector<double> first = seeded(1.5);
    EXPECT_EQ(seeded(1.5), first);
    EXPECT_NE(seeded(2.5), first);
    // the seed is the XOR of the two halves: an integer seed of that value draws the same
    Cell bits = real(1.5);
    std::vector<double> via_integer;
    // For 1.5 the bits are 3FF80000 and 00000000 in hex, so the XOR is 1073217536. This cell's
    // type sends the seeding through the integer slot, while the draws after it are still float
    // draws, so equal sequences prove that both slots feed one generator the same seed.
    Cell as_int = int_cell(int32_t(bits.data2 ^ bits.data3));
    actions::get<A_RANDOM>(&as_int)(&as_int, true, false, false);
    for (int i = 0; i < 5; i++) via_integer.push_back(draw(1.0));
    EXPECT_EQ(via_integer, first);
}
