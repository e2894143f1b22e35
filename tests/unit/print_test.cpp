// The runtime's typed print, char literals, print hooks, the default value hook
// over strings of every unit, angle reduction and the build date.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/frame.hpp"
#include "foundation/memory.hpp"
#include "foundation/print.hpp"
#include "output_capture.hpp"

using namespace kro;
using namespace kro::print;

namespace {

struct RecCase {
    Rec rec;
    const char* text;
};

// Starts from a hex8 record and changes only its type, so the payload stays valid. The table below
// uses it for types 8 and 0, which both print as eight hex digits.
Rec other_type(uint32_t type, uint32_t v) {
    Rec r = hex8(v);
    r.type = RecType(type);
    return r;
}

// A string value of the given unit whose data area starts `offset` units in,
// holding the code points, with its head at `head`.
Cell make_string(int unit, uint32_t offset, std::initializer_list<uint32_t> cps, uint32_t head = 0) {
    // The offset parameter counts units while new_series takes bytes, hence the multiplication. An
    // offset of 5 with unit 4 puts the data at byte 20.
    uint32_t node = memory::new_series(64, uint32_t(unit), int32_t(offset * uint32_t(unit)));
    memory::Buffer* b = memory::buffer_of(node);
    EXPECT_EQ(b->offset, offset * uint32_t(unit));
    // Puts the tail at the start of the data area, so the string is empty before the loop appends
    // to it.
    b->tail = b->offset;
    for (uint32_t c : cps) {
        // Copies only the low bytes of the code point, which relies on little-endian order: 0x20AC
        // in unit 2 is stored as AC 20. The code point has to fit the unit.
        std::memcpy(b->tail_ptr(), &c, size_t(unit));
        b->tail += uint32_t(unit);
    }
    // The head counts units from the start of the data area, not bytes, and is not checked against
    // the tail. Tests below use that to build a head past the end.
    return Cell{uint32_t(TYPE_STRING), head, node, 0};
}

}  // namespace

// Single floats are written with seven significant digits: 1234567 fits as it is, while 16777216
// has eight and becomes 1.677722e+07. Doubles get up to sixteen. Infinity keeps its sign but NaN
// loses it, and a logic of 2 prints as true.
TEST(TypedPrint, EachRecordTypeHasItsFormat) {
    const RecCase cases[] = {
        {logic(2), "true"},
        {logic(1), "true"},
        {logic(0), "false"},
        {integer(0), "0"},
        {integer(-42), "-42"},
        {integer(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {integer(std::numeric_limits<int32_t>::max()), "2147483647"},
        {byte_rec('A'), "A"},
        {byte_rec(0xE9), "\xC3\xA9"},  // a byte is a Latin-1 character, written as UTF-8
        {float64(0.1), "0.1"},
        {float64(1.0 / 3.0), "0.3333333333333333"},
        {float64(-2.5), "-2.5"},
        {float64(1e300), "1e+300"},
        {float64(0.0), "0"},
        {float64(std::numeric_limits<double>::infinity()), "1.#INF"},
        {float64(-std::numeric_limits<double>::infinity()), "-1.#INF"},
        {float64(std::numeric_limits<double>::quiet_NaN()), "1.#NaN"},
        {float64(-std::numeric_limits<double>::quiet_NaN()), "1.#NaN"},
        {float32(0.1f), "0.1"},
        {float32(1.0f / 3.0f), "0.3333333"},
        {float32(1234567.0f), "1234567"},
        {float32(16777216.0f), "1.677722e+07"},
        {float32(123456789.0f), "1.234568e+08"},
        {text("abc \x1B[1m"), "abc \x1B[1m"},
        {text(""), ""},
        {hex8(0x41A0DB), "0041A0DB"},
        {hex8(0xFFFFFFFF), "FFFFFFFF"},
        {other_type(8, 0xAB), "000000AB"},
        {other_type(0, 1), "00000001"},
    };
    test::CapturedOutput out;
    for (const RecCase& c : cases) {
        SCOPED_TRACE(c.text);
        values({c.rec});
        // take() hands over the text written since the last take, so each record is compared on
        // its own.
        EXPECT_EQ(out.take(), c.text);
    }
}

TEST(TypedPrint, RecordsFollowEachOtherWithoutSeparator) {
    test::CapturedOutput out;
    values({text("a"), integer(1), logic(0), hex8(2)});
    EXPECT_EQ(out.take(), "a1false00000002");
    print_line({text("x="), float64(0.5)});
    EXPECT_EQ(out.take(), "x=0.5\n");
    print_line({});
    EXPECT_EQ(out.take(), "\n");
    // The spacing form puts one space between values, none after a blank.
    typed({text("a"), integer(1), text("b "), integer(2), byte_rec('\t'), logic(1)}, true);
    // A space follows "a" and 1, but not "b ", which already ends in one. The 2 gets its space,
    // and then the tab counts as a blank, so true comes straight after it.
    EXPECT_EQ(out.take(), "a 1 b 2 \ttrue");
}

TEST(TypedPrint, StringHooksSeeWhatTheRuntimeWrites) {
    // A hook is a plain function pointer, so the lambda cannot capture and has to write to a
    // static.
    static std::string hooked;
    // The hook goes by the length it is given, and does not look for a terminating zero.
    StringHook hook = [](const char* t, int32_t n, int32_t) { hooked.append(t, size_t(n)); };
    test::CapturedOutput out;
    hooked.clear();
    add_hooks(nullptr, hook);
    print_line({text("n="), integer(-7), byte_rec('!'), hex8(255), float64(1.5)});
    // Removal goes by the function pointer, so the same one is passed again. The 9 printed next
    // reaches the output but not the hook.
    remove_hooks(nullptr, hook);
    integer_out(9);
    EXPECT_EQ(out.take(), "n=-7!000000FF1.5\n9");
    EXPECT_EQ(hooked, "n=-7!000000FF1.5\n");
}

TEST(TypedPrint, StringHooksOutliveAHookThatThrowsOrPrints) {
    static std::string hooked;
    static int throws_left = 0;
    // It prints itself (not seen again by the hooks) and throws once.
    StringHook hook = [](const char* t, int32_t n, int32_t) {
        hooked.append(t, size_t(n));
        integer_out(0);
        if (throws_left > 0) {
            // Counted down before the throw, because nothing after throw_code is run. The second
            // print then finds zero and goes through.
            throws_left--;
            frame::throw_code(code::ERROR);
        }
    };
    test::CapturedOutput out;
    hooked.clear();
    add_hooks(nullptr, hook);
    throws_left = 1;
    // The hook sees "a", prints its own 0 and throws, and the region answers the code it caught.
    // The next print must still reach the hook, so the block on nested calls has to be lifted by
    // the throw as well.
    EXPECT_EQ(frame::catch_region(code::ERROR, [] { print::values({text("a")}); }), uint32_t(code::ERROR));
    print::values({text("b"), integer(2)});
    remove_hooks(nullptr, hook);
    EXPECT_EQ(hooked, "ab2");
    // Each of the three records is followed by the hook's 0: a0, b0 and 20. None of those zeros is
    // in the hooked text.
    EXPECT_EQ(out.take(), "a0b020");
}

TEST(TypedPrint, NumberAndTextHelpers) {
    test::CapturedOutput out;
    hex2_out(5);
    hex2_out(0xAB);
    EXPECT_EQ(out.take(), "05AB");
    hex8_out(0xDEADBEEF);
    EXPECT_EQ(out.take(), "DEADBEEF");
    bytes("abcdef", 3);
    bytes("ab\0cd", 5);
    bytes("xyz", 0);
    // The first call is cut by its count to abc. The second stops at the zero byte although its
    // count is 5, and a count of 0 writes nothing.
    EXPECT_EQ(out.take(), "abcab");
    EXPECT_TRUE(cstring_equal("abc", "abc"));
    EXPECT_TRUE(cstring_equal("", ""));
    EXPECT_FALSE(cstring_equal("abc", "abd"));
    // A prefix is unequal in both directions, so the comparison has to include the terminator.
    EXPECT_FALSE(cstring_equal("ab", "abc"));
    EXPECT_FALSE(cstring_equal("abc", "ab"));
}

// Control codes are written as ^ and a letter or sign, with 9 and 10 as ^- and ^/. The quote 34
// and 127 stand as they are, and from 128 on the byte is written in hex within parentheses.
TEST(TypedPrint, CharLiterals) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "#\"^@\""},   {1, "#\"^A\""},   {9, "#\"^-\""},     {10, "#\"^/\""},
        {27, "#\"^[\""},  {29, "#\"^]\""},  {31, "#\"^_\""},    {32, "#\" \""},
        {34, "#\"\"\""},  {65, "#\"A\""},   {127, "#\"\x7F\""}, {128, "#\"^(80)\""},
        {200, "#\"^(C8)\""}, {255, "#\"^(FF)\""},
    };
    test::CapturedOutput out;
    for (const auto& [b, lit] : cases) {
        SCOPED_TRACE(b);
        char_literal(b);
        EXPECT_EQ(out.take(), lit);
    }
}

namespace {
std::vector<int> calls;
// Each N gives a function with an address of its own, so one template provides as many distinct
// hooks as a test needs. The sign of the entry tells whether line_end was set.
template <int N>
void value_hook(const Cell*, bool line_end) {
    calls.push_back(line_end ? -N : N);
}
}  // namespace

TEST(PrintHooks, ListGrowsByFiveAndKeepsRegistrationOrder) {
    // After start-up: the default hook alone, in a list of five.
    ASSERT_EQ(value_hook_count(), 1);
    // The test needs the list as start-up left it, and later tests count on one hook again, so
    // whatever a test adds it must also remove.
    ASSERT_EQ(value_hook_capacity(), 5);
    const ValueHook hooks[] = {&value_hook<1>, &value_hook<2>, &value_hook<3>,
                               &value_hook<4>, &value_hook<5>, &value_hook<6>};
    for (ValueHook h : hooks) add_hooks(h, nullptr);
    // Six hooks join the default one. The sixth entry overflows the five places, and one step of
    // growth to ten is enough for seven.
    EXPECT_EQ(value_hook_count(), 7);
    EXPECT_EQ(value_hook_capacity(), 10);

    test::CapturedOutput out;
    Cell s = make_string(1, 0, {'h', 'i'});
    calls.clear();
    call_value_hooks(&s, true);
    EXPECT_EQ(out.take(), "hi\n");  // the default hook, first
    EXPECT_EQ(calls, (std::vector<int>{-1, -2, -3, -4, -5, -6}));

    // Removing a hook that is not registered changes nothing.
    remove_hooks(&value_hook<7>, nullptr);
    EXPECT_EQ(value_hook_count(), 7);
    remove_hooks(&value_hook<3>, nullptr);
    calls.clear();
    call_value_hooks(&s, false);
    EXPECT_EQ(out.take(), "hi");
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 4, 5, 6}));

    // Hook 3 is already gone, so its second removal does nothing. The capacity stays at ten, as
    // the list does not shrink.
    for (ValueHook h : hooks) remove_hooks(h, nullptr);
    EXPECT_EQ(value_hook_count(), 1);
    EXPECT_EQ(value_hook_capacity(), 10);
    calls.clear();
    call_value_hooks(&s, false);
    EXPECT_EQ(out.take(), "hi");
    EXPECT_TRUE(calls.empty());
}

TEST(PrintHooks, HooksThatChangeTheListWhilePrintingDoNotMakeOthersMissTheText) {
    // The first removes itself, the second adds the third: the print reaches
    // the hooks registered when it started, the next print the list as it is then.
    struct Once {
        static void quit(const Cell* str, bool line_end) {
            value_hook<1>(str, line_end);
            remove_hooks(&quit, nullptr);
        }
        static void add(const Cell* str, bool line_end) {
            value_hook<2>(str, line_end);
            remove_hooks(&add, nullptr);
            add_hooks(&value_hook<3>, nullptr);
        }
    };
    // The default hook is moved behind the two that change the list. A walk over the live list
    // would skip entries as those two remove themselves, and the missing "ok" would show it.
    remove_hooks(&default_value_hook, nullptr);
    add_hooks(&Once::quit, nullptr);
    add_hooks(&Once::add, nullptr);
    add_hooks(&default_value_hook, nullptr);
    test::CapturedOutput out;
    Cell s = make_string(1, 0, {'o', 'k'});
    calls.clear();
    call_value_hooks(&s, false);
    EXPECT_EQ(out.take(), "ok");
    // Hook 3 was added during this print and is not called by it. The next print calls it alone,
    // besides the default hook.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    calls.clear();
    call_value_hooks(&s, true);
    EXPECT_EQ(out.take(), "ok\n");
    EXPECT_EQ(calls, (std::vector<int>{-3}));
    remove_hooks(&value_hook<3>, nullptr);
    EXPECT_EQ(value_hook_count(), 1);
}

TEST(PrintHooks, DefaultHookWritesFromTheHeadToTheTail) {
    struct Case {
        const char* what;
        Cell str;
        bool line_end;
        const char* expect;
    };
    // The head and tail cases fix the limits: at the tail only the line end is written, and past
    // it nothing is read. With unit 4, offset 5 and head 1, reading starts at byte 24 and gives
    // qr.
    const Case cases[] = {
        {"unit 1", make_string(1, 0, {'a', 0xE9, 'z'}), false, "a\xC3\xA9z"},
        {"unit 2 line", make_string(2, 0, {0x20AC, '1'}), true, "\xE2\x82\xAC" "1\n"},
        {"unit 4", make_string(4, 0, {0x1F600, '!'}), false, "\xF0\x9F\x98\x80!"},
        {"head inside", make_string(2, 0, {'a', 'b', 'c', 'd'}, 2), false, "cd"},
        {"head at tail", make_string(1, 0, {'a'}, 1), true, "\n"},
        {"head past tail", make_string(1, 0, {'a'}, 5), false, ""},
        {"data area not at its start", make_string(1, 16, {'x', 'y'}), false, "xy"},
        {"unit 4, offset and head", make_string(4, 5, {'p', 'q', 'r'}, 1), true, "qr\n"},
        {"escape sequence", make_string(1, 0, {27, '[', '2', 'J'}), false, "\x1B[2J"},
    };
    test::CapturedOutput out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        default_value_hook(&c.str, c.line_end);
        EXPECT_EQ(out.take(), c.expect);
    }
    // A series of cells is no text: reported, and printing goes on.
    Cell blk{uint32_t(TYPE_BLOCK), 0, memory::new_cells(4), 0};
    default_value_hook(&blk, false);
    // The 16 is the unit of a series of cells, where strings have 1, 2 or 4. The line break
    // belongs to the message, as line_end is false here.
    EXPECT_EQ(out.take(), "Error: unknown string encoding: 16\n");
}

TEST(DegreesToRadians, ReducesByMode) {
    struct Case {
        double angle;
        int32_t mode;
        double radians;
    };
    constexpr double pi = std::numbers::pi;
    // Mode 1 only brings the angle within 180 degrees either way, so 181 becomes -179. The others
    // go on to within 90: mode 0 by a half turn, 135 - 180 = -45, and mode 2 by mirroring, 180 -
    // 135 = 45. An angle of exactly 90 or -90 is left alone.
    const Case cases[] = {
        {450, 1, pi / 2},   {270, 0, -pi / 2}, {270, 2, -pi / 2},  {135, 0, -pi / 4},
        {135, 1, 3 * pi / 4}, {135, 2, pi / 4},  {-135, 0, pi / 4},  {-135, 2, -pi / 4},
        {-540, 1, -pi},     {720, 0, 0},       {90, 0, pi / 2},    {-90, 2, -pi / 2},
        {30, 0, pi / 6},    {181, 1, -179 * pi / 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " mode " << c.mode);
        EXPECT_DOUBLE_EQ(floatx::degrees_to_radians(c.angle, c.mode), c.radians);
    }
    // An infinite angle has no remainder to reduce to, so the result is NaN and not an error.
    EXPECT_TRUE(std::isnan(floatx::degrees_to_radians(std::numeric_limits<double>::infinity(), 0)));
}

TEST(BuildDate, DayMonthYearAndTime) {
    // The date changes with each build, so only its shape is checked. MatchesRegex has to match
    // the whole string, which rules out extra text at either end.
    EXPECT_THAT(build::date(), testing::MatchesRegex("[0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}/[0-9]{2}:[0-9]{2}:[0-9]{2}"));
}
