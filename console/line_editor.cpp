#include "console/line_editor.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/terminal.hpp"
#include "foundation/char_width.hpp"
#include "foundation/platform/console_out.hpp"
#include "foundation/print.hpp"
#include "foundation/unicode.hpp"

namespace kro::terminal {

// ---- UTF-8 of history entries ----------------------------------------------------------

namespace {

// The editor shows and keeps whole characters: a surrogate half is U+FFFD.
void append_utf8(std::string& out, char32_t c) { unicode::append_utf8(out, c, false); }

std::u32string from_utf8(const std::string& s) {
    // Halves are decoded as the keys are, then replaced: the three bytes of one
    // make one U+FFFD.
    std::u32string out = unicode::decode_utf8_text(s, true);
    for (char32_t& c : out)
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    return out;
}

CompletionHook completion_hook = nullptr;

// Queries of the cursor position that went unanswered in a row: a terminal
// that never answers is not asked again (each question would cost the wait).
int unanswered_queries = 0;
constexpr int CURSOR_QUERY_MS = 200;
// How long a paste may pause between its parts before it is taken as over.
constexpr int PASTE_PAUSE_MS = 250;

}  // namespace

std::u32string StringHistory::entry(size_t index) const {
    return index < entries.size() ? from_utf8(entries[index]) : std::u32string();
}

void StringHistory::add_newest(const std::u32string& line) {
    entries.insert(entries.begin(), unicode::encode_utf8_text(line, false));
}

void add_to_history(History& history, const std::u32string& line, bool hidden) {
    if (hidden || line.empty()) return;
    if (history.size() > 0 && history.entry(0) == line) return;
    history.add_newest(line);
}

void set_completion_hook(CompletionHook hook) { completion_hook = hook; }

// ---- layout -----------------------------------------------------------------------------

int display_width(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 1;  // shown as U+FFFD
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 1;           // shown as a picture
    return unicode::char_width(c);
}

namespace {

// What a character shows as: control characters as their picture (C0 and
// DEL) or U+FFFD (C1), which keeps them from moving the terminal's cursor.
char32_t shown_as(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    if (c < 0x20) return 0x2400 + c;
    if (c == 0x7F) return 0x2421;
    if (c >= 0x80 && c < 0xA0) return 0xFFFD;
    return c;
}

// Lays text out from offset at; only cells from visible_from up to (not
// including) visible_to are written, and the zero-width characters that follow
// a written one (escape sequences always are). When mark is an index of the
// text (or its size), *mark_at receives the offset at which that character
// starts.
int lay(std::u32string_view text, int at, int cols, bool mask, std::string* out, int visible_from, int visible_to,
        size_t mark, int* mark_at) {
    bool wrote_cell = false;
    bool past_end = false;
    auto put = [&](char32_t c, int width) {
        if (width == 2 && cols >= 2 && at % cols == cols - 1) at++;  // the terminal wraps it too
        if (width > 0 && at + width > visible_to) past_end = true;
        bool visible = !past_end && (width > 0 ? at >= visible_from : (wrote_cell || at > visible_from));
        if (out && visible) {
            append_utf8(*out, c);
            if (width > 0) wrote_cell = true;
        }
        at += width;
    };
    size_t i = 0;
    while (i < text.size()) {
        if (i == mark && mark_at) *mark_at = at;
        char32_t c = text[i];
        if (mask) {
            put('*', 1);
            i++;
            continue;
        }
        if (c == '\t') {
            for (int k = 0; k < 4; k++) put(' ', 1);
            i++;
            continue;
        }
        if (c == 0x1B) {
            // A colour or charset sequence: written whole, no cell taken. One
            // not ended yet is held back (the next character typed may end it).
            // Any other (a cursor move, a clear, a reset: a file name may hold
            // one) would undo the layout: its escape shows as its picture.
            size_t j = i + 1;
            bool passes = true, ended = false;
            if (j < text.size() && text[j] == '(') {
                ended = j + 1 < text.size();
                j = std::min(j + 2, text.size());
            } else if (j < text.size() && text[j] == '[') {
                j++;
                while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) j++;
                ended = j < text.size();
                passes = !ended || text[j] == 'm';
                if (ended) j++;
            } else {
                passes = j == text.size();
            }
            if (passes) {
                if (mark_at && mark > i && mark < j) *mark_at = at;
                if (out && ended)
                    for (size_t k = i; k < j; k++) append_utf8(*out, text[k]);
                i = j;
                continue;
            }
            put(0x241B, 1);
            i++;
            continue;
        }
        put(shown_as(c), display_width(c));
        i++;
    }
    if (mark == text.size() && mark_at) *mark_at = at;
    return at;
}

}  // namespace

int layout_text(std::u32string_view text, int at, int columns, bool mask, std::string* out) {
    return lay(text, at, columns < 1 ? 1 : columns, mask, out, INT_MIN, INT_MAX, std::u32string_view::npos, nullptr);
}

// ---- the editor ---------------------------------------------------------------------------

namespace {

// Leaves raw mode and ends the line on screen however the edit ends, also when
// the completion function raises an error. Raw mode that a live terminal UI
// holds (ask in an event handler) stays on, and that UI's frame is taken off
// the screen for the edit and drawn again after it.
struct RawModeScope {
    bool entered;
    explicit RawModeScope(bool entered) : entered(entered) {
        if (entered) return;
        if (tui::keys_to_editor) tui::keys_to_editor();
        if (tui::suspend_for_print) tui::suspend_for_print();
    }
    ~RawModeScope() {
        set_paste_brackets(false);
        // Keys typed after the line go to the terminal UI's own reader.
        if (entered) {
            leave_raw_mode();
            take_typed_ahead();
        }
        write_output("\n", 1);
        // The typed line ends there: text printed before the prompt no longer
        // leaves a line open for a frame to start below.
        tui::take_print_line_open();
        if (entered) return;
        if (tui::resume_after_print) tui::resume_after_print();
        if (tui::keys_from_editor) tui::keys_from_editor();
    }
};

void flush_runtime_output() {
    console::flush();
    std::fflush(stdout);
}

}  // namespace

namespace {

// A terminal that carries out no escape sequences (TERM=dumb: an editor's
// shell buffer, say): the editor's redraws would show as garbage there.
bool dumb_terminal() {
    const char* term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

}  // namespace

EditResult LineEditor::read_line(std::u32string_view prompt, bool hidden, History* history) {
    if (interactive()) drop_rest_of_read_line();
    if (interactive() && dumb_terminal()) {
        // The prompt as plain text, the line as the terminal's line mode gives
        // it (hidden input not echoed); entered lines still join the history.
        flush_runtime_output();
        // echo off before the prompt shows: keys typed at once are hidden too
        bool echo_off = hidden && set_echo(false);
        write_output(unicode::encode_utf8_text(prompt, false));
        EditResult r;
        ReadLine s = stdin_readline(r.line);
        if (echo_off) {
            set_echo(true);
            // the terminal echoed the line end of a line; an input ended without one ends it here
            if (s != ReadLine::line) write_output("\n", 1);
        }
        r.end = s == ReadLine::end ? LineEnd::end_of_input : LineEnd::enter;
        if (r.end == LineEnd::enter && history) add_to_history(*history, r.line, hidden);
        return r;
    }
    bool raw_before = raw_mode_active();
    if (interactive() && !raw_before && tui::frame_before_line) tui::frame_before_line();
    if (interactive() && enter_raw_mode()) {
        RawModeScope scope(!raw_before);
        // Pasted text comes marked, so that its tabs are not taken for completion.
        set_paste_brackets(true);
        return edit(prompt, hidden, history);
    }
    // Redirected input or output: no prompt, no modes, nothing kept in the
    // history. A hidden answer typed at a terminal is still not echoed there.
    bool echo_off = hidden && set_echo(false);
    // A window waiting on redirected input (ask in its handler) hands over the
    // bytes it has read and not used, and takes back what the line leaves.
    bool redirected = !is_terminal(input_fd());
    if (redirected && tui::keys_to_editor) tui::keys_to_editor();
    EditResult r;
    ReadLine s = stdin_readline(r.line);
    if (redirected && tui::keys_from_editor) tui::keys_from_editor();
    if (echo_off) set_echo(true);
    // A last line without its line feed is still a whole line: taken as the
    // end of the input, it would be dropped from a command left open.
    r.end = s == ReadLine::end ? LineEnd::end_of_input : LineEnd::enter;
    return r;
}

void LineEditor::start_screen() {
    flush_runtime_output();
    refresh_size();
    columns_ = std::max(1, columns());
    rows_ = std::max(1, rows());
    int col = 0, row = 0;
    origin_col_ = 0;
    origin_row_ = 0;
    if (unanswered_queries < 2) {
        if (query_cursor(col, row, CURSOR_QUERY_MS)) {
            unanswered_queries = 0;
            origin_col_ = std::min(col, columns_ - 1);
            origin_row_ = std::min(row, rows_ - 1);
            if (columns_ >= 2 && origin_col_ == columns_ - 1) {
                // Output that filled its row leaves the cursor in the last cell,
                // where the next character is not written but wraps: the answer
                // cannot tell the two apart, so the prompt starts on the next row.
                out_ += "\r\n";
                origin_col_ = 0;
                origin_row_ = std::min(origin_row_ + 1, rows_ - 1);
            }
        } else {
            unanswered_queries++;
        }
    }
    cur_row_ = 0;
    cur_col_ = origin_col_;
    cur_pending_wrap_ = false;
    first_ = true;
    tail_end_ = -1;
}

LineEditor::Layout LineEditor::measure() const {
    Layout l{0, 0};
    int p = lay(prompt_, origin_col_, columns_, false, nullptr, INT_MIN, INT_MAX, std::u32string_view::npos, nullptr);
    l.end = lay(line_, p, columns_, hide_, nullptr, INT_MIN, INT_MAX, caret_, &l.caret);
    return l;
}

std::pair<int, int> LineEditor::caret_cell(const Layout& l) const {
    int row = l.caret / columns_;
    int col = l.caret % columns_;
    // A wide character at the caret that met the last cell went to the next row.
    if (col == columns_ - 1 && columns_ >= 2 && caret_ < line_.size() && !hide_ && line_[caret_] != '\t' &&
        display_width(line_[caret_]) == 2) {
        row++;
        col = 0;
    }
    return {row, col};
}

int LineEditor::view_origin(const Layout& l, bool changed) const {
    int caret_row = caret_cell(l).first;
    int last = std::max(caret_row, l.end > origin_col_ ? (l.end - 1) / columns_ : 0);
    int o = origin_row_;
    // A text that began above the screen and has since become shorter (another
    // history entry, characters deleted) comes down, else it would lie wholly
    // above the screen, out of sight.
    if (o < 0) o = std::max(o, std::min(0, rows_ - 1 - last));
    // A changed text that runs past the bottom goes up as the terminal would
    // scroll it, when its end and the caret both fit on the screen.
    if (changed && o + last > rows_ - 1 && last - caret_row <= rows_ - 1) o = rows_ - 1 - last;
    // The caret always shows, with the least move of the text: the rows then
    // past the bottom are not drawn.
    return std::clamp(o, -caret_row, rows_ - 1 - caret_row);
}

int LineEditor::first_visible_row() const { return origin_row_ < 0 ? -origin_row_ : 0; }

void LineEditor::move_to(int row, int col) {
    if (row < cur_row_) {
        out_ += "\x1b[" + std::to_string(cur_row_ - row) + "A";
        cur_row_ = row;
        cur_pending_wrap_ = false;
    } else if (row > cur_row_) {
        // Line feeds rather than cursor-down: they scroll when the row is new.
        out_ += '\r';
        while (cur_row_ < row) {
            out_ += '\n';
            if (origin_row_ + cur_row_ >= rows_ - 1) origin_row_--;
            cur_row_++;
        }
        cur_col_ = 0;
        cur_pending_wrap_ = false;
    }
    if (col != cur_col_ || cur_pending_wrap_) {
        if (col == 0) out_ += '\r';
        else out_ += "\x1b[" + std::to_string(col + 1) + "G";
        cur_col_ = col;
        cur_pending_wrap_ = false;
    }
}

void LineEditor::written_to(int start, int end) {
    if (end <= start) return;
    if (end % columns_ == 0) {
        // The row is full: the cursor waits in its last cell until more is written.
        cur_row_ = end / columns_ - 1;
        cur_col_ = columns_ - 1;
        cur_pending_wrap_ = true;
    } else {
        cur_row_ = end / columns_;
        cur_col_ = end % columns_;
        cur_pending_wrap_ = false;
    }
    if (origin_row_ + cur_row_ > rows_ - 1) origin_row_ = rows_ - 1 - cur_row_;
}

void LineEditor::place_cursor(const Layout& l) {
    auto [row, col] = caret_cell(l);
    int v = first_visible_row();
    if (row < v) {
        row = v;
        col = 0;
    }
    move_to(row, col);
}

LineEditor::Layout LineEditor::refresh(bool rewrite) {
    tail_end_ = -1;
    Layout l = measure();
    int o = view_origin(l, rewrite);
    if (o == origin_row_ && !rewrite) {
        place_cursor(l);
        return l;
    }
    bool moved = o != origin_row_;
    if (o < origin_row_) {
        // Line feeds on the bottom row scroll the text up into place.
        move_to(rows_ - 1 - o, 0);
        origin_row_ = o;
    } else if (o > origin_row_) {
        // The screen from its top row holds nothing but the text: it is drawn
        // again lower down.
        cur_row_ -= o - origin_row_;
        origin_row_ = o;
    }
    int v = first_visible_row();
    int start = v == 0 ? origin_col_ : v * columns_;
    if (!first_ || moved) {
        move_to(v, start % columns_);
        out_ += "\x1b[J";
    }
    first_ = false;
    resized_ = false;
    int visible_from = v * columns_;
    int visible_to = (rows_ - origin_row_) * columns_;
    int p = lay(prompt_, origin_col_, columns_, false, &out_, visible_from, visible_to, std::u32string_view::npos,
                nullptr);
    lay(line_, p, columns_, hide_, &out_, visible_from, visible_to, caret_, nullptr);
    written_to(start, std::min(l.end, visible_to));
    place_cursor(l);
    return l;
}

void LineEditor::find_origin_after_resize() {
    // The terminal kept the cursor on the screen, perhaps scrolling the rows
    // above it away: where the text begins is counted back from where the
    // cursor now stands. (A terminal that wraps the rows again for the new
    // width leaves some of them above the redrawn text.)
    int col = 0, row = 0;
    if (unanswered_queries < 2 && query_cursor(col, row, CURSOR_QUERY_MS)) {
        unanswered_queries = 0;
        origin_row_ = std::min(row, rows_ - 1) - cur_row_;
        cur_col_ = std::min(col, columns_ - 1);
        cur_pending_wrap_ = false;
        return;
    }
    if (unanswered_queries < 2) unanswered_queries++;
    if (origin_row_ + cur_row_ > rows_ - 1) origin_row_ = rows_ - 1 - cur_row_;
}

void LineEditor::flush() {
    if (out_.empty()) return;
    write_output(out_);
    out_.clear();
}

void LineEditor::end_on_screen() {
    Layout l = measure();
    if (origin_row_ + (l.end > origin_col_ ? (l.end - 1) / columns_ : 0) > rows_ - 1) {
        // The rows past the bottom were not drawn: the line ends shown whole.
        caret_ = line_.size();
        l = refresh(true);
    }
    int last = (l.end % columns_ == 0 && l.end > origin_col_) ? l.end / columns_ - 1 : l.end / columns_;
    move_to(std::max(last, first_visible_row()), 0);
    flush();
}

void LineEditor::write_at_end(std::u32string_view text, int from) {
    int to = lay(text, from, columns_, hide_, &out_, INT_MIN, INT_MAX, std::u32string_view::npos, nullptr);
    written_to(from, to);
    tail_end_ = to;
    tail_len_ = line_.size();
    place_cursor(Layout{to, to});
}

bool LineEditor::join_last_cell(char32_t c, int from) {
    // The character that takes the last cell, and the zero-width ones after it,
    // are written again with the new one while the terminal waits to wrap.
    // (a cell keeps a few marks at most: a long run of them is not walked)
    size_t k = line_.size();
    while (k > 0 && line_.size() - k < 8 && line_[k - 1] != '\t' && display_width(line_[k - 1]) == 0) k--;
    // None of the line's own (the prompt's), or off the screen: the character
    // is written alone.
    if (k == 0 || columns_ < 2 || display_width(line_[k - 1]) == 0) return false;
    char32_t base = line_[k - 1] == '\t' ? U' ' : line_[k - 1];  // a tab's last cell is a blank
    int start = from - display_width(base);
    if (start / columns_ < first_visible_row()) return false;
    std::u32string text(1, base);
    text.append(line_, k, std::u32string::npos);
    text.push_back(c);
    line_.push_back(c);
    caret_++;
    move_to(start / columns_, start % columns_);
    write_at_end(text, start);
    return true;
}

void LineEditor::insert(char32_t c) {
    // Text holding an escape is drawn whole: the character typed may end its
    // sequence, or show that it is none and its escape a picture; in a burst of
    // keys (a paste) it is drawn once at the burst's end.
    // (the text is searched only at its end: a paste into the middle would
    // otherwise pass over the whole line for each character)
    bool known = tail_end_ >= 0 && tail_len_ == line_.size();
    if (caret_ == line_.size() && !resized_ && !want_redraw_ && c != 0x1B &&
        (known || line_.find(char32_t(0x1B)) == std::u32string::npos)) {
        // At the end only the new character is written. Where the text ended is
        // kept from the last character typed there, so that a long paste is not
        // measured again for each character.
        int from = known ? tail_end_ : measure().end;
        // A zero-width character after a full row belongs to the character in
        // the row's last cell: written alone on the next row, it would show on
        // no character at all.
        bool joins = !hide_ && c != '\t' && display_width(c) == 0 && from % columns_ == 0;
        if (joins && join_last_cell(c, from)) return;
        line_.push_back(c);
        caret_++;
        write_at_end(std::u32string(1, c), from);
        return;
    }
    tail_end_ = -1;
    line_.insert(caret_, 1, c);
    caret_++;
    redraw(true);
}

void LineEditor::redraw(bool rewrite, bool erase_tail) {
    if (want_redraw_) {
        // Two changes in one burst: the text is written again whole.
        want_rewrite_ = true;
        return;
    }
    want_redraw_ = true;
    want_rewrite_ = rewrite;
    want_erase_ = erase_tail;
}

void LineEditor::draw_now() {
    if (!want_redraw_) return;
    want_redraw_ = false;
    refresh(want_rewrite_);
    if (!want_rewrite_ && want_erase_) out_ += "\x1b[J";
}

size_t LineEditor::complete() {
    if (!completion_hook) return 0;
    std::vector<Completion> found;
    completion_hook(line_, caret_, found);
    if (found.empty()) return 0;
    if (found.size() == 1) {
        line_ = found[0].text;
        caret_ = std::min(found[0].caret, line_.size());
    } else {
        pending_ = found[0].text;
        pending_caret_ = std::min(found[0].caret, pending_.size());
        line_.clear();
        for (size_t i = 1; i < found.size(); i++) {
            line_ += found[i].text;
            line_ += U' ';
        }
        caret_ = line_.size();
    }
    redraw(true);
    return found.size();
}

EditResult LineEditor::edit(std::u32string_view prompt, bool hidden, History* history) {
    // A prompt of several lines: those before its last are written once, as
    // text; the editor lays out and redraws the last one only.
    size_t last_line = prompt.rfind(U'\n');
    if (last_line != std::u32string_view::npos) {
        flush_runtime_output();
        write_output(unicode::encode_utf8_text(prompt.substr(0, last_line + 1), false));
        prompt.remove_prefix(last_line + 1);
    }
    prompt_.assign(prompt);
    hide_ = hidden;
    line_.clear();
    caret_ = 0;
    out_.clear();
    want_redraw_ = false;
    size_t hist_len = history ? history->size() : 0;
    long hist_pos = -1;

    // A paste goes on over the lines it holds; with nothing left to read, it is over.
    if (!key_waiting()) in_paste_ = false;
    start_screen();
    if (!pending_.empty()) {
        line_ = pending_;
        caret_ = std::min(pending_caret_, line_.size());
    }
    refresh(true);
    flush();

    auto finish = [&](LineEnd how) {
        draw_now();
        end_on_screen();
        return EditResult{line_, how};
    };

    int32_t held = KEY_NONE;  // a key read ahead while joining surrogate halves
    for (;;) {
        // A paste comes in one burst: a key after a pause is typed, even when
        // the paste's end never came (Esc and Ctrl-C would stay dead).
        if (in_paste_ && held == KEY_NONE && !key_waiting(PASTE_PAUSE_MS)) in_paste_ = false;
        int32_t k = held != KEY_NONE ? held : read_key();
        held = KEY_NONE;
        if (columns() != columns_ || rows() != rows_) {
            // The window changed size: nothing is redrawn now, but the next
            // redraw rewrites the text for the new width.
            columns_ = std::max(1, columns());
            rows_ = std::max(1, rows());
            origin_col_ = std::min(origin_col_, columns_ - 1);
            cur_col_ = std::min(cur_col_, columns_ - 1);
            resized_ = true;
            find_origin_after_resize();
        }
        bool cursor_only = !resized_;
        // Pasted text is text: its control characters are not editing keys.
        if (in_paste_ && k >= 0 && k < 32 && k != 9 && k != 13) k = KEY_NONE;
        switch (k) {
            case KEY_PASTE_START:
                in_paste_ = true;
                break;
            case KEY_PASTE_END:
                in_paste_ = false;
                break;
            case KEY_FAILED:
                return finish(LineEnd::end_of_input);
            case KEY_RESUMED:
                want_redraw_ = false;
                start_screen();
                redraw(true);
                break;
            case 13: {
                EditResult r = finish(LineEnd::enter);
                if (history) add_to_history(*history, line_, hide_);
                pending_.clear();
                return r;
            }
            case 3:
                line_ = U"q";
                return finish(LineEnd::interrupt);
            case 4:
                if (line_.empty()) {
                    line_ = U"q";
                    return finish(LineEnd::end_of_input);
                }
                if (caret_ < line_.size()) {
                    line_.erase(caret_, 1);
                    redraw(true);
                }
                break;
            case 27: {
                draw_now();
                end_on_screen();
                pending_.clear();
                line_.push_back(0x1B);
                return EditResult{line_, LineEnd::escape};
            }
            case 8:
            case 127:
                if (caret_ > 0) {
                    caret_--;
                    line_.erase(caret_, 1);
                    bool at_end = caret_ == line_.size() && cursor_only;
                    redraw(!at_end, at_end);
                }
                break;
            case KEY_LEFT:
            case 2:
                if (caret_ > 0) {
                    caret_--;
                    redraw(!cursor_only);
                }
                break;
            case KEY_RIGHT:
            case 6:
                if (caret_ < line_.size()) {
                    caret_++;
                    redraw(!cursor_only);
                }
                break;
            case KEY_HOME:
            case 1:
                caret_ = 0;
                redraw(!cursor_only);
                break;
            case KEY_END:
            case 5:
                caret_ = line_.size();
                redraw(!cursor_only);
                break;
            case KEY_UP:
            case 16:
                if (hist_len == 0 || hist_pos >= long(hist_len) - 1) {
                    line_.clear();
                } else {
                    hist_pos++;
                    line_ = history->entry(size_t(hist_pos));
                }
                caret_ = line_.size();
                redraw(true);
                break;
            case KEY_DOWN:
            case 14:
                if (hist_pos <= 0) {
                    hist_pos = -1;
                    line_.clear();
                } else {
                    hist_pos--;
                    line_ = history->entry(size_t(hist_pos));
                }
                caret_ = line_.size();
                redraw(true);
                break;
            case KEY_DELETE:
                if (caret_ < line_.size()) {
                    line_.erase(caret_, 1);
                    redraw(true);
                }
                break;
            case 11:
                if (caret_ < line_.size()) {
                    line_.erase(caret_);
                    redraw(true);
                }
                break;
            case 9: {
                // Hidden input is not completed: the candidates and the text
                // brought back at the next prompt would show it.
                if (in_paste_ || hide_) {
                    insert(U'\t');
                    break;
                }
                size_t n = complete();
                if (n == 0) {
                    insert(U'\t');
                } else if (n > 1) {
                    draw_now();
                    flush();
                    end_on_screen();
                    line_.clear();
                    return EditResult{line_, LineEnd::completion};
                }
                break;
            }
            default:
                if (k >= 0xD800 && k <= 0xDBFF) {
                    // The first half of a surrogate pair: the second must follow.
                    int32_t k2 = read_key();
                    if (k2 >= 0xDC00 && k2 <= 0xDFFF) {
                        k = (((k & 0x3FF) << 10) | (k2 & 0x3FF)) + 0x10000;
                    } else {
                        k = 0xFFFD;
                        held = k2;
                    }
                } else if (k >= 0xDC00 && k <= 0xDFFF) {
                    k = 0xFFFD;  // a second half alone
                }
                if (k > 31) insert(char32_t(k));
                break;
        }
        // Keys that came in one burst (a paste into the middle of the line, a
        // held arrow key) are drawn once, when none is left to read: a redraw
        // per key would make a long paste's output grow with its square.
        if (want_redraw_ && !key_waiting()) draw_now();
        flush();
    }
}

}  // namespace kro::terminal
