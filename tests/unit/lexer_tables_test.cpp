// The tokenizer's tables and its token loop: byte classes, transition rows, the
// float text automaton, the tokens and series that inputs produce, open-input
// detection, syntax errors, and the loop's behaviour on hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "io/lexer_scan.hpp"
#include "io/lexer_tables.hpp"

using namespace kro;
using namespace kro::lexer;

namespace {

// Gives the spelling used in the expected event strings. A type without a case of its own prints
// as "?", so an event is still recorded and the comparison fails visibly instead of the test
// stopping.
const char* type_name(Type t) {
    switch (t) {
        case TYPE_NONE_ID: return "none";
        case TYPE_DATATYPE: return "datatype!";
        case TYPE_BLOCK: return "block!";
        case TYPE_PAREN: return "paren!";
        case TYPE_STRING: return "string!";
        case TYPE_FILE: return "file!";
        case TYPE_URL: return "url!";
        case TYPE_CHAR: return "char!";
        case TYPE_INTEGER: return "integer!";
        case TYPE_FLOAT: return "float!";
        case TYPE_WORD: return "word!";
        case TYPE_SET_WORD: return "set-word!";
        case TYPE_LIT_WORD: return "lit-word!";
        case TYPE_GET_WORD: return "get-word!";
        case TYPE_REFINEMENT: return "refinement!";
        case TYPE_ISSUE: return "issue!";
        case TYPE_PATH: return "path!";
        case TYPE_LIT_PATH: return "lit-path!";
        case TYPE_SET_PATH: return "set-path!";
        case TYPE_GET_PATH: return "get-path!";
        case TYPE_ERROR: return "error!";
        case TYPE_PAIR: return "pair!";
        case TYPE_PERCENT: return "percent!";
        case TYPE_TUPLE: return "tuple!";
        case TYPE_MAP: return "map!";
        case TYPE_BINARY: return "binary!";
        case TYPE_TIME: return "time!";
        case TYPE_TAG: return "tag!";
        case TYPE_EMAIL: return "email!";
        case TYPE_DATE: return "date!";
        case TYPE_MONEY: return "money!";
        case TYPE_REF: return "ref!";
        case TYPE_POINT2D: return "point2D!";
        default: return "?";
    }
}

// Both overloads reinterpret the characters in place and copy nothing, so the returned pointer is
// good only while the string's storage lives. The std::string form is needed for texts that
// contain NUL.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Records everything the loop reports, as text: "state type {text}" for tokens,
// "open type", "close type" (as the closer saw it) and "= type" (as it closed).
struct Recorder : Sink {
    const uint8_t* base = nullptr;
    std::vector<std::string> events;
    std::vector<Token> tokens;
    // What error() answers. With false the scan ends at its first error; with true the loop goes
    // on behind it.
    bool resume = false;
    std::vector<Error> errors;

    // Returning true accepts the opener. NoBlocks below returns false to see the items land at the
    // outer level.
    bool open(Scanner&, Type type, const Token&) override {
        events.push_back(std::string("open ") + type_name(type));
        return true;
    }
    // The type can differ from the one closed() reports next: "a/b:" opens and closes as path! and
    // is then reported as set-path!, because the colon is seen only at the end.
    bool close(Scanner&, Type type, const uint8_t*, const uint8_t*) override {
        events.push_back(std::string("close ") + type_name(type));
        return true;
    }
    int closed(Scanner&, Type type) override {
        events.push_back(std::string("= ") + type_name(type));
        return 0;
    }
    // Records the token before answering, so a subclass that rejects it afterwards still finds it
    // in tokens. The copied Token keeps pointers into the scanned text, which must therefore
    // outlive the recorder's use. Zero accepts the token; a non-zero answer becomes an error code.
    int token(Scanner&, Token& t) override {
        tokens.push_back(t);
        // The text runs to next, not end, so closing delimiters are part of it: a quoted string is
        // recorded with both its quotes. The leading state number separates tokens of the same
        // type, such as a word before a slash (75) and any other word (80).
        events.push_back(std::to_string(t.state) + " " + type_name(t.type) + " {" +
                         std::string(reinterpret_cast<const char*>(t.start), size_t(t.next - t.start)) + "}");
        return 0;
    }
    void comment(Scanner&, const Token& t) override {
        // Cut at end, unlike token(), so that the line feed after a comment stays out: "; note\ny"
        // records "; note".
        events.push_back("comment {" + std::string(reinterpret_cast<const char*>(t.start), size_t(t.end - t.start)) +
                         "}");
    }
    // The event text holds just the code; position, line and missing bracket are checked through
    // the copy kept in errors.
    bool error(Scanner&, const Error& e) override {
        errors.push_back(e);
        events.push_back(std::string("error ") + std::to_string(e.code));
        return resume;
    }
};

// Scans a copy of the text in a buffer of exactly its size.
struct Scan {
    // The tokens in rec and the pointers in result refer to this storage, so it must not be
    // resized after the scan, and those pointers must not be read once the Scan is gone.
    std::vector<uint8_t> buffer;
    Recorder rec;
    Result result;

    // The copy has no spare terminator behind it, so a read past the given size leaves the
    // vector's elements, where a memory checker can notice it. The recorder is set up before
    // classify() because the callbacks run during that call.
    explicit Scan(const std::string& text, Options options = {}, bool resume = false) : buffer(text.begin(), text.end()) {
        rec.base = buffer.data();
        rec.resume = resume;
        result = classify(buffer.data(), buffer.size(), &rec, options);
    }
    // Joins the events with " | " so that a whole scan compares as one string; a scan without
    // events gives an empty string.
    std::string events() const {
        std::string s;
        for (const std::string& e : rec.events) s += (s.empty() ? "" : " | ") + e;
        return s;
    }
    // Turns a pointer into an offset, with -1 for a null pointer. An empty buffer is let through
    // because its data() may itself be null: the difference is then 0, which is the stop expected
    // for empty input.
    long offset(const uint8_t* p) const { return p || buffer.empty() ? long(p - buffer.data()) : -1; }
};

// Runs the bare machine from a start state and answers the terminal state and the text read.
std::pair<int, std::string> machine(const std::string& text, int start_state) {
    Machine m;
    // The cursor starts at the beginning of the text; end is set from the size, so the machine
    // does not depend on a terminator.
    m.begin = m.cursor = bytes(text);
    m.end = m.begin + text.size();
    m.start_state = uint8_t(start_state);
    Token t;
    m.next(t);
    // Uses end, so the byte that finished the token is left out: "abc}" read from S_BRACED answers
    // "abc". The string is built before returning, so the result does not depend on the argument's
    // storage.
    return {t.state, std::string(reinterpret_cast<const char*>(t.start), size_t(t.end - t.start))};
}

// Collects the states that can follow from the given ones over every byte class. The start states
// are expanded without a check, so they must be running states, which have a transition row.
std::set<int> reachable(std::initializer_list<int> starts) {
    std::set<int> seen(starts);
    std::vector<int> work(starts);
    while (!work.empty()) {
        int s = work.back();
        work.pop_back();
        for (int c = 0; c < CLASS_COUNT; ++c) {
            int t = transition(s, c);
            // insert().second is true the first time a state turns up, so each is queued at most
            // once and the loop ends even though the machine has cycles. Terminal states are
            // recorded but not queued, since they have no row to follow.
            if (seen.insert(t).second && !is_terminal(t)) work.push_back(t);
        }
    }
    return seen;
}

}  // namespace

// ---- tables ---------------------------------------------------------------------

TEST(LexerTables, EveryByteHasTheClassOfItsGroup) {
    // The byte groups written out one by one (ranges spelled in full), in class order.
    std::vector<std::string> groups(CLASS_COUNT);
    // The bounds are inclusive and the counter is an int: a uint8_t counter could never exceed
    // 0xFF and span(0xF8, 0xFF) would not end. Bytes above 0x7F may become negative chars here;
    // the uint8_t cast in the check below restores them.
    auto span = [](int lo, int hi) {
        std::string s;
        for (int b = lo; b <= hi; ++b) s += char(b);
        return s;
    };
    groups[0] = "\t\r ";
    groups[1] = "\n";
    groups[2] = "123456789";
    groups[3] = "0";
    groups[4] = "[";
    groups[5] = "]";
    groups[6] = "(";
    groups[7] = ")";
    groups[8] = "{";
    groups[9] = "}";
    groups[10] = "\"";
    groups[11] = "#";
    groups[12] = "'";
    groups[13] = ":";
    groups[14] = "xX";
    groups[15] = "T";
    groups[16] = "h";
    groups[17] = "e";
    groups[18] = "E";
    groups[19] = "abcdf";
    groups[20] = "ABCDF";
    groups[21] = "/";
    groups[22] = "\\";
    groups[23] = "<";
    groups[24] = ">";
    groups[25] = "=";
    groups[26] = "%";
    groups[27] = ",";
    groups[28] = ";";
    groups[29] = "@";
    groups[30] = ".";
    groups[31] = "$";
    groups[32] = "+";
    groups[33] = "-";
    groups[34] = "^";
    // The gaps are 0x09, 0x0A and 0x0D, which groups 0 and 1 already hold; covering them here
    // would count them twice.
    groups[35] = span(0x01, 0x08) + "\x0B\x0C" + span(0x0E, 0x1F);
    groups[36] = "\x7F" + span(0x80, 0xBF);
    // Holds the letters and signs without a class of their own, so T, X, h, x and the hexadecimal
    // letters are absent. The range 0xC2 to 0xF7 includes 0xF5 to 0xF7, which begin no code point,
    // so the classes alone do not reject those.
    groups[37] = "!&*?GHIJKLMNOPQRSUVWYZ_`gijklmnopqrstuvwyz|~" + span(0xC2, 0xF7);
    groups[38] = "\xC0\xC1" + span(0xF8, 0xFF);
    // Built by count, because the literal "\0" would convert to an empty string and fail the
    // emptiness check below.
    groups[39] = std::string(1, '\0');

    // Counts how often each byte is listed. The loop over the groups checks just the bytes it is
    // given; a byte left out or listed twice shows up in the final loop, which wants a count of
    // exactly one for all 256.
    int seen[256] = {};
    for (int c = 0; c < CLASS_COUNT; ++c) {
        ASSERT_FALSE(groups[c].empty()) << "class " << c;
        for (char ch : groups[c]) {
            uint8_t b = uint8_t(ch);
            ++seen[b];
            EXPECT_EQ(byte_class(b), c) << "byte " << int(b);
        }
    }
    for (int b = 0; b < 256; ++b) EXPECT_EQ(seen[b], 1) << "byte " << b << " is in " << seen[b] << " groups";
}

TEST(LexerTables, ByteFlags) {
    struct Case {
        uint8_t byte;
        uint32_t flags;
    };
    // The comparison is exact, so a stray extra flag fails too. The pairs around 0xC1/0xC2,
    // 0xEF/0xF0 and 0xF7/0xF8 mark the edges of the ranges of lead bytes, and 'a' beside 'e' shows
    // that a letter has no flag merely for being one.
    const Case cases[] = {
        {'%', F_PERCENT}, {'>', F_GREATER}, {'<', F_LESS},   {'+', F_SIGN},      {'-', F_SIGN},
        {0, F_NUL},       {'#', F_SHARP},   {'e', F_EXPONENT}, {'E', F_EXPONENT}, {'\'', F_QUOTE},
        {':', F_COLON},   {',', F_COMMA},   {'.', F_DOT},    {'^', F_CARET},     {0xC2, F_UTF8_2_3},
        {0xEF, F_UTF8_2_3}, {0xF0, F_UTF8_4}, {0xF7, F_UTF8_4}, {'a', 0},        {0x80, 0},
        {0xC1, 0},        {0xF8, 0},        {'1', 0},        {' ', 0},           {'\n', 0},
    };
    for (const Case& c : cases) EXPECT_EQ(byte_flags(c.byte), c.flags) << "byte " << int(c.byte);
}

TEST(LexerTables, TransitionsStayInsideTheMachine) {
    // Rows exist for running states alone, so the loop stops at RUNNING_STATES, while the targets
    // may be any state below STATE_COUNT except S_NEVER.
    for (int s = 0; s < RUNNING_STATES; ++s) {
        for (int c = 0; c < CLASS_COUNT; ++c) {
            int t = transition(s, c);
            EXPECT_LT(t, STATE_COUNT) << s << "/" << c;
            EXPECT_NE(t, S_NEVER) << s << "/" << c;
        }
        // The end of input (read as NUL) ends every token, whatever its state.
        EXPECT_TRUE(is_terminal(transition(s, C_NUL))) << "state " << s;
        // Bytes that never occur in UTF-8 are invalid everywhere.
        EXPECT_EQ(transition(s, C_ILLEGAL), T_ERROR) << "state " << s;
    }
    // Only the start state drops bytes, and only blanks, LF and control bytes stay in it.
    for (int c = 0; c < CLASS_COUNT; ++c) {
        bool blank = c == C_BLANK || c == C_LINE || c == C_CONTROL;
        EXPECT_EQ(transition(S_START, c) == S_START, blank) << "class " << c;
    }
}

TEST(LexerTables, StartStates) {
    // The starts leave out S_POINT, so finding it or T_POINT in this set would mean that ordinary
    // text can slip into the point literal state without the loop's decision.
    std::set<int> from_text = reachable({S_START, S_BRACED, S_PATH});
    // The point literal state is entered only as a start state, after a "(" that opens a point.
    EXPECT_EQ(from_text.count(S_POINT), 0u);
    EXPECT_EQ(from_text.count(T_POINT), 0u);
    std::set<int> all = reachable({S_START, S_BRACED, S_POINT, S_PATH});
    EXPECT_EQ(all.count(T_POINT), 1u);
    // With all four start states every state must be reachable, apart from S_NEVER. A newly added
    // state that no transition enters fails here.
    for (int s = 0; s < STATE_COUNT; ++s)
        if (s != S_NEVER) {
            EXPECT_EQ(all.count(s), 1u) << "state " << s << " is never reached";
        }

    struct Case {
        const char* text;
        int start;
        int terminal;
        const char* token;
    };
    // A nested brace ends the token too ("ab{c" stops at T_BRACE_OPEN), so counting the nesting is
    // left to the caller, while "^}" does not end it. In S_PATH a "(" is a legal element but a "["
    // is an error. "ab" from S_BRACED fails because the end of input reads as NUL.
    const Case cases[] = {
        {"1, 2)", S_POINT, T_POINT, "1, 2"},
        {" 1.5 , -2e3, 4)", S_POINT, T_POINT, " 1.5 , -2e3, 4"},
        {"1, x)", S_POINT, T_ERROR, "1, "},
        {"abc} d", S_BRACED, T_BRACE_CLOSE, "abc"},
        {"a^}b}", S_BRACED, T_BRACE_CLOSE, "a^}b"},
        {"ab{c", S_BRACED, T_BRACE_OPEN, "ab"},
        {"ab", S_BRACED, T_ERROR, "ab"},
        {"b/c", S_PATH, T_WORD, "b"},
        {"12/c", S_PATH, T_INTEGER, "12"},
        {"(x)", S_PATH, T_PAREN_OPEN, ""},
        {"[x]", S_PATH, T_ERROR, ""},
        {"  a", S_START, T_WORD, "a"},
    };
    for (const Case& c : cases) {
        auto [state, text] = machine(c.text, c.start);
        EXPECT_EQ(state, c.terminal) << c.text;
        EXPECT_EQ(text, c.token) << c.text;
    }
}

TEST(LexerTables, ALeadByteInAWordAlwaysLeadsToTheWordBody) {
    // A word is cut at a Unicode blank and read again from there; the loop relies
    // on the machine being in the word body after the blank's first byte, whatever
    // state read it, so that the second reading ends where the first did.
    std::set<int> from_start = reachable({S_START});
    // Filled backwards to a fixed point: a state joins when some class takes it to T_WORD or to a
    // state already in the set. One pass is not enough, as a low-numbered state may depend on a
    // higher one added later in the same pass.
    std::set<int> to_word;  // running states from which a word token can still end
    // Each further pass needs a state added by the one before, so there are at most RUNNING_STATES
    // passes that add something, plus the one that finds nothing.
    for (bool grew = true; grew;) {
        grew = false;
        for (int s = 0; s < RUNNING_STATES; ++s) {
            if (to_word.count(s)) continue;
            for (int c = 0; c < CLASS_COUNT; ++c) {
                int t = transition(s, c);
                if (t == T_WORD || (!is_terminal(t) && to_word.count(t))) {
                    to_word.insert(s);
                    grew = true;
                    break;
                }
            }
        }
    }
    // C_LETTER stands for the blank's lead byte and C_CONTINUATION for the bytes behind it. For C2
    // A0, the first byte must lead to S_WORD and the second must stay there.
    EXPECT_EQ(transition(S_START, C_LETTER), S_WORD);
    for (int s : from_start) {
        if (is_terminal(s)) continue;
        int t = transition(s, C_LETTER);
        // States in which a letter leads to something that cannot end as a word are exempt, since
        // no word would be cut there.
        if (!is_terminal(t) && to_word.count(t)) {
            EXPECT_EQ(t, S_WORD) << "from state " << s;
        }
    }
    EXPECT_EQ(transition(S_WORD, C_CONTINUATION), S_WORD);
}

TEST(LexerTables, TokenTypesAndExitStates) {
    // Running states have a type as well as terminal ones, so input that breaks off inside a token
    // can still be given a type.
    EXPECT_EQ(token_type(S_START), TYPE_NONE_ID);
    EXPECT_EQ(token_type(S_WORD_COLON), TYPE_SET_WORD);
    EXPECT_EQ(token_type(S_POINT), TYPE_POINT2D);
    EXPECT_EQ(token_type(S_PATH), TYPE_PATH);
    EXPECT_EQ(token_type(T_ERROR), TYPE_ERROR);
    EXPECT_EQ(token_type(T_BRACE_CLOSE), TYPE_STRING);
    // This table and the exit-states block differ on purpose in the test: T_HEX and T_RAW_STRING
    // are integer and string here, but the block lists them as "hex" and "rawstring" with
    // TYPE_NONE_ID.
    EXPECT_EQ(token_type(T_HEX), TYPE_INTEGER);
    EXPECT_EQ(token_type(T_RAW_STRING), TYPE_STRING);
    // Relies on the states from T_EOF to T_COMMENT being numbered without gaps; the two with a
    // type of their own are skipped because other checks cover them.
    for (int s = T_EOF; s <= T_COMMENT; ++s) {
        if (s == T_ERROR || s == T_BRACE_CLOSE) continue;
        EXPECT_EQ(token_type(s), TYPE_NONE_ID) << s;
    }

    // Callbacks name the kinds through the exit-states block: entries 1-12 follow
    // states 66-77, the comma and the point have none.
    for (int s = T_EOF; s <= T_COMMENT; ++s) EXPECT_EQ(exit_entry(s), s - 65) << s;
    // Zero means that there is no entry, so entry numbers count from one and a lookup has to
    // subtract one, as done below.
    EXPECT_EQ(exit_entry(T_COMMA), 0);
    EXPECT_EQ(exit_entry(T_POINT), 0);
    struct Case {
        int state;
        const char* name;
        Type type;
    };
    const Case cases[] = {
        {T_EOF, "eof", TYPE_NONE_ID},           {T_ERROR, "error!", TYPE_ERROR},
        {T_BLOCK_CLOSE, "block!", TYPE_BLOCK},  {T_MAP_OPEN, "map!", TYPE_MAP},
        {T_CONSTRUCT, "datatype!", TYPE_DATATYPE}, {T_COMMENT, "comment", TYPE_NONE_ID},
        {T_STRING, "string!", TYPE_STRING},     {T_WORD, "word!", TYPE_WORD},
        {T_FLOAT, "float!", TYPE_FLOAT},        {T_FLOAT_SHARP, "float!", TYPE_FLOAT},
        {T_TIME, "time!", TYPE_TIME},           {T_HEX, "hex", TYPE_NONE_ID},
        {T_RAW_STRING, "rawstring", TYPE_NONE_ID}, {T_REF, "ref!", TYPE_REF},
    };
    for (const Case& c : cases) {
        int entry = exit_entry(c.state);
        // Must abort rather than continue: entry 0 would make the next lines read exit_states[-1].
        ASSERT_GE(entry, 1) << c.state;
        EXPECT_STREQ(exit_states[entry - 1].name, c.name) << c.state;
        EXPECT_EQ(exit_states[entry - 1].type, c.type) << c.state;
    }
    // The last terminal state named here maps to the last entry, so adding an entry to the block
    // without adjusting the mapping is noticed.
    EXPECT_EQ(exit_entry(T_REF), EXIT_STATE_COUNT);
}

TEST(LexerTables, FloatTextAutomaton) {
    // The automaton's own rules: signs may repeat in front, a lone "." and a
    // trailing separator pass, an exponent right after the point does not.
    const char* accepted[] = {"1",   "12",    "1.5",     "1.",      ".5",   "-1.5",  "+.5",  "1e10",
                              "1E+5", "1.5e-3", "1'000",  "1'000.5", "1.5'0", "0.0",   "--1",  "007",
                              ".",    "1'"};
    // Separators are refused in an exponent ("1e1'0") although a fraction may hold them ("1.5'0").
    // Blanks are not trimmed, a comma does not serve as the decimal point, and empty text is no
    // number.
    const char* rejected[] = {"",     "+",    "e5",    "1e",  "1e+",  "1.5e",  "1''0", "'1",  "1.e5", "1.'5",
                              "1..2", "1.2.3", "1x",   "1e5.", "1e1'0", "1.5.", "1,5",  " 1",  "1 "};
    for (const char* t : accepted) EXPECT_TRUE(float_syntax(bytes(t), strlen(t))) << t;
    for (const char* t : rejected) EXPECT_FALSE(float_syntax(bytes(t), strlen(t))) << t;

    // Length bound: 312 bytes pass, 313 do not.
    std::string digits(FLOAT_TEXT_MAX, '1');
    EXPECT_TRUE(float_syntax(bytes(digits), digits.size()));
    digits += '1';
    EXPECT_FALSE(float_syntax(bytes(digits), digits.size()));

    // Accept and reject are final.
    for (int g = 0; g < 7; ++g) {
        // States 9 and 10 return themselves for each of the seven input groups, so once one is
        // reached the rest of the text cannot change the verdict.
        EXPECT_EQ(float_step(9, g), 9);
        EXPECT_EQ(float_step(10, g), 10);
    }
}

TEST(LexerTables, UnicodeBlanks) {
    std::set<uint32_t> set(unicode_blanks, unicode_blanks + UNICODE_BLANK_COUNT);
    // A set drops duplicates, so equal sizes prove that the table lists no code point twice.
    EXPECT_EQ(set.size(), size_t(UNICODE_BLANK_COUNT));
    // Checks both directions over 0 to 0x3FFF: a listed blank must be found, and its neighbours
    // must not be.
    for (uint32_t cp = 0; cp < 0x4000; ++cp) EXPECT_EQ(is_unicode_blank(cp), set.count(cp) == 1) << cp;
    EXPECT_TRUE(is_unicode_blank(0x3000));
    EXPECT_FALSE(is_unicode_blank(' '));  // ASCII blanks are the machine's business
}

// ---- tokens ---------------------------------------------------------------------

TEST(LexerScan, TokenKindsAndBoundaries) {
    struct Case {
        const char* text;
        const char* events;
    };
    // Containers appear as open, close and "=" events and their brackets produce no token. A
    // braced or raw string opens and closes as well, but yields its whole text as one token in
    // between and no "=" event. "(1, 2)" is a single token, whereas "(1 + 2)" opens a paren. In
    // "a/b/1" the head is reported with state 75 and the later elements with their usual states.
    const Case cases[] = {
        {"word", "80 word! {word}"},
        {"  set: :get 'lit", "80 set-word! {set:} | 80 get-word! {:get} | 80 lit-word! {'lit}"},
        {"/ref / //", "83 refinement! {/ref} | 80 word! {/} | 80 word! {//}"},
        {"#issue", "81 issue! {#issue}"},
        {"42 -7 1'000", "82 integer! {42} | 82 integer! {-7} | 82 integer! {1'000}"},
        {"1.5 1e10 .5 -1.5e-3", "88 float! {1.5} | 88 float! {1e10} | 88 float! {.5} | 88 float! {-1.5e-3}"},
        {"1.#INF -1.#nan", "89 float! {1.#INF} | 89 float! {-1.#nan}"},
        {"\"a^\"b\" x", "79 string! {\"a^\"b\"} | 80 word! {x}"},
        {"{a{b}^}c}", "open string! | 73 string! {{a{b}^}c}} | close string!"},
        {"%%{a}% b}%%", "open string! | 100 string! {%%{a}% b}%%} | close string!"},
        {"%{a}}%", "open string! | 100 string! {%{a}}%} | close string!"},
        {"#\"a\" #\"^\"\"", "84 char! {#\"a\"} | 84 char! {#\"^\"\"}"},
        {"#{0A 1b} 2#{01000001} 64#{QQ==}",
         "86 binary! {#{0A 1b}} | 86 binary! {2#{01000001}} | 86 binary! {64#{QQ==}}"},
        {"%dir/file.txt %\"a b\"", "85 file! {%dir/file.txt} | 85 file! {%\"a b\"}"},
        {"http://a.b/c?d=1 a@b.c", "97 url! {http://a.b/c?d=1} | 98 email! {a@b.c}"},
        {"<tag a=\"1\"> <a>", "96 tag! {<tag a=\"1\">} | 96 tag! {<a>}"},
        {"1x2 1.2.3 12:30 1:30.5", "92 pair! {1x2} | 90 tuple! {1.2.3} | 94 time! {12:30} | 94 time! {1:30.5}"},
        {"1-Jan-2000 1/2/2024 2024-01-31T10:00",
         "91 date! {1-Jan-2000} | 91 date! {1/2/2024} | 91 date! {2024-01-31T10:00}"},
        {"$1.50 USD$1 50% 1.5%", "95 money! {$1.50} | 95 money! {USD$1} | 87 percent! {50%} | 87 percent! {1.5%}"},
        {"FFh 12h @ref", "99 integer! {FFh} | 99 integer! {12h} | 101 ref! {@ref}"},
        {"#(true)", "76 none {#(true)}"},
        {"(1, 2) (1, 2, 3)", "93 point2D! {(1, 2)} | 93 point2D! {(1, 2, 3)}"},
        {"(1 + 2)", "open paren! | 82 integer! {1} | 80 word! {+} | 82 integer! {2} | close paren! | = paren!"},
        {"[a] #[k 1]",
         "open block! | 80 word! {a} | close block! | = block! | open map! | 80 word! {k} | 82 integer! {1} | "
         "close map! | = map!"},
        {"a/b/1", "open path! | 75 word! {a} | 80 word! {b} | 82 integer! {1} | close path! | = path!"},
        {"'a/b :a/b a/b: 1",
         "open lit-path! | 75 word! {a} | 80 word! {b} | close lit-path! | = lit-path! | open get-path! | "
         "75 word! {a} | 80 word! {b} | close get-path! | = get-path! | open path! | 75 word! {a} | "
         "80 word! {b} | close path! | = set-path! | 82 integer! {1}"},
        {"a/(b)/\"c\"",
         "open path! | 75 word! {a} | open paren! | 80 word! {b} | close paren! | = paren! | "
         "79 string! {\"c\"} | close path! | = path!"},
        {"[a/b]", "open block! | open path! | 75 word! {a} | 80 word! {b} | close path! | = path! | close block! | "
                  "= block!"},
        {"x ; note\ny", "80 word! {x} | comment {; note} | 80 word! {y}"},
        {"", ""},
        {"  \n\t ", ""},
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        EXPECT_EQ(s.events(), c.events) << c.text;
        EXPECT_EQ(s.result.status, Status::COMPLETE) << c.text;
        // Stopping at the end shows that trailing blanks and comments were consumed too, not just
        // the last value.
        EXPECT_EQ(s.result.stop, s.buffer.data() + s.buffer.size()) << c.text;
    }
}

TEST(LexerScan, WordsAreCutAtUnicodeBlanks) {
    // The blanks are joined on at run time because a hex escape takes in every hex digit after it:
    // "\xA0" followed by b in the same literal would be one longer escape.
    const std::string nbsp = "\xC2\xA0", em = "\xE2\x80\x83", ideo = "\xE3\x80\x80";
    struct Case {
        std::string text;
        std::string events;
    };
    // The machine reads "a", C2, A0, "b" as one word, and the loop cuts it at the blank. The rest
    // is read afresh, so its kind comes from the last part alone: in the third case only "c:" is a
    // set-word. A word made up of nothing but blanks gives no token.
    const Case cases[] = {
        {"a" + nbsp + "b", "80 word! {a} | 80 word! {b}"},
        {nbsp + em + "x" + ideo, "80 word! {x}"},
        {"a" + nbsp + "b" + em + "c:", "80 word! {a} | 80 word! {b} | 80 set-word! {c:}"},
        {"a/b" + nbsp + "c", "open path! | 75 word! {a} | 80 word! {b} | close path! | = path! | 80 word! {c}"},
        {"caf\xC3\xA9", "80 word! {caf\xC3\xA9}"},
        {nbsp, ""},
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        EXPECT_EQ(s.events(), c.events) << c.text;
        EXPECT_EQ(s.result.status, Status::COMPLETE) << c.text;
    }
    // The flags of a cut word are those of the part kept.
    Scan s("a" + nbsp + "b");
    ASSERT_EQ(s.rec.tokens.size(), 2u);
    // The blank's lead byte 0xC2 carries F_UTF8_2_3; the "b" read after it must not inherit that
    // flag.
    EXPECT_EQ(s.rec.tokens[1].flags, 0u);
}

TEST(LexerScan, LinesAndFlags) {
    Scan s("a\n\nb [\n  c\n] {x\ny} 'z");
    struct Expect {
        const char* text;
        uint32_t line;
        // Line feeds passed since the token or bracket before. "b" has 2; "'z" has 0, as the line
        // feed inside the string before it does not count.
        uint32_t lines;
    };
    const Expect expect[] = {{"a", 1, 0}, {"b", 3, 2}, {"c", 4, 1}, {"{x\ny}", 5, 0}, {"'z", 6, 0}};
    // Stops the test on a wrong count, because the loop and the checks after it index into tokens.
    ASSERT_EQ(s.rec.tokens.size(), std::size(expect));
    for (size_t i = 0; i < std::size(expect); ++i) {
        const Token& t = s.rec.tokens[i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.start), size_t(t.next - t.start)), expect[i].text);
        EXPECT_EQ(t.line, expect[i].line) << expect[i].text;
        EXPECT_EQ(t.lines, expect[i].lines) << expect[i].text;
    }
    EXPECT_EQ(s.result.line, 6u);
    // Index 3 is the string and 4 the lit-word, since the brackets leave no tokens of their own.
    EXPECT_TRUE(s.rec.tokens[3].flags & F_MULTILINE);
    EXPECT_TRUE(s.rec.tokens[4].flags & F_QUOTE);

    Scan flat("{a{b}c} \"x^/\" 1.5e3 caf\xC3\xA9 \xF0\x9F\x98\x80");
    ASSERT_EQ(flat.rec.tokens.size(), 5u);
    EXPECT_FALSE(flat.rec.tokens[0].flags & F_MULTILINE);
    EXPECT_TRUE(flat.rec.tokens[1].flags & F_CARET);
    // Compares against both bits; a plain truth test would pass with just one of them set.
    EXPECT_EQ(flat.rec.tokens[2].flags & (F_DOT | F_EXPONENT), F_DOT | F_EXPONENT);
    EXPECT_TRUE(flat.rec.tokens[3].flags & F_UTF8_2_3);
    EXPECT_TRUE(flat.rec.tokens[4].flags & F_UTF8_4);
}

// ---- open input and errors ------------------------------------------------------

TEST(LexerScan, OpenInputIsTold) {
    struct Case {
        const char* text;
        Status status;
        // The unclosed openers, outermost first: "f [a (b" leaves a block and then a paren.
        std::vector<Type> open;
    };
    // INCOMPLETE means that further text could still finish the input, INVALID that it could not.
    // In "(a ," the comma has already turned the paren into a point, so a point is what stays
    // open. In "%%{a}% b" the single percent sign is too short a closing run, so the string goes
    // on. An invalid input may list open containers as well.
    const Case cases[] = {
        {"[1 2]", Status::COMPLETE, {}},
        {"print {done}", Status::COMPLETE, {}},
        {"[1 2", Status::INCOMPLETE, {TYPE_BLOCK}},
        {"f [a (b\n", Status::INCOMPLETE, {TYPE_BLOCK, TYPE_PAREN}},
        {"#[a 1", Status::INCOMPLETE, {TYPE_MAP}},
        {"(a ,", Status::INCOMPLETE, {TYPE_POINT2D}},
        {"{abc\n", Status::INCOMPLETE, {TYPE_STRING}},
        {"{", Status::INCOMPLETE, {TYPE_STRING}},
        {"{a{b}", Status::INCOMPLETE, {TYPE_STRING}},
        {"{a^", Status::INCOMPLETE, {TYPE_STRING}},
        {"[x {a\n", Status::INCOMPLETE, {TYPE_BLOCK, TYPE_STRING}},
        {"%%{abc\n", Status::INCOMPLETE, {TYPE_STRING}},
        {"%%{a}% b\nc", Status::INCOMPLETE, {TYPE_STRING}},
        {"\"abc", Status::INVALID, {}},        // quoted strings end on their line
        {"[\"abc", Status::INVALID, {TYPE_BLOCK}},
        {"[1 2)", Status::INVALID, {TYPE_BLOCK}},
        {"a/", Status::INVALID, {TYPE_PATH}},  // an unfinished path is an error
        {"#{01", Status::INVALID, {}},
        {"<a", Status::INVALID, {}},
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        EXPECT_EQ(int(s.result.status), int(c.status)) << c.text;
        EXPECT_EQ(s.result.open, c.open) << c.text;
        if (c.status == Status::INCOMPLETE) {
            EXPECT_TRUE(s.result.error.at_end) << c.text;
        }
    }

    // Nothing past the given length is looked at.
    const std::string text = "{a} [b] \"c\" d:";
    // Every prefix is scanned twice: from a buffer of its own size, and in place with the rest of
    // the text still behind it. A peek past n would see different bytes in the two and could
    // change the result. Length 0 is covered as well.
    for (size_t n = 0; n <= text.size(); ++n) {
        std::vector<uint8_t> exact(text.begin(), text.begin() + long(n));
        Result r = classify(exact.data(), exact.size());
        Result prefix = classify(bytes(text), n);
        EXPECT_EQ(int(r.status), int(prefix.status)) << n;
        EXPECT_EQ(r.open, prefix.open) << n;
        EXPECT_EQ(r.type, prefix.type) << n;
    }
    EXPECT_EQ(classify(bytes(text), 2).open, std::vector<Type>{TYPE_STRING});
    // One byte short of the end leaves "d" without its colon, so the last value is a plain word
    // rather than a set-word.
    EXPECT_EQ(classify(bytes(text), text.size() - 1).type, TYPE_WORD);
}

TEST(LexerScan, SyntaxErrors) {
    struct Case {
        const char* text;
        // Either the id of the datatype whose text is malformed or one of the E_ codes for
        // problems of structure.
        int code;
        // The bracket that would be needed, or 0 when the error is not about a bracket.
        char missing;
        long start;  // where the error's text begins
        uint32_t line;
    };
    // For an unclosed or mismatched container the position is the opener's, so "[1 2)" reports
    // offset 0. "1 2]" has no opener and reports the closer at 3. In "(x , [y])" the error is the
    // inner "[" at 5, which a point cannot contain. A failing path is reported from its first
    // element, not from the element at fault.
    const Case cases[] = {
        {"1a", TYPE_INTEGER, 0, 0, 1},
        {"a,b", TYPE_WORD, 0, 0, 1},
        {"x 'a:", TYPE_LIT_WORD, 0, 2, 1},
        {":a:", TYPE_GET_WORD, 0, 0, 1},
        {"x\n  }", E_BAD_CHAR, 0, 4, 2},
        {"\\", E_BAD_CHAR, 0, 0, 1},
        {"\x7F", E_BAD_CHAR, 0, 0, 1},
        {"a\xC0", TYPE_WORD, 0, 0, 1},
        {"\"a\xF8\"", TYPE_STRING, 0, 0, 1},
        {"{a\xC1}", TYPE_STRING, 0, 0, 1},
        {"\"ab\ncd\"", TYPE_STRING, 0, 0, 1},
        {"[1\n2", E_MISSING_AT_END, ']', 0, 1},  // the opener's line
        {"x\n\n%%{a\nb", TYPE_STRING, 0, 3, 3},
        {"(1 2", E_MISSING_AT_END, ')', 0, 1},
        {"1 2]", E_MISSING, '[', 3, 1},
        {"[1 2)", E_MISSING, ']', 0, 1},
        {"(1 2]", E_MISSING, ')', 0, 1},
        {"#[a 1)", E_MISSING, ']', 0, 1},
        {"(x , y)", E_MISSING, '(', 0, 1},  // a comma makes a point: the paren no longer closes it
        {"(x , [y])", TYPE_POINT2D, 0, 5, 1},
        {"[a , b]", TYPE_POINT2D, 0, 3, 1},
        {"(  1, 2", TYPE_POINT2D, 0, 0, 1},
        {"(1, 2\n3)", TYPE_POINT2D, 0, 0, 1},
        {"a/b/", TYPE_PATH, 0, 0, 1},
        {"x a/b:/c", TYPE_PATH, 0, 2, 1},
        {"a/(b)c", TYPE_PATH, 0, 0, 1},  // only "/" separates path elements
        {"a/b}", TYPE_PATH, 0, 0, 1},
        {"'a/b:", E_BAD_CHAR, 0, 0, 1},  // a lit-path cannot become a set-path
        {"a/", E_BAD_CHAR, 0, 0, 1},
        {"%{a}%b", TYPE_STRING, 0, 0, 1},      // the closing run, then a letter
        {"%%{a}%b}%", TYPE_STRING, 0, 0, 1},   // a shorter run goes on, and no run closes it
        {"%{a}%% ", TYPE_STRING, 0, 0, 1},     // more percent signs behind than in front
        {"$", TYPE_MONEY, 0, 0, 1},
        {"#(", E_BAD_CHAR, 0, 0, 1},
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        const Error& e = s.result.error;
        EXPECT_EQ(s.result.type, TYPE_ERROR) << c.text;
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.missing, c.missing) << c.text;
        EXPECT_EQ(s.offset(e.start), c.start) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        // The recorder does not resume here, so the first error must end the scan; a second report
        // would mean the loop ran on.
        ASSERT_EQ(s.rec.errors.size(), 1u) << c.text;
    }
    // The error names its datatype to callbacks.
    EXPECT_EQ(Scan("[1").result.error.type, TYPE_BLOCK);
    EXPECT_EQ(Scan("a/").result.error.type, TYPE_PATH);
    EXPECT_EQ(Scan("}").result.error.type, TYPE_ERROR);
    EXPECT_EQ(Scan("1a").result.error.type, TYPE_INTEGER);
}

TEST(LexerScan, NulEndsTheInput) {
    using namespace std::string_literals;
    struct Case {
        // A std::string made from an s-literal keeps the bytes after the NUL, which a plain
        // character pointer would lose in conversion.
        std::string text;
        const char* events;
        Status status;
    };
    // Between tokens, or right after a word, NUL acts as the end of input: the "2" is ignored, and
    // "[a\0]" reports an open block although a "]" follows.
    const Case cases[] = {
        {"1 \0 2"s, "82 integer! {1}", Status::COMPLETE},
        {"ab\0cd"s, "80 word! {ab}", Status::COMPLETE},
        {"[a\0]"s, "open block! | 80 word! {a} | error -4", Status::INCOMPLETE},
        {"\"a\0b\""s, "error 7", Status::INVALID},
        {"{a\0}"s, "open string! | error 7", Status::INVALID},  // not the end of the text: an error
        {"%%{a}%\0}%%"s, "error 7", Status::INCOMPLETE},  // a raw string's closing run is not sought past it
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        EXPECT_EQ(s.events(), c.events) << c.text.size();
        EXPECT_EQ(int(s.result.status), int(c.status)) << c.text.size();
    }
    Scan s("1 \0 2"s);
    // The scan stops at the buffer's end and not at the NUL, so a caller that continues from stop
    // does not meet the ignored remainder.
    EXPECT_EQ(s.result.stop, s.buffer.data() + s.buffer.size());
}

TEST(LexerScan, InvalidUtf8InWords) {
    // The machine keeps lead and continuation bytes in the word body in whatever order they come,
    // so these texts pass it as words and must be refused by decoding their bytes. The second
    // literal is split because "\xC2b" would be a single escape.
    const char* cases[] = {
        "a\x80",           // a continuation byte alone
        "a\xC2" "b",       // a lead byte without its continuation
        "\xE0\x80\x80",    // overlong
        "\xED\xA0\x80",    // a surrogate
        "\xF4\x90\x80\x80",  // above 10FFFF
        "\xF5\x80\x80\x80",  // a lead byte that no code point uses
        "ab\xE2\x80",      // cut short
    };
    for (const char* text : cases) {
        Scan s(text);
        EXPECT_EQ(s.result.status, Status::INVALID) << text;
        EXPECT_EQ(s.result.error.code, TYPE_WORD) << text;
    }
    uint32_t cp = 0;
    const uint8_t four[] = {0xF0, 0x9F, 0x98, 0x80};
    // The answer is the number of bytes used. The payload bits 0, 1F, 18 and 00 combine to
    // 0x1F600; with one byte fewer available the answer is 0.
    EXPECT_EQ(decode_utf8(four, four + 4, &cp), 4);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(decode_utf8(four, four + 3, &cp), 0);
}

// ---- modes and the sink ----------------------------------------------------------

TEST(LexerScan, StopAfterOneValue) {
    struct Case {
        const char* text;
        bool prescan;
        Type type;
        // Offset directly behind the value, without the blank that follows: "  [1 [2]] 3" closes
        // its outer block at offset 8 and stops at 9.
        long stop;
    };
    // The nested block and the comment show that neither an inner value nor a comment counts as
    // the one value. Empty input is complete, with no type and a stop at 0.
    const Case cases[] = {
        {"1 2", false, TYPE_INTEGER, 1},
        {"  [1 [2]] 3", false, TYPE_BLOCK, 9},
        {"a/b c", false, TYPE_PATH, 3},
        {"a/b: c", false, TYPE_SET_PATH, 4},
        {"{x} y", false, TYPE_STRING, 3},
        {"; c\n 5 6", false, TYPE_INTEGER, 6},
        {"a: 1", false, TYPE_SET_WORD, 2},
        {"a: 1", true, TYPE_WORD, 2},  // prescan does not sort words by kind
        {"(1, 2) x", false, TYPE_POINT2D, 6},
        {"", false, TYPE_NONE_ID, 0},
    };
    for (const Case& c : cases) {
        Options o;
        o.stop_after_one = true;
        o.prescan = c.prescan;
        Scan s(c.text, o);
        EXPECT_EQ(s.result.status, Status::COMPLETE) << c.text;
        EXPECT_EQ(s.result.type, c.type) << c.text;
        EXPECT_EQ(s.offset(s.result.stop), c.stop) << c.text;
    }
    Options o;
    o.stop_after_one = true;
    // An open block is not yet a value, so stopping after one does not hide the missing bracket.
    EXPECT_EQ(Scan("[1", o).result.status, Status::INCOMPLETE);
    // A partial path in prescan mode is taken for its type.
    o.prescan = true;
    // Without prescan the same "a/" is an error, as the syntax error cases show.
    Scan partial("a/", o);
    EXPECT_EQ(partial.result.type, TYPE_PATH);
    EXPECT_EQ(partial.result.error.code, 0);
}

TEST(LexerScan, SinkDecisions) {
    // A sink that rejects a token's text makes it an error; one that resumes goes on.
    struct Picky : Recorder {
        // Records first and rejects afterwards, so the refused integer still counts among the
        // tokens. The returned type id arrives in error() as the code.
        int token(Scanner& s, Token& t) override {
            Recorder::token(s, t);
            return t.type == TYPE_INTEGER ? TYPE_INTEGER : 0;
        }
    };
    Picky p;
    p.resume = true;
    std::string text = "a 1 b }} c \xC0 d";
    Result r = classify(bytes(text), text.size(), &p);
    // Errors that the sink resumed do not spoil the final status.
    EXPECT_EQ(r.status, Status::COMPLETE);
    std::vector<int> codes;
    for (const Error& e : p.errors) codes.push_back(e.code);
    // In text order: the refused 1, the two braces as separate errors, then the 0xC0 byte.
    // Standing alone that byte is a bad character; attached to a word it would be reported as a
    // word error.
    EXPECT_EQ(codes, (std::vector<int>{TYPE_INTEGER, E_BAD_CHAR, E_BAD_CHAR, E_BAD_CHAR}));
    ASSERT_EQ(p.tokens.size(), 5u);
    EXPECT_EQ(*p.tokens.back().start, 'd');

    // A sink that refuses to open a block leaves its items at the outer level.
    struct NoBlocks : Recorder {
        // Refuses blocks alone; the attempt is still recorded.
        bool open(Scanner& s, Type type, const Token& t) override {
            Recorder::open(s, type, t);
            return type != TYPE_BLOCK;
        }
    };
    NoBlocks nb;
    // If the "[" had been opened, the ")" would fail for want of a "]". With it refused, "b"
    // belongs to the paren, which closes normally and is the last value.
    text = "(a [b)";
    r = classify(bytes(text), text.size(), &nb);
    EXPECT_EQ(r.status, Status::COMPLETE);
    EXPECT_EQ(r.type, TYPE_PAREN);

    // A sink may move the cursor, but never out of the input.
    struct Jumper : Recorder {
        bool error(Scanner& s, const Error& e) override {
            Recorder::error(s, e);
            // Asks for a position far behind the input. The loop has to hold the cursor at the
            // end, which is why the "x" is not read and stop equals the end.
            s.move_cursor(s.end() + 1000);
            return true;
        }
    };
    Jumper j;
    text = "} x";
    r = classify(bytes(text), text.size(), &j);
    EXPECT_EQ(r.stop, bytes(text) + text.size());
    EXPECT_TRUE(j.tokens.empty());
}

TEST(LexerScan, PointLiteralTest) {
    struct Case {
        const char* after;  // text after the "("
        bool point;
    };
    // This is a quick look at the bytes, not a reading of numbers: "a, b)" passes although it is
    // no valid point, so a true answer still leaves the literal to be checked from S_POINT. A
    // comma needs something behind it, so "1,)" fails.
    const Case cases[] = {
        {"1, 2)", true}, {"-1.5, 2e3)", true}, {" 1.#INF , 0)", true}, {"a, b)", true},
        {"1 + 2)", false}, {"1,)", false}, {"x, y)", false}, {"1  2", true},  // input ends in the run
    };
    for (const Case& c : cases) EXPECT_EQ(point_ahead(bytes(c.after), bytes(c.after) + strlen(c.after)), c.point) << c.after;
}

// ---- hostile input ---------------------------------------------------------------

TEST(LexerScan, NestingIsBounded) {
    Options o;
    o.max_depth = 3;
    EXPECT_EQ(Scan("[[[a]]]", o).result.status, Status::COMPLETE);
    Scan deep("[[[[a]]]]", o);
    EXPECT_EQ(deep.result.error.code, E_TOO_DEEP);
    // Depth 3 admits the openers at offsets 0 to 2; the error begins at the first one beyond the
    // limit.
    EXPECT_EQ(deep.offset(deep.result.error.start), 3);

    std::string huge(1'000'000, '(');
    Result r = classify(bytes(huge), huge.size());
    EXPECT_EQ(r.error.code, E_TOO_DEEP);
    // The refused opener is not added to the list, so its size stays at the limit however many
    // brackets follow.
    EXPECT_EQ(r.open.size(), size_t(Options().max_depth));
}

TEST(LexerScan, WorstCaseInputsTakeLinearTime) {
    // Each would take minutes if any step read the input again for every token.
    std::string nbsp_words;
    while (nbsp_words.size() < 3'000'000) nbsp_words += "a\xC2\xA0";
    // The text is one word to the machine, 3,000,000 bytes in units of 3, and the loop cuts it a
    // million times. Reading on to the word's end after each cut would make the cost quadratic.
    Recorder rec;
    Result r = classify(bytes(nbsp_words), nbsp_words.size(), &rec);
    EXPECT_EQ(r.status, Status::COMPLETE);
    EXPECT_EQ(rec.tokens.size(), 1'000'000u);

    // Unterminated raw strings, each one resumed after its error.
    std::string raws;
    while (raws.size() < 2'000'000) raws += "%%{a}% ";
    Recorder resume;
    resume.resume = true;
    r = classify(bytes(raws), raws.size(), &resume);
    // A blank separates each "}%" from the next "%%", so "}%%" occurs nowhere and the first string
    // swallows the whole text. That makes one error in all, with the scan resumed at the end.
    EXPECT_EQ(resume.errors.size(), 1u);
    EXPECT_EQ(r.stop, bytes(raws) + raws.size());

    // Raw strings holding a shorter closing run, each closed far from the input's end.
    std::string closed;
    while (closed.size() < 2'000'000) closed += "%%{a}%b}%% ";
    Recorder each;
    r = classify(bytes(closed), closed.size(), &each);
    EXPECT_EQ(r.status, Status::COMPLETE);
    // The unit "%%{a}%b}%% " is 11 bytes long and is appended whole, so the division is exact.
    // Each string must pass over its "}%" and end at its own "}%%".
    EXPECT_EQ(each.tokens.size(), closed.size() / 11);

    std::string parens;
    while (parens.size() < 2'000'000) parens += "(1 1 1 1 1 1 1 1 1 x) ";
    // Each group begins with numbers, as a point could, and ends in a word that makes it a paren.
    // A look ahead that ran past its own group would cost more with every group.
    r = classify(bytes(parens), parens.size());
    EXPECT_EQ(r.status, Status::COMPLETE);

    // Closers that match no opener, each reported from the opener far back.
    std::string closers = "[" + std::string(1'000'000, '\n') + std::string(1'000'000, ')');
    Recorder refused;
    refused.resume = true;
    r = classify(bytes(closers), closers.size(), &refused);
    ASSERT_FALSE(refused.errors.empty());
    EXPECT_EQ(refused.errors.front().line, 1u);

    std::string bad(2'000'000, '}');
    Recorder skip;
    skip.resume = true;
    r = classify(bytes(bad), bad.size(), &skip);
    // Resuming must step over exactly one byte per error: none would loop forever, and more would
    // lose reports.
    EXPECT_EQ(skip.errors.size(), bad.size());
}

TEST(LexerScan, RandomInputKeepsItsBounds) {
    // Random texts over the bytes that matter; each is scanned from a buffer of its
    // exact size, and every token must lie inside it, in order.
    const std::string alphabet = std::string("[](){}\"#':xXThEeaAF/\\<>=%,;@.$+-^ \n\t19") + '\0' + "\x80\xC2\xA0\xC0\xF0";
    // The fixed seed makes a failure repeatable. The generator's sequence is set by the standard,
    // and the plain modulo below avoids the library distributions, whose results differ between
    // implementations.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        size_t n = rng() % 24;
        std::string text;
        for (size_t i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
        // Without resume the checks cover the path up to the first error; with it they also cover
        // how the loop recovers and goes on.
        for (bool resume : {false, true}) {
            Scan s(text, {}, resume);
            const uint8_t* lo = s.buffer.data();
            const uint8_t* hi = lo + s.buffer.size();
            // Holds the previous token's next, so the check against it rules out overlapping
            // tokens as well as tokens out of order.
            const uint8_t* last = lo;
            for (const Token& t : s.rec.tokens) {
                ASSERT_LE(lo, t.start) << text;
                ASSERT_LE(t.start, t.end) << text;
                ASSERT_LE(t.end, t.next) << text;
                ASSERT_LE(t.next, hi) << text;
                ASSERT_LE(last, t.start) << text;
                last = t.next;
            }
            ASSERT_LE(s.result.stop, hi) << text;
            ASSERT_GE(s.result.stop, lo) << text;
            // Ties the two error signs together in both directions: a code without TYPE_ERROR is
            // as wrong as TYPE_ERROR without a code.
            ASSERT_EQ(s.result.error.code != 0, s.result.type == TYPE_ERROR) << text;
            // Limited to scans without resume, where COMPLETE means that no error occurred and
            // each opener must have met its closer.
            if (s.result.status == Status::COMPLETE && !resume) {
                ASSERT_TRUE(s.result.open.empty()) << text;
            }
        }
    }
}
