#include "datatypes/base_codecs.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "datatypes/binary.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_text.hpp"
#include "foundation/fire.hpp"
#include "foundation/memory.hpp"
#include "foundation/unicode.hpp"

namespace kro::binary {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char BASE58_ALPHABET[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr uint8_t SKIP = 0x40;
constexpr uint8_t BAD = 0x80;

// Decoding tables over the ASCII code points.
struct Tables {
    std::array<uint8_t, 128> hex{}, b64{}, b58{};
    constexpr Tables() {
        for (int i = 0; i < 128; i++) {
            hex[i] = 0xFF;
            b64[i] = BAD;
            b58[i] = BAD;
        }
        for (int i = 0; i < 10; i++) hex['0' + i] = uint8_t(i);
        for (int i = 0; i < 6; i++) {
            hex['A' + i] = uint8_t(10 + i);
            hex['a' + i] = uint8_t(10 + i);
        }
        for (int i = 0; i < 64; i++) b64[uint8_t(BASE64_ALPHABET[i])] = uint8_t(i);
        for (int i = 0; i < 58; i++) b58[uint8_t(BASE58_ALPHABET[i])] = uint8_t(i);
        for (int c : {8, 9, 10, 12, 13, 32, 39}) {
            b64[c] = SKIP;
            b58[c] = SKIP;
        }
    }
};
constexpr Tables TABLES;

// Reads a text of code points of one unit size, with ";" comments skipped.
class Reader {
public:
    Reader(const uint8_t* text, uint32_t count, int unit) : text_(text), count_(count), unit_(unit) {
        string::detail::check_unit(unit);
    }
    // The next code point outside comments, or false at the end.
    bool next(uint32_t* cp) {
        while (i_ < count_) {
            uint32_t c = string::get_char(text_ + uint64_t(i_++) * uint32_t(unit_), unit_);
            if (c != ';') {
                *cp = c;
                return true;
            }
            while (i_ < count_ && string::get_char(text_ + uint64_t(i_) * uint32_t(unit_), unit_) != '\n') i_++;
            if (i_ < count_) i_++;  // past the line feed
        }
        return false;
    }

private:
    const uint8_t* text_;
    uint32_t count_;
    int unit_;
    uint32_t i_ = 0;
};

Cell* answer(const std::vector<uint8_t>& bytes, Cell* out) {
    *out = of_bytes(bytes);
    return out;
}

Cell* answer_none(Cell* out) {
    *out = none::value;
    return out;
}

}  // namespace

// ---- encoders ---------------------------------------------------------------------------

uint8_t* encode_2(uint8_t* out, const uint8_t* in, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        for (int bit = 7; bit >= 0; bit--) *out++ = uint8_t('0' + ((in[i] >> bit) & 1));
    return out;
}

uint8_t* encode_16(uint8_t* out, const uint8_t* in, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        *out++ = uint8_t(HEX_DIGITS[in[i] >> 4]);
        *out++ = uint8_t(HEX_DIGITS[in[i] & 15]);
    }
    return out;
}

uint8_t* encode_64(uint8_t* out, const uint8_t* in, uint32_t n) {
    uint32_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) *out++ = uint8_t(BASE64_ALPHABET[(v >> shift) & 63]);
    }
    uint32_t rest = n - i;
    if (rest) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        *out++ = uint8_t(BASE64_ALPHABET[(v >> 18) & 63]);
        *out++ = uint8_t(BASE64_ALPHABET[(v >> 12) & 63]);
        *out++ = rest == 2 ? uint8_t(BASE64_ALPHABET[(v >> 6) & 63]) : uint8_t('=');
        *out++ = '=';
    }
    return out;
}

// Base 58 is a change of radix of the whole number the bytes form. Both ways
// run over limbs: 32-bit ones on the binary side, base 58^5 ones (five digits)
// on the other. Long division made each pass over the number yield one limb,
// so the work grew with the square of the length in dependent divisions;
// here the limbs are split in halves, each half converted, and the high one
// multiplied by the power of the source base that the low half spans: the
// products run by columns without a division, one carry per column.
using Limbs = std::vector<uint32_t>;  // least significant first
constexpr uint64_t DIGITS5 = 58ull * 58 * 58 * 58 * 58;
constexpr size_t DIRECT_LIMBS = 32;  // below this, a limb at a time

inline void trim(Limbs& x) {
    while (!x.empty() && x.back() == 0) x.pop_back();
}

// a * b by columns, limbs of the given base.
template <uint64_t base>
Limbs schoolbook(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
    if (na == 0 || nb == 0) return {};
    Limbs out(na + nb);
    unsigned __int128 carry = 0;
    for (size_t k = 0; k < out.size(); k++) {
        unsigned __int128 acc = carry;
        size_t lo = k >= nb ? k - nb + 1 : 0, hi = k < na ? k : na - 1;
        for (size_t i = lo; i <= hi; i++) acc += uint64_t(a[i]) * b[k - i];
        // a column's sum fits 96 bits: divided a 32-bit part at a time by the
        // constant, which the compiler makes a multiplication
        uint64_t high = uint64_t(acc >> 64), mid = uint64_t(acc >> 32) & 0xFFFFFFFFu, low = uint64_t(acc) & 0xFFFFFFFFu;
        uint64_t q2 = high / base, r = high % base;
        uint64_t cur = (r << 32) | mid, q1 = cur / base;
        r = cur % base;
        cur = (r << 32) | low;
        uint64_t q0 = cur / base;
        out[k] = uint32_t(cur % base);
        carry = ((unsigned __int128)q2 << 64) + ((unsigned __int128)q1 << 32) + q0;
    }
    trim(out);
    return out;
}

// x += y << (shift limbs), then trimmed.
template <uint64_t base>
void add_at(Limbs& x, const Limbs& y, size_t shift) {
    if (x.size() < y.size() + shift) x.resize(y.size() + shift);
    uint64_t carry = 0;
    for (size_t i = 0; i < y.size() || carry; i++) {
        if (shift + i == x.size()) x.push_back(0);
        uint64_t v = uint64_t(x[shift + i]) + (i < y.size() ? y[i] : 0) + carry;
        carry = v >= base;
        x[shift + i] = uint32_t(carry ? v - base : v);
    }
    trim(x);
}

// x -= y, where x >= y.
template <uint64_t base>
void subtract(Limbs& x, const Limbs& y) {
    int64_t borrow = 0;
    for (size_t i = 0; i < x.size() && (i < y.size() || borrow); i++) {
        int64_t v = int64_t(x[i]) - (i < y.size() ? int64_t(y[i]) : 0) - borrow;
        borrow = v < 0;
        x[i] = uint32_t(v < 0 ? v + int64_t(base) : v);
    }
    trim(x);
}

// a * b: halves multiplied three times, not four (Karatsuba) above a size
// where the columns are quicker.
template <uint64_t base>
Limbs multiply(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
    while (na && a[na - 1] == 0) na--;
    while (nb && b[nb - 1] == 0) nb--;
    if (na < 48 || nb < 48) return schoolbook<base>(a, na, b, nb);
    size_t m = std::max(na, nb) / 2;
    if (na <= m || nb <= m) {
        // one side is short: its product with each half of the long one
        const uint32_t *lng = na > nb ? a : b, *sht = na > nb ? b : a;
        size_t nl = std::max(na, nb), ns = std::min(na, nb);
        Limbs r = multiply<base>(lng, m, sht, ns);
        add_at<base>(r, multiply<base>(lng + m, nl - m, sht, ns), m);
        return r;
    }
    Limbs z0 = multiply<base>(a, m, b, m), z2 = multiply<base>(a + m, na - m, b + m, nb - m);
    Limbs sa(a, a + m), sb(b, b + m);
    add_at<base>(sa, Limbs(a + m, a + na), 0);
    add_at<base>(sb, Limbs(b + m, b + nb), 0);
    Limbs z1 = multiply<base>(sa.data(), sa.size(), sb.data(), sb.size());
    subtract<base>(z1, z0);
    subtract<base>(z1, z2);
    Limbs r = z0;
    add_at<base>(r, z1, m);
    add_at<base>(r, z2, 2 * m);
    return r;
}
template <uint64_t base>
Limbs multiply(const Limbs& a, const Limbs& b) {
    return multiply<base>(a.data(), a.size(), b.data(), b.size());
}

// x = x * m + add, for small m and add.
template <uint64_t base>
void multiply_add(Limbs& x, uint64_t m, uint64_t add) {
    uint64_t carry = add;
    for (uint32_t& limb : x) {
        uint64_t v = limb * m + carry;  // limb and m within 2^32, one of them below 2^30: no overflow
        limb = uint32_t(v % base);
        carry = v / base;
    }
    while (carry) {
        x.push_back(uint32_t(carry % base));
        carry /= base;
    }
}

// The number of n limbs of base `from` at x, as limbs of base `to`; powers[k]
// is from^(2^k) in base `to`, made as far as needed.
template <uint64_t from, uint64_t to>
Limbs convert(const uint32_t* x, size_t n, std::vector<Limbs>& powers) {
    if (n <= DIRECT_LIMBS) {
        Limbs r;
        for (size_t i = n; i-- > 0;) multiply_add<to>(r, from, x[i]);
        trim(r);
        return r;
    }
    size_t k = 0;
    while ((size_t(2) << k) < n) k++;  // the low half: 2^k limbs, at least half of them
    size_t m = size_t(1) << k;
    while (powers.size() <= k) {
        if (powers.empty()) {
            powers.emplace_back();
            multiply_add<to>(powers.back(), 0, from);
        } else {
            powers.push_back(multiply<to>(powers.back(), powers.back()));
        }
    }
    Limbs low = convert<from, to>(x, m, powers);
    Limbs r = multiply<to>(convert<from, to>(x + m, n - m, powers), powers[k]);
    add_at<to>(r, low, 0);
    return r;
}

uint8_t* encode_58(uint8_t* out, const uint8_t* in, uint32_t n) {
    uint32_t zeros = 0;
    while (zeros < n && in[zeros] == 0) zeros++;
    Limbs number((n - zeros + 3) / 4);  // least significant first
    for (uint32_t i = n, k = 0; i > zeros; i--, k++) number[k / 4] |= uint32_t(in[i - 1]) << (8 * (k % 4));
    std::vector<Limbs> powers;
    Limbs groups = convert<uint64_t(1) << 32, DIGITS5>(number.data(), number.size(), powers);
    std::vector<uint8_t> digits;  // least significant first
    for (uint32_t g : groups)
        for (int d = 0; d < 5; d++, g /= 58) digits.push_back(uint8_t(g % 58));
    while (!digits.empty() && digits.back() == 0) digits.pop_back();  // the top group's leading zeros
    for (uint32_t k = 0; k < zeros; k++) *out++ = '1';
    for (size_t k = digits.size(); k-- > 0;) *out++ = uint8_t(BASE58_ALPHABET[digits[k]]);
    return out;
}

// ---- decoders ------------------------------------------------------------------------------

Cell* decode_2(const uint8_t* text, uint32_t count, int unit, Cell* out) {
    Reader r(text, count, unit);
    std::vector<uint8_t> bytes;
    bytes.reserve(count / 8);
    uint32_t cp, acc = 0, bits = 0;
    while (r.next(&cp)) {
        if (cp <= 32) continue;
        if (cp != '0' && cp != '1') return answer_none(out);
        acc = (acc << 1) | (cp - '0');
        if (++bits == 8) {
            bytes.push_back(uint8_t(acc));
            acc = 0;
            bits = 0;
        }
    }
    if (bits) return answer_none(out);
    return answer(bytes, out);
}

Cell* decode_16(const uint8_t* text, uint32_t count, int unit, Cell* out) {
    Reader r(text, count, unit);
    std::vector<uint8_t> bytes;
    bytes.reserve(count / 2);
    uint32_t cp, high = 0;
    bool pending = false;
    while (r.next(&cp)) {
        if (cp <= 32) continue;
        // Only ASCII digits count: a wider character must not alias to one.
        uint8_t v = cp < 128 ? TABLES.hex[cp] : 0xFF;
        if (v > 15) return answer_none(out);
        if (pending) {
            bytes.push_back(uint8_t((high << 4) | v));
        } else {
            high = v;
        }
        pending = !pending;
    }
    return answer(bytes, out);
}

Cell* decode_64(const uint8_t* text, uint32_t count, int unit, Cell* out) {
    Reader r(text, count, unit);
    std::vector<uint8_t> bytes;
    bytes.reserve((uint64_t(count) * 3 + 9) / 4);
    uint32_t cp, acc = 0, pending = 0;
    while (r.next(&cp)) {
        if (cp == '=') {
            if (pending == 3) {
                bytes.push_back(uint8_t(acc >> 10));
                bytes.push_back(uint8_t(acc >> 2));
            } else if (pending == 2) {
                bytes.push_back(uint8_t(acc >> 4));
            } else {
                return answer_none(out);
            }
            return answer(bytes, out);
        }
        // The table covers ASCII only; anything wider is not base 64.
        uint8_t v = cp < 128 ? TABLES.b64[cp] : BAD;
        if (v == SKIP) continue;
        if (v == BAD) return answer_none(out);
        acc = (acc << 6) | v;
        if (++pending == 4) {
            bytes.push_back(uint8_t(acc >> 16));
            bytes.push_back(uint8_t(acc >> 8));
            bytes.push_back(uint8_t(acc));
            acc = 0;
            pending = 0;
        }
    }
    return answer(bytes, out);
}

Cell* decode_58(const uint8_t* text, uint32_t count, int unit, Cell* out) {
    Reader r(text, count, unit);
    std::vector<uint8_t> digits;
    uint32_t cp;
    while (r.next(&cp)) {
        if (cp > 127) break;
        uint8_t v = TABLES.b58[cp];
        if (v == SKIP) continue;
        if (v == BAD) return answer_none(out);
        digits.push_back(v);
    }
    size_t zeros = 0;
    while (zeros < digits.size() && digits[zeros] == 0) zeros++;
    // five digits a limb, counted from the last
    Limbs groups((digits.size() - zeros + 4) / 5);
    for (size_t i = digits.size(), k = 0; i > zeros; k++) {
        uint32_t g = 0, scale = 1;
        for (int d = 0; d < 5 && i > zeros; d++, scale *= 58) g += digits[--i] * scale;
        groups[k] = g;
    }
    std::vector<Limbs> powers;
    Limbs limbs = convert<DIGITS5, uint64_t(1) << 32>(groups.data(), groups.size(), powers);
    std::vector<uint8_t> bytes(zeros, 0);
    bool leading = true;  // the number's own leading zero bytes are dropped
    for (size_t k = limbs.size(); k-- > 0;)
        for (int shift = 24; shift >= 0; shift -= 8) {
            uint8_t byte = uint8_t(limbs[k] >> shift);
            if (leading && byte == 0) continue;
            leading = false;
            bytes.push_back(byte);
        }
    return answer(bytes, out);
}

// ---- the natives' work ------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_base(int32_t base) {
    Cell b = string::detail::int_cell(base);
    fire("script", "invalid-arg", &b);
}

bool known_base(int32_t base) { return base == 2 || base == 16 || base == 58 || base == 64; }

}  // namespace

Cell* enbase(const Cell* value, int32_t base, Cell* out) {
    if (!known_base(base)) bad_base(base);
    std::vector<uint8_t> in;
    Cell v = *value;
    if (v.is(TYPE_BINARY) || series::is_text_kind(v.type()))
        from_value(in, &v, -1, false, Mode::STRICT);
    else
        fire("script", "invalid-arg", value);
    uint64_t n = in.size();
    uint64_t room;
    switch (base) {
        case 64: room = (n / 3) * 4 + ((n % 3) * 4) / 3 + (n / 32) * 2 + 5; break;
        case 58: room = 2 * n; break;
        case 16: room = 2 * n + n / 32 + 32; break;
        default: room = 8 * n + (n / 8) * 2 + 4; break;
    }
    if (room > 0x7FFFFFF0u) fire("internal", "no-memory");
    Cell s;
    string::make_at(&s, uint32_t(room ? room : 1), 1);
    memory::Buffer* b = memory::buffer_of(s.data2);
    uint8_t* start = b->tail_ptr();
    uint8_t* end;
    switch (base) {
        case 64: end = encode_64(start, in.data(), uint32_t(n)); break;
        case 58: end = encode_58(start, in.data(), uint32_t(n)); break;
        case 16: end = encode_16(start, in.data(), uint32_t(n)); break;
        default: end = encode_2(start, in.data(), uint32_t(n)); break;
    }
    b->tail += uint32_t(end - start);
    *out = s;
    return out;
}

Cell* debase(const Cell* text, int32_t base, Cell* out) {
    if (!known_base(base)) bad_base(base);
    if (!series::is_text_kind(text->type())) fire("script", "invalid-arg", text);
    string::detail::Text t = string::detail::text_of(text);
    const uint8_t* p = t.at(0);
    switch (base) {
        case 64: return decode_64(p, t.count, t.unit, out);
        case 58: return decode_58(p, t.count, t.unit, out);
        case 16: return decode_16(p, t.count, t.unit, out);
        default: return decode_2(p, t.count, t.unit, out);
    }
}

}  // namespace kro::binary
