/*
 * Reads and writes the X clipboard by running the xclip program as a child process, once for each
 * question or transfer. A read first asks for the list of offered targets, picks one in a fixed
 * preference (text, then file lists, then images) and fetches it with a second run. A write hands
 * bytes to xclip under one target and then reads them back until they match. The remaining helpers
 * convert between those bytes and what callers use: text encodings are settled as UTF-8, and file
 * paths travel as percent-escaped file URIs.
 */
#include "foundation/platform/clipboard_x.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "foundation/platform/process.hpp"
#include "foundation/platform/sandbox.hpp"

namespace kro::platform::clipboard {

namespace {

constexpr const char* EMPTY_TARGET = "application/x-kro-empty";
constexpr int CONFIRM_TRIES = 100;
// In microseconds: 100 tries with a pause of 10,000 each make one second of sleeping, on top of
// the time the xclip runs take.
constexpr useconds_t CONFIRM_PAUSE_US = 10000;

std::vector<std::string> xclip_args(std::initializer_list<const char*> more) {
    std::vector<std::string> a{"xclip", "-selection", "clipboard"};
    for (const char* m : more) a.emplace_back(m);
    return a;
}

// The status stays -1 until call::run has answered, and cannot_reach_display counts any negative
// status as a failure to reach the clipboard. truncated speaks for the output alone, not for the
// error text.
struct Ran {
    int32_t status = -1;
    std::vector<uint8_t> out, err;
    bool truncated = false;
};

// Runs xclip, feeding it the bytes; its output and error are captured when
// asked for, else dropped: a writing xclip stays behind to serve the
// selection, and a pipe it inherited would never reach its end.
Ran run(std::vector<std::string> argv, const std::string* input, bool capture) {
    Ran r;
    call::Options o;
    o.argv = std::move(argv);
    o.wait = true;
    o.capture_limit = READ_LIMIT;
    o.input = input ? call::Stream::bytes_in(reinterpret_cast<const uint8_t*>(input->data()), input->size())
                    : call::Stream::file("/dev/null");
    // The capture streams are given r's own vectors, so r has to stay in place until call::run
    // returns.
    o.output = capture ? call::Stream::bytes_out(r.out) : call::Stream::file("/dev/null");
    o.error = capture ? call::Stream::bytes_out(r.err) : call::Stream::file("/dev/null");
    r.status = call::run(o);
    r.truncated = o.output.truncated;
    return r;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Tells a failed xclip run apart by its error text, so it needs a run made with capture on;
// without it err is empty and only a negative status counts.
bool cannot_reach_display(const Ran& r) {
    std::string e = text(r.err);
    return r.status < 0 || e.find("display") != std::string::npos || e.find("Display") != std::string::npos;
}

// Splits at line feeds, strips one trailing carriage return and drops empty lines, so "a\r\n\r\nb"
// gives "a" and "b". Callers may therefore look at the first character of a line without a length
// check.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        std::string line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// xclip hands the selection to a background copy of itself, which may take
// ownership only after the call returns: the write counts once the clipboard
// serves the bytes under the target (at most about a second later).
bool write(const char* target, const std::string& bytes) {
    KRO_SANDBOX_DENY(false);
    Ran r = run(xclip_args({"-i", "-t", target}), &bytes, false);
    if (r.status != 0) return false;
    for (int i = 0; i < CONFIRM_TRIES; i++) {
        Ran back = run(xclip_args({"-o", "-t", target}), nullptr, true);
        // The whole content is compared, since a previous owner may still be serving other bytes
        // under the same target; a truncated read can't confirm anything.
        if (back.status == 0 && !back.truncated && text(back.out) == bytes) return true;
        ::usleep(CONFIRM_PAUSE_US);
    }
    return false;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The slash passes unescaped so that a path keeps its separators in the URI. Bytes from 0x80 up
// fail every test, so UTF-8 names are escaped byte by byte.
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

bool x_available() {
    KRO_SANDBOX_DENY(false);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty entry in PATH, such as a leading, trailing or doubled colon leaves, stands for
        // the current directory.
        if (dir.empty()) dir = ".";
        if (::access((dir + "/xclip").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

Content x_read() {
    KRO_SANDBOX_DENY(Content{});
    Content c;
    Ran targets = run(xclip_args({"-o", "-t", "TARGETS"}), nullptr, true);
    if (targets.status != 0) {
        // no owner: nothing offered; no display or no xclip: the clipboard cannot be opened
        c.kind = cannot_reach_display(targets) ? Content::FAILED : Content::EMPTY;
        return c;
    }
    std::vector<std::string> offered = lines_of(text(targets.out));
    auto has = [&](const char* t) {
        for (const std::string& o : offered)
            if (o == t) return true;
        return false;
    };
    auto fetch = [&](const char* t, std::string* out) {
        Ran r = run(xclip_args({"-o", "-t", t}), nullptr, true);
        if (r.status != 0 || r.truncated) return false;
        *out = text(r.out);
        return true;
    };
    c.kind = Content::EMPTY;
    if (std::optional<TextTarget> t = text_target(offered)) {
        // A failed or truncated fetch answers a fresh Content instead of c, whose kind already
        // says EMPTY.
        if (!fetch(t->name.c_str(), &c.data)) return Content{};
        // Where the target doesn't state its encoding, UTF-8 is tried first: a lone byte 0xE9
        // isn't valid UTF-8, so it is taken as Latin-1 and converted.
        if (t->latin1 || (t->unstated && !valid_utf8(c.data))) c.data = latin1_to_utf8(c.data);
        c.kind = Content::TEXT;
        return c;
    }
    if (has("text/uri-list")) {
        std::string list;
        if (!fetch("text/uri-list", &list)) return Content{};
        c.files = from_uri_list(list);
        c.kind = Content::FILES;
        return c;
    }
    for (const char* t : {"image/png", "image/jpeg", "image/gif"}) {
        if (!has(t)) continue;
        if (!fetch(t, &c.data)) return Content{};
        c.kind = Content::IMAGE;
        return c;
    }
    return c;
}

// The outer loop runs over the preferences, so the owner's order of offering decides only between
// equal names. The answer carries the name as offered, because that spelling is what xclip is
// asked for next: Text/Plain; Charset="UTF-8" matches text/plain;charset=utf-8 but is returned
// unchanged.
std::optional<TextTarget> text_target(const std::vector<std::string>& offered) {
    // A MIME name compared as its parameters allow: any case, blanks and
    // quotes around the charset ignored.
    auto plain = [](const std::string& t) {
        std::string k;
        for (char ch : t)
            if (ch != ' ' && ch != '\t' && ch != '"') k += char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        return k;
    };
    struct Choice {
        const char* key;
        bool latin1, unstated;
    };
    static const Choice order[] = {
        {"utf8_string", false, false},
        {"text/plain;charset=utf-8", false, false},
        {"string", true, false},
        {"text/plain;charset=iso-8859-1", true, false},
        {"text", false, true},
        {"text/plain", false, true},
    };
    for (const Choice& choice : order)
        for (const std::string& o : offered)
            if (plain(o) == choice.key) return TextTarget{o, choice.latin1, choice.unstated};
    return std::nullopt;
}

bool valid_utf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        unsigned char b = p[i];
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the Unicode range. The bytes C0 80
        // have length 2 but decode to 0, below the least value 0x80 for that length.
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string latin1_to_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += char(b);
        } else {
            // Two bytes hold any value from 0x80 to 0xFF: 0xE9 becomes 0xC3 (0xC0 with the top
            // bits 3) and 0xA9 (0x80 with the low bits 0x29).
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

bool x_write_text(const std::string& utf8) { return write("UTF8_STRING", utf8); }
bool x_write_files(const std::vector<std::string>& paths) { return write("text/uri-list", to_uri_list(paths)); }
bool x_write_png(const std::string& bytes) { return write("image/png", bytes); }
bool x_clear() { return write(EMPTY_TARGET, std::string()); }

std::string to_uri_list(const std::vector<std::string>& paths) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::string& p : paths) {
        out += "file://";
        // The byte must be unsigned here, as its high half indexes digits: 0xC3 gives %C3.
        for (unsigned char c : p) {
            if (unreserved(c)) {
                out += char(c);
            } else {
                out += '%';
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> from_uri_list(const std::string& list) {
    std::vector<std::string> paths;
    for (const std::string& line : lines_of(list)) {
        if (line[0] == '#') continue;
        std::string rest;
        // Cutting 7 characters, or 16 in the localhost form, keeps the slash that starts the path.
        // URIs of other hosts and schemes are skipped.
        if (line.compare(0, 8, "file:///") == 0) rest = line.substr(7);
        else if (line.compare(0, 17, "file://localhost/") == 0) rest = line.substr(16);
        else continue;
        std::string path;
        bool ok = true;
        for (size_t i = 0; i < rest.size(); i++) {
            // A percent sign without two hex digits after it is kept literally; "/a%20b" becomes
            // "/a b".
            if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
                char c = char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
                // An escaped zero byte drops the whole path, as it would end the name early in any
                // C call.
                if (c == '\0') ok = false;
                path += c;
                i += 2;
            } else {
                path += rest[i];
            }
        }
        if (ok) paths.push_back(path);
    }
    return paths;
}

}  // namespace kro::platform::clipboard
