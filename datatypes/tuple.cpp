/*
 * Builds, computes with, compares and prints short byte sequences that live wholly inside one
 * cell. Conversions from blocks, text, issues and binaries fill a local cell and copy it out last,
 * so an error raised midway leaves the target as it was. Arithmetic takes the two cells at the
 * head of the call's arguments and leaves its result in the first. Path reads answer through one
 * shared static cell, which the next read overwrites. Bytes past the length must stay zero, since
 * seeding the random generator reads the payload words whole.
 */
#include "datatypes/tuple.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "datatypes/block.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/scalar_path.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/fire.hpp"
#include "foundation/memory.hpp"
#include "foundation/registry.hpp"
#include "interpreter/stack.hpp"
#include "io/lexer_values.hpp"
#include "io/random.hpp"

namespace kro::tuple {

namespace {

Cell datatype_of(Type t) { return Cell{uint32_t(TYPE_DATATYPE), uint32_t(t), 0, 0}; }
Cell word_of(const char* name) { return Cell{uint32_t(TYPE_WORD), 0, uint32_t(symbol::make(name)), uint32_t(-1)}; }

[[noreturn]] void invalid_type(const Cell* v) {
    Cell dt = datatype_of(v->type());
    fire("script", "invalid-type", &dt);
}

[[noreturn]] void bad_to(const Cell* spec) {
    Cell dt = datatype_of(TYPE_TUPLE);
    fire("script", "bad-to-arg", &dt, spec);
}

// Takes 64 bits so that a result beyond 32 bits still saturates: 200 * 100000000 gives 255, not a
// wrapped byte.
uint8_t clamp_byte(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Where path reads leave the byte: the caller copies it at once.
Cell path_result{uint32_t(TYPE_NONE), 0, 0, 0};

}  // namespace

// Bytes 0-3, 4-7 and 8-11 sit in data1, data2 and data3, lowest first: i = 5 replaces bits 8-15 of
// data2. The length is not consulted, so a caller may write bytes first and set the length
// afterwards; i must be within 0..11.
void set_byte(Cell* c, int32_t i, uint8_t b) {
    uint32_t* w = i < 4 ? &c->data1 : i < 8 ? &c->data2 : &c->data3;
    uint32_t shift = 8 * uint32_t(i & 3);
    *w = (*w & ~(0xFFu << shift)) | (uint32_t(b) << shift);
}

// Changes only the four length bits and does not clamp n, so callers must pass 3 to 12.
void set_length(Cell* c, int32_t n) { c->header = (c->header & ~LENGTH_MASK) | (uint32_t(n) << LENGTH_SHIFT); }

Cell make_empty(int32_t n) {
    // An empty source therefore becomes 0.0.0.
    n = std::clamp(n, MIN_LENGTH, MAX_LENGTH);
    return Cell{uint32_t(TYPE_TUPLE) | (uint32_t(n) << LENGTH_SHIFT), 0, 0, 0};
}

Cell* make_at_ints(Cell* c, int32_t count, const int32_t* values) {
    count = std::clamp(count, 0, MAX_LENGTH);
    Cell t = make_empty(count);
    // The cast keeps the low byte and does not saturate: 300 becomes 44.
    for (int32_t i = 0; i < count; i++) set_byte(&t, i, uint8_t(values[i]));
    *c = t;
    return c;
}

// The words are stored as given while n is clamped, so the caller must leave the bytes past the
// length zero.
Cell* push(int32_t n, uint32_t w1, uint32_t w2, uint32_t w3) {
    Cell* c = stack::push_cell();
    *c = make_empty(n);
    c->data1 = w1;
    c->data2 = w2;
    c->data3 = w3;
    return c;
}

Cell* make_rgba(Cell* c, int32_t r, int32_t g, int32_t b, int32_t a) {
    const int32_t v[4] = {r, g, b, a};
    // With a of -1 the count is 3, so the -1 in v[3] is not read.
    return make_at_ints(c, a == -1 ? 3 : 4, v);
}

Cell* from_binary(const Cell* bin, Cell* c) {
    memory::Buffer* b = memory::buffer_of(bin->data2);
    uint32_t start = b->offset + bin->data1;
    // A position at or past the tail gives no bytes instead of letting the unsigned subtraction
    // wrap; the result is then 0.0.0.
    uint32_t n = start < b->tail ? b->tail - start : 0;
    if (n > uint32_t(MAX_LENGTH)) n = MAX_LENGTH;
    Cell t = make_empty(int32_t(n));
    for (uint32_t i = 0; i < n; i++) set_byte(&t, int32_t(i), b->data()[start + i]);
    *c = t;
    return c;
}

Cell* from_issue(const Cell* issue, Cell* c) {
    std::string_view name = symbol::name(int32_t(issue->data2));
    size_t n = name.size();
    // Checking the length first keeps the loop below within the eight entries of digits.
    if (n != 3 && n != 6 && n != 8) fire("script", "invalid-data", issue);
    uint8_t digits[8];
    for (size_t i = 0; i < n; i++) {
        // only ASCII hexadecimal digits: a byte of a wider character is never one
        uint8_t ch = uint8_t(name[i]);
        if (ch >= '0' && ch <= '9') digits[i] = uint8_t(ch - '0');
        else if (ch >= 'a' && ch <= 'f') digits[i] = uint8_t(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F') digits[i] = uint8_t(ch - 'A' + 10);
        else fire("script", "invalid-data", issue);
    }
    Cell t = make_empty(n == 8 ? 4 : 3);
    for (int32_t i = 0; i < length(&t); i++) {
        // A single digit d is doubled as d * 16 + d, which is d * 17: F gives 255, A gives 170.
        // Otherwise byte i comes from digits 2i and 2i + 1.
        uint8_t v = n == 3 ? uint8_t(digits[i] * 17) : uint8_t(digits[2 * i] * 16 + digits[2 * i + 1]);
        set_byte(&t, i, v);
    }
    *c = t;
    return c;
}

bool zero_q(const Cell* c) {
    for (int32_t i = 0; i < length(c); i++)
        if (byte_at(c, i)) return false;
    return true;
}

// At least one of the two operands must be a tuple. The code is both the index into names and the
// selector of the operation, so the two orders must agree.
void do_math(int32_t op) {
    static const char* const names[] = {"add", "subtract", "multiply", "divide", "remainder", "or~", "and~", "xor~"};
    if (op < 0 || op > 7) rt_error::no_switch_match();
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    // n % t divides n by each byte: the operands trade places, the remainder not
    bool reversed = false;
    if (!left->is(TYPE_TUPLE)) {
        if (op == integer::OP_SUBTRACT || op == integer::OP_DIVIDE) {
            Cell w = word_of(names[op]);
            Cell dt = datatype_of(left->type());
            fire("script", "not-related", &w, &dt);
        }
        // From here on left is the tuple, so only the type of right remains to be told apart. 100
        // % 7.8.9 sets reversed and gives 2.4.1.
        std::swap(*left, *right);
        reversed = op == integer::OP_REMAINDER;
    }
    // Works in a copy because the loops still read left, and a zero divisor met midway must not
    // leave half a result there.
    Cell result = *left;
    int32_t n = length(left);
    Type rt = right->type();
    if (rt == TYPE_FLOAT || rt == TYPE_PERCENT) {
        double f = right->get_float();
        for (int32_t i = 0; i < n; i++) {
            double b = double(byte_at(left, i));
            double r = reversed ? floatx::do_math_op(f, b, op) : floatx::do_math_op(b, f, op);
            // truncated, then clamped (NaN counts as 0)
            set_byte(&result, i, r >= 255.0 ? 255 : r > 0.0 ? uint8_t(r) : 0);
        }
    } else if (rt == TYPE_INTEGER || rt == TYPE_TUPLE) {
        bool tuple = rt == TYPE_TUPLE;
        int32_t rn = tuple ? length(right) : n;
        int32_t len = std::max(n, rn);
        for (int32_t i = 0; i < len; i++) {
            int64_t a = i < n ? byte_at(left, i) : 0;
            int64_t b = tuple ? (i < rn ? byte_at(right, i) : 0) : integer::get(right);
            if (reversed) std::swap(a, b);
            int64_t r;
            switch (op) {
                case integer::OP_ADD: r = a + b; break;
                case integer::OP_SUBTRACT: r = a - b; break;
                case integer::OP_MULTIPLY: r = a * b; break;
                case integer::OP_DIVIDE:
                case integer::OP_REMAINDER:
                    if (b == 0) fire("math", "zero-divide");
                    r = op == integer::OP_DIVIDE ? a / b : a % b;
                    break;
                case integer::OP_OR: r = int32_t(a) | int32_t(b); break;
                case integer::OP_AND: r = int32_t(a) & int32_t(b); break;
                default: r = int32_t(a) ^ int32_t(b); break;
            }
            // Negative results stop at 0: 1.2.3 - 2 gives 0.0.1.
            set_byte(&result, i, clamp_byte(r));
        }
        // The loop may have written bytes past the old length; only now does the length cover
        // them.
        set_length(&result, len);
    } else {
        invalid_type(right);
    }
    *left = result;
}

// Each turn reads one component, then either stops at the end of the text or demands a dot. A dot
// at the very end starts a turn that finds no digit and fails.
int32_t from_text(const uint8_t* text, size_t len, Cell* out) {
    Cell t = make_empty(MIN_LENGTH);
    int32_t count = 0;
    size_t i = 0;
    for (;;) {
        // Reached with a full count only when a dot follows the twelfth component, so a thirteenth
        // is refused before it could be written past the payload.
        if (count == MAX_LENGTH) return TYPE_TUPLE;
        int32_t v = 0;
        size_t start = i;
        while (i < len && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + (text[i] - '0');
            // Tested after each digit, so a long run of digits cannot overflow v. Leading zeros
            // pass: 007 is 7.
            if (v > 255) return TYPE_TUPLE;
            i++;
        }
        if (i == start) return TYPE_TUPLE;  // an empty component
        set_byte(&t, count++, uint8_t(v));
        if (i == len) break;
        if (text[i] != '.') return TYPE_TUPLE;
        i++;
    }
    if (count < MIN_LENGTH) return TYPE_TUPLE;
    // t started with length 3 whatever was written into it, so the true count goes in last.
    set_length(&t, count);
    *out = t;
    return 0;
}

Cell* make(Cell* proto, Cell* spec, int32_t) {
    Type t = spec->type();
    Cell result = make_empty(MIN_LENGTH);
    if (t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH) {
        int32_t n = block::length(spec);
        // A longer block is refused, not cut, while a shorter one is padded: [1 2] gives 1.2.0.
        if (n > MAX_LENGTH) bad_to(spec);
        result = make_empty(n);
        for (int32_t i = 0; i < n; i++) {
            const Cell* item = block::at(spec, i);
            int64_t v;
            if (item->is(TYPE_INTEGER)) {
                v = integer::get(item);
            } else if (item->is(TYPE_CHAR)) {
                v = item->data2;
            } else if (item->is(TYPE_FLOAT)) {
                double d = item->get_float();
                // The limits apply before truncation, so -0.5 becomes 0 and 255.9 becomes 255.
                // Writing the test negated also refuses NaN, whose conversion to an integer is
                // undefined.
                if (!(d > -1.0 && d < 256.0)) bad_to(spec);
                v = int64_t(d);
            } else {
                bad_to(spec);
            }
            if (v < 0 || v > 255) bad_to(spec);
            set_byte(&result, i, uint8_t(v));
        }
    } else if (series::is_text_kind(t)) {
        std::string text = string::to_utf8(spec);
        size_t a = text.find_first_not_of(" \t\r\n");
        size_t b = text.find_last_not_of(" \t\r\n");
        // Text of blanks alone gives an empty view, which from_text refuses. The view points into
        // text, so text must outlive the call below.
        std::string_view trimmed = a == std::string::npos ? std::string_view() : std::string_view(text).substr(a, b - a + 1);
        if (from_text(reinterpret_cast<const uint8_t*>(trimmed.data()), trimmed.size(), &result)) bad_to(spec);
    } else if (t == TYPE_ISSUE) {
        from_issue(spec, &result);
    } else if (t == TYPE_BINARY) {
        from_binary(spec, &result);
    } else if (t == TYPE_TUPLE) {
        result = *spec;
        // Keeps the type and the length and drops every other header flag of the source cell.
        result.header &= TYPE_MASK | LENGTH_MASK;
    } else {
        bad_to(spec);
    }
    *proto = result;
    return proto;
}

namespace {

// ---- actions --------------------------------------------------------------------------

Cell* random_tuple(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // The seed has to be taken before unset overwrites the cell.
        random::seed(value->data1 ^ value->data2 ^ value->data3);
        *value = unset::value;
        return value;
    }
    for (int32_t i = 0; i < length(value); i++) {
        uint8_t b = byte_at(value, i);
        // A zero byte stays zero without drawing a number.
        set_byte(value, i, b ? uint8_t(random::range(secure, b + 1) - 1) : 0);
    }
    return value;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    std::string text;
    for (int32_t i = 0; i < length(value); i++) {
        if (i) text += '.';
        text += integer::to_text(byte_at(value, i));
    }
    string::concatenate_ascii(buffer, text.data(), int32_t(text.size()));
    return limit - int32_t(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
    return form(value, buffer, part, limit);
}

// The 0-based byte an index names: an integer! within 1..length.
int32_t byte_index(const Cell* tuple, const Cell* index) {
    if (!index->is(TYPE_INTEGER)) invalid_type(index);
    int32_t n = integer::get(index);
    // The bound is the current length, not the capacity: index 4 of 1.2.3 is out of range, so a
    // path write cannot lengthen a tuple.
    if (n < 1 || n > length(tuple)) fire("script", "out-of-range", index);
    return n - 1;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell* grandparent, Cell* path_item, int32_t,
                bool, bool, bool, bool event) {
    if (!value) {
        path_result = integer::make(byte_at(parent, byte_index(parent, element)));
        return &path_result;
    }
    // Both types and then the range are checked before the cell changes, so a refused write leaves
    // the tuple intact.
    if (!element->is(TYPE_INTEGER)) invalid_type(element);
    if (!value->is(TYPE_INTEGER) && !value->is(TYPE_NONE)) invalid_type(value);
    int32_t i = byte_index(parent, element);
    // The notification below needs the value from before the write.
    Cell old = *parent;
    if (value->is(TYPE_INTEGER)) {
        // 300 is stored as 255, yet the action answers the 300 it was given.
        set_byte(parent, i, clamp_byte(integer::get(value)));
    } else {
        // none cuts the tuple before that byte, keeping at least three
        for (int32_t k = i; k < MAX_LENGTH; k++) set_byte(parent, k, 0);
        set_length(parent, std::max(i, MIN_LENGTH));
    }
    if (event) scalar_path::changed(grandparent, path_item, parent, &old);
    return value;
}

// Answers -2 when the other value is not a tuple. Otherwise the first differing byte decides, a
// missing byte counting as 0, so 1.2.3 comes before 1.2.3.1.
int32_t compare(Cell* a, Cell* b, int32_t op) {
    if (!b->is(TYPE_TUPLE)) return -2;
    // 1.2.3 equals 1.2.3.0 but is not the same value: sameness counts the bytes too
    if (op == 9 && length(a) != length(b)) return 1;
    int32_t n = std::max(length(a), length(b));
    for (int32_t i = 0; i < n; i++) {
        uint8_t x = i < length(a) ? byte_at(a, i) : 0, y = i < length(b) ? byte_at(b, i) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Cell* complement(Cell* v) {
    // Stopping at the length keeps the unused bytes zero: 1.2.3 becomes 254.253.252.
    for (int32_t i = 0; i < length(v); i++) set_byte(v, i, uint8_t(~byte_at(v, i)));
    return v;
}

int32_t length_q(Cell* v) { return length(v); }

Cell* pick(Cell* series, int32_t index, Cell* boxed) {
    Cell n = integer::make(index);
    // The boxed value wins over the plain index when given, so it goes through the same type check
    // as a path element.
    int32_t i = byte_index(series, boxed ? boxed : &n);
    *series = integer::make(byte_at(series, i));
    return series;
}

Cell* reverse(Cell* series, Cell* part, Cell* skip) {
    int32_t len = length(series);
    if (part) {
        if (!part->is(TYPE_INTEGER)) {
            Cell w = word_of("part");
            fire("script", "invalid-refine-arg", &w, part);
        }
        // A count beyond the end is cut to the length, and a negative one becomes 0, which
        // reverses nothing.
        len = std::clamp(integer::get(part), 0, len);
    }
    int32_t size = 1;
    if (skip) {
        if (!skip->is(TYPE_INTEGER) || integer::get(skip) < 1) fire("script", "out-of-range", skip);
        size = integer::get(skip);
        // Only whole records can trade places, so the reversed part must be a multiple of the
        // record size.
        if (len % size != 0) {
            Cell w = word_of("skip");
            fire("script", "invalid-refine-arg", &w, skip);
        }
    }
    Cell src = *series;
    int32_t records = len / size;
    // Records change places while the bytes inside each keep their order: 1.2.3.4.5.6 in records
    // of 2 gives 5.6.3.4.1.2. Reading from the copy src matters, as the early writes replace bytes
    // that later turns still need.
    for (int32_t r = 0; r < records; r++)
        for (int32_t k = 0; k < size; k++) set_byte(series, r * size + k, byte_at(&src, (records - 1 - r) * size + k));
    return series;
}

// The operation is a template parameter so that each action slot gets its own function without
// arguments; the operands come from the stack.
template <int32_t OP>
Cell* math() {
    do_math(OP);
    return stack::arguments;
}

// The tokenizer's entry for tuple literals (it only checks when out is null).
int load_literal(lexer::Token& t, Cell* out) {
    Cell v;
    int32_t e = from_text(t.start, size_t(t.end - t.start), &v);
    if (e == 0 && out) *out = v;
    return e;
}

}  // namespace

void init() {
    ActionList a;
    // Make and to share one function, so both accept the same values and raise the same errors.
    a.set<A_MAKE>(&make).set<A_RANDOM>(&random_tuple).set<A_TO>(&make);
    a.set<A_FORM>(&form).set<A_MOLD>(&mold).set<A_EVAL_PATH>(&eval_path).set<A_COMPARE>(&compare);
    a.set<A_ADD>(&math<integer::OP_ADD>).set<A_SUBTRACT>(&math<integer::OP_SUBTRACT>);
    a.set<A_MULTIPLY>(&math<integer::OP_MULTIPLY>).set<A_DIVIDE>(&math<integer::OP_DIVIDE>);
    a.set<A_REMAINDER>(&math<integer::OP_REMAINDER>);
    a.set<A_AND_T>(&math<integer::OP_AND>).set<A_OR_T>(&math<integer::OP_OR>).set<A_XOR_T>(&math<integer::OP_XOR>);
    a.set<A_COMPLEMENT>(&complement).set<A_LENGTH_Q>(&length_q).set<A_PICK>(&pick).set<A_REVERSE>(&reverse);
    datatype::register_type(TYPE_TUPLE, 0, "tuple!", a);
    extended::tuple_do_math = &do_math;
    lexer::set_maker(lexer::T_TUPLE, &load_literal);
}

}  // namespace kro::tuple
