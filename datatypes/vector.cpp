/*
 * Keeps numbers or characters packed at 1, 2, 4 or 8 bytes each in a series buffer; the cell holds
 * the head index, the buffer's node and the element type, while the width belongs to the buffer.
 * Elements come out as cells through get_value and go in through set_value or store_raw, which
 * hold the conversions. insert and change gather and check their values, announce the change to
 * the owner, read the buffer afresh, make room, move, write and then report done. That order
 * matters because growth or an owner's handler can replace the buffer or alter its length.
 * Arithmetic with a number rewrites the vector in place, while two vectors give a new one.
 */
#include "datatypes/vector.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/fire.hpp"
#include "foundation/gc.hpp"
#include "foundation/memory.hpp"
#include "foundation/float_text.hpp"
#include "foundation/mold.hpp"
#include "foundation/ownership.hpp"
#include "foundation/registry.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"

namespace kro::vector {

using memory::Buffer;

namespace {

// Sizes are worked out in 64 bits and held to this cap, which lies below 2^32, so the later casts
// to uint32_t lose nothing.
constexpr uint64_t MAX_BYTES = 0xF0000000u;

Cell datatype_cell(uint32_t t) { return Cell{uint32_t(TYPE_DATATYPE), t, 0, 0}; }

// A percent! element is stored as its fraction, 50% as 0.5, so both types share the floating-point
// paths.
inline bool float_elements(uint32_t elem) { return elem == TYPE_FLOAT || elem == TYPE_PERCENT; }

// The width a vector of that element type has unless its spec says otherwise.
inline int default_unit(uint32_t elem) { return float_elements(elem) ? 8 : 4; }

// A vector's buffer found through its node: never keep an address of it
// across anything that may grow it.
struct View {
    // The node is looked up again on each access, so a view outlives a growth of its buffer. It
    // does not outlive a renumbering of nodes by a collection: take a new view after that.
    uint32_t node;
    int unit;
    uint32_t elem;

    Buffer* buf() const { return memory::buffer_of(node); }
    // The index counts from the buffer's first element, not from the vector's head, so callers add
    // the head themselves. The product is taken in 64 bits, as index times width can pass 32.
    uint8_t* at(int64_t i) const { return buf()->head_ptr() + uint64_t(i) * uint32_t(unit); }
    int32_t full() const { return int32_t(buf()->used_bytes() / uint32_t(unit)); }
};

View view_of(const Cell* v) { return View{v->data2, memory::buffer_of(v->data2)->unit(), v->data3}; }

// The head read as the series rules say: clamped to 0 .. full length.
int32_t head_of(const Cell* v) { return series::head_of(v); }

// Room for add more bytes after the tail; answers the buffer to use.
Buffer* room(uint32_t node, uint64_t add) {
    Buffer* b = memory::buffer_of(node);
    // Only capacity changes here; the caller moves the tail once the bytes are in place. Growth
    // doubles what is needed: 80 bytes in use and 20 to add ask for 200, unless the cap is lower.
    uint64_t need = uint64_t(b->used_bytes()) + add;
    if (need > MAX_BYTES) fire("internal", "no-memory");
    if (uint64_t(b->size) - b->offset < need) {
        uint64_t size = std::min<uint64_t>(need * 2, MAX_BYTES);
        b = memory::grow_series(b, uint32_t(size));
    }
    return b;
}

[[noreturn]] void invalid_type(const Cell* value) {
    Cell dt = datatype_cell(value->type());
    fire("script", "invalid-type", &dt);
}

// A 32-bit char element holds a whole code point: what lies beyond Unicode is
// no character (narrower elements keep their low bits and stay in range).
bool bad_code_point(uint32_t elem, int unit, int32_t i) { return elem == TYPE_CHAR && unit == 4 && uint32_t(i) > 0x10FFFF; }

// The range test compares as unsigned, so negative values are refused along with large ones: -1
// reads as 0xFFFFFFFF. The error shows the signed number.
[[noreturn]] void not_a_code_point(int32_t i) {
    Cell n = integer::make(i);
    fire("script", "out-of-range", &n);
}

// The element type decides which of i and d is used; the other is ignored. The check comes before
// any byte is written. Narrow elements keep only low bits: 300 stored in 8 bits is 44, and 200 in
// an 8-bit integer reads back as -56.
void store_raw(uint8_t* p, int unit, uint32_t elem, int32_t i, double d) {
    if (bad_code_point(elem, unit, i)) not_a_code_point(i);
    if (float_elements(elem)) {
        if (unit == 4) {
            float f = float(d);  // IEEE rounding; beyond the range an infinity
            std::memcpy(p, &f, 4);
        } else {
            std::memcpy(p, &d, 8);
        }
    } else {
        uint32_t v = uint32_t(i);
        std::memcpy(p, &v, size_t(unit));  // little-endian: the low bytes
    }
}

// The element op on integers: what would leave 32 bits wraps.
int32_t int_op(int32_t a, int32_t b, int32_t op) {
    // The sums go through unsigned because signed overflow is undefined in C++. So 2147483647 + 1
    // gives -2147483648.
    switch (op) {
        case integer::OP_ADD: return int32_t(uint32_t(a) + uint32_t(b));
        case integer::OP_SUBTRACT: return int32_t(uint32_t(a) - uint32_t(b));
        case integer::OP_MULTIPLY: return int32_t(uint32_t(a) * uint32_t(b));
        default: return integer::do_math_op(a, b, op, nullptr);  // truncating; zero divisors raise
    }
}

int32_t int_of(const Cell& e) { return int32_t(e.data2); }

// The values a block-like value or another vector holds from its head, at most
// part of them (negative: all); any other value is one value.
std::vector<Cell> values_of(const Cell* value, int32_t part) {
    // The values are copied out before the caller moves anything, so a vector inserted into itself
    // gives its elements as they were.
    std::vector<Cell> out;
    if (value->is(TYPE_VECTOR)) {
        // another vector's elements, converted when their width or type differs
        Cell src = *value;
        View s = view_of(&src);
        int32_t end = s.full();
        // The sum is taken in 64 bits: a head of 2 with a part of 2147483647 would overflow 32.
        if (part >= 0) end = std::min<int64_t>(end, int64_t(head_of(&src)) + part);
        for (int32_t i = head_of(&src); i < end; i++) out.push_back(get_value(s.at(i), s.unit, s.elem));
    } else if (series::is_block_kind(value->type())) {
        Cell blk = *value;
        int32_t n = block::length(&blk);
        if (part >= 0 && part < n) n = part;
        const Cell* c = n ? block::ks_head(&blk) : nullptr;
        out.assign(c, c + n);
    } else {
        out.push_back(*value);
    }
    return out;
}

// Writes the elements at p as stored bytes: each value through set_value once,
// then copies of that run for dup.
void write_values(uint8_t* p, const View& v, const std::vector<Cell>& values, uint32_t dup) {
    // p must already have room for every copy, since nothing here grows the buffer. dup counts all
    // the runs, the first included: values 1 2 with dup 3 give 1 2 1 2 1 2.
    for (size_t i = 0; i < values.size(); i++) set_value(&values[i], p + i * uint32_t(v.unit), v.unit, v.elem);
    memory::repeat_fill(p, uint32_t(values.size()) * uint32_t(v.unit), dup);
}

// The number of elements written for n values dup times, checked against 32 bits.
int32_t checked_count(uint64_t n, int32_t dup, int32_t full, int unit) {
    // A negative dup counts as 0. The last test is on bytes, so the width sets the real ceiling:
    // 8-byte elements stop at 503316480, well before the 32-bit count does.
    uint64_t count = n * uint64_t(dup < 0 ? 0 : dup);
    if (count > 0x7FFFFFFF || uint64_t(full) + count > 0x7FFFFFFF || (uint64_t(full) + count) * uint64_t(unit) > MAX_BYTES)
        fire("internal", "no-memory");
    return int32_t(count);
}

// ---- text ------------------------------------------------------------------------------------

const char* type_name(uint32_t elem) {
    // Both mold and the reading of a typed spec take the names from here, so a molded type name is
    // one that make recognizes.
    switch (elem) {
        case TYPE_CHAR: return "char!";
        case TYPE_INTEGER: return "integer!";
        case TYPE_FLOAT: return "float!";
        default: return "percent!";
    }
}

int32_t text_length(const Cell* buffer) { return series::ks_full_length(buffer); }

void write_element(Cell* buffer, const Cell& e, int unit, bool mold, bool all) {
    switch (e.type()) {
        case TYPE_INTEGER:
            string::concatenate_ascii(buffer, integer::to_text(int32_t(e.data2)));
            break;
        case TYPE_CHAR:
            if (mold) string::concatenate_ascii(buffer, "#\"", 2);
            // Escaping applies to form as well as to mold; only the delimiters around the
            // character are left to mold.
            string::append_escaped_char(buffer, e.data2, true, all);
            if (mold) string::concatenate_ascii(buffer, "\"", 1);
            break;
        case TYPE_FLOAT:
            // A 32-bit element is converted from its float value: seen as a double, 0.1 would need
            // the digits 0.10000000149011612.
            if (mold) {
                // molded as a float! molds: digits enough to read the element back
                floatx::Text t = unit == 4 ? floatx::to_decimal_text32(float(e.get_float()), true)
                                           : floatx::to_decimal_text(e.get_float(), 0, true);
                string::concatenate_ascii(buffer, t.text, t.length);
            } else {
                string::concatenate_ascii(
                    buffer, floatx::to_text(e.get_float(), unit == 4 ? floatx::KIND_FLOAT32 : floatx::KIND_FLOAT));
            }
            break;
        default:
            if (mold && (all || kro::mold::keep_digits)) {
                floatx::Text t = floatx::to_decimal_text_scaled(e.get_float(), 2, false);
                string::concatenate_ascii(buffer, t.text, t.length);
                string::concatenate_ascii(buffer, "%", 1);
            } else {
                string::concatenate_ascii(buffer, floatx::to_text(e.get_float() * 100.0, floatx::KIND_PERCENT));
            }
            break;
    }
}

// The elements from the head separated by blanks; stops once a part limit is used up.
int32_t write_elements(const Cell* vec, Cell* buffer, bool mold, bool all, Cell* part, int32_t limit) {
    // The limit is tested before an element, never within one, so the last may overrun it and the
    // answer be negative. With a limit of 3, the elements 10 20 30 write "10" (1 left), then " 20"
    // (-2 left), and stop.
    View v = view_of(vec);
    int32_t h = head_of(vec);
    for (int32_t i = h; i < v.full(); i++) {
        if (part && limit <= 0) break;
        // Measured before the blank, so that the separator is charged to the limit too.
        int32_t before = text_length(buffer);
        if (i > h) string::concatenate_ascii(buffer, " ", 1);
        write_element(buffer, get_value(v.at(i), v.unit, v.elem), v.unit, mold, all);
        limit -= text_length(buffer) - before;
    }
    return limit;
}

// The whole text is written even when less is left, so the answer can be negative.
int32_t put_ascii(Cell* buffer, const char* text, int32_t limit) {
    int32_t n = int32_t(std::strlen(text));
    string::concatenate_ascii(buffer, text, n);
    return limit - n;
}

// ---- making -----------------------------------------------------------------------------------

// A vector with room for max(count, values, 1) elements, holding the block's
// values (each of the element type exactly) and zeros up to count.
Cell* build(Cell* out, uint32_t elem, int unit, int32_t count, const Cell* values) {
    // The block is rooted because making the vector and appending to it allocate. A count of 5
    // with values 1 2 gives 1 2 0 0 0, while a count of 1 with three values keeps all three. out
    // is written last, so a value that raises leaves it as it was.
    gc::Rooted spec(values ? *values : none::value);
    int32_t n = values ? block::length(spec.get()) : 0;
    int32_t room = std::max({count, n, 1});
    if (uint64_t(room) * uint32_t(unit) > MAX_BYTES) fire("internal", "no-memory");
    gc::Rooted vec;
    make_at(vec.get(), room, elem, unit);
    for (int32_t i = 0; i < n; i++) {
        Cell c = *block::at(spec.get(), i);
        append_value(vec.get(), &c);
    }
    if (count > n) {
        Buffer* b = memory::buffer_of(vec->data2);
        // The capacity already covers count elements, so the zeros go straight after the tail
        // without a further growth, and the tail then moves over them.
        memory::fill_range(b->tail_ptr(), b->head_ptr() + uint64_t(count) * uint32_t(unit), 0);
        b->tail = b->offset + uint32_t(count) * uint32_t(unit);
    }
    *out = vec.cell;
    return out;
}

// Answers 0 for anything but the four element type names.
uint32_t element_type_named(const Cell* word) {
    if (!word->is(TYPE_WORD)) return 0;
    int32_t s = int32_t(word->data2);
    for (uint32_t t : {uint32_t(TYPE_INTEGER), uint32_t(TYPE_CHAR), uint32_t(TYPE_FLOAT), uint32_t(TYPE_PERCENT)})
        if (symbol::same_word(s, symbol::make(type_name(t)))) return t;
    return 0;
}

// [type width count-or-values values]: the typed spec.
Cell* make_typed(Cell* out, const Cell* spec) {
    Cell dt = datatype_cell(TYPE_VECTOR);
    int32_t len = block::length(spec);
    if (len < 2) fire("script", "bad-make-arg", &dt, spec);
    uint32_t elem = element_type_named(block::at(spec, 0));
    if (!elem) fire("script", "bad-make-arg", &dt, spec);
    // next is the position of the item after the type and its width. [integer! 16 3 [1 2]] has its
    // count at 2 and makes the 16-bit elements 1 2 0; [percent! [10%]] has its values at 1.
    int32_t next = 1;
    int unit = 8;  // percent! is always 64 bits
    const Cell* width = block::at(spec, 1);
    if (width->is(TYPE_INTEGER)) {
        int32_t bits = int32_t(width->data2);
        if (elem == TYPE_INTEGER || elem == TYPE_CHAR) {
            if (bits != 8 && bits != 16 && bits != 32) fire("script", "bad-make-arg", &dt, spec);
            unit = bits / 8;
        } else if (elem == TYPE_FLOAT) {
            if (bits != 32 && bits != 64) fire("script", "bad-make-arg", &dt, spec);
            unit = bits / 8;
        }
        // An integer in second place is taken as the width even for percent!, so [percent! 3] is
        // left with no count or values and raises below.
        next = 2;
    } else if (elem != TYPE_PERCENT) {
        // The other three types need their width spelled out; no default applies in a typed spec.
        fire("script", "invalid-spec-field", spec);
    }
    if (next >= len) fire("script", "invalid-spec-field", spec);
    Cell item = *block::at(spec, next);
    if (item.is(TYPE_INTEGER)) {
        int32_t count = int32_t(item.data2);
        if (count < 0) fire("script", "out-of-range", &item);
        const Cell* values = nullptr;
        if (next + 1 < len && block::at(spec, next + 1)->is(TYPE_BLOCK)) values = block::at(spec, next + 1);
        Cell v = values ? *values : none::value;
        return build(out, elem, unit, count, values ? &v : nullptr);
    }
    if (item.is(TYPE_BLOCK)) return build(out, elem, unit, 0, &item);
    fire("script", "invalid-spec-field", spec);
}

}  // namespace

// ---- elements ---------------------------------------------------------------------------

Cell get_value(const uint8_t* p, int unit, uint32_t elem) {
    // p must point at a whole element. The bytes are copied with memcpy rather than read through a
    // cast pointer, which would break C++ aliasing rules. A 32-bit float widens to a double
    // exactly.
    Cell out{elem, 0, 0, 0};
    if (float_elements(elem)) {
        double d;
        if (unit == 4) {
            float f;
            std::memcpy(&f, p, 4);
            d = f;
        } else {
            std::memcpy(&d, p, 8);
        }
        out.set_float(d);
        return out;
    }
    // Characters are code points and never negative: only integer elements
    // are sign-extended.
    bool chars = elem == TYPE_CHAR;
    // The same stored byte 0xFF is -1 as an integer and 255 as a character.
    int32_t v;
    switch (unit) {
        case 1: v = chars ? int32_t(p[0]) : int8_t(p[0]); break;
        case 2: {
            int16_t h;
            std::memcpy(&h, p, 2);
            v = chars ? int32_t(uint16_t(h)) : h;
            break;
        }
        default:
            std::memcpy(&v, p, 4);
            if (bad_code_point(elem, unit, v)) not_a_code_point(v);  // bytes copied in raw
            break;
    }
    out.data2 = uint32_t(v);
    return out;
}

// Types mix only within a family: an integer can enter a char! vector and reads back as a
// character, but a float! vector refuses an integer. append_value is stricter and wants the exact
// type.
bool fits(const Cell* value, uint32_t elem) {
    Type t = value->type();
    return float_elements(elem) ? (t == TYPE_FLOAT || t == TYPE_PERCENT) : (t == TYPE_INTEGER || t == TYPE_CHAR);
}

// What an element of this vector can hold, checked before anything is moved or written.
void check_fits(const Cell* value, uint32_t elem, int unit) {
    if (!fits(value, elem)) invalid_type(value);
    if (!float_elements(elem) && bad_code_point(elem, unit, int32_t(value->data2))) not_a_code_point(int32_t(value->data2));
}

// Writes the bytes only. Room for them and the position of the tail are the caller's business, and
// so is calling check_fits first when a refusal must come before other changes.
void set_value(const Cell* value, uint8_t* p, int unit, uint32_t elem) {
    if (!fits(value, elem)) invalid_type(value);
    if (float_elements(elem))
        store_raw(p, unit, elem, 0, value->get_float());
    else
        store_raw(p, unit, elem, int32_t(value->data2), 0);
}

// ---- entry points --------------------------------------------------------------------------

Cell* make_at(Cell* out, int32_t count, uint32_t elem, int unit) {
    // count is capacity, not length: the vector starts empty and its elements exist only once a
    // caller moves the tail over them. A count below 1 is raised to 1.
    if (count < 1) count = 1;
    if (uint64_t(count) * uint32_t(unit) > MAX_BYTES) fire("internal", "no-memory");
    uint32_t node = memory::new_series(uint32_t(count), uint32_t(unit), 0);
    *out = Cell{uint32_t(TYPE_VECTOR), 0, node, elem};
    return out;
}

Cell* push(const Cell* vec) {
    Cell v = *vec;
    return stack::push(&v);
}

Cell* to_block(const Cell* vec_in, Cell* out) {
    Cell vec = *vec_in;
    View v = view_of(&vec);
    int32_t h = head_of(&vec);
    int32_t n = v.full() - h;
    // The result is built in a rooted cell and copied to out last, so out may be the cell the
    // vector came from.
    gc::Rooted blk;
    block::make_at(blk.get(), std::max(n, 1));
    for (int32_t i = 0; i < n; i++) {
        Cell e = get_value(v.at(h + i), v.unit, v.elem);
        block::ks_append(blk.get(), &e);
    }
    *out = blk.cell;
    return out;
}

void append_value(Cell* vec, const Cell* value) {
    if (value->type() != vec->data3) fire("script", "invalid-arg", value);
    Cell val = *value;
    View v = view_of(vec);
    Buffer* b = room(v.node, uint32_t(v.unit));
    set_value(&val, b->tail_ptr(), v.unit, v.elem);
    // The tail moves only after set_value, which can raise; a failed append therefore leaves the
    // length as it was.
    b->tail += uint32_t(v.unit);
}

void append_block(Cell* vec, const Cell* block_in) {
    gc::Rooted blk(*block_in);
    int32_t n = block::length(blk.get());
    // Values go in one at a time, so when the third is refused the first two stay in the vector.
    for (int32_t i = 0; i < n; i++) {
        Cell c = *block::at(blk.get(), i);
        append_value(vec, &c);
    }
}

void poke_value(Cell* vec, int32_t index, const Cell* value) {
    if (index < 0) fire("script", "out-of-range", value);
    Cell val = *value;
    View v = view_of(vec);
    // Checked before the vector is lengthened, so a refused value leaves no zeros behind.
    check_fits(&val, v.elem, v.unit);
    int32_t full = v.full();
    if (index >= full) {
        // index is zero-based from the buffer's first element. Poking index 5 of a vector of 3
        // adds 5 + 1 - 3 = 3 elements: 3 and 4 stay zero and 5 takes the value.
        uint64_t add = (uint64_t(index) + 1 - uint64_t(full)) * uint32_t(v.unit);
        Buffer* b = room(v.node, add);
        memory::fill_range(b->tail_ptr(), b->tail_ptr() + add, 0);
        b->tail += uint32_t(add);
    }
    set_value(&val, v.at(index), v.unit, v.elem);
}

void insert_value(Cell* vec, int32_t index, const Cell* value) {
    Cell val = *value;
    View v = view_of(vec);
    check_fits(&val, v.elem, v.unit);
    int32_t full = v.full();
    index = std::clamp(index, 0, full);
    // Room comes first because growing may replace the buffer; v.at then finds the current one.
    // The ranges of the move overlap, hence memmove.
    Buffer* b = room(v.node, uint32_t(v.unit));
    std::memmove(v.at(index + 1), v.at(index), size_t(full - index) * uint32_t(v.unit));
    b->tail += uint32_t(v.unit);
    set_value(&val, v.at(index), v.unit, v.elem);
}

// ---- arithmetic -------------------------------------------------------------------------------

Cell* do_math_scalar(int32_t op, Cell* vec, const Cell* scalar, bool scalar_first) {
    // The scalar is first converted to the vector's family: s serves float elements, k integer and
    // character ones. With scalar_first each element x becomes scalar op x, which matters for
    // subtraction, division and remainder: 10 - x is not x - 10.
    View v = view_of(vec);
    Type st = scalar->type();
    bool floats = float_elements(v.elem);
    double s = 0;
    int32_t k = 0;
    if (floats) {
        if (st == TYPE_INTEGER) s = double(int32_t(scalar->data2));
        else if (st == TYPE_FLOAT || st == TYPE_PERCENT) s = scalar->get_float();
        else fire("internal", "not-done");
    } else {
        if (st == TYPE_INTEGER || st == TYPE_CHAR) k = int32_t(scalar->data2);
        else if (st == TYPE_FLOAT || st == TYPE_PERCENT) k = convert::int_of_number(scalar);  // toward zero
        else fire("internal", "not-done");
    }
    // + 0, - 0, * 1 and / 1 change nothing: no element is rewritten
    bool additive = op == integer::OP_ADD || (op == integer::OP_SUBTRACT && !scalar_first);
    // With the scalar first, dividing and subtracting are no shortcut: 1 / x and 0 - x do change
    // the elements.
    bool multiplicative = op == integer::OP_MULTIPLY || (op == integer::OP_DIVIDE && !scalar_first);
    if (additive && (floats ? s == 0.0 : k == 0)) return vec;
    // The converted scalar is tested, so an integer vector times 1.5 is times 1 and stays as it
    // is. Returning here also means the owner is told nothing.
    if (multiplicative && (floats ? s == 1.0 : k == 1)) return vec;
    // Refuse before any element changes: a code point out of range, or a division
    // that raises (zero divisor, the minimum integer by -1), must leave the vector whole.
    bool may_raise = op == integer::OP_DIVIDE || op == integer::OP_REMAINDER;
    // A trial run that works out each result and stores none, so any error comes before the first
    // write. It is skipped for float elements, and for integer operations that can neither raise
    // nor leave the code point range.
    auto refuse_early = [&] {
        if (floats || !((v.elem == TYPE_CHAR && v.unit == 4) || may_raise)) return;
        for (int32_t i = head_of(vec), full = v.full(); i < full; i++) {
            int32_t x = int_of(get_value(v.at(i), v.unit, v.elem));
            int32_t r = scalar_first ? int_op(k, x, op) : int_op(x, k, op);
            if (bad_code_point(v.elem, v.unit, r)) not_a_code_point(r);
        }
    };
    refuse_early();
    // the elements change in place: the vector's owner hears of it; its handler
    // runs above the arguments and may reuse their cells, so the vector is held here
    gc::Rooted held(*vec);
    // From here vec is the rooted copy; arg remembers the caller's cell, which is filled again at
    // the end in case the handler overwrote it.
    Cell* const arg = vec;
    vec = held.get();
    series::Notify ev(vec, series::Event::CHANGE, head_of(vec), v.full() - head_of(vec));
    v = view_of(vec);  // a collection may have renumbered the node
    if (ownership::tells_owner(v.buf()->flags)) refuse_early();  // the handler may have changed it
    // The head and length are read again, since the handler may have shortened or lengthened the
    // vector after the event was sized.
    int32_t h = head_of(vec);
    int32_t full = v.full();
    for (int32_t i = h; i < full; i++) {
        uint8_t* p = v.at(i);
        Cell e = get_value(p, v.unit, v.elem);
        if (floats) {
            double x = e.get_float();
            store_raw(p, v.unit, v.elem, 0, scalar_first ? floatx::do_math_op(s, x, op) : floatx::do_math_op(x, s, op));
        } else {
            int32_t x = int_of(e);
            store_raw(p, v.unit, v.elem, scalar_first ? int_op(k, x, op) : int_op(x, k, op), 0);
        }
    }
    ev.done(h, full - h);
    *arg = held.cell;
    return arg;
}

Cell* do_math_vectors(int32_t op, const Cell* left_in, const Cell* right_in, Cell* out) {
    // Copies, because out may be the left operand's own cell, as it is when do_math_vector calls.
    Cell left = *left_in, right = *right_in;
    if (left.data3 != right.data3) fire("script", "not-same-type");
    View a = view_of(&left), b = view_of(&right);
    int32_t ha = head_of(&left), hb = head_of(&right);
    // The shorter operand sets the length, and the wider one the element width: 8-bit with 16-bit
    // gives 16-bit. Two 8-bit integer vectors stay at 8 bits, so 100 + 100 reads back as -56.
    int32_t n = std::min(a.full() - ha, b.full() - hb);
    int unit = std::max(a.unit, b.unit);
    gc::Rooted result;
    make_at(result.get(), n, a.elem, unit);
    View r = view_of(result.get());
    bool floats = float_elements(a.elem);
    for (int32_t i = 0; i < n; i++) {
        Cell x = get_value(a.at(ha + i), a.unit, a.elem), y = get_value(b.at(hb + i), b.unit, b.elem);
        uint8_t* p = r.at(i);
        if (floats)
            store_raw(p, unit, r.elem, 0, floatx::do_math_op(x.get_float(), y.get_float(), op));
        else
            store_raw(p, unit, r.elem, int_op(int_of(x), int_of(y), op), 0);
    }
    // The elements were written into spare capacity; setting the tail is what makes them part of
    // the vector. With no common elements it stays empty.
    Buffer* rb = r.buf();
    rb->tail = rb->offset + uint32_t(n) * uint32_t(unit);
    *out = result.cell;
    return out;
}

Cell* do_math(int32_t op) {
    // The operands are the current call's first two arguments, the first being the vector, and the
    // result replaces it.
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    if (right->is(TYPE_VECTOR)) {
        Cell out;
        do_math_vectors(op, left, right, &out);
        *left = out;
    } else {
        do_math_scalar(op, left, right, false);
    }
    return left;
}

// The right operand comes first in the parameters. The result is in left's cell, except when left
// is a number: then it is in right's, so a caller has to use the returned pointer.
Cell* do_math_vector(int32_t op, Cell* right, Cell* left) {
    if (left->is(TYPE_VECTOR)) {
        if (right->is(TYPE_VECTOR)) return do_math_vectors(op, left, right, left);
        return do_math_scalar(op, left, right, false);
    }
    // a number on the left: the vector changes in place, the number first in each operation
    return do_math_scalar(op, right, left, true);
}

Cell* add() { return do_math(integer::OP_ADD); }
Cell* subtract() { return do_math(integer::OP_SUBTRACT); }
Cell* multiply() { return do_math(integer::OP_MULTIPLY); }
Cell* divide() { return do_math(integer::OP_DIVIDE); }
Cell* remainder() { return do_math(integer::OP_REMAINDER); }
Cell* and_t() { return do_math(integer::OP_AND); }
Cell* or_t() { return do_math(integer::OP_OR); }
Cell* xor_t() { return do_math(integer::OP_XOR); }

// ---- actions ----------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec_in, int32_t) {
    Cell spec = *spec_in;
    switch (spec.type()) {
        case TYPE_INTEGER:
        case TYPE_FLOAT: {
            // A fraction is dropped, so 3.7 makes three zeros.
            int32_t n = convert::int_of_number(&spec);
            if (n < 0) fire("script", "out-of-range", &spec);
            return build(proto, TYPE_INTEGER, 4, n, nullptr);
        }
        case TYPE_BLOCK: {
            if (block::length(&spec) == 0) return build(proto, TYPE_INTEGER, 4, 0, nullptr);
            Cell first = *block::at(&spec, 0);
            if (first.is(TYPE_WORD)) return make_typed(proto, &spec);
            // The first value picks the element type, and build then wants that exact type of the
            // rest: [1.5 2.5] makes 64-bit floats, while [1 2.5] raises. A leading word means a
            // typed spec instead.
            uint32_t elem = first.type();
            if (elem != TYPE_INTEGER && elem != TYPE_CHAR && elem != TYPE_FLOAT && elem != TYPE_PERCENT)
                invalid_type(&first);
            return build(proto, elem, default_unit(elem), 0, &spec);
        }
        default:
            fire("internal", "not-done");
    }
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    Cell vec = *value;
    return write_elements(&vec, buffer, false, false, part, limit);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool, Cell* part, int32_t limit, int32_t) {
    Cell vec = *value;
    View v = view_of(&vec);
    // The short form relies on the first element to tell the type and on the default width. An
    // empty vector or another width needs the typed form, as in make vector! [integer! 16 [1 2]].
    bool typed = !(v.full() > head_of(&vec) && v.unit == default_unit(v.elem));
    limit = put_ascii(buffer, "make vector! [", limit);
    if (typed) {
        limit = put_ascii(buffer, type_name(v.elem), limit);
        limit = put_ascii(buffer, " ", limit);
        limit = put_ascii(buffer, integer::to_text(v.unit * 8), limit);
        limit = put_ascii(buffer, " [", limit);
    }
    limit = write_elements(&vec, buffer, true, all, part, limit);
    if (!only) limit = put_ascii(buffer, typed ? "]]" : "]", limit);
    return limit;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    if (!value2->is(TYPE_VECTOR)) return -2;
    Cell a = *value1, b = *value2;
    int32_t ha = head_of(&a), hb = head_of(&b);
    // Sameness is the same buffer at the same head; equal contents elsewhere do not count.
    if (op == actions::SAME) return a.data2 == b.data2 && ha == hb ? 0 : -1;
    bool sorting = actions::is_sort_op(op);
    if (a.data3 != b.data3) {
        // A search passes over a vector of another element type as unequal instead of raising.
        if (op == actions::FIND) return 1;
        // a sort orders vectors of different kinds of elements by that kind
        if (sorting) return a.data3 < b.data3 ? -1 : 1;
        fire("script", "not-same-type");
    }
    View va = view_of(&a), vb = view_of(&b);
    int32_t la = va.full() - ha, lb = vb.full() - hb;
    bool equality = actions::is_equality_op(op);
    // For equality, different lengths settle it without reading an element. An ordering goes on,
    // and a common prefix puts the shorter first: 1 2 comes before 1 2 3.
    if (equality && la != lb) return 1;
    int32_t n = std::min(la, lb);
    bool floats = float_elements(va.elem);
    for (int32_t i = 0; i < n; i++) {
        // Elements are compared by value, so vectors of different widths can be equal.
        Cell x = get_value(va.at(ha + i), va.unit, va.elem), y = get_value(vb.at(hb + i), vb.unit, vb.elem);
        if (floats) {
            double p = x.get_float(), q = y.get_float();
            // NaN equals nothing; an ordering stops at it, and a sort puts
            // it after every number as it does a float! NaN
            if (p != p || q != q) {
                if (sorting && (p != p) != (q != q)) return p != p ? 1 : -1;
                if (sorting) continue;
                return equality ? 1 : 0;
            }
            if (p != q) return p < q ? -1 : 1;
        } else if (int_of(x) != int_of(y)) {
            // Compared rather than subtracted, as the difference of two 32-bit integers can
            // overflow.
            return int_of(x) < int_of(y) ? -1 : 1;
        }
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Serves both append and insert, told apart by the append flag. part limits how many values are
// taken from value, not what happens in the series.
Cell* insert(Cell* series, Cell* value, int32_t part, bool, int32_t dup, bool append) {
    gc::Rooted vec(*series);
    std::vector<Cell> values = values_of(value, part);
    View v = view_of(vec.get());
    int32_t full = v.full();
    int32_t head = std::clamp(int32_t(vec->data1), 0, full);  // a head past the tail reads as the tail
    vec->data1 = uint32_t(head);
    int32_t count = checked_count(values.size(), dup, full, v.unit);
    // Nothing to write: the owner hears of no change, and only the clamped head is stored.
    if (count == 0) {
        *series = vec.cell;
        return series;
    }
    for (const Cell& c : values)
        check_fits(&c, v.elem, v.unit);
    int32_t at = append ? full : head;
    series::Notify ev(vec.get(), append ? series::Event::APPEND : series::Event::INSERT, at, count);
    v = view_of(vec.get());
    // Room is made after the notice, not before, because the handler may have changed the buffer
    // or its length.
    Buffer* b = room(v.node, uint64_t(count) * uint32_t(v.unit));
    full = v.full();
    // the owner's handler may have changed the vector: an append goes at its tail as it is now
    at = append ? full : std::min(at, full);
    // Inserting 7 8 twice at head 1 of 1 2 3 gives a count of 4: 2 3 move from index 1 to 5 and
    // the vector becomes 1 7 8 7 8 2 3. An append moves no bytes.
    std::memmove(v.at(at + count), v.at(at), size_t(full - at) * uint32_t(v.unit));
    b->tail += uint32_t(count) * uint32_t(v.unit);
    write_values(v.at(at), v, values, uint32_t(count / int32_t(values.size())));
    ev.done(at, count);
    // An insert leaves the head just past what it wrote; an append leaves it where it was.
    if (!append) vec->data1 = uint32_t(at + count);
    *series = vec.cell;
    return series;
}

Cell* change(Cell* series, Cell* value, int32_t part, bool, int32_t dup) {
    gc::Rooted vec(*series);
    View v = view_of(vec.get());
    int32_t full = v.full();
    int32_t head = std::clamp(int32_t(vec->data1), 0, full);
    vec->data1 = uint32_t(head);
    // All the values are taken, because part here counts the elements to replace in the vector.
    std::vector<Cell> values = values_of(value, -1);
    for (const Cell& c : values)
        check_fits(&c, v.elem, v.unit);
    int32_t written = checked_count(values.size(), dup, full, v.unit);
    int32_t left = full - head;
    // Without a part, as many elements are replaced as are written, but never more than follow the
    // head. A part of 0 replaces none and so inserts.
    int32_t replaced = std::min(part >= 0 ? part : written, left);
    series::Notify ev(vec.get(), series::Event::CHANGE, head, written);
    v = view_of(vec.get());
    full = v.full();
    head = std::min(head, full);
    replaced = std::min(replaced, full - head);
    if (written > replaced) room(v.node, uint64_t(written - replaced) * uint32_t(v.unit));
    // Looked up after room, which may have put another buffer in place.
    Buffer* b = v.buf();
    int32_t rest = full - head - replaced;
    // Changing 1 2 3 4 5 at head 1 to 9 9 with a part of 3 writes 2 and replaces 3, so the rest is
    // 1: the 5 moves from index 4 to 3, the tail falls to 4 elements and 1 9 9 5 remains.
    std::memmove(v.at(head + written), v.at(head + replaced), size_t(rest) * uint32_t(v.unit));
    b->tail = b->offset + uint32_t(head + written + rest) * uint32_t(v.unit);
    // The test also keeps an empty list of values from dividing by zero.
    if (written > 0) write_values(v.at(head), v, values, uint32_t(written / int32_t(values.size())));
    ev.done(head, written);
    // the owner's handler after the change may have moved the vector: its length is read afresh
    vec->data1 = uint32_t(std::min(head + written, view_of(vec.get()).full()));
    *series = vec.cell;
    return series;
}

void init() {
    ActionList a;
    // These actions come from the parent type, string!, and work on a vector as on a series.
    for (int slot : {A_RANDOM, A_REFLECT, A_EVAL_PATH, A_AT, A_BACK, A_CLEAR, A_COPY, A_FIND, A_HEAD, A_HEAD_Q,
                     A_INDEX_Q, A_LENGTH_Q, A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE, A_REVERSE, A_SELECT, A_SORT,
                     A_SKIP, A_TAIL, A_TAIL_Q, A_TAKE, A_MODIFY})
        a.inherit(slot);
    a.set<A_MAKE>(&make)
        .set<A_FORM>(&form)
        .set<A_MOLD>(&mold)
        .set<A_COMPARE>(&compare)
        .set<A_ADD>(&add)
        .set<A_DIVIDE>(&divide)
        .set<A_MULTIPLY>(&multiply)
        .set<A_REMAINDER>(&remainder)
        .set<A_SUBTRACT>(&subtract)
        .set<A_AND_T>(&and_t)
        .set<A_OR_T>(&or_t)
        .set<A_XOR_T>(&xor_t)
        .set<A_APPEND>(&insert)
        .set<A_CHANGE>(&change)
        .set<A_INSERT>(&insert);
    datatype::register_type(TYPE_VECTOR, TYPE_STRING, "vector!", a);
    // The hook gets do_math_vector rather than do_math, since only the former handles a number on
    // the left.
    extended::vector_do_math = &do_math_vector;
}

}  // namespace kro::vector
