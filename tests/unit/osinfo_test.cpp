// OS information from uname and os-release, the environment as a list (checked
// against what a child process sees), setting and removing variables, and the
// command line rebuilt from the arguments.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/platform/os.hpp"
#include "foundation/platform/osinfo.hpp"
#include "foundation/platform/process.hpp"

using namespace kro;
namespace os = kro::platform::os;
namespace call = kro::platform::call;

namespace {

// Runs one command to its end and answers what it wrote, trailing newline included. A non-zero
// result from call::run gives the text "<failed>" instead, which callers have to tell apart from
// real output. With shell false the command goes to call::run without a shell around it.
std::string shell_output(const std::string& command, bool shell = true) {
    std::vector<uint8_t> out;
    call::Options o;
    o.command = command;
    o.shell = shell;
    o.output = call::Stream::bytes_out(out);
    return call::run(o) == 0 ? std::string(out.begin(), out.end()) : "<failed>";
}

// get_env answers the value's length, so a result that does not fit the 256 bytes counts as
// "<unset>", and so does an empty value, because n must be above 0. A variable set to "" therefore
// has to be checked through the list, not through this helper.
std::string env_value(const char* name) {
    char buf[256];
    int32_t n = platform::get_env(name, buf, sizeof buf);
    return n > 0 && n < int32_t(sizeof buf) ? std::string(buf, size_t(n)) : "<unset>";
}

}  // namespace

TEST(OsInfo, ArchitectureNames) {
    struct Case {
        const char* machine;
        const char* arch;
    };
    // Names are matched whole: i386 and i686 give "x86-32", yet i786 falls to "Unknown" like an
    // empty string does.
    const Case cases[] = {{"x86_64", "x86-64"}, {"i686", "x86-32"},  {"i386", "x86-32"}, {"aarch64", "ARM64"},
                          {"armv7l", "ARM"},    {"ia64", "IA-64"},   {"riscv64", "Unknown"},
                          {"i786", "Unknown"},  {"", "Unknown"}};
    for (const Case& c : cases) EXPECT_EQ(os::arch_name(c.machine), c.arch) << c.machine;
}

TEST(OsInfo, KernelRelease) {
    struct Case {
        const char* release;
        int32_t major, minor, patch, build;
    };
    // The build is the number right after the hyphen: "-18-amd64" gives 18, while "-rc1" and
    // "-microsoft" do not begin with a digit and give 0. Parts that are absent read as 0, and a
    // number too big for int32_t stops at INT32_MAX instead of wrapping.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0, 18},
        {"5.15.0-91-generic", 5, 15, 0, 91},
        {"4.9.337", 4, 9, 337, 0},
        {"4.19.128-microsoft-standard", 4, 19, 128, 0},
        {"6.8.0-rc1", 6, 8, 0, 0},
        {"3.10", 3, 10, 0, 0},
        {"", 0, 0, 0, 0},
        {"99999999999.1.2-7", INT32_MAX, 1, 2, 7},
    };
    for (const Case& c : cases) {
        os::Info i;
        i.build = 55;  // stale values must not survive
        os::parse_release(c.release, i);
        // Comparing all four numbers as one vector makes a failure print the whole version.
        EXPECT_EQ((std::vector<int32_t>{i.major, i.minor, i.patch, i.build}),
                  (std::vector<int32_t>{c.major, c.minor, c.patch, c.build}))
            << c.release;
    }
}

TEST(OsInfo, VersionBytesStopAt255) {
    struct Case {
        const char* release;
        std::array<int32_t, 3> bytes;
    } cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"4.9.337", {4, 9, 255}},  // not 4.9.81, an older release
        {"4.14.256", {4, 14, 255}},
        {"4.14.255", {4, 14, 255}},
        {"99999999999.300.2", {255, 255, 2}},
    };
    // Each number is capped on its own. Cut to its low byte, 337 would become 81, which would sort
    // below 4.9.255. The last case is capped twice: parsing stops 99999999999 at INT32_MAX, and
    // version_bytes then brings that down to 255, with the final 2 left alone.
    for (const Case& c : cases) {
        os::Info i;
        os::parse_release(c.release, i);
        EXPECT_EQ(os::version_bytes(i), c.bytes) << c.release;
    }
}

TEST(OsInfo, OsReleaseName) {
    struct Case {
        const char* text;
        const char* name;
    };
    // PRETTY_NAME wins even when NAME comes first in the text, and NAME serves when it is absent.
    // Single quotes keep $x literally; in double quotes the backslash before a quote, a backslash
    // or a dollar sign is dropped. A carriage return at the line's end is not part of the value,
    // and a commented line does not count.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Plain\nVERSION=1\n", "Plain"},
        {"PRETTY_NAME='Single Quoted $x'\n", "Single Quoted $x"},
        {"PRETTY_NAME=\"A \\\"B\\\" \\\\ \\$C\"\r\n", "A \"B\" \\ $C"},
        {"# PRETTY_NAME=commented\nID=x\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(os::os_release_name(c.text), c.name) << c.text;
}

TEST(OsInfo, ThisMachine) {
    os::Info i = os::info();
    utsname u;
    ASSERT_EQ(::uname(&u), 0);
    // On other machines the expected value is i.arch itself, so this checks the mapping on x86_64
    // only; elsewhere the next line still asks for some name.
    EXPECT_EQ(i.arch, std::string(u.machine) == "x86_64" ? "x86-64" : i.arch);
    EXPECT_NE(i.arch, "");
    // The version is the head of the release that uname(1) prints.
    std::string release = shell_output("uname -r");
    std::string head = std::to_string(i.major) + "." + std::to_string(i.minor) + "." + std::to_string(i.patch);
    // rfind from position 0 can match only at the start, so a suffix such as "-18-amd64" and the
    // newline after it do not matter.
    EXPECT_EQ(release.rfind(head, 0), 0u) << release;
    EXPECT_GE(i.major, 3);
    // The name is what the system's own shell reads from os-release.
    std::string pretty = shell_output(". /etc/os-release 2>/dev/null && printf %s \"$PRETTY_NAME\"");
    // The shell command fails when os-release cannot be read and prints nothing when PRETTY_NAME
    // is missing; the name is then "Linux".
    EXPECT_EQ(i.name, pretty.empty() || pretty == "<failed>" ? "Linux" : pretty);
}

TEST(Environment, SplitEntries) {
    using P = std::pair<std::string, std::string>;
    // The search for the separator skips the first character, so a name may itself begin with "=".
    // After that the first "=" splits: "A=b=c" gives "b=c" as the value. An entry without a
    // separator is all name.
    EXPECT_EQ(os::split_env_entry("=C:=C:\\"), (P{"=C:", "C:\\"}));
    EXPECT_EQ(os::split_env_entry("A=b=c"), (P{"A", "b=c"}));
    EXPECT_EQ(os::split_env_entry("A="), (P{"A", ""}));
    EXPECT_EQ(os::split_env_entry("NOEQ"), (P{"NOEQ", ""}));
    EXPECT_EQ(os::split_env_entry("="), (P{"=", ""}));
}

TEST(Environment, GetSetUnsetAndList) {
    // Reads the environment anew at each call, so it shows the changes made since the last one.
    auto listed = [] {
        std::map<std::string, std::string> m;
        for (auto& [k, v] : os::environment()) m[k] = v;
        return m;
    };
    ASSERT_TRUE(platform::set_env("KRO_ENV_TEST", "x=y z"));
    ASSERT_TRUE(platform::set_env("kro_env_test", "lower"));  // a different variable
    EXPECT_EQ(env_value("KRO_ENV_TEST"), "x=y z");
    EXPECT_EQ(env_value("kro_env_test"), "lower");
    auto m = listed();
    EXPECT_EQ(m["KRO_ENV_TEST"], "x=y z");
    EXPECT_EQ(m["kro_env_test"], "lower");

    ASSERT_TRUE(platform::set_env("KRO_ENV_TEST", ""));
    // at() throws for a missing key, where operator[] would quietly make an empty string and hide
    // that the variable is gone.
    EXPECT_EQ(listed().at("KRO_ENV_TEST"), "");  // set, to nothing
    EXPECT_TRUE(platform::set_env("KRO_ENV_TEST", nullptr));
    // Removal is told apart from an empty value by -1; no buffer is needed to ask.
    EXPECT_EQ(platform::get_env("KRO_ENV_TEST", nullptr, 0), -1);
    m = listed();
    EXPECT_EQ(m.count("KRO_ENV_TEST"), 0u);
    EXPECT_EQ(m["kro_env_test"], "lower");
    // A name holding "=" could not be split back from its entry, so it is refused.
    EXPECT_FALSE(platform::set_env("BAD=NAME", "v"));
    platform::set_env("kro_env_test", nullptr);

    // Every variable, as a child process sees the environment.
    ASSERT_TRUE(platform::set_env("KRO_ENV_MULTI", "two\nlines"));
    std::string env0 = shell_output("env -0", false);  // no shell in between to add its own
    std::vector<std::pair<std::string, std::string>> child;
    // Entries are ended by a zero byte, not a newline, so the two-line value stays one entry. A
    // last entry without its zero byte runs to the end of the output.
    for (size_t at = 0; at < env0.size();) {
        size_t end = env0.find('\0', at);
        if (end == std::string::npos) end = env0.size();
        child.push_back(os::split_env_entry(std::string_view(env0).substr(at, end - at)));
        at = end + 1;
    }
    auto ours = os::environment();
    // The order of the variables is not under test, so both lists are sorted; comparing them still
    // catches a missing, extra or repeated entry.
    std::sort(child.begin(), child.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, child);
    EXPECT_NE(std::find(ours.begin(), ours.end(), std::make_pair(std::string("KRO_ENV_MULTI"), std::string("two\nlines"))),
              ours.end());
    platform::set_env("KRO_ENV_MULTI", nullptr);
}

TEST(CommandLine, RebuiltSoThatItSplitsBack) {
    // Only the arguments that are empty or hold a space or tab need quotes; without them "" would
    // vanish and "my file.kro" would split in two.
    const char* args[] = {"/usr/bin/kro", "my file.kro", "-v", "", "tab\there", "plain"};
    std::string line = os::command_line(6, args);
    EXPECT_EQ(line, "/usr/bin/kro \"my file.kro\" -v \"\" \"tab\there\" plain");
    EXPECT_EQ(call::split_command_line(line),
              (std::vector<std::string>{"/usr/bin/kro", "my file.kro", "-v", "", "tab\there", "plain"}));
    // With a count of 0 the array may be null.
    EXPECT_EQ(os::command_line(0, nullptr), "");
}
