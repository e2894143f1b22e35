// Faces drawn into the cell grid: clipping by the parent, alignment, hints,
// embedded SGR sequences, wide characters at the clip edge, control
// characters kept out of the frame, and the style runs of rich text.
#include "foundation/fire.hpp"
#include "gui_view_fixtures.hpp"

using namespace kro;
using namespace kro::testing_gui;
using namespace kro::tui;
using kro::testing_grid::characters;

namespace {

// Adds nothing to GuiViews but a suite name. The tests share one path: make_face gives a name to a
// face spec, show makes a widget for that name under its parent, draw paints the window into
// grid(), and characters() turns the grid into one string per row. A face has to be made before
// the face whose pane reduces its name.
class GuiRender : public GuiViews {};

TEST_F(GuiRender, AFaceIsDrawnOnlyInsideItsParentPanel) {
    // Offsets add up through the parents: 2x1 inside a panel at 1x1 puts the text at column 3, row
    // 2 of the window. The panel covers columns 1 to 5 and rows 1 to 2, so three columns of one
    // row are left and "abc" shows.
    make_face("inner", "type: 'base offset: 2x1 size: 6x3 color: 255.0.0 text: {abcdefghij}");
    make_face("panel", "type: 'panel offset: 1x1 size: 5x2 pane: reduce [inner]");
    make_face("win", "type: 'window size: 10x5 pane: reduce [panel]");
    Widget* w = show("win", nullptr);
    Widget* p = show("panel", w);
    show("inner", p);
    draw(w);
    EXPECT_EQ(characters(grid()), (std::vector<std::string>{"          ", "          ", "   abc    ", "          ",
                                                "          "}));
    // The red background stops at the panel's edge as the text does.
    const uint32_t red = rgb_to_256(255, 0, 0);
    // Cells are addressed as column, then row. Columns 3 and 5 are the first and last that the
    // face and the panel share; column 6 and row 3 are the first ones past the panel.
    EXPECT_EQ(grid().at(3, 2).bg, red);
    EXPECT_EQ(grid().at(5, 2).bg, red);
    EXPECT_NE(grid().at(6, 2).bg, red);
    EXPECT_NE(grid().at(3, 3).bg, red);
}

TEST_F(GuiRender, TextIsAlignedByItsPara) {
    // Centring puts half the spare width on the left: five letters in ten columns start at column
    // 2, two letters at column 4. A line longer than the box has no spare width, so it starts at
    // column 0 and loses its end; it goes on to a second row only with wrap?.
    struct Case {
        const char* para;
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"align: 'center", "abcde", {"  abcde   ", "          ", "          "}},
        {"align: 'right", "abc", {"       abc", "          ", "          "}},
        {"align: 'center v-align: 'middle", "ab", {"          ", "    ab    ", "          "}},
        {"v-align: 'bottom", "a^/b", {"          ", "a         ", "b         "}},
        {"align: 'center", "too long for the box", {"too long f", "          ", "          "}},
        {"wrap?: true", "abcdefghijkl", {"abcdefghij", "kl        ", "          "}},
    };
    for (const Case& c : cases) {
        // The para has to exist before the face is made, because the face's spec refers to it by
        // the word p.
        run(std::string("p: make test-para! [") + c.para + "]");
        make_face("t", std::string("type: 'text size: 10x3 para: p text: {") + c.text + "}");
        make_face("win", "type: 'window size: 10x3 pane: reduce [t]");
        Widget* w = show("win", nullptr);
        show("t", w);
        draw(w);
        EXPECT_EQ(characters(grid()), c.rows) << c.para << " / " << c.text;
        gui::reset_views();
    }
}

TEST_F(GuiRender, AnEmptyFieldShowsItsHintDimmed) {
    // A password field masks what is typed, never its hint.
    for (bool password : {false, true}) {
        std::string flags = password ? " flags: [password]" : "";
        // Both fields carry the same hint, so the second one also shows that a hint gives way as
        // soon as there is text.
        make_face("f", "type: 'field size: 8x1 text: {} options: [hint: {name}]" + flags);
        make_face("g", "type: 'field offset: 0x1 size: 8x1 text: {bob} options: [hint: {name}]" + flags);
        make_face("win", "type: 'window size: 8x2 pane: reduce [f g]");
        Widget* w = show("win", nullptr);
        show("f", w);
        show("g", w);
        draw(w);
        // The grid holds the real letters even for a password field. The cells are only marked
        // with CELL_PASSWORD, and the stars appear when the frame is composed, as the password
        // case of the combining marks test shows.
        EXPECT_EQ(characters(grid()), (std::vector<std::string>{"name    ", "bob     "})) << password;
        for (int col = 0; col < 3; col++) {
            EXPECT_TRUE(grid().at(col, 0).flags & STYLE_DIM) << password << " hint column " << col;
            EXPECT_FALSE(grid().at(col, 0).flags & CELL_PASSWORD) << password << " hint column " << col;
            EXPECT_FALSE(grid().at(col, 1).flags & STYLE_DIM) << "the text itself is not dimmed";
            // The mask gives an integer with one bit set, so it is reduced to a bool before it is
            // compared with password.
            EXPECT_EQ(bool(grid().at(col, 1).flags & CELL_PASSWORD), password) << "text column " << col;
        }
        gui::reset_views();
    }
}

TEST_F(GuiRender, EmbeddedSequencesChangeTheStyleOfWhatFollows) {
    // In the script's strings ^[ is ESC. Colour parameters map onto the 16 colours by their
    // offset: 31 is colour 1, 43 is background 3, and the bright 92 is 8 + 2 = 12. Sequences that
    // are not about style, such as ^[[2J, leave neither a cell nor a style behind.
    struct Case {
        const char* text;
        const char* visible;
        int column;  // the cell looked at
        // The expected values of that one cell; 0 stands where no colour or style is in force,
        // either never set or ended again before the cell.
        uint32_t fg, bg, style;
    } cases[] = {
        {"a^[[1;31mbc", "abc", 2, colour16(1), 0, STYLE_BOLD},
        {"a^[[1;31mbc", "abc", 0, 0, 0, 0},
        {"^[[38;5;200mx", "x", 0, colour256(200), 0, 0},
        {"^[[1;2m^[[22mx", "x", 0, 0, 0, 0},  // 22 ends bold as well as dim
        {"^[[7mx^[[27my", "xy", 1, 0, 0, 0},
        {"^[[4;92;43mx", "x", 0, colour16(12), colour16(3), STYLE_UNDERLINE},
        {"^[[1m^[[0mx", "x", 0, 0, 0, 0},
        {"^[[2Jx^[[Ay", "xy", 1, 0, 0, 0},
        // a long list applies to its end
        {"^[[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;4;1mx", "x", 0, 0, 0, STYLE_UNDERLINE | STYLE_BOLD},
        {"^[[;;;;;;;;;;;;;;;;;;;;;;;;;38;5;200mx", "x", 0, colour256(200), 0, 0},
        {"^[(x", " (x", 2, 0, 0, 0},  // not a CSI: the ESC is a blank, never written
        {"a^-b^Mc", "a b c", 4, 0, 0, 0},  // as are other control characters
    };
    for (const Case& c : cases) {
        make_face("b", std::string("type: 'base size: 6x1 text: {") + c.text + "}");
        make_face("win", "type: 'window size: 6x1 pane: reduce [b]");
        Widget* w = show("win", nullptr);
        show("b", w);
        draw(w);
        std::string expected = c.visible;
        // A row of the grid is as wide as the window, so the visible text is filled up with blanks
        // to six columns.
        expected.resize(6, ' ');
        EXPECT_EQ(characters(grid())[0], expected) << c.text;
        const GridCell& cell = grid().at(c.column, 0);
        EXPECT_EQ(cell.fg, c.fg) << c.text;
        EXPECT_EQ(cell.bg, c.bg) << c.text;
        // The whole flag word is compared, so a style bit too many fails as well as a missing one.
        EXPECT_EQ(cell.flags, c.style) << c.text;
        gui::reset_views();
    }
}

TEST_F(GuiRender, AFontsStyleIsDrawnOnTheTextOnly) {
    // Weight and decorations the terminal has; the blank rest of the face
    // takes none of them.
    struct Case {
        const char* type;
        const char* style;
        int column;  // the first cell of the text
        uint32_t bits;
    } cases[] = {
        {"text", "'bold", 0, STYLE_BOLD},
        {"text", "[italic underline]", 0, STYLE_ITALIC | STYLE_UNDERLINE},
        {"text", "[strike bold]", 0, STYLE_STRIKE | STYLE_BOLD},
        {"text", "'wide", 0, 0},  // no such style: nothing
        {"text", "none", 0, 0},
        {"field", "'bold", 0, STYLE_BOLD},
        {"button", "'underline", 0, STYLE_UNDERLINE},
        {"group-box", "'italic", 1, STYLE_ITALIC},  // its title, right of the corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.style);
        run(std::string("fnt: make test-font! [style: ") + c.style + "]");
        make_face("t", std::string("type: '") + c.type + " size: 8x3 font: fnt text: {ab}");
        draw(show_in_window("8x3", {"t"})[0]);
        EXPECT_EQ(grid().at(c.column, 0).flags, c.bits);
        EXPECT_EQ(grid().at(c.column + 1, 0).flags, c.bits);
        // Four columns right of the text's start and one row down is past the two letters for each
        // type. For the group-box this is column 5 of row 1, inside its border.
        EXPECT_EQ(grid().at(c.column + 4, 1).flags, 0u) << "a blank cell of the face";
        gui::reset_views();
    }
}

TEST_F(GuiRender, AWideCharacterThatWouldCrossTheEdgeIsNotDrawn) {
    // A wide character takes two columns. After "abc" the face has only column 3 left, so the
    // character is dropped whole and that column stays blank, although the window itself has room
    // up to column 5. On the second line two wide characters fill the four columns and x falls
    // outside.
    make_face("b", "type: 'base size: 4x2 text: {abc漢^/漢字x}");
    make_face("win", "type: 'window size: 6x2 pane: reduce [b]");
    Widget* w = show("win", nullptr);
    show("b", w);
    draw(w);
    EXPECT_EQ(characters(grid()), (std::vector<std::string>{"abc   ", "漢字  "}));
    // Column 1 is the second half of the character that starts at column 0. Such a cell adds
    // nothing to the string from characters(), which is why that row's string has four characters
    // for six columns.
    EXPECT_TRUE(grid().at(1, 1).flags & CELL_CONTINUATION);
}

TEST_F(GuiRender, CombiningMarksFollowTheCharacterTheyWereDrawnAfter) {
    // In the script's strings ^(301) is the code point U+0301, which is CC 81 in UTF-8. A mark
    // takes no column, so a row with marks still fills exactly six columns, or three where the
    // character is cut off.
    struct Case {
        const char* what;
        std::vector<const char*> faces;  // drawn in this order
        const char* row;                 // the frame's only row, as written
    } cases[] = {
        {"a mark after a letter", {"type: 'base size: 6x1 text: {e^(301)x}"}, "e\xCC\x81x    "},
        {"two marks", {"type: 'base size: 6x1 text: {a^(308)^(323)b}"}, "a\xCC\x88\xCC\xA3" "b    "},
        {"a mark after a wide character", {"type: 'base size: 6x1 text: {\xE6\xBC\xA2^(301)a}"},
         "\xE6\xBC\xA2\xCC\x81" "a   "},
        {"a mark with no character before it", {"type: 'base size: 6x1 text: {^(301)ab}"}, "ab    "},
        {"a mark after a line end", {"type: 'base size: 6x1 text: {a^/^(301)b}"}, "a     "},
        {"a mark whose character is cut off", {"type: 'base size: 3x1 text: {abcd^(301)e}"}, "abc   "},
        {"a password hides the marks too", {"type: 'field size: 6x1 text: {e^(301)} flags: [password]"}, "*     "},
        {"a face drawn over the marked character", {"type: 'base size: 6x1 text: {e^(301)}", "type: 'base size: 6x1 text: {e}"},
         "e     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.faces.size(); i++) {
            names.push_back("f" + std::to_string(i));
            make_face(names.back(), c.faces[i]);
        }
        draw(show_in_window("6x1", names)[0]);
        FrameState f;
        // The marks are checked in the bytes meant for the terminal, not in the cells, so this
        // also covers how they are written out.
        compose_frame(grid(), f, true, false);
        std::string shown;
        for (size_t i = 0; i < f.out.size();) {
            if (f.out[i] == '\x1b') {
                // Skips ESC and the "[" together. The bracket is 0x5b, itself within the range of
                // final bytes, so the scan below would otherwise stop on it and leave the
                // parameters in the text.
                i += 2;
                while (i < f.out.size() && !(f.out[i] >= 0x40 && f.out[i] <= 0x7e)) i++;
                i++;
                continue;
            }
            shown += f.out[i++];
        }
        EXPECT_EQ(shown, c.row);
        gui::reset_views();
    }
}

TEST_F(GuiRender, HiddenFacesAndTheirPanesAreSkipped) {
    // Face a is visible in its own right and gets a widget below, so only its parent's visible?:
    // false can keep it off the grid.
    make_face("a", "type: 'base size: 3x1 text: {aaa}");
    make_face("panel", "type: 'panel offset: 0x1 size: 3x1 visible?: false pane: reduce [a]");
    make_face("win", "type: 'window size: 3x2 text: {title} pane: reduce [panel]");
    Widget* w = show("win", nullptr);
    Widget* p = show("panel", w);
    show("a", p);
    draw(w);
    EXPECT_EQ(characters(grid()), (std::vector<std::string>{"   ", "   "})) << "nor is the window's title drawn";
}

TEST_F(GuiRender, StyleRunsStopAtTheEndOfTheCells) {
    std::vector<GridCell> cells(5, GridCell{'x', 0, 0, 0});
    // The arguments are a start counted from 0 and a length. Start 3 with length 10 reaches cells
    // 3 and 4 only. Start -2 with length 3 covers -2, -1 and 0, so one cell is coloured: the part
    // before the first cell uses up length.
    style_run(cells, 3, 10, RunStyle::bold);
    style_run(cells, -2, 3, RunStyle::foreground, colour16(2));
    style_run(cells, 1, 2, RunStyle::background, colour16(4));
    std::vector<uint32_t> flags, fg, bg;
    for (const GridCell& c : cells) {
        flags.push_back(c.flags);
        fg.push_back(c.fg);
        bg.push_back(c.bg);
    }
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, 0, 0, STYLE_BOLD, STYLE_BOLD}));
    EXPECT_EQ(fg, (std::vector<uint32_t>{colour16(2), 0, 0, 0, 0}));
    EXPECT_EQ(bg, (std::vector<uint32_t>{0, colour16(4), colour16(4), 0, 0}));
}

TEST_F(GuiRender, ADrawFacetPaintsInsideItsFace) {
    // Coordinates count from the face's corner and a box includes both its corners, so 0x0 to 3x2
    // fills the 4x3 face. The line is drawn last and replaces the box's top edge.
    make_face("d", "type: 'base offset: 1x0 size: 4x3 draw: [box 0x0 3x2 text 1x1 {^[[1mhi} line 0x0 9x0]");
    make_face("win", "type: 'window size: 7x3 pane: reduce [d]");
    Widget* w = show("win", nullptr);
    show("d", w);
    draw(w);
    // The line would run to column 10: it stops at the face's edge.
    EXPECT_EQ(characters(grid()), (std::vector<std::string>{" ████  ", " │hi│  ", " └──┘  "}));
    EXPECT_EQ(grid().at(2, 1).flags, STYLE_BOLD) << "the text's own sequences apply";
}

// Text placed at the last coordinates is beyond every cell: a wide character
// there once counted its right edge round to a negative column and was written
// far outside the grid.
TEST_F(GuiRender, TextAtTheLastCoordinatesPaintsNothing) {
    // 2147483647 is the largest 32-bit signed integer, so adding a width or a further line to it
    // would overflow. The last text shows that drawing goes on after the ones that paint nothing.
    make_face("d",
              "type: 'base size: 4x2 draw: [text 2147483647x0 {漢} text 2147483646x1 {漢字} "
              "text 2147483647x2147483647 {漢^/漢} text 0x0 {ok}]");
    make_face("win", "type: 'window size: 5x2 pane: reduce [d]");
    Widget* w = show("win", nullptr);
    show("d", w);
    draw(w);
    EXPECT_EQ(characters(grid()), (std::vector<std::string>{"ok   ", "     "}));
}

TEST_F(GuiRender, ADrawnFaceKeepsItsStyleRunsAndItsPara) {
    // Not only the face's text: a rich-text face keeps its styles and wraps
    // at its width (also without styles), and a para aligns the text inside
    // the face's size.
    run("p: make test-para! [align: 'center]");
    // The pair in data is a start counted from 1 and a length: 1x2 makes the first two letters
    // bold, cells 0 and 1.
    make_face("rt", "type: 'rich-text size: 3x2 text: {abcdef} data: [1x2 bold]");
    make_face("plain", "type: 'rich-text size: 2x3 text: {uvwxyz}");
    make_face("c", "type: 'text size: 6x1 para: p text: {xy}");
    // compose puts the face objects into the draw block. Only d is shown in the window, so the
    // other three are painted through its block. Face c stands at column 1 and centring adds (6 -
    // 2) / 2 = 2, so "xy" starts at column 3.
    make_face("d", "type: 'base size: 8x3 draw: compose [text 0x0 (rt) text 1x2 (c) text 6x0 (plain)]");
    std::vector<Widget*> shown = show_in_window("8x3", {"d"});
    draw(shown[0]);
    EXPECT_EQ(characters(grid()), (std::vector<std::string>{"abc   uv", "def   wx", "   xy yz"}));
    EXPECT_EQ(grid().at(0, 0).flags, STYLE_BOLD);
    EXPECT_EQ(grid().at(1, 0).flags, STYLE_BOLD);
    EXPECT_EQ(grid().at(2, 0).flags, 0u);
}

// A draw hook that raises: the face's own drawing stays and the frame goes on.
void raising_draw(Widget&, int, int, const ClipBox&, const Cell*) { fire("script", "draw-invalid"); }

TEST_F(GuiRender, AFaultInADrawBlockStaysInsideTheFace) {
    // The hook is a global, so the old one is kept and put back straight after the drawing, before
    // the checks.
    DrawFaceHook saved = draw_face_hook;
    draw_face_hook = &raising_draw;
    // What the block says does not matter here: the replaced hook raises without reading it.
    make_face("a", "type: 'base size: 3x1 text: {aaa} draw: [line 0x0 2x0]");
    make_face("b", "type: 'base offset: 0x1 size: 3x1 text: {bbb}");
    make_face("win", "type: 'window size: 3x2 pane: reduce [a b]");
    Widget* w = show("win", nullptr);
    show("a", w);
    show("b", w);
    // Taken right before drawing, so that values left on the stack by the abandoned hook would
    // show as a difference afterwards.
    Cell* top = stack::top_ptr;
    draw(w);
    draw_face_hook = saved;
    EXPECT_EQ(characters(grid()), (std::vector<std::string>{"aaa", "bbb"}));
    EXPECT_EQ(stack::top_ptr, top);
}

}  // namespace
