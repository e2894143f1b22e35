/*
 * Paints a tree of widgets into the character grid, parents first, so that children land over
 * them. draw_widget turns each widget's offset into absolute grid cells and hands it to the
 * widget's own renderer or to render_face, which reads the face's facets, clears the visible part
 * of its box and lays the image, prepared cells, text and draw block over it in that order. Both
 * text writers move through one cursor type that holds the wrapping and clipping rules.
 * text_extent must keep to the same rules, because alignment is worked out from its measurement
 * before anything is drawn.
 */
#include "gui/widget_render.hpp"

#include <algorithm>
#include <cmath>

#include "datatypes/block.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/char_width.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/runtime.hpp"
#include "gui/text_measure.hpp"
#include "gui/views.hpp"
#include "interpreter/stack.hpp"

namespace kro::tui {

DrawFaceHook draw_face_hook = nullptr;
DrawImageHook draw_image_hook = nullptr;

// The range tests come before the cast because converting a float that does not fit an int is
// undefined. The cast cuts toward zero, so 2.9 gives 2 and -0.5 gives 0.
int cells_of(float f) {
    if (!std::isfinite(f)) return 0;
    if (f > 1e6f) return 1000000;
    if (f < -1e6f) return -1000000;
    return int(f);
}

namespace {

// Control characters take the column that text measurement gives them (so
// a caret or an alignment lands where the text is drawn), but never reach
// the terminal as themselves: an ESC or a carriage return written there
// would be a sequence of its own. Their cell is a blank.
bool is_control(uint32_t cp) { return cp < 32 || (cp >= 0x7F && cp < 0xA0); }
int display_width(uint32_t cp) { return unicode::char_width(cp); }

// An embedded CSI sequence starting at index i (the ESC) of a text: applied
// to the style; answers the index after it, or i when it is not one.
template <typename At>
uint32_t parse_sequence(At at, uint32_t n, uint32_t i, RenderStyle& style) {
    // Answering i tells the caller that nothing was consumed, so it goes on to treat the ESC as an
    // ordinary control character.
    if (i + 1 >= n || at(i + 1) != '[') return i;
    uint32_t j = i + 2;
    // Every parameter is kept: a long list applies to its end.
    std::vector<int> params;
    bool have = false;
    int value = 0;
    while (j < n) {
        uint32_t c = at(j);
        if (c >= '0' && c <= '9') {
            // The remainder holds value below 65535 after each digit, so the next step is at most
            // 65534 * 10 + 9 and cannot overflow however many digits the text has.
            value = int((value * 10 + int(c - '0')) % 0xFFFF);
            have = true;
            j++;
            continue;
        }
        if (c == ';') {
            // An empty parameter counts as 0: in ESC[;1m the list is 0, 1, which resets the style
            // and then turns bold on.
            params.push_back(have ? value : 0);
            value = 0;
            have = false;
            j++;
            continue;
        }
        break;
    }
    if (have) params.push_back(value);
    const int count = int(params.size());
    if (j >= n) return j;  // the text ended inside the sequence: nothing more to draw
    uint32_t final = at(j);
    if (final == 'm') {
        if (count == 0) apply_sgr(style, 0);
        for (int k = 0; k < count; k++) {
            int p = params[k];
            // An extended colour takes its arguments out of the list so that they are not applied
            // as codes of their own. With 38;5;196;1 the colour uses index 2, k moves to 2, and
            // the loop's step brings it to the 1, which sets bold.
            if ((p == 38 || p == 48) && k + 2 < count && params[k + 1] == 5) {
                uint32_t code = colour256(params[k + 2]);
                (p == 38 ? style.fg : style.bg) = code;
                k += 2;
            } else if ((p == 38 || p == 48) && k + 4 < count && params[k + 1] == 2) {
                uint32_t code = colour_rgb(params[k + 2], params[k + 3], params[k + 4]);
                (p == 38 ? style.fg : style.bg) = code;
                k += 4;
            } else {
                apply_sgr(style, p);
            }
        }
        return j + 1;
    }
    // Cursor and erase sequences are accepted and change nothing on the grid;
    // another final byte ends the sequence and is taken with it.
    if (final >= 0x40 && final <= 0x7E) return j + 1;
    // The character that broke the sequence is left for the caller, so a newline right after
    // ESC[12 still ends the row. j is already past the ESC and the bracket, so the caller's loop
    // moves on.
    return j;
}

// The drawing cursor shared by draw_text and draw_cells. It advances over clipped characters just
// as over drawn ones, so a text that starts left of the clip box comes into view at the right
// column. The clip box must lie within the grid: visible() tests against the clip alone before
// cells are addressed.
struct Walker {
    CellGrid& g;
    const ClipBox& clip;
    // Wide enough that a text placed at the last coordinate cannot wrap round onto the grid.
    int64_t x0;
    int wrap_right;
    bool wrap;
    int64_t col, row;
    // The cell of the last character drawn on this row, which takes the
    // combining marks after it; negative when it was not drawn.
    int64_t marked_col = -1;

    // false once the rows below the clip are reached.
    bool newline() {
        // Explicit line ends and wraps both come through here and return to x0, so wrapped rows
        // keep the indent that alignment gave the first one. Rows above the clip still answer
        // true, since later rows may be visible.
        row++;
        col = x0;
        marked_col = -1;
        return row < clip.bottom;
    }
    // Where a character of width w goes; false when nothing more can be drawn.
    bool place(int w) {
        // The test col > x0 lets a character wider than the whole line stay where it is instead of
        // leaving an empty row before it. With x0 0 and wrap_right 5, a two-column character at
        // column 4 would end at 6 and so moves to the next row.
        if (wrap && col > x0 && col + w > wrap_right) return newline();
        return true;
    }
    bool visible(int w) const {
        // A wide character has to fit entirely: one that would straddle an edge of the clip box is
        // left out, and its cells keep what they had.
        return row >= clip.top && row < clip.bottom && col >= clip.left && col + w <= clip.right;
    }
    void mark(uint32_t cp) {
        if (marked_col >= 0 && cp != 0) g.add_mark(int(marked_col), int(row), cp);
    }
    // Flags are replaced, not merged, so no style of an earlier layer stays on the cell. The
    // further columns of a wide character become continuation cells with no character of their
    // own. Without set_bg the background underneath stays.
    void put(uint32_t cp, int w, uint32_t fg, uint32_t bg, bool set_bg, uint32_t style) {
        marked_col = visible(w) && !is_control(cp) ? col : -1;
        if (visible(w)) {
            GridCell& c = g.at(int(col), int(row));
            c.cp = cp;
            c.fg = fg;
            if (set_bg) c.bg = bg;
            c.flags = style;
            for (int k = 1; k < w; k++) {
                GridCell& cont = g.at(int(col + k), int(row));
                cont.cp = 0;
                cont.flags = CELL_CONTINUATION;
                if (set_bg) cont.bg = bg;
            }
        }
        col += w;
    }
};

bool is_non_empty_string(const Cell* c) { return c->is(TYPE_STRING) && string::length_of(c) > 0; }

// The string after the word `hint` in an options block, or null.
const Cell* hint_of(const Cell* options) {
    if (!options->is(TYPE_BLOCK)) return nullptr;
    int32_t n = block::length(options);
    // Each position is tested, not every second one, and the bound leaves room for the value. The
    // first `hint` decides: if no string follows it the answer is null, even when another `hint`
    // comes later.
    for (int32_t i = 0; i + 1 < n; i++) {
        const Cell* k = block::at(options, i);
        if (gui::is_word(k, gui::words().hint)) {
            const Cell* v = block::at(options, i + 1);
            return v->is(TYPE_STRING) ? v : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t para_bits(const Cell* para) {
    // The symbols are made on the first call and kept, so later calls compare numbers only. Words
    // other than these four set no bit, which align_text takes as left and top.
    static const int32_t center = symbol::make("center"), right = symbol::make("right"),
                         middle = symbol::make("middle"), bottom = symbol::make("bottom");
    if (!para->is(TYPE_OBJECT)) return 0;
    uint32_t bits = 0;
    const Cell* align = gui::field_or_none(para, gui::PARA_ALIGN);
    if (gui::is_word(align, center)) bits |= PARA_CENTER;
    else if (gui::is_word(align, right)) bits |= PARA_RIGHT;
    const Cell* valign = gui::field_or_none(para, gui::PARA_V_ALIGN);
    if (gui::is_word(valign, middle)) bits |= PARA_MIDDLE;
    else if (gui::is_word(valign, bottom)) bits |= PARA_BOTTOM;
    const Cell* wrap = gui::field_or_none(para, gui::PARA_WRAP_Q);
    // Only a logic! true turns wrapping on; any other type of value leaves it off.
    if (wrap->is(TYPE_LOGIC) && logic::get(wrap)) bits |= PARA_WRAP;
    return bits;
}

void apply_sgr(RenderStyle& s, int code) {
    // Indexed by the code that switches a style on; the code 20 higher switches it off again. So 4
    // sets underline and 24 clears bit_of[4]. Entry 6 is 0, which makes 6 and 26 do nothing.
    static const uint32_t bit_of[10] = {0, STYLE_BOLD, STYLE_DIM, STYLE_ITALIC, STYLE_UNDERLINE, STYLE_BLINK,
                                        0, STYLE_INVERSE, STYLE_HIDDEN, STYLE_STRIKE};
    if (code == 0) {
        s.fg = s.bg = COLOUR_DEFAULT;
        s.style = 0;
    } else if (code >= 1 && code <= 9) {
        s.style |= bit_of[code];
    } else if (code == 22) {
        // A terminal's 22 ends both intensities, bold and dim.
        s.style &= ~(STYLE_BOLD | STYLE_DIM);
    } else if (code >= 21 && code <= 29) {
        s.style &= ~bit_of[code - 20];
    } else if (code >= 30 && code <= 37) {
        s.fg = colour16(code - 30);
    } else if (code == 39) {
        s.fg = COLOUR_DEFAULT;
    } else if (code >= 40 && code <= 47) {
        s.bg = colour16(code - 40);
    } else if (code == 49) {
        s.bg = COLOUR_DEFAULT;
    } else if (code >= 90 && code <= 97) {
        // Bright colours reach colour16 as 10 to 17 from both ranges: 91 for the foreground and
        // 101 for the background both pass 11.
        s.fg = colour16(code - 80);
    } else if (code >= 100 && code <= 107) {
        s.bg = colour16(code - 90);
    }
}

ClipBox clip_box(int x, int y, const Widget& w, const CellGrid& g) {
    ClipBox c{x, y, x + cells_of(w.width()), y + cells_of(w.height())};
    // (px, py) is the parent's corner on the grid, found by taking off the offset that draw_widget
    // added. A widget drawn at x 12 with left 2 has its parent at 10; if that parent is 8 wide,
    // the right edge is cut to 18.
    int px = x - cells_of(w.left), py = y - cells_of(w.top);
    // The loop ends before the root, whose own box therefore does not cut anything; the grid's
    // bounds do that below.
    for (const Widget* p = w.parent; p && p->parent; p = p->parent) {
        c.left = std::max(c.left, px);
        c.top = std::max(c.top, py);
        c.right = std::min(c.right, px + cells_of(p->width()));
        c.bottom = std::min(c.bottom, py + cells_of(p->height()));
        // The step to the next ancestor's corner must follow the cuts, which need the corner of p
        // itself.
        px -= cells_of(p->left);
        py -= cells_of(p->top);
    }
    c.left = std::max(c.left, 0);
    c.top = std::max(c.top, 0);
    c.right = std::min(c.right, g.width());
    c.bottom = std::min(c.bottom, g.height());
    // Boxes that do not overlap give a width or height below 1, so callers test for that before
    // they draw.
    return c;
}

TextExtent text_extent(const Cell* text, int wrap_width, bool decode) {
    TextExtent e{0, 0};
    if (!text->is(TYPE_STRING)) return e;
    TextSpan span = text_of(text);
    auto at = [&](uint32_t i) { return span.at(i); };
    RenderStyle ignored;
    int line = 0;
    // An empty string still counts as one line of width 0, and a newline at the end adds a line; a
    // value that is not a string gives 0 lines.
    e.lines = 1;
    for (uint32_t i = 0; i < span.length;) {
        uint32_t cp = span.at(i);
        if (cp == 27 && decode) {
            uint32_t next = parse_sequence(at, span.length, i, ignored);
            if (next != i) {
                i = next;
                continue;
            }
        }
        i++;
        if (cp == '\n') {
            e.width = std::max(e.width, line);
            line = 0;
            e.lines++;
            continue;
        }
        int w = display_width(cp);
        // The same rule as Walker::place, with line > 0 standing for col > x0. For "abcd" at a
        // wrap width of 3, the d would make 4, so the result is width 3 and 2 lines.
        if (wrap_width > 0 && line > 0 && line + w > wrap_width) {
            e.width = std::max(e.width, line);
            line = 0;
            e.lines++;
        }
        line += w;
    }
    e.width = std::max(e.width, line);
    return e;
}

void align_text(const TextExtent& e, int w, int h, uint32_t para, int* dx, int* dy) {
    *dx = *dy = 0;
    // The text is moved as one block, so its lines share a left edge even when centred. A width of
    // 5 in a box of 10 leaves 5 free and starts at 2. Text larger than the box gets offset 0,
    // which keeps its beginning in view.
    int free_x = w - e.width, free_y = h - e.lines;
    if (free_x > 0) {
        if (para & PARA_CENTER) *dx = free_x / 2;
        else if (para & PARA_RIGHT) *dx = free_x;
    }
    if (free_y > 0) {
        if (para & PARA_MIDDLE) *dy = free_y / 2;
        else if (para & PARA_BOTTOM) *dy = free_y;
    }
}

void draw_text(CellGrid& g, const Cell* text, int x, int y, const ClipBox& clip, RenderStyle style, uint32_t flags,
               int wrap_right) {
    if (!text->is(TYPE_STRING) || clip.width() < 1 || clip.height() < 1) return;
    TextSpan span = text_of(text);
    auto at = [&](uint32_t i) { return span.at(i); };
    bool decode = flags & RENDER_DECODE_SGR;
    // Kept apart from the style so that an embedded reset cannot remove these bits: after ESC[0m a
    // bold font still draws bold.
    uint32_t forced = flags & RENDER_STYLE_MASK;
    Walker wk{g, clip, x, wrap_right, (style.para & PARA_WRAP) != 0, x, y};
    // newline() checks the bottom only when it moves down, so the starting row needs its own test.
    if (wk.row >= clip.bottom) return;
    for (uint32_t i = 0; i < span.length;) {
        uint32_t cp = span.at(i);
        if (cp == 27 && decode) {
            // style is this call's own copy. What a sequence changes lasts over newlines to the
            // end of the text and does not reach the caller.
            uint32_t next = parse_sequence(at, span.length, i, style);
            if (next != i) {
                i = next;
                continue;
            }
        }
        i++;
        if (cp == '\n') {
            if (!wk.newline()) return;
            continue;
        }
        int w = display_width(cp);
        if (w == 0) {
            wk.mark(cp);
            continue;
        }
        if (!wk.place(w)) return;
        // A default background is not written. After ESC[0m or ESC[49m the text therefore shows
        // the fill or image already in the cell, not the terminal's own background.
        wk.put(is_control(cp) ? ' ' : cp, w, style.fg, style.bg, style.bg != COLOUR_DEFAULT, style.style | forced);
    }
}

void draw_cells(CellGrid& g, const std::vector<GridCell>& cells, int x, int y, const ClipBox& clip, uint32_t flags,
                int wrap_right) {
    if (clip.width() < 1 || clip.height() < 1) return;
    uint32_t forced = flags & RENDER_STYLE_MASK;
    // Prepared cells wrap regardless of the face's para, and each one writes its own background,
    // the default one included.
    Walker wk{g, clip, x, wrap_right, true, x, y};
    if (wk.row >= clip.bottom) return;
    for (const GridCell& c : cells) {
        if (c.cp == '\n') {
            if (!wk.newline()) return;
            continue;
        }
        int w = display_width(c.cp);
        if (w == 0) {
            wk.mark(c.cp);
            continue;
        }
        if (!wk.place(w)) return;
        wk.put(is_control(c.cp) ? ' ' : c.cp, w, c.fg, c.bg, true, c.flags | forced);
    }
}

namespace {

// The image cells of a widget, row by row from (x, y).
void draw_image_cells(CellGrid& g, const Widget& w, int x, int y, const ClipBox& clip) {
    for (int r = 0; r < w.image_height; r++) {
        int row = y + r;
        if (row < clip.top || row >= clip.bottom) continue;
        for (int c = 0; c < w.image_width; c++) {
            int col = x + c;
            if (col < clip.left || col >= clip.right) continue;
            // Whole cells are copied, and the index relies on image_cells holding image_width *
            // image_height entries in row order.
            g.at(col, row) = w.image_cells[size_t(r) * size_t(w.image_width) + size_t(c)];
        }
    }
}

}  // namespace

uint32_t font_style_bits(const Cell* font) {
    if (!font->is(TYPE_OBJECT)) return 0;
    const gui::Words& k = gui::words();
    auto bit = [&](const Cell* v) -> uint32_t {
        if (gui::is_word(v, k.bold)) return STYLE_BOLD;
        if (gui::is_word(v, k.italic)) return STYLE_ITALIC;
        if (gui::is_word(v, k.underline)) return STYLE_UNDERLINE;
        if (gui::is_word(v, k.strike)) return STYLE_STRIKE;
        return 0;
    };
    const Cell* style = gui::field_or_none(font, gui::FONT_STYLE);
    if (!style->is(TYPE_BLOCK)) return bit(style);
    uint32_t bits = 0;
    // Words that name no known style add nothing, and repeated ones change nothing.
    for (int32_t i = 0; i < block::length(style); i++) bits |= bit(block::at(style, i));
    return bits;
}

void render_face(int x, int y, Widget& w, uint32_t flags, int shift) {
    CellGrid& g = grid();
    const Cell* face = &w.face;
    RenderStyle style;
    style.bg = colour_of_tuple(gui::field_or_none(face, gui::F_COLOR));
    const Cell* font = gui::field_or_none(face, gui::F_FONT);
    if (font->is(TYPE_OBJECT)) style.fg = colour_of_tuple(gui::field_or_none(font, gui::FONT_COLOR));
    // The terminal draws the font's weight and decorations; its name and size it cannot.
    flags |= font_style_bits(font);
    style.para = para_bits(gui::field_or_none(face, gui::F_PARA));
    if (flags & RENDER_WRAP) style.para |= PARA_WRAP;
    // Applied after RENDER_WRAP, so the single line wins when both flags are given.
    if (flags & RENDER_ONE_LINE) style.para &= ~PARA_WRAP;
    ClipBox clip = clip_box(x, y, w, g);
    if (clip.width() < 1 || clip.height() < 1) return;
    // The face covers what lay below it entirely: no style or half of a
    // wide character of a parent's text survives under its blank cells.
    for (int row = clip.top; row < clip.bottom; row++)
        for (int col = clip.left; col < clip.right; col++) g.at(col, row) = GridCell{' ', style.bg, COLOUR_DEFAULT, 0};
    // The wrap edge comes from the face's full width and not from the clip box, so line breaks
    // stay put when a parent cuts the face off.
    int right = x + cells_of(w.width());
    if (!w.image_cells.empty()) draw_image_cells(g, w, x, y, clip);
    if (!w.styled.empty()) draw_cells(g, w.styled, x, y, clip, flags, right);
    // The UI string starts at the box's corner without alignment, and the face's own text is still
    // drawn after it unless RENDER_NO_TEXT is set.
    if (w.ui.is(TYPE_STRING)) draw_text(g, &w.ui, x, y, clip, style, flags, right);
    if (!(flags & RENDER_NO_TEXT)) {
        const Cell* text = gui::field_or_none(face, gui::F_TEXT);
        uint32_t text_flags = flags;
        if (!is_non_empty_string(text)) {
            const Cell* hint = hint_of(gui::field_or_none(face, gui::F_OPTIONS));
            text = hint;
            // a hint tells what to type: a password field masks what is typed, not its hint
            text_flags = (text_flags | STYLE_DIM) & ~CELL_PASSWORD;
        }
        if (text) {
            int bw = cells_of(w.width()), bh = cells_of(w.height());
            // Measured at the full box width although the text may start dx further in; the breaks
            // still agree. With a box of 10 and a widest line of 6, centring starts at 2 and
            // leaves 8 columns, enough for every measured line.
            TextExtent e = text_extent(text, (style.para & PARA_WRAP) ? bw : 0, flags & RENDER_DECODE_SGR);
            int dx, dy;
            align_text(e, bw, bh, style.para, &dx, &dy);
            // With a shift of 3 an unaligned text starts three columns left of the box, and the
            // clip box hides those columns.
            if (!(style.para & PARA_WRAP)) dx -= shift;
            draw_text(g, text, x + dx, y + dy, clip, style, text_flags, right);
        }
    }
    const Cell* draw = gui::field_or_none(face, gui::F_DRAW);
    if (draw_face_hook && draw->is(TYPE_BLOCK) && block::length(draw) > 0) {
        // A fault in a face's draw block is the draw dialect's to report; the
        // frame and the loop go on.
        gc::Rooted commands(*draw);
        // Saved so that cells left on the evaluation stack by an interrupted draw block are
        // dropped before the next widget is drawn.
        Cell* top = stack::top_ptr;
        uint32_t code = frame::catch_region(code::CATCH_ALL, [&] { draw_face_hook(w, x, y, clip, commands.get()); });
        if (code) {
            // Cleared so that the fault ends here and is not taken for one still pending.
            runtime_context.thrown_code = 0;
            stack::top_ptr = top;
        }
    }
}

void draw_widget(CellGrid& g, Widget& w, int parent_x, int parent_y) {
    // Returning here also leaves out the whole subtree, as the pane is only walked further down.
    if (w.freed_ || (w.flags & W_HIDDEN)) return;
    // A root is drawn at the grid's origin whatever its own offset says. Offsets are cut to cells
    // one level at a time, which is what lets clip_box retrace them exactly.
    int x = w.parent ? parent_x + cells_of(w.left) : 0;
    int y = w.parent ? parent_y + cells_of(w.top) : 0;
    if (w.on_render) w.on_render(x, y, w);
    else render_face(x, y, w, w.render_flags);
    // The pane is gathered after the widget has drawn itself, and its members are drawn in order,
    // so a later sibling covers an earlier one where they overlap.
    std::vector<Widget*> pane;
    face_layer::pane_widgets(w, pane);
    for (Widget* c : pane)
        if (c && !c->freed_) draw_widget(g, *c, x, y);
}

Widget* make_base_widget(Widget* parent) {
    Widget* w = make_widget(parent);
    w->render_flags = RENDER_DECODE_SGR;
    return w;
}

void style_run(std::vector<GridCell>& cells, int32_t start, int32_t length, RunStyle what, uint32_t colour) {
    int64_t n = int64_t(cells.size());
    int64_t from = std::max<int64_t>(start, 0);
    // Worked out in 64 bits so that start + length cannot overflow. The part before cell 0 is lost
    // rather than moved: start -2 with length 5 covers cells 0 to 2. A negative length, or a start
    // past the end, leaves the loop empty.
    int64_t to = std::min<int64_t>(int64_t(start) + std::max<int32_t>(length, 0), n);
    for (int64_t i = from; i < to; i++) {
        GridCell& c = cells[size_t(i)];
        switch (what) {
            case RunStyle::foreground: c.fg = colour; break;
            case RunStyle::background: c.bg = colour; break;
            case RunStyle::bold: c.flags |= STYLE_BOLD; break;
            case RunStyle::italic: c.flags |= STYLE_ITALIC; break;
            case RunStyle::underline: c.flags |= STYLE_UNDERLINE; break;
            case RunStyle::strike: c.flags |= STYLE_STRIKE; break;
        }
    }
}

}  // namespace kro::tui
