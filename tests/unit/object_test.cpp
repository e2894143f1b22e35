/*
 * Checks object! values by building them from hand-made cells and then inspecting the cells that
 * come back, with no Kro source text involved. In an object cell data1 is the context that holds
 * its words, data2 its class id and data3 its on-set record, 0 when it has none; many expectations
 * compare these numbers directly. Specs run through a small evaluator installed while an object is
 * made, and change handlers are recorded in one shared list instead of being run. Results left on
 * the data stack are copied before they are popped, and expected errors are compared as
 * "category/id" text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/object.hpp"
#include "foundation/ownership.hpp"
#include "object_fixtures.hpp"

using namespace kro;
using namespace kro::testing_objects;

namespace {

// Passed in the prototype's place, this datatype cell asks for an object without a prototype.
// Tests hand over a local copy, because object::make takes a mutable cell and leaves its result
// there.
const Cell object_type{uint32_t(TYPE_DATATYPE), uint32_t(TYPE_OBJECT), 0, 0};

// reflect takes a mutable cell, so it works on a copy and the caller's object cell stays as it
// was.
Cell reflect_of(const Cell& obj, const char* field) {
    Cell v = obj;
    return *object::reflect(&v, symbol::make(field));
}

// Taking the cell by value lets a temporary, such as the result of field(), be measured through a
// pointer.
int32_t length_of(Cell blk) { return block::length(&blk); }

std::vector<std::string> words_of(const Cell& blk) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < block::length(&blk); i++) out.push_back(spelling(*block::at(&blk, i)));
    return out;
}

// A path read or write as the path walk makes it: answers the value reached.
Cell path_step(Cell obj, Cell element, const Cell* value = nullptr, bool get = false, bool tail = true) {
    // The object is handed to eval_path directly, so the word o needs no value; the path o/element
    // only accompanies the call.
    Cell path = block_of({w("o"), element});
    path.set_type(TYPE_PATH);
    // A null value pointer makes the step a read; a given value makes it a write. The copy keeps
    // the caller's const cell out of a call that takes a mutable one.
    Cell v = value ? *value : none::value;
    return *object::eval_path(&obj, &element, value ? &v : nullptr, &path, nullptr, nullptr, 1, false, get, tail,
                              false);
}

}  // namespace

TEST(Object, MakeFromASpecBlockCollectsItsSetWordsAndEvaluatesIt) {
    ScratchNumbers numbers;
    // The evaluator holds a and b back until it meets 1 and stores it in both; c then takes 'x,
    // which evaluates to the plain word x. That makes three fields from six cells.
    Cell o = make_object({set_word("a"), set_word("b"), integer(1), set_word("c"), lit("x")});
    EXPECT_TRUE(o.is(TYPE_OBJECT));
    EXPECT_EQ(object::field_count(&o), 3);
    EXPECT_EQ(field(o, "a").data2, 1u) << "set-words in a row share the value after them";
    EXPECT_EQ(field(o, "b").data2, 1u);
    Cell c = field(o, "c");
    EXPECT_TRUE(c.is(TYPE_WORD));
    EXPECT_EQ(spelling(c), "x");
    EXPECT_EQ(context::owner(o.data1)->data1, o.data1) << "the context knows its object";
    EXPECT_EQ(o.data3, 0u) << "no change handler, no on-set record";
    // make clears what its own spec assigned
    EXPECT_TRUE(words_of(reflect_of(o, "changed")).empty());
    EXPECT_EQ(raised([] { Cell p = object_type, s = integer(5); object::make(&p, &s, TYPE_OBJECT); }),
              "syntax/malconstruct");
    // without the SpecEvaluator fixture the spec is evaluated by the interpreter
    Cell p = object_type, s = block_of({set_word("a"), integer(1)});
    object::make(&p, &s, TYPE_OBJECT);
    // p held the datatype before the call and is now read as the object, because make leaves its
    // result in its first argument.
    EXPECT_EQ(field(p, "a").data2, 1u);
}

TEST(Object, ClassIdsTellPrototypesFromExtendedCopies) {
    ScratchNumbers numbers;
    // The counter is shared by the whole process, so the ids below are checked relative to this
    // reading rather than as fixed numbers.
    uint32_t before = object::class_counter();
    EXPECT_GE(before, object::RUN_ID_BASE);
    Cell proto = make_object({set_word("a"), integer(1)});
    EXPECT_EQ(proto.data2, before + 1) << "a run-time object takes the next id after 1,000,000";
    Cell same1 = make_object({set_word("a"), integer(2)}, &proto);
    // An empty spec adds no word, so the class is kept just as it is for same1, which only gives a
    // new value to a word the prototype has.
    Cell same2 = make_object({}, &proto);
    EXPECT_EQ(same1.data2, proto.data2);
    EXPECT_EQ(same2.data2, proto.data2);
    Cell wider = make_object({set_word("b"), integer(2)}, &proto);
    EXPECT_EQ(wider.data2, proto.data2 + 1) << "adding a word takes a fresh id";
    Cell copy;
    object::copy(&proto, &copy, nullptr, false, nullptr);
    EXPECT_EQ(copy.data2, proto.data2) << "copy keeps the class";
    EXPECT_NE(copy.data1, proto.data1);
    EXPECT_EQ(reflect_of(wider, "class").data2, wider.data2);

    // while the system is built, ids come from the boot counter
    object::use_boot_ids(true);
    Cell boot1 = make_object({});
    Cell boot2 = make_object({});
    // The switch is global, so it goes back before further objects are made; otherwise the last
    // line of this test would draw a boot id.
    object::use_boot_ids(false);
    EXPECT_GE(boot1.data2, object::BOOT_FIRST_ID);
    EXPECT_LT(boot1.data2, object::RUN_ID_BASE);
    EXPECT_EQ(boot2.data2, boot1.data2 + 1);
    // With n as the counter at the start, proto took n + 1 and wider n + 2, so this object gets n
    // + 3. The two boot objects, the same-class children and the copy used up none.
    EXPECT_EQ(make_object({}).data2, wider.data2 + 1) << "the run-time counter did not move meanwhile";
}

TEST(Object, InheritanceCopiesSeriesAndRemakesMethods) {
    ScratchNumbers numbers;
    Cell list = block_of({integer(1)});
    // method: func [] [a]
    Cell proto = make_object({set_word("a"), integer(1), set_word("list"), list, set_word("get-a"),
                              func({}, {w("a")})});
    // The spec only sets a. The list and the method are left to inheritance, which has to give the
    // child its own versions of both.
    Cell child = make_object({set_word("a"), integer(2)}, &proto);
    Cell child_list = field(child, "list");
    EXPECT_NE(child_list.data2, field(proto, "list").data2) << "the child has its own block";
    Cell nine = integer(9);
    // Appending through the child's cell would lengthen the prototype's block too if the two cells
    // still named one series.
    block::ks_append(&child_list, &nine);
    EXPECT_EQ(length_of(field(proto, "list")), 1) << "the prototype's block is unchanged";

    Cell proto_method = field(proto, "get-a"), child_method = field(child, "get-a");
    EXPECT_NE(proto_method.data3, child_method.data3) << "a re-made method";
    // A function cell's data3 names a buffer of cells holding its parts, with the body at index
    // BODY.
    Cell body = memory::buffer_of(child_method.data3)->cells()[function::BODY];
    // The data1 of a bound word is the context it is looked up in. Equality with the child's data1
    // means the method reads the child's a, which is 2; a word still bound to the prototype would
    // read 1.
    EXPECT_EQ(block::at(&body, 0)->data1, child.data1) << "the copy's body reads the child's fields";
    Cell proto_body = memory::buffer_of(proto_method.data3)->cells()[function::BODY];
    EXPECT_NE(block::at(&proto_body, 0)->data1, child.data1);
    EXPECT_TRUE(memory::buffer_of(child_method.data3)->cells()[function::CODE].is(TYPE_UNSET))
        << "a re-made method runs through the interpreter";

    // a method without body cannot be copied
    Cell bare;
    {
        Cell s = block_of({});
        // The null body pointer makes a function that has a spec but no body block.
        function::make_value(&s, nullptr, 0, 0, 0, 0);
        bare = *stack::top();
        stack::pop(1);
    }
    Cell holder = make_object({set_word("m"), bare});
    // Even an empty spec re-makes the inherited methods, so the missing body is noticed although
    // the child changes nothing.
    EXPECT_EQ(raised([&] { make_object({}, &holder); }), "script/bad-func-def");
    // The error leaves the copy half way through. The cycle stack must still be empty afterwards,
    // or later molds and compares would start with leftover entries.
    EXPECT_EQ(mold::cycle_depth(), 0);
}

TEST(Object, MakeFromAnObjectSpecMerges) {
    ScratchNumbers numbers;
    Cell proto = make_object({set_word("a"), integer(1), set_word("b"), integer(2)});
    Cell spec = make_object({set_word("b"), integer(20)});
    // make overwrites its first argument, so the prototype goes in as a copy, and p is loaded
    // again before the second call.
    Cell p = proto;
    // a comes from the prototype and b from the spec object, whose 20 replaces 2. Both words exist
    // already, so the class id carries over; the second merge brings c, which gives three fields
    // and another id.
    Cell merged = *object::make(&p, &spec, TYPE_OBJECT);
    EXPECT_EQ(field(merged, "a").data2, 1u);
    EXPECT_EQ(field(merged, "b").data2, 20u);
    EXPECT_EQ(merged.data2, proto.data2) << "no word added";
    Cell more = make_object({set_word("c"), integer(3)});
    p = proto;
    Cell grown = *object::make(&p, &more, TYPE_OBJECT);
    EXPECT_EQ(object::field_count(&grown), 3);
    EXPECT_NE(grown.data2, proto.data2);
}

TEST(Object, MoldAndForm) {
    ScratchNumbers numbers;
    ScratchText strings;
    Cell inner = make_object({set_word("x"), integer(1)});
    Cell flat_list = block_of({integer(1), integer(2)});
    // The three flags are passed on to mold_text. only drops the make object! wrapper and ends the
    // last field with a line break too, flat puts everything on one line, and without flat each
    // nesting level indents by four more spaces.
    struct Case {
        const char* name;
        Cell value;
        bool only, flat, all;
        const char* expected;
    } cases[] = {
        {"two fields", make_object({set_word("a"), integer(1), set_word("b"), lit("x")}), false, false, false,
         "make object! [\n    a: 1\n    b: 'x\n]"},
        {"flat", make_object({set_word("a"), integer(1), set_word("b"), integer(2)}), false, true, false,
         "make object! [a: 1 b: 2]"},
        {"only", make_object({set_word("a"), integer(1), set_word("b"), integer(2)}), true, false, false,
         "a: 1\nb: 2\n"},
        {"empty", make_object({}), false, false, false, "make object! []"},
        {"nested", make_object({set_word("a"), inner, set_word("b"), flat_list}), false, false, false,
         "make object! [\n    a: make object! [\n        x: 1\n    ]\n    b: [1 2]\n]"},
        {"nested flat", make_object({set_word("a"), inner}), false, true, false,
         "make object! [a: make object! [x: 1]]"},
        {"text", make_object({set_word("s"), text("hi")}), false, true, false, "make object! [s: \"hi\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mold_text(c.value, c.only, c.flat, -1, nullptr, c.all), c.expected);
    }
    Cell two = make_object({set_word("a"), integer(1), set_word("b"), lit("x")});
    EXPECT_EQ(form_text(two), "a: 1\nb: 'x") << "form: no indentation, no break after the last";

    // an object that holds itself
    Cell self_ref = make_object({set_word("a"), integer(1), set_word("me"), none::value});
    // The cell is written straight into the value array. It is a copy, but it names the same
    // context, so following the field me leads back to the object being molded.
    object::get_values(&self_ref)[1] = self_ref;
    // The inner occurrence must be cut short or the recursion would have no end. Mold still writes
    // the make object! wrapper around the dots, while form writes the dots alone.
    EXPECT_EQ(mold_text(self_ref, false, true), "make object! [a: 1 me: make object! [...]]");
    EXPECT_EQ(form_text(self_ref), "a: 1\nme: ...");
    EXPECT_EQ(mold::cycle_depth(), 0);
}

TEST(Object, HandlersAreHiddenInMoldUnlessAll) {
    ScratchNumbers numbers;
    HandlerRecorder recorder;
    Cell o = make_object({set_word("a"), integer(1), set_word("on-change*"), handler({"word", "old", "new"})});
    EXPECT_EQ(mold_text(o, false, true), "make object! [a: 1]");
    std::string all = mold_text(o, false, true, -1, nullptr, true);
    // rfind with position 0 can match only at the start, so this is a prefix test; the text after
    // the handler's spec is left open.
    EXPECT_EQ(all.rfind("make object! [a: 1 on-change*: func [word old new]", 0), 0u) << all;
}

TEST(Object, Compare) {
    ScratchNumbers numbers;
    Cell a = make_object({set_word("a"), integer(1), set_word("b"), lit("x")});
    Cell b = make_object({set_word("a"), integer(1), set_word("b"), lit("x")});
    Cell bigger = make_object({set_word("a"), integer(2), set_word("b"), lit("x")});
    Cell other_word = make_object({set_word("z"), integer(1), set_word("b"), lit("x")});
    Cell shorter = make_object({set_word("a"), integer(1)});
    Cell float_one = make_object({set_word("a"), real(1.0), set_word("b"), lit("x")});
    // compare answers 0 for equal, -1 or 1 for the order, and -2 when the other value is no
    // object. Under SAME, objects with equal fields in different contexts give -1.
    EXPECT_EQ(object::compare(&a, &b, actions::EQUAL), 0);
    EXPECT_EQ(object::compare(&a, &a, actions::SAME), 0);
    EXPECT_EQ(object::compare(&a, &b, actions::SAME), -1) << "equal but not the same";
    // The first field that differs decides: 1 against 2 gives -1, and swapping the operands gives
    // 1.
    EXPECT_EQ(object::compare(&a, &bigger, actions::EQUAL), -1);
    EXPECT_EQ(object::compare(&bigger, &a, actions::EQUAL), 1);
    EXPECT_EQ(object::compare(&a, &shorter, actions::EQUAL), 1) << "more fields";
    EXPECT_EQ(object::compare(&shorter, &a, actions::EQUAL), -1);
    // Symbol ids depend on the order in which words were first made in this process, so the
    // expected sign is worked out at run time instead of being written down.
    int32_t by_symbol = symbol::resolve(symbol::make("a")) < symbol::resolve(symbol::make("z")) ? -1 : 1;
    EXPECT_EQ(object::compare(&a, &other_word, actions::EQUAL), by_symbol) << "different words order by symbol";
    EXPECT_EQ(object::compare(&a, &float_one, actions::EQUAL), 0) << "numbers of two types compare as values";
    Cell n = integer(1);
    EXPECT_EQ(object::compare(&a, &n, actions::EQUAL), -2);
    // objects that hold themselves compare without end
    Cell c1 = make_object({set_word("me"), none::value}), c2 = make_object({set_word("me"), none::value});
    *object::get_values(&c1) = c1;
    *object::get_values(&c2) = c2;
    // Comparing the me fields leads back to the same pair, c1 against c2. The comparison has to
    // notice this and take the pair as equal, and it must leave the cycle stack empty.
    EXPECT_EQ(object::compare(&c1, &c2, actions::EQUAL), 0);
    EXPECT_EQ(mold::cycle_depth(), 0);
}

TEST(Object, PathsReadAndWriteFields) {
    ScratchNumbers numbers;
    Cell o = make_object({set_word("a"), integer(1), set_word("u"), none::value});
    // The value is stored straight into the array, which doesn't mark the field as changed; that
    // is why the "changed" list further down holds a and not u.
    object::get_values(&o)[1] = unset::value;
    Cell a = w("A");  // lookup ignores case
    EXPECT_EQ(path_step(o, a).data2, 1u);
    Cell bound = w("a");
    path_step(o, bound);
    Cell two = integer(2);
    EXPECT_EQ(path_step(o, w("a"), &two).data2, 2u);
    EXPECT_EQ(field(o, "a").data2, 2u);
    EXPECT_TRUE(words_of(reflect_of(o, "changed")) == std::vector<std::string>{"a"}) << "a path write marks the field";

    // get tells a get-path from a plain one and tail tells whether the element is the path's last.
    // For the same missing word zz these two choose between an unset result and two different
    // errors.
    struct Miss {
        const char* name;
        Cell element;
        bool get, tail;
        const char* expected;  // "" when the result is unset
    } misses[] = {
        {"get-path end", w("zz"), true, true, ""},
        {"plain path end", w("zz"), false, true, "script/invalid-path"},
        {"inside a path", w("zz"), false, false, "script/unset-path"},
        {"unset field at the end", w("u"), false, true, "script/invalid-path"},
        {"unset field at a get-path end", w("u"), true, true, ""},
        {"not a word", integer(3), false, true, "script/invalid-path"},
    };
    for (const auto& m : misses) {
        SCOPED_TRACE(m.name);
        // The variable starts as none, so the check for unset below can succeed only if the path
        // read itself answered unset.
        Cell result = none::value;
        std::string err = raised([&] { result = path_step(o, m.element, nullptr, m.get, m.tail); });
        EXPECT_EQ(err, m.expected);
        if (!*m.expected) {
            EXPECT_TRUE(result.is(TYPE_UNSET));
        }
    }
}

TEST(Object, ChangeHandlersSeeTheWordTheOldAndTheNewValue) {
    ScratchNumbers numbers;
    HandlerRecorder recorder;
    Cell h = handler({"word", "old", "new"}, {"idx"});
    Cell o = make_object({set_word("a"), integer(1), set_word("on-change*"), h});
    // The checks that follow look into the on-set record, so the test stops here when there is
    // none.
    ASSERT_NE(o.data3, 0u);
    // Event 0 stands for on-change* and 1 for on-deep-change*. The answer is the index of the
    // handler's field, 1 because a comes first, or -1 when the object has no such handler.
    EXPECT_EQ(object::handler_index(&o, 0), 1);
    EXPECT_EQ(object::handler_index(&o, 1), -1);
    EXPECT_EQ(object::handler_count(&o, 0), 2) << "/local and one word";
    EXPECT_TRUE(reflect_of(o, "events?").data1);
    // Making the object may have reported stores of its own, and the list is shared, so it is
    // emptied to let the count below cover the path write alone.
    recorder.calls().clear();

    Cell five = integer(5);
    path_step(o, w("a"), &five);
    ASSERT_EQ(recorder.calls().size(), 1u);
    // This reference points into the shared list and is valid only until the list is cleared for
    // the next store, so later checks index the list afresh.
    const HandlerCall& call = recorder.calls()[0];
    EXPECT_EQ(call.name, "on-change*");
    EXPECT_EQ(call.kind, function::CALLBACK_ON_CHANGE);
    EXPECT_EQ(call.ctx, o.data1);
    EXPECT_EQ(call.handler.data3, h.data3);
    // the cells of /local idx are the interpreter's to lay out from the handler's argument block
    ASSERT_EQ(call.args.size(), 3u) << "word, old, new";
    EXPECT_EQ(spelling(call.args[0]), "a");
    EXPECT_EQ(call.args[0].data1, o.data1) << "the word is bound to the object";
    EXPECT_EQ(call.args[1].data2, 1u);
    EXPECT_EQ(call.args[2].data2, 5u);
    EXPECT_EQ(field(o, "a").data2, 5u) << "the store happens before the handler runs";

    // a set-word store through the context fires it as well
    recorder.calls().clear();
    // word_at gives the word as the context holds it, bound to the object, so setting it takes the
    // route of an ordinary set-word rather than that of a path.
    Cell bound = *context::word_at(o.data1, 0);
    Cell six = integer(6);
    word::set(&bound, &six);
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].args[2].data2, 6u);

    // the handler field itself replaced by something else
    Cell bad = integer(0);
    // The record still points at field 1 as the handler, but that field now holds 0, which can't
    // be called, so the write raises an error.
    std::string err = raised([&] { path_step(o, w("on-change*"), &bad); });
    EXPECT_EQ(err, "script/invalid-obj-evt");
}

TEST(Object, OnSetRecords) {
    ScratchNumbers numbers;
    HandlerRecorder recorder;
    Cell plain = make_object({set_word("a"), integer(1)});
    EXPECT_EQ(plain.data3, 0u);
    EXPECT_FALSE(reflect_of(plain, "events?").data1);
    // The prototype has no record to inherit, so the one found here must come from the on-change*
    // that the spec adds.
    Cell with = make_object({set_word("on-change*"), handler({"w", "o", "n"})}, &plain);
    EXPECT_NE(with.data3, 0u) << "a handler added through make gives the copy a record";
    // A handler field given an integer is refused while the object is made. The error carries two
    // arguments, the field's word and the datatype of the rejected value.
    EXPECT_EQ(raised([] { make_object({set_word("on-change*"), integer(1)}); }), "script/bad-field-set");
    EXPECT_EQ(last_raised().nargs, 2);
    EXPECT_EQ(spelling(last_raised().args[0]), "on-change*");
    EXPECT_EQ(last_raised().args[1].data1, uint32_t(TYPE_INTEGER));

    // the cached count follows a handler whose spec changed
    Cell o = make_object({set_word("on-change*"), handler({"w", "o", "n"})});
    // A handler without /local has no extra cells, so the cached count starts at 0.
    EXPECT_EQ(object::handler_count(&o, 0), 0);
    // Writing into the value array bypasses the on-set record, which leaves the cached count at 0
    // until the next handler call.
    object::get_values(&o)[0] = handler({"w", "o", "n"}, {"x", "y"});
    Cell one = integer(1), two = integer(2), word_a = w("on-change*");
    recorder.calls().clear();
    object::call_on_change(&o, &word_a, &one, &two);
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].args.size(), 3u) << "the 3 arguments; /local x y is laid out by the interpreter";
    // The call found the replaced handler and counted again: /local, x and y make 3.
    EXPECT_EQ(object::handler_count(&o, 0), 3);

    // attach_on_set_top: a record from given numbers; an on-deep-change* index makes an owner
    Cell bare = make_object({set_word("a"), integer(1)});
    // attach_on_set_top works on the object at the top of the data stack, so bare is pushed first
    // and the finished cell is copied back before the pop.
    stack::push(&bare);
    object::attach_on_set_top(bare.data1, -1, 0, 0, 1);
    Cell top = *stack::top();
    stack::pop(1);
    // The record has no on-change* handler, shown as -1, and names field 0 for on-deep-change*.
    // That second index alone is enough for the owner reflection to answer true.
    EXPECT_EQ(object::handler_index(&top, 0), -1);
    EXPECT_EQ(object::handler_index(&top, 1), 0);
    EXPECT_TRUE(reflect_of(top, "owner").data1);
}

// Handlers past the 65,535th field: the one right at that index was taken for
// absent, and larger indexes wrapped onto other fields (which were then called
// as the handler, or overwritten by set).
TEST(Object, HandlersFarIntoLargeObjects) {
    ScratchNumbers numbers;
    HandlerRecorder recorder;
    // The handler sits right after the numbered fields, so its index equals this number. 65535 is
    // the largest value 16 bits can hold, and 65600 cut to 16 bits is 64, which is the field f64
    // checked below.
    for (int32_t fields : {65535, 65600}) {
        SCOPED_TRACE(fields);
        std::vector<Cell> spec;
        for (int32_t i = 0; i < fields; i++) {
            std::string name = "f" + std::to_string(i);
            spec.push_back(set_word(name.c_str()));
            spec.push_back(integer(i));
        }
        Cell h = handler({"w", "o", "n"});
        spec.push_back(set_word("on-change*"));
        spec.push_back(h);
        spec.push_back(set_word("z"));
        spec.push_back(integer(0));
        Cell o = make_object(spec);
        // The local cell alone would not keep this large object alive through a collection, so it
        // is rooted for the rest of the pass.
        gc::Rooted keep(o);
        EXPECT_EQ(object::handler_index(&o, 0), fields);
        EXPECT_EQ(object::handler_index(&o, 1), -1);

        recorder.calls().clear();
        Cell five = integer(5);
        // z lies one past the handler, so this write also takes a field index beyond 65,535 (65536
        // or 65601).
        path_step(o, w("z"), &five);
        ASSERT_EQ(recorder.calls().size(), 1u);
        EXPECT_EQ(recorder.calls()[0].handler.data3, h.data3) << "the handler itself is called";
        EXPECT_EQ(spelling(recorder.calls()[0].args[0]), "z");

        // set on every field leaves the handler in place
        Cell seven = integer(7);
        object::extend(&o, &seven, false, false, false);
        EXPECT_TRUE(field(o, "on-change*").is(TYPE_FUNCTION));
        // If the handler's index were cut to 16 bits, the 65600 case would skip f64 as the handler
        // field and overwrite the real handler with 7.
        EXPECT_EQ(field(o, "f64").data2, 7u);
        EXPECT_EQ(field(o, "z").data2, 7u);
    }
}

TEST(Object, ReflectFields) {
    ScratchNumbers numbers;
    // A path value is made by giving a block of words the path type, as both are series of cells.
    Cell path = block_of({w("p"), w("q")});
    path.set_type(TYPE_PATH);
    Cell o = make_object({set_word("a"), integer(1), set_word("b"), lit("x"), set_word("c"), path});
    EXPECT_TRUE(words_of(reflect_of(o, "words")) == (std::vector<std::string>{"a", "b", "c"}));
    Cell words = reflect_of(o, "words");
    EXPECT_EQ(block::at(&words, 1)->data1, o.data1) << "bound to the object";
    Cell values = reflect_of(o, "values");
    EXPECT_EQ(block::length(&values), 3);
    EXPECT_EQ(block::at(&values, 0)->data2, 1u);
    Cell body = reflect_of(o, "body");
    // Three fields give six cells: set-words at 0, 2 and 4, each followed by its value at 1, 3 and
    // 5.
    ASSERT_EQ(block::length(&body), 6);
    EXPECT_TRUE(block::at(&body, 0)->is(TYPE_SET_WORD));
    EXPECT_TRUE(block::at(&body, 0)->header & FLAG_NEW_LINE);
    EXPECT_EQ(block::at(&body, 0)->data1, o.data1);
    // The lit forms matter when the body is evaluated again: 'x gives back the word x, whereas a
    // plain x would be looked up for its value.
    EXPECT_TRUE(block::at(&body, 3)->is(TYPE_LIT_WORD)) << "a word value becomes a lit-word";
    EXPECT_TRUE(block::at(&body, 5)->is(TYPE_LIT_PATH)) << "a path value becomes a lit-path";
    EXPECT_FALSE(reflect_of(o, "owner").data1);
    EXPECT_EQ(raised([&] { reflect_of(o, "spec"); }), "internal/not-done");
}

TEST(Object, SetAssignsFieldsByOrderOrByName) {
    ScratchNumbers numbers;
    HandlerRecorder recorder;
    Cell o = make_object({set_word("a"), integer(1), set_word("b"), integer(2), set_word("c"), integer(3)});
    Cell tens = block_of({integer(10), integer(20)});
    // The three flags are only, any and some, in that order. With none of them a block is handed
    // out by position: a gets 10, b gets 20, and c has no counterpart and keeps 3.
    object::extend(&o, &tens, false, false, false);
    EXPECT_EQ(field(o, "a").data2, 10u);
    EXPECT_EQ(field(o, "b").data2, 20u);
    EXPECT_EQ(field(o, "c").data2, 3u) << "the block ran out";
    Cell source = make_object({set_word("c"), integer(30), set_word("zz"), integer(0)});
    // An object as the source is matched by word and not by position: its first field c goes to
    // the third field of the target.
    object::extend(&o, &source, false, false, false);
    EXPECT_EQ(field(o, "c").data2, 30u);
    EXPECT_EQ(object::field_count(&o), 3) << "words the target lacks are ignored";
    Cell seven = integer(7);
    object::extend(&o, &seven, false, false, false);
    EXPECT_EQ(field(o, "b").data2, 7u) << "any other value goes to every field";
    Cell listed = block_of({integer(1), integer(2)});
    object::extend(&o, &listed, true, false, false);
    EXPECT_EQ(length_of(field(o, "a")), 2) << "with only a block is one value";

    Cell with_unset = block_of({integer(1), unset::value});
    EXPECT_EQ(raised([&] { object::extend(&o, &with_unset, false, false, false); }), "script/need-value");
    // a still holds the block from the step before, not 1, so the unset value was found before the
    // first store was made.
    EXPECT_TRUE(field(o, "a").is(TYPE_BLOCK)) << "nothing is assigned when a value is unset";
    object::extend(&o, &with_unset, false, true, false);
    EXPECT_TRUE(field(o, "b").is(TYPE_UNSET)) << "any takes unset";
    Cell with_none = block_of({none::value, integer(8)});
    object::extend(&o, &with_none, false, false, true);
    // The 1 was stored by the call with any just above. The none at the first position skips a,
    // while b takes 8 from the second.
    EXPECT_EQ(field(o, "a").data2, 1u) << "some leaves a field given none alone";
    EXPECT_EQ(field(o, "b").data2, 8u);

    // the handlers' own fields stay; every other assignment is reported
    Cell h = make_object({set_word("a"), integer(1), set_word("on-change*"), handler({"w", "o", "n"})});
    recorder.calls().clear();
    object::extend(&h, &seven, false, false, false);
    EXPECT_EQ(field(h, "a").data2, 7u);
    EXPECT_TRUE(field(h, "on-change*").is(TYPE_FUNCTION));
    // Two fields were visited but one call is recorded: a was stored and reported, and on-change*
    // was passed over so that the 7 could not replace the handler.
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(spelling(recorder.calls()[0].args[0]), "a");
}

TEST(Object, ConstructTakesValuesWithoutEvaluating) {
    ScratchNumbers numbers;
    Cell spec = block_of({set_word("a"), w("true"), set_word("b"), set_word("c"), w("off"), set_word("d"), w("none"),
                          set_word("e"), w("other"), set_word("f")});
    // derive leaves the object on the data stack and answers a pointer to that slot, so the cell
    // must be copied before the pop.
    Cell* made = object::derive(&spec, nullptr, false);
    Cell o = *made;
    stack::pop(1);
    EXPECT_TRUE(field(o, "a").is(TYPE_LOGIC) && field(o, "a").data1);
    EXPECT_TRUE(field(o, "b").is(TYPE_LOGIC) && !field(o, "b").data1) << "b and c share the value after c";
    EXPECT_TRUE(field(o, "c").is(TYPE_LOGIC) && !field(o, "c").data1);
    EXPECT_TRUE(field(o, "d").is(TYPE_NONE));
    // Of the words used as values here, true, off and none become their values; a word like other
    // is kept as a word and is not looked up.
    EXPECT_EQ(spelling(field(o, "e")), "other");
    EXPECT_TRUE(field(o, "f").is(TYPE_NONE)) << "none at the end of the block";
    EXPECT_GT(o.data2, object::RUN_ID_BASE);

    Cell only = *object::derive(&spec, nullptr, true);
    stack::pop(1);
    EXPECT_TRUE(field(only, "a").is(TYPE_WORD)) << "only keeps logic words as words";

    Cell more = block_of({set_word("z"), integer(1)});
    Cell derived = *object::derive(&more, &o, false);
    stack::pop(1);
    // This differs from make, where a spec that adds a word takes a fresh class id.
    EXPECT_EQ(derived.data2, o.data2) << "the prototype's class even with a word added";
    // The prototype brings the six fields a to f, and z is the seventh.
    EXPECT_EQ(object::field_count(&derived), 7);
}

TEST(Object, CopySelectPutModify) {
    ScratchNumbers numbers;
    HandlerRecorder recorder;
    Cell o = make_object({set_word("a"), integer(1), set_word("list"), block_of({integer(1)})});
    Cell part = integer(1), result;
    // The third argument is the /part limit, which an object refuses even when it is a plain
    // integer.
    EXPECT_EQ(raised([&] { object::copy(&o, &result, &part, false, nullptr); }), "script/invalid-refine-arg");
    object::copy(&o, &result, nullptr, false, nullptr);
    // A block cell's data2 names its series, so equal numbers mean that the copy and the original
    // share one block. The deep copy that follows has to show a different number.
    EXPECT_EQ(field(result, "list").data2, field(o, "list").data2) << "a shallow copy shares its series";
    object::copy(&o, &result, nullptr, true, nullptr);
    EXPECT_NE(field(result, "list").data2, field(o, "list").data2);

    // select takes a mutable pointer for the object, so s is loaded again from o before each use.
    Cell s = o, key = w("A");
    EXPECT_EQ(object::select(&s, &key, nullptr, false, false, false, false, nullptr, nullptr, false, false)->data2, 1u);
    s = o;
    Cell missing = w("q");
    EXPECT_TRUE(object::select(&s, &missing, nullptr, false, false, false, false, nullptr, nullptr, false, false)
                    ->is(TYPE_NONE));
    Cell number_key = integer(1);
    EXPECT_EQ(raised([&] {
                  Cell t = o;
                  object::select(&t, &number_key, nullptr, false, false, false, false, nullptr, nullptr, false, false);
              }),
              "script/invalid-type");

    Cell nine = integer(9), a = w("a");
    EXPECT_EQ(object::put(&o, &a, &nine, false)->data2, 9u);
    EXPECT_EQ(field(o, "a").data2, 9u);
    // put only writes to words the object already has. select answers none for the same missing
    // word, but put raises an error and doesn't add a field.
    EXPECT_EQ(raised([&] { object::put(&o, &missing, &nine, false); }), "script/invalid-path");
    EXPECT_TRUE(last_raised().args[0].is(TYPE_NONE)) << "put names no path";
    Cell set_key = set_word("a");
    EXPECT_EQ(raised([&] { object::put(&o, &set_key, &nine, false); }), "script/invalid-key-type");

    Cell changed = w("changed");
    // The earlier put has marked a as changed. This makes sure there is something to clear, so the
    // emptiness check further down has a meaning.
    EXPECT_FALSE(words_of(reflect_of(o, "changed")).empty());
    // Only none is accepted for "changed", as a request to clear the marks; 9 is refused and the
    // marks stay.
    EXPECT_EQ(raised([&] { object::modify(&o, &changed, &nine, false); }), "script/invalid-arg");
    Cell nothing = none::value;
    object::modify(&o, &changed, &nothing, false);
    EXPECT_TRUE(words_of(reflect_of(o, "changed")).empty());
    Cell owner = w("owner");
    object::modify(&o, &owner, &nothing, false);
    // Giving none to "owner" turns the reflection on, although the object has no on-deep-change*
    // handler.
    EXPECT_TRUE(reflect_of(o, "owner").data1);
}

TEST(Object, ConstructorsAndAccessors) {
    ScratchNumbers numbers;
    Cell o;
    object::make_at(&o, 2);
    EXPECT_EQ(o.data2, 0u) << "class 0 until its maker sets one";
    Cell a = w("a");
    // make_at leaves a context without words, so a lands at index 0, where the lookups below
    // expect it, with or without the matching case.
    context::add(o.data1, &a);
    Cell upper = w("A"), other = w("b");
    EXPECT_EQ(object::find_word_index(&o, &upper), 0);
    EXPECT_EQ(object::find_word_index(&o, &other), -1);
    EXPECT_EQ(spelling(*object::first_word(&o)), "a");
    // a context whose values were never made gets one unset cell per word
    uint32_t ctx = context::create(2, false, true, 0, context::OBJECT);
    Cell x = w("x"), y = w("y");
    int32_t slot;
    // With true as its third argument this call adds the symbol when it isn't there yet, so x and
    // y become words 0 and 1 while the context has no values for them.
    context::find_symbol_slot(ctx, int32_t(x.data2), true, &slot);
    context::find_symbol_slot(ctx, int32_t(y.data2), true, &slot);
    Cell pushed = *object::push_from_context(ctx, 123);
    stack::pop(1);
    EXPECT_EQ(object::field_count(&pushed), 2);
    EXPECT_TRUE(object::get_values(&pushed)[1].is(TYPE_UNSET));
    EXPECT_EQ(pushed.data2, 123u);
    // The class id is also stored in the context's own record of its object, not just in the cell
    // that was pushed.
    EXPECT_EQ(context::owner(ctx)->data2, 123u);
    // The class asked for is 0, yet the answer is false: the slot must hold an object before its
    // class is compared.
    EXPECT_TRUE(object::class_at_q(o.data1, 0, 0) == false) << "an unset value is no object";
    object::get_values(&o)[0] = pushed;
    // The arguments are the context, the index of the field and the class id. Field a now holds
    // the object of class 123, so 123 matches and 124 does not.
    EXPECT_TRUE(object::class_at_q(o.data1, 0, 123));
    EXPECT_FALSE(object::class_at_q(o.data1, 0, 124));
}
