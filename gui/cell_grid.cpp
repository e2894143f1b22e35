/*
 * Turns a grid of styled character cells into terminal output that overwrites the previous frame
 * in place. render_frame drives a pass over the shared grid and frame state: it sizes, clears and
 * redraws the grid when a redraw is due, then compose_frame encodes the cells as text and escape
 * sequences and write_frame sends them. lines_above_cursor links one pass to the next: composing
 * stores where the cursor was left, and the next compose or erase_frame moves up by that count.
 * The first part builds the 256-colour palette and picks the entry nearest to an RGB value.
 */
#include "gui/cell_grid.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "datatypes/tuple.hpp"
#include "foundation/char_width.hpp"
#include "foundation/platform/console_out.hpp"
#include "foundation/unicode.hpp"
#include "gui/terminal_control.hpp"

namespace kro::tui {

// ---- palette ------------------------------------------------------------------------

namespace {

// Starts at palette index 16, so entry 0 belongs to colour 16 and the last 24 entries to the grey
// ramp; readers subtract 16 first.
constexpr uint8_t NEAREST16[240] = {
    0,  4,  4,  4,  12, 12, 2,  6,  6,  6,  12, 12, 2,  6,  6,  6,  14, 14, 2,  6,  6,  6,  14, 14,
    10, 10, 14, 14, 14, 14, 10, 10, 14, 14, 14, 14, 1,  5,  5,  5,  12, 12, 3,  8,  4,  4,  12, 12,
    3,  8,  6,  4,  12, 12, 3,  2,  2,  6,  14, 12, 10, 10, 10, 14, 14, 14, 10, 10, 10, 10, 14, 14,
    1,  5,  5,  5,  13, 13, 3,  8,  5,  4,  12, 12, 3,  8,  8,  4,  12, 12, 3,  7,  7,  7,  12, 12,
    11, 10, 7,  10, 14, 14, 11, 10, 10, 10, 14, 14, 1,  5,  5,  5,  13, 13, 3,  7,  5,  5,  13, 12,
    3,  7,  7,  5,  12, 12, 3,  7,  7,  7,  12, 12, 11, 11, 7,  7,  7,  12, 11, 10, 10, 15, 15, 14,
    9,  13, 13, 13, 13, 13, 9,  9,  13, 13, 13, 13, 11, 9,  7,  13, 13, 13, 11, 11, 7,  7,  13, 12,
    11, 11, 7,  7,  7,  12, 11, 11, 11, 15, 15, 15, 9,  13, 13, 13, 13, 13, 9,  9,  13, 13, 13, 13,
    11, 9,  15, 13, 13, 13, 11, 9,  15, 15, 13, 13, 11, 11, 15, 15, 15, 13, 11, 11, 15, 15, 15, 15,
    0,  0,  0,  0,  0,  0,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  7,  7,  7,  7,  7,  7,  15, 15,
};

constexpr uint32_t SYSTEM_COLOURS[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

constexpr uint8_t CUBE_LEVELS[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

// Lays out the table in three ranges: 0-15 system colours, each its own nearest colour, 16-231 a
// 6x6x6 cube with blue varying fastest, and 232-255 greys from 8 to 238 in steps of 10. Index 196
// has k = 180, so its levels are 5, 0, 0 and its colour is FF0000.
constexpr std::array<PaletteEntry, 256> make_palette() {
    std::array<PaletteEntry, 256> p{};
    for (int i = 0; i < 16; i++) {
        uint32_t c = SYSTEM_COLOURS[i];
        p[size_t(i)] = {uint8_t(i), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    }
    for (int i = 16; i < 232; i++) {
        int k = i - 16;
        p[size_t(i)] = {NEAREST16[i - 16], CUBE_LEVELS[k / 36], CUBE_LEVELS[(k / 6) % 6], CUBE_LEVELS[k % 6]};
    }
    for (int i = 232; i < 256; i++) {
        auto v = uint8_t(8 + 10 * (i - 232));
        p[size_t(i)] = {NEAREST16[i - 16], v, v, v};
    }
    return p;
}

constexpr std::array<PaletteEntry, 256> PALETTE = make_palette();

// Gives the index of the nearest entry in CUBE_LEVELS. The first gap is wider than the others, so
// it needs its own thresholds; above 114 the levels are 40 apart: 115 gives 2, 155 gives 3 and 255
// gives 5.
int cube_level(int v) {
    if (v < 48) return 0;
    if (v <= 114) return 1;
    return (v - 35) / 40;
}

int64_t distance2(const PaletteEntry& e, int r, int g, int b) {
    int64_t dr = e.r - r, dg = e.g - g, db = e.b - b;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

// The index wraps to its low byte, so 256 reads entry 0 and -1 reads entry 255.
const PaletteEntry& palette(int index) { return PALETTE[size_t(index & 0xFF)]; }

// For 128, 128, 128 the cube candidate is 102 (level 135, squared distance 147) and the grey one
// is 244 (exactly 128), so the grey wins. For 255, 0, 0 the cube's 196 matches exactly and wins.
uint32_t rgb_to_256(int r, int g, int b, int fourth) {
    if (fourth == 255) return COLOUR_DEFAULT;
    r &= 0xFF;
    g &= 0xFF;
    b &= 0xFF;
    int cube = 16 + 36 * cube_level(r) + 6 * cube_level(g) + cube_level(b);
    int average = (r + g + b) / 3;
    // Without the cap at 23, an average of 243 or more would give step 24 and index 256, past the
    // end of the palette.
    int grey = 232 + (average > 238 ? 23 : (average - 3) / 10);
    if (grey < 232) grey = 232;
    bool grey_wins = distance2(PALETTE[size_t(grey)], r, g, b) <= distance2(PALETTE[size_t(cube)], r, g, b);
    return colour256(grey_wins ? grey : cube);
}

uint32_t colour_of_tuple(const Cell* t) {
    if (!t || !t->is(TYPE_TUPLE)) return COLOUR_DEFAULT;
    // A tuple of three bytes counts as having a fourth of 0, so it keeps its colour.
    int fourth = tuple::length(t) >= 4 ? tuple::byte_at(t, 3) : 0;
    return rgb_to_256(tuple::byte_at(t, 0), tuple::byte_at(t, 1), tuple::byte_at(t, 2), fourth);
}

// ---- the grid ------------------------------------------------------------------------

void CellGrid::resize(int width, int height) {
    width_ = width < 0 ? 0 : width;
    height_ = height < 0 ? 0 : height;
    size_t n = size_t(width_) * size_t(height_);
    if (cells_.size() < n) cells_.resize(n);
    // Marks are keyed by y * width + x, so after a change of width the old keys would point at
    // other cells.
    marks_.clear();
}

void CellGrid::clear() {
    // Only the cells in use are reset; storage left over from a larger grid keeps its old
    // contents.
    std::fill(cells_.begin(), cells_.begin() + ptrdiff_t(size_t(width_) * size_t(height_)), GridCell{});
    marks_.clear();
}

namespace {
constexpr size_t MARKS_PER_CELL = 8;
}

// Each entry begins with the base character, which lets marks_at notice that the cell has since
// been given another one. Marks for a cell off the grid, an empty cell or the right half of a wide
// character are dropped.
void CellGrid::add_mark(int x, int y, uint32_t mark) {
    if (!contains(x, y)) return;
    GridCell& c = at(x, y);
    if (c.cp == 0 || (c.flags & CELL_CONTINUATION)) return;
    std::u32string& m = marks_[size_t(y) * size_t(width_) + size_t(x)];
    // Starts the list afresh when the cell holds another character or its flag was cleared, as
    // fill_rect does. Otherwise the same letter drawn there again would inherit the earlier marks.
    if (!(c.flags & CELL_MARKED) || m.empty() || m[0] != c.cp) m.assign(1, char32_t(c.cp));
    c.flags |= CELL_MARKED;
    // The string also holds the base character, so it grows to 9 elements: the base and 8 marks.
    // Further marks are ignored.
    if (m.size() <= MARKS_PER_CELL) m += char32_t(mark);
}

// The position must lie on the grid: unlike add_mark, this does not check it.
const std::u32string* CellGrid::marks_at(int x, int y) const {
    const GridCell& c = at(x, y);
    if (!(c.flags & CELL_MARKED)) return nullptr;
    auto it = marks_.find(size_t(y) * size_t(width_) + size_t(x));
    // A character drawn over the marked one since does not take its marks.
    if (it == marks_.end() || it->second.empty() || it->second[0] != c.cp) return nullptr;
    return &it->second;
}

void CellGrid::fill_rect(int left, int top, int width, int height, uint32_t background) {
    // The edges are computed in 64 bits because left + width can exceed an int. A negative width
    // or height gives an empty range and paints nothing.
    int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
    int64_t x1 = std::min<int64_t>(int64_t(left) + width, width_);
    int64_t y1 = std::min<int64_t>(int64_t(top) + height, height_);
    for (int64_t y = y0; y < y1; y++)
        for (int64_t x = x0; x < x1; x++) {
            GridCell& c = at(int(x), int(y));
            c.cp = ' ';
            c.bg = background;
            c.flags &= ~CELL_MARKED;
        }
}

CellGrid& grid() {
    static CellGrid g;
    return g;
}

FrameState& frame() {
    static FrameState f;
    return f;
}

void size_grid(int window_width, int window_height) {
    // Cutting to the terminal's size keeps a row from wrapping and a frame from being taller than
    // the screen, either of which would upset the relative cursor moves.
    grid().resize(std::min(window_width, columns()), std::min(window_height, rows()));
}

// ---- SGR ----------------------------------------------------------------------------------

namespace {

void append_number(std::string& out, uint32_t n) {
    // Room for the 10 digits of the largest 32-bit value and the terminator.
    char buf[12];
    int k = std::snprintf(buf, sizeof buf, "%u", n);
    out.append(buf, size_t(k));
}

void append_sgr(std::string& out, const char* parameters) {
    out += "\x1b[";
    out += parameters;
    out += 'm';
}

void append_colour(std::string& out, uint32_t code, bool background) {
    out += "\x1b[";
    append_colour_parameter(out, code, background);
    out += 'm';
}

// Callers pass only counts above 0: terminals take a count of 0 as 1, and a negative one would
// turn into a huge unsigned number.
void append_count_sequence(std::string& out, int n, char final) {
    out += "\x1b[";
    append_number(out, uint32_t(n));
    out += final;
}

}  // namespace

void append_colour_parameter(std::string& out, uint32_t code, bool background) {
    uint32_t kind = code & 0xFF000000u;
    uint32_t low = code & 0xFFFFFF;
    if (kind == KIND_16 && (low <= 7 || (low >= 10 && low <= 17))) {
        // Standard colours map to 30-37 and bright ones to 90-97, with 10 more for a background:
        // index 12 gives 92, or 102 as a background. Index 9 fails the test above and ends in the
        // default branch.
        append_number(out, (low <= 7 ? 30 : 80) + low + (background ? 10 : 0));
    } else if (kind == KIND_256) {
        out += background ? "48;5;" : "38;5;";
        append_number(out, low & 0xFF);
    } else if (kind == KIND_RGB) {
        out += background ? "48;2;" : "38;2;";
        append_number(out, (low >> 16) & 0xFF);
        out += ';';
        append_number(out, (low >> 8) & 0xFF);
        out += ';';
        append_number(out, low & 0xFF);
    } else {
        // The default, and any code outside the coding: a reset of all
        // attributes here would undo the styles the writer believes in force.
        out += background ? "49" : "39";
    }
}

// Correct only if the terminal is really in the state described by from. Going from bold and dim
// to bold alone writes 22 and then 1, while going from bold to bold and dim writes just 2.
void append_style_change(std::string& out, const GridCell& from, const GridCell& to) {
    uint32_t p = from.flags, c = to.flags;
    // One sequence ends both bold and dim: after it, whichever stays is set again.
    bool normal_intensity = ((p & STYLE_BOLD) && !(c & STYLE_BOLD)) || ((p & STYLE_DIM) && !(c & STYLE_DIM));
    if (normal_intensity) {
        append_sgr(out, "22");
        if (c & STYLE_DIM) append_sgr(out, "2");
    } else if ((c & STYLE_DIM) && !(p & STYLE_DIM)) {
        append_sgr(out, "2");
    }
    if ((p ^ c) & STYLE_INVERSE) append_sgr(out, c & STYLE_INVERSE ? "7" : "27");
    // Bold is also sent again when it was already on but the 22 above has just ended it.
    if ((c & STYLE_BOLD) && (normal_intensity || !(p & STYLE_BOLD))) append_sgr(out, "1");
    if ((p ^ c) & STYLE_ITALIC) append_sgr(out, c & STYLE_ITALIC ? "3" : "23");
    if ((p ^ c) & STYLE_STRIKE) append_sgr(out, c & STYLE_STRIKE ? "9" : "29");
    if ((p ^ c) & STYLE_UNDERLINE) append_sgr(out, c & STYLE_UNDERLINE ? "4" : "24");
    if (from.fg != to.fg) append_colour(out, to.fg, false);
    if (from.bg != to.bg) append_colour(out, to.bg, true);
}

// ---- frames ---------------------------------------------------------------------------------

void compose_frame(const CellGrid& g, FrameState& f, bool fullscreen, bool caret_wanted) {
    std::string& out = f.out;
    out.clear();
    int w = g.width(), h = g.height();
    if (w < 1 || h < 1) return;
    // The cells below are written as changes from the default attributes: a
    // colour that printed text left set (print "^[[31m") would tint the frame.
    out += "\x1b[0m";
    if (fullscreen) {
        out += "\x1b[H";
    } else {
        out += '\r';
        // Climbs to the first row of the previous frame, using the count stored when that frame
        // was composed. The erase that follows removes rows a taller previous frame would leave
        // behind.
        if (f.lines_above_cursor > 0) append_count_sequence(out, f.lines_above_cursor, 'A');
        out += "\x1b[0J";
    }
    // Tracks the style the terminal is in; all zero matches the reset written above.
    GridCell previous{};
    for (int y = 0; y < h; y++) {
        bool covered = false;  // the cell is the right half of the wide character just written
        for (int x = 0; x < w; x++) {
            const GridCell& cell = g.at(x, y);
            if (covered) {
                covered = false;
                // The terminal has already advanced two columns for the wide character, so writing
                // anything here would push the rest of the row right.
                if (cell.flags & CELL_CONTINUATION) continue;
            }
            append_style_change(out, previous, cell);
            previous = cell;
            // Every cell written takes exactly the columns the grid gives it,
            // or the rest of the row would shift.
            uint32_t cp = cell.cp;
            if (cell.flags & CELL_PASSWORD) {
                out += '*';
                continue;
            }
            if (cell.flags & CELL_CONTINUATION) {
                out += ' ';  // its wide character was overwritten
                continue;
            }
            if (cp < 32 || (cp >= 0x7F && cp < 0xA0)) {
                out += ' ';  // controls would act on the terminal
                continue;
            }
            int width = unicode::char_width(cp);
            if (width == 0 || (width == 2 && !(x + 1 < w && (g.at(x + 1, y).flags & CELL_CONTINUATION)))) {
                out += ' ';  // a mark with no base, or a wide character without its right half
                continue;
            }
            unicode::append_utf8(out, cp, false);
            // Starts at 1 because element 0 is the base character, already written.
            if (const std::u32string* marks = g.marks_at(x, y))
                for (size_t k = 1; k < marks->size(); k++) unicode::append_utf8(out, uint32_t((*marks)[k]), false);
            covered = width == 2;
        }
        if (y + 1 < h) {
            // The background goes back to default first, since a terminal that scrolls here may
            // fill the new line with the current one. The last row gets no line break, which would
            // scroll a frame standing at the bottom of the screen.
            out += "\x1b[49m\r\n";
            // Records that reset, so the next row sets its background again where it needs one.
            previous.bg = COLOUR_DEFAULT;
        }
    }
    append_style_change(out, previous, GridCell{});
    // The caret counts as unknown only when both coordinates are negative. With 5 rows and the
    // caret on row 1, the cursor goes up 3 from the last row and lines_above_cursor becomes 1.
    if (caret_wanted && !(f.caret_column < 0 && f.caret_row < 0)) {
        int row = std::clamp(f.caret_row, 0, h - 1);
        out += '\r';
        if (h - 1 - row > 0) append_count_sequence(out, h - 1 - row, 'A');
        int column = std::min(f.caret_column, w - 1);
        if (column > 0) append_count_sequence(out, column, 'C');
        f.lines_above_cursor = row;
    } else {
        f.lines_above_cursor = h - 1;
    }
}

void write_frame(const CellGrid& g, FrameState& f, bool fullscreen, bool caret_wanted) {
    // a window of no cells has nothing to write, and nothing to write again
    // on the next pass either
    if (g.width() < 1 || g.height() < 1) {
        f.redraw = false;
        return;
    }
    compose_frame(g, f, fullscreen, caret_wanted);
    write_out(f.out);
    f.out.clear();
    f.shown = true;
    f.redraw = false;
}

void keep_frame_on_screen() {
    FrameState& f = frame();
    int height = grid().height();
    if (alt_screen_active()) {
        f.first_row = 0;
    } else if (f.first_row + height > rows()) {
        // With 24 terminal rows, a 10-row frame that began at row 20 now begins at row 14.
        f.first_row = std::max(0, rows() - height);
    }
}

void render_frame(int window_width, int window_height, bool caret_wanted, DrawFunction draw, void* context) {
    CellGrid& g = grid();
    FrameState& f = frame();
    // Without a redraw due, the grid's present cells are written again and draw is not called. The
    // order matters: resize leaves old contents behind, and draw expects a cleared grid.
    if (f.redraw) {
        size_grid(window_width, window_height);
        g.clear();
        if (draw) draw(g, context);
    }
    bool fullscreen = alt_screen_active();
    // Runs after size_grid, because it needs the height of the frame about to be written.
    keep_frame_on_screen();
    if (!caret_wanted) hide_cursor();
    console::flush();
    write_frame(g, f, fullscreen, caret_wanted);
    // Read after write_frame, which has just updated lines_above_cursor: 5 rows with the cursor on
    // row 1 leave 3 below. On the alternate screen -1 is passed instead.
    set_frame_rows_below_cursor(fullscreen ? -1 : g.height() - 1 - f.lines_above_cursor);
    if (caret_wanted) show_cursor();
    console::flush();
}

void erase_frame(FrameState& f) {
    // Makes a second call harmless, since shown is cleared below.
    if (!f.shown) return;
    std::string s = "\r";
    if (f.lines_above_cursor > 0) append_count_sequence(s, f.lines_above_cursor, 'A');
    // Text left open on the line above the frame: what is printed next goes
    // on after it, as it would with no frame below. Text that reached the
    // last column may wait to wrap there: the next print starts a line then.
    int column = text_column();
    if (column >= 0 && column < columns() - 1 && f.first_row > 0) {
        s += "\x1b[A";
        // The column counts from 0 but the sequence from 1, so column 7 is sent as 8. Column 0
        // needs no move, as the carriage return already put the cursor there.
        if (column > 0) append_count_sequence(s, column + 1, 'G');
    }
    forget_text_column();
    s += "\x1b[0J";
    write_out(s);
    f.lines_above_cursor = 0;
    f.shown = false;
    set_frame_rows_below_cursor(-1);
}

void frame_done(FrameState& f, int height) {
    if (!f.shown) return;
    // The height must be that of the frame last written, as the distance to its last row is worked
    // out from it.
    cursor_down(height - 1 - f.lines_above_cursor);
    write_out("\r\n", 2);
    set_frame_rows_below_cursor(-1);
}

// The cells' storage is kept for the next frame, and redraw makes render_frame size the grid
// again. With no lines above the cursor, the next inline frame starts on the cursor's own line.
void reset_frame(FrameState& f, CellGrid& g) {
    g.resize(0, 0);
    f.first_row = 0;
    f.lines_above_cursor = 0;
    f.caret_column = f.caret_row = -1;
    f.redraw = true;
    f.shown = false;
    f.out.clear();
    forget_text_column();
    set_frame_rows_below_cursor(-1);
}

}  // namespace kro::tui
