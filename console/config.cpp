#include "console/config.hpp"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/console.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/file.hpp"
#include "datatypes/function.hpp"
#include "datatypes/map.hpp"
#include "datatypes/object.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "foundation/collector.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/gc.hpp"
#include "foundation/mold.hpp"
#include "foundation/platform/files.hpp"
#include "foundation/platform/console_out.hpp"
#include "foundation/platform/os.hpp"
#include "foundation/print.hpp"
#include "foundation/stack_guard.hpp"
#include "foundation/unicode.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/routines.hpp"
#include "interpreter/stack.hpp"
#include "io/lexer.hpp"
#include "io/lexer_scan.hpp"

namespace kro::console_cfg {

const char* const PURPOSE = "Kro Console Configuration File";

namespace fs = platform::files;

namespace {

std::string utf8_of(const Cell* str) {
    Cell whole = *str;
    return string::to_utf8(&whole);
}

bool same_name(int32_t symbol, const char* name) {
    std::string_view n = symbol::name(symbol);
    size_t len = std::char_traits<char>::length(name);
    if (n.size() != len) return false;
    for (size_t i = 0; i < len; i++)
        if (std::tolower(static_cast<unsigned char>(n[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The absolute index of a block's tail (block::length counts from its index).
int32_t tail_of(const Cell* blk) { return int32_t(blk->data1) + block::length(blk); }

// The position of a key's set-word that has a value after it, or -1.
int32_t find_key(const Cell* blk, const char* key) {
    int32_t n = tail_of(blk);
    for (int32_t i = int32_t(blk->data1); i + 1 < n; i++) {
        const Cell* c = block::ks_abs_at(blk, i);
        if (c->is(TYPE_SET_WORD) && same_name(int32_t(c->data2), key)) return i;
    }
    return -1;
}

const Cell* object_field(const Cell* obj, const char* name) {
    if (!obj || !obj->is(TYPE_OBJECT)) return nullptr;
    int32_t n = object::field_count(obj);
    for (int32_t i = 0; i < n; i++)
        if (same_name(int32_t(object::word_at(obj->data1, i)->data2), name)) return object::get_values(obj) + i;
    return nullptr;
}

Cell set_word(const char* name) {
    Cell w = word::load(name);
    w.set_type(TYPE_SET_WORD);
    return w;
}

Cell new_block(int32_t room) {
    Cell b;
    block::make_at(&b, room);
    return b;
}

void append_pair(Cell* blk, const char* key, const Cell& value) {
    Cell k = set_word(key);
    block::ks_append(blk, &k);
    block::ks_append(blk, &value);
}

// Makes the keys the console needs usable: present, and a history that is a
// block of strings.
void complete(Cell* cfg) {
    // A key without a value at the end is dropped: it would pair with what
    // gets appended after it.
    int32_t n = tail_of(cfg);
    if (n > int32_t(cfg->data1) && block::ks_abs_at(cfg, n - 1)->is(TYPE_SET_WORD)) block::ks_clear_from(cfg, n - 1);
    if (find_key(cfg, "buffer-lines") < 0) {
        Cell n{uint32_t(TYPE_INTEGER), 0, uint32_t(DEFAULT_BUFFER_LINES), 0};
        append_pair(cfg, "buffer-lines", n);
    }
    int32_t at = find_key(cfg, "history");
    if (at < 0) {
        Cell h = new_block(16);
        append_pair(cfg, "history", h);
        return;
    }
    Cell* value = block::ks_abs_at(cfg, at + 1);
    if (!value->is(TYPE_BLOCK)) {
        Cell h = new_block(16);
        *block::ks_abs_at(cfg, at + 1) = h;
        return;
    }
    // Entries that are not strings could not be shown by the editor.
    // The strings move down over the rest in one pass (one shift per entry
    // dropped took minutes on a long history of numbers).
    Cell h = *value;
    Cell* cells = memory::buffer_of(h.data2)->cells();
    int32_t kept = int32_t(h.data1);
    for (int32_t i = kept; i < tail_of(&h); i++)
        if (cells[i].is(TYPE_STRING)) cells[kept++] = cells[i];
    if (kept < tail_of(&h)) block::ks_clear_from(&h, kept);
}

// Loads text as a block; a syntax error gives none.
Cell load_block(std::string_view text) {
    Cell* top = stack::top_ptr;
    Cell* args = stack::arguments;
    int32_t depth = stack::frame_count();
    Cell out{uint32_t(TYPE_NONE), 0, 0, 0};
    uint32_t caught = frame::catch_region(code::ERROR, [&] {
        lexer::ScanArgs a;
        lexer::scan_utf8(&out, reinterpret_cast<const uint8_t*>(text.data()), text.size(), a, nullptr);
    });
    if (caught) {
        runtime_context.thrown_code = 0;
        if (stack::frame_count() > depth) stack::unwind_to(depth);
        stack::top_ptr = top;
        stack::arguments = args;
        return Cell{uint32_t(TYPE_NONE), 0, 0, 0};
    }
    return out;
}

void append_mold(std::string& out, const Cell* value) {
    Cell v = *value;
    Cell buf;
    string::make_at(&buf, 32, 1);
    actions::mold(&v, &buf, false, false, false, nullptr, mold::NO_LIMIT, 0);
    out += utf8_of(&buf);
}

// Values nested deeper than this are written by the walk below: mold stops at
// the depth of its cycle stack, and a value the file held must not keep the
// history from being saved.
constexpr int32_t MOLD_DEPTH = 500;
// Deeper than this, the file would not load back (the tokenizer's limit, less
// the file's own block): such a value is left out, and the rest saved.
constexpr int32_t READ_DEPTH = int32_t(lexer::Options{}.max_depth) - 2;

// The values mold walks into: series of cells, maps and objects.
bool opens(const Cell* v) {
    return series::is_block_kind(v->type()) || v->is(TYPE_MAP) || v->is(TYPE_OBJECT);
}

// The node mold marks while it walks a value (a context for an object).
uint32_t walk_node(const Cell* v) { return v->is(TYPE_OBJECT) ? v->data1 : v->data2; }

// The cells a value holds as a block: a map's and an object's body (word
// values of an object as lit-words, which the file loads back as such).
Cell cells_of(const Cell* v) {
    Cell c = *v;
    if (c.is(TYPE_MAP)) return *map::reflect(&c, symbol::make("body"));
    if (c.is(TYPE_OBJECT)) return *object::reflect(&c, symbol::make("body"));
    return c;
}

// The depth of the values mold walks into, each counted once; one met again
// on its own way down adds nothing (mold marks it "[...]").
int32_t nesting(const Cell* v, std::unordered_map<uint32_t, int32_t>& known) {
    if (!opens(v)) return 0;
    auto [at, fresh] = known.try_emplace(walk_node(v), 0);
    if (!fresh) return at->second;
    machine_stack::check();
    Cell b = cells_of(v);
    int32_t deepest = 0;
    for (int32_t i = int32_t(b.data1); i < tail_of(&b); i++) {
        Cell c = *block::ks_abs_at(&b, i);
        deepest = std::max(deepest, nesting(&c, known));
    }
    return known[walk_node(v)] = deepest + 1;
}

// A value as mold writes it; values too deep for mold opened here, on one
// line, their values written in turn.
void append_value(std::string& out, const Cell* value, std::unordered_map<uint32_t, int32_t>& known,
                  std::unordered_set<uint32_t>& walking) {
    Cell v = *value;
    if (!opens(&v) || nesting(&v, known) <= MOLD_DEPTH) return append_mold(out, &v);
    Type t = v.type();
    bool path = t >= TYPE_PATH && t <= TYPE_GET_PATH;
    const char* open = t == TYPE_PAREN      ? "("
                       : t == TYPE_MAP      ? "#["
                       : t == TYPE_OBJECT   ? "make object! ["
                       : t == TYPE_HASH     ? "make hash! ["
                       : t == TYPE_LIT_PATH ? "'"
                       : t == TYPE_GET_PATH ? ":"
                       : path               ? ""
                                            : "[";
    const char* close = t == TYPE_PAREN ? ")" : t == TYPE_SET_PATH ? ":" : path ? "" : "]";
    if (!walking.insert(walk_node(&v)).second) {
        out += t == TYPE_PAREN ? "(...)" : "[...]";
        return;
    }
    machine_stack::check();
    out += open;
    Cell cells = cells_of(&v);
    for (int32_t i = int32_t(cells.data1); i < tail_of(&cells); i++) {
        if (i > int32_t(cells.data1)) out += path ? '/' : ' ';
        Cell c = *block::ks_abs_at(&cells, i);
        append_value(out, &c, known, walking);
    }
    out += close;
    walking.erase(walk_node(&v));
}

// Creates the configuration's folder and the cache folder it lies in when
// missing, never a folder above them: that is the user's home, and a home
// that is missing (HOME naming a folder never made) is not made here.
// Answers whether the folder exists then.
bool make_config_dir(const std::string& dir) {
    if (fs::exists(dir.c_str())) return true;
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t cut = path.rfind('/');
    std::string cache = cut == std::string::npos || cut == 0 ? "" : path.substr(0, cut);
    size_t above = cache.rfind('/');
    if (cache.empty() || above == std::string::npos) return false;
    if (above > 0 && !fs::exists(cache.substr(0, above).c_str())) return false;
    if (!fs::exists(cache.c_str())) fs::make_dir(cache.c_str());
    fs::make_dir(path.c_str());
    return fs::exists(dir.c_str());
}

// The bytes with every sequence that is not UTF-8, and every NUL (which no
// source text may hold), replaced by U+FFFD: a stray byte in one history line
// must not make the whole file unreadable (and the next save would then
// replace it with an empty history).
std::string valid_utf8(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0, n = bytes.size();
    while (i < n) {
        size_t used = 0;
        if (bytes[i] != 0 && unicode::decode_utf8_checked(&bytes[i], n - i, &used, false) >= 0) {
            out.append(reinterpret_cast<const char*>(&bytes[i]), used);
            i += used;
        } else {
            out += "\xEF\xBF\xBD";
            i++;
        }
    }
    return out;
}


}  // namespace

Cell parse(std::string_view text) {
    gc::Rooted loaded(load_block(text));
    gc::Rooted cfg(new_block(8));
    if (loaded->is(TYPE_BLOCK) && block::length(loaded.get()) >= 2) {
        const Cell* head = block::ks_abs_at(loaded.get(), 0);
        const Cell* header = block::ks_abs_at(loaded.get(), 1);
        bool has_header = head->is(TYPE_WORD) && same_name(int32_t(head->data2), "Kro") &&
                          !header->is(TYPE_NONE) && !(header->is(TYPE_LOGIC) && header->data1 == 0);
        if (has_header)
            for (int32_t i = 2; i < block::length(loaded.get()); i++)
                block::ks_append(cfg.get(), block::ks_abs_at(loaded.get(), i));
    }
    complete(cfg.get());
    return cfg.cell;
}

std::string render(const Cell* cfg, std::vector<std::string>* left_out) {
    // as save does: a number type's value keeps the digits its mold drops
    struct KeepDigits {
        bool was = mold::keep_digits;
        KeepDigits() { mold::keep_digits = true; }
        ~KeepDigits() { mold::keep_digits = was; }
    } keep;
    std::string out = "Kro [\n    Purpose: \"";
    out += PURPOSE;
    out += "\"\n]\n\n";
    int32_t n = tail_of(cfg);
    for (int32_t i = int32_t(cfg->data1); i < n; i++) {
        // a copy: loading a value's text below makes new series
        Cell key = *block::ks_abs_at(cfg, i);
        const Cell* c = &key;
        bool pair = c->is(TYPE_SET_WORD) && i + 1 < n;
        Cell v = *block::ks_abs_at(cfg, pair ? ++i : i);
        if (pair && same_name(int32_t(c->data2), "history") && v.is(TYPE_BLOCK)) {
            // only strings: the reader drops anything else
            append_mold(out, c);
            out += " [\n";
            for (int32_t k = int32_t(v.data1); k < tail_of(&v); k++) {
                if (!block::ks_abs_at(&v, k)->is(TYPE_STRING)) continue;
                out += "    ";
                append_mold(out, block::ks_abs_at(&v, k));
                out += "\n";
            }
            out += "]\n";
            continue;
        }
        std::string text;
        std::unordered_map<uint32_t, int32_t> known;
        std::unordered_set<uint32_t> walking;
        if (nesting(&v, known) <= READ_DEPTH) append_value(text, &v, known, walking);
        // a value whose text does not load back (too deep, or a form the
        // tokenizer refuses) would make the next start lose the whole file
        if (text.empty() || !load_block(text).is(TYPE_BLOCK)) {
            if (left_out) left_out->push_back(pair ? std::string(symbol::name(int32_t(c->data2))) : "");
            continue;
        }
        if (pair) {
            append_mold(out, c);
            out += " ";
        }
        out += text + "\n";
    }
    return out;
}

namespace {

[[noreturn]] void fail_to_write(const std::string& path) {
    Cell p;
    string::make_at(&p, uint32_t(path.size()) + 1, 1);
    string::append_os_text(&p, path.data(), int32_t(path.size()));
    p.set_type(TYPE_FILE);
    fire("access", "cannot-open", &p);
}

constexpr size_t LARGEST_FILE = size_t(64) << 20;

// A file that was there but could not be read: its lines were never seen, so
// a save must not replace it with the defaults.
std::string unread_path;

}  // namespace

Cell read_file(const std::string& dir, const std::string& path) {
    make_config_dir(dir);
    std::string text;
    unread_path.clear();
    // Only a regular file is opened: a FIFO put there would keep the console
    // waiting for a writer before its first prompt.
    std::optional<fs::Status> st = fs::status(path.c_str());
    if (st && st->is_regular) {
        std::vector<uint8_t> bytes;
        int fd = st->size <= int64_t(LARGEST_FILE) ? fs::open_file(path.c_str(), fs::MODE_READ) : -1;
        if (fd >= 0 && fs::read_to_end(fd, bytes, LARGEST_FILE))
            text = valid_utf8(bytes);
        else
            unread_path = path;
        fs::close_file(fd);
    }
    return parse(text);
}

std::vector<std::string> write_file(Cell* cfg, const std::string& dir, const std::string& path) {
    if (unread_path == path && fs::exists(path.c_str())) fail_to_write(path);
    // The lines typed are in system/console/history: when that block is not
    // the configuration's (the console got a new one after the file was
    // applied), its lines are kept, before the ones read from the file.
    const Cell* sys = context::get_global(symbol::make("system"));
    const Cell* typed = object_field(object_field(sys, "console"), "history");
    int32_t at = find_key(cfg, "history");
    Cell* h = at < 0 ? nullptr : block::ks_abs_at(cfg, at + 1);
    if (h && !h->is(TYPE_BLOCK)) h = nullptr;
    if (h && typed && typed->is(TYPE_BLOCK) && typed->data2 != h->data2) {
        Cell from_file = *h;
        *h = *typed;
        for (int32_t i = int32_t(from_file.data1); i < tail_of(&from_file); i++)
            block::ks_append(h, block::ks_abs_at(&from_file, i));
    }
    if (h && block::length(h) > HISTORY_KEPT)
        block::ks_clear_from(h, int32_t(h->data1) + HISTORY_KEPT);
    std::vector<std::string> left_out;
    std::string text = render(cfg, &left_out);
    // Written beside the file and renamed over it: a write that fails half-way
    // (a full disk) leaves the file as it was, not cut short. A linked file is
    // replaced where the link leads (the link stays), and keeps its permissions.
    bool made = make_config_dir(dir);
    std::string target = fs::link_target(path);
    std::optional<fs::Status> old = fs::status(target.c_str());
    // What is there and no file (a device such as /dev/null linked in its
    // place, a FIFO) is never replaced by one.
    if (old && !old->is_regular) fail_to_write(path);
    std::string temp = target + ".new-" + std::to_string(::getpid());
    int fd = made ? fs::open_file(temp.c_str(), fs::MODE_WRITE) : -1;
    bool ok = fd >= 0 && (!old || fs::set_permissions(fd, old->permissions)) &&
              fs::write_data(fd, text.data(), text.size()) == int64_t(text.size());
    if (fd >= 0 && !fs::close_file(fd)) ok = false;  // a write that failed late must not replace the file
    if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok && fd >= 0) fs::remove_file(temp.c_str());
    if (!ok) fail_to_write(path);
    return left_out;
}

// ---- the editor's history over a block ----------------------------------------------------------

size_t BlockHistory::size() const {
    int32_t n = block::length(&block_);
    return n > 0 ? size_t(n) : 0;
}

std::u32string BlockHistory::entry(size_t index) const {
    if (index >= size()) return {};
    const Cell* e = block::ks_abs_at(&block_, int32_t(block_.data1) + int32_t(index));
    if (!e->is(TYPE_STRING)) return {};
    return cli_console::text_of(e);
}

void BlockHistory::add_newest(const std::u32string& line) {
    Cell s = cli_console::string_of(line);
    block::ks_insert_cells(&block_, int32_t(block_.data1), &s, 1);
}

// ---- the language's side -----------------------------------------------------------------------

namespace {

using namespace routines::entry;

// _read-cfg dir path: the configuration block the file gives.
// The folder and file go by the names the system gives them: under a home
// whose name is not UTF-8, UTF-8 text would name another folder, made beside it.
void read_cfg() {
    std::optional<std::string> dir = file::to_os_path(arg(0)), path = file::to_os_path(arg(1));
    // a name the system cannot take (a NUL in it) names no file: the defaults
    Cell cfg = dir && path ? read_file(*dir, *path) : parse("");
    result(&cfg);
}

// _write-cfg dir path cfg: writes the file.
void write_cfg() {
    std::optional<std::string> dir = file::to_os_path(arg(0)), path = file::to_os_path(arg(1));
    if (!dir || !path) fire("access", "cannot-open", arg(1));
    std::vector<std::string> left_out = write_file(arg(2), *dir, *path);
    if (left_out.empty()) return no_result();
    // the keys of the values left out, for quit to name them
    Cell keys = new_block(int32_t(left_out.size()));
    for (const std::string& key : left_out) {
        Cell k = key.empty() ? none::value : set_word(key.c_str());
        block::ks_append(&keys, &k);
    }
    result(&keys);
}

void install() {
    routines::add("_read-cfg", &read_cfg);
    routines::add("_write-cfg", &write_cfg);
}
KRO_ROUTINE_GROUP(install);

}  // namespace

}  // namespace kro::console_cfg
