/*
 * Serves actions on port! values by passing them to the port's actor. When the actor is an object,
 * each forwarder turns its C++ parameters into cells in spec order and hands them to forward,
 * which opens a frame, pushes them and runs the actor's function through call_actor. When it is a
 * handle, native_action finds a C++ function in a registered table instead. Ports are built by
 * build_port, which clones a prototype held in one garbage-collected block of system objects and
 * fills in the spec, the scheme word and the scheme's actor. read and write go back through the
 * action dispatch, so they work with both kinds of actor.
 */
#include "datatypes/port.hpp"

#include <initializer_list>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/native.hpp"
#include "datatypes/object.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/url.hpp"
#include "datatypes/word.hpp"
#include "foundation/collector.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/mold.hpp"
#include "foundation/stack_guard.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/eval.hpp"
#include "interpreter/flow.hpp"
#include "interpreter/stack.hpp"
#include "interpreter/tracer.hpp"

namespace kro::port {

namespace {

Cell plain_word(const char* name) { return Cell{uint32_t(TYPE_WORD), 0, uint32_t(symbol::make(name)), uint32_t(-1)}; }
Cell integer(int32_t v) { return Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(v), 0}; }
Cell flag(bool on) { return on ? logic::true_value : logic::false_value; }
// A refinement's argument: a copy of the given cell, or none when absent.
Cell arg_or_none(const Cell* c) { return c ? *c : none::value; }

// The words of the action slots 25-62, for the forwarded calls and the errors.
constexpr const char* NATIVE_SLOT_NAMES[NATIVE_SLOTS] = {
    "append", "at",     "back",   "change", "clear",   "copy",   "find",   "head",  "head?",  "index?",
    "insert", "length?", "move",  "next",   "pick",    "poke",   "put",    "remove", "reverse", "select",
    "sort",   "skip",   "swap",   "tail",   "tail?",   "take",   "trim",   "create", "close",  "delete",
    "modify", "open",   "open?",  "query",  "read",    "rename", "update", "write",
};

// The slot must be 25 to 62: slot 25 gives index 0, "append", and slot 62 gives index 37, "write".
// The name table therefore has to keep the order of the action numbers.
Cell action_word(int slot) { return plain_word(NATIVE_SLOT_NAMES[slot - FIRST_NATIVE_SLOT]); }

// ---- native actor tables ---------------------------------------------------------------------

const NativeActor* native_tables[MAX_NATIVE_ACTORS] = {};
// Tables are only ever added, so a number handed out in a handle keeps naming the same table.
int32_t native_count = 0;

// ---- the system objects -------------------------------------------------------------------------

enum Anchor : int32_t { A_STANDARD_PORT = 0, A_URL_PARTS, A_STANDARD_SCHEME, A_SCHEMES, ANCHOR_COUNT };
// The block that keeps the system objects alive; 0 means they have not been made yet.
uint32_t anchors = 0;

// Wraps the stored block in a temporary cell to reach one entry. It needs anchors to be set, which
// is why other code goes through anchored.
Cell* anchor(Anchor a) {
    Cell blk{uint32_t(TYPE_BLOCK), 0, anchors, 0};
    return block::at(&blk, a);
}

// An object with the words, every value none.
Cell object_of(std::initializer_list<const char*> words) {
    Cell obj;
    object::make_at(&obj, int32_t(words.size()));
    for (const char* n : words) {
        Cell w = plain_word(n);
        // The slot is used with a fresh call to context::values each time, so no pointer into the
        // values is held while words are still being added.
        int32_t slot = context::add(obj.data1, &w);
        context::values(obj.data1)[slot] = none::value;
    }
    // The class id is set before the cell is copied to the context's owner, so both copies carry
    // the same id.
    obj.data2 = object::next_class_id();
    *context::owner(obj.data1) = obj;
    return obj;
}

void make_anchors() {
    // Makes a second call do nothing, so objects installed by the setters are not replaced by the
    // defaults later.
    if (anchors) return;
    Cell holder;
    block::make_at(&holder, ANCHOR_COUNT);
    // Every entry is filled with none first, so the block holds valid cells if it is marked while
    // the objects below are still being made.
    for (int32_t i = 0; i < ANCHOR_COUNT; i++) *block::add_cell(&holder) = none::value;
    anchors = holder.data2;
    // Registered before the first object is stored, so each object is reachable by the collector
    // as soon as it is in the block.
    gc::add_mark_callback([] { collector::mark_block(&anchors); });
    // Each object is built into a local and its entry's address taken afterwards, so that address
    // is not held across the allocations.
    Cell made = object_of({"spec", "scheme", "actor", "awake", "state", "data", "extra"});
    *anchor(A_STANDARD_PORT) = made;
    made = object_of({"scheme", "user-info", "host", "port", "path", "target", "query", "fragment", "ref"});
    *anchor(A_URL_PARTS) = made;
    made = object_of({"name", "title", "info", "actor", "awake"});
    *anchor(A_STANDARD_SCHEME) = made;
    // The native registry starts without words; add_scheme adds one per scheme.
    made = object_of({});
    *anchor(A_SCHEMES) = made;
}

Cell* anchored(Anchor a) {
    make_anchors();
    return anchor(a);
}

// The index is not checked here: callers compare the word count first, use an index found by name,
// or rely on the prototype's field order.
Cell* field_of(const Cell* obj, int32_t index) { return context::values(obj->data1) + index; }

bool is_object(const Cell* c) { return c->is(TYPE_OBJECT); }

// The value of a registry under a scheme's name: an object's field, or, in a
// block of name and scheme pairs, the value after the name (names at every
// second position from the block's head); none when absent.
Cell select_scheme(const Cell* registry, const Cell* name) {
    // The name's data2 is read as a symbol below, which only makes sense for word types.
    if (!word::any_word_type(name->type())) return none::value;
    if (is_object(registry)) return *object::select_word(registry, name);
    if (!registry->is(TYPE_BLOCK)) return none::value;
    int32_t full = series::ks_full_length(registry);
    // Positions are absolute. From head 0 with full length 5, i takes 0, 2 and 4; a name matching
    // at 4 has no value after it and answers none.
    for (int32_t i = series::head_of(registry); i < full; i += 2) {
        const Cell* key = block::ks_abs_at(registry, i);
        if (word::any_word_type(key->type()) && symbol::same_word(int32_t(key->data2), int32_t(name->data2)))
            return i + 1 < full ? *block::ks_abs_at(registry, i + 1) : none::value;
    }
    return none::value;
}

// system/schemes as the library keeps it, or none before the system object
// exists (or when it has no such field).
Cell library_schemes() {
    // Only the symbol is kept between calls. The system object itself is looked up each time,
    // because it may be created or replaced after the first call.
    static const int32_t system_sym = symbol::make("system");
    const Cell* system = context::get_global(system_sym);
    if (!system || !is_object(system)) return none::value;
    Cell key = plain_word("schemes");
    return *object::select_word(system, &key);
}

// ---- forwarding --------------------------------------------------------------------------------------

// The cells a function's call takes, and how many of them (at the end) belong
// to its /local part.
void call_layout(const Cell* fn, int32_t* cells, int32_t* locals) {
    // Each typeset entry and each refinement takes one cell, and an integer entry gives the number
    // of locals. Two arguments, one refinement and an integer 2 give 5 cells, of which the last 2
    // are locals.
    gc::Rooted list(interp::arg_list(fn));
    int32_t n = block::length(list.get());
    *cells = 0;
    *locals = 0;
    for (int32_t i = 0; i < n; i++) {
        Cell e = *block::at(list.get(), i);
        if (e.is(TYPE_TYPESET)) {
            // Entries of kind 3 take no cell. function_layout leaves out the same ones, so both
            // agree on positions.
            if (((e.header >> interp::KIND_SHIFT) & 3) != 3) (*cells)++;
        } else if (e.is(TYPE_REFINEMENT)) {
            (*cells)++;
        } else if (e.is(TYPE_INTEGER)) {
            *locals = int32_t(e.data2);
        }
    }
    *cells += *locals;
}

// Forwards an action to the port's actor: a frame named after the action, the
// port and the cells pushed, the actor's function called. Answers the result.
Cell forward(const Cell* port, int slot, std::initializer_list<Cell> cells) {
    // The port is rooted as a copy, since the cell passed in may be one the caller will overwrite
    // with the result.
    gc::Rooted p(*port);
    Cell word = action_word(slot);
    // Remembered so that the pushed cells can be dropped at the end, whatever the call left above
    // them.
    Cell* base = stack::top_ptr;
    stack::mark_native(&word);
    stack::push(p.get());
    for (const Cell& c : cells) stack::push(&c);
    // Fetched after the frame is open, so an invalid-port error is raised inside the frame named
    // after the action.
    Cell actor = get_actor(p.get());
    call_actor(&actor, slot);
    // call_actor leaves the result in the first cell of this frame, so it has to be copied out
    // before the frame is closed.
    Cell result = *stack::arguments;
    stack::unwind();
    stack::top_ptr = base;
    return result;
}

// The forwarded result into the first argument's cell.
Cell* into(Cell* first, const Cell& result) {
    *first = result;
    return first;
}

// A negative part means the refinement was absent. Zero is a real length: it is passed as a true
// flag with the integer 0.
Cell part_length(int32_t part) { return part < 0 ? none::value : integer(part); }
// A count of 1 stands for no /dup, so the actor sees a false flag and none; a count of 3 arrives
// as true and 3.
Cell dup_count(int32_t dup) { return dup == 1 ? none::value : integer(dup); }

// ---- the forwarders ------------------------------------------------------------------------------------

Cell* f_append(Cell* s, Cell* value, int32_t part, bool only, int32_t dup, bool append) {
    // The last parameter picks the action, which lets one function serve both slots. An append
    // with part 2 and no /dup lays out the port, the value, true, 2, the /only flag, false and
    // none.
    return into(s, forward(s, append ? A_APPEND : A_INSERT,
                           {*value, flag(part >= 0), part_length(part), flag(only), flag(dup != 1), dup_count(dup)}));
}

Cell* f_change(Cell* s, Cell* value, int32_t part, bool only, int32_t dup) {
    return into(s, forward(s, A_CHANGE,
                           {*value, flag(part >= 0), part_length(part), flag(only), flag(dup != 1), dup_count(dup)}));
}

// Stack-only slots read the port (and the one argument, when count is 2)
// from the current call's cells.
template <int S, int Count>
Cell* f_stack() {
    // The address is taken before forward opens its own frame, because stack::arguments then
    // points at the new cells. The result must land in the caller's cell.
    Cell* a = stack::arguments;
    Cell r = Count == 2 ? forward(a, S, {a[1]}) : forward(a, S, {});
    return into(a, r);
}

// The slot is a template parameter because a table entry is a plain function pointer and cannot
// carry the number itself.
template <int S>
Cell* f_unary(Cell* port) {
    return into(port, forward(port, S, {}));
}

int32_t f_length(Cell* port) {
    Cell r = forward(port, A_LENGTH_Q, {});
    // A count of 12 is returned directly. A negative integer or a value of another type goes to
    // the port's cell, and the marker tells the caller to look there.
    if (r.is(TYPE_INTEGER) && int32_t(r.data2) >= 0) return int32_t(r.data2);
    *port = r;
    return LENGTH_IN_CELL;
}

// Unlike most forwarders, this one writes the answer to a separate cell and leaves the port's own
// cell as it was.
Cell* f_copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    Cell r = forward(value, A_COPY, {flag(part), arg_or_none(part), flag(deep), flag(types), arg_or_none(types)});
    *result = r;
    return result;
}

// The order of these cells has to follow find's spec, because the actor's function reads them by
// position and check_actor compares them with that spec one by one. A refinement with an argument
// takes two cells, the others one.
Cell* f_find(Cell* s, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with, Cell* skip,
             bool last, bool reverse, bool tail, bool match) {
    return into(s, forward(s, A_FIND,
                           {*value, flag(part), arg_or_none(part), flag(only), flag(case_), flag(same), flag(any),
                            flag(with), arg_or_none(with), flag(skip), arg_or_none(skip), flag(last),
                            flag(reverse), flag(tail), flag(match)}));
}

// Lays out the same cells as f_find, but without the closing /tail and /match flags.
Cell* f_select(Cell* s, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
               Cell* skip, bool last, bool reverse) {
    return into(s, forward(s, A_SELECT,
                           {*value, flag(part), arg_or_none(part), flag(only), flag(case_), flag(same), flag(any),
                            flag(with), arg_or_none(with), flag(skip), arg_or_none(skip), flag(last),
                            flag(reverse)}));
}

// Only the origin's actor is called; the target is handed to it as an ordinary argument.
Cell* f_move(Cell* origin, Cell* target, Cell* part) {
    return into(origin, forward(origin, A_MOVE, {*target, flag(part), arg_or_none(part)}));
}

// The plain integer index is ignored: the actor receives the boxed cell.
Cell* f_pick(Cell* s, int32_t, Cell* boxed) { return into(s, forward(s, A_PICK, {*boxed})); }

// The parameters arrive as data and then index, but the actor takes the index first, so they are
// swapped here.
Cell* f_poke(Cell* s, int32_t, Cell* data, Cell* boxed) { return into(s, forward(s, A_POKE, {*boxed, *data})); }

Cell* f_put(Cell* s, Cell* key, Cell* value, bool case_) {
    return into(s, forward(s, A_PUT, {*key, *value, flag(case_)}));
}

Cell* f_remove(Cell* s, Cell* part, Cell* key) {
    return into(s, forward(s, A_REMOVE, {flag(part), arg_or_none(part), flag(key), arg_or_none(key)}));
}

Cell* f_reverse(Cell* s, Cell* part, Cell* skip) {
    return into(s, forward(s, A_REVERSE, {flag(part), arg_or_none(part), flag(skip), arg_or_none(skip)}));
}

Cell* f_sort(Cell* s, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse, bool stable) {
    return into(s, forward(s, A_SORT,
                           {flag(case_), flag(skip), arg_or_none(skip), flag(comparator), arg_or_none(comparator),
                            flag(part), arg_or_none(part), flag(all), flag(reverse), flag(stable)}));
}

// Only the first port's actor runs, and only its cell receives the answer.
Cell* f_swap(Cell* s1, Cell* s2) { return into(s1, forward(s1, A_SWAP, {*s2})); }

Cell* f_take(Cell* s, Cell* part, bool deep, bool last) {
    return into(s, forward(s, A_TAKE, {flag(part), arg_or_none(part), flag(deep), flag(last)}));
}

Cell* f_trim(Cell* s, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
    return into(s, forward(s, A_TRIM,
                           {flag(head), flag(tail), flag(auto_), flag(lines), flag(all), flag(with),
                            arg_or_none(with)}));
}

// modify answers its target, whatever the actor answers.
Cell* f_modify(Cell* target, Cell* field, Cell* value, bool case_) {
    forward(target, A_MODIFY, {*field, *value, flag(case_)});
    return target;
}

Cell* f_open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow) {
    return into(port, forward(port, A_OPEN,
                              {flag(new_), flag(read), flag(write), flag(seek), flag(allow), arg_or_none(allow)}));
}

Cell* f_rename(Cell* from, Cell* to) { return into(from, forward(from, A_RENAME, {*to})); }

}  // namespace

// ---- native actors -------------------------------------------------------------------------------------

Cell register_native_actor(const NativeActor* table) {
    // Checked before the store below, which would otherwise write past the end of the table array.
    if (native_count >= MAX_NATIVE_ACTORS) rt_error::fatal(98, 0);
    native_tables[native_count++] = table;
    // The count has already been raised, so the first table gets number 1 and 0 never names a
    // table.
    return handle::make(uint32_t(native_count), handle::CLASS_ACTOR);
}

const NativeActor* native_actor_of(const Cell* h) {
    if (!h->is(TYPE_HANDLE) || h->data1 != handle::CLASS_ACTOR) return nullptr;
    uint32_t n = h->data2;
    // With two tables registered, 1 and 2 give entries 0 and 1, while 0 and 3 give null.
    return n >= 1 && n <= uint32_t(native_count) ? native_tables[n - 1] : nullptr;
}

ActionFn native_action(const Cell* port, int slot) {
    // A port with too few words answers null, so the call goes to the ordinary forwarders, where
    // get_actor raises invalid-port.
    if (context::word_count(port->data1) <= ACTOR) return nullptr;
    const Cell* actor = field_of(port, ACTOR);
    if (!actor->is(TYPE_HANDLE)) return nullptr;
    const NativeActor* table = native_actor_of(actor);
    // fire must not return here, since the next line uses the table without another test.
    if (!table) fire("access", "invalid-actor", port);
    ActionFn fn = table->entry(slot);
    if (!fn) {
        Cell w = action_word(slot);
        fire("access", "no-port-action", &w);
    }
    return fn;
}

// ---- the system objects --------------------------------------------------------------------------------

const Cell* standard_port() { return anchored(A_STANDARD_PORT); }
const Cell* url_parts() { return anchored(A_URL_PARTS); }
const Cell* standard_scheme() { return anchored(A_STANDARD_SCHEME); }
const Cell* schemes() { return anchored(A_SCHEMES); }

Cell find_scheme(const Cell* name) {
    Cell library = library_schemes();
    Cell found = select_scheme(&library, name);
    // An entry in system/schemes counts only if it is an object; any other value under the name
    // lets the native registry answer.
    return is_object(&found) ? found : select_scheme(schemes(), name);
}

// Going through anchored makes the defaults first if needed, so an object installed early is not
// overwritten on first use. Ports cloned from the previous prototype are not touched.
void set_standard_port(const Cell* object) { *anchored(A_STANDARD_PORT) = *object; }
void set_url_parts(const Cell* object) { *anchored(A_URL_PARTS) = *object; }
void set_standard_scheme(const Cell* object) { *anchored(A_STANDARD_SCHEME) = *object; }
void set_schemes(const Cell* object) { *anchored(A_SCHEMES) = *object; }

Cell* add_scheme(const char* name, const Cell* actor, Cell* out) {
    // Rooted because the clone below allocates before the actor is stored in the scheme.
    gc::Rooted act(*actor);
    gc::Rooted scheme;
    Cell proto = *standard_scheme();
    object::clone(&proto, scheme.get(), true, nullptr, true);
    Cell w = plain_word(name);
    Cell name_key = plain_word("name"), actor_key = plain_word("actor");
    // The fields are found by name, not by a fixed index, because set_standard_scheme may have
    // installed an object with another layout. A field it lacks is skipped.
    int32_t name_at = object::find_word_index(scheme.get(), &name_key);
    int32_t actor_at = object::find_word_index(scheme.get(), &actor_key);
    if (name_at >= 0) *field_of(scheme.get(), name_at) = w;
    if (actor_at >= 0) *field_of(scheme.get(), actor_at) = act.cell;
    Cell registry = *schemes();
    // The registry cell is a copy, but it refers to the same context, so the new word lands in the
    // anchored registry.
    int32_t slot = context::add(registry.data1, &w);
    context::values(registry.data1)[slot] = scheme.cell;
    *out = scheme.cell;
    return out;
}

// ---- the port's services ---------------------------------------------------------------------------------

Cell get_actor(const Cell* port) {
    // ACTOR is index 2, so at least three words are needed before the field may be read.
    if (context::word_count(port->data1) <= ACTOR) fire("access", "invalid-port");
    Cell actor = *field_of(port, ACTOR);
    if (!is_object(&actor)) fire("access", "invalid-port");
    return actor;
}

namespace {

// One cell of a forwarded call: an argument, or a refinement's flag.
struct Laid {
    // True when the cell holds a refinement's logic! flag, false when it holds an argument.
    bool refinement;
    // The word's symbol, used to match refinements and to name the culprit in the error.
    int32_t symbol;
    // Stays none in an action's layout, where check_actor reads no types.
    Cell entry;  // a function's argument entry (its types)
};

// The cells a forwarder lays out, after the action's argument block: one per
// argument, one per refinement (before /local) and one per refinement argument.
std::vector<Laid> action_layout(int slot) {
    static const int32_t local = symbol::make("local");
    std::vector<Laid> out;
    const Cell* spec = native::action_spec(slot);
    if (!spec) return out;
    for (int32_t i = 0; i < block::length(spec); i++) {
        const Cell* c = block::at(spec, i);
        Type t = c->type();
        // Locals are not part of what a forwarder pushes, so the layout ends here.
        if (t == TYPE_REFINEMENT && symbol::same_word(int32_t(c->data2), local)) break;
        // Type blocks and doc strings in the spec take no cell. A spec of port, value, /part,
        // length and /only gives five entries, with flags at positions 2 and 4.
        if (t == TYPE_REFINEMENT || t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD)
            out.push_back(Laid{t == TYPE_REFINEMENT, int32_t(c->data2), none::value});
    }
    return out;
}

// The cells a function takes, in the same terms.
std::vector<Laid> function_layout(const Cell* fn) {
    std::vector<Laid> out;
    gc::Rooted list(interp::arg_list(fn));
    for (int32_t i = 0; i < block::length(list.get()); i++) {
        // The integer entry that counts the locals matches neither case, so locals are not
        // checked.
        Cell e = *block::at(list.get(), i);
        if (e.is(TYPE_REFINEMENT)) out.push_back(Laid{true, int32_t(e.data2), e});
        else if (e.is(TYPE_TYPESET) && ((e.header >> interp::KIND_SHIFT) & 3) != 3)
            out.push_back(Laid{false, int32_t(e.data3), e});
    }
    return out;
}

// An actor's function takes the forwarded cells by position: one whose
// argument block would read them otherwise than the action lays them out (an
// argument where a refinement's flag comes, a refinement out of its place, an
// argument more than the action has), or whose argument refuses the value
// handed, is refused with script/bad-func-arg naming the word, as a call
// would refuse it, instead of running on misplaced values.
void check_actor(const Cell* fn, int slot, int32_t handed) {
    // Entry i of both layouts describes args[i], so the comparison goes position by position. A
    // function that takes fewer cells than the action lays out passes if those it does take agree.
    std::vector<Laid> want = action_layout(slot), has = function_layout(fn);
    const Cell* args = stack::arguments;
    // on tells whether the arguments at this point are in use: true for the leading ones, then the
    // value of the latest refinement's flag. refined records that a refinement has been met.
    bool on = true, refined = false;
    for (size_t i = 0; i < has.size(); i++) {
        const Laid& h = has[i];
        bool bad;
        // With two cells laid out, a function of port, index and /deep is accepted, but one of
        // port, index and extra is refused, naming extra.
        if (i >= want.size()) {
            if (h.refinement || refined) break;  // past the action's cells: none, as an absent refinement
            bad = true;
        } else if (h.refinement) {
            bad = !want[i].refinement || !symbol::same_word(h.symbol, want[i].symbol);
            refined = true;
            // The handed count keeps the flag from being read beyond the cells that were pushed.
            on = int32_t(i) < handed && logic::is_true(&args[i]);
        } else {
            // Types are tested only while on is true. An absent /part passes none, which a
            // function accepting only integer! for its length would otherwise refuse.
            bad = want[i].refinement ||
                  (on && int32_t(i) < handed && !interp::argument_admits(h.entry, args[i].type()));
        }
        if (bad) {
            Cell w{uint32_t(TYPE_WORD), 0, uint32_t(h.symbol), uint32_t(-1)};
            fire("script", "bad-func-arg", &w);
        }
    }
}

}  // namespace

void call_actor(const Cell* actor, int slot) {
    gc::Rooted obj(*actor), word(action_word(slot));
    // The function is found by the action's name in the actor object, so an actor supports an
    // action by having a word of that name.
    gc::Rooted fn(*object::select_word(obj.get(), word.get()));
    if (!fn->is(TYPE_FUNCTION)) fire("access", "no-port-action", word.get());
    // The number of cells pushed so far, the port included; it is taken before the padding below
    // adds more.
    check_actor(fn.get(), slot, int32_t(stack::top_ptr - stack::arguments));
    Cell* args = stack::arguments;
    int32_t cells, locals;
    call_layout(fn.get(), &cells, &locals);
    while (stack::top_ptr < args + cells) stack::push(&none::value);
    // Forwarded cells may lie where the locals belong. A function of two arguments and two locals
    // called for append finds the /part flag and length at positions 2 and 3, and both are reset
    // to none.
    for (int32_t i = cells - locals; i < cells; i++) args[i] = none::value;
    // the function's frame takes the forwarder's cells as its arguments
    stack::mark_func_ctx(word.get(), fn->data1);
    // The new frame starts above the cells, so its arguments are pointed back at them; the result
    // then also ends up where forward reads it.
    stack::set_arguments(args);
    // an actor is a callback: traced only while its class is switched on
    flow::raise_if(interp::call_function(fn.get(), obj->data1, trace::PORT));
    // Closes only the function's frame; the action's frame belongs to forward, which closes it
    // after reading the result.
    stack::unwind();
}

namespace {

// The port of a spec object, its scheme looked up in the registry given, or
// by find_scheme when there is none; errors carry error_arg.
Cell* build_port(const Cell* registry, const Cell* spec_object, const Cell* error_arg, Cell* out) {
    // All inputs are copied and rooted first, because the clone allocates and out may be one of
    // the caller's own argument cells.
    gc::Rooted reg(registry ? *registry : none::value), spec(*spec_object), culprit(*error_arg);
    Cell scheme_key = plain_word("scheme"), actor_key = plain_word("actor");
    Cell scheme_word = *object::select_word(spec.get(), &scheme_key);
    // Tested before anything is built. out is written only at the very end, so a failed make
    // leaves it unchanged.
    if (!scheme_word.is(TYPE_WORD)) fire("access", "no-scheme", culprit.get());
    gc::Rooted port;
    Cell proto = *standard_port();
    object::clone(&proto, port.get(), true, nullptr, true);
    // The clone is an object!, so its type is changed here. The context's owner cell is then
    // rewritten to match, as it would otherwise still describe an object.
    port->header = uint32_t(TYPE_PORT);
    *context::owner(port->data1) = port.cell;
    *field_of(port.get(), SPEC) = spec.cell;
    *field_of(port.get(), SCHEME) = scheme_word;
    // Whether a registry was passed decides the lookup, so a name missing from a given registry is
    // not searched for elsewhere.
    Cell scheme = registry ? select_scheme(reg.get(), &scheme_word) : find_scheme(&scheme_word);
    if (!is_object(&scheme)) fire("access", "unknown-scheme", culprit.get());
    Cell actor = *object::select_word(&scheme, &actor_key);
    // Both kinds of actor are allowed: an object is served by call_actor, a handle by
    // native_action.
    if (!actor.is(TYPE_OBJECT) && !actor.is(TYPE_HANDLE)) fire("access", "invalid-actor", culprit.get());
    *field_of(port.get(), ACTOR) = actor;
    *out = port.cell;
    return out;
}

}  // namespace

// No other spec value exists here, so the spec object also serves as the value that errors carry.
Cell* make_port(const Cell* registry, const Cell* spec_object, Cell* out) {
    return build_port(registry, spec_object, spec_object, out);
}

Cell* make_port(const Cell* spec_object, Cell* out) { return build_port(nullptr, spec_object, spec_object, out); }

// ---- actions -------------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, int32_t) {
    // s keeps the original spec for error messages, while spec_object may be replaced by the
    // object built from it.
    gc::Rooted s(*spec), spec_object(*spec);
    if (!is_object(s.get())) {
        spec_object.cell = *url_parts();
        object::make(spec_object.get(), s.get(), TYPE_OBJECT);
    }
    build_port(nullptr, spec_object.get(), s.get(), proto);
    return proto;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    // If the port is already being molded further up, cycle_mark deals with it and the fields are
    // not entered again.
    if (mold::cycle_mark(value, buffer, &limit, true)) return limit;
    machine_stack::check();
    // Marks this port's context as being molded until the function returns, which is what the test
    // above relies on for nested ports.
    mold::CycleEntry walking(value->data1);
    string::concatenate_ascii(buffer, "make port! [", 12);
    // The limit is the room left and goes down by what is written: 100 becomes 88 after these 12
    // characters, and the closing bracket takes one more.
    limit -= 12;
    limit = object::mold_fields(value, buffer, false, all, flat, part, limit, true, indent + 1, true);
    if (!flat && indent > 0) limit = mold::indent(buffer, indent, limit);
    string::concatenate_ascii(buffer, "]", 1);
    return limit - 1;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    return mold(value, buffer, false, false, false, part, limit, 0);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // -2 is the answer for values that cannot be compared, as opposed to an ordering.
    if (!value2->is(TYPE_PORT)) return -2;
    return object::compare_objects(value1, value2, op);
}

Cell* read(Cell* source, Cell* part, Cell* seek, bool, bool, bool, Cell*) {
    // step is a working cell: each action may write its answer over its first argument, so step is
    // set back to the port before the next one.
    gc::Rooted port(*source), step(*source), copied;
    actions::get<A_OPEN>(step.get())(step.get(), false, false, false, seek != nullptr, nullptr);
    step.cell = port.cell;
    actions::get<A_COPY>(step.get())(step.get(), copied.get(), part, false, nullptr);
    step.cell = port.cell;
    actions::get<A_CLOSE>(step.get())(step.get());
    *source = copied.cell;
    return source;
}

Cell* write(Cell* destination, Cell* data, bool, bool, bool, bool, Cell* part, Cell* seek, Cell*, Cell*) {
    gc::Rooted port(*destination), step(*destination), value(*data), copied;
    actions::get<A_OPEN>(step.get())(step.get(), false, false, true, seek != nullptr, nullptr);
    step.cell = port.cell;
    // A part that is missing or not an integer becomes -1, which f_append passes on as an absent
    // /part.
    int32_t length = part && part->is(TYPE_INTEGER) ? int32_t(part->data2) : -1;
    // The final false selects insert in f_append, and the 1 before it means no /dup.
    actions::get<A_INSERT>(step.get())(step.get(), value.get(), length, false, 1, false);
    step.cell = port.cell;
    actions::get<A_COPY>(step.get())(step.get(), copied.get(), nullptr, false, nullptr);
    step.cell = port.cell;
    actions::get<A_CLOSE>(step.get())(step.get());
    *destination = copied.cell;
    return destination;
}

void init() {
    ActionList a;
    a.set<A_MAKE>(&make).set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_COMPARE>(&compare);
    a.inherit(A_REFLECT).inherit(A_EVAL_PATH);
    // One function fills both append and insert; its last parameter tells it which was called.
    a.set<A_APPEND>(&f_append).set<A_INSERT>(&f_append).set<A_CHANGE>(&f_change);
    // at and skip take an offset besides the port, hence the 2; the stack-only actions below take
    // the port alone.
    a.set<A_AT>(&f_stack<A_AT, 2>).set<A_SKIP>(&f_stack<A_SKIP, 2>);
    a.set<A_BACK>(&f_stack<A_BACK, 1>).set<A_HEAD>(&f_stack<A_HEAD, 1>).set<A_HEAD_Q>(&f_stack<A_HEAD_Q, 1>);
    a.set<A_INDEX_Q>(&f_stack<A_INDEX_Q, 1>).set<A_NEXT>(&f_stack<A_NEXT, 1>).set<A_TAIL>(&f_stack<A_TAIL, 1>);
    a.set<A_TAIL_Q>(&f_stack<A_TAIL_Q, 1>);
    a.set<A_CLEAR>(&f_unary<A_CLEAR>).set<A_LENGTH_Q>(&f_length);
    a.set<A_COPY>(&f_copy).set<A_FIND>(&f_find).set<A_SELECT>(&f_select).set<A_MOVE>(&f_move);
    a.set<A_PICK>(&f_pick).set<A_POKE>(&f_poke).set<A_PUT>(&f_put).set<A_REMOVE>(&f_remove);
    a.set<A_REVERSE>(&f_reverse).set<A_SORT>(&f_sort).set<A_SWAP>(&f_swap).set<A_TAKE>(&f_take);
    a.set<A_TRIM>(&f_trim);
    a.set<A_CREATE>(&f_unary<A_CREATE>).set<A_CLOSE>(&f_unary<A_CLOSE>).set<A_DELETE>(&f_unary<A_DELETE>);
    a.set<A_QUERY>(&f_unary<A_QUERY>).set<A_UPDATE>(&f_unary<A_UPDATE>);
    a.set<A_MODIFY>(&f_modify).set<A_OPEN>(&f_open).set<A_RENAME>(&f_rename);
    a.set<A_READ>(&read).set<A_WRITE>(&write);
    datatype::register_type(TYPE_PORT, TYPE_OBJECT, "port!", a);
    // Lets url! code make a port through this hook; the overload without a registry is used, so
    // schemes are looked up by find_scheme.
    url::make_port = [](const Cell* parts, Cell* out) { make_port(parts, out); };
}

}  // namespace kro::port
