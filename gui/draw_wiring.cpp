// Joins the draw dialect to the face renderer: a face's `draw` facet runs
// while the face is rendered, `draw` on an image goes to the dialect, and
// the dialect's `text` command writes through the renderer's text writer
// (embedded SGR sequences applied, the face's clip kept). The two sides know
// nothing of each other; this file alone sees both.
#include <algorithm>

#include "gui/draw_dialect.hpp"
#include "gui/face_types.hpp"
#include "gui/views.hpp"
#include "gui/widget_render.hpp"

namespace kro::tui {

namespace {

void write_string(cell_draw::DrawContext& ctx, int32_t x, int32_t y, const Cell* text, uint32_t flags,
                  uint32_t colour);
void write_face(cell_draw::DrawContext& ctx, int32_t x, int32_t y, const Cell* face, uint32_t flags,
                uint32_t colour);

// The renderer's writers serve the faces' draw blocks only; whatever was set
// before is put back afterwards.
void draw_face(Widget& w, int x, int y, const ClipBox& clip, const Cell* commands) {
    struct Writers {
        StringWriter strings = string_writer();
        FaceWriter faces = face_writer();
        ~Writers() { set_text_writers(strings, faces); }
    } saved;
    set_text_writers(&write_string, &write_face);
    draw_block(commands, grid(), x, y, DrawClip{clip.left, clip.top, clip.right, clip.bottom}, 0, &w);
}

void draw_image(Cell* image, const Cell* commands) { gui::OS_do_draw(image, commands); }

ClipBox clip_of(const cell_draw::DrawContext& ctx) {
    return ClipBox{ctx.clip_left, ctx.clip_top, ctx.clip_right, ctx.clip_bottom};
}

void write_string(cell_draw::DrawContext& ctx, int32_t x, int32_t y, const Cell* text, uint32_t flags,
                  uint32_t colour) {
    CellGrid& g = ctx.grid ? *ctx.grid : grid();
    ClipBox clip = clip_of(ctx);
    clip.right = std::min(clip.right, g.width());
    clip.bottom = std::min(clip.bottom, g.height());
    RenderStyle style;
    style.fg = colour;
    draw_text(g, text, x, y, clip, style, flags, clip.right);
}

// A face is drawn as its renderer draws its text: a rich-text face with its
// styled characters (its shown widget's, or built for this call), any other
// face with its text aligned by its para inside its size.
void write_face(cell_draw::DrawContext& ctx, int32_t x, int32_t y, const Cell* face, uint32_t flags,
                uint32_t colour) {
    if (!face->is(TYPE_OBJECT)) return;
    CellGrid& g = ctx.grid ? *ctx.grid : grid();
    ClipBox clip = clip_of(ctx);
    clip.right = std::min(clip.right, g.width());
    clip.bottom = std::min(clip.bottom, g.height());
    cell_draw::Point size{0, 0};
    cell_draw::point_of(gui::field_or_none(face, gui::F_SIZE), size);
    int width = std::max(size.x, 0), height = std::max(size.y, 0);
    int wrap_right = width > 0 ? int(std::min<int64_t>(int64_t(x) + width, clip.right)) : clip.right;
    const bool rich = gui::is_word(gui::field_or_none(face, gui::F_TYPE), gui::words().rich_text);
    if (rich) {
        std::vector<GridCell> cells;
        if (Widget* shown = gui::face_handle(face); shown && !shown->styled.empty()) {
            cells = shown->styled;
        } else {
            Widget scratch;
            scratch.face = *face;
            build_styled(scratch);
            cells = std::move(scratch.styled);
        }
        if (!cells.empty()) {
            draw_cells(g, cells, x, y, clip, flags, wrap_right);
            return;
        }
    }
    Cell text = *gui::field_or_none(face, gui::F_TEXT);
    if (!text.is(TYPE_STRING)) return;
    RenderStyle style;
    style.fg = colour;
    style.para = para_bits(gui::field_or_none(face, gui::F_PARA));
    // rich text wraps, styled or not
    if (rich) style.para |= PARA_WRAP;
    if (width > 0 || height > 0) {
        TextExtent e = text_extent(&text, (style.para & PARA_WRAP) ? width : 0, flags & RENDER_DECODE_SGR);
        int dx = 0, dy = 0;
        align_text(e, width, height, style.para, &dx, &dy);
        x = int32_t(std::min<int64_t>(int64_t(x) + dx, INT32_MAX));
        y = int32_t(std::min<int64_t>(int64_t(y) + dy, INT32_MAX));
    }
    draw_text(g, &text, x, y, clip, style, flags, wrap_right);
}

struct Install {
    Install() {
        draw_face_hook = &draw_face;
        draw_image_hook = &draw_image;
    }
} install;

}  // namespace

}  // namespace kro::tui
