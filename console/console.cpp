#include "console/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/completion.hpp"
#include "console/config.hpp"
#include "console/terminal.hpp"
#include "datatypes/function.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/object.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/memory.hpp"
#include "foundation/mold.hpp"
#include "foundation/platform/console_out.hpp"
#include "foundation/print.hpp"
#include "foundation/runtime.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/eval.hpp"
#include "interpreter/routines.hpp"
#include "interpreter/stack.hpp"
#include "io/lexer.hpp"

namespace kro::cli_console {

// ---- text ----------------------------------------------------------------------------------------

std::u32string text_of(const Cell* str) {
    std::u32string out;
    uint32_t n = string::length_of(str);
    out.reserve(n);
    for (uint32_t i = 0; i < n; i++) out.push_back(char32_t(string::char_at(str, uint32_t(str->data1) + i)));
    return out;
}

void set_text(Cell* str, std::u32string_view text) {
    memory::Buffer* b = memory::buffer_of(str->data2);
    string::ks_truncate(b, str->data1);
    for (char32_t c : text) string::append_code_point(str, c > 0x10FFFF ? 0xFFFD : uint32_t(c));
}

Cell string_of(std::u32string_view text) {
    Cell s;
    string::make_at(&s, uint32_t(text.size()) + 1, 1);
    set_text(&s, text);
    return s;
}

// ---- the history -----------------------------------------------------------------------------------

size_t AskHistory::size() const {
    if (!block_->is(TYPE_BLOCK)) return 0;
    int32_t n = block::length(block_);
    return n > 0 ? size_t(n) : 0;
}

std::u32string AskHistory::entry(size_t index) const {
    if (index >= size()) return {};
    const Cell* e = block::at(block_, int32_t(index));
    if (!e || !(e->is(TYPE_STRING))) return {};
    return text_of(e);
}

void AskHistory::add_newest(const std::u32string& line) {
    if (!block_->is(TYPE_BLOCK)) return;
    // the history keeps the very string that ask answers
    set_text(line_, line);
    pending_ = true;
}

void AskHistory::add_pending() {
    if (!pending_) return;
    pending_ = false;
    if (!block_->is(TYPE_BLOCK)) return;
    // a block whose owner refuses the line keeps what it held, and the line
    // read is still answered
    frame::catch_region(code::ERROR, [&] { block::insert(block_, line_, -1, true, 1, false); });
}

terminal::LineEditor& editor() {
    static terminal::LineEditor e;
    return e;
}

namespace {

// ---- the system object -----------------------------------------------------------------------

// The value of a field of an object, or null.
Cell* field(const Cell* obj, const char* name) {
    if (!obj || !obj->is(TYPE_OBJECT)) return nullptr;
    uint32_t ctx = obj->data1;
    int32_t i = context::find_symbol(ctx, symbol::make(name), true);
    if (i < 0) return nullptr;
    return context::values(ctx) + i;
}

Cell* console_object() {
    Cell* system = context::get_global(symbol::make("system"));
    return field(system, "console");
}

// system/console/size follows the terminal's size.
void set_console_size(int columns, int rows) {
    Cell* size = field(console_object(), "size");
    if (size) pair::make_at(size, columns, rows);
}

// ---- what ask works on ---------------------------------------------------------------------------

// The string and the history block of the current ask, in the root block so
// that the collector keeps them alive and current between the two routines.
Cell* held_line = nullptr;
Cell* held_history = nullptr;

// How the last line read ended, for the console's loop: Ctrl-C and Ctrl-D
// inside a multi-line command must not become a "q" in that command.
terminal::LineEnd last_end = terminal::LineEnd::enter;

// Set while the console's loop reads a command. Anywhere else an ask is part
// of running code: Ctrl-C there stops the code (ask halts) and Ctrl-D on an
// empty line ends the input, rather than answering "q" as if it were typed.
bool at_prompt = false;

void hold_cells() {
    if (held_line) return;
    held_line = block::add_cell(&runtime::root);
    held_history = block::add_cell(&runtime::root);
    *held_line = none::value;
    *held_history = none::value;
}

// ---- routines --------------------------------------------------------------------------------------

bool title_wanted() {
    if (!terminal::is_terminal(console::output_fd())) return false;
    const char* term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

// The title without control characters: a BEL or an ESC in it would end the
// title early and the rest would reach the screen as the terminal's commands.
std::string title_text(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x20 || b == 0x7F) continue;
        // U+0080-U+009F (C2 80-C2 9F) are the 8-bit forms of the same commands
        if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            i++;
            continue;
        }
        out += char(b);
    }
    return out;
}

void console_init() {
    Cell* args = stack::arguments;
    if (title_wanted()) {
        std::string title = "\x1b]0;" + title_text(string::to_utf8(&args[0])) + "\x07";
        console::flush();
        terminal::write_output(title);
    }
    terminal::set_resize_hook(&set_console_size);
    // results are cut to the terminal's width when the console edits there;
    // with input or output redirected the console is 80x50
    int columns = 0, rows = 0;
    if (!terminal::interactive() || !terminal::read_window_size(columns, rows) ||
        columns <= 0 || rows <= 0) {
        columns = 80;
        rows = 50;
    }
    set_console_size(columns, rows);
    stack::set_last_reset(&unset::value);
}

void set_buffer_history() {
    hold_cells();
    Cell* args = stack::arguments;
    *held_line = args[0];
    *held_history = args[1];
    stack::set_last_reset(&unset::value);
}

// Runs the console's own code, given as text.
void do_text(std::string_view text) {
    gc::Rooted code;
    lexer::ScanArgs scan;
    lexer::scan_utf8(code.get(), reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), scan, nullptr);
    // the console's own code: its errors are not the user's calls'
    function::mark_library(code.get());
    interp::do_block(code.get());
}

// The terminal closed (SIGHUP) or the console was told to end (SIGTERM) while
// its prompt waited: the history is kept as quit keeps it, then the process
// dies of the signal, as the one who sent it expects.
[[noreturn]] void end_by_signal(int sig) {
    // nothing the save raises or throws may keep the process alive
    frame::catch_region(code::CATCH_ALL, [] { do_text("_save-cfg"); });
    console::flush();
    terminal::die_of(sig);
}

void read_input() {
    hold_cells();
    Cell* args = stack::arguments;
    std::u32string prompt = text_of(&args[0]);
    bool hidden = args[1].is(TYPE_LOGIC) && args[1].data1 != 0;
    if (!held_line->is(TYPE_STRING)) fire("script", "invalid-arg", held_line);
    AskHistory history(held_line, held_history);
    if (at_prompt) terminal::hold_termination(true);
    terminal::EditResult r = editor().read_line(prompt, hidden, &history);
    // A Tab that listed candidates ends the edit so that the console's loop
    // prompts again; running code's question is asked again instead, with the
    // completed text: the answer must not become the console's next command.
    while (!at_prompt && r.end == terminal::LineEnd::completion)
        r = editor().read_line(prompt, hidden, &history);
    // nor does the completed text wait for the prompt when the code is stopped there
    if (!at_prompt) editor().drop_pending_text();
    if (at_prompt && r.end == terminal::LineEnd::end_of_input) terminal::wait_for_hang_up_signal(2000);
    terminal::hold_termination(false);
    history.add_pending();
    if (int sig = terminal::held_termination()) end_by_signal(sig);
    last_end = r.end;
    // the input has ended when nothing more could be read
    bool ended = r.end == terminal::LineEnd::end_of_input && r.line.empty();
    if (!at_prompt && (r.end == terminal::LineEnd::interrupt ||
                       (r.end == terminal::LineEnd::end_of_input && r.line == U"q")))
        ended = true;
    if (!ended) set_text(held_line, r.line);
    *held_line = none::value;
    *held_history = none::value;
    stack::set_last_reset(ended ? &logic::false_value : &logic::true_value);
}

// A plain read while a terminal UI holds the terminal in raw mode (a window's
// handler) gets the terminal's line mode for its time: the line is echoed and
// Enter ends it. As for an edit of a line, the UI hands over the keys it has
// not used and its frame is off the screen; afterwards it takes back what the
// read left, and its frame is drawn again.
struct LineModeScope {
    bool lent = terminal::raw_mode_active() && terminal::is_terminal(terminal::input_fd());
    LineModeScope() {
        // With input redirected the UI hands over (and takes back) the bytes
        // it has read and not used; the terminal's modes are not its to lend.
        if (!lent) {
            if (tui::keys_to_editor) tui::keys_to_editor();
            if (terminal::is_terminal(terminal::input_fd()) && tui::frame_before_line) tui::frame_before_line();
            return;
        }
        if (tui::keys_to_editor) tui::keys_to_editor();
        if (tui::suspend_for_print) tui::suspend_for_print();
        console::flush();
        terminal::leave_raw_mode();
    }
    ~LineModeScope() {
        if (!lent) {
            if (tui::keys_from_editor) tui::keys_from_editor();
            return;
        }
        terminal::enter_raw_mode();
        // keys typed after the line, still held by the terminal's line mode
        terminal::take_typed_ahead();
        // the Enter that ended the line ended it on the screen too
        tui::take_print_line_open();
        if (tui::resume_after_print) tui::resume_after_print();
        if (tui::keys_from_editor) tui::keys_from_editor();
    }
};

void input_stdin() {
    std::u32string line;
    {
        LineModeScope scope;
        terminal::stdin_readline(line);
    }
    Cell s;
    string::make_at(&s, 256, 1);
    stack::set_last_reset(&s);
    set_text(stack::arguments, line);
}

void read_stdin() {
    Cell* args = stack::arguments;
    int32_t want = int32_t(args[1].data2);
    if (want < 0) fire("script", "out-of-range", &args[1]);
    long got;
    {
        LineModeScope scope;
        memory::Buffer* b = memory::buffer_of(args[0].data2);
        // grown first: the bytes read go to the binary's tail
        if (b->free_bytes() < uint32_t(want)) b = memory::grow_series(b, b->tail + uint32_t(want));
        got = terminal::read_stdin(b->tail_ptr(), size_t(want));
        if (got > 0) b->tail += uint32_t(got);
    }
    Cell n{uint32_t(TYPE_INTEGER), 0, uint32_t(int32_t(got)), 0};
    stack::set_last_reset(&n);
}

void terminate_console() { stack::set_last_reset(&unset::value); }

void set_at_prompt() {
    at_prompt = stack::arguments[0].is(TYPE_LOGIC) && stack::arguments[0].data1 != 0;
    stack::set_last_reset(&unset::value);
}

// Whether keys come from a terminal and the console shows on one: only then
// can a window be looked at and closed without taking the lines that follow.
void terminal_console() {
    Cell flag = logic::make(terminal::interactive());
    stack::set_last_reset(&flag);
}

// The word naming how the last line read ended.
void input_end() {
    const char* name = "enter";
    switch (last_end) {
        case terminal::LineEnd::enter: name = "enter"; break;
        case terminal::LineEnd::escape: name = "escape"; break;
        case terminal::LineEnd::interrupt: name = "interrupt"; break;
        // the input ended because a line was too long: a failure, not a plain end
        case terminal::LineEnd::end_of_input: name = terminal::stdin_overflowed() ? "overflow" : "end"; break;
        case terminal::LineEnd::completion: name = "completion"; break;
    }
    Cell w = word::load(name);
    stack::set_last_reset(&w);
}

void install() {
    routines::add("console-init", &console_init);
    routines::add("_set-buffer-history", &set_buffer_history);
    routines::add("_read-input", &read_input);
    routines::add("input-stdin", &input_stdin);
    routines::add("read-stdin", &read_stdin);
    routines::add("_terminate-console", &terminate_console);
    routines::add("_input-end", &input_end);
    routines::add("_at-prompt", &set_at_prompt);
    routines::add("_terminal?", &terminal_console);
}
KRO_ROUTINE_GROUP(install);

// The formed error on standard output, as the console prints one.
void print_error(const Cell* error) {
    gc::Rooted e(*error), buffer;
    string::make_at(buffer.get(), 64, 1);
    actions::form(e.get(), buffer.get(), nullptr, mold::NO_LIMIT);
    std::string text = string::to_utf8(buffer.get());
    print::bytes(text.data(), int32_t(text.size()));
    print::byte('\n');
    console::flush();
}

}  // namespace

void launch() {
    constexpr std::string_view CODE = "cli-console-ctx/launch";
    uint32_t caught = frame::catch_region(code::ERROR, [&] {
        // Tab completion, before the console starts; its objects are the
        // start-up's, so the user's first class id is the first of the run
        object::use_boot_ids(true);
        completion::install_words();
        completion::install();
        object::use_boot_ids(false);
        do_text(CODE);
    });
    if (caught == code::ERROR) {
        terminal::restore_terminal();
        print_error(raised_error());
        rt_error::end_process(-2);
    }
    if (caught) rt_error::outermost_handler();
    rt_error::end_process(0);
}

}  // namespace kro::cli_console
