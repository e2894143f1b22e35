// Runtime initialisation and the boot program, seen from C++ and from the
// running executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console_process.hpp"
#include "interp_fixtures.hpp"
#include "output_capture.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "foundation/runtime.hpp"
#include "interpreter/boot.hpp"
#include "interpreter/routines.hpp"
#include "temp_dir.hpp"

using namespace kro;

namespace {

TEST(RuntimeInit, RootBlockStartsWithTheStacksThenTheWordCopies) {
    ASSERT_GE(block::length(&runtime::root), 4);
    EXPECT_EQ(block::at(&runtime::root, 0)->data2, runtime::data_stack_block.data2);
    EXPECT_EQ(block::at(&runtime::root, 1)->data2, runtime::call_stack_block.data2);
    EXPECT_EQ(block::at(&runtime::root, 2)->data2, runtime::symbol_block.data2);
    EXPECT_TRUE(block::at(&runtime::root, 3)->is(TYPE_WORD));
}

TEST(RuntimeInit, RuntimeSymbolsInTheirOrder) {
    struct Case {
        int32_t index;
        const char* name;
    } cases[] = {{0, "spec"}, {15, "Linux"}, {38, "|"}, {112, "no-trace"}};
    for (const Case& c : cases) EXPECT_EQ(symbol::name(runtime::runtime_symbol(c.index)), c.name) << c.index;
    EXPECT_EQ(runtime::runtime_symbol(113), 0);
    EXPECT_EQ(runtime::runtime_symbol(-1), 0);
}

TEST(RuntimeInit, BootHasEndedAndTheRoutineMakerIsGone) {
    EXPECT_FALSE(boot::running());
    EXPECT_TRUE(context::get_global(symbol::make("make-routine"))->is(TYPE_UNSET));
    EXPECT_TRUE(context::get_global(symbol::make("system"))->is(TYPE_OBJECT));
}

TEST(Routines, RegistryNamesEveryBodyOnce) {
    EXPECT_GT(routines::code_of("as-color"), 0);
    EXPECT_EQ(routines::code_of("as-color"), routines::code_of("as-color"));
    EXPECT_EQ(routines::code_of("no-such-routine"), 0);
}

TEST(MemoryReport, PrintsEachClassThenTheBigAllocations) {
    test::CapturedOutput out;
    EXPECT_EQ(testing_interp::run("show-memory-stats [[[1 2 3] [4 5 6]] [] [7 8] 10 20]"), "unset");
    EXPECT_EQ(out.take(),
              "\n"
              "[ Nodes  ] -- Free ----- Used ----- Total --\n"
              "   1:            1          2           3\n"
              "   2:            4          5           6\n"
              "  --\n"
              "  Used     :  7 nodes\n"
              "  Allocated:  9 nodes\n"
              "\n"
              "[ Series ] -- Free ----- Used ----- Total --\n"
              "               -           -            -\n"  // a printed block: spaced
              "  --\n"
              "  Used     :  0 bytes\n"
              "  Allocated:  0 bytes\n"
              "\n"
              "[ Big    ]\n"
              "   1:            7\n"
              "   2:            8\n"
              "  --\n"
              "  Allocated:  15 bytes\n"
              "--\n"
              "Total allocated from OS (virtual):        10 \n"
              "Total allocated on heap (malloc):        20 \n"
              "\n");
    EXPECT_EQ(testing_interp::run("stats/show"), "unset");
    EXPECT_NE(out.take().find("[ Big    ]"), std::string::npos);
}

TEST(LexerTracer, OneLinePerEventAndAnErrorIsPassedOver) {
    test::CapturedOutput out;
    EXPECT_EQ(testing_interp::run("system/lexer/tracer 'load {ab} integer! 1 12"), "true");
    EXPECT_EQ(out.take(), "LOAD     integer!     12           1    \"ab\"\n");
    EXPECT_EQ(testing_interp::run("system/lexer/tracer 'error {abcdefghijklmnopqrstu} none 3 2x3"), "false");
    EXPECT_EQ(out.take(), "ERROR    none         2x3          3    \"abcdefghijklmno\n");
    // an error event makes the scan go on one character further instead of raising
    EXPECT_EQ(testing_interp::run("block? transcode/trace {1 2} :system/lexer/tracer"), "true");
    EXPECT_NE(out.take().find("LOAD"), std::string::npos);
}

// The executable: the command line reaches system/options, quit-return sets
// the exit status.
class BootProcess : public testing::Test {
protected:
    test::TempDir home;
    test::TempDir dir;

    test::Outcome run_script(const std::string& body, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
        std::string path = dir / "script.kro";
        std::ofstream(path) << "Kro []\n" << body << "\n";
        std::vector<std::string> all{path};
        all.insert(all.end(), args.begin(), args.end());
        return test::run_piped(all, "", home.path(), dir.path(), env);
    }
};

TEST_F(BootProcess, CommandLineReachesTheOptions) {
    // each argument as the process received it: blanks and double quotes inside one included
    struct Case {
        std::vector<std::string> args;
        const char* molded;
    } cases[] = {
        {{"a", "b c"}, "[\"a\" \"b c\"]"},
        {{"a\"b", "c"}, "[{a\"b} \"c\"]"},
        {{"\"a b\"", "", "c\"d e\""}, "[{\"a b\"} \"\" {c\"d e\"}]"},
    };
    for (const Case& c : cases) {
        test::Outcome o = run_script("print mold string? system/options/boot print mold system/options/args", c.args);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, std::string("true\n") + c.molded + "\n") << c.molded;
    }
}

TEST_F(BootProcess, StartUpValuesFollowTheProcess) {
    test::Outcome o = run_script(
        "print reflect make object! [a: 1] 'class "  // the first class id of the run
        "print system/options/cache = append to file! get-env \"HOME\" %/.kro/ "
        "print system/options/path = get-current-dir "
        "print string? system/options/boot",
        {});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "1000001\ntrue\ntrue\ntrue\n");
    // an empty HOME counts as unset; HOME is taken as it is spelt, a relative
    // one from the folder the run starts in
    struct Case {
        std::string home;
        std::string cache;
    } cases[] = {{"HOME=", "%/tmp/.kro/"},
                 {"HOME=/h/x y", "%\"/h/x y/.kro/\""},
                 {"HOME=/h/", "%/h//.kro/"},
                 {"HOME=rel", "%" + dir.path() + "/rel/.kro/"},
                 {"HOME=/\xc3\xa9", "%/\xc3\xa9/.kro/"}};
    for (const Case& c : cases) {
        o = run_script("print mold system/options/cache", {}, {c.home});
        EXPECT_EQ(o.out, c.cache + "\n") << c.home;
    }
}

TEST_F(BootProcess, ARelativeHomesCacheStaysWithTheFolderAtStart) {
    // after a change of folder the remote-file cache is still the one of the
    // folder the run started in, not a new one under the folder moved to
    test::Outcome o = run_script(
        "change-dir make-dir %sub/\n"
        "p: path-thru http://example.com/a.txt\n"
        "print [mold system/options/thru-cache exists? system/options/thru-cache exists? %rel/]\n"
        "print none? find/match p system/options/thru-cache",
        {}, {"HOME=rel"});
    EXPECT_EQ(o.status, 0) << o.out;
    std::string cache = dir.path() + "/rel/.kro/cache/";
    EXPECT_EQ(o.out, "%" + cache + " true false\nfalse\n");
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sub/rel"));
}

// Linux names may hold a colon or a backslash: the folder, the home and the
// script named on the command line keep them, and nothing goes astray.
TEST_F(BootProcess, LocalNamesWithColonsAndBackslashesStayWhole) {
    std::filesystem::path odd = std::filesystem::path(dir.path()) / "a:b\\c";
    std::filesystem::create_directory(odd);
    std::ofstream(odd / "s:1.kro") << "Kro []\n"
                                     "print mold system/options/path "
                                     "print mold system/options/cache "
                                     "print mold system/options/script "
                                     "write %out.txt {x} print exists? system/options/path/out.txt\n";
    test::Outcome o = test::run_piped({"s:1.kro"}, "", odd.string(), odd.string());
    EXPECT_EQ(o.status, 0) << o.out;
    std::string p = odd.string() + "/";
    EXPECT_EQ(o.out, "%\"" + p + "\"\n%\"" + p + ".kro/\"\n%\"s:1.kro\"\ntrue\n");
}

// A name that is not UTF-8 (bytes of another encoding, a cut sequence, an
// overlong one) reaches its file again from a listing: read, written and
// deleted, with no other file made on the way (a byte read as Latin-1 named
// another file, which writes created).
TEST_F(BootProcess, ListedNamesThatAreNotUtf8ReachTheirFiles) {
    test::TempDir d;
    const std::vector<std::string> names{"\xff\xfen", "caf\xc3\xa9", "\xc0\xafx", "\xed\xa0\x80s", "a\xe2\x82"};
    for (const std::string& n : names) std::ofstream(d / n) << "old";
    std::ofstream(d / "s.kro") << "Kro []\n"
                                  "files: exclude read %./ [%s.kro]\n"
                                  "print length? files\n"
                                  "foreach f files [print [read f exists? f] write f {new}]\n"
                                  "print length? read %./\n"
                                  "foreach f files [delete f]\n"
                                  "print mold read %./\n";
    test::TempDir home;
    test::Outcome o = test::run_piped({"s.kro"}, "", home.path(), d.path());
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "5\nold true\nold true\nold true\nold true\nold true\n6\n[%s.kro]\n");

    // the same for a script's folder, its arguments and the environment
    std::filesystem::create_directory(d / "d\xe9j");
    std::ofstream(d / "d\xe9j/t.kro") << "Kro []\n"
                                        "write %f.txt {x} d: what-dir change-dir %..\n"
                                        "print [read rejoin [d %f.txt] exists? d]\n"
                                        "print [exists? to-file first system/options/args exists? to-file get-env {F}]\n";
    std::ofstream(d / "\xfe") << "";
    o = test::run_piped({"d\xe9j/t.kro", "\xfe"}, "", home.path(), d.path(), {"F=" + d.path() + "/\xfe"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "x true\ntrue true\n");
}

// HTTP, digests and the image codecs open their libraries when a program
// first needs them: a process that never does has none of them loaded.
TEST_F(BootProcess, OptionalLibrariesOpenOnFirstUse) {
    test::Outcome o = run_script(
        "loaded: does [maps: read %/proc/self/maps "
        "remove-each n copy [\"libcurl\" \"libcrypto\" \"libpng\" \"libjpeg\" \"libgif\" \"libtiff\"] "
        "[not find maps n]] "
        "print mold loaded "
        "checksum \"abc\" 'sha256  save/as copy #{} make image! 2x2 'png "
        "print mold loaded",
        {});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "[]\n[\"libcrypto\" \"libpng\"]\n");
}

// A library the system lacks is an error of the call that needs it, naming
// the library; everything else goes on working. (An empty file in the
// loader's search path stands for a library that cannot be opened.)
TEST_F(BootProcess, MissingLibraryIsAnErrorNamingIt) {
    test::TempDir libs;
    for (const char* name :
         {"libcurl.so.4", "libcrypto.so.3", "libpng16.so.16", "libjpeg.so.62", "libgif.so.7", "libtiff.so.6"})
        std::ofstream(libs / name).flush();
    std::vector<std::string> env{"LD_LIBRARY_PATH=" + libs.path()};
    test::Outcome o = run_script(
        "img: make image! 2x2 "
        "foreach code [[checksum \"abc\" 'sha256] [save/as copy #{} img 'png] [save/as copy #{} img 'jpeg] "
        "[save/as copy #{} img 'gif] [save/as copy #{} img 'tiff] [load/as #{89504E470D0A1A0A} 'png] "
        "[read http://127.0.0.1:1/] [checksum \"abc\" 'sha256] [checksum \"abc\" 'crc32] [save/as copy #{} img 'bmp]] "
        "[e: try code print either error? e [[e/id mold e/arg1]] [type? e]]",
        {}, env);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out,
              "not-here %libcrypto.so.3\nnot-here %libpng16.so.16\nnot-here %libjpeg.so.62\n"
              "not-here %libgif.so.7\nnot-here %libtiff.so.6\nnot-here %libpng16.so.16\n"
              "not-here %libcurl.so.4\nnot-here %libcrypto.so.3\ninteger\nbinary\n");
    o = run_script("checksum \"abc\" 'md5", {}, env);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("*** Internal Error: %libcrypto.so.3 not supported on your system\n*** Where: checksum\n"),
              std::string::npos)
        << o.out;
}

// Started in a folder removed before the start, the process has no name for
// its current folder: relative names still resolve there, through the script's
// folder and through clean-path (whose ".." once fell on the root instead).
TEST_F(BootProcess, AStartInARemovedFolderResolvesRelativeNamesThere) {
    std::filesystem::create_directory(dir / "gone");
    std::ofstream(dir / "data.txt") << "here";
    std::ofstream(dir / "s.kro") << "Kro []\nprint what-dir print read %data.txt\n";
    std::string gone = dir / "gone";
    auto run = [&](const std::vector<std::string>& args, const std::string& input) {
        return test::run_piped(args, input, home.path(), gone, {}, true);
    };
    test::Outcome o = run({"../s.kro"}, "");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, dir.path() + "/\nhere\n");
    std::filesystem::create_directory(gone);
    o = run({}, "print read clean-path %../data.txt\nprint clean-path %../x/../y\n"
                "change-dir %../ print read %data.txt\n");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("\nhere\n../x/../y\nhere\n"), std::string::npos) << o.out;
}

TEST_F(BootProcess, QuitReturnEndsWithTheStatus) {
    test::Outcome o = run_script("print 1 quit-return 7 print 2", {});
    EXPECT_EQ(o.status, 7);
    EXPECT_EQ(o.out, "1\n");
}

}  // namespace
