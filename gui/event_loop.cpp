#include "gui/event_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>

#include <unistd.h>

#include "console/terminal.hpp"
#include "datatypes/context.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/collector.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/platform/console_out.hpp"
#include "foundation/print.hpp"
#include "gui/cell_grid.hpp"
#include "gui/terminal_control.hpp"
#include "gui/terminal_input.hpp"
#include "gui/widget_render.hpp"
#include "interpreter/eval.hpp"
#include "interpreter/natives_system.hpp"
#include "interpreter/stack.hpp"
#include "interpreter/tracer.hpp"

namespace kro::tui {

namespace {

struct WindowRecord {
    Widget* window;
    Widget* focus;
    WindowExtent extent;
    bool shown = false;  // its focus widget has heard `focus`
    bool open = false;   // shown, or a loop ran for it: its show is over
    int waited_at = 0;   // the level of the waiting loop run for it while that loop runs, else 0
};

struct Timer {
    uint64_t id;
    bool one_shot;
    bool done;
    int64_t elapsed;
    int32_t interval;
    Widget* widget;
};

// ---- back-end state (one set for the process) ----
int level = 0;             // incremented by each waiting loop, decremented by post_quit_msg
int running = 0;           // loops running, nested
int waiting = 0;           // waiting loops running, nested
int waiting_floor = -1;    // the level the innermost waiting loop ends at
int typing = 0;            // characters typed into a face whose handlers run now
std::vector<WindowRecord> windows;
Widget* root = nullptr;
Widget* focus = nullptr;
Widget* hovered = nullptr;
Widget* captured = nullptr;
Widget* active = nullptr;   // the window last activated
std::vector<Widget*> pressed;
float last_x = 0, last_y = 0;
int click_state = 0;        // 0 none, 2 a click was just made, 10 a double click
int64_t click_time = 0;     // clock time of the last release
std::vector<Timer> timers;
uint64_t next_timer_id = 1;
int64_t last_tick = 0;      // clock time the timers were last advanced to
bool ticking = false;
int holds = 0;              // WidgetHold objects alive
bool dirty = false;         // something was sent since the last frame: draw it again
std::vector<Widget*> all_widgets;     // every live widget (for marking their faces)
std::vector<Widget*> freed_widgets;   // freed, their memory not released yet
// Windows a script left open when the process ends: their widgets' memory is
// given back (nothing else is done with them then).
struct ReleaseAtExit {
    ~ReleaseAtExit() {
        for (Widget* w : all_widgets) delete w;
        for (Widget* w : freed_widgets) delete w;
        all_widgets.clear();
        freed_widgets.clear();
    }
} release_at_exit;
LoopStats stats;

Cell awake_fn{uint32_t(TYPE_NONE), 0, 0, 0};
Cell awake_name{uint32_t(TYPE_NONE), 0, 0, 0};
int32_t done_symbol = 0;

LoopClock default_clock;
LoopClock* clock_ = &default_clock;

void mark_back_end() {
    collector::mark_value(&awake_fn);
    collector::mark_value(&awake_name);
    for (Widget* w : all_widgets) {
        collector::mark_value(&w->face);
        collector::mark_value(&w->ui);
        collector::mark_value(&w->caret.text);
    }
    for (Widget* w : freed_widgets) {
        collector::mark_value(&w->face);
        collector::mark_value(&w->ui);
        collector::mark_value(&w->caret.text);
    }
}

bool mark_registered = false;
void ensure_marking() {
    if (mark_registered) return;
    gc::add_mark_callback(&mark_back_end);
    mark_registered = true;
}

bool usable(const Widget* w) { return w && !(w->flags & W_DISABLED); }

// Enabled, and so is every pane around it.
bool enabled_within(const Widget* w) {
    for (const Widget* p = w; p; p = p->parent)
        if (p->flags & W_DISABLED) return false;
    return w != nullptr;
}

// Keys are for a widget a person can see and use: neither it nor a pane
// around it hidden or disabled (a disabled panel disables what it holds).
bool takes_keys(const Widget* w) {
    if (!w) return false;
    for (const Widget* p = w; p; p = p->parent)
        if (p->flags & (W_HIDDEN | W_DISABLED)) return false;
    return true;
}

bool is_ancestor(const Widget* a, const Widget* w) {
    for (const Widget* p = w ? w->parent : nullptr; p; p = p->parent)
        if (p == a) return true;
    return false;
}

WindowRecord* record_of(const Widget* window) {
    for (WindowRecord& r : windows)
        if (r.window == window) return &r;
    return nullptr;
}

Widget* window_of(Widget* w) {
    while (w && w->parent) w = w->parent;
    return w;
}

// The child of w under (x, y), last of the pane first; its position made relative to it.
Widget* hit_test(Widget* w, float x, float y, float* cx, float* cy) {
    std::vector<Widget*> pane;
    face_layer::pane_widgets(*w, pane);
    for (auto it = pane.rbegin(); it != pane.rend(); ++it) {
        Widget* c = *it;
        if (!c || (c->flags & W_HIDDEN)) continue;
        if (x >= c->left && x < c->right && y >= c->top && y < c->bottom) {
            *cx = x - c->left;
            *cy = y - c->top;
            return c;
        }
    }
    return nullptr;
}

// A widget's position within its window.
void position_in_window(const Widget* w, float* x, float* y) {
    *x = *y = 0;
    for (const Widget* p = w; p && p->parent; p = p->parent) {
        *x += p->left;
        *y += p->top;
    }
}

// Frames are seen only on a terminal: written into a file or a pipe they
// would be noise in the output.
bool shows_frames() { return terminal::is_terminal(console::output_fd()); }

int64_t since(int64_t t) { return clock_->now_ms() - t; }

// ---- timers ----

void advance_timers() {
    int64_t now = clock_->now_ms();
    int64_t d = ticking ? now - last_tick : 0;
    if (d < 0) d = 0;
    last_tick = now;
    ticking = true;
    // A tick's handler may add or remove timers: walk by id. Timers are
    // appended with growing ids and removed in place, so the list stays in
    // id order and each is found by a binary search.
    std::vector<uint64_t> ids;
    for (const Timer& t : timers) ids.push_back(t.id);
    for (uint64_t id : ids) {
        auto it = std::lower_bound(timers.begin(), timers.end(), id,
                                   [](const Timer& t, uint64_t wanted) { return t.id < wanted; });
        if (it == timers.end() || it->id != id) continue;
        it->elapsed += d;
        if (it->done || it->elapsed < it->interval) continue;
        it->elapsed = 0;
        it->done = it->one_shot;
        send_to_widget(event::TIME, it->widget, 0, 0, 0);
    }
}

// ---- the decoder's actions ----

// Keys typed ahead are kept for whatever reads next when they come from the
// terminal the loop runs on or from redirected input.
bool keeps_typed_ahead() { return terminal_mode() || reading_redirected_input(); }

class LoopSink : public InputSink {
public:
    void key(const KeyAction& k) override {
        key_input(nullptr, k.code, k.special, k.flags);
        keep_rest();
    }
    void mouse(const MouseAction& m) override {
        switch (m.kind) {
            case MouseKind::press: mouse_button(m.button * 2 + 1, m.x, m.y, m.flags); break;
            case MouseKind::release: mouse_button(m.button * 2 + 2, m.x, m.y, m.flags); break;
            case MouseKind::move: pointer_move(m.x, m.y, m.flags); break;
            case MouseKind::wheel: wheel(float(m.delta), m.x, m.y, m.flags); break;
        }
        keep_rest();
    }
    // The answer to the request sent after a print comes once the frame is
    // written below the print: a frame at the last rows scrolled the screen.
    void cursor_report(int, int) override { keep_frame_on_screen(); }

private:
    // Keys typed or written after the key that ended the loop are meant for
    // what comes next (the window under a dialog, the console's next
    // command): they are not decoded for a window that is going.
    static void keep_rest() {
        if (waiting > 0 && level <= waiting_floor && keeps_typed_ahead()) input().take_rest_of_walk();
    }
};

// ---- frames ----

void draw_root(CellGrid& g, void*) {
    if (root) face_layer::draw(g, *root);
}

// A frame is written when something happened that may change it (an event
// sent, a resize, the first pass) or when a redraw was asked for; an idle
// pass writes nothing.
void render() {
    if (!root) return;
    if (dirty) frame().redraw = true;
    if (!frame().redraw) return;
    dirty = false;
    // Text printed without a line end stays: the frame starts below it, and
    // the cursor's row is asked again from there. Where the text ends is asked
    // first, so that the next print goes on after it.
    if (tui::take_print_line_open() && !frame().shown && !alt_screen_active()) {
        // Out of terminal mode (a window of view/no-wait) nothing reads an
        // answer: the frame only starts on the next line.
        if (terminal_mode()) request_text_column();
        console::write_utf8("\r\n", 2);
        if (terminal_mode()) request_cursor();
    }
    // a window beyond any cell (or not a number) is cut, never wrapped round
    int w = cells_of(root->width()), h = cells_of(root->height());
    bool caret = focus && (focus->flags & W_TYPES_KEYS);
    render_frame(w, h, caret, &draw_root, nullptr);
}

// An answer to a cursor request still on its way would reach whatever reads
// the terminal next: it is waited for briefly. Keys that come with it stay
// for that reader. rounds: of 25 ms each.
void settle_cursor_answers(int rounds) {
    for (int i = 0; i < rounds && cursor_requests_outstanding() > 0; i++) {
        if (!clock_->wait(25)) continue;
        read_console_input(true);
        input().drop_cursor_answers();
    }
}

// ---- print hooks ----

// What a handler prints beside a fullscreen window goes to the normal screen,
// below what was there, as the console's own output would: on the alternate
// screen it would sit beside the frame and be gone when the window closes.
bool printing_off_alt = false;
bool print_suspended = false;

void suspend_print() {
    // With input redirected the terminal is not taken, yet a frame may be on
    // the screen all the same: the next frame, drawn over it, would take away
    // what is printed here.
    if (!terminal_mode() && !frame().shown && !alt_screen_active()) return;
    print_suspended = true;
    if (alt_screen_active()) {
        console::flush();
        leave_alt_screen();
        printing_off_alt = true;
        return;
    }
    erase_frame(frame());
    console::flush();
}

void resume_print() {
    if (!print_suspended) return;
    print_suspended = false;
    if (printing_off_alt) {
        console::flush();
        printing_off_alt = false;
        enter_alt_screen();
    }
    frame().redraw = true;
    // Out of terminal mode (a pass of view/no-wait on a terminal) nothing reads
    // the answer: the terminal would echo it and leave it to the shell.
    if (terminal_mode()) request_cursor();
}

// An edit of a line (ask in a handler) reads the terminal itself: it gets the
// keys the window has not used, and the window gets back what it leaves. The
// watcher must not take keys meant for the edit, and Ctrl-C there is the
// edit's key.
bool code_ran_before_edit = false;

// The keys the console's reader has not used, and the count of the answers it
// took out for the window.
void take_keys_and_answers() {
    for (int n = terminal::end_cursor_answer_wait(); n > 0; n--) take_cursor_request();
    take_console_keys();
}

void lend_keys_to_editor() {
    // A read of redirected input reads on from the first byte the window has
    // not decoded; what the read leaves comes back to the window's next pass.
    if (reading_redirected_input()) give_back_redirected_input();
    if (!terminal_mode()) return;
    // an answer that comes once the terminal is in line mode is echoed there
    // (the reader takes it out): a loaded machine may be slow to pass it on
    settle_cursor_answers(20);
    give_console_keys();
    // later ones are taken out by the reader, wherever they come
    terminal::await_cursor_answers(cursor_requests_outstanding());
    code_ran_before_edit = code_is_running();
    code_running(false);
}

void take_keys_from_editor() {
    // an end of input seen before the read may now have lines before it again
    if (reading_redirected_input()) take_redirected_keys(true);
    if (!terminal_mode()) return;
    take_keys_and_answers();
    if (code_ran_before_edit) code_running(true);
}

void poll_hook(Cell*) { poll_events(); }

// A program that ends with the window of view/no-wait on the screen leaves
// it there, with the cursor below it for what the shell writes next. The
// hook may run in a signal's handler: it formats on the stack and writes once.
void cursor_below_frame() {
    if (running != 0 || terminal_mode() || !frame().shown) return;
    char out[32] = "\x1b[";
    size_t n = 2;
    int down = grid().height() - 1 - frame().lines_above_cursor;
    if (down > 0) {
        char digits[12];
        int k = 0;
        for (; down > 0 && k < 11; down /= 10) digits[k++] = char('0' + down % 10);
        while (k > 0) out[n++] = digits[--k];
        out[n++] = 'B';
    } else {
        n = 0;
    }
    out[n++] = '\r';
    out[n++] = '\n';
    frame().shown = false;
    ssize_t written = ::write(console::output_fd(), out, n);
    (void)written;
}

void leave_frame_at_exit() {
    static bool asked = false;
    if (asked) return;
    asked = true;
    rt_error::add_exit_hook(&cursor_below_frame);
}

// The window of view/no-wait, with no loop running, is drawn once more (a print
// may have taken it away) and left above the line the console reads next. It
// is drawn anew below only when something changes it: each prompt would
// repeat it otherwise.
void keep_frame_above_line() {
    if (running > 0 || terminal_mode() || !root || !shows_frames()) return;
    render();
    if (!frame().shown) return;
    frame_done(frame(), grid().height());
    reset_frame(frame(), grid());
    frame().redraw = false;
    show_cursor();
}

void resize_hook(int columns, int rows) {
    face_layer::screen_resized(columns, rows);
    resized(columns, rows);
}

struct Install {
    Install() {
        suspend_for_print = &suspend_print;
        resume_after_print = &resume_print;
        keys_to_editor = &lend_keys_to_editor;
        keys_from_editor = &take_keys_from_editor;
        frame_before_line = &keep_frame_above_line;
        natives::system_hooks::poll_events = &poll_hook;
        natives::system_hooks::ui_alive = &windows_alive;
    }
} install_hooks;

// Destroys every widget and forgets all pointer state. Widgets outside the
// windows' trees go too: none may outlive the memory of a parent.
void drop_all_widgets(bool all) {
    // A window whose show has not ended (an actor of one of its faces ran
    // this loop) is not open yet: its show goes on with it.
    auto being_made = [all](Widget* w) {
        const WindowRecord* r = record_of(window_of(w));
        return !all && r && !r->open;
    };
    for (size_t i = windows.size(); i-- > 0;)
        if (i < windows.size() && (all || windows[i].open)) free_widget(windows[i].window);
    for (Widget* w : std::vector<Widget*>(all_widgets))
        if (!being_made(w)) free_widget(w);
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return !t.widget || !being_made(t.widget); }),
                 timers.end());
    root = focus = hovered = captured = active = nullptr;
    pressed.clear();
    click_state = 0;
    click_time = 0;
    ticking = false;
}

}  // namespace

// ---- widgets ----------------------------------------------------------------------------------------

Widget* make_widget(Widget* parent) {
    ensure_marking();
    auto* w = new Widget();
    w->parent = parent;
    if (parent) parent->children.push_back(w);
    all_widgets.push_back(w);
    return w;
}

void free_widget(Widget* w) {
    if (!w || w->freed_) return;
    for (Widget* c : std::vector<Widget*>(w->children)) free_widget(c);
    face_layer::widget_freed(*w);
    w->freed_ = true;
    if (w->parent) {
        auto& sib = w->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    }
    if (focus == w) {
        // The keys go to the window then: Escape and Tab must still reach it.
        Widget* win = window_of(w);
        focus = win != w && record_of(win) ? win : nullptr;
    }
    if (hovered == w) hovered = nullptr;
    if (captured == w) captured = nullptr;
    pressed.erase(std::remove(pressed.begin(), pressed.end(), w), pressed.end());
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.widget == w; }),
                 timers.end());
    for (WindowRecord& r : windows)
        if (r.focus == w) r.focus = nullptr;
    if (w->flags & W_TYPES_KEYS)
        if (WindowRecord* r = record_of(window_of(w))) r->extent.typed_keys--;
    if (record_of(w)) remove_window(w);
    all_widgets.erase(std::remove(all_widgets.begin(), all_widgets.end(), w), all_widgets.end());
    // Code further down the stack may still hold it: released when nothing can.
    freed_widgets.push_back(w);
    if (holds == 0 && running == 0) collect_freed_widgets();
}

WidgetHold::WidgetHold() { holds++; }

WidgetHold::~WidgetHold() {
    // Inside a loop the memory goes at the end of the outermost pass instead.
    if (--holds == 0 && running == 0) collect_freed_widgets();
}

void collect_freed_widgets() {
    for (Widget* w : freed_widgets) delete w;
    freed_widgets.clear();
}

// ---- windows -------------------------------------------------------------------------------------

void add_window(Widget* window) {
    WindowExtent extent;
    extent.right = window->width();
    extent.bottom = window->height();
    windows.push_back({window, focus ? nullptr : window, extent, false});
    root = window;
    if (!focus) focus = window;
    if (window->flags & W_FULLSCREEN) set_fullscreen_wanted(true);
}

void activate_window(Widget* window) {
    WindowRecord* r = record_of(window);
    if (!r) return;
    root = window;
    Widget* f = r->focus ? r->focus : window;
    if (focus && focus != f) focus->flags &= ~W_FOCUSED;
    focus = f;
    // Showing the active window again (a facet of it changed, a dragged face
    // moved) keeps the pointer's state: a drag or a click goes on.
    if (window == active) return;
    active = window;
    hovered = captured = nullptr;
    pressed.clear();
}

void focus_on_show(Widget* window, Widget* asked) {
    WindowRecord* r = record_of(window);
    if (r) r->open = true;
    if (!r || r->shown) return;
    r->shown = true;
    if (asked && (asked == window || asked->freed_ || window_of(asked) != window || !takes_keys(asked)))
        asked = nullptr;
    Widget* target = asked ? asked : r->focus;
    if (!target || target == window) return;
    r->focus = target;
    if (root != window) return;
    if (focus && focus != target) focus->flags &= ~W_FOCUSED;
    focus = target;
    target->flags |= W_FOCUSED;
    send_to_widget(event::FOCUS, target, 0, 0, 0);
}

void widget_made(Widget* w) {
    if (!w || w->freed_) return;
    Widget* win = window_of(w);
    WindowRecord* r = record_of(win);
    if (!r) return;
    if (w != win) {
        float x, y;
        position_in_window(w, &x, &y);
        WindowExtent& e = r->extent;
        float right = x + std::max(w->width(), 0.0f), bottom = y + std::max(w->height(), 0.0f);
        // A box of no finite size covers nothing.
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(right) && std::isfinite(bottom)) {
            e.left = std::min(e.left, x);
            e.top = std::min(e.top, y);
            e.right = std::max(e.right, right);
            e.bottom = std::max(e.bottom, bottom);
        }
        if (w->flags & W_TYPES_KEYS) e.typed_keys++;
    }
    if (!(w->flags & W_FOCUSABLE) || !takes_keys(w) || (r->focus && r->focus != win)) return;
    r->focus = w;
    if (root == win) {
        if (focus) focus->flags &= ~W_FOCUSED;
        focus = w;
        w->flags |= W_FOCUSED;
    }
}

void set_types_keys(Widget* w) {
    if (!w || w->freed_ || (w->flags & W_TYPES_KEYS)) return;
    w->flags |= W_TYPES_KEYS;
    if (WindowRecord* r = record_of(window_of(w))) r->extent.typed_keys++;
}

bool window_extent(const Widget* window, WindowExtent* out) {
    const WindowRecord* r = record_of(window);
    if (!r) return false;
    *out = r->extent;
    return true;
}

void reparent(Widget* w, Widget* parent) {
    if (!w || !parent || w->freed_ || parent->freed_) return;
    if (!w->parent || w->parent == parent || w == parent || is_ancestor(w, parent)) return;
    WindowRecord* from = record_of(window_of(w));
    WindowRecord* to = record_of(window_of(parent));
    auto& sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    w->parent = parent;
    parent->children.push_back(w);
    if (from == to) return;
    // Typed-key widgets and the remembered focus belong to the window the
    // widgets are in now.
    std::vector<Widget*> moved{w};
    for (size_t i = 0; i < moved.size(); i++)
        for (Widget* c : moved[i]->children) moved.push_back(c);
    for (Widget* m : moved) {
        if (m->flags & W_TYPES_KEYS) {
            if (from) from->extent.typed_keys--;
            if (to) to->extent.typed_keys++;
        }
        if (from && from->focus == m) from->focus = nullptr;
    }
}

void remove_window(Widget* window) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowRecord& r) { return r.window == window; });
    if (it == windows.end()) return;
    windows.erase(it);
    if (root == window) root = nullptr;
    if (active == window) active = nullptr;
    if (!windows.empty()) {
        activate_window(windows.back().window);
    } else {
        root = focus = hovered = captured = active = nullptr;
        pressed.clear();
    }
}

int window_count() { return int(windows.size()); }
int widget_count() { return int(all_widgets.size()); }
Widget* root_widget() { return root; }
Widget* focus_widget() { return focus; }
Widget* hovered_widget() { return hovered; }
Widget* captured_widget() { return captured; }

void set_awake(const Cell& function) {
    ensure_marking();
    awake_fn = function;
}

// ---- time ---------------------------------------------------------------------------------------

int64_t LoopClock::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool LoopClock::wait(int timeout_ms) { return wait_for_input(timeout_ms); }

void set_clock(LoopClock* c) { clock_ = c ? c : &default_clock; }

// ---- the loop ------------------------------------------------------------------------------------

// Outside any waiting loop there is nothing to end: the level never goes
// below 0, or the next loop would start below it and its window's end would
// not end it.
void post_quit_msg() {
    if (level > 0) level--;
}

int loop_level() { return level; }

bool window_waited(const Widget* window) {
    const WindowRecord* r = record_of(window);
    return r && r->waited_at > 0;
}

LoopStats& loop_stats() { return stats; }

// A wait keeps the windows alive: those of a running loop, and those of
// view/no-wait shown on a terminal with no loop running.
bool windows_alive() { return terminal_mode() || (running == 0 && root && shows_frames()); }

void poll_events() {
    if (windows_alive()) do_events(true);
}

bool do_events(bool no_wait) {
    // Any loop started while another waits shares its terminal set-up. A
    // waiting loop run by a handler in a pass with no loop waiting (that of
    // view/no-wait or of wait) takes the terminal itself: nothing else would
    // give it the keys one by one.
    bool inner = no_wait || waiting > 0;
    // A pass of view/no-wait (or of do-events/no-wait, or of wait) with no
    // loop running draws the window even with no input: nothing else would,
    // and the window would never be seen while the script goes on.
    bool draws_alone = no_wait && running == 0 && root && shows_frames();
    int remembered = level;
    if (WindowRecord* r = record_of(root)) r->open = true;
    if (!no_wait) level++;
    // Only the window a waiting loop was run for ends that loop when it goes:
    // a window opened without waiting leaves its opener's loop running.
    struct Owner {
        Widget* window = nullptr;
        int at = 0;
        ~Owner() {
            if (WindowRecord* r = window ? record_of(window) : nullptr; r && r->waited_at == at) r->waited_at = 0;
        }
    } owner;
    if (WindowRecord* r = no_wait ? nullptr : record_of(root); r && r->waited_at == 0) {
        owner.window = root;
        owner.at = r->waited_at = level;
    }
    if (!inner) {
        enter_terminal();
        // Keys typed before the window came (after the command that opened
        // it, or while code ran) are the window's, before any read now; the
        // answers the console's reads took were a window's before.
        if (terminal_mode()) take_keys_and_answers();
        // The terminal may have been resized while no window was up.
        if (terminal_mode()) face_layer::screen_resized(columns(), rows());
        set_resize_handler(&resize_hook);
        if (fullscreen_wanted()) enter_alt_screen();
        bool want = face_layer::mouse_wanted();
        if (want && !mouse_reporting()) mouse_on();
        if (!want && mouse_reporting()) mouse_off();
        last_tick = clock_->now_ms();
        ticking = true;
        dirty = true;
    } else if (!no_wait) {
        // Keys come ahead for the windows in turn: what the pass that opened
        // this one has not decoded yet is its input.
        if (keeps_typed_ahead()) input().take_rest_of_walk();
        else clear_input();
    }
    // Redirected input is read by waiting loops only: the script that runs a
    // pass of view/no-wait goes on reading its own input.
    struct Waiting {
        bool on;
        int floor;
        Waiting(bool w, int remembered) : on(w), floor(waiting_floor) {
            if (!on) return;
            waiting_floor = remembered;
            if (waiting++ == 0) take_redirected_keys(true);
        }
        ~Waiting() {
            if (!on) return;
            waiting_floor = floor;
            if (--waiting == 0) take_redirected_keys(false);
        }
    } waiting_guard{!no_wait, remembered};
    // The outermost loop gives the terminal back however it ends (a quit
    // request unwinds through here too).
    struct Outermost {
        bool active;
        ~Outermost() {
            if (!active) return;
            settle_cursor_answers(4);
            frame_done(frame(), grid().height());
            if (mouse_reporting()) mouse_off();
            leave_alt_screen();
            show_cursor();
            // Keys typed after the one that closed the window are the
            // console's, taken while the terminal is still in raw mode. Answers
            // later than the wait above are taken out by the console's reads.
            if (terminal_mode()) {
                give_console_keys();
                terminal::await_cursor_answers(cursor_requests_outstanding());
            } else {
                read_console_input(false);
            }
            leave_terminal();
            give_back_redirected_input();
            clear_input();
            drop_all_widgets(false);
            reset_frame(frame(), grid());
            set_fullscreen_wanted(false);
            // A loop run by code that holds widgets (a dispatch outside any
            // loop): the last hold's end releases them.
            if (holds == 0) collect_freed_widgets();
        }
    } outermost{!inner};
    // A quit request unwinding through the loop leaves the level as found.
    struct Running {
        int remembered;
        int unwinding = std::uncaught_exceptions();
        explicit Running(int r) : remembered(r) { running++; }
        ~Running() {
            running--;
            if (std::uncaught_exceptions() > unwinding) level = remembered;
        }
    } running_guard{remembered};

    bool got_input = false;
    int64_t d = 0;  // the previous pass's work, in ms
    LoopSink sink;
    for (;;) {
        bool leave = false;
        stats.passes++;
        uint32_t code = frame::catch_region(code::CATCH_ALL, [&] {
            // A pass of view/no-wait leaves redirected input to the code that goes on.
            int n = read_console_input(true) + (no_wait ? 0 : read_redirected_input());
            got_input = n > 0;
            if (no_wait) {
                if (n == 0 && !draws_alone) {
                    leave = true;
                    return;
                }
            } else if (d < FRAME_MS) {
                stats.waits++;
                stats.waited_ms += FRAME_MS - d;
                // Waiting for input: Ctrl-C is a key again.
                code_running(false);
                // What arrives during the wait is decoded in this pass.
                if (clock_->wait(int(FRAME_MS - d)) && read_console_input(true) + read_redirected_input() > 0)
                    got_input = true;
            }
            // Continued after a stop: the frame is drawn afresh where the cursor is now.
            if (take_screen_reset()) {
                reset_frame(frame(), grid());
                if (!alt_screen_active()) request_cursor();
            }
            int64_t start = clock_->now_ms();
            advance_timers();
            // Input before the frame, so that its effect shows in this frame.
            // A pass of wait in the handler of a character typed into a field
            // leaves what comes meanwhile for after that character: the field
            // takes it once the handler is over, and the keys would go before it.
            if (!(no_wait && typing > 0)) decode_input(sink, clock_->now_ms());
            render();
            d = clock_->now_ms() - start;
            // Redirected input that has ended leaves a window nothing can reach
            // any more, unless a timer still runs code: the loop ends.
            if (!no_wait && level > remembered && redirected_input_ended() && input().pending() == 0 &&
                !timers_run_code())
                post_quit_msg();
#ifdef KRO_FUZZ_SANDBOX
            // Input never comes to a sandboxed run: one pass, then the loop ends as if closed.
            if (!no_wait) post_quit_msg();
#endif
        });
        if (code != 0) {
            runtime_context.thrown_code = 0;
            post_quit_msg();
        }
        if (holds == 0 && running == 1) collect_freed_widgets();
        // No window left to end this loop (a do-events run from a handler of
        // the window that then closed, which ended the inner loop only).
        if (!no_wait && windows.empty() && level > remembered) level = remembered;
        if (leave || no_wait || level <= remembered) break;
    }
    // The terminal is not the window's: the cursor the frame hid is the console's.
    if (draws_alone && !terminal_mode()) {
        show_cursor();
        leave_frame_at_exit();
    }
    // Keys that came while a pass with no loop running drew the window are the
    // next pass's: dropped here, what was typed would be lost.
    if (inner && !keeps_typed_ahead() && !draws_alone) {
        read_console_input(false);
        clear_input();
    }
    if (inner) {
        // The code that ran this loop goes on (a handler that opened a dialog).
        if (!no_wait) code_running(true);
    }
    return got_input;
}

// ---- timers --------------------------------------------------------------------------------------

void add_timer(Widget* w, int32_t interval_ms, bool one_shot) {
    if (!w || w->freed_) return;
    timers.push_back({next_timer_id++, one_shot, false, 0, interval_ms, w});
}

void remove_timer(Widget* w) {
    for (auto it = timers.rbegin(); it != timers.rend(); ++it) {
        if (it->widget == w) {
            timers.erase(std::next(it).base());
            return;
        }
    }
}

int timer_count() { return int(timers.size()); }

bool timers_run_code() {
    // a tick that no code hears can never close the window
    return std::any_of(timers.begin(), timers.end(), [](const Timer& t) {
        return !t.done && t.widget && !t.widget->freed_ && face_layer::timer_reaches_code(*t.widget);
    });
}

// ---- events ---------------------------------------------------------------------------------------

int dispatch_event(int32_t type, const event::Record& record, uint32_t flags) {
    if (!awake_fn.is(TYPE_FUNCTION) && !awake_fn.is(TYPE_ROUTINE) && !awake_fn.is(TYPE_NATIVE)) return 0;
    if (!done_symbol) {
        done_symbol = symbol::resolve(symbol::make("done"));
        awake_name = context::add_global_word(symbol::make("awake"));
    }
    event::LiveRecord live(record);
    gc::Rooted ev(event::make_backend(type, live, flags));
    gc::Rooted fn(awake_fn);
    gc::Rooted name(awake_name);
    bool traced = trace::tracing;
    trace::tracing = false;
    Cell* top = stack::top_ptr;
    Cell* args = stack::arguments;
    Cell result = none::value;
    uint32_t code;
    int32_t depth = stack::frame_count();
    {
        WidgetHold hold;
        code_running(true);
        // A barrier: whatever awake throws stays here and counts as not done.
        // The frame stops a throw, break or return on its way to a receiver
        // outside, which would close the frames of the code that runs this.
        stack::mark_try_all(stack::body_word());
        code = frame::catch_region(code::CATCH_ALL, [&] {
            interp::call_back(fn.get(), ev.get(), 1, name.get(), 0);
            result = *(stack::top_ptr - 1);
        });
    }
    if (code) runtime_context.thrown_code = 0;
    if (stack::frame_count() > depth) stack::unwind_to(depth);
    stack::arguments = args;
    stack::top_ptr = top;
    // A text window has no close box: an awake that fails must not take away
    // the Escape that closes it. The fallback's own failure is cleared as well.
    if (code && type == event::KEY && record.value == 27 &&
        !(flags & event::FLAG_SPECIAL) && live.record.face && live.record.face->is(TYPE_OBJECT)) {
        gc::Rooted face(*live.record.face);
        WidgetHold hold;
        uint32_t failed = frame::catch_region(code::CATCH_ALL, [&] {
            face_layer::escape_after_failed_dispatch(face.cell, ev.cell);
        });
        if (failed) runtime_context.thrown_code = 0;
        stack::top_ptr = top;
        trace::tracing = traced;
        return 1;
    }
    trace::tracing = traced;
    return result.is(TYPE_WORD) && symbol::resolve(int32_t(result.data2)) == done_symbol ? 1 : 0;
}

void request_redraw() { dirty = true; }

int send_to_widget(int32_t type, Widget* w, float x, float y, uint32_t flags, int32_t value) {
    if (!usable(w)) return 0;
    WidgetHold hold;
    dirty = true;
    event::Record r;
    r.face = &w->face;
    r.x = x;
    r.y = y;
    r.value = value;
    if (w->on_event) w->on_event(*w, type, r);
    if (w->freed_ || !w->face.is(TYPE_OBJECT)) return 0;
    return dispatch_event(type, r, flags);
}

namespace {

// Sends an event the widget's handler and, unless an awake dispatch of the
// same action already happened below it (awake bubbles to the ancestors'
// actors by itself), awake.
int send_bubbling(int32_t type, Widget* w, float x, float y, uint32_t flags, bool* dispatched) {
    if (!usable(w)) return 0;
    if (!*dispatched) {
        bool has_face = w->face.is(TYPE_OBJECT);
        int done = send_to_widget(type, w, x, y, flags);
        if (has_face) *dispatched = true;
        return done;
    }
    event::Record r;
    r.face = &w->face;
    r.x = x;
    r.y = y;
    if (w->on_event) w->on_event(*w, type, r);
    return 0;
}

struct ButtonResult {
    bool button_done = false;
    bool click_done = false;
    bool dbl = false;
    bool button_sent = false;  // awake saw the button event below
    bool click_sent = false;
};

ButtonResult button_at(int32_t type, Widget* w, float x, float y, uint32_t flags, bool at_root) {
    bool press = (type & 1) != 0;
    ButtonResult res;
    if (press && at_root) captured = hovered;
    // Nothing within a disabled widget hears the mouse: the faces of a
    // disabled panel are as disabled as the panel.
    if (!usable(w)) return res;
    float cx, cy;
    Widget* child = hit_test(w, x, y, &cx, &cy);
    if (child) res = button_at(type, child, cx, cy, flags, false);
    if (w->freed_) return res;
    if (!res.button_done && send_bubbling(type, w, x, y, flags, &res.button_sent)) res.button_done = true;
    if (press) {
        if (!w->freed_) pressed.push_back(w);
    } else if (!res.click_done && std::find(pressed.begin(), pressed.end(), w) != pressed.end()) {
        bool dbl = res.dbl || (click_state == 2 && since(click_time) < 500);
        bool sent = res.click_sent;
        if (send_bubbling(event::CLICK, w, x, y, flags, &res.click_sent)) res.click_done = true;
        if (dbl && !w->freed_) {
            bool sent_dbl = sent;
            if (send_bubbling(event::DBL_CLICK, w, x, y, flags, &sent_dbl)) res.click_done = true;
            click_state = 10;
            res.dbl = true;
        }
        if (!child && !w->freed_ && (w->flags & W_FOCUSABLE) && !(w->flags & W_FOCUSED)) set_focus(w);
    }
    return res;
}

}  // namespace

void key_input(Widget* w, int32_t key, bool special, uint32_t flags) {
    // A focus that was disabled or hidden ignores typed keys, but its window
    // takes them: Escape and Tab must still work, or nothing ends the window.
    if (!w && focus && !takes_keys(focus)) {
        Widget* win = window_of(focus);
        if (win != focus && takes_keys(win)) w = win;
    }
    bool typed = !w;
    if (!w) w = focus;
    if (!enabled_within(w)) {
        // A window disabled with nothing in it to take keys is still left
        // with Escape: the terminal has no other way out of it.
        Widget* win = window_of(w);
        if (!typed || special || key != 27 || !win || !record_of(win) || !win->face.is(TYPE_OBJECT)) return;
        WidgetHold hold;
        dirty = true;
        event::Record r;
        r.face = &win->face;
        r.value = key;
        if (dispatch_event(event::KEY_DOWN, r, flags) || win->freed_) return;
        dispatch_event(event::KEY, r, flags);
        return;
    }
    WidgetHold hold;
    if (special && key == 10) {
        key = 9;
        special = false;
        flags |= event::FLAG_SHIFT;
    }
    if (key == 0) return;
    dirty = true;
    if (special) flags |= event::FLAG_SPECIAL;
    event::Record r;
    r.face = &w->face;
    r.value = key;
    bool has_face = w->face.is(TYPE_OBJECT);
    Widget* had_focus = focus;
    struct Typing {
        bool on;
        explicit Typing(bool on) : on(on) { typing += on; }
        ~Typing() { typing -= on; }
    } typing_guard{!special && key >= 32 && key != 127 && (w->flags & W_TYPES_KEYS)};
    if (has_face && dispatch_event(event::KEY_DOWN, r, flags)) return;
    if (w->freed_) return;
    // A key whose key-down moved the focus (Tab does) has done its work: the
    // face it left no longer takes keys, and the new one never got it.
    if (focus != had_focus) return;
    if (has_face && w->face.is(TYPE_OBJECT) && dispatch_event(event::KEY, r, flags)) return;
    if (!w->freed_ && w->on_event) w->on_event(*w, event::KEY, r);
}

void set_focus(Widget* w) {
    if (!w || w == focus) return;
    WidgetHold hold;
    Widget* old = focus;
    if (old) {
        old->flags &= ~W_FOCUSED;
        send_to_widget(event::UNFOCUS, old, 0, 0, 0);
    }
    if (w->freed_) return;
    if (WindowRecord* r = record_of(window_of(w))) r->focus = w;
    focus = w;
    w->flags |= W_FOCUSED;
    send_to_widget(event::FOCUS, w, 0, 0, 0);
}

void pointer_move(float x, float y, uint32_t flags) {
    if (!root) return;
    WidgetHold hold;
    // The path under the pointer, outermost first, with positions relative to each.
    struct Step {
        Widget* w;
        float x, y;
    };
    std::vector<Step> path{{root, x, y}};
    // The pointer goes no deeper than a disabled widget: what it holds is disabled too.
    while (usable(path.back().w)) {
        float cx, cy;
        Widget* c = hit_test(path.back().w, path.back().x, path.back().y, &cx, &cy);
        if (!c) break;
        path.push_back({c, cx, cy});
    }
    Widget* deepest = path.back().w;
    std::vector<Widget*> sent;
    if (deepest != hovered) {
        // Left: what was under the pointer and no longer is, deepest first.
        Widget* old = hovered;
        for (Widget* h = old; h; h = h->parent) {
            bool still = std::any_of(path.begin(), path.end(), [&](const Step& s) { return s.w == h; });
            if (still) break;
            if (h == captured) h->flags |= W_LEFT_PRESSED;
            send_to_widget(event::OVER, h, last_x, last_y, flags | event::FLAG_AWAY);
        }
        // Entered: what is newly under it, outermost first.
        for (const Step& s : path) {
            bool was = s.w == old || is_ancestor(s.w, old);
            if (was) continue;
            if (s.w->freed_) break;
            s.w->flags &= ~W_LEFT_PRESSED;
            send_to_widget(event::OVER, s.w, s.x, s.y, flags);
            sent.push_back(s.w);
        }
        hovered = deepest->freed_ ? nullptr : deepest;
    }
    last_x = path.back().x;
    last_y = path.back().y;
    // All-over widgets hear every move, deepest first, unless one below answered done.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Widget* w = it->w;
        if (w->freed_) continue;
        if (!(w->flags & W_ALL_OVER) || std::find(sent.begin(), sent.end(), w) != sent.end()) continue;
        if (send_to_widget(event::OVER, w, it->x, it->y, flags)) break;
    }
    // A widget dragged from keeps hearing the pointer when it wants every move.
    if (captured && (captured->flags & W_LEFT_PRESSED) && (captured->flags & W_ALL_OVER) &&
        std::none_of(path.begin(), path.end(), [&](const Step& s) { return s.w == captured; })) {
        float ox, oy;
        position_in_window(captured, &ox, &oy);
        send_to_widget(event::OVER, captured, x - ox, y - oy, flags);
    }
}

void mouse_button(int32_t type, float x, float y, uint32_t flags) {
    if (!root) return;
    WidgetHold hold;
    bool press = (type & 1) != 0;
    if (press) {
        // No motion was reported to where the press lands (the pointer rested
        // there as the window opened): hover it first, so the capture holds
        // the pressed widget and a drag off it still ends there.
        Widget* w = root;
        float wx = x, wy = y, cx, cy;
        while (usable(w)) {
            Widget* c = hit_test(w, wx, wy, &cx, &cy);
            if (!c) break;
            w = c, wx = cx, wy = cy;
        }
        if (w != hovered) {
            pointer_move(x, y, flags & ~(event::FLAG_DOWN | event::FLAG_MID_DOWN | event::FLAG_ALT_DOWN | event::FLAG_AUX_DOWN));
            if (!root) return;
        }
    }
    button_at(type, root, x, y, flags, true);
    if (press) return;
    if (captured && (captured->flags & W_LEFT_PRESSED)) {
        float ox, oy;
        position_in_window(captured, &ox, &oy);
        Widget* c = captured;
        c->flags &= ~W_LEFT_PRESSED;
        send_to_widget(type, c, x - ox, y - oy, flags);
    }
    captured = nullptr;
    pressed.clear();
    click_state = click_state == 10 ? 0 : 2;
    click_time = clock_->now_ms();
}

void wheel(float delta, float x, float y, uint32_t flags) {
    if (!root) return;
    WidgetHold hold;
    dirty = true;
    std::function<bool(Widget*, float, float)> at = [&](Widget* w, float wx, float wy) -> bool {
        float cx, cy;
        Widget* c = usable(w) ? hit_test(w, wx, wy, &cx, &cy) : nullptr;
        if (c && at(c, cx, cy)) return true;
        if (w->freed_ || !w->face.is(TYPE_OBJECT) || !usable(w)) return false;
        event::Record r;
        r.face = &w->face;
        r.x = wx;
        r.y = wy;
        r.delta = delta;
        if (w->on_event) w->on_event(*w, event::WHEEL, r);
        if (!w->freed_) dispatch_event(event::WHEEL, r, flags);
        return true;
    };
    at(root, x, y);
}

void resized(int columns, int rows) {
    dirty = true;
    WidgetHold hold;
    for (const WindowRecord& r : std::vector<WindowRecord>(windows)) {
        Widget* w = r.window;
        if (w->freed_) continue;
        event::Record rec;
        rec.face = &w->face;
        if (w->on_event) w->on_event(*w, event::RESIZE, rec);
        if (!w->freed_ && w->face.is(TYPE_OBJECT)) dispatch_event(event::RESIZE, rec, 0);
    }
    if (alt_screen_active()) render();
}

void reset_loop_state() {
    drop_all_widgets(true);
    collect_freed_widgets();
    level = 0;
    dirty = false;
    last_x = last_y = 0;
    stats = LoopStats{};
    awake_fn = none::value;
    clock_ = &default_clock;
}

}  // namespace kro::tui
