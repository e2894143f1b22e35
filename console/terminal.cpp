#include "console/terminal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "foundation/frame.hpp"
#include "foundation/platform/console_out.hpp"
#include "foundation/unicode.hpp"
#include "foundation/platform/sandbox.hpp"

namespace kro::terminal {

// ---- key decoding -------------------------------------------------------------------

namespace {

constexpr int32_t REPLACEMENT = 0xFFFD;
constexpr int32_t BYTE_ORDER_MARK = 0xFEFF;
constexpr uint8_t ESC = 0x1B;

// Keys take surrogate halves through (a pair typed as two halves is joined by
// the editor); what cannot be UTF-8 is U+FFFD.
int32_t decode_utf8_key(const uint8_t* p, size_t n, size_t& used, bool more) {
    size_t taken = 0;
    int32_t cp = unicode::decode_utf8_checked(p, n, &taken, true);
    if (cp == unicode::UTF8_CUT && more) return KEY_INCOMPLETE;
    used = taken;
    return cp < 0 ? REPLACEMENT : cp;
}

// The cursor keys' final letters, alike after CSI and SS3; KEY_NONE for others.
int32_t cursor_letter_key(uint8_t final) {
    switch (final) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'H': return KEY_HOME;
        case 'F': return KEY_END;
        default: return KEY_NONE;
    }
}

int32_t csi_key(char final, int first_param, bool has_param) {
    switch (final) {
        case 'Z': return 9;  // Shift-Tab: the Tab key
        case '~':
            if (!has_param) return KEY_NONE;
            switch (first_param) {
                case 1: case 7: return KEY_HOME;
                case 4: case 8: return KEY_END;
                case 2: return KEY_INSERT;
                case 3: return KEY_DELETE;
                case 5: return KEY_PAGE_UP;
                case 6: return KEY_PAGE_DOWN;
                case 200: return KEY_PASTE_START;
                case 201: return KEY_PASTE_END;
                default: return KEY_NONE;  // function keys
            }
        default: return cursor_letter_key(uint8_t(final));
    }
}

int32_t decode_csi(const uint8_t* p, size_t n, size_t& used, bool more) {
    // p[0] is Esc, p[1] '['.
    if (n == 2) {
        if (more) return KEY_INCOMPLETE;
        used = 2;
        return '[';  // Alt-[
    }
    size_t i = 2;
    bool private_param = p[i] >= 0x3C && p[i] <= 0x3F;  // < = > ?: mouse and other reports
    int first = 0;
    bool has_param = false, in_first = true;
    while (i < n && p[i] >= 0x30 && p[i] <= 0x3F) {
        if (p[i] >= '0' && p[i] <= '9' && in_first) {
            if (first < 100000) first = first * 10 + (p[i] - '0');
            has_param = true;
        } else {
            in_first = false;
        }
        i++;
    }
    while (i < n && p[i] >= 0x20 && p[i] <= 0x2F) i++;
    if (i >= n) {
        if (more) return KEY_INCOMPLETE;
        used = n;
        return KEY_NONE;
    }
    uint8_t final = p[i];
    if (final < 0x40 || final > 0x7E) {
        used = i;  // malformed: the stray byte is a key of its own
        return KEY_NONE;
    }
    if (final == '[' && i == 2) {
        // The Linux console's function keys: Esc [ [ letter.
        if (n < 4) {
            if (more) return KEY_INCOMPLETE;
            used = n;
            return KEY_NONE;
        }
        used = 4;
        return KEY_NONE;
    }
    used = i + 1;
    if (private_param) return KEY_NONE;
    return csi_key(char(final), first, has_param);
}

}  // namespace

int cursor_answer_length(const uint8_t* p, size_t n, long* row, long* column) {
    // Longer than any answer a terminal sends: no answer, whatever follows.
    constexpr size_t LONGEST = 24;
    long v[2] = {0, 0};
    int field = 0;
    bool digits = false;
    for (size_t i = 0; i < n && i < LONGEST; i++) {
        uint8_t b = p[i];
        if (i < 2) {
            if (b != (i == 0 ? ESC : '[')) return -1;
        } else if (b >= '0' && b <= '9') {
            if (v[field] < 100000) v[field] = v[field] * 10 + (b - '0');
            digits = true;
        } else if (b == ';' && field == 0 && digits) {
            field = 1;
            digits = false;
        } else if (b == 'R' && field == 1 && digits) {
            if (row) *row = v[0];
            if (column) *column = v[1];
            return int(i + 1);
        } else {
            return -1;
        }
    }
    return n < LONGEST ? 0 : -1;
}

int32_t decode_key(const uint8_t* p, size_t n, size_t& used, bool more) {
    used = 0;
    if (n == 0) return more ? KEY_INCOMPLETE : KEY_NONE;
    uint8_t b = p[0];
    if (b != ESC) {
        if (b == '\n') {
            used = 1;
            return 13;
        }
        return decode_utf8_key(p, n, used, more);
    }
    if (n == 1) {
        if (more) return KEY_INCOMPLETE;
        used = 1;
        return 27;
    }
    if (p[1] == '[') return decode_csi(p, n, used, more);
    if (p[1] == 'O') {
        if (n == 2) {
            if (more) return KEY_INCOMPLETE;
            used = 2;
            return 'O';  // Alt-O
        }
        if (p[2] < 0x40 || p[2] > 0x7E) {
            // No SS3 final (an Esc that starts the next key, say): Alt-O.
            used = 2;
            return 'O';
        }
        used = 3;
        return p[2] == 'M' ? 13 : cursor_letter_key(p[2]);  // M: keypad Enter
    }
    // Alt held: Esc before the key (which may itself be an escape sequence).
    size_t inner = 0;
    int32_t k = decode_key(p + 1, n - 1, inner, more);
    if (k == KEY_INCOMPLETE) return k;
    used = 1 + inner;
    return k;
}

// ---- descriptors and modes ------------------------------------------------------------

namespace {

int in_fd = 0;

volatile sig_atomic_t raw_active = 0;
volatile sig_atomic_t raw_fd = -1;
termios saved_modes;
termios raw_modes;
volatile sig_atomic_t stopped_in_raw = 0;

// Bracketed paste asked of the terminal (and the descriptor it was asked on);
// wanted survives a stop, on does not.
volatile sig_atomic_t paste_on = 0;
volatile sig_atomic_t paste_wanted = 0;
volatile sig_atomic_t paste_fd = -1;

void write_paste_mode(int fd, bool on) {
    const char* seq = on ? "\x1b[?2004h" : "\x1b[?2004l";
    ssize_t r = ::write(fd, seq, 8);
    (void)r;
}

// Echo turned off for hidden input on a terminal without raw mode.
volatile sig_atomic_t echo_off_fd = -1;
// Whether the line end was echoed before set_echo turned it on alone.
volatile sig_atomic_t echonl_was = 0;

volatile sig_atomic_t winch_pending = 0;
volatile sig_atomic_t resumed_pending = 0;
// While the console waits at its prompt, SIGTERM and SIGHUP are held: the
// reader stops and the console saves the session's history before it dies.
volatile sig_atomic_t holding_termination = 0;
volatile sig_atomic_t held_signal = 0;
int wake_pipe[2] = {-1, -1};

bool handlers_installed = false;
ScreenRestoreHook screen_hook = nullptr;
// By signal number: the action each ending signal had before ours, and
// whether ours was put in its place.
struct sigaction previous[NSIG];
volatile sig_atomic_t taken[NSIG];

void wake() {
    if (wake_pipe[1] < 0) return;
    int saved = errno;
    char c = 1;
    ssize_t r = ::write(wake_pipe[1], &c, 1);
    (void)r;
    errno = saved;
}

void on_winch(int) {
    winch_pending = 1;
    wake();
}

void on_terminate(int sig, siginfo_t* info, void* ctx) {
    if (sig > 0 && sig < NSIG && taken[sig]) {
        const struct sigaction& p = previous[sig];
        bool fatal = !(p.sa_flags & SA_SIGINFO) && p.sa_handler == SIG_DFL;
        if (fatal && holding_termination && (sig == SIGTERM || sig == SIGHUP)) {
            if (!held_signal) held_signal = sig;
            wake();
            return;
        }
        restore_terminal();
        if (p.sa_flags & SA_SIGINFO) {
            if (p.sa_sigaction) p.sa_sigaction(sig, info, ctx);
            return;
        }
        if (p.sa_handler == SIG_IGN) return;
        if (p.sa_handler != SIG_DFL) {
            p.sa_handler(sig);
            return;
        }
        // Die of the signal as if no handler were there: it is blocked while
        // this runs, so it arrives with the default action on return.
        struct sigaction dfl;
        ::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        return;
    }
    restore_terminal();
}

void install_tstp();

void on_tstp(int) {
    stopped_in_raw = raw_active;
    restore_terminal();
    struct sigaction dfl;
    ::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &dfl, nullptr);
    ::raise(SIGTSTP);  // pending until this returns: the process stops then
}

void on_cont(int) {
    int saved = errno;
    install_tstp();
    if (stopped_in_raw && raw_fd >= 0) {
        stopped_in_raw = 0;
        if (::tcsetattr(raw_fd, TCSANOW, &raw_modes) == 0) raw_active = 1;
        if (paste_wanted && paste_fd >= 0) {
            write_paste_mode(paste_fd, true);
            paste_on = 1;
        }
        resumed_pending = 1;
        wake();
    }
    errno = saved;
}

void install_tstp() {
    struct sigaction sa;
    ::memset(&sa, 0, sizeof sa);
    sa.sa_handler = &on_tstp;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTSTP, &sa, nullptr);
}

void restore_at_exit() { restore_terminal(); }

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    rt_error::add_exit_hook(&restore_terminal);
    std::atexit(&restore_at_exit);

    struct sigaction sa;
    ::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = &on_terminate;
    sa.sa_flags = SA_SIGINFO;
    rt_error::for_each_ending_signal([&](int sig) {
        if (sig <= 0 || sig >= NSIG) return;
        // Beyond the usual four, a signal that something else handles or
        // ignores does not end the process: it is left alone.
        bool usual = sig == SIGTERM || sig == SIGHUP || sig == SIGINT || sig == SIGQUIT;
        ::sigaction(sig, nullptr, &previous[sig]);
        bool by_default = !(previous[sig].sa_flags & SA_SIGINFO) && previous[sig].sa_handler == SIG_DFL;
        if (!usual && !by_default) return;
        taken[sig] = 1;
        ::sigaction(sig, &sa, nullptr);
    });

    install_tstp();
    struct sigaction cont;
    ::memset(&cont, 0, sizeof cont);
    cont.sa_handler = &on_cont;
    cont.sa_flags = SA_RESTART;
    sigemptyset(&cont.sa_mask);
    ::sigaction(SIGCONT, &cont, nullptr);

    struct sigaction winch;
    ::memset(&winch, 0, sizeof winch);
    winch.sa_handler = &on_winch;
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    ::sigaction(SIGWINCH, &winch, nullptr);
}

}  // namespace

void set_input_fd(int fd) { in_fd = fd; }
int input_fd() { return in_fd; }

bool is_terminal(int fd) {
    KRO_SANDBOX_DENY(false);
    termios t;
    return ::isatty(fd) == 1 && ::tcgetattr(fd, &t) == 0;
}

bool interactive() { return is_terminal(in_fd) && is_terminal(console::output_fd()); }

bool enter_raw_mode() {
    if (raw_active) return true;
    int fd = in_fd;
    termios modes;
    if (!is_terminal(fd) || ::tcgetattr(fd, &modes) != 0) return false;
    install_handlers();
    termios raw = modes;
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | INPCK);
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    saved_modes = modes;
    raw_modes = raw;
    raw_fd = fd;
    // On before the change: a signal in between puts back modes that are still in force.
    raw_active = 1;
    if (::tcsetattr(fd, TCSADRAIN, &raw) != 0) {
        raw_active = 0;
        return false;
    }
    return true;
}

void leave_raw_mode() {
    if (!raw_active) return;
    ::tcsetattr(raw_fd, TCSADRAIN, &saved_modes);
    raw_active = 0;
}

bool raw_mode_active() { return raw_active != 0; }

void set_screen_restore_hook(ScreenRestoreHook hook) { screen_hook = hook; }

void guard_terminal() { install_handlers(); }

bool take_window_changed() {
    if (!winch_pending) return false;
    winch_pending = 0;
    return true;
}

bool take_resumed() {
    if (!resumed_pending) return false;
    resumed_pending = 0;
    return true;
}

int wake_fd() { return wake_pipe[0]; }

void hold_termination(bool on) {
    if (on && interactive()) install_handlers();
    holding_termination = on ? 1 : 0;
}

int held_termination() { return held_signal; }

void die_of(int sig) {
    restore_terminal();
    struct sigaction dfl;
    ::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

bool set_echo(bool on) {
    termios t;
    if (!is_terminal(in_fd) || ::tcgetattr(in_fd, &t) != 0) return false;
    if (on) {
        t.c_lflag |= tcflag_t(ECHO);
        if (!echonl_was) t.c_lflag &= ~tcflag_t(ECHONL);
        echo_off_fd = -1;
        return ::tcsetattr(in_fd, TCSADRAIN, &t) == 0;
    }
    install_handlers();
    echonl_was = (t.c_lflag & ECHONL) != 0;
    // the Enter that ends the hidden line still ends it on screen
    t.c_lflag &= ~tcflag_t(ECHO);
    t.c_lflag |= tcflag_t(ECHONL);
    echo_off_fd = in_fd;  // before the change, as raw mode does
    if (::tcsetattr(in_fd, TCSADRAIN, &t) == 0) return true;
    echo_off_fd = -1;
    return false;
}

void set_paste_brackets(bool on) {
    if (!on) {
        paste_wanted = 0;
        if (paste_on) write_paste_mode(paste_fd, false);
        paste_on = 0;
        return;
    }
    paste_fd = console::output_fd();
    paste_wanted = 1;
    paste_on = 1;
    write_paste_mode(paste_fd, true);
}

void restore_terminal() {
    if (screen_hook) screen_hook();
    if (echo_off_fd >= 0) {
        int saved = errno;
        termios t;
        if (::tcgetattr(echo_off_fd, &t) == 0) {
            t.c_lflag |= tcflag_t(ECHO);
            if (!echonl_was) t.c_lflag &= ~tcflag_t(ECHONL);
            ::tcsetattr(echo_off_fd, TCSANOW, &t);
        }
        echo_off_fd = -1;
        errno = saved;
    }
    if (paste_on) {
        int saved = errno;
        paste_on = 0;
        write_paste_mode(paste_fd, false);
        errno = saved;
    }
    if (!raw_active) return;
    int saved = errno;
    ::tcsetattr(raw_fd, TCSANOW, &saved_modes);
    raw_active = 0;
    errno = saved;
}

// ---- window size ---------------------------------------------------------------------

namespace {
int known_columns = 80;
int known_rows = 50;
ResizeHook resize_hook = nullptr;
}  // namespace

bool read_window_size(int& cols, int& rows) {
    for (int fd : {console::output_fd(), in_fd}) {
        winsize ws;
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
            cols = ws.ws_col;
            rows = ws.ws_row > 0 ? ws.ws_row : 50;
            return true;
        }
    }
    return false;
}

int columns() { return known_columns; }
int rows() { return known_rows; }

bool refresh_size() {
    if (!read_window_size(known_columns, known_rows)) return false;
    if (resize_hook) resize_hook(known_columns, known_rows);
    return true;
}

void set_resize_hook(ResizeHook hook) { resize_hook = hook; }

// ---- reading keys ------------------------------------------------------------------------

namespace {

std::string typed;  // bytes read but not yet decoded

// Answers to cursor requests that a terminal UI still awaits while it lends
// the terminal to a reader here: they are taken out of what is read, however
// late they come, and counted for the UI.
int answers_awaited = 0;
int answers_taken = 0;
// What may be the start of such an answer, at the end of the bytes read so
// far: the bytes after it tell.
std::string answer_start;

// Takes an awaited answer from the front of bytes[at, n); false when none is
// there (or none is awaited).
bool take_awaited_answer(const uint8_t* bytes, size_t n, size_t& at) {
    if (answers_awaited <= 0 || at >= n || bytes[at] != ESC) return false;
    int len = cursor_answer_length(bytes + at, n - at);
    if (len <= 0) return false;
    at += size_t(len);
    answers_awaited--;
    answers_taken++;
    return true;
}

// Redirected input's bytes read but not yet taken (see fill).
uint8_t in_buf[4096];
size_t in_pos = 0, in_len = 0;
// Bytes a reader gave back (unread_stdin), read before the descriptor again.
std::string given_back;

// Moves given-back bytes into the buffer; false when there are none.
bool take_given_back() {
    if (given_back.empty()) return false;
    size_t k = std::min(given_back.size(), sizeof in_buf);
    std::memcpy(in_buf, given_back.data(), k);
    given_back.erase(0, k);
    in_pos = 0;
    in_len = k;
    return true;
}

// A plain read of bytes stopped inside a line: on a terminal the rest of that
// line was typed for the code that read, not for the next prompt.
bool plain_mid_line = false;

// Keys typed ahead of the editor belong to whichever reader comes next: a line
// read plainly takes them as the terminal's line mode would have given them
// (Enter as a line feed, no paste marks), and the editor takes back what a
// plain read left.
void typed_to_plain_input() {
    size_t k = in_len;
    size_t i = 0;
    while (i < typed.size() && k < sizeof in_buf) {
        if (typed.compare(i, 6, "\x1b[200~") == 0 || typed.compare(i, 6, "\x1b[201~") == 0) {
            i += 6;
            continue;
        }
        char c = typed[i++];
        in_buf[k++] = uint8_t(c == '\r' ? '\n' : c);
        // one line at a time: what follows it stays a key for whoever reads next
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i < typed.size() && typed[i] == '\n') i++;  // a pasted CR LF is one line end
            break;
        }
    }
    typed.erase(0, i);
    in_len = k;
}

// Takes the awaited cursor answers out of the bytes just put in in_buf (in_pos
// is 0); a possible start of one at their end waits in answer_start.
void take_out_awaited_answers() {
    if (answers_awaited <= 0) return;
    size_t w = 0;
    for (size_t r = 0; r < in_len;) {
        if (take_awaited_answer(in_buf, in_len, r)) continue;
        if (in_buf[r] == ESC && cursor_answer_length(in_buf + r, in_len - r) == 0) {
            answer_start.assign(reinterpret_cast<const char*>(in_buf + r), in_len - r);
            break;
        }
        in_buf[w++] = in_buf[r++];
    }
    in_len = w;
}

void plain_input_to_typed() {
    typed.append(reinterpret_cast<const char*>(in_buf + in_pos), in_len - in_pos);
    in_pos = in_len = 0;
}

constexpr int ESC_WAIT_MS = 50;
// Once Esc "[" or Esc "O", or the lead byte of a UTF-8 character, has come,
// the rest is waited for longer: a slow link may split it, and its tail must
// not turn into typed text ("[D" for a cut Left) or bad characters.
constexpr int SEQUENCE_WAIT_MS = 500;

enum class Wait { input, timeout, woken, ended };

int64_t now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void drain_wake_pipe() {
    if (wake_pipe[0] < 0) return;
    char buf[64];
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

// Waits up to timeout_ms (-1: no limit) for input and appends what is there.
Wait wait_input(int timeout_ms) {
    KRO_SANDBOX_DENY(Wait::ended);
    int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        if (held_signal) return Wait::ended;
        if (winch_pending || resumed_pending) return Wait::woken;
        pollfd fds[2] = {{in_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int left = -1;
        if (deadline >= 0) {
            int64_t l = deadline - now_ms();
            left = l < 0 ? 0 : int(l);
        }
        int r = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Wait::ended;
        }
        if (r == 0) return Wait::timeout;
        if (fds[1].revents & POLLIN) {
            drain_wake_pipe();
            if (held_signal) return Wait::ended;
            if (winch_pending || resumed_pending) return Wait::woken;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buf[256];
            ssize_t n = ::read(in_fd, buf, sizeof buf);
            if (n > 0) {
                typed.append(buf, size_t(n));
                return Wait::input;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return Wait::ended;
        }
    }
}

// A pasted CR LF line end is one Enter, as in redirected input; the pair may
// be cut between two reads.
bool after_cr = false;

int32_t take_key(bool more) {
    size_t used = 0;
    bool cr = typed[0] == '\r';
    int32_t k = decode_key(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), used, more);
    if (k == KEY_INCOMPLETE) return k;
    typed.erase(0, used);
    after_cr = cr;
    return k;
}

}  // namespace

int32_t read_key() {
    if (in_pos < in_len) plain_input_to_typed();
    for (;;) {
        if (resumed_pending) {
            resumed_pending = 0;
            return KEY_RESUMED;
        }
        if (winch_pending) {
            winch_pending = 0;
            refresh_size();
            continue;
        }
        // an awaited answer is no key: the edit of a line in a terminal UI's handler
        size_t answers_end = 0;
        while (take_awaited_answer(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), answers_end)) {
        }
        typed.erase(0, answers_end);
        if (after_cr && !typed.empty()) {
            after_cr = false;
            if (typed[0] == '\n') typed.erase(0, 1);
            continue;
        }
        if (!typed.empty()) {
            int32_t k = take_key(true);
            if (k != KEY_INCOMPLETE) return k;
            bool in_sequence = (typed.size() >= 2 && typed[0] == '\x1b' && (typed[1] == '[' || typed[1] == 'O')) ||
                               uint8_t(typed[0]) >= 0xC0;
            Wait w = wait_input(in_sequence ? SEQUENCE_WAIT_MS : ESC_WAIT_MS);
            if (w == Wait::timeout || w == Wait::ended) return take_key(false);
            continue;
        }
        if (wait_input(-1) == Wait::ended) return KEY_FAILED;
    }
}

void wait_for_hang_up_signal(int timeout_ms) {
    KRO_SANDBOX_DENY();
    if (!holding_termination || held_signal || wake_pipe[0] < 0) return;
    pollfd p{in_fd, 0, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLHUP)) return;
    int64_t deadline = now_ms() + timeout_ms;
    while (!held_signal) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return;
        pollfd w{wake_pipe[0], POLLIN, 0};
        ::poll(&w, 1, int(left));
        drain_wake_pipe();
    }
}

void take_typed_ahead() {
    KRO_SANDBOX_DENY();
    for (;;) {
        pollfd p{in_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        char buf[256];
        ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n <= 0) return;
        typed.append(buf, size_t(n));
    }
}

bool key_waiting(int timeout_ms) {
    if (!typed.empty() || in_pos < in_len) return true;
    if (timeout_ms > 0) return wait_input(timeout_ms) == Wait::input;
    pollfd p{in_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void discard_typed_ahead() { typed.clear(); }

void take_typed_bytes(std::vector<uint8_t>& out) {
    if (after_cr && !typed.empty() && typed[0] == '\n') typed.erase(0, 1);
    after_cr = false;
    out.insert(out.end(), typed.begin(), typed.end());
    typed.clear();
}

void give_typed_bytes(const uint8_t* bytes, size_t n) { typed.insert(0, reinterpret_cast<const char*>(bytes), n); }

bool query_cursor(int& column, int& row, int timeout_ms) {
    write_output("\x1b[6n", 4);
    int64_t deadline = now_ms() + timeout_ms;
    size_t searched = 0;
    for (;;) {
        // The answer: Esc [ row ; column R, somewhere among typed keys. The
        // answers a terminal UI still awaits were asked for first: they come first.
        for (size_t i = searched; i < typed.size();) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(typed.data());
            size_t at = i;
            if (take_awaited_answer(bytes, typed.size(), at)) {
                typed.erase(i, at - i);
                continue;
            }
            long r = 0, c = 0;
            int len = typed[i] != '\x1b' ? -1 : cursor_answer_length(bytes + i, typed.size() - i, &r, &c);
            if (len > 0 && r > 0 && c > 0) {
                typed.erase(i, size_t(len));
                column = int(c - 1);
                row = int(r - 1);
                return true;
            }
            i++;
        }
        // An escape near the end may be an answer still arriving.
        size_t esc = typed.rfind('\x1b');
        searched = esc == std::string::npos ? typed.size() : esc;
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        Wait w = wait_input(int(left));
        if (w == Wait::timeout || w == Wait::ended) return false;
    }
}

void write_output(const char* bytes, size_t n) {
    KRO_SANDBOX_DENY();
    int fd = console::output_fd();
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;
        }
        if (w == 0) return;
        bytes += w;
        n -= size_t(w);
    }
}

// ---- redirected input ----------------------------------------------------------------

namespace {

// Standard input left non-blocking by whoever started the console answers
// EAGAIN while nothing has come yet: that is a wait, not the end of the input.
bool await_input(int err) {
    if (err != EAGAIN && err != EWOULDBLOCK) return false;
    pollfd p{in_fd, POLLIN, 0};
    return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

// Makes at least one byte available; false at the end of input or on an error.
bool fill() {
    KRO_SANDBOX_DENY(false);
    if (in_pos < in_len) return true;
    if (take_given_back()) return true;
    for (;;) {
        // the start of an answer held back goes before the bytes that follow it
        size_t held = answer_start.size();
        std::memcpy(in_buf, answer_start.data(), held);
        in_pos = 0;
        in_len = held;
        if (!typed.empty()) {
            typed_to_plain_input();
        } else {
            if (held_signal) return false;  // the console ends: see hold_termination
            ssize_t n = ::read(in_fd, in_buf + held, sizeof in_buf - held);
            if (n < 0 && (errno == EINTR || await_input(errno))) continue;
            // at the end, what was held was typed after all
            if (n <= 0) {
                answer_start.clear();
                return held > 0;
            }
            in_len += size_t(n);
        }
        answer_start.clear();
        take_out_awaited_answers();
        if (in_len > 0) return true;
    }
}

}  // namespace

namespace {

// Bytes of the input handed out since it began (given back ones taken off):
// zero while the next character is the first of the stream.
size_t handed_out = 0;

int32_t decode_next_char() {
    if (!fill()) return -1;
    uint8_t lead = in_buf[in_pos++];
    handed_out++;
    int len = unicode::utf8_lead_length(lead);
    if (len == 0) return REPLACEMENT;
    int32_t cp = unicode::utf8_lead_bits(lead, len);
    for (int j = 1; j < len; j++) {
        if (!fill()) return REPLACEMENT;
        uint8_t b = in_buf[in_pos];
        if (!unicode::utf8_follows(lead, j, b, true)) return REPLACEMENT;  // that byte starts the next character
        in_pos++;
        handed_out++;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return REPLACEMENT;
    return cp;
}

// set once a line went past MAX_INPUT_LINE: nothing more is read
bool overflowed = false;

}  // namespace

int32_t stdin_read_char() {
    bool first = handed_out == 0;
    int32_t c = decode_next_char();
    // A byte-order mark opening a text saved by an editor is no character of it.
    if (first && c == BYTE_ORDER_MARK) return stdin_read_char();
    return c;
}

ReadLine stdin_readline(std::u32string& line) {
    bool any = false;
    plain_mid_line = false;
    if (overflowed) return ReadLine::end;
    size_t start = line.size();
    for (;;) {
        int32_t c = stdin_read_char();
        if (c < 0) return any ? ReadLine::partial : ReadLine::end;
        any = true;
        if (c == '\n') return ReadLine::line;
        // A stream without line feeds (a device of zeros) would take all
        // memory for a line no command could be: the input ends here.
        if (line.size() - start >= MAX_INPUT_LINE) {
            line.resize(start);
            overflowed = true;
            static const char message[] = "*** Input line longer than 67108864 characters: input ended\n";
            [[maybe_unused]] ssize_t w = ::write(2, message, sizeof message - 1);
            return ReadLine::end;
        }
        line.push_back(char32_t(c));
    }
}

bool stdin_overflowed() { return overflowed; }

long read_stdin(uint8_t* buffer, size_t n) {
    KRO_SANDBOX_DENY(0);  // the end of input
    if (n == 0) return 0;
    if (in_pos == in_len) take_given_back();
    // a terminal gives a whole line to one read: it is kept here, so that what
    // this read leaves of it can be told from keys typed for the next prompt
    if (in_pos == in_len && (is_terminal(in_fd) || !typed.empty()) && !fill()) return 0;
    if (in_pos < in_len) {
        size_t k = in_len - in_pos < n ? in_len - in_pos : n;
        std::memcpy(buffer, in_buf + in_pos, k);
        in_pos += k;
        handed_out += k;
        plain_mid_line = buffer[k - 1] != '\n';
        return long(k);
    }
    for (;;) {
        ssize_t r = ::read(in_fd, buffer, n);
        if (r > 0) {
            plain_mid_line = buffer[r - 1] != '\n';
            handed_out += size_t(r);
        }
        if (r >= 0) return long(r);
        if (errno != EINTR && !await_input(errno)) return -1;
    }
}

size_t stdin_buffered() { return in_len - in_pos + given_back.size(); }

void unread_stdin(const uint8_t* bytes, size_t n) {
    given_back.insert(0, reinterpret_cast<const char*>(in_buf + in_pos), in_len - in_pos);
    given_back.insert(0, reinterpret_cast<const char*>(bytes), n);
    in_pos = in_len = 0;
    handed_out -= std::min(handed_out, n);
}

void drop_rest_of_read_line() {
    if (!plain_mid_line) return;
    plain_mid_line = false;
    const void* lf = std::memchr(in_buf + in_pos, '\n', in_len - in_pos);
    size_t to = lf ? size_t(static_cast<const uint8_t*>(lf) - in_buf) + 1 : in_len;
    handed_out += to - in_pos;
    in_pos = to;
}

void reset_stdin_reader() {
    in_pos = in_len = 0;
    overflowed = false;
    handed_out = 0;
    given_back.clear();
    plain_mid_line = false;
}

void await_cursor_answers(int n) { answers_awaited = n > 0 ? n : 0; }

int end_cursor_answer_wait() {
    // the rest of an answer begun comes after it, to the keys' reader
    typed.insert(0, answer_start);
    answer_start.clear();
    answers_awaited = 0;
    int taken = answers_taken;
    answers_taken = 0;
    return taken;
}

}  // namespace kro::terminal
