/*
 * Runs the collector in stress mode, where buffers and nodes change place at each cycle, and
 * checks that values held in gc::Rooted cells still read back the same. Each test first creates a
 * Switches object for the mode and then builds its values. Some compare addresses before and after
 * a cycle, others use an old pointer in a child process to see that it is caught. The last tests
 * damage the heap on purpose and expect collector::check_heap, whose empty answer means a sound
 * heap, or the next cycles to name the damage.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/collector.hpp"
#include "foundation/gc.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "foundation/runtime.hpp"
#include "heap_fixtures.hpp"
#include "interpreter/stack.hpp"

using namespace kro;
using namespace kro::testing_heap;

namespace {

// Every buffer in use in the series and big frames, by address.
std::set<uint32_t> movable_buffers() {
    std::set<uint32_t> out;
    for (uint32_t f = memory::root.series_head; f; f = arena::ptr<memory::SeriesFrame>(f)->next) {
        auto* s = arena::ptr<memory::SeriesFrame>(f);
        // Buffers lie back to back from first() up to heap, so adding total() leads to the next
        // header. Those not in use are stepped over but still need a correct size, or the walk
        // would lose its way.
        for (uint32_t p = s->first(); p < s->heap; p += memory::buffer_at(p)->total())
            if (memory::buffer_at(p)->flags & memory::FLAG_IN_USE) out.insert(p);
    }
    // A big frame holds a single buffer, so no inner walk is needed; its address is turned into
    // the same kind of offset as above.
    for (uint32_t f = memory::root.big_head; f; f = arena::ptr<memory::BigFrame>(f)->next)
        out.insert(arena::off(arena::ptr<memory::BigFrame>(f)->buffer()));
    return out;
}

std::set<uint32_t> node_frame_set() {
    std::set<uint32_t> out;
    for (uint32_t f = memory::root.node_head; f; f = arena::ptr<memory::NodeFrame>(f)->next) out.insert(f);
    return out;
}

// An identity table kept by a module through its mark callback.
uint32_t identity_table = 0;
// Hands over the address of the variable and not its value, so that a cycle that moves the table's
// node can store the new one here. The callback is not unregistered, so it also runs in cycles of
// later tests.
void mark_identity_table() { collector::mark_table(&identity_table); }

}  // namespace

// Stress mode moves every live buffer (big ones too) and every node, and the
// values read back the same through their new nodes.
TEST(StressMode, EveryBufferAndNodeMoves) {
    Switches sw(true);
    gc::Rooted graph(Graph::build("mv"));
    gc::Rooted big;
    // At 16 bytes a cell this asks for BIG_THRESHOLD bytes of data, enough to bring a big frame
    // into the test.
    block::make_at(big.get(), int32_t(memory::BIG_THRESHOLD / 16));
    append(big.get(), integer(12));
    // The addresses are noted after one cycle, so that the next one has to leave places that
    // stress mode itself has chosen.
    collector::collect();
    std::set<uint32_t> buffers = movable_buffers();
    std::set<uint32_t> frames = node_frame_set();
    // Copies of the node numbers as they are now; the cells themselves are rewritten by the next
    // cycle.
    uint32_t graph_node = graph->data2, big_node = big->data2;
    uint32_t cycles = collector::nodes_cycles();

    collector::collect();
    // No current address may be among the old ones, which also rules out that one buffer takes a
    // place another has just left.
    for (uint32_t b : movable_buffers()) EXPECT_EQ(buffers.count(b), 0u) << "buffer " << b << " stayed put";
    for (uint32_t f : node_frame_set()) EXPECT_EQ(frames.count(f), 0u) << "node frame " << f << " stayed";
    EXPECT_NE(graph->data2, graph_node);
    EXPECT_NE(big->data2, big_node);
    EXPECT_EQ(collector::nodes_cycles(), cycles + 1);
    EXPECT_TRUE(Graph::intact(graph.cell, "mv"));
    EXPECT_EQ(int32_t(at(big.cell, 0)->data2), 12);
}

// The frames a stress cycle vacates either lose all access or are poisoned.
struct ProtectEvery {
    // Read before the constructor's body overwrites the setting, and put back by the destructor
    // even when a failed assertion ends the test early.
    uint32_t was = memory::protect_every;
    explicit ProtectEvery(uint32_t n) { memory::protect_every = n; }
    ~ProtectEvery() { memory::protect_every = was; }
};

// A pointer into a buffer kept across a protecting stress cycle faults on use.
TEST(StressModeDeathTest, StalePointerIntoAMovedBufferFaults) {
    Switches sw(true);
    ProtectEvery protect(1);
    gc::Rooted s(text("soon elsewhere", 1));
    // Volatile, so that the compiler has to perform the read below although its result is dropped.
    const volatile uint8_t* stale = memory::buffer_of(s->data2)->head_ptr();
    collector::collect();
    // The string is intact when reached through its cell, so only the old pointer is stale.
    EXPECT_EQ(string::to_utf8(s.get()), "soon elsewhere");
    // The read happens in a child process, so the fault does not end the test program. The empty
    // pattern accepts whatever message comes with it.
    EXPECT_DEATH({ (void)*stale; }, "");
}

// Across a poisoning cycle a stale pointer reads poison, and a write through
// it ends the process once the frame's quarantine is over.
TEST(StressModeDeathTest, StaleWriteIntoAPoisonedFrameIsFound) {
    Switches sw(true);
    // With 0 no cycle takes the access away, so the old frame stays readable and filled with
    // poison.
    ProtectEvery poison(0);
    gc::Rooted s(text("soon elsewhere", 1));
    volatile uint8_t* stale = memory::buffer_of(s->data2)->head_ptr();
    collector::collect();
    EXPECT_EQ(*stale, memory::POISON);
    EXPECT_EQ(string::to_utf8(s.get()), "soon elsewhere");
    // The write is made in the child only. The frame stays unwritten in the parent, which is why
    // the same number of cycles further down must pass without a report.
    EXPECT_DEATH(
        {
            *stale = 'x';
            for (uint32_t i = 0; i <= memory::QUARANTINE_CYCLES; i++) collector::collect();
        },
        "a freed frame was written after its buffers moved");
    for (uint32_t i = 0; i <= memory::QUARANTINE_CYCLES; i++) collector::collect();  // no write: no report
    EXPECT_EQ(collector::check_heap(), "");
}

// Hash tables find every key after their nodes moved: hash! and identity
// tables through their stamps, map! through the rehash after the cycle.
TEST(StressMode, HashTablesFindEveryKeyAfterNodesMove) {
    Switches sw(true);
    // Keeps the callback from being added twice when the test is run repeatedly in one process.
    static bool registered = false;
    if (!registered) {
        gc::add_mark_callback(&mark_identity_table);
        registered = true;
    }
    gc::Rooted graph(Graph::build("ht"));
    gc::Rooted keys;
    block::make_at(keys.get(), 16);
    identity_table = hashtable::make(4, nullptr, hashtable::IDENTITY, 1);
    for (int32_t i = 0; i < 12; i++) {
        Cell b;
        block::make_at(&b, 1);
        append(&b, integer(i));
        // The block is kept alive through keys, since b is a plain local cell that the collector
        // does not know.
        append(keys.get(), b);
        // The key is the node number of the block, which changes when nodes move. The returned
        // cell is filled at once, before a cycle could move the table.
        Cell* v = hashtable::put_key(identity_table, b.data2);
        *v = integer(100 + i);
    }
    for (int round = 0; round < 3; round++) {
        collector::collect();
        EXPECT_TRUE(Graph::intact(graph.cell, "ht"));
        for (int32_t i = 0; i < 12; i++) {
            // Asks with the node number the block has now, not the one it was stored under, so the
            // table must have followed the move.
            Cell* v = hashtable::get_key(identity_table, at(keys.cell, i)->data2);
            ASSERT_NE(v, nullptr) << "key " << i << " round " << round;
            EXPECT_EQ(int32_t(v->data2), 100 + i);
        }
    }
    // From here on the callback no longer hands over this table, so later cycles do not keep it
    // alive.
    identity_table = 0;
}

// Values change between stress cycles (growth, widening, new words) and the
// verifier, which runs after each cycle, finds the heap sound every time.
TEST(StressMode, ChangingValuesSurviveManyCycles) {
    Switches sw(true);
    gc::Rooted graph(Graph::build("ch"));
    gc::Rooted grow(text("a", 1));
    gc::Rooted list;
    // Room for one value only, so the thirty appends force the block to grow between cycles.
    block::make_at(list.get(), 1);
    for (int32_t i = 0; i < 30; i++) {
        // The euro sign does not fit a string of one byte per character, so at i = 20 the whole
        // text is rewritten in wider units.
        string::append_utf8(grow.get(), i == 20 ? "\xE2\x82\xAC" : "b");  // widens once
        append(list.get(), integer(i));
        // Read again in each round, because the safe point below may run a cycle that gives the
        // context a new node.
        uint32_t ctx = at(graph.cell, 4)->data1;
        Cell w = word_of(("field-" + std::to_string(i)).c_str());
        context::add(ctx, &w);
        gc::safe_point();
    }
    EXPECT_TRUE(Graph::intact(graph.cell, "ch"));
    EXPECT_EQ(block::length(list.get()), 30);
    for (int32_t i = 0; i < 30; i++) EXPECT_EQ(int32_t(at(list.cell, i)->data2), i);
    // Rounds 0 to 19 add twenty letters, round 20 the euro sign and rounds 21 to 29 nine more
    // letters.
    std::string expected = "a" + std::string(20, 'b') + "\xE2\x82\xAC" + std::string(9, 'b');
    EXPECT_EQ(string::to_utf8(grow.get()), expected);
    EXPECT_EQ(context::word_count(at(graph.cell, 4)->data1), 31);
    EXPECT_EQ(collector::check_heap(), "");
}

// ---- the verifier ------------------------------------------------------------------------------

// Each corruption is reported (and the heap is sound again once it is undone).
TEST(HeapVerifier, FindsCorruptions) {
    // Not in stress mode: the undo functions keep raw pointers into the heap, so nothing may move
    // between the damage and its repair.
    Switches sw(false);
    gc::Rooted graph(Graph::build("vf"));
    collector::collect();
    // The heap must be sound to begin with, or an older problem could be reported in place of the
    // planted one.
    ASSERT_EQ(collector::check_heap(), "");
    auto buffer = [&](int32_t i) { return memory::buffer_of(at(graph.cell, i)->data2); };
    struct Case {
        const char* name;
        const char* expected;
        std::function<std::function<void()>()> corrupt;  // answers the undo
    } cases[] = {
        {"back pointer", "does not point back",
         [&] {
             memory::Buffer* b = buffer(1);
             uint32_t old = b->node;
             // Two buffers now name the same node, while the node of the first one still leads to
             // the first.
             b->node = buffer(2)->node;
             // Copies the pointer and the old value, because the locals are gone by the time the
             // undo runs.
             return [b, old] { b->node = old; };
         }},
        {"tail past the data", "offset",
         [&] {
             memory::Buffer* b = buffer(1);
             uint32_t old = b->tail;
             b->tail = b->size + 16;
             return [b, old] { b->tail = old; };
         }},
        {"unknown type", "unknown type id 99",
         [&] {
             Cell* c = at(*at(*at(graph.cell, 0), 0), 0);
             uint32_t old = c->header;
             c->header = 99;
             return [c, old] { c->header = old; };
         }},
        {"hash live count", "live entries",
         [&] {
             hashtable::Table* r = hashtable::record(at(graph.cell, 5)->data3);
             r->live++;
             return [r] { r->live--; };
         }},
        {"key changed behind the table", "not found again",
         [&] {
             // a map! key whose new hash starts at an empty bucket
             uint32_t t = at(graph.cell, 6)->data3;
             // The bucket is the hash masked with buckets - 1, which works for a power of two. A
             // search for the changed key meets an empty bucket at once and ends, so it cannot
             // reach the old entry by chance. The loop ends only if the table has an empty bucket.
             hashtable::Table* r = hashtable::record(t);
             Cell* key = at(*at(graph.cell, 6), 4);
             uint32_t v = 1000;
             for (;; v++) {
                 Cell probe = integer(int32_t(v));
                 if (hashtable::bucket_state(t, hashtable::key_hash(hashtable::MAP, &probe) & (r->buckets - 1)) == hashtable::STATE_EMPTY) break;
             }
             uint32_t old = key->data2;
             key->data2 = v;
             return [key, old] { key->data2 = old; };
         }},
        {"map pair removed behind its count", "live pairs",
         [&] {
             // Index 1 is the value of the first pair. A header of 0 marks the pair as removed,
             // while the table still counts it.
             Cell* value = at(*at(graph.cell, 6), 1);
             uint32_t old = value->header;
             value->header = 0;
             return [value, old] { value->header = old; };
         }},
        {"map walk numbers out of order", "out of order",
         [&] {
             hashtable::Table* r = hashtable::record(at(graph.cell, 6)->data3);
             uint32_t order = memory::new_series(2, 4, 0);
             auto* numbers = reinterpret_cast<uint32_t*>(memory::buffer_of(order)->head_ptr());
             numbers[0] = 5;
             numbers[1] = 3;
             memory::buffer_of(order)->tail = 8;
             r->order = order;
             // Above both numbers, so that their order, 5 before 3, is the only thing wrong. The
             // undo writes zeros, which relies on the table having had no order before.
             r->order_next = 9;
             return [r] {
                 r->order = 0;
                 r->order_next = 0;
             };
         }},
        {"mark left on a fixed buffer", "still marked",
         [&] {
             // Marks belong to a running cycle; one that is left over outside of it could make a
             // later cycle take the buffer for already visited.
             memory::Buffer* b = memory::buffer_of(runtime::root.data2);
             b->flags |= memory::FLAG_MARK;
             return [b] { b->flags &= ~memory::FLAG_MARK; };
         }},
        {"node frame count", "used",
         [&] {
             auto* f = arena::ptr<memory::NodeFrame>(memory::root.node_head);
             f->used--;
             return [f] { f->used++; };
         }},
        {"value naming the middle of a node", "not the node of a live buffer",
         [&] {
             Cell* c = at(graph.cell, 1);
             uint32_t old = c->data2;
             // Two past the start of a node, so the number lies inside the node area but names no
             // node.
             c->data2 = old + 2;
             return [c, old] { c->data2 = old; };
         }},
        {"string where a context belongs", "used as a context",
         [&] {
             Cell* w = at(graph.cell, 4);
             uint32_t old = w->data1;
             w->data1 = at(graph.cell, 1)->data2;  // a string's node where a context belongs
             return [w, old] { w->data1 = old; };
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto undo = c.corrupt();
        std::string problem = collector::check_heap();
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
        // Undone before the next case, so that each report comes from a single damage; the check
        // after it proves that the repair is complete.
        undo();
        EXPECT_EQ(collector::check_heap(), "");
    }
}

// In stress mode a corrupted heap ends the process at the next cycle.
TEST(HeapVerifierDeathTest, StressCycleStopsOnACorruptedHeap) {
    Switches sw(true);
    gc::Rooted graph(Graph::build("dt"));
    collector::collect();
    // Each statement runs in its own child process, so the wrong live count is gone again when the
    // second check starts from the sound heap of the parent.
    EXPECT_DEATH(
        {
            hashtable::record(at(graph.cell, 5)->data3)->live += 3;
            for (int i = 0; i < 4; i++) collector::collect();  // verified within four cycles
        },
        "heap verifier: hash table .* live entries");
    EXPECT_DEATH(
        {
            at(*at(graph.cell, 0), 0)->header = 200;
            for (int i = 0; i < 4; i++) collector::collect();
        },
        "unknown type id");
}
