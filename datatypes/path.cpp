/*
 * Builds path values on top of block storage and writes their slash-joined text. Construction and
 * copying are handed to the block module, after which the cell is stamped with the path type asked
 * for. Forming and molding first ask mold::cycle_mark whether this path is already being walked,
 * then share one element walk that threads the remaining character budget from element to element.
 * The child types wrap path::mold to add a one-character sigil and take their other actions from
 * path!.
 */
#include "datatypes/path.hpp"

#include "datatypes/block.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string.hpp"
#include "foundation/memory.hpp"
#include "foundation/mold.hpp"
#include "foundation/registry.hpp"
#include "foundation/stack_guard.hpp"
#include "foundation/support.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"

namespace kro::path {

namespace {

// Writes the elements from the head with one "/" between two of them; each
// element goes through write(cell, budget), which answers the budget left.
template <class Write>
int32_t each_element(Cell* value, Cell* buffer, Cell* part, int32_t limit, Write write) {
    // An element may itself be a path or block whose text comes back through here, so the depth of
    // nesting is checked before going further down.
    machine_stack::check();
    uint32_t node = value->data2;
    int32_t first = series::head_of(value);
    mold::CycleEntry walking(node);
    // The walk starts at the value's own head position, so elements before it are left out. Length
    // and buffer are looked up again on each pass and the cell is copied, so no pointer into the
    // series is held while write runs.
    for (int32_t i = first; i < series::ks_full_length(value); i++) {
        if (i > first) {
            string::concatenate_ascii(buffer, "/", 1);
            limit--;
        }
        Cell c = memory::buffer_of(node)->cells()[i];
        limit = write(&c, limit);
        // Tested after the write, so a non-empty path yields at least one element even with no
        // budget. With part and a limit of 3, a/b/c goes 3, 2 after "a", 1 after "/", 0 after "b",
        // and stops at "a/b". Without part the budget is only counted.
        if (part && limit < 1) break;
    }
    return limit;
}

}  // namespace

Cell* make_at(Cell* c, int32_t n) {
    block::make_at(c, n < 1 ? 1 : n);
    c->set_type(TYPE_PATH);
    return c;
}

Cell* push(const Cell* value) {
    Cell* c = stack::push(value);
    c->set_type(TYPE_PATH);
    return c;
}

Cell* make(Cell* proto, Cell* spec, int32_t type) {
    Type t = spec->type();
    // The wanted type is passed along because the child types inherit this action and need their
    // own type on the result.
    if (series::is_block_kind(t)) return block::make(proto, spec, type);
    if (t != TYPE_INTEGER && t != TYPE_FLOAT && t != TYPE_PERCENT) {
        Cell dt{uint32_t(TYPE_DATATYPE), uint32_t(type), 0, 0};
        error::bad_make_arg(&dt, spec);
    }
    Cell result;
    make_at(&result, convert::int_of_number(spec));
    // Overwrites the whole header, so the path! set by make_at gives way to the requested type.
    // The result is built in a local cell, so spec has been read before proto is written.
    result.header = uint32_t(type);
    *proto = result;
    return proto;
}

Cell* to(Cell* proto, Cell* spec, int32_t type) {
    Type t = spec->type();
    if (t != TYPE_OBJECT && t != TYPE_TYPESET && t != TYPE_MAP) return block::to(proto, spec, type);
    // the value itself, not its body
    Cell v = *spec;
    Cell result;
    block::make_at(&result, 1);
    block::ks_append(&result, &v);
    result.header = uint32_t(type);
    *proto = result;
    return proto;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    // Must come before each_element, which registers the node as being walked: checked afterwards,
    // a path would find itself. The limit goes in by address so that the marker's characters are
    // charged too.
    if (mold::cycle_mark(value, buffer, &limit, false)) return limit;
    return each_element(value, buffer, part, limit,
                        [&](Cell* c, int32_t left) { return actions::form(c, buffer, part, left); });
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t) {
    if (mold::cycle_mark(value, buffer, &limit, true)) return limit;
    return each_element(value, buffer, part, limit, [&](Cell* c, int32_t left) {
        return actions::mold(c, buffer, only, all, flat, part, left, 0);
    });
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    return block::copy(value, result, part, deep, types);
}

void init() {
    ActionList a;
    // The block actions are taken first, then the ones whose result or text differs for paths are
    // replaced.
    a.inherit_all();
    a.set<A_MAKE>(&make).set<A_TO>(&to).set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_COPY>(&copy);
    a.unsupported(A_RANDOM).unsupported(A_SORT);
    datatype::register_type(TYPE_PATH, TYPE_BLOCK, "path!", a);
}

}  // namespace kro::path

namespace kro {

namespace {

// The sigil and the path text of a path child.
int32_t mold_with(const char* before, const char* after, Cell* value, Cell* buffer, bool only, bool all, bool flat,
                  Cell* part, int32_t limit, int32_t indent) {
    // a path met again inside itself is only its marker, without the sigil
    if (mold::cycle_mark(value, buffer, &limit, true)) return limit;
    // A sigil is one character or the empty string: both the length passed and the charge to the
    // budget are fixed at 1.
    if (*before) {
        string::concatenate_ascii(buffer, before, 1);
        limit--;
    }
    limit = path::mold(value, buffer, only, all, flat, part, limit, indent);
    // The closing sigil is added even when the budget ran out inside the path, so the answer can
    // drop below zero. For a/b: with a limit of 10 the count runs 7 after the elements and 6 after
    // ":".
    if (*after) {
        string::concatenate_ascii(buffer, after, 1);
        limit--;
    }
    return limit;
}

template <SlotFn<A_MOLD> Mold>
void register_child(Type t, const char* name) {
    ActionList a;
    a.inherit_all();
    // Only mold is replaced, so form stays the one from path! and writes a child path without its
    // sigil.
    a.set<A_MOLD>(Mold);
    datatype::register_type(t, TYPE_PATH, name, a);
}

Cell* push_retyped(const Cell* value, Type t) {
    Cell* c = stack::push(value);
    c->set_type(t);
    return c;
}

}  // namespace

namespace lit_path {
Cell* push(const Cell* value) { return push_retyped(value, TYPE_LIT_PATH); }
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    return mold_with("'", "", value, buffer, only, all, flat, part, limit, indent);
}
void init() { register_child<&mold>(TYPE_LIT_PATH, "lit-path!"); }
}  // namespace lit_path

namespace set_path {
Cell* push(const Cell* value) { return push_retyped(value, TYPE_SET_PATH); }
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    return mold_with("", ":", value, buffer, only, all, flat, part, limit, indent);
}
void init() { register_child<&mold>(TYPE_SET_PATH, "set-path!"); }
}  // namespace set_path

namespace get_path {
Cell* push(const Cell* value) { return push_retyped(value, TYPE_GET_PATH); }
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    return mold_with(":", "", value, buffer, only, all, flat, part, limit, indent);
}
void init() { register_child<&mold>(TYPE_GET_PATH, "get-path!"); }
}  // namespace get_path

}  // namespace kro
