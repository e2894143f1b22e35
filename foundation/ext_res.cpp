/*
 * Keeps two index-addressed tables whose spare entries are threaded on free lists inside the
 * entries themselves. In the registry, a record moves from the free chain to the used chain on
 * registration, and goes back through an explicit removal or through a sweep that finds it
 * unmarked; its value is then handed to the function of its kind. Marking must therefore precede
 * each sweep, and kinds must be added before records that name them. The value-slot table keeps
 * cells in one block that can serve as a collector root, with a separate byte array telling used
 * slots from free ones.
 */
#include "foundation/ext_res.hpp"

#include <cstring>

#include "datatypes/block.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/heap.hpp"
#include "foundation/memory.hpp"

namespace kro::ext_res {

// Only the table's memory goes here: values still registered are not passed to their release
// functions. The same holds for init().
Registry::~Registry() { heap::free(records_); }

void Registry::init() {
    // the table is made by the first registration: most runs register nothing,
    // and 1,000 free records filled at start took six pages of fresh heap
    heap::free(records_);
    records_ = nullptr;
    capacity_ = 0;
    free_head_ = used_head_ = -1;
    sweeping_ = false;
    std::memset(kind_table_, 0, sizeof kind_table_);
    kinds_ = 0;
}

void Registry::make_records() {
    heap::free(records_);
    records_ = static_cast<Record*>(heap::alloc(sizeof(Record) * size_t(FIRST_CAPACITY)));
    capacity_ = FIRST_CAPACITY;
    for (int32_t i = 0; i < capacity_; i++) records_[i] = Record{FREE, i + 1, -1, 0, 0};
    // The loop gave the last record next = 1000, one past the table, so it is corrected to the end
    // mark.
    records_[capacity_ - 1].next = -1;
    free_head_ = 0;
    used_head_ = -1;
    sweeping_ = false;
}

int Registry::add_kind(uintptr_t data, Release release) {
    // The table is fixed: one kind more would be written past its end.
    if (kinds_ >= MAX_KINDS) rt_error::fatal(98, KRO_CAPTURE_SITE());
    kind_table_[kinds_] = Kind{data, release};
    return ++kinds_;
}

uintptr_t Registry::kind_data(int kind) const {
    // Kind numbers start at 1 while the table starts at 0, so kind 1 reads entry 0. Kind 0 and
    // unknown kinds answer 0.
    return kind >= 1 && kind <= kinds_ ? kind_table_[kind - 1].data : 0;
}

bool Registry::in_use(int32_t index) const {
    return index >= 0 && index < capacity_ && !(records_[index].header & (FREE | DYING));
}

uintptr_t Registry::value(int32_t index) const { return in_use(index) ? records_[index].value : 0; }

uint32_t Registry::kind_of(int32_t index) const {
    return in_use(index) ? records_[index].header & KIND_MASK : 0;
}

// Expects at most one free record, the head: its next link is overwritten to join the new records,
// so a longer free chain would be lost. The records may move, so no Record reference may be held
// across this call.
void Registry::grow() {
    int32_t old = capacity_;
    // Indexes are 32-bit with -1 as "none".
    if (old >= INT32_MAX) rt_error::fatal(94, KRO_CAPTURE_SITE());
    // Doubling stops at INT32_MAX instead of overflowing the signed index type.
    int32_t cap = old > INT32_MAX / 2 ? INT32_MAX : old * 2;
    records_ = static_cast<Record*>(heap::resize(records_, sizeof(Record) * size_t(cap)));
    capacity_ = cap;
    for (int32_t i = old; i < cap; i++) records_[i] = Record{FREE, i + 1, -1, 0, 0};
    records_[cap - 1].next = -1;
    // The last old free record leads on into the new half.
    if (free_head_ < 0) free_head_ = old;
    else records_[free_head_].next = old;
}

int32_t Registry::register_resource(uintptr_t value, uint32_t kind) {
    if (!records_) make_records();
    // An unregistered kind would name a release function that does not exist.
    if (kind > uint32_t(kinds_)) rt_error::fatal(98, KRO_CAPTURE_SITE());
    // Growth happens while one free record remains. With 1,000 records, 999 registrations use 0 to
    // 998; the next finds record 999 with no successor, grows to 2,000, links 999 to 1000 and then
    // hands out 999.
    if (free_head_ < 0 || records_[free_head_].next < 0) grow();
    int32_t i = free_head_;
    Record& r = records_[i];
    // The free link must be read before the record is overwritten, since both chains share the
    // next field.
    free_head_ = r.next;
    r = Record{kind, used_head_, -1, ++serial_, value};
    if (used_head_ >= 0) records_[used_head_].prev = i;
    used_head_ = i;
    return i;
}

// Leaves the record's own links and header as they were, so the caller must at once put it on
// another chain. A prev of -1 means it was the head, and used_head_ moves on instead.
void Registry::unlink_used(int32_t i) {
    Record& r = records_[i];
    if (r.prev >= 0) records_[r.prev].next = r.next;
    else used_head_ = r.next;
    if (r.next >= 0) records_[r.next].prev = r.prev;
}

void Registry::push_free(int32_t i) {
    records_[i] = Record{FREE, free_head_, -1, 0, 0};
    free_head_ = i;
}

void Registry::set_value(int32_t index, uintptr_t value) {
    if (!in_use(index)) return;
    Record& r = records_[index];
    uintptr_t old = r.value;
    // The new value is stored before the old one is released, so a release function that reads
    // this record finds the new value.
    r.value = value;
    if (old != value) release(r.header & KIND_MASK, old);
}

int32_t Registry::remove(int32_t index, bool release_value) {
    if (!in_use(index)) return -1;
    uint32_t kind = records_[index].header & KIND_MASK;
    uintptr_t value = records_[index].value;
    // Free first: a release function that touches the registry sees it consistent.
    unlink_used(index);
    push_free(index);
    if (release_value) release(kind, value);
    return -1;
}

bool Registry::mark(int32_t index, uintptr_t owner) {
    // A stale or forged index must not write outside the table or revive a free record.
    if (!in_use(index)) return false;
    Record& r = records_[index];
    bool fresh = !(r.header & MARKED);
    r.header |= MARKED;
    // A plain overwrite, unlike set_value: the previous value is not released.
    if (owner) r.value = owner;
    return fresh;
}

void Registry::for_each_of_kind(uint32_t kind, Visit visit, void* context) {
    int32_t n = 0;
    // Counting first sizes the snapshot exactly and avoids an allocation when the kind has no
    // records.
    for (int32_t i = used_head_; i >= 0; i = records_[i].next)
        if ((records_[i].header & KIND_MASK) == kind) n++;
    if (!n) return;
    // Walk a snapshot, so that a visit may change the chains; a record removed
    // meanwhile (even if its index was taken again) is passed over.
    struct Entry {
        int32_t index;
        uint32_t serial;
    };
    auto* list = static_cast<Entry*>(heap::alloc(sizeof(Entry) * size_t(n)));
    int32_t k = 0;
    for (int32_t i = used_head_; i >= 0; i = records_[i].next)
        if ((records_[i].header & KIND_MASK) == kind) list[k++] = Entry{i, records_[i].serial};
    for (int32_t j = 0; j < n; j++) {
        int32_t i = list[j].index;
        // The record is looked up again by index because an earlier visit may have grown and moved
        // the table. The value passed is the current one, not one saved in the snapshot.
        if (in_use(i) && records_[i].serial == list[j].serial) visit(records_[i].value, context);
    }
    heap::free(list);
}

void Registry::sweep() {
    // A release function that calls sweep again returns here, leaving the outer sweep to finish.
    if (sweeping_ || !records_) return;
    sweeping_ = true;
    // First take every dead record off the used chain, then release: release
    // functions may then register or remove records without breaking the walk.
    int32_t dying = -1;
    for (int32_t i = used_head_; i >= 0;) {
        Record& r = records_[i];
        // Read before the record joins the dying chain, which reuses the same next field.
        int32_t next = r.next;
        if (r.header & MARKED) {
            r.header &= ~MARKED;
        } else {
            unlink_used(i);
            r.header = (r.header & KIND_MASK) | DYING;
            r.next = dying;
            r.prev = -1;
            dying = i;
        }
        i = next;
    }
    // Releases run oldest first: records 0, 1, 2 registered in that order sit on the used chain as
    // 2, 1, 0, and pushing each onto the dying chain reverses them. A record still waiting here is
    // not in use, so remove() on it does nothing and its value cannot be released twice.
    while (dying >= 0) {
        int32_t i = dying;
        dying = records_[i].next;
        uint32_t kind = records_[i].header & KIND_MASK;
        uintptr_t value = records_[i].value;
        // Clears the record, which is why the next dying index, the kind and the value are copied
        // out beforehand.
        push_free(i);
        release(kind, value);
    }
    sweeping_ = false;
}

void Registry::release(uint32_t kind, uintptr_t value) const {
    if (kind >= 1 && kind <= uint32_t(kinds_) && kind_table_[kind - 1].release) kind_table_[kind - 1].release(value);
}

int32_t Registry::used_count() const {
    int32_t n = 0;
    // The bound on n ends the walk even if the chain has a cycle; the answer is then capacity_ +
    // 1.
    for (int32_t i = used_head_; i >= 0 && n <= capacity_; i = records_[i].next) n++;
    return n;
}

bool Registry::well_formed() const {
    if (!records_) return capacity_ == 0;
    // One count runs through both chains, so a cycle or a shared record pushes it past the
    // capacity, and a lost record leaves it short. Records waiting for release in a sweep are on
    // neither chain, so the answer is false until they are done.
    int32_t seen = 0, prev = -1;
    for (int32_t i = used_head_; i >= 0; i = records_[i].next) {
        if (i >= capacity_ || ++seen > capacity_) return false;
        const Record& r = records_[i];
        if ((r.header & (FREE | DYING)) || (r.header & ~(KIND_MASK | MARKED)) ||
            (r.header & KIND_MASK) > uint32_t(kinds_) || r.prev != prev)
            return false;
        prev = i;
    }
    for (int32_t i = free_head_; i >= 0; i = records_[i].next) {
        if (i >= capacity_ || ++seen > capacity_) return false;
        if (records_[i].header != FREE || records_[i].value != 0) return false;
    }
    return seen == capacity_;
}

Registry& registry() {
    static Registry r;
    return r;
}

void init() { registry().init(); }

}  // namespace kro::ext_res

namespace kro::value_slots {

namespace {
Cell free_cell(int32_t next) { return Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(next), 0}; }
}  // namespace

Table::~Table() { heap::free(used_); }

// Looked up through the block at each call, because growth can move the buffer.
Cell* Table::cells() const { return memory::buffer_of(block_.data2)->cells(); }

void Table::init() {
    block::make_at(&block_, FIRST_CAPACITY);
    memory::Buffer* b = memory::buffer_of(block_.data2);
    // The tail covers free slots too, since each holds a valid integer cell; well_formed expects
    // the whole capacity to count as used.
    b->tail = b->offset + FIRST_CAPACITY * sizeof(Cell);
    capacity_ = FIRST_CAPACITY;
    Cell* c = cells();
    for (uint32_t i = 0; i < capacity_; i++) c[i] = free_cell(i + 1 < capacity_ ? int32_t(i + 1) : -1);
    free_head_ = 0;
    heap::free(used_);
    used_ = static_cast<uint8_t*>(heap::alloc_zeroed(capacity_));
}

uint32_t Table::store(const Cell* value) {
    if (!capacity_) init();
    // The value may sit in this very table, whose buffer is about to move.
    Cell v = *value;
    if (free_head_ < 0) {
        uint32_t old = capacity_;
        if (old > INT32_MAX / 2) fire("internal", "no-memory");
        uint32_t cap = old * 2;
        memory::Buffer* b = memory::grow_series(memory::buffer_of(block_.data2), cap * uint32_t(sizeof(Cell)));
        b->tail = b->offset + cap * uint32_t(sizeof(Cell));
        used_ = static_cast<uint8_t*>(heap::resize(used_, cap));
        // Only the added bytes are cleared. Growing from 100 to 200 keeps the first 100 flags and
        // puts indexes 100 to 199 on the free list, headed by 100.
        std::memset(used_ + old, 0, cap - old);
        capacity_ = cap;
        Cell* c = cells();
        for (uint32_t i = old; i < cap; i++) c[i] = free_cell(i + 1 < cap ? int32_t(i + 1) : -1);
        free_head_ = int32_t(old);
    }
    uint32_t i = uint32_t(free_head_);
    Cell* c = cells() + i;
    // The next free index lives in the cell itself and must be taken before the value replaces it.
    // The end mark -1 survives the trip through the unsigned field.
    free_head_ = int32_t(c->data2);
    *c = v;
    used_[i] = 1;
    return i + 1;
}

void Table::release(uint32_t slot) {
    if (slot == 0 || slot > capacity_ || !used_[slot - 1]) return;
    uint32_t i = slot - 1;
    // Overwriting the cell also drops its reference to the stored value. The slot becomes the list
    // head, so releasing slot 5 makes the next store answer 5.
    cells()[i] = free_cell(free_head_);
    used_[i] = 0;
    free_head_ = int32_t(i);
}

Cell* Table::at(uint32_t slot) {
    if (slot == 0 || slot > capacity_ || !used_[slot - 1]) return nullptr;
    return cells() + (slot - 1);
}

bool Table::well_formed() const {
    if (!capacity_) return true;
    memory::Buffer* b = memory::buffer_of(block_.data2);
    if (b->used_bytes() != capacity_ * sizeof(Cell)) return false;
    const Cell* c = cells();
    uint32_t free_count = 0;
    for (int32_t i = free_head_; i >= 0; i = int32_t(c[i].data2)) {
        // The flag check catches a used slot on the free list, and the count stops a cyclic one.
        if (uint32_t(i) >= capacity_ || used_[i] || ++free_count > capacity_) return false;
        if (!c[i].is(TYPE_INTEGER)) return false;
    }
    uint32_t in_use = 0;
    for (uint32_t i = 0; i < capacity_; i++) in_use += used_[i];
    return free_count + in_use == capacity_;
}

Table& table() {
    static Table t;
    return t;
}

void init() { table().init(); }

}  // namespace kro::value_slots
