// Terminal input of the text back-end: bytes to keys, mouse actions and
// cursor answers, sequences split across passes, and bytes that are no text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/terminal_input.hpp"

using namespace kro::tui;

namespace {

// Every action as a short text, for tables.
class Recorder : public InputSink {
public:
    // Turns the action into one string such as "key special -20 ctrl", so tables can compare plain
    // text. Special keys have negative codes, and the word "special" keeps them apart from
    // characters.
    void key(const KeyAction& k) override {
        std::string s = "key ";
        s += k.special ? "special " : "";
        s += std::to_string(k.code);
        s += modifiers(k.flags);
        got.push_back(s);
    }
    // Prints the kind, the button for a press or release, the wheel's direction, the cell, the
    // modifiers and then the held buttons. Expected strings must keep that order, as in "move 2,0
    // mid-down alt-down".
    void mouse(const MouseAction& m) override {
        // Indexed by the value of MouseKind, so these names must stay in the order of that enum.
        static const char* kinds[] = {"press", "release", "move", "wheel"};
        std::string s = kinds[int(m.kind)];
        if (m.kind == MouseKind::press || m.kind == MouseKind::release) {
            s += ' ';
            s += std::to_string(m.button);
        }
        // Just the sign of delta is kept: a value of zero or below reads as -1, and the size of a
        // step is not checked.
        if (m.kind == MouseKind::wheel) s += m.delta > 0 ? " +1" : " -1";
        s += ' ';
        s += std::to_string(int(m.x));
        s += ',';
        s += std::to_string(int(m.y));
        s += modifiers(m.flags);
        // Held buttons are added here and not in modifiers(), which key() shares, so a key's text
        // never shows them.
        if (m.flags & FLAG_DOWN) s += " down";
        if (m.flags & FLAG_MID_DOWN) s += " mid-down";
        if (m.flags & FLAG_ALT_DOWN) s += " alt-down";
        got.push_back(s);
    }
    void cursor_report(int row, int column) override {
        got.push_back("cursor " + std::to_string(row) + "," + std::to_string(column));
    }
    // The order is fixed as ctrl, shift, alt, whatever order the bits have. An expected string
    // "shift ctrl" could never match.
    static std::string modifiers(uint32_t f) {
        std::string s;
        if (f & FLAG_CONTROL) s += " ctrl";
        if (f & FLAG_SHIFT) s += " shift";
        if (f & FLAG_ALT) s += " alt";
        return s;
    }
    // Grows with each action until someone clears it; Decoder::pass does so before it decodes.
    std::vector<std::string> got;
};

using Events = std::vector<std::string>;

// Drives an InputDecoder the way a frame loop would, with a clock the test controls. The decoder
// stays the same from one pass to the next, so open sequences, held buttons and a pending CR carry
// over.
struct Decoder {
    // Must stay declared before d, which is bound to it on construction. The decoder reads it to
    // place mouse rows and writes it when a cursor answer arrives.
    int frame_row = 0;
    InputDecoder d{frame_row};
    Recorder r;
    int64_t now = 0;  // the passes' clock: a frame's time from one to the next
    // One pass with these bytes.
    Events pass(const std::string& bytes) {
        // Without this the result would repeat the actions of earlier passes.
        r.got.clear();
        d.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        d.decode(r, now);
        // The clock moves after the decode, so a fresh Decoder runs its first pass at 0 ms, its
        // second at 33 and its third at 66.
        now += 33;
        return r.got;
    }
    // The bytes in one pass, then, long enough later, a pass with nothing
    // new (which decides whatever was left open).
    Events all(const std::string& bytes) {
        Events e = pass(bytes);
        // Added to the 33 ms that pass() has already counted, this puts the empty pass beyond the
        // wait for a cut character, so even that is decided.
        now += InputDecoder::CUT_CHARACTER_WAIT_MS;
        Events more = pass("");
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
};

// One table row: the bytes go in together, and expected holds the actions of that pass followed by
// those of the closing empty pass.
struct Case {
    const char* what;
    std::string bytes;
    Events expected;
};

void check_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new decoder for each row keeps a held button or a trailing CR in one row from changing
        // the next.
        Decoder d;
        EXPECT_EQ(d.all(c.bytes), c.expected);
        // Whatever the bytes were, nothing may stay in the buffer once the closing pass has
        // decided it.
        EXPECT_EQ(d.d.pending(), 0u);
    }
}

// Kept as a separate string because a hex escape takes in every hex digit after it: "\x1ba" would
// be read as a single escape, not as ESC and the letter a.
const std::string ESC = "\x1b";

// CR, LF and the pair CR LF each give one Enter. In "a\r\nb\n\n\r" the pair counts once and the
// three line ends after b count singly, which makes four. ESC directly before a character takes
// that character with it and yields no key, while the character after that is decoded as usual.
TEST(GuiInputDecoding, TextAndControlKeys) {
    check_table({
        {"letter", "a", {"key 97"}},
        {"two letters", "ab", {"key 97", "key 98"}},
        {"two-byte character", "\xC3\xA9", {"key 233"}},
        {"three-byte character", "\xE4\xB8\xAD", {"key 20013"}},
        {"four-byte character", "\xF0\x9F\x98\x80", {"key 128512"}},
        {"Backspace as DEL", "\x7f", {"key 127"}},
        {"Backspace as BS", "\x08", {"key 127"}},
        {"line feed is Enter", "\n", {"key 13"}},
        {"carriage return is Enter", "\r", {"key 13"}},
        {"and a CR LF line end one Enter", "a\r\nb\n\n\r", {"key 97", "key 13", "key 98", "key 13", "key 13", "key 13"}},
        {"Tab", "\t", {"key 9"}},
        {"Ctrl-C is a byte", "\x03", {"key 3"}},
        {"Ctrl-Space gives no key", std::string("\0", 1), {}},
        {"Escape alone", ESC, {"key 27"}},
        {"Escape twice", ESC + ESC, {"key 27", "key 27"}},
        {"Alt with a letter gives nothing", ESC + "a", {}},
        {"the key after an Alt letter is kept", ESC + "az", {"key 122"}},
        {"Alt with a wide character gives nothing", ESC + "\xE4\xB8\xAD" "b", {"key 98"}},
        {"Alt with Enter gives nothing", ESC + "\r" "c", {"key 99"}},
    });
}

// The modifier parameter is one more than a sum of shift 1, alt 2 and ctrl 4, so 6 means 5 = 4 +
// 1, ctrl and shift. Well-formed sequences that name no key are consumed whole and silently. In
// ESC O 2 x, however, no key matches, so just ESC O is dropped and "2" and "x" come through as
// typed.
TEST(GuiInputDecoding, CursorEditingAndFunctionKeys) {
    check_table({
        {"up", ESC + "[A", {"key special -20"}},
        {"down", ESC + "[B", {"key special -21"}},
        {"right", ESC + "[C", {"key special -22"}},
        {"left", ESC + "[D", {"key special -23"}},
        {"end", ESC + "[F", {"key special -24"}},
        {"home", ESC + "[H", {"key special -25"}},
        {"home as 1~", ESC + "[1~", {"key special -25"}},
        {"end as 4~", ESC + "[4~", {"key special -24"}},
        {"insert", ESC + "[2~", {"key special -26"}},
        {"delete", ESC + "[3~", {"key special -27"}},
        {"page up", ESC + "[5~", {"key special -28"}},
        {"page down", ESC + "[6~", {"key special -29"}},
        {"F1 SS3", ESC + "OP", {"key special -31"}},
        {"F4 SS3", ESC + "OS", {"key special -34"}},
        {"F1 as 11~", ESC + "[11~", {"key special -31"}},
        {"F5", ESC + "[15~", {"key special -35"}},
        {"F6", ESC + "[17~", {"key special -36"}},
        {"F10", ESC + "[21~", {"key special -40"}},
        {"F11", ESC + "[23~", {"key special -41"}},
        {"F12", ESC + "[24~", {"key special -42"}},
        {"no F-key at 16~ or 22~", ESC + "[16~" + ESC + "[22~", {}},
        {"application-mode up", ESC + "OA", {"key special -20"}},
        {"keypad Enter", ESC + "OM", {"key 13"}},
        {"Shift-F1 with its modifier after O", ESC + "O2P", {"key special -31 shift"}},
        {"Ctrl-Up with its modifier after O", ESC + "O5A" "x", {"key special -20 ctrl", "key 120"}},
        {"Alt-O before a digit and a letter that make no key", ESC + "O2x", {"key 50", "key 120"}},
        {"Linux console F1", ESC + "[[A", {"key special -31"}},
        {"back-tab is Tab with shift", ESC + "[Z", {"key 9 shift"}},
        {"Ctrl-Up", ESC + "[1;5A", {"key special -20 ctrl"}},
        {"Shift-Down", ESC + "[1;2B", {"key special -21 shift"}},
        {"Alt-Right", ESC + "[1;3C", {"key special -22 alt"}},
        {"Ctrl-Shift-End", ESC + "[1;6F", {"key special -24 ctrl shift"}},
        {"Ctrl-Delete", ESC + "[3;5~", {"key special -27 ctrl"}},
        {"Shift-F1", ESC + "[1;2P", {"key special -31 shift"}},
        {"Shift-F3 (no cursor answer asked)", ESC + "[1;2R", {"key special -33 shift"}},
        {"Ctrl-F5", ESC + "[15;5~", {"key special -35 ctrl"}},
        {"CSI P alone is no key", ESC + "[P", {}},
        {"unknown final", ESC + "[5x", {}},
        {"answers to queries never asked", ESC + "[?1;2c" + ESC + "[>0;10;1c", {}},
        {"focus reports", ESC + "[I" + ESC + "[O", {}},
        {"more than four parameters", ESC + "[1;2;3;4;5A", {}},
        {"sub-parameters", ESC + "[1:5A", {}},
        {"keys after keys", ESC + "[A" "x" + ESC + "[B", {"key special -20", "key 120", "key special -21"}},
    });
}

TEST(GuiInputDecoding, PastedTextAndStrings) {
    check_table({
        {"bracketed paste: the markers go, the text stays", ESC + "[200~hi\nyo" + ESC + "[201~",
         {"key 104", "key 105", "key 13", "key 121", "key 111"}},
        {"device control string skipped", ESC + "P1$r0m" + ESC + "\\x", {"key 120"}},
        {"operating system command ended by BEL", ESC + "]11;rgb:0/0/0\x07y", {"key 121"}},
        {"operating system command ended by ST", ESC + "]0;t" + ESC + "\\z", {"key 122"}},
        {"an escape inside a string cancels it", ESC + "Pab" + ESC + "[A", {"key special -20"}},
    });
}

// Bytes that can't belong to a valid character are replaced one by one: E0 80 AF gives three
// replacements. A valid beginning that merely lacks its end, such as E4 B8, gives one for the
// whole piece. A broken escape sequence gives none, and the byte that broke it is decoded afresh.
TEST(GuiInputDecoding, BytesThatAreNoText) {
    // 65533 is U+FFFD, the Unicode replacement character.
    const std::string R = "key 65533";
    check_table({
        {"continuation byte alone", "\x80" "a", {R, "key 97"}},
        {"byte that never leads", "\xFF", {R}},
        {"C0 and C1 lead bytes (overlong)", "\xC0\xAF" "\xC1\xBF", {R, R, R, R}},
        {"lead byte before ASCII", "\xC3" "a", {R, "key 97"}},
        {"overlong three-byte form", "\xE0\x80\xAF", {R, R, R}},
        {"surrogate half", "\xED\xA0\x80", {R, R, R}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"character cut for good", "\xE4\xB8", {R}},
        {"sequence broken by ESC", ESC + "[1" + ESC + "[A", {"key special -20"}},
        {"sequence broken by a character", ESC + "[1\xC3\xA9", {"key 233"}},
        {"sequence broken by a control", ESC + "[12\r", {"key 13"}},
        {"lone ESC O", ESC + "O", {}},
        {"ESC O and a modifier, then nothing", ESC + "O5", {"key 53"}},
    });
}

// Reports count cells from 1 and actions from 0, so 5;3 becomes 4,2. In the button code the low
// two bits pick the button, 4 is shift, 8 alt, 16 ctrl, 32 motion and 64 the wheel: 20 = 16 + 4 is
// button 0 with ctrl and shift. Without the "<" marker the code is 32 higher, so 35 means 3, a
// release. X10 adds 32 to the coordinates too: "%" is 37, hence column 5.
TEST(GuiInputDecoding, MouseReports) {
    check_table({
        {"SGR press and release", ESC + "[<0;5;3M" + ESC + "[<0;5;3m", {"press 0 4,2", "release 0 4,2"}},
        {"the same press twice: press, then a move with the button held", ESC + "[<0;5;3M" + ESC + "[<0;6;3M",
         {"press 0 4,2", "move 5,2 down"}},
        {"drag reports carry the motion bit", ESC + "[<0;1;1M" + ESC + "[<32;2;1M" + ESC + "[<0;2;1m",
         {"press 0 0,0", "move 1,0 down", "release 0 1,0"}},
        {"middle and right buttons", ESC + "[<1;1;1M" + ESC + "[<2;2;1M" + ESC + "[<34;3;1M",
         {"press 1 0,0", "press 2 1,0", "move 2,0 mid-down alt-down"}},
        {"plain motion", ESC + "[<35;10;5M", {"move 9,4"}},
        {"wheel up and down", ESC + "[<64;3;4M" + ESC + "[<65;3;4M", {"wheel +1 2,3", "wheel -1 2,3"}},
        {"horizontal wheel ignored", ESC + "[<66;1;1M" + ESC + "[<67;1;1M", {}},
        {"modifiers", ESC + "[<4;1;1M" + ESC + "[<8;1;1m" + ESC + "[<20;1;1M",
         {"press 0 0,0 shift", "release 0 0,0 alt", "press 0 0,0 ctrl shift"}},
        {"a release without its press", ESC + "[<2;7;7m", {"release 2 6,6"}},
        {"a first press after start is a press", ESC + "[<0;2;2M", {"press 0 1,1"}},
        {"two parameters are no report", ESC + "[<0;5M", {}},
        {"four parameters are no report", ESC + "[<0;5;3;1M", {}},
        {"extended encoding without the marker", ESC + "[32;5;3M" + ESC + "[35;5;3M" + ESC + "[67;6;3M",
         {"press 0 4,2", "release 0 4,2", "move 5,2"}},
        {"X10 encoding", ESC + "[M %#" + ESC + "[M@&#" + ESC + "[M#&#" "k",
         {"press 0 4,2", "move 5,2 down", "release 0 5,2", "key 107"}},
        {"huge coordinates are held to a bound", ESC + "[<35;99999999999;1M", {"move 99998,0"}},
    });
}

TEST(GuiInputDecoding, MouseRowsCountFromTheFrameAndCursorAnswersMoveIt) {
    Decoder d;
    // With this set, a row and column ending in R is taken as a cursor answer; the plain decoder
    // below ignores the same bytes.
    d.d.accept_any_cursor_report(true);
    EXPECT_EQ(d.all(ESC + "[12;40R"), (Events{"cursor 11,39"}));
    // The answer's row 12 counts from 1, so the decoder stores 11 in the caller's own variable.
    EXPECT_EQ(d.frame_row, 11);
    EXPECT_EQ(d.d.cursor_row(), 11);
    EXPECT_EQ(d.d.cursor_column(), 39);
    // Screen row 14 is 13 counted from 0, and 13 less the frame row 11 leaves row 2.
    EXPECT_EQ(d.all(ESC + "[<0;5;14M"), (Events{"press 0 4,2"}));
    // Changed behind the decoder's back: the next report must use the new value, so row 3 is again
    // row 2 of the frame.
    d.frame_row = 0;
    EXPECT_EQ(d.all(ESC + "[<0;5;3m"), (Events{"release 0 4,2"}));

    // Not asked for: the same bytes are no answer, and ESC [ 1 ; 2 R is Shift-F3.
    Decoder plain;
    EXPECT_EQ(plain.all(ESC + "[12;40R"), Events{});
    EXPECT_EQ(plain.frame_row, 0);
}

TEST(GuiInputDecoding, SequencesSplitAcrossPassesDecodeOnce) {
    Decoder d;
    EXPECT_EQ(d.pass("\xE4"), Events{});
    EXPECT_TRUE(d.d.incomplete());
    EXPECT_EQ(d.pass("\xB8\xAD"), (Events{"key 20013"}));
    EXPECT_FALSE(d.d.incomplete());
    EXPECT_EQ(d.pass("a\r"), (Events{"key 97", "key 13"}));
    // Enter was already reported when the CR ended the last pass. The decoder has to remember that
    // CR across passes, or this LF would give a second Enter.
    EXPECT_EQ(d.pass("\nb"), (Events{"key 98"}));  // the rest of the CR LF

    EXPECT_EQ(d.pass("x" + ESC + "[<0;5"), (Events{"key 120"}));
    EXPECT_EQ(d.d.pending(), 6u);  // the open part alone, moved to the front
    EXPECT_EQ(d.pass(";3M"), (Events{"press 0 4,2"}));
    EXPECT_EQ(d.d.pending(), 0u);

    // An ESC that ends a pass waits for the next: it may start a sequence.
    EXPECT_EQ(d.pass(ESC), Events{});
    EXPECT_EQ(d.pass("[A"), (Events{"key special -20"}));

    // A read of many keys at once (a long paste, a flood of pointer moves)
    // that ends inside a sequence: that sequence waits for its rest too.
    Decoder f;
    std::string flood;
    for (int i = 0; i < 3000; i++) flood += ESC + "[A";
    Events ups = f.pass(flood + ESC + "[<35;5");
    EXPECT_EQ(ups.size(), 3000u);
    EXPECT_EQ(ups.back(), "key special -20");
    EXPECT_EQ(f.pass(";3M"), (Events{"move 4,2"}));
    // One that stays open that long never ends: it is decided with what it
    // holds, and what follows it is decoded.
    EXPECT_EQ(f.pass(ESC + "P" + std::string(3000, 'x')), Events{});
    EXPECT_EQ(f.pass(std::string(2000, 'y') + ESC + "\\z"), (Events{"key 122"}));
    // Here 5002 bytes are open at once, which is past what the decoder lets wait. The pass decides
    // them without any quiet pass, and the x's come out as keys.
    Events long_string = f.pass(ESC + "P" + std::string(5000, 'x'));
    // Stops the test here if nothing came, since back() on an empty vector is undefined.
    ASSERT_FALSE(long_string.empty());
    EXPECT_EQ(long_string.back(), "key 120");
    EXPECT_EQ(f.d.pending(), 0u);

    // Every byte in a pass of its own gives what all bytes in one pass give.
    const std::string stream = "a\xC3\xA9" + ESC + "[1;5C" + ESC + "[<0;5;3M" + ESC + "[<0;5;3m" + ESC + "OQ" +
                               ESC + "]0;t\x07" + ESC + "[3~\xF0\x9F\x98\x80" + ESC + "[Z";
    // The two decoders must not share state. The bytewise one gets no closing empty pass, so the
    // stream has to end with a complete sequence, as ESC [ Z does.
    Decoder whole, bytewise;
    Events expected = whole.all(stream);
    Events got;
    for (char c : stream) {
        Events e = bytewise.pass(std::string(1, c));
        got.insert(got.end(), e.begin(), e.end());
    }
    EXPECT_EQ(got, expected);
    // Guards against both ways agreeing on too little: a, the two-byte character, Ctrl-Right,
    // press, release, F2, Delete, the four-byte character and back-tab make nine, and the command
    // string adds none.
    EXPECT_EQ(expected.size(), 9u);
}

// Unlike a cut character, an open escape sequence is decided by the first pass without new bytes,
// here just 33 ms later. An unfinished control sequence is dropped, while an unfinished string
// returns its text as keys.
TEST(GuiInputDecoding, AnOpenSequenceWithoutMoreBytesIsDecidedAndSwallowsNothing) {
    struct Stale {
        const char* what;
        std::string open;
        Events when_decided;
    };
    const Stale cases[] = {
        {"cut CSI", ESC + "[1;5", {}},
        {"Alt-[", ESC + "[", {}},
        {"Alt-O", ESC + "O", {}},
        {"Alt-P is no device control string", ESC + "P", {}},
        {"an unfinished string gives its text back", ESC + "]ab", {"key 97", "key 98"}},
    };
    for (const Stale& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d;
        EXPECT_EQ(d.pass(c.open), Events{});
        EXPECT_TRUE(d.d.incomplete());
        EXPECT_EQ(d.pass(""), c.when_decided);
        EXPECT_EQ(d.d.pending(), 0u);
        // An ordinary key afterwards must arrive at once, which shows that no sequence is still
        // open to take it in.
        EXPECT_EQ(d.pass("q"), (Events{"key 113"}));
    }
}

// The bytes of one character may come in separate reads with quiet passes
// between them: the character waits for them, for a while.
TEST(GuiInputDecoding, ACutCharacterWaitsForItsBytesThroughQuietPasses) {
    const int64_t WAIT = InputDecoder::CUT_CHARACTER_WAIT_MS;
    {
        SCOPED_TRACE("the rest comes after quiet passes");
        Decoder d;
        EXPECT_EQ(d.pass("x\xC3"), (Events{"key 120"}));
        // These quiet passes run 33, 66 and 99 ms after the lead byte, still within the wait.
        for (int i = 0; i < 3; i++) EXPECT_EQ(d.pass(""), Events{});
        EXPECT_EQ(d.pass("\xA9"), (Events{"key 233"}));
        EXPECT_EQ(d.d.pending(), 0u);
    }
    {
        SCOPED_TRACE("four bytes in three reads, each within the wait of the one before");
        Decoder d;
        EXPECT_EQ(d.pass("\xF0"), Events{});
        // The clock stood at 33, so the quiet pass runs at WAIT - 7, just before the character
        // would be given up.
        d.now += WAIT - 40;
        EXPECT_EQ(d.pass(""), Events{});
        EXPECT_EQ(d.pass("\x9F\x98"), Events{});
        // The second read came at WAIT + 26 and this quiet pass runs at 2 * WAIT + 19, again 7 ms
        // short. Measured from the first byte the wait would be long over, so new bytes must start
        // it anew.
        d.now += WAIT - 40;
        EXPECT_EQ(d.pass(""), Events{});
        EXPECT_EQ(d.pass("\x80"), (Events{"key 128512"}));
    }
    {
        SCOPED_TRACE("no more bytes for the whole wait: one replacement character");
        Decoder d;
        EXPECT_EQ(d.pass("\xE4\xB8"), Events{});
        d.now += WAIT;
        // The two bytes held are one cut character and so give one replacement, not two.
        EXPECT_EQ(d.pass(""), (Events{"key 65533"}));
        EXPECT_EQ(d.d.pending(), 0u);
        EXPECT_EQ(d.pass("q"), (Events{"key 113"}));
    }
    {
        SCOPED_TRACE("a key instead of the rest decides it at once");
        Decoder d;
        EXPECT_EQ(d.pass("\xC3"), Events{});
        EXPECT_EQ(d.pass(""), Events{});
        // "a" can't continue the character, so there is nothing left to wait for: the cut byte is
        // replaced first and the key follows in the same pass.
        EXPECT_EQ(d.pass("a"), (Events{"key 65533", "key 97"}));
    }
    {
        SCOPED_TRACE("Alt with a cut character waits the same way");
        Decoder d;
        EXPECT_EQ(d.pass(ESC + "\xC3"), Events{});
        EXPECT_EQ(d.pass(""), Events{});
        // The late byte completes the character that belongs to Alt, which gives no key. Only z is
        // left.
        EXPECT_EQ(d.pass("\xA9z"), (Events{"key 122"}));
    }
    {
        SCOPED_TRACE("a lone ESC is still the Escape key after one quiet pass");
        Decoder d;
        EXPECT_EQ(d.pass(ESC), Events{});
        // The long wait is for cut characters alone. Applied to ESC, it would delay the Escape
        // key.
        EXPECT_EQ(d.pass(""), (Events{"key 27"}));
    }
}

// A key handler that runs an inner event loop: it reads, decodes and clears
// the same buffer while the outer decode is under way.
class InnerLoop : public InputSink {
public:
    // Holds a reference, so the decoder must outlive the sink.
    explicit InnerLoop(InputDecoder& d) : d_(d) {}
    void key(const KeyAction& k) override {
        got.push_back(char(k.code));
        // Re-enters for this one letter. The inner bytes contain no "a", so the nesting stops at
        // one level.
        if (k.code == 'a') {
            // Empties the shared buffer while the outer decode still has "b" and an open mouse
            // report to handle. Those must survive the call.
            d_.clear();
            // One finished key, then a sequence left open, so that the inner decode also has
            // something to keep.
            const uint8_t more[] = {'x', 0x1b, '['};
            d_.append(more, sizeof more);
            d_.decode(*this);
        }
    }
    void mouse(const MouseAction&) override {}
    std::string got;

private:
    InputDecoder& d_;
};

// The outer decode reports a, whose handler decodes x before it returns; then the outer one goes
// on with b. That gives "axb", with neither decode losing or repeating the other's bytes.
TEST(GuiInputDecoding, AnInnerLoopInAKeyHandlerLeavesTheOuterDecodeWhole) {
    int row = 0;
    InputDecoder d(row);
    InnerLoop sink(d);
    const std::string outer = "ab\x1b[<0;1";
    d.append(reinterpret_cast<const uint8_t*>(outer.data()), outer.size());
    d.decode(sink);
    EXPECT_EQ(sink.got, "axb");
    // Both open parts wait: the outer one (6 bytes) first, then the inner one.
    EXPECT_TRUE(d.incomplete());
    // Six bytes of the outer report, ESC [ < 0 ; 1, and two of the inner sequence, ESC [.
    EXPECT_EQ(d.pending(), 8u);
}

TEST(GuiInputDecoding, ClearingForgetsOpenSequences) {
    Decoder d;
    d.pass(ESC + "[<0;1");
    d.d.clear();
    EXPECT_EQ(d.d.pending(), 0u);
    EXPECT_FALSE(d.d.incomplete());
    // With its beginning forgotten, the rest of the report is ordinary text: ";", "1" and "M".
    EXPECT_EQ(d.pass(";1M"), (Events{"key 59", "key 49", "key 77"}));
}

}  // namespace
