/*
 * Checks contexts, which pair words with value slots, through creation, lookup, growth, copying,
 * binding and storing. A word cell names its context in data1, its symbol in data2 and its slot in
 * data3, and the tests often build or read such cells by hand. An object's values live in a buffer
 * of their own, while a function's values are data-stack cells, reachable only while the context's
 * data2 points at a frame. The global context, the data stack and the change handler outlast a
 * single test, so tests use distinct word names and put back what they pushed or replaced.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "block_fixtures.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/arena.hpp"
#include "foundation/collector.hpp"
#include "foundation/gc.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "interpreter/stack.hpp"

using namespace kro;

using testing_blocks::block_of;
using testing_blocks::integer;
using testing_blocks::raised;
using testing_blocks::w;

namespace {

// Counts the value slots in use, not the capacity. It needs a context whose data2 names a values
// buffer, so it must not be called for one created on the stack.
int32_t values_length(uint32_t ctx) {
    return int32_t(memory::buffer_of(context::cell_of(ctx)->data2)->used_bytes() / sizeof(Cell));
}

}  // namespace

TEST(Context, CreateSetsKindFlagsAndEmptyValues) {
    struct Case {
        int32_t size;
        bool on_stack, built;
        context::Kind kind;
    } cases[] = {{0, false, false, context::OBJECT}, {10, true, false, context::FUNCTION}, {3, false, true, context::OBJECT}};
    for (const auto& c : cases) {
        uint32_t ctx = context::create(c.size, c.on_stack, c.built, 0, c.kind);
        Cell* cc = context::cell_of(ctx);
        EXPECT_TRUE(cc->is(TYPE_CONTEXT));
        EXPECT_EQ(context::kind_of(ctx), c.kind);
        EXPECT_EQ(context::on_stack(ctx), c.on_stack);
        EXPECT_EQ((cc->header & context::FLAG_BUILT) != 0, c.built);
        EXPECT_TRUE(context::owner(ctx)->is(TYPE_UNSET));
        EXPECT_EQ(context::word_count(ctx), 0);
        if (c.on_stack) {
            // Zero means that no call is running, so there are no values to point at.
            EXPECT_EQ(cc->data2, 0u);
            EXPECT_EQ(context::values(ctx), nullptr);
        } else {
            EXPECT_EQ(values_length(ctx), 0);
            // The buffer size is in bytes, at 16 for a cell. A requested size of 0 still gets room
            // for one value.
            EXPECT_GE(memory::buffer_of(cc->data2)->size / 16, uint32_t(c.size ? c.size : 1));
        }
    }
    EXPECT_EQ(context::kind_of(context::global), context::GLOBAL);
}

TEST(Context, SpecWordsInOrderWithOneSlotEach) {
    Cell doc;
    string::make_at(&doc, 4, 1);
    string::concatenate_ascii(&doc, "doc");
    Cell types = block_of({w("integer!")});
    // The string, the types block and the set-word sp-b give no word here. SP-A matches sp-a
    // without regard to case, which leaves four words in spec order.
    Cell spec = block_of({doc, w("sp-a"), w("sp-b", TYPE_SET_WORD), w("sp-c", TYPE_REFINEMENT), types,
                          w("sp-d", TYPE_GET_WORD), w("sp-e", TYPE_LIT_WORD), w("SP-A")});
    uint32_t ctx = context::make_from_spec(&spec, false, false, context::OBJECT);
    const char* expected[] = {"sp-a", "sp-c", "sp-d", "sp-e"};
    ASSERT_EQ(context::word_count(ctx), 4) << "a repeated word is added once";
    for (int32_t i = 0; i < 4; i++) {
        Cell* w = context::word_at(ctx, i);
        EXPECT_EQ(symbol::name(int32_t(w->data2)), expected[i]);
        // A stored word is bound to its own context and position, so a copy of the cell already
        // refers to the right slot.
        EXPECT_EQ(w->data1, ctx);
        EXPECT_EQ(int32_t(w->data3), i);
    }
    // The count is sp-a, sp-c, sp-d, sp-e and the repeated SP-A, so there can be more value slots
    // than words.
    EXPECT_EQ(values_length(ctx), 5) << "but it still counts a value slot";
    uint32_t fn = context::make_from_spec(&spec, true, false, context::FUNCTION);
    EXPECT_EQ(context::values(fn), nullptr);
    EXPECT_EQ(context::word_count(fn), 4);
}

TEST(Context, LookupsIgnoreCaseOnlyWhenAsked) {
    uint32_t ctx = context::create(2, false, false, 0, context::OBJECT);
    Cell foo = w("LookFoo");
    int32_t slot = context::add(ctx, &foo);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(context::find_symbol(ctx, symbol::make("lookfoo"), true), 0);
    // Each spelling has its own symbol. An exact lookup therefore misses LookFoo when asked for
    // lookfoo, and -1 reports the miss.
    EXPECT_EQ(context::find_symbol(ctx, symbol::make("lookfoo"), false), -1);
    EXPECT_EQ(context::find_symbol(ctx, symbol::make("LookFoo"), false), 0);
    Cell foo2 = w("LOOKFOO");
    EXPECT_EQ(context::add(ctx, &foo2), 0) << "add looks up without case";
    EXPECT_EQ(context::word_count(ctx), 1);
    // dst starts as an integer so that the unset check below proves it was overwritten.
    Cell dst = integer(1);
    EXPECT_EQ(context::add_word(ctx, &foo, &dst), 0);
    Cell bar = w("LookBar");
    EXPECT_EQ(context::add_word(ctx, &bar, &dst), 1);
    EXPECT_TRUE(dst.is(TYPE_UNSET));
    // Adding a word that is already there returns its slot and grows nothing: after four adds
    // there are two words and two values.
    EXPECT_EQ(values_length(ctx), 2);
}

TEST(Context, GrowsWellPastItsSize) {
    // Room for one word is requested and 300 are added, so both the name table and the values have
    // to grow many times over.
    uint32_t ctx = context::create(1, false, false, 0, context::OBJECT);
    uint32_t buckets = hashtable::record(context::table_of(ctx))->buckets;
    for (int32_t i = 0; i < 300; i++) {
        Cell word = w(("grow-word-" + std::to_string(i)).c_str());
        EXPECT_EQ(context::add(ctx, &word), i);
        Cell v = integer(i * 3);
        // The word is bound by hand to the slot that add returned, so set_in can store straight
        // into it.
        word.data1 = ctx;
        word.data3 = uint32_t(i);
        context::set_in(&word, &v, ctx, false);
    }
    EXPECT_GT(hashtable::record(context::table_of(ctx))->buckets, buckets);
    EXPECT_EQ(values_length(ctx), 300);
    for (int32_t i = 0; i < 300; i++) {
        int32_t sym = symbol::make(("grow-word-" + std::to_string(i)).c_str());
        int32_t slot = context::find_symbol(ctx, sym, true);
        ASSERT_EQ(slot, i);
        // Values are read only after the growth has ended, which shows that earlier ones were
        // carried along: slot 299 must hold 897.
        EXPECT_EQ(context::values(ctx)[slot].data2, uint32_t(i * 3));
    }
}

// A small context has no buckets and reads its words in turn; the word past
// SMALL_NAMES gives it buckets. Every word is found at its position, with and
// without case, at each size on either side of that, also in a copy made while
// small and grown apart, and the heap (a collection that moves both) stays sound.
TEST(Context, SmallContextsGetBucketsAtTheirNinthWord) {
    const int32_t small = int32_t(hashtable::SMALL_NAMES);
    auto name = [](int32_t i) { return "SmallWord-" + std::to_string(i); };
    auto buckets = [](uint32_t ctx) { return hashtable::record(context::table_of(ctx))->buckets; };
    // Expects exactly the first n names. The lower-case form must be found without case and missed
    // by an exact lookup, and name(n), the next one, must be absent, so a lookup that matches too
    // much fails as well.
    auto all_found = [&](uint32_t ctx, int32_t n) {
        for (int32_t i = 0; i < n; i++) {
            std::string lower = name(i);
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            int32_t exact = symbol::make(name(i).c_str()), folded = symbol::make(lower.c_str());
            if (context::find_symbol(ctx, exact, false) != i || context::find_symbol(ctx, folded, true) != i ||
                context::find_symbol(ctx, folded, false) != -1)
                return false;
        }
        return context::find_symbol(ctx, symbol::make(name(n).c_str()), true) == -1;
    };
    gc::RootedNode ctx(context::create(2, false, false, 0, context::OBJECT));
    // The object cell on the data stack keeps the context reachable through a live value during
    // the collection, besides the rooted node.
    Cell* held = stack::push_cell();
    *held = Cell{uint32_t(TYPE_OBJECT), ctx.node, 0, 0};
    gc::RootedNode copy(0);
    // Runs to four words past the limit, so lookups are checked without buckets, at the switch and
    // after it.
    for (int32_t n = 1; n <= small + 4; n++) {
        Cell word = w(name(n - 1).c_str());
        ASSERT_EQ(context::add(ctx.node, &word), n - 1);
        Cell again = w(name(n - 1).c_str());
        EXPECT_EQ(context::add(ctx.node, &again), n - 1) << "a word is added once";
        EXPECT_EQ(buckets(ctx.node) == 0, n <= small) << n << " words";
        EXPECT_TRUE(all_found(ctx.node, n)) << n << " words";
        if (n == small) {
            // clone redirects the cell it is given to the copy. A local cell is passed because
            // held must go on naming the original.
            Cell obj{uint32_t(TYPE_OBJECT), ctx.node, 0, 0};
            copy.node = context::clone(&obj, context::OBJECT);
            Cell other = w("SmallOnlyInTheCopy");
            // The copy reaches its ninth word while the original still has eight: one gets
            // buckets, the other keeps reading its words in turn, and neither sees the other's
            // additions.
            EXPECT_EQ(context::add(copy.node, &other), small);
            EXPECT_GT(buckets(copy.node), 0u);
            EXPECT_EQ(context::find_symbol(ctx.node, int32_t(other.data2), true), -1);
        }
    }
    // The copy needs its own cell on the stack before the collection, as the original's cell does
    // not lead to it.
    Cell* copy_held = stack::push_cell();
    *copy_held = Cell{uint32_t(TYPE_OBJECT), copy.node, 0, 0};
    // An empty string means that no fault was found. Checking before the collection as well tells
    // damage done by the growth from damage done by the collector.
    EXPECT_EQ(collector::check_heap(), "");
    collector::collect();
    EXPECT_EQ(collector::check_heap(), "");
    EXPECT_TRUE(all_found(ctx.node, small + 4));
    // The copy is asked for small names only. The same call also checks that the original's ninth
    // word did not leak into it.
    EXPECT_TRUE(all_found(copy.node, small));
    EXPECT_EQ(context::word_count(copy.node), small + 1);
    stack::pop(2);
}

TEST(Context, CloneCopiesTheWordsIntoTheNewContext) {
    uint32_t src = context::create(4, false, true, 0, context::OBJECT);
    Cell a = w("cl-a"), b = w("cl-b");
    context::add(src, &a);
    context::add(src, &b);
    Cell obj{uint32_t(TYPE_OBJECT), src, 0, 0};
    uint32_t copy = context::clone(&obj, context::OBJECT);
    EXPECT_NE(copy, src);
    // The caller's cell now names the copy, so src must be kept apart to reach the original.
    EXPECT_EQ(obj.data1, copy);
    EXPECT_TRUE(context::cell_of(copy)->header & context::FLAG_BUILT);
    ASSERT_EQ(context::word_count(copy), 2);
    for (int32_t i = 0; i < 2; i++) {
        // The copied words must point at the new context, or a lookup through them would read and
        // write the original's values. The symbols stay the same.
        EXPECT_EQ(context::word_at(copy, i)->data1, copy);
        EXPECT_EQ(context::word_at(copy, i)->data2, context::word_at(src, i)->data2);
    }
    Cell c = w("cl-c");
    context::add(copy, &c);
    EXPECT_EQ(context::word_count(copy), 3);
    EXPECT_EQ(context::word_count(src), 2);
    EXPECT_EQ(context::find_symbol(src, int32_t(c.data2), true), -1);
    EXPECT_EQ(context::word_at(src, 0)->data1, src);
}

TEST(Context, CollectSetWords) {
    uint32_t ctx = context::create(4, false, false, 0, context::OBJECT);
    Cell body = block_of(
        {w("cs-a", TYPE_SET_WORD), integer(1), w("cs-b", TYPE_SET_WORD), w("cs-x"), w("CS-A", TYPE_SET_WORD)});
    // The result tells whether a word was added. Here cs-a and cs-b are, while the plain word cs-x
    // is passed over and CS-A matches cs-a, so a second run over the same block adds nothing and
    // returns false.
    EXPECT_TRUE(context::collect_set_words(ctx, &body));
    EXPECT_EQ(context::word_count(ctx), 2);
    EXPECT_FALSE(context::collect_set_words(ctx, &body));
    body.data1 = 99;  // past the tail: read as the tail
    EXPECT_FALSE(context::collect_set_words(ctx, &body));
    // data1 of a block cell is its position. The 99 is brought back to the tail, 5 for five cells,
    // and written into the caller's cell.
    EXPECT_EQ(body.data1, 5u);
}

TEST(Context, BindReachesEveryNestedWordKind) {
    uint32_t ctx = context::create(4, false, false, 0, context::OBJECT);
    Cell x = w("bind-x"), y = w("bind-y");
    context::add(ctx, &x);
    context::add(ctx, &y);
    Cell paren = block_of({w("BIND-X")});
    // Only the type in this cell changes; the cells stay where they are, so the binding can be
    // checked later through the same variable.
    paren.set_type(TYPE_PAREN);
    Cell path = block_of({w("bind-z"), w("bind-x")});
    path.set_type(TYPE_PATH);
    Cell inner = block_of({w("bind-y"), paren, path});
    Cell outer = block_of({w("bind-x"), inner, w("bind-x", TYPE_LIT_WORD),
                           w("bind-x", TYPE_GET_WORD), w("bind-x", TYPE_SET_WORD),
                           w("bind-x", TYPE_REFINEMENT), w("bind-x", TYPE_ISSUE)});
    // The cell already placed in outer shares its contents with inner, so this closes a loop:
    // outer holds inner, which holds outer. bind has to notice a block it is already inside, or it
    // would never return.
    copy_cell(&outer, block::add_cell(&inner));  // the outer block inside itself
    context::bind(&outer, ctx, false);

    auto expect_bound = [&](Cell* w, int32_t slot) {
        EXPECT_EQ(w->data1, ctx) << symbol::name(int32_t(w->data2));
        EXPECT_EQ(int32_t(w->data3), slot);
    };
    // Index 1 is the nested block and 6 the issue, so both are left out here.
    for (int32_t i : {0, 2, 3, 4, 5}) expect_bound(block::at(&outer, i), 0);
    EXPECT_EQ(block::at(&outer, 6)->data1, 0u) << "issues are not bound";
    expect_bound(block::at(&inner, 0), 1);
    expect_bound(block::at(&paren, 0), 0);
    expect_bound(block::at(&path, 1), 0);
    EXPECT_EQ(block::at(&path, 0)->data1, 0u) << "a word the context lacks keeps its binding";
}

TEST(Context, BindSelfAndTooDeepNesting) {
    uint32_t ctx = context::create(2, false, false, 0, context::OBJECT);
    Cell obj{uint32_t(TYPE_OBJECT), ctx, 0, 0};
    // The owner is set to an object first, because that is the value self has to lead to.
    copy_cell(&obj, context::owner(ctx));
    Cell body = block_of({w("self"), w("SELF", TYPE_SET_WORD)});
    context::bind(&body, ctx, true);
    Cell* self = block::at(&body, 0);
    EXPECT_EQ(self->data1, ctx);
    // Slot -1 marks a word without a slot of its own. value_cell answers it with the owner's cell
    // and not with an entry of the values.
    EXPECT_EQ(int32_t(self->data3), -1);
    EXPECT_EQ(word::value_cell(self), context::owner(ctx));
    EXPECT_EQ(block::at(&body, 1)->data1, 0u) << "only a word! stands for the owner";

    Cell deep = block_of({w("deep-w")});
    // Wraps the word in 1000 more blocks, so the walk goes deep enough to raise the error instead
    // of running on.
    for (int i = 0; i < 1000; i++) deep = block_of({deep});
    EXPECT_EQ(raised([&] { context::bind(&deep, ctx, false); }), "internal/too-deep");
    // A normal bind straight after the error shows that the abandoned walk left nothing behind to
    // upset the next one.
    Cell shallow = block_of({w("self")});
    EXPECT_EQ(raised([&] { context::bind(&shallow, ctx, true); }), "");
    EXPECT_EQ(block::at(&shallow, 0)->data1, ctx);
}

TEST(Context, ValueErrorsAndStackValues) {
    uint32_t fn = context::create(2, true, false, 0, context::FUNCTION);
    Cell a = w("sv-a"), b = w("sv-b");
    context::add(fn, &a);
    context::add(fn, &b);
    // Bound by hand to slot 1, the place of sv-b. With no frame the slot is valid but has no
    // storage, so reading and storing each raise their own error.
    Cell bound{uint32_t(TYPE_WORD), fn, b.data2, 1};
    Cell v = integer(5);
    EXPECT_EQ(raised([&] { context::value_cell(&bound, fn); }), "script/not-in-context");
    EXPECT_EQ(raised([&] { context::set_in(&bound, &v, fn, false); }), "script/not-defined");

    // a running call: its values are data-stack cells
    Cell* frame = stack::push(&unset::value);
    stack::push(&unset::value);
    // For a function context data2 holds the arena offset of the first frame cell, where an
    // object's holds the node of a buffer.
    context::cell_of(fn)->data2 = arena::off(frame);
    context::set_in(&bound, &v, fn, false);
    EXPECT_EQ(frame[1].data2, 5u);
    EXPECT_EQ(context::value_cell(&bound, fn), frame + 1);
    // a word without a slot finds its symbol, but never adds one past the frame
    Cell named{uint32_t(TYPE_WORD), fn, a.data2, uint32_t(-1)};
    context::set_in(&named, &v, fn, false);
    // The slot that was found is written back into the word, so a later use can go straight to it.
    EXPECT_EQ(named.data3, 0u);
    EXPECT_EQ(frame[0].data2, 5u);
    Cell stranger = w("sv-stranger");
    Cell outside{uint32_t(TYPE_WORD), fn, stranger.data2, uint32_t(-1)};
    EXPECT_EQ(raised([&] { context::set_in(&outside, &v, fn, false); }), "script/not-defined");
    EXPECT_EQ(context::word_count(fn), 2);
    // data2 is cleared before the cells are popped, so the context does not point at stack cells
    // that others may reuse.
    context::cell_of(fn)->data2 = 0;
    stack::pop(2);

    Cell slotless{uint32_t(TYPE_WORD), context::global, b.data2, uint32_t(-1)};
    EXPECT_EQ(raised([&] { context::value_cell(&slotless, context::global); }), "script/no-value");
}

TEST(Context, SettingAnObjectFieldMarksItAndCallsTheHandler) {
    // The handler captures nothing, so it records into a static vector: the symbol, the old value
    // or -1 if it was unset, then the new value.
    static std::vector<int32_t> seen;
    seen.clear();
    auto saved = context::on_change;
    context::on_change = [](const Cell*, const Cell* w, const Cell* old_v, const Cell* new_v) {
        seen = {int32_t(w->data2), old_v->is(TYPE_UNSET) ? -1 : int32_t(old_v->data2), int32_t(new_v->data2)};
    };
    uint32_t ctx = context::create(2, false, false, 0, context::OBJECT);
    Cell f = w("field-f");
    int32_t slot = context::add(ctx, &f);
    Cell w{uint32_t(TYPE_WORD), ctx, f.data2, uint32_t(slot)};
    Cell one = integer(1), two = integer(2);
    // The depth is compared after the handler has run, since cells left on the stack by a store
    // would shift the frames of its callers.
    int32_t depth = stack::depth();

    context::set_in(&w, &one, ctx, true);
    EXPECT_TRUE(seen.empty()) << "an owner without handlers fires nothing";
    // The word is marked on the first store even though no handler runs.
    EXPECT_TRUE(context::word_at(ctx, slot)->header & context::WORD_SLOT_SET);

    *context::owner(ctx) = Cell{uint32_t(TYPE_OBJECT), ctx, 0, 0x1234};  // has an on-set record
    context::set_in(&w, &two, ctx, true);
    // The handler sees the old value 1 beside the new value 2, so the old one must be taken before
    // the slot is overwritten.
    EXPECT_EQ(seen, (std::vector<int32_t>{int32_t(f.data2), 1, 2}));
    EXPECT_EQ(stack::depth(), depth);
    seen.clear();
    context::set_in(&w, &one, ctx, false);
    EXPECT_TRUE(seen.empty()) << "quiet stores fire nothing";
    EXPECT_EQ(context::values(ctx)[slot].data2, 1u);
    // The handler is shared by the whole program, so the saved one goes back before the test ends.
    context::on_change = saved;

    // a word without slot takes its symbol's slot, added when absent
    Cell loose{uint32_t(TYPE_WORD), ctx, uint32_t(symbol::make("field-new")), uint32_t(-1)};
    context::set_in(&loose, &two, ctx, false);
    // Slot 0 belongs to field-f, so the new word gets slot 1, and that number is written back into
    // loose.
    EXPECT_EQ(int32_t(loose.data3), 1);
    EXPECT_EQ(context::values(ctx)[1].data2, 2u);
}

TEST(Context, GlobalWordsOfEverySpellingShareOneValue) {
    Cell first = word::load("GlobMixed");
    Cell second = word::load("globmixed");
    EXPECT_EQ(first.data1, context::global);
    EXPECT_NE(first.data2, second.data2) << "each keeps its spelling";
    // Different symbols with one slot: a value stored through either spelling is read through the
    // other.
    EXPECT_EQ(first.data3, second.data3);
    Cell v = integer(41);
    word::set(&second, &v);
    EXPECT_EQ(word::value_cell(&first)->data2, 41u);

    // an exact lookup adds the variant as its own word sharing the family's slot
    Cell third = context::add_global_word(symbol::make("GLOBMIXED"));
    EXPECT_EQ(third.data3, first.data3);
    EXPECT_EQ(word::value_cell(&third)->data2, 41u);
    // The exact lookup finds the new spelling, so it was entered as a word and not merely matched
    // to an older one.
    EXPECT_NE(context::find_symbol(context::global, int32_t(third.data2), false), -1);

    context::set_global(symbol::make("glob-set"), &v);
    ASSERT_NE(context::get_global(symbol::make("GLOB-SET")), nullptr);
    EXPECT_EQ(context::get_global(symbol::make("GLOB-SET"))->data2, 41u);
    // Making a symbol does not add a word to the global context, so the lookup gives a null
    // pointer, which callers must test for before reading the value.
    EXPECT_EQ(context::get_global(symbol::make("glob-never-made")), nullptr);
}
