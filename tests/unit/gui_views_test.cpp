// The back-end views of faces and the platform routines over them: widgets
// made from faces, what a window keeps of them (the box they cover, the
// widgets that take typed keys), widgets following their faces into another
// pane, changes applied through the state block's bits, rate timers, tearing
// trees down (only a window's end ends its loop), stale handles, images as
// half-block cells, the routines' argument checks, and a field's data kept up
// with what is typed into it.
#include <unistd.h>

#include <functional>

#include "console/terminal.hpp"
#include "datatypes/image.hpp"
#include "datatypes/point.hpp"
#include "foundation/fire.hpp"
#include "gui/face_types.hpp"
#include "gui_view_fixtures.hpp"

using namespace kro;
using namespace kro::testing_gui;
using namespace kro::tui;
using kro::testing_grid::characters;

namespace {

// Time moves only when the loop waits; each wait runs the test's step.
class StepClock : public LoopClock {
public:
    // The clock starts well above zero and moves only in wait, so the timers see the same times on
    // each run.
    int64_t now = 5000;
    int waits = 0;
    std::function<void(int)> step;
    int64_t now_ms() override { return now; }
    // Moves time on by the full timeout the loop asked for, then counts the wait, then runs the
    // step. The step is thus numbered from 1 and sees the new time. It can destroy views or post a
    // quit while the loop is still running.
    bool wait(int timeout_ms) override {
        now += timeout_ms;
        waits++;
        if (step) step(waits);
        return false;
    }
};

// Kro code and the molded result (or "error category/id") it answers.
struct RunCase {
    const char* code;
    const char* expected;
};
// Runs the cases in order in the same language context, so a case may use words that an earlier
// one set. A failure names the code that gave the wrong result.
void expect_results(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

class GuiViewsTest : public GuiViews {
protected:
    // The base fixture comes first. The terminal then reads from a pipe that nothing is written
    // to, so real standard input cannot feed a loop under test, and the loop's time comes from
    // clock_.
    void SetUp() override {
        GuiViews::SetUp();
        ASSERT_EQ(::pipe(in_), 0);
        terminal::set_input_fd(in_[0]);
        set_clock(&clock_);
    }
    // The base fixture is taken down while the pipe is still open. Input goes back to descriptor 0
    // before the pipe's ends are closed, so the terminal is not left with a closed descriptor.
    void TearDown() override {
        GuiViews::TearDown();
        terminal::set_input_fd(0);
        ::close(in_[0]);
        ::close(in_[1]);
    }
    // SetUp hands out this object's address, so it is a member of the fixture and outlives the
    // test body and TearDown.
    StepClock clock_;
    int in_[2] = {-1, -1};
};

// The right and bottom sides are offset plus size: 3x2 with size 4x1 gives 7 and 3. W_SIZE_PAIR is
// expected where the size is a pair, but not for the point (2.5, 1) or for a face with no size. A
// window starts at 0x0 whatever its offset, and enabled?: none disables just as false does.
TEST_F(GuiViewsTest, WidgetsTakeTheirFlagsAndBoxFromTheFace) {
    struct Case {
        const char* spec;
        uint32_t flags;
        float left, top, right, bottom;
    } cases[] = {
        {"type: 'base offset: 3x2 size: 4x1 flags: [all-over password focusable]",
         W_ALL_OVER | W_PASSWORD | W_FOCUSABLE | W_SIZE_PAIR, 3, 2, 7, 3},
        {"type: 'text size: 2x2 visible?: false enabled?: none", W_HIDDEN | W_DISABLED | W_SIZE_PAIR, 0, 0, 2, 2},
        {"type: 'text offset: (1.5, 1) size: (2.5, 1)", 0, 1.5f, 1, 4, 2},
        {"type: 'window offset: 50x10 size: 20x5 flags: 'fullscreen", W_FULLSCREEN | W_SIZE_PAIR, 0, 0, 20, 5},
        {"type: 'slider", 0, 0, 0, 0, 0},
    };
    // The word f is used again for each case, so the views are reset at the end of a round, before
    // f names another face.
    for (const Case& c : cases) {
        make_face("f", c.spec);
        Widget* w = show("f", nullptr);
        EXPECT_EQ(w->flags, c.flags) << c.spec;
        EXPECT_EQ(w->left, c.left) << c.spec;
        EXPECT_EQ(w->top, c.top) << c.spec;
        EXPECT_EQ(w->right, c.right) << c.spec;
        EXPECT_EQ(w->bottom, c.bottom) << c.spec;
        // The handle stored in the widget's own face cell must lead back to the same widget.
        EXPECT_EQ(gui::face_handle(&w->face), w);
        gui::reset_views();
    }
    make_face("f", "type: 'window offset: 50x10 size: 20x5");
    EXPECT_EQ(show("f", nullptr)->left, 0);
    EXPECT_EQ(run("f/offset"), "50x10") << "the face's own facets are left as they were";
    // One of the cases above asks for a full screen. The wish is cleared here so that it does not
    // carry over into later tests.
    set_fullscreen_wanted(false);
}

// A window takes the focus itself when it is shown. The first focusable child then takes it over,
// and later focusable children leave it there.
TEST_F(GuiViewsTest, TheFirstFocusableFaceOfAWindowTakesTheFocus) {
    make_face("a", "type: 'text size: 2x1");
    make_face("f", "type: 'field offset: 0x1 size: 4x1 flags: [focusable]");
    make_face("g", "type: 'field offset: 0x2 size: 4x1 flags: [focusable]");
    make_face("win", "type: 'window size: 4x3 pane: reduce [a f g]");
    Widget* w = show("win", nullptr);
    EXPECT_EQ(focus_widget(), w);
    show("a", w);
    EXPECT_EQ(focus_widget(), w) << "a face that is not focusable leaves it";
    Widget* f = show("f", w);
    show("g", w);
    // The widget for g is focusable too, but f already holds the focus when g is shown.
    EXPECT_EQ(focus_widget(), f);
    EXPECT_EQ(run("pf-focused? f"), "true");
    EXPECT_EQ(run("pf-focused? g"), "false");
}

// Shows the widgets one at a time and reads the window's extent after each, so every change in the
// box or the count can be put down to one widget.
TEST_F(GuiViewsTest, AWindowCoversItsWidgetsAndCountsThoseThatTakeTypedKeys) {
    make_face("f", "type: 'field offset: 3x2 size: 6x1");
    make_face("t", "type: 'text size: 2x1");
    // Both c and c2 name t as the face their caret belongs to. Showing either one marks t's widget
    // as taking typed keys.
    make_face("c", "type: 'base size: 1x1 options: reduce ['caret t]");
    make_face("c2", "type: 'base size: 1x1 options: reduce ['caret t]");
    make_face("lean", "type: 'base offset: -1x0 size: 1x1");
    make_face("panel", "type: 'panel offset: 2x1 size: 4x3 pane: reduce [f]");
    make_face("win", "type: 'window size: 10x5 pane: reduce [panel t c c2 lean]");
    Widget* w = show("win", nullptr);
    // Asks the window afresh at each call and returns a copy, so an e read earlier does not follow
    // later changes.
    auto extent = [&] {
        WindowExtent e;
        EXPECT_TRUE(window_extent(w, &e));
        return e;
    };
    // With no child shown yet, the box is the window's own, 0 to 10 and 0 to 5, although its pane
    // already lists five faces.
    WindowExtent e = extent();
    EXPECT_EQ(e.left, 0);
    EXPECT_EQ(e.right, 10);
    EXPECT_EQ(e.bottom, 5);
    EXPECT_EQ(e.typed_keys, 0);
    Widget* p = show("panel", w);
    show("f", p);  // 3x2 inside the panel at 2x1, six wide: beyond the window's right side
    e = extent();
    // The right side is 2 for the panel, 3 for the field's offset and 6 for its width: 11, past
    // the window's 10. The bottom would be 1 + 2 + 1 = 4, so the window's own 5 stands.
    EXPECT_EQ(e.right, 11);
    EXPECT_EQ(e.bottom, 5);
    EXPECT_EQ(e.typed_keys, 1) << "a field takes typed keys";
    Widget* t = show("t", w);
    EXPECT_EQ(extent().typed_keys, 1);
    show("c", w);
    EXPECT_TRUE(t->flags & W_TYPES_KEYS);
    EXPECT_EQ(extent().typed_keys, 2) << "so does the target of a caret";
    show("c2", w);
    EXPECT_EQ(extent().typed_keys, 2) << "a widget is counted once";
    show("lean", w);
    e = extent();
    // The face at offset -1x0 pulls the left side below 0, while the top and right stay as they
    // were.
    EXPECT_EQ(e.left, -1);
    EXPECT_EQ(e.top, 0);
    EXPECT_EQ(e.right, 11);
    // Destroying the panel frees the field under it as well. The count falls from 2 to 1, leaving
    // only t, but the right side stays at 11 although the field that pushed it there is gone.
    run("pf-destroy-view panel false");
    e = extent();
    EXPECT_EQ(e.typed_keys, 1) << "a freed widget is counted no more";
    EXPECT_EQ(e.right, 11) << "the box only grows";
    EXPECT_FALSE(window_extent(t, &e)) << "only windows keep one";
}

// Works without the language's face model, so the test moves the face, sets its parent and reports
// the change by hand.
TEST_F(GuiViewsTest, AFaceMovedIntoAnotherPaneTakesItsWidgetAlong) {
    make_face("b", "type: 'base offset: 1x0 size: 2x1 text: {bb}");
    make_face("p1", "type: 'panel offset: 0x0 size: 4x2 pane: reduce [b]");
    make_face("p2", "type: 'panel offset: 5x0 size: 4x2 pane: copy []");
    // The window comes first in the result, then the named faces in the order given. The face b is
    // shown separately because its parent is the first panel's widget, not the window's.
    std::vector<Widget*> shown = show_in_window("10x2", {"p1", "p2"});
    Widget *w = shown[0], *w1 = shown[1], *w2 = shown[2];
    Widget* b = show("b", w1);
    draw(w);
    EXPECT_EQ(characters(grid())[0], " bb       ");
    // The face model tells the new pane's owner once the face is in it.
    run("move p1/pane p2/pane b/parent: p2");
    // The move in the language's blocks does not by itself touch the widgets. This call reports
    // one face moved at index 0 of p2's pane, and it is what puts b's widget under the new parent.
    run("pf-on-change-facet p2 'pane p2/pane 'moved none 0 1");
    EXPECT_EQ(b->parent, w2);
    EXPECT_EQ(w1->children.size(), 0u);
    draw(w);
    // The second panel starts at column 5 and b keeps its offset of 1, so its text is at columns 6
    // and 7.
    EXPECT_EQ(characters(grid())[0], "      bb  ") << "drawn in its new panel, at its offset there";
    // Hit testing finds it there too.
    run("hits: copy [] hit-awake: func [e] [if e/type = 'down [append hits e/face/text] none]");
    set_awake(global("hit-awake"));
    // Column 6 of row 0 is the first cell of b in its new place. Only one of the two calls gives a
    // down event, so hits holds the text once.
    mouse_button(1, 6, 0, 0);
    mouse_button(2, 6, 0, 0);
    EXPECT_EQ(run("hits"), "[\"bb\"]");
}

// With the language's face model: view, show and the event functions.
TEST_F(GuiViewsTest, AShownFaceMovedToAnotherPaneIsShownThere) {
    // The faces come from the real face model and view/no-wait returns without running a loop, so
    // the widgets exist and can be looked at between steps.
    run("mb: make face! [type: 'base offset: 1x0 size: 2x1 text: {bb}] "
        "m1: make face! [type: 'panel offset: 0x0 size: 4x2 pane: reduce [mb]] "
        "m2: make face! [type: 'panel offset: 5x0 size: 4x2 pane: make block! 4] "
        "mw: make face! [type: 'window offset: 0x0 size: 10x2 pane: reduce [m1 m2]] "
        "view/no-wait mw");
    // Only the panes are changed here. The face model itself must set the parent and pass the move
    // on to the widgets, the steps that the test before this one does by hand.
    run("move m1/pane m2/pane");
    // A state that is still a block shows that the move did not destroy the face's view.
    EXPECT_EQ(run("reduce [same? mb/parent m2 empty? m1/pane block? mb/state]"), "[true true true]");
    Cell mb = global("mb"), m2 = global("m2"), mw = global("mw");
    Widget* b = gui::face_handle(&mb);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->parent, gui::face_handle(&m2));
    draw(gui::face_handle(&mw));
    EXPECT_EQ(characters(grid())[0], "      bb  ");
    // Into a panel not shown yet: the widget comes under the panel's once it is.
    run("m3: make face! [type: 'panel offset: 0x1 size: 4x1 pane: make block! 4] "
        "move m2/pane m3/pane append mw/pane m3");
    // Cells read again: evaluation may have moved what they name.
    mb = global("mb");
    // The window's cell is read again for the same reason as mb: an evaluation may collect, and a
    // collection moves nodes.
    mw = global("mw");
    Cell m3 = global("m3");
    // The same widget record must be found, so the face's view was carried along and not made
    // again.
    ASSERT_EQ(gui::face_handle(&mb), b);
    EXPECT_EQ(b->parent, gui::face_handle(&m3));
    draw(gui::face_handle(&mw));
    // The new panel lies at row 1 and column 0, so b shows at columns 1 and 2 of the second row,
    // and the first row is blank again.
    EXPECT_EQ(characters(grid()), (testing_grid::Picture{"          ", " bb       "}));
    run("unview/all");
}

TEST_F(GuiViewsTest, TypingInAFieldBringsItsDataUpToDate) {
    // The on-change actor records face/data at the moment it runs. The list thus shows that the
    // data is already up to date when the actor is called, not only after it returns.
    run("changes: copy [] "
        "ff: make face! [type: 'field offset: 0x0 size: 5x1 "
        "  actors: make object! [on-change: func [face event] [append changes face/data]]] "
        "fw: make face! [type: 'window offset: 0x0 size: 5x1 pane: reduce [ff]] "
        "view/no-wait fw");
    Cell ff = global("ff");
    Widget* f = gui::face_handle(&ff);
    ASSERT_NE(f, nullptr);
    // Each key goes straight to the field's widget with no loop running. The text 4 loads as the
    // integer 4, and the next key makes it 42.
    key_input(f, '4', false);
    EXPECT_EQ(run("ff/data"), "4") << "before any Enter";
    key_input(f, '2', false);
    EXPECT_EQ(run("ff/data"), "42");
    key_input(f, 'x', false);
    EXPECT_EQ(run("ff/data"), "none") << "text that does not load";
    // Key 8 is a backspace. It takes the x away, so the text loads as 42 again, and changes has
    // one entry for each of the four keys.
    key_input(f, 8, false);
    EXPECT_EQ(run("reduce [ff/text ff/data changes]"), "[\"42\" 42 [4 42 none 42]]");
    run("unview/all");
}

// A face with one unknown flag word is refused even though its other flag is valid, and a bad rate
// is refused when the view is made. The two give different errors.
TEST_F(GuiViewsTest, BadFlagsAndRatesMakeNoView) {
    make_face("f", "type: 'base size: 2x1 flags: [focusable bogus]");
    make_face("g", "type: 'base size: 2x1 rate: 0");
    EXPECT_EQ(run("pf-make-view f pf-make-null-handle"), "error script/invalid-arg");
    EXPECT_EQ(run("pf-make-view g pf-make-null-handle"), "error script/invalid-facet-type");
    // The flags of a block are joined into one integer, here with two bits set, and the capital in
    // Modal makes no difference.
    EXPECT_EQ(run("pf-get-flags [all-over Modal]"), std::to_string(0x2000001));
    // This flag is the top bit of 32. A language integer is signed, so the expected text is that
    // of a negative number.
    EXPECT_EQ(run("pf-get-flags 'no-border"), std::to_string(int32_t(0x80000000)));
    // An empty block and a value that is no flag at all both answer 0. An unknown flag word, by
    // contrast, is an error.
    EXPECT_EQ(run("pf-get-flags []"), "0");
    EXPECT_EQ(run("pf-get-flags 5"), "0");
    EXPECT_EQ(run("pf-draw-face f []"), "error script/invalid-arg");
}

// An integer is a count per second, so 3 gives 1000 / 3 = 333 with the fraction dropped. A time is
// the interval itself, so 0:0:0.5 gives 500. None answers 0 without an error, while zero,
// negative, string and decimal rates are refused.
TEST_F(GuiViewsTest, RatesBecomeTimerIntervals) {
    struct Case {
        const char* rate;
        int32_t interval;  // -1: refused
    } cases[] = {{"3", 333}, {"4", 250}, {"0:0:2", 2000}, {"0:0:0.5", 500}, {"none", 0},
                 {"0", -1},  {"-2", -1}, {"0:0:0", -1},   {"{fast}", -1},   {"2.5", -1}};
    for (const Case& c : cases) {
        run(std::string("r: ") + c.rate);
        Cell r = global("r");
        // A refusal is raised rather than returned, so the -1 in the table is only a mark for this
        // test and is never compared with a result.
        if (c.interval < 0) {
            EXPECT_THROW(gui::rate_interval(&r), Thrown) << c.rate;
            EXPECT_EQ(last_raised().id, "invalid-facet-type") << c.rate;
        } else {
            EXPECT_EQ(gui::rate_interval(&r), c.interval) << c.rate;
        }
    }
}

// The interval is 333 milliseconds. Ticks at 11 and 22 mean that eleven waits cover it and ten do
// not, so the result depends on the timeout the loop passes to wait.
TEST_F(GuiViewsTest, ARateOfThreeTicksEveryElevenPasses) {
    make_face("t", "type: 'base size: 1x1 rate: 3");
    show_in_window("4x2", {"t"});
    EXPECT_EQ(timer_count(), 1);
    run("ticks: copy [] tick-awake: func [e] [if e/type = 'time [append ticks passes] none] passes: 0");
    set_awake(global("tick-awake"));
    // The step stores the number of the wait in passes, which the awake function copies into
    // ticks. Quitting at 23 leaves room for the second tick at 22 but not for a third.
    clock_.step = [&](int i) {
        run("passes: " + std::to_string(i));
        if (i == 23) post_quit_msg();
    };
    do_events(false);
    EXPECT_EQ(run("ticks"), "[11 22]");
}

// Each round starts with a good rate and a running timer, so a count of 0 after the refusal shows
// that the old timer was stopped even though the update raised an error.
TEST_F(GuiViewsTest, ARefusedRateStopsTheOldTimer) {
    for (const char* bad : {"0", "-1", "0:0:0", "\"x\"", "1.5"}) {
        make_face("b", "type: 'base size: 1x1 rate: 4");
        show_in_window("4x2", {"b"});
        ASSERT_EQ(timer_count(), 1) << bad;
        // The value 2 ** 16 in state/2 is the bit that marks the rate as changed. Without it the
        // update would not look at the new rate.
        EXPECT_EQ(run(std::string("error? try [b/rate: ") + bad + " b/state/2: 2 ** 16 pf-update-view b]"), "true")
            << bad;
        EXPECT_EQ(timer_count(), 0) << bad;
        // The bit is set again by hand, since this test has no face model to note the change of
        // rate.
        run("b/rate: 2 b/state/2: 2 ** 16 pf-update-view b");
        EXPECT_EQ(timer_count(), 1) << "a good rate after it starts one: " << bad;
        gui::reset_views();
    }
}

TEST_F(GuiViewsTest, UpdatesApplyTheChangedFacets) {
    make_face("b", "type: 'base offset: 1x1 size: 3x2 visible?: false rate: 4");
    std::vector<Widget*> shown = show_in_window("10x5", {"b"});
    Widget *w = shown[0], *b = shown[1];
    EXPECT_TRUE(b->flags & W_HIDDEN);
    // The sum holds one bit for each facet changed here: 512 for visible?, 2 for offset, 256 for
    // enabled? and 65536 for rate.
    run("b/visible?: true b/offset: 4x2 b/enabled?: false b/rate: none "
        "b/state/2: (2 ** 9) + 2 + (2 ** 8) + (2 ** 16)");
    run("pf-update-view b");
    EXPECT_FALSE(b->flags & W_HIDDEN) << "cleared on the update";
    EXPECT_TRUE(b->flags & W_DISABLED);
    EXPECT_EQ(b->left, 4);
    // The width of 3 is added to the new left side: 4 + 3 = 7.
    EXPECT_EQ(b->right, 7) << "the size is kept";
    EXPECT_EQ(timer_count(), 0) << "a rate of none stops the timer";
    // The update clears the bits it has applied, so a later update does not apply them a second
    // time.
    EXPECT_EQ(run("b/state/2"), "0");
    // A size change; an offset change without its bit is not applied.
    run("b/size: 5x1 b/offset: 0x0 b/state/2: 4 pf-update-view b");
    // The offset was set to 0x0, but only bit 4, the size, was given. The left side stays 4, the
    // right becomes 4 + 5 = 9 and the bottom 2 + 1 = 3.
    EXPECT_EQ(b->left, 4);
    EXPECT_EQ(b->right, 9);
    EXPECT_EQ(b->bottom, 3);
    // A window's selected face takes the focus.
    run("win/selected: b win/state/2: 1024 pf-update-view win");
    // The bit 1024 stands for selected. On a window it moves the focus to the selected face, and a
    // selected of none gives the focus back to the window.
    EXPECT_EQ(focus_widget(), b);
    run("win/selected: none win/state/2: 1024 pf-update-view win");
    EXPECT_EQ(focus_widget(), w);
}

TEST_F(GuiViewsTest, UpdateViewChecksEveryItemFirstAndSkipsScreens) {
    make_face("b", "type: 'base size: 3x2 visible?: false");
    make_face("scr", "type: 'screen size: 80x24");
    Widget* b = show("b", nullptr);
    run("b/visible?: true b/state/2: 512");
    // The face b comes before the bad item, yet it must stay hidden, because the whole block is
    // checked before the first update.
    EXPECT_EQ(run("pf-update-view reduce [b 7]"), "error script/invalid-type");
    EXPECT_TRUE(b->flags & W_HIDDEN) << "nothing is updated";
    EXPECT_EQ(run("pf-update-view 7"), "error script/invalid-type");
    EXPECT_EQ(run("pf-update-view scr"), "none");
    // The refused call left b's bit 512 set, so this call still has the change to apply. The
    // screen beside it is passed over without an error.
    EXPECT_EQ(run("pf-update-view reduce [b scr]"), "none");
    EXPECT_FALSE(b->flags & W_HIDDEN);
}

TEST_F(GuiViewsTest, DestroyingAChildLeavesTheLoopRunningAWindowEndsIt) {
    make_face("leaf", "type: 'base size: 1x1 rate: 10");
    make_face("panel", "type: 'panel size: 4x2 pane: reduce [leaf]");
    make_face("other", "type: 'base offset: 5x0 size: 1x1");
    std::vector<Widget*> shown = show_in_window("10x5", {"panel", "other"});
    // The first entry of shown is the window, so shown[1] is the panel. The leaf goes under it,
    // and its timer must disappear when the panel is destroyed.
    show("leaf", shown[1]);
    // Keeps the state block with the widget's handle, because destroying the view sets leaf/state
    // to none. It is put back at the end to act as a stale handle.
    run("old-state: leaf/state");
    int passes_after_child = -1;
    int level_after_child = -1;
    // The step takes the panel out at wait 2, notes the first later wait at which the loop is
    // still running, and destroys the window at wait 5. The quit at wait 40 only keeps a failing
    // test from running for ever.
    clock_.step = [&](int i) {
        if (i == 2) {
            run("pf-destroy-view panel false");
            level_after_child = loop_level();
        }
        if (i > 2 && passes_after_child < 0 && loop_level() == 1) passes_after_child = i;
        if (i == 5) run("pf-destroy-view win false");
        if (i == 40) post_quit_msg();  // never reached when the window's end ends the loop
    };
    do_events(false);
    EXPECT_EQ(level_after_child, 1) << "a face taken out of a pane does not end the loop";
    EXPECT_EQ(passes_after_child, 3);
    EXPECT_EQ(clock_.waits, 5) << "the window's end ends the loop after that pass";
    // Destroying a view clears the states of the whole tree under it: the leaf went with the
    // panel, and the window was destroyed on its own.
    EXPECT_EQ(run("reduce [panel/state leaf/state win/state]"), "[none none none]");
    EXPECT_EQ(timer_count(), 0);
    // A face holding the handle of a freed widget finds no widget.
    run("leaf/state: old-state");
    Cell leaf = global("leaf");
    // The handle no longer matches a living widget, so the lookup gives null. The routines below
    // then answer 0 and false instead of reading freed memory.
    EXPECT_EQ(gui::face_handle(&leaf), nullptr);
    EXPECT_EQ(run("pf-widget-data leaf"), "0");
    EXPECT_EQ(run("pf-focused? leaf"), "false");
}

// Here the loop is ended by a quit and no view is destroyed by the test, so the closing of the
// window must come from the loop's own end.
TEST_F(GuiViewsTest, TheOutermostLoopsEndLeavesNoStaleStates) {
    make_face("b", "type: 'base size: 1x1");
    show_in_window("4x2", {"b"});
    clock_.step = [&](int i) {
        if (i == 2) post_quit_msg();
    };
    do_events(false);
    EXPECT_EQ(window_count(), 0);
    EXPECT_EQ(run("reduce [win/state b/state]"), "[none none]");
    EXPECT_EQ(run("pf-destroy-view win false"), "none") << "and a later unview touches nothing";
}

TEST_F(GuiViewsTest, DestroyingAFaceUnlinksItFromItsFontAndPara) {
    // A font and a para list the faces that use them in parent. The font's state stands for what
    // was made for it and must last as long as one face still uses it.
    run("fnt: make test-font! [state: [1] parent: []] prm: make test-para! [parent: []]");
    make_face("f", "type: 'base size: 1x1 font: fnt para: prm");
    make_face("g", "type: 'base size: 1x1 font: fnt");
    // The font's parent is left at its tail, past both f and g. Unlinking must search from the
    // head of the block, since a search from the current position would find nothing.
    run("append fnt/parent f fnt/parent: tail append fnt/parent g append prm/parent f");
    show("f", nullptr);
    show("g", nullptr);
    run("pf-destroy-view f false");
    EXPECT_EQ(run("length? head fnt/parent"), "1");
    EXPECT_EQ(run("length? head prm/parent"), "0");
    // Only f has gone, and g still uses the font. When g goes too, the list is empty and the state
    // is dropped.
    EXPECT_EQ(run("fnt/state"), "[1]") << "another face still uses the font";
    run("pf-destroy-view g false");
    EXPECT_EQ(run("fnt/state"), "none");
}

TEST_F(GuiViewsTest, ImagesBecomeHalfBlockCells) {
    // A 2x4 image in a 2x2 face: each cell shows two pixels, one above the other.
    run("img: make image! 2x4 "
        "poke img 1 255.0.0 poke img 3 0.0.255 "
        "poke img 2 10.20.30.255 poke img 4 0.255.0 "
        "poke img 5 255.255.255 poke img 7 0.0.0 "
        "poke img 6 0.128.0 poke img 8 1.2.3.255");
    // Pixels are numbered along the rows, so the first column of cells pairs pixels 1 with 3 and 5
    // with 7, and the second pairs 2 with 4 and 6 with 8. A fourth value of 255 makes a pixel
    // transparent.
    make_face("p", "type: 'base size: 2x2 image: img");
    // Depth 4 expects full RGB colours and depth 2 the nearest of the 256-colour palette. The
    // views are reset after each round so that show makes the cells again at the new depth.
    for (int depth : {4, 2}) {
        gui::set_colour_depth(depth);
        Widget* w = show("p", nullptr);
        ASSERT_EQ(w->image_width, 2);
        ASSERT_EQ(w->image_height, 2);
        auto colour = [&](int r, int g, int b) { return depth == 4 ? colour_rgb(r, g, b) : rgb_to_256(r, g, b); };
        const GridCell& a = w->image_cells[0];
        // The lower half block paints the lower pixel in the foreground colour and leaves the
        // background to show the upper one.
        EXPECT_EQ(a.cp, 0x2584u);
        EXPECT_EQ(a.bg, colour(255, 0, 0)) << "the upper pixel is the background";
        EXPECT_EQ(a.fg, colour(0, 0, 255));
        const GridCell& t = w->image_cells[1];
        // The lower pixel, number 4, is opaque green, but it is not drawn either: a transparent
        // upper pixel leaves the whole cell empty.
        EXPECT_EQ(t.cp, uint32_t(' ')) << "a transparent upper pixel gives a plain space";
        EXPECT_EQ(t.bg, COLOUR_DEFAULT);
        const GridCell& c = w->image_cells[2];
        EXPECT_EQ(c.bg, colour(255, 255, 255));
        EXPECT_EQ(c.fg, colour(0, 0, 0));
        EXPECT_NE(c.fg, COLOUR_DEFAULT) << "opaque black keeps its colour";
        const GridCell& u = w->image_cells[3];
        // The upper half block turns the roles round: the foreground is the upper pixel and the
        // default background shows below it.
        EXPECT_EQ(u.cp, 0x2580u) << "a transparent lower pixel leaves the lower half unpainted";
        EXPECT_EQ(u.fg, colour(0, 128, 0));
        EXPECT_EQ(u.bg, COLOUR_DEFAULT);
        gui::reset_views();
    }
    // Drawn into the grid where the face is.
    run("p/offset: 1x0");
    // The face now has an offset of 1x0, so its first image cell must land at column 1 of the
    // grid. The colour is expected in full RGB, so the depth of 2 from the last round must no
    // longer hold.
    draw(show_in_window("3x2", {"p"})[0]);
    EXPECT_EQ(grid().at(1, 0).cp, 0x2584u);
    EXPECT_EQ(grid().at(1, 0).bg, colour_rgb(255, 0, 0));
    // A face of no size keeps no cells.
    make_face("q", "type: 'base size: 0x3 image: img");
    EXPECT_TRUE(show("q", nullptr)->image_cells.empty());
}

TEST_F(GuiViewsTest, SizeTextMeasuresTheFaceOrTheValue) {
    make_face("f", "type: 'text text: {hello}");
    make_face("n", "type: 'text");
    // None measures the face's own text, and a string is measured in its place: a line break gives
    // the widest line, 2, by two lines. A face without text answers none. The faces are never
    // shown, so no widget is needed.
    expect_results({
        {"pf-size-text f none", "(5, 1)"},
        {"pf-size-text f {ab^/c}", "(2, 2)"},
        {"pf-size-text n none", "none"},
        {"pf-size-text f 12", "error script/invalid-type"},
    });
}

TEST_F(GuiViewsTest, TextBoxMetricsAnswersOnlyForRichText) {
    // Eight characters in a width of 4 wrap into two lines. The fifth character therefore starts
    // the second line at (0, 1), and the call with 4 answers 2.
    make_face("rt", "type: 'rich-text size: 4x3 text: {abcdefgh}");
    make_face("nt", "type: 'rich-text size: 4x3");
    make_face("b", "type: 'base text: {abc}");
    expect_results({
        {"pf-text-box-metrics rt 5 0", "(0, 1)"},
        {"pf-text-box-metrics rt none 4", "2"},
        {"pf-text-box-metrics nt 1 0", "none"},
        {"pf-text-box-metrics b 1 0", "error script/face-type"},
    });
}

TEST_F(GuiViewsTest, SmallRoutines) {
    make_face("b", "type: 'base size: 2x1");
    // This face is never shown, so it checks that a routine setting a widget's mark answers none
    // and raises no error when there is no widget.
    make_face("free", "type: 'base size: 2x1");
    Widget* w = show("b", nullptr);
    // The order matters: f2 is made in one case and used again in the next. The 262145 is 262144 +
    // 1, so the para's bit is added to the bit already set and does not replace it.
    const RunCase cases[] = {
        {"pf-make-null-handle", "handle!"},
        {"pf-set-face-ui b {mark}", "none"},
        {"pf-set-face-ui free {mark}", "none"},
        {"pf-widget-data b", "0"},
        {"pf-focused? b", "false"},
        {"pf-support-dark-mode?", "false"},
        {"pf-request-font fnt: make test-font! [name: {x}] none false", "make object! [name: \"x\" size: none style: none "
                                                                    "angle: 0 color: none anti-alias?: false "
                                                                    "shadow: none state: none parent: none]"},
        {"b/state/2: 1 pf-update-para b 0 b/state/2", "262145"},
        {"f2: make test-font! [state: [x]] pf-update-font f2 4 f2/state", "[x]"},
        {"pf-update-font f2 1 f2/state", "none"},
    };
    std::vector<std::string> results;
    for (const RunCase& c : cases) results.push_back(run(c.code));
    // Only the start of the first result is compared, as a handle is more than its type name. The
    // other results are compared whole, from index 1 on.
    EXPECT_EQ(results[0].substr(0, 7), "handle!");
    for (size_t i = 1; i < std::size(cases); i++) EXPECT_EQ(results[i], cases[i].expected) << cases[i].code;
    EXPECT_EQ(string::to_utf8(&w->ui), "mark");
    // The widget is changed directly, which shows that both routines read the live widget and not
    // the face.
    w->data = 3;
    w->flags |= W_FOCUSED;
    EXPECT_EQ(run("pf-widget-data b"), "3");
    EXPECT_EQ(run("pf-focused? b"), "true");
}

TEST_F(GuiViewsTest, DrawImageSkipsEmptyImagesAndTellsTheOwner) {
    // The counter is static because a lambda without captures cannot change a plain local
    // variable. It is set to 0 again below in case the test is repeated in one process.
    static int draws = 0;
    // The hook is global, so the old one is kept and put back at the end for other tests.
    DrawImageHook saved = draw_image_hook;
    draw_image_hook = [](Cell*, const Cell*) { draws++; };
    draws = 0;
    run("empty: make image! 0x10 full: make image! 2x2");
    // An image 0 pixels wide has nothing to draw on, so the routine answers none without calling
    // the hook.
    EXPECT_EQ(run("pf-draw-image empty [pen red]"), "none");
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(run("pf-draw-image full [pen red]"), "none");
    EXPECT_EQ(draws, 1);
    // The image's owner hears of it, also when the value drawn on was taken
    // before the image had an owner.
    run("told: copy [] shown: make image! 2x2 holder: make object! [img: shown "
        "on-deep-change*: func [owner word target action new index part] [append told reduce [action part]]]");
    // The owner's handler gets the action poked and a part of 4, the number of pixels in a 2x2
    // image.
    EXPECT_EQ(run("pf-draw-image shown [pen red] told"), "[poked 4]");
    draw_image_hook = saved;
}

TEST_F(GuiViewsTest, RemovingListItemsScrollsAndLowersTheSelection) {
    make_face("l", "type: 'text-list size: 5x2 data: [\"a\" \"b\" \"c\" \"d\"] selected: 4");
    Widget* w = show("l", nullptr);
    // The first line shown is now the third item. The two calls below report changes that are
    // about to happen, so the list still holds all four items when they run.
    w->data = 2;
    // All items about to be cleared: back to the first line, nothing selected.
    run("pf-on-change-facet l 'data l/data 'clear none 0 4");
    EXPECT_EQ(w->data, 0);
    EXPECT_EQ(run("l/selected"), "0");
    // The last two about to be removed from index 2.
    run("l/selected: 4");
    w->data = 3;
    run("pf-on-change-facet l 'data l/data 'remove none 2 2");
    // Taking 2 of 4 items leaves 2, so the first line goes from 3 to 2 and the selection from 4 to
    // 2.
    EXPECT_EQ(w->data, 2);
    EXPECT_EQ(run("l/selected"), "2");
    // An append changes neither.
    run("pf-on-change-facet l 'data l/data 'appended none 4 1");
    EXPECT_EQ(w->data, 2);
    EXPECT_EQ(run("l/selected"), "2");
    // A count below 0 takes nothing away, the lowest integer too (the room
    // left was once worked out in 32 bits and came out below 0).
    run("pf-on-change-facet l 'data l/data 'remove none 3 -2147483648");
    EXPECT_EQ(w->data, 2);
    EXPECT_EQ(run("l/selected"), "2");
}

}  // namespace
