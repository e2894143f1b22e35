#include "datatypes/map.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/fire.hpp"
#include "foundation/gc.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "foundation/mold.hpp"
#include "foundation/registry.hpp"
#include "foundation/stack_guard.hpp"
#include "foundation/support.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"
#include "io/lexer_values.hpp"

namespace kro::map {

using memory::Buffer;

namespace {

constexpr uint32_t CELL = sizeof(Cell);

Cell datatype_cell(uint32_t t) { return Cell{uint32_t(TYPE_DATATYPE), t, 0, 0}; }

int32_t full_of(uint32_t node) { return int32_t(memory::buffer_of(node)->used_bytes() / CELL); }
Cell* cell_at(uint32_t node, int32_t i) { return memory::buffer_of(node)->cells() + i; }

inline bool is_word_kind(uint32_t t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD;
}

// Keys whose equality reaches past their own hash bucket.
inline bool coordinate_key(uint32_t t) { return t == TYPE_PAIR || t == TYPE_POINT2D || t == TYPE_POINT3D; }

// A stored key found through the table: its entry is removed when its value
// cell has no type.
inline bool dead(const Cell* key) { return key[1].header == 0; }

// A stored key handed to the language: a series key goes out as a copy, so
// that changing what the language got leaves the key the table indexes alone.
Cell key_out(Cell k) {
    uint32_t t = k.type();
    if (series::is_text_kind(t) || t == TYPE_BINARY) {
        Cell source = k;
        series::copy(&source, &k, nullptr, false, nullptr);
    }
    return k;
}

// A key as the language sees it again: set-word keys come back as words.
Cell shown_key(Cell k) {
    k = key_out(k);
    if (k.is(TYPE_SET_WORD)) k.set_type(TYPE_WORD);
    k.header &= ~FLAG_NEW_LINE;
    return k;
}

// The find mode of the lookup refinements.
int32_t mode_of(bool case_, bool same) { return same ? actions::SAME : case_ ? actions::STRICT_EQUAL : actions::EQUAL; }

// The stored key matching a key under a mode, or null. Under mode 0 several
// stored keys (case variants) may match: a live one is preferred over a
// removed one, so that a removal never hides a variant still present.
[[gnu::noinline]] Cell* lookup_key(const Cell* map, const Cell* key, int32_t mode) {
    uint32_t table = map->data3;
    uint32_t bucket;
    Cell k = *key;
    if (is_word_kind(k.type())) k.set_type(TYPE_SET_WORD);
    Cell* found = hashtable::map_probe(table, &k, mode, &bucket);
    if (!found || mode != actions::EQUAL || !dead(found)) return found;
    int32_t state = -1, stop = 0, steps = 0;
    while (Cell* other = hashtable::find_from(table, &k, &state, &stop, &steps))
        if (!dead(other)) return other;
    return found;
}

// lookup_key, with an integer key walked here.
inline Cell* lookup(const Cell* map, const Cell* key, int32_t mode) {
    uint32_t bucket;
    // an integer is stored once and has no variants: its walk answers under every mode
    if (key->is(TYPE_INTEGER)) return hashtable::map_probe_integer(map->data3, key->data2, &bucket);
    return lookup_key(map, key, mode);
}

// Room for n more cells at the block's tail.
void reserve(uint32_t node, uint32_t n) {
    Buffer* b = memory::buffer_of(node);
    uint64_t need = uint64_t(b->used_bytes()) + uint64_t(n) * CELL;
    if (uint64_t(b->size) - b->offset < need) {
        if (need * 2 > 0xF0000000u) fire("internal", "no-memory");
        memory::grow_series(b, uint32_t(need * 2));
    }
}

// Appends a prepared key with an unset placeholder and indexes it; answers
// the new key cell. Both grow first: a refused growth leaves the map as it
// was, and the table always indexes the block's keys up to its tail.
Cell* add_entry(Cell* map, const Cell* prepared) {
    uint32_t node = map->data2;
    reserve(node, 2);
    hashtable::Table* r = hashtable::record(map->data3);
    if (!hashtable::map_has_room(r)) hashtable::resize(map->data3, int32_t(r->buckets + 1));
    Buffer* b = memory::buffer_of(node);
    Cell* k = b->cell_tail();
    *k = *prepared;
    k[1] = unset::value;
    b->tail += 2 * CELL;
    int32_t pos = full_of(node) - 2;
    hashtable::put(map->data3, cell_at(node, pos));
    return cell_at(node, pos);
}

// Stores into an entry found (reviving a removed one) or into a new one.
Cell* store_at(Cell* map, Cell* found, const Cell* key, const Cell* value, const Cell* where) {
    Cell v = *value;  // the value may lie in the entry block, which may move
    v.header &= ~FLAG_NEW_LINE;
    if (found) {
        if (dead(found)) {
            // a key given back takes the spelling it comes back under; points keep
            // theirs, as their equality spans neighbouring hashes
            if (!coordinate_key(found->type())) {
                Cell k = *key;
                k.header &= ~FLAG_NEW_LINE;
                ptrdiff_t at = found - cell_at(map->data2, 0);
                prepare_key(&k, where);
                found = cell_at(map->data2, int32_t(at));
                *found = k;
            }
            hashtable::Table* r = hashtable::record(map->data3);
            r->live++;
            uint32_t at = uint32_t(found - cell_at(map->data2, 0));
            if (at < r->front) r->front = at;
        }
    } else {
        Cell k = *key;
        k.header &= ~FLAG_NEW_LINE;
        prepare_key(&k, where);  // before anything changes: a refused key leaves the map alone
        found = add_entry(map, &k);
    }
    found[1] = v;
    return found + 1;
}

void hook(Cell* key) { prepare_key(key, nullptr); }

// The entries' text. lines: mold's own layout (a line per entry, indented one
// level deeper than the map); otherwise entries are separated by a blank
// (flat) or a line feed.
int32_t mold_body(const Cell* map, Cell* buffer, bool lines, bool all, bool flat, Cell* part, int32_t limit,
                  int32_t indent) {
    int32_t live = count(map);
    if (live == 0) return limit;
    uint32_t node = map->data2;
    if (lines) {
        string::concatenate_ascii(buffer, "\n", 1);
        limit--;
    }
    int32_t written = 0;
    for (int32_t i = 0; i + 1 < full_of(node) && written < live; i += 2) {
        // a limited mold stops before the next entry (and before a value) once the
        // limit is spent, so a deep or large map is not molded in full first
        if (part && limit <= 0) break;
        Cell k = *cell_at(node, i), v = *cell_at(node, i + 1);
        if (v.header == 0) continue;
        if (lines) {
            limit = mold::indent(buffer, indent + 1, limit);
        } else if (written > 0) {
            string::concatenate_ascii(buffer, flat ? " " : "\n", 1);
            limit--;
        }
        int32_t level = lines ? indent + 1 : indent;
        k.header &= ~FLAG_NEW_LINE;
        v.header &= ~FLAG_NEW_LINE;
        limit = actions::mold(&k, buffer, false, all, flat, part, limit, level);
        string::concatenate_ascii(buffer, " ", 1);
        limit--;
        if (part && limit <= 0) break;
        limit = actions::mold(&v, buffer, false, all, flat, part, limit, level);
        if (lines) {
            string::concatenate_ascii(buffer, "\n", 1);
            limit--;
        }
        written++;
        if (part && limit <= 0) break;
    }
    return limit;
}

// Whether every live entry of from has an entry of other under an equal key
// (case variants included) holding an equal value; from_left: from is the
// left operand, so that values are always compared in the operands' order.
bool covered(const Cell& from, int32_t n, const Cell& other, bool from_left) {
    int32_t seen = 0;
    for (int32_t i = 0; i + 1 < full_of(from.data2) && seen < n; i += 2) {
        Cell k = *cell_at(from.data2, i), v = *cell_at(from.data2, i + 1);
        if (v.header == 0) continue;
        seen++;
        bool matched = false;
        int32_t state = -1, stop = 0, steps = 0;
        while (Cell* match = hashtable::find_from(other.data3, &k, &state, &stop, &steps)) {
            if (dead(match)) continue;
            Cell w = match[1];
            int32_t r = from_left ? actions::compare_values(&v, &w, actions::EQUAL)
                                  : actions::compare_values(&w, &v, actions::EQUAL);
            if (r == 0) {
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

// Entry by entry: every live entry of a has an entry of b with an equal key
// and an equal value. Strict keys are unique, so one way suffices; case
// variants are not, and equality has to hold both ways (#["a" 1 "A" 1] is
// no match for #["a" 1 "b" 1], whichever comes first).
int32_t compare_entries(const Cell* a, const Cell* b, int32_t op) {
    if (a->data2 == b->data2 && a->data1 == b->data1) return 0;
    if (op == actions::SAME) return -1;
    if (mold::cycle_find(a->data2)) {
        if (!mold::cycle_find(b->data2)) return -1;
        mold::compare_assumed(a->data2, b->data2);
        return 0;
    }
    int32_t n1 = count(a), n2 = count(b);
    if (n1 != n2) return actions::is_equality_op(op) ? 1 : (n1 < n2 ? -1 : 1);
    if (n1 == 0) return 0;
    mold::ComparedPair pair(a->data2, int32_t(a->data1), b->data2, int32_t(b->data1), op);
    if (pair.known_equal()) return 0;
    Cell left = *a, right = *b;
    if (op != actions::STRICT_EQUAL) {
        if (!covered(left, n1, right, true) || !covered(right, n2, left, false)) return 1;
        return pair.result(0);
    }
    int32_t result = 0, seen = 0;
    for (int32_t i = 0; i + 1 < full_of(left.data2) && seen < n1; i += 2) {
        Cell k = *cell_at(left.data2, i), v = *cell_at(left.data2, i + 1);
        if (v.header == 0) continue;
        seen++;
        Cell* other = hashtable::find(right.data3, &k, 0, 1, actions::STRICT_EQUAL);
        if (!other || dead(other)) return 1;
        Cell w = other[1];
        result = actions::compare_values(&v, &w, actions::STRICT_EQUAL);
        if (result != 0) return result == -2 ? 1 : result;
    }
    return pair.result(result);
}

Cell* make_or_to(Cell* proto, Cell* spec_in, bool to) {
    Cell spec = *spec_in;
    Cell dt = datatype_cell(TYPE_MAP);
    switch (spec.type()) {
        case TYPE_INTEGER:
        case TYPE_FLOAT: {
            if (to) fire("script", "bad-to-arg", &dt, &spec);
            int32_t n = convert::int_of_number(&spec);
            if (n < 0) fire("script", "out-of-range", &spec);
            return make_at(proto, nullptr, n);
        }
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: {
            int32_t n = block::length(&spec);
            if (n & 1) fire("script", "invalid-arg", &spec);
            // a refused key names the block it came from
            for (int32_t i = 0; i < n; i += 2) {
                uint32_t t = block::ks_head(&spec)[i].type();
                if (!valid_key(t)) {
                    Cell kt = datatype_cell(t);
                    fire("script", "invalid-path", &spec, &kt);
                }
            }
            gc::Rooted blk;
            block::make_at(blk.get(), n ? n : 2);
            Buffer* b = memory::buffer_of(blk->data2);
            if (n) std::memcpy(b->cells(), block::ks_head(&spec), size_t(n) * CELL);
            b->tail = b->offset + uint32_t(n) * CELL;
            for (int32_t i = 0; i < n; i++) b->cells()[i].header &= ~FLAG_NEW_LINE;
            return make_at(proto, blk.get(), n ? n : 2);
        }
        case TYPE_MAP:
            return copy(&spec, proto, nullptr, false, nullptr);
        default:
            fire("script", "bad-to-arg", &dt, &spec);
    }
}

}  // namespace

// ---- entry points --------------------------------------------------------------------

bool valid_key(uint32_t type) {
    switch (type) {
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_CHAR: case TYPE_INTEGER: case TYPE_FLOAT:
        case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        case TYPE_ISSUE: case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TUPLE: case TYPE_BINARY: case TYPE_TIME:
        case TYPE_TAG: case TYPE_EMAIL: case TYPE_DATE: case TYPE_MONEY: case TYPE_REF: case TYPE_POINT2D:
        case TYPE_POINT3D:
            return true;
        default:
            return false;
    }
}

void prepare_key(Cell* key, const Cell* where) {
    uint32_t t = key->type();
    if (!valid_key(t)) {
        Cell dt = datatype_cell(t);
        fire("script", "invalid-path", where ? where : &none::value, &dt);
    }
    if (is_word_kind(t)) {
        key->set_type(TYPE_SET_WORD);
    } else if (series::is_text_kind(t) || t == TYPE_BINARY) {
        // a key of its own: later changes to the caller's series do not reach it
        Cell source = *key;
        series::copy(&source, key, nullptr, false, nullptr);
    }
}

Cell* make_at(Cell* out, const Cell* block_in, int32_t size) {
    gc::Rooted blk;
    if (block_in) {
        blk.cell = *block_in;
        if (series::head_of(&blk.cell) != 0) {
            // the table indexes a block from its first cell: take the cells from the head
            blk.cell = *block::clone(&blk.cell, false, false);
            stack::pop(1);
        }
        blk->header = uint32_t(TYPE_BLOCK);
    } else {
        if (size < 0) size = 0;
        if (size > 0x0FFFFFFF) fire("internal", "no-memory");
        block::make_at(blk.get(), size ? size * 2 : 2);
    }
    uint32_t table = hashtable::make(size, blk.get(), hashtable::MAP);
    *out = Cell{uint32_t(TYPE_MAP), 0, blk->data2, table};
    return out;
}

bool from_items(Cell* out, const Cell* items) {
    Cell blk = *items;
    int32_t n = block::length(&blk);
    return literal(n ? block::ks_head(&blk) : nullptr, uint32_t(n), out) == 0;
}

int literal(const Cell* items, uint32_t count, Cell* out) {
    if (count & 1) return TYPE_MAP;
    for (uint32_t i = 0; i < count; i += 2)
        if (!valid_key(items[i].type())) return TYPE_MAP;
    std::vector<Cell> cells(items, items + count);  // taken before anything is allocated
    gc::Rooted blk;
    block::make_at(blk.get(), count ? int32_t(count) : 2);
    Buffer* b = memory::buffer_of(blk->data2);
    if (count) std::memcpy(b->cells(), cells.data(), size_t(count) * CELL);
    b->tail = b->offset + count * CELL;
    for (uint32_t i = 0; i < count; i++) b->cells()[i].header &= ~FLAG_NEW_LINE;
    make_at(out, blk.get(), count ? int32_t(count) : 2);
    return 0;
}

Cell* push(const Cell* map) {
    Cell m = *map;
    return stack::push(&m);
}

int32_t count(const Cell* map) { return hashtable::record(map->data3)->live; }

// Whether the block (b, the map's) and the table have room for one more entry.
inline bool has_room(const Cell* map, const Buffer* b) {
    return uint64_t(b->size) - b->offset >= b->used_bytes() + 2 * CELL &&
           hashtable::map_has_room(hashtable::record(map->data3));
}

Cell* store(Cell* map, const Cell* key, const Cell* value, const Cell* path, bool case_) {
    int32_t mode = case_ ? actions::STRICT_EQUAL : actions::EQUAL;
    uint32_t t = key->type();
    Buffer* b = memory::buffer_of(map->data2);
    // An integer or word key with room in both the block and the table: one
    // walk finds its entry or the bucket for it, and nothing allocates before
    // the new entry is indexed there.
    if ((t == TYPE_INTEGER || is_word_kind(t)) && has_room(map, b)) {
        Cell k = *key, v = *value;
        k.header &= ~FLAG_NEW_LINE;
        v.header &= ~FLAG_NEW_LINE;
        Cell* found;
        if (t == TYPE_INTEGER) {
            // the walk indexes the new entry's position at once
            found = hashtable::map_put_integer(map->data3, k.data2, b->used_bytes() / CELL);
        } else {
            k.set_type(TYPE_SET_WORD);
            uint32_t bucket;
            found = hashtable::map_probe(map->data3, &k, mode, &bucket);
            if (!found) hashtable::map_place(map->data3, bucket, b->used_bytes() / CELL);
        }
        if (!found) {
            Cell* at = b->cell_tail();
            at[0] = k;
            at[1] = v;
            b->tail += 2 * CELL;
            return at + 1;
        }
        // a removed word entry under a caseless lookup may have a live case variant further on
        if (!dead(found) || mode != actions::EQUAL || t == TYPE_INTEGER) return store_at(map, found, key, value, path);
    }
    return store_at(map, lookup(map, key, mode), key, value, path);
}

bool put_in_room(Cell* map, const Cell* key, const Cell* value) {
    if (!key->is(TYPE_INTEGER) || !has_room(map, memory::buffer_of(map->data2))) return false;
    store(map, key, value, key, false);  // its in-room way
    return true;
}

Cell* extend(Cell* map, const Cell* block_in, bool case_) {
    Cell blk = *block_in;
    int32_t n = block::length(&blk);
    if (n & 1) fire("script", "invalid-arg", &blk);
    if (n == 0) return map;
    // the pairs are read by position: the block may be the map's own, which grows
    int32_t head = series::head_of(&blk);
    // every key is checked before the first is stored: a refused key leaves the map as it was
    for (int32_t i = 0; i < n; i += 2) {
        Cell k = *cell_at(blk.data2, head + i);
        if (!valid_key(k.type())) prepare_key(&k, &blk);
    }
    reserve(map->data2, uint32_t(n));
    for (int32_t i = 0; i < n; i += 2) {
        Cell k = *cell_at(blk.data2, head + i), v = *cell_at(blk.data2, head + i + 1);
        store(map, &k, &v, &blk, case_);  // a refused key names the block it came from
    }
    return map;
}

bool foreach_next(const Cell* words_in, Cell* map_in, int32_t count) {
    gc::Rooted words(*words_in), map(*map_in);
    int32_t first = series::head_of(words.get());
    int32_t available = std::max(block::length(words.get()), 0);
    if (count > available) count = available;
    for (int32_t k = 0; k < count; k++) {
        Cell w = *cell_at(words->data2, first + k);
        if (!is_word_kind(w.type())) fire("script", "invalid-arg", &w);
    }
    uint32_t table = map->data3;
    // the walk's place is a walk number, which removed pairs dropped meanwhile leave valid
    int32_t pos = int32_t(hashtable::map_walk_position(table, map_in->data1));
    // a word that would take a key passes over removed entries; the pairs taken
    // off the front are passed at once, or a map drained from its front while
    // it is walked would be walked over its whole past each round
    auto live_from = [&](int32_t p) {
        hashtable::Table* r = hashtable::record(table);
        int32_t front = int32_t(std::min(r->front, uint32_t(full_of(map->data2))));
        bool from_front = (p & 1) == 0 && p <= front;
        if (from_front) p = front & ~1;
        while ((p & 1) == 0 && p + 1 < full_of(map->data2) && dead(cell_at(map->data2, p))) p += 2;
        if (from_front) hashtable::record(table)->front = uint32_t(p);
        return p;
    };
    // the whole group is taken before any word is set: setting one may run an
    // object's on-change*, which may change the map, and a handler that leaves
    // the round must not have the rest of the group taken as the next one
    // (a map is walked by two words: a block holds only what a longer group takes)
    gc::Rooted pair[2], rest;
    int32_t taken = 0;
    for (; taken < count; taken++) {
        pos = live_from(pos);
        if (pos >= full_of(map->data2)) break;
        Cell v = *cell_at(map->data2, pos);
        if ((pos & 1) == 0) v = shown_key(v);
        if (taken < 2) {
            pair[taken].cell = v;
        } else {
            if (!rest->is(TYPE_BLOCK)) block::make_at(rest.get(), count - 2);
            block::ks_append(rest.get(), &v);
        }
        pos++;
    }
    map_in->data1 = hashtable::map_walk_number(table, uint32_t(pos));
    for (int32_t k = 0; k < count; k++) {
        Cell w = *cell_at(words->data2, first + k);
        Cell v = k >= taken ? none::value : k < 2 ? pair[k].cell : *block::at(rest.get(), k - 2);
        word::set(&w, &v);
    }
    return taken > 0;
}

// ---- actions -----------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, int32_t) { return make_or_to(proto, spec, false); }
Cell* to(Cell* proto, Cell* spec, int32_t) { return make_or_to(proto, spec, true); }

Cell* reflect(Cell* value, int32_t field) {
    enum { WORDS, VALUES, BODY } which;
    if (symbol::same_word(field, symbol::make("words"))) {
        which = WORDS;
    } else if (symbol::same_word(field, symbol::make("values"))) {
        which = VALUES;
    } else if (symbol::same_word(field, symbol::make("body"))) {
        which = BODY;
    } else {
        fire("internal", "not-done");
    }
    Cell map = *value;
    int32_t live = count(&map);
    gc::Rooted out;
    block::make_at(out.get(), std::max(which == BODY ? live * 2 : live, 1));
    int32_t taken = 0;
    for (int32_t i = 0; i + 1 < full_of(map.data2) && taken < live; i += 2) {
        Cell k = *cell_at(map.data2, i), v = *cell_at(map.data2, i + 1);
        if (v.header == 0) continue;
        taken++;
        if (which == WORDS) {
            k = shown_key(k);
            block::ks_append(out.get(), &k);
        } else if (which == VALUES) {
            block::ks_append(out.get(), &v);
        } else {
            k = key_out(k);
            k.header |= FLAG_NEW_LINE;  // one entry a line when the body is molded
            block::ks_append(out.get(), &k);
            block::ks_append(out.get(), &v);
        }
    }
    *value = out.cell;
    return value;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    if (mold::cycle_mark(value, buffer, &limit, false)) return limit;
    machine_stack::check();
    Cell map = *value;
    mold::CycleEntry walking(map.data2);
    return mold_body(&map, buffer, false, false, false, part, limit, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
             int32_t indent) {
    if (mold::cycle_mark(value, buffer, &limit, true)) return limit;
    machine_stack::check();
    Cell map = *value;
    mold::CycleEntry walking(map.data2);
    if (!only) {
        string::concatenate_ascii(buffer, "#[", 2);
        limit -= 2;
    }
    bool wrote = count(&map) > 0;
    limit = mold_body(&map, buffer, !only && !flat, all, flat, part, limit, indent);
    if (!only) {
        if (wrote && !flat && indent > 0) limit = mold::indent(buffer, indent, limit);
        string::concatenate_ascii(buffer, "]", 1);
        limit--;
    }
    return limit;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool case_, bool, bool,
                bool) {
    int32_t mode = case_ ? actions::STRICT_EQUAL : actions::EQUAL;
    if (!value) {
        Cell* found = lookup(parent, element, mode);
        if (!found || dead(found)) return const_cast<Cell*>(&none::value);
        return found + 1;
    }
    Cell key = *element;
    store(parent, &key, value, path ? path : &none::value, case_);
    return value;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    if (!value2->is(TYPE_MAP)) return -2;
    switch (op) {
        case actions::LESSER:
        case actions::LESSER_OR_EQUAL:
        case actions::GREATER:
        case actions::GREATER_OR_EQUAL:
            return -2;
        case actions::SORT:
        case actions::CASE_SORT:
            // maps have no order of their own: a fixed one by entry block
            return value1->data2 == value2->data2 ? 0 : value1->data2 < value2->data2 ? -1 : 1;
        default:
            machine_stack::check();
            return compare_entries(value1, value2, op);
    }
}

Cell* clear(Cell* map) {
    hashtable::clear(map->data3);
    // the block goes too: stale entries would otherwise come back in walks
    Buffer* b = memory::buffer_of(map->data2);
    b->tail = b->offset;
    map->data1 = 0;
    return map;
}

Cell* copy(Cell* value, Cell* result, Cell*, bool deep, Cell* types) {
    Cell src = *value;
    std::optional<mold::CycleEntry> walking;
    if (deep && types) {
        if (mold::cycle_find(src.data2)) {
            mold::cycle_reset();
            fire("internal", "no-cycle");
        }
        walking.emplace(src.data2);
    }
    Cell whole{uint32_t(TYPE_BLOCK), 0, src.data2, 0};
    gc::Rooted blk(*block::clone(&whole, false, false));
    stack::pop(1);
    if (deep && !types) {
        // every series held, strings and binaries as well as blocks, gets its own copy
        for (int32_t i = 0; i < full_of(blk->data2); i++) {
            Cell c = *cell_at(blk->data2, i);
            if (!series::is_series_value(c.type())) continue;
            gc::Rooted v(c), r;
            actions::copy(v.get(), r.get(), nullptr, true, nullptr);
            *cell_at(blk->data2, i) = r.cell;
        }
    }
    uint32_t table = hashtable::clone(src.data3, blk->data2);
    gc::Rooted out(Cell{uint32_t(TYPE_MAP), 0, blk->data2, table});
    if (types) block::copy_typed_values(out.get(), 1, full_of(out->data2), 2, deep, types);
    *result = out.cell;
    return result;
}

Cell* find(Cell* series, Cell* value, Cell*, bool, bool case_, bool same, bool, Cell*, Cell*, bool, bool, bool,
           bool) {
    Cell* found = lookup(series, value, mode_of(case_, same));
    *series = (!found || dead(found)) ? none::value : shown_key(*found);
    return series;
}

int32_t length_q(Cell* map) { return count(map); }

Cell* put(Cell* series, Cell* key, Cell* value, bool case_) {
    store(series, key, value, &none::value, case_);  // no path: a refused key's error names none
    return value;
}

Cell* remove(Cell* series, Cell*, Cell* key) {
    if (!key) fire("script", "missing-arg");
    Cell* found = lookup(series, key, actions::STRICT_EQUAL);
    if (found && !dead(found)) {
        hashtable::remove(series->data3, found);
        hashtable::map_drop_removed(series->data3);
    }
    return series;
}

Cell* select(Cell* series, Cell* value, Cell*, bool, bool case_, bool same, bool, Cell*, Cell*, bool, bool) {
    Cell* found = lookup(series, value, mode_of(case_, same));
    *series = (!found || dead(found)) ? none::value : found[1];
    return series;
}

void init() {
    ActionList a;
    a.set<A_MAKE>(&make)
        .set<A_REFLECT>(&reflect)
        .set<A_TO>(&to)
        .set<A_FORM>(&form)
        .set<A_MOLD>(&mold)
        .set<A_EVAL_PATH>(&eval_path)
        .set<A_COMPARE>(&compare)
        .set<A_CLEAR>(&clear)
        .set<A_COPY>(&copy)
        .set<A_FIND>(&find)
        .set<A_LENGTH_Q>(&length_q)
        .set<A_PUT>(&put)
        .set<A_REMOVE>(&remove)
        .set<A_SELECT>(&select);
    datatype::register_type(TYPE_MAP, 0, "map!", a);
    hashtable::prepare_key = &hook;
    lexer::set_map_maker(&literal);
}

}  // namespace kro::map
