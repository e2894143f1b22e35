// Windows of the text GUI as a person meets them on a terminal: the kro
// executable runs a script on a pseudo-terminal, keys are typed, and what the
// terminal is sent is read back. Ctrl-C as a key while a window waits and as
// an interrupt while a handler runs, the focus a window opens with, disabled
// faces that never hold the keys, the requesters on a terminal of 80 x 24,
// clicks in a fullscreen window, ask, prin and call in a handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "console_process.hpp"

using namespace kro::test;

namespace {

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A script run on a terminal of 80 x 24, in a folder of its own.
class Session : public ScratchDir, public PtySession {
public:
    explicit Session(const std::string& script) : PtySession({write(script)}, path, 24, 80, path, LIGHT) {}

    ::testing::AssertionResult shows(const std::string& text) {
        if (wait_for(text)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << screen();
    }
    ::testing::AssertionResult typed(const std::string& keys, const std::string& text) {
        type(keys);
        return shows(text);
    }
    // The keys typed, the program ends with this status and the terminal's
    // modes and cursor as they were.
    ::testing::AssertionResult ends(const std::string& keys, int status) {
        type(keys);
        int got = wait_exit();
        if (got != status)
            return ::testing::AssertionFailure() << "status " << got << ", not " << status << ":\n" << screen();
        if (!same_modes(modes(), initial_modes())) return ::testing::AssertionFailure() << "the modes were left changed";
        size_t hidden = screen().rfind("\x1b[?25l");
        if (hidden != std::string::npos && screen().find("\x1b[?25h", hidden) == std::string::npos)
            return ::testing::AssertionFailure() << "the cursor was left hidden";
        return ::testing::AssertionSuccess();
    }

private:
    std::string write(const std::string& script) { return file("s.kro", "Kro []\n" + script + "\n"); }
};

const std::string ESC = "\x1b";

TEST(GuiSession, HelpOfAnImageOnATerminalShowsItInAWindow) {
    // (without a terminal it tells the image's size: a window would take the
    // lines of redirected input that follow as its keys)
    Session s("zs-img: make image! 3x1 help zs-img print \"after help\"");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("\u2584\u2584\u2584"));
    EXPECT_EQ(s.screen().find("after help"), std::string::npos);
    ASSERT_TRUE(s.typed(ESC, "after help"));
    EXPECT_EQ(s.screen().find("size: 3x1"), std::string::npos);
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, CtrlCIsAKeyWhileTheWindowWaitsAndStopsAHandlerThatLoops) {
    Session s(R"(view [
        button "key" on-key [if event/key = #"^C" [print "Ctrl-C key"]]
        button "loop" [print "looping" forever []]
    ])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("loop"));
    // Each time the frame comes back after the print, the handler is over.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(s.typed("\x03", "Ctrl-C key"));
        ASSERT_TRUE(s.shows("loop"));
    }
    // Ctrl-C at once after the handler started: it has not run a moment yet.
    ASSERT_TRUE(s.typed("\t ", "looping"));
    EXPECT_TRUE(s.ends("\x03", 128 + SIGINT));
}

TEST(GuiSession, CtrlCStopsADialogsHandlerToo) {
    // Code that goes on after a dialog it opened has closed can be interrupted.
    Session s(R"(view [button "open" [
        view [button "close" [unview]]
        print "dialog closed"
        forever []
    ]])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("open"));
    ASSERT_TRUE(s.typed(" ", "close"));
    ASSERT_TRUE(s.typed(" ", "dialog closed"));
    EXPECT_TRUE(s.ends("\x03", 128 + SIGINT));
}

TEST(GuiSession, EscapeClosesTheWindowWhenTheAwakeFunctionFails) {
    // An error, a throw (with a catch waiting outside the window) or a break
    // out of the program's awake: each event counts as not done, and the
    // Escape that is the terminal's one way out of a window still closes it.
    for (const char* awake : {"[1 / 0]", "[throw 1]", "[throw/name 1 'x]", "[break]"}) {
        Session s(std::string("system/view/awake: func [e] ") + awake +
                  "\nprint catch [view [button \"knob\"] \"caught nothing\"]\nprint \"closed\"");
        ASSERT_TRUE(s.started()) << awake;
        ASSERT_TRUE(s.shows("knob")) << awake;
        ASSERT_TRUE(s.typed(" ", "knob")) << awake;
        ASSERT_TRUE(s.typed(ESC, "closed")) << awake;
        EXPECT_NE(s.screen().find("caught nothing"), std::string::npos) << awake;
        EXPECT_TRUE(s.ends("", 0)) << awake;
    }
}

TEST(GuiSession, TheFaceAWindowOpensWithHasTheFocus) {
    // A text list holding the focus from the start shows its first item
    // selected: Down goes to the second.
    Session s(R"(view [
        text-list data ["a" "b" "c"] on-focus [print "list focused"] on-change [print ["changed to" face/selected]]
    ])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("list focused"));
    ASSERT_TRUE(s.typed(ESC + "[B", "changed to 2"));
    EXPECT_TRUE(s.ends(ESC, 0));
}

TEST(GuiSession, SettingARadioRedrawsTheOneItClears) {
    // Space sets the second radio; the first one's mark turns empty on the screen too.
    Session s(R"(view [radio "r1" data true radio "r2" on-change [print "r2 set"]])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("\u25C9 r1"));
    ASSERT_TRUE(s.typed("\t ", "r2 set"));
    EXPECT_TRUE(s.shows("\u25CB r1"));
    EXPECT_TRUE(s.ends(ESC, 0));
}

TEST(GuiSession, EachClickOrSpaceOnARadioOrCheckRunsItsChangeActorOnce) {
    Session s(R"(system/view/platform/mouse-event?: true
        n: [0 0]
        view/flags [below
            radio "r" on-change [n/1: n/1 + 1 print ["radio" n/1]]
            check "c" on-change [n/2: n/2 + 1 print ["check" n/2]]
        ] [fullscreen]
        print ["changes" mold n])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("c"));
    const std::string radio = ESC + "[<0;2;2M" + ESC + "[<0;2;2m", check = ESC + "[<0;2;4M" + ESC + "[<0;2;4m";
    ASSERT_TRUE(s.typed(radio, "radio 1"));
    ASSERT_TRUE(s.typed(check, "check 1"));
    ASSERT_TRUE(s.typed(" ", "check 2"));
    ASSERT_TRUE(s.typed(radio, "radio 2"));
    ASSERT_TRUE(s.typed(ESC, "changes"));
    EXPECT_TRUE(s.shows("[2 2]"));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, DisabledFacesNeverHoldTheKeys) {
    // The first focusable face is disabled: the field after it takes the keys.
    // A button that disables itself leaves Tab and Escape working.
    Session s(R"(view [
        button "off" disabled
        f: field "ab" on-change [print ["typed" face/text]]
        button "self" [face/enabled?: false print "self off"]
    ])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("self"));
    ASSERT_TRUE(s.typed("c", "typed abc"));
    ASSERT_TRUE(s.typed("\t ", "self off"));
    ASSERT_TRUE(s.typed("\td", "typed abcd"));
    EXPECT_TRUE(s.ends(ESC, 0));
}

TEST(GuiSession, AListThatLosesTheFocusNoLongerMarksItsLine) {
    Session s(R"(view [text-list data ["a" "b"] button "B" on-focus [print "B focused"] on-key [print "B key"]])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows(ESC + "[7ma"));
    ASSERT_TRUE(s.typed("\t", "B focused"));
    ASSERT_TRUE(s.typed("x", "B key"));
    const std::string& out = s.screen();
    size_t from = out.rfind("B focused"), to = out.rfind("B key");
    EXPECT_EQ(out.substr(from, to - from).find(ESC + "[7ma"), std::string::npos);
    EXPECT_TRUE(s.ends(ESC, 0));
}

TEST(GuiSession, RequestersFitAnEightyByTwentyFourTerminal) {
    // The frame is cut to the terminal's rows: what lies below never shows.
    struct Case {
        const char* call;
        const char* button;
    } cases[] = {{"request-file", " Open "}, {"request-dir", " OK "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Session s(std::string("print [\"result\" mold ") + c.call + "]");
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.shows("Selected:"));
        ASSERT_TRUE(s.shows(c.button));
        ASSERT_TRUE(s.shows(" Cancel "));
        ASSERT_TRUE(s.typed(ESC, "result none"));
        EXPECT_TRUE(s.ends("", 0));
    }
}

TEST(GuiSession, AFullscreenWindowTakesClicksWhereverAPrintLeftTheCursor) {
    // The terminal answers that the cursor stands on row 12 after each print;
    // the frame still starts on the first row of the alternate screen.
    Session s(R"(system/view/platform/mouse-event?: true
        out: copy []
        view/flags [below button "a" [append out "a" print "printed"] button "b" [append out "b" print "printed"]] [fullscreen]
        print ["clicked" mold out])");
    s.cursor_reply_row = 12;
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("b"));
    ASSERT_TRUE(s.typed(ESC + "[<0;2;2M" + ESC + "[<0;2;2m", "printed"));
    ASSERT_TRUE(s.shows(" b"));
    s.type(ESC + "[<0;2;4M" + ESC + "[<0;2;4m");
    ASSERT_TRUE(s.typed(ESC, "clicked"));
    EXPECT_TRUE(s.shows("[\"a\" \"b\"]"));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, APrintBesideAWindowThatDoesNotWaitAsksNothingOfTheTerminal) {
    // A window of view/no-wait polled by do-events/no-wait: the terminal is not
    // taken, so nothing would read an answer to a cursor query; the terminal
    // would echo it and leave it to the shell after the script.
    Session s(R"(view/no-wait [f: field on-enter [print ["entered" face/text]]]
        print "ready"
        loop 250 [do-events/no-wait wait 0.02 if f/text = "abc" [break]]
        print "polled"
        wait 0.2
        unview)");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("ready"));
    ASSERT_TRUE(s.typed("abc\r", "polled"));
    EXPECT_TRUE(s.ends("", 0));
    const std::string& out = s.screen();
    size_t entered = out.find("entered abc");
    ASSERT_NE(entered, std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[6n", entered), std::string::npos) << out.substr(entered);
    EXPECT_EQ(out.find(";1R", entered), std::string::npos) << "an answer echoed:\n" << out.substr(entered);
}

TEST(GuiSession, KeysTypedWhileAKeysHandlerWaitsComeAfterThatKey) {
    // The handler of w waits; a and b, typed meanwhile, must not reach the
    // field before the w whose handler is still running (the field showed "abw").
    Session s(R"(seen: copy ""
        view [text "go" f: field 10 on-key-down [
            append seen event/key
            if event/key = #"w" [print "waiting" loop 100 [wait 0.02 if find seen #"b" [break]] print "waited"]
        ] on-enter [print ["text" f/text] unview]])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("go"));
    ASSERT_TRUE(s.typed("w", "waiting"));
    ASSERT_TRUE(s.typed("ab", "waited"));
    ASSERT_TRUE(s.typed("\r", "text wab"));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, AHandlerThatWaitsStillHearsTheKeysOfAButton) {
    // Space on a button starts work that waits for a key to stop it: the key
    // reaches the button while the work runs.
    Session s(R"(stop?: false
        view [b: button "job" on-key-down [if event/key = #"s" [stop?: true]] [
            print "working"
            loop 250 [wait 0.02 if stop? [break]]
            print either stop? ["stopped"] ["ran out"]
            unview
        ]])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("job"));
    ASSERT_TRUE(s.typed(" ", "working"));
    ASSERT_TRUE(s.typed("s", "stopped"));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, AskInAHandlerLeavesTheWindowItsKeys) {
    // The edit of the line ends; the window still gets each key as it is typed.
    Session s(R"(view [
        button "ask" [print ["got" ask "name? "]]
        field "f" on-change [print ["field" face/text]]
    ])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("ask"));
    ASSERT_TRUE(s.typed(" ", "name? "));
    ASSERT_TRUE(s.typed("bob\r", "got bob"));
    ASSERT_TRUE(s.typed("\tz", "field fz"));
    EXPECT_TRUE(s.ends(ESC, 0));
}

TEST(GuiSession, APlainReadInAHandlerTakesATypedLineAndGivesTheWindowBack) {
    // The line is echoed as typed and Enter ends it; the window then has its
    // keys again. Answers to the window's cursor requests never reach the
    // line, whether the terminal sends them at once or late: held back until
    // the terminal is in line mode, or cut there (the start taken in raw mode).
    struct Case {
        const char* name;
        const char* read;  // the code that reads, giving a string
        size_t late;       // bytes of the answers held back until line mode
    };
    const Case cases[] = {
        {"input-stdin", "input-stdin", 0},
        {"read-stdin", "(b: copy #{} read-stdin b 20 trim/tail to string! b)", 0},
        {"input-stdin, answers late", "input-stdin", SIZE_MAX},
        {"input-stdin, an answer cut", "input-stdin", 3},
        {"read-stdin, an answer cut", "(b: copy #{} read-stdin b 20 trim/tail to string! b)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(std::string(R"(view [button "read" [prin "line: " print ["got" mold )") + c.read +
                  R"(]] f: field "f" on-change [print ["field" face/text]]])");
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.shows("read"));
        s.hold_answers(c.late);
        ASSERT_TRUE(s.typed(" ", "line: "));
        // keys typed before the read has the line mode would be typed ahead, unechoed
        ASSERT_TRUE(s.wait_modes([](const termios& t) { return (t.c_lflag & ICANON) != 0; }));
        s.release_answers();
        ASSERT_TRUE(s.typed("hello", "hello"));
        ASSERT_TRUE(s.typed("\r", "got \"hello\"\r\n"));
        ASSERT_TRUE(s.typed("\tz", "field fz"));
        EXPECT_TRUE(s.ends(ESC, 0));
    }
}

TEST(GuiSession, AnswersThatComeAfterTheWindowClosedNeverReachTheScriptsRead) {
    // The handler's print asks where the cursor is; the answer, held back
    // until the script's read has the terminal in line mode, is not its text.
    Session s(R"(view [button "close" [print "closing" unview]]
        print ["got" mold input-stdin])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("close"));
    s.hold_answers(SIZE_MAX);
    ASSERT_TRUE(s.typed(" ", "closing"));
    ASSERT_TRUE(s.wait_modes([](const termios& t) { return (t.c_lflag & ICANON) != 0; }));
    s.release_answers();
    ASSERT_TRUE(s.typed("hello\r", "got \"hello\""));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, TextAHandlerWritesStaysAboveTheFrame) {
    // Printed without a line end, or written by a program the handler runs:
    // the frame is drawn again from the line below the text, not over it.
    for (const char* handler : {R"(prin "abc")", R"(call/wait "echo abc")"}) {
        SCOPED_TRACE(handler);
        Session s(std::string(R"(view [text "T" button "p" [)") + handler + "]]");
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.shows(" T"));
        ASSERT_TRUE(s.typed(" ", "abc"));
        ASSERT_TRUE(s.shows(" T"));
        const std::string& out = s.screen();
        size_t at = out.rfind("abc") + 3;
        size_t frame = out.find("\x1b[0J", at);
        ASSERT_NE(frame, std::string::npos);
        std::string between = out.substr(at, frame + 1 - at);  // with the clear's ESC
        EXPECT_NE(between.find("\r\n"), std::string::npos) << between;
        EXPECT_EQ(between.find("A\x1b"), std::string::npos) << between;
        EXPECT_TRUE(s.ends(ESC, 0));
    }
}

TEST(GuiSession, ClicksLandOnTheFaceShownWhenAPrintScrolledAFrameAtTheBottom) {
    // The frame stands on the terminal's last rows: each print below it
    // scrolls the screen, and the frame is drawn again lower than the cursor
    // answer says it starts.
    Session s(R"(system/view/platform/mouse-event?: true
        loop 30 [print "filler"]
        view [button "b1" [print "got b1"] return button "b2" [print "got b2"]]
        print "closed")");
    s.answers_from_screen = true;
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("b2"));
    auto click = [&](const std::string& face, const std::string& printed) {
        int row = -1;
        for (int r = 0; r < 24; r++)
            if (s.screen_row(r).rfind(" " + face, 0) == 0) row = r;
        if (row < 0) return ::testing::AssertionFailure() << "no " << face << " in:\n" << s.screen();
        std::string at = "3;" + std::to_string(row + 1);
        return s.typed(ESC + "[<0;" + at + "M" + ESC + "[<0;" + at + "m", printed);
    };
    for (const char* face : {"b1", "b2", "b2", "b1"}) {
        SCOPED_TRACE(face);
        ASSERT_TRUE(click(face, std::string("got ") + face));
        ASSERT_TRUE(s.shows("b2"));
    }
    EXPECT_TRUE(s.ends(ESC, 0));
}

TEST(GuiSession, AWindowSeesTheTerminalsSizeWhenTheTerminalWasResizedBeforeIt) {
    Session s(R"(ask "go? "
        view [text "x" rate 20 on-time [print ["screen" system/view/screens/1/size] unview]]
        print ["after" system/view/screens/1/size])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("go? "));
    s.resize(30, 100);
    ASSERT_TRUE(s.typed("\r", "screen 100x30"));
    ASSERT_TRUE(s.shows("after 100x30"));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, PrinsOfTwoHandlersShareTheirLine) {
    // The second handler's text goes on after the first's, as it would with
    // no window below; a print that ends its line leaves the frame below.
    Session s(R"(n: 0 view [text "T" button "p" [prin "ab" if 2 = n: n + 1 [print "!"]]])");
    s.answers_from_screen = true;
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows(" T"));
    auto row_of = [&](const std::string& text) {
        for (int r = 0; r < 24; r++)
            if (s.screen_row(r) == text) return r;
        return -1;
    };
    int first = -1;
    for (const char* shown : {"ab", "abab!"}) {
        ASSERT_TRUE(s.typed(" ", "ab"));
        ASSERT_TRUE(s.shows(" T"));
        int r = row_of(shown);
        ASSERT_GE(r, 0) << shown << " in:\n" << s.screen();
        if (first < 0) first = r;
        EXPECT_EQ(r, first) << shown;
    }
    // The frame (a blank row, then the text face's) is drawn again below.
    int r = row_of("abab!");
    EXPECT_EQ(s.screen_row(r + 2).rfind(" T", 0), 0u) << s.screen_row(r + 2);
    EXPECT_TRUE(s.ends(ESC, 0));
}

}  // namespace

TEST(GuiSession, AFaultyDrawBlockIsReportedOnceWhileTheWindowRedraws) {
    // Each key typed in the field redraws the frame; the base's draw block
    // fails the same way every time and is reported once, the face still shown.
    Session s(R"(view [field "f" on-change [print ["now" face/text]] base "B" draw [pen red nonsense]])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("B"));
    ASSERT_TRUE(s.typed("x", "now fx"));
    ASSERT_TRUE(s.typed("y", "now fxy"));
    ASSERT_TRUE(s.typed("z", "now fxyz"));
    ASSERT_TRUE(s.shows(" fxyz"));  // the frame drawn again after the print
    const std::string& out = s.screen();
    size_t first = out.find("nonsense");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("nonsense", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("B", out.rfind("now fxyz")), std::string::npos) << out;
    EXPECT_TRUE(s.ends(ESC, 0));
}

TEST(GuiSession, PrinAtThePromptLeavesNoBlankLineAboveAWindow) {
    // The line typed after the prin ends its line: the frame starts on the
    // line below the typed command, not one further down.
    ScratchDir home;
    PtySession s({}, home.path, 24, 80, home.path, LIGHT);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.wait_for(">> "));
    s.type("prin \"abc\"\r");
    ASSERT_TRUE(s.wait_for("abc"));
    ASSERT_TRUE(s.wait_for(">> "));
    s.type("view [text \"T\" button \"q\" [unview]]\r");
    ASSERT_TRUE(s.wait_for(" T"));
    size_t typed = s.screen().rfind("[unview]]") + 9;
    std::string between = s.screen().substr(typed, s.screen().find(" T", typed) - typed);
    EXPECT_EQ(std::count(between.begin(), between.end(), '\n'), 2) << between;
    s.type(ESC);
    ASSERT_TRUE(s.wait_for(">> "));
}

TEST(GuiSession, WhatAFullscreenHandlerPrintsIsKeptOnTheNormalScreen) {
    // Printed off the alternate screen, where it would sit beside the frame
    // and be gone at exit; the frame comes back after it.
    Session s(R"(view/flags [text "T" button "p" [print "from handler"]] [fullscreen] print "after")");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows(" T"));
    ASSERT_TRUE(s.typed(" ", "from handler"));
    ASSERT_TRUE(s.shows(" T"));
    ASSERT_TRUE(s.typed(ESC, "after"));
    const std::string& out = s.screen();
    size_t printed = out.find("from handler");
    size_t left = out.rfind("\x1b[?1049l", printed);
    ASSERT_NE(left, std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[?1049h", left), out.find("\x1b[?1049h", printed)) << out;
    EXPECT_NE(out.find(" T", out.find("\x1b[?1049h", printed)), std::string::npos) << out;
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, TheScreenFaceHasTheSizeOfTheTerminalTheScriptStartsOn) {
    // The screen face is made once, when the library is built; each start
    // gives it the size of its own terminal, and a change event it did not
    // take leaves its state as the making left it.
    struct Case {
        int rows, cols;
        const char* expected;
    } cases[] = {{24, 80, "80x24 0"}, {41, 132, "132x41 0"}, {7, 33, "33x7 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScratchDir dir;
        std::string script = dir.file("s.kro", "Kro []\nprint [\"size:\" system/view/screens/1/size system/view/screens/1/state/2]\n");
        PtySession s({script}, dir.path, c.rows, c.cols, dir.path, LIGHT);
        ASSERT_TRUE(s.started());
        EXPECT_EQ(s.line_after("size: "), c.expected);
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

TEST(GuiSession, ASignalThatEndsTheProgramGivesTheTerminalBack) {
    // Not only the usual terminating signals: any whose default action ends
    // the process leaves a fullscreen window with its modes, screen and
    // mouse reporting put back.
    for (int sig : {SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(sig);
        Session s(R"(system/view/platform/mouse-event?: true
            view/flags [text "T"] [fullscreen])");
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.shows(" T"));
        ::kill(s.pid(), sig);
        EXPECT_TRUE(s.ends("", 128 + sig));
        const std::string& out = s.screen();
        for (const char* mode : {"1049", "1000", "1006"}) {
            size_t on = out.rfind(std::string("\x1b[?") + mode + "h");
            ASSERT_NE(on, std::string::npos) << mode;
            EXPECT_NE(out.find(std::string("\x1b[?") + mode + "l", on), std::string::npos) << mode;
        }
    }
}

TEST(GuiSession, ASignalTheProgramWasStartedIgnoringLeavesTheWindowAlone) {
    // Ignored when the program started, it ends nothing: the window goes on
    // with the terminal as it had it.
    struct sigaction ignore{}, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &saved), 0);
    Session s(R"(view [button "knob" [print "pressed"]] print "closed")");
    ::sigaction(SIGUSR1, &saved, nullptr);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("knob"));
    ::kill(s.pid(), SIGUSR1);
    ASSERT_TRUE(s.typed(" ", "pressed"));
    EXPECT_EQ(s.modes().c_lflag & ICANON, 0u) << "the window's keys are still read one by one";
    ASSERT_TRUE(s.typed(ESC, "closed"));
    EXPECT_TRUE(s.ends("", 0));
}

namespace {

// The console at its prompt on a terminal of 80 x 24, in a folder of its own,
// for keys typed fast across the hand-over of the terminal to a window and back.
class Prompt : public ScratchDir, public PtySession {
public:
    Prompt() : PtySession({}, path, 24, 80, path, LIGHT) {}
    ::testing::AssertionResult shows(const std::string& text) {
        if (wait_for(text)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << screen();
    }
    // Started, at its first prompt.
    ::testing::AssertionResult ready() {
        if (!started()) return ::testing::AssertionFailure() << "not started";
        return shows(">> ");
    }
    // Quits at the next prompt as asked: no key left over stands in the way.
    ::testing::AssertionResult quits() {
        type("quit\r");
        int got = wait_exit();
        if (got == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "status " << got << ":\n" << screen();
    }
};

const std::string FIELD_WINDOW = R"(view [f: field "abc" button "Q" [unview]])";

}  // namespace

TEST(GuiTypeAhead, KeysTypedBeforeTheWindowDrawsAreItsAndKeysAfterItClosesAreTheConsoles) {
    // All typed at once: the window's field gets "x", Tab and Space press "Q",
    // and the command after it runs at the console's prompt. Whoever read the
    // keys first, none may reach the wrong reader or be dropped.
    struct Case {
        const char* name;
        std::string command;  // opens the window
        std::string file;     // a script the command runs, when there is one
    };
    const Case cases[] = {
        {"at the prompt", FIELD_WINDOW, ""},
        {"from a script", "do %w.kro", "Kro []\n" + FIELD_WINDOW + "\n"},
        {"after code that runs a while", "wait 0.4 " + FIELD_WINDOW, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prompt p;
        if (!c.file.empty()) p.file("w.kro", c.file);
        ASSERT_TRUE(p.ready());
        p.type(c.command + "\rx\t print [\"text:\" f/text]\r");
        EXPECT_EQ(p.line_after("text: "), "abcx") << p.screen();
        // the console reads its keys on: nothing typed earlier is left over
        p.type("print 6 * 7\r");
        EXPECT_EQ(p.line_after("42"), "") << p.screen();
        EXPECT_TRUE(p.quits());
    }
}

TEST(GuiTypeAhead, KeysTypedWhileCodeRunsThenAWindowOpensAreItsInOrder) {
    // Typed while the command still computes, before the window exists: the
    // terminal holds them as a line then, Enter included.
    Prompt p;
    ASSERT_TRUE(p.ready());
    p.type("wait 0.6 " + FIELD_WINDOW + "\r");
    ASSERT_TRUE(p.shows(FIELD_WINDOW));
    p.type("xy\t print [\"text:\" f/text]\r");
    EXPECT_EQ(p.line_after("text: "), "abcxy") << p.screen();
    EXPECT_TRUE(p.quits());
}

TEST(GuiTypeAhead, AnAskInAHandlerAndADialogTakeTheKeysTypedForThemInTurn) {
    // Space presses the first button; the keys after it are for what that
    // opens (an ask, a dialog with a field), then for the window again, then
    // for the console: all typed in one go.
    struct Case {
        const char* name;
        std::string window;
        std::string keys;
        std::string printed;  // after "got: "
        int pause_ms = 0;     // between the first Space and the keys after it
    };
    const Case cases[] = {
        {"ask", R"(view [button "ask" [a: ask "name? "] f: field "f" button "Q" [unview]])", " bob\r\tz\t ",
         R"("bob" "fz")"},
        {"input", R"(view [button "in" [a: input] f: field "f" button "Q" [unview]])", " 12\r\t3\t ", R"("12" "f3")"},
        // read as plain lines, the terminal given back to its line mode for them
        {"input-stdin", R"(view [button "in" [a: input-stdin] f: field "f" button "Q" [unview]])", " hello\r\tz\t ",
         R"("hello" "fz")"},
        {"read-stdin",
         R"(view [button "in" [b: copy #{} read-stdin b 3 a: to string! b] f: field "f" button "Q" [unview]])",
         " abc\r\tz\t ", R"("abc" "fz")"},
        {"dialog",
         R"(view [button "open" [view [g: field "d" button "C" [a: g/text unview]]] f: field "f" button "Q" [unview]])",
         " x\t \ty\t ", R"("dx" "fy")"},
        // typed while the handler computes, before its dialog exists
        {"dialog after code that runs a while",
         R"(view [button "open" [t: now/precise until [0:0:0.6 < difference now/precise t]
             view [g: field "d" button "C" [a: g/text unview]]] f: field "f" button "Q" [unview]])",
         " x\t \ty\t ", R"("dx" "fy")", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prompt p;
        ASSERT_TRUE(p.ready());
        p.type(c.window + "\r" + c.keys.substr(0, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
        p.type(c.keys.substr(1) + "print [\"got:\" mold a mold f/text]\r");
        EXPECT_EQ(p.line_after("got: "), c.printed) << p.screen();
        EXPECT_TRUE(p.quits());
    }
}

TEST(GuiTypeAhead, CtrlCTypedBeforeTheWindowDrawsIsItsKey) {
    // It must not wait for the console's prompt, where it would end the console.
    Prompt p;
    ASSERT_TRUE(p.ready());
    p.type(R"(view [button "key" on-key [if event/key = #"^C" [print ["Ctrl-C" "key"]]] button "Q" [unview]])"
           "\r\x03");
    ASSERT_TRUE(p.shows("Ctrl-C key"));
    p.type("\t print [\"still\" \"here\"]\r");
    EXPECT_EQ(p.line_after("still here"), "") << p.screen();
    EXPECT_TRUE(p.quits());
}

TEST(GuiTypeAhead, CtrlCAtAnAskInAHandlerStopsTheCodeNotTheConsole) {
    // However long the handler ran before its ask: the ask waits for the user,
    // and Ctrl-C there is its key, as at any ask of running code.
    Prompt p;
    ASSERT_TRUE(p.ready());
    p.type(R"(view [button "ask" [wait 0.3 print ["got" ask append "q" "?>"]] button "Q" [unview]])"
           "\r");
    // (the window has its keys by then, however it takes them)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.type(" ");
    ASSERT_TRUE(p.shows("q?>"));
    p.type("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.type("\x03");
    ASSERT_TRUE(p.shows(">> "));
    p.type("print [\"still\" \"here\"]\r");
    EXPECT_EQ(p.line_after("still here"), "") << p.screen();
    EXPECT_EQ(p.screen().find("got "), std::string::npos) << p.screen();
    EXPECT_TRUE(p.quits());
}

namespace {

// The row of the screen that shows `text`, or -1.
int row_showing(const PtySession& s, const std::string& text) {
    for (int r = 0; r < 24; r++)
        if (s.screen_row(r).find(text) != std::string::npos) return r;
    return -1;
}

}  // namespace

TEST(GuiSession, AWindowThatDoesNotWaitIsShownAndLiveWhileTheScriptWaits) {
    // No loop waits for it: the window is drawn all the same, its timer ticks
    // during each wait (not once at its end), and the script ends with the
    // terminal and its cursor as they were.
    Session s(R"(n: 0
        view/no-wait [t: text "not yet" rate 50 on-time [n: n + 1 if n = 3 [t/text: "ticked"]]]
        wait 1
        print ["one wait:" n > 1]
        loop 500 [wait 0.02 if n >= 6 [break]]
        print ["ticks" n >= 6])");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows(" not yet"));
    ASSERT_TRUE(s.shows(" ticked"));
    EXPECT_TRUE(s.shows("one wait: true"));
    EXPECT_TRUE(s.shows("ticks true"));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, AWindowThatWaitsOpenedByAWindowThatDoesNotTakesTheKeysOneByOne) {
    // The handler runs in a pass of wait, with no loop waiting: the window it
    // opens must take the terminal, or its keys would wait for a line end.
    Session s(R"(done: false
        view/no-wait [field on-enter [view [text "inner" button "ok" [unview]] print "inner closed" done: true]]
        loop 500 [wait 0.02 if done [break]]
        print "end")");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.typed("\r", " inner"));
    ASSERT_TRUE(s.typed("\t ", "inner closed"));
    EXPECT_TRUE(s.shows("end"));
    EXPECT_TRUE(s.ends("", 0));
}

TEST(GuiSession, AWindowThatDoesNotWaitStaysAboveTheLinesReadAfterIt) {
    // At the console's prompt and for an ask: the window is left drawn above
    // the line read, the line is read whole, and the prompt after it does not
    // draw the window again.
    {
        SCOPED_TRACE("console");
        Prompt p;
        ASSERT_TRUE(p.ready());
        p.type("view/no-wait [text \"still here\"]\r");
        ASSERT_TRUE(p.shows(">> "));
        p.type("print 6 * 7\r");
        ASSERT_TRUE(p.shows("42"));
        ASSERT_TRUE(p.shows(">> "));
        int window = row_showing(p, " still here"), answer = row_showing(p, "42");
        ASSERT_GE(window, 0) << p.screen();
        EXPECT_LT(window, answer) << p.screen();
        const std::string& out = p.screen();
        EXPECT_EQ(out.find("still here", out.find("print 6 * 7")), std::string::npos) << "drawn again:\n" << out;
        size_t hidden = out.rfind("\x1b[?25l");
        ASSERT_NE(hidden, std::string::npos);
        EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos) << "the prompt's cursor is hidden";
        EXPECT_TRUE(p.quits());
    }
    {
        SCOPED_TRACE("ask");
        Session s(R"(view/no-wait [text "above"] a: ask "name? " print ["got" a])");
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.shows("name? "));
        ASSERT_TRUE(s.typed("bob\r", "got bob"));
        int window = row_showing(s, " above"), question = row_showing(s, "name? bob");
        ASSERT_GE(window, 0) << s.screen();
        EXPECT_LT(window, question) << s.screen();
        EXPECT_TRUE(s.ends("", 0));
    }    {
        SCOPED_TRACE("text printed without a line end");
        Session s(R"(prin "kept text" view/no-wait [text "T"] wait 0.2)");
        ASSERT_TRUE(s.started());
        EXPECT_TRUE(s.ends("", 0));
        int text = row_showing(s, "kept text"), window = row_showing(s, " T");
        ASSERT_GE(text, 0) << "the frame drew over it:\n" << s.screen();
        EXPECT_GT(window, text) << s.screen();
    }
    {
        SCOPED_TRACE("the end of the program");
        // what the shell writes next comes on the line below the window
        Session s(R"(view/no-wait [text "left" text "on" return text "screen"] wait 0.2)");
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.shows(" screen"));
        EXPECT_TRUE(s.ends("", 0));
        const std::string& out = s.screen();
        size_t last_row = out.find(" screen");
        ASSERT_NE(last_row, std::string::npos);
        // the frame's rows below the last text, then the line end that leaves it
        size_t rows_after = 0;
        for (size_t at = out.find("\r\n", last_row); at != std::string::npos; at = out.find("\r\n", at + 2))
            rows_after++;
        EXPECT_EQ(rows_after, 2u) << out.substr(last_row);
        EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << out.substr(last_row);
    }
}

TEST(GuiSession, AWindowOfNoCellsWritesNothingOverAndOverAndDrawsOnceItGrows) {
    // A window sized to nothing has no frame: its passes must not write the
    // terminal again and again (the cursor hidden and shown each time). Once
    // given a size it is drawn.
    Session s(R"(w: view/no-wait [size 0x0 text "grown"]
        print "empty"
        loop 20 [wait 0.02]
        print "waited"
        w/size: 20x3
        loop 10 [wait 0.02]
        print "done"
        unview)");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows("done"));
    EXPECT_TRUE(s.ends("", 0));
    const std::string& out = s.screen();
    size_t empty = out.find("empty"), waited = out.find("waited");
    ASSERT_NE(empty, std::string::npos) << out;
    ASSERT_NE(waited, std::string::npos) << out;
    EXPECT_EQ(out.substr(empty, waited - empty).find("\x1b[?25"), std::string::npos) << out.substr(empty, waited - empty);
    EXPECT_NE(out.find(" grown", waited), std::string::npos) << out.substr(waited);
}
