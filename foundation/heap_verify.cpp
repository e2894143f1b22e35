// The heap verifier: a slow, thorough walk that stress mode runs after every
// collection, so that a collector or allocator fault shows up at the cycle
// that made it rather than as a wrong value much later.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/collector.hpp"
#include "foundation/ext_res.hpp"
#include "foundation/frame.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "foundation/ownership.hpp"
#include "interpreter/stack.hpp"

namespace kro::collector {

namespace {

using memory::BigFrame;
using memory::Buffer;
using memory::NodeFrame;
using memory::SeriesFrame;

// Frames and buffers are named by 32-bit arena offsets. These two turn an offset into a typed
// pointer; offset 0 ends a list, so callers test for it before converting.
inline NodeFrame* nframe(uint32_t off) { return arena::ptr<NodeFrame>(off); }
inline SeriesFrame* sframe(uint32_t off) { return arena::ptr<SeriesFrame>(off); }

// Units are element sizes in bytes, powers of two from 1 to 16. A unit of 16 marks a buffer of
// cells, which is what node() tests before it queues a buffer to be read cell by cell.
bool valid_unit(int unit) { return unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16; }

// Types whose hash depends on node addresses (keys of hash! and map!).
bool node_keyed(uint32_t t) {
    // A type listed here has its probe-path check skipped while its table waits for a rehash after
    // nodes moved. A type left out is still checked in such a table, so a node-hashed type missing
    // from the list would raise false alarms.
    switch (t) {
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
        case TYPE_GET_PATH: case TYPE_HASH: case TYPE_IMAGE: case TYPE_EVENT: case TYPE_MAP: case TYPE_NATIVE:
        case TYPE_ACTION: case TYPE_OP: case TYPE_FUNCTION: case TYPE_PORT: case TYPE_ERROR: case TYPE_OBJECT:
            return true;
        default:
            return false;
    }
}

// Runs in two phases. check_frames() walks the frames and buffers and builds a state for each node
// slot; the tracing overrides then follow reachable values and judge each node against those
// states. Tracing before check_frames() would find no valid node at all. The vectors are not reset
// between runs, so one object serves one check.
class Verifier final : public Tracer {
public:
    // Empty means no fault so far. It is both the result and the stop signal: the walks test ok()
    // and end once it is filled.
    std::string problem;

    template <class... A>
    void fail(const char* format, A... args) {
        // The first fault wins, because later ones are often just its consequences. It also lets a
        // caller report several conditions in a row without testing ok() between them.
        if (!problem.empty()) return;
        char text[256];
        // A message without arguments goes through "%s", so a percent sign in it is printed as it
        // stands. Either way snprintf cuts the text at 255 characters.
        if constexpr (sizeof...(args) == 0)
            std::snprintf(text, sizeof text, "%s", format);
        else
            std::snprintf(text, sizeof text, format, args...);
        problem = text;
    }
    bool ok() const { return problem.empty(); }

    // ---- frames --------------------------------------------------------------------

    void check_frames() {
        // The order matters. The node frames come first because they fill node_frames_ and
        // slot_states_; the three buffer walks then collect node_owner_; check_node_slots() comes
        // last because it matches that complete list against the slots.
        check_node_frames();
        if (ok()) check_series_frames();
        if (ok()) check_big_frames();
        if (ok()) check_fixed();
        if (ok()) check_node_slots();
    }

    // A node that a live buffer owns: in a slot area, allocated, pointing at a
    // buffer that points back.
    bool valid_node(uint32_t n) {
        // Both bits are tested: a slot on the free list fails, and so does an allocated slot that
        // no buffer claimed. SLOT_OWNED is set by check_node_slots(), so the answer has meaning
        // after that step.
        uint8_t* state = slot_state(n);
        return state && (*state & (SLOT_FREE | SLOT_OWNED)) == SLOT_OWNED;
    }

    // The state of node n's slot, or null when n is not a slot of a node frame.
    uint8_t* slot_state(uint32_t n) {
        // nodes met one after another mostly share a frame
        if (uint8_t* state = slot_in(last_index_, n)) return state;
        // upper_bound finds the first frame that starts above n, so the one before it is the sole
        // candidate. With frames at 0x1000 and 0x5000, n = 0x2000 gives index 0; slot_in() then
        // decides whether n really falls among that frame's slots or in the space after them.
        auto it = std::upper_bound(node_frames_.begin(), node_frames_.end(), n);
        if (it == node_frames_.begin()) return nullptr;
        size_t index = size_t(it - node_frames_.begin()) - 1;
        uint8_t* state = slot_in(index, n);
        if (state) last_index_ = index;
        return state;
    }
    uint8_t* slot_in(size_t index, uint32_t n) {
        if (index >= node_frames_.size()) return nullptr;
        uint32_t f = node_frames_[index];
        // Slots are 4 bytes each and follow the frame's header. If lo is 0x1010 and count is 3,
        // the slots are 0x1010, 0x1014 and 0x1018, and hi is 0x101C; an address such as 0x1012 is
        // refused by the remainder test.
        uint32_t lo = f + uint32_t(sizeof(NodeFrame)), hi = lo + nframe(f)->count * 4;
        if (n < lo || n >= hi || (n - lo) % 4) return nullptr;
        return &slot_states_[index][(n - lo) / 4];
    }

    bool usable(uint32_t node) override { return node && valid_node(node); }

    // ---- reachable values -------------------------------------------------------------

    bool node(uint32_t* holder, Follow follow) override {
        // Answers true on the first visit to a node, and false for an empty holder, a fault or a
        // node already seen. The holder is read and left unchanged.
        uint32_t n = *holder;
        if (!n || !ok()) return false;
        if (!valid_node(n)) {
            fail("a reachable value (type %u) names %08x, which is not the node of a live buffer", from_type_, n);
            return false;
        }
        // Reading the buffer is put off until valid_node() has passed, since a bad node would lead
        // to arbitrary memory.
        Buffer* b = memory::buffer_of(n);
        if (b->flags & memory::FLAG_MARK) fail("the buffer of node %08x is still marked", n);
        // (a block value over a buffer of another unit is the maker's fault,
        // not the heap's: marking reads only buffers of cells as cells)
        if (follow == Follow::CONTEXT &&
            (b->unit() != 16 || b->used_bytes() < 2 * sizeof(Cell) || !b->cells()->is(TYPE_CONTEXT)))
            fail("node %08x is used as a context (from type %u) but does not hold a context cell", n, from_type_);
        if (follow == Follow::TABLE && b->used_bytes() < sizeof(hashtable::Table))
            fail("node %08x is used as a hash table (from type %u) but holds %u bytes", n, from_type_,
                 b->used_bytes());
        // The seen test comes after the context and table checks, so a node reached a second time
        // in another role is still checked for that role. The visit is recorded in slot_states_
        // and not in the buffer's flags, which leaves the heap as the collector left it.
        uint8_t* state = slot_state(n);
        if (!ok() || (*state & SLOT_SEEN)) return false;
        *state |= SLOT_SEEN;
        // Contents are queued, not followed at once, so a deeply nested value grows the vector and
        // not the call stack. Follow::SERIES queues nothing, and neither does a buffer whose unit
        // is not 16, apart from a table.
        if (follow == Follow::TABLE) work_.push_back({n, true});
        else if (follow != Follow::SERIES && b->unit() == 16) work_.push_back({n, false});
        return true;
    }

    void drain() override {
        while (!work_.empty() && ok()) {
            // The item is copied and popped before it is traced, because tracing can reach node(),
            // which pushes onto work_ and may move the vector's storage.
            Item item = work_.back();
            work_.pop_back();
            if (item.table) {
                // The table's parts are traced first, and its inner structure is examined only if
                // that found no fault.
                trace_table(*this, item.node);
                if (ok()) check_table(item.node);
                continue;
            }
            Buffer* b = memory::buffer_of(item.node);
            Cell* end = b->cell_tail();
            // The bound is written as c + 1 <= end so that a tail in the middle of a cell ends the
            // walk before the incomplete cell.
            for (Cell* c = b->cells(); c + 1 <= end && ok(); c++) cell(c);
        }
    }

    void check_stack() {
        // Without a stack there is nothing to check. A top equal to bottom (empty) or to limit
        // (full) is accepted.
        if (!stack::bottom) return;
        if (stack::top_ptr < stack::bottom || stack::top_ptr > stack::limit)
            fail("the data stack's top lies outside the stack");
    }

    void check_lists() {
        if (!ext_res::registry().well_formed()) fail("the external-resource lists are not well formed");
        if (ok() && !value_slots::table().well_formed()) fail("the value-slot free list is not well formed");
        // A symbol missing from the index, or indexed twice, makes the two counts differ, which
        // shows the fault without comparing the names themselves.
        if (ok() && symbol::table) {
            int32_t live = hashtable::record(symbol::table)->live;
            if (live != symbol::count())
                fail("the symbol table indexes %d names but %d symbols exist", live, symbol::count());
        }
    }

protected:
    void handle(Cell* c) override {
        // The index is read as signed: a negative one stands for no resource and is passed over,
        // while zero and above must be in use in the registry.
        int32_t index = int32_t(c->data3);
        if (index >= 0 && !ext_res::registry().in_use(index))
            fail("a reachable handle! names external resource %d, which is not in use", index);
    }
    void unknown(Cell* c) override { fail("a reachable cell has the unknown type id %u", c->header & TYPE_MASK); }

private:
    struct Item {
        // The node to read; with table set, drain() traces it as a hash table, otherwise as a run
        // of cells.
        uint32_t node;
        bool table;
    };

    void check_node_frames() {
        // prev trails the walk by one frame. It is compared with each back link and, after the
        // loop, with the recorded tail; for an empty list both must be 0.
        uint32_t prev = 0;
        for (uint32_t f = memory::root.node_head; f && ok(); f = nframe(f)->next) {
            NodeFrame* n = nframe(f);
            if (n->prev != prev) fail("node frame %08x has a wrong back link", f);
            if (n->evacuated) fail("node frame %08x is evacuated but still listed", f);
            if (n->used > n->count) fail("node frame %08x uses %u of %u nodes", f, n->used, n->count);
            node_frames_.push_back(f);
            prev = f;
            uint32_t lo = f + uint32_t(sizeof(NodeFrame)), hi = lo + n->count * 4;
            uint32_t free_count = 0;
            // A free slot stores the address of the next free slot, with 0 at the end, so the list
            // runs through the slots themselves.
            for (uint32_t s = n->free; s && ok(); s = memory::node_slot(s)) {
                if (s < lo || s >= hi || (s - lo) % 4) fail("node frame %08x has a free slot %08x outside it", f, s);
                else if (++free_count > n->count)
                    fail("the free list of node frame %08x loops", f);
                else
                    free_found_.push_back(s);
            }
            // With 100 slots of which 70 are used, the list must hold exactly 30. The subtraction
            // cannot wrap here, since used above count has already failed and ok() is tested
            // first.
            if (ok() && free_count != n->count - n->used)
                fail("node frame %08x has %u free slots but counts %u used of %u", f, free_count, n->used, n->count);
        }
        if (ok() && prev != memory::root.node_tail) fail("the node-frame list does not end at its tail");
        // The list is not required to be in address order, but slot_state() searches by bisection.
        // slot_states_ runs parallel to node_frames_ by index, so it must be sized after the sort;
        // that is why the free slots were gathered in free_found_ and are marked only now.
        std::sort(node_frames_.begin(), node_frames_.end());
        slot_states_.resize(node_frames_.size());
        for (size_t i = 0; i < node_frames_.size(); i++) slot_states_[i].assign(nframe(node_frames_[i])->count, 0);
        for (uint32_t s : free_found_) *slot_state(s) |= SLOT_FREE;
    }

    // A buffer in use: its node points back and its used part lies in its data.
    void check_buffer(uint32_t p, bool in_frame) {
        Buffer* b = memory::buffer_at(p);
        if (b->size % 16) fail("buffer %08x has a size of %u, not a multiple of 16", p, b->size);
        // A buffer that is not in use has been replaced and waits in its frame as dead space. It
        // must no longer name a node, and its unit, offsets and marks are not looked at.
        if (!(b->flags & memory::FLAG_IN_USE)) {
            if (b->node) fail("buffer %08x is replaced but still names node %08x", p, b->node);
            return;
        }
        if (!valid_unit(b->unit())) fail("buffer %08x has the unit %d", p, b->unit());
        if (b->offset > b->tail || b->tail > b->size)
            fail("buffer %08x has offset %u and tail %u in %u bytes", p, b->offset, b->tail, b->size);
        if (b->flags & memory::FLAG_MARK) fail("buffer %08x is still marked after the cycle", p);
        if (in_frame && (b->flags & memory::FLAG_FIXED)) fail("buffer %08x in a series frame is flagged fixed", p);
        if (!b->node) fail("buffer %08x is in use without a node", p);
        // Only the claim is recorded here. Whether the node points back is decided in
        // check_node_slots(), once the buffers of all kinds have been gathered.
        node_owner_.push_back({b->node, p});
    }

    void check_series_frames() {
        uint32_t prev = 0;
        for (uint32_t f = memory::root.series_head; f && ok(); f = sframe(f)->next) {
            SeriesFrame* s = sframe(f);
            if (s->prev != prev) fail("series frame %08x has a wrong back link", f);
            // Series frames, unlike node frames, must be linked in ascending address order. prev
            // is 0 at the first frame, which has nothing to be compared with.
            if (prev && prev >= f) fail("series frame %08x is out of address order", f);
            // heap is the end of the buffers laid out so far and tail the end of the frame, so
            // heap must lie between first() and tail. The walk below relies on heap as its end.
            if (s->tail != f + s->size || s->heap < s->first() || s->heap > s->tail)
                fail("series frame %08x has heap %08x and tail %08x for %u bytes", f, s->heap, s->tail, s->size);
            prev = f;
            // Buffers lie back to back with no links between them: each one's total size gives the
            // start of the next. One wrong size would make the following headers nonsense, so the
            // size is checked before the step.
            for (uint32_t p = s->first(); p < s->heap && ok();) {
                Buffer* b = memory::buffer_at(p);
                // The sum is made in 64 bits so that a damaged size cannot wrap it. For example
                // 0xFFFFFF00 + 0x200 would come out as 0x100 in 32 bits and look as if it lay
                // within the frame.
                if (uint64_t(p) + b->total() > s->heap) {
                    fail("buffer %08x of %u bytes runs past its frame's heap", p, b->size);
                    break;
                }
                if (b->flags & memory::FLAG_BIG) fail("buffer %08x in a series frame is flagged big", p);
                check_buffer(p, true);
                p += b->total();
            }
        }
        if (ok() && prev != memory::root.series_tail) fail("the series-frame list does not end at its tail");
    }

    void check_big_frames() {
        for (uint32_t f = memory::root.big_head; f && ok(); f = arena::ptr<BigFrame>(f)->next) {
            BigFrame* big = arena::ptr<BigFrame>(f);
            Buffer* b = big->buffer();
            if (!(b->flags & memory::FLAG_BIG)) fail("the buffer of big frame %08x is not flagged big", f);
            // A big frame holds a single buffer, so its recorded size must match that buffer's
            // total exactly.
            if (big->size != b->total()) fail("big frame %08x holds %u bytes for a buffer of %u", f, big->size, b->total());
            if (ok()) check_buffer(arena::off(b), true);
        }
    }

    void check_fixed() {
        for (uint32_t i = 0; i < memory::root.fixed_count && ok(); i++) {
            uint32_t p = memory::fixed_buffer(i);
            Buffer* b = memory::buffer_at(p);
            // Tested here as well as in check_buffer(), because that one returns before the mark
            // test when a buffer is not in use.
            if (b->flags & memory::FLAG_MARK) fail("fixed buffer %08x is still marked", p);
            if ((b->flags & memory::FLAG_IN_USE) && ok()) check_buffer(p, false);
        }
    }

    // Every buffer in use is its node's only buffer; every allocated slot
    // that holds a buffer holds one in use.
    void check_node_slots() {
        // From buffer to node: the slot must be allocated and hold this buffer's address. Setting
        // SLOT_OWNED makes a second claim on the same node fail, so two buffers cannot share one.
        for (const auto& [n, p] : node_owner_) {
            uint8_t* state = slot_state(n);
            if (!state || (*state & (SLOT_FREE | SLOT_OWNED)) || memory::node_slot(n) != p) {
                fail("buffer %08x names node %08x, which does not point back to it", p, n);
                return;
            }
            *state |= SLOT_OWNED;
        }
        // From node to buffer, the other direction: an allocated slot with an address in it must
        // have been claimed above. A slot holding 0 is allowed and still counts as used.
        for (size_t k = 0; k < node_frames_.size(); k++) {
            uint32_t f = node_frames_[k];
            NodeFrame* n = nframe(f);
            uint32_t lo = f + uint32_t(sizeof(NodeFrame));
            uint32_t used = 0;
            for (uint32_t i = 0; i < n->count; i++) {
                uint32_t s = lo + i * 4;
                if (slot_states_[k][i] & SLOT_FREE) continue;
                used++;
                uint32_t v = memory::node_slot(s);
                if (v && !(slot_states_[k][i] & SLOT_OWNED)) {
                    fail("node %08x holds %08x, which is not a buffer that names it", s, v);
                    return;
                }
            }
            if (used != n->used) {
                fail("node frame %08x counts %u used nodes but holds %u", f, n->used, used);
                return;
            }
        }
    }

    // ---- hash tables --------------------------------------------------------------------

    static uint32_t state_at(const uint8_t* st, uint32_t b) { return (st[b >> 2] >> ((b & 3) * 2)) & 3; }

    void check_table(uint32_t t) {
        using hashtable::Table;
        // The checks go from the outside in: kind, bucket count, live parts, array sizes, counts,
        // and then each bucket. Each stage makes it possible to read what the next one needs, so
        // they cannot be reordered freely.
        Table* r = hashtable::record(t);
        if (r->kind > hashtable::OWNERSHIP) return fail("hash table %08x has the kind %u", t, r->kind);
        uint32_t nb = r->buckets;
        if (nb == 0 && r->kind == hashtable::NAMES) {
            // a small name table, read word by word: its count is its block's
            if (r->states || r->slots || r->used || !usable(r->data))
                return fail("hash table %08x without buckets names bucket arrays or a dead block", t);
            uint32_t words = memory::buffer_of(r->data)->used_bytes() / sizeof(Cell);
            if (words > hashtable::SMALL_NAMES || uint32_t(r->live) != words)
                return fail("hash table %08x without buckets counts %d of %u words", t, r->live, words);
            return;
        }
        // At least 4 and a power of two: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails. This also
        // makes nb / 4 below an exact number of state bytes.
        if (nb < 4 || (nb & (nb - 1))) return fail("hash table %08x has %u buckets", t, nb);
        if (!usable(r->states) || !usable(r->slots) || !usable(r->data))
            return fail("hash table %08x names a part that is not a live buffer", t);
        // re-made from its block before it is searched again (also when a text
        // or binary! key may have changed since it was indexed)
        if (r->kind == hashtable::HASH &&
            (r->stamp == hashtable::STALE || (r->seen && r->seen != hashtable::key_edits + 1)))
            return;
        Buffer* sb = memory::buffer_of(r->states);
        Buffer* lb = memory::buffer_of(r->slots);
        // States take two bits per bucket and slots four bytes, so 64 buckets need 16 and 256
        // bytes. Room is measured up to the buffer's size, not its tail.
        if (sb->size - sb->offset < nb / 4 || lb->size - lb->offset < nb * 4)
            return fail("hash table %08x has arrays too small for %u buckets", t, nb);
        const uint8_t* st = sb->head_ptr();
        const uint32_t* slots = reinterpret_cast<const uint32_t*>(lb->head_ptr());
        uint32_t live = 0, deleted = 0;
        for (uint32_t b = 0; b < nb; b++) {
            // Four states share a byte, lowest bits first: bucket 6 is in byte 1, shifted down by
            // 4.
            uint32_t s = state_at(st, b);
            if (s == hashtable::STATE_LIVE) live++;
            else if (s == hashtable::STATE_DELETED) deleted++;
            else if (s != hashtable::STATE_EMPTY) return fail("hash table %08x has bucket %u in state 3", t, b);
        }
        // used includes deleted buckets, since they still occupy places on the probe paths: 5 live
        // and 2 deleted must give 7.
        if (r->used != live + deleted)
            return fail("hash table %08x counts %u used buckets but has %u live and %u deleted", t, r->used, live,
                        deleted);
        // a map! pair removed keeps its bucket live
        bool live_ok = r->kind == hashtable::MAP ? uint32_t(r->live) <= live : uint32_t(r->live) == live;
        if (!live_ok || r->live < 0) return fail("hash table %08x counts %d live entries but has %u", t, r->live, live);

        Buffer* db = memory::buffer_of(r->data);
        uint32_t cells = db->used_bytes() / sizeof(Cell);
        bool identity = r->kind == hashtable::IDENTITY || r->kind == hashtable::OWNERSHIP;
        // a table that last matched node addresses before nodes moved is
        // rehashed on its next use: its node keys may sit off their probe path
        bool stale = r->stamp && r->stamp - 1 < nodes_moved_at();
        for (uint32_t b = 0; b < nb; b++) {
            if (state_at(st, b) != hashtable::STATE_LIVE) continue;
            uint32_t slot = slots[b];
            uint32_t h = 0;
            if (identity) {
                // The identity kinds keep fixed-width records instead of key cells, and here the
                // cell_buckets field holds the record width in bytes, not a node. The test against
                // sizeof(Cell) comes first and so also keeps a zero width out of the remainder.
                // With width 32 and 96 bytes used, offsets 0, 32 and 64 pass.
                uint32_t width = r->cell_buckets;
                if (width < sizeof(Cell) || slot % width || uint64_t(slot) + width > db->used_bytes())
                    return fail("hash table %08x bucket %u names record offset %u", t, b, slot);
                const Cell* rec = reinterpret_cast<const Cell*>(db->head_ptr() + slot);
                if (rec->header != 2) return fail("hash table %08x bucket %u names a removed record", t, b);
                if (stale) continue;
                h = hash::mix(rec->data1);
            } else {
                // In a HASH table a slot of zero or above is a cell position counted from base,
                // while a negative one names a duplicate list: -1 is list 0, -3 is list 2. For the
                // other kinds the top bit is masked off, so pos cannot turn negative.
                int32_t pos = int32_t(slot);
                if (r->kind != hashtable::HASH) pos = int32_t(slot & 0x7FFFFFFFu);
                if (pos < 0) {
                    if (!check_dup_list(t, r, uint32_t(-pos - 1), cells, b)) return;
                    const uint32_t* list =
                        reinterpret_cast<const uint32_t*>(memory::buffer_of(dup_list(r, uint32_t(-pos - 1)))->head_ptr());
                    // The keys in one duplicate list share a bucket, so the first entry can stand
                    // for them all. check_dup_list() has just made sure that this entry is not a
                    // dead one.
                    pos = int32_t(hashtable::dup_entry(list, 0) - r->base);
                } else if (uint32_t(pos) < r->base || uint32_t(pos) - r->base >= cells) {
                    return fail("hash table %08x bucket %u names cell %d of %u (from %u)", t, b, pos, cells, r->base);
                } else {
                    pos -= int32_t(r->base);  // a hash! counts its positions from base
                }
                Cell* key = db->cells() + pos;
                // Keys of other types do not hash by address, so they are still checked in a stale
                // table.
                if (stale && node_keyed(key->type())) continue;
                // This must come before key_hash(), which would otherwise read through a dead
                // node.
                if (!key_usable(key)) return fail("hash table %08x bucket %u has a key that names no live buffer", t, b);
                h = hashtable::key_hash(r->kind, key);
            }
            // a map! key that is a later case variant sits on the walk of its exact hash
            bool exact = false;
            if (r->kind == hashtable::MAP && !identity) {
                const Cell* key = db->cells() + (slots[b] & 0x7FFFFFFFu);
                exact = hashtable::map_variant_keyed(key->type()) &&
                        on_probe_path(st, hashtable::probe_from(r->kind, hashtable::map_exact_hash(key), nb), b);
            }
            if (!exact && !on_probe_path(st, hashtable::probe_from(r->kind, h, nb), b))
                return fail("hash table %08x (kind %u): the key in bucket %u is not found again from its hash", t,
                            r->kind, b);
        }
        // Comes after the bucket loop on purpose: check_cell_buckets() reads duplicate lists
        // without checking them, relying on that loop having passed each one a live bucket names.
        if (r->kind == hashtable::HASH) check_cell_buckets(t, r, st, slots, cells);
        if (r->kind == hashtable::MAP) check_map_pairs(t, r, db, cells);
    }

    // A map's buckets index every key of its block, the live pairs are as
    // many as it counts, and the walk numbers of its first pairs rise below
    // the number of the pair after them.
    void check_map_pairs(uint32_t t, const hashtable::Table* r, Buffer* db, uint32_t cells) {
        // The block alternates key and value, so 6 cells are 3 pairs. A removed pair stays in the
        // block and in the index, which is why used is compared with all the pairs.
        if (r->used != cells / 2) return fail("map table %08x indexes %u keys of %u", t, r->used, cells / 2);
        uint32_t live = 0;
        // Starts at 1 to look at the values: a header of 0 there marks a removed pair. If the
        // second of 3 values is so marked, live is 2 while used stays 3.
        for (uint32_t i = 1; i < cells; i += 2) live += db->cells()[i].header != 0;
        if (live != uint32_t(r->live)) return fail("map table %08x counts %d live pairs of %u", t, r->live, live);
        if (!r->order) return;
        if (!usable(r->order)) return fail("map table %08x names a dead walk order array", t);
        Buffer* ob = memory::buffer_of(r->order);
        uint32_t n = ob->used_bytes() / 4;
        const uint32_t* w = reinterpret_cast<const uint32_t*>(ob->head_ptr());
        // The array may number fewer pairs than the map has, but not more. With order_next at 10,
        // the numbers 2, 5, 9 pass, while 2, 5, 5 fails because the rise must be strict.
        if (n > cells / 2) return fail("map table %08x numbers %u pairs of %u", t, n, cells / 2);
        for (uint32_t i = 0; i < n; i++)
            if ((i > 0 && w[i] <= w[i - 1]) || w[i] >= r->order_next)
                return fail("map table %08x gives pair %u walk number %u out of order", t, i, w[i]);
    }

    static uint32_t dup_list(const hashtable::Table* r, uint32_t index) {
        // Reads without any check, so callers must already know that dup_lists is live and that
        // index lies within it.
        return reinterpret_cast<const uint32_t*>(memory::buffer_of(r->dup_lists)->head_ptr())[index];
    }

    bool check_dup_list(uint32_t t, const hashtable::Table* r, uint32_t index, uint32_t cells, uint32_t b) {
        // False means that a fault has been recorded and the caller must stop. The messages give
        // index + 1, the number as it appears negated in the bucket's slot.
        if (!usable(r->dup_lists) || index >= memory::buffer_of(r->dup_lists)->used_bytes() / 4) {
            fail("hash table %08x bucket %u names duplicate list %u, which does not exist", t, b, index + 1);
            return false;
        }
        uint32_t list = dup_list(r, index);
        if (!usable(list)) {
            fail("hash table %08x bucket %u has a dead duplicate list", t, b);
            return false;
        }
        Buffer* lb = memory::buffer_of(list);
        const uint32_t* w = reinterpret_cast<const uint32_t*>(lb->head_ptr());
        // The length is tested against the header first, so the subtraction after it cannot wrap.
        // The gap must leave room for at least one entry: with 10 words after the header, a gap of
        // 9 is the longest allowed.
        uint32_t used = lb->used_bytes() / 4;
        // the count of dead entries, the gap's start and length, then the
        // entries in ascending order of position around the gap (a dead one
        // marked by the top bit), the first and last live
        if (used < hashtable::DUP_HEADER + 1 || w[2] > used - hashtable::DUP_HEADER - 1 ||
            w[1] > hashtable::dup_entries(w, used)) {
            fail("hash table %08x bucket %u has an empty duplicate list, or one whose gap lies outside it", t, b);
            return false;
        }
        uint32_t n = hashtable::dup_entries(w, used), dead = 0;
        auto pos = [&](uint32_t i) { return hashtable::dup_entry(w, i); };
        for (uint32_t i = 0; i < n; i++) {
            bool is_dead = pos(i) & hashtable::DUP_DEAD;
            dead += is_dead;
            // A dead entry may name a position that no longer exists, so the range test is left to
            // live ones.
            if (!is_dead && (pos(i) < r->base || pos(i) - r->base >= cells)) {
                fail("hash table %08x duplicate list %u names cell %u of %u (from %u)", t, index + 1, pos(i), cells,
                     r->base);
                return false;
            }
            // The dead mark is taken off both sides, because dead entries keep their place in the
            // order: 0x80000007 counts as 7. Equal positions fail too, so a cell cannot be listed
            // twice.
            if (i > 0 && (pos(i - 1) & ~hashtable::DUP_DEAD) >= (pos(i) & ~hashtable::DUP_DEAD)) {
                fail("hash table %08x duplicate list %u is out of order at entry %u", t, index + 1, i);
                return false;
            }
        }
        // Dead entries may make up at most half of the list: of 5 entries 2 may be dead, but not
        // 3. Live ends let the first entry be used as the bucket's key.
        if (dead != w[0] || (pos(0) & hashtable::DUP_DEAD) || (pos(n - 1) & hashtable::DUP_DEAD) || dead * 2 > n) {
            fail("hash table %08x duplicate list %u counts %u dead entries of %u, has %u, or ends on one", t,
                 index + 1, w[0], n, dead);
            return false;
        }
        return true;
    }

    // The walk a lookup makes from the hash reaches the bucket before any empty one.
    static bool on_probe_path(const uint8_t* st, hashtable::Probe p, uint32_t target) {
        // The walk is limited to mask + 1 steps, so a table without an empty bucket still ends it.
        // Deleted buckets are stepped over; stopping at them would hide keys placed further along.
        for (uint32_t walked = 0; walked <= p.mask; walked++) {
            if (p.i == target) return true;
            if (state_at(st, p.i) == hashtable::STATE_EMPTY) return false;
            p.next();
        }
        return false;
    }

    // Hashing a key reads its buffers: they must be live.
    bool key_usable(Cell* key) {
        // An unknown type is refused first, as there is no rule saying which of its fields are
        // references.
        if (rule_of(key->header & TYPE_MASK) == Rule::UNKNOWN) return false;
        Reference refs[3];
        int n = references(key, refs);
        for (int i = 0; i < n; i++)
            if (!valid_node(*refs[i].holder)) return false;
        return true;
    }

    // hash!: each cell's recorded bucket is live and names that cell.
    void check_cell_buckets(uint32_t t, const hashtable::Table* r, const uint8_t* st, const uint32_t* slots,
                            uint32_t cells) {
        if (!usable(r->cell_buckets)) return fail("hash table %08x has no live cell-bucket array", t);
        Buffer* cb = memory::buffer_of(r->cell_buckets);
        const uint32_t* of = reinterpret_cast<const uint32_t*>(cb->head_ptr());
        // Cells beyond the end of the array have no recorded bucket and are not checked.
        uint32_t n = std::min(cells, (cb->size - cb->offset) / 4);
        for (uint32_t p = 0; p < n; p++) {
            // Entries hold the bucket number plus one, so 5 means bucket 4 and 0 is invalid.
            // 0xFFFFFFFF means that no bucket is recorded; it has to be tested first, since the
            // range check would reject it.
            uint32_t e = of[p];
            if (e == 0xFFFFFFFFu) continue;
            if (e == 0 || e > r->buckets || state_at(st, e - 1) != hashtable::STATE_LIVE)
                return fail("hash table %08x records bucket %u for cell %u, which is not live", t, e, p);
            int32_t slot = int32_t(slots[e - 1]);
            // Slots count from base and p from 0: with base 3, the bucket for cell 4 holds 7.
            bool names = slot >= 0 && uint32_t(slot) - r->base == p;
            if (slot < 0) {
                Buffer* lb = memory::buffer_of(dup_list(r, uint32_t(-slot - 1)));
                const uint32_t* w = reinterpret_cast<const uint32_t*>(lb->head_ptr());
                uint32_t n = hashtable::dup_entries(w, lb->used_bytes() / 4);
                // in order of position: a live member is found by bisection
                uint32_t lo = 0, hi = n;
                // Finds the first entry not below the wanted position. In 2, 5, 9 looking for 5:
                // mid 1 brings hi to 1, mid 0 brings lo to 1, and entry 1 is the match. The dead
                // mark is masked off, as it would break the ascending order.
                while (lo < hi) {
                    uint32_t mid = lo + (hi - lo) / 2;
                    if ((hashtable::dup_entry(w, mid) & ~hashtable::DUP_DEAD) < p + r->base) lo = mid + 1;
                    else hi = mid;
                }
                // Compared with the mark left on, so a dead entry at the right position does not
                // count as naming the cell.
                names = lo < n && hashtable::dup_entry(w, lo) == p + r->base;
            }
            if (!names) return fail("hash table %08x records bucket %u for cell %u, which names another cell", t, e, p);
        }
    }

    // Per node frame (in the address order of node_frames_) a state per slot:
    // free (on the frame's free list), owned (holding a buffer in use that
    // names it) and seen (reached by this walk). Sorted vectors and flat
    // states keep a walk after every collection cheap.
    enum : uint8_t { SLOT_FREE = 1, SLOT_SEEN = 2, SLOT_OWNED = 4 };
    std::vector<uint32_t> node_frames_;
    // A guess, not a fact: slot_in() tests it against the bounds, so the starting 0 does no harm
    // even while there are no frames.
    size_t last_index_ = 0;  // in node_frames_, of the last slot found
    std::vector<std::vector<uint8_t>> slot_states_;
    std::vector<uint32_t> free_found_;
    std::vector<std::pair<uint32_t, uint32_t>> node_owner_;  // node, buffer
    std::vector<Item> work_;
};

}  // namespace

std::string check_heap() {
    // A fresh verifier each time, since its states describe a single moment of the heap. Frames
    // must pass before the roots are traced, because tracing depends on the slot states. The
    // result is empty when no fault was found.
    Verifier v;
    v.check_frames();
    if (v.ok()) v.check_stack();
    if (v.ok()) v.check_lists();
    if (v.ok()) trace_roots(v);
    if (v.ok() && ownership::table) {
        // The ownership table is handed over separately, if it exists. node() merely queues it, so
        // drain() has to follow for its contents to be examined.
        v.node(&ownership::table, Follow::TABLE);
        v.drain();
    }
    return v.problem;
}

void verify_heap() {
    std::string problem = check_heap();
    if (problem.empty()) return;
    std::fprintf(stderr, "*** heap verifier: %s\n", problem.c_str());
    // Flushed before the fatal error, which does not return, so that the message is out before the
    // process ends.
    std::fflush(stderr);
    rt_error::fatal(98, KRO_CAPTURE_SITE());
}

}  // namespace kro::collector
