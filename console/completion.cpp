/*
 * Works out what the word, path or file typed before a caret may become, and builds the text that
 * replaces it. complete_input cuts the token out of the line and picks a completer by the token's
 * form; the completer asks a Sources for names, keeps those that start with what was typed and, in
 * console mode, puts the common part of several in front. RuntimeSources answers from the running
 * system and the disk. The terminal arrives through the hook set by install, programs in the
 * language through the routines made by install_words. Text is UTF-32 inside and becomes UTF-8 or
 * raw bytes at the edges.
 */
#include "console/completion.hpp"

#include <algorithm>
#include <unordered_set>

#include "console/console.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/object.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/casing.hpp"
#include "foundation/collector.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/platform/files.hpp"
#include "foundation/registry.hpp"
#include "foundation/unicode.hpp"
#include "interpreter/eval.hpp"
#include "interpreter/stack.hpp"
#include "io/lexer.hpp"

namespace kro::completion {

namespace {

// ---- text ------------------------------------------------------------------------------------

std::u32string from_utf8(std::string_view s) { return unicode::decode_utf8_text(s, true); }

std::string to_utf8(std::u32string_view s) { return unicode::encode_utf8_text(s, true); }

// Names on disk need not be UTF-8: as in the language's file values, a byte that
// is not becomes U+DC80-U+DCFF and goes back as that byte, so such a name still
// names its file (U+FFFD in its place named none).
std::u32string from_os(std::string_view s) {
    auto* p = reinterpret_cast<const uint8_t*>(s.data());
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        size_t used = 1;
        int32_t cp = p[i] < 0x80 ? p[i] : unicode::decode_utf8_checked(p + i, s.size() - i, &used, false);
        if (cp < 0) {
            // The name "caf" followed by a lone byte E9 gives c, a, f, U+DCE9. The step goes back
            // to one byte whatever the decoder stored in used, so decoding resumes at the very
            // next byte and none is lost.
            cp = int32_t(string::RAW_BYTE_BASE | p[i]);
            used = 1;
        }
        out += char32_t(cp);
        i += used;
    }
    return out;
}

std::string to_os(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        // One unsigned comparison tests the whole range U+DC80 to U+DCFF, since smaller values
        // wrap round to huge ones. U+DCE9 leaves 0x69, which is below 0x80, and its low eight bits
        // are the byte E9 again.
        if (c - string::RAW_BYTE_BASE - 0x80 < 0x80) out += char(uint8_t(c));
        else out += to_utf8(std::u32string_view(&c, 1));
    }
    return out;
}

// Maps one code point to one code point, so texts that are equal without case have the same
// length. The comparisons below rely on that when they walk two texts by a single index.
char32_t fold(char32_t c) { return char32_t(casing::convert(c, false)); }

// Orders by folded code points, and a text comes before its own extensions: "app" before "Apple".
// Spellings that differ only in case are equal here, so a stable sort leaves them in the order
// they had.
bool less_caseless(const std::u32string& a, const std::u32string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        char32_t x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// ---- the three kinds of token ------------------------------------------------------------------

bool is_delimiter(char32_t c) {
    return c == '\t' || c == ' ' || c == '[' || c == '(' || c == ':' || c == '\'' || c == '{';
}

// The order of the names left is unchanged. An empty prefix keeps them all, which is how "%src/"
// lists the whole folder.
void keep_matching(std::vector<std::u32string>& names, std::u32string_view prefix) {
    if (prefix.empty()) return;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::u32string& n) { return !starts_with_caseless(n, prefix); }),
                names.end());
}

// Characters that would end a file written without quotes, or split the token
// that the next Tab completes, are written as %XX, which the file reads back.
bool needs_escape(char32_t c) {
    // The percent sign is in the set so that one in a real name is not read back as the start of
    // an escape. The slash is not, so the one that marks a folder stays as it is.
    return c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '[' || c == ']' || c == '(' || c == ')' || c == '{' ||
           c == '}' || c == ';' || c == ':' || c == '@' || c == '\'' || c == '%';
}

std::u32string escape_file_text(std::u32string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::u32string out;
    for (char32_t c : s) {
        if (!needs_escape(c)) {
            out += c;
            continue;
        }
        // Two digits are enough, and both table lookups stay in range, because needs_escape picks
        // only characters below 0x80. A space, 0x20, becomes %20.
        out += U'%';
        out += char32_t(hex[c >> 4]);
        out += char32_t(hex[c & 15]);
    }
    return out;
}

int hex_digit(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// What a typed file text names: its %XX read as bytes of UTF-8 text.
std::u32string unescape_file_text(std::u32string_view s) {
    // Bytes are gathered first and decoded together at the end, since one character may be spread
    // over several escapes: %C3%A9 is a single é.
    std::string bytes;
    for (size_t i = 0; i < s.size(); i++) {
        // An escape needs a percent sign with two hex digits after it. In anything else, such as
        // "%4" at the end or "%zz", the percent sign stands for itself. The second digit is looked
        // at only when the first is valid, so the index stays inside the text.
        int hi = i + 2 < s.size() && s[i] == U'%' ? hex_digit(s[i + 1]) : -1;
        int lo = hi >= 0 ? hex_digit(s[i + 2]) : -1;
        if (lo >= 0) {
            bytes += char(hi * 16 + lo);
            i += 2;
        } else {
            bytes += to_utf8(s.substr(i, 1));
        }
    }
    return from_utf8(bytes);
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A name whose bytes on disk are not UTF-8 holds surrogates in their place: the
// loader refuses them in a plain file, a quoted one writes them as ^(XXXX).
std::u32string quoted_file_text(std::u32string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::u32string out = U"%\"";
    for (char32_t c : s) {
        if (c == '"' || c == '^') {
            out += U'^';
            out += c;
        } else if (is_surrogate(c) || c < 0x20 || c == 0x7F) {
            out += U"^(";
            // Writes four digits above 0xFF and two otherwise, the highest first: U+DCE9 gives
            // ^(DCE9), a line feed gives ^(0A).
            for (int shift = c > 0xFF ? 12 : 4; shift >= 0; shift -= 4) out += char32_t(hex[(c >> shift) & 15]);
            out += U')';
        } else {
            out += c;
        }
    }
    out += U'"';
    return out;
}

// The strings of a file token ("%", an optional folder, a name part).
std::vector<std::u32string> complete_file(std::u32string_view token, bool console, bool& common, Sources& src) {
    // For "%src/ma" the slash is at 4, so substr(1, 4) is "src/" with its slash and the name part
    // is "ma". Without a slash the current folder is searched, but "./" is not put into the
    // answer.
    size_t slash = token.rfind(U'/');
    bool has_folder = slash != std::u32string_view::npos;
    std::u32string_view typed_folder = has_folder ? token.substr(1, slash) : std::u32string_view();
    std::u32string name = unescape_file_text(has_folder ? token.substr(slash + 1) : token.substr(1));
    std::u32string folder = has_folder ? unescape_file_text(typed_folder) : std::u32string(U"./");
    std::optional<std::vector<std::u32string>> listed = src.folder_names(folder);
    // A folder that can't be listed gives no candidates, the same as one where nothing matches.
    if (!listed) return {};
    std::vector<std::u32string> out = std::move(*listed);
    keep_matching(out, name);
    if (console) common = common_substr(out);
    // Only the first string becomes a full token, because it is the one that replaces the typed
    // text. The rest stay bare names for display, and so do all of them when several match outside
    // console mode.
    if (out.size() == 1 || common) {
        // Quotes take no %XX, so the quoted form is built from the decoded folder. The plain form
        // below keeps the folder just as typed, since its escapes are already there, and escapes
        // only the new name.
        if (std::any_of(out[0].begin(), out[0].end(), is_surrogate)) {
            out[0] = quoted_file_text((has_folder ? folder : std::u32string()) + out[0]);
        } else {
            std::u32string full(1, U'%');
            full.append(typed_folder).append(escape_file_text(out[0]));
            out[0] = std::move(full);
        }
    }
    return out;
}

// The strings of a path token: segments separated by "/".
std::vector<std::u32string> complete_path(std::u32string_view token, bool console, bool& common, Sources& src) {
    // The segments before the last slash say where to look, and the rest is the prefix to
    // complete. "obj/sub/na" gives the walk obj, sub, with from at 8 and "na" as the prefix; a
    // match "name" is then answered as "obj/sub/name".
    std::vector<std::u32string> walk;
    size_t from = 0;
    for (;;) {
        size_t slash = token.find(U'/', from);
        if (slash == std::u32string_view::npos) break;
        walk.emplace_back(token.substr(from, slash - from));
        from = slash + 1;
    }
    std::u32string_view last = token.substr(from);
    std::optional<std::vector<std::u32string>> offered = src.path_words(walk);
    if (!offered) return {};
    std::vector<std::u32string> out = std::move(*offered);
    keep_matching(out, last);
    if (console) common = common_substr(out);
    if (out.size() == 1 || common) out[0] = std::u32string(token.substr(0, from)) + out[0];
    return out;
}

std::vector<std::u32string> complete_word(std::u32string_view token, bool console, bool& common, Sources& src) {
    std::vector<std::u32string> out = src.global_words();
    keep_matching(out, token);
    // Names that differ only in case are one word's spellings: show one.
    std::vector<std::u32string> unique;
    // Holds the folded spellings met so far. The first spelling of a word is kept and later ones
    // are dropped, so a word with two spellings still counts as a single candidate below.
    std::unordered_set<std::u32string> seen;
    for (auto& n : out) {
        std::u32string key(n);
        for (char32_t& c : key) c = fold(c);
        if (seen.insert(std::move(key)).second) unique.push_back(std::move(n));
    }
    out = std::move(unique);
    // Puts the word that is already fully typed in front of its longer relatives. This shows in
    // the answer outside console mode; in console mode common_substr sorts several candidates
    // again.
    for (size_t i = 1; i < out.size(); i++)
        if (equal_caseless(out[i], token)) {
            std::swap(out[0], out[i]);
            break;
        }
    if (console) common = common_substr(out);
    return out;
}

}  // namespace

bool starts_with_caseless(std::u32string_view text, std::u32string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (fold(text[i]) != fold(prefix[i])) return false;
    return true;
}

bool equal_caseless(std::u32string_view a, std::u32string_view b) {
    return a.size() == b.size() && starts_with_caseless(a, b);
}

// Sorts the candidates without regard to case and inserts their common prefix at the head,
// answering true. "apply", "append", "Apple" become "app", "append", "Apple", "apply". With fewer
// than two candidates nothing changes and the answer is false, so after true there are at least
// three strings. The prefix may be empty.
bool common_substr(std::vector<std::u32string>& candidates) {
    if (candidates.size() <= 1) return false;
    std::stable_sort(candidates.begin(), candidates.end(), less_caseless);
    // Comparing the first and the last is enough: in sorted order, a prefix that these two share
    // is shared by everything between them.
    const std::u32string& first = candidates.front();
    const std::u32string& last = candidates.back();
    size_t n = 0;
    while (n < first.size() && n < last.size() && fold(first[n]) == fold(last[n])) n++;
    // The prefix takes the spelling of the first candidate. The insertion moves the elements, so
    // the references first and last must not be used after it.
    candidates.insert(candidates.begin(), first.substr(0, n));
    return true;
}

// Entry for a token that is already cut out. It resets common itself, so callers may pass it
// unset, and a token without a leading percent sign gets no candidates.
std::vector<std::u32string> complete_file_token(std::u32string_view token, bool console, bool& common,
                                                Sources& sources) {
    common = false;
    if (token.empty() || token[0] != U'%') return {};
    return complete_file(token, console, common, sources);
}

std::vector<std::u32string> complete_path_token(std::u32string_view token, bool console, bool& common,
                                                Sources& sources) {
    common = false;
    return complete_path(token, console, common, sources);
}

// The token runs from the last delimiter before the caret up to the caret; text after the caret is
// not part of it. In "print appe x" with the caret at 10, start is 6 and the token is "appe".
// Outside console mode the strings and their kind are returned as found; in console mode the first
// string is made into the whole new line.
Result complete_input(std::u32string_view line, size_t caret, bool console, Sources& sources) {
    Result r;
    // A caret past the end counts as the end, which keeps the reads and the substr calls below in
    // range.
    caret = std::min(caret, line.size());
    size_t start = caret;
    while (start > 0 && !is_delimiter(line[start - 1])) start--;
    bool delim = start > 0;
    bool insert = caret < line.size();
    std::u32string_view token = line.substr(start, caret - start);
    if (token.empty()) return r;

    bool common = false;
    // A lone "%" and a token that starts with "/" fall through to the word case, since both can be
    // words themselves. The test for a file comes before the one for a path because file names
    // hold slashes too.
    if (token[0] == U'%' && token.size() > 1) {
        r.kind = Kind::file;
        r.strings = complete_file(token, console, common, sources);
    } else if (token[0] != U'/' && token.find(U'/') != std::u32string_view::npos) {
        r.kind = Kind::path;
        r.strings = complete_path(token, console, common, sources);
    } else {
        r.kind = Kind::word;
        r.strings = complete_word(token, console, common, sources);
    }
    r.common_part = common;
    if (!console) return r;

    // Without a common part or a single match there is no text to put into the line, which here
    // means that nothing matched.
    if (common || r.strings.size() == 1) {
        std::u32string& first = r.strings[0];
        // A single match that equals the token has nothing to add. A common part equal to the
        // token is kept, because the candidates behind it still have to be shown.
        if (!common && equal_caseless(first, token)) {
            r.strings.clear();  // already complete
        } else if (insert || delim) {
            std::u32string head = std::u32string(line.substr(0, start)) + first;
            // The caret is taken before the tail is added, so it lands right behind the completed
            // token. For "print appe x" completed to "append", it is 12 in "print append x".
            r.caret = head.size();
            if (insert) head += line.substr(caret);
            first = std::move(head);
        } else {
            r.caret = first.size();
        }
    }
    if (r.strings.empty()) r.kind = Kind::none;
    return r;
}

// ---- the running system --------------------------------------------------------------------------

namespace {

std::u32string name_of(int32_t symbol) {
    std::string_view n = symbol::name(symbol);
    return from_utf8(n);
}

// The pointer may be null when there is no such global; path_words then goes on with unset in its
// place.
const Cell* global_value(std::u32string_view name) {
    std::string u = to_utf8(name);
    int32_t sym = symbol::make_from_utf8(reinterpret_cast<const uint8_t*>(u.data()), uint32_t(u.size()));
    return context::get_global(sym);
}

// Whether the text reads as one word (a syntax error counts as no).
bool reads_as_word(std::u32string_view text) {
    if (text.empty()) return false;
    std::string u = to_utf8(text);
    // An error in the scan leaves the stack and its frames wherever they were, so their state is
    // saved here and put back if one is caught. Completion runs while a line is being typed, and a
    // syntax error in that line must leave no trace.
    Cell* top = stack::top_ptr;
    Cell* args = stack::arguments;
    int32_t depth = stack::frame_count();
    Cell out = unset::value;
    uint32_t caught = frame::catch_region(code::ERROR, [&] {
        word::scan_text(reinterpret_cast<const uint8_t*>(u.data()), uint32_t(u.size()), &out);
    });
    if (caught) {
        runtime_context.thrown_code = 0;
        // Frames are unwound first and the two pointers set last, so that the saved values are the
        // ones that remain.
        if (stack::frame_count() > depth) stack::unwind_to(depth);
        stack::top_ptr = top;
        stack::arguments = args;
        return false;
    }
    return out.is(TYPE_WORD);
}

// Answers a pointer to the value inside the object, so writing through it changes the field. Names
// are compared without case and the first match wins. A missing field gives the address of the
// shared none value, which must not be written to.
const Cell* field(const Cell* obj, std::u32string_view name) {
    int32_t n = object::field_count(obj);
    for (int32_t i = 0; i < n; i++) {
        const Cell* w = object::word_at(obj->data1, i);
        if (equal_caseless(name_of(int32_t(w->data2)), name)) return object::get_values(obj) + i;
    }
    return &none::value;
}

bool is_function(const Cell* v) {
    return v->is(TYPE_FUNCTION) || v->is(TYPE_ACTION) || v->is(TYPE_NATIVE) || v->is(TYPE_ROUTINE) ||
           v->is(TYPE_OP);
}

// Lists the refinements in the order of the argument list, as names without a slash. The function
// value is copied into a root first, so that it stays alive while its argument list is fetched.
// The refinement "local" is left out, as it marks local words and is not for callers.
std::vector<std::u32string> refinements_of(const Cell* fn) {
    gc::Rooted f(*fn);
    Cell list = interp::arg_list(f.get());
    std::vector<std::u32string> out;
    for (int32_t i = 0; i < block::length(&list); i++) {
        const Cell* c = block::at(&list, i);
        if (!c->is(TYPE_REFINEMENT)) continue;
        std::u32string n = name_of(int32_t(c->data2));
        if (n != U"local") out.push_back(std::move(n));
    }
    return out;
}

// Field names in the object's own order. "self" is skipped, so it is not offered as something to
// type.
std::vector<std::u32string> words_of(const Cell* obj) {
    std::vector<std::u32string> out;
    int32_t n = object::field_count(obj);
    for (int32_t i = 0; i < n; i++) {
        std::u32string w = name_of(int32_t(object::word_at(obj->data1, i)->data2));
        if (w != U"self") out.push_back(std::move(w));
    }
    return out;
}

// The words listed for a datatype in system/catalog/accessors: pairs of a
// datatype (or its word) and a block of words.
std::vector<std::u32string> accessors_of(uint32_t type) {
    const Cell* sys = global_value(U"system");
    if (!sys || !sys->is(TYPE_OBJECT)) return {};
    const Cell* catalog = field(sys, U"catalog");
    if (!catalog->is(TYPE_OBJECT)) return {};
    const Cell* list = field(catalog, U"accessors");
    if (!list->is(TYPE_BLOCK)) return {};
    std::string_view type_name = datatype::row(int32_t(type)).name ? datatype::row(int32_t(type)).name : "";
    // The indexes are absolute, starting at the block's own position, while length counts from
    // that position. Testing i + 1 makes a key without a partner at the end be ignored.
    for (int32_t i = int32_t(list->data1); i + 1 < int32_t(list->data1) + block::length(list); i += 2) {
        const Cell* key = block::ks_abs_at(list, i);
        const Cell* words = block::ks_abs_at(list, i + 1);
        bool match = (key->is(TYPE_DATATYPE) && key->data1 == type) ||
                     (key->is(TYPE_WORD) && symbol::name(int32_t(key->data2)) == type_name);
        // A matching key whose partner is not a block is passed over and the search goes on. The
        // first matching pair with a block decides the answer.
        if (!match || !words->is(TYPE_BLOCK)) continue;
        std::vector<std::u32string> out;
        for (int32_t k = int32_t(words->data1); k < int32_t(words->data1) + block::length(words); k++) {
            const Cell* w = block::ks_abs_at(words, k);
            if (word::any_word_type(w->type())) out.push_back(name_of(int32_t(w->data2)));
        }
        return out;
    }
    return {};
}

// Keeps no state: each request reads the global context, the objects or the disk again, so words
// and files made since the last Tab are found.
class RuntimeSources : public Sources {
public:
    std::vector<std::u32string> global_words() override {
        std::vector<std::u32string> out;
        uint32_t g = context::global;
        int32_t n = context::word_count(g);
        for (int32_t i = 0; i < n; i++) {
            int32_t sym = int32_t(context::word_at(g, i)->data2);
            const Cell* v = context::get_global(sym);
            // A word can be in the global context without having a value; such words are not
            // offered.
            if (!v || v->is(TYPE_UNSET)) continue;
            out.push_back(name_of(sym));
        }
        return out;
    }

    std::optional<std::vector<std::u32string>> path_words(const std::vector<std::u32string>& walk) override {
        // The first segment must read as a word before it is looked up as a global. If it doesn't,
        // nullopt ends the completion with no candidates.
        if (walk.empty() || !reads_as_word(walk[0])) return std::nullopt;
        const Cell* v = global_value(walk[0]);
        if (!v) v = &unset::value;
        // The walk goes down through objects and stops at the first value that is not one; that
        // value's type then decides what is offered. An unknown field yields none, so the words
        // listed for none's type are offered.
        for (size_t i = 1; i < walk.size() && v->is(TYPE_OBJECT); i++) v = field(v, walk[i]);
        if (is_function(v)) return refinements_of(v);
        if (v->is(TYPE_OBJECT)) return words_of(v);
        return accessors_of(v->type());
    }

    std::optional<std::vector<std::u32string>> folder_names(const std::u32string& folder) override {
        auto listed = platform::files::list_dir(to_os(folder).c_str());
        if (!listed) return std::nullopt;
        std::vector<std::u32string> out;
        // The slash added to a folder's name lets the next Tab go on inside that folder.
        for (const platform::files::DirEntry& e : *listed) out.push_back(from_os(e.name) + (e.is_dir ? U"/" : U""));
        return out;
    }
};

}  // namespace

// One shared instance, made at the first call and kept to the end of the program.
Sources& runtime_sources() {
    static RuntimeSources sources;
    return sources;
}

// The first string carries the caret that complete_input worked out, which may lie in the middle
// of the line. For the others the caret is at their end. Nothing is added when there is no
// completion.
void complete_line(const std::u32string& line, size_t caret, std::vector<terminal::Completion>& out) {
    Result r = complete_input(line, caret, true, runtime_sources());
    for (size_t i = 0; i < r.strings.size(); i++)
        out.push_back({r.strings[i], i == 0 ? r.caret : r.strings[i].size()});
}

void install() { terminal::set_completion_hook(&complete_line); }

// ---- the language's side -----------------------------------------------------------------------

namespace {

// Tells programs whether the first string of the last answer is a common part or a real candidate.
void set_common_part(bool common) {
    const Cell* ctx_obj = global_value(U"kro-complete-ctx");
    if (ctx_obj && ctx_obj->is(TYPE_OBJECT)) {
        Cell* slot = const_cast<Cell*>(field(ctx_obj, U"has-common-part?"));
        // The address is compared, not the type: a field that holds none may be set, but the
        // shared none value that field answers for a missing one may not, as that would change
        // none everywhere.
        if (slot != &none::value) *slot = common ? logic::true_value : logic::false_value;
    }
}

// The strings as a new block, the result of the running routine; with a kind
// other than none its word comes first.
void answer_strings(const std::vector<std::u32string>& strings, Kind kind, long first_caret) {
    gc::Rooted out;
    block::make_at(out.get(), int32_t(strings.size()) + 2);
    if (kind != Kind::none) {
        Cell w = word::load(kind == Kind::word ? "word" : kind == Kind::path ? "path" : "file");
        block::ks_append(out.get(), &w);
    }
    for (size_t i = 0; i < strings.size(); i++) {
        Cell s = cli_console::string_of(strings[i]);
        // A string value's data1 is its position, so the caret travels as the index of the first
        // string. With -1 the string stays at its head.
        if (i == 0 && first_caret >= 0) s.data1 = uint32_t(first_caret);
        block::ks_append(out.get(), &s);
    }
    stack::set_last_reset(out.get());
}

// A value of another type counts as false and raises no error.
bool logic_arg(const Cell* c) { return c->is(TYPE_LOGIC) && c->data1 != 0; }

// complete-input str [string!] console? [logic!]: a block of strings.
void complete_input_routine() {
    Cell* args = stack::arguments;
    Cell whole = args[0];
    // The string's position is the caret. It is then set to 0 in the local copy, so that text_of
    // reads the line from its start and the caller's value is untouched.
    size_t caret = whole.data1;
    whole.data1 = 0;
    std::u32string line = cli_console::text_of(&whole);
    bool console = logic_arg(&args[1]);
    Result r = complete_input(line, caret, console, runtime_sources());
    set_common_part(r.common_part);
    // The two modes answer differently: with console the first string is positioned at the new
    // caret and no kind is given; without it the kind's word leads and the strings stand at their
    // heads.
    answer_strings(r.strings, console ? Kind::none : r.kind, console && !r.strings.empty() ? long(r.caret) : -1);
}

// kro-complete-file and kro-complete-path str [string!] console? [logic!]:
// the token's strings.
using TokenCompleter = std::vector<std::u32string> (*)(std::u32string_view, bool, bool&, Sources&);

// Shared body of the two routines below, which differ only in the completer they pass. It answers
// strings alone, without a kind word or a caret.
void complete_token(TokenCompleter complete) {
    bool common = false;
    std::u32string token = cli_console::text_of(stack::arguments);
    auto strings = complete(token, logic_arg(stack::arguments + 1), common, runtime_sources());
    set_common_part(common);
    answer_strings(strings, Kind::none, -1);
}

void complete_file_routine() { complete_token(&complete_file_token); }
void complete_path_routine() { complete_token(&complete_path_token); }

// common-substr blk [block!]: sorts the strings of the block in place and
// puts their common prefix at its head.
void common_substr_routine() {
    Cell blk = stack::arguments[0];
    std::vector<std::u32string> strings;
    // The strings are all read and checked before the block is touched, so an element of another
    // type raises an error with the block still as it was.
    for (int32_t i = 0; i < block::length(&blk); i++) {
        const Cell* c = block::at(&blk, i);
        if (!c->is(TYPE_STRING)) fire("script", "invalid-arg", c);
        strings.push_back(cli_console::text_of(c));
    }
    bool common = common_substr(strings);
    set_common_part(common);
    if (common) {
        // Clears from the block's position on, so elements before it stay. With fewer than two
        // strings this is skipped and the block comes back unchanged.
        block::ks_clear_from(&blk, int32_t(blk.data1));
        for (const auto& text : strings) {
            Cell s = cli_console::string_of(text);
            block::ks_append(&blk, &s);
        }
    }
    stack::set_last_reset(&blk);
}

void evaluate(const char* text) {
    Cell code;
    lexer::ScanArgs a;
    lexer::scan_utf8(&code, reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text), a,
                     nullptr);
    gc::Rooted c(code);
    interp::do_block(c.get());
    // Drops the result of the evaluation, so the stack is as high afterwards as before.
    stack::pop(1);
}

// A routine! of a C++ entry, its spec written in Kro; answers it.
Cell make_routine(function::CodeFn fn, const char* spec_text) {
    int32_t code = function::add_code(fn);
    Cell spec;
    lexer::ScanArgs a;
    lexer::scan_utf8(&spec, reinterpret_cast<const uint8_t*>(spec_text), std::char_traits<char>::length(spec_text),
                     a, nullptr);
    // The scanned text comes back wrapped in an outer block, so the spec itself is its first
    // element.
    gc::Rooted s(*block::at(&spec, 0));
    // The value is copied out of the pointer before the pop below. The copy is not rooted here, so
    // the caller must put it where the collector sees it.
    Cell fn_value = *routine::make_value(s.get(), nullptr, code, 0, false);
    stack::pop(1);
    return fn_value;
}

}  // namespace

// May be called again: the routines are made once and kept, while the context object is built anew
// each time and filled with the same four. The order of names must match that of routines, as both
// are read by one index.
void install_words() {
    static bool made = false;
    static const char* const names[] = {"common-substr", "kro-complete-path", "kro-complete-file",
                                        "complete-input"};
    static Cell routines[4];
    if (!made) {
        made = true;
        // Registered before the first routine is made, so that those already stored survive a
        // collection that happens while the later ones are being built.
        gc::add_mark_callback([] {
            for (Cell& r : routines) collector::mark_value(&r);
        });
        routines[0] = make_routine(&common_substr_routine, "[\"Internal Use Only\" blk [block!]]");
        routines[1] = make_routine(&complete_path_routine,
                                   "[\"Internal Use Only\" str [string!] console? [logic!]]");
        routines[2] = make_routine(&complete_file_routine,
                                   "[\"Internal Use Only\" str [string!] console? [logic!]]");
        routines[3] = make_routine(
            &complete_input_routine,
            "[\"Completes the token before the caret of str\" str [string!] \"The line, positioned at the caret\" "
            "console? [logic!] \"Answer the new text first, candidates after\"]");
    }
    // The object must exist with all four fields before the loop below, which only fills slots
    // that field can find. The chain of set-words gives each of the four none to begin with.
    evaluate(
        "kro-complete-ctx: make object! [has-common-part?: false common-substr: kro-complete-path: "
        "kro-complete-file: complete-input: none]");
    const Cell* ctx_obj = global_value(U"kro-complete-ctx");
    for (int i = 0; i < 4; i++) {
        std::u32string name(names[i], names[i] + std::char_traits<char>::length(names[i]));
        *const_cast<Cell*>(field(ctx_obj, name)) = routines[i];
    }
    // The line completer is also set as a global word, so it can be called without going through
    // the context object.
    context::set_global(symbol::make("kro-complete-input"), &routines[3]);
}

}  // namespace kro::completion
