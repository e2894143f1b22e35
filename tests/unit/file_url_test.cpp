// file! and url!: molds, the local form of file names, the file actions over a
// scratch directory, percent-encoding, building and joining urls, and the
// HTTP route of read and write through its hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "datatypes/file.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/url.hpp"
#include "datatypes/word.hpp"
#include "foundation/registry.hpp"
#include "string_fixtures.hpp"
#include "temp_dir.hpp"

using namespace kro;
using namespace kro::testing_strings;
using testing_blocks::block_of;
using testing_blocks::form_text;
using testing_blocks::mold_text;
using testing_blocks::raised;
using testing_blocks::w;

namespace {

// Builds the cell with the file! type directly, so the text is the name itself, without a leading
// percent sign or quotes; those appear when the cell is molded.
Cell file_of(const std::string& utf8, int unit = 1) { return text(utf8, unit, TYPE_FILE); }
Cell url_of(const std::string& utf8, int unit = 1) { return text(utf8, unit, TYPE_URL); }

Cell issue(const char* name) { return w(name, TYPE_ISSUE); }

// getcwd returns null on failure, which becomes an empty string here. The caller asserts that the
// result is not empty before it builds expected paths from it.
std::string current_dir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

// ---- file! -----------------------------------------------------------------------------------

TEST(FileMold, QuotesOnlyForCharactersOutsideThePlainSet) {
    // Each name is given as code points and paired with the UTF-8 text its mold must produce. The
    // same rows are built with units 1, 2 and 4, so the decision to quote must not depend on how
    // the characters are stored.
    struct Case {
        std::u32string name;
        const char* molded;
    } cases[] = {
        {U"a/b.txt", "%a/b.txt"},
        {U"~user/x_y-z.txt!#$&'*+,=?", "%~user/x_y-z.txt!#$&'*+,=?"},
        // these end an unquoted name when it is read back: %a:b would load as %a and :b
        {U"a:b", "%\"a:b\""},
        {U"a@b", "%\"a@b\""},
        {U"f(1).txt", "%\"f(1).txt\""},
        {U"my file.txt", "%\"my file.txt\""},
        {U"", "%\"\""},
        {U"\u00e9t\u00e9/\u20AC\U0001F600", "%\u00e9t\u00e9/\u20AC\U0001F600"},  // 127 and up never quote
        {U"a;b", "%\"a;b\""},
        // quoted names load with caret escapes: quote, caret and control characters are escaped
        {U"a^b", "%\"a^^b\""},
        {U"a\"b", "%\"a^(22)b\""},  // a quote ends the name even after a caret
        {U"tab\there", "%\"tab^-here\""},
        {std::u32string(U"a\0b", 3), "%\"a^@b\""},
        {U"a \u0085\u00e9\u007f", "%\"a ^(85)\u00e9^~\""},
        {U"a\u007f", "%a\u007f"},  // unquoted: 127 is plain
        {U"%41", "%\"%41\""},  // no percent-encoding either
    };
    for (const Case& c : cases) {
        for (int unit : {1, 2, 4}) {
            SCOPED_TRACE(c.molded);
            EXPECT_EQ(mold_text(text_of(c.name, unit, TYPE_FILE)), c.molded);
            // Forming adds neither the percent sign nor quotes nor escapes, so a file must form to
            // the same text as a string made from the same code points, even for names whose mold
            // is quoted.
            EXPECT_EQ(form_text(text_of(c.name, unit, TYPE_FILE)), utf8(text_of(c.name, unit))) << "form: as it is";
        }
    }
    // left receives what remains of the limit after the mold. For "ab" the mold is %ab, three
    // characters, so 10 becomes 7; for "a b" the two quotes count as well, six characters in all,
    // so 10 becomes 4.
    int32_t left = 0;
    mold_text(file_of("ab"), false, false, 10, &left);
    EXPECT_EQ(left, 10 - 2 - 1);
    mold_text(file_of("a b"), false, false, 10, &left);
    EXPECT_EQ(left, 10 - 5 - 1) << "the quotes count";
    // The limit of 3 applies to the characters of the name and not to the finished mold, which is
    // four characters long with its percent sign. The space lies beyond the cut, so no quotes are
    // needed.
    EXPECT_EQ(mold_text(file_of("abcd efg"), false, false, 3, &left), "%abc") << "/part cuts the name";
    // A mold starts at the cell's own position: skipping the four characters of "dir/" leaves "x
    // y", and its space alone decides that quotes are used.
    EXPECT_EQ(mold_text(at_head(file_of("dir/x y"), 4)), "%\"x y\"");
}

TEST(FileLocalForm, PosixPathsAndTheCurrentDirectory) {
    std::string cwd = current_dir();
    ASSERT_FALSE(cwd.empty());
    Cell dir;
    file::get_current_dir(&dir);
    EXPECT_TRUE(dir.is(TYPE_STRING));
    EXPECT_EQ(utf8(dir), cwd + "/");

    // The full flag matters for relative names: "data/x.txt" stays as it is without it and gets
    // the current directory and a slash in front with it. Names that begin with a slash come out
    // unchanged either way.
    struct Case {
        const char* file;
        bool full;
        std::string local;
    } cases[] = {
        {"/c/data/x.txt", false, "/c/data/x.txt"},  // no drive letters here
        {"/c", true, "/c"},
        {"/home/user/a b", true, "/home/user/a b"},
        {"//server/share", false, "//server/share"},
        {"data/x.txt", false, "data/x.txt"},
        {"data/x.txt", true, cwd + "/data/x.txt"},
        {"", true, cwd + "/"},
        {"a\\b", false, "a\\b"},  // a backslash is an ordinary character of a name
    };
    for (const Case& c : cases) {
        // Every row gets a fresh empty string for the result, so text from one conversion cannot
        // show up in the next comparison.
        Cell f = file_of(c.file);
        Cell out = text("");
        file::portable_to_local(&f, &out, c.full);
        EXPECT_EQ(utf8(out), c.local) << c.file;
    }
    Cell wide = text_of(U"d\u00e9j\u00e0/\U0001F600", 4, TYPE_FILE);
    EXPECT_EQ(file::to_os_path(&wide), std::optional<std::string>("d\u00e9j\u00e0/\U0001F600"));
    // The zero is joined on as a single character because a U"" literal converted to a string
    // would end at it. The conversion must then give no path at all, since the system call would
    // see just "a".
    Cell with_nul = text_of(std::u32string(U"a") + char32_t(0) + U"b", 1, TYPE_FILE);
    EXPECT_EQ(file::to_os_path(&with_nul), std::nullopt) << "a NUL would cut the name";

    // The cell stands at index 2, on the "a". The backslash at index 1 lies before it and is kept,
    // while those at 3 and 5 become slashes; at_head(slashes, 0) then shows the whole buffer.
    Cell slashes = at_head(file_of("x\\a\\b\\c"), 2);
    file::slashes_to_portable(&slashes);
    EXPECT_EQ(utf8(at_head(slashes, 0)), "x\\a/b/c") << "from the head only";
}

TEST(FileActions, WriteReadAppendAndLines) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Cell path = file_of(dir / "t.txt");
    // The text mixes one, two, three and four byte UTF-8 characters with both LF and CRLF line
    // ends, so one file serves the checks on decoding, line splitting and byte offsets.
    Cell data = text_of(U"h\u00e9llo \u20AC\U0001F600\n2nd\r\n3rd");
    // The actions put their result into the first cell they are given. A copy is passed each time
    // so that path still names the file for the later calls.
    Cell dest = path;
    file::write(&dest, &data, false, false, false, false, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(dest.is(TYPE_UNSET));
    EXPECT_EQ(test::file_text(dir / "t.txt"), "h\u00e9llo \u20AC\U0001F600\n2nd\r\n3rd");

    Cell src = path;
    file::read(&src, nullptr, nullptr, false, false, false, nullptr);
    ASSERT_TRUE(src.is(TYPE_STRING));
    // Comparing code points proves that the UTF-8 was decoded and that the CR before the second
    // line feed survived a plain read.
    EXPECT_EQ(points(src), points(data));

    src = path;
    // With the lines flag the result is a block with one string per line. Both LF and CRLF end a
    // line and neither stays in it, so the second entry is "2nd" without a CR.
    file::read(&src, nullptr, nullptr, false, true, false, nullptr);
    ASSERT_TRUE(src.is(TYPE_BLOCK));
    ASSERT_EQ(block::length(&src), 3);
    EXPECT_EQ(utf8(*block::at(&src, 0)), "h\u00e9llo \u20AC\U0001F600");
    EXPECT_EQ(utf8(*block::at(&src, 1)), "2nd");
    EXPECT_EQ(utf8(*block::at(&src, 2)), "3rd");

    src = path;
    // Binary part and seek count bytes, not characters. The file begins 68 C3 A9 6C, so three
    // bytes from offset 1 are C3 A9 6C: the two bytes of the accented letter and the "l".
    Cell part = integer(3), seek = integer(1);
    file::read(&src, &part, &seek, true, false, false, nullptr);
    ASSERT_TRUE(src.is(TYPE_BINARY));
    memory::Buffer* b = memory::buffer_of(src.data2);
    EXPECT_EQ(std::string(b->head_ptr(), b->tail_ptr()), "\u00e9l") << "3 bytes from offset 1";

    Cell more = text("!");
    dest = path;
    // The last of the four flags appends instead of replacing. The check further down compares the
    // final four bytes, where "3rd" must now be followed by the added "!".
    file::write(&dest, &more, false, false, false, true, nullptr, nullptr, nullptr, nullptr);
    Cell two = integer(2);
    Cell cut = text("xyz");
    dest = file_of(dir / "u.txt");
    file::write(&dest, &cut, false, false, false, false, &two, nullptr, nullptr, nullptr);
    EXPECT_EQ(test::file_text(dir / "u.txt"), "xy") << "/part limits the characters";
    EXPECT_EQ(test::file_text(dir / "t.txt").substr(test::file_text(dir / "t.txt").size() - 4), "3rd!");

    // In lines mode each value is written as plain text with a line feed after it, the last one
    // included. The strings get no quotes, unlike in the molded block below.
    Cell lines = block_of({text("one"), text_of(U"tw\u00f6"), w("three")});
    dest = file_of(dir / "l.txt");
    file::write(&dest, &lines, false, true, false, false, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(test::file_text(dir / "l.txt"), "one\ntw\u00f6\nthree\n");
    Cell molded = block_of({w("a"), text("b")});
    dest = file_of(dir / "m.txt");
    file::write(&dest, &molded, false, false, false, false, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(test::file_text(dir / "m.txt"), "[a \"b\"]") << "other values are molded";

    // An empty file reads as an empty string, or an empty binary!.
    test::put_file(dir / "empty", "");
    src = file_of(dir / "empty");
    file::read(&src, nullptr, nullptr, false, false, false, nullptr);
    EXPECT_TRUE(src.is(TYPE_STRING));
    EXPECT_EQ(utf8(src), "");
}

TEST(FileActions, ListingDeleteRenameAndFailures) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    test::put_file(dir / "b.txt", "b");
    test::put_file(dir / "a.txt", "a");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    // The trailing slash makes this a directory name, so reading it returns a block of file!
    // values instead of file contents.
    Cell listing = file_of(dir.path() + "/");
    file::read(&listing, nullptr, nullptr, false, false, false, nullptr);
    ASSERT_TRUE(listing.is(TYPE_BLOCK));
    std::vector<std::string> names;
    for (int32_t i = 0; i < block::length(&listing); i++) {
        EXPECT_TRUE(block::at(&listing, i)->is(TYPE_FILE));
        names.push_back(utf8(*block::at(&listing, i)));
    }
    // b.txt was created before a.txt, so this order shows that the listing is sorted. Names are
    // relative to the directory, and a subdirectory is marked by its trailing slash.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "sub/"}));

    // rename reports through its first cell, which turns from a file into a logic. That is why
    // from has to be built again before the second attempt, where c.txt already exists and b.txt
    // must stay in place for the checks below.
    Cell from = file_of(dir / "a.txt"), to = file_of(dir / "c.txt");
    file::rename(&from, &to);
    EXPECT_TRUE(from.is(TYPE_LOGIC) && from.data1);
    from = file_of(dir / "b.txt");
    to = file_of(dir / "c.txt");
    file::rename(&from, &to);
    EXPECT_TRUE(from.is(TYPE_LOGIC) && !from.data1) << "an existing target is never replaced";

    Cell gone = file_of(dir / "c.txt");
    file::remove_file(&gone);
    EXPECT_TRUE(gone.is(TYPE_LOGIC) && gone.data1);
    // Deleting the same file again gives false and raises no error, so a missing file is an
    // ordinary result for delete.
    gone = file_of(dir / "c.txt");
    file::remove_file(&gone);
    EXPECT_TRUE(gone.is(TYPE_LOGIC) && !gone.data1);

    // A missing file is treated differently by the two actions: query answers none, while read
    // raises an error that carries the file name as its first argument.
    Cell missing = file_of(dir / "nothing");
    file::query(&missing);
    EXPECT_TRUE(missing.is(TYPE_NONE));
    missing = file_of(dir / "nothing");
    EXPECT_EQ(raised([&] { file::read(&missing, nullptr, nullptr, false, false, false, nullptr); }),
              "access/cannot-open");
    // Asserted, not just expected, so that the test stops before it reads an argument that was
    // never set.
    ASSERT_GE(last_raised().nargs, 1);
    EXPECT_TRUE(last_raised().args[0].is(TYPE_FILE));
    Cell as = w("utf-16");
    // b.txt still exists after the refused rename, so the error must come from the requested
    // encoding and not from opening the file.
    Cell present = file_of(dir / "b.txt");
    EXPECT_EQ(raised([&] { file::read(&present, nullptr, nullptr, false, false, false, &as); }), "internal/not-done");
    Cell data = text("x");
    EXPECT_EQ(raised([&] { file::write(&present, &data, false, false, false, false, nullptr, nullptr, &as, nullptr); }),
              "internal/not-done");
    Cell into_dir = file_of(dir.path() + "/sub/");
    EXPECT_EQ(raised([&] { file::write(&into_dir, &data, false, false, false, false, nullptr, nullptr, nullptr, nullptr); }),
              "access/cannot-open");
    Cell with_nul = text_of(std::u32string(U"x") + char32_t(0), 1, TYPE_FILE);
    EXPECT_EQ(raised([&] { file::read(&with_nul, nullptr, nullptr, false, false, false, nullptr); }),
              "access/cannot-open");
    // Query of an existing file needs the date hook. The error can be checked just when no hook is
    // installed, which depends on what else the test program has set up.
    if (!file::make_date) {
        present = file_of(dir / "b.txt");
        EXPECT_EQ(raised([&] { file::query(&present); }), "internal/feature-na");
    }
}

// ---- url! ---------------------------------------------------------------------------------------

TEST(UrlEncoding, DecodingEscapes) {
    // Escapes are joined into a character when their bytes form a UTF-8 sequence: C3 A9 gives (3
    // << 6) + 0x29 = 0xE9. A lone 80 becomes the code point of that value, while an incomplete
    // sequence such as %C3 stays as typed, and so do escapes with bad or missing digits.
    struct Case {
        const char* source;  // UTF-8 as the tokenizer hands it over
        std::u32string decoded;
    } cases[] = {
        {"a%20b", U"a b"},
        {"%41%2f", U"A/"},
        {"%C3%A9", U"\u00e9"},
        {"%c3%a9", U"\u00e9"},
        {"%E2%82%AC%F0%9F%98%80", U"\u20AC\U0001F600"},
        {"%80", U"\u0080"},
        {"%C3", U"%C3"},
        {"%C3%28", U"%C3("},  // no continuation byte after the lead: the "%" stays
        {"%C3x", U"%C3x"},
        {"%zz", U"%zz"},
        {"ab%", U"ab%"},
        {"ab%4", U"ab%4"},
        {"%\xC3\xA9", U"%\u00e9"},
        {"\xE2\x82\xAC%20", U"\u20AC "},
    };
    for (const Case& c : cases) {
        Cell* u = url::load(reinterpret_cast<const uint8_t*>(c.source), uint32_t(std::strlen(c.source)));
        EXPECT_TRUE(u->is(TYPE_URL));
        EXPECT_EQ(points(*u), c.decoded) << c.source;
        // load leaves its result on the runtime stack and returns a pointer to it. The pop must
        // follow the last use of u and keeps the stack level from one row to the next.
        stack::pop(1);
    }
    uint8_t v = 0;
    // Digits may be of either case: a is 10 and F is 15, so the byte is 10 * 16 + 15 = 175, or
    // 0xAF. The end pointer is exclusive, and an escape needs all three bytes before it.
    const uint8_t ok[] = {'%', 'a', 'F'}, bad[] = {'%', 'g', '0'};
    EXPECT_TRUE(url::decode_hex(ok, ok + 3, &v));
    EXPECT_EQ(v, 0xAF);
    EXPECT_FALSE(url::decode_hex(bad, bad + 3, &v));
    EXPECT_FALSE(url::decode_hex(ok, ok + 2, &v)) << "two bytes are not an escape";
}

TEST(UrlEncoding, MoldAndEncodeInBothSets) {
    // The mold keeps the characters that give a url its structure, such as ":" and "/", so that it
    // can be read back. The strict set encodes these too, which suits text placed inside one
    // component; of the punctuation listed it leaves "-", ".", "_" and "~" alone.
    struct Case {
        std::u32string text;
        const char* molded;
        const char* strict;
    } cases[] = {
        {U"http://a b", "http://a%20b", "http%3A%2F%2Fa%20b"},
        {U"http://\u00e9", "http://%C3%A9", "http%3A%2F%2F%C3%A9"},
        {U"100%", "100%25", "100%25"},
        // parentheses would end the url when the mold is read back
        {U"!#$&'()*+,-./:=?@_~", "!#$&'%28%29*+,-./:=?@_~", "%21%23%24%26%27%28%29%2A%2B%2C-.%2F%3A%3D%3F%40_~"},
        {U"a\"b<c>^", "a%22b%3Cc%3E%5E", "a%22b%3Cc%3E%5E"},
        {U"\U0001F600", "%F0%9F%98%80", "%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        for (int unit : {1, 4}) {
            SCOPED_TRACE(c.molded);
            Cell u = text_of(c.text, unit, TYPE_URL);
            EXPECT_EQ(mold_text(u), c.molded);
            EXPECT_EQ(form_text(u), utf8(u)) << "form is the decoded text";
            Cell out = text("");
            url::encode(&u, &out, url::STRICT_SET);
            EXPECT_EQ(utf8(out), c.strict);
            // What the mold writes loads back as the same url.
            std::string molded = c.molded;
            // This round trip is why a percent sign in the text must itself be encoded: "100%"
            // molds as 100%25 and loads back as "100%", whereas a bare percent sign followed by
            // two hex digits would be decoded into another character.
            Cell* back = url::load(reinterpret_cast<const uint8_t*>(molded.data()), uint32_t(molded.size()));
            EXPECT_EQ(points(*back), c.text);
            stack::pop(1);
        }
    }
    int32_t left = 0;
    // "a" takes one character and the encoded space three, which uses up the limit of 4 exactly.
    // With a limit of 3 the escape is still finished, so left ends at -1 and callers must expect a
    // negative remainder.
    EXPECT_EQ(mold_text(url_of("a b c"), false, false, 4, &left), "a%20") << "stops once the limit is reached";
    EXPECT_EQ(left, 0);
    EXPECT_EQ(mold_text(url_of("a b c"), false, false, 3, &left), "a%20") << "an escape is written whole";
    EXPECT_EQ(left, 3 - 4);
    // Encoding works on single bytes, not characters, so a character outside ASCII becomes one
    // escape for each byte of its UTF-8 form.
    EXPECT_EQ(url::encode_byte(url::DEFAULT_SET, ' '), "%20");
    EXPECT_EQ(url::encode_byte(url::DEFAULT_SET, '/'), "/");
    EXPECT_EQ(url::encode_byte(url::STRICT_SET, '/'), "%2F");
    EXPECT_EQ(url::encode_byte(url::DEFAULT_SET, 0xFF), "%FF");
}

TEST(UrlBuild, FromABlock) {
    testing_blocks::ScratchNumbers numbers;
    struct Case {
        Cell spec;
        const char* molded;
    } cases[] = {
        {block_of({w("http"), w("example"), integer(8080), w("a"), w("b")}), "http://example:8080/a/b"},
        {block_of({w("http"), w("example")}), "http://example"},
        {block_of({w("http"), w("example"), integer(81)}), "http://example:81"},
        {block_of({w("https"), w("h"), w("a"), issue("frag")}), "https://h/a#frag"},
        {block_of({w("http"), w("h"), issue("x")}), "http://h/x"},  // the first path value always after "/"
        {block_of({w("ftp"), text("a host"), text("x y")}), "ftp://a%20host/x%20y"},
        {block_of({w("http")}), "http://"},
    };
    for (Case& c : cases) {
        Cell out;
        url::to(&out, &c.spec, TYPE_URL);
        EXPECT_TRUE(out.is(TYPE_URL));
        EXPECT_EQ(mold_text(out), c.molded);
        url::make(&out, &c.spec, TYPE_URL);
        EXPECT_EQ(mold_text(out), c.molded) << "make builds the same";
    }
    Cell empty = block_of({}), out;
    EXPECT_EQ(raised([&] { url::to(&out, &empty, TYPE_URL); }), "script/bad-to-arg");
    // url::to also serves file!, where the target type picks another rule: the values are joined
    // with nothing between them, and no scheme, host or slash is put in.
    Cell words = block_of({w("a"), w("b")});
    url::to(&out, &words, TYPE_FILE);
    EXPECT_TRUE(out.is(TYPE_FILE));
    EXPECT_EQ(utf8(out), "ab") << "a file! from a block is its formed values";
    Cell s = text("x y");
    url::to(&out, &s, TYPE_URL);
    EXPECT_EQ(mold_text(out), "x%20y");
}

TEST(UrlPaths, JoinWithOneSlash) {
    Cell path = block_of({});
    // eval_path replaces the base cell with the joined result. The lambda takes base by value, so
    // the caller's cell survives and can be compared afterwards.
    auto join = [&](Cell base, Cell element) {
        url::eval_path(&base, &element, nullptr, &path, nullptr, nullptr, 0, false, false, true, false);
        return base;
    };
    struct Case {
        Cell base, element;
        const char* joined;
    } cases[] = {
        {url_of("http://a/"), text("x"), "http://a/x"},
        {url_of("http://a"), text("x"), "http://a/x"},
        {url_of("http://a/"), text("/x"), "http://a/x"},
        {url_of("http://a"), text("/x"), "http://a/x"},
        {url_of("http://a/b"), w("c"), "http://a/b/c"},
        {url_of("http://a/"), text_of(U"\u00e9 x"), "http://a/%C3%A9%20x"},
    };
    for (Case& c : cases) {
        Cell before = c.base;
        Cell joined = join(c.base, c.element);
        EXPECT_TRUE(joined.is(TYPE_URL));
        EXPECT_EQ(mold_text(joined), c.joined);
        EXPECT_EQ(utf8(before), utf8(c.base)) << "the url itself is not changed";
    }
    Cell d = join(file_of("dir"), file_of("f.txt"));
    EXPECT_TRUE(d.is(TYPE_FILE));
    EXPECT_EQ(mold_text(d), "%dir/f.txt");
    EXPECT_EQ(mold_text(join(file_of("dir/"), text("sub/"))), "%dir/sub/") << "the trailing slash stays";

    // A get-word! element stands for its value.
    Cell elem = word::load("kro-url-test-element");
    Cell value = text("v");
    word::set(&elem, &value);
    // The value is set first and the type changed afterwards. Joined as a get-word! the element
    // adds "v", the text of its value, where a plain word such as c above adds its own name.
    elem.set_type(TYPE_GET_WORD);
    EXPECT_EQ(mold_text(join(url_of("http://h"), elem)), "http://h/v");

    // A non-null third argument to eval_path asks to set the path. A url has no part that can be
    // assigned this way, so the call must raise an error.
    Cell base = url_of("http://h"), element = text("x"), v = text("y");
    EXPECT_EQ(raised([&] { url::eval_path(&base, &element, &v, &path, nullptr, nullptr, 0, false, false, true, false); }),
              "script/bad-path-set");
}

namespace {

// Headers and data are recorded by type alone and the texts are copied, so a record holds no cell
// and stays valid after the runtime has reused or moved the values.
struct Request {
    std::string method, url;
    Type headers = TYPE_NONE, data = TYPE_NONE;
    bool binary = false, lines = false, info = false;
};
// These are globals because the hook is a plain function pointer and cannot carry state of its
// own. The test sets connect and status before a call and inspects requests after it.
std::vector<Request> requests;
bool connect = true;
int32_t status = 200;

// Answers as the service does: the body, or [status headers body] with info.
bool fake_http(const Cell* method, const Cell* u, const Cell* headers, const Cell* data, bool binary, bool lines,
               bool info, Cell* out, std::string*) {
    // The request is recorded before the connection check, so a call that then fails is counted
    // too. The method arrives as a word whose data2 is its symbol number, which is turned back
    // into a name here.
    requests.push_back({std::string(symbol::name(int32_t(method->data2))), utf8(*u), headers->type(), data->type(),
                        binary, lines, info});
    if (!connect) return false;
    *out = info ? block_of({integer(status), none::value, text("response")}) : text("response");
    return true;
}

// Resets the shared state as well as installing the hook, so that nothing left from earlier use
// affects the test. Its destructor leaves no hook at all; putting back the real one is the task of
// RestoreHooks.
struct HttpHook {
    HttpHook() {
        url::http_request = &fake_http;
        requests.clear();
        connect = true;
        status = 200;
    }
    ~HttpHook() { url::http_request = nullptr; }
};

void no_parts(const Cell*, Cell* out) { *out = none::value; }

}  // namespace

// The runtime installs the HTTP service and the port maker at start-up; this
// test drives the hooks itself and puts the installed ones back.
struct RestoreHooks {
    // The member initialisers save the hooks at the moment the object is created, so it must be
    // declared before the test changes any of them. Being declared first it is also destroyed
    // last, after HttpHook has cleared its pointer.
    decltype(url::http_request) http = url::http_request;
    decltype(url::make_port) port = url::make_port;
    decltype(url::parse_url) parse = url::parse_url;
    ~RestoreHooks() {
        url::http_request = http;
        url::make_port = port;
        url::parse_url = parse;
    }
};

TEST(UrlHttp, ReadAndWriteThroughTheHook) {
    RestoreHooks restore;
    url::http_request = nullptr;
    Cell u = url_of("http://x/");
    EXPECT_EQ(raised([&] { url::read(&u, nullptr, nullptr, false, false, false, nullptr); }), "internal/feature-na");
    HttpHook hook;
    u = url_of("https://x/a");
    url::read(&u, nullptr, nullptr, true, false, true, nullptr);
    EXPECT_EQ(mold_text(u), "[200 none \"response\"]");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "get");
    EXPECT_EQ(requests[0].url, "https://x/a");
    EXPECT_TRUE(requests[0].binary && !requests[0].lines && requests[0].info);
    // without /info the status is still asked for, and an error status fails
    u = url_of("http://x/b");
    // The caller did not ask for info, yet the recorded request has it set: read needs the status
    // from the block reply, then returns just the body, its third value.
    url::read(&u, nullptr, nullptr, false, true, false, nullptr);
    EXPECT_EQ(utf8(u), "response");
    EXPECT_TRUE(!requests.back().binary && requests.back().lines && requests.back().info);
    status = 404;
    u = url_of("http://x/c");
    EXPECT_EQ(raised([&] { url::read(&u, nullptr, nullptr, false, false, false, nullptr); }), "access/no-connect");
    EXPECT_EQ(mold_text(last_raised().args[1]), "404");
    u = url_of("http://x/c");
    // With info the caller gets the status to judge for itself, so the same 404 that raised an
    // error above is now returned as an ordinary block.
    url::read(&u, nullptr, nullptr, false, false, true, nullptr);
    EXPECT_EQ(mold_text(u), "[404 none \"response\"]");
    status = 200;

    Cell seek = integer(1);
    u = url_of("http://x/");
    EXPECT_EQ(raised([&] { url::read(&u, nullptr, &seek, false, false, false, nullptr); }), "internal/not-done");
    connect = false;
    u = url_of("http://x/");
    EXPECT_EQ(raised([&] { url::read(&u, nullptr, nullptr, false, false, false, nullptr); }), "access/no-connect");
    EXPECT_TRUE(last_raised().args[0].is(TYPE_URL));
    connect = true;

    // A string is posted as the body, and none posts without one. A block gives method, headers
    // and body in that order, and missing entries are sent as none; an empty block falls back to
    // get.
    struct Case {
        Cell data;
        const char* method;
        Type headers, body;
    } cases[] = {
        {text("payload"), "post", TYPE_NONE, TYPE_STRING},
        {block_of({}), "get", TYPE_NONE, TYPE_NONE},
        {block_of({w("put"), block_of({}), text("d")}), "put", TYPE_BLOCK, TYPE_STRING},
        {block_of({w("delete")}), "delete", TYPE_NONE, TYPE_NONE},
        {none::value, "post", TYPE_NONE, TYPE_NONE},
    };
    for (Case& c : cases) {
        requests.clear();
        Cell dest = url_of("http://x/");
        url::write(&dest, &c.data, false, false, false, false, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].headers, c.headers);
        EXPECT_EQ(requests[0].data, c.body);
        EXPECT_EQ(utf8(dest), "response");
    }
    // One row for each thing that can be wrong: a method that is not a word, headers that are not
    // a block, data of an unsupported type, and a body of an unsupported type.
    Cell bad[] = {block_of({text("put")}), block_of({w("put"), text("h")}), integer(42),
                  block_of({w("put"), block_of({}), integer(1)})};
    for (Cell& data : bad) {
        Cell dest = url_of("http://x/");
        EXPECT_EQ(raised([&] { url::write(&dest, &data, false, false, false, false, nullptr, nullptr, nullptr, nullptr); }),
                  "script/invalid-arg");
    }
    Cell dest = url_of("http://x/"), data = text("d");
    EXPECT_EQ(raised([&] { url::write(&dest, &data, false, false, false, false, nullptr, &seek, nullptr, nullptr); }),
              "internal/not-done");

    // The scheme is recognised in lower case only; other urls go to a port
    // (with no port hooks, none can be made).
    requests.clear();
    // With both port hooks cleared the upper-case url has nowhere to go. The empty request list
    // proves that the HTTP hook, which is still installed, was not tried.
    url::parse_url = nullptr;
    url::make_port = nullptr;
    Cell upper = url_of("HTTP://x/");
    EXPECT_EQ(raised([&] { url::read(&upper, nullptr, nullptr, false, false, false, nullptr); }), "internal/feature-na");
    EXPECT_TRUE(requests.empty());
    // Now both hooks exist but the maker answers none instead of a port, so the error changes from
    // a missing feature to an invalid argument.
    url::parse_url = &no_parts;
    url::make_port = [](const Cell*, Cell* out) { *out = none::value; };
    upper = url_of("HTTP://x/");
    EXPECT_EQ(raised([&] { url::read(&upper, nullptr, nullptr, false, false, false, nullptr); }), "script/invalid-arg");
    url::parse_url = nullptr;
    url::make_port = nullptr;
}

TEST(FileUrlRows, InheritanceAndDispatch) {
    // file! takes make, to and path evaluation from url!, and those functions tell the two apart
    // by the type they receive. Mold and the file operations are its own, and the series actions
    // come from string!.
    EXPECT_EQ(datatype::action<A_MAKE>(TYPE_FILE), &url::make);
    EXPECT_EQ(datatype::action<A_TO>(TYPE_FILE), &url::to);
    EXPECT_EQ(datatype::action<A_EVAL_PATH>(TYPE_FILE), &url::eval_path);
    EXPECT_EQ(datatype::action<A_MOLD>(TYPE_FILE), &file::mold);
    EXPECT_EQ(datatype::action<A_READ>(TYPE_FILE), &file::read);
    EXPECT_EQ(datatype::action<A_DELETE>(TYPE_FILE), &file::remove_file);
    EXPECT_EQ(datatype::action<A_APPEND>(TYPE_FILE), &string::append);
    EXPECT_EQ(datatype::action<A_FORM>(TYPE_URL), &string::form);
    EXPECT_EQ(datatype::action<A_SWAP>(TYPE_URL), &string::swap);
    EXPECT_EQ(datatype::action<A_OPEN>(TYPE_URL), &url::open);
    // A null entry means the type does not support the action. Delete, query and rename are null
    // for url! although file! has them, so nothing may be inherited into these slots by accident.
    for (int slot : {A_RANDOM, A_REFLECT, A_SORT, A_TRIM, A_PUT, A_DELETE, A_QUERY, A_RENAME})
        EXPECT_EQ(datatype::entry(TYPE_URL, slot), nullptr) << slot;
    for (int slot : {A_RANDOM, A_SORT, A_TRIM, A_OPEN, A_UPDATE})
        EXPECT_EQ(datatype::entry(TYPE_FILE, slot), nullptr) << slot;
    EXPECT_STREQ(datatype::row(TYPE_FILE).name, "file!");
    EXPECT_STREQ(datatype::row(TYPE_URL).name, "url!");

    // The inherited string actions keep the type of a file.
    Cell f = file_of("dir/");
    Cell more = text("x.txt");
    actions::get<A_APPEND>(&f)(&f, &more, -1, false, 1, true);
    EXPECT_TRUE(f.is(TYPE_FILE));
    EXPECT_EQ(mold_text(f), "%dir/x.txt");
    // The string differs from the file in both letter case and type. Plain equality ignores both,
    // while strict equality must not.
    Cell s = text("DIR/X.TXT");
    EXPECT_TRUE(actions::compare(&f, &s, actions::EQUAL));
    EXPECT_FALSE(actions::compare(&f, &s, actions::STRICT_EQUAL));
}
