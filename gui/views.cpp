/*
 * Keeps the terminal's widgets in step with the face objects of the language. The first item of a
 * face's state block is a handle, which face_handle resolves through a slot table to the widget,
 * and the second item collects change bits. os_make_view builds a widget from the face's fields,
 * os_update_view applies the bits and clears them, and os_destroy_view takes a whole tree down.
 * Many of these steps can run language code, so cells are rooted, a WidgetHold is kept, and freed_
 * is tested before a widget is used further. The face_layer functions at the end answer the event
 * loop's questions about faces from the same table and fields.
 */
#include "gui/views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/image.hpp"
#include "datatypes/object.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/time.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/word.hpp"
#include "foundation/fire.hpp"
#include "foundation/gc.hpp"
#include "foundation/frame.hpp"
#include "foundation/memory.hpp"
#include "gui/face_types.hpp"
#include "gui/terminal_control.hpp"
#include "gui/widget_render.hpp"
#include "interpreter/eval.hpp"
#include "interpreter/stack.hpp"
#include "io/image_codec_bitmap.hpp"

namespace kro::gui {

using tui::Widget;

// ---- fields and words ------------------------------------------------------------------------

Cell* field(const Cell* object, int32_t position) {
    // A value that is no object, or a position outside its fields, gives null, so callers can pass
    // an unchecked cell.
    if (!object->is(TYPE_OBJECT) || position < 0 || position >= object::field_count(object)) return nullptr;
    Cell* values = object::get_values(object);
    return values ? values + position : nullptr;
}

// Falls back to the shared none cell, so a caller can test the type at once without a null check.
// The result is for reading only.
const Cell* field_or_none(const Cell* object, int32_t position) {
    const Cell* c = field(object, position);
    return c ? c : &none::value;
}

// Without notify the cell is just overwritten and no language code runs. With notify the write
// goes through the context, whose change handler may evaluate, so the object and the value are
// rooted first and the slot pointer is not used again.
void set_field(const Cell* object, int32_t position, const Cell& value, bool notify) {
    Cell* slot = field(object, position);
    if (!slot) return;
    if (!notify) {
        *slot = value;
        return;
    }
    gc::Rooted obj(*object), v(value);
    Cell word = *object::word_at(obj.get()->data1, position);
    tui::WidgetHold hold;  // the change handler runs language code
    context::set_in(&word, v.get(), obj.get()->data1, true);
}

// Word types of any kind match, and same_word decides equality, so symbol numbers should not be
// compared directly.
bool is_word(const Cell* value, int32_t sym) {
    return word::any_word_type(value->type()) && symbol::same_word(int32_t(value->data2), sym);
}

const Words& words() {
    // Built once on first use. The initialisers fill Words by position, so their order has to
    // follow the order of its members exactly.
    static const Words w = [] {
        auto s = [](const char* n) { return symbol::make(n); };
        return Words{s("window"),      s("screen"),       s("base"),         s("field"),    s("button"),
                     s("progress"),    s("text-list"),    s("rich-text"),    s("group-box"), s("check"),
                     s("radio"),       s("drop-list"),    s("drop-down"),    s("tab-panel"), s("caret"),
                     s("hint"),        s("border-corners"), s("border-color"), s("round"),  s("backdrop"),
                     s("bold"),        s("italic"),       s("underline"),    s("strike"),   s("border"),
                     s("remove"),      s("take"),         s("clear"),        s("move")};
    }();
    return w;
}

namespace {

// The value cell of a field of an object by name, or null.
Cell* named(const Cell* object, const char* name) {
    // Accepts null, which lets lookups be chained, as platform() does. The result points into the
    // object's own value array, so fetch it again after language code has run.
    if (!object || !object->is(TYPE_OBJECT)) return nullptr;
    int32_t i = context::find_symbol(object->data1, symbol::make(name), true);
    if (i < 0) return nullptr;
    Cell* values = context::values(object->data1);
    return values ? values + i : nullptr;
}

// Only the symbol is cached. The object itself is looked up on each call, as the program may
// replace it.
Cell* system_view() {
    static const int32_t system_sym = symbol::make("system");
    return named(context::get_global(system_sym), "view");
}

Cell* platform() { return named(system_view(), "platform"); }

// ---- the widget table ----

struct Slot {
    Widget* widget;
    // Raised each time the slot is given out, so a handle left over from an earlier widget in the
    // same slot no longer matches.
    uint32_t generation;
};
// A handle holds the slot index in its low 20 bits and the generation in the 12 bits above. Index
// 5 with generation 1 is 0x100005.
constexpr uint32_t INDEX_BITS = 20;
constexpr uint32_t INDEX_MASK = (1u << INDEX_BITS) - 1;
// Slot 0 is a placeholder that is never given out, which makes a handle value of 0 mean no widget.
std::vector<Slot> slots(1, Slot{nullptr, 0});
std::vector<uint32_t> free_slots;

uint32_t register_widget(Widget* w) {
    uint32_t index;
    // A freed slot is reused before the table grows, the most recently freed one first.
    if (!free_slots.empty()) {
        index = free_slots.back();
        free_slots.pop_back();
    } else {
        // The largest index that fits is 0xFFFFF. Once the table has 0x100000 slots, a further
        // index would spill into the generation bits.
        if (slots.size() > INDEX_MASK) fire("internal", "no-memory");
        index = uint32_t(slots.size());
        slots.push_back(Slot{nullptr, 0});
    }
    Slot& s = slots[index];
    s.widget = w;
    // Kept to 12 bits and never 0 for a slot in use: after 4095 the count goes on at 1.
    s.generation = (s.generation + 1) & 0xFFF;
    if (s.generation == 0) s.generation = 1;
    w->handle = (s.generation << INDEX_BITS) | index;
    return w->handle;
}

Widget* lookup(uint32_t value) {
    uint32_t index = value & INDEX_MASK;
    if (index == 0 || index >= slots.size()) return nullptr;
    const Slot& s = slots[index];
    // An emptied slot and a slot reused since the handle was made both answer null, so a stale
    // handle never reaches another widget.
    if (!s.widget || s.generation != value >> INDEX_BITS) return nullptr;
    return s.widget;
}

// Holds 4 for full RGB colours or 2 for the 256-colour palette. set_colour_depth lets in no other
// value.
int colour_depth_ = 4;

// Anything but a logic true counts as false, none included, so a face whose visible field is none
// gets a hidden widget.
bool logic_true(const Cell* c) { return c->is(TYPE_LOGIC) && logic::get(c); }

// A float of a pair or point coordinate.
bool xy_of(const Cell* v, float* x, float* y) {
    if (v->is(TYPE_PAIR)) {
        *x = float(int32_t(v->data2));
        *y = float(int32_t(v->data3));
        return true;
    }
    // A coordinate that is infinite or not a number becomes 0, so it cannot spread into widget
    // edges. For a value of any other type x and y stay untouched, and os_make_view relies on this
    // for its defaults of 0.
    if (v->is(TYPE_POINT2D)) {
        *x = point::coord(v, 0);
        *y = point::coord(v, 1);
        if (!std::isfinite(*x)) *x = 0;
        if (!std::isfinite(*y)) *y = 0;
        return true;
    }
    return false;
}

int32_t count_items(const Cell* data) {
    if (data->is(TYPE_BLOCK) || data->is(TYPE_HASH)) return block::length(data);
    return 0;
}

// Takes the object out of a back-link block (walked from its head, matched by
// identity); answers whether the block is left without faces.
bool unlink_from(Cell* back_link, const Cell* face) {
    // A missing back link answers false, not true, so the caller does not take it for a list that
    // has just become empty.
    if (!back_link || !back_link->is(TYPE_BLOCK)) return false;
    memory::Buffer* b = memory::buffer_of(back_link->data2);
    Cell* cells = b->cells();
    uint32_t n = b->used_bytes() / sizeof(Cell);
    for (uint32_t i = 0; i < n; i++) {
        if (cells[i].is(TYPE_OBJECT) && cells[i].data1 == face->data1) {
            // Closes the gap over the removed cell and then shortens the buffer by one cell. The
            // search stops at the first match.
            std::memmove(cells + i, cells + i + 1, (n - i - 1) * sizeof(Cell));
            b->tail -= sizeof(Cell);
            n--;
            break;
        }
    }
    // The block's own position may now lie past the shortened end, so it is pulled back to it.
    if (back_link->data1 > n) back_link->data1 = n;
    return n == 0;
}

// Works on a face and then on the faces in its pane, and frees the face's own widget last. A face
// without a widget ends the walk there, so its pane is not visited.
void destroy_tree(const Cell* face_in, std::vector<Widget*>& seen) {
    Widget* w = face_handle(face_in);
    if (!w) return;
    // A pane may hold a face twice or one of its own ancestors: each widget
    // is taken once, so the walk ends.
    if (std::find(seen.begin(), seen.end(), w) != seen.end()) return;
    seen.push_back(w);
    Cell face = *face_in;  // nothing below evaluates
    if (!field_or_none(&face, F_RATE)->is(TYPE_NONE)) tui::remove_timer(w);
    Cell font = *field_or_none(&face, F_FONT);
    // When the last face using a font leaves it, the font's state is dropped too. Notify is off
    // because language code must not run in the middle of the walk.
    if (font.is(TYPE_OBJECT) && unlink_from(field(&font, FONT_PARENT), &face))
        set_field(&font, FONT_STATE, none::value, false);
    Cell para = *field_or_none(&face, F_PARA);
    if (para.is(TYPE_OBJECT)) unlink_from(field(&para, PARA_PARENT), &face);
    Cell pane = *field_or_none(&face, F_PANE);
    if (pane.is(TYPE_BLOCK)) {
        for (int32_t i = 0; i < block::length(&pane); i++) {
            Cell child = *block::at(&pane, i);
            if (child.is(TYPE_OBJECT)) destroy_tree(&child, seen);
        }
    }
    tui::free_widget(w);
}

// Faces that came into the pane from another pane keep their views: the
// widgets follow them, so that they are drawn, hit and placed here.
void adopt_pane(const Cell* owner, Widget* w) {
    if (!w) return;
    const Cell* pane = field_or_none(owner, F_PANE);
    if (!pane->is(TYPE_BLOCK)) return;
    Cell p = *pane;  // nothing below evaluates
    for (int32_t i = 0; i < block::length(&p); i++) {
        const Cell* f = block::at(&p, i);
        Widget* c = f->is(TYPE_OBJECT) ? face_handle(f) : nullptr;
        // Only a widget that already has some other parent is moved. One without a parent, such as
        // a window, stays where it is.
        if (c && c->parent && c->parent != w) tui::reparent(c, w);
    }
}

// rate_interval gives 0 for a face without a rate, and then no timer is started.
void start_timer(Widget* w, int32_t interval) {
    if (interval > 0) tui::add_timer(w, interval);
}

}  // namespace

// ---- handles ------------------------------------------------------------------------------------

Widget* widget_of_handle(const Cell* h) {
    if (!h->is(TYPE_HANDLE)) return nullptr;
    return lookup(h->data2);
}

Widget* face_handle(const Cell* face) {
    // Null here means that the face is not shown: the state is no block, is empty, or holds a
    // handle that no longer resolves. The update functions use this to ignore such faces.
    const Cell* state = field_or_none(face, F_STATE);
    if (!state->is(TYPE_BLOCK) || block::length(state) < 1) return nullptr;
    Widget* w = widget_of_handle(block::at(state, 0));
    // A handle copied into another face's state names a widget of another face.
    if (w && w->face.is(TYPE_OBJECT) && w->face.data1 != face->data1) return nullptr;
    return w;
}

// No widget gives a handle of value 0, which lookup refuses because index 0 is reserved.
Cell handle_of(const Widget* w) {
    return w ? handle::make(w->handle, handle::CLASS_WINDOW) : handle::make(0, handle::CLASS_NULL);
}

// Takes one word or a block of words and joins their bits: [all-over password] gives 0x1 | 0x80000
// = 0x80001. An unknown word raises an error, items of a block that are no words are skipped, and
// any other value gives 0.
uint32_t get_flags(const Cell* flags) {
    struct Entry {
        const char* name;
        uint32_t bit;
    };
    static const Entry table[] = {{"all-over", 0x1},         {"focusable", 0x2},       {"tri-state", 0x20000},
                                  {"scrollable", 0x40000},   {"password", 0x80000},    {"no-sync", 0x100000},
                                  {"fullscreen", 0x200000},  {"popup", 0x1000000},     {"modal", 0x2000000},
                                  {"resize", 0x4000000},     {"no-buttons", 0x8000000}, {"no-max", 0x10000000},
                                  {"no-min", 0x20000000},    {"no-title", 0x40000000}, {"no-border", 0x80000000}};
    static int32_t syms[std::size(table)] = {};
    // The first entry doubles as the mark that the whole table of symbols has been filled in.
    if (!syms[0])
        for (size_t i = 0; i < std::size(table); i++) syms[i] = symbol::make(table[i].name);
    auto bit_of = [&](const Cell* w) -> uint32_t {
        for (size_t i = 0; i < std::size(table); i++)
            if (is_word(w, syms[i])) return table[i].bit;
        fire("script", "invalid-arg", w);
    };
    if (word::any_word_type(flags->type())) return bit_of(flags);
    if (!flags->is(TYPE_BLOCK)) return 0;
    uint32_t bits = 0;
    for (int32_t i = 0; i < block::length(flags); i++) {
        const Cell* c = block::at(flags, i);
        if (word::any_word_type(c->type())) bits |= bit_of(c);
    }
    return bits;
}

// ---- rates and images -----------------------------------------------------------------------------

int32_t rate_interval(const Cell* rate) {
    if (rate->is(TYPE_NONE)) return 0;
    // An integer is a number of ticks per second, turned into whole milliseconds: 60 gives 1000 /
    // 60 = 16. Above 1000 the division gives 0, which is raised to 1 so that it is not taken for
    // no timer.
    if (rate->is(TYPE_INTEGER)) {
        int32_t n = int32_t(rate->data2);
        if (n <= 0) fire("script", "invalid-facet-type", rate);
        return std::max(1000 / n, 1);
    }
    if (rate->is(TYPE_TIME)) {
        double s = time::get(rate);
        // Written as a negated test so that a value that is not a number is refused along with
        // zero and negative times.
        if (!(s > 0)) fire("script", "invalid-facet-type", rate);
        double ms = std::trunc(s * 1000.0);
        // The limit is tested while the value is still a double, because converting one too large
        // for an int is undefined. Half a second gives 500, and anything under a millisecond gives
        // 1.
        return ms >= 2147483647.0 ? 2147483647 : std::max(int32_t(ms), 1);
    }
    fire("script", "invalid-facet-type", rate);
}

void render_image(Widget& w, const Cell* image) {
    // The old picture goes first, so each early return below leaves the widget without an image
    // rather than with an outdated one.
    w.image_cells.clear();
    w.image_width = w.image_height = 0;
    if (!image->is(TYPE_IMAGE)) return;
    float fw = w.width(), fh = w.height();
    // The negated form also turns away sizes that are not numbers, before they are converted to
    // int.
    if (!(fw >= 1 && fh >= 1)) return;
    // Beyond any terminal's size there is nothing to show.
    int cw = int(std::min(fw, 1024.0f)), ch = int(std::min(fh, 1024.0f));
    uint32_t node = image->data2;
    if (!bitmap::has_pixels(node)) return;
    // One character cell shows two pixels, one above the other, so the image is scaled to twice as
    // many rows as the widget has: a 10 by 4 widget needs 10 by 8 pixels.
    uint32_t scaled = bitmap::scale(node, cw, ch * 2);
    if (!bitmap::has_pixels(scaled)) return;
    auto colour = [](uint32_t px) {
        int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        // Only the colour: the alpha byte is no part of it.
        return colour_depth_ == 4 ? tui::colour_rgb(r, g, b) : tui::rgb_to_256(r, g, b);
    };
    w.image_cells.resize(size_t(cw) * size_t(ch));
    for (int r = 0; r < ch; r++) {
        for (int c = 0; c < cw; c++) {
            // Cell row r covers pixel rows 2r and 2r + 1. With a width of 10, the cell at row 1,
            // column 3 takes pixels 23 and 33.
            uint32_t upper = bitmap::get_pixel(scaled, int64_t(2 * r) * cw + c);
            uint32_t lower = bitmap::get_pixel(scaled, int64_t(2 * r + 1) * cw + c);
            tui::GridCell& cell = w.image_cells[size_t(r) * size_t(cw) + size_t(c)];
            if ((upper >> 24) == 0) {
                cell = tui::GridCell{' ', tui::COLOUR_DEFAULT, tui::COLOUR_DEFAULT, 0};
            } else if ((lower >> 24) == 0) {
                // A see-through lower pixel shows what is behind it: only the
                // upper half is painted.
                cell = tui::GridCell{0x2580, tui::COLOUR_DEFAULT, colour(upper), 0};
            } else {
                // A lower half block: its foreground paints the lower pixel and the background
                // behind it shows the upper one.
                cell = tui::GridCell{0x2584, colour(upper), colour(lower), 0};
            }
        }
    }
    bitmap::release(scaled);
    // The size is set only after the cells are filled, so a width and height above 0 go with a
    // grid of just that many cells.
    w.image_width = cw;
    w.image_height = ch;
}

Cell* view_field(const char* name) { return named(system_view(), name); }

int colour_depth() { return colour_depth_; }
// Only 2 selects the palette. Any other number, even an invalid one, means full colour.
void set_colour_depth(int depth) { colour_depth_ = depth == 2 ? 2 : 4; }

// ---- helpers of the language side ------------------------------------------------------------------

namespace {

bool callable(const Cell* v) { return v->is(TYPE_FUNCTION) || v->is(TYPE_ROUTINE) || v->is(TYPE_NATIVE); }

// Calls fn (looked up through word) with n arguments; its result in out when
// out is given.
void call_with(Cell fn, Cell word, const Cell* args, int32_t n, Cell* out) {
    // The function and the word came by value, so nothing else here keeps them alive while the
    // call may start a collection.
    gc::Rooted f(fn);
    gc::Rooted w(word);
    tui::WidgetHold hold;
    // The arguments go on the data stack, where the collector sees them.
    Cell* first = stack::top_ptr;
    for (int32_t k = 0; k < n; k++) stack::push(args + k);
    tui::code_running(true);
    interp::call_back(f.get(), first, n, w.get(), 0);
    // The call leaves its result on top of the stack, so it has to be copied before the stack is
    // cut back below.
    if (out) *out = *(stack::top_ptr - 1);
    // Drops the arguments and the result together, leaving the stack at the height it had on
    // entry.
    stack::top_ptr = first;
}

}  // namespace

// The handlers block alternates names and functions. The first entry with this name decides: it is
// called, or the answer is false if it is not callable. The function's own result is thrown away,
// so true only says that it ran.
bool call_event_function(const char* name, const Cell* args, int32_t n) {
    const int32_t sym = symbol::make(name);
    const Cell* handlers = view_field("handlers");
    if (!handlers || !handlers->is(TYPE_BLOCK)) return false;
    Cell h = *handlers;
    for (int32_t i = 0; i + 1 < block::length(&h); i += 2) {
        if (!is_word(block::at(&h, i), sym)) continue;
        Cell fn = *block::at(&h, i + 1);
        if (!callable(&fn)) return false;
        call_with(fn, *block::at(&h, i), args, n, nullptr);
        return true;
    }
    return false;
}

// False means that no helper ran and out is untouched, which lets a caller fall back on a rule of
// its own, as init does for the colour depth.
bool call_helper(const char* name, const Cell* args, int32_t n, Cell* out) {
    static const int32_t helpers_sym = symbol::make("TUI-helpers");
    Cell* helpers = context::get_global(helpers_sym);
    if (!helpers || !helpers->is(TYPE_OBJECT)) return false;
    int32_t i = context::find_symbol(helpers->data1, symbol::make(name), true);
    if (i < 0) return false;
    const Cell* fn = &context::values(helpers->data1)[i];
    if (!callable(fn)) return false;
    call_with(*fn, *object::word_at(helpers->data1, i), args, n, out);
    return true;
}

bool call_helper(const char* name, const Cell* argument, Cell* out) { return call_helper(name, argument, 1, out); }

// ---- images of faces -------------------------------------------------------------------------------------

namespace {

// Whether a value is a face, as the language's face? says (false before the
// library defines it).
bool is_face(const Cell* value) {
    static const int32_t face_q = symbol::make("face?");
    if (!value->is(TYPE_OBJECT)) return false;
    Cell* fn = context::get_global(face_q);
    if (!fn || !callable(fn)) return false;
    Cell f = *fn;  // before the word is added: that may move the global context
    Cell answer;
    call_with(f, context::add_global_word(face_q), value, 1, &answer);
    return answer.is(TYPE_LOGIC) && logic::get(&answer);
}

// A terminal shows faces as character cells, not pixels: the image of a face
// is none, and an object that is no face is not converted at all.
Cell* face_to_image(const Cell* object, Cell* out) {
    if (!is_face(object)) return nullptr;
    *out = none::value;
    return out;
}

// The constructor of this static object sets the hook during program start, with no call from init
// needed.
struct InstallFaceImage {
    InstallFaceImage() { image::face_to_image = &face_to_image; }
} install_face_image;

}  // namespace

// ---- updates -------------------------------------------------------------------------------------------

void run_update(Widget& w) {
    if (!w.on_update) return;
    Cell* sync = named(system_view(), "auto-sync?");
    // Before the library has defined the setting there is nothing to switch off, so the rebuild
    // runs directly.
    if (!sync) {
        w.on_update(w);
        return;
    }
    // What the rebuild sets must not come back here through the face model.
    struct Restore {
        // The destructor puts the old value back even when the rebuild throws. It looks the field
        // up again because language code may have moved or replaced the object meanwhile. Nested
        // rebuilds work too: the inner one saves and restores false.
        Cell saved;
        ~Restore() {
            if (Cell* s = named(system_view(), "auto-sync?")) *s = saved;
        }
    } restore{*sync};
    *sync = logic::false_value;
    w.on_update(w);
}

void refresh() { tui::request_redraw(); }

// Taken over again each time a window is shown, so an awake handler the program has replaced is
// picked up. If the field is missing, the loop keeps the one it has.
void take_awake() {
    if (const Cell* awake = view_field("awake")) tui::set_awake(*awake);
}

void show_window(Widget* window) {
    if (!window) return;
    // Keeps the window usable to the end of the function, as giving focus can run handlers that
    // close it.
    tui::WidgetHold hold;
    take_awake();
    tui::activate_window(window);
    // The face the window names as selected (VID's `focus`) takes the focus
    // when the window first shows.
    tui::focus_on_show(window, face_handle(field_or_none(&window->face, F_SELECTED)));
    refresh();
}

// ---- make, update, destroy ------------------------------------------------------------------------

Widget* os_make_view(const Cell* face_in, Widget* parent) {
    tui::WidgetHold hold;
    gc::Rooted face(*face_in);
    // An unknown flag raises an error. The fields are read before the widget exists, so there is
    // nothing to undo then.
    uint32_t fflags = get_flags(field_or_none(face.get(), F_FLAGS));
    uint32_t wflags = 0;
    if (fflags & 0x1) wflags |= tui::W_ALL_OVER;
    if (fflags & 0x80000) wflags |= tui::W_PASSWORD;
    if (fflags & 0x2) wflags |= tui::W_FOCUSABLE;
    if (fflags & 0x200000) wflags |= tui::W_FULLSCREEN;
    float x = 0, y = 0, width = 0, height = 0;
    xy_of(field_or_none(face.get(), F_OFFSET), &x, &y);
    const Cell* size = field_or_none(face.get(), F_SIZE);
    // Remembers whether the size was given as a pair or as a point. os_update_view keeps this flag
    // current when the size changes.
    if (size->is(TYPE_PAIR)) wflags |= tui::W_SIZE_PAIR;
    xy_of(size, &width, &height);
    if (!logic_true(field_or_none(face.get(), F_VISIBLE))) wflags |= tui::W_HIDDEN;
    if (!logic_true(field_or_none(face.get(), F_ENABLED))) wflags |= tui::W_DISABLED;
    const Cell* type = field_or_none(face.get(), F_TYPE);
    int32_t type_sym = word::any_word_type(type->type()) ? int32_t(type->data2) : 0;
    bool window = type_sym && symbol::same_word(type_sym, words().window);
    // A window sits at the origin whatever its offset says, and os_update_view likewise skips the
    // offset of a window.
    if (window) x = y = 0;
    // A bad rate is refused before anything is made.
    int32_t interval = rate_interval(field_or_none(face.get(), F_RATE));

    // A window gets no parent even if the caller passed one. os_destroy_view depends on this to
    // recognise a window.
    Widget* w = tui::make_base_widget(window ? nullptr : parent);
    w->flags = wflags;
    w->left = x;
    w->top = y;
    // The widget stores edges, not a size: offset 3x2 with size 10x4 gives left 3, top 2, right 13
    // and bottom 6.
    w->right = x + width;
    w->bottom = y + height;
    // face_handle compares this cell with the face it is asked about, so it must be set before the
    // widget is looked up through a state block.
    w->face = *face.get();
    w->type = type_sym;
    register_widget(w);
    // From here on the widget is registered, so an error raised by its set-up must free it before
    // passing on. Otherwise the slot would keep a widget that no caller knows of.
    try {
        if (window) {
            tui::set_window_type(*w);
            tui::add_window(w);
        } else {
            tui::set_face_type(*w);
            // The type's helper ran language code, which may have taken an
            // ancestor down and this widget with it: nothing links to it now.
            if (w->freed_) return w;
        }
        render_image(*w, field_or_none(&w->face, F_IMAGE));
        start_timer(w, interval);
        if (!window) tui::widget_made(w);
        // Faces of its pane that were shown elsewhere before come under it.
        adopt_pane(face.get(), w);
    } catch (const Thrown&) {
        tui::free_widget(w);
        throw;
    }
    return w;
}

// The second item of the state block has one bit for each changed field, 1 << position. The fields
// are applied first, then the type's own rebuild runs, and the bits are cleared last. A face
// without a widget is ignored.
void os_update_view(const Cell* face_in) {
    Widget* w = face_handle(face_in);
    if (!w) return;
    // Focus events and the type's helper run language code while w is used.
    tui::WidgetHold hold;
    gc::Rooted face(*face_in);
    const Cell* state = field_or_none(face.get(), F_STATE);
    // A state block without an integer in second place counts as no bits set: the rebuild and the
    // redraw still happen.
    uint32_t bits = block::length(state) >= 2 && block::at(state, 1)->is(TYPE_INTEGER) ? block::at(state, 1)->data2 : 0;
    if (bits & (1u << F_RATE)) {
        // A refused rate is reported once, not again by each later change of the face.
        block::at(field(face.get(), F_STATE), 1)->data2 = bits & ~(1u << F_RATE);
        // the old timer stops before the new rate is read: a refused rate leaves none running
        tui::remove_timer(w);
        start_timer(w, rate_interval(field_or_none(face.get(), F_RATE)));
    }
    bool window = w->type && symbol::same_word(w->type, words().window);
    if ((bits & (1u << F_OFFSET)) && !window) {
        float x, y;
        if (xy_of(field_or_none(face.get(), F_OFFSET), &x, &y)) {
            // The size is taken before the edges move, so the widget keeps it: edges 3 and 13 with
            // a new offset of 20 become 20 and 30.
            float width = w->width(), height = w->height();
            w->left = x;
            w->top = y;
            w->right = x + width;
            w->bottom = y + height;
        }
    }
    // Comes after the offset, as the right and bottom edges are measured from the new left and
    // top.
    if (bits & (1u << F_SIZE)) {
        float width, height;
        const Cell* size = field_or_none(face.get(), F_SIZE);
        if (xy_of(size, &width, &height)) {
            w->right = w->left + width;
            w->bottom = w->top + height;
            if (size->is(TYPE_PAIR)) w->flags |= tui::W_SIZE_PAIR;
            else w->flags &= ~tui::W_SIZE_PAIR;
        }
    }
    // The selected field of a window names the face with the focus. If that face is not shown, or
    // the field is none, the window itself takes it.
    if ((bits & (1u << F_SELECTED)) && window) {
        Widget* target = face_handle(field_or_none(face.get(), F_SELECTED));
        tui::set_focus(target ? target : w);
        // The focus events' handlers may have closed the window.
        if (w->freed_) return;
    }
    if (bits & (1u << F_ENABLED)) {
        if (logic_true(field_or_none(face.get(), F_ENABLED))) w->flags &= ~tui::W_DISABLED;
        else w->flags |= tui::W_DISABLED;
    }
    if (bits & (1u << F_VISIBLE)) {
        if (logic_true(field_or_none(face.get(), F_VISIBLE))) w->flags &= ~tui::W_HIDDEN;
        else w->flags |= tui::W_HIDDEN;
    }
    // Only these two flags follow a later change. Focusable and fullscreen keep the setting the
    // widget was made with.
    if (bits & (1u << F_FLAGS)) {
        uint32_t f = get_flags(field_or_none(face.get(), F_FLAGS));
        w->flags = (w->flags & ~(tui::W_ALL_OVER | tui::W_PASSWORD)) | ((f & 0x1) ? tui::W_ALL_OVER : 0) |
                   ((f & 0x80000) ? tui::W_PASSWORD : 0);
    }
    // A new size needs a new picture as well, because the image is scaled to the widget. This has
    // to follow the size step above.
    if (bits & ((1u << F_IMAGE) | (1u << F_SIZE))) render_image(*w, field_or_none(face.get(), F_IMAGE));
    run_update(*w);
    refresh();
    // Fetched again because the rebuild may have run language code that replaced the state or
    // closed the face. Then there may be no bits left to clear.
    Cell* st = field(face.get(), F_STATE);
    if (st && st->is(TYPE_BLOCK) && block::length(st) >= 2 && block::at(st, 1)->is(TYPE_INTEGER))
        block::at(st, 1)->data2 = 0;
}

void os_update_facet(const Cell* owner, const Cell* word, const Cell* value, const Cell* action,
                     const Cell* new_value, int32_t index, int32_t part) {
    static const int32_t data_sym = symbol::make("data");
    static const int32_t pane_sym = symbol::make("pane");
    const Words& k = words();
    // Done before the general update, so that widgets arriving from another pane already have
    // their new parent when this one is rebuilt.
    if (is_word(word, pane_sym)) adopt_pane(owner, face_handle(owner));
    if (!is_word(word, data_sym)) {
        os_update_view(owner);
        return;
    }
    Widget* w = face_handle(owner);
    if (!w) return;
    if (w->type && symbol::same_word(w->type, k.text_list)) {
        // An item edited in place is redrawn: its line would show the old text
        // until some other change came.
        if (value->is(TYPE_STRING)) {
            os_update_view(owner);
            return;
        }
        if (!value->is(TYPE_BLOCK) && !value->is(TYPE_HASH)) return;
        if (is_word(action, k.remove) || is_word(action, k.take) || is_word(action, k.clear) ||
            is_word(action, k.move)) {
            // Told before the items go: part of them are about to leave.
            int32_t n = count_items(field_or_none(owner, F_DATA));
            // The widget's stored position must not point past the place where items leave, so it
            // falls back to that index, or to 0 when the index is negative.
            if (w->data > index) w->data = std::max(index, 0);
            // The whole list is going, so the position starts over.
            if (index == 0 && part >= n) w->data = 0;
            Cell* selected = field(owner, F_SELECTED);
            if (selected && selected->is(TYPE_INTEGER)) {
                // A part below 0 takes nothing away, however far below.
                int64_t limit = std::max<int64_t>(int64_t(n) - part, 0);
                // The selection is held to the number of items that will remain: with 10 items, 3
                // of them leaving, a selection of 9 becomes 7. It is written straight into the
                // cell, so no change handler runs.
                if (int32_t(selected->data2) > limit) selected->data2 = uint32_t(limit);
            }
        }
        os_update_view(owner);
        return;
    }
    if (w->type && (symbol::same_word(w->type, k.drop_list) || symbol::same_word(w->type, k.drop_down))) {
        // A part of 0 leaves a drop list as it is, without a rebuild or a redraw.
        if (part != 0) os_update_view(owner);
        return;
    }
    os_update_view(owner);
}

void os_destroy_view(const Cell* face, bool) {
    Widget* w = face_handle(face);
    // Both answers are worked out before the tree goes, since the widget they are read from is
    // freed by it.
    bool window = w && !w->parent && w->type && symbol::same_word(w->type, words().window);
    bool waited = window && tui::window_waited(w);
    // Shared by the whole walk, so a face reached twice by different ways is still taken down
    // once.
    std::vector<Widget*> seen;
    destroy_tree(face, seen);
    // Only the end of a window that a waiting loop shows ends that loop: a
    // face taken out of a pane, or a window opened without waiting, leaves it running.
    if (waited && tui::loop_level() > 0) tui::post_quit_msg();
    refresh();
}

// ---- small queries -----------------------------------------------------------------------------------

bool has_focus(const Widget* w) { return w && (w->flags & tui::W_FOCUSED); }

int32_t widget_data(const Widget* w) { return w ? w->data : 0; }

void set_widget_ui(Widget* w, const Cell* text) {
    if (!w) return;
    // Text of any other type than string is stored as none, which clears what was there.
    w->ui = text->is(TYPE_STRING) ? *text : none::value;
}

// The terminal is measured afresh on each call. The answer is a pair of columns and rows in
// character cells, and the argument makes no difference.
Cell get_screen_size(int32_t) {
    tui::read_size();
    return Cell{uint32_t(TYPE_PAIR), 0, uint32_t(tui::columns()), uint32_t(tui::rows())};
}

// Drops the font's state for these kinds of change and leaves it for others. Notify is off, so no
// change handler runs.
void update_font(const Cell* font, int32_t kind) {
    if (kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 5) set_field(font, FONT_STATE, none::value, false);
}

// Adds bit 18 to the pending change bits and keeps those already there. Nothing is redrawn until
// an update comes, and a face without the two-item state is left alone.
void update_para(const Cell* face) {
    Cell* state = field(face, F_STATE);
    if (state && state->is(TYPE_BLOCK) && block::length(state) >= 2 && block::at(state, 1)->is(TYPE_INTEGER))
        block::at(state, 1)->data2 |= 0x40000;
}

// ---- start-up -------------------------------------------------------------------------------------------

void init() {
    // Fills in the platform fields that the library has defined and passes over the missing ones,
    // so it also works before the library is loaded.
    if (Cell* p = platform()) {
        if (Cell* v = named(p, "version")) {
            int32_t parts[3] = {10, 10, 10};
            tuple::make_at_ints(v, 3, parts);
        }
        if (Cell* b = named(p, "build")) *b = Cell{uint32_t(TYPE_INTEGER), 0, 1000, 0};
        if (Cell* pr = named(p, "product")) *pr = Cell{uint32_t(TYPE_INTEGER), 0, 0, 0};
    }
    Cell depth;
    // The language's own helper decides the colour depth when it exists and answers with an
    // integer. Otherwise the environment is asked.
    if (call_helper("check-color-support", nullptr, 0, &depth) && depth.is(TYPE_INTEGER)) {
        set_colour_depth(int32_t(depth.data2));
    } else {
        // The same rule as the language side's, for a system built without it.
        auto has = [](const char* var, const char* what) {
            const char* v = std::getenv(var);
            return v && std::strstr(v, what);
        };
        // Full colour is tested first, so it wins over a 256-colour entry. TERM=xterm-256color
        // with no COLORTERM gives 2, and when neither variable says anything the depth is 4.
        if (has("COLORTERM", "24bit") || has("COLORTERM", "truecolor")) set_colour_depth(4);
        else if (has("COLORTERM", "256") || has("TERM", "256")) set_colour_depth(2);
        else set_colour_depth(4);
    }
    tui::read_size();
}

void reset_views() {
    tui::reset_loop_state();
    // The slots keep their generations while losing their widgets, so handles from before the
    // reset stay dead even after a slot is given out again.
    for (size_t i = 1; i < slots.size(); i++) slots[i].widget = nullptr;
    free_slots.clear();
    // Listed from the highest index down, because register_widget takes from the back: with four
    // slots the list is 3, 2, 1 and index 1 goes out first.
    for (size_t i = slots.size(); i-- > 1;) free_slots.push_back(uint32_t(i));
    colour_depth_ = 4;
}

}  // namespace kro::gui

// ---- the face layer of the event loop ------------------------------------------------------------

namespace kro::tui::face_layer {

// Lists the widgets in the order of the pane, which may differ from the order of children. A pane
// that is no block gives an empty list.
void pane_widgets(const Widget& w, std::vector<Widget*>& out) {
    out.clear();
    const Cell* pane = gui::field(&w.face, gui::F_PANE);
    // Without a pane field, as for a widget that has no face object, the widget's own children are
    // used instead.
    if (!pane) {
        out = w.children;
        return;
    }
    if (!pane->is(TYPE_BLOCK)) return;
    Cell p = *pane;
    for (int32_t i = 0; i < block::length(&p); i++) {
        Widget* c = gui::face_handle(block::at(&p, i));
        // The parent test leaves out a face whose widget belongs to another pane, so a face held
        // by two panes is listed under only one of them.
        if (c && c->parent == &w) out.push_back(c);
    }
}

void draw(CellGrid& g, Widget& root) {
    // Cleared before each drawing, so a caret left from the previous frame does not stay when
    // nothing sets it this time.
    frame().caret_column = frame().caret_row = -1;
    draw_widget(g, root, 0, 0);
}

// Writes the new size into the first screen face directly, without a change handler. A missing
// screen, or a size that is no pair, is left alone.
void screen_resized(int columns, int rows) {
    const Cell* screens = gui::named(gui::system_view(), "screens");
    if (!screens || !screens->is(TYPE_BLOCK) || block::length(screens) < 1) return;
    const Cell* screen = block::at(screens, 0);
    Cell* size = screen->is(TYPE_OBJECT) ? gui::field(screen, gui::F_SIZE) : nullptr;
    if (size && size->is(TYPE_PAIR)) {
        size->data2 = uint32_t(columns);
        size->data3 = uint32_t(rows);
    }
}

bool mouse_wanted() {
    const Cell* p = gui::platform();
    const Cell* m = p ? gui::named(p, "mouse-event?") : nullptr;
    return m && m->is(TYPE_LOGIC) && logic::get(m);
}

// Tells whether a timer tick could reach code of the program. The face and its ancestors are
// checked for actors first, then the registered event functions for a name outside the list below.
bool timer_reaches_code(const Widget& w) {
    // A field holding none or false counts as not set, as does a missing one.
    auto set = [](const Cell* v) { return v && !v->is(TYPE_NONE) && !(v->is(TYPE_LOGIC) && !logic::get(v)); };
    // a tick goes to the face's on-time and bubbles up; detect actors see it first
    for (const Widget* p = &w; p; p = p->parent) {
        const Cell* actors = p->face.is(TYPE_OBJECT) ? gui::field(&p->face, gui::F_ACTORS) : nullptr;
        if (actors && (set(gui::named(actors, "on-time")) || set(gui::named(actors, "on-detect")))) return true;
    }
    // an event function the program registered may do anything with it
    static const int32_t own[] = {symbol::make("esc"),       symbol::make("tab"),   symbol::make("field-sync"),
                                  symbol::make("reactors"),  symbol::make("radio"), symbol::make("enter"),
                                  symbol::make("debug"),     symbol::make("dragging")};
    const Cell* handlers = gui::view_field("handlers");
    if (!handlers || !handlers->is(TYPE_BLOCK)) return false;
    Cell h = *handlers;
    // Steps over name and function together, so only the names are compared.
    for (int32_t i = 0; i < block::length(&h); i += 2) {
        const Cell* name = block::at(&h, i);
        if (std::none_of(std::begin(own), std::end(own), [&](int32_t sym) { return gui::is_word(name, sym); }))
            return true;
    }
    return false;
}

void escape_after_failed_dispatch(const Cell& face, const Cell& event) {
    Cell args[2] = {face, event};
    gui::call_event_function("esc", args, 2);
}

// Unties a widget from both sides, its slot in the table and the state of its face. A handle of 0
// means that it was never registered or is already untied, so a second call does nothing.
void widget_freed(Widget& w) {
    if (!w.handle) return;
    uint32_t index = w.handle & gui::INDEX_MASK;
    // After reset_views the slot may be empty or belong to a newer widget. Only a slot that still
    // names this one is given back, which keeps an index from entering the free list twice.
    if (index < gui::slots.size() && gui::slots[index].widget == &w) {
        gui::slots[index].widget = nullptr;
        gui::free_slots.push_back(index);
    }
    // The face forgets the view it no longer has.
    Cell* state = gui::field(&w.face, gui::F_STATE);
    if (state && state->is(TYPE_BLOCK) && block::length(state) >= 1) {
        // The state is cleared only if it still names this widget, since the face may have been
        // given a new view in the meantime.
        const Cell* h = block::at(state, 0);
        if (h->is(TYPE_HANDLE) && h->data2 == w.handle) *state = none::value;
    }
    w.handle = 0;
}

}  // namespace kro::tui::face_layer
