/*
 * Gives char! its conversions, arithmetic, text output and ordering, and hands them to the type
 * registry through init. Arithmetic reads its two arguments from the data stack, runs in the
 * 32-bit core of integer! and writes only the number back into the first argument, so its header
 * stays that of a char!. Conversion takes a number, the first character of a text or the first
 * UTF-8 sequence of a binary. Arithmetic and numeric conversion refuse numbers outside 0 to
 * MAX_CODE_POINT, but push and make_in check nothing, so their callers must bring a valid code
 * point.
 */
#include "datatypes/char.hpp"

#include <cmath>

#include "datatypes/block.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/string.hpp"
#include "foundation/fire.hpp"
#include "foundation/memory.hpp"
#include "foundation/registry.hpp"
#include "foundation/unicode.hpp"
#include "interpreter/stack.hpp"

namespace kro::charx {

namespace {

Cell datatype_of(Type t) { return Cell{uint32_t(TYPE_DATATYPE), uint32_t(t), 0, 0}; }

bool text_type(Type t) {
    return t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL ||
           t == TYPE_REF;
}

[[noreturn]] void overflow() { fire("math", "overflow"); }

}  // namespace

Cell* push(uint32_t cp) {
    Cell* c = stack::push_cell();
    *c = make(cp);
    return c;
}

Cell* make_in(Cell* blk, uint32_t cp) {
    Cell* c = block::add_cell(blk);
    *c = make(cp);
    return c;
}

// Worked through: #"a" + 1 is 97 + 1 = 98 and becomes #"b", while #"a" - 98 gives -1 and raises
// the overflow. On this integer path the left cell is written only after the last check has
// passed.
Cell* do_math(int32_t op) {
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    int32_t value;
    switch (right->type()) {
        case TYPE_CHAR:
        case TYPE_INTEGER:
            value = integer::get(right);
            break;
        case TYPE_FLOAT: {
            // truncated toward zero; NaN and values beyond 32 bits have no code point to give
            double d = right->get_float();
            // The cast truncates, so the lower bound lies one below the 32-bit range:
            // -2147483648.5 still becomes -2147483648. The test is negated so that a NaN, for
            // which both comparisons are false, is refused before a cast that is undefined for it.
            if (!(d > -2147483649.0 && d < 2147483648.0)) overflow();
            value = int32_t(d);
            break;
        }
        case TYPE_VECTOR: {
            // The vector goes ahead of the char! here, the reverse of their order on the stack.
            Cell* r = extended::need(extended::vector_do_math)(op, right, left);
            stack::set_last(r);
            return stack::arguments;
        }
        default: {
            Cell dt = datatype_of(right->type());
            fire("script", "invalid-type", &dt);
        }
    }
    // add, subtract and multiply get a scratch cell: an overflow turns it into a float!
    Cell scratch = integer::make(0);
    bool checked = op == integer::OP_ADD || op == integer::OP_SUBTRACT || op == integer::OP_MULTIPLY;
    int32_t r = integer::do_math_op(integer::get(left), value, op, checked ? &scratch : nullptr);
    // The type of scratch is the signal: r on its own cannot tell a true result from one that did
    // not fit 32 bits.
    if (checked && !scratch.is(TYPE_INTEGER)) overflow();
    if (r < 0 || uint32_t(r) > MAX_CODE_POINT) overflow();
    left->data2 = uint32_t(r);
    return left;
}

namespace {

// A code point as it appears between the quotes of a char! literal: caret
// escapes for the control characters, the double quote, the caret and DEL;
// "^(hex)" for 0x1E, 0x80-0x9F, the surrogates 0xD800-0xDFFF (which have no
// UTF-8 form that loads back) and, with all, everything above 0x7F.
void append_escaped(Cell* buffer, uint32_t cp, bool all) {
    // 0x1E cannot take the caret form used below: 0x1E + 0x40 is 0x5E, which would write ^^, the
    // escape of the caret itself.
    if (cp == 0x1E || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF) || (all && cp > 0x7F)) {
        char hex[16];
        int n = 0;
        uint32_t v = cp;
        do {
            // Digits come out lowest first and are written back from the end: 0x1E stores E, then
            // 1, and gives ^(1E). Each is passed with a length of 1, since hex has no terminating
            // zero.
            hex[n++] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        } while (v);
        string::concatenate_ascii(buffer, "^(");
        while (n) string::concatenate_ascii(buffer, &hex[--n], 1);
        string::concatenate_ascii(buffer, ")");
        return;
    }
    char escape = 0;
    // Adding 0x40 gives the caret letter: 0 is written ^@ and 1 is written ^A.
    if (cp < 0x20) escape = cp == 0x09 ? '-' : cp == 0x0A ? '/' : char(cp + 0x40);
    else if (cp == 0x22) escape = '"';
    else if (cp == 0x5E) escape = '^';
    else if (cp == 0x7F) escape = '~';
    if (escape) {
        char text[2] = {'^', escape};
        string::concatenate_ascii(buffer, text, 2);
        return;
    }
    string::append_code_point(buffer, cp);
}

[[noreturn]] void bad_to(const Cell* spec) {
    Cell dt = datatype_of(TYPE_CHAR);
    fire("script", "bad-to-arg", &dt, spec);
}

// One UTF-8 character from the head of a binary; a broken sequence gives 0xFFFE.
uint32_t binary_char(const Cell* bin) {
    memory::Buffer* b = memory::buffer_of(bin->data2);
    uint32_t start = b->offset + bin->data1;
    // A head at or past the tail counts as no bytes, which keeps the unsigned subtraction from
    // wrapping.
    uint32_t n = start < b->tail ? b->tail - start : 0;
    if (n == 0) bad_to(bin);  // no byte to decode
    const uint8_t* p = b->data() + start;
    uint8_t lead = p[0];
    if (lead < 0x80) return lead;
    int size = unicode::utf8_char_size(lead);
    // The leads F8-FF announce four bytes yet start no sequence the decoder takes.
    if (size == 0 || lead >= 0xF8 || uint32_t(size) > n) return 0xFFFE;
    // The mask keeps the payload bits of the lead byte. For C3 A9 the size is 2, 0x7F >> 2 is 0x1F
    // and leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9. Bytes after this sequence are
    // ignored.
    uint32_t cp = lead & (0x7F >> size);
    for (int i = 1; i < size; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFE;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // DC00-DCFF is the one block of surrogates that text loading refuses.
    if (size == 3 && cp >= 0xDC00 && cp <= 0xDCFF) return 0xFFFE;
    return cp > MAX_CODE_POINT ? 0xFFFE : cp;
}

uint32_t text_char(const Cell* str) {
    memory::Buffer* b = memory::buffer_of(str->data2);
    int unit = b->unit();
    // data1 counts characters, so it is scaled to bytes: index 3 with 2-byte units starts 6 bytes
    // after the offset.
    uint32_t start = b->offset + str->data1 * uint32_t(unit);
    if (start >= b->tail) bad_to(str);
    return string::get_char(b->data() + start, unit);
}

// Serves both make and to. proto is overwritten only once spec has been read and accepted, so a
// failed conversion leaves it as it was.
Cell* to(Cell* proto, Cell* spec, int32_t) {
    uint32_t cp;
    Type t = spec->type();
    switch (t) {
        case TYPE_CHAR:
        case TYPE_INTEGER: {
            int32_t v = integer::get(spec);
            if (v < 0 || uint32_t(v) > MAX_CODE_POINT) fire("script", "out-of-range", spec);
            cp = uint32_t(v);
            break;
        }
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            // Truncation comes before the range test: -0.5 becomes negative zero, passes and gives
            // code point 0, while -1.0 is refused. A NaN fails the comparisons and is refused too.
            double d = std::trunc(spec->get_float());
            if (!(d >= 0.0 && d <= double(MAX_CODE_POINT))) fire("script", "out-of-range", spec);
            cp = uint32_t(d);
            break;
        }
        case TYPE_BINARY:
            cp = binary_char(spec);
            break;
        default:
            if (!text_type(t)) bad_to(spec);
            cp = text_char(spec);
            break;
    }
    *proto = make(cp);
    return proto;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    string::append_code_point(buffer, value->data2);
    return limit - 1;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
    string::concatenate_ascii(buffer, "#\"");
    append_escaped(buffer, value->data2, all);
    string::concatenate_ascii(buffer, "\"");
    return limit - 4;
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
    // Under these ops a value of another type differs at once, even an integer! with the same
    // number. Under the others #"a" and 97 compare as 0.
    if ((op == 2 || op == 9 || op == 12) && !b->is(TYPE_CHAR)) return 1;
    if (!b->is(TYPE_CHAR) && !b->is(TYPE_INTEGER)) return -2;
    int32_t x = integer::get(a), y = integer::get(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

Cell* add() { return do_math(integer::OP_ADD); }
Cell* subtract() { return do_math(integer::OP_SUBTRACT); }
Cell* multiply() { return do_math(integer::OP_MULTIPLY); }
Cell* divide() { return do_math(integer::OP_DIVIDE); }
Cell* remainder() { return do_math(integer::OP_REMAINDER); }
Cell* or_t() { return do_math(integer::OP_OR); }
Cell* and_t() { return do_math(integer::OP_AND); }
Cell* xor_t() { return do_math(integer::OP_XOR); }

}  // namespace

void init() {
    ActionList a;
    a.set<A_MAKE>(&to).set<A_TO>(&to).set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_COMPARE>(&compare);
    a.set<A_ADD>(&add).set<A_DIVIDE>(&divide).set<A_MULTIPLY>(&multiply).set<A_REMAINDER>(&remainder);
    a.set<A_SUBTRACT>(&subtract).set<A_AND_T>(&and_t).set<A_OR_T>(&or_t).set<A_XOR_T>(&xor_t);
    // These four are left to the parent, integer!, and do not come through do_math here.
    a.inherit(A_RANDOM).inherit(A_ABSOLUTE).inherit(A_EVEN_Q).inherit(A_ODD_Q);
    datatype::register_type(TYPE_CHAR, TYPE_INTEGER, "char!", a);
}

}  // namespace kro::charx
