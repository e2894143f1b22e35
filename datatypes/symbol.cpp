/*
 * Interns names through one hash table index and reads them back from the cells of the symbol
 * block. The make functions all end in hashtable::put_symbol, so init_table has to run before
 * them. The id they return is a 1-based position in the block, which cell() turns into an address.
 * Comparison decodes both UTF-8 names into code points and walks them side by side, folding case
 * unless the op is 2 or 8.
 */
#include "datatypes/symbol.hpp"

#include <cstring>
#include <string>

#include "datatypes/string.hpp"
#include "foundation/casing.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "foundation/registry.hpp"
#include "foundation/runtime.hpp"
#include "foundation/unicode.hpp"

namespace kro::symbol {

uint32_t table = 0;

namespace {

inline uint32_t block_node() { return runtime::symbol_block.data2; }

Cell* cells() { return memory::buffer_of(block_node())->cells(); }

// Decodes a spelling into code points (an undecodable byte stands for itself).
void decode(std::string_view text, std::u32string& out) {
    out.clear();
    auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    while (p < end) {
        uint32_t remaining = uint32_t(end - p);
        uint32_t cp = *p;
        uint32_t size = 1;
        if (cp >= 0x80) {
            int n = unicode::utf8_char_size(*p);
            if (n >= 2 && uint32_t(n) <= remaining) {
                // Keeps the payload bits of the lead byte. For C3 A9, n is 2, the mask is 0x1F and
                // v starts at 3; the next byte makes it (3 << 6) | 0x29 = 0xE9.
                uint32_t v = *p & (0xFF >> (n + 1));
                bool ok = true;
                for (int i = 1; i < n; i++) {
                    if ((p[i] & 0xC0) != 0x80) ok = false;
                    v = (v << 6) | (p[i] & 0x3F);
                }
                // On a bad continuation byte only the lead byte is consumed, so decoding resumes
                // at the byte right after it.
                if (ok) {
                    cp = v;
                    size = uint32_t(n);
                }
            }
        }
        out.push_back(char32_t(cp));
        p += size;
    }
}

std::string_view name_of(const Cell* sym) {
    memory::Buffer* nb = memory::buffer_of(sym->data3);
    return std::string_view(reinterpret_cast<const char*>(nb->head_ptr()), nb->used_bytes());
}

int32_t compare_text(std::string_view a, std::string_view b, int32_t op) {
    std::u32string x, y;
    decode(a, x);
    decode(b, y);
    bool fold = op != 2 && op != 8;
    bool equality = op == 0 || op == 1 || op == 2 || op == 9 || op == 12;
    // For equality ops the 1 only means "different"; it gives no order.
    if (equality && x.size() != y.size()) return 1;
    size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t i = 0; i < n; i++) {
        uint32_t c1 = x[i], c2 = y[i];
        if (fold) {
            c1 = casing::to_upper_fast(c1);
            c2 = casing::to_upper_fast(c2);
        }
        if (c1 != c2) return c1 > c2 ? 1 : -1;
    }
    if (x.size() == y.size()) return 0;
    // One text is a prefix of the other and the shorter sorts first: "ab" against "abc" gives -1.
    return x.size() > y.size() ? 1 : -1;
}

// Symbol cells may be copied anywhere: they compare by their names.
int32_t compare(Cell* a, Cell* b, int32_t op) {
    if (!b->is(TYPE_SYMBOL)) return -2;
    // Op 9 asks for the same name node, which copies of one symbol cell share; its -1 carries no
    // order.
    if (op == 9) return a->data3 == b->data3 ? 0 : -1;
    return compare_text(name_of(a), name_of(b), op);
}

}  // namespace

void init() {
    ActionList a;
    a.set<A_COMPARE>(&compare);
    datatype::register_type(TYPE_SYMBOL, 0, "symbol!", a);
}

void init_table() { table = hashtable::make(runtime::SYMBOL_TABLE_SIZE, &runtime::symbol_block, hashtable::NAMES); }

int32_t make_from_utf8(const uint8_t* text, uint32_t length) {
    return hashtable::put_symbol(table, text, length, false);
}

int32_t make(const char* name) {
    return make_from_utf8(reinterpret_cast<const uint8_t*>(name), uint32_t(std::strlen(name)));
}

int32_t make_from_string(const Cell* str) {
    std::string utf8 = string::to_utf8(str);
    return make_from_utf8(reinterpret_cast<const uint8_t*>(utf8.data()), uint32_t(utf8.size()));
}

int32_t make_caseless(const char* name) {
    return hashtable::put_symbol(table, reinterpret_cast<const uint8_t*>(name), uint32_t(std::strlen(name)), true);
}

int32_t count() { return int32_t(memory::buffer_of(block_node())->used_bytes() / sizeof(Cell)); }

// No range check: id 1 is the first cell, and id 0 would point before the block.
Cell* cell(int32_t id) { return cells() + (id - 1); }

void cache_utf8(Cell* sym) {
    // Node 0 marks an empty cache, so repeated calls make the string only once.
    if (sym->data2) return;
    // the symbol block does not move while the string is made
    memory::Buffer* nb = memory::buffer_of(sym->data3);
    uint32_t node = unicode::load_utf8_plain(nb->head_ptr(), nb->used_bytes());
    sym->data2 = node;
}

Cell* get(int32_t id) {
    Cell* s = cell(id);
    cache_utf8(s);
    return s;
}

int32_t alias_of(int32_t id) { return int32_t(cell(id)->data1); }

std::string_view name(int32_t id) { return name_of(cell(id)); }

int32_t compare_names(int32_t a, int32_t b, int32_t op) {
    // Different ids can still compare as 0 when the op folds case.
    if (a == b) return 0;
    return compare_text(name(a), name(b), op);
}

}  // namespace kro::symbol
