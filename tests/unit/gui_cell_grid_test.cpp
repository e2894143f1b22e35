// The cell grid and its frames: colour coding and the palette, the fewest
// style changes, frames whose every row keeps the grid's width whatever the
// cells hold, the caret, and frames on a terminal that move back over the
// previous one and make way for ordinary output.
#include <gtest/gtest.h>

#include <string>

#include "datatypes/tuple.hpp"
#include "gui/cell_grid.hpp"
#include "gui/terminal_control.hpp"
#include "output_capture.hpp"
#include "pty_terminal.hpp"

using namespace kro;
using namespace kro::tui;

namespace {

// The start of a terminal control sequence, ESC and [, which the expected strings below complete.
const std::string E = "\x1b[";

// A cell that differs from others only in style. The parameters run flags, foreground, background,
// while GridCell itself is filled as character, background, foreground, flags.
GridCell style(uint32_t flags, uint32_t fg = 0, uint32_t bg = 0) { return GridCell{'x', bg, fg, flags}; }

// Each case moves from one style to another and expects the exact sequences. Code 22 ends bold and
// dim together, so going from one to the other writes 22 and then sets the one that stays; leaving
// the second step out would lose it.
TEST(GuiCellGrid, StyleChangesAreTheFewestThatReachTheNewStyle) {
    struct Case {
        const char* what;
        GridCell from, to;
        std::string sgr;
    };
    // A 16-colour index is added to a base: foreground 1 gives 30 + 1 = 31, bright 12 gives 80 +
    // 12 = 92, and as a background 90 + 12 = 102. Index 9 lands on 39, the default. A code outside
    // the coding must also give 39, because a full reset would drop the bold that is already on.
    const Case cases[] = {
        {"same style", style(STYLE_BOLD, colour16(1)), style(STYLE_BOLD, colour16(1)), ""},
        {"bold on", style(0), style(STYLE_BOLD), E + "1m"},
        {"bold off", style(STYLE_BOLD), style(0), E + "22m"},
        {"bold to dim keeps dim", style(STYLE_BOLD), style(STYLE_DIM), E + "22m" + E + "2m"},
        {"dim to bold keeps bold", style(STYLE_DIM), style(STYLE_BOLD), E + "22m" + E + "1m"},
        {"bold and dim to dim", style(STYLE_BOLD | STYLE_DIM), style(STYLE_DIM), E + "22m" + E + "2m"},
        {"dim, inverse and bold on, in that order", style(0), style(STYLE_DIM | STYLE_INVERSE | STYLE_BOLD),
         E + "2m" + E + "7m" + E + "1m"},
        {"inverse off", style(STYLE_INVERSE), style(0), E + "27m"},
        {"italic, strike and underline on", style(0), style(STYLE_ITALIC | STYLE_STRIKE | STYLE_UNDERLINE),
         E + "3m" + E + "9m" + E + "4m"},
        {"italic, strike and underline off", style(STYLE_ITALIC | STYLE_STRIKE | STYLE_UNDERLINE), style(0),
         E + "23m" + E + "29m" + E + "24m"},
        {"blink and hidden are never written", style(0), style(STYLE_BLINK | STYLE_HIDDEN), ""},
        {"16-colour foreground", style(0), style(0, colour16(1)), E + "31m"},
        {"bright foreground", style(0), style(0, colour16(12)), E + "92m"},
        {"bright background", style(0), style(0, 0, colour16(12)), E + "102m"},
        {"default index", style(0, colour16(1)), style(0, colour16(9)), E + "39m"},
        {"256-colour foreground", style(0), style(0, colour256(196)), E + "38;5;196m"},
        {"256-colour background", style(0), style(0, 0, colour256(21)), E + "48;5;21m"},
        {"24-bit foreground", style(0), style(0, colour_rgb(1, 2, 3)), E + "38;2;1;2;3m"},
        {"24-bit background", style(0), style(0, 0, colour_rgb(255, 128, 0)), E + "48;2;255;128;0m"},
        {"back to the default colours", style(0, colour256(1), colour256(2)), style(0), E + "39m" + E + "49m"},
        {"a code outside the coding is the default, never a reset", style(STYLE_BOLD),
         style(STYLE_BOLD, 0x03000005u), E + "39m"},
        {"index 8 is no colour", style(0), style(0, 0, colour16(8)), E + "49m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // The sequences are appended, so out starts empty for each case and holds the change
        // alone.
        append_style_change(out, c.from, c.to);
        EXPECT_EQ(out, c.sgr);
    }
}

// Checks the way from red, green and blue to a palette index and the palette entries back,
// including the fourth component that makes a colour clear.
TEST(GuiCellGrid, RgbToThePalette) {
    struct Case {
        int r, g, b, fourth;
        uint32_t code;
    };
    // The nearest entry of the colour cube or the grey ramp is chosen. The cube counts 16 + 36r +
    // 6g + b over six steps, so 95.135.0 is 16 + 36 + 12 = 64. The greys are 8, 18, 28 and so on
    // from index 232, so 100.100.100 goes to 98, index 241. 0.12.0 has the squared distance 144
    // both to black and to grey 8. A fourth component of 255 gives the default colour, while 254
    // is still coded as if opaque.
    const Case cases[] = {
        {0, 0, 0, 0, colour256(16)},       {255, 0, 0, 0, colour256(196)},   {128, 128, 128, 0, colour256(244)},
        {255, 255, 255, 0, colour256(231)}, {8, 8, 8, 0, colour256(232)},    {95, 135, 0, 0, colour256(64)},
        {100, 100, 100, 0, colour256(241)}, {0, 12, 0, 0, colour256(232)},  // a tie goes to the grey
        {10, 20, 30, 255, COLOUR_DEFAULT},  {10, 20, 30, 254, colour256(233)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "." + std::to_string(c.g) + "." + std::to_string(c.b));
        EXPECT_EQ(rgb_to_256(c.r, c.g, c.b, c.fourth), c.code);
    }
    Cell red = tuple::make_empty(3);
    tuple::set_byte(&red, 0, 255);
    EXPECT_EQ(colour_of_tuple(&red), colour256(196));
    // Four bytes, the last one 255: a fully clear colour leaves the terminal's default in place.
    Cell clear = tuple::make_empty(4);
    tuple::set_byte(&clear, 3, 255);
    EXPECT_EQ(colour_of_tuple(&clear), COLOUR_DEFAULT);
    // A value of another type is answered with the default colour and raises nothing.
    Cell not_a_tuple = make_header_cell(TYPE_INTEGER);
    EXPECT_EQ(colour_of_tuple(&not_a_tuple), COLOUR_DEFAULT);

    struct Entry {
        int index;
        PaletteEntry e;
    };
    // Each entry is the nearest of the 16 basic colours followed by red, green and blue. Index 21
    // is the cube's last blue step, 16 + 5, and 255 is the last grey, 8 + 23 * 10 = 238 or 0xEE.
    const Entry entries[] = {{1, {1, 0x80, 0, 0}},       {7, {7, 0xC0, 0xC0, 0xC0}},   {16, {0, 0, 0, 0}},
                             {21, {12, 0, 0, 0xFF}},      {196, {9, 0xFF, 0, 0}},        {231, {15, 0xFF, 0xFF, 0xFF}},
                             {232, {0, 8, 8, 8}},         {244, {8, 0x80, 0x80, 0x80}}, {255, {15, 0xEE, 0xEE, 0xEE}}};
    for (const Entry& x : entries) {
        SCOPED_TRACE(x.index);
        const PaletteEntry& p = palette(x.index);
        EXPECT_EQ(p.nearest16, x.e.nearest16);
        EXPECT_EQ(p.r, x.e.r);
        EXPECT_EQ(p.g, x.e.g);
        EXPECT_EQ(p.b, x.e.b);
    }
}

// Pins down what filling changes in a cell and what it leaves, and how sizes and rectangles
// outside the grid are cut.
TEST(GuiCellGrid, FillClearAndResize) {
    CellGrid g;
    g.resize(4, 3);
    g.clear();
    // Placed inside the rectangle filled next, so that the checks can tell the replaced character
    // and background from the kept foreground and flags.
    g.at(1, 1) = GridCell{'q', 0, colour16(2), STYLE_BOLD};
    g.fill_rect(-2, 1, 4, 10, colour256(5));  // cut to columns 0-1, rows 1-2
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // From x = -2 a width of 4 reaches columns -2 to 1, of which 0 and 1 exist; from y = 1
            // a height of 10 is cut to rows 1 and 2.
            bool in = x < 2 && y >= 1;
            EXPECT_EQ(g.at(x, y).bg, in ? colour256(5) : 0u);
            EXPECT_EQ(g.at(x, y).cp, in ? uint32_t(' ') : 0u);
        }
    EXPECT_EQ(g.at(1, 1).fg, colour16(2));  // other words kept
    EXPECT_EQ(g.at(1, 1).flags, STYLE_BOLD);
    g.resize(2, 2);
    g.clear();
    // A negative width becomes 0 and the height is kept, so a grid can have rows without columns.
    g.resize(-1, 5);
    EXPECT_EQ(g.width(), 0);
    EXPECT_EQ(g.height(), 5);
}

// Builds a grid from rows of text, as wide as the widest row in terminal columns. Shorter rows
// keep cleared cells at their end.
CellGrid text_grid(const std::vector<std::u32string>& rows) {
    CellGrid g;
    size_t w = 0;
    for (auto& r : rows) {
        size_t n = 0;
        // Counted in columns, not characters: |中文| is four characters but six columns wide.
        for (char32_t c : r) n += size_t(test::terminal_width(c));
        w = std::max(w, n);
    }
    g.resize(int(w), int(rows.size()));
    g.clear();
    for (size_t y = 0; y < rows.size(); y++) {
        int x = 0;
        for (char32_t c : rows[y]) {
            g.at(x++, int(y)).cp = c;
            // A wide character owns two cells, the second marked as its right half and left
            // without a character. The width computed above has already counted that cell, so it
            // lies inside the grid.
            if (test::terminal_width(c) == 2) g.at(x++, int(y)).flags = CELL_CONTINUATION;
        }
    }
    return g;
}

// Composes the same grid first inline, then again over itself, then fullscreen, with one
// FrameState that remembers where the cursor was left.
TEST(GuiCellGrid, FramesInlineAndFullscreen) {
    CellGrid g = text_grid({U"abc", U"def"});
    for (int x = 0; x < 3; x++) g.at(x, 0).bg = g.at(x, 1).bg = colour256(21);
    g.at(1, 1).fg = colour16(1);
    FrameState f;
    compose_frame(g, f, false, false);
    // From the default attributes whatever printed text left set, the
    // background once per row (again after the row's reset), the foreground
    // where it changes, everything default at the end.
    EXPECT_EQ(f.out, E + "0m\r" + E + "0J" + E + "48;5;21mabc" + E + "49m\r\n" + E + "48;5;21md" + E + "31me" + E + "39mf" +
                         E + "49m");
    // The cursor rests on the last of two rows. The next inline frame relies on this number to
    // find its way back to the top.
    EXPECT_EQ(f.lines_above_cursor, 1);
    compose_frame(g, f, false, false);
    // The second frame goes up that one line and erases from there down before drawing. The 13
    // characters are 4 for the reset, 1 for CR and 4 each for the move and the erase.
    EXPECT_EQ(f.out.substr(0, 13), E + "0m\r" + E + "1A" + E + "0J");
    compose_frame(g, f, true, false);
    // Fullscreen starts from the home position instead of a relative move, and draws over the old
    // content without erasing below.
    EXPECT_EQ(f.out.substr(0, 7), E + "0m" + E + "H");
    EXPECT_EQ(f.out.find("0J"), std::string::npos);

    CellGrid empty;
    compose_frame(empty, f, false, false);
    // The text of the previous frame is dropped as well, so nothing old is written for an empty
    // grid.
    EXPECT_EQ(f.out, "");
}

// The frame's characters with the escape sequences, CR and LF taken out.
std::u32string visible(const std::string& frame) {
    std::u32string out;
    for (size_t i = 0; i < frame.size();) {
        auto b = uint8_t(frame[i]);
        if (b == 0x1b) {
            // Skips ESC and the [ together. The [ lies in the range of final bytes itself, so the
            // search for the end of the sequence would stop on it.
            i += 2;
            while (i < frame.size() && !(frame[i] >= 0x40 && frame[i] <= 0x7e)) i++;
            i++;
            continue;
        }
        if (b == '\r' || b == '\n') {
            i++;
            continue;
        }
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte. For the three bytes E4 B8 AD the mask is 0xFF
        // >> 4 = 0x0F, leaving 4; the next two bytes add six bits each, giving 0x138 and then
        // 0x4E2D.
        char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
        for (int k = 1; k < len; k++) c = (c << 6) | (uint8_t(frame[i + size_t(k)]) & 0x3F);
        out += c;
        i += size_t(len);
    }
    return out;
}

// Each case is a row of three cells, some of them in states that drawing over a wide character can
// leave behind. Whatever they hold, the frame must show three columns, or what follows in the row
// would be shifted.
TEST(GuiCellGrid, EveryRowKeepsTheGridsWidthWhateverTheCellsHold) {
    struct Case {
        const char* what;
        std::vector<GridCell> row;
        std::u32string shown;
    };
    const uint32_t C = CELL_CONTINUATION;
    // A wide character is written only with its right half behind it. If that cell holds x, or the
    // row ends, a space takes its place; a right half without its character is a space too. A
    // password cell shows one star even for a wide character, so its right half becomes a space.
    // Controls and zero-width characters turn into spaces, and values that are no character into
    // U+FFFD.
    const Case cases[] = {
        {"wide character and its right half", {{0x4E2D, 0, 0, 0}, {0, 0, 0, C}, {'a', 0, 0, 0}}, U"中a"},
        {"right half whose character was overwritten", {{'b', 0, 0, 0}, {0, 0, 0, C}, {'a', 0, 0, 0}}, U"b a"},
        {"wide character whose right half was overwritten", {{0x4E2D, 0, 0, 0}, {'x', 0, 0, 0}, {'a', 0, 0, 0}},
         U" xa"},
        {"wide character in the last column", {{'a', 0, 0, 0}, {'b', 0, 0, 0}, {0x4E2D, 0, 0, 0}}, U"ab "},
        {"password cells", {{'s', 0, 0, CELL_PASSWORD}, {0x4E2D, 0, 0, CELL_PASSWORD}, {0, 0, 0, C}}, U"** "},
        {"empty cells are spaces", {{0, 0, 0, 0}, {'z', 0, 0, 0}, {0, 0, 0, 0}}, U" z "},
        {"controls never reach the terminal", {{0x1B, 0, 0, 0}, {'\n', 0, 0, 0}, {0x85, 0, 0, 0}}, U"   "},
        {"a combining mark alone", {{0x301, 0, 0, 0}, {'e', 0, 0, 0}, {0x200B, 0, 0, 0}}, U" e "},
        {"no character at all", {{0x110000, 0, 0, 0}, {0xD800, 0, 0, 0}, {'k', 0, 0, 0}}, U"\uFFFD\uFFFDk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CellGrid g;
        g.resize(3, 1);
        for (int x = 0; x < 3; x++) g.at(x, 0) = c.row[size_t(x)];
        FrameState f;
        compose_frame(g, f, true, false);
        std::u32string shown = visible(f.out);
        EXPECT_EQ(shown, c.shown);
        int columns = 0;
        for (char32_t ch : shown) columns += test::terminal_width(ch);
        // Measured with the width of each character, so a wide one counts as 2. This checks the
        // expected texts themselves too, not just their match.
        EXPECT_EQ(columns, 3);
    }
}

// After the last row is drawn the cursor moves to the caret, if its place is known and it is
// wanted. The move is CR, then up, then right, with steps of 0 left out.
TEST(GuiCellGrid, TheCursorGoesToTheCaretWhenTheFocusTakesKeys) {
    CellGrid g = text_grid({U"aaaaa", U"bbbbb", U"ccccc"});
    struct Case {
        int column, row;
        bool wanted;
        std::string tail;
        int lines_above;
    };
    // With three rows the way up is 2 minus the caret's row: column 2, row 1 needs one line up and
    // two columns right. Column 9, row 7 is held to 4 and 2, the last cell.
    const Case cases[] = {
        {2, 1, true, "\r" + E + "1A" + E + "2C", 1},
        {0, 0, true, "\r" + E + "2A", 0},
        {4, 2, true, "\r" + E + "4C", 2},
        {0, 2, true, "\r", 2},
        {-1, -1, true, "", 2},   // caret not known
        {3, 1, false, "", 2},    // focus takes no keys
        {9, 7, true, "\r" + E + "4C", 2},  // held inside the frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
        FrameState f;
        f.caret_column = c.column;
        f.caret_row = c.row;
        compose_frame(g, f, false, c.wanted);
        // The grid has no colours, so nothing but the caret's move can follow the last row's text.
        std::string end = "ccccc";
        size_t at = f.out.rfind(end);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(f.out.substr(at + end.size()), c.tail);
        // The row the cursor ends on is what the next frame and erase_frame have to go up by, so
        // it must follow the caret and not the last row.
        EXPECT_EQ(f.lines_above_cursor, c.lines_above);
    }
    // A frame one column wide (a terminal made that narrow): the cursor stays
    // in that column, where a count of 0 would move it one on.
    CellGrid narrow = text_grid({U"a", U"b"});
    FrameState f;
    f.caret_column = 3;
    f.caret_row = 0;
    compose_frame(narrow, f, false, true);
    EXPECT_EQ(f.out.substr(f.out.rfind('b') + 1), "\r" + E + "1A");
}

// Follows a frame's life through the captured output: nothing shown, shown, erased, and finished
// with the cursor moved past it.
TEST(GuiCellGrid, EraseAndFinishAFrame) {
    test::CapturedOutput out;
    FrameState f;
    erase_frame(f);  // nothing shown
    frame_done(f, 3);
    EXPECT_EQ(out.take(), "");

    CellGrid g = text_grid({U"a", U"b", U"c"});
    write_frame(g, f, false, false);
    EXPECT_TRUE(f.shown);
    EXPECT_FALSE(f.redraw);
    // The background goes back to the default before each line break, so the step to the next row
    // is made without a colour. The last row has no break and, being uncoloured, needs no reset.
    EXPECT_EQ(out.take(), E + "0m\r" + E + "0Ja" + E + "49m\r\nb" + E + "49m\r\nc");
    erase_frame(f);
    // Erasing goes up the two lines above the cursor and clears from there to the end of the
    // screen, which leaves the cursor where the frame began.
    EXPECT_EQ(out.take(), "\r" + E + "2A" + E + "0J");
    EXPECT_FALSE(f.shown);

    // With the cursor on the frame's first row, the frame is still erased.
    f.caret_column = 0;
    f.caret_row = 0;
    write_frame(g, f, false, true);
    out.take();
    // No upward move may be written now, since a terminal takes a count of 0 as 1 and would erase
    // the line above the frame. Erasing must also not mistake 0 lines for no frame.
    EXPECT_EQ(f.lines_above_cursor, 0);
    erase_frame(f);
    EXPECT_EQ(out.take(), "\r" + E + "0J");

    // Finishing: the cursor on the line after the frame, wherever it was.
    write_frame(g, f, false, true);
    out.take();
    frame_done(f, g.height());
    // The caret left the cursor on row 0 of 3, so it takes 2 lines down to reach the last row and
    // a line break to leave it. With the cursor already on the last row, as below, the break alone
    // is enough.
    EXPECT_EQ(out.take(), E + "2B\r\n");
    write_frame(g, f, false, false);
    out.take();
    frame_done(f, g.height());
    EXPECT_EQ(out.take(), "\r\n");

    CellGrid empty;
    FrameState none;
    write_frame(empty, none, false, false);
    EXPECT_EQ(out.take(), "");
    // An empty grid writes nothing and does not count as shown, so a later erase has nothing to
    // remove.
    EXPECT_FALSE(none.shown);
}

// The drawing callback for render_frame. The context is a counter of its calls, and the text is
// cut to the grid's width.
void draw_hello(CellGrid& g, void* context) {
    auto* calls = static_cast<int*>(context);
    ++*calls;
    const char* s = "hello";
    for (int x = 0; x < g.width() && s[x]; x++) g.at(x, 0).cp = uint32_t(s[x]);
}

// Runs render_frame on the shared frame and grid, which keep their state between calls. That state
// is reset before and after, so other tests neither disturb this one nor inherit from it.
TEST(GuiCellGrid, RenderingSizesPlacesAndDrawsOnlyWhenDue) {
    test::CapturedOutput out;
    reset_control_state();  // 80 x 24: output is no terminal
    FrameState& f = frame();
    reset_frame(f, grid());
    // The last row of 24, counted from 0. A frame of two rows does not fit there, so it has to
    // start at 22.
    f.first_row = 23;
    int calls = 0;
    render_frame(100, 2, false, &draw_hello, &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(grid().width(), 80);  // cut to the terminal
    EXPECT_EQ(grid().height(), 2);
    EXPECT_EQ(f.first_row, 22);  // moved up to fit
    std::string s = out.take();
    EXPECT_EQ(s.substr(0, 6), E + "?25l");  // cursor hidden first
    // The 100 columns asked for are cut to 80: five letters and 75 empty cells written as spaces.
    EXPECT_NE(s.find("hello" + std::string(75, ' ')), std::string::npos);

    // With redraw not set the callback is not run and the cells kept in the shared grid are
    // written again; the third argument now asks for the caret.
    render_frame(100, 2, true, &draw_hello, &calls);  // no redraw due: the same cells again
    EXPECT_EQ(calls, 1);
    s = out.take();
    EXPECT_EQ(s.substr(s.size() - 6), E + "?25h");  // shown for the caret
    EXPECT_NE(s.find("hello"), std::string::npos);

    f.redraw = true;
    render_frame(3, 1, true, &draw_hello, &calls);
    EXPECT_EQ(calls, 2);
    // The new size applies because a redraw was due. The way up is 1 for the two-row frame before,
    // hello is cut to three columns, and no cursor sequence appears because the cursor is already
    // visible.
    EXPECT_EQ(out.take(), E + "0m\r" + E + "1A" + E + "0Jhel");
    reset_frame(f, grid());
    reset_control_state();
}

// ---- on a terminal ----------------------------------------------------------------------------

TEST(GuiCellGrid, InlineFramesReplaceEachOtherAndMakeWayForOutput) {
    // A pseudo-terminal of 20 columns and 8 rows, large enough that nothing should scroll. The
    // checks read the resulting screen rather than the bytes, so they show what the sequences
    // really do.
    test::PtySession pty(20, 8);
    ASSERT_TRUE(pty.ok());
    pty.attach();
    reset_control_state();
    // Takes up row 0, which is why the frame is told that it starts on row 1. The frames must
    // leave this line untouched.
    pty.program_writes(">> view\r\n");
    FrameState f;
    f.first_row = 1;

    CellGrid g = text_grid({U"+----+", U"|中文|", U"+----+"});
    g.at(1, 1).fg = colour256(196);
    write_frame(g, f, false, false);
    pty.settle();
    EXPECT_EQ(pty.row(0), ">> view");
    EXPECT_EQ(pty.row(1), "+----+");
    EXPECT_EQ(pty.row(2), "|中文|");
    EXPECT_EQ(pty.row(3), "+----+");

    // A smaller frame in its place: nothing of the old one is left.
    CellGrid h = text_grid({U"ok"});
    // Three rows are replaced by one, so the two rows below must come out empty; that depends on
    // erasing before drawing.
    write_frame(h, f, false, false);
    pty.settle();
    EXPECT_EQ(pty.row(1), "ok");
    EXPECT_EQ(pty.row(2), "");
    EXPECT_EQ(pty.row(3), "");

    write_frame(g, f, false, false);
    // Erasing leaves the cursor on the frame's first row, so the printed line lands on row 1,
    // where the frame was. The next frame then starts one row lower, and first_row has to be set
    // to match.
    erase_frame(f);
    pty.program_writes("printed\r\n");
    f.first_row = 2;
    write_frame(g, f, false, false);
    // Puts the cursor on the line after the frame, so the prompt written next appears on row 5 and
    // does not overwrite the border.
    frame_done(f, g.height());
    pty.program_writes(">> ");
    pty.settle();
    EXPECT_EQ(pty.row(1), "printed");
    EXPECT_EQ(pty.row(2), "+----+");
    EXPECT_EQ(pty.row(3), "|中文|");
    EXPECT_EQ(pty.row(4), "+----+");
    EXPECT_EQ(pty.row(5), ">>");
    EXPECT_EQ(pty.scrolled(), 0);
    pty.detach();
}

}  // namespace
