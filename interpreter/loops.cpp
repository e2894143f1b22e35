#include "interpreter/loops.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/image.hpp"
#include "datatypes/map.hpp"
#include "datatypes/native.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/vector.hpp"
#include "datatypes/word.hpp"
#include "foundation/arena.hpp"
#include "foundation/fire.hpp"
#include "foundation/gc.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "foundation/ownership.hpp"
#include "foundation/registry.hpp"
#include "foundation/support.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/control.hpp"
#include "interpreter/eval.hpp"
#include "interpreter/natives.hpp"
#include "interpreter/routines.hpp"
#include "interpreter/stack.hpp"
#include "interpreter/tracer.hpp"

namespace kro::natives {

namespace {

inline Cell integer(int32_t v) { return Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(v), 0}; }

// The checked truth of either, while, until and case: unset is an error.
inline bool checked_true(const Cell* v) {
    if (v->is(TYPE_UNSET)) [[unlikely]]
        fire("script", "no-return");
    return logic::is_true(v);
}

// Cells of a block kind from its first used cell to its tail.
inline int32_t block_tail(const Cell* blk) { return series::ks_full_length(blk); }

// ---- the loop frame ----------------------------------------------------------------------------

// Answers the loop frame's index: a break or continue reaching the loop is its
// own only when that frame is the top one (the user's code passes the loops the
// library's code opened by, see stack::throw_break).
inline int32_t open_loop() {
    stack::mark_loop(stack::body_word(), interp::library_code());
    stack::push(&unset::value);
    return stack::frame_count() - 1;
}

inline bool own_exit(int32_t loop) { return stack::frame_count() - 1 == loop; }

// The loop's result (its slot 0) becomes the native's.
inline void close_loop() {
    stack::unwind_last();
    stack::keep();
}

// One round of a loop's body, into the loop's slot 0: break leaves the loop
// (the thrower left its value there), continue goes on like a normal end, and
// any other exit, or a break for a loop further down, is passed on.
#define KRO_ROUND(loop, body)                                                     \
    {                                                                             \
        Flow round_ = interp::eval_block(body, true);                             \
        if (round_ != Flow::NORMAL) [[unlikely]] {                                \
            if (round_ != Flow::BREAK && round_ != Flow::CONTINUE) return round_; \
            if (!own_exit(loop)) return round_;                                   \
            if (round_ == Flow::BREAK) break;                                     \
        }                                                                         \
        stack::keep();                                                            \
    }

// A round's step, which sets the loop words: a word of an object runs its
// change handler, and a break or continue there is the loop's own, as the
// body's would be (break leaves the loop, continue goes on with the next
// round); any other exit is passed on. Without this the loop's C++ frame was
// left by the handler's exit while its loop frame stayed open, and the break
// reached no one: the process ended.
#define KRO_STEP(loop, ...)                                                      \
    {                                                                            \
        Flow step_ = flow::shield([&] { __VA_ARGS__; });                         \
        if (step_ != Flow::NORMAL) [[unlikely]] {                                \
            if (step_ != Flow::BREAK && step_ != Flow::CONTINUE) return step_;   \
            if (!own_exit(loop)) return step_;                                   \
            if (step_ == Flow::BREAK) break;                                     \
            continue;                                                            \
        }                                                                        \
    }

// ---- conditionals --------------------------------------------------------------------------------

// Evaluates the block in the argument cell into slot 0.
inline Flow eval_into_result(const Cell* block) {
    Flow f = interp::eval_block(block, true);
    if (f != Flow::NORMAL) return f;
    stack::keep();
    return Flow::NORMAL;
}

}  // namespace

Flow if_native(const int32_t*) {
    if (!logic::is_true(arg(0))) return result(&none::value);
    return eval_into_result(arg(1));
}

Flow unless_native(const int32_t*) {
    if (logic::is_true(arg(0))) return result(&none::value);
    return eval_into_result(arg(1));
}

Flow either_native(const int32_t*) { return eval_into_result(arg(checked_true(arg(0)) ? 1 : 2)); }

namespace {

// any and all: one expression at a time, each result pushed and judged.
Flow any_native(const int32_t*) {
    Cell* conds = arg(0);
    int32_t index = series::head_of(conds);
    while (index < block_tail(conds)) {
        Flow f = interp::eval_one(conds, &index, true);
        if (f != Flow::NORMAL) return f;
        Cell v = *stack::top();
        stack::pop(1);
        if (logic::is_true(&v)) return result(&v);
    }
    return result(&none::value);
}

Flow all_native(const int32_t*) {
    Cell* conds = arg(0);
    int32_t index = series::head_of(conds);
    Cell last = none::value;
    while (index < block_tail(conds)) {
        Flow f = interp::eval_one(conds, &index, true);
        if (f != Flow::NORMAL) return f;
        last = *stack::top();
        stack::pop(1);
        if (!logic::is_true(&last)) return result(&none::value);
    }
    return result(&last);
}

Flow switch_native(const int32_t* refs) {
    Cell* value = arg(0);
    Cell* cases = arg(1);
    int32_t tail = block_tail(cases);
    int32_t i = series::head_of(cases);
    bool found = false;
    if (!value->is(TYPE_BLOCK)) {
        for (; i < tail; i++) {
            Cell c = *block::ks_abs_at(cases, i);
            if (c.type() != value->type() || vector::unlike_vectors(value, &c)) continue;
            if (actions::compare(value, &c, actions::EQUAL)) {
                found = true;
                break;
            }
        }
    }
    if (found) {
        // the first block after the match; none when the cases end first
        for (i++; i < block_tail(cases); i++) {
            Cell c = *block::ks_abs_at(cases, i);
            if (c.is(TYPE_BLOCK)) return eval_into_result(&c);
        }
        return result(&none::value);
    }
    if (Cell* otherwise = ref_arg(refs, 0)) return eval_into_result(otherwise);
    return result(&none::value);
}

Cell case_word{uint32_t(TYPE_WORD), 0, 0, uint32_t(-1)};

Flow case_native(const int32_t* refs) {
    Cell* cases = arg(0);
    bool all = used(refs, 0);
    int32_t index = series::head_of(cases);
    Cell last = none::value;
    while (index < block_tail(cases)) {
        Flow f = interp::eval_one(cases, &index, true);
        if (f != Flow::NORMAL) return f;
        Cell cond = *stack::top();
        stack::pop(1);
        if (index >= block_tail(cases)) fire("script", "need-value", &case_word);
        if (!checked_true(&cond)) {
            index++;  // the branch is skipped unevaluated
            last = none::value;
            continue;
        }
        Cell branch = *block::ks_abs_at(cases, index);
        if (branch.is(TYPE_BLOCK)) {
            index++;
            f = interp::eval_block(&branch, false);
        } else {
            f = interp::eval_one(cases, &index, true);
        }
        if (f != Flow::NORMAL) return f;
        last = *stack::top();
        stack::pop(1);
        if (!all) return result(&last);
    }
    return result(&last);
}

// ---- counted loops -------------------------------------------------------------------------------

Flow while_native(const int32_t*) {
    Cell* a = stack::arguments;
    int32_t loop = open_loop();
    for (;;) {
        Flow f = interp::eval_block(a, true);
        if (f != Flow::NORMAL) {
            if ((f == Flow::BREAK || f == Flow::CONTINUE) && own_exit(loop)) fire("throw", "while-cond");
            return f;
        }
        stack::keep();
        if (!checked_true(stack::arguments)) break;
        KRO_ROUND(loop, a + 1);
    }
    close_loop();
    return result(&unset::value);
}

Flow until_native(const int32_t*) {
    Cell* a = stack::arguments;
    int32_t loop = open_loop();
    for (;;) {
        Flow f = interp::eval_block(a, true);
        if (f != Flow::NORMAL) [[unlikely]] {
            if (!own_exit(loop)) return f;
            if (f == Flow::BREAK) break;
            if (f == Flow::CONTINUE) continue;  // no value to judge: the next round
            return f;
        }
        stack::keep();
        if (checked_true(stack::arguments)) break;
    }
    close_loop();
    return Flow::NORMAL;
}

Flow loop_native(const int32_t*) {
    Cell* a = stack::arguments;
    int32_t n = float_to_int(a);
    if (n < 1) return result(&none::value);
    int32_t loop = open_loop();
    for (int32_t i = 0; i < n; i++) KRO_ROUND(loop, a + 1);
    close_loop();
    return Flow::NORMAL;
}

// A loop word's value cell (repeat's counter, foreach's one word), looked up
// again only when it may be elsewhere: after a buffer move, node free or
// collection (memory::relocations), or when its context's values were switched
// (a call of the function that owns them puts its own in place). Null when the
// word is not set by a plain store.
struct LoopWordSlot {
    Cell* slot = nullptr;
    const Cell* context = nullptr;
    uint64_t relocations = 0;
    uint32_t header = 0, values = 0;

    Cell* at(const Cell* word) {
        if (slot && relocations == memory::relocations && context->header == header && context->data2 == values)
            [[likely]]
            return slot;
        return find(word);
    }

    [[gnu::noinline]] Cell* find(const Cell* word) {
        slot = interp::plain_slot(word);
        if (!slot) return nullptr;
        context = memory::buffer_of(word->data1)->cells();
        relocations = memory::relocations;
        header = context->header;
        values = context->data2;
        return slot;
    }
};

Flow repeat_native(const int32_t*) {
    Cell* a = stack::arguments;
    int32_t n = float_to_int(a + 1);
    if (n < 1) return result(&none::value);
    int32_t loop = open_loop();
    LoopWordSlot counter_slot;
    // counted wide: a count of 2147483647 ends instead of wrapping the counter
    for (int64_t i = 1; i <= n; i++) {
        // a plain set: the counter is the word's own (not local to the loop)
        // stored whole into the slot, not copied from a cell on the stack,
        // which the next load could not take from the store just made
        if (Cell* slot = counter_slot.at(a)) {
            *slot = integer(int32_t(i));
        } else {
            Cell counter = integer(int32_t(i));
            KRO_STEP(loop, word::set(a, &counter));
        }
        KRO_ROUND(loop, a + 2);
    }
    close_loop();
    return Flow::NORMAL;
}

Flow forever_native(const int32_t*) {
    Cell* a = stack::arguments;
    int32_t loop = open_loop();
    for (;;) KRO_ROUND(loop, a);
    close_loop();
    return Flow::NORMAL;
}

// ---- series loops --------------------------------------------------------------------------------

inline void set_loop_word(const Cell* word, const Cell* value) {
    Cell w = *word;
    w.set_type(TYPE_WORD);
    Cell v = *value;
    word::set(&w, &v);
}

inline bool loop_word_kind(Type t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD;
}

// The words argument of foreach and remove-each: a word (1), or a non-empty
// block of word kinds (their count). Answers the count.
int32_t loop_words(const Cell* words, const Cell* series) {
    if (words->is(TYPE_WORD)) {
        if (series->is(TYPE_MAP)) fire("script", "invalid-arg", words);
        return 1;
    }
    int32_t n = block::length(words);
    if (n == 0) fire("script", "invalid-arg", words);
    for (int32_t i = 0; i < n; i++) {
        Cell w = *block::at(words, i);
        if (!loop_word_kind(w.type())) fire("script", "invalid-arg", &w);
    }
    if (series->is(TYPE_MAP) && n != 2) fire("script", "invalid-arg", words);
    return n;
}

// A block of words becomes the loop's own copy, held in its argument cell: a
// body that changes the block would otherwise have the next round read words
// from past its tail.
void own_words(Cell* words) {
    if (words->is(TYPE_BLOCK)) series::copy(words, words, nullptr, false, nullptr);
}

// One step of either kind; answers the items visited.
inline int32_t next_items(const Cell* words, int32_t n, Cell* series) {
    if (words->is(TYPE_WORD) && !series->is(TYPE_MAP)) return foreach_next(words, series) ? 1 : 0;
    return foreach_next_multi(words, n, series);
}

// One word over a block kind: the next cell goes into the word's value cell
// as the general step would set it; answers false at the tail.
inline bool next_cell(const Cell* word, Cell* series, LoopWordSlot& word_slot) {
    if (series::ks_tail_q(series)) return false;
    int32_t head = series::head_of(series);
    Cell item = *block::ks_abs_at(series, head);
    series->data1 = uint32_t(head + 1);
    if (Cell* slot = word_slot.at(word)) *slot = item;
    else set_loop_word(word, &item);
    return true;
}

Flow foreach_native(const int32_t*) {
    Cell* a = stack::arguments;
    int32_t n = loop_words(a, a + 1);
    own_words(a);
    int32_t loop = open_loop();
    // the loop's own copy of the series: its kind stays what it is
    bool cells = a->is(TYPE_WORD) && series::is_block_kind(a[1].type()) && !a[1].is(TYPE_MAP);
    LoopWordSlot word_slot;
    for (;;) {
        bool more = false;
        KRO_STEP(loop, more = cells ? next_cell(a, a + 1, word_slot) : next_items(a, n, a + 1) != 0);
        if (!more) break;
        KRO_ROUND(loop, a + 2);
    }
    close_loop();
    return Flow::NORMAL;
}

// ---- remove-each over a series its body cannot reach ----------------------------------------
// Each round's items leave the series at once, so that the body sees them
// gone; over a long series moving the rest down every round took quadratic
// time. A body that cannot reach the series sees nothing of it, though: one
// made only of the loop words, plain values, literal text and blocks of the
// same, and words naming built-ins that run no code of the user's, look up no
// word and change nothing. For such a body the kept items slide down over the
// removed ones round by round and the unvisited rest closes up once, when the
// loop is left in any way: the series then holds what the removal round by
// round would have left.

// Values that reach nothing: evaluated, or handed to the built-ins below,
// they can lead to no series.
bool plain_value(Type t) {
    switch (t) {
        case TYPE_DATATYPE: case TYPE_NONE: case TYPE_LOGIC: case TYPE_CHAR: case TYPE_INTEGER:
        case TYPE_FLOAT: case TYPE_LIT_WORD: case TYPE_REFINEMENT: case TYPE_ISSUE: case TYPE_TYPESET:
        case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TUPLE: case TYPE_TIME: case TYPE_DATE: case TYPE_MONEY:
        case TYPE_POINT2D: case TYPE_POINT3D: case TYPE_TRIPLE:
            return true;
        default:
            return false;
    }
}

bool text_value(Type t) { return series::is_text_kind(t) || t == TYPE_BINARY; }

// The conditionals evaluate the blocks they are given: harmless only while
// every block the body can hand them is one of its own, looked at here.
bool control_native(uint32_t index) {
    switch (index) {
        case IF: case UNLESS: case EITHER: case ANY: case ALL: case SWITCH: case CASE:
            return true;
        default:
            return false;
    }
}

// The comparisons, tests and arithmetic: natives and actions that run no code
// and touch no word.
bool harmless_native(uint32_t index) {
    switch (index) {
        case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32:  // equal? .. same?
        case 33: case 34:                                                        // not, type?
        case 49: case 50: case 51: case 52: case 62: case 97: case 100:          // negative? .. zero?
        case BREAK: case CONTINUE:
            return true;
        default:
            return false;
    }
}

bool harmless_action(uint32_t index) {
    switch (index) {
        case A_ABSOLUTE: case A_ADD: case A_DIVIDE: case A_MULTIPLY: case A_NEGATE: case A_POWER:
        case A_REMAINDER: case A_SUBTRACT: case A_EVEN_Q: case A_ODD_Q: case A_AND_T: case A_OR_T: case A_XOR_T:
        case A_FIND: case A_HEAD_Q: case A_INDEX_Q: case A_LENGTH_Q: case A_PICK: case A_SELECT: case A_TAIL_Q:
            return true;
        default:
            return false;
    }
}

bool harmless_call(const Cell* v, bool control) {
    uint32_t t = v->is(TYPE_OP) ? native::wrapped_type(v) : v->type();
    if (t == TYPE_NATIVE) return harmless_native(v->data1) || (control && control_native(v->data1));
    if (t == TYPE_ACTION) return harmless_action(v->data1);
    if (t == TYPE_ROUTINE) {
        // the datatype predicates (none?, string? ...): the code index in the record's third cell
        const Cell* code = memory::buffer_of(v->data3)->cells() + 2;
        return code->is(TYPE_INTEGER) && routines::type_predicate(function::code_at(int32_t(code->data2)));
    }
    return false;
}

// A word's value, or null where reading it would raise.
const Cell* peek_value(const Cell* w) {
    uint32_t ctx = w->data1;
    int32_t slot = int32_t(w->data3);
    if (!ctx || slot < 0) return nullptr;
    Cell* c = context::cell_of(ctx);
    if (!c->data2) return nullptr;
    if (c->header & context::FLAG_ON_STACK) return arena::ptr<Cell>(c->data2) + slot;
    memory::Buffer* b = memory::buffer_of(c->data2);
    if (uint32_t(slot) >= b->used_bytes() / sizeof(Cell)) return nullptr;
    return b->cells() + slot;
}

class UnseenCheck {
  public:
    // control: the items hold no block that a conditional could be handed
    UnseenCheck(const Cell* words, int32_t n, uint32_t data_node, bool control)
        : words_(words), n_(n), data_(data_node), control_(control) {}

    bool body(const Cell* blk) {
        if (blk->data2 == data_) return false;
        if (std::find(walked_.begin(), walked_.end(), blk->data2) != walked_.end()) return true;
        walked_.push_back(blk->data2);
        Cell b = *blk;
        for (int32_t i = series::head_of(&b); i < series::ks_full_length(&b); i++) {
            // a long body costs more to look at than the loop saves
            if (++looked_ > LOOK_LIMIT) return false;
            const Cell* c = block::ks_abs_at(&b, i);
            Type t = c->type();
            if (plain_value(t)) continue;
            if (text_value(t)) {
                if (c->data2 == data_) return false;
                continue;
            }
            if (t == TYPE_BLOCK || t == TYPE_PAREN) {
                Cell inner = *c;
                if (!body(&inner)) return false;
                continue;
            }
            if ((t == TYPE_WORD || t == TYPE_GET_WORD) && loop_word(c)) continue;
            if (t == TYPE_PATH && item_path(c)) continue;
            if (t != TYPE_WORD) return false;
            const Cell* v = peek_value(c);
            if (!v || !(plain_value(v->type()) || harmless_call(v, control_))) return false;
        }
        return true;
    }

  private:
    static constexpr int32_t LOOK_LIMIT = 200;
    // A path into an item, as rec/2 or rec/name: a loop word, then integers
    // and words that only select.
    bool item_path(const Cell* path) const {
        Cell p = *path;
        int32_t from = series::head_of(&p), to = series::ks_full_length(&p);
        if (to - from < 2 || !block::ks_abs_at(&p, from)->is(TYPE_WORD) || !loop_word(block::ks_abs_at(&p, from)))
            return false;
        for (int32_t i = from + 1; i < to; i++) {
            Type t = block::ks_abs_at(&p, i)->type();
            if (t != TYPE_INTEGER && t != TYPE_WORD) return false;
        }
        return true;
    }
    bool loop_word(const Cell* w) const {
        for (int32_t i = 0; i < n_; i++) {
            const Cell* l = words_->is(TYPE_WORD) ? words_ : block::at(words_, i);
            if (l->data1 == w->data1 && symbol::same_word(int32_t(l->data2), int32_t(w->data2))) return true;
        }
        return false;
    }
    const Cell* words_;
    int32_t n_;
    uint32_t data_;
    bool control_;
    int32_t looked_ = 0;
    std::vector<uint32_t> walked_;
};

// Blocks nested deeper than this are not looked into: the loop removes as it goes.
constexpr int32_t MAX_DEPTH = 64;

// Whether the cells of a block from a position, and the blocks nested in them,
// hold only values that reach nothing (and never the series itself); blocks
// tells whether any block was met.
bool inert_items(const Cell* blk, int32_t from, uint32_t data, std::unordered_set<uint32_t>& walked, bool& blocks,
                 int32_t depth = 0) {
    if (depth > MAX_DEPTH) return false;
    Cell b = *blk;
    for (int32_t i = from; i < series::ks_full_length(&b); i++) {
        const Cell* c = block::ks_abs_at(&b, i);
        Type e = c->type();
        if (plain_value(e) || text_value(e) || word::any_word_type(e)) continue;
        if (!series::is_block_kind(e) || e == TYPE_HASH || c->data2 == data) return false;
        blocks = true;
        if (!walked.insert(c->data2).second) continue;
        Cell inner = *c;
        if (!inert_items(&inner, 0, data, walked, blocks, depth + 1)) return false;
    }
    return true;
}

// Whether remove-each may slide: a[0] the words, a[1] the series, a[2] the body.
bool unseen_by_body(const Cell* a, int32_t n) {
    if (trace::tracing || trace::installed) return false;  // a tracer's handler sees every step
    Type t = a[1].type();
    bool cells = t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH;
    // a vector's items are numbers or characters, which reach nothing
    if (!cells && !text_value(t) && t != TYPE_VECTOR) return false;
    if (!a[2].is(TYPE_BLOCK) || int32_t(a[1].data1) < 0) return false;
    memory::Buffer* b = memory::buffer_of(a[1].data2);
    // an owner hears every removal; a hash! keyed by the text learns of each change
    if (b->flags & (ownership::FLAG_OWNED | hashtable::FLAG_KEY)) return false;
    // a word of an object runs its change handler as it is set, which could
    // see the series, or change it under the sliding
    for (int32_t i = 0; i < n; i++) {
        const Cell* w = a->is(TYPE_WORD) ? a : block::at(a, i);
        if (!w->is(TYPE_WORD) || !interp::plain_slot(w)) return false;
    }
    bool inert_blocks = false;
    if (cells) {
        // the items are the loop words' values: they must reach nothing either
        std::unordered_set<uint32_t> walked;
        Cell s = a[1];
        if (!inert_items(&s, series::head_of(&s), a[1].data2, walked, inert_blocks)) return false;
    }
    UnseenCheck check(a, n, a[1].data2, !inert_blocks);
    return check.body(a + 2);
}

// The kept items slide down to `kept`; the rest closes up behind them on close().
class Sliding {
  public:
    Sliding(const Cell* series, bool on) : on_(on), series_(*series) {
        kept_ = series::head_of(series);
        read_ = kept_;
        // a hash!'s table would know its cells where they stood before sliding:
        // it is made again from the block at its next search
        if (on && series->is(TYPE_HASH)) hashtable::record(series->data3)->stamp = hashtable::STALE;
    }
    ~Sliding() { close(); }
    Sliding(const Sliding&) = delete;
    Sliding& operator=(const Sliding&) = delete;
    bool on() const { return on_; }
    // The round's items, visited from `from`, stay or go.
    void round(int32_t from, int32_t visited, bool removed) {
        if (!removed) {
            memory::Buffer* b = memory::buffer_of(series_->data2);
            uint32_t unit = uint32_t(b->unit());
            if (kept_ != from) std::memmove(b->head_ptr() + kept_ * unit, b->head_ptr() + from * unit, visited * unit);
            kept_ += visited;
        }
        read_ = from + visited;
    }
    void close() {
        if (!on_) return;
        on_ = false;
        memory::Buffer* b = memory::buffer_of(series_->data2);
        uint32_t unit = uint32_t(b->unit());
        int32_t full = int32_t(b->used_bytes() / unit);
        int32_t read = std::min(read_, full);
        if (read == kept_) return;
        std::memmove(b->head_ptr() + kept_ * unit, b->head_ptr() + read * unit, size_t(full - read) * unit);
        b->tail -= uint32_t(read - kept_) * unit;
    }

  private:
    bool on_;
    gc::Rooted series_;
    int32_t kept_, read_;
};

Flow remove_each_native(const int32_t*) {
    Cell* a = stack::arguments;
    int32_t n = loop_words(a, a + 1);
    own_words(a);
    stack::push(a + 1);  // a + 3: the series as given, the result
    int32_t loop = open_loop();
    Sliding slide(a + 1, unseen_by_body(a, n));
    for (;;) {
        int32_t from = int32_t(a[1].data1);
        int32_t visited = 0;
        // the round's items stay when its words' handler leaves (no sliding then)
        KRO_STEP(loop, visited = next_items(a, n, a + 1));
        if (visited == 0) break;
        Flow f = interp::eval_block(a + 2, true);
        if (f != Flow::NORMAL) [[unlikely]] {
            if (!own_exit(loop)) return f;
            if (f == Flow::BREAK || f == Flow::CONTINUE) {
                // the round's items stay
                if (slide.on()) slide.round(from, visited, false);
                if (f == Flow::BREAK) break;
                continue;
            }
            return f;
        }
        stack::keep();
        Cell verdict = *stack::arguments;
        if (slide.on()) {
            slide.round(from, visited, logic::is_true(&verdict));
        } else {
            // the removal tells the series' owner, whose handler may leave the round too
            KRO_STEP(loop, remove_each_step(a + 1, n, &verdict));
        }
    }
    slide.close();
    close_loop();
    Cell data = a[3];
    return result(&data);
}

Cell* forall_series(const Cell* word) {
    Cell* v = word::value_cell(word);
    return series::is_series_value(v->type()) ? v : nullptr;
}

Flow forall_native(const int32_t*) {
    Cell* a = stack::arguments;
    Cell* start = forall_series(a);
    if (!start) {
        Cell name = args::call_name(), dt{uint32_t(TYPE_DATATYPE), uint32_t(word::value_cell(a)->type()), 0, 0};
        Cell which = args::argument_word(0);
        fire("script", "expect-arg", &name, &dt, &which);
    }
    stack::push(start);  // a + 2: where the word goes back to after a normal end
    int32_t loop = open_loop();
    bool ended = false;
    for (;;) {
        Cell* s = word::value_cell(a);
        if (!series_more(s)) {
            ended = true;
            break;
        }
        KRO_ROUND(loop, a + 1);
        // the body may have pointed the word elsewhere: only its own buffer moves
        // on, retyped or not (as paren! of the block is still the same values)
        s = word::value_cell(a);
        if (!series::is_series_value(s->type()) || s->data2 != a[2].data2) fire("script", "bad-loop-series", s);
        s->data1++;
    }
    if (ended) {
        // before the loop's result lands in slot 0, which holds the word; the
        // loop ends all the same when the word's handler breaks or continues
        Cell back = a[2];
        Flow f = flow::shield([&] { word::set(a, &back); });
        if (f != Flow::NORMAL && !((f == Flow::BREAK || f == Flow::CONTINUE) && own_exit(loop))) return f;
    }
    close_loop();
    return Flow::NORMAL;
}

void install() {
    case_word.data2 = uint32_t(symbol::make("case"));
    set_fn(IF, &if_native);
    set_fn(UNLESS, &unless_native);
    set_fn(EITHER, &either_native);
    set_fn(ANY, &any_native);
    set_fn(ALL, &all_native);
    set_fn(WHILE, &while_native);
    set_fn(UNTIL, &until_native);
    set_fn(LOOP, &loop_native);
    set_fn(REPEAT, &repeat_native);
    set_fn(FOREVER, &forever_native);
    set_fn(FOREACH, &foreach_native);
    set_fn(FORALL, &forall_native);
    set_fn(REMOVE_EACH, &remove_each_native);
    set_fn(SWITCH, &switch_native);
    set_fn(CASE, &case_native);
}

}  // namespace

KRO_NATIVE_GROUP(install);

// ---- step functions ------------------------------------------------------------------------------

namespace {

// An image's node holds no series buffer: its length is its pixel count.
int32_t loop_head(const Cell* series) {
    if (series->is(TYPE_IMAGE)) return std::max(int32_t(series->data1), 0);
    return series::head_of(series);
}

}  // namespace

bool series_more(const Cell* series) {
    if (series->is(TYPE_MAP)) return series::head_of(series) < block_tail(series);
    if (series->is(TYPE_IMAGE)) return loop_head(series) < image::pixel_count(series);
    return !series::ks_tail_q(series);
}

namespace {

// The item at a series' head: a cell of a block kind, else the value picked.
Cell item_at_head(const Cell* series) {
    if (series::is_block_kind(series->type())) return *block::ks_abs_at(series, series::head_of(series));
    Cell s = *series;
    Cell index = integer(1);
    Cell* r = actions::get<A_PICK>(&s)(&s, 1, &index);
    return *r;
}

}  // namespace

bool foreach_next(const Cell* word, Cell* series) {
    if (!series_more(series)) return false;
    Cell item = item_at_head(series);
    series->data1 = uint32_t(loop_head(series) + 1);
    set_loop_word(word, &item);
    return true;
}

int32_t foreach_next_multi(const Cell* words, int32_t n, Cell* series) {
    if (series->is(TYPE_MAP)) {
        if (n != 2) fire("script", "invalid-arg", words);
        return map::foreach_next(words, series, n) ? 2 : 0;
    }
    if (n <= 0 || !series_more(series)) return 0;
    if (series->is(TYPE_IMAGE)) {
        int64_t left = image::pixel_count(series) - loop_head(series);
        gc::Rooted words_held(*words);
        image::foreach_next(words_held.get(), series, n);
        return int32_t(std::min<int64_t>(n, left));
    }
    // the items first (setting a word may run a change handler that moves things)
    gc::Rooted items;
    block::make_at(items.get(), n);
    int32_t head = series::head_of(series);
    int32_t left = series::ks_full_length(series) - head;
    int32_t visited = n < left ? n : left;
    Cell probe = *series;
    for (int32_t i = 0; i < n; i++) {
        Cell item = none::value;
        if (i < visited) {
            probe.data1 = uint32_t(head + i);
            item = item_at_head(&probe);
        }
        *block::add_cell(items.get()) = item;
    }
    // a block's group is set as `set` sets a block of words: an unset item
    // stops the round before any word changes
    if (series::is_block_kind(series->type()))
        for (int32_t i = 0; i < visited; i++)
            if (block::at(items.get(), i)->is(TYPE_UNSET)) {
                Cell w = *block::at(words, i);
                fire("script", "need-value", &w);
            }
    // on by n, past the tail after a short last group: what the body then
    // appends is not taken for the rest of that group
    series->data1 = uint32_t(head + n);
    for (int32_t i = 0; i < n; i++) {
        Cell w = *block::at(words, i);
        Cell v = *block::at(items.get(), i);
        set_loop_word(&w, &v);
    }
    return visited;
}

void remove_each_step(Cell* series, int32_t n, const Cell* verdict) {
    if (!logic::is_true(verdict)) return;
    if (!datatype::entry(series->type(), A_REMOVE)) {
        // the series cannot lose items (an image): the data argument is at fault
        Cell name = args::call_name(), dt{uint32_t(TYPE_DATATYPE), uint32_t(series->type()), 0, 0};
        Cell which = args::argument_word(1);
        fire("script", "expect-arg", &name, &dt, &which);
    }
    // the round's n items sit just before the loop's position, unless the body
    // removed them itself. The position is taken as it is, not clamped to a
    // tail the body pulled in: clamped, it would point at items kept earlier.
    int32_t at = int32_t(series->data1) - n;
    series->data1 = uint32_t(at < 0 ? 0 : at);
    Cell part = integer(n);
    Cell* r = actions::get<A_REMOVE>(series)(series, n > 1 ? &part : nullptr, nullptr);
    if (r != series) *series = *r;
}

}  // namespace kro::natives
