/*
 * Tests the time! datatype, whose cells hold a number of seconds as a double. Most tests run a
 * table of cases through small helpers that turn either the resulting cell or the raised error
 * into a string, such as "time 5400" or "error script/bad-to-arg", so one comparison covers
 * success and refusal alike. Actions are reached both directly through time:: functions and
 * through the datatype table, where time! shares some entries with float!. The last raised error
 * and the recorded handler calls are shared state: an error must be inspected before another is
 * raised, and the calls are cleared before each step that counts them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datatypes/date.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/time.hpp"
#include "io/lexer.hpp"
#include "number_fixtures.hpp"
#include "object_fixtures.hpp"

using namespace kro;
using namespace kro::testing_numbers;
using testing_blocks::block_of;
using testing_blocks::raised;
using testing_blocks::text;
using testing_blocks::w;

namespace {

// When budget is given, the mold leaves in it what remains of the character limit, which lets a
// test check how many characters were counted.
std::string mold_of(double s, int32_t* budget = nullptr) {
    return testing_blocks::mold_text(time_of(s), false, false, -1, budget);
}
std::string form_of(double s) { return testing_blocks::form_text(time_of(s)); }

// A time literal read by the maker ("invalid" when it refuses the text).
std::string literal(const char* t) {
    Cell c;
    // The length is passed explicitly, and c is described only once the maker has accepted the
    // text and filled it.
    if (!time::from_text(reinterpret_cast<const uint8_t*>(t), std::strlen(t), &c)) return "invalid";
    return describe(c);
}

// A path step on a time held in `slot`; a read answers the field, a write
// the changed time.
std::string path(Cell& slot, Cell element, const Cell* value = nullptr) {
    return outcome([&] {
        // The block stands for the whole path, t/element, which an invalid-path error carries as
        // its first argument.
        Cell p = block_of({w("t"), element});
        Cell v = value ? *value : none::value;
        // A null value pointer makes the step a read; otherwise it is a write into slot.
        Cell* r = time::eval_path(&slot, &element, value ? &v : nullptr, &p, nullptr, nullptr, 1, false, false,
                                  true, false);
        // For a write eval_path answers the assigned value, not the time, so the changed slot is
        // returned instead to let callers check the new time.
        return value ? slot : *r;
    });
}

std::string picked(Cell t, int32_t index, Cell* boxed = nullptr) {
    // With boxed null the number in index picks the field; with a word in boxed the callers pass
    // index 0 and the word decides.
    return outcome([&] { return *time::pick(&t, index, boxed); });
}

Cell date_of(const char* text) {
    Cell d;
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning a Cell cannot do.
    EXPECT_TRUE(date::from_text(reinterpret_cast<const uint8_t*>(text), std::strlen(text), &d)) << text;
    return d;
}

}  // namespace

TEST(Time, Registration) {
    EXPECT_STREQ(datatype::row(TYPE_TIME).name, "time!");
    // comparison, absolute, negate, remainder and random are float!'s own
    for (int slot : {A_COMPARE, A_ABSOLUTE, A_NEGATE, A_REMAINDER, A_RANDOM}) {
        SCOPED_TRACE(slot);
        // Checked before the comparison, since two empty entries would also be equal.
        EXPECT_NE(datatype::entry(TYPE_TIME, slot), nullptr);
        EXPECT_EQ(datatype::entry(TYPE_TIME, slot), datatype::entry(TYPE_FLOAT, slot));
    }
    // These actions must have no entry for time!; the slot number is printed to tell which one
    // failed.
    for (int slot : {A_REFLECT, A_SET_PATH, A_POWER, A_AND_T, A_APPEND, A_LENGTH_Q, A_QUERY})
        EXPECT_EQ(datatype::entry(TYPE_TIME, slot), nullptr) << slot;
    EXPECT_EQ(datatype::action<A_MOLD>(TYPE_TIME), &time::mold);
    EXPECT_EQ(datatype::action<A_PICK>(TYPE_TIME), &time::pick);
}

TEST(Time, MoldAndFormTexts) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3723.0, "1:02:03"},
        {0.0, "0:00:00"},
        {-0.0, "0:00:00"},
        {-1.5, "-0:00:01.5"},
        {5.0, "0:00:05"},
        {5.5, "0:00:05.5"},
        {0.5, "0:00:00.5"},
        {59.0, "0:00:59"},
        {60.0, "0:01:00"},
        {3599.0, "0:59:59"},
        {360000.0, "100:00:00"},
        {-5400.0, "-1:30:00"},
        {0.0000001, "0:00:00"},  // below a microsecond
        {0.000001, "0:00:00.000001"},
        {3600.123456789, "1:00:00.123457"},  // six significant digits of seconds
        {45296.25, "12:34:56.25"},
        {1e13, "2777777777:46:40"},  // beyond 32-bit hours
        // a minutes field, so the text is never read back as a float
        {std::numeric_limits<double>::infinity(), "1.#INF:00"},
        {-std::numeric_limits<double>::infinity(), "-1.#INF:00"},
        {std::numeric_limits<double>::quiet_NaN(), "1.#NaN:00"},
    };
    // the largest time writes all the digits of its hours, those of the exact
    // quotient by 3600 (not of the nearest double to it), so the text reads back
    std::string largest = mold_of(-1.7976931348623157e308);
    // rfind with position 0 can match only at the start, so this is a prefix test. The 306
    // characters before the first colon are the minus sign and 305 digits of hours.
    EXPECT_EQ(largest.rfind("-49935920412842103004035395481028987999", 0), 0u) << largest;
    EXPECT_EQ(largest.find(':'), 306u);
    EXPECT_EQ(largest.substr(306), ":26:08");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The starting 0 is replaced by the mold: after "1:02:03", 7 characters long, the budget
        // must read NO_LIMIT - 7.
        int32_t budget = 0;
        EXPECT_EQ(mold_of(c.seconds, &budget), c.text);
        EXPECT_EQ(budget, mold::NO_LIMIT - int32_t(std::strlen(c.text)));
        EXPECT_EQ(form_of(c.seconds), c.text);
        // Mold, form and to_text must all write the same text for a time.
        EXPECT_STREQ(time::to_text(c.seconds), c.text);
    }
}

// With two parts, a decimal mark in the second decides what they mean: "1:30.5" is minutes and
// seconds, 60 + 30.5 = 90.5, while "1:75" is hours and minutes, 3600 + 75 * 60 = 8100. A leading
// sign applies to the whole time, and a sign on a later part is refused.
TEST(Time, LiteralMaker) {
    struct Case {
        const char* text;
        // Large values are compared after rounding to a double. "2501999792983:36:35" is exactly
        // 9007199254740995 seconds, halfway between two doubles that are 2 apart at that size, and
        // the tie goes to the even one, 9007199254740996.
        const char* value;
    } cases[] = {
        {"1:02:03", "time 3723"},
        {"0:00", "time 0"},
        {"-0:00:01.5", "time -1.5"},
        {"+1:00", "time 3600"},
        {"1:30.5", "time 90.5"},  // minutes and seconds
        {"1:30,5", "time 90.5"},
        {"1:75", "time 8100"},  // minutes have no upper bound
        {"0:0:75", "time 75"},
        {"100:00:00", "time 360000"},
        {"1'000:00", "time 3600000"},
        {"12:34:56.25", "time 45296.25"},
        {"1:02:03.", "time 3723"},
        {"1:30:", "invalid"},
        {"1:", "invalid"},
        {":30", "invalid"},
        {"1:-30", "invalid"},
        {"1:30:-5", "invalid"},
        {"1e2:00", "invalid"},
        {"1:00:1e2", "invalid"},
        {"1:2:3:4", "invalid"},
        {"1:30.5:10", "invalid"},
        {"1:30x", "invalid"},
        // hours past 32 bits, as arithmetic makes them and mold writes them
        {"2147483648:00", "time 7730941132800"},
        {"-2777777777777:46:40", "time -10000000000000000"},
        {"2501999792983:36:35", "time 9007199254740996"},  // past 2^53: the nearest double
        {"1'000'000'000'000'000:00:00.5", "time 3.6e+18"},
        {"2147483648:30.5", "invalid"},  // minutes and seconds keep 32 bits
        {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000:00",
         "invalid"},  // past the largest double
        {"1:2147483648", "invalid"},
        {"--1:00", "invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(literal(c.text), c.value) << c.text;
}

TEST(Time, MakeAndTo) {
    Cell shifted = text("xx1:30");
    // Moves the head of the text past "xx", so the conversion has to start at the cell's own
    // offset and see "1:30" rather than the whole buffer.
    shifted.data1 = 2;
    struct Case {
        const char* what;
        // In a block the numbers are hours, minutes and seconds, and missing ones count as zero. A
        // negative hour negates the sum: [-1 30] gives -(3600 + 1800) = -5400. A bare number is
        // taken as seconds.
        Cell spec;
        const char* expected;
    } cases[] = {
        {"time", time_of(61.5), "time 61.5"},
        {"integer", int_cell(3723), "time 3723"},
        {"negative integer", int_cell(-90), "time -90"},
        {"float", real(-1.5), "time -1.5"},
        {"percent", percent(0.5), "time 0.5"},
        {"[h m s]", block_of({int_cell(1), int_cell(2), int_cell(3)}), "time 3723"},
        {"[h m float]", block_of({int_cell(1), int_cell(2), real(3.5)}), "time 3723.5"},
        {"[h]", block_of({int_cell(2)}), "time 7200"},
        {"[]", block_of({}), "time 0"},
        {"negative hour negates all", block_of({int_cell(-1), int_cell(30)}), "time -5400"},
        {"negative minute", block_of({int_cell(1), int_cell(-30)}), "error script/bad-to-arg"},
        {"negative second", block_of({int_cell(1), int_cell(0), real(-1.0)}), "error script/bad-to-arg"},
        {"four values", block_of({int_cell(1), int_cell(2), int_cell(3), int_cell(4)}), "error script/bad-to-arg"},
        {"float hour", block_of({real(1.5)}), "error script/bad-to-arg"},
        {"float minute", block_of({int_cell(1), real(1.5)}), "error script/bad-to-arg"},
        {"word inside", block_of({w("a")}), "error script/bad-to-arg"},
        {"text", text("1:30:00"), "time 5400"},
        {"text with blanks", text(" -0:00:01.5 "), "time -1.5"},
        {"text from its head", shifted, "time 5400"},
        {"wide text", text("1:30", 2), "time 5400"},
        {"text of another value", text("90"), "error script/bad-to-arg"},
        {"two times", text("1:00 2:00"), "error script/bad-to-arg"},
        {"empty text", text(""), "error script/bad-to-arg"},
        {"none", none::value, "error script/bad-to-arg"},
        {"char", chr('a'), "error script/bad-to-arg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both actions must agree on every spec, including the refused ones.
        EXPECT_EQ(converted(A_TO, TYPE_TIME, c.spec), c.expected);
        EXPECT_EQ(converted(A_MAKE, TYPE_TIME, c.spec), c.expected);
    }
    // Raised again for its error alone: the loop's last refusal was for a char, whereas the checks
    // below expect a block as the refused spec.
    converted(A_TO, TYPE_TIME, block_of({int_cell(1), int_cell(-30)}));
    const RaisedError& e = last_raised();
    // Stops the test here if the count is wrong, before args is indexed.
    ASSERT_EQ(e.nargs, 2);
    EXPECT_EQ(e.args[0].data1, uint32_t(TYPE_TIME)) << "the error names time! and the spec";
    EXPECT_TRUE(e.args[1].is(TYPE_BLOCK));
}

TEST(Time, FieldsThroughPathsAndPick) {
    // 3723.5 is 1 * 3600 + 2 * 60 + 3.5, which gives the three fields read below, by word or by
    // number from 1 to 3.
    Cell t = time_of(3723.5);
    EXPECT_EQ(path(t, w("hour")), "integer 1");
    EXPECT_EQ(path(t, w("MINUTE")), "integer 2") << "field words in any letter case";
    EXPECT_EQ(path(t, w("second")), "float 3.5");
    EXPECT_EQ(path(t, int_cell(1)), "integer 1");
    EXPECT_EQ(path(t, int_cell(3)), "float 3.5");
    Cell negative = time_of(-5405.0);  // -1:30:05
    // The sign of a negative time shows in the hour and the second but not in the minute.
    EXPECT_EQ(path(negative, w("hour")), "integer -1");
    EXPECT_EQ(path(negative, w("minute")), "integer 30") << "never negative";
    EXPECT_EQ(path(negative, w("second")), "float -5") << "keeps the sign";
    EXPECT_EQ(path(t, int_cell(0)), "error script/invalid-path");
    EXPECT_EQ(path(t, int_cell(4)), "error script/invalid-path");
    EXPECT_EQ(path(t, w("day")), "error script/invalid-path");
    EXPECT_EQ(path(t, text("hour")), "error script/invalid-path");
    // Looks at the error of the step just above, whose element was a text instead of a word or a
    // number.
    EXPECT_EQ(last_raised().nargs, 2);
    EXPECT_TRUE(last_raised().args[0].is(TYPE_BLOCK)) << "the path, then the element";
    // 1e13 / 3600 is about 2777777777 hours, above the 2147483647 that an integer cell can hold,
    // so the read raises an error instead of wrapping.
    Cell huge = time_of(1e13);
    EXPECT_EQ(path(huge, w("hour")), "error script/type-limit") << "no 32-bit answer";

    EXPECT_EQ(picked(t, 1), "integer 1");
    EXPECT_EQ(picked(t, 2), "integer 2");
    EXPECT_EQ(picked(t, 3), "float 3.5");
    Cell word = w("second");
    EXPECT_EQ(picked(t, 0, &word), "float 3.5");
    // Pick reports a bad number as out-of-range and an unknown word as cannot-use, where a path
    // answers invalid-path for both.
    EXPECT_EQ(picked(t, 4), "error script/out-of-range");
    EXPECT_EQ(picked(t, 0), "error script/out-of-range");
    Cell other = w("day");
    EXPECT_EQ(picked(t, 0, &other), "error script/cannot-use");
}

// Each write replaces one field and rebuilds the time from all three. Setting minute 75 in 1:02:03
// gives 3600 + 4500 + 3 = 8103 seconds, molded as 2:15:03. Setting the hour also settles the sign:
// a positive hour makes -1:30:00 positive, while 0, which has no sign of its own, leaves the time
// negative.
TEST(Time, PathWritesChangeOneField) {
    struct Case {
        double start;
        const char* field;
        Cell value;
        const char* result;
    } cases[] = {
        {3723.0, "minute", int_cell(5), "1:05:03"},
        {3723.0, "second", real(7.5), "1:02:07.5"},
        {3723.0, "second", int_cell(7), "1:02:07"},
        {3723.0, "hour", int_cell(10), "10:02:03"},
        {3723.0, "minute", int_cell(75), "2:15:03"},  // carries into the hours
        {3723.0, "hour", int_cell(-2), "-2:02:03"},
        // a negative time keeps its sign and reads back what was set
        {-5400.0, "hour", int_cell(-2), "-2:30:00"},
        {-5400.0, "minute", int_cell(15), "-1:15:00"},
        {-5400.0, "second", real(1.5), "-1:30:01.5"},
        {-5400.0, "hour", int_cell(2), "2:30:00"},
        {-5400.0, "hour", int_cell(0), "-0:30:00"},
        {-1800.0, "hour", int_cell(-1), "-1:30:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + time::to_text(c.start));
        Cell slot = time_of(c.start);
        Cell v = c.value;
        std::string r = path(slot, w(c.field), &v);
        // An error text fails here and is printed, before the unchanged slot could be compared as
        // if it had been written.
        ASSERT_EQ(r.rfind("time", 0), 0u) << r;
        EXPECT_EQ(mold_of(slot.get_float()), c.result);
        // the getter reads back the field set (minutes within the hour excepted)
        if (std::strcmp(c.field, "hour") == 0) {
            // Field 1 is the hour. It must read back exactly as set, even when 0 was written into
            // a negative time.
            Cell back = time::get_field(&slot, 1);
            EXPECT_EQ(integer::get(&back), integer::get(&v));
        }
    }
    Cell slot = time_of(3723.0);
    // The hour and the minute take whole numbers only; the second accepts a float, so its refusal
    // is tried with a word.
    Cell bad = real(1.5);
    EXPECT_EQ(path(slot, w("hour"), &bad), "error script/invalid-arg");
    EXPECT_EQ(path(slot, w("minute"), &bad), "error script/invalid-arg");
    Cell word = w("x");
    EXPECT_EQ(path(slot, w("second"), &word), "error script/invalid-arg");
    // The three refused writes used the same slot, so one check covers them all.
    EXPECT_EQ(slot.get_float(), 3723.0) << "a refused write changes nothing";
}

TEST(Time, PathWritesNotifyTheContainer) {
    using namespace testing_objects;
    HandlerRecorder recorder;
    // an object field: on-change* with the field word, the old and the new time
    Cell obj = make_object({set_word("t"), time_of(3723.0), set_word("on-change*"), handler({"word", "old", "new"})});
    // Drops whatever was recorded while the object was made, so the count below covers the path
    // write alone.
    HandlerRecorder::calls().clear();
    Cell field_word = w("t");
    // Points at the field inside the object, not at a copy, so the write through it changes the
    // object.
    Cell* slot = const_cast<Cell*>(object::select_word(&obj, &field_word));
    // Minute 5 in 1:02:03 gives 3600 + 300 + 3 = 3903 seconds, the new time expected below.
    Cell element = w("minute"), item = w("t"), five = int_cell(5);
    Cell* r = time::eval_path(slot, &element, &five, nullptr, &obj, &item, 2, false, false, true, true);
    // Compares pointers: the answer is the very cell passed as the value.
    EXPECT_EQ(r, &five) << "the value is the result";
    EXPECT_EQ(field(obj, "t").get_float(), 3903.0) << "the field itself changed";
    ASSERT_EQ(HandlerRecorder::calls().size(), 1u);
    const HandlerCall& call = HandlerRecorder::calls()[0];
    EXPECT_EQ(call.name, "on-change*");
    ASSERT_GE(call.args.size(), 3u);
    EXPECT_EQ(spelling(call.args[0]), "t");
    EXPECT_EQ(call.args[1].get_float(), 3723.0);
    EXPECT_EQ(call.args[2].get_float(), 3903.0);
    // without the event flag nobody is told
    HandlerRecorder::calls().clear();
    // Same arguments as before except the last, the event flag.
    time::eval_path(slot, &element, &five, nullptr, &obj, &item, 2, false, false, true, false);
    EXPECT_TRUE(HandlerRecorder::calls().empty());

    // a block owned by an object: on-deep-change* with set-path, the new time and the field number
    Cell list = block_of({time_of(60.0)});
    // The object is not kept in a variable: making it with list as a field is what gives the block
    // an owner, and the write below passes only the block as container.
    make_object({set_word("list"), list, set_word("on-deep-change*"),
                 handler({"owner", "word", "target", "action", "new", "index", "part"})});
    HandlerRecorder::calls().clear();
    Cell second = w("second"), seven = int_cell(7), one = int_cell(1);
    // Second 7 in 0:01:00 gives 67 seconds.
    time::eval_path(block::at(&list, 0), &second, &seven, nullptr, &list, &one, 2, false, false, true, true);
    EXPECT_EQ(block::at(&list, 0)->get_float(), 67.0);
    ASSERT_EQ(HandlerRecorder::calls().size(), 1u);
    const HandlerCall& deep = HandlerRecorder::calls()[0];
    EXPECT_EQ(deep.name, "on-deep-change*");
    ASSERT_EQ(deep.args.size(), 7u);
    EXPECT_EQ(spelling(deep.args[3]), "set-path");
    EXPECT_EQ(deep.args[4].get_float(), 67.0);
    // The index reported is 3, the second's field number, not the time's position 1 in the list.
    EXPECT_EQ(integer::get(&deep.args[5]), 3);
}

// Adding, subtracting or scaling by a number keeps the time type, and a number on the left gives a
// time too. Dividing two times gives a plain float ratio, multiplying them is refused, and
// dividing by 0.0 answers infinity without an error.
TEST(Time, Arithmetic) {
    struct Case {
        int slot;
        Cell left, right;
        const char* expected;
    } cases[] = {
        {A_ADD, time_of(3600.0), time_of(1800.0), "time 5400"},
        {A_ADD, time_of(3600.0), int_cell(1), "time 3601"},
        {A_ADD, time_of(3600.0), real(0.5), "time 3600.5"},
        {A_SUBTRACT, time_of(3600.0), time_of(5400.0), "time -1800"},
        {A_MULTIPLY, time_of(3600.0), int_cell(2), "time 7200"},
        {A_MULTIPLY, time_of(3600.0), percent(0.5), "time 1800"},
        {A_MULTIPLY, time_of(3600.0), time_of(1800.0), "error script/not-related"},
        {A_DIVIDE, time_of(3600.0), time_of(1800.0), "float 2"},  // a ratio
        {A_DIVIDE, time_of(3600.0), int_cell(4), "time 900"},
        {A_DIVIDE, time_of(3600.0), real(0.0), "time inf"},
        {A_REMAINDER, time_of(3700.0), time_of(3600.0), "time 100"},
        {A_ADD, time_of(1.0), chr('a'), "error script/invalid-type"},
        {A_ADD, time_of(1.0), text("1"), "error script/invalid-type"},
        {A_SUBTRACT, time_of(1.0), date_of("1-Jan-2020"), "error script/not-related"},
        // numbers on the left keep the time
        {A_MULTIPLY, int_cell(2), time_of(1800.0), "time 3600"},
        {A_ADD, real(0.5), time_of(1.0), "time 1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.left) + " slot " + std::to_string(c.slot) + " " + describe(c.right));
        EXPECT_EQ(slot_outcome(c.slot, {c.left, c.right}), c.expected);
    }
    // Repeats the refused product, because the last error left by the table came from subtracting
    // a date. The error names the action and the datatype.
    slot_outcome(A_MULTIPLY, {time_of(1.0), time_of(1.0)});
    ASSERT_EQ(last_raised().nargs, 2);
    EXPECT_EQ(testing_objects::spelling(last_raised().args[0]), "multiply");
    EXPECT_EQ(last_raised().args[1].data1, uint32_t(TYPE_TIME));

    // a time plus a date is the date moved by the time
    Cell sum = call_slot(A_ADD, {time_of(3600.0), date_of("31-Dec-2020/23:30")});
    EXPECT_EQ(testing_blocks::mold_text(sum), "1-Jan-2021/0:30:00");
}

TEST(Time, ParityRoundingAndInheritedActions) {
    struct Parity {
        double seconds;
        bool even;
    } parity[] = {
        {2.0, true}, {63.0, false}, {0.0, true}, {120.0, true}, {2.9999999, false}, {-3.0, false}, {-4.5, true},
    };
    for (const Parity& p : parity) {
        Cell t = time_of(p.seconds);
        EXPECT_EQ(datatype::action<A_EVEN_Q>(TYPE_TIME)(&t), p.even) << p.seconds;
        EXPECT_EQ(datatype::action<A_ODD_Q>(TYPE_TIME)(&t), !p.even) << p.seconds;
    }

    // Without a scale the time is rounded to whole seconds. The result is copied out while t, the
    // cell given to round, still exists.
    auto rounded = [](double s, Cell* scale, bool down = false) {
        return outcome([&] {
            Cell t = time_of(s);
            return *time::round(&t, scale, false, down, false, false, false, false);
        });
    };
    EXPECT_EQ(rounded(3723.7, nullptr), "time 3724");
    EXPECT_EQ(rounded(3723.7, nullptr, true), "time 3723");
    Cell five = time_of(5.0), one = int_cell(1), half = real(0.5), money = header_only(TYPE_MONEY);
    // 3723.7 / 5 is 744.74, which rounds to 745, and 745 * 5 = 3725. With 0.5 the quotient 7447.4
    // rounds to 7447, giving 3723.5.
    EXPECT_EQ(rounded(3723.7, &five), "time 3725");
    EXPECT_EQ(rounded(3723.7, &one), "time 3724") << "an integer scale still answers a time";
    EXPECT_EQ(rounded(3723.7, &half), "time 3723.5");
    EXPECT_EQ(rounded(3723.7, &money), "error script/not-related");

    // float!'s own actions serve the rest
    Cell a = time_of(3600.0), b = int_cell(3600), c = time_of(60.0);
    // Loose comparison goes by the number of seconds, so a time equals the integer 3600.
    EXPECT_TRUE(actions::compare(&a, &b, actions::EQUAL));
    EXPECT_TRUE(actions::compare(&c, &a, actions::LESSER));
    EXPECT_FALSE(actions::compare(&a, &b, actions::STRICT_EQUAL)) << "strict equality wants the same type";
    Cell n = time_of(-90.0);
    EXPECT_EQ(describe(*datatype::action<A_NEGATE>(TYPE_TIME)(&n)), "time 90");
    EXPECT_EQ(describe(testing_blocks::call_on_stack(datatype::action<A_ABSOLUTE>(TYPE_TIME), {time_of(-90.0)})),
              "time 90");
}

TEST(Time, CellConstructors) {
    Cell blk = block_of({});
    time::make_in(&blk, 1.5);
    uint64_t bits = std::bit_cast<uint64_t>(-2.25);
    // Takes the high half of the double first. For -2.25 the halves are 0xC0020000 and 0, so
    // swapping them would give a different number in the molded text.
    time::make_in_words(&blk, uint32_t(bits >> 32), uint32_t(bits));
    EXPECT_EQ(testing_blocks::cells(blk), "0:00:01.5 -0:00:02.25");
    // The saved top is put back after the check, so the pushed cell does not stay on the stack for
    // later tests; p is read before that.
    Cell* top = stack::top_ptr;
    Cell* p = time::push(90.0);
    EXPECT_EQ(describe(*p), "time 90");
    stack::top_ptr = top;
    // Starts from a used cell with a flag and non-zero data, to show that make_at replaces the
    // whole header, flag included, and clears data1 rather than setting the type alone.
    Cell c{uint32_t(TYPE_INTEGER) | FLAG_NEW_LINE, 1, 2, 3};
    time::make_at(&c, 3.0);
    EXPECT_EQ(c.header, uint32_t(TYPE_TIME));
    EXPECT_EQ(c.data1, 0u);
}

TEST(Time, LoadingThroughTheTokenizer) {
    auto loaded = [](const char* src) {
        Cell out{};
        // raised gives an empty string when the scan succeeds, and out is used only in that case.
        std::string err = raised([&] {
            lexer::ScanArgs args;
            lexer::scan_utf8(&out, reinterpret_cast<const uint8_t*>(src), std::strlen(src), args, nullptr);
        });
        return err.empty() ? testing_blocks::cells(out) : "error " + err;
    };
    // The loaded block is molded without its outer brackets. The texts come back in normal form:
    // 1:30.5 as 0:01:30.5, and 1:75 as 2:15:00.
    EXPECT_EQ(loaded("1:02:03 [-0:00:01.5 1:30.5] 1:75 100:00"), "1:02:03 [-0:00:01.5 0:01:30.5] 2:15:00 100:00:00");
    EXPECT_EQ(loaded("1:-30"), "error syntax/invalid");
    // conversions read their text through the same maker
    EXPECT_EQ(converted(A_TO, TYPE_TIME, text("1:30")), "time 5400");
    EXPECT_EQ(converted(A_TO, TYPE_TIME, text("1:00 2:00")), "error script/bad-to-arg");
    // what mold writes loads back as the same time
    for (double s : {3723.0, -1.5, 0.25, 360000.0, 45296.125}) EXPECT_EQ(loaded(time::to_text(s)), time::to_text(s));
}
