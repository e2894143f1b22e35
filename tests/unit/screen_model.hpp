// A small model of a terminal screen (what a person would see), fed with the
// bytes a program writes to a pseudo-terminal: the in-process sessions of
// pty_terminal.hpp and the executable's sessions of console_process.hpp share it.
#pragma once
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kro::test {

// Widths as the C library's UTF-8 locale gives them: the terminal model does
// not share the editor's width tables.
inline int terminal_width(char32_t c) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!utf8) return 1;
    locale_t old = uselocale(utf8);
    int w = wcwidth(wchar_t(c));
    uselocale(old);
    return w < 0 ? 1 : w;
}

inline std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

inline std::string utf8_of(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) out += utf8_of(c);
    return out;
}

// A screen of cells with a cursor, the auto-wrap of a VT-class terminal
// (pending wrap in the last column, a wide character that does not fit moves
// to the next row) and the sequences a line editor uses: CR, LF, BS, cursor
// up/down/forward/back, column, position, erase in display and line, and the
// cursor position report. Rows are kept in place on a resize (no reflow).
class ScreenModel {
public:
    ScreenModel(int cols, int rows) { resize(cols, rows); }

    void resize(int cols, int rows) {
        std::vector<std::vector<Cell>> g(size_t(rows), std::vector<Cell>(size_t(cols), Cell{}));
        for (int r = 0; r < rows && r < rows_; r++)
            for (int c = 0; c < cols && c < cols_; c++) g[size_t(r)][size_t(c)] = grid_[size_t(r)][size_t(c)];
        grid_ = std::move(g);
        cols_ = cols;
        rows_ = rows;
        if (row >= rows) row = rows - 1;
        if (col >= cols) col = cols - 1;
        pending_wrap = false;
    }

    // Feeds output bytes; answers to queries are appended to replies.
    void feed(std::string_view bytes) {
        for (char ch : bytes) byte(uint8_t(ch));
    }

    // The text of a row, continuation cells of wide characters left out and
    // trailing blanks trimmed.
    std::string row_text(int r) const {
        std::string s;
        for (const Cell& c : grid_[size_t(r)]) {
            if (c.width == 0) continue;
            s += c.text.empty() ? std::string(" ") : c.text;
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    int cols() const { return cols_; }
    int rows() const { return rows_; }

    int row = 0, col = 0;
    bool pending_wrap = false;
    int scrolled = 0;
    std::string replies;

private:
    struct Cell {
        std::string text;  // empty: blank
        int width = 1;     // 0: right half of a wide character
    };

    void clear_cell(int r, int c) {
        Cell& cell = grid_[size_t(r)][size_t(c)];
        // Breaking a wide character blanks its other half.
        if (cell.width == 0 && c > 0) grid_[size_t(r)][size_t(c - 1)] = Cell{};
        if (cell.width == 2 && c + 1 < cols_) grid_[size_t(r)][size_t(c + 1)] = Cell{};
        cell = Cell{};
    }

    void line_feed() {
        if (row == rows_ - 1) {
            grid_.erase(grid_.begin());
            grid_.emplace_back(size_t(cols_));
            scrolled++;
        } else {
            row++;
        }
    }

    void put(char32_t c) {
        int w = terminal_width(c);
        if (w == 0) {
            int c0 = pending_wrap ? col : col - 1;
            if (c0 >= 0) {
                Cell* cell = &grid_[size_t(row)][size_t(c0)];
                if (cell->width == 0 && c0 > 0) cell = &grid_[size_t(row)][size_t(c0 - 1)];
                cell->text += utf8_of(c);
            }
            return;
        }
        if (pending_wrap) {
            col = 0;
            line_feed();
            pending_wrap = false;
        }
        if (w == 2 && col == cols_ - 1) {
            clear_cell(row, col);
            col = 0;
            line_feed();
        }
        clear_cell(row, col);
        if (w == 2) clear_cell(row, col + 1);
        grid_[size_t(row)][size_t(col)] = Cell{utf8_of(c), w};
        if (w == 2) grid_[size_t(row)][size_t(col + 1)] = Cell{"", 0};
        col += w;
        if (col >= cols_) {
            col = cols_ - 1;
            pending_wrap = true;
        }
    }

    void erase_display(int mode) {
        if (mode == 0) {
            for (int c = col; c < cols_; c++) clear_cell(row, c);
            for (int r = row + 1; r < rows_; r++)
                for (int c = 0; c < cols_; c++) clear_cell(r, c);
        } else if (mode == 2) {
            for (int r = 0; r < rows_; r++)
                for (int c = 0; c < cols_; c++) clear_cell(r, c);
        }
    }

    void csi(char final) {
        int n = params_.empty() || params_[0] == 0 ? 1 : params_[0];
        int p0 = params_.empty() ? 0 : params_[0];
        switch (final) {
            case 'A': row = std::max(0, row - n); break;
            case 'B': row = std::min(rows_ - 1, row + n); break;
            case 'C': col = std::min(cols_ - 1, col + n); break;
            case 'D': col = std::max(0, col - n); break;
            case 'G': col = std::min(cols_ - 1, n - 1); break;
            case 'H': {
                int r = params_.size() > 0 && params_[0] > 0 ? params_[0] : 1;
                int c = params_.size() > 1 && params_[1] > 0 ? params_[1] : 1;
                row = std::min(rows_ - 1, r - 1);
                col = std::min(cols_ - 1, c - 1);
                break;
            }
            case 'J': erase_display(p0); break;
            case 'K':
                for (int c = col; c < cols_; c++) clear_cell(row, c);
                break;
            case 'n':
                if (p0 == 6) replies += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "R";
                return;
            default: return;  // colours and modes: no effect on the cells
        }
        pending_wrap = false;
    }

    void byte(uint8_t b) {
        switch (state_) {
            case State::escape:
                if (b == '[') {
                    state_ = State::csi;
                    params_.clear();
                    params_.push_back(0);
                } else if (b == ']') {
                    state_ = State::osc;
                } else if (b == '(' || b == ')') {
                    state_ = State::charset;
                } else {
                    state_ = State::ground;
                }
                return;
            case State::charset: state_ = State::ground; return;
            case State::osc:
                if (b == 7 || b == 0x9C) state_ = State::ground;
                if (b == 0x1B) state_ = State::ground;  // ST: Esc backslash
                return;
            case State::csi:
                // As a terminal does: an Esc inside a sequence starts a new
                // one, and other control characters are carried out in passing.
                if (b == 0x1B) {
                    state_ = State::escape;
                } else if (b < 0x20) {
                    state_ = State::ground;
                    byte(b);
                    state_ = State::csi;
                } else if (b >= '0' && b <= '9') {
                    params_.back() = params_.back() * 10 + (b - '0');
                } else if (b == ';') {
                    params_.push_back(0);
                } else if (b >= 0x40 && b <= 0x7E) {
                    state_ = State::ground;
                    csi(char(b));
                }
                return;
            case State::ground: break;
        }
        if (utf8_left_ > 0) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            if (--utf8_left_ == 0) put(cp_);
            return;
        }
        if (b >= 0xF0) {
            cp_ = b & 0x07;
            utf8_left_ = 3;
        } else if (b >= 0xE0) {
            cp_ = b & 0x0F;
            utf8_left_ = 2;
        } else if (b >= 0xC0) {
            cp_ = b & 0x1F;
            utf8_left_ = 1;
        } else if (b == 0x1B) {
            state_ = State::escape;
        } else if (b == '\r') {
            col = 0;
            pending_wrap = false;
        } else if (b == '\n') {
            line_feed();
            pending_wrap = false;
        } else if (b == 8) {
            if (col > 0) col--;
            pending_wrap = false;
        } else if (b == 7) {
        } else if (b >= 0x20) {
            put(b);
        }
    }

    enum class State { ground, escape, csi, osc, charset };
    State state_ = State::ground;
    std::vector<int> params_;
    char32_t cp_ = 0;
    int utf8_left_ = 0;
    int cols_ = 0, rows_ = 0;
    std::vector<std::vector<Cell>> grid_;
};

}  // namespace kro::test
