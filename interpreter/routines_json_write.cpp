// The routine behind to-json: a writer of JSON text in one pass that gives
// what the codec's Kro walk gives (the same numbers, escapes, keys, key order
// and layout) and raises the walk's errors (a container met again inside
// itself, an unset value, whatever a conversion raises). It raises them itself
// rather than hand the value to the walk, whose stack ends some hundreds of
// levels down: a cycle or an unset value deep in the data would overflow it.
// It writes as deep as the reader reads; deeper data raises internal/too-deep.
// Nothing here evaluates, so no collection runs while it writes; the values it
// reads stay where they are.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/gc.hpp"
#include "foundation/memory.hpp"
#include "foundation/mold.hpp"
#include "foundation/registry.hpp"
#include "foundation/stack_guard.hpp"
#include "foundation/fire.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/routines.hpp"
#include "interpreter/routines_json.hpp"

namespace kro::routines {

namespace {

using namespace routines::entry;

using json::MAX_DEPTH;
// The most bytes a text may take while it is written: a pretty text of deep
// data grows with the square of its depth.
constexpr size_t MAX_TEXT = size_t(1) << 30;

// Thrown for data that has no text the reader reads back (or none this large).
struct Refuse {
    const char* type;
    const char* id;
};

bool any_block(uint32_t t) {
    return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_PATH || t == TYPE_LIT_PATH || t == TYPE_SET_PATH ||
           t == TYPE_GET_PATH || t == TYPE_HASH;
}
bool any_string(uint32_t t) {
    return t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL || t == TYPE_REF;
}
bool any_word(uint32_t t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD;
}

// The text being written: bytes while every character fits one, code points
// once one does not.
class Text {
public:
    void ascii(const char* s, size_t n) {
        if (!wide_) narrow_.append(s, n);
        else
            for (size_t i = 0; i < n; i++) wide_text_.push_back(char32_t(uint8_t(s[i])));
    }
    void ascii(const char* s) { ascii(s, std::strlen(s)); }
    void ch(uint32_t c) {
        if (!wide_) {
            if (c <= 0xFF) return narrow_.push_back(char(uint8_t(c)));
            widen();
        }
        if (c > widest_) widest_ = c;
        wide_text_.push_back(char32_t(c));
    }
    // n one-byte units
    void bytes(const uint8_t* p, size_t n) {
        if (!wide_) {
            narrow_.append(reinterpret_cast<const char*>(p), n);
        } else {
            for (size_t i = 0; i < n; i++) ch(p[i]);
        }
    }
    size_t bytes() const { return wide_ ? wide_text_.size() * 4 : narrow_.size(); }
    // A new string! of the text in the narrowest unit that holds it.
    void make(Cell* out) const {
        int u = !wide_ ? 1 : widest_ <= 0xFFFF ? 2 : 4;
        size_t n = wide_ ? wide_text_.size() : narrow_.size();
        string::make_at(out, uint32_t(n) + 1, u);
        memory::Buffer* b = memory::buffer_of(out->data2);
        uint8_t* d = b->head_ptr();
        if (!wide_) std::memcpy(d, narrow_.data(), n);
        else
            for (size_t k = 0; k < n; k++) string::put_char(d + k * size_t(u), u, uint32_t(wide_text_[k]));
        b->tail = b->offset + uint32_t(n * size_t(u));
    }

private:
    void widen() {
        wide_ = true;
        wide_text_.reserve(narrow_.size() * 2);
        for (unsigned char c : narrow_) wide_text_.push_back(char32_t(c));
        std::string().swap(narrow_);
    }
    bool wide_ = false;
    uint32_t widest_ = 0;  // of the wide text
    std::string narrow_;
    std::u32string wide_text_;
};

class Writer {
public:
    Writer(const Cell* indent, bool ascii) : ascii_(ascii) {
        for (uint32_t c = 0; c < 256; c++) normal_[c] = c >= 32 && c != 34 && c != 92 && (!ascii || c <= 127);
        if (indent) {
            pretty_ = true;
            memory::Buffer* b = memory::buffer_of(indent->data2);
            int u = b->unit();
            uint32_t n = b->used_bytes() / uint32_t(u);
            for (uint32_t i = indent->data1; i < n; i++) indent_.push_back(string::get_char(b->head_ptr() + i * u, u));
        }
        string::make_at(scratch_.get(), 64, 1);
    }

    void value(const Cell* v, int depth);
    void finish(Cell* out) const { text_.make(out); }

private:
    void newline_indent() {
        if (text_.bytes() > MAX_TEXT) throw Refuse{"script", "too-long"};
        text_.ch('\n');
        for (int k = 0; k < level_; k++)
            for (uint32_t c : indent_) text_.ch(c);
    }
    void code_unit(uint32_t code) {
        static const char hex[] = "0123456789ABCDEF";
        char u[6] = {'\\', 'u', hex[(code >> 12) & 15], hex[(code >> 8) & 15], hex[(code >> 4) & 15], hex[code & 15]};
        text_.ascii(u, 6);
    }
    void escaped(uint32_t c) {
        switch (c) {
            case '"': text_.ascii("\\\"", 2); return;
            case '\\': text_.ascii("\\\\", 2); return;
            case 0x08: text_.ascii("\\b", 2); return;
            case 0x0C: text_.ascii("\\f", 2); return;
            case '\n': text_.ascii("\\n", 2); return;
            case '\r': text_.ascii("\\r", 2); return;
            case '\t': text_.ascii("\\t", 2); return;
            default: break;
        }
        if (c <= 0xFFFF) return code_unit(c);
        uint32_t n = c - 0x10000;
        code_unit((n >> 10) + 0xD800);
        code_unit((n & 1023) + 0xDC00);
    }
    // A surrogate code point has no UTF-8 form: copied, it would make text
    // that no reader takes back; it is written as its escape.
    bool normal(uint32_t c) const {
        return c < 256 ? normal_[c] : !ascii_ && (c < 0xD800 || c > 0xDFFF);
    }

    // The characters of a text value from its head, quoted and escaped.
    void string_of(const Cell* s) {
        memory::Buffer* b = memory::buffer_of(s->data2);
        int u = b->unit();
        uint32_t n = b->used_bytes() / uint32_t(u);
        const uint8_t* p = b->head_ptr();
        text_.ch('"');
        uint32_t i = s->data1;
        if (u == 1) {
            while (i < n) {
                uint32_t start = i;
                while (i < n && normal_[p[i]]) i++;
                if (i > start) text_.bytes(p + start, i - start);
                if (i < n) escaped(p[i++]);
            }
        } else {
            for (; i < n; i++) {
                uint32_t c = string::get_char(p + size_t(i) * size_t(u), u);
                if (normal(c)) text_.ch(c);
                else escaped(c);
            }
        }
        text_.ch('"');
    }

    // The scratch buffer holding the form (or mold) of a value.
    memory::Buffer* formed(const Cell* v, bool mold_it) {
        Cell* buf = scratch_.get();
        string::ks_reset(buf);
        Cell copy = *v;
        if (mold_it) actions::mold(&copy, buf, false, false, false, nullptr, mold::NO_LIMIT, 0);
        else actions::form(&copy, buf, nullptr, mold::NO_LIMIT);
        return memory::buffer_of(buf->data2);
    }

    // The form (or mold) of a value, written as a JSON string.
    void text_of(const Cell* v, bool mold_it) {
        formed(v, mold_it);
        Cell at_head = *scratch_.get();
        at_head.data1 = 0;
        string_of(&at_head);
    }
    // The mold of a number copied as it is.
    void number_of(const Cell* v) {
        memory::Buffer* b = formed(v, true);
        int u = b->unit();
        uint32_t n = b->used_bytes() / uint32_t(u);
        for (uint32_t i = 0; i < n; i++) text_.ch(string::get_char(b->head_ptr() + size_t(i) * size_t(u), u));
    }

    // A word key as a JSON string: its form, kept per word for the members
    // that follow.
    void word_key(const Cell* key) {
        uint64_t id = (uint64_t(key->type()) << 32) | key->data2;
        auto found = word_keys_.find(id);
        if (found == word_keys_.end()) {
            memory::Buffer* b = formed(key, false);
            int u = b->unit();
            uint32_t n = b->used_bytes() / uint32_t(u);
            std::u32string spelling;
            for (uint32_t i = 0; i < n; i++)
                spelling.push_back(char32_t(string::get_char(b->head_ptr() + size_t(i) * size_t(u), u)));
            found = word_keys_.emplace(id, std::move(spelling)).first;
        }
        text_.ch('"');
        for (char32_t c : found->second) {
            if (normal(uint32_t(c))) text_.ch(uint32_t(c));
            else escaped(uint32_t(c));
        }
        text_.ch('"');
    }

    // A container being written, as the walk's same? tells it: a series by its
    // type, buffer and head (a block that holds its own tail is no cycle), an
    // object or map by its context or buffer.
    struct Open {
        uint32_t type, node, head;
        bool operator==(const Open&) const = default;
    };
    struct OpenHash {
        size_t operator()(const Open& o) const {
            return std::hash<uint64_t>()((uint64_t(o.node) << 32 | o.head) ^ (uint64_t(o.type) << 56));
        }
    };
    static Open open_key(const Cell* container) {
        uint32_t t = container->type();
        if (t == TYPE_OBJECT || t == TYPE_MAP) return {t, mold::cycle_node_of(container), 0};
        return {t, container->data2, container->data1};
    }
    void open(const Cell* container) {
        if (!open_.insert(open_key(container)).second) fire("internal", "no-cycle");
    }

    // The values of an array or the members of an object between their
    // brackets, compact or one a line.
    template <class F>
    void items(char open, char close, int32_t n, F each) {
        text_.ch(uint32_t(open));
        if (pretty_) {
            level_++;
            newline_indent();
        }
        for (int32_t i = 0; i < n; i++) {
            if (i > 0) {
                text_.ch(',');
                if (pretty_) newline_indent();
            }
            each(i);
        }
        if (pretty_) {
            level_--;
            newline_indent();
        }
        text_.ch(uint32_t(close));
    }

    void block_of(const Cell* blk, int depth) {
        int32_t n = block::length(blk);
        if (n <= 0) return text_.ascii("[]", 2);
        items('[', ']', n, [&](int32_t i) {
            Cell item = *block::at(blk, i);
            value(&item, depth);
        });
    }

    void member(const Cell* container, const Cell* key, const char* sep, int depth) {
        gc::Rooted v(*container);
        Cell k = *key;
        actions::get<A_SELECT>(v.get())(v.get(), &k, nullptr, false, true, false, false, nullptr, nullptr, false,
                                          false);
        if (v->is(TYPE_UNSET)) {
            // the walk takes the member's value with a set-word
            Cell value_word{uint32_t(TYPE_SET_WORD), 0, uint32_t(symbol::make("value")), uint32_t(-1)};
            fire("script", "need-value", &value_word);
        }
        uint32_t t = key->type();
        if (any_word(t)) word_key(key);
        else if (t == TYPE_STRING) string_of(key);
        else text_of(key, true);
        text_.ascii(sep);
        value(v.get(), depth);
    }

    void object_of(const Cell* obj, int depth) {
        gc::Rooted keys(*obj);
        static const int32_t words = symbol::make("words");
        actions::get<A_REFLECT>(keys.get())(keys.get(), words);
        int32_t n = block::length(keys.get());
        if (n <= 0) return text_.ascii("{}", 2);
        const char* sep = pretty_ ? ": " : ":";
        items('{', '}', n, [&](int32_t i) {
            Cell key = *block::at(keys.get(), i);
            member(obj, &key, sep, depth);
        });
    }

    bool ascii_;
    bool pretty_ = false;
    bool normal_[256];
    std::vector<uint32_t> indent_;
    int level_ = 0;
    std::unordered_set<Open, OpenHash> open_;  // the containers being written
    gc::Rooted scratch_;          // the form and mold buffer
    std::unordered_map<uint64_t, std::u32string> word_keys_;  // by type and symbol
    Text text_;
};

void Writer::value(const Cell* v, int depth) {
    uint32_t t = v->type();
    switch (t) {
        case TYPE_UNSET: {
            // an unset item: the walk's function refuses it as its argument
            Cell walk{uint32_t(TYPE_WORD), 0, uint32_t(symbol::make("kro-to-json-value")), uint32_t(-1)};
            Cell type{uint32_t(TYPE_DATATYPE), uint32_t(TYPE_UNSET), 0, 0};
            Cell arg{uint32_t(TYPE_WORD), 0, uint32_t(symbol::make("value")), uint32_t(-1)};
            fire("script", "expect-arg", &walk, &type, &arg);
        }
        case TYPE_NONE: return text_.ascii("null", 4);
        case TYPE_LOGIC: return v->data1 ? text_.ascii("true", 4) : text_.ascii("false", 5);
        case TYPE_INTEGER: return text_.ascii(integer::to_text(integer::get(v)));
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            double d = v->get_float();
            if (!std::isfinite(d)) return text_.ascii("null", 4);
            Cell f = *v;
            f.set_type(TYPE_FLOAT);
            return number_of(&f);
        }
        case TYPE_STRING: return string_of(v);
        default: break;
    }
    bool container = any_block(t) || t == TYPE_MAP || t == TYPE_OBJECT;
    if (!container) return text_of(v, !any_string(t));
    if (depth >= MAX_DEPTH) throw Refuse{"internal", "too-deep"};
    if (text_.bytes() > MAX_TEXT) throw Refuse{"script", "too-long"};
    machine_stack::check();
    open(v);
    if (t == TYPE_BLOCK) {
        block_of(v, depth + 1);
    } else if (t == TYPE_MAP || t == TYPE_OBJECT) {
        object_of(v, depth + 1);
    } else {
        // the walk writes the block `to block!` makes of it
        gc::Rooted blk;
        Cell type{uint32_t(TYPE_DATATYPE), uint32_t(TYPE_BLOCK), 0, 0};
        *blk.get() = type;
        Cell spec = *v;
        Cell* made = datatype::action<A_TO>(TYPE_BLOCK)(blk.get(), &spec, TYPE_BLOCK);
        if (made != blk.get()) *blk.get() = *made;
        if (depth + 1 >= MAX_DEPTH) throw Refuse{"internal", "too-deep"};
        if (blk->is(TYPE_BLOCK)) block_of(blk.get(), depth + 2);
        else value(blk.get(), depth + 1);
    }
    open_.erase(open_key(v));
}

// to-json-text data indent ascii: the JSON text of data (indent: none, or the
// indent of one level).
void to_json_text() {
    Cell* indent = arg(1)->is(TYPE_STRING) ? arg(1) : nullptr;
    bool ascii = !(arg(2)->is(TYPE_NONE) || (arg(2)->is(TYPE_LOGIC) && !arg(2)->data1));
    gc::Rooted out;
    std::optional<Refuse> refused;
    try {
        Writer w(indent, ascii);
        Cell data = *arg(0);
        w.value(&data, 0);
        w.finish(out.get());
    } catch (const Refuse& r) {
        refused = r;
    }
    // raised once the writer's buffers are gone
    if (refused) fire(refused->type, refused->id);
    result(out.get());
}

void install() { add("to-json-text", &to_json_text); }

}  // namespace

KRO_ROUTINE_GROUP(install);

}  // namespace kro::routines
