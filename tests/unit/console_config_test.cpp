// The console's configuration file: what a file's text gives (broken and
// foreign files included), the text written back, and the file kept in the
// cache folder across a load and a save.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/platform/files.hpp"
#include "console/config.hpp"
#include "foundation/platform/console_out.hpp"
#include "interp_fixtures.hpp"
#include "output_capture.hpp"

using namespace kro;
using namespace kro::testing_interp;

namespace {

std::string molded_cfg(std::string_view text) {
    gc::Rooted cfg(console_cfg::parse(text));
    return mold_text(cfg.cell, true, true);
}

TEST(ConsoleConfig, WhatAFileGives) {
    struct Case {
        const char* what;
        const char* text;
        const char* cfg;  // the configuration block, molded flat without brackets
    };
    const Case cases[] = {
        {"no file", "", "buffer-lines: 10000 history: []"},
        {"a file as written",
         "Kro [Purpose: \"Kro Console Configuration File\"]\nbuffer-lines: 500\nhistory: [\"b\" \"a\"]",
         "buffer-lines: 500 history: [\"b\" \"a\"]"},
        {"keys in another order and an extra key kept",
         "Kro [] history: [\"x\"] colour: 'green buffer-lines: 10",
         "history: [\"x\"] colour: 'green buffer-lines: 10"},
        {"a missing key is added", "Kro [] history: [\"x\"]", "history: [\"x\"] buffer-lines: 10000"},
        {"the header word in another case", "kro [] buffer-lines: 1", "buffer-lines: 1 history: []"},
        {"not valid source", "Kro [ history: [\"a\"", "buffer-lines: 10000 history: []"},
        {"a stray closing bracket", "Kro [] history: [\"a\"]]", "buffer-lines: 10000 history: []"},
        {"no header", "history: [\"a\"] buffer-lines: 3", "buffer-lines: 10000 history: []"},
        {"another script's header", "Other [] history: [\"a\"]", "buffer-lines: 10000 history: []"},
        {"the header word alone", "Kro", "buffer-lines: 10000 history: []"},
        {"a history that is no block", "Kro [] history: 42 buffer-lines: \"many\"",
         "history: [] buffer-lines: \"many\""},
        {"history entries that are not strings are dropped", "Kro [] history: [\"a\" 1 b [c] \"d\" #e]",
         "history: [\"a\" \"d\"] buffer-lines: 10000"},
        {"a key without a value at the end", "Kro [] buffer-lines: 7 history:", "buffer-lines: 7 history: []"},
        {"binary junk", "\x01\x02\xff\xfe Kro", "buffer-lines: 10000 history: []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(molded_cfg(c.text), c.cfg);
    }
}

// A long history that is mostly other values: the strings are kept, in their
// order, and the file is read in one pass over it.
TEST(ConsoleConfig, ALongHistoryOfOtherValuesKeepsItsStrings) {
    std::string text = "Kro [] history: [";
    for (int i = 0; i < 300000; i++) {
        text += std::to_string(i);
        text += i % 100000 == 7 ? " \"s" + std::to_string(i) + "\" " : " ";
    }
    text += "]";
    EXPECT_EQ(molded_cfg(text), "history: [\"s7\" \"s100007\" \"s200007\"] buffer-lines: 10000");
}

TEST(ConsoleConfig, TheTextWrittenLoadsBackTheSame) {
    const char* text =
        "Kro [] buffer-lines: 200 extra: [1 2 3] history: [\"print {a}\" \"say ^\"hi^\"\" "
        "\"two^/lines\" \"caf\u00E9 \u4E2D \U0001F600\" \"\"]";
    gc::Rooted cfg(console_cfg::parse(text));
    std::string written = console_cfg::render(cfg.get());
    EXPECT_EQ(written.rfind("Kro [\n    Purpose: \"Kro Console Configuration File\"\n]\n", 0), 0u) << written;
    EXPECT_NE(written.find("\nhistory: [\n    \"print {a}\"\n"), std::string::npos) << written;
    EXPECT_EQ(molded_cfg(written), mold_text(cfg.cell, true, true));
    EXPECT_EQ(console_cfg::render(gc::Rooted(console_cfg::parse(written)).get()), written);
}

// Numbers whose mold shows fewer digits than they hold are written whole, as
// save writes them.
TEST(ConsoleConfig, NumbersAreWrittenWithEveryDigit) {
    const char* kept = "[$1.23456 0:00:12.3456789 1.00000000000001% (1.0000001, 2) 1-Jan-2020/23:59:59.9999999]";
    gc::Rooted cfg(console_cfg::parse(std::string("Kro [] kept: ") + kept));
    std::string written = console_cfg::render(cfg.get());
    EXPECT_NE(written.find(std::string("\nkept: ") + kept + "\n"), std::string::npos) << written;
    EXPECT_EQ(mold_text(cfg.cell, true, true).find("$1.23456"), std::string::npos);  // plain mold still cuts
}

// A value the file held nested past the depth mold stops at is written all the
// same, text for text, so the history beside it is saved and the value kept.
TEST(ConsoleConfig, ValuesNestedPastMoldsDepthAreWrittenBack) {
    auto nest = [](const char* open, const char* inner, const char* close, int depth) {
        std::string t;
        for (int i = 0; i < depth; i++) t += open;
        t += inner;
        for (int i = 0; i < depth; i++) t += close;
        return t;
    };
    const std::string cases[] = {
        nest("[", "", "]", 499),       nest("[", "", "]", 501),         nest("[", "", "]", 1000),
        nest("[1 (", "x", ")]", 1500), nest("(a [", "\"s\"", "] b)", 3000), "[" + nest("[", "1", "]", 2000) + " [2]]",
    };
    for (const std::string& deep : cases) {
        SCOPED_TRACE(deep.substr(0, 12));
        std::string text = "Kro [] deep: " + deep + " history: [\"typed\"]";
        gc::Rooted cfg(console_cfg::parse(text));
        std::string written = console_cfg::render(cfg.get());
        EXPECT_NE(written.find("\ndeep: " + deep + "\nhistory: [\n    \"typed\"\n]"), std::string::npos)
            << written.substr(0, 200);
        EXPECT_EQ(console_cfg::render(gc::Rooted(console_cfg::parse(written)).get()), written);
    }
}

// The cache folder moved to a fresh temporary HOME (and system/options/cache
// pointed there too); the configuration is `cli-console-ctx/settings`, as the
// console's launch loads it and quit saves it.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() / ("kro-cfg-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        const char* old = std::getenv("HOME");
        saved_home = old ? old : "";
        ::setenv("HOME", home.c_str(), 1);
        saved_cache = run("system/options/cache");
        saved_history = run("zqc-history: system/console/history 'ok");
        run("system/options/cache: to file! \"" + home.string() + "/.kro/\" 'ok");
        dir = home / ".kro" / "Kro-Console";
        file = dir / "console-cfg.kro";
    }
    void TearDown() override {
        run("system/options/cache: " + saved_cache + " 'ok");
        run("system/console/history: zqc-history cli-console-ctx/settings/cfg: none 'ok");
        ::setenv("HOME", saved_home.c_str(), 1);
        std::filesystem::remove_all(home);
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string load_cfg() { return run("cli-console-ctx/settings/load-cfg"); }
    static std::string save_cfg() { return run("cli-console-ctx/settings/save-cfg"); }
    static std::string history() { return run("system/console/history"); }
    // The history block the editor works on.
    static Cell history_block() {
        run("zqc-typed: system/console/history 'ok");
        return global("zqc-typed");
    }

    std::filesystem::path home, dir, file;
    std::string saved_home, saved_cache, saved_history;
};

TEST_F(ConfigFile, TheSettingsObjectAsTheConsoleKeepsIt) {
    EXPECT_EQ(run("words-of cli-console-ctx/settings"), "[cfg-dir cfg-path cfg apply-cfg save-cfg load-cfg]");
    EXPECT_EQ(load_cfg(), "[]");  // apply-cfg's result: the history
    EXPECT_EQ(run("cli-console-ctx/settings/cfg-dir"), "%" + dir.string() + "/");
    EXPECT_EQ(run("cli-console-ctx/settings/cfg-path"), "%" + file.string());
    EXPECT_EQ(run("cli-console-ctx/settings/cfg"), "[buffer-lines: 10000 history: []]");
    // the history is the configuration's own block, not a copy
    EXPECT_EQ(run("same? system/console/history select cli-console-ctx/settings/cfg 'history"), "true");
    // apply-cfg takes whatever block the configuration holds now
    EXPECT_EQ(run("cli-console-ctx/settings/cfg: [history: [\"x\"]] cli-console-ctx/settings/apply-cfg "
                  "system/console/history"),
              "[\"x\"]");
    // a key set at language level is written and read back
    run("append cli-console-ctx/settings/cfg [theme: dark] 'ok");
    EXPECT_EQ(save_cfg(), "unset");
    EXPECT_EQ(read(file).find("buffer-lines"), std::string::npos);  // written as it was
    EXPECT_EQ(molded_cfg(read(file)), "history: [\"x\"] theme: dark buffer-lines: 10000");
    EXPECT_EQ(load_cfg(), "[\"x\"]");
    EXPECT_EQ(run("cli-console-ctx/settings/cfg"), "[history: [\"x\"] theme: dark buffer-lines: 10000]");
}

TEST_F(ConfigFile, FirstRunCreatesTheFolderAndQuitWritesTheLines) {
    load_cfg();
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(history(), "[]");
    {
        console_cfg::BlockHistory h(history_block());
        terminal::add_to_history(h, U"print 1", false);
        terminal::add_to_history(h, U"print 1", false);
        terminal::add_to_history(h, U"x: \u4E2D", false);
    }
    save_cfg();
    std::string text = read(file);
    EXPECT_NE(text.find("buffer-lines: 10000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("history: [\n    \"x: \u4E2D\"\n    \"print 1\"\n]"), std::string::npos) << text;

    // The next run reads them back, newest first.
    run("cli-console-ctx/settings/cfg: none system/console/history: copy [] 'ok");
    load_cfg();
    EXPECT_EQ(history(), "[\"x: \u4E2D\" \"print 1\"]");
    console_cfg::BlockHistory again(history_block());
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(again.entry(0), U"x: \u4E2D");
}

TEST_F(ConfigFile, TheNewest100LinesAreKept) {
    load_cfg();
    {
        console_cfg::BlockHistory h(history_block());
        for (int i = 1; i <= 150; i++)
            terminal::add_to_history(h, U"line " + std::u32string(1, U'0' + i % 10) + std::u32string(1, U'a' + i / 10),
                                     false);
        EXPECT_EQ(h.size(), 150u);
    }
    save_cfg();
    EXPECT_EQ(run("length? system/console/history"), "100");  // the history in memory is the same block
    load_cfg();
    console_cfg::BlockHistory back(history_block());
    ASSERT_EQ(back.size(), 100u);
    EXPECT_EQ(back.entry(0), U"line 0p");   // 150, the newest
    EXPECT_EQ(back.entry(99), U"line 1f");  // 51
}

TEST_F(ConfigFile, AnExtraKeyIsWrittenBackAndABrokenFileReplaced) {
    std::filesystem::create_directories(dir);
    std::ofstream(file) << "Kro [Purpose: \"mine\"]\ntheme: \"dark\"\nhistory: [\"old\"]\n";
    load_cfg();
    EXPECT_EQ(history(), "[\"old\"]");
    save_cfg();
    std::string text = read(file);
    EXPECT_NE(text.find("theme: \"dark\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Purpose: \"Kro Console Configuration File\""), std::string::npos) << text;

    std::ofstream(file) << "Kro [ history: [\"unclosed\n";
    load_cfg();
    EXPECT_EQ(history(), "[]");
    save_cfg();
    EXPECT_EQ(molded_cfg(read(file)), "buffer-lines: 10000 history: []");

    // A folder where the file should be: loading gives the defaults, saving fails.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    load_cfg();
    EXPECT_EQ(history(), "[]");
    EXPECT_EQ(save_cfg(), "error access/cannot-open");
    // quit's _save-cfg reports it and goes on
    test::CapturedOutput captured;
    EXPECT_EQ(run("_save-cfg"), "unset");
    console::flush();
    std::string out = captured.take();
    EXPECT_NE(out.find("*** Access Error: cannot open: "), std::string::npos) << out;
    EXPECT_NE(out.find("\n*** The console history was not saved.\n"), std::string::npos) << out;
}

TEST_F(ConfigFile, TheHistoryIsTheSetWordsValueNotAWordOfThatName) {
    // A word `history` ahead of the key (an extra key's value, a stray word)
    // is data: the history is the block after the set-word.
    std::filesystem::create_directories(dir);
    for (const char* text : {"Kro [] last: 'history history: [\"b\"]", "Kro [] history history: [\"b\"]",
                             "Kro [] note: history buffer-lines: 5 history: [\"b\"]"}) {
        SCOPED_TRACE(text);
        std::ofstream(file) << text;
        EXPECT_EQ(load_cfg(), "[\"b\"]");
        EXPECT_EQ(run("same? system/console/history select/case cli-console-ctx/settings/cfg quote history:"),
                  "true");
    }
    // A file whose only history word has no value gets an empty history.
    std::ofstream(file) << "Kro [] history";
    EXPECT_EQ(load_cfg(), "[]");
}

TEST_F(ConfigFile, BlocksAtAPositionAreTakenFromThere) {
    // The configuration and its history set at language level past their heads:
    // what lies from the position on is written, all of it.
    load_cfg();
    run("cli-console-ctx/settings/cfg: next [stray buffer-lines: 1 history: [\"a\"] theme: dark] 'ok");
    save_cfg();
    EXPECT_EQ(molded_cfg(read(file)), "buffer-lines: 1 history: [\"a\"] theme: dark");
    run("cli-console-ctx/settings/cfg: reduce [quote history: next [\"old\" \"b\" \"c\"]] 'ok");
    run("cli-console-ctx/settings/apply-cfg 'ok");
    console_cfg::BlockHistory h(history_block());
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h.entry(1), U"c");
    save_cfg();
    EXPECT_EQ(molded_cfg(read(file)), "history: [\"b\" \"c\"] buffer-lines: 10000");
}

TEST_F(ConfigFile, DeepValuesAreSavedOrLeftOutWithTheHistoryKept) {
    // Values put into the configuration nested past mold's depth are written
    // and load back the same; one whose text would not load back (past the
    // tokenizer's depth, or a path holding a block) is left out and named, and
    // the history and the other keys are saved all the same.
    struct Case {
        const char* what;
        const char* build;  // makes `m`
        const char* token;  // written once a level
        int levels;         // 0: left out
    };
    const Case cases[] = {
        {"maps", "m: make map! [a 1] loop 700 [m: make map! reduce [quote a m]]", "#[", 701},
        {"maps past mold", "m: make map! [a 1] loop 1500 [m: make map! reduce [quote a m]]", "#[", 1501},
        {"objects", "m: 1 loop 700 [m: make object! compose/only [a: (m) w: (to lit-word! \"w\")]]",
         "object!", 700},
        {"objects past mold", "m: 1 loop 1500 [m: make object! compose/only [a: (m)]]", "object!", 1500},
        {"hashes", "m: [] loop 700 [m: make hash! reduce [m]]", "hash!", 700},
        {"paths", "m: to path! [a] loop 700 [m: to path! reduce [m quote (1)]]", "/(1)", 700},
        {"paths past mold", "m: to path! [a] loop 1500 [m: to path! reduce [m quote (1)]]", "/(1)", 1500},
        {"blocks past the reader", "m: [] loop 10500 [m: reduce [m]]", "", 0},
        {"maps past the reader", "m: [] loop 5500 [m: reduce [make map! reduce ['k m]]]", "", 0},
        {"a path holding a block", "m: to path! reduce ['a [1]]", "", 0},
    };
    auto count = [](const std::string& text, const std::string& token) {
        int n = 0;
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) n++;
        return n;
    };
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file) << "Kro [] history: [\"old\"] theme: dark";
        load_cfg();
        run(std::string(c.build) + " zqc-deep: m 'ok");
        run("append cli-console-ctx/settings/cfg reduce [quote deep: zqc-deep quote after: 1] "
            "insert system/console/history \"typed\" 'ok");
        test::CapturedOutput captured;
        EXPECT_EQ(run("_save-cfg"), "unset");
        console::flush();
        std::string said = captured.take();
        load_cfg();
        EXPECT_EQ(history(), "[\"typed\" \"old\"]");
        EXPECT_EQ(run("select cli-console-ctx/settings/cfg quote theme:"), "dark");
        EXPECT_EQ(run("select cli-console-ctx/settings/cfg quote after:"), "1");
        if (c.levels == 0) {
            EXPECT_EQ(said, "*** Left out of the console configuration (its text would not load back): [deep:]\n");
            EXPECT_EQ(run("find cli-console-ctx/settings/cfg quote deep:"), "none");
            continue;
        }
        EXPECT_EQ(said, "");
        EXPECT_EQ(count(read(file), c.token), c.levels);
        // what loaded back is written again whole
        save_cfg();
        EXPECT_EQ(count(read(file), c.token), c.levels);
        if (c.levels < 1000) {
            // short enough for mold: the same text (an object or hash loads
            // back as its text: `make`, its type, its body)
            EXPECT_EQ(run("zqc-back: find/tail cli-console-ctx/settings/cfg quote deep: "
                          "zqc-n: either any [object? zqc-deep hash? zqc-deep] [3] [1] "
                          "(mold/only/flat copy/part zqc-back zqc-n) = mold/flat zqc-deep"),
                      "true");
        }
    }
}

TEST_F(ConfigFile, AFolderThatCannotBeMadeDoesNotStopLoading) {
    // The cache folder lies under a plain file: no folder can be made there.
    std::filesystem::path blocked = home / "plain-file";
    std::ofstream(blocked) << "x";
    run("system/options/cache: to file! \"" + blocked.string() + "/.kro/\" 'ok");
    load_cfg();
    EXPECT_EQ(history(), "[]");
    EXPECT_EQ(save_cfg(), "error access/cannot-open");
}

TEST_F(ConfigFile, AMissingHomeIsNotMade) {
    // HOME names a folder that is not there: loading gives the defaults and
    // saving fails (quit reports it), and neither makes the user's home; under
    // a home that is there, the cache folder and the configuration's are made
    std::filesystem::path gone = home / "gone";
    run("system/options/cache: to file! \"" + gone.string() + "/.kro/\" 'ok");
    EXPECT_EQ(load_cfg(), "[]");
    EXPECT_EQ(save_cfg(), "error access/cannot-open");
    EXPECT_FALSE(std::filesystem::exists(gone));
    std::filesystem::create_directories(gone);
    load_cfg();
    EXPECT_TRUE(std::filesystem::is_directory(gone / ".kro" / "Kro-Console"));
    EXPECT_EQ(save_cfg(), "unset");
    EXPECT_TRUE(std::filesystem::exists(gone / ".kro" / "Kro-Console" / "console-cfg.kro"));
}

TEST_F(ConfigFile, AFileThatCannotBeReadIsNeitherWaitedForNorReplaced) {
    std::filesystem::create_directories(dir);
    // a FIFO where the file should be: loading does not wait for a writer
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(load_cfg(), "[]");
    // nor is it replaced by a file, there or where a link to it leads (a link
    // to /dev/null would have /dev/null replaced)
    EXPECT_EQ(save_cfg(), "error access/cannot-open");
    EXPECT_TRUE(std::filesystem::is_fifo(file));
    std::filesystem::path elsewhere = home / "fifo";
    ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
    std::filesystem::remove(file);
    std::filesystem::create_symlink(elsewhere, file);
    EXPECT_EQ(load_cfg(), "[]");
    EXPECT_EQ(save_cfg(), "error access/cannot-open");
    EXPECT_TRUE(std::filesystem::is_fifo(elsewhere));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    std::filesystem::remove(file);
    // a file too large to read: its lines were never seen, so a save leaves it
    // as it was and says so
    std::ofstream(file) << "Kro [] history: [\"kept\"]";
    const std::uintmax_t too_large = (std::uintmax_t(64) << 20) + 1;
    std::filesystem::resize_file(file, too_large);
    EXPECT_EQ(load_cfg(), "[]");
    EXPECT_EQ(save_cfg(), "error access/cannot-open");
    EXPECT_EQ(std::filesystem::file_size(file), too_large);
    // once it is gone, the next save writes a new file
    std::filesystem::remove(file);
    EXPECT_EQ(save_cfg(), "unset");
    EXPECT_EQ(molded_cfg(read(file)), "buffer-lines: 10000 history: []");
}

namespace {
// A file system that reports a write's failure only when the file is closed.
int close_then_fail(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}
}  // namespace

TEST_F(ConfigFile, ASaveThatFailsAtCloseLeavesTheFileAsItWas) {
    std::filesystem::create_directories(dir);
    std::ofstream(file) << "Kro [] history: [\"kept\"]";
    EXPECT_EQ(load_cfg(), "[\"kept\"]");
    platform::files::set_close_call(&close_then_fail);
    std::string saved = save_cfg();
    platform::files::set_close_call(nullptr);
    EXPECT_EQ(saved, "error access/cannot-open");
    EXPECT_EQ(read(file), "Kro [] history: [\"kept\"]");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path() != file;
    EXPECT_EQ(entries, 0u);  // no half-written file left beside it
}

TEST_F(ConfigFile, ASaveKeepsTheFilesLinkAndPermissions) {
    // The file kept elsewhere and linked into the folder (by a relative link,
    // and by one whose file is not there yet): a save writes where the link
    // leads and leaves the link in place.
    std::filesystem::create_directories(dir);
    std::filesystem::path kept = home / "dotfiles" / "console-cfg.kro";
    std::filesystem::create_directories(kept.parent_path());
    std::ofstream(kept) << "Kro [] history: [\"linked\"]";
    struct Link {
        const char* what;
        std::filesystem::path to;
    };
    const Link links[] = {
        {"absolute", kept},
        {"relative", std::filesystem::path("../../dotfiles/console-cfg.kro")},
    };
    for (const Link& l : links) {
        SCOPED_TRACE(l.what);
        std::filesystem::remove(file);
        std::filesystem::create_symlink(l.to, file);
        EXPECT_EQ(load_cfg(), "[\"linked\"]");
        run("insert system/console/history \"new\" 'ok");
        EXPECT_EQ(save_cfg(), "unset");
        EXPECT_TRUE(std::filesystem::is_symlink(file));
        EXPECT_EQ(molded_cfg(read(kept)), "history: [\"new\" \"linked\"] buffer-lines: 10000");
        std::ofstream(kept) << "Kro [] history: [\"linked\"]";
    }
    std::filesystem::remove(kept);
    EXPECT_EQ(save_cfg(), "unset");
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_NE(read(kept).find("history"), std::string::npos);

    // A file the user made private (its lines may hold secrets) stays private.
    std::filesystem::remove(file);
    std::ofstream(file) << "Kro [] history: [\"secret\"]";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    load_cfg();
    EXPECT_EQ(save_cfg(), "unset");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(molded_cfg(read(file)), "history: [\"secret\"] buffer-lines: 10000");
}

TEST_F(ConfigFile, ACacheFolderNamedByBytesThatAreNotUtf8IsTheOneUsed) {
    // A home whose name is not UTF-8 (its byte stands as U+DCFF in the file!
    // value): the file is read and written there, not in a folder of another
    // name made beside it.
    std::filesystem::path raw = home / "h\xFF";
    std::filesystem::path raw_file = raw / ".kro" / "Kro-Console" / "console-cfg.kro";
    std::filesystem::create_directories(raw_file.parent_path());
    std::ofstream(raw_file) << "Kro [] history: [\"seeded\"]";
    run("system/options/cache: to file! rejoin [\"" + home.string() + "/h\" #\"^(DCFF)\" \"/.kro/\"] 'ok");
    EXPECT_EQ(load_cfg(), "[\"seeded\"]");
    run("insert system/console/history \"new\" 'ok");
    EXPECT_EQ(save_cfg(), "unset");
    EXPECT_EQ(molded_cfg(read(raw_file)), "history: [\"new\" \"seeded\"] buffer-lines: 10000");
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(home)) made.push_back(entry.path().filename());
    EXPECT_EQ(made, std::vector<std::string>{"h\xFF"});
}

TEST_F(ConfigFile, ARelativeCacheFolderIsTheOneOfTheFolderAtStart) {
    // HOME given as a relative name: the file stays where the start-up read it,
    // whatever folder the session has moved to by the time it quits
    std::filesystem::create_directories(home / "elsewhere");
    std::filesystem::path kept = home / "rel" / ".kro" / "Kro-Console" / "console-cfg.kro";
    std::filesystem::create_directories(kept.parent_path());
    std::ofstream(kept) << "Kro [] history: [\"seeded\"]";
    std::string saved_dir = run("what-dir");
    run("change-dir to file! \"" + home.string() + "/\" system/options/cache: %rel/.kro/ 'ok");
    EXPECT_EQ(load_cfg(), "[\"seeded\"]");
    EXPECT_EQ(run("cli-console-ctx/settings/cfg-path"), "%" + kept.string());
    run("change-dir %elsewhere/ insert system/console/history \"typed\" 'ok");
    EXPECT_EQ(save_cfg(), "unset");
    run("change-dir " + saved_dir + " 'ok");
    EXPECT_EQ(molded_cfg(read(kept)), "history: [\"typed\" \"seeded\"] buffer-lines: 10000");
    EXPECT_FALSE(std::filesystem::exists(home / "elsewhere" / "rel"));
}

TEST_F(ConfigFile, TheLanguageSavesThroughSaveCfgAndSeesTheHistory) {
    std::filesystem::create_directories(dir);
    std::ofstream(file) << "Kro [] history: [\"typed\"]";
    load_cfg();
    EXPECT_EQ(run("_save-cfg"), "unset");
    EXPECT_EQ(molded_cfg(read(file)), "history: [\"typed\"] buffer-lines: 10000");
    EXPECT_EQ(run("insert system/console/history \"more\" system/console/history"), "[\"more\" \"typed\"]");
    EXPECT_EQ(run("select cli-console-ctx/settings/cfg 'history"), "[\"more\" \"typed\"]");
    // A history block given to the console after the file was read: its
    // lines are saved before the ones read, and it holds them all from then on.
    run("system/console/history: [\"late\"] 'ok");
    save_cfg();
    EXPECT_EQ(molded_cfg(read(file)), "history: [\"late\" \"more\" \"typed\"] buffer-lines: 10000");
    EXPECT_EQ(run("select cli-console-ctx/settings/cfg 'history"), "[\"late\" \"more\" \"typed\"]");
}

}  // namespace
