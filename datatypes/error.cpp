/*
 * Builds, reads and prints the language's error values, which are objects with a fixed set of
 * fields. At start init_catalog parses the catalog text into an object and makes a blank
 * prototype, and later steps rely on both. create and make go through build, which clones the
 * prototype on the stack, checks the category and id against the catalog and derives the code.
 * form goes the other way, from the type and id words back to a message template that it fills
 * from the error's fields. Shared cells live in one rooted block, and function pointers let the
 * interpreter supply calls, expressions and settings.
 */
#include "datatypes/error.hpp"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/object.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/collector.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/memory.hpp"
#include "foundation/mold.hpp"
#include "foundation/registry.hpp"
#include "foundation/runtime.hpp"
#include "foundation/stack_guard.hpp"
#include "foundation/support.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"

namespace kro::error {

namespace {

// The included text has to be a string literal expression, since it completes this declaration;
// the semicolon after the include closes it.
const char* const CATALOG_SOURCE =
#include "datatypes/error_catalog.inc"
    ;

// The order must match the Field enum: init_catalog adds the names to the prototype one after
// another, and field() then uses the enum value as the offset of the value. A new field needs an
// entry in both places, as an array shorter than FIELD_COUNT would end in null pointers.
const char* const FIELD_NAMES[FIELD_COUNT] = {"code", "type",  "id",    "arg1",  "arg2",
                                              "arg3", "near",  "where", "stack", "files"};

// Rooted cells of this module, in a fixed block of the root block.
enum Anchor : int32_t {
    // Offsets into the block that anchors names. init_catalog appends ANCHOR_COUNT none cells, so
    // a new entry gets its cell by standing before ANCHOR_COUNT.
    A_CATALOG,
    A_PROTOTYPE,
    A_RAISED,
    A_STACK_TRACE,
    A_SOURCE_FILES,
    A_SPARE_NO_MEMORY,
    A_SPARE_CALLS,
    ANCHOR_COUNT
};
// Zero until init_catalog has run; the accessors below test it to tell whether the cells exist.
uint32_t anchors = 0;
// Works the address out from the node at each call, because the node can be moved by the
// collector.
Cell* anchor(Anchor a) { return memory::buffer_of(anchors)->cells() + a; }

const Cell no_expression{uint32_t(TYPE_NONE), 0, 0, 0};

// Longest text, in characters, that one argument may add to a message.
constexpr int32_t ARGUMENT_LIMIT = 80;
// The same bound for the near line, the files line and a stack field that holds nested values.
constexpr int32_t NEAR_LIMIT = 40;

Cell integer(int32_t v) { return Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(v), 0}; }
// A word with no context (data1 is 0) and no index (data3 is -1). nth_argument_word turns such a
// word away, as it leads to no value.
Cell plain_word(const char* name) { return Cell{uint32_t(TYPE_WORD), 0, uint32_t(symbol::make(name)), uint32_t(-1)}; }
Cell datatype_cell(uint32_t t) { return Cell{uint32_t(TYPE_DATATYPE), t, 0, 0}; }

Cell* default_state(State which) {
    switch (which) {
        case State::STACK_TRACE: return anchor(A_STACK_TRACE);
        case State::SOURCE_FILES: return anchor(A_SOURCE_FILES);
        case State::CATALOG: break;
    }
    return anchor(A_CATALOG);
}

Cell* values_of(const Cell* obj) { return context::values(obj->data1); }

// ---- reading the catalog's Kro text -------------------------------------------------------------
// The catalog is data: objects of set-words holding integers, strings,
// template blocks (strings, words and get-words) and words. This reader takes
// exactly that much of the language; anything else in the text is a build fault.

class CatalogReader {
public:
    explicit CatalogReader(const char* text) : p_(text) {}

    // Takes the whole text as one object: after its closing bracket nothing but blanks may follow.
    void read(Cell* out) {
        expect_object_start();
        read_object(out);
        skip_blanks();
        if (*p_) bad();
    }

private:
    const char* p_;
    // what the open templates and objects have read so far, nested ones above
    // their parent's: one pair of arrays for the whole catalog, not one per block
    std::vector<Cell> values_;
    // Views into the catalog literal, which lives as long as the program, so no copies are needed
    // while nested objects are read.
    std::vector<std::string_view> names_;

    // Reading happens before the prototype is made, so there is nothing to build a language error
    // from yet; a text that does not fit ends in a fatal stop instead.
    [[noreturn]] static void bad() { rt_error::fatal(98, KRO_CAPTURE_SITE()); }

    void skip_blanks() {
        while (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r') p_++;
    }
    // the catalog is ASCII: its names are read as views into the text, with no
    // copy and no locale lookup for each character
    static bool name_char(char c) {
        // Colons, quotes and brackets are not name characters, so reading "type:" yields type and
        // leaves the colon for read_object to check.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '!' ||
               c == '*' || c == '?';
    }
    std::string_view name() {
        const char* start = p_;
        while (name_char(*p_)) p_++;
        // An empty name is refused. This is also what stops templ and read_object at the end of
        // the text: a missing closing bracket leaves them asking for a name at the terminating
        // zero.
        if (p_ == start) bad();
        return std::string_view(start, size_t(p_ - start));
    }
    void expect_object_start() {
        skip_blanks();
        if (name() != "make") bad();
        skip_blanks();
        if (name() != "object!") bad();
        skip_blanks();
        if (*p_++ != '[') bad();
    }
    static Cell word_of(Type t, std::string_view n) {
        int32_t id = symbol::make_from_utf8(reinterpret_cast<const uint8_t*>(n.data()), uint32_t(n.size()));
        return Cell{uint32_t(t), 0, uint32_t(id), uint32_t(-1)};
    }
    Cell text() {
        // Skips the opening quote and takes everything up to the next one as it stands; there are
        // no escapes, so a catalog string cannot hold a double quote.
        const char* start = ++p_;
        while (*p_ && *p_ != '"') p_++;
        if (*p_ != '"') bad();
        Cell s;
        // One more than the length, so that an empty string still asks for a size of 1.
        string::make_at(&s, uint32_t(p_ - start) + 1, 1);
        string::append_utf8(&s, start, int32_t(p_ - start));
        p_++;
        return s;
    }
    Cell templ() {
        p_++;
        // Items are pushed above whatever the enclosing objects have gathered, then copied into a
        // block of the right size and cut off again. The final resize to first is what lets the
        // parent find its own values undisturbed.
        size_t first = values_.size();
        for (;;) {
            skip_blanks();
            if (*p_ == ']') break;
            if (*p_ == '"') {
                values_.push_back(text());
            } else if (*p_ == ':') {
                p_++;
                values_.push_back(word_of(TYPE_GET_WORD, name()));
            } else {
                values_.push_back(word_of(TYPE_WORD, name()));
            }
        }
        p_++;
        Cell b;
        block::make_at(&b, int32_t(values_.size() - first) + 1);
        for (size_t i = first; i < values_.size(); i++) block::ks_append(&b, &values_[i]);
        values_.resize(first);
        return b;
    }
    Cell value() {
        skip_blanks();
        char c = *p_;
        if (c == '"') return text();
        if (c == '[') return templ();
        // A quoted word is stored as a plain word. When it stands as an id's message, form reads
        // it as the name of the error field that holds the text.
        if (c == '\'') {
            p_++;
            return word_of(TYPE_WORD, name());
        }
        // Digits only: there is no sign, and the value is not checked against the range of
        // int32_t.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            int32_t v = 0;
            while (std::isdigit(static_cast<unsigned char>(*p_))) v = v * 10 + (*p_++ - '0');
            return integer(v);
        }
        // Whatever is left must be a nested object, and expect_object_start stops on anything
        // else.
        expect_object_start();
        Cell obj;
        read_object(&obj);
        return obj;
    }
    // The fields after "make object! [", up to the closing bracket.
    void read_object(Cell* out) {
        // The name is pushed after its value has been read, so a nested object completes and
        // removes its own entries before the parent adds one. At the closing bracket the top count
        // entries of both arrays belong to this object.
        size_t first = values_.size();
        for (;;) {
            skip_blanks();
            if (*p_ == ']') break;
            std::string_view n = name();
            if (*p_++ != ':') bad();
            Cell v = value();  // a nested block or object leaves both arrays as they were
            names_.push_back(n);
            values_.push_back(v);
        }
        p_++;
        size_t count = values_.size() - first, name_first = names_.size() - count;
        object::make_at(out, int32_t(count));
        uint32_t ctx = out->data1;
        // Fields are added in the order of the text, and error codes are worked out from these
        // positions. Moving or inserting an entry in the catalog text therefore changes the codes
        // of the entries after it.
        for (size_t i = 0; i < count; i++) {
            Cell w = word_of(TYPE_WORD, names_[name_first + i]);
            int32_t slot = context::add(ctx, &w);
            context::values(ctx)[slot] = values_[first + i];
        }
        values_.resize(first);
        names_.resize(name_first);
    }
};

// ---- catalog lookups -------------------------------------------------------------------------

bool is_object(const Cell* v) { return v->is(TYPE_OBJECT); }

// The position of the category a word names, its object in *category; -1 when absent.
int32_t category_of(const Cell* word, Cell* category) {
    // Only a field that holds an object counts as a category. *category is written on success
    // alone, so a caller that set it to none beforehand can test it afterwards.
    const Cell* cat = catalog();
    if (!cat || !is_object(cat) || !word::any_word_type(word->type())) return -1;
    int32_t i = object::find_word_index(cat, word);
    if (i < 0) return -1;
    const Cell* v = values_of(cat) + i;
    if (!is_object(v)) return -1;
    *category = *v;
    return i;
}

// The position of an id in its category (from 2: after code and type), or -1.
int32_t id_position(const Cell* category, const Cell* word) {
    if (!word::any_word_type(word->type())) return -1;
    int32_t i = object::find_word_index(category, word);
    // Slots 0 and 1 hold the category's own code and type, so a word naming either of them is no
    // id.
    return i >= 2 ? i : -1;
}

// The catalog's own word for a name (bound to the object holding it).
Cell catalog_word(const Cell* obj, const char* name) {
    // Falls back to the unbound word when obj is null, no object or lacks the name, so the caller
    // gets a usable word in each case.
    Cell w = plain_word(name);
    if (!obj || !is_object(obj)) return w;
    int32_t i = object::find_word_index(obj, &w);
    if (i < 0) return w;
    Cell found = *context::word_at(obj->data1, i);
    // Overwriting the whole header makes it a plain word while its context and index stay, which
    // keeps the binding.
    found.header = uint32_t(TYPE_WORD);
    return found;
}

// Makes the error internal/invalid-error with the culprit in arg1; answers the
// internal category (none when the catalog has none).
Cell make_invalid(Cell* err, const Cell& culprit) {
    // arg1 is stored before type and id are overwritten, because the culprit passed in may be one
    // of those two fields. The change is made in the error's own context, so it outlasts the call:
    // an error that form could not read stays internal/invalid-error afterwards.
    Cell c = culprit;
    *field(err, ARG1) = c;
    Cell type_w = catalog_word(catalog(), "internal");
    Cell cat = none::value;
    category_of(&type_w, &cat);
    *field(err, TYPE) = type_w;
    *field(err, ID) = catalog_word(&cat, "invalid-error");
    return cat;
}

// ---- making ----------------------------------------------------------------------------------

// Pushes a copy of the prototype made into an error.
Cell* push_blank() {
    // The new slot holds unset until the clone is written to it. Both places that record the
    // datatype are then changed, the slot and the owner cell in the context. The slot is left on
    // the stack for the caller to drop.
    Cell* e = stack::push_cell();
    *e = unset::value;
    Cell proto = *prototype();
    object::clone(&proto, e, false, nullptr, false);
    e->header = uint32_t(TYPE_ERROR);
    e->data2 = object::ERROR_CLASS;
    e->data3 = 0;
    *context::owner(e->data1) = *e;
    return e;
}

[[noreturn]] void bad_spec_field(const char* which) {
    Cell w = plain_word(which);
    fire("script", "invalid-spec-field", &w);
}

// The 2 takes off the code and type slots: category 3 and slot 7 give 3 * 100 + 7 - 2 = 305.
// build's integer case undoes this with 305 / 100 = 3 and 305 % 100 + 2 = 7.
void set_code(Cell* e, int32_t category, int32_t id) { *field(e, CODE) = integer(category * 100 + id - 2); }

}  // namespace

bool known_code(int32_t code) {
    // Negatives go first because division truncates toward zero: -5 would give category 0 and slot
    // -3, and both would pass the upper bounds below.
    if (code < 0) return false;
    const Cell* errors = catalog();
    int32_t pos = code / 100;
    if (pos >= object::field_count(errors) || !is_object(values_of(errors) + pos)) return false;
    return code % 100 + 2 < object::field_count(values_of(errors) + pos);
}

namespace {

// Pushes the error a spec makes (the string form goes through create).
Cell* build(const Cell* spec) {
    // A string is turned into the pair user/message with itself as arg1; create then calls back
    // here with a block, so the recursion is one level deep. Other specs fill a blank error on the
    // stack, and a spec that fails raises an error of its own through fire.
    gc::Rooted s(*spec);
    if (s->is(TYPE_STRING)) {
        Cell u = plain_word("user"), m = plain_word("message");
        return create(&u, &m, s.get(), nullptr, nullptr);
    }
    Cell* e = push_blank();
    Cell cat = none::value;
    switch (s->type()) {
        case TYPE_INTEGER: {
            int32_t code = int32_t(s->data2);
            if (!known_code(code)) fire("script", "out-of-range", s.get());
            int32_t pos = code / 100;
            const Cell* errors = catalog();
            cat = values_of(errors)[pos];
            int32_t id = code % 100 + 2;
            *field(e, CODE) = s.cell;
            // The words come from the catalog's contexts and are retagged as plain words, so an
            // error made from a number carries the same names as one made from words.
            Cell tw = *context::word_at(errors->data1, pos);
            Cell iw = *context::word_at(cat.data1, id);
            tw.header = iw.header = uint32_t(TYPE_WORD);
            *field(e, TYPE) = tw;
            *field(e, ID) = iw;
            break;
        }
        case TYPE_BLOCK: {
            int32_t len = block::length(s.get());
            // An empty block gives none here, matches neither form and ends in
            // internal/invalid-error.
            Cell first = len > 0 ? *block::at(s.get(), 0) : none::value;
            if (first.is(TYPE_WORD)) {
                int32_t pos = category_of(&first, &cat);
                if (pos < 0) bad_spec_field("type");
                *field(e, TYPE) = first;
                if (len < 2) bad_spec_field("id");
                Cell second = *block::at(s.get(), 1);
                if (!second.is(TYPE_WORD)) fire("script", "invalid-arg", &second);
                // code and type are no ids: an error naming them would carry a wrong code
                int32_t id = id_position(&cat, &second);
                if (id < 0) bad_spec_field("id");
                *field(e, ID) = second;
                set_code(e, pos, id);
            } else if (first.is(TYPE_SET_WORD)) {
                // The set-words are bound to the new error, so evaluating the block writes
                // straight into its fields. type and id are checked only afterwards, and whatever
                // the block stored in code or near is overwritten below.
                context::bind(s.get(), e->data1, false);
                if (!function::eval_block) fire("internal", "feature-na");
                {
                    // Drops what the evaluation left on the stack while keeping the new error,
                    // which lies beneath it.
                    Cell* top = stack::top_ptr;
                    function::eval_block(s.get());
                    stack::top_ptr = top;
                }
                Cell tw = *field(e, TYPE), iw = *field(e, ID);
                int32_t pos = tw.is(TYPE_WORD) ? category_of(&tw, &cat) : -1;
                if (pos < 0) bad_spec_field("type");
                int32_t id = iw.is(TYPE_WORD) ? id_position(&cat, &iw) : -1;
                if (id < 0) bad_spec_field("id");
                set_code(e, pos, id);
            } else {
                fire("internal", "invalid-error");
            }
            break;
        }
        default: {
            Cell dt = datatype_cell(TYPE_ERROR);
            fire("script", "bad-make-arg", &dt, s.get());
        }
    }
    *field(e, NEAR) = current_expression();
    return e;
}

// ---- forming ---------------------------------------------------------------------------------

struct Out {
    Cell* buffer;
    // Characters still allowed. text and str subtract what they wrote without stopping at zero, so
    // it can become negative; loops that should end early have to test it.
    int32_t limit;

    void text(const char* t) {
        // Meant for ASCII text, where the number of bytes is also the number of characters to
        // charge.
        int32_t n = int32_t(std::strlen(t));
        string::concatenate_ascii(buffer, t, n);
        limit -= n;
    }
    void str(const Cell* s) { limit -= string::append_string(buffer, s); }
    // A value formed or molded within max characters. One whose text cannot
    // be made (a date while system/locale/months is broken) is shown by its
    // datatype's name, a block's values one by one: the error is printed all
    // the same, and the error that refused the text is not the one raised last.
    void value(Cell v, bool form, bool only, bool flat, int32_t max, int depth = 0) {
        gc::Rooted scratch, held(v), raised;
        // The text goes to a buffer of its own first, so a failure halfway leaves nothing in the
        // real one and the result can be cut before it is copied.
        string::make_at(scratch.get(), 16, 1);
        Cell part = integer(max);
        if (Cell* slot = raised_slot()) *raised.get() = *slot;
        Cell* top = stack::top_ptr;
        Cell* args = stack::arguments;
        // On a caught error the thrown code is cleared, the stack and argument pointers go back to
        // their saved values and the raised cell is restored. Without these the caller would go on
        // with a stack left in mid-call. The partial text is thrown away before the substitute is
        // written.
        uint32_t caught = frame::catch_region(code::ERROR, [&] {
            if (form) {
                actions::form(held.get(), scratch.get(), &part, max);
            } else {
                actions::mold(held.get(), scratch.get(), only, false, flat, &part, max, 0);
            }
        });
        if (caught) {
            runtime_context.thrown_code = 0;
            stack::top_ptr = top;
            stack::arguments = args;
            if (Cell* slot = raised_slot()) *slot = *raised.get();
            string::ks_reset(scratch.get());
            Out{scratch.get(), max}.without_text(*held.get(), form, only, flat, depth);
        }
        memory::Buffer* b = memory::buffer_of(scratch->data2);
        // max counts characters but the buffer is measured in bytes: with a max of 40 and 2 bytes
        // a character, 80 bytes are kept and the tail is moved back to there.
        uint32_t keep = uint32_t(max) * uint32_t(b->unit());
        if (b->used_bytes() > keep) b->tail = b->offset + keep;
        str(scratch.get());
    }
    // The values of a block or paren one by one (a block inside it only so
    // deep), anything else by its datatype's name.
    void without_text(const Cell& v, bool form, bool only, bool flat, int depth) {
        uint32_t t = v.type();
        // Each nested block that fails comes back here through value with a depth one higher, and
        // at depth 4 it is shown by its datatype's name, which bounds the recursion.
        if ((t != TYPE_BLOCK && t != TYPE_PAREN) || depth >= 4) {
            const datatype::Row& row = datatype::row(int32_t(t));
            string::concatenate_ascii(buffer, row.name, row.name_length + 1);
            limit -= row.name_length + 1;
            return;
        }
        // Brackets belong to molded text. Items are passed only as false, so inner blocks keep
        // theirs even if the outer one was asked to omit them.
        bool brackets = !form && !only;
        if (brackets) text(t == TYPE_BLOCK ? "[" : "(");
        gc::Rooted blk(v);
        for (int32_t i = 0; i < block::length(blk.get()) && limit > 0; i++) {
            if (i > 0) text(" ");
            value(*block::at(blk.get(), i), form, false, flat, limit, depth + 1);
        }
        if (brackets) text(t == TYPE_BLOCK ? "]" : ")");
    }
};

// A block that holds no value with values inside it (the call names the stack
// field gets when the error is raised are such a block): forming it cannot nest.
bool flat_block(const Cell* blk) {
    int32_t n = block::length(blk);
    for (int32_t i = 0; i < n; i++) {
        uint32_t t = block::at(blk, i)->type();
        if (series::is_block_kind(t) || t == TYPE_OBJECT || t == TYPE_MAP || t == TYPE_ERROR || t == TYPE_PORT ||
            t == TYPE_EVENT)
            return false;
    }
    return true;
}

// Compares through symbol::same_word rather than by id, and answers false for a value that is no
// word.
bool same_name(const Cell& w, const char* name) {
    return word::any_word_type(w.type()) && symbol::same_word(int32_t(w.data2), symbol::make(name));
}

// The value of the error field a template word names, or null.
const Cell* named_field(const Cell* err, const Cell& w) {
    int32_t i = context::find_symbol(err->data1, int32_t(w.data2), true);
    return i < 0 ? nullptr : values_of(err) + i;
}

void message_block(Out& out, const Cell* err, const Cell& message, bool syntax) {
    // Strings are copied as they are and words are replaced by the error field they name, joined
    // by single spaces: the template ["cannot use" :arg1 "here"] with 5 in arg1 reads "cannot use
    // 5 here". A word that names no field is shown itself. Arguments are molded, except for syntax
    // errors, where they are formed.
    gc::Rooted m(message);
    for (int32_t i = 0; i < block::length(m.get()); i++) {
        if (i > 0) out.text(" ");
        Cell e = *block::at(m.get(), i);
        if (e.is(TYPE_STRING)) {
            out.str(&e);
        } else if (e.is(TYPE_WORD) || e.is(TYPE_GET_WORD)) {
            const Cell* v = named_field(err, e);
            out.value(v ? *v : e, syntax, false, true, ARGUMENT_LIMIT);
        } else {
            out.value(e, false, false, true, ARGUMENT_LIMIT);
        }
    }
}

}  // namespace

// Both hooks start out as functions that answer a none cell, so they are called without a null
// test; the two call-name hooks are tested before each use.
Cell (*current_expression)() = [] { return no_expression; };
Cell (*current_code)() = [] { return no_expression; };
int32_t (*form_call_names)(int32_t level, int32_t position, Cell* buffer, int32_t limit) = nullptr;

int32_t append_calls_left_out(Cell* buffer, int32_t left_out, int32_t limit) {
    // With 15 left out the marker is "... (15 more) ...", 17 characters, so a budget of 100 comes
    // back as 83.
    std::string marker = "... (" + std::to_string(left_out) + " more) ...";
    string::concatenate_ascii(buffer, marker.data(), int32_t(marker.size()));
    return limit - int32_t(marker.size());
}
void (*collect_call_names)(int32_t level, Cell* block, int32_t position) = nullptr;
Cell* (*state_field)(State which) = &default_state;

// ---- the catalog and the prototype ---------------------------------------------------------------

void init_catalog() {
    // A second call does nothing. The steps below depend on their order: the anchor cells come
    // first, since every later part is stored in them, then the catalog and the prototype, and
    // last the spare error, because create needs both.
    if (anchors) return;
    Cell* holder = block::make_in(&runtime::root, ANCHOR_COUNT);
    anchors = holder->data2;
    // the collector rewrites this holder when it moves the block's node
    gc::add_mark_callback([] { collector::mark_block(&anchors); });
    for (int32_t i = 0; i < ANCHOR_COUNT; i++) *series::add_cell(anchors) = none::value;
    Cell errors;
    CatalogReader(CATALOG_SOURCE).read(&errors);
    *anchor(A_CATALOG) = errors;
    Cell proto;
    object::make_at(&proto, FIELD_COUNT);
    for (const char* n : FIELD_NAMES) {
        Cell w = plain_word(n);
        int32_t slot = context::add(proto.data1, &w);
        context::values(proto.data1)[slot] = none::value;
    }
    *anchor(A_PROTOTYPE) = proto;
    *anchor(A_STACK_TRACE) = integer(1);
    Cell files;
    block::make_at(&files, 1);
    *anchor(A_SOURCE_FILES) = files;
    // Its stack is a block already, so that raising it takes no call names.
    Cell internal = plain_word("internal"), no_memory = plain_word("no-memory");
    // create leaves its result on the stack. Once the error is held by its anchor the slot is
    // given back.
    Cell* top = stack::top_ptr;
    Cell* spare = create(&internal, &no_memory, nullptr, nullptr, nullptr);
    Cell calls;
    block::make_at(&calls, 1);
    *field(spare, STACK) = calls;
    *anchor(A_SPARE_CALLS) = calls;
    *anchor(A_SPARE_NO_MEMORY) = *spare;
    stack::top_ptr = top;
}

bool catalog_ready() { return anchors && is_object(anchor(A_CATALOG)) && is_object(anchor(A_PROTOTYPE)); }
const char* catalog_source() { return CATALOG_SOURCE; }
// Goes through state_field, so after the hook is replaced this answers the system object's catalog
// and no longer the anchor.
const Cell* catalog() { return anchors ? state_field(State::CATALOG) : nullptr; }
const Cell* prototype() { return anchors ? anchor(A_PROTOTYPE) : nullptr; }
// Writes the module's own anchor, which catalog() sees as long as state_field leads there.
void set_catalog(const Cell* errors) { *anchor(A_CATALOG) = *errors; }
void set_prototype(const Cell* standard_error) { *anchor(A_PROTOTYPE) = *standard_error; }
Cell* raised_slot() { return anchors ? anchor(A_RAISED) : nullptr; }
Cell* spare_no_memory() { return anchors ? anchor(A_SPARE_NO_MEMORY) : nullptr; }
const Cell* spare_no_memory_calls() { return anchor(A_SPARE_CALLS); }

// ---- making and reading ----------------------------------------------------------------------------

Cell* create(const Cell* category, const Cell* id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // The arguments are copied into rooted cells before anything is allocated, and the copies are
    // what is stored at the end. A null argument leaves its field as the prototype has it. The
    // result stays on the stack, so the caller restores the top, as make and init_catalog do.
    gc::Rooted a1(arg1 ? *arg1 : none::value), a2(arg2 ? *arg2 : none::value), a3(arg3 ? *arg3 : none::value);
    gc::Rooted spec;
    block::make_at(spec.get(), 2);
    block::ks_append(spec.get(), category);
    block::ks_append(spec.get(), id);
    Cell* e = build(spec.get());
    if (arg1) *field(e, ARG1) = a1.cell;
    if (arg2) *field(e, ARG2) = a2.cell;
    if (arg3) *field(e, ARG3) = a3.cell;
    return e;
}

// Checks neither the type nor the bounds. The answer points into the context's values;
// capture_stack looks the cell up again after allocating rather than keeping it.
Cell* field(const Cell* err, Field f) { return values_of(err) + f; }

void capture_stack(Cell* err) {
    Cell* st = field(err, STACK);
    // An integer marks a position in the call stack not yet turned into names. Any other value
    // means the work is done or not wanted, so a second call changes nothing, and the spare error
    // with its ready block is skipped.
    if (!st->is(TYPE_INTEGER)) return;
    int32_t position = int32_t(st->data2);
    const Cell* trace = state_field(State::STACK_TRACE);
    // A stack-trace setting that is zero, negative or no integer still collects at level 1; form
    // decides separately whether to show the names.
    int32_t level = trace->is(TYPE_INTEGER) && int32_t(trace->data2) > 0 ? int32_t(trace->data2) : 1;
    gc::Rooted e(*err), names;
    block::make_at(names.get(), 20);
    if (collect_call_names) collect_call_names(level, names.get(), position);
    *field(e.get(), STACK) = names.cell;
    Cell files = *state_field(State::SOURCE_FILES);
    if (files.is(TYPE_BLOCK) && block::length(&files) > 0) {
        // The error gets its own copy, so later changes to the list of source files do not reach
        // it. The clone is left on the stack, so its cell is read before the pop.
        Cell copy = *block::clone(&files, false, false);
        stack::pop(1);
        *field(e.get(), FILES) = copy;
    }
}

void get_where(Cell* err, const Cell* word) {
    Cell* w = field(err, WHERE);
    // The first word stored wins; later calls leave it alone.
    if (w->is(TYPE_NONE)) *w = *word;
}

// Answers the symbol of the type word, not the category's position in the catalog.
int32_t get_type(const Cell* err) { return int32_t(field(err, TYPE)->data2); }
int32_t get_id(const Cell* err) { return int32_t(field(err, ID)->data2); }

Cell nth_argument_word(int32_t n) {
    Cell anon = plain_word("<anon>");
    Cell name = args::call_name();
    // The call name has to lead to a function value: it needs a context, an index that is not
    // negative, a context whose values are not on the stack, and an index within the values in
    // use. Failing any of these, the answer is <anon>.
    if (!word::any_word_type(name.type()) || !name.data1 || int32_t(name.data3) < 0) return anon;
    uint32_t ctx = name.data1;
    if (context::on_stack(ctx) || !context::values(ctx)) return anon;
    if (int32_t(name.data3) >= int32_t(memory::buffer_of(context::cell_of(ctx)->data2)->used_bytes() / sizeof(Cell)))
        return anon;
    Cell fn = context::values(ctx)[name.data3];
    Type t = fn.type();
    if (t != TYPE_FUNCTION && t != TYPE_ACTION && t != TYPE_NATIVE && t != TYPE_OP && t != TYPE_ROUTINE) return anon;
    // A temporary block cell over the function's spec, starting at its head, so that the block
    // functions can walk it.
    Cell spec{uint32_t(TYPE_BLOCK), 0, fn.data2, 0};
    int32_t count = 0;
    for (int32_t i = 0; i < block::length(&spec); i++) {
        Cell e = *block::at(&spec, i);
        Type et = e.type();
        // Type blocks, doc strings and set-words are passed over, while refinements count. In the
        // spec [a [integer!] 'b /part n] number 0 is a, 1 is 'b, 2 is /part and 3 is n.
        if (et != TYPE_WORD && et != TYPE_LIT_WORD && et != TYPE_GET_WORD && et != TYPE_REFINEMENT) continue;
        if (count++ == n) return e;
    }
    return anon;
}

// ---- actions -------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, int32_t) {
    // proto is also the result cell. The error is copied there before the stack top is restored,
    // which drops the slot build pushed.
    Cell* top = stack::top_ptr;
    Cell* e = build(spec);
    *proto = *e;
    stack::top_ptr = top;
    return proto;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    // an error held in its own arguments is written once: each level copied all
    // the text below it, and the recursion ran until the machine stack gave out
    if (mold::cycle_mark(value, buffer, &limit, false)) return limit;
    machine_stack::check();
    // Marks this context as being written until the function returns; the cycle_mark test above
    // finds it when the error turns up inside its own fields.
    mold::CycleEntry walking(value->data1);
    gc::Rooted err(*value);
    Cell* e = err.get();
    Out out{buffer, limit};
    out.text("*** ");
    Cell cat = none::value;
    // An unknown type turns the error into internal/invalid-error, and the id lookup then runs on
    // the new words. An unknown id does the same in the second step: for math with an id the
    // catalog lacks, that id becomes arg1 and the message comes from the internal category. cat
    // may be none if the catalog has no internal category, hence the is_object tests.
    if (category_of(field(e, TYPE), &cat) < 0) cat = make_invalid(e, *field(e, TYPE));
    int32_t id = is_object(&cat) ? id_position(&cat, field(e, ID)) : -1;
    if (id < 0) {
        cat = make_invalid(e, *field(e, ID));
        id = is_object(&cat) ? id_position(&cat, field(e, ID)) : -1;
    }
    Cell message = id >= 0 ? values_of(&cat)[id] : none::value;
    bool users_value = false;
    if (message.is(TYPE_WORD)) {
        // user/message stands for the error's own arg1
        const Cell* v = named_field(e, message);
        message = v ? *v : none::value;
        users_value = true;
    }
    if (is_object(&cat)) {
        Cell type_word = plain_word("type");
        Cell title = *object::select_word(&cat, &type_word);
        if (title.is(TYPE_STRING)) {
            out.str(&title);
        } else {
            out.value(title, true, false, false, mold::NO_LIMIT);
        }
    }
    out.text(": ");
    if (message.is(TYPE_STRING)) {
        out.str(&message);
    } else if (message.is(TYPE_BLOCK)) {
        message_block(out, e, message, same_name(*field(e, TYPE), "syntax"));
    } else if (users_value && !message.is(TYPE_NONE) && !message.is(TYPE_UNSET)) {
        // a user's message of another kind (a number, an object) is its text:
        // taking the error for invalid lost the value, and the next form read otherwise
        out.value(message, true, false, false, mold::NO_LIMIT);
    } else {
        // No message could be found: nothing is written after the colon, and the error itself is
        // changed, with its former type word in arg1.
        make_invalid(e, *field(e, TYPE));
    }
    out.text("\n*** Where: ");
    Cell where = *field(e, WHERE);
    if (word::any_word_type(where.type())) {
        out.limit -= word::append_spelling(buffer, int32_t(where.data2));
    } else if (where.is(TYPE_STRING)) {
        out.str(&where);
    } else {
        out.text("???");
    }
    out.text("\n*** Near : ");
    out.value(*field(e, NEAR), false, true, true, NEAR_LIMIT);
    const Cell* trace = state_field(State::STACK_TRACE);
    if (trace->is(TYPE_INTEGER) && int32_t(trace->data2) > 0) {
        Cell st = *field(e, STACK);
        // A position means the names have not been collected, so they are written straight from
        // the call stack. The hook answers the budget left, which is why limit is assigned and not
        // reduced.
        if (st.is(TYPE_INTEGER)) {
            out.text("\n*** Stack: ");
            if (form_call_names)
                out.limit = form_call_names(int32_t(trace->data2), int32_t(st.data2), buffer, out.limit);
        } else if (st.is(TYPE_BLOCK)) {
            out.text("\n*** Stack: ");
            int32_t n = block::length(&st);
            if (flat_block(&st) && stack_cut(n)) {
                for (int32_t i = 0; i < n; i++) {
                    // With 45 names, 0 to 9 are written, then the marker for 45 - 20 = 25, and i
                    // jumps to 35 so that 35 to 44 follow. stack_cut is true only above 30 names,
                    // so the two ends cannot overlap.
                    if (i == STACK_ENDS) {
                        out.text(" ");
                        out.limit = append_calls_left_out(buffer, n - 2 * STACK_ENDS, out.limit);
                        i = n - STACK_ENDS;
                    }
                    if (i > 0) out.text(" ");
                    out.value(*block::at(&st, i), true, false, true, out.limit);
                }
            } else if (flat_block(&st)) {
                out.value(st, true, false, true, out.limit);
            } else {
                // a stack field set by hand may nest values however deep: shown molded, cut short
                out.value(st, false, true, true, NEAR_LIMIT);
            }
        }
    }
    Cell files = *field(e, FILES);
    if (files.is(TYPE_BLOCK)) {
        out.text("\n*** Files: ");
        out.value(files, false, true, true, NEAR_LIMIT);
    }
    return out.limit;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    // The function mold does not hide the namespace here: a name before :: is looked up among
    // namespaces and types only.
    if (mold::cycle_mark(value, buffer, &limit, true)) return limit;
    machine_stack::check();
    mold::CycleEntry walking(value->data1);
    if (!only) {
        string::concatenate_ascii(buffer, "make error! [", 13);
        // 13 is the length of "make error! [", and must change along with that text.
        limit -= 13;
    }
    // The fields are written by object!'s code one level deeper; the closing bracket then returns
    // to this level's indent. With only set, the wrapper is left out and not charged.
    limit = object::mold_fields(value, buffer, only, all, flat, part, limit, true, indent + 1, true);
    if (indent > 0) limit = mold::indent(buffer, indent, limit);
    if (!only) {
        string::concatenate_ascii(buffer, "]", 1);
        limit--;
    }
    return limit;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grandparent, Cell* path_item,
                int32_t index, bool case_, bool get, bool tail, bool event) {
    // An error keeps its fields in a context as an object does, so object!'s path code serves it
    // unchanged.
    return object::eval_path(parent, element, value, path, grandparent, path_item, index, case_, get, tail, event);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // An error is compared with another error only; for any other type the answer is -2 and
    // compare_objects is not called.
    if (!value2->is(TYPE_ERROR)) return -2;
    return object::compare_objects(value1, value2, op);
}

void init() {
    ActionList a;
    a.set<A_MAKE>(&make).set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_EVAL_PATH>(&eval_path);
    a.set<A_COMPARE>(&compare);
    // reflect, copy (the copy stays an error!) and select come from object!; find
    // is asked for too, and object! has none
    a.inherit(A_REFLECT).inherit(A_COPY).inherit(A_SELECT).inherit(A_FIND);
    datatype::register_type(TYPE_ERROR, TYPE_OBJECT, "error!", a);
}

}  // namespace kro::error
