/*
 * Makes function! and routine! values, checks function specs, and molds, compares and reflects the
 * results. For a function, make takes the flags from validate_spec, then make_value joins a
 * context built from the spec, the spec's node and a record holding the body, and leaves the
 * finished cell on the data stack for the caller to pop. Routines get the same parts but keep
 * their body as given. The cell and its copy in the context's owner share one record by node, so a
 * change to the record shows through both. Allocation can move buffers, so cells are copied or
 * rooted first and record addresses are fetched again.
 */
#include "datatypes/function.hpp"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/fire.hpp"
#include "foundation/gc.hpp"
#include "foundation/memory.hpp"
#include "foundation/registry.hpp"
#include "foundation/stack_guard.hpp"
#include "foundation/support.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"

namespace kro::function {

void (*eval_block)(Cell* block) = nullptr;
void (*settle_arguments)(const Cell* routine) = nullptr;
void (*call_handler)(const Cell* handler, uint32_t ctx, const Cell* name, Cell* args, int32_t count,
                     int32_t kind) = nullptr;

namespace {

// The vector is created on first use and never destroyed, so entries can be added or read whatever
// the order in which static objects are set up and torn down.
std::vector<CodeFn>& code_table() {
    static auto* table = new std::vector<CodeFn>();
    return *table;
}

Cell integer(int32_t v) { return Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(v), 0}; }
Cell block_over(uint32_t node) { return Cell{uint32_t(TYPE_BLOCK), 0, node, 0}; }

bool spelled(const Cell& c, const char* name) { return symbol::same_word(int32_t(c.data2), symbol::make(name)); }
bool is_arg_word(Type t) { return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD; }
bool is_name(Type t) { return is_arg_word(t) || t == TYPE_REFINEMENT; }

Cell* record_cells(const Cell* fn) { return memory::buffer_of(fn->data3)->cells(); }

// A record of n unset cells.
uint32_t new_record(uint32_t n) {
    // The buffer comes with room for n cells; moving the tail past them makes them count as used,
    // since records are filled by index and not by appending.
    uint32_t node = memory::new_unset_cells(n);
    memory::Buffer* b = memory::buffer_of(node);
    b->tail = b->offset + n * uint32_t(sizeof(Cell));
    return node;
}

// Appends the whole text whatever the budget and answers what is left, which may be negative: "
// none" with a limit of 3 gives -2.
int32_t append(Cell* buffer, const char* text, int32_t limit) {
    int32_t n = int32_t(std::strlen(text));
    string::concatenate_ascii(buffer, text, n);
    return limit - n;
}

// ---- spec validation ---------------------------------------------------------------------

// The value a type word names: through its binding when it has one, else in
// the global context. Null when there is none.
const Cell* type_word_value(const Cell& w) {
    uint32_t ctx = w.data1;
    int32_t slot = int32_t(w.data3);
    // A bound word is looked up only when its context keeps values in a buffer and the slot lies
    // inside it. With 3 cells in use, slots 0 to 2 are read there; slot 3, slot -1 or a context
    // living on the stack falls through to the global look-up.
    if (ctx && slot >= 0 && !context::on_stack(ctx)) {
        uint32_t values = context::cell_of(ctx)->data2;
        if (values && uint32_t(slot) < memory::buffer_of(values)->used_bytes() / sizeof(Cell))
            return memory::buffer_of(values)->cells() + slot;
    }
    return context::get_global(int32_t(w.data2));
}

// An empty type block passes. A word is followed one step: if its value is itself a word, it is
// accepted without looking at what that one names.
void check_type_block(const Cell& types) {
    int32_t n = block::length(&types);
    const Cell* items = n > 0 ? block::at(&types, 0) : nullptr;  // nothing here allocates before a throw
    for (int32_t i = 0; i < n; i++) {
        Cell e = items[i];
        Type t = e.type();
        if (t == TYPE_DATATYPE || t == TYPE_TYPESET) continue;
        if (t == TYPE_WORD) {
            const Cell* v = type_word_value(e);
            if (v && (v->is(TYPE_DATATYPE) || v->is(TYPE_TYPESET) || v->is(TYPE_WORD))) continue;
        }
        fire("script", "invalid-type-spec", &e);
    }
}

// ---- collecting locals ---------------------------------------------------------------------

struct Collector {
    std::unordered_set<int32_t> ignore;  // resolved symbols of the names taken already
    std::vector<Cell> locals;            // gathered, in order
    // Nodes of the blocks entered so far. A block reached by two different paths is read once as
    // well.
    std::unordered_set<uint32_t> walked;

    // The insert tests and marks the name in one step, so the first occurrence wins and a name of
    // the spec is dropped. The cell becomes a plain word! because it ends up in an argument block,
    // where a set-word would mean something else.
    void add(const Cell& word) {
        if (!ignore.insert(symbol::resolve(int32_t(word.data2))).second) return;
        Cell w = word;
        w.header = uint32_t(TYPE_WORD);
        locals.push_back(w);
    }
    void walk(const Cell& blk) {
        // The recursion goes as deep as the blocks are nested, so the machine stack is checked on
        // entry to each level.
        machine_stack::check();
        if (!walked.insert(blk.data2).second) return;  // a block inside itself is walked once
        int32_t n = block::length(&blk);
        for (int32_t i = 0; i < n; i++) {
            Cell c = *block::at(&blk, i);
            Type t = c.type();
            if (t == TYPE_SET_WORD) {
                add(c);
            } else if (t == TYPE_WORD && i + 1 < n) {
                Cell next = *block::at(&blk, i + 1);
                // Matching goes by spelling alone, and only the next value is looked at: "foreach
                // [a b] data" gathers a and b, "repeat i 10" gathers i. Nothing is evaluated, so
                // data that merely looks like such a call adds locals too.
                bool each = spelled(c, "foreach") || spelled(c, "remove-each");
                if (each && next.is(TYPE_BLOCK)) {
                    for (int32_t j = 0; j < block::length(&next); j++) {
                        Cell v = *block::at(&next, j);
                        if (is_arg_word(v.type())) add(v);
                    }
                } else if ((each || spelled(c, "repeat")) && (next.is(TYPE_WORD) || next.is(TYPE_SET_WORD))) {
                    add(next);
                }
            }
            // Other block kinds, such as paths, are not entered. The literal body of a nested
            // function is an ordinary block here, so its set-words are gathered as well.
            if (t == TYPE_BLOCK || t == TYPE_PAREN) walk(c);
        }
    }
};

}  // namespace

void (*read_pending_body)(uint32_t body) = nullptr;

Cell* body_cell(const Cell* fn) {
    Cell* rec = record_cells(fn);
    const Cell& body = rec[BODY];
    if (body.is(TYPE_BLOCK) && (memory::buffer_of(body.data2)->flags & memory::FLAG_PENDING)) [[unlikely]] {
        read_pending_body(body.data2);
        // The reader may allocate, so the record's address is taken again rather than kept across
        // the call.
        rec = record_cells(fn);
    }
    return &rec[BODY];
}

// ---- the code table --------------------------------------------------------------------------

int32_t add_code(CodeFn fn) {
    // Indices start at 1 so that 0 is free to mean no C++ code; code_at takes the 1 off again.
    code_table().push_back(fn);
    return int32_t(code_table().size());
}

CodeFn code_at(int32_t index) {
    if (index < 1 || size_t(index) > code_table().size()) return nullptr;
    return code_table()[size_t(index) - 1];
}

// ---- making ------------------------------------------------------------------------------------

bool library_bodies = false;

void mark_library(const Cell* code) {
    if (!series::is_block_kind(code->type()) || !code->data2) return;
    memory::Buffer* b = memory::buffer_of(code->data2);
    if (b->flags & memory::FLAG_LIBRARY) return;  // walked already (a block may hold itself)
    // The flag goes on before the descent, which is what ends the walk on a block that holds
    // itself. Blocks put into a marked block later are not reached by marking it again.
    b->flags |= memory::FLAG_LIBRARY;
    for (Cell* c = b->cells(); c < b->cell_tail(); c++) mark_library(c);
}

uint32_t make_value(const Cell* spec, const Cell* body, uint32_t ctx, int32_t code, uint32_t method_of,
                    uint32_t flags) {
    // Both cells are copied into roots because the steps below allocate. From here on the caller's
    // pointers are not read again; body is just tested for null.
    gc::Rooted s(*spec);
    gc::Rooted b(body ? *body : none::value);
    // The function cell stores the spec's node but no head position, and readers start at its
    // first cell. A spec standing at its third of five cells therefore becomes a new block of
    // three.
    if (s->data1 > 0) {
        // only the part from the head is the spec
        Cell copy = *block::clone(s.get(), false, false);
        stack::pop(1);
        s.cell = copy;
    }
    uint32_t record = new_record(RECORD_CELLS);
    gc::RootedNode keep(record);
    // Remembered now, because ctx is overwritten on the next line and the body is bound only to a
    // context made here.
    bool made_here = ctx == 0;
    if (made_here) ctx = context::make_from_spec(s.get(), true, false, context::FUNCTION);
    Cell* fn = stack::push_cell();
    *fn = Cell{(flags & ~TYPE_MASK) | TYPE_FUNCTION, ctx, s->data2, record};
    *context::owner(ctx) = *fn;
    // The function is already on the stack and in the owner cell, so the new context, spec and
    // record can be reached while the body is cloned. Each store below calls record_cells again,
    // since the clone may have moved the record.
    if (body) {
        Cell copy = *block::clone(b.get(), true, true);
        // The clone leaves its result on the stack. Popping it puts the function back on top,
        // where callers such as make expect it.
        stack::pop(1);
        record_cells(fn)[BODY] = copy;
        // Binding changes the words inside the block, which the cell stored in the record shares.
        // As this block is a deep copy, the caller's own body keeps its bindings.
        if (made_here) context::bind(&copy, ctx, false);
        // a function the library makes as it runs from its own code is its code too
        if (library_bodies || (memory::buffer_of(b->data2)->flags & memory::FLAG_LIBRARY)) mark_library(&copy);
    } else {
        record_cells(fn)[BODY] = none::value;
    }
    if (code) record_cells(fn)[CODE] = integer(code);
    // An object! cell rather than the integer the layout suggests: the collector
    // follows it, so the method's context stays alive and current when nodes move.
    if (method_of) record_cells(fn)[METHOD_OF] = Cell{uint32_t(TYPE_OBJECT), method_of, 0, 0};
    return ctx;
}

// One pass with look-ahead, steered by two flags: local after /local, ret after return:. In [a
// [integer!] /b c return: [logic!] /local d], a takes its type block, /b accepts c, return: takes
// its block and then allows /local, and d passes as a plain local. A second pass then finds
// repeated names.
uint32_t validate_spec(const Cell* spec) {
    // every library function's spec passes here at start-up: the names it
    // looks for are made once
    static const int32_t trace_sym = symbol::make("trace"), no_trace_sym = symbol::make("no-trace"),
                         local_sym = symbol::make("local"), return_sym = symbol::make("return");
    auto is = [](const Cell& c, int32_t sym) { return symbol::same_word(int32_t(c.data2), sym); };
    Cell s = *spec;
    int32_t n = block::length(&s);
    // the checks allocate nothing (an error throws), so the items stay where they are
    const Cell* items = n > 0 ? block::at(&s, 0) : nullptr;
    auto at = [&](int32_t i) { return items[i]; };
    auto bad = [&]() { fire("script", "bad-func-def", &s); };
    uint32_t flags = 0;
    int32_t i = 0;
    if (n > 0 && at(0).is(TYPE_BLOCK)) {
        Cell attributes = at(0);
        for (int32_t j = 0; j < block::length(&attributes); j++) {
            // Attributes must be words, but one that is neither trace nor no-trace is accepted and
            // sets no flag.
            Cell a = *block::at(&attributes, j);
            if (!a.is(TYPE_WORD)) bad();
            if (is(a, trace_sym)) flags |= FLAG_TRACE;
            else if (is(a, no_trace_sym)) flags |= FLAG_NO_TRACE;
        }
        i = 1;
    }
    int32_t first = i;
    bool local = false, ret = false;
    while (i < n) {
        Cell e = at(i);
        switch (e.type()) {
            case TYPE_STRING:
                i++;
                break;
            case TYPE_WORD:
            case TYPE_LIT_WORD:
            case TYPE_GET_WORD:
                if (local && !e.is(TYPE_WORD)) bad();
                // Once return: has been seen, further words are allowed only after /local.
                if (ret && !local) bad();
                i++;
                if (i < n && at(i).is(TYPE_STRING)) {
                    if (i + 1 < n && at(i + 1).is(TYPE_BLOCK)) bad();  // a doc string before a type block
                    i++;
                } else if (i < n && at(i).is(TYPE_BLOCK)) {
                    check_type_block(at(i));
                    i++;
                }
                break;
            case TYPE_REFINEMENT:
                // A second /local passes here and is caught as a repeated name further down. Any
                // other refinement after /local or return: is refused.
                if (is(e, local_sym)) {
                    local = true;
                } else if (local || ret) {
                    bad();
                }
                i++;
                if (i < n) {
                    // A refinement may end the spec, but a type block right after it is refused:
                    // types belong to its argument words.
                    Type t = at(i).type();
                    if (!is_name(t) && t != TYPE_SET_WORD && t != TYPE_STRING) bad();
                }
                break;
            case TYPE_SET_WORD:
                if (!is(e, return_sym) || ret || local) bad();
                ret = true;
                i++;
                // bad() throws, so the lines after it can rely on i being in range and on a block
                // standing there.
                if (i >= n || !at(i).is(TYPE_BLOCK)) bad();
                check_type_block(at(i));
                i++;
                if (i < n && !at(i).is(TYPE_REFINEMENT) && !at(i).is(TYPE_STRING)) bad();
                break;
            default:
                bad();
        }
    }
    // A short argument block compares every pair of names, on the machine stack; a long one
    // (locals of a large body) keeps its names in a set, so no name is compared with every other
    int32_t names = 0;
    // Counting first decides which method runs and guarantees that the array of 64 cannot
    // overflow. At that limit the pairs come to at most 64 * 63 / 2 = 2016 comparisons. return: is
    // a set-word and so not among the names.
    for (int32_t j = first; j < n; j++)
        if (is_name(at(j).type())) names++;
    if (names <= 64) {
        int32_t seen[64];
        int32_t count = 0;
        for (int32_t j = first; j < n; j++) {
            Cell e = at(j);
            if (!is_name(e.type())) continue;
            int32_t r = symbol::resolve(int32_t(e.data2));
            for (int32_t k = 0; k < count; k++)
                if (seen[k] == r) fire("script", "dup-vars", &e);
            seen[count++] = r;
        }
    } else {
        std::unordered_set<int32_t> seen;
        seen.reserve(size_t(names));
        for (int32_t j = first; j < n; j++) {
            Cell e = at(j);
            if (is_name(e.type()) && !seen.insert(symbol::resolve(int32_t(e.data2))).second)
                fire("script", "dup-vars", &e);
        }
    }
    return flags;
}

// Works on the spec block in place: names are noted first, then the /extern part is cut, then the
// body is walked and the finds are appended. The names must be read before the cut, or the words
// after /extern would be gathered as locals.
Cell* collect_locals(Cell* spec, const Cell* body) {
    gc::Rooted s(*spec), b(*body);
    Collector c;
    int32_t n = block::length(s.get());
    int32_t extern_at = -1;
    for (int32_t i = 0; i < n; i++) {
        Cell e = *block::at(s.get(), i);
        if (e.is(TYPE_REFINEMENT) && spelled(e, "extern")) {
            extern_at = i;
            break;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        Cell e = *block::at(s.get(), i);
        Type t = e.type();
        // every name of the argument list is taken by its spelling, whatever its kind: a
        // quoted argument or a refinement set in the body is not a second local
        if (t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT) {
            c.ignore.insert(symbol::resolve(int32_t(e.data2)));
        } else if (extern_at >= 0 && t != TYPE_BLOCK && t != TYPE_STRING) {
            fire("script", "bad-func-extern", &e);
        }
    }
    if (extern_at >= 0) {
        // only /extern and its words leave the argument block: the refinements, docs,
        // return: and locals after them stay, shifted down in place so nothing is allocated here
        int32_t end = extern_at + 1;
        while (end < n && block::at(s.get(), end)->is(TYPE_WORD)) end++;
        int32_t kept = n - end;
        for (int32_t k = 0; k < kept; k++) *block::at(s.get(), extern_at + k) = *block::at(s.get(), end + k);
        block::ks_clear_from(s.get(), int32_t(s->data1) + extern_at + kept);
    }
    c.walk(b.cell);
    // Pushed before the spec grows, so the result stays reachable during the appends. With nothing
    // gathered the empty block is answered and the spec gets no /local.
    Cell* gathered = block::push_only(int32_t(c.locals.size()));
    if (c.locals.empty()) return gathered;
    bool has_local = false;
    for (int32_t i = 0; i < block::length(s.get()); i++) {
        Cell e = *block::at(s.get(), i);
        if (e.is(TYPE_REFINEMENT) && spelled(e, "local")) has_local = true;
    }
    if (!has_local) {
        Cell r{uint32_t(TYPE_REFINEMENT), 0, uint32_t(symbol::make("local")), uint32_t(-1)};
        block::ks_append(s.get(), &r);
    }
    for (const Cell& w : c.locals) {
        // Reached when the body sets a word spelled local and the spec had no /local. Appending it
        // after the /local just added would repeat a name, which validate_spec refuses.
        if (spelled(w, "local")) continue;
        Cell word = w;
        word.header = uint32_t(TYPE_WORD);
        block::ks_append(s.get(), &word);
        block::ks_append(gathered, &word);
    }
    return gathered;
}

// Type blocks and strings among the locals are skipped, and the next refinement or set-word ends
// the count. [a /local x [integer!] y] gives 1 + 2 = 3. A negative start counts as 0.
int32_t count_locals(uint32_t spec_node, int32_t start, bool strict) {
    Cell s = block_over(spec_node);
    int32_t n = block::length(&s);
    for (int32_t i = start < 0 ? 0 : start; i < n; i++) {
        Cell e = *block::at(&s, i);
        if (!e.is(TYPE_REFINEMENT) || !spelled(e, "local")) continue;
        int32_t count = 1;
        for (int32_t j = i + 1; j < n; j++) {
            Type t = block::at(&s, j)->type();
            if (t == TYPE_WORD) count++;
            else if (t == TYPE_REFINEMENT || t == TYPE_SET_WORD) break;
        }
        return count;
    }
    return strict ? -1 : 0;
}

void push_refinement_defaults(int32_t count) {
    // An unused refinement with two arguments has a count of 3 and gets false, none, none; a count
    // below 1 pushes nothing.
    if (count < 1) return;
    stack::push(&logic::false_value);
    for (int32_t i = 1; i < count; i++) stack::push(&none::value);
}

// ---- actions -------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, int32_t) {
    // Elements after the second are ignored. The spec is validated before anything is built, so a
    // bad one leaves no half-made function.
    if (!spec->is(TYPE_BLOCK) || block::length(spec) < 2 || !block::at(spec, 0)->is(TYPE_BLOCK) ||
        !block::at(spec, 1)->is(TYPE_BLOCK))
        fire("script", "bad-func-def", spec);
    Cell s = *block::at(spec, 0);
    Cell b = *block::at(spec, 1);
    uint32_t flags = validate_spec(&s);
    make_value(&s, &b, 0, 0, 0, flags);
    *proto = *stack::top();
    stack::pop(1);
    return proto;
}

Cell* reflect(Cell* value, int32_t field) {
    // The answer overwrites the cell that holds the function, so the function is copied out first.
    Cell v = *value;
    if (symbol::same_word(field, symbol::make("spec"))) {
        *value = block_over(v.data2);
        // Like the body below, this is the function's own block and not a copy: changing it
        // changes what the function holds.
        return value;
    }
    if (symbol::same_word(field, symbol::make("body"))) {
        *value = *body_cell(&v);
        return value;
    }
    if (symbol::same_word(field, symbol::make("words"))) {
        uint32_t ctx = v.data1;
        int32_t n = context::word_count(ctx);
        Cell out;
        block::make_at(&out, n);
        for (int32_t i = 0; i < n; i++) {
            // The words come in the context's order, turned into plain words whatever their kind
            // in the spec and bound to the function's context.
            Cell w = *context::word_at(ctx, i);
            w.header = uint32_t(TYPE_WORD);
            w.data1 = ctx;
            *block::add_cell(&out) = w;
        }
        *value = out;
        return value;
    }
    fire("internal", "not-done");
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    return append(buffer, value->is(TYPE_ROUTINE) ? "?routine?" : "?function?", limit);
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    Cell v = *value;
    Cell s = block_over(v.data2);
    Cell body = *body_cell(&v);
    bool routine = v.is(TYPE_ROUTINE);
    limit = append(buffer, routine ? "routine " : "func ", limit);
    limit = actions::mold(&s, buffer, false, all, flat, part, limit, indent);
    // A block body follows the spec with no space, since its bracket separates them. Without a
    // block, a function ends in " none" while a routine molds whatever cell its maker gave.
    if (body.is(TYPE_BLOCK)) return actions::mold(&body, buffer, false, all, flat, part, limit, indent);
    if (!routine) return append(buffer, " none", limit);
    limit = append(buffer, " ", limit);
    return actions::mold(&body, buffer, false, all, flat, part, limit, indent);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // Identity is what counts: the record's node is compared, and make_value creates a record each
    // time, so two functions made from the same source differ. Copies of one function cell share
    // the record and are equal.
    if (value2->type() != value1->type()) return -2;
    switch (op) {
        case 0: case 1: case 2: case 7: case 8: case 9: case 12:
            return value1->data3 < value2->data3 ? -1 : value1->data3 > value2->data3 ? 1 : 0;
        default:
            return -2;
    }
}

void init() {
    ActionList a;
    a.set<A_MAKE>(&make).set<A_REFLECT>(&reflect).set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_COMPARE>(&compare);
    datatype::register_type(TYPE_FUNCTION, TYPE_CONTEXT, "function!", a);
}

}  // namespace kro::function

namespace kro::routine {

Cell* make_value(const Cell* spec, const Cell* body, int32_t code, int32_t extra, bool flag) {
    gc::Rooted s(*spec);
    gc::Rooted b(body ? *body : none::value);
    uint32_t words = 0;
    // Counts plain words over the whole spec, arguments of refinements included; lit-words and
    // get-words are left out.
    for (int32_t i = 0; i < block::length(s.get()); i++)
        if (block::at(s.get(), i)->is(TYPE_WORD)) words++;
    // The count has five header bits. Without the cap, 32 would carry into bit 30, outside
    // KIND_MASK; 40 words are stored as 31.
    if (words > 31) words = 31;
    uint32_t ctx = context::make_from_spec(s.get(), true, false, context::FUNCTION);
    gc::RootedNode keep(ctx);
    uint32_t record = memory::new_unset_cells(function::RECORD_CELLS);
    memory::Buffer* r = memory::buffer_of(record);
    r->tail = r->offset + function::RECORD_CELLS * uint32_t(sizeof(Cell));
    Cell* cells = r->cells();
    cells[function::BODY] = b.cell;
    cells[function::CODE] = Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(code), 0};
    // For a routine this cell holds an integer!, where a method's record has an object!, so a
    // reader must know which kind of value it holds.
    cells[function::METHOD_OF] = Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(extra), 0};
    Cell* out = stack::push_cell();
    *out = Cell{uint32_t(TYPE_ROUTINE) | (words << KIND_SHIFT) | (flag ? FLAG_MAKER : 0u), ctx, s->data2, record};
    *context::owner(ctx) = *out;
    // Called last, when the cell, its record and the owner copy are complete and the routine is on
    // the stack.
    if (function::settle_arguments) function::settle_arguments(out);
    return out;
}

// The answer lies between 0 and 31, and 31 means 31 or more.
int32_t get_kind(const Cell* r) { return int32_t((r->header & KIND_MASK) >> KIND_SHIFT); }

void init() {
    ActionList a;
    // Reflection comes from the parent, function!, while form, mold and compare are named
    // outright. Make is neither set nor inherited here.
    a.inherit(A_REFLECT);
    a.set<A_FORM>(&function::form).set<A_MOLD>(&function::mold).set<A_COMPARE>(&function::compare);
    datatype::register_type(TYPE_ROUTINE, TYPE_FUNCTION, "routine!", a);
}

}  // namespace kro::routine
