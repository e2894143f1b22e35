// The actions of string!: making, converting, path access, append, insert,
// change, find, select, sort, swap, take, trim and the set operations, over
// strings of every unit size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/series.hpp"
#include "foundation/casing.hpp"
#include "foundation/collector.hpp"
#include "foundation/gc.hpp"
#include "foundation/registry.hpp"
#include "string_fixtures.hpp"

using namespace kro;
using namespace kro::testing_strings;
using testing_blocks::block_of;
using testing_blocks::chr;
using testing_blocks::raised;
using testing_blocks::real;
using testing_blocks::ScratchNumbers;
using testing_blocks::w;

namespace {

Cell none_cell() { return none::value; }

// A character is marked with a leading "#", so the char! a shows as "#a" and the one-character
// string "a" shows as "a". Tests of select, take and paths rely on this to tell the two apart in a
// plain text comparison.
std::string shown(const Cell& v) {
    if (v.is(TYPE_NONE)) return "none";
    if (v.is(TYPE_CHAR)) {
        Cell s;
        // The string starts 1 byte wide whatever the character is. Appending the code point widens
        // it when needed, so U+1F600 still comes out whole.
        string::make_at(&s, 1, 1);
        string::append_code_point(&s, v.data2);
        return std::string("#").append(utf8(s));
    }
    return utf8(v);
}

// The whole buffer of a string, whatever its head.
std::string whole(const Cell& s) { return utf8(at_head(s, 0)); }

// Indexed by the same loop counter as unit_number, so the two must stay in step: index 2 means 4
// bytes, not 3.
const char* const UNIT_TEXTS[] = {"1-byte", "2-byte", "4-byte"};

// The unit a test string gets: ASCII text made 1, 2 or 4 bytes wide.
int unit_number(int i) { return i == 0 ? 1 : i == 1 ? 2 : 4; }

}  // namespace

// ---- append, insert, change -----------------------------------------------------------------

TEST(StringAppend, ValuesPartsAndDups) {
    ScratchNumbers numbers;
    struct Case {
        const char* name;
        Cell value;
        int32_t part, dup;
        const char* expected;
    };
    // A part of -1 stands for no /part, while 0 is a real count that appends nothing. The part
    // counts characters of the formed text, not elements of the value: the block cde 12 f forms as
    // "cde12f", and a part of 4 leaves "cde1". For the tag, whose form is "<t>", a part of 2
    // leaves "<t".
    std::vector<Case> cases = {
        {"text", text("cd"), -1, 1, "abcd"},
        {"text part", text("cdef"), 2, 1, "abcd"},
        {"text part 0", text("cdef"), 0, 1, "ab"},
        {"text dup", text("xy"), -1, 3, "abxyxyxy"},
        {"dup 0", text("xy"), -1, 0, "ab"},
        {"wide text", text_of(U"\u20AC\U0001F600"), -1, 1, "ab\u20AC\U0001F600"},
        {"char", chr('z'), -1, 2, "abzz"},
        {"tag", text("t", 1, TYPE_TAG), -1, 1, "ab<t>"},
        {"tag part 2", text("t", 1, TYPE_TAG), 2, 1, "ab<t"},
        {"file", text("x/y", 1, TYPE_FILE), -1, 1, "abx/y"},
        {"block", block_of({w("c"), integer(1), text("d")}), -1, 1, "abc1d"},
        {"block part", block_of({w("cde"), integer(12), text("f")}), 4, 1, "abcde1"},
        {"block dup", block_of({w("c"), integer(1)}), -1, 2, "abc1c1"},
        {"integer", integer(42), -1, 1, "ab42"},
        {"none", none_cell(), -1, 1, "abnone"},
    };
    for (int u = 0; u < 3; u++) {
        for (Case& c : cases) {
            SCOPED_TRACE(testing::Message() << UNIT_TEXTS[u] << " " << c.name);
            // The string is built anew for each row because append changes its buffer in place.
            // The head is set to 1 so that the check of data1 means something: the text must still
            // go to the tail, and the answer must come back at index 0.
            Cell s = at_head(text("ab", unit_number(u)), 1);
            Cell v = c.value;
            string::append(&s, &v, c.part, false, c.dup, true);
            EXPECT_EQ(s.data1, 0u) << "append answers the string at its first index";
            EXPECT_EQ(utf8(s), c.expected);
        }
    }
}

TEST(StringAppend, UnitsFollowTheAppendedText) {
    // The width after an append depends on what is appended. The char 0xE9 takes a 1-byte string
    // to 2 bytes, yet a 1-byte text holding the same character leaves it at 1. A 4-byte text
    // widens the target to 4 even when its character is a plain x, and a 4-byte target never
    // narrows.
    struct Case {
        int unit;
        Cell value;
        int expected;
    } cases[] = {
        {1, chr('a'), 1},        {1, chr(0xE9), 2},  // appending 128-255 widens a 1-byte string
        {1, chr(0x20AC), 2},     {1, chr(0x1F600), 4}, {2, chr(0x1F600), 4},
        {1, text_of(U"\u00e9", 1), 1},  // a 1-byte text keeps the target 1 byte wide
        {1, text_of(U"x", 4), 4},        {4, text("x"), 4},
    };
    for (Case& c : cases) {
        Cell s = text("ab", c.unit);
        string::append(&s, &c.value, -1, false, 1, true);
        EXPECT_EQ(unit_of(s), c.expected);
    }
}

TEST(StringAppend, ItselfAndOversizedDups) {
    Cell s = at_head(text("abc"), 1);
    // The copied cell names the same buffer and head, so the source is "bc" inside the text being
    // extended. Two copies must give "abc" + "bc" + "bc". Reading up to a tail that moves while
    // text is added would take in the new characters as well.
    Cell same = s;
    string::append(&s, &same, -1, false, 2, true);
    EXPECT_EQ(utf8(s), "abcbcbc");
    Cell t = text("ab");
    Cell v = text("xy");
    // Two characters repeated 0x7FFFFFFF times make 4294967294 characters, which is beyond a
    // signed 32-bit count. The size has to be refused before anything is written, since the next
    // check expects the target to be still "ab".
    EXPECT_EQ(raised([&] { string::append(&t, &v, -1, false, 0x7FFFFFFF, true); }), "internal/no-memory");
    EXPECT_EQ(utf8(t), "ab") << "a refused append changes nothing";
    Cell big = text("x");
    // With a one-character value the inserted length is 2147483647, which by itself still fits a
    // signed 32-bit count. Adding the two characters already in the target takes the total past
    // it, so the sum has to be checked as well as the product.
    EXPECT_EQ(raised([&] { string::insert(&t, &big, -1, false, 0x7FFFFFFF, false); }), "internal/no-memory");
}

namespace {

// An insert or change at a head of a string: the value, /part and /dup, the
// string's whole text after it and the head answered.
struct EditCase {
    const char* name;
    // May lie past the tail; the edit then takes place at the tail.
    uint32_t head;
    Cell value;
    int32_t part, dup;
    const char* expected;
    // The index just behind everything inserted, counted from the start of the buffer: the head
    // used, plus the length of the inserted text times dup.
    uint32_t head_after;
};

// Each edit made on the original text 1, 2 and 4 bytes wide.
template <class Edit>
void expect_edits(const char* original, const std::vector<EditCase>& cases, Edit edit) {
    for (int u = 0; u < 3; u++) {
        for (const EditCase& c : cases) {
            SCOPED_TRACE(testing::Message() << UNIT_TEXTS[u] << " " << c.name);
            Cell s = at_head(text(original, unit_number(u)), c.head);
            Cell v = c.value;
            edit(&s, &v, c);
            // The edit leaves the head behind the inserted text, so the string read from its own
            // head would show just the rest. Going back to index 0 also shows that the characters
            // before the head were left alone.
            EXPECT_EQ(whole(s), c.expected);
            EXPECT_EQ(s.data1, c.head_after);
        }
    }
}

}  // namespace

TEST(StringInsert, PositionsAndWidths) {
    // Worked numbers for the head answered: "XY" three times at head 1 gives 1 + 2 * 3 = 7, and
    // the tag i at head 1 gives 4 because its brackets are inserted too. A head of 9 in a text of
    // four is first brought back to 4, so it ends at 6 as the tail row does.
    std::vector<EditCase> cases = {
        {"middle", 2, text("XY"), -1, 1, "abXYcd", 4},
        {"front", 0, text("XY"), -1, 1, "XYabcd", 2},
        {"tail", 4, text("XY"), -1, 1, "abcdXY", 6},
        {"past the tail", 9, text("XY"), -1, 1, "abcdXY", 6},
        {"part", 2, text("XYZ"), 1, 1, "abXcd", 3},
        {"dup", 1, text("XY"), -1, 3, "aXYXYXYbcd", 7},
        {"char", 3, chr(0x20AC), -1, 1, "abc\u20ACd", 4},
        {"wide text", 1, text_of(U"\U0001F600"), -1, 1, "a\U0001F600bcd", 2},
        {"block", 2, block_of({w("x"), text("y")}), -1, 1, "abxycd", 4},
        {"tag", 1, text("i", 1, TYPE_TAG), -1, 1, "a<i>bcd", 4},
    };
    expect_edits("abcd", cases, [](Cell* s, Cell* v, const EditCase& c) {
        string::insert(s, v, c.part, false, c.dup, false);
    });
    // Inserting a string into itself before its tail inserts its text as it was.
    Cell s = at_head(text("abc"), 1);
    // Source and target are the same "bc" at index 1. The result is "a" + "bc" + "bc", and the
    // head moves from 1 to 3.
    Cell same = s;
    string::insert(&s, &same, -1, false, 1, false);
    EXPECT_EQ(whole(s), "abcbc");
    EXPECT_EQ(s.data1, 3u);
    Cell t = text("abcdef");
    // Here the source lies behind the insertion point in the same buffer. Opening a gap of two at
    // the front moves "ef" from index 4 to index 6, so a source still read at index 4 would give
    // "cd". The source position must be corrected for the gap, or the text copied beforehand.
    Cell later = at_head(t, 4);
    string::insert(&t, &later, -1, false, 1, false);
    EXPECT_EQ(whole(t), "efabcdef");
}

TEST(StringChange, ReplacedCounts) {
    // With no part, change replaces as many characters as it inserts, dup included: "XY" twice at
    // head 1 covers "bcde" and leaves "f". A part sets the replaced count by itself: 4 makes the
    // text shorter, 0 turns the change into an insert, and 10 at head 4 is cut to the two
    // characters that remain. Replacing more than remains makes the text longer.
    std::vector<EditCase> cases = {
        {"as many as inserted", 0, text("XY"), -1, 1, "XYcdef", 2},
        {"part", 0, text("XY"), 4, 1, "XYef", 2},
        {"part 0 inserts", 1, text("XY"), 0, 1, "aXYbcdef", 3},
        {"part past the tail", 4, text("XY"), 10, 1, "abcdXY", 6},
        {"longer than what remains", 4, text("XYZW"), -1, 1, "abcdXYZW", 8},
        {"at the tail", 6, text("XY"), -1, 1, "abcdefXY", 8},
        {"dup", 1, text("XY"), -1, 2, "aXYXYf", 5},
        {"char", 2, chr(0x1F600), -1, 1, "ab\U0001F600def", 3},
        {"block", 0, block_of({w("x"), integer(7)}), -1, 1, "x7cdef", 2},
        {"shorter with part", 1, text("Z"), 3, 1, "aZef", 2},
    };
    ScratchNumbers numbers;
    expect_edits("abcdef", cases,
                 [](Cell* s, Cell* v, const EditCase& c) { string::change(s, v, c.part, false, c.dup); });
    // The four characters "cdef" are written over themselves. Source and destination overlap
    // completely, so the text must survive any shifting or widening done before the copy.
    Cell s = at_head(text("abcdef"), 2);
    Cell same = s;
    string::change(&s, &same, -1, false, 1);
    EXPECT_EQ(whole(s), "abcdef") << "a string changed by its own text from the same head";
}

// ---- find and select ------------------------------------------------------------------------

namespace {

struct FindArgs {
    Cell value;
    uint32_t head = 0;
    // -1 means that /part is absent. 0 is passed on, as a range that holds nothing.
    int32_t part = -1;
    bool case_ = false, last = false, reverse = false, tail = false, match = false;
    // 0 means that /skip is absent, so a record size of zero cannot be tested through these
    // arguments; the refusal test passes its own cell for that.
    int32_t skip = 0;
};

// The index found (-1: none).
int64_t found(const Cell& series, FindArgs a) {
    Cell s = at_head(series, a.head);
    Cell part = integer(a.part), skip = integer(a.skip);
    // An optional refinement is a pointer, and null says it was not given. The number cells are
    // always built, but their addresses are passed just when the fields hold something other than
    // their "absent" values.
    string::find(&s, &a.value, a.part >= 0 ? &part : nullptr, false, a.case_, false, false, nullptr,
                 a.skip ? &skip : nullptr, a.last, a.reverse, a.tail, a.match);
    return s.is(TYPE_NONE) ? -1 : int64_t(s.data1);
}

}  // namespace

TEST(StringFind, RefinementsAcrossWidths) {
    struct Case {
        const char* name;
        FindArgs args;
        int64_t expected;
    };
    auto t = [](const char* s) { return text(s); };
    FindArgs a;
    std::vector<Case> cases;
    auto add = [&](const char* name, FindArgs args, int64_t expected) { cases.push_back({name, args, expected}); };
    // "abcABCabc"
    a = {}; a.value = t("bc"); add("plain", a, 1);
    a = {}; a.value = t("BC"); add("folded", a, 1);
    a = {}; a.value = t("BC"); a.case_ = true; add("case", a, 4);
    a = {}; a.value = t("bc"); a.tail = true; add("tail", a, 3);
    a = {}; a.value = chr('b'); a.tail = true; add("tail of a char", a, 2);
    a = {}; a.value = t("bc"); a.last = true; add("last", a, 7);
    a = {}; a.value = t("BC"); a.last = true; a.case_ = true; add("last case", a, 4);
    a = {}; a.value = t("bc"); a.last = true; a.head = 5; add("last stops at the head", a, 7);
    // The last "ab" begins at 6, before the head at 7. A backward search with /last must stop at
    // the head, so this is none and not 6.
    a = {}; a.value = t("ab"); a.last = true; a.head = 7; add("last before the head: none", a, -1);
    a = {}; a.value = t("ab"); a.match = true; add("match", a, 0);
    a = {}; a.value = t("bc"); a.match = true; add("match only at the head", a, -1);
    a = {}; a.value = t("ab"); a.match = true; a.tail = true; add("match tail", a, 2);
    // With a record size of 3 the tested positions are 0, 3 and 6. "A" is found at 3, while "b" in
    // the next row stands at 1, 4 and 7 and so is never met.
    a = {}; a.value = t("A"); a.skip = 3; a.case_ = true; add("skip", a, 3);
    a = {}; a.value = t("b"); a.skip = 3; add("skip tests record heads only", a, -1);
    a = {}; a.value = t("C"); a.part = 3; add("part", a, 2);
    // The whole match has to lie inside the part. "bc" begins at 1, within the first two
    // characters, but its c at 2 lies outside them.
    a = {}; a.value = t("bc"); a.part = 2; add("match past the part", a, -1);
    a = {}; a.value = t("b"); a.part = 0; add("part 0", a, -1);
    // With /reverse the searched text is what lies before the head: from head 6 the nearest b is
    // the upper-case one at 4, and with /case the one at 1. A part counts backwards from the head,
    // so 1 covers just index 5 and 2 covers indexes 4 and 5.
    a = {}; a.value = t("b"); a.reverse = true; a.head = 6; add("reverse", a, 4);
    a = {}; a.value = t("b"); a.reverse = true; a.head = 6; a.case_ = true; add("reverse case", a, 1);
    a = {}; a.value = t("ab"); a.reverse = true; a.head = 9; add("reverse from the tail", a, 6);
    a = {}; a.value = t("a"); a.reverse = true; a.head = 0; add("reverse at the head", a, -1);
    a = {}; a.value = t("b"); a.reverse = true; a.head = 6; a.part = 1; add("reverse part", a, -1);
    a = {}; a.value = t("B"); a.reverse = true; a.head = 6; a.part = 2; add("reverse part 2", a, 4);
    // The C at index 5, directly before the head, equals c when folded, yet /match together with
    // /reverse answers none here.
    a = {}; a.value = t("c"); a.reverse = true; a.head = 6; a.match = true; add("reverse match", a, -1);
    a = {}; a.value = chr('C'); add("char", a, 2);
    a = {}; a.value = chr('C'); a.case_ = true; add("char case", a, 5);
    a = {}; a.value = w("cab"); add("word", a, 2);
    a = {}; a.value = t("bc"); a.head = 9; add("at the tail", a, -1);
    a = {}; a.value = t(""); add("empty text", a, -1);
    a = {}; a.value = t("abcABCabcX"); add("longer than the string", a, -1);
    for (int u = 0; u < 3; u++) {
        Cell s = text("abcABCabc", unit_number(u));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << UNIT_TEXTS[u] << " " << c.name);
            EXPECT_EQ(found(s, c.args), c.expected);
        }
    }
    // Wide characters on either side, folded or not.
    Cell wide = text_of(U"x\u00e9\U0001F600\u00c9z", 4);
    // The searched text holds é at 1, the emoji at 2 and É at 3. Folded, É followed by the emoji
    // matches at 1; by case the one É is followed by z, so there is no match. Pattern and text are
    // made with different widths, so the comparison has to work on code points and not on raw
    // bytes.
    a = {}; a.value = text_of(U"\u00c9\U0001F600", 2);
    EXPECT_EQ(found(wide, a), 1);
    a.case_ = true;
    EXPECT_EQ(found(wide, a), -1);
    a = {}; a.value = text_of(U"\U0001F600\u00e9", 4);
    EXPECT_EQ(found(wide, a), 2) << "\u00e9 folds to \u00c9";
    a.case_ = true;
    EXPECT_EQ(found(wide, a), -1);
    a = {}; a.value = chr(0xC9); a.case_ = true;
    EXPECT_EQ(found(wide, a), 3);
}

// Texts that repeat their own beginnings make a search that restarts after a
// partial match skip or miss matches; every head, part, direction and case mode
// must give the position a character-by-character scan gives, for runs of text
// and for single characters.
TEST(StringFind, SelfOverlappingPatternsAgreeWithAScan) {
    const std::u32string texts[] = {U"aaaab", U"abababcababc", U"aAbAaBaabaab", U"xyxyxyz\u00ffy\u0178",
                                    U"\u20ac\u20aca\u20acab\U0001F600ab"};
    const std::u32string patterns[] = {U"aab", U"abab", U"ababc", U"AAB", U"aa", U"b", U"xyxyz", U"\u0178y",
                                       U"\u0178", U"\u20aca\u20ac", U"ab\U0001F600", U"\u00ff", U"ba"};
    // The q occurs in none of the texts, which gives every width, direction and part a search that
    // must fail. The pair ÿ and Ÿ equals when folded, although the first fits in one byte and the
    // second does not.
    const char32_t chars[] = {U'a', U'A', U'b', U'\u00ff', U'\u0178', U'\u20ac', U'\U0001F600', U'q'};
    auto f = [](char32_t c, bool fold) { return fold ? casing::convert(uint32_t(c), true) : uint32_t(c); };
    // the first start in [lo, hi) (backward: the last one) where the pattern lies wholly inside
    auto scan = [&](const std::u32string& t, const std::u32string& p, int64_t lo, int64_t hi, bool fold,
                    bool backward) -> int64_t {
        int64_t k = int64_t(p.size());
        // The bound is one less than the number of possible starts. With a text of 5 and a pattern
        // of 3 n runs from 0 to 2, and backward the starts are 2, 1, 0. When the pattern is longer
        // than the range the bound is negative and the loop does not run; the signed 64-bit type
        // is what makes that work.
        for (int64_t n = 0; n <= hi - lo - k; n++) {
            int64_t i = backward ? hi - k - n : lo + n;
            int64_t j = 0;
            while (j < k && f(t[size_t(i + j)], fold) == f(p[size_t(j)], fold)) j++;
            if (j == k) return i;
        }
        return -1;
    };
    // Gives the smallest unit that can hold the largest character of the text: 1 up to 0xFF, 2 up
    // to 0xFFFF, otherwise 4.
    auto widest = [](const std::u32string& t) {
        char32_t m = 0;
        for (char32_t c : t) m = std::max(m, c);
        return m <= 0xFF ? 1 : m <= 0xFFFF ? 2 : 4;
    };
    // Each searched value is kept together with its code points, so that the scan handles a char!
    // as a text of length one. The trace prints the index in this list: 0 to 12 are the patterns,
    // and the characters follow from 13.
    std::vector<std::pair<Cell, std::u32string>> wanted;
    for (const auto& pat : patterns) wanted.push_back({text_of(pat, widest(pat)), pat});
    for (char32_t c : chars) wanted.push_back({chr(uint32_t(c)), std::u32string(1, c)});
    for (const auto& t : texts) {
        int64_t size = int64_t(t.size());
        for (int unit : {1, 2, 4}) {
            if (unit < widest(t)) continue;
            Cell s = text_of(t, unit);
            for (size_t w = 0; w < wanted.size(); w++) {
                // The lowest bit of the mode chooses /case and the other bits the direction, so
                // mode 5 is a reverse search by case and mode 2 a folded search with /last.
                for (int mode = 0; mode < 6; mode++) {
                    bool case_ = mode & 1;
                    int direction = mode / 2;  // forward, /last, /reverse
                    // The loop includes the head at the tail. There a forward search must find
                    // nothing, while a reverse search has the whole text before it.
                    for (int64_t head = 0; head <= size; head++) {
                        for (int32_t part : {-1, 1, 3, 6}) {
                            SCOPED_TRACE(testing::Message() << "unit " << unit << " text " << utf8(s) << " pattern #"
                                                            << w << " head " << head << " part " << part
                                                            << (case_ ? " case" : "") << " direction " << direction);
                            FindArgs a;
                            a.value = wanted[w].first;
                            a.head = uint32_t(head);
                            a.part = part;
                            a.case_ = case_;
                            a.last = direction == 1;
                            a.reverse = direction == 2;
                            int64_t expected;
                            if (direction == 2) {
                                // A reverse part counts back from the head and is cut at the start
                                // of the text: head 2 with part 3 gives the range from 0 to 2.
                                int64_t lo = part < 0 ? 0 : std::max<int64_t>(0, head - part);
                                expected = head == 0 ? -1 : scan(t, wanted[w].second, lo, head, !case_, true);
                            } else {
                                // A forward part is cut at the tail: in a text of 5, head 4 with
                                // part 3 gives the range from 4 to 5. /last searches this same
                                // range and differs just in taking the last match.
                                int64_t hi = part < 0 ? size : std::min(size, head + part);
                                expected = head >= size ? -1 : scan(t, wanted[w].second, head, hi, !case_, direction == 1);
                            }
                            EXPECT_EQ(found(s, a), expected);
                        }
                    }
                }
            }
        }
    }
}

TEST(StringFind, FormedValuesAndBitsets) {
    ScratchNumbers numbers;
    FindArgs a;
    a.value = integer(1);
    EXPECT_EQ(found(text("ab1c"), a), 2) << "the integer 1 is searched as the digit";
    a.value = text("i", 1, TYPE_TAG);
    EXPECT_EQ(found(text("x<i>y"), a), 1) << "a tag with its brackets";
    a.value = text("b/c", 1, TYPE_FILE);
    EXPECT_EQ(found(text("ab/cd"), a), 1);
    // Find and append treat a block differently. Append would join the two values as "b2", which
    // stands at index 1 of the text; find forms them as "b 2", which stands at 4.
    a.value = block_of({w("b"), integer(2)});
    EXPECT_EQ(found(text("ab2 b 2"), a), 4) << "a block is searched as its form, blanks between";
    // A bitset of 16 bytes, or 128 bits, is built by hand. It is cleared first, because any bit
    // left in the buffer would count as a member. Bits run from the highest in each byte: '3' is
    // 51, so it lies in byte 6 as bit 3, the mask 0x10.
    uint32_t node = memory::new_bytes(16);
    memory::Buffer* b = memory::buffer_of(node);
    std::memset(b->head_ptr(), 0, 16);
    b->head_ptr()['3' >> 3] |= 0x80 >> ('3' & 7);
    b->tail = b->offset + 16;
    a.value = Cell{uint32_t(TYPE_BITSET), 0, node, 0};
    EXPECT_EQ(found(text("ab3"), a), 2);
    // U+20AC is far beyond the 128 bits of the set. Such a character must count as not being a
    // member and the search go on to the 3 at index 2, without reading behind the bitset's buffer.
    EXPECT_EQ(found(text_of(U"a\u20AC3", 2), a), 2);
}

TEST(StringFind, RefusedArguments) {
    Cell s = text("abc");
    // The cell named two holds 0, a record size that must be refused. The string other has the
    // same text as s but its own buffer, so it cannot mark a position in s and is refused as a
    // part.
    Cell v = text("b"), two = integer(0), other = text("abc"), bits = text("x");
    auto find_with = [&](bool any, Cell* with, Cell* skip, Cell* part) {
        Cell r = s;
        string::find(&r, &v, part, false, false, false, any, with, skip, false, false, false, false);
    };
    EXPECT_EQ(raised([&] { find_with(true, nullptr, nullptr, nullptr); }), "internal/not-done");
    EXPECT_EQ(raised([&] { find_with(false, &bits, nullptr, nullptr); }), "internal/not-done");
    EXPECT_EQ(raised([&] { find_with(false, nullptr, &two, nullptr); }), "script/out-of-range");
    EXPECT_EQ(raised([&] { find_with(false, nullptr, nullptr, &other); }), "script/invalid-refine-arg");
    Cell binary{uint32_t(TYPE_BINARY), 0, memory::new_bytes(4), 0};
    Cell r = s;
    EXPECT_EQ(raised([&] {
                  string::find(&r, &binary, nullptr, false, false, false, false, nullptr, nullptr, false, false,
                               false, false);
              }),
              "script/invalid-arg")
        << "a binary! is searched only in a binary!";
    // An empty buffer finds nothing, even before looking at the refinements.
    Cell empty = text("");
    // The flag set here is the one that raised internal/not-done on "abc" above. With an empty
    // text the answer none is given first, so nothing is raised and the error text is empty.
    EXPECT_EQ(raised([&] {
                  string::find(&empty, &v, nullptr, false, false, false, true, nullptr, nullptr, false, false,
                               false, false);
              }),
              "");
    EXPECT_TRUE(empty.is(TYPE_NONE));
}

TEST(StringFind, BinaryAndVectorSeries) {
    uint32_t node = memory::new_bytes(8);
    memory::Buffer* b = memory::buffer_of(node);
    // The indexes to follow are a at 1, B at 2, the two UTF-8 bytes of é at 3 and 4, and 0xFF at
    // 5. The lower-case b must not match the B at 2.
    const uint8_t bytes[] = {0x10, 'a', 'B', 0xC3, 0xA9, 0xFF};
    std::memcpy(b->head_ptr(), bytes, sizeof bytes);
    b->tail = b->offset + sizeof bytes;
    Cell bin{uint32_t(TYPE_BINARY), 0, node, 0};
    FindArgs a;
    a.value = integer(0xFF);
    EXPECT_EQ(found(bin, a), 5);
    a.value = text("b");
    EXPECT_EQ(found(bin, a), -1) << "bytes have no letter case";
    a.value = text_of(U"\u00e9");
    EXPECT_EQ(found(bin, a), 3) << "text is searched as its UTF-8 bytes";
    a.value = at_head(bin, 1);
    // Moving the head by hand makes the searched value the bytes from index 3 on, C3 A9 FF. It
    // shares its buffer with the series it is sought in.
    a.value.data1 = 3;
    EXPECT_EQ(found(bin, a), 3) << "a binary! in a binary!";
    a = {};
    a.value = real(255.0);
    EXPECT_EQ(found(bin, a), 5) << "a float finds the byte of its value";
    a.value = real(97.5);
    EXPECT_EQ(found(bin, a), -1);
    a.value = real(16.0);
    a.last = true;
    EXPECT_EQ(found(bin, a), 0);
    // The float 16.0 is sought in the four characters of its own text. Those bytes are 0x31, 0x36,
    // 0x2E and 0x30, none of which is 16, so a match here would mean that the float had been
    // formed as text first.
    uint32_t digits = memory::new_bytes(8);
    std::memcpy(memory::buffer_of(digits)->head_ptr(), "16.0", 4);
    memory::buffer_of(digits)->tail = memory::buffer_of(digits)->offset + 4;
    EXPECT_EQ(found(Cell{uint32_t(TYPE_BINARY), 0, digits, 0}, a), -1) << "not the float's formed text";

    // A vector of four 2-byte integers is filled directly. Its tail is set in bytes, 8 behind the
    // start, but the index answered by find counts elements. The fourth field of the cell holds
    // the type of the elements.
    uint32_t vnode = memory::new_series(4, 2, 0);
    memory::Buffer* vb = memory::buffer_of(vnode);
    const int16_t values[] = {5, -3, 7, 9};
    std::memcpy(vb->head_ptr(), values, sizeof values);
    vb->tail = vb->offset + sizeof values;
    Cell vec{uint32_t(TYPE_VECTOR), 0, vnode, uint32_t(TYPE_INTEGER)};
    a = {};
    a.value = integer(-3);
    EXPECT_EQ(found(vec, a), 1);
    a.value = real(7.0);
    EXPECT_EQ(found(vec, a), 2) << "numbers compare as floats";
    Cell sel = vec;
    Cell key = integer(7);
    // Select answers the element after the match, so the key 7 at index 2 gives 9, and the cell of
    // the series is overwritten with that integer.
    string::select(&sel, &key, nullptr, false, false, false, false, nullptr, nullptr, false, false);
    ASSERT_TRUE(sel.is(TYPE_INTEGER));
    EXPECT_EQ(int32_t(sel.data2), 9);
}

TEST(StringSelect, TheCharacterAfterTheMatch) {
    // Select finds the match as find does and then answers the character behind its end. In
    // "a=1,b=2" the folded "B=" stands at 4 and ends at 6, which gives the 2. A tag is passed over
    // with its brackets, so "<i>x" gives x. A match that ends at the tail gives none, the same as
    // no match.
    struct Case {
        std::u32string text;
        Cell value;
        bool case_, last;
        const char* expected;
    } cases[] = {
        {U"a=1,b=2", text("B="), false, false, "#2"},
        {U"a=1,b=2", text("B="), true, false, "none"},
        {U"a=1,a=2", text("a="), false, true, "#2"},
        {U"a=1,b=2", chr('2'), false, false, "none"},  // the last character has nothing after it
        {U"x\u20AC\U0001F600", chr(0x20AC), false, false, "#\U0001F600"},
        {U"<i>x", text("i", 1, TYPE_TAG), false, false, "#x"},
        {U"abc", text("zz"), false, false, "none"},
    };
    for (Case& c : cases) {
        for (int unit : {1, 4}) {
            SCOPED_TRACE(c.expected);
            Cell s = text_of(c.text, unit);
            string::select(&s, &c.value, nullptr, false, c.case_, false, false, nullptr, nullptr, c.last, false);
            EXPECT_EQ(shown(s), c.expected);
        }
    }
}

// ---- sort ------------------------------------------------------------------------------------------

namespace {

struct SortArgs {
    uint32_t head = 0;
    bool case_ = false, all = false, reverse = false, stable = false;
    int32_t skip = 0;
    // Both pointers refer to cells of the test that builds the arguments. Those cells must live as
    // long as the arguments do, as copying the struct copies the pointers and not the cells.
    Cell* comparator = nullptr;
    Cell* part = nullptr;
};

// Sort arguments with what `set` changes in them.
template <class F>
SortArgs sort_args(F set) {
    SortArgs a;
    set(a);
    return a;
}

// The cell is passed by value, but the copy names the same buffer. The caller's text is therefore
// really sorted, and only the head answered comes back through the returned cell.
Cell sorted(Cell s, SortArgs a) {
    s.data1 = a.head;
    Cell skip = integer(a.skip);
    string::sort(&s, a.case_, a.skip ? &skip : nullptr, a.comparator, a.part, a.all, a.reverse, a.stable);
    return s;
}

}  // namespace

TEST(StringSort, OrdersAndRecords) {
    Cell two = integer(2), minus2 = integer(-2), minus5 = integer(-5);
    struct Case {
        const char* name;
        const char* text;
        SortArgs args;
        const char* expected;
        uint32_t head_after;
    };
    // With /skip the first character of a record is its key. /all compares whole records, which
    // puts a0 before a1, and an integer comparator picks another character counted from 1: offset
    // 2 orders x3 y1 z2 by their digits. A negative part covers text before the head and moves the
    // head back to where the range begins: head 4 with part -2 sorts "ba" and answers head 2.
    std::vector<Case> cases = {
        {"plain", "dcBa", {}, "aBcd", 0},
        {"case", "dcBa", sort_args([](SortArgs& a) { a.case_ = true; }), "Bacd", 0},
        // letters fold to upper case at every width: before "[" "^" "_", after them with /case
        {"letters and marks", "b_A[^c", {}, "Abc[^_", 0},
        {"letters and marks by case", "b_A[^c", sort_args([](SortArgs& a) { a.case_ = true; }), "A[^_bc", 0},
        {"reverse", "adcB", sort_args([](SortArgs& a) { a.reverse = true; }), "dcBa", 0},
        {"from the head", "zydcba", sort_args([](SortArgs& a) { a.head = 2; }), "zyabcd", 2},
        {"skip", "b2a1c3", sort_args([](SortArgs& a) { a.skip = 2; }), "a1b2c3", 0},
        {"skip all", "b2a1a0", sort_args([](SortArgs& a) {
             a.skip = 2;
             a.all = true;
         }), "a0a1b2", 0},
        {"skip reverse", "b2a1c3", sort_args([](SortArgs& a) {
             a.skip = 2;
             a.reverse = true;
         }), "c3b2a1", 0},
        {"compare offset", "x3y1z2", sort_args([&](SortArgs& a) {
             a.skip = 2;
             a.comparator = &two;
         }), "y1z2x3", 0},
        {"part", "dcba", sort_args([&](SortArgs& a) { a.part = &two; }), "cdba", 0},
        {"part before the head", "dcba", sort_args([&](SortArgs& a) {
             a.head = 4;
             a.part = &minus2;
         }), "dcab", 2},
        {"part beyond the start", "dcba", sort_args([&](SortArgs& a) {
             a.head = 2;
             a.part = &minus5;
         }), "dcba", 0},
    };
    for (int u = 0; u < 3; u++) {
        for (Case& c : cases) {
            SCOPED_TRACE(testing::Message() << UNIT_TEXTS[u] << " " << c.name);
            // No row has two different records that are equal under its order, so sorting with and
            // without /stable must give the same text. Rows with ties belong in the stable test
            // below, since an ordinary sort promises nothing about them.
            for (bool stable : {false, true}) {
                SortArgs a = c.args;
                a.stable = stable;
                Cell s = sorted(text(c.text, unit_number(u)), a);
                EXPECT_EQ(whole(s), c.expected);
                EXPECT_EQ(s.data1, c.head_after);
            }
        }
    }
    // Wide characters fold through the case tables.
    Cell s = sorted(text_of(U"\u00e9z\u00c0a\U0001F600", 4), {});
    EXPECT_EQ(points(s), std::u32string(U"az\u00c0\u00e9\U0001F600"));
}

TEST(StringSort, RefusedArguments) {
    Cell two = integer(2), three = integer(3), word_arg = text("x"), other = text("abcd");
    struct Case {
        SortArgs args;
        const char* error;
    };
    // The text has four characters: a record size of 3 does not divide it, and 5 is longer than
    // all of it. /all and a numeric comparator need a record size to refer to, they exclude each
    // other, and the offset 3 lies outside a record of 2.
    Case cases[] = {
        {sort_args([](SortArgs& a) { a.skip = 3; }), "script/invalid-refine-arg"},
        {sort_args([](SortArgs& a) { a.skip = 5; }), "script/invalid-refine-arg"},
        {sort_args([](SortArgs& a) { a.skip = -1; }), "script/invalid-refine-arg"},
        {sort_args([](SortArgs& a) { a.all = true; }), "script/bad-refines"},
        {sort_args([&](SortArgs& a) { a.comparator = &two; }), "script/bad-refines"},
        {sort_args([&](SortArgs& a) {
             a.comparator = &two;
             a.skip = 2;
             a.all = true;
         }), "script/bad-refines"},
        {sort_args([&](SortArgs& a) {
             a.comparator = &three;
             a.skip = 2;
         }), "script/out-of-range"},
        {sort_args([&](SortArgs& a) { a.comparator = &word_arg; }), "script/invalid-refine-arg"},
        {sort_args([&](SortArgs& a) { a.part = &other; }), "script/invalid-refine-arg"},
    };
    for (Case& c : cases) {
        Cell s = text("dcba");
        EXPECT_EQ(raised([&] { sorted(s, c.args); }), c.error);
        // The sort works on the shared buffer, so this shows that the arguments were refused
        // before any character moved.
        EXPECT_EQ(whole(s), "dcba");
    }
}

TEST(StringSort, StableAlwaysKeepsTheOrderOfEqualRecords) {
    // Records of a key and a running number; sorting on the key with /stable
    // must keep the numbers of equal keys ascending, with /case too.
    std::u32string records;
    const char32_t keys[] = {U'b', U'a', U'B', U'c', U'A'};
    for (uint32_t i = 0; i < 300; i++) {
        // The five keys fold to three, so without /case b and B tie, as do a and A. The expression
        // mixes them in an uneven order: the first four records get b, B, A, B. With 300 records
        // there are long runs of equal keys.
        records += keys[(i * 7 + i / 3) % 5];
        // Each number is used once and rises with i, so it tells where the record stood before the
        // sort. From 0x100 on the numbers do not fit in a byte, which is why the text is made 2
        // bytes wide.
        records += char32_t(0x100 + i);
    }
    Cell one = integer(1);
    for (bool case_ : {false, true}) {
        SCOPED_TRACE(case_ ? "case" : "no case");
        SortArgs a;
        a.case_ = case_;
        a.stable = true;
        a.skip = 2;
        a.comparator = &one;
        Cell s = sorted(text_of(records, 2), a);
        std::u32string out = points(s);
        ASSERT_EQ(out.size(), records.size());
        // The step is one record. The keys stand at i - 2 and i, and their numbers at i - 1 and i
        // + 1.
        for (size_t i = 2; i < out.size(); i += 2) {
            char32_t k1 = out[i - 2], k2 = out[i];
            // The keys are folded here just as the sort folds them without /case. Otherwise b and
            // B would look like different keys, and a correct order could fail the check.
            if (!case_) k1 = casing::convert(k1, true), k2 = casing::convert(k2, true);
            ASSERT_LE(k1, k2) << i;
            if (k1 == k2) {
                ASSERT_LT(out[i - 1], out[i + 1]) << "equal keys out of order at " << i;
            }
        }
    }
}

namespace {

// A comparator function as the interpreter would run it: answers what the
// mode asks for from the two arguments it is given.
enum class Answer { LESSER, DIFFERENCE, RECORDS, NONE_ } answer_mode;
// The records met in RECORDS mode, kept as UTF-8 copies so that they can be checked after the
// sort. The test clears the list first, because it outlives a single sort.
std::vector<std::string> seen;
bool collect_in_comparator = false;

// The two arguments are characters when single characters are sorted, so their data2 can be
// compared as code points. In RECORDS mode they are strings, and data2 is then a node and says
// nothing about order; the texts are compared instead. The result is written before the allocation
// below, while the arguments are still as they were handed over.
void test_comparator(const Cell* fn, const Cell* a, const Cell* b, Cell* result) {
    EXPECT_TRUE(fn->is(TYPE_FUNCTION));
    switch (answer_mode) {
        case Answer::LESSER:
            *result = logic::make(a->data2 < b->data2);
            break;
        case Answer::DIFFERENCE:
            *result = integer(int32_t(a->data2) - int32_t(b->data2));
            break;
        case Answer::RECORDS:
            seen.push_back(utf8(*a));
            *result = logic::make(string::compare_text(a, b, actions::CASE_SORT, false) < 0);
            break;
        case Answer::NONE_:
            *result = none::value;
            break;
    }
    // The comparator may allocate and collect, which moves the buffers.
    Cell scratch;
    string::make_at(&scratch, 4096, 1);
    // The counter is kept from one sort to the next. With collections switched on, every third
    // call collects, so buffers move between comparisons in the middle of a sort and not just
    // before or after it.
    static int calls = 0;
    if (collect_in_comparator && ++calls % 3 == 0) collector::collect();
}

// Puts the test comparator in place for one scope. The field is set before the constructor body
// runs, so it holds the earlier hook, and the destructor puts that back even when a failed ASSERT
// leaves the test early.
struct ComparatorHook {
    decltype(actions::call_comparator) saved = actions::call_comparator;
    ComparatorHook() { actions::call_comparator = &test_comparator; }
    ~ComparatorHook() { actions::call_comparator = saved; }
};

}  // namespace

TEST(StringSort, WithAFunction) {
    Cell fn{uint32_t(TYPE_FUNCTION), 0, 0, 0};
    {
        // without a comparator hook (the interpreter installs one)
        auto installed = actions::call_comparator;
        actions::call_comparator = nullptr;
        Cell s = text("dcba");
        EXPECT_EQ(raised([&] {
                      SortArgs a;
                      a.comparator = &fn;
                      sorted(s, a);
                  }),
                  "internal/feature-na");
        // Must come before the hook object below is made. That object saves whatever is installed
        // at that moment and puts it back at the end, so a null left here would outlast the test.
        actions::call_comparator = installed;
    }
    ComparatorHook hook;
    // A comparator may answer a logic, where true puts the first argument before the second, or an
    // integer, where a negative number does: for a and b the difference is -1. /reverse must turn
    // the order round for both kinds.
    struct Case {
        Answer mode;
        bool reverse, stable;
        const char* expected;
    } cases[] = {
        {Answer::LESSER, false, false, "abcdz"},  {Answer::LESSER, false, true, "abcdz"},
        {Answer::LESSER, true, false, "zdcba"},   {Answer::DIFFERENCE, false, true, "abcdz"},
        {Answer::DIFFERENCE, true, false, "zdcba"},
    };
    for (const Case& c : cases) {
        for (int u = 0; u < 3; u++) {
            answer_mode = c.mode;
            SortArgs a;
            a.comparator = &fn;
            a.reverse = c.reverse;
            a.stable = c.stable;
            Cell s = sorted(text("dzcab", unit_number(u)), a);
            EXPECT_EQ(whole(s), c.expected) << UNIT_TEXTS[u];
        }
    }
    // With /all and /skip the function sees whole records as strings.
    answer_mode = Answer::RECORDS;
    seen.clear();
    SortArgs a;
    a.comparator = &fn;
    a.skip = 2;
    a.all = true;
    Cell s = sorted(text("b2a1a0"), a);
    EXPECT_EQ(whole(s), "a0a1b2");
    ASSERT_FALSE(seen.empty());
    // Every text handed to the comparator must be one whole record of two characters, not its key
    // alone and not the rest of the string.
    for (const std::string& r : seen) EXPECT_EQ(r.size(), 2u) << r;
    // Buffers moved by collections during the comparisons are found again.
    answer_mode = Answer::LESSER;
    collect_in_comparator = true;
    // Both settings are global to the collector, so their values are kept and put back below.
    // Leaving stress on would make later tests move every live buffer at each collection.
    bool stress = gc::stress, node_moves = gc::node_compaction;
    gc::stress = true;  // every collection moves every live buffer
    gc::node_compaction = false;  // buffers move here; moving nodes is the collector tests' business
    for (bool stable : {false, true}) {
        // The series is a rooted cell, as the call's argument on the data stack would be.
        gc::Rooted moving(text_of(U"q\u20ACwertyuiopasdfghjklzxcvbnm", 2));
        // The place of the buffer is noted before the sort. Without the check that it has changed,
        // the test could pass with no move at all and prove nothing about pointers held during a
        // comparison.
        uint32_t before = memory::node_slot(moving->data2);
        // The sort is called on the rooted cell itself. The helper used elsewhere takes a copy of
        // the cell, which would not be rooted while the comparator collects.
        string::sort(moving.get(), false, nullptr, &fn, nullptr, false, false, stable);
        EXPECT_NE(memory::node_slot(moving->data2), before) << "the buffer did move";
        EXPECT_EQ(points(moving.cell), std::u32string(U"abcdefghijklmnopqrstuvwxyz\u20AC"));
    }
    gc::stress = stress;
    gc::node_compaction = node_moves;
    collect_in_comparator = false;
    // none answers "before", which leaves a sorted input as it is.
    answer_mode = Answer::NONE_;
    a = {};
    a.comparator = &fn;
    a.stable = true;
    EXPECT_EQ(whole(sorted(text("abc"), a)), "abc");
}

// ---- inherited from series! --------------------------------------------------------------------------

TEST(StringInherited, ReverseRemoveAndPokeAtEveryWidth) {
    struct Case {
        const char* name;
        std::u32string text;
        int32_t part, skip;  // 0: absent
        std::u32string reversed;
    } cases[] = {
        {"all", U"ab\u20ACd", 0, 0, U"d\u20ACba"},
        {"part", U"ab\u20ACd", 3, 0, U"\u20ACbad"},
        {"skip", U"a1b2\U0001F6003", 0, 2, U"\U0001F6003b2a1"},
    };
    for (const Case& c : cases) {
        for (int unit : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << " unit " << unit);
            Cell s = text_of(c.text, unit);
            Cell part = integer(c.part), skip = integer(c.skip);
            // The action is looked up by the type of the cell and then called on that same cell,
            // as a call from the language would be. With a record size of 2 the records change
            // places but keep their inner order: "a1b2" would become "b2a1", not "2b1a".
            actions::get<A_REVERSE>(&s)(&s, c.part ? &part : nullptr, c.skip ? &skip : nullptr);
            EXPECT_EQ(points(s), c.reversed);
        }
    }
    for (int unit : {1, 2, 4}) {
        Cell s = at_head(text_of(U"ab\u00e9\u20ACz", unit), 1);
        Cell two = integer(2);
        // Two characters go from head 1 on, the b and the é, which leaves "a€z" in the buffer with
        // the head still at 1.
        actions::get<A_REMOVE>(&s)(&s, &two, nullptr);
        EXPECT_EQ(points(at_head(s, 0)), std::u32string(U"a\u20ACz"));
        Cell grin = chr(0x1F600);
        // The index counts from 1 at the head, not at the start of the buffer. With the head at 1,
        // index 2 is the z at position 2. The emoji needs 4 bytes, so the whole string is widened
        // while one character is replaced.
        actions::poke(&s, 2, &grin);
        EXPECT_EQ(points(at_head(s, 0)), std::u32string(U"a\u20AC\U0001F600"));
        EXPECT_EQ(unit_of(s), 4);
        Cell* picked = actions::get<A_PICK>(&s)(&s, 1, nullptr);
        ASSERT_TRUE(picked->is(TYPE_CHAR));
        EXPECT_EQ(picked->data2, 0x20ACu);
    }
}

// ---- swap, take ---------------------------------------------------------------------------------------

TEST(StringSwap, ExchangesHeadCharacters) {
    // The two strings have different widths and heads. The a string has to be widened to take in
    // the emoji, while the other keeps the characters around its head: "x" and "z" stay and just
    // the middle one changes.
    Cell a = text("abc"), b = at_head(text_of(U"x\U0001F600z", 4), 1);
    string::swap(&a, &b);
    EXPECT_EQ(points(a), std::u32string(U"\U0001F600bc"));
    EXPECT_EQ(unit_of(a), 4);
    EXPECT_EQ(points(at_head(b, 0)), std::u32string(U"xaz"));
    Cell t = at_head(text("ab"), 2), c = text("cd");
    string::swap(&t, &c);
    EXPECT_EQ(whole(t), "ab") << "nothing at a tail";
    EXPECT_EQ(utf8(c), "cd");
    Cell blk = block_of({integer(1)});
    EXPECT_EQ(raised([&] { string::swap(&a, &blk); }), "script/invalid-arg");
}

TEST(StringSwap, WithABinaryOnlyCharactersThatFitAByte) {
    auto bytes = [](uint8_t first) {
        uint32_t node = memory::new_bytes(4);
        memory::Buffer* b = memory::buffer_of(node);
        b->head_ptr()[0] = first;
        b->head_ptr()[1] = 'z';
        b->tail = b->offset + 2;
        return Cell{uint32_t(TYPE_BINARY), 0, node, 0};
    };
    Cell bin = bytes(0xFF), s = text_of(U"éx");
    string::swap(&s, &bin);
    EXPECT_EQ(points(s), std::u32string(U"ÿx"));
    // The exchange goes by code point: 0xFF becomes ÿ in the string, and é becomes the single byte
    // 0xE9 in the binary, not its two UTF-8 bytes.
    EXPECT_EQ(memory::buffer_of(bin.data2)->head_ptr()[0], 0xE9);
    // either way round, a wider character is refused and both series stay as they were
    for (bool binary_first : {true, false}) {
        // U+1F600 does not fit in a byte. Both values have to be checked before either is written,
        // or one series would already be changed when the error is raised.
        Cell b = bytes(0x41), w = text_of(U"😀€", 4);
        EXPECT_EQ(raised([&] { binary_first ? string::swap(&b, &w) : string::swap(&w, &b); }),
                  "script/invalid-arg");
        EXPECT_EQ(memory::buffer_of(b.data2)->head_ptr()[0], 0x41);
        EXPECT_EQ(points(w), std::u32string(U"😀€"));
    }
}

TEST(StringTake, OneCharacterIsAChar) {
    struct Case {
        std::u32string text;
        int32_t part;  // 0: no /part
        bool last;
        const char* taken;
        const char* left;
    } cases[] = {
        {U"abc", 0, false, "#a", "bc"},         {U"abc", 0, true, "#c", "ab"},
        {U"abc", 2, false, "ab", "c"},          {U"abc", 1, false, "a", "bc"},
        {U"abc", 2, true, "bc", "a"},           {U"", 0, false, "none", ""},
        {U"\U0001F600x", 0, false, "#\U0001F600", "x"},
    };
    for (const Case& c : cases) {
        for (int unit : {1, 2, 4}) {
            SCOPED_TRACE(c.taken);
            Cell s = text_of(c.text, unit);
            // Take writes what it took over its first cell. The second cell shares the buffer and
            // still has head 0, so it shows what is left after the removal.
            Cell r = s;
            Cell part = integer(c.part);
            string::take(&r, c.part ? &part : nullptr, false, c.last);
            EXPECT_EQ(shown(r), c.taken);
            // A given part makes the answer a string whatever its length: a part of 1 gives the
            // string "a", whereas no part gives the char.
            if (c.part) {
                EXPECT_TRUE(r.is(TYPE_STRING));
            }
            EXPECT_EQ(utf8(s), c.left);
        }
    }
}

// ---- trim ----------------------------------------------------------------------------------------------

TEST(StringTrim, EveryRefinement) {
    // Without refinements each line loses the blanks at both its ends, and line feeds at the end
    // shrink to one; /tail removes that one too. Blanks between words stay, the no-break space
    // included, though other Unicode spaces at the ends go. /lines turns each inner run of blanks
    // and line feeds into a single blank, and /all drops them.
    struct Case {
        const char* name;
        std::u32string text;
        bool head, tail, lines, all;
        const char* with;
        std::u32string expected;
    } cases[] = {
        {"ends", U"  a  b  ", false, false, false, false, nullptr, U"a  b"},
        {"line feeds at the end keep one", U"a  \n \n", false, false, false, false, nullptr, U"a\n"},
        {"tail keeps none", U"a  \n \n", false, true, false, false, nullptr, U"a"},
        {"head", U"  a  ", true, false, false, false, nullptr, U"a  "},
        {"tail", U"  a  ", false, true, false, false, nullptr, U"  a"},
        {"head and tail", U" \n a \n ", true, true, false, false, nullptr, U"a"},
        {"line ends", U"  x  \n   y  \n", false, false, false, false, nullptr, U"x\ny\n"},
        {"inner blank lines stay", U"x \n\n y", false, false, false, false, nullptr, U"x\n\ny"},
        {"unicode spaces", U"\u3000a\u00a0b\u2009", false, false, false, false, nullptr, U"a\u00a0b"},
        {"lines", U" a \n\t b  c ", false, false, true, false, nullptr, U"a b c"},
        {"all", U" a b\tc\n\rd", false, false, false, true, nullptr, U"abcd"},
        {"with", U"a-b_c-", false, false, false, false, "-_", U"abc"},
        {"with wide", U"\u20ACx\u20ACy", false, false, false, false, "\u20AC", U"xy"},
    };
    for (const Case& c : cases) {
        for (int unit : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << " unit " << unit);
            Cell s = text_of(c.text, unit);
            // This cell is built even when the row has no characters to remove; the null pointer
            // passed instead of its address is what tells trim that /with is absent.
            Cell with = text(c.with ? c.with : "");
            string::trim(&s, c.head, c.tail, false, c.lines, c.all, c.with ? &with : nullptr);
            EXPECT_EQ(points(s), c.expected);
        }
    }
}

TEST(StringTrim, FromTheHeadWithCharsAndErrors) {
    Cell s = at_head(text("xx  a  "), 2);
    string::trim(&s, false, false, false, false, false, nullptr);
    EXPECT_EQ(whole(s), "xxa") << "only the text from the head is trimmed";
    Cell banana = text("banana"), a = chr('a');
    string::trim(&banana, false, false, false, false, false, &a);
    EXPECT_EQ(utf8(banana), "bnn");
    // An integer given with /with is taken as a code point: 'b' is 98, so the letter b is removed,
    // not the digits of the number.
    Cell abc = text("abc"), b = integer('b');
    string::trim(&abc, false, false, false, false, false, &b);
    EXPECT_EQ(utf8(abc), "ac");
    EXPECT_EQ(raised([&] { string::trim(&abc, false, false, true, false, false, nullptr); }), "internal/not-done");
    Cell blk = block_of({});
    EXPECT_EQ(raised([&] { string::trim(&abc, false, false, false, false, false, &blk); }), "script/invalid-arg");
}

// ---- set operations -------------------------------------------------------------------------------------

TEST(StringSetOperations, RecordsJudgedByTheirFirstCharacter) {
    // Judging by the results, 8 keeps the first record of each key, 9 joins both texts without
    // repeats, 10 keeps keys found in both, 11 keeps those of the first not found in the second,
    // and 12 keeps those found in just one. Records come whole from where they were first met:
    // with size 2, op 10 gives "a1c3" and not "a8c9".
    struct Case {
        int32_t op;
        const char *a, *b;
        bool case_;
        int32_t skip;
        const char* expected;
    } cases[] = {
        {8, "abcab", nullptr, false, 0, "abc"},
        {8, "aAb", nullptr, false, 0, "ab"},
        {8, "aAb", nullptr, true, 0, "aAb"},
        {9, "ab", "bcA", false, 0, "abc"},
        {10, "abcd", "dbx", false, 0, "bd"},
        {11, "abcd", "Bx", false, 0, "acd"},
        {11, "abcd", "Bx", true, 0, "abcd"},
        {12, "abc", "bcd", false, 0, "ad"},
        {8, "a1b2a3", nullptr, false, 2, "a1b2"},
        {10, "a1b2c3", "c9a8", false, 2, "a1c3"},
    };
    for (const Case& c : cases) {
        for (int unit : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "op " << c.op << " " << c.a);
            Cell a = text(c.a, unit), b = text(c.b ? c.b : "", unit), skip = integer(c.skip);
            // This copy names the buffer the first argument had before the call. Its text must be
            // unchanged afterwards, so the result has to be built in another buffer.
            Cell original = a;
            string::set_operation(&a, c.b ? &b : nullptr, c.op, c.case_, c.skip ? &skip : nullptr);
            EXPECT_EQ(utf8(a), c.expected);
            EXPECT_TRUE(a.is(TYPE_STRING));
            EXPECT_EQ(utf8(original), c.a) << "the first argument's text stays";
        }
    }
    Cell f = text("aab", 1, TYPE_FILE), zero = integer(0);
    string::set_operation(&f, nullptr, 8, false, nullptr);
    EXPECT_TRUE(f.is(TYPE_FILE));
    EXPECT_EQ(raised([&] { string::set_operation(&f, nullptr, 8, false, &zero); }), "script/invalid-refine-arg");
}

// ---- make, to, paths ----------------------------------------------------------------------------------

TEST(StringMakeTo, Conversions) {
    ScratchNumbers numbers;
    Cell out;
    // For make a number is the room to reserve, not a text: 10 gives an empty string with space
    // for at least ten characters. The same kind of value given to the to action is formed
    // instead, so 12 becomes "12".
    Cell ten = integer(10);
    string::make(&out, &ten, TYPE_STRING);
    EXPECT_TRUE(out.is(TYPE_STRING));
    EXPECT_EQ(utf8(out), "");
    EXPECT_GE(memory::buffer_of(out.data2)->size, 10u);
    Cell minus = integer(-1), half = real(2.5);
    EXPECT_EQ(raised([&] { string::make(&out, &minus, TYPE_STRING); }), "script/out-of-range");
    string::make(&out, &half, TYPE_FILE);
    EXPECT_TRUE(out.is(TYPE_FILE));
    Cell n = none_cell();
    EXPECT_EQ(raised([&] { string::to(&out, &n, TYPE_STRING); }), "script/bad-to-arg");

    // A block is joined without blanks, and a string is taken from its head on, with the result
    // starting at index 0. A refinement loses its slash when it becomes a string but keeps it when
    // it becomes a file, so the target type matters and not just the source.
    struct Case {
        Cell spec;
        Type type;
        const char* expected;
    } cases[] = {
        {block_of({w("a"), integer(1), text("b")}), TYPE_STRING, "a1b"},
        {text("xy", 1, TYPE_FILE), TYPE_STRING, "xy"},
        {at_head(text("hello"), 2), TYPE_FILE, "llo"},
        {w("ref", TYPE_REFINEMENT), TYPE_STRING, "ref"},
        {w("ref", TYPE_REFINEMENT), TYPE_FILE, "/ref"},
        {w("word"), TYPE_STRING, "word"},
        {integer(12), TYPE_STRING, "12"},
    };
    for (Case& c : cases) {
        string::to(&out, &c.spec, c.type);
        EXPECT_EQ(out.type(), c.type);
        EXPECT_EQ(out.data1, 0u);
        EXPECT_EQ(utf8(out), c.expected);
    }
    Cell copied = text("abc");
    string::to(&out, &copied, TYPE_STRING);
    EXPECT_NE(out.data2, copied.data2) << "a copy";
    uint32_t node = memory::new_bytes(8);
    memory::Buffer* b = memory::buffer_of(node);
    const uint8_t bytes[] = {'x', 0xC3, 0xA9, 0xFF};
    std::memcpy(b->head_ptr(), bytes, 4);
    // Four bytes are stored but the tail is first set behind three, which leaves the 0xFF out and
    // makes valid UTF-8 for x and é. Moving the tail by one brings in the 0xFF, which can never
    // occur in UTF-8, and the same binary is refused.
    b->tail = b->offset + 3;
    Cell bin{uint32_t(TYPE_BINARY), 0, node, 0};
    string::to(&out, &bin, TYPE_STRING);
    EXPECT_EQ(points(out), std::u32string(U"x\u00e9"));
    b->tail = b->offset + 4;
    EXPECT_EQ(raised([&] { string::to(&out, &bin, TYPE_STRING); }), "access/invalid-utf8");
}

TEST(StringPaths, PickPokeAndSelect) {
    Cell path = block_of({});
    // Runs one path step on a copy of the cell, which eval_path overwrites with its answer. The
    // buffer is shared, so a value set through the copy shows up in s, and the later steps build
    // on it. A null value means reading.
    auto step = [&](Cell s, Cell element, Cell* value) {
        string::eval_path(&s, &element, value, &path, nullptr, nullptr, 0, false, false, true, false);
        return s;
    };
    Cell s = text("abc");
    EXPECT_EQ(shown(step(s, integer(2), nullptr)), "#b");
    EXPECT_EQ(shown(step(s, integer(5), nullptr)), "none");
    // A text as element works like select: B matches b when folded, and the answer is the
    // character behind it, c.
    EXPECT_EQ(shown(step(s, text("B"), nullptr)), "#c");
    Cell x = chr(0x20AC);
    EXPECT_EQ(shown(step(s, integer(2), &x)), "#\u20AC") << "setting answers the value";
    EXPECT_EQ(points(s), std::u32string(U"a\u20ACc"));
    Cell y = chr('Y');
    // The a stands at index 0, so the Y goes to index 1, over the € set by the step before.
    step(s, chr('a'), &y);
    EXPECT_EQ(points(s), std::u32string(U"aYc")) << "set after the element found";
    EXPECT_EQ(raised([&] { step(s, text("q"), &y); }), "script/bad-path-set");
    EXPECT_EQ(raised([&] { step(s, w("a"), nullptr); }), "script/invalid-path");
    // Reading beyond the tail answers none, as index 5 did above, but setting there is an error
    // because there is no character to replace.
    EXPECT_EQ(raised([&] { step(s, integer(9), &y); }), "script/out-of-range");
}

TEST(StringCase, UppercaseAndLowercaseThroughCasing) {
    // The width afterwards follows from the characters the new text needs. The é and its capital
    // both fit in one byte, so that string stays narrow. A part of 2 changes "he" and leaves "llo"
    // as it was.
    struct Case {
        std::u32string text;
        int32_t part;  // -1: all
        bool upper;
        std::u32string expected;
        int unit_after;
    } cases[] = {
        {U"hello", 2, true, U"HEllo", 1},
        {U"HELLO", -1, false, U"hello", 1},
        {U"\u00e9t\u00e9", -1, true, U"\u00c9T\u00c9", 1},
        {U"\u00ff", -1, true, U"\u0178", 2},  // its capital needs 2 bytes
        {U"\u0101\U00010428", -1, true, U"\u0100\U00010400", 4},
    };
    for (const Case& c : cases) {
        Cell s = text_of(c.text, 1);
        Cell part = integer(c.part);
        casing::change_case(&s, c.part >= 0 ? &part : nullptr, c.upper);
        EXPECT_EQ(points(s), c.expected);
        EXPECT_EQ(unit_of(s), c.unit_after);
    }
}

TEST(StringRow, OwnInheritedAndUnsupportedSlots) {
    EXPECT_EQ(datatype::action<A_APPEND>(TYPE_STRING), &string::append);
    EXPECT_EQ(datatype::action<A_TRIM>(TYPE_STRING), &string::trim);
    EXPECT_EQ(datatype::action<A_TAKE>(TYPE_STRING), &string::take);
    EXPECT_EQ(datatype::action<A_LENGTH_Q>(TYPE_STRING), &series::length_q);
    EXPECT_EQ(datatype::action<A_REMOVE>(TYPE_STRING), &series::remove);
    // These slots are empty in the row for string!, and the list must be kept in step with it.
    // Looking up one of them through the dispatcher, as the last lines do with A_PUT, raises an
    // error rather than giving back a null function.
    for (int slot : {A_SET_PATH, A_ADD, A_PUT, A_OPEN, A_READ, A_WRITE, A_DELETE})
        EXPECT_EQ(datatype::entry(TYPE_STRING, slot), nullptr) << slot;
    Cell s = text("ab");
    EXPECT_EQ(raised([&] { actions::get<A_PUT>(&s); }), "script/expect-arg");
}
