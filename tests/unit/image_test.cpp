// image!: making, the mold text, positions, pixel access, the rgb/alpha/argb
// accessors, rectangles (copy, change), comparison, the codec entry points and
// the collector's care of pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compound_fixtures.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/context.hpp"
#include "datatypes/image.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/word.hpp"
#include "foundation/collector.hpp"
#include "foundation/gc.hpp"
#include "io/image_codec.hpp"
#include "io/image_codec_bitmap.hpp"
#include "number_fixtures.hpp"
#include "output_capture.hpp"
#include "temp_dir.hpp"

using namespace kro;
using namespace kro::testing_compound;
using testing_blocks::integer;
using testing_blocks::mold_text;
using testing_blocks::form_text;
using testing_blocks::pair;
using testing_blocks::w;
using Pixels = std::vector<uint32_t>;

namespace {

// Pixel words are 0xAARRGGBB and are handed over as raw bytes. The vector is often a temporary
// that dies after the call, so the tests rely on the image holding its own pixels.
Cell image_of(int32_t width, int32_t height, const Pixels& px) {
    Cell c;
    image::make_from_pixels(&c, uint32_t(width), uint32_t(height), reinterpret_cast<const uint8_t*>(px.data()));
    return c;
}

// width x height pixels whose blue byte counts 0, 1, 2 ... (opaque)
Cell counting(int32_t width, int32_t height) {
    // Both factors are widened before the product. The index goes into the low byte, so the count
    // reads correctly for up to 256 pixels; beyond that it would spill into green.
    Pixels px(size_t(width) * size_t(height));
    for (uint32_t i = 0; i < px.size(); i++) px[i] = 0xFF000000 | i;
    return image_of(width, height, px);
}

// Reads the pixels back as words, for the whole image and not from the head on. The expectation
// inside also fails the calling test if the image's pixels have been released.
Pixels pixels_of(const Cell& img) {
    uint32_t wd, ht;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(image::whole_pixels(&img, &wd, &ht, &bytes));
    Pixels px(bytes.size() / 4);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!px.empty()) std::memcpy(px.data(), bytes.data(), bytes.size());
    return px;
}

// "WxH: b0 b1 ..." with the blue byte of each pixel (the counting images).
std::string blues(const Cell& img) {
    std::string s = std::to_string(image::width_of(&img)) + "x" + std::to_string(image::height_of(&img)) + ":";
    for (uint32_t p : pixels_of(img)) s += " " + std::to_string(p & 0xFF);
    return s;
}

// With a left at -1 the tuple has three parts, such as 255.0.0. This differs from a fourth part of
// 0, because some setters keep the old alpha for three parts and others make the pixel opaque.
Cell tup(int32_t r, int32_t g, int32_t b, int32_t a = -1) {
    Cell t{uint32_t(TYPE_NONE), 0, 0, 0};
    tuple::make_rgba(&t, r, g, b, a);
    return t;
}

Cell bin(const std::vector<uint8_t>& bytes) { return testing_numbers::binary(bytes); }

// The cell is a copy, but it shares its pixels with the original. The head is a zero-based pixel
// index and is stored without clamping, so tests can also place it past the tail.
Cell at_head(Cell img, int32_t head) {
    img.data1 = uint32_t(head);
    return img;
}

std::string made(const char* spec_text) { return converted(A_MAKE, TYPE_IMAGE, loaded(spec_text)); }

}  // namespace

// ---- make, to, mold and form --------------------------------------------------------------------------

TEST(Image, MakeForms) {
    // Negative sizes become 0. Without data the pixels are opaque white, and a short binary leaves
    // the rest white: #{010203} for 2x1 gives 010203FFFFFF. A second binary holds transparency,
    // one byte per pixel, where 0 is opaque. After a tuple that second binary has no effect, as
    // 1.2.3 with #{80} stays opaque.
    struct Case {
        const char* spec;
        const char* expected;
    } cases[] = {
        {"2x1", "make image! [2x1 #{FFFFFFFFFFFF}]"},
        {"-3x2", "make image! [0x2 #{}]"},
        {"0x0", "make image! [0x0 #{}]"},
        {"70000x1", "error script/invalid-arg"},
        {"[2x1 #{FF000000FF00}]", "make image! [2x1 #{FF000000FF00}]"},
        {"[2x2 #{FF0000FF0000FF0000FF0000}]", "make image! [2x2 #{FF0000FF0000FF0000FF0000}]"},
        {"[2x1 #{010203}]", "make image! [2x1 #{010203FFFFFF}]"},
        {"[2x1 #{010203} #{00FF}]", "make image! [2x1 #{010203FFFFFF} #{\n    00FF\n}]"},
        {"[1x1 255.0.0.128]", "make image! [1x1 #{FF0000} #{\n    80\n}]"},
        {"[1x1 1.2.3 #{80}]", "make image! [1x1 #{010203}]"},
        {"[2x1]", "make image! [2x1 #{FFFFFFFFFFFF}]"},
        {"[-1x-1]", "make image! [0x0 #{}]"},
        {"[]", "error script/invalid-arg"},
        {"[foo]", "error script/invalid-arg"},
        {"[2x2 \"x\"]", "error script/invalid-arg"},
        {"[2x2 #{} 5]", "error script/invalid-arg"},
        {"[2x70000]", "error script/invalid-arg"},
        {"5", "error script/bad-to-arg"},
        {"\"2x1\"", "error script/bad-to-arg"},
    };
    for (const Case& c : cases) EXPECT_EQ(made(c.spec), c.expected) << c.spec;
}

TEST(Image, MakeFromAPrototypeAndTo) {
    Cell proto = counting(2, 1);
    // An empty block is an error when only the type is given, but with an image as prototype it
    // asks for a plain copy.
    Cell spec = loaded("[]");
    auto make = datatype::action<A_MAKE>(TYPE_IMAGE);
    // The output cell also brings in the prototype, so it has to hold the image before the call
    // and is overwritten by the result.
    Cell out = proto;
    make(&out, &spec, TYPE_IMAGE);
    EXPECT_EQ(pixels_of(out), pixels_of(proto));
    EXPECT_NE(out.data2, proto.data2) << "a copy, not the same pixels";
    EXPECT_EQ(converted(A_TO, TYPE_IMAGE, proto), "make image! [2x1 #{000000000001}]");
    // Only make reads a pair as a size; to refuses it.
    EXPECT_EQ(converted(A_TO, TYPE_IMAGE, loaded("2x1")), "error script/bad-to-arg");
    EXPECT_EQ(converted(A_TO, TYPE_IMAGE, bin({1, 2})), "error script/bad-to-arg");
}

TEST(Image, MoldLines) {
    // A pixel takes three bytes, so six hex digits.
    auto white = [](int32_t n) { return std::string(size_t(n) * 6, 'F'); };
    Cell seven = image_of(7, 1, Pixels(7, 0xFFFFFFFF));
    EXPECT_EQ(mold_text(seven), "make image! [7x1 #{" + white(7) + "}]");
    // Eight pixels is where the colour block starts to break into lines; seven still fit on one.
    // Each line then holds ten pixels, so twelve are split into 10 and 2.
    Cell eight = image_of(8, 1, Pixels(8, 0xFFFFFFFF));
    EXPECT_EQ(mold_text(eight), "make image! [8x1 #{\n    " + white(8) + "\n}]");
    // Form breaks the lines at the same places as mold but leaves out the indent.
    EXPECT_EQ(form_text(eight), "make image! [8x1 #{\n" + white(8) + "\n}]");
    EXPECT_EQ(mold_text(eight, false, true), "make image! [8x1 #{" + white(8) + "}]") << "flat";
    Cell twelve = image_of(12, 1, Pixels(12, 0xFFFFFFFF));
    EXPECT_EQ(mold_text(twelve), "make image! [12x1 #{\n    " + white(10) + "\n    " + white(2) + "\n}]");
    Cell ten = image_of(5, 2, Pixels(10, 0xFFFFFFFF));
    // When the last line is exactly full, a new indented line has already been started, so the
    // closing brace comes after four spaces. The eight and twelve pixel images close at the line
    // start.
    EXPECT_EQ(mold_text(ten), "make image! [5x2 #{\n    " + white(10) + "\n    }]");
    // one transparent pixel brings the transparency of all of them
    Pixels px(12, 0xFFFFFFFF);
    px[11] = 0x00FFFFFF;
    Cell alpha = image_of(12, 1, px);
    // Transparency is written as 255 - alpha, so the pixel with alpha 00 appears as FF and the
    // opaque ones as 00. This block also breaks after ten pixels, which is 20 digits here.
    EXPECT_EQ(mold_text(alpha), "make image! [12x1 #{\n    " + white(10) + "\n    " + white(2) + "\n} #{\n    " +
                                    std::string(20, '0') + "\n    00FF\n}]");
    EXPECT_EQ(mold_text(alpha, false, true), "make image! [12x1 #{" + white(12) + "} #{" + std::string(22, '0') + "FF}]")
        << "flat: no line breaks in the transparency block either";
    // from the head on; the size is the whole image's
    Cell two = image_of(2, 1, {0xFFFF0000, 0xFF00FF00});
    // The size still says 2x1 although only one pixel follows, so this text does not describe the
    // position it was taken from.
    EXPECT_EQ(mold_text(at_head(two, 1)), "make image! [2x1 #{00FF00}]");
    EXPECT_EQ(mold_text(at_head(two, 2)), "make image! [2x1 #{}]");
    EXPECT_EQ(mold_text(two, true), "2x1 #{FF000000FF00}") << "only";
    EXPECT_EQ(mold_text(image_of(0, 3, {}), true), "0x3 #{}");
    int32_t budget = 0;
    // The text is limited to 24 characters and the budget reports what is left of it. Output may
    // run somewhat over, so the test asks only for a spent budget, the right beginning and a
    // shorter text.
    std::string cut = mold_text(twelve, false, false, 24, &budget);
    EXPECT_LE(budget, 0);
    EXPECT_EQ(cut.rfind("make image! [12x1 #{", 0), 0u);
    EXPECT_LT(cut.size(), mold_text(twelve).size());
}

// ---- positions ------------------------------------------------------------------------------------------

TEST(Image, AtSkipAndTheOtherMoves) {
    // Six pixels in rows of three, so the tail is head 6. For at, the pair 2x2 gives (2 - 1) * 3 +
    // (2 - 1) = 4; for skip, 1x1 is an offset and gives 1 * 3 + 1 = 4. Results are clamped to 0 to
    // 6. At counts from 1, yet both 0 and 1 leave the head where it is, and -1 is the pixel before
    // it.
    Cell img = counting(3, 2);
    struct Case {
        int slot;
        int32_t head;
        Cell arg;
        int32_t expected;
    } cases[] = {
        {A_AT, 0, integer(1), 0},   {A_AT, 0, integer(0), 0},    {A_AT, 0, integer(3), 2},
        {A_AT, 2, integer(-1), 1},  {A_AT, 2, integer(0), 2},    {A_AT, 0, pair(2, 2), 4},
        {A_AT, 0, integer(100), 6}, {A_AT, 0, pair(0, 0), 0},    {A_AT, 0, integer(-5), 0},
        {A_SKIP, 0, integer(2), 2}, {A_SKIP, 0, pair(1, 1), 4},  {A_SKIP, 3, integer(-5), 0},
        {A_SKIP, 0, integer(99), 6}, {A_SKIP, 1, integer(0), 1},
    };
    for (const Case& c : cases) {
        Cell r = call_slot(c.slot, {at_head(img, c.head), c.arg});
        EXPECT_EQ(int32_t(r.data1), c.expected) << "slot " << c.slot << " head " << c.head << " " << shown(c.arg);
        EXPECT_TRUE(r.is(TYPE_IMAGE));
    }
    // A decimal is refused, not cut to an integer.
    EXPECT_EQ(raised([&] { call_slot(A_AT, {img, loaded("1.5")}); }), "script/invalid-arg");
    // Next and back stop at the ends: next stays at 6 and back stays at 0.
    EXPECT_EQ(call_slot(A_NEXT, {at_head(img, 5)}).data1, 6u);
    EXPECT_EQ(call_slot(A_NEXT, {at_head(img, 6)}).data1, 6u);
    EXPECT_EQ(call_slot(A_BACK, {at_head(img, 6)}).data1, 5u);
    EXPECT_EQ(call_slot(A_BACK, {img}).data1, 0u);
    EXPECT_EQ(call_slot(A_TAIL, {img}).data1, 6u);
    EXPECT_EQ(call_slot(A_HEAD, {at_head(img, 4)}).data1, 0u);
    EXPECT_EQ(shown(call_slot(A_TAIL_Q, {at_head(img, 6)})), "true");
    EXPECT_EQ(shown(call_slot(A_TAIL_Q, {at_head(img, 5)})), "false");
    EXPECT_EQ(shown(call_slot(A_HEAD_Q, {img})), "true");
    EXPECT_EQ(shown(call_slot(A_HEAD_Q, {at_head(img, 1)})), "false");
    EXPECT_EQ(shown(call_slot(A_INDEX_Q, {at_head(img, 4)})), "5");
    EXPECT_EQ(shown(call_slot(A_INDEX_Q, {at_head(img, 40)})), "7") << "a head past the tail reads as the tail";
    auto length = datatype::action<A_LENGTH_Q>(TYPE_IMAGE);
    Cell next = at_head(img, 1);
    EXPECT_EQ(length(&img), 6);
    EXPECT_EQ(length(&next), 6) << "the length is the whole image's";
}

TEST(Image, PickAndPoke) {
    Cell img = counting(3, 2);
    auto pick = datatype::action<A_PICK>(TYPE_IMAGE);
    // The fourth part is the transparency, so opaque pixels end in .0. Indexes are relative to the
    // head: from head 2, 1 is pixel 2, -1 is pixel 1, and 0 is no pixel. A pair outside the width,
    // such as 4x1, gives none and does not wrap into the next row.
    struct Pick {
        int32_t head;
        Cell position;
        const char* expected;
    } picks[] = {
        {0, integer(1), "0.0.0.0"},   {0, integer(2), "0.0.1.0"},   {0, pair(2, 1), "0.0.1.0"},
        {0, pair(3, 2), "0.0.5.0"},   {0, integer(6), "0.0.5.0"},   {0, integer(7), "none"},
        {0, integer(0), "none"},      {0, pair(0, 1), "none"},      {0, pair(4, 1), "none"},
        {0, pair(1, 3), "none"},      {2, integer(-1), "0.0.1.0"},  {2, integer(1), "0.0.2.0"},
        {2, pair(1, 1), "0.0.2.0"},   {0, integer(-1), "none"},     {5, integer(2), "none"},
    };
    for (const Pick& p : picks) {
        // The position is passed twice, as a plain number and as the cell itself, because a pair
        // or a logic can be recognised only from the cell.
        Cell s = at_head(img, p.head), position = p.position;
        EXPECT_EQ(outcome([&] { return *pick(&s, int32_t(position.data2), &position); }), p.expected)
            << "head " << p.head << " at " << shown(p.position);
    }
    Cell yes = logic::make(true);
    Cell s = img;
    EXPECT_EQ(shown(*pick(&s, 1, &yes)), "0.0.0.0") << "a logic index counts as 1 or 2";

    auto poke = datatype::action<A_POKE>(TYPE_IMAGE);
    Cell red = tup(255, 0, 0), half = tup(255, 0, 0, 128);
    Cell one = integer(1), two_two = pair(2, 2), zero = integer(0), seven = integer(7);
    // Poke returns the value it was given, not the image. A tuple of three parts makes the pixel
    // opaque.
    EXPECT_EQ(shown(*poke(&img, 1, &red, &one)), "255.0.0");
    EXPECT_EQ(pixels_of(img)[0], 0xFFFF0000u);
    poke(&img, 1, &half, &one);
    EXPECT_EQ(pixels_of(img)[0], 0x7FFF0000u) << "alpha is 255 minus the fourth byte";
    // The plain index is 0 here and is not used: the pair in the cell selects (2 - 1) * 3 + (2 -
    // 1) = 4.
    poke(&img, 0, &red, &two_two);
    EXPECT_EQ(pixels_of(img)[4], 0xFFFF0000u);
    // Positions for which pick answers none are errors for poke, and the error carries the index
    // that was asked for.
    EXPECT_EQ(raised([&] { poke(&img, 0, &red, &zero); }), "script/out-of-range");
    EXPECT_EQ(last_raised().args[0].data2, 0u);
    EXPECT_EQ(raised([&] { poke(&img, 7, &red, &seven); }), "script/out-of-range");
    // The index is valid this time; the integer offered as a pixel value is what is refused.
    EXPECT_EQ(raised([&] { poke(&img, 1, &one, &one); }), "script/invalid-arg");
}

// ---- paths and the accessors ----------------------------------------------------------------------------

namespace {

// Evaluates one path step as a read, which the null value pointer signals. The result is
// dereferenced inside the lambda so that a raised error reaches outcome and comes back as text.
std::string path_get(Cell img, Cell element) {
    auto fn = datatype::action<A_EVAL_PATH>(TYPE_IMAGE);
    Cell none_cell = none::value;
    return outcome([&] {
        return *fn(&img, &element, nullptr, &none_cell, &none_cell, &element, 1, false, true, false, false);
    });
}

// The same step as a write: the value pointer is set, and the text is that of the assigned value,
// not of the image.
std::string path_set(Cell& img, Cell element, Cell value) {
    auto fn = datatype::action<A_EVAL_PATH>(TYPE_IMAGE);
    Cell none_cell = none::value;
    return outcome([&] {
        return *fn(&img, &element, &value, &none_cell, &none_cell, &element, 1, false, false, false, false);
    });
}

}  // namespace

TEST(Image, PathAccessors) {
    Cell img = image_of(2, 1, {0xFF010203, 0x80040506});
    EXPECT_EQ(path_get(img, w("size")), "2x1");
    EXPECT_EQ(path_get(img, w("rgb")), "#{010203040506}");
    // Alpha reads as transparency: FF becomes 00, and 80 becomes 255 - 128 = 127, or 7F.
    EXPECT_EQ(path_get(img, w("alpha")), "#{007F}");
    // Here the bytes come as they lie in memory, blue first and alpha last, and alpha is not
    // inverted as it is for rgb with alpha. 0xFF010203 therefore reads 030201FF.
    EXPECT_EQ(path_get(img, w("argb")), "#{030201FF06050480}");
    EXPECT_EQ(path_get(at_head(img, 1), w("rgb")), "#{010203040506}") << "all pixels, whatever the head";
    EXPECT_EQ(path_get(img, integer(2)), "4.5.6.127");
    EXPECT_EQ(path_get(img, pair(1, 1)), "1.2.3.0");
    EXPECT_EQ(path_get(img, integer(3)), "none");
    EXPECT_EQ(path_get(img, w("width")), "error script/invalid-path");
    EXPECT_EQ(path_get(img, loaded("\"rgb\"")), "error script/invalid-path");
    // The size can be read but not assigned.
    EXPECT_EQ(path_set(img, w("size"), pair(3, 3)), "error script/invalid-path");
    EXPECT_EQ(path_set(img, integer(2), tup(9, 9, 9)), "9.9.9");
    // Writing a three-part tuple to a single pixel replaces its alpha 80 with FF, whereas the rgb
    // accessor below leaves alpha alone.
    EXPECT_EQ(pixels_of(img)[1], 0xFF090909u);
    EXPECT_EQ(path_set(img, integer(5), tup(9, 9, 9)), "error script/out-of-range");
    // rgb keeps the transparency; alpha keeps the colour
    Cell see = image_of(2, 1, {0x80102030, 0xFF405060});
    EXPECT_EQ(path_set(see, w("rgb"), tup(255, 0, 0)), "255.0.0");
    EXPECT_EQ(pixels_of(see), (Pixels{0x80FF0000, 0xFFFF0000}));
    Cell opaque = image_of(3, 1, Pixels(3, 0xFF123456));
    EXPECT_EQ(path_get(opaque, w("alpha")), "#{000000}");
}

TEST(Image, SetDataWritesEveryPixel) {
    // Binaries fill pixels in order and surplus bytes are ignored. For ARGB a last partial group
    // is still written, so a fifth byte 80 changes 22222222 to 22222280. For RGB only full triples
    // count: with four bytes the second pixel stays as it was. ALPHA takes one byte per pixel and
    // stores 255 minus it.
    struct Case {
        int32_t kind;
        Cell value;
        Pixels expected;
    } cases[] = {
        {image::ARGB, bin({1, 2, 3, 4, 0x80}), {0x04030201, 0x22222280}},
        {image::ARGB, bin({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {0x04030201, 0x08070605}},
        {image::RGB, bin({10, 11, 12, 13}), {0x110A0B0C, 0x22222222}},
        {image::RGB, bin({10, 11, 12, 13, 14, 15}), {0x110A0B0C, 0x220D0E0F}},
        {image::ALPHA, bin({0, 255, 7}), {0xFF333333, 0x00222222}},
        {image::ARGB, tup(1, 2, 3), {0xFF010203, 0xFF010203}},
        {image::ARGB, tup(1, 2, 3, 4), {0xFB010203, 0xFB010203}},
        {image::RGB, tup(1, 2, 3, 4), {0x11010203, 0x22010203}},
        {image::ALPHA, tup(10, 20, 30), {0xF5333333, 0xF5222222}},
        {image::ARGB, integer(0x11223344), {0xEE443322, 0xEE443322}},
        {image::ALPHA, integer(5), {0xFA333333, 0xFA222222}},
        {image::RGB, integer(0x000000FF), {0x11FF0000, 0x22FF0000}},
    };
    for (const Case& c : cases) {
        // A fresh image per case, with a different alpha in each pixel, so the expected words show
        // which bytes were kept.
        Cell img = image_of(2, 1, {0x11333333, 0x22222222});
        Cell value = c.value;
        // Tuples and integers are applied to all pixels. An integer holds red in its low byte and
        // transparency in its top byte: 0x11223344 gives red 44, green 33, blue 22 and alpha 255 -
        // 17 = EE. For ALPHA a tuple counts only by its first part, so 10.20.30 stores 245, or F5.
        image::set_data(&img, &value, c.kind);
        EXPECT_EQ(pixels_of(img), c.expected) << "kind " << c.kind << " " << shown(c.value);
    }
    Cell img = image_of(2, 1, {0x11333333, 0x22222222});
    Cell text = loaded("\"x\"");
    EXPECT_EQ(raised([&] { image::set_data(&img, &text, image::RGB); }), "script/invalid-arg");
    Cell empty = image_of(0, 0, {});
    Cell value = bin({1, 2, 3});
    EXPECT_EQ(raised([&] { image::set_data(&empty, &value, image::ARGB); }), "") << "nothing to write";
}

// ---- comparison ------------------------------------------------------------------------------------------

TEST(Image, Compare) {
    auto cmp = datatype::action<A_COMPARE>(TYPE_IMAGE);
    Cell a = image_of(2, 1, {0xFF000001, 0xFF000002});
    // Equal to a in content but with its own pixels, which separates the tests for equal pictures
    // from the test for the same one.
    Cell a2 = image_of(2, 1, {0xFF000001, 0xFF000002});
    Cell b = image_of(2, 1, {0xFF000001, 0xFF000003});
    Cell wide = image_of(3, 1, Pixels(3, 0));
    Cell row = image_of(4, 1, Pixels(4, 0)), column = image_of(1, 4, Pixels(4, 0)), square = image_of(2, 2, Pixels(4, 0));
    // Without pixels two images are equal even if their heights differ, unlike the filled shapes
    // above, where the size decides.
    Cell e1 = image_of(0, 0, {}), e2 = image_of(0, 5, {});
    Cell next_a = at_head(a, 1), seven = integer(7);
    // The result is -1, 0 or 1, and -2 where no comparison is possible: for another type, or for
    // ops 3 and 6. Op 9 gives 0 only for the same pixels at the same head, so both an equal image
    // and the same image one pixel on give -1. Among the all-zero images of four pixels the
    // narrower one comes first: 1x4, 2x2, 4x1.
    struct Case {
        Cell* x;
        Cell* y;
        int32_t op;
        int32_t expected;
    } cases[] = {
        {&a, &a, 0, 0},   {&a, &a2, 0, 0},   {&a, &a2, 2, 0},   {&a, &b, 0, -1},  {&b, &a, 0, 1},
        {&a, &wide, 0, -1}, {&wide, &a, 1, 1}, {&a, &next_a, 0, 0},  // heads play no part
        {&a, &a, 9, 0},   {&a, &a2, 9, -1},  {&a, &next_a, 9, -1}, {&a, &b, 3, -2}, {&a, &b, 6, -2},
        {&a, &seven, 0, -2}, {&e1, &e2, 0, 0}, {&a, &b, 7, -1},
        // the same pixels in another shape are another picture
        {&row, &column, 0, 1}, {&column, &row, 0, -1}, {&square, &row, 1, -1}, {&column, &square, 2, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cmp(c.x, c.y, c.op), c.expected) << shown(*c.x) << " " << shown(*c.y) << " op " << c.op;
}

// ---- copy and change --------------------------------------------------------------------------------------

TEST(Image, CopyRectangles) {
    Cell img = counting(4, 4);
    // Pixel n lies at column n % 4, row n / 4. Head 5 is (1, 1), so the rest is a 3x3 rectangle,
    // not the run of pixels up to the tail. Sizes are cut at the borders. For -2x-2 at head 10 the
    // last pixel is 9, at (1, 2), giving 4 5 8 9. At head 4 it is 3, in row 0, so only one row
    // remains. Mixed signs or a zero give an empty image.
    struct Case {
        int32_t head;
        Cell part;  // none: no /part
        const char* expected;
    } cases[] = {
        {0, none::value, "4x4: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
        {5, none::value, "3x3: 5 6 7 9 10 11 13 14 15"},
        {5, pair(2, 2), "2x2: 5 6 9 10"},
        {5, pair(3, 9), "3x3: 5 6 7 9 10 11 13 14 15"},
        {16, pair(2, 2), "0x0:"},
        // the rectangle whose last pixel is the one before the head
        {10, pair(-2, -2), "2x2: 4 5 8 9"},
        {4, pair(-2, -2), "2x1: 2 3"},
        {16, pair(-2, -2), "2x2: 10 11 14 15"},
        {1, pair(-3, -3), "1x1: 0"},
        {5, pair(0, 3), "0x0:"},
        {5, pair(-1, 2), "0x0:"},
        {16, none::value, "0x0:"},
    };
    auto copy = datatype::action<A_COPY>(TYPE_IMAGE);
    for (const Case& c : cases) {
        Cell s = at_head(img, c.head), part = c.part, result = none::value;
        // A null part pointer means that the refinement was not used.
        Cell* r = copy(&s, &result, part.is(TYPE_NONE) ? nullptr : &part, false, nullptr);
        EXPECT_EQ(blues(*r), c.expected) << "head " << c.head << " part " << shown(c.part);
        // The copy starts at its own head, whatever the head of the source was.
        EXPECT_EQ(r->data1, 0u);
    }
    // /part up to another position of the same image
    Cell s = img, other = at_head(img, 10), result = none::value;
    // Head 10 is (2, 2), and the rectangle stops before that column and row. Swapping the two
    // positions gives the same pixels.
    EXPECT_EQ(blues(*copy(&s, &result, &other, false, nullptr)), "2x2: 0 1 4 5");
    EXPECT_EQ(blues(*copy(&other, &result, &s, false, nullptr)), "2x2: 0 1 4 5");
    // The stranger has the same size and content but other pixels, so it is refused: the position
    // must belong to the very image that is copied.
    Cell n = integer(2), text = loaded("\"x\""), stranger = counting(4, 4);
    EXPECT_EQ(raised([&] { copy(&s, &result, &n, false, nullptr); }), "internal/not-done");
    EXPECT_EQ(raised([&] { copy(&s, &result, &text, false, nullptr); }), "script/invalid-refine-arg");
    EXPECT_EQ(raised([&] { copy(&s, &result, &stranger, false, nullptr); }), "script/invalid-refine-arg");
    Cell flat = image_of(0, 3, {});
    // A source of 0x3 comes back as 0x0; the height is not kept when there are no pixels.
    EXPECT_EQ(blues(*copy(&flat, &result, nullptr, false, nullptr)), "0x0:");
    // a copy owns its pixels
    copy(&s, &result, nullptr, false, nullptr);
    // Writes through the pixel handle of the copy, so if it were shared the original's first pixel
    // would change as well.
    bitmap::set_pixel(result.data2, 0, 0xFF0000FF);
    EXPECT_EQ(pixels_of(img)[0], 0xFF000000u);
}

TEST(Image, ChangeWithPixelsAndImages) {
    auto change = datatype::action<A_CHANGE>(TYPE_IMAGE);
    Cell img = counting(4, 3);
    Cell red = tup(255, 0, 0);
    Cell s = at_head(img, 5);
    // The -1 stands for no part and the final 1 for no repetition; other values of either are
    // refused further down.
    Cell* r = change(&s, &red, -1, false, 1);
    EXPECT_EQ(r->data1, 6u) << "the head moves past the pixel";
    EXPECT_EQ(pixels_of(img)[5], 0xFFFF0000u);
    Cell end = at_head(img, 12);
    EXPECT_EQ(change(&end, &red, -1, false, 1)->data1, 12u) << "nothing at the tail";

    // a 3x2 source at (2, 1) of a 4x3 target: cut to 2x2
    Cell target = counting(4, 3), source = image_of(3, 2, Pixels(6, 0xFFAAAAAA));
    // Head 6 is column 2, row 1. Two columns and two rows are left there, so the third column of
    // the source is dropped and does not wrap into the next row.
    Cell t = at_head(target, 6);
    r = change(&t, &source, -1, false, 1);
    // The last pixel written is (3, 2), index 2 * 4 + 3 = 11, and the head goes one past it.
    EXPECT_EQ(r->data1, 12u) << "after the last pixel written in the last row";
    EXPECT_EQ(blues(target), "4x3: 0 1 2 3 4 5 170 170 8 9 170 170");
    // the image into itself, shifted: read before written
    Cell self = counting(3, 1), moved = at_head(self, 1);
    // The source 0 1 2 goes in at pixel 1 and is cut to 0 1, giving 0 0 1. Copying one pixel at a
    // time in place would read the 0 just written and give 0 0 0.
    change(&moved, &self, -1, false, 1);
    EXPECT_EQ(blues(self), "3x1: 0 0 1");

    EXPECT_EQ(raised([&] { change(&s, &red, 2, false, 1); }), "internal/not-done");
    EXPECT_EQ(raised([&] { change(&s, &red, -1, false, 3); }), "internal/not-done");
    Cell five = integer(5);
    EXPECT_EQ(raised([&] { change(&s, &five, -1, false, 1); }), "script/invalid-type");
}

// ---- foreach -------------------------------------------------------------------------------------------------

TEST(Image, ForeachSteps) {
    Cell words;
    block::make_at(&words, 2);
    *block::add_cell(&words) = word::load("image-test-a");
    *block::add_cell(&words) = word::load("image-test-b");
    Cell img = image_of(3, 1, {0xFF010101, 0x80020202, 0xFF030303});
    // The loop words are bound to the global context, so their values are looked up there by name.
    auto value = [](const char* name) { return shown(*context::get_global(symbol::make(name))); };
    // One step sets each word to the next pixel and moves the head in the image cell itself, so
    // the caller must pass the same cell again to go on.
    EXPECT_TRUE(image::foreach_next(&words, &img, 2));
    EXPECT_EQ(value("image-test-a"), "1.1.1.0");
    EXPECT_EQ(value("image-test-b"), "2.2.2.127");
    EXPECT_EQ(img.data1, 2u);
    EXPECT_TRUE(image::foreach_next(&words, &img, 2));
    EXPECT_EQ(value("image-test-a"), "3.3.3.0");
    EXPECT_EQ(value("image-test-b"), "none") << "past the last pixel";
    // Two words were served but just one pixel was left; the head stops at the tail, 3, and does
    // not run on to 4.
    EXPECT_EQ(img.data1, 3u);
    EXPECT_FALSE(image::foreach_next(&words, &img, 2));
    Cell bad;
    block::make_at(&bad, 1);
    *block::add_cell(&bad) = integer(1);
    // Back to the first pixel, since a step at the tail would only report the end. The integer in
    // the block is then refused because it is not a word.
    img.data1 = 0;
    EXPECT_EQ(raised([&] { image::foreach_next(&bad, &img, 1); }), "script/invalid-arg");
}

// ---- codecs ----------------------------------------------------------------------------------------------------

TEST(Image, EncodeAndDecode) {
    // One opaque, one fully transparent and one half transparent pixel, so a format that dropped
    // or altered alpha would fail the comparison.
    Cell img = image_of(3, 1, {0xFF102030, 0x00000000, 0x80FFFFFF});
    for (int32_t format : {image_codec::BMP, image_codec::PNG, image_codec::TIFF}) {
        // A place that holds none is replaced by a new binary, while an existing binary is
        // extended.
        Cell where = none::value, back = none::value;
        image::encode(&img, &where, format);
        ASSERT_TRUE(where.is(TYPE_BINARY));
        image::decode(&where, &back);
        EXPECT_EQ(datatype::action<A_COMPARE>(TYPE_IMAGE)(&img, &back, 0), 0) << "format " << format;
    }
    // appended to a binary given as the place
    Cell where = bin({7, 7});
    image::encode(&img, &where, image_codec::BMP);
    EXPECT_EQ(binary::get_byte(&where, 0), 7);
    // A bitmap file starts with the letter B. Finding it at index 2 shows that the file follows
    // the two bytes already there.
    EXPECT_EQ(binary::get_byte(&where, 2), 'B');
    {
        test::CapturedOutput capture;
        Cell out = none::value;
        // An unknown format is not raised as an error: it prints a message and leaves the place as
        // it was.
        image::encode(&img, &out, 9);
        EXPECT_TRUE(out.is(TYPE_NONE));
        EXPECT_EQ(capture.take(), "Cannot find image encoder\n");
    }
    Cell empty = image_of(0, 2, {}), out = none::value;
    EXPECT_EQ(raised([&] { image::encode(&empty, &out, image_codec::PNG); }), "access/bad-media");
    EXPECT_TRUE(out.is(TYPE_NONE)) << "nothing is written for an image without pixels";

    // Bytes with no known signature, or no bytes at all, decode to none without an error.
    Cell unknown = bin({0, 1, 2, 3});
    EXPECT_TRUE(image::decode(&unknown, &out)->is(TYPE_NONE));
    Cell no_bytes = bin({});
    EXPECT_TRUE(image::decode(&no_bytes, &out)->is(TYPE_NONE));
    // This begins like a PNG, so a decoder is chosen and then fails on the content. That is an
    // error, in contrast to the unknown bytes above.
    Cell broken = bin({137, 'P', 'N', 'G', 0, 0, 0, 0});
    EXPECT_EQ(raised([&] { image::decode(&broken, &out); }), "access/bad-media");
    // the signature is read at the binary's head
    std::vector<uint8_t> bytes{1, 2};
    std::vector<uint8_t> file;
    // The temporary vector lives until the end of the full expression, so its data pointer is
    // valid throughout the call.
    image_codec::encode(pixels_of(img).data(), 3, 1, image_codec::PNG, file);
    bytes.insert(bytes.end(), file.begin(), file.end());
    Cell offset = bin(bytes);
    // Moves the head past the bytes 1 and 2. Decoding from the start of the series would find no
    // signature.
    offset.data1 = 2;
    EXPECT_EQ(blues(*image::decode(&offset, &out)), "3x1: 48 0 255");
}

TEST(Image, FilesAndToBinary) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<uint8_t> bmp;
    ASSERT_TRUE(image_codec::encode(Pixels{0xFF0000FF, 0xFF00FF00}.data(), 2, 1, image_codec::BMP, bmp));
    test::put_file(dir / "two.bmp", std::string(bmp.begin(), bmp.end()));
    // The hex escape ends at P, which is not a hex digit, so the first byte is 89 followed by the
    // letters PNG.
    test::put_file(dir / "bad.png", "\x89PNG nothing");
    auto file = [](const std::string& path) {
        Cell f = testing_blocks::text(path.c_str());
        // A file value is a string cell with another type tag, so the text is built first and the
        // tag changed afterwards.
        f.set_type(TYPE_FILE);
        return f;
    };
    Cell out = none::value;
    Cell two = file(dir / "two.bmp");
    EXPECT_EQ(blues(*image::decode(&two, &out)), "2x1: 255 0");
    Cell missing = file(dir / "missing.png"), bad = file(dir / "bad.png"), number = integer(3);
    EXPECT_EQ(raised([&] { image::decode(&missing, &out); }), "access/cannot-open");
    EXPECT_EQ(shown(last_raised().args[0]), shown(missing));
    // A file that exists but cannot be decoded gives the same error as a missing one, whereas
    // broken data in a binary gives bad-media. A source of the wrong type also ends up here.
    EXPECT_EQ(raised([&] { image::decode(&bad, &out); }), "access/cannot-open");
    EXPECT_EQ(raised([&] { image::decode(&number, &out); }), "access/cannot-open");

    Cell img = image_of(2, 1, {0x80010203, 0xFF040506});
    EXPECT_EQ(converted(A_TO, TYPE_BINARY, img), "#{03020180060504FF}") << "to binary!: the argb bytes";
}

// ---- the collector ---------------------------------------------------------------------------------------------

TEST(Image, PixelsLiveAsLongAsTheirImage) {
    // The root keeps the block alive through the collection, and the block in turn keeps the image
    // stored in it.
    gc::Rooted blk;
    block::make_at(&blk.cell, 2);
    *block::add_cell(blk.get()) = image_of(2, 1, {0xFF0A0B0C, 0xFF0D0E0F});
    image_of(64, 64, Pixels(64 * 64));  // unreachable
    collector::collect();
    // The cell is copied out only after the collection, and it shares the pixels of the image in
    // the block.
    Cell kept = *block::at(blk.get(), 0);
    EXPECT_EQ(shown(kept), "make image! [2x1 #{0A0B0C0D0E0F}]");
    // The heap check returns text, and an empty text means that it found nothing to report.
    EXPECT_TRUE(collector::check_heap().empty()) << collector::check_heap();
    // released pixels: the size stays, access to the pixels fails
    image::release(&kept);
    EXPECT_EQ(shown(kept), "make image! [2x1 #{}]");
    auto pick = datatype::action<A_PICK>(TYPE_IMAGE);
    Cell one = integer(1);
    // The position is valid and would have picked a pixel before the release. It is the access to
    // the pixels that fails, while mold above still writes the size with an empty block.
    EXPECT_EQ(raised([&] { pick(&kept, 1, &one); }), "access/bad-media");
}

TEST(Image, WholePixelsForSerialization) {
    Cell img = image_of(2, 1, {0x80010203, 0xFF040506});
    uint32_t wd = 0, ht = 0;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(image::whole_pixels(&img, &wd, &ht, &bytes));
    EXPECT_EQ(wd, 2u);
    EXPECT_EQ(ht, 1u);
    // Four bytes per pixel in memory order: blue, green, red, alpha, with alpha not inverted.
    // make_from_pixels takes the same layout, so the two calls form a round trip.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{3, 2, 1, 0x80, 6, 5, 4, 0xFF}));
    Cell back;
    image::make_from_pixels(&back, 2, 1, bytes.data());
    EXPECT_EQ(pixels_of(back), pixels_of(img));
    // The buffer holds only 8 bytes, so the width has to be refused before any pixel is read from
    // it. The error is no-memory here, where the make action reports invalid-arg for the same
    // width.
    EXPECT_EQ(raised([&] { image::make_from_pixels(&back, 70000, 1, bytes.data()); }), "internal/no-memory");
    image::release(&img);
    // For released pixels the call returns false and raises nothing, so the caller has to check
    // the result before using the bytes.
    EXPECT_FALSE(image::whole_pixels(&img, &wd, &ht, &bytes));
}
