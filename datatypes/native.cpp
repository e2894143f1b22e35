/*
 * Keeps the built-in entry points of natives and actions in two tables, with their argument specs
 * in one shared block, and makes the native!, action! and op! values that lead to them. A made
 * native or action carries a 1-based table index, which is looked up again at use, so a change to
 * a slot reaches existing values. init_tables has to run before the first registration, and a slot
 * has to be registered before a value can be made for it. An op! instead copies the cell of an
 * existing callable. The three types share form, mold, reflect and compare, which tell them apart
 * by the value's own header.
 */
#include "datatypes/native.hpp"

#include <cstring>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/function.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/collector.hpp"
#include "foundation/fire.hpp"
#include "foundation/gc.hpp"
#include "foundation/frame.hpp"
#include "foundation/memory.hpp"
#include "foundation/registry.hpp"
#include "foundation/runtime.hpp"
#include "foundation/support.hpp"
#include "interpreter/actions.hpp"

namespace kro::native {

namespace detail {
// Index i lives at position i - 1; a null entry marks an empty slot.
Entry natives[NATIVE_SLOTS] = {};
// Zero until init_tables has run, and tested as the sign that the block exists.
uint32_t specs = 0;  // fixed block: the natives' specs, then the actions'
}  // namespace detail

namespace {

using detail::natives;
using detail::specs;
Entry action_entries[ACTION_SLOTS] = {};

// n counts from zero and is not checked here. Actions follow the natives, so action 1 is cell 120.
// The address is worked out from the node on each use, since the collector can move the block.
Cell* spec_slot(int32_t n) { return memory::buffer_of(specs)->cells() + n; }

// Registering before init_tables is as fatal as an index outside the table, because there is no
// block to write the spec to.
void check_index(int32_t index, int32_t slots) {
    if (index < 1 || index > slots || !specs) rt_error::fatal(98, KRO_CAPTURE_SITE());
}

Cell datatype_cell(int32_t type) { return Cell{uint32_t(TYPE_DATATYPE), uint32_t(type), 0, 0}; }
Cell integer(int32_t v) { return Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(v), 0}; }
// All three types hold the spec's node in data2, so this turns any of them into a block value of
// its spec.
Cell spec_block(const Cell* value) { return Cell{uint32_t(TYPE_BLOCK), 0, value->data2, 0}; }

bool is_word_kind(Type t) { return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT; }

// The arguments and refinements of a spec, in order: type and resolved symbol.
std::vector<std::pair<Type, int32_t>> interface_of(const Cell* spec) {
    std::vector<std::pair<Type, int32_t>> out;
    for (int32_t i = 0; i < block::length(spec); i++) {
        const Cell* c = block::at(spec, i);
        // The resolved symbol lets spellings of one name compare equal, while the type keeps 'a
        // and a apart. Set-words, strings and blocks add nothing.
        if (is_word_kind(c->type())) out.emplace_back(c->type(), symbol::resolve(int32_t(c->data2)));
    }
    return out;
}

// The index a `make native!`/`make action!` spec names, or a raised
// script/bad-make-arg: a block of exactly a spec block and an integer of a
// filled slot whose registered spec has the same arguments and refinements.
int32_t checked_make_index(const Cell* spec, int32_t type, int32_t slots, Entry (*entry)(int32_t),
                           const Cell* (*registered)(int32_t)) {
    Cell dt = datatype_cell(type);
    // The shape is checked before any cell is read, so block::at below stays within the two cells.
    if (!spec->is(TYPE_BLOCK) || block::length(spec) != 2) error::bad_make_arg(&dt, spec);
    const Cell* s = block::at(spec, 0);
    const Cell* n = block::at(spec, 1);
    if (!s->is(TYPE_BLOCK) || !n->is(TYPE_INTEGER)) error::bad_make_arg(&dt, spec);
    int32_t index = int32_t(n->data2);
    if (index < 1 || index > slots) error::bad_make_arg(&dt, spec);
    // an empty slot has no code to call, and a different spec would read
    // argument cells that no call pushes
    if (!entry(index) || !same_interface(s, registered(index))) error::bad_make_arg(&dt, spec);
    return index;
}

Cell* make_coded(Cell* proto, Cell* spec, Type type, int32_t slots, Entry (*entry)(int32_t),
                 const Cell* (*registered)(int32_t)) {
    int32_t index = checked_make_index(spec, type, slots, entry, registered);
    // The value keeps the spec block it was given, not the registered one; made_at_start compares
    // these nodes to tell the two cases apart.
    Cell s = *block::at(spec, 0);
    // the record: no context (a native's arguments live on the stack and are
    // found by position), then the argument list, made at the first call
    uint32_t record = memory::new_cells(2);
    memory::Buffer* b = memory::buffer_of(record);
    // The tail is moved past both cells so that they count as used, and both then get none so that
    // no reader meets unset cells.
    b->tail = b->offset + 2 * sizeof(Cell);
    b->cells()[0] = none::value;
    b->cells()[1] = none::value;
    *proto = Cell{uint32_t(type), uint32_t(index), s.data2, record};
    return proto;
}

Cell* make_native(Cell* proto, Cell* spec, int32_t) {
    return make_coded(proto, spec, TYPE_NATIVE, NATIVE_SLOTS, &native_entry, &native_spec);
}

Cell* make_action(Cell* proto, Cell* spec, int32_t) {
    return make_coded(proto, spec, TYPE_ACTION, ACTION_SLOTS, &action_entry, &action_spec);
}

// Whether the spec has exactly two arguments and a plain word on the left.
bool op_spec_ok(const Cell* spec) {
    // Counts arguments up to the first word that ends them. [a [integer!] 'b return: [logic!]]
    // counts a and 'b, skips the type block and answers true at return:. ['a b] fails at its first
    // word, because no plain word came before it.
    int32_t count = 0;
    bool plain_seen = false;
    for (int32_t i = 0; i < block::length(spec); i++) {
        const Cell* c = block::at(spec, i);
        switch (c->type()) {
            case TYPE_WORD:
                plain_seen = true;
                count++;
                break;
            case TYPE_LIT_WORD:
            case TYPE_GET_WORD:
                if (!plain_seen) return false;
                count++;
                break;
            case TYPE_REFINEMENT: {
                int32_t sym = int32_t(c->data2);
                // Words after /local or /extern are not arguments, so the count is settled here.
                // Another refinement refuses the spec, even after two good arguments, as an infix
                // call has no place to name it.
                if (symbol::same_word(sym, symbol::make("local")) || symbol::same_word(sym, symbol::make("extern")))
                    return count == 2;
                return false;
            }
            case TYPE_SET_WORD:
                return count == 2;
            default:
                break;  // doc strings and type blocks
        }
    }
    return count == 2;
}

Cell* make_op(Cell* proto, Cell* spec, int32_t) {
    Type t = spec->type();
    // An op! is not accepted as the source of another op!.
    if (t != TYPE_ACTION && t != TYPE_NATIVE && t != TYPE_FUNCTION && t != TYPE_ROUTINE) {
        Cell dt = datatype_cell(t);
        fire("script", "invalid-type", &dt);
    }
    Cell wrapped = *spec;
    Cell s = spec_block(&wrapped);
    if (!op_spec_ok(&s)) fire("script", "bad-op-spec");
    // The op's header keeps just the type id of what it wraps, so the whole function! or routine!
    // cell is saved in the record both share. Natives and actions are skipped: the record made for
    // them above has two cells and no such place.
    if (t == TYPE_FUNCTION || t == TYPE_ROUTINE)
        memory::buffer_of(wrapped.data3)->cells()[function::WRAPPED] = wrapped;
    *proto = Cell{uint32_t(TYPE_OP) | (uint32_t(t) << WRAPPED_SHIFT), wrapped.data1, wrapped.data2, wrapped.data3};
    return proto;
}

int32_t append(Cell* buffer, const char* text, int32_t limit) {
    int32_t n = int32_t(std::strlen(text));
    // The whole text is added whatever the budget, so the answer can fall below zero. The texts
    // are ASCII, so bytes and characters agree.
    string::concatenate_ascii(buffer, text, n);
    return limit - n;
}

}  // namespace

// ---- the tables ------------------------------------------------------------------------

void init_tables() {
    // A second call must not replace the block, or the specs registered so far would be lost.
    if (specs) return;
    Cell* c = block::make_in(&runtime::root, NATIVE_SLOTS + ACTION_SLOTS);
    specs = c->data2;
    // the collector rewrites this holder when it moves the block's node
    gc::add_mark_callback([] { collector::mark_block(&specs); });
    // All 120 + 62 = 182 cells are filled at once, so slots can be registered in any order and an
    // empty one reads as none.
    for (int32_t i = 0; i < NATIVE_SLOTS + ACTION_SLOTS; i++) *series::add_cell(specs) = none::value;
}

namespace {
// How many times each slot (natives, then actions) was registered or forgotten.
uint32_t registrations[NATIVE_SLOTS + ACTION_SLOTS];
}  // namespace

uint32_t native_registration(int32_t index) {
    return index >= 1 && index <= NATIVE_SLOTS ? registrations[index - 1] : 0;
}

uint32_t action_registration(int32_t index) {
    return index >= 1 && index <= ACTION_SLOTS ? registrations[NATIVE_SLOTS + index - 1] : 0;
}

void register_native(int32_t index, Entry fn, const Cell* spec) {
    check_index(index, NATIVE_SLOTS);
    // Counted even when the same entry is registered again, so a record taken earlier goes stale
    // either way.
    registrations[index - 1]++;
    natives[index - 1] = fn;
    *spec_slot(index - 1) = *spec;
    // The kept table was built from the former entries, so it is dropped with every change to a
    // native slot.
    memory::kept[memory::KEPT_NATIVES] = memory::NO_KEPT;  // the evaluator's table of own natives
}

void register_action(int32_t index, Entry fn, const Cell* spec) {
    check_index(index, ACTION_SLOTS);
    registrations[NATIVE_SLOTS + index - 1]++;
    action_entries[index - 1] = fn;
    *spec_slot(NATIVE_SLOTS + index - 1) = *spec;
}

Entry action_entry(int32_t index) { return index >= 1 && index <= ACTION_SLOTS ? action_entries[index - 1] : nullptr; }

const Cell* native_spec(int32_t index) {
    // An empty slot answers null, so its none cell is never handed out as a spec. Otherwise the
    // pointer leads into the table itself and shows whatever the slot is given later.
    if (!specs || !native_entry(index)) return nullptr;
    return spec_slot(index - 1);
}

const Cell* action_spec(int32_t index) {
    if (!specs || !action_entry(index)) return nullptr;
    return spec_slot(NATIVE_SLOTS + index - 1);
}

void forget_native(int32_t index) {
    // Unlike registration, an index outside the table is ignored. Values already made keep their
    // index, and looking it up then gives null.
    if (index < 1 || index > NATIVE_SLOTS) return;
    registrations[index - 1]++;
    natives[index - 1] = nullptr;
    // Clearing the cell releases the table's hold on the old spec and makes made_at_start false
    // for values that carry it.
    if (specs) *spec_slot(index - 1) = none::value;
    memory::kept[memory::KEPT_NATIVES] = memory::NO_KEPT;  // the evaluator's table of own natives
}

void forget_action(int32_t index) {
    if (index < 1 || index > ACTION_SLOTS) return;
    registrations[NATIVE_SLOTS + index - 1]++;
    action_entries[index - 1] = nullptr;
    if (specs) *spec_slot(NATIVE_SLOTS + index - 1) = none::value;
}

bool same_interface(const Cell* spec1, const Cell* spec2) {
    // A null spec, as an empty slot gives, matches nothing, not even another null.
    if (!spec1 || !spec2 || !spec1->is(TYPE_BLOCK) || !spec2->is(TYPE_BLOCK)) return false;
    // the start-up makes each native from the very spec it registered
    if (spec1->data2 == spec2->data2 && spec1->data1 == spec2->data1) return true;
    // Length, order, types and names must all agree: [a [integer!] /only] matches ["text" a
    // /only], but [a b] does not match [b a].
    return interface_of(spec1) == interface_of(spec2);
}

// ---- actions ---------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, int32_t type) {
    // Chooses the maker from the type argument, with native! as the fallback; the registrations
    // below bind each maker directly.
    switch (type) {
        case TYPE_ACTION: return make_action(proto, spec, type);
        case TYPE_OP: return make_op(proto, spec, type);
        default: return make_native(proto, spec, type);
    }
}

Cell* reflect(Cell* value, int32_t field) {
    // value is both the input and the place of the answer, so it is copied before being
    // overwritten.
    Cell v = *value;
    if (symbol::same_word(field, symbol::make("spec"))) {
        *value = spec_block(&v);
        return value;
    }
    if (symbol::same_word(field, symbol::make("body"))) {
        // An op! answers for what it wraps. One made from native 5 has 5 in data1 and gives 5; one
        // made from a function shares its record, so body_cell finds the body through the op's
        // copy.
        uint32_t wrapped = v.is(TYPE_OP) ? wrapped_type(&v) : uint32_t(v.type());
        if (wrapped == TYPE_FUNCTION || wrapped == TYPE_ROUTINE) {
            *value = *function::body_cell(&v);
        } else {
            *value = integer(int32_t(v.data1));  // natives and actions hold their table index
        }
        return value;
    }
    fire("internal", "not-done");
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    switch (value->type()) {
        case TYPE_ACTION: return append(buffer, "?action?", limit);
        case TYPE_OP: return append(buffer, "?op?", limit);
        default: return append(buffer, "?native?", limit);
    }
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    Cell v = *value;
    Cell s = spec_block(&v);
    if (v.is(TYPE_OP)) {
        limit = append(buffer, "make op! ", limit);
        // An op of a function comes out as make op! func [spec] [body]; other ops show just the
        // spec inside outer brackets. The spec is molded with only off, which keeps its own
        // brackets. Each step passes on the budget left by the one before.
        if (wrapped_type(&v) == TYPE_FUNCTION) {
            limit = append(buffer, "func ", limit);
            limit = actions::mold(&s, buffer, false, all, flat, part, limit, indent);
            Cell body = *function::body_cell(&v);
            // A body that is not a block is left out of the text.
            if (body.is(TYPE_BLOCK)) limit = actions::mold(&body, buffer, false, all, flat, part, limit, indent);
            return limit;
        }
        limit = append(buffer, "[", limit);
        limit = actions::mold(&s, buffer, false, all, flat, part, limit, indent);
        return append(buffer, "]", limit);
    }
    limit = append(buffer, v.is(TYPE_ACTION) ? "make action! [" : "make native! [", limit);
    limit = actions::mold(&s, buffer, only, all, flat, part, limit, indent);
    return append(buffer, "]", limit);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // -2 says that the two values cannot be compared.
    if (value2->type() != value1->type()) return -2;
    switch (op) {
        // Natives and actions are ordered by table index alone, so two natives made for index 5
        // are equal even with separate spec blocks, and index 3 comes before 7. Operations 3 to 6
        // fall to the default and get -2.
        case 0: case 1: case 2: case 7: case 8: case 9: case 12:
            return value1->data1 < value2->data1 ? -1 : value1->data1 > value2->data1 ? 1 : 0;
        default:
            return -2;
    }
}

void init() {
    ActionList a;
    a.set<A_MAKE>(&make_native).set<A_REFLECT>(&reflect).set<A_FORM>(&form).set<A_MOLD>(&mold);
    a.set<A_COMPARE>(&compare);
    datatype::register_type(TYPE_NATIVE, 0, "native!", a);
}

void init_action() {
    ActionList a;
    // reflect can be taken over from the parent, native!, because it works from the value's own
    // type.
    a.set<A_MAKE>(&make_action).inherit(A_REFLECT).set<A_FORM>(&form).set<A_MOLD>(&mold);
    a.set<A_COMPARE>(&compare);
    datatype::register_type(TYPE_ACTION, TYPE_NATIVE, "action!", a);
}

void init_op() {
    ActionList a;
    a.set<A_MAKE>(&make_op).inherit(A_REFLECT).set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_COMPARE>(&compare);
    datatype::register_type(TYPE_OP, TYPE_NATIVE, "op!", a);
}

}  // namespace kro::native
