/*
 * Keeps the table that ties routine names to their entry functions and numeric codes, then defines
 * a set of library routines that use it. Groups hand in install functions, and the first call of
 * init runs them, sorts the collected entries by name and gives them their codes. From then on
 * code_of and name_of translate in both directions, also for krobin through two hooks, and later
 * additions go to a separate list that gets codes on demand. The routines themselves read their
 * arguments with arg and answer through the result helpers, or raise an error with fire.
 */
#include "interpreter/routines.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/file.hpp"
#include "datatypes/function.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/object.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/word.hpp"
#include "foundation/fire.hpp"
#include "foundation/gc.hpp"
#include "foundation/frame.hpp"
#include "foundation/memory.hpp"
#include "foundation/platform/console_out.hpp"
#include "foundation/platform/os.hpp"
#include "foundation/platform/osinfo.hpp"
#include "foundation/support.hpp"
#include "foundation/unicode.hpp"
#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/natives_value.hpp"
#include "interpreter/stack.hpp"
#include "interpreter/tracer.hpp"
#include "io/clipboard.hpp"
#include "io/krobin.hpp"
#include "io/simple_io.hpp"

namespace kro::routines {

namespace {

// A code of 0 means that none has been given yet, which is why code_of can also answer 0 for an
// unknown name.
struct Named {
    std::string name;  // some are made as their groups install
    Entry fn;
    int32_t code;  // 0 until given
};

// The entries in name order once installed, their codes running on from the
// first one's; an entry added later waits in `late`.
struct Registry {
    // Once sorted is set this vector must not grow or be reordered: code_of does a binary search
    // on it, and name_of uses code minus first_code as an index into it.
    std::vector<Named> entries;
    std::list<Named> late;  // a list: the names stay where they are
    int32_t first_code = 0;
    std::vector<InstallFn> groups;
    bool installed = false;
    bool sorted = false;  // the entries have their codes
};

// The function-local static is built at its first use, so a Group constructed during static
// initialization finds a live registry whatever the order of the source files.
Registry& registry() {
    static Registry r;
    return r;
}

[[noreturn]] void twice(const char* name) {
    std::fprintf(stderr, "routine entry registered twice: %s\n", name);
    rt_error::fatal(98, 0);
}

}  // namespace

// Only records the function. The groups are run once, by the first init, so a Group must be
// constructed before that for its entries to appear.
Group::Group(InstallFn install) { registry().groups.push_back(install); }

// Which list takes the entry depends on r.sorted: before it is set, entries are simply collected
// and init finds duplicates; afterwards both lists are searched here, since no later pass would
// notice a clash.
void add(const char* name, Entry fn) {
    Registry& r = registry();
    if (!r.sorted) {
        r.entries.push_back(Named{name, fn, 0});  // checked once all are in
        return;
    }
    std::string_view n(name);
    for (const Named& e : r.entries)
        if (n == e.name) twice(name);
    for (const Named& e : r.late)
        if (n == e.name) twice(name);
    r.late.push_back(Named{name, fn, 0});
}

// Answers 0 when no entry has the name. The call of init comes first because the binary search
// needs sorted entries.
int32_t code_of(std::string_view name) {
    init();
    Registry& r = registry();
    auto e = std::lower_bound(r.entries.begin(), r.entries.end(), name,
                              [](const Named& a, std::string_view b) { return std::string_view(a.name) < b; });
    if (e != r.entries.end() && name == e->name) return e->code;
    for (Named& l : r.late) {
        if (name != l.name) continue;
        // A late entry gets its code at the first request and keeps it, so repeated lookups agree.
        // Until then name_of cannot find it.
        if (!l.code) l.code = function::add_code(l.fn);
        return l.code;
    }
    return 0;
}

// Sorted entries are found by subtraction: with first_code 40 and 25 entries, code 43 is entry 3
// and code 65 is out of range. The view points into the registry's own string; an unknown code
// gives an empty view.
std::string_view name_of(int32_t code) {
    Registry& r = registry();
    if (r.first_code && code >= r.first_code && code - r.first_code < int32_t(r.entries.size()))
        return r.entries[size_t(code - r.first_code)].name;
    for (const Named& l : r.late)
        if (l.code && l.code == code) return l.name;
    return {};
}

void init() {
    Registry& r = registry();
    if (r.installed) return;
    // Set before the groups run, so a call of init from inside an install function returns at once
    // instead of running the groups again.
    r.installed = true;
    for (InstallFn f : r.groups) f();
    // Every entry takes its code now, in the order of the names: a routine has
    // the same code whether the boot program made it or the boot data did.
    // sorted by index, then moved once each: an entry is three words and a string
    std::vector<uint32_t> order(r.entries.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = uint32_t(i);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return std::string_view(r.entries[a].name) < std::string_view(r.entries[b].name); });
    std::vector<Named> sorted;
    sorted.reserve(order.size());
    for (uint32_t i : order) sorted.push_back(std::move(r.entries[i]));
    r.entries = std::move(sorted);
    for (size_t i = 0; i < r.entries.size(); i++) {
        // After sorting, equal names are neighbours, so comparing each entry with the one before
        // it finds every duplicate.
        if (i && r.entries[i - 1].name == r.entries[i].name) twice(r.entries[i].name.c_str());
        // name_of relies on these codes being consecutive, so nothing else may call add_code while
        // this loop runs.
        r.entries[i].code = function::add_code(r.entries[i].fn);
    }
    if (!r.entries.empty()) r.first_code = r.entries[0].code;
    // Set last: from here on add sends new entries to the late list and leaves the sorted vector
    // alone.
    r.sorted = true;
    // the boot data writes a routine by its entry's name
    krobin::routine_code = [](int32_t name) { return code_of(symbol::name(name)); };
    krobin::routine_name = [](int32_t code) {
        std::string_view n = name_of(code);
        // An unknown code becomes symbol 0 rather than a symbol with an empty name.
        return n.empty() ? 0 : symbol::make_from_utf8(reinterpret_cast<const uint8_t*>(n.data()), uint32_t(n.size()));
    };
}

// A routine always counts as library code; a function counts when the buffer of its body carries
// FLAG_LIBRARY. The body's type is tested first because data2 is read as a buffer only for a block
// or paren.
bool library_q(const Cell* fn) {
    if (fn->is(TYPE_ROUTINE)) return true;
    if (!fn->is(TYPE_FUNCTION)) return false;
    Cell body = *function::body_cell(fn);
    if (!body.is(TYPE_BLOCK) && !body.is(TYPE_PAREN)) return false;
    return (memory::buffer_of(body.data2)->flags & memory::FLAG_LIBRARY) != 0;
}

// ---- the library's routines ------------------------------------------------------------------

namespace {

using namespace routines::entry;

// Does not return, and callers depend on that: they go on to use the argument as the type they
// have just checked for.
[[noreturn]] void expect_arg(int32_t index) {
    Cell name = args::call_name();
    Cell dt{uint32_t(TYPE_DATATYPE), uint32_t(arg(index)->type()), 0, 0};
    Cell word = args::argument_word(index);
    fire("script", "expect-arg", &name, &dt, &word);
}

// The process keeps 8 bits of its status: a number whose low byte is 0 would
// report success, so statuses past the byte's range end as 255. -1 to -255
// keep the platform's reading (-2, the uncaught error's status, is 254).
int exit_status(int32_t n) {
    // 3 stays 3 and -1 becomes 255. 256 and -256 fit neither range and end as 255, although their
    // low byte is 0.
    if (n >= 0 && n <= 255) return n;
    if (n < 0 && n >= -255) return 256 + n;
    return 255;
}

void quit_return() {
#ifdef KRO_FUZZ_SANDBOX
    // A fuzzed program may not end the process: its quit is an error there.
    Cell name = args::call_name();
    fire("internal", "not-here", &name);
#endif
    // Leaves by an exception, so the C++ frames in between are unwound before the handler sees the
    // status.
    throw QuitRequest{exit_status(int32_t(arg(0)->data2))};
}

void set_quiet() {
    Type t = arg(0)->type();
    if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_LIT_WORD && t != TYPE_GET_WORD) expect_arg(0);
    Cell w = *arg(0);
    Cell v = *arg(1);
    // The context is taken from the word's own data1, so the word is set where it is bound. The
    // value is also the routine's result.
    context::set_in(&w, &v, w.data1, false);
    result(&v);
}

void set_slot_quiet() {
    Type t = arg(0)->type();
    if (t != TYPE_BLOCK && t != TYPE_PAREN && t != TYPE_PATH && t != TYPE_LIT_PATH && t != TYPE_SET_PATH &&
        t != TYPE_GET_PATH)
        expect_arg(0);
    Cell* s = arg(0);
    // Overwrites an existing slot and never extends the series; an empty one is left as it is,
    // without an error.
    if (block::length(s) > 0) copy_cell(arg(1), block::at(s, 0));
    no_result();
}

void shift_right() {
    int32_t n = int32_t(arg(1)->data2);
    int32_t v = int32_t(arg(0)->data2);
    // A negative count leaves the value unchanged. Counts from 32 up are answered apart because
    // C++ does not define such a shift on 32 bits; the sign fills the result, so -8 by 1 gives -4
    // and by 40 gives -1.
    integer_result(n < 0 ? v : n >= 32 ? (v < 0 ? -1 : 0) : v >> n);
}

void shift_left() {
    int32_t n = int32_t(arg(1)->data2);
    uint32_t v = arg(0)->data2;
    // Shifts as unsigned, so bits pushed past the top are dropped without signed overflow: 1 by 31
    // gives the lowest integer.
    integer_result(n < 0 ? int32_t(v) : n >= 32 ? 0 : int32_t(v << n));
}

void shift_logical() {
    int32_t n = int32_t(arg(1)->data2);
    uint32_t v = arg(0)->data2;
    // Zeros enter from the left, unlike shift_right: -1 by 28 gives 15.
    integer_result(n < 0 ? int32_t(v) : n >= 32 ? 0 : int32_t(v >> n));
}

void last_lf_q() { logic_result(natives::last_lf()); }

void get_current_dir() {
    Cell dir;
    file::get_current_dir(&dir);
    // The low byte of the header holds the type. Only that byte is replaced, and the other header
    // bits stay as get_current_dir set them.
    dir.header = (dir.header & ~0xFFu) | uint32_t(TYPE_FILE);
    result(&dir);
}

std::string os_path(const Cell* file) {
    auto path = file::to_os_path(file);
    if (!path || path->empty()) fire("access", "cannot-open", file);
    return *path;
}

void set_current_dir() {
    std::string path = os_path(arg(0));
    if (!platform::set_current_dir(path.c_str())) fire("access", "cannot-open", arg(0));
    no_result();
}

void create_dir() {
    auto path = file::to_os_path(arg(0));
    // A path that cannot be converted, an empty one and a failed creation all raise the same
    // error, so os_path with its cannot-open is not used here.
    if (!path || path->empty() || !simple_io::make_dir(*path)) fire("access", "no-create", arg(0));
    no_result();
}

void exists_q() {
    auto path = file::to_os_path(arg(0));
    // A path that cannot be converted or is empty answers false instead of raising an error.
    logic_result(path && !path->empty() && simple_io::exists(*path));
}

void set_string_field(uint32_t ctx, int32_t index, const std::string& text) {
    Cell s;
    string::make_at(&s, uint32_t(text.size()) + 1, 1);
    string::append_utf8(&s, text.data(), int32_t(text.size()));
    // The slot's address is looked up after the string is made, so no pointer into the object's
    // values is held across the allocation. The index must be that of an existing field.
    copy_cell(&s, context::values(ctx) + index);
}

// object [name arch version build], as the platform describes itself
void os_info() {
    platform::os::Info info = platform::os::info();
    gc::Rooted spec;
    block::make_at(spec.get(), 8);
    // The order fixes the field numbers 0 to 3 that are filled below by position; a change here
    // must be matched there.
    const char* names[] = {"name", "arch", "version", "build"};
    for (const char* n : names) {
        Cell w{uint32_t(TYPE_SET_WORD), 0, uint32_t(symbol::make(n)), uint32_t(-1)};
        block::ks_append(spec.get(), &w);
        block::ks_append(spec.get(), &none::value);
    }
    Cell proto = none::value;
    Cell* obj = object::make(&proto, spec.get(), TYPE_OBJECT);
    // Rooted because the strings made for the fields allocate while the object is still in use.
    gc::Rooted o(*obj);
    uint32_t ctx = o->data1;
    set_string_field(ctx, 0, info.name);
    Cell arch{uint32_t(TYPE_WORD), 0, uint32_t(symbol::make(info.arch.c_str())), uint32_t(-1)};
    // The fresh word has no binding; add_global answers the cell that replaces it before it is
    // stored.
    arch = context::add_global(int32_t(arch.data2), false, false);
    copy_cell(&arch, context::values(ctx) + 1);
    std::array<int32_t, 3> parts = platform::os::version_bytes(info);
    Cell version;
    tuple::make_at_ints(&version, 3, parts.data());
    copy_cell(&version, context::values(ctx) + 2);
    Cell build{uint32_t(TYPE_INTEGER), 0, uint32_t(info.build), 0};
    copy_cell(&build, context::values(ctx) + 3);
    result(o.get());
}

// The first negative argument is refused; each value counts modulo 256, so a
// value above 255 never spills into the neighbouring byte.
void as_tuple(int32_t count) {
    // Room for four values, so count must not exceed 4.
    int32_t bytes[4];
    for (int32_t i = 0; i < count; i++) {
        int32_t v = int32_t(arg(i)->data2);
        if (v < 0) fire("script", "invalid-arg", arg(i));
        // Keeps the low byte: 300 becomes 44 and 256 becomes 0.
        bytes[i] = v & 0xFF;
    }
    Cell t;
    tuple::make_at_ints(&t, count, bytes);
    result(&t);
}
void as_color() { as_tuple(3); }
void as_ipv4() { as_tuple(4); }

// Counts UTF-8 sequences from start's position up to pos's index in the same
// buffer, never past the buffer's tail (a sequence cut by the tail counts once).
void count_chars() {
    Cell start = *arg(0);
    Cell pos = *arg(1);
    memory::Buffer* b = memory::buffer_of(start.data2);
    uint32_t used = b->used_bytes();
    uint32_t from = start.data1;
    // Only the index of pos is used, its buffer is never looked at. If it lies before start's
    // index the loop does not run and the count is 0.
    uint32_t to = pos.data1;
    if (to > used) to = used;
    int32_t count = 0;
    const uint8_t* p = b->head_ptr();
    uint32_t i = from;
    while (i < to) {
        uint8_t c = p[i];
        // The lead byte alone gives the length, and a stray continuation byte counts as one. For
        // the bytes 61 C3 A9 E2 82 AC, i goes 0, 1, 3, 6 and the count is 3; with an end of 5 it
        // is 3 as well, because the last sequence starts before it.
        uint32_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        i += len;
        count++;
    }
    integer_result(count);
}

void stack_size_q() { integer_result(int32_t(stack::top_ptr - stack::bottom)); }

void pick_stack() {
    int32_t idx = int32_t(arg(0)->data2);
    int32_t size = int32_t(stack::top_ptr - stack::bottom);
    if (idx > 0 && idx < size) {
        // Indexes count from 1, so 1 reads the bottom cell; zero and negative ones answer none.
        Cell v = stack::bottom[idx - 1];
        result(&v);
    } else {
        none_result();
    }
}

// Counts from 0, while pick-stack counts from 1: given this number, pick-stack looks at the cell
// just below the first argument.
void frame_index_q() { integer_result(int32_t(stack::arguments - stack::bottom)); }

void collect_calls() {
    Cell blk = *arg(0);
    stack::collect_calls(&blk);
    no_result();
}

void tracing_q() { logic_result(trace::tracing); }

void read_clipboard() {
    // Starts as none, so that is the result unless the read fills the cell.
    Cell out = none::value;
    clipboard::read(&out);
    result(&out);
}

void write_clipboard() { logic_result(clipboard::write(arg(0))); }

// Writes the value's text (a binary! as its bytes) to standard output.
void write_stdout() {
    Cell* v = arg(0);
    if (v->is(TYPE_BINARY)) {
        memory::Buffer* b = memory::buffer_of(v->data2);
        // Guards the unsigned subtraction: with 10 bytes used, index 4 leaves 6, and an index at
        // or past the tail leaves 0 instead of wrapping round.
        uint32_t n = b->used_bytes() > v->data1 ? b->used_bytes() - v->data1 : 0;
        std::vector<uint8_t> bytes(b->head_ptr() + v->data1, b->head_ptr() + v->data1 + n);
        console::write_utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        gc::Rooted text;
        if (series::is_text_kind(v->type())) {
            // Text is taken as it is, sharing its buffer; any other value is first formed into a
            // new string, rooted because forming may allocate.
            text.cell = *v;
        } else {
            string::make_at(text.get(), 16, 1);
            Cell copy = *v;
            actions::form(&copy, text.get(), nullptr, -1);
        }
        std::string utf8 = string::to_utf8(text.get());
        console::write_utf8(utf8.data(), utf8.size());
    }
    no_result();
}

// The order of these lines does not matter, since init sorts by name. The names do: boot data
// refers to routines by them.
void install() {
    add("quit-return", &quit_return);
    add("set-quiet", &set_quiet);
    add("set-slot-quiet", &set_slot_quiet);
    add("shift-right", &shift_right);
    add("shift-left", &shift_left);
    add("shift-logical", &shift_logical);
    add("last-lf?", &last_lf_q);
    add("get-current-dir", &get_current_dir);
    add("set-current-dir", &set_current_dir);
    add("create-dir", &create_dir);
    add("exists?", &exists_q);
    add("os-info", &os_info);
    add("as-color", &as_color);
    add("as-ipv4", &as_ipv4);
    add("count-chars", &count_chars);
    add("stack-size?", &stack_size_q);
    add("pick-stack", &pick_stack);
    add("frame-index?", &frame_index_q);
    add("collect-calls", &collect_calls);
    add("tracing?", &tracing_q);
    add("read-clipboard", &read_clipboard);
    add("write-clipboard", &write_clipboard);
    add("write-stdout", &write_stdout);
}
KRO_ROUTINE_GROUP(install);

}  // namespace

}  // namespace kro::routines
