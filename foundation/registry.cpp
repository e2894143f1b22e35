/*
 * Keeps two parallel tables indexed by type id: a row with the type's name and word, and a stretch
 * of action pointers. Registration resolves a list of entries into that stretch, copying inherited
 * pointers from the parent, so dispatch later is a single read with no walk up the parents. The
 * tables must be cleared before the first registration, and a parent must register before a child
 * that inherits from it.
 */
#include "foundation/registry.hpp"

#include <cstring>

#include "datatypes/block.hpp"
#include "datatypes/string.hpp"
#include "foundation/frame.hpp"
#include "interpreter/stack.hpp"

namespace kro::datatype {

// In the executable's zero-filled data: a row per type, ACTION_ROW entries
// each, so that start-up touches only the pages the registered types fill.
ActionFn action_table[TYPE_ID_ROOM * ACTION_ROW];

namespace {
Row rows[TYPE_ID_ROOM];
int32_t highest = 0;
}  // namespace

void (*make_word)(const char* name, Cell* out) = nullptr;

}  // namespace kro::datatype

namespace kro {
int ActionList::checked(int slot) {
    if (slot < 1 || slot > ACTION_COUNT) rt_error::fatal(98, KRO_CAPTURE_SITE());
    return slot;
}
}  // namespace kro

namespace kro::datatype {

void init_tables() {
    std::memset(static_cast<void*>(rows), 0, sizeof rows);
    std::memset(static_cast<void*>(action_table), 0, sizeof action_table);
    for (int i = 0; i < TYPE_ID_ROOM; i++) rows[i].word = make_header_cell(TYPE_NONE);
    highest = 0;
}

void register_type(int32_t id, int32_t parent, const char* name, const ActionList& actions) {
    if (id <= 0 || id >= TYPE_ID_ROOM || parent < 0 || parent >= TYPE_ID_ROOM) rt_error::fatal(98, KRO_CAPTURE_SITE());
    if (id > highest) highest = id;
    Row& r = rows[id];
    r.name = name;
    // The final "!" is not counted: "block!" gives 5.
    r.name_length = int32_t(std::strlen(name)) - 1;
    // At start-up the hook is installed after the datatype inits, so this is skipped then and
    // make_words fills the words in.
    if (make_word) make_word(name, &r.word);
    // Slots count from 1 but are stored from 0: type 3, slot 1 sits at 3 * 64 + 0 = 192.
    ActionFn* own = action_table + id * ACTION_ROW;
    const ActionFn* from = action_table + parent * ACTION_ROW;
    for (int s = 1; s <= ACTION_COUNT; s++) {
        const auto& e = actions.entry(s);
        switch (e.kind) {
            case ActionList::Kind::NONE: own[s - 1] = nullptr; break;
            case ActionList::Kind::FN: own[s - 1] = e.fn; break;
            case ActionList::Kind::INHERIT:
                if (!parent) rt_error::fatal(98, KRO_CAPTURE_SITE());  // nothing to inherit from
                // A copy, not a link: changing or forgetting the parent later leaves this entry as
                // it is.
                own[s - 1] = from[s - 1];
                break;
        }
    }
}

const Row& row(int32_t id) { return rows[id]; }
int32_t highest_id() { return highest; }
bool registered(int32_t id) { return id > 0 && id < TYPE_ID_ROOM && rows[id].name; }

void forget(int32_t id) {
    if (id <= 0 || id >= TYPE_ID_ROOM) return;
    rows[id].name = nullptr;
    rows[id].name_length = 0;
    rows[id].word = make_header_cell(TYPE_NONE);
    for (int s = 0; s < ACTION_ROW; s++) action_table[id * ACTION_ROW + s] = nullptr;
    // Ids may have gaps, so the new highest is found by scanning the rows.
    highest = 0;
    for (int32_t i = 1; i < TYPE_ID_ROOM; i++)
        if (rows[i].name) highest = i;
}

void make_words() {
    if (!make_word) return;
    for (int32_t id = 1; id <= highest; id++)
        if (rows[id].name) make_word(rows[id].name, &rows[id].word);
}

Cell* push(int32_t type) {
    Cell* c = stack::push_cell();
    *c = Cell{uint32_t(TYPE_DATATYPE), uint32_t(type), 0, 0};
    return c;
}

Cell* make_in(Cell* blk, int32_t type) {
    Cell* c = block::add_cell(blk);
    *c = Cell{uint32_t(TYPE_DATATYPE), uint32_t(type), 0, 0};
    return c;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    if (!registered(int32_t(value->data1))) return limit;  // no name to write
    const Row& r = rows[value->data1];
    string::concatenate_ascii(buffer, r.name, r.name_length);
    // The name is written whole even past the budget: limit 3 and length 5 answer -2, meaning
    // overrun.
    return limit - r.name_length;
}

}  // namespace kro::datatype
