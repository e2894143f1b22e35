/*
 * Makes, resolves, assigns, prints and compares word cells. Such a cell holds its symbol id in
 * data2, its context in data1 and its slot there in data3, while the value itself lives in the
 * context's value array. Text becomes a word through scan_value, so the scan_text hook must be
 * installed before a string! or char! is converted. Some readers answer the live value slot and
 * others push a copy on the stack, and the slot writers take their value from the stack top or the
 * first argument.
 */
#include "datatypes/word.hpp"

#include <cstring>
#include <string>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/error.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/memory.hpp"
#include "foundation/registry.hpp"
#include "foundation/runtime.hpp"
#include "foundation/unicode.hpp"
#include "interpreter/stack.hpp"

namespace kro::word {

// While this is null, scan_value raises internal/feature-na.
void (*scan_text)(const uint8_t* text, uint32_t length, Cell* out) = nullptr;

namespace {

using memory::Buffer;

Cell datatype_cell(int32_t type) { return Cell{uint32_t(TYPE_DATATYPE), uint32_t(type), 0, 0}; }

[[noreturn]] void bad_to_arg(int32_t type, const Cell* spec) {
    Cell dt = datatype_cell(type);
    fire("script", "bad-to-arg", &dt, spec);
}

bool scan_checked(const std::string& text, Cell* out) {
    return scan_value(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), out);
}

bool plain_word_type(int32_t t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD;
}

// A word type from text, as `to word!` reads it. A refinement or issue read
// from the text gives a plain word kind only when its spelling reads as a word,
// as it must when the refinement or issue itself is converted: "#0a" and "/1"
// would otherwise make words that load back as a number.
void word_from_text(const std::string& text, Cell* out, int32_t type) {
    // text the tokenizer refuses ("1a", "$a") is no word either
    if (!scan_checked(text, out)) fire("script", "invalid-chars");
    // Text that reads as some other value is refused too: "12" scans without error, but to an
    // integer.
    if (!any_word_type(out->type())) fire("script", "invalid-chars");
    // For "/1" the scan gives a refinement spelled "1", which reads as an integer, so it is
    // refused; "/abc" passes. The kind in out is still the scanned one here, and make sets the
    // requested one afterwards.
    if (plain_word_type(type) && !plain_word_type(out->type()) && !plain_word_type(scan_spelling(out)))
        fire("script", "invalid-chars");
}

}  // namespace

void init() {
    ActionList a;
    a.set<A_MAKE>(&make).set<A_TO>(&make).set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_COMPARE>(&compare);
    a.set<A_INDEX_Q>(&index_of);
    // symbol! is its parent, but it inherits nothing
    datatype::register_type(TYPE_WORD, TYPE_SYMBOL, "word!", a);
}

void make_datatype_word(const char* name, Cell* out) { *out = load(name); }

// Answers false, with none in out, only for a syntax error. The scan runs inside catch_region, so
// an error thrown by the hook comes back here as a nonzero result instead of unwinding to the
// caller.
bool scan_value(const uint8_t* text, uint32_t length, Cell* out) {
    if (!scan_text) fire("internal", "feature-na");
    if (!frame::catch_region(code::ERROR, [&] { scan_text(text, length, out); })) return true;
    // a syntax error: the text reads as no value; anything else is raised again
    Cell* err = error::raised_slot();
    if (err && err->is(TYPE_ERROR) && error::get_type(err) == symbol::make("syntax")) {
        *out = none::value;
        return false;
    }
    // The raised error is thrown on as it is; the bare code below serves when the slot holds no
    // error value.
    if (err && err->is(TYPE_ERROR)) raise::throw_error(err);
    frame::throw_code(code::ERROR);
}

// ---- making ----------------------------------------------------------------------------

Cell load(const char* name) {
    Cell w = context::add_global(symbol::make(name), true, true);
    if (runtime::root_copy) copy_cell(&w, block::add_cell(&runtime::root));
    return w;
}

Cell* make_global_at(int32_t sym, Cell* cell) {
    Cell probe{uint32_t(TYPE_WORD), 0, uint32_t(sym), 0};
    int32_t slot = context::add(context::global, &probe);
    // Only the type bits change, so flags already in the cell's header survive.
    cell->header = (cell->header & ~TYPE_MASK) | TYPE_WORD;
    cell->data1 = context::global;
    cell->data2 = uint32_t(sym);
    cell->data3 = uint32_t(slot);
    return cell;
}

Cell* make_global_in(int32_t sym, Cell* blk) {
    Cell w{uint32_t(TYPE_WORD), 0, 0, 0};
    make_global_at(sym, &w);
    Cell* c = block::add_cell(blk);
    copy_cell(&w, c);
    return c;
}

Cell* make_global_from_name(const char* name, Cell* blk) { return make_global_in(symbol::make(name), blk); }

Cell* push_global(int32_t sym) {
    Cell w{uint32_t(TYPE_WORD), 0, 0, 0};
    make_global_at(sym, &w);
    return stack::push(&w);
}

Cell* make_root_copy(const Cell* value) {
    // Copied before add_cell, so the value stays readable even if it sits in a block that has to
    // grow.
    Cell v = *value;
    Cell* c = block::add_cell(&runtime::root);
    copy_cell(&v, c);
    return c;
}

Cell* push(const Cell* value) { return stack::push(value); }

Cell* push_at(uint32_t ctx, int32_t index) {
    Cell w = *context::word_at(ctx, index);
    return stack::push(&w);
}

// ---- reading ------------------------------------------------------------------------------

Cell* value_cell_in(const Cell* word, uint32_t ctx) { return context::value_cell(word, ctx); }

Cell* value_cell(const Cell* word) { return context::value_cell(word, word->data1); }

// Pushes the value first and tests the pushed copy; an unset value raises script/no-value with the
// word. push_value does the same without that test.
Cell* get(const Cell* word) {
    Cell w = *word;
    Cell* c = stack::push(value_cell(&w));
    if (c->is(TYPE_UNSET)) fire("script", "no-value", &w);
    return c;
}

Cell* get_in(uint32_t ctx, int32_t index) { return context::values(ctx) + index; }

Cell* get_at(uint32_t ctx, int32_t index) {
    // A context may have no value array; the word at that index then goes into the error.
    Cell* vals = context::values(ctx);
    if (!vals) {
        Cell w = *context::word_at(ctx, index);
        fire("script", "not-defined", &w);
    }
    Cell v = vals[index];
    return stack::push(&v);
}

Cell* symbol_cell(const Cell* word) { return symbol::get(int32_t(word->data2)); }

Cell* push_value(const Cell* word) {
    Cell v = *value_cell(word);
    return stack::push(&v);
}

// ---- writing -------------------------------------------------------------------------------

Cell* set(Cell* word, const Cell* value) { return context::set_in(word, value, word->data1, true); }

Cell* set_from_args() {
    Cell* args = stack::arguments;
    if (args[1].is(TYPE_UNSET)) fire("script", "need-value", args);
    Cell w = args[0];
    gc::Rooted v(args[1]);  // a change handler run by the assignment may collect
    set(&w, v.get());
    stack::set_last(v.get());
    return stack::arguments;
}

namespace {
// Writes the slot directly rather than through context::set_in, so for an object context the
// word's slot-set flag has to be raised here. The check against word_count keeps word_at within
// the word list.
void store_at(uint32_t ctx, int32_t index, const Cell* value) {
    Cell v = *value;
    copy_cell(&v, context::values(ctx) + index);
    if (context::kind_of(ctx) == context::OBJECT && index < context::word_count(ctx))
        context::word_at(ctx, index)->header |= context::WORD_SLOT_SET;
}
}  // namespace

void set_at(uint32_t ctx, int32_t index) { store_at(ctx, index, stack::top()); }

// Stores the stack top in the slot and pushes the slot's former value above it: with 5 on top and
// 3 in the slot, the slot ends as 5 and the stack as 5, 3. The old value must be read before
// store_at overwrites it.
void swap_at(uint32_t ctx, int32_t index) {
    Cell top = *stack::top();
    Cell old = context::values(ctx)[index];
    stack::push(&old);
    store_at(ctx, index, &top);
}

Cell* set_at_last(uint32_t ctx, int32_t index) {
    store_at(ctx, index, stack::arguments);
    return stack::arguments;
}

// ---- conversions -----------------------------------------------------------------------------

Cell* to_string(const Cell* word) {
    Cell* sym = symbol::get(int32_t(word->data2));
    // The string shares the symbol's own buffer, with its head at 0, so changing it in place would
    // change the symbol's spelling.
    Cell s{uint32_t(TYPE_STRING), 0, sym->data2, 0};
    return stack::push(&s);
}

// Answers the datatype the spelling would load as, or 0 when it does not scan; callers test the
// result with plain_word_type.
int32_t scan_spelling(const Cell* word) {
    std::string text(symbol::name(int32_t(word->data2)));
    Cell out;
    // a spelling the tokenizer refuses (an issue #0a) reads as no value at all:
    // the callers check a spelling, they do not load source text
    if (!scan_checked(text, &out)) return 0;
    return out.type();
}

// Decodes the whole spelling before touching the buffer, so the widest character is known and the
// buffer is widened and grown at most once each. Answers the number of characters, not bytes.
int32_t append_spelling(Cell* buffer, int32_t sym) {
    std::string text(symbol::name(sym));
    std::u32string cps;
    uint32_t widest = 0;
    auto* p = reinterpret_cast<const uint8_t*>(text.c_str());
    // by length: an issue made from text may hold a NUL character
    const uint8_t* end = p + text.size();
    while (p < end) {
        int32_t cp;
        const uint8_t* next = unicode::fast_decode_utf8_char(p, &cp);
        if (cp < 0 || next > end) {
            // A lone byte E9 hex, for example, becomes the character U+00E9.
            cp = *p;  // an undecodable byte stands for itself
            next = p + 1;
        }
        cps.push_back(char32_t(cp));
        if (uint32_t(cp) > widest) widest = uint32_t(cp);
        p = next > p ? next : p + 1;
    }
    Buffer* b = memory::buffer_of(buffer->data2);
    int unit = b->unit();
    // U+00E9 needs 1 byte, U+20AC 2 and U+1F600 4. A buffer that is already wider keeps its width,
    // and the text is written at that width.
    int need = widest > 0xFFFF ? 4 : widest > 0xFF ? 2 : 1;
    if (need > unit) {
        b = string::widen(b, unit, need);
        unit = need;
    }
    uint64_t bytes = uint64_t(cps.size()) * uint32_t(unit);
    if (b->free_bytes() < bytes) {
        // With size 16, 12 bytes used and 30 to add, this starts at 32 and doubles to 64, as 42
        // are needed. The 64-bit arithmetic keeps the doubling from wrapping before the limit is
        // tested.
        uint64_t size = b->size ? uint64_t(b->size) * 2 : 16;
        while (size < b->used_bytes() + bytes) size *= 2;
        if (size > 0xF0000000u) fire("internal", "no-memory");
        b = memory::grow_series(b, uint32_t(size));
    }
    // Taken only now, because widening and growing may each have put another buffer in b.
    uint8_t* out = b->tail_ptr();
    for (size_t i = 0; i < cps.size(); i++) string::put_char(out + i * uint32_t(unit), unit, cps[i]);
    b->tail += uint32_t(bytes);
    return int32_t(cps.size());
}

// ---- actions ----------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, int32_t type) {
    // Built aside and stored in proto at the end, so a refused spec leaves proto as it was.
    Cell result;
    switch (spec->type()) {
        case TYPE_WORD: case TYPE_SET_WORD: case TYPE_GET_WORD: case TYPE_LIT_WORD:
            // Context and slot come along, so the converted word keeps its binding.
            result = *spec;
            break;
        case TYPE_REFINEMENT: case TYPE_ISSUE: {
            // The issue #0a raises script/bad-to-arg here, while the string "#0a" raises
            // script/invalid-chars in word_from_text.
            if (!plain_word_type(scan_spelling(spec))) bad_to_arg(type, spec);
            result = *spec;
            context::bind_word(context::global, &result);
            break;
        }
        case TYPE_STRING:
            word_from_text(string::to_utf8(static_cast<const Cell*>(spec)), &result, type);
            break;
        case TYPE_CHAR: {
            uint8_t utf8[4];
            int n = unicode::cp_to_utf8(spec->data2, utf8);
            word_from_text(std::string(reinterpret_cast<char*>(utf8), size_t(n)), &result, type);
            break;
        }
        case TYPE_DATATYPE: {
            int32_t id = int32_t(spec->data1);
            // The datatype's registered name word is the result, provided the type is registered
            // and has one.
            if (!datatype::registered(id) || !any_word_type(datatype::row(id).word.type())) bad_to_arg(type, spec);
            result = datatype::row(id).word;
            break;
        }
        case TYPE_LOGIC:
            result = context::add_global(symbol::make(spec->data1 ? "true" : "false"), true, false);
            break;
        default:
            bad_to_arg(type, spec);
    }
    // Replaces the whole header: the requested kind goes in and flags copied from the source are
    // dropped.
    result.header = uint32_t(type);
    *proto = result;
    return proto;
}

// Answers what is left of limit, which may be negative since the spelling is never cut: for a
// five-letter word, limit 10 gives 5 and limit 3 gives -2.
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    return limit - append_spelling(buffer, int32_t(value->data2));
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
    return form(value, buffer, part, limit);
}

// Answers -2 for a right operand that is no word kind, or is an issue when the left one is not.
// The equality ops give 0 for equal and 1 for unequal; other ops order by name.
int32_t compare(Cell* a, Cell* b, int32_t op) {
    Type ta = a->type(), tb = b->type();
    if (!any_word_type(tb) || (tb == TYPE_ISSUE && ta != TYPE_ISSUE)) return -2;
    int32_t sa = int32_t(a->data2), sb = int32_t(b->data2);
    bool word_lit = (ta == TYPE_WORD && tb == TYPE_LIT_WORD) || (ta == TYPE_LIT_WORD && tb == TYPE_WORD);
    switch (op) {
        // The word kind does not count here, so a set-word can equal a plain word.
        case 0: case 1: case 12:
            return symbol::same_word(sa, sb) ? 0 : 1;
        case 2:
            return ta == tb && sa == sb ? 0 : 1;
        // The strictest test: kind, symbol id and context must all match.
        case 9:
            return ta == tb && sa == sb && a->data1 == b->data1 ? 0 : 1;
        // A word! and a lit-word! count as one kind in this case and the next; this one needs the
        // same symbol id, the next goes by same_word.
        case 10:
            return (word_lit || ta == tb) && sa == sb ? 0 : 1;
        case 11:
            return (word_lit || ta == tb) && symbol::same_word(sa, sb) ? 0 : 1;
        default:
            return symbol::compare_names(sa, sb, op);
    }
}

Cell* index_of() {
    Cell* w = stack::arguments;
    int32_t slot = int32_t(w->data3);
    // A slot of -1 gives none; otherwise the zero-based slot becomes a one-based index, slot 0
    // giving 1.
    if (slot == -1) {
        copy_cell(&none::value, w);
    } else {
        *w = Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(slot + 1), 0};
    }
    return w;
}

}  // namespace kro::word
