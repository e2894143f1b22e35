/*
 * Tests the hash! datatype, whose cell carries a block node in data2 and a lookup table node in
 * data3. Most tests build a value with hash_of, run an action on it, then check the cells in order
 * through whole and the table against those cells through indexed. found_at searches through the
 * find action as well, so a table that fell behind its block shows up as a wrong index. The first
 * test instead compares the datatype's action entries with those of block!.
 */
#include <gtest/gtest.h>

#include <string>

#include "block_reader.hpp"
#include "datatypes/block.hpp"
#include "datatypes/hash.hpp"
#include "datatypes/series.hpp"
#include "foundation/hashtable.hpp"
#include "foundation/memory.hpp"
#include "foundation/mold.hpp"
#include "interpreter/actions.hpp"

using namespace kro;
using namespace kro::testing_blocks;

namespace {

Cell hash_of(Cell spec) {
    Cell h;
    hash::make(&h, &spec, TYPE_HASH);
    return h;
}
Cell hash_of(const char* spec) { return hash_of(read(spec)); }

// The 1-based index find answers through the series' find slot, 0 for none.
int32_t found_at(Cell h, Cell value) {
    // The answer is written over h, a by-value copy, so the caller's series keeps its place. A hit
    // leaves h standing at the cell: finding c in a b c gives head 2, hence 3.
    actions::find(&h, &value, nullptr, false, false, false, false, nullptr, nullptr, false, false, false, false);
    return h.is(TYPE_NONE) ? 0 : series::head_of(&h) + 1;
}

// Every cell of the buffer is found through the table at its own position.
::testing::AssertionResult indexed(const Cell& h) {
    // This check comes first because hashtable::record below needs a table node to look up.
    if (!h.is(TYPE_HASH) || !h.data3) return ::testing::AssertionFailure() << "no hash! with a table";
    if (hashtable::record(h.data3)->data != h.data2) return ::testing::AssertionFailure() << "table over another block";
    Cell whole = at_index(h, 0);
    for (int32_t i = 0; i < block::length(&whole); i++) {
        Cell* c = block::ks_abs_at(&whole, i);
        // Starting at i keeps an earlier equal cell from answering: in 1 1 the second cell is the
        // first match only from position 1. Addresses are compared, so an equal value elsewhere
        // does not pass.
        if (hashtable::find(h.data3, c, i) != c) return ::testing::AssertionFailure() << "cell " << i << " not found";
    }
    return ::testing::AssertionSuccess();
}

std::string whole(Cell h) { return all_cells(h); }

}  // namespace

TEST(Hash, TheRowOfHash) {
    struct Own {
        int slot;
        ActionFn fn;
    } own[] = {
        {A_MAKE, reinterpret_cast<ActionFn>(&hash::make)}, {A_TO, reinterpret_cast<ActionFn>(&hash::to)},
        {A_MOLD, reinterpret_cast<ActionFn>(&hash::mold)}, {A_COPY, reinterpret_cast<ActionFn>(&hash::copy)},
        {A_SORT, reinterpret_cast<ActionFn>(&hash::sort)}, {A_TRIM, reinterpret_cast<ActionFn>(&hash::trim)},
    };
    for (const auto& o : own) EXPECT_EQ(datatype::entry(TYPE_HASH, o.slot), o.fn) << o.slot;
    // These slots hold the very functions of block!, so a change to one of them reaches hash! too
    // and has to keep its table current.
    for (int slot : {A_REFLECT, A_FORM, A_EVAL_PATH, A_COMPARE, A_APPEND, A_AT, A_CHANGE, A_CLEAR, A_FIND, A_INSERT,
                     A_PICK, A_POKE, A_PUT, A_REMOVE, A_SELECT, A_SWAP, A_TAKE, A_MODIFY})
        EXPECT_EQ(datatype::entry(TYPE_HASH, slot), datatype::entry(TYPE_BLOCK, slot)) << slot;
    for (int slot : {A_RANDOM, A_ADD, A_XOR_T, A_CREATE, A_WRITE}) EXPECT_EQ(datatype::entry(TYPE_HASH, slot), nullptr);
    EXPECT_STREQ(datatype::row(TYPE_HASH).name, "hash!");
}

TEST(Hash, MakeAndTo) {
    Cell empty = hash_of(integer(0));
    EXPECT_TRUE(indexed(empty));
    EXPECT_EQ(block::length(&empty), 0);
    // The buffer size is in bytes, so the division gives cells. A request for 0 must still leave
    // room for one.
    EXPECT_GE(memory::buffer_of(empty.data2)->size / sizeof(Cell), 1u);
    Cell sized = hash_of(real(5.9));
    EXPECT_GE(memory::buffer_of(sized.data2)->size / sizeof(Cell), 5u);

    // a block spec is copied from its head, not shared
    Cell spec = at_index(read("skip a b c"), 1);
    Cell h = hash_of(spec);
    EXPECT_TRUE(indexed(h));
    EXPECT_EQ(whole(h), "a b c");
    *block::ks_abs_at(&spec, 1) = integer(1);
    // The write above hits a cell that was copied, so a shared buffer would show a 1 here.
    EXPECT_EQ(whole(h), "a b c");
    EXPECT_EQ(found_at(h, w("c")), 3);

    // a hash spec gives a copy with a table of its own
    Cell again = hash_of(h);
    EXPECT_TRUE(indexed(again));
    EXPECT_NE(again.data2, h.data2);
    EXPECT_NE(again.data3, h.data3);

    // anything else goes through to: a word is one cell, a paren its cells
    Cell one = hash_of(w("x"));
    EXPECT_TRUE(indexed(one));
    EXPECT_EQ(whole(one), "x");
    Cell proto, holder = read("(p q)");
    Cell paren = *block::ks_abs_at(&holder, 0);
    hash::to(&proto, &paren, TYPE_HASH);
    EXPECT_TRUE(indexed(proto));
    EXPECT_EQ(whole(proto), "p q");
    Cell from_hash;
    hash::to(&from_hash, &h, TYPE_HASH);
    EXPECT_TRUE(indexed(from_hash));
    EXPECT_NE(from_hash.data2, h.data2);
}

TEST(Hash, MoldAndForm) {
    Cell h = hash_of("1 2 3");
    int32_t budget = 0;
    EXPECT_EQ(mold_text(h, false, false, -1, &budget), "make hash! [1 2 3]");
    // The budget counts down by the characters written: "make hash! [1 2 3]" has 18.
    EXPECT_EQ(budget, mold::NO_LIMIT - 18);
    EXPECT_EQ(mold_text(h, true), "1 2 3");
    EXPECT_EQ(form_text(h), "1 2 3");
    EXPECT_EQ(mold_text(hash_of("")), "make hash! []");
    Cell nested = read("x");
    *block::ks_abs_at(&nested, 0) = h;
    EXPECT_EQ(mold_text(nested), "[make hash! [1 2 3]]");
    Cell self = hash_of("1");
    // The block now holds a cell that refers to its own buffer, so molding would not end without
    // the cycle check that writes [...].
    block::ks_append(&self, &self);
    EXPECT_EQ(mold_text(self), "make hash! [1 [...]]");
    EXPECT_EQ(form_text(self), "1 ...");
    EXPECT_EQ(mold::cycle_depth(), 0);
}

TEST(Hash, CopyKeepsOrBuildsATable) {
    Cell h = hash_of("a b c d");
    Cell all;
    hash::copy(&h, &all, nullptr, false, nullptr);
    EXPECT_TRUE(indexed(all));
    EXPECT_NE(all.data3, h.data3) << "a clone of the table, not the table";
    Cell e = w("e");
    block::insert(&all, &e, -1, false, 1, true);
    EXPECT_EQ(found_at(all, w("e")), 5);
    EXPECT_EQ(found_at(h, w("e")), 0) << "the source's table did not change";
    EXPECT_TRUE(indexed(h));

    // from the second cell: a table built over the copied cells
    Cell rest, from2 = at_index(h, 2);
    hash::copy(&from2, &rest, nullptr, false, nullptr);
    EXPECT_TRUE(indexed(rest));
    // The copied cells start again at position 0, c at 0 and d at 1, so entries numbered for the
    // source (2 and 3) would not fit them.
    EXPECT_EQ(whole(rest), "c d");
    EXPECT_EQ(found_at(rest, w("d")), 2);
    EXPECT_EQ(found_at(rest, w("a")), 0);

    Cell part = integer(2), cut;
    hash::copy(&h, &cut, &part, false, nullptr);
    EXPECT_TRUE(indexed(cut));
    EXPECT_EQ(whole(cut), "a b");

    Cell deep, with_block = hash_of("x [1 2]");
    hash::copy(&with_block, &deep, nullptr, true, nullptr);
    EXPECT_TRUE(indexed(deep)) << "a deep copy is a hash! too";
    EXPECT_NE(block::ks_abs_at(&deep, 1)->data2, block::ks_abs_at(&with_block, 1)->data2);
}

TEST(Hash, SortAndTrimKeepFindCurrent) {
    Cell h = hash_of("d #none b #none c a");
    hash::sort(&h, false, nullptr, nullptr, nullptr, false, false, false);
    EXPECT_TRUE(indexed(h));
    // The two none values sort to the front, so the words fill positions 3 to 6.
    EXPECT_EQ(found_at(h, w("a")), 3);
    EXPECT_EQ(found_at(h, w("d")), 6);
    hash::trim(&h, false, false, false, false, false, nullptr);
    EXPECT_EQ(whole(h), "a b c d");
    EXPECT_TRUE(indexed(h));
    // Dropping the two none cells moves d from 6 to 4, and its table entry has to follow.
    EXPECT_EQ(found_at(h, w("d")), 4);
    // The 0 does mean absent even for this key: a hit would leave the series in h, not the none
    // that was found.
    EXPECT_EQ(found_at(h, none::value), 0);
}
