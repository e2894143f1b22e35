#include "foundation/hashtable.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_map>
#include <vector>

#include "datatypes/date.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/vector.hpp"
#include "foundation/casing.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/heap.hpp"
#include "foundation/memory.hpp"
#include "foundation/print.hpp"
#include "foundation/registry.hpp"
#include "interpreter/stack.hpp"

// ---- hashing -------------------------------------------------------------------

namespace kro::hash {

uint32_t seed = 0;

namespace {

inline uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

constexpr uint32_t C1 = 0xCC9E2D51;
constexpr uint32_t C2 = 0x1B873593;

inline uint32_t block_step(uint32_t h, uint32_t k) {
    k *= C1;
    k = rotl(k, 15);
    k *= C2;
    h ^= k;
    h = rotl(h, 13);
    return h * 5 + 0xE6546B64;
}

// The string hash: the block step once per code point instead of per 4 bytes.
uint32_t text(const Cell* v, bool fold, int32_t limit) {
    memory::Buffer* b = memory::buffer_of(v->data2);
    uint32_t unit = uint32_t(b->unit());
    if (unit != 1 && unit != 2 && unit != 4) rt_error::no_switch_match();
    uint64_t start = uint64_t(b->offset) + uint64_t(v->data1) * unit;
    uint32_t count = start < b->tail ? uint32_t((b->tail - start) / unit) : 0;
    if (limit >= 0 && uint32_t(limit) < count) count = uint32_t(limit);
    const uint8_t* p = b->data() + start;
    uint32_t h = seed;
    for (uint32_t i = 0; i < count; i++, p += unit) {
        uint32_t c = 0;
        std::memcpy(&c, p, unit);
        if (fold) c = casing::to_upper_fast(c);
        h = block_step(h, c);
    }
    h ^= 4 * count;
    return mix(h);
}

// A symbol's spelling with 'A'-'Z' lowered: the same hash the symbol table uses.
uint32_t symbol_name(const Cell* sym) {
    memory::Buffer* b = memory::buffer_of(sym->data3);
    uint32_t n = b->used_bytes();
    std::vector<uint8_t> low(b->head_ptr(), b->head_ptr() + n);
    for (auto& c : low)
        if (c >= 'A' && c <= 'Z') c |= 0x20;
    return murmur3(low.data(), n);
}

// A double as its equality sees it: 0.0 and -0.0 alike, every NaN alike.
uint32_t number(double d) {
    if (d == 0.0) d = 0.0;
    uint64_t bits = d != d ? 0x7FF8000000000000ull : std::bit_cast<uint64_t>(d);
    return murmur3(&bits, 8);
}

// Coordinates compare within ten steps of the float order (sign and magnitude
// read as one number): they hash by cells of 32 steps, so that equal points
// share a cell or lie in neighbouring ones, which a search probes both.
int64_t coordinate_step(float f) {
    uint32_t u = std::bit_cast<uint32_t>(f);
    int64_t m = u & 0x7FFFFFFF;
    return (u >> 31) ? -m : m;
}

uint32_t coordinate_cell(int64_t step) { return uint32_t(step >> 5); }

// Dates are equal when their moments agree to within ten steps of a time of day
// (below 2^18 seconds: some 3e-10 s): they hash by the moment's cell of 2^-20 s,
// so that equal dates share a cell or lie in neighbouring ones. The cell is
// counted exactly: whole seconds as an integer, the fraction scaled by a power
// of two; cells are centred on their multiples of 2^-20 s, so that no edge lies
// near a whole second or millisecond, where computed times gather.
int64_t date_cell(const Cell* v, double shift) {
    double t = date::time_of(v), whole = std::floor(t);
    double fraction = std::floor((t - whole + shift) * 1048576.0 + 0.5);
    return (date::date_to_days(date::packed_of(v)) * 86400 + int64_t(whole)) * 1048576 + int64_t(fraction);
}

uint32_t date_hash(int64_t cell) { return murmur3(&cell, 8); }

int date_probes(const Cell* key, uint32_t* hashes) {
    constexpr double REACH = 1e-9;  // beyond the tolerance of equal dates
    int64_t low = date_cell(key, -REACH), high = date_cell(key, REACH);
    hashes[0] = date_hash(low);
    if (high == low) return 1;
    hashes[1] = date_hash(high);
    return 2;
}

uint32_t coordinate_cells(const uint32_t* cells, int n) { return murmur3(cells, uint32_t(n) * 4); }

// The coordinates of a pair!, point2D! or point3D! (a pair as the point it equals).
int coordinates_of(const Cell* v, float* c) {
    if (v->is(TYPE_PAIR)) {
        c[0] = float(int32_t(v->data2));
        c[1] = float(int32_t(v->data3));
        return 2;
    }
    std::memcpy(c, &v->data1, 3 * sizeof(float));
    return v->is(TYPE_POINT2D) ? 2 : 3;
}

uint32_t coordinates(const Cell* v) {
    float c[3];
    uint32_t cells[3];
    int n = coordinates_of(v, c);
    for (int i = 0; i < n; i++) cells[i] = c[i] != c[i] ? 0x7FFFFFFFu : coordinate_cell(coordinate_step(c[i]));
    return coordinate_cells(cells, n);
}

}  // namespace

uint32_t murmur3(const void* bytes, uint32_t length, uint32_t s) {
    auto* data = static_cast<const uint8_t*>(bytes);
    uint32_t h = s;
    uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; i++) {
        uint32_t k;
        std::memcpy(&k, data + i * 4, 4);  // little-endian blocks
        h = block_step(h, k);
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
        case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= C1;
            k = rotl(k, 15);
            k *= C2;
            h ^= k;
    }
    h ^= length;
    return mix(h);
}

uint32_t value(const Cell* v, bool case_sensitive) {
    uint32_t t = v->header & TYPE_MASK;
    switch (t) {
        case TYPE_INTEGER:
        case TYPE_CHAR:
            return mix(v->data2);
        case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
        case TYPE_REFINEMENT: case TYPE_ISSUE:
            // case variants of a spelling hash alike
            return mix(uint32_t(symbol::resolve(int32_t(v->data2))));
        case TYPE_SYMBOL:
            return symbol_name(v);
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
            return text(v, !case_sensitive, -1);
        case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
            return number(v->get_float());
        case TYPE_PAIR:
        case TYPE_POINT2D:
        case TYPE_POINT3D:
            return coordinates(v);
        case TYPE_MONEY: {
            // the sign and the digits: an amount equals the same amount in no
            // currency, and a zero equals a zero whatever its sign bit says
            uint32_t words[4] = {v->header & 0x4000, v->data1 & 0xFFFFFF00u, v->data2, v->data3};
            if (words[1] == 0 && words[2] == 0 && words[3] == 0) words[0] = 0;
            return murmur3(words, 16);
        }
        case TYPE_DATE:
            // equal dates are the same moment, whatever the zone they show
            return date_hash(date_cell(v, 0.0));
        case TYPE_BINARY: {
            memory::Buffer* b = memory::buffer_of(v->data2);
            uint32_t used = b->used_bytes();
            uint32_t n = v->data1 < used ? used - v->data1 : 0;
            return murmur3(b->head_ptr() + (n ? v->data1 : 0), n);
        }
        case TYPE_TUPLE: {
            // trailing zero bytes aside: 1.2.3 equals 1.2.3.0
            uint32_t n = (v->header >> 19) & 0xF;
            if (n > 12) n = 12;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&v->data1);
            while (n > 0 && bytes[n - 1] == 0) n--;
            return murmur3(bytes, n);
        }
        case TYPE_OP: case TYPE_FUNCTION: case TYPE_TYPESET: case TYPE_TRIPLE:
            return murmur3(&v->data1, 12);
        case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT: case TYPE_LOGIC: case TYPE_DATATYPE:
            return mix(v->data1);
        case TYPE_NATIVE: case TYPE_ACTION:
            // by the table index, which is what comparison uses
            return mix(v->data1);
        case TYPE_MAP: case TYPE_HANDLE: case TYPE_EVENT:
            return mix(v->data2);
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
        case TYPE_GET_PATH: case TYPE_HASH: case TYPE_IMAGE:
            return murmur3(&v->data1, 8);
        case TYPE_NONE:
            return 0xFFFFFFFFu;
        case TYPE_UNSET:
            return 0xFFFFFFFEu;
        case TEXT_SLICE:
            return text(v, !case_sensitive, int32_t(v->data3));
        default:
            return 0;
    }
}

}  // namespace kro::hash

// ---- tables --------------------------------------------------------------------

namespace kro::hashtable {

void (*prepare_key)(Cell* key) = nullptr;
uint32_t key_edits = 0;

namespace {

using memory::Buffer;

constexpr uint32_t NO_BUCKET = 0xFFFFFFFFu;
// A map! slot's mark: the key's later case variants sit on walks of their own.
constexpr uint32_t HAS_VARIANTS = 0x80000000u;
inline uint32_t slot_position(uint32_t slot) { return slot & ~HAS_VARIANTS; }
constexpr int32_t RENUMBER_LIMIT = 30000;
// Entries a hash! table renumbers beyond eight times its block's length before
// it is left stale: a search between changes then pays at most a fraction more
// than renumbering would, and a small block is cheap to keep current either way.
constexpr uint64_t RENUMBER_FREE = 4096;

inline Buffer* buf(uint32_t node) { return memory::buffer_of(node); }
inline uint8_t* bytes(uint32_t node) { return buf(node)->head_ptr(); }
inline uint32_t* words(uint32_t node) { return reinterpret_cast<uint32_t*>(bytes(node)); }
inline Cell* cells(uint32_t node) { return reinterpret_cast<Cell*>(bytes(node)); }
inline int32_t cell_count(uint32_t node) { return int32_t(buf(node)->used_bytes() / sizeof(Cell)); }
inline uint32_t word_count(uint32_t node) { return buf(node)->used_bytes() / 4; }

inline uint32_t get_state(const uint8_t* st, uint32_t b) { return (st[b >> 2] >> ((b & 3) * 2)) & 3; }
inline void set_state(uint8_t* st, uint32_t b, uint32_t s) {
    uint32_t sh = (b & 3) * 2;
    st[b >> 2] = uint8_t((st[b >> 2] & ~(3u << sh)) | (s << sh));
}

// A byte array filled with a byte, its tail at the requested length.
uint32_t new_array(uint32_t length, uint8_t fill) {
    uint32_t node = memory::new_series(length, 1, 0);
    Buffer* b = buf(node);
    memory::fill_range(b->data(), b->end_ptr(), fill);
    b->tail = length;
    return node;
}

// A byte array of that length left as allocated: for slots, which are read
// only in live buckets (writing them all costs a pass over cold memory).
uint32_t new_unfilled(uint32_t length) {
    uint32_t node = memory::new_series(length, 1, 0);
    buf(node)->tail = length;
    return node;
}

void append_word(uint32_t node, uint32_t v) {
    Buffer* b = buf(node);
    if (b->free_bytes() < 4 && b->offset >= b->used_bytes()) {
        // room freed at the front (a duplicate list emptied from its head) is
        // reused before the array grows
        std::memmove(b->data(), b->head_ptr(), b->used_bytes());
        b->tail -= b->offset;
        b->offset = 0;
    }
    if (b->free_bytes() < 4) b = memory::grow_series(b, 0);
    std::memcpy(b->tail_ptr(), &v, 4);
    b->tail += 4;
}

// A hash! duplicate list: word 0 counts its dead entries, words 1 and 2 give
// the start (an entry index) and the length of a gap of free words, the
// entries follow in ascending order of position, so that a search walks it
// from the head's place and stops at its first match, and a member is found
// by bisection (a value repeated k times cost k steps of every find, which a
// walk over its occurrences repeats k times). A member taken out of the middle
// is marked dead in place (closing the gap moved half the list per removal
// when equal values were changed one after another); the first and the last
// entry are always live, so the ends are trimmed at once, and the list is
// compacted once the dead are as many as the live. A member put into the
// middle goes into the gap, moved there first: cells changed into one value
// one after another, from the back of its run as from the front, move each
// entry once, where making room for each one moved up to half the list.
constexpr uint32_t DEAD = DUP_DEAD;
inline uint32_t entry_pos(uint32_t e) { return e & ~DEAD; }

struct DupList {
    uint32_t* w;  // the header, then the entries and the gap
    uint32_t n;
    uint32_t* at(uint32_t j) const { return w + DUP_HEADER + (j < w[1] ? j : j + w[2]); }
    uint32_t get(uint32_t j) const { return *at(j); }
    uint32_t* words() const { return w + DUP_HEADER; }
};
inline DupList dup_view(uint32_t list) {
    Buffer* b = buf(list);
    auto* w = reinterpret_cast<uint32_t*>(b->head_ptr());
    return {w, dup_entries(w, b->used_bytes() / 4)};
}
// The first entry whose position is not below pos: the part before the gap or
// the one after it is bisected.
inline uint32_t list_lower(const DupList& v, uint32_t pos) {
    auto below = [](uint32_t a, uint32_t x) { return entry_pos(a) < x; };
    uint32_t g = v.w[1] < v.n ? v.w[1] : v.n;
    const uint32_t* p = v.words();
    if (g > 0 && entry_pos(p[g - 1]) >= pos) return uint32_t(std::lower_bound(p, p + g, pos, below) - p);
    const uint32_t* q = p + g + v.w[2];
    return g + uint32_t(std::lower_bound(q, q + (v.n - g), pos, below) - q);
}

uint32_t new_dup_list(uint32_t first) {
    uint32_t list = new_array(32, 0);
    buf(list)->tail = 0;
    for (uint32_t word : {0u, 1u, 0u, first}) append_word(list, word);
    return list;
}

// Drops the dead entries and the gap, keeping the order.
void compact_list(uint32_t list) {
    DupList v = dup_view(list);
    uint32_t* p = v.words();
    uint32_t kept = 0;
    for (uint32_t j = 0; j < v.n; j++) {
        uint32_t e = v.get(j);  // never behind the word it goes to
        if (!(e & DEAD)) p[kept++] = e;
    }
    v.w[0] = 0;
    v.w[1] = kept;
    v.w[2] = 0;
    Buffer* b = buf(list);
    b->tail = b->offset + (DUP_HEADER + kept) * 4;
}

// Cuts the first z entries off: the header moves up to the new first entry.
void trim_front(uint32_t list, uint32_t z) {
    Buffer* b = buf(list);
    auto* w = reinterpret_cast<uint32_t*>(b->head_ptr());
    uint32_t dead = w[0], g = w[1], room = w[2];
    // a gap among the cut entries goes with them
    uint32_t words = g >= z ? z : z + room;
    b->offset += words * 4;
    w = reinterpret_cast<uint32_t*>(b->head_ptr());
    w[0] = dead;
    w[1] = g >= z ? g - z : 0;
    w[2] = g >= z ? room : 0;
}

// Cuts the entries from a on off.
void trim_back(uint32_t list, uint32_t a) {
    DupList v = dup_view(list);
    Buffer* b = buf(list);
    if (v.w[1] <= a) {
        b->tail -= (v.n - a) * 4;
        return;
    }
    v.w[1] = a;
    v.w[2] = 0;
    b->tail = b->offset + (DUP_HEADER + a) * 4;
}

// Takes the entries [a, z) out of a list: cut off at an end (with the dead
// next to the cut, so that the ends stay live), marked dead in the middle.
// Answers the live entries left.
uint32_t drop_entries(uint32_t list, uint32_t a, uint32_t z) {
    DupList v = dup_view(list);
    uint32_t dead = v.w[0];
    uint32_t n = v.n;
    if (a == 0 || z == v.n) {
        if (a == 0)
            while (z < v.n && (v.get(z) & DEAD)) z++;
        else
            while (a > 0 && (v.get(a - 1) & DEAD)) a--;
        for (uint32_t j = a; j < z; j++) dead -= v.get(j) >> 31;
        if (a == 0) trim_front(list, z);
        else trim_back(list, a);
        n -= z - a;
    } else {
        for (uint32_t j = a; j < z; j++)
            if (!(*v.at(j) & DEAD)) {
                *v.at(j) |= DEAD;
                dead++;
            }
    }
    v = dup_view(list);
    v.w[0] = dead;
    if (dead > 0 && dead * 2 >= n) compact_list(list);
    return n - dead;
}

// Enters a position into a list: a dead entry at its place, or just before
// it, takes it in place, so that cells changed back and forth between groups
// move nothing; a position past the last or before the first goes to the end
// of the list's words (the front into room kept before the header); any
// other goes into the gap, which moves there.
void insert_position(uint32_t list, uint32_t pos) {
    DupList v = dup_view(list);
    uint32_t n = v.n;
    uint32_t k = list_lower(v, pos);
    if (k < n && v.get(k) == pos) return;  // indexed already
    uint32_t take = k < n && (v.get(k) & DEAD) ? k : k > 0 && (v.get(k - 1) & DEAD) ? k - 1 : n;
    if (take < n) {
        *v.at(take) = pos;
        v.w[0]--;
        return;
    }
    uint32_t g = v.w[1], room = v.w[2];
    // with no gap its place is free: the next gap opens where it is needed
    if (k == n && (g < n || room == 0)) {
        append_word(list, pos);  // appended in order: the usual case
        if (room == 0) dup_view(list).w[1] = n + 1;
        return;
    }
    Buffer* b = buf(list);
    if (k == 0 && (g > 0 || room == 0) && b->offset >= 4) {
        b->offset -= 4;
        auto* w = reinterpret_cast<uint32_t*>(b->head_ptr());
        std::memmove(w, w + 1, DUP_HEADER * 4);
        w[DUP_HEADER] = pos;
        w[1] = room == 0 ? n + 1 : g + 1;
        return;
    }
    if (room == 0) {
        // a new gap as long as the list, so that its moves are paid for by as
        // many puts
        room = n < 8 ? 8 : n;
        uint32_t need = (DUP_HEADER + n + room) * 4;
        if (b->size - b->offset < need) b = memory::grow_series(b, need);
        b->tail = b->offset + need;
        auto* w = reinterpret_cast<uint32_t*>(b->head_ptr());
        uint32_t* p = w + DUP_HEADER;
        std::memmove(p + k + room, p + k, (n - k) * 4);
        w[1] = k;
        w[2] = room;
    } else if (k != g) {
        uint32_t* p = v.words();
        if (k < g) std::memmove(p + k + room, p + k, (g - k) * 4);
        else std::memmove(p + g, p + g + room, (k - g) * 4);
        v.w[1] = k;
    }
    v = dup_view(list);
    v.words()[k] = pos;
    v.w[1] = k + 1;
    v.w[2] = room - 1;
}

Cell* append_cells(uint32_t node, uint32_t n) {
    Buffer* b = buf(node);
    uint32_t need = n * uint32_t(sizeof(Cell));
    if (b->free_bytes() < need) {
        uint64_t size = b->size ? uint64_t(b->size) * 2 : 64;
        while (size - b->tail < need) size *= 2;
        if (size > 0xF0000000u) fire("internal", "no-memory");
        b = memory::grow_series(b, uint32_t(size));
    }
    Cell* c = reinterpret_cast<Cell*>(b->tail_ptr());
    b->tail += need;
    return c;
}

uint32_t power_of_two_at_least(uint64_t n) {
    uint64_t p = 4;
    while (p < n) p <<= 1;
    if (p > 0x40000000u) fire("internal", "no-memory");
    return uint32_t(p);
}

inline bool node_keyed(uint32_t t) {
    switch (t) {
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
        case TYPE_GET_PATH: case TYPE_HASH: case TYPE_IMAGE: case TYPE_EVENT: case TYPE_MAP: case TYPE_NATIVE:
        case TYPE_ACTION: case TYPE_OP: case TYPE_FUNCTION: case TYPE_PORT: case TYPE_ERROR: case TYPE_OBJECT:
            return true;
        default:
            return false;
    }
}

inline uint32_t next_stamp() { return memory::cycles + 1; }

// Keys a hash! finds by the content of a series the language can change.
inline bool content_keyed(uint32_t t) {
    switch (t) {
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
        case TYPE_BINARY:
            return true;
        default:
            return false;
    }
}

// Held by each update of a hash! table: should it end by an error (no memory
// for the table's arrays, after the block has changed already), the table is
// marked stale rather than left half updated.
class StaleOnFailure {
public:
    explicit StaleOnFailure(uint32_t t) : t_(t), pending_(std::uncaught_exceptions()) {}
    ~StaleOnFailure() {
        if (std::uncaught_exceptions() > pending_ && record(t_)->kind == HASH) record(t_)->stamp = STALE;
    }

private:
    uint32_t t_;
    int pending_;
};

inline bool stale(uint32_t t) {
    const Table* r = record(t);
    return r->kind == HASH && r->stamp == STALE;
}

// Whether a compare answer satisfies an op (an answer of -2, "not comparable",
// never satisfies an equality).
bool holds(int32_t answer, int32_t op) {
    switch (op) {
        case 1: return answer != 0;
        case 3: return answer == -1;
        case 4: return answer == -1 || answer == 0;
        case 5: return answer == 1;
        case 6: return answer == 0 || answer == 1;
        default: return answer == 0;
    }
}

// Compares a stored key with a looked-up one through the stored key's compare
// action; a type without one compares by its payload.
bool satisfies(const Cell* stored, const Cell* key, int32_t op) {
    if (vector::unlike_vectors(stored, key)) return holds(1, op);
    auto fn = datatype::action<A_COMPARE>(stored->type());
    if (!fn) {
        bool same = stored->type() == key->type() && std::memcmp(&stored->data1, &key->data1, 12) == 0;
        return holds(same ? 0 : 1, op);
    }
    return holds(fn(const_cast<Cell*>(stored), const_cast<Cell*>(key), op), op);
}

inline bool type_matches(const Cell* stored, const Cell* key) {
    return (key->header & TYPE_MASK) == hash::TEXT_SLICE || stored->type() == key->type();
}

inline bool nan_number(const Cell* c) {
    Type t = c->type();
    return (t == TYPE_FLOAT || t == TYPE_PERCENT || t == TYPE_TIME) && c->get_float() != c->get_float();
}

// A map! key matches under the lookup's equality; a NaN key matches a NaN key
// of its type (except for sameness, which wants the same bits), so that a value
// stored under NaN can be read back.
bool key_matches(const Cell* stored, const Cell* key, int32_t op) {
    // the common keys without a call of the compare action: integers equal by
    // value under every equality; a word's own spelling is equal to itself
    // (another spelling may still be a case variant: the action decides)
    Type kt = key->type();
    if (kt == TYPE_INTEGER) return stored->type() == TYPE_INTEGER && stored->data2 == key->data2;
    if (kt == TYPE_SET_WORD && stored->type() == TYPE_SET_WORD && stored->data2 == key->data2 &&
        (op != 9 || stored->data1 == key->data1))
        return true;
    if (op != 9 && nan_number(key) && nan_number(stored) && stored->type() == key->type()) return true;
    return type_matches(stored, key) && satisfies(stored, key, op);
}

// Key types whose equality a hash cannot follow (maps and images compare by
// content): a hash! finds them by a scan.
inline bool scanned_key(Type t) { return t == TYPE_MAP || t == TYPE_IMAGE; }

// The hashes of every cell combination a value equal to a pair or point key may
// hash to (at most 8), or 0 when the key has a NaN or a coordinate near the
// largest float, whose equality reaches further: such a key is found by a scan.
int point_probes(const Cell* key, uint32_t* hashes) {
    float c[3];
    int n = hash::coordinates_of(key, c);
    uint32_t low[3], high[3];
    for (int i = 0; i < n; i++) {
        if (c[i] != c[i] || (std::bit_cast<uint32_t>(c[i]) & 0x7FFFFFFF) > 0x7F6FFFFF) return 0;
        int64_t step = hash::coordinate_step(c[i]);
        low[i] = hash::coordinate_cell(step - 10);
        high[i] = hash::coordinate_cell(step + 10);
    }
    int count = 0;
    for (int pick = 0; pick < (1 << n); pick++) {
        uint32_t cells[3];
        bool valid = true;
        for (int i = 0; i < n; i++) {
            bool up = (pick >> i) & 1;
            if (up && high[i] == low[i]) valid = false;
            cells[i] = up ? high[i] : low[i];
        }
        if (valid) hashes[count++] = hash::coordinate_cells(cells, n);
    }
    return count;
}

// Whether a search may match values of another type: words of any kind match
// by spelling, a pair matches the point it equals. Other values match only
// values of their own type, which spares a comparison per bucket.
inline bool crosses_types(Type a, Type b) {
    if (a == b || b == Type(hash::TEXT_SLICE)) return true;
    bool wa = a >= TYPE_WORD && a <= TYPE_REFINEMENT, wb = b >= TYPE_WORD && b <= TYPE_REFINEMENT;
    if (wa && wb) return true;
    return (a == TYPE_PAIR && b == TYPE_POINT2D) || (a == TYPE_POINT2D && b == TYPE_PAIR);
}

// Whether the values a search for this key finds are all strictly equal to it:
// then they share one group, and the walk ends with that group.
inline bool one_group(const Cell* key, int32_t op) {
    // a pair equals points, which have groups of their own; points equal within a tolerance
    Type t = key->type();
    if (t == TYPE_PAIR || t == TYPE_POINT2D || t == TYPE_POINT3D) return false;
    // hashed by their node, yet strictly equal by content: two equal blocks or
    // objects may head groups of their own, and the one sought may come second
    if (node_keyed(t)) return false;
    if (op == 2 || op == 9) return true;
    switch (key->type()) {
        case TYPE_INTEGER: case TYPE_CHAR: case TYPE_LOGIC: case TYPE_NONE: case TYPE_UNSET: case TYPE_DATATYPE:
            return true;
        case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
            return !nan_number(key);
        default:
            return false;
    }
}

// Whether a hash! position is a candidate of a search from head: a forward
// search takes positions from head on, /last any, /reverse those before head;
// the distance from head must be a whole number of records, as in a linear scan,
// whose records start every skip cells from the head, before it as after it.
bool on_record(int32_t pos, int32_t head, int32_t skip, bool last, bool reverse) {
    if (reverse ? pos >= head : (!last && pos < head)) return false;
    int64_t step = skip < 0 ? -int64_t(skip) : skip;
    int64_t rem = (int64_t(pos) - head) % step;
    return rem == 0;
}

// A hash! slot names one cell (>= 0) or a duplicate list (minus its 1-based number).
uint32_t dup_list(const Table* r, int32_t slot) { return words(r->dup_lists)[-slot - 1]; }

Cell* slot_key(const Table* r, int32_t slot) {
    if (slot < 0) slot = int32_t(dup_view(dup_list(r, slot)).get(0));  // the first entry, live
    return cells(r->data) + (uint32_t(slot) - r->base);
}

// A map! key equal under op to a date key near the edge of its cell, held in
// the neighbouring cell (the map's own probe looks in the key's cell only), or null.
Cell* neighbour_date_key(const Table* r, const Cell* key, int32_t op) {
    uint32_t hashes[2];
    if (key->type() != TYPE_DATE || hash::date_probes(key, hashes) < 2) return nullptr;
    uint32_t other = hashes[0] == hash::value(key, false) ? hashes[1] : hashes[0];
    Probe p = probe_from(MAP, other, r->buckets);
    for (uint32_t walked = 0; walked < r->buckets; walked++, p.next()) {
        uint32_t s = get_state(bytes(r->states), p.i);
        if (s & STATE_EMPTY) break;
        Cell* stored = slot_key(r, int32_t(slot_position(words(r->slots)[p.i])));
        if (s == STATE_LIVE && key_matches(stored, key, op)) return stored;
    }
    return nullptr;
}

void set_cell_bucket(uint32_t t, uint32_t pos, uint32_t bucket) {
    Buffer* b = buf(record(t)->cell_buckets);
    if (uint64_t(pos) * 4 >= b->used_bytes()) {
        uint32_t size = pos * 8 > 16 ? pos * 8 : 16;
        b = memory::grow_series_filled(b, size, 0xFF);
        b->tail = b->size;
    }
    reinterpret_cast<uint32_t*>(b->head_ptr())[pos] = bucket;
}

uint32_t get_cell_bucket(const Table* r, uint32_t pos) {
    Buffer* b = buf(r->cell_buckets);
    if (uint64_t(pos) * 4 >= b->used_bytes()) return NO_BUCKET;
    return reinterpret_cast<uint32_t*>(b->head_ptr())[pos];
}

// A hash! table's positions as for an empty block: no duplicate lists, no
// cell in the position map, which starts at its buffer's start again.
void reset_positions(Table* r) {
    r->base = 0;
    buf(r->dup_lists)->tail = 0;
    Buffer* cb = buf(r->cell_buckets);
    cb->offset = 0;
    cb->tail = cb->size;
    memory::fill_range(cb->data(), cb->end_ptr(), 0xFF);
}

// Rebuilds must not see nodes move underneath them.
struct CompactionOff {
    bool saved;
    CompactionOff() : saved(gc::node_compaction) { gc::node_compaction = false; }
    ~CompactionOff() { gc::node_compaction = saved; }
};

// Takes the cell at a position out of a hash! table.
void remove_position(uint32_t t, uint32_t pos) {
    Table* r = record(t);
    uint32_t b = get_cell_bucket(r, pos);
    if (b == NO_BUCKET || b == 0) return;
    words(r->cell_buckets)[pos] = NO_BUCKET;
    uint32_t i = b - 1;
    int32_t slot = int32_t(words(r->slots)[i]);
    pos += r->base;
    if (slot < 0) {
        DupList v = dup_view(dup_list(r, slot));
        uint32_t k = list_lower(v, pos);
        uint32_t n = v.n - v.w[0];
        if (k < v.n && v.get(k) == pos) n = drop_entries(dup_list(r, slot), k, k + 1);
        if (n > 0) return;  // equal values remain: the bucket stays live
        words(r->dup_lists)[-slot - 1] = 0;
        words(r->slots)[i] = uint32_t(-slot);
    } else if (uint32_t(slot) != pos) {
        return;
    }
    set_state(bytes(r->states), i, STATE_DELETED);
    r->live--;
}

// Takes the cells at positions [from, from + count) out of a hash! table. A
// group loses all its members in the range at once: taken one by one, each
// removal searched a list that may hold every case variant.
void remove_positions(uint32_t t, int32_t from, int32_t count) {
    Table* r = record(t);
    // list number -> (bucket, members in the range); a map, not a flag per
    // list, so that a small range costs no pass over every list
    std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> lists;
    for (int32_t q = from; q < from + count; q++) {
        uint32_t b = get_cell_bucket(r, uint32_t(q));
        if (b == NO_BUCKET || b == 0) continue;
        int32_t slot = int32_t(words(r->slots)[b - 1]);
        if (slot >= 0) {
            remove_position(t, uint32_t(q));
            continue;
        }
        words(r->cell_buckets)[q] = NO_BUCKET;
        auto [it, fresh] = lists.try_emplace(uint32_t(-slot - 1), b - 1, 0);
        it->second.second++;
    }
    auto in_range = [&](uint32_t stored) {
        int64_t pos = int64_t(stored) - r->base;
        return pos >= from && pos < int64_t(from) + count;
    };
    for (const auto& [number, entry] : lists) {
        uint32_t i = entry.first;
        int32_t slot = int32_t(words(r->slots)[i]);
        uint32_t list = dup_list(r, slot);
        DupList v = dup_view(list);
        // the list is in position order, so the members in the range are one
        // run of it
        uint32_t a = list_lower(v, uint32_t(from < 0 ? 0 : from) + r->base);
        uint32_t z = a;
        while (z < v.n && in_range(entry_pos(v.get(z)))) z++;
        uint32_t kept = drop_entries(list, a, z);
        if (kept > 0) continue;  // members remain: the bucket stays live
        words(r->dup_lists)[number] = 0;
        words(r->slots)[i] = uint32_t(-slot);
        set_state(bytes(r->states), i, STATE_DELETED);
        r->live--;
    }
}

// The walk of the buckets from i: answers what match (called with each live
// bucket) answers first, or null with i at the empty bucket that ended the
// walk (empty set) or past the last one, and deleted at the last deleted
// bucket met. match may allocate only when it answers non-null.
template <class Match>
inline Cell* walk_buckets(const Table* r, Probe& p, int64_t& deleted, bool& empty, Match&& match) {
    const uint8_t* st = bytes(r->states);
    for (uint32_t walked = 0; walked < r->buckets; walked++) {
        uint32_t s = get_state(st, p.i);
        if (s & STATE_EMPTY) {
            empty = true;
            return nullptr;
        }
        if (s == STATE_DELETED) {
            deleted = p.i;
        } else if (Cell* found = match(p.i)) {
            return found;
        }
        p.next();
    }
    return nullptr;
}

// Indexes one cell. Answers the key, or, for map! and name tables, the
// strictly equal key already indexed.
// The probe of a map! for an integer key: an integer matches an integer of
// the same value under every equality, so payloads are compared in place, and
// nothing allocates (the arrays stay where they are). Answers the stored key,
// or null with the bucket where the walk stopped, the last deleted bucket met
// and whether it stopped on an empty one.
Cell* probe_integer(const Table* r, uint32_t v, Probe& p, int64_t& deleted, bool& empty) {
    const uint32_t* sl = words(r->slots);
    Cell* base = cells(r->data);
    p = probe_from(MAP, v, r->buckets);
    return walk_buckets(r, p, deleted, empty, [&](uint32_t b) -> Cell* {
        Cell* stored = base + slot_position(sl[b]);
        return stored->type() == TYPE_INTEGER && stored->data2 == v ? stored : nullptr;
    });
}

// A map! keeps the first key of a family of case variants on the walk of
// its folded hash and each later variant on the walk of its exact hash (with
// the first key's slot marked): all on the one walk, each new variant walked
// all those before it. Another key of the family is then found as the first
// was, and a strict match is looked for on both walks.
// Whether two keys of a variant-keyed type are case variants of each other.
bool same_family(const Cell* stored, const Cell* key) {
    if (key->type() == TYPE_SET_WORD)
        return stored->type() == TYPE_SET_WORD &&
               (stored->data2 == key->data2 ||
                symbol::resolve(int32_t(stored->data2)) == symbol::resolve(int32_t(key->data2)));
    return key_matches(stored, key, 0);
}

// A map! walk: the first bucket whose key match answers, or null with the
// bucket a new key would take (the first deleted one met, else the empty one
// that ended the walk).
template <class Match>
inline Cell* map_walk(const Table* r, Probe p, uint32_t* bucket, Match&& match) {
    const uint8_t* st = bytes(r->states);
    int64_t deleted = -1;
    for (uint32_t walked = 0; walked < r->buckets; walked++) {
        uint32_t s = get_state(st, p.i);
        if (s & STATE_EMPTY) break;
        if (s == STATE_DELETED) {
            if (deleted < 0) deleted = p.i;
        } else if (Cell* found = match(p.i)) {
            return found;
        }
        p.next();
    }
    *bucket = deleted >= 0 ? uint32_t(deleted) : p.i;
    return nullptr;
}

// The walk of a map! for a variant-keyed key: the first key that match
// accepts on the folded walk; for a strict walk, else, when the family has a
// first key (its bucket in *first), on the exact walk. *bucket is where a new
// key goes. A key is placed on the first bucket free when it comes and no
// bucket is freed but by growth, which re-places keys in block order: the
// buckets before a family's first key on its walk hold keys made before it,
// so a caseless walk meets that first key before any later variant that sits
// on the walk by chance. Allocates nothing.
template <class Match>
Cell* find_variant(const Table* r, const Cell* key, bool strict, Match&& match, uint32_t* bucket, int64_t* first) {
    const uint32_t* sl = words(r->slots);
    Cell* base = cells(r->data);
    *first = -1;
    Cell* found = map_walk(r, probe_from(MAP, key_hash(MAP, key), r->buckets), bucket, [&](uint32_t b) -> Cell* {
        Cell* stored = base + slot_position(sl[b]);
        if (match(stored)) return stored;
        if (strict && *first < 0 && same_family(stored, key)) *first = b;
        return nullptr;
    });
    if (found || !strict || *first < 0) return found;
    return map_walk(r, probe_from(MAP, map_exact_hash(key), r->buckets), bucket, [&](uint32_t b) -> Cell* {
        Cell* stored = base + slot_position(sl[b]);
        return match(stored) ? stored : nullptr;
    });
}

// A map!'s later variants of a family are linked by pair number (a key's
// position / 2) in its `cell_buckets` array, one word per pair up to the
// bound, in a ring: the first key's word names the last variant, the last
// one's the earliest, each other one's the next. Appending needs no walk.
void link_variant(uint32_t* links, uint32_t* first_slot, uint32_t pair) {
    uint32_t head = slot_position(*first_slot) / 2;
    if (*first_slot & HAS_VARIANTS) {
        uint32_t last = links[head];
        links[pair] = links[last];
        links[last] = pair;
    } else {
        links[pair] = pair;
        *first_slot |= HAS_VARIANTS;
    }
    links[head] = pair;
}

// Indexes a new key of a map! in the bucket a strict find_variant gave.
void place_variant(Table* r, uint32_t bucket, uint32_t position, int64_t first) {
    uint8_t* st = bytes(r->states);
    if (get_state(st, bucket) == STATE_EMPTY) r->used++;
    words(r->slots)[bucket] = position;
    set_state(st, bucket, STATE_LIVE);
    r->live++;
    if (first >= 0) link_variant(words(r->cell_buckets), words(r->slots) + first, position / 2);
}

// The byte length of a map's link array: a word for every key under the bound.
inline uint32_t link_bytes(uint32_t bound) { return (bound + 1) * 4; }

// Whether the cell at a position of a hash! block is indexed already.
bool indexed(const Table* r, uint32_t pos) {
    uint32_t b = get_cell_bucket(r, pos);
    if (b == NO_BUCKET || b == 0 || get_state(bytes(r->states), b - 1) != STATE_LIVE) return false;
    int32_t slot = int32_t(words(r->slots)[b - 1]);
    pos += r->base;
    if (slot >= 0) return uint32_t(slot) == pos;
    DupList v = dup_view(dup_list(r, slot));
    uint32_t k = list_lower(v, pos);
    return k < v.n && v.get(k) == pos;
}

Cell* put_cell(uint32_t t, Cell* key, int32_t* status) {
    *status = 0;
    Table* r = record(t);
    // A rebuild forced by an earlier put of the same change may have indexed
    // this cell already: a second entry would outlive the cell's removal.
    if (r->kind == HASH && indexed(r, uint32_t(key - cells(r->data)))) return key;
    if (r->used >= r->bound) {
        uint32_t request = r->buckets > 2 * uint32_t(r->live) ? r->buckets - 1 : r->buckets + 1;
        if (r->kind == MAP) request = r->buckets + 1;
        if (r->kind == HASH) {
            rebuild(t, int32_t(request));
            *status = 2;
            return key;
        }
        if (r->kind == NAMES) request *= 16;
        resize(t, int32_t(request));
        r = record(t);
    }
    if (r->kind == HASH && r->stamp == 0 && node_keyed(key->type())) r->stamp = next_stamp();
    if (r->kind == HASH && content_keyed(key->type())) {
        Buffer* kb = buf(key->data2);
        kb->flags |= FLAG_KEY;
        if (r->seen == 0) r->seen = key_edits + 1;
    }
    uint32_t pos = uint32_t(key - cells(r->data));
    Probe p = probe_for(r, key);
    int64_t deleted = -1;
    bool empty = false;
    if (r->kind == MAP && key->type() == TYPE_INTEGER) {
        if (Cell* stored = probe_integer(r, key->data2, p, deleted, empty)) return stored;
    } else if (r->kind == MAP && map_variant_keyed(key->type())) {
        uint32_t bucket;
        int64_t first;
        auto strict = [&](const Cell* stored) { return key_matches(stored, key, 2); };
        if (Cell* stored = find_variant(r, key, true, strict, &bucket, &first)) return stored;
        place_variant(r, bucket, pos, first);
        return key;
    } else {
        if (r->kind == MAP)
            if (Cell* stored = neighbour_date_key(r, key, 2)) return stored;
        Cell* found = walk_buckets(r, p, deleted, empty, [&](uint32_t b) -> Cell* {
            int32_t slot = int32_t(words(r->slots)[b]);
            if (r->kind == MAP) slot = int32_t(slot_position(uint32_t(slot)));
            Cell* stored = slot_key(r, slot);
            if (stored->type() != key->type()) return nullptr;
            // hash! groups values of one type and one hash, case variants
            // too: were each variant a bucket of its own, every insert and
            // search would walk all the variants before it
            if (r->kind == HASH && hash::value(stored, false) == p.hash) {
                if (slot >= 0) {
                    uint32_t list = new_dup_list(uint32_t(slot));
                    r = record(t);
                    append_word(r->dup_lists, list);
                    r = record(t);
                    slot = -int32_t(word_count(r->dup_lists));
                    words(r->slots)[b] = uint32_t(slot);
                }
                insert_position(dup_list(r, slot), pos + r->base);
                set_cell_bucket(t, pos, b + 1);
                return key;
            }
            if (r->kind == MAP && key_matches(stored, key, 2)) return stored;
            if (r->kind == NAMES && satisfies(stored, key, 2)) return stored;
            return nullptr;
        });
        if (found) return found;
    }
    uint32_t target;
    if (deleted >= 0) {
        target = uint32_t(deleted);
    } else if (empty) {
        target = p.i;
        r->used++;
    } else {
        rt_error::fatal(101, KRO_CAPTURE_SITE());  // a full table cannot happen below the bound
    }
    words(r->slots)[target] = pos + (r->kind == HASH ? r->base : 0);
    set_state(bytes(r->states), target, STATE_LIVE);
    r->live++;
    if (r->kind == HASH) set_cell_bucket(t, pos, target + 1);
    return key;
}

// ---- identity kinds --------------------------------------------------------------

inline uint32_t record_width(const Table* r) { return r->cell_buckets; }
inline Cell* record_at(const Table* r, uint32_t offset) {
    return reinterpret_cast<Cell*>(bytes(r->data) + offset);
}

// Places a key without growth or stamp checks; answers the record's value cells.
Cell* place_key(uint32_t t, uint32_t key) {
    Table* r = record(t);
    Probe p = probe_from(r->kind, hash::mix(key), r->buckets);
    int64_t deleted = -1;
    bool empty = false;
    if (Cell* rec = walk_buckets(r, p, deleted, empty, [&](uint32_t b) -> Cell* {
            Cell* at = record_at(r, words(r->slots)[b]);
            return at->data1 == key ? at : nullptr;
        }))
        return rec + 1;
    uint32_t width = record_width(r);
    uint32_t offset;
    uint32_t target;
    if (deleted >= 0) {
        target = uint32_t(deleted);
        offset = words(r->slots)[target];
    } else if (empty) {
        target = p.i;
        append_cells(r->data, width / 16);
        r = record(t);
        offset = buf(r->data)->used_bytes() - width;
        words(r->slots)[target] = offset;
        r->used++;
    } else {
        rt_error::fatal(101, KRO_CAPTURE_SITE());
    }
    set_state(bytes(r->states), target, STATE_LIVE);
    r->live++;
    Cell* rec = record_at(r, offset);
    for (uint32_t c = 0; c < width / 16; c++) rec[c] = Cell{2, 0, 0, 0};
    rec->data1 = key;
    return rec + 1;
}

// Looks a key up; answers the bucket or -1.
int64_t find_key(uint32_t t, uint32_t key) {
    Table* r = record(t);
    uint32_t mask = r->buckets - 1, i = hash::mix(key) & mask, n = 0;
    for (uint32_t walked = 0; walked < r->buckets; walked++) {
        uint32_t s = get_state(bytes(r->states), i);
        if (s & STATE_EMPTY) return -1;
        if (s == STATE_LIVE && record_at(r, words(r->slots)[i])->data1 == key) return i;
        n++;
        i = (i + n) & mask;
    }
    return -1;
}

// Node addresses may have changed since the table last matched them.
void check_stamp(uint32_t t) {
    Table* r = record(t);
    if (r->kind == HASH && r->seen != 0 && r->seen != key_edits + 1 && !gc::collecting) {
        rebuild(t, cell_count(r->data));
        return;
    }
    if (r->stamp == 0 || r->stamp == next_stamp() || gc::collecting) return;
    if (r->kind == HASH) {
        rebuild(t, cell_count(r->data));
        return;
    }
    if (r->kind != IDENTITY && r->kind != OWNERSHIP) return;
    // Rehash in place: every live record goes to the first empty bucket of its probe.
    memory::fill_range(bytes(r->states), bytes(r->states) + buf(r->states)->used_bytes(), 0xAA);
    r->live = 0;
    r->used = 0;
    uint32_t width = record_width(r);
    uint32_t total = buf(r->data)->used_bytes();
    uint32_t mask = r->buckets - 1;
    for (uint32_t off = 0; off + width <= total; off += width) {
        Cell* rec = record_at(r, off);
        if (rec->header != 2) continue;
        uint32_t i = hash::mix(rec->data1) & mask, n = 0;
        while (!(get_state(bytes(r->states), i) & STATE_EMPTY)) {
            n++;
            i = (i + n) & mask;
        }
        words(r->slots)[i] = off;
        set_state(bytes(r->states), i, STATE_LIVE);
        r->live++;
        r->used++;
    }
    r->stamp = next_stamp();
}

// Applies a position map to the slots and duplicate lists that the cells at old
// positions [lo, hi) name; every duplicate list is mapped once.
template <class F>
void remap(uint32_t t, int32_t lo, int32_t hi, F f) {
    Table* r = record(t);
    std::vector<bool> seen(word_count(r->dup_lists), false);
    for (int32_t q = lo < 0 ? 0 : lo; q < hi; q++) {
        uint32_t b = get_cell_bucket(r, uint32_t(q));
        if (b == NO_BUCKET || b == 0) continue;
        uint32_t* slot = words(r->slots) + (b - 1);
        int32_t s = int32_t(*slot);
        if (s >= 0) {
            if (uint32_t(s) - r->base == uint32_t(q)) *slot = uint32_t(f(q)) + r->base;
            continue;
        }
        uint32_t k = uint32_t(-s - 1);
        if (k >= seen.size() || seen[k]) continue;
        seen[k] = true;
        uint32_t list = words(r->dup_lists)[k];
        if (!list) continue;
        // the dead leave first: their positions name cells no longer in the
        // group, which the map may give to a live member
        compact_list(list);
        DupList v = dup_view(list);
        uint32_t* p = v.words();  // no gap once compacted
        uint32_t n = v.n;
        for (uint32_t j = 0; j < n; j++) p[j] = uint32_t(f(int32_t(p[j] - r->base))) + r->base;
        if (!std::is_sorted(p, p + n)) std::sort(p, p + n);  // a move reorders the cells
    }
}

// Moves the position map entries of old positions [lo, hi) to their new places.
template <class F>
void permute_cell_buckets(uint32_t t, int32_t lo, int32_t hi, F f) {
    Table* r = record(t);
    std::vector<uint32_t> old;
    for (int32_t q = lo; q < hi; q++) old.push_back(get_cell_bucket(r, uint32_t(q)));
    for (int32_t q = lo; q < hi; q++) {
        int32_t to = f(q);
        if (to >= 0) set_cell_bucket(t, uint32_t(to), old[size_t(q - lo)]);
    }
}

uint32_t fold_capacity = 0;
uint8_t* fold_buffer = nullptr;

uint8_t* folded(const uint8_t* text, uint32_t length) {
    if (length > fold_capacity || !fold_buffer) {
        heap::free(fold_buffer);
        fold_capacity = length > 256 ? length : 256;
        fold_buffer = static_cast<uint8_t*>(heap::alloc(fold_capacity));
    }
    for (uint32_t i = 0; i < length; i++) {
        uint8_t c = text[i];
        fold_buffer[i] = (c >= 'A' && c <= 'Z') ? uint8_t(c | 0x20) : c;
    }
    return fold_buffer;
}

bool ascii_caseless_equal(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        uint8_t x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x |= 0x20;
        if (y >= 'A' && y <= 'Z') y |= 0x20;
        if (x != y) return false;
    }
    return true;
}

int32_t resolve_in(uint32_t block, int32_t id) {
    int32_t alias = int32_t(cells(block)[id - 1].data1);
    return alias > 0 ? alias : id;
}

}  // namespace

// ---- record and construction -------------------------------------------------------

Table* record(uint32_t table) { return reinterpret_cast<Table*>(bytes(table)); }

uint32_t bucket_state(uint32_t table, uint32_t bucket) { return get_state(bytes(record(table)->states), bucket); }
int32_t bucket_slot(uint32_t table, uint32_t bucket) { return int32_t(words(record(table)->slots)[bucket]); }

bool map_variant_keyed(uint32_t type) {
    switch (type) {
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
        case TYPE_SET_WORD: case hash::TEXT_SLICE:
            return true;
        default:
            return false;
    }
}

uint32_t map_exact_hash(const Cell* key) { return key->type() == TYPE_SET_WORD ? key->data2 : hash::value(key, true); }

uint32_t key_hash(uint32_t kind, const Cell* key) {
    // a later case variant of a symbol is indexed by its own bytes
    if (kind == NAMES && key->type() == TYPE_SYMBOL && int32_t(key->data1) > 0) {
        Buffer* b = buf(key->data3);
        return hash::murmur3(b->head_ptr(), b->used_bytes());
    }
    if (kind == MAP) {
        uint32_t t = key->type();
        if (t == TYPE_INTEGER) return key->data2;
        // case variants of a spelling start alike
        if (t >= TYPE_WORD && t <= TYPE_ISSUE) return uint32_t(symbol::resolve(int32_t(key->data2)));
    }
    return hash::value(key, false);
}


uint32_t make(int32_t size, const Cell* block, Kind kind, int32_t value_cells) {
    if (kind == NAMES && !block && size <= int32_t(SMALL_NAMES)) {
        // no buckets yet: a lookup reads the few words in turn
        uint32_t t = memory::new_series(sizeof(Table) / 4, 4, 0);
        buf(t)->tail = sizeof(Table);
        uint32_t data_node = memory::new_cells(uint32_t(size < 1 ? 1 : size));
        *record(t) = Table{0, 0, 0, 0, 0, data_node, 0, 0, 0, uint32_t(NAMES), 0, 0, 0, 0, 0, 0, 0};
        return t;
    }
    if (kind == NAMES && size >= 4000) size *= 2;
    if (size < 4) size = 4;
    uint32_t buckets = power_of_two_at_least(uint64_t(double(size) / 0.77));
    uint32_t bound = uint32_t(double(buckets) * 0.77);
    uint32_t head = 0, data_node = 0;
    if (block) {
        head = block->data1;
        data_node = block->data2;
    }
    uint32_t t = memory::new_series(sizeof(Table) / 4, 4, 0);
    buf(t)->tail = sizeof(Table);
    uint32_t states = new_array(buckets / 4, 0xAA);
    // map and name tables read a slot only in a live bucket, which wrote it
    uint32_t slots = kind == MAP || kind == NAMES ? new_unfilled(buckets * 4) : new_array(buckets * 4, 0);
    uint32_t cell_buckets = 0, dups = 0;
    if (kind == MAP) cell_buckets = new_unfilled(link_bytes(bound));
    if (kind == HASH) {
        cell_buckets = new_array(uint32_t(size) * 4, 0xFF);
        buf(cell_buckets)->tail = buf(cell_buckets)->size;  // all of it filled
        dups = new_array(16, 0);
        buf(dups)->tail = 0;
    }
    uint32_t stamp = 0;
    bool identity = kind == IDENTITY || kind == OWNERSHIP;
    if (identity) {
        cell_buckets = uint32_t(value_cells + 1) * 16;
        stamp = next_stamp();
    }
    if (identity || !data_node) data_node = memory::new_cells(uint32_t(size));
    Table* r = record(t);
    *r = Table{0, cell_buckets, dups, states, slots, data_node, 0, buckets, bound, uint32_t(kind), stamp, 0, 0, 0, 0, 0, 0};
    if (identity || !block) return t;
    if (kind == HASH) {
        // keep both the block and the table reachable while indexing
        Cell* held = stack::push_cell();
        *held = Cell{uint32_t(TYPE_HASH), head, data_node, t};
        index_block(t, int32_t(head), 1);
        stack::pop(1);
    } else {
        index_block(t, int32_t(head), kind == MAP ? 2 : 1);
    }
    return t;
}

uint32_t copy(uint32_t table) {
    uint32_t t = memory::copy_series(buf(table));
    Table* r = record(t);
    uint32_t data = memory::copy_series(buf(r->data));
    r = record(t);
    r->data = data;
    if (!r->buckets) return t;
    uint32_t slots = memory::copy_series(buf(r->slots));
    r = record(t);
    r->slots = slots;
    uint32_t states = memory::copy_series(buf(r->states));
    r = record(t);
    r->states = states;
    return t;
}

uint32_t clone(uint32_t table, uint32_t block_node) {
    uint32_t t = memory::copy_series(buf(table));
    if (!record(t)->buckets) {
        record(t)->data = block_node;
        return t;
    }
    uint32_t states = memory::copy_series(buf(record(t)->states));
    record(t)->states = states;
    uint32_t slots = memory::copy_series(buf(record(t)->slots));
    record(t)->slots = slots;
    record(t)->data = block_node;
    if (record(t)->kind == MAP) {
        uint32_t links = memory::copy_series(buf(record(t)->cell_buckets));
        record(t)->cell_buckets = links;
        // no walk is over the copy yet: its pairs are numbered by position
        record(t)->order = 0;
        record(t)->order_next = 0;
    }
    if (record(t)->kind == HASH) {
        uint32_t cb = memory::copy_series(buf(record(t)->cell_buckets));
        record(t)->cell_buckets = cb;
        uint32_t dups = memory::copy_series(buf(record(t)->dup_lists));
        record(t)->dup_lists = dups;
        // the lists themselves too: later appends to the source must not show here
        uint32_t n = word_count(dups);
        for (uint32_t k = 0; k < n; k++) {
            uint32_t list = words(dups)[k];
            if (!list) continue;
            uint32_t c = memory::copy_series(buf(list));
            words(dups)[k] = c;
        }
    }
    return t;
}

// ---- value-keyed operations ---------------------------------------------------------

Cell* put_with_status(uint32_t table, Cell* key, int32_t* status) {
    *status = 0;
    if (stale(table)) return key;
    StaleOnFailure guard(table);
    put_cell(table, key, status);
    return key;
}

Cell* put(uint32_t table, Cell* key) {
    int32_t status;
    return put_with_status(table, key, &status);
}

void index_block(uint32_t table, int32_t from, int32_t step) {
    if (stale(table)) return;
    StaleOnFailure guard(table);
    if (from < 0) from = 0;
    if (step < 1) step = 1;
    if (record(table)->kind != MAP) {
        for (int32_t p = from; p < cell_count(record(table)->data); p += step) {
            int32_t status;
            put_cell(table, cells(record(table)->data) + p, &status);
            if (status == 2) return;  // the rebuild indexed everything
        }
        return;
    }
    record(table)->front = 0;  // pairs slide down below
    record(table)->order = 0;
    record(table)->order_next = 0;
    // Pairs are kept by sliding them down to `kept`, one pass over the block:
    // closing the gap of each repeated pair at once made a block of many
    // repeats take quadratic time. The table indexes only pairs below `kept`,
    // in block order, as a map's resize expects.
    struct Compact {
        uint32_t table;
        int32_t kept, p, n;
        ~Compact() {
            // also on a failure: the pairs not yet looked at follow the kept ones
            uint32_t data = record(table)->data;
            Cell* base = cells(data);
            if (kept < p) std::memmove(base + kept, base + p, size_t(n - p) * sizeof(Cell));
            Buffer* b = buf(data);
            b->tail = b->offset + uint32_t(kept + n - p) * sizeof(Cell);
        }
    } c{table, from, from, cell_count(record(table)->data)};
    while (c.p < c.n) {
        int32_t width = c.p + 1 < c.n ? 2 : 1;
        Cell* base = cells(record(table)->data);
        if (c.kept < c.p) std::memmove(base + c.kept, base + c.p, size_t(width) * sizeof(Cell));
        Cell* key = base + c.kept;
        // word keys are kept as set-words: compare them as such, or `a` would miss an earlier `a:`
        Type kt = key->type();
        if (kt == TYPE_WORD || kt == TYPE_LIT_WORD || kt == TYPE_GET_WORD) key->set_type(TYPE_SET_WORD);
        int32_t status;
        Cell* earlier = put_cell(table, key, &status);
        if (earlier != key) {
            // a repeated key: its value goes to the earlier pair, the pair leaves the block
            key = cells(record(table)->data) + c.kept;
            if (width == 2) {
                if (earlier[1].header == 0) record(table)->live++;  // a removed pair comes back
                copy_cell(key + 1, earlier + 1);
            }
            c.p += width;
            continue;
        }
        c.p += width;
        c.kept += width;
        if (prepare_key) prepare_key(cells(record(table)->data) + c.kept - width);
    }
}

namespace {

// A hash! search: the position a linear scan of the block would answer. Every
// group on the key's probe chain is looked at (equal values may sit in more
// than one group when the equality is looser than the grouping), and the
// candidates' positions decide.
// With any, the first candidate that matches is answered, wherever it stands:
// a test of membership needs no position, and a value repeated k times would
// otherwise cost k comparisons per test.
Cell* find_position(uint32_t table, const Cell* k, int32_t head, int32_t skip, int32_t op, bool last,
                    bool reverse, bool any = false) {
    Table* r = record(table);
    Cell* base = cells(r->data);
    int32_t last_cell = cell_count(r->data) - 1;
    int64_t best = -1;
    bool done = false;
    auto consider = [&](int32_t pos) {
        if (!on_record(pos, head, skip, last, reverse)) return;
        if (best >= 0 && (last ? pos < best : pos > best)) return;
        if (satisfies(base + pos, k, op)) {
            best = pos;
            done = any;
        }
    };
    auto scan = [&] {
        for (int32_t pos = 0; pos <= last_cell && !done; pos++) consider(pos);
    };
    auto walk = [&](uint32_t h) {
        uint32_t mask = r->buckets - 1, i = h & mask, n = 0;
        for (uint32_t walked = 0; walked < r->buckets && !done; walked++) {
            uint32_t s = get_state(bytes(r->states), i);
            if (s & STATE_EMPTY) break;
            if (s == STATE_LIVE) {
                int32_t slot = int32_t(words(r->slots)[i]);
                Cell* first = slot_key(r, slot);
                // members share a type and a hash, not equality: each is
                // compared (consider passes over those that cannot win)
                if (crosses_types(first->type(), k->type())) {
                    if (slot >= 0) {
                        consider(int32_t(uint32_t(slot) - r->base));
                    } else {
                        // in position order from the head's place: the first
                        // match met is the list's best
                        uint32_t node = dup_list(r, slot);
                        DupList v = dup_view(node);
                        int64_t count = v.n, skipped = 0;
                        int64_t from = list_lower(v, uint32_t(head < 0 ? 0 : head) + r->base);
                        int64_t j = last ? (reverse ? from - 1 : count - 1) : from;
                        for (; j >= 0 && j < count && !done; j += last ? -1 : 1) {
                            uint32_t e = dup_view(node).get(uint32_t(j));
                            if (e & DEAD) {
                                skipped++;
                                continue;
                            }
                            int64_t pos = int64_t(e) - r->base;
                            if (best >= 0 && (last ? pos < best : pos > best)) break;
                            consider(int32_t(pos));
                            if (best == pos) break;
                        }
                        // a search that passed over many dead entries clears
                        // them, so that searches from the same place do not
                        // pass them again (in place: nothing moves but the list)
                        if (skipped > 8 && skipped * 4 >= count) compact_list(node);
                    }
                    // every value strictly equal to the key is in the key's own group
                    if (one_group(k, op) && first->type() == k->type() && hash::value(first, false) == h) break;
                }
            }
            n++;
            i = (i + n) & mask;
        }
    };
    Type kt = k->type();
    if (scanned_key(kt)) {
        scan();
    } else if (kt == TYPE_DATE) {
        uint32_t hashes[2];
        int count = hash::date_probes(k, hashes);
        for (int j = 0; j < count && !done; j++) walk(hashes[j]);
    } else if (kt == TYPE_PAIR || kt == TYPE_POINT2D || kt == TYPE_POINT3D) {
        uint32_t hashes[8];
        int count = point_probes(k, hashes);
        if (count == 0) scan();
        for (int j = 0; j < count && !done; j++) walk(hashes[j]);
    } else {
        walk(hash::value(k, false));
    }
    return best >= 0 ? base + best : nullptr;
}

}  // namespace

Cell* find(uint32_t table, const Cell* key, int32_t head, int32_t skip, int32_t op, bool last, bool reverse) {
    check_stamp(table);
    Table* r = record(table);
    Cell k = *key;
    if (r->kind == MAP) {
        Type kt = k.type();
        if (kt == TYPE_WORD || kt == TYPE_SET_WORD || kt == TYPE_GET_WORD || kt == TYPE_LIT_WORD)
            k.set_type(TYPE_SET_WORD);  // map! keeps word keys as set-words
    }
    if (reverse) last = true;
    if (skip == 0) skip = 1;
    if (r->kind == HASH) return find_position(table, &k, head, skip, op, last, reverse);
    if (r->kind == MAP && k.type() == TYPE_INTEGER) {
        Probe p;
        int64_t deleted = -1;
        bool empty = false;
        return probe_integer(r, k.data2, p, deleted, empty);
    }
    if (r->kind == MAP && map_variant_keyed(k.type())) {
        uint32_t bucket;
        int64_t first;
        bool strict = op == 2 || op == 9;
        return find_variant(r, &k, strict, [&](const Cell* stored) { return key_matches(stored, &k, op); }, &bucket,
                            &first);
    }
    if (r->kind == MAP)
        if (Cell* stored = neighbour_date_key(r, &k, op)) return stored;
    Probe p = probe_for(r, &k);
    for (uint32_t walked = 0; walked < r->buckets; walked++) {
        uint32_t s = get_state(bytes(r->states), p.i);
        if (s & STATE_EMPTY) return nullptr;
        if (s == STATE_LIVE) {
            uint32_t slot = words(r->slots)[p.i];
            Cell* stored = slot_key(r, int32_t(r->kind == MAP ? slot_position(slot) : slot));
            if (r->kind == MAP ? key_matches(stored, &k, op) : type_matches(stored, &k) && satisfies(stored, &k, op))
                return stored;
        }
        p.next();
    }
    return nullptr;
}

bool contains(uint32_t table, const Cell* key, int32_t head, int32_t skip, int32_t op) {
    if (record(table)->kind != HASH) return find(table, key, head, skip, op) != nullptr;
    check_stamp(table);
    Cell k = *key;
    if (skip == 0) skip = 1;
    return find_position(table, &k, head, skip, op, false, false, true) != nullptr;
}

namespace {

// An integer matches an integer of the same value under every equality.
[[gnu::noinline]] Cell* map_walk_integer(const Table* r, uint32_t v, uint32_t* bucket) {
    const uint32_t* sl = words(r->slots);
    Cell* base = cells(r->data);
    return map_walk(r, probe_from(MAP, v, r->buckets), bucket, [&](uint32_t b) -> Cell* {
        Cell* stored = base + slot_position(sl[b]);
        return stored->type() == TYPE_INTEGER && stored->data2 == v ? stored : nullptr;
    });
}

// Keys made in a run mostly sit in their own first bucket: that one is read
// here, and only a walk past it goes out of line.
inline Cell* map_probe_integer(const Table* r, uint32_t v, uint32_t* bucket) {
    uint32_t i = v & (r->buckets - 1), s = get_state(bytes(r->states), i);
    if (s == STATE_LIVE) {
        Cell* stored = cells(r->data) + slot_position(words(r->slots)[i]);
        if (stored->type() == TYPE_INTEGER && stored->data2 == v) return stored;
    } else if (s & STATE_EMPTY) {
        *bucket = i;
        return nullptr;
    }
    return map_walk_integer(r, v, bucket);
}

// A word key matches only set-words: the same symbol (and, for sameness, the
// same binding), or for equality a case variant.
// The family's first bucket a strict probe met, for map_place to mark.
int64_t probed_first = -1;

[[gnu::noinline]] Cell* map_probe_word(const Table* r, const Cell* key, int32_t op, uint32_t* bucket) {
    uint32_t sym = key->data2, binding = key->data1;
    int32_t family = symbol::resolve(int32_t(sym));
    return find_variant(r, key, op != 0, [&](const Cell* stored) {
        if (stored->type() != TYPE_SET_WORD) return false;
        if (stored->data2 == sym) return op != 9 || stored->data1 == binding;
        return op == 0 && symbol::resolve(int32_t(stored->data2)) == family;
    }, bucket, &probed_first);
}

[[gnu::noinline]] Cell* map_probe_any(const Table* r, const Cell* key, int32_t op, uint32_t* bucket) {
    const uint32_t* sl = words(r->slots);
    Cell* base = cells(r->data);
    if (map_variant_keyed(key->type()))
        return find_variant(r, key, op == 2 || op == 9, [&](const Cell* stored) { return key_matches(stored, key, op); },
                            bucket, &probed_first);
    if (Cell* stored = neighbour_date_key(r, key, op)) return stored;
    return map_walk(r, probe_for(r, key), bucket, [&](uint32_t b) -> Cell* {
        Cell* stored = base + slot_position(sl[b]);
        return key_matches(stored, key, op) ? stored : nullptr;
    });
}

}  // namespace

Cell* map_probe(uint32_t table, const Cell* key, int32_t op, uint32_t* bucket) {
    const Table* r = record(table);
    Type t = key->type();
    probed_first = -1;
    if (t == TYPE_INTEGER) return map_probe_integer(r, key->data2, bucket);
    if (t == TYPE_SET_WORD && (op == 0 || op == 2 || op == 9)) return map_probe_word(r, key, op, bucket);
    return map_probe_any(r, key, op, bucket);
}

namespace {
inline void place_in(Table* r, uint32_t bucket, uint32_t position) {
    uint8_t* st = bytes(r->states);
    if (get_state(st, bucket) == STATE_EMPTY) r->used++;
    words(r->slots)[bucket] = position;
    set_state(st, bucket, STATE_LIVE);
    r->live++;
}
}  // namespace

void map_place(uint32_t table, uint32_t bucket, uint32_t position) {
    place_variant(record(table), bucket, position, probed_first);
    probed_first = -1;
}

Cell* map_probe_integer(uint32_t table, uint32_t value, uint32_t* bucket) {
    probed_first = -1;  // an integer has no variants
    return map_probe_integer(record(table), value, bucket);
}

Cell* map_put_integer(uint32_t table, uint32_t value, uint32_t position) {
    Table* r = record(table);
    uint32_t bucket;
    Cell* found = map_probe_integer(r, value, &bucket);
    if (!found) place_in(r, bucket, position);
    return found;
}

Cell* find_from(uint32_t table, const Cell* key, int32_t* state, int32_t* stop, int32_t* steps) {
    Table* r = record(table);
    if (map_variant_keyed(key->type())) {
        // the family's first key, then its later variants in the order they
        // were made: *state = -2 - the pair to look at next, *stop = the last
        constexpr int32_t done = std::numeric_limits<int32_t>::min();
        const uint32_t* links = words(r->cell_buckets);
        if (*state == -1) {
            uint32_t bucket;
            int64_t first;
            Cell* head = find_variant(r, key, false, [&](const Cell* stored) { return key_matches(stored, key, 0); },
                                      &bucket, &first);
            if (!head) return nullptr;
            uint32_t pair = uint32_t(head - cells(r->data)) / 2;
            *state = done;
            Probe p = probe_for(r, key);
            for (uint32_t walked = 0; walked < r->buckets; walked++) {
                uint32_t s = get_state(bytes(r->states), p.i);
                if (s & STATE_EMPTY) break;
                uint32_t slot = words(r->slots)[p.i];
                if (s == STATE_LIVE && slot_position(slot) / 2 == pair) {
                    if (slot & HAS_VARIANTS) {
                        *stop = int32_t(links[pair]);
                        *state = -2 - int32_t(links[links[pair]]);
                    }
                    break;
                }
                p.next();
            }
            return head;
        }
        while (*state != done) {
            uint32_t pair = uint32_t(-2 - *state);
            *state = int32_t(pair) == *stop ? done : -2 - int32_t(links[pair]);
            Cell* stored = cells(r->data) + 2 * pair;
            if (key_matches(stored, key, 0)) return stored;
        }
        return nullptr;
    }
    Probe p = probe_for(r, key);
    if (*state == -1) {
        *stop = int32_t(p.i);
    } else {
        p.i = uint32_t(*state);
        p.step = uint32_t(*steps);
        if (p.i == uint32_t(*stop)) return nullptr;
    }
    for (uint32_t walked = 0; walked < r->buckets; walked++) {
        uint32_t s = get_state(bytes(r->states), p.i);
        if (s & STATE_EMPTY) return nullptr;
        Cell* found = nullptr;
        if (s == STATE_LIVE) {
            Cell* stored = cells(r->data) + slot_position(words(r->slots)[p.i]);
            if (key_matches(stored, key, 0)) found = stored;
        }
        p.next();
        if (found) {
            *state = int32_t(p.i);
            *steps = int32_t(p.step);
            return found;
        }
        if (p.i == uint32_t(*stop)) return nullptr;
    }
    return nullptr;
}

void remove(uint32_t table, Cell* cell) {
    if (stale(table)) return;
    Table* r = record(table);
    Cell* base = cells(r->data);
    if (cell < base) return;
    uint32_t pos = uint32_t(cell - base);
    if (r->kind == HASH) {
        remove_position(table, pos);
    } else if (r->kind == MAP) {
        if (int32_t(pos) + 1 >= cell_count(r->data) || cell[1].header == 0) return;
        cell[1].header = 0;  // the pair counts as removed; its bucket stays live
        r->live--;
    }
}

void remove_range(uint32_t table, int32_t from, int32_t count) {
    Table* r = record(table);
    int32_t length = cell_count(r->data);
    if (from < 0 || from >= length || count <= 0) return;
    if (count > length - from) count = length - from;
    if (from == 0 && count == length) {
        clear(table);
        return;
    }
    if (r->kind == HASH) {
        if (!stale(table)) remove_positions(table, from, count);
        return;
    }
    for (int32_t q = from; q < from + count; q++) {
        r = record(table);
        if (r->kind == MAP && (q & 1)) continue;
        remove(table, cells(r->data) + q);
    }
}

void renumber(uint32_t table, int32_t shift, int32_t from, int32_t count, bool move) {
    if (stale(table) || shift == 0 || count <= 0) return;
    Table* r = record(table);
    if (move && shift < 0 && from + shift == 0 && count == cell_count(r->data) &&
        uint64_t(r->base) - shift + uint64_t(count) < BASE_LIMIT) {
        // the head taken out: every entry left moves by as much
        StaleOnFailure guard(table);
        remove_positions(table, 0, -shift);
        r = record(table);
        r->base += uint32_t(-shift);
        Buffer* cb = buf(r->cell_buckets);
        cb->offset += std::min(uint32_t(-shift) * 4, cb->used_bytes());
        return;
    }
    uint64_t moved = uint64_t(r->moved) + uint64_t(count);
    if (count > RENUMBER_LIMIT || moved > 8 * uint64_t(cell_count(r->data)) + RENUMBER_FREE) {
        r->stamp = STALE;
        return;
    }
    r->moved = uint32_t(moved);
    StaleOnFailure guard(table);
    if (move && shift < 0) {
        int32_t lo = std::max(from + shift, 0);
        if (lo < from) remove_positions(table, lo, from - lo);
    }
    auto f = [=](int32_t p) { return (p >= from && p < from + count) ? p + shift : p; };
    remap(table, from, from + count, f);
    if (move) {
        if (shift > 0) {
            Buffer* b = buf(record(table)->cell_buckets);
            uint64_t need = uint64_t(from + count + shift) * 4;
            if (need > b->used_bytes()) {
                b = memory::grow_series_filled(b, uint32_t(need * 2), 0xFF);
                b->tail = b->size;
            }
        }
        permute_cell_buckets(table, from, from + count, f);
        // positions the moved cells left and no moved cell took
        for (int32_t q = from; q < from + count; q++)
            if (q < from + shift || q >= from + count + shift) set_cell_bucket(table, uint32_t(q), NO_BUCKET);
    }
}

void move(uint32_t table, int32_t target, int32_t from, int32_t count) {
    if (stale(table) || count <= 0 || (target >= from && target <= from + count)) return;
    if (target < from) {
        int32_t d = from - target;
        auto f = [=](int32_t p) {
            if (p >= target && p < from) return p + count;
            if (p >= from && p < from + count) return p - d;
            return p;
        };
        remap(table, target, from + count, f);
        permute_cell_buckets(table, target, from + count, f);
    } else {
        int32_t d = target - from - count;
        auto f = [=](int32_t p) {
            if (p >= from + count && p < target) return p - count;
            if (p >= from && p < from + count) return p + d;
            return p;
        };
        remap(table, from, target, f);
        permute_cell_buckets(table, from, target, f);
    }
}

void clear(uint32_t table) {
    Table* r = record(table);
    r->live = 0;
    r->used = 0;
    r->front = 0;
    // a walk over the map goes on by position, as over a block cleared
    r->order = 0;
    r->order_next = 0;
    memory::fill_range(bytes(r->states), bytes(r->states) + buf(r->states)->used_bytes(), 0xAA);
    if (r->kind == HASH) reset_positions(r);
}

void rebuild(uint32_t table, int32_t size) {
    CompactionOff guard;
    Table* r = record(table);
    if (r->kind == HASH) {
        StaleOnFailure stale_on_failure(table);
        uint32_t start_stamp = next_stamp();
        uint32_t buckets = power_of_two_at_least(uint64_t(double(size) * 1.5));
        uint32_t states = new_array(buckets / 4, 0xAA);
        uint32_t slots = new_array(buckets * 4, 0);
        r = record(table);
        r->buckets = buckets;
        r->bound = uint32_t(double(buckets) * 0.77);
        r->live = 0;
        r->used = 0;
        r->stamp = 0;
        r->seen = 0;
        r->moved = 0;
        r->states = states;
        r->slots = slots;
        reset_positions(r);
        index_block(table, 0, 1);
        r = record(table);
        if (r->stamp) r->stamp = start_stamp;
        return;
    }
    if (r->kind != IDENTITY && r->kind != OWNERSHIP) {
        resize(table, size);
        return;
    }
    uint32_t buckets = power_of_two_at_least(uint64_t(size < 4 ? 4 : size));
    // never below what the live records need
    while (uint32_t(double(buckets) * 0.77 + 0.5) <= uint32_t(r->live)) buckets *= 2;
    uint32_t width = record_width(r);
    uint32_t old = r->data;
    uint32_t live = uint32_t(r->live);
    uint32_t data = memory::new_cells((live ? live : 1) * (width / 16));
    uint32_t states = new_array(buckets / 4, 0xAA);
    uint32_t slots = new_array(buckets * 4, 0);
    gc::RootedNode keep(old);
    r = record(table);
    r->buckets = buckets;
    r->bound = uint32_t(double(buckets) * 0.77 + 0.5);
    r->live = 0;
    r->used = 0;
    r->states = states;
    r->slots = slots;
    r->data = data;
    uint32_t total = buf(old)->used_bytes();
    for (uint32_t off = 0; off + width <= total; off += width) {
        if (reinterpret_cast<Cell*>(bytes(old) + off)->header != 2) continue;
        uint32_t key = reinterpret_cast<Cell*>(bytes(old) + off)->data1;
        Cell* values = place_key(table, key);
        std::memcpy(values, bytes(old) + off + 16, width - 16);
    }
    record(table)->stamp = next_stamp();
}

namespace {

// A key re-placed into fresh arrays: the first empty bucket of its walk.
inline void place_fresh(uint8_t* states, uint32_t* slots, Probe p, uint32_t entry) {
    while (!(get_state(states, p.i) & STATE_EMPTY)) p.next();
    set_state(states, p.i, STATE_LIVE);
    slots[p.i] = entry;
}

// A table takes the fresh arrays its keys were re-placed into.
inline void take_arrays(Table* r, uint32_t states, uint32_t slots, uint32_t count, uint32_t bound, uint32_t used) {
    r->states = states;
    r->slots = slots;
    r->buckets = count;
    r->bound = bound;
    r->used = used;
}

// The arrays of a map's table of `count` buckets (`bound` of them usable),
// made before anything changes: a refused allocation leaves the map as it was.
struct MapArrays {
    uint32_t count, bound, states, slots, links;
    MapArrays(uint32_t count_, uint32_t bound_)
        : count(count_), bound(bound_), states(new_array(count_ / 4, 0xAA)), slots(new_unfilled(count_ * 4)),
          links(new_unfilled(link_bytes(bound_))) {}
};

// A map's table made again over fresh arrays: its block's first `keys` keys
// placed in block order.
void place_map_keys(uint32_t table, uint32_t keys, const MapArrays& a) {
    uint32_t count = a.count, bound = a.bound, states = a.states, slots = a.slots, links = a.links;
    Table* r = record(table);
    uint8_t* new_states = bytes(states);
    uint32_t* new_slots = words(slots);
    uint32_t* new_links = words(links);
    const Cell* cell = cells(r->data);
    for (uint32_t e = 0; e < 2 * keys; e += 2) {
        uint32_t h = cell[e].type() == TYPE_INTEGER ? cell[e].data2 : key_hash(MAP, cell + e);
        Probe p = probe_from(MAP, h, count);
        if (map_variant_keyed(cell[e].type())) {
            // a later case variant goes on the walk of its exact hash, its family's first key marked
            for (; !(get_state(new_states, p.i) & STATE_EMPTY); p.next()) {
                if (!same_family(cell + slot_position(new_slots[p.i]), cell + e)) continue;
                link_variant(new_links, new_slots + p.i, e / 2);
                p = probe_from(MAP, map_exact_hash(cell + e), count);
                break;
            }
        }
        place_fresh(new_states, new_slots, p, e);
    }
    take_arrays(r, states, slots, count, bound, keys);
    r->cell_buckets = links;
}

// The walk numbers of a map's pairs: the order array's part, then a run.
struct Order {
    const uint32_t* w;
    uint32_t length, next;
    explicit Order(const Table* r)
        : w(r->order ? words(r->order) : nullptr), length(r->order ? word_count(r->order) : 0), next(r->order_next) {}
    uint64_t of(uint64_t pair) const { return pair < length ? w[pair] : next + (pair - length); }
};

}  // namespace

void map_drop_removed(uint32_t table) {
    Table* r = record(table);
    uint32_t pairs = uint32_t(cell_count(r->data)) / 2;
    uint32_t live = uint32_t(r->live);
    uint32_t dead = pairs - live;
    if (live > pairs || dead <= live || dead < MAP_DROP_LEAST) return;
    const Cell* v = cells(r->data) + 1;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pairs; i++) kept += v[2 * i].header != 0;
    // room for as many again as live and the least drop: a map whose keys
    // come and go at a steady count drops before its table has to grow
    uint32_t count = power_of_two_at_least(uint64_t(double(2 * uint64_t(live) + MAP_DROP_LEAST) / 0.77));
    uint32_t bound = uint32_t(double(count) * 0.77 + 0.5);
    MapArrays arrays(count, bound);
    uint32_t order = memory::new_series(kept ? kept : 1, 4, 0);
    r = record(table);
    Order old(r);
    uint32_t* numbers = words(order);
    Cell* c = cells(r->data);
    kept = 0;
    for (uint32_t i = 0; i < pairs; i++) {
        if (c[2 * i + 1].header == 0) continue;
        numbers[kept] = uint32_t(old.of(i));
        if (kept != i) {
            c[2 * kept] = c[2 * i];
            c[2 * kept + 1] = c[2 * i + 1];
        }
        kept++;
    }
    uint64_t next = old.of(pairs);
    Buffer* b = buf(r->data);
    b->tail = b->offset + 2 * kept * uint32_t(sizeof(Cell));
    // the kept pairs whose numbers run on to the next pair's need no array
    uint32_t length = kept;
    while (length > 0 && numbers[length - 1] == next - (kept - length + 1)) length--;
    buf(order)->tail = length * 4;
    r->order = length ? order : 0;
    r->order_next = uint32_t(next - (kept - length));
    if (next + pairs >= MAP_ORDER_LIMIT) {
        // a walk still open over the map would go on from the same position
        r->order = 0;
        r->order_next = 0;
    }
    r->front = 0;
    place_map_keys(table, kept, arrays);
}

uint32_t map_walk_number(uint32_t table, uint32_t position) {
    const Table* r = record(table);
    if (!r->order && !r->order_next) return position;
    return uint32_t(2 * Order(r).of(position / 2) + (position & 1));
}

uint32_t map_walk_position(uint32_t table, uint32_t number) {
    const Table* r = record(table);
    if (!r->order && !r->order_next) return number;
    Order o(r);
    uint32_t pair = number / 2, part = number & 1;
    uint64_t i;
    if (pair >= o.next) {
        i = o.length + uint64_t(pair - o.next);
    } else {
        i = uint64_t(std::lower_bound(o.w, o.w + o.length, pair) - o.w);
        if (i == o.length || o.w[i] != pair) part = 0;  // that pair was dropped: the one after it
    }
    return uint32_t(std::min<uint64_t>(2 * i + part, 0x7FFFFFFFu));
}

void resize(uint32_t table, int32_t size) {
    Table* r = record(table);
    uint32_t count = power_of_two_at_least(uint64_t(size < 4 ? 4 : size));
    uint32_t bound = uint32_t(double(count) * 0.77 + 0.5);
    if (r->kind == MAP) {
        // A map indexes the key cells of its block (every second cell from the
        // first, a removed pair's too) in block order, and never leaves a
        // bucket deleted: its used buckets index the first `used` keys, which
        // the block lists in the order they were made.
        uint32_t keys = std::min(r->used, uint32_t(cell_count(r->data) + 1) / 2);
        if (keys >= bound) return;
        place_map_keys(table, keys, MapArrays(count, bound));
        return;
    }
    // the entries to re-place, in the order they were made: the slots are
    // distinct positions, so a mark per position orders them in linear time
    std::vector<uint32_t> entries;
    entries.reserve(size_t(r->live));
    uint32_t highest = 0;
    if (!r->buckets) {
        // a small name table gets its first buckets: every word in the block
        for (uint32_t e = 0; e < uint32_t(cell_count(r->data)); e++) entries.push_back(e);
        highest = entries.empty() ? 0 : entries.back();
    }
    const uint8_t* old_states = r->buckets ? bytes(r->states) : nullptr;
    const uint32_t* old_slots = r->buckets ? words(r->slots) : nullptr;
    for (uint32_t b = 0; b < r->buckets; b++) {
        if (get_state(old_states, b) != STATE_LIVE) continue;
        uint32_t e = old_slots[b] & 0x7FFFFFFFu;
        entries.push_back(e);
        highest = std::max(highest, e);
    }
    if (entries.size() >= bound) return;
    if (!entries.empty() && uint64_t(highest) <= uint64_t(entries.size()) * 64) {
        // a byte per position: marking and reading bits costs more than the room saved
        std::vector<uint8_t> present(size_t(highest) + 1);
        for (uint32_t e : entries) present[e] = 1;
        size_t k = 0;
        for (uint32_t e = 0; e <= highest; e++) {
            entries[k] = e;
            k += present[e];
        }
    } else {
        std::sort(entries.begin(), entries.end());
    }
    uint32_t states = new_array(count / 4, 0xAA);
    uint32_t slots = new_array(count * 4, 0);
    r = record(table);
    bool identity = r->kind == IDENTITY || r->kind == OWNERSHIP;
    // hashing allocates nothing: the arrays stay where they are
    uint8_t* new_states = bytes(states);
    uint32_t* new_slots = words(slots);
    const Cell* keys = cells(r->data);
    for (uint32_t e : entries) {
        uint32_t h;
        if (identity) h = hash::mix(record_at(r, e)->data1);
        else h = key_hash(r->kind, keys + e);
        place_fresh(new_states, new_slots, probe_from(r->kind, h, count), e);
    }
    take_arrays(r, states, slots, count, bound, uint32_t(entries.size()));
}

// ---- identity kinds ------------------------------------------------------------------

Cell* put_key(uint32_t table, uint32_t key) {
    check_stamp(table);
    Table* r = record(table);
    if (r->used >= r->bound) {
        uint32_t request = r->buckets > 2 * uint32_t(r->live) ? r->buckets - 1 : r->buckets + 1;
        rebuild(table, int32_t(request));
    }
    return place_key(table, key);
}

Cell* get_key(uint32_t table, uint32_t key) {
    check_stamp(table);
    int64_t b = find_key(table, key);
    if (b < 0) return nullptr;
    Table* r = record(table);
    return record_at(r, words(r->slots)[b]) + 1;
}

Cell* remove_key(uint32_t table, uint32_t key) {
    check_stamp(table);
    int64_t b = find_key(table, key);
    if (b < 0) return nullptr;
    Table* r = record(table);
    set_state(bytes(r->states), uint32_t(b), STATE_DELETED);
    r->live--;
    Cell* rec = record_at(r, words(r->slots)[b]);
    rec->header = 0;
    return rec + 1;
}

// ---- name tables -----------------------------------------------------------------------

namespace {

// The position of a symbol's word in a name table without buckets, or -1: the
// first of the block, as the walk of an indexed table finds it.
int32_t small_names_find(const Table* r, int32_t symbol_id, bool caseless) {
    const Cell* w = cells(r->data);
    int32_t n = cell_count(r->data);
    if (!caseless) {
        for (int32_t i = 0; i < n; i++)
            if (int32_t(w[i].data2) == symbol_id) return i;
        return -1;
    }
    int32_t canonical = symbol::resolve(symbol_id);
    for (int32_t i = 0; i < n; i++)
        if (int32_t(w[i].data2) == symbol_id || symbol::resolve(int32_t(w[i].data2)) == canonical) return i;
    return -1;
}

}  // namespace

int32_t put_symbol(uint32_t table, const uint8_t* text, uint32_t length, bool caseless) {
    Table* r = record(table);
    if (r->used >= r->bound) {
        uint32_t request = r->buckets > 2 * uint32_t(r->live) ? r->buckets - 1 : r->buckets + 1;
        resize(table, int32_t(request * 16));
        r = record(table);
    }
    uint32_t h = hash::murmur3(folded(text, length), length);
    uint32_t mask = r->buckets - 1, start = h & mask;

    // The first-interned spelling of a family sits on the walk of the folded
    // hash; later case variants on the walk of their own bytes, or every new
    // variant would walk all the variants interned before it.
    // Walks the probe path; answers the id of the first spelling that matches
    // (exact: byte for byte, else in any letter case), or 0, leaving the empty
    // bucket that ended the walk in *stop. An exact walk also notes the first
    // spelling in another letter case in *variant: a new name then needs no
    // second walk to find its family.
    auto walk = [&](bool exact, int64_t* stop, int32_t* variant) -> int32_t {
        uint32_t i = start, n = 0;
        for (uint32_t walked = 0; walked < r->buckets; walked++) {
            uint32_t s = get_state(bytes(r->states), i);
            if (s & STATE_EMPTY) {
                *stop = i;
                return 0;
            }
            if (s == STATE_LIVE) {
                uint32_t pos = words(r->slots)[i];
                Buffer* nb = buf(cells(r->data)[pos].data3);
                if (nb->used_bytes() == length) {
                    const uint8_t* name = nb->head_ptr();
                    if (exact) {
                        if (std::memcmp(name, text, length) == 0) return int32_t(pos) + 1;
                        if (!*variant && ascii_caseless_equal(name, text, length)) *variant = int32_t(pos) + 1;
                    } else if (ascii_caseless_equal(name, text, length)) {
                        return int32_t(pos) + 1;
                    }
                }
            }
            n++;
            i = (i + n) & mask;
        }
        *stop = -1;
        return 0;
    };

    int64_t empty = -1;
    int32_t alias = -1, variant = 0;
    if (!caseless) {
        int32_t id = walk(true, &empty, &variant);
        if (id) return id;
        if (variant) {
            // the first-interned member of the family, whatever the probe order
            alias = resolve_in(r->data, variant);
            start = hash::murmur3(text, length) & mask;
            int32_t other = 0;
            if (int32_t id = walk(true, &empty, &other)) return id;
        }
    } else {
        int32_t id = walk(false, &empty, &variant);
        if (id) return resolve_in(r->data, id);
    }
    if (empty < 0) rt_error::fatal(101, KRO_CAPTURE_SITE());

    // A new symbol: its name in a byte series ending in NUL, its cell at the block's tail.
    uint32_t name = memory::new_bytes(length + 1);
    Buffer* nb = buf(name);
    std::memcpy(nb->head_ptr(), text, length);
    nb->head_ptr()[length] = 0;
    nb->tail = nb->offset + length;
    r = record(table);
    Cell* sym = append_cells(r->data, 1);
    *sym = Cell{uint32_t(TYPE_SYMBOL), uint32_t(alias), 0, name};
    r = record(table);
    uint32_t pos = uint32_t(cell_count(r->data) - 1);
    words(r->slots)[empty] = pos;
    set_state(bytes(r->states), uint32_t(empty), STATE_LIVE);
    r->live++;
    r->used++;
    return int32_t(pos) + 1;
}

int32_t put_context_word(uint32_t table, int32_t symbol_id, bool caseless, uint32_t context, int32_t* position) {
    Table* r = record(table);
    if (!r->buckets) {
        if (int32_t pos = small_names_find(r, symbol_id, caseless); pos >= 0 || !context) {
            if (pos >= 0 && position) *position = pos;
            return pos;
        }
        if (uint32_t(cell_count(r->data)) < SMALL_NAMES) {
            Cell* w = append_cells(r->data, 1);
            r = record(table);
            uint32_t pos = uint32_t(cell_count(r->data) - 1);
            r->live++;
            *w = Cell{uint32_t(TYPE_WORD), context, uint32_t(symbol_id), pos};
            if (position) *position = int32_t(pos);
            return -1;
        }
        resize(table, int32_t(2 * SMALL_NAMES));
        r = record(table);
    }
    if (context && r->used >= r->bound) {
        uint32_t request = r->buckets > 2 * uint32_t(r->live) ? r->buckets - 1 : r->buckets + 1;
        resize(table, int32_t(request * 16));
        r = record(table);
    }
    int32_t canonical = symbol::resolve(symbol_id);
    uint32_t mask = r->buckets - 1, i = hash::mix(uint32_t(canonical)) & mask, n = 0;
    for (uint32_t walked = 0; walked < r->buckets; walked++) {
        uint32_t s = get_state(bytes(r->states), i);
        if (s & STATE_EMPTY) break;
        if (s == STATE_LIVE) {
            uint32_t pos = words(r->slots)[i];
            int32_t stored = int32_t(cells(r->data)[pos].data2);
            if (caseless ? symbol::resolve(stored) == canonical : stored == symbol_id) {
                if (position) *position = int32_t(pos);
                return int32_t(pos);
            }
        }
        n++;
        i = (i + n) & mask;
        if (walked + 1 == r->buckets) return -1;
    }
    if (!context) return -1;
    Cell* w = append_cells(r->data, 1);
    r = record(table);
    uint32_t pos = uint32_t(cell_count(r->data) - 1);
    *w = Cell{uint32_t(TYPE_WORD), context, uint32_t(symbol_id), pos};
    words(r->slots)[i] = pos;
    set_state(bytes(r->states), i, STATE_LIVE);
    r->live++;
    r->used++;
    if (position) *position = int32_t(pos);
    return -1;
}

// ---- collector support -------------------------------------------------------------------

void mark(uint32_t table, const Marker& m) {
    Table* r = record(table);
    m.series(table);
    if (r->kind == MAP) {
        m.series(r->cell_buckets);
        if (r->order) m.series(r->order);
    }
    if (r->kind == HASH) {
        m.series(r->cell_buckets);
        m.series(r->dup_lists);
        uint32_t n = word_count(r->dup_lists);
        for (uint32_t k = 0; k < n; k++)
            if (uint32_t list = words(r->dup_lists)[k]) m.series(list);
    }
    m.series(r->states);
    m.series(r->slots);
    if (r->kind == IDENTITY || r->kind == OWNERSHIP) {
        for (uint32_t b = 0; b < r->buckets; b++) {
            if (get_state(bytes(r->states), b) != STATE_LIVE) continue;
            uint32_t key = record_at(r, words(r->slots)[b])->data1;
            if (buf(key)->unit() == 16) m.block(key); else m.series(key);
        }
    }
    m.block(r->data);
}

void sweep_keys(uint32_t table, bool (*alive)(uint32_t node), void (*dropped)(uint32_t key)) {
    Table* r = record(table);
    if (r->kind != IDENTITY && r->kind != OWNERSHIP) return;
    uint32_t width = record_width(r);
    for (uint32_t b = 0; b < r->buckets; b++) {
        if (get_state(bytes(r->states), b) != STATE_LIVE) continue;
        Cell* rec = record_at(r, words(r->slots)[b]);
        bool dead = !alive(rec->data1);
        // an ownership record also dies with its owner (the context in its third cell)
        if (!dead && r->kind == OWNERSHIP && rec[2].data1 && !alive(rec[2].data1)) {
            dead = true;
            if (dropped) dropped(rec->data1);
        }
        if (!dead) continue;
        set_state(bytes(r->states), b, STATE_DELETED);
        r->live--;
        std::memset(rec, 0, width);
    }
}

std::vector<uint32_t> keys(uint32_t table) {
    std::vector<uint32_t> out;
    Table* r = record(table);
    if (r->kind != IDENTITY && r->kind != OWNERSHIP) return out;
    for (uint32_t b = 0; b < r->buckets; b++)
        if (get_state(bytes(r->states), b) == STATE_LIVE) out.push_back(record_at(r, words(r->slots)[b])->data1);
    return out;
}

void dump(uint32_t table) {
    Table* r = record(table);
    for (uint32_t pass = 0; pass < 2; pass++) {
        print::print_line({print::text(pass == 0 ? "\n== Deleted keys ==" : "== Alive keys ==")});
        uint32_t want = pass == 0 ? STATE_DELETED : STATE_LIVE;
        for (uint32_t b = 0; b < r->buckets; b++) {
            if (get_state(bytes(r->states), b) != want) continue;
            print::print_line({print::text("bucket"), print::integer(int32_t(b)), print::text("slot"),
                               print::integer(int32_t(words(r->slots)[b]))});
        }
    }
}

}  // namespace kro::hashtable
