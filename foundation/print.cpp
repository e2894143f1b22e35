/*
 * Turns typed values into console text and runs the registered hooks. The number, byte and
 * character writers send text to the console first and then pass the same text to the string
 * hooks; typed() and print_line() format a list of records through them. String cells take another
 * path: call_value_hooks() runs the value hooks, and default_value_hook(), put in that list by
 * init_hooks(), writes the cell's buffer. Angle reduction and the build date stand at the end.
 */
#include "foundation/print.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "foundation/frame.hpp"
#include "foundation/heap.hpp"
#include "foundation/memory.hpp"
#include "foundation/platform/console_out.hpp"

namespace kro::tui {
void (*suspend_for_print)() = nullptr;
void (*resume_after_print)() = nullptr;
void (*keys_to_editor)() = nullptr;
void (*keys_from_editor)() = nullptr;
void (*frame_before_line)() = nullptr;
// True when the last string print left text on the line with no line feed after it.
bool print_line_open = false;

// Reading also clears the flag, so a second call answers false until another print leaves a line
// open.
bool take_print_line_open() {
    bool open = print_line_open;
    print_line_open = false;
    return open;
}
}  // namespace kro::tui

namespace kro::print {

namespace {

// Suspend and resume pairs can nest: default_value_hook() calls print_line() between its own two,
// so the functions set here must stand that.
void suspend() {
    if (tui::suspend_for_print) tui::suspend_for_print();
}
void resume() {
    if (tui::resume_after_print) tui::resume_after_print();
}

// Number texts are written as they are formed; the string hooks see them too.
void write_number(const char* s, size_t n) {
    console::write_utf8(s, n);
    call_string_hooks(s, int32_t(n));
}

// Infinities and NaN are spelled as the language forms them (a NaN has no sign).
void write_float(double v, int digits) {
    if (std::isnan(v)) return write_number("1.#NaN", 6);
    if (std::isinf(v)) return write_number(v < 0 ? "-1.#INF" : "1.#INF", v < 0 ? 7 : 6);
    char buf[64];
    // At most that many significant digits, with trailing zeros dropped: 1.0 comes out as "1".
    int n = std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    write_number(buf, size_t(n));
}

// A growing array of hook pointers in registration order; a hook added twice is held twice.
struct HookList {
    void** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    // Starts an empty list whatever was held before, so init_hooks() has to run ahead of any
    // add_hooks() whose hooks should stay.
    void init() {
        capacity = 5;
        count = 0;
        items = static_cast<void**>(heap::alloc_zeroed(sizeof(void*) * size_t(capacity)));
    }
    void add(void* h) {
        if (!items) init();
        // Grows five slots at a time: the sixth hook moves the list into room for ten.
        if (count == capacity) {
            auto* grown = static_cast<void**>(heap::alloc_zeroed(sizeof(void*) * size_t(capacity + 5)));
            std::memcpy(grown, items, sizeof(void*) * size_t(count));
            heap::free(items);
            items = grown;
            capacity += 5;
        }
        items[count++] = h;
    }
    // Drops the first match and closes the gap, so the order of the rest is kept; an unknown
    // pointer changes nothing.
    void remove(void* h) {
        for (int32_t i = 0; i < count; i++) {
            if (items[i] == h) {
                std::memmove(items + i, items + i + 1, sizeof(void*) * size_t(count - i - 1));
                count--;
                return;
            }
        }
    }
};

HookList value_hooks;
HookList string_hooks;
bool in_string_hook = false;

}  // namespace

void byte(uint8_t b) {
    char c = char(b);
    console::write_text(&c, 1, 1, false);
    call_string_hooks(&c, 1);
}

// n is an upper limit: the text ends earlier at a zero byte, and a zero or negative n gives empty
// text.
void bytes(const char* text, int32_t n) {
    int32_t len = 0;
    while (len < n && text[len]) len++;
    console::write_utf8(text, size_t(len));
    call_string_hooks(text, len);
}

void char_literal(uint32_t b) {
    // Above 255, b >> 4 would index past the sixteen hex digits.
    if (b > 255) rt_error::no_case_match();
    // The longest form fills this exactly: 200 gives #"^(C8)", eight characters with no
    // terminator.
    char buf[8];
    int n = 0;
    buf[n++] = '#';
    buf[n++] = '"';
    auto emit = [&](const char* s) {
        while (*s) buf[n++] = *s++;
    };
    static const char hex[] = "0123456789ABCDEF";
    if (b == 0) emit("^@");
    else if (b == 9) emit("^-");
    else if (b == 10) emit("^/");
    else if (b < 32) { buf[n++] = '^'; buf[n++] = char(64 + b); }  // 27 gives "^["
    else if (b < 128) buf[n++] = char(b);
    else { emit("^("); buf[n++] = hex[b >> 4]; buf[n++] = hex[b & 15]; buf[n++] = ')'; }
    buf[n++] = '"';
    write_number(buf, size_t(n));
}

void integer_out(int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    write_number(buf, size_t(r.ptr - buf));
}

// Two digits are the minimum, not a limit: 10 gives "0A" and 256 gives "100".
void hex2_out(uint32_t v) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%02X", v);
    write_number(buf, size_t(n));
}

void hex8_out(uint32_t v) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%08X", v);
    write_number(buf, size_t(n));
}

void float64_out(double v) { write_float(v, 16); }
// Seven digits hide what widening to double adds: 0.1f prints as 0.1, not 0.1000000014901161.
void float32_out(float v) { write_float(double(v), 7); }

void typed(std::initializer_list<Rec> recs, bool spacing) {
    suspend();
    // The last character written, which decides whether a blank is due. Numbers and logic values
    // only store some character that is not white space; an empty text leaves it as it was.
    char last = 0;
    bool first = true;
    for (const Rec& r : recs) {
        if (spacing && !first && last != ' ' && last != '\n' && last != '\r' && last != '\t') byte(' ');
        first = false;
        switch (r.type) {
            case RecType::LOGIC: {
                const char* t = r.u ? "true" : "false";
                console::write_cstring(t);
                last = 'e';
                break;
            }
            case RecType::INTEGER: integer_out(r.i); last = '0'; break;
            case RecType::BYTE: byte(uint8_t(r.u)); last = char(r.u); break;
            case RecType::FLOAT32: float32_out(r.f32); last = '0'; break;
            case RecType::FLOAT64: float64_out(r.f64); last = '0'; break;
            case RecType::TEXT: {
                console::write_cstring(r.text);
                size_t n = std::strlen(r.text);
                last = n ? r.text[n - 1] : last;
                break;
            }
            default: hex8_out(r.u); last = '0'; break;
        }
    }
    resume();
}

void print_line(std::initializer_list<Rec> recs) {
    typed(recs, false);
    suspend();
    byte('\n');
    // The line feed has just closed the line.
    tui::print_line_open = false;
    resume();
}

bool cstring_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void init_hooks() {
    value_hooks.init();
    string_hooks.init();
    add_hooks(&default_value_hook, nullptr);
}

void add_hooks(ValueHook vh, StringHook sh) {
    // Kept as void* so that one list type serves both kinds; the callers cast back to the exact
    // type before calling. A null argument leaves its list alone.
    if (vh) value_hooks.add(reinterpret_cast<void*>(vh));
    if (sh) string_hooks.add(reinterpret_cast<void*>(sh));
}

void remove_hooks(ValueHook vh, StringHook sh) {
    if (vh) value_hooks.remove(reinterpret_cast<void*>(vh));
    if (sh) string_hooks.remove(reinterpret_cast<void*>(sh));
}

int32_t value_hook_count() { return value_hooks.count; }
int32_t value_hook_capacity() { return value_hooks.capacity; }

// Since the loop runs over a copy, a hook added by a hook waits for the next print, and one
// removed meanwhile is still called in this one.
void call_value_hooks(const Cell* str, bool line_end) {
    // The hooks registered when the print starts each see it once: a hook that
    // removes itself would otherwise make the one after it miss this text.
    // (a few, the usual case, are copied with no allocation: every print passes here)
    int32_t n = value_hooks.count;
    void* few[8];
    // Declared outside the branch because hooks may point into it until the loop ends.
    std::vector<void*> many;
    void** hooks = few;
    if (n > 8) {
        many.assign(value_hooks.items, value_hooks.items + n);
        hooks = many.data();
    } else if (n > 0) {
        // Skipped for an empty list, whose items may still be null.
        std::memcpy(few, value_hooks.items, size_t(n) * sizeof(void*));
    }
    for (int32_t i = 0; i < n; i++) reinterpret_cast<ValueHook>(hooks[i])(str, line_end);
}

void call_string_hooks(const char* text, int32_t length) {
    // Text written by a hook still reaches the console, but no string hook sees it.
    if (in_string_hook) return;  // a hook that prints must not recurse into itself
    // A hook that raises an error leaves through here: the hooks still run
    // for everything written afterwards.
    struct Calling {
        Calling() { in_string_hook = true; }
        ~Calling() { in_string_hook = false; }
    } calling;
    for (int32_t i = 0; i < string_hooks.count; i++)
        reinterpret_cast<StringHook>(string_hooks.items[i])(text, length, 0);
}

void default_value_hook(const Cell* str, bool line_end) {
    suspend();
    const memory::Buffer* s = memory::buffer_of(str->data2);
    int unit = s->unit();
    // data1 counts characters, not bytes, and a negative one is taken as 0. With unit 2, data1 3,
    // offset 0 and tail 10, start is 6 and 4 bytes (two characters) are written.
    size_t head = size_t(int32_t(str->data1) < 0 ? 0 : str->data1);
    // offset and tail are both measured from the data area's start.
    size_t start = size_t(s->offset) + head * size_t(unit);
    // A start at or past the tail gives an empty text instead of a wrapped size.
    size_t n = start < s->tail ? s->tail - start : 0;
    switch (unit) {
        case 1: case 2: case 4: {
            console::write_text(s->data() + start, n, unit, line_end);
            // An empty text without a line end leaves the flag as the previous print set it.
            if (line_end || n == 0) {
                if (line_end) tui::print_line_open = false;
                break;
            }
            // The last character's low byte (little-endian units) tells a line end.
            const uint8_t* last = s->data() + start + n - size_t(unit);
            bool line_feed = last[0] == '\n';
            // The higher bytes must be zero too: with two-byte units 0A 00 is a line feed, 0A 01
            // another character.
            for (int i = 1; i < unit; i++) line_feed = line_feed && last[i] == 0;
            tui::print_line_open = !line_feed;
            break;
        }
        default:
            print_line({text("Error: unknown string encoding: "), integer(unit)});
            break;
    }
    resume();
}

}  // namespace kro::print

namespace kro::floatx {

// Brings the angle into -180 to 180, then for two modes into -90 to 90. Mode 0 shifts by a half
// turn, which keeps the tangent (150 becomes -30); mode 2 mirrors about 90 or -90, which keeps the
// sine (150 becomes 30). Any other mode leaves 150 as it is.
double degrees_to_radians(double angle, int32_t mode) {
    double a = std::fmod(angle, 360.0);
    // fmod keeps the sign and stays within one turn, so a single correction is enough: 270 becomes
    // -90.
    if (a > 180.0 || a < -180.0) a = a < 0 ? a + 360.0 : a - 360.0;
    if (a > 90.0 || a < -90.0) {
        if (mode == 0) a = a < 0 ? a + 180.0 : a - 180.0;
        else if (mode == 2) a = a < 0 ? -180.0 - a : 180.0 - a;
    }
    return a * std::numbers::pi / 180.0;
}

}  // namespace kro::floatx

namespace kro::build {
const char* date() { return KRO_BUILD_DATE; }
}  // namespace kro::build
