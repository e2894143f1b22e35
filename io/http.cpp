/*
 * Carries one HTTP exchange between the language's cells and the platform client. A call to
 * request has build turn the cells into a plain request, hands that to the client, and turns the
 * reply into either the body alone or a block of status, headers and body. Reply text passes
 * through well_formed before it is decoded, and a body wanted as binary skips that step. Helpers
 * that may push on the interpreter stack put its top back, and values under construction are held
 * in gc::Rooted.
 */
#include "io/http.hpp"

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datatypes/binary.hpp"
#include "datatypes/block.hpp"
#include "datatypes/map.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/url.hpp"
#include "datatypes/word.hpp"
#include "foundation/gc.hpp"
#include "foundation/mold.hpp"
#include "foundation/platform/http_curl.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"
#include "io/simple_io.hpp"

namespace kro::http {

namespace {

bool is_text(Type t) {
    return t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL ||
           t == TYPE_REF;
}

// Relies on the word types forming one unbroken run in the type numbering, so a type added between
// these two would count as a word here.
bool is_word_kind(Type t) { return t >= TYPE_WORD && t <= TYPE_ISSUE; }

std::string spelling(const Cell* word) {
    Cell w = *word;
    // The text is copied into a std::string before the top goes back, so nothing the conversion
    // pushed is needed afterwards.
    Cell* top = stack::top_ptr;
    std::string s = string::to_utf8(word::to_string(&w));
    stack::top_ptr = top;
    return s;
}

std::string formed(const Cell* value) {
    // Both the value and the buffer are rooted because forming can allocate, and a collection must
    // not take them midway.
    gc::Rooted v(*value);
    gc::Rooted buffer;
    string::make_at(buffer.get(), 32, 1);
    actions::form(v.get(), buffer.get(), nullptr, mold::NO_LIMIT);
    return string::to_utf8(buffer.get());
}

// A text value as it goes on the wire: its own UTF-8, anything else formed.
std::string text_of(const Cell* value) { return is_text(value->type()) ? string::to_utf8(value) : formed(value); }

// Changes ASCII letters only, whatever the locale; the bytes of a multi-byte UTF-8 character are
// all above 0x7F and pass through untouched.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Expects a fresh r, since headers are appended to it. On false r may already hold the method, so
// it must not be sent.
bool build(const Cell* method, const Cell* url, const Cell* headers, const Cell* data,
           platform::http::Request* r) {
    if (!is_word_kind(method->type())) return false;
    r->method = upper(spelling(method));
    // a method is a token: nothing in it may end the request line early
    if (!platform::http::is_token(r->method)) return false;
    r->url = url::wire_text(url);
    // A caller's block replaces the defaults entirely: an empty block adds no headers at all.
    if (headers && headers->is(TYPE_BLOCK)) {
        int32_t n = block::length(headers);
        // Steps by pairs and ignores a last name without a value: five cells give two headers.
        for (int32_t i = 0; i + 1 < n; i += 2) {
            Cell name = *block::at(headers, i);
            Cell value = *block::at(headers, i + 1);
            std::string k = is_word_kind(name.type()) ? spelling(&name) : formed(&name);
            std::string v = value.is(TYPE_STRING) ? string::to_utf8(&value) : formed(&value);
            r->headers.emplace_back(std::move(k), std::move(v));
        }
    } else {
        for (const DefaultHeader& d : DEFAULT_HEADERS) r->headers.emplace_back(d.name, d.value);
    }
    // The method is already upper case here, so a get written in any case matches. An empty string
    // as data still sets send_body, which keeps an empty body distinct from none.
    bool bodiless = r->method == "GET" || r->method == "HEAD";
    if (!bodiless && data && !data->is(TYPE_NONE)) {
        r->send_body = true;
        if (data->is(TYPE_BINARY)) {
            std::vector<uint8_t> bytes = binary::bytes_of(data);
            r->body.assign(bytes.begin(), bytes.end());
        } else {
            r->body = text_of(data);
        }
    }
    return true;
}

// The text with every byte sequence that is not well-formed UTF-8 replaced
// by U+FFFD: a server's bytes are not to be trusted to be text, and decoding
// them must not fail.
std::string well_formed(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    size_t n = in.size(), i = 0;
    while (i < n) {
        uint8_t b = p[i];
        // A length of 0 marks a byte that cannot start a character: a stray continuation byte,
        // 0xC0, 0xC1 or anything above 0xF4.
        size_t len = 0;
        if (b < 0x80) len = 1;
        else if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) len = 3;
        else if (b >= 0xF0 && b <= 0xF4) len = 4;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) {
            uint8_t c = p[i + 1];
            ok = !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c >= 0xA0);  // overlong, surrogate
        } else if (ok && len == 4) {
            uint8_t c = p[i + 1];
            ok = !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c >= 0x90);  // overlong, past U+10FFFF
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character after a broken start survives: E2 41
            // gives U+FFFD and then A, while the surrogate ED A0 80 gives three U+FFFD.
            i++;
        }
    }
    return out;
}

// The body as the caller asked for it, into out.
void body_value(const std::string& raw, bool binary, bool lines, Cell* out) {
    // The result is copied into out before the top is restored, so out does not depend on stack
    // cells released here. When binary is set, lines has no effect.
    Cell* top = stack::top_ptr;
    std::string body = binary ? raw : well_formed(raw);
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    if (binary) {
        *out = *binary::load(bytes, uint32_t(body.size()));
    } else if (lines) {
        std::vector<std::string> parts = simple_io::split_lines(bytes, body.size());
        block::make_at(out, int32_t(parts.size()));
        for (const std::string& p : parts) {
            Cell s = *string::load(reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size()),
                                   string::ENCODING_UTF8);
            *block::add_cell(out) = s;
        }
    } else {
        *out = *string::load(bytes, uint32_t(body.size()), string::ENCODING_UTF8);
    }
    stack::top_ptr = top;
}

Cell* new_string(const std::string& text, Cell* out) {
    return string::load_at(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), out,
                           string::ENCODING_UTF8);
}

// The end also loses CR and LF, which matters for a last line closed by a bare LF, as lines are
// split at CR LF only.
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
    return s.substr(a, b - a);
}

}  // namespace

// Works in two passes: values are first grouped by name in plain C++ containers, then the map is
// built, because one value is stored as a string and several as a block. The first spelling of a
// name wins: "Set-Cookie: a" followed by "set-cookie: b" gives Set-Cookie with a block of a and b.
Cell* parse_headers(const char* text, size_t length, Cell* out) {
    // names in order of first appearance, each with its values
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    // Holds positions in entries rather than pointers, which would dangle when the vector grows.
    std::unordered_map<std::string, size_t> index;
    // header bytes outside UTF-8 (an old server's Latin-1 file name) are
    // replaced as the body's are: the answer came, only a letter is unknown
    std::string all = well_formed(std::string(text, length));
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        // A last line without CR LF runs to the end of the text; start then lands past the end and
        // the loop stops.
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 2;
        // Only the first colon splits, so "Host: a:80" keeps "a:80" as its value.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = trimmed(line.substr(0, colon));
        if (name.empty()) continue;
        std::string value = trimmed(line.substr(colon + 1));
        // found by the name in lower case: a reply may carry tens of thousands of lines
        std::string key = name;
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        // entries.size() is the position a new name is about to take; for a known name the stored
        // position stays as it was.
        auto [at, fresh] = index.try_emplace(std::move(key), entries.size());
        if (fresh) entries.push_back({name, {value}});
        else entries[at->second].second.push_back(value);
    }
    gc::Rooted result;
    map::make_at(result.get(), nullptr, int32_t(entries.size()));
    for (const auto& [name, values] : entries) {
        Cell key{uint32_t(TYPE_SET_WORD), 0,
                 uint32_t(symbol::make_from_utf8(reinterpret_cast<const uint8_t*>(name.data()),
                                                 uint32_t(name.size()))),
                 uint32_t(-1)};
        gc::Rooted value;
        if (values.size() == 1) {
            new_string(values[0], value.get());
        } else {
            block::make_at(value.get(), int32_t(values.size()));
            for (const std::string& v : values) {
                Cell s;
                new_string(v, &s);
                *block::add_cell(value.get()) = s;
            }
        }
        Cell none_path = none::value;
        map::store(result.get(), &key, value.get(), &none_path, false);
    }
    *out = result.cell;
    return out;
}

bool request(const Cell* method, const Cell* url, const Cell* headers, const Cell* data, bool binary, bool lines,
             bool info, Cell* out, std::string* reason) {
    platform::http::Request req;
    if (!build(method, url, headers, data, &req)) {
        if (reason) *reason = "bad-request";
        return false;
    }
    platform::http::Response resp;
    // The client supplies the reason for its own failures. The status is not examined here, so
    // without info the caller gets the body and no sign of the status.
    if (!platform::http::perform(req, &resp, reason)) return false;
    if (!info) {
        body_value(resp.body, binary, lines, out);
        return true;
    }
    // Built apart from out, which is assigned once all three parts are in place; their order is
    // what callers index by.
    gc::Rooted result;
    block::make_at(result.get(), 3);
    *block::add_cell(result.get()) =
        Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(int32_t(resp.status)), 0};
    gc::Rooted fields;
    parse_headers(resp.headers.data(), resp.headers.size(), fields.get());
    *block::add_cell(result.get()) = fields.cell;
    gc::Rooted body;
    body_value(resp.body, binary, lines, body.get());
    *block::add_cell(result.get()) = body.cell;
    *out = result.cell;
    return true;
}

// Must run before url! actions use the pointer; running it again stores the same address.
void init() { url::http_request = &request; }

}  // namespace kro::http
