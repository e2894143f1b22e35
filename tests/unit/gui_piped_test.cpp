// Windows of the text GUI with standard input redirected (a pipe, a file, a
// CI job without a terminal): the keys come from the input, and the waiting
// loop ends once the input has ended and no timer can run code any more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_process.hpp"

using namespace kro::test;

namespace {

// Whether each text shows in out, in this order.
::testing::AssertionResult shows_in_order(const std::string& out, const std::vector<std::string>& texts) {
    // End of the last match. Texts therefore may not overlap, and a text listed twice has to
    // appear twice. An empty list succeeds without a search.
    size_t at = 0;
    for (const std::string& t : texts) {
        // The search is case-sensitive and takes the earliest match from that offset, so a text
        // that shows only before the previous match counts as missing.
        size_t found = out.find(t, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << t << "\" after offset " << at << " in:\n" << out;
        // Moving past the whole match matters when one text begins another. For {"dialog", "dialog
        // closed"} and an output of just "dialog closed", the first match ends at 6 and the second
        // search, from 6, fails as it should.
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

// One run of the program. The tables below fill it by position with braces, so changing the order
// of the fields means changing every case.
struct PipedCase {
    const char* what;
    std::string script;  // after the header
    // The bytes for standard input; the input ends after them. A \x escape takes in all hex digits
    // that follow it, so in "\x1b" a next character such as b or 4 would become part of the
    // escape; start a new literal there.
    std::string input;
    std::vector<std::string> shown;  // in this order
    // Looked for in the whole output, drawn frames included. A text here must differ from the
    // captions on screen: "go" can be absent while the button shows "Go" only because the case
    // differs.
    std::vector<std::string> absent;
};

// Runs the case's script with its input and checks what it printed.
void run_case(const PipedCase& c) {
    ScratchDir dir;
    // The header comes from here, so a case's script starts with its first statement and needs no
    // line end of its own.
    dir.file("s.kro", "Kro []\n" + c.script + "\n");
    long long start = now_ms();
    Outcome o = run_piped({"s.kro"}, c.input, dir.path, dir.path, LIGHT);
    // A failed ASSERT returns from run_case only, so the caller's loop still goes on to the next
    // case. After a timeout the output is cut short and the checks below would say little.
    ASSERT_FALSE(o.timed_out) << o.out;
    // The time covers the whole run, start of the process included, hence the wide bound in
    // milliseconds. It catches a view that does end, but long after its input.
    EXPECT_LT(now_ms() - start, 20000) << "the view must end soon after its input";
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(shows_in_order(o.out, c.shown));
    for (const std::string& a : c.absent) EXPECT_EQ(o.out.find(a), std::string::npos) << a << " in:\n" << o.out;
}

}  // namespace

TEST(GuiPiped, ViewsTakeTheirKeysFromTheInputAndEndWithIt) {
    // Shared by two cases that differ in input: one goes on from Enter to the button and Escape,
    // the other stops after Enter. The last print runs once view has returned, so "after" also
    // shows that the view ended.
    const std::string field_and_button =
        "view [f: field 20 on-enter [print [\"entered\" mold face/text]] "
        "button \"Go\" [print \"go\"]]\nprint [\"after\" mold f/text]";
    // Worked inputs. "a\r\nb\rc\nd\r\n\r\n" holds three CR LF pairs, one lone CR and one lone LF,
    // so 5 Enters; counting both halves of a pair would give 8. In "a\tb\x1b[Zc\x1b" the a goes to
    // f, Tab moves to g for b, Shift-Tab moves back to f for c, and Escape closes; a recorded Tab
    // would break the expected list. With exit-event-loop, the space must end the second view
    // before the first window's fortieth tick prints the absent text.
    const std::vector<PipedCase> cases = {
        {"no input at all: the window opens and the script goes on",
         "print \"before\"\nview [text \"x\"]\nprint \"after\"", "", {"before", " x ", "after"}, {}},
        {"keys typed, Enter, Tab to the button, space clicks it, Escape closes", field_and_button,
         "h\xC3\xA9llo\n\t \x1b", {"entered \"h\xC3\xA9llo\"", "go", "after \"h\xC3\xA9llo\""}, {}},
        {"input that ends without Escape ends the view all the same", field_and_button, "ab\n",
         {"entered \"ab\"", "after \"ab\""}, {"go"}},
        {"a CR LF line end is one Enter, a lone CR or LF one each",
         "n: 0\nview [field on-enter [n: n + 1]]\nprint [\"enters\" n]", "a\r\nb\rc\nd\r\n\r\n", {"enters 5"}, {}},
        {"a timer still running keeps the loop until its code closes the window",
         "n: 0\nview [text \"x\" rate 50 on-time [n: n + 1 if n = 3 [unview]]]\nprint [\"ticks\" n]", "",
         {"ticks 3"}, {}},
        {"a timer whose ticks no code hears does not keep the loop once the input has ended",
         "view [text \"x\" rate 50 base rate 1]\nprint \"after\"", "", {"after"}, {}},
        {"ticks heard by the face's panel keep the loop until its code closes the window",
         "n: 0\nview [panel [text \"x\" rate 50] on-time [n: n + 1 if n = 3 [unview]]]\nprint [\"ticks\" n]", "",
         {"ticks 3"}, {}},
        {"ticks heard by an event function the program registered keep the loop too",
         "n: 0\ninsert-event-func 'ticks [if event/type = 'time [set 'n n + 1 if n = 3 [unview]] none]\n"
         "view [text \"x\" rate 50]\nprint [\"ticks\" n]",
         "", {"ticks 3"}, {}},
        {"a dialog opened by a key takes the keys after it",
         "view [button \"A\" [view [field on-enter [print [\"dialog\" face/text]]] print \"back\"]]\n"
         "print \"done\"",
         " xy\n\x1b", {"dialog xy", "back", "done"}, {}},
        {"view/no-wait leaves the input to the script",
         "view/no-wait [field]\nprint [\"read\" mold input]\nunview", "line\n", {"read \"line\""}, {}},
        {"what follows the key that closed a window is for the code after it",
         "view [f: field on-enter [unview]]\nprint [\"first\" mold f/text]\n"
         "view [g: field on-enter [unview]]\nprint [\"second\" mold g/text]\nprint [\"rest\" mold input]",
         "one\ntwo\nthree\n", {"first \"one\"", "second \"two\"", "rest \"three\""}, {}},
        {"with CR LF line ends each window takes one line; input keeps the console's CR",
         "view [f: field on-enter [unview]]\nprint [\"first\" mold f/text]\n"
         "view [g: field on-enter [unview]]\nprint [\"second\" mold g/text]\nprint [\"rest\" mold input]",
         "one\r\ntwo\r\nthree\r\n", {"first \"one\"", "second \"two\"", "rest \"three^M\""}, {}},
        {"what follows the key that closed a dialog is for the window under it",
         "view [button \"A\" [view [field on-enter [unview]] print \"back\"] "
         "field on-enter [print [\"main\" face/text]]]",
         " xy\n\tmain\n", {"back", "main main"}, {}},
        {"the windows whose views the end of the loop took down leave the screen; one is viewed again once",
         "w1: view/no-wait [text \"first\"]\nview [text \"second\"]\n"
         "print [\"closed\" length? system/view/screens/1/pane system/view/platform/all-windows-closed?]\nview/no-wait w1\n"
         "print [\"windows\" length? system/view/screens/1/pane]\nunview/only w1\n"
         "print [\"left\" length? system/view/screens/1/pane]",
         "", {"closed 0 true", "windows 1", "left 0"}, {}},
        {"a Tab or Shift-Tab that moves the focus reaches neither the face it leaves nor the one it goes to",
         "keys: copy []\n"
         "view [field on-key [append keys reduce ['f event/key]] field on-key [append keys reduce ['g event/key]]]\n"
         "print [\"keys\" mold keys]",
         "a\tb\x1b[Zc\x1b", {"keys [f #\"a\" g #\"b\" f #\"c\"]"}, {}},
        {"a dialog viewed from a face's on-create comes first; the window it was made in opens after it",
         // ticks slower than a pass under the sanitizers, so that each window is drawn before its tick closes it
         "view [button \"main\" on-create [view [text \"dialog\" rate 4 on-time [unview]] print \"dialog closed\"] "
         "button \"Bee\" rate 4 on-time [print \"main ticks\" unview]]\nprint \"main closed\"",
         "", {"dialog", "dialog closed", "  Bee", "main ticks", "main closed"}, {"Error"}},
        {"Escape in such a dialog closes the window being made too",
         "view [button \"main\" on-create [view [field] print \"dialog closed\"] button \"Bee\"]\nprint \"after\"",
         "\x1b", {"dialog closed", "after"}, {"Error", "  Bee"}},
        {"unview in a face's on-created closes the window being shown: no face after it is made",
         "view [button \"a\" on-created [unview] button \"b\" on-create [print \"b made\"]]\n"
         "print [\"after\" length? system/view/screens/1/pane]",
         "", {"after 0"}, {"b made", "Error"}},
        {"a window one of whose faces cannot be shown is not left in the screen's pane",
         "w: make face! [type: 'window size: 10x3 pane: reduce [make face! [type: 'base size: 2x1] \"bad\"]]\n"
         "print [\"failed\" error? try [view w]]\nprint [\"windows\" length? system/view/screens/1/pane]",
         "", {"failed true", "windows 0"}, {}},
        {"closing a dialog opened without waiting leaves the window under it open",
         "view [button \"A\" [view/no-wait [button \"c\" [print \"dialog closes\" unview]]] "
         "field on-enter [print [\"main\" face/text]]]\nprint \"main closed\"",
         "  \txy\n\x1b", {"dialog closes", "main xy", "main closed"}, {}},
        {"exit-event-loop outside any loop leaves the next window's end to end its loop",
         "n: 0\nsystem/view/platform/exit-event-loop\n"
         "view/no-wait [text \"first\" rate 10 on-time [n: n + 1 if n = 40 [print \"ticks ran out\" unview/all]]]\n"
         "view [button \"x\" [unview]]\nprint \"second closed\"\nunview/all",
         " ", {"second closed"}, {"ticks ran out"}},
        {"a modal window viewed again that way does not disable itself",
         "w1: view/no-wait/flags [text \"first\"] [modal]\nview [text \"second\"]\nview/no-wait w1\n"
         "print [\"enabled\" w1/enabled?]\nunview/all",
         "", {"enabled true"}, {}},
    };
    for (const PipedCase& c : cases) {
        // The checks fail on lines inside run_case, which are the same for all cases; the trace
        // adds which case it was.
        SCOPED_TRACE(c.what);
        run_case(c);
    }
}

TEST(GuiPiped, TheConsoleGivesTheLinesAfterAViewToItsWindowUntilItCloses) {
    ScratchDir home;
    // No script is named, so the console reads its code from the same input as the window. The
    // first line opens the view, "abc" and its Enter go to the field, whose handler closes the
    // window, and the last line has to reach the console again to give 42.
    Outcome o = run_piped({}, "view [field on-enter [print [\"got\" face/text] unview]]\nabc\nprint 6 * 7\n",
                          home.path, "", LIGHT);
    ASSERT_FALSE(o.timed_out) << o.out;
    EXPECT_EQ(o.status, 0) << o.out;
    // The match of "got abc" stops before its line end, which leaves that newline for the start of
    // "\n42\n". The newlines make 42 a line by itself.
    EXPECT_TRUE(shows_in_order(o.out, {"got abc", "\n42\n"}));
}

TEST(GuiPiped, WhatAHandlerPrintsStaysOnTheTerminalTheFramesAreDrawnOn) {
    // Input from a file, the frames on a terminal: the frame drawn after a
    // print goes below the printed line instead of over it, and beside a
    // fullscreen window the print goes to the normal screen.
    for (bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "fullscreen" : "inline");
        ScratchDir dir;
        // The first literal is wrapped in std::string because two literals cannot be joined with
        // +. The handler prints on tick 2 and closes on tick 6, which leaves ticks in between for
        // the window to go on after the print.
        std::string script = dir.file("s.kro", std::string("Kro []\nn: 0\nview/flags [text \"frame\" rate 20 on-time [") +
                                                   "n: n + 1 if n = 2 [print \"printed\"] if n = 6 [unview]]] " +
                                                   (fullscreen ? "[fullscreen]" : "[]") + "\nprint \"after\"\n");
        // An empty file: the input has ended from the start, and the timer alone keeps the window
        // open.
        std::string keys = dir.file("keys", "");
        PtySession s({script}, dir.path, 24, 80, dir.path, LIGHT, "", keys);
        // Here an ASSERT leaves the test itself, so a failure in the inline pass skips the
        // fullscreen one.
        ASSERT_TRUE(s.started());
        // Printed after the view returns, so by then the output holds all that the window drew.
        ASSERT_TRUE(s.wait_for("after")) << s.screen();
        EXPECT_EQ(s.wait_exit(), 0);
        // The output as sent, escape sequences included, which the search below relies on;
        // screen_row gives the rows as they ended up.
        const std::string& out = s.screen();
        if (fullscreen) {
            size_t printed = out.find("printed");
            // The last switch away from the alternate screen (1049l) at or before the printed
            // text.
            size_t left = out.rfind("\x1b[?1049l", printed);
            ASSERT_NE(left, std::string::npos) << out;
            // Both searches must meet the same next switch to the alternate screen (1049h), so
            // none lies between leaving it and the print. With a leave at 100, an enter at 110,
            // the print at 120 and an enter at 150, they would give 110 and 150 and fail.
            EXPECT_EQ(out.find("\x1b[?1049h", left), out.find("\x1b[?1049h", printed)) << out;
        } else {
            std::string rows;
            // The row count is the height given to PtySession. The added newline lets a text such
            // as "printed\n" match only at the end of a row; a frame drawn over the printed line
            // would leave no such row.
            for (int r = 0; r < 24; r++) rows += s.screen_row(r) + "\n";
            EXPECT_TRUE(shows_in_order(rows, {"printed\n", " frame\n", "after\n"})) << out;
        }
    }
}

TEST(GuiPiped, AReadInAHandlerGetsTheNextLineTheWindowHasNotUsed) {
    // The space presses the button; its handler reads the line after it, and
    // the window goes on with the input that follows that line.
    const std::vector<PipedCase> cases = {
        {"input-stdin, once and again: each press reads the line after it",
         "view [button \"r\" [print [\"got\" mold input-stdin]]]\nprint \"done\"", " hello\n world\n",
         {"got \"hello\"", "got \"world\"", "done"}, {"got \"\""}},
        {"read-stdin takes the bytes after the key; the window reads on after them",
         "view [button \"r\" [b: make binary! 8 read-stdin b 3 print [\"bytes\" mold to-string b]]]",
         " abc ", {"bytes \"abc\"", "bytes \"\""}, {}},
        {"ask reads the line after the key, then the window takes the keys after it",
         "view [button \"r\" [print [\"asked\" mold ask \"? \"]] f: field on-enter [print [\"field\" f/text]]]",
         " one\n\ttwo\n", {"asked \"one\"", "field two"}, {}},
        {"CR LF line ends: the read gets one line, as the console's input does, the window the next",
         "view [field on-enter [print [\"got\" mold input-stdin]]]", "a\r\none\r\nb\r\ntwo\r\n",
         {"got \"one^M\"", "got \"two^M\""}, {"got \"\"", "b^M"}},
        {"the console after the window gets what the window left",
         "view [button \"r\" [print [\"got\" mold input-stdin] unview]]\nprint [\"rest\" mold input]",
         " first\nsecond\n", {"got \"first\"", "rest \"second\""}, {}},
    };
    // In " abc " the first space presses the button, the read takes the 3 bytes abc, and the
    // second space presses again with nothing left, hence "". With CR LF, Enter must use up both
    // bytes: an LF left behind would make the read return an empty line, the absent "got \"\"".
    // The ^M in the expected texts is a caret and an M, as mold writes a CR.
    for (const PipedCase& c : cases) {
        SCOPED_TRACE(c.what);
        run_case(c);
    }
}
