// DEFLATE with zlib and gzip framing: exact compressor output, decoding of
// foreign streams (embedded, and made by python3 and gzip when present), the
// size protocol, malformed streams, and a short fuzz of the decoders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/checksum.hpp"
#include "io/compress.hpp"
#include "io/deflate.hpp"

using namespace kro;
using compress::Method;

namespace {

using Bytes = std::vector<uint8_t>;

// Each char becomes one byte, so embedded zero bytes survive as long as the std::string itself
// holds them.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes two digits at a time, so an odd digit at the end is dropped. A pair that does not start
// with a hex digit makes std::stoul throw, which fails the test that called it.
Bytes unhex(const std::string& h) {
    Bytes v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

// Prints upper-case digits with no separators. The expected strings in CompressorOutputIsExact are
// compared as text, so they must be written the same way.
std::string hex(const Bytes& v) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// A xorshift generator: the same seed gives the same sequence on each run, so a failure can be
// repeated. The state must not start at zero, because shifts and xors of zero stay zero.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Drops the low 11 bits of the state and keeps the 32 above them.
        return uint32_t(s >> 11);
    }
    // Gives 0 to n - 1. n must not be zero, as the remainder would then divide by zero.
    uint32_t below(uint32_t n) { return next() % n; }
};

// Keeps the low byte of each draw. The result has next to no repeats, so it exercises input that
// does not shrink.
Bytes random_bytes(size_t n, uint64_t seed) {
    Rng r{seed};
    Bytes v(n);
    for (auto& b : v) b = uint8_t(r.next());
    return v;
}

// Words drawn from a small vocabulary: text that compresses with many matches.
Bytes text_bytes(size_t n, uint64_t seed) {
    static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "series ",
                                  "block ", "value ", "cell ", "word ", "\n", "compress ", "stream ", "of ", "a "};
    Rng r{seed};
    Bytes v;
    while (v.size() < n) {
        // sizeof words / sizeof *words is the number of entries, so a word added to the table is
        // drawn without any other change.
        const char* w = words[r.below(sizeof words / sizeof *words)];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    // The loop stops at or past n, so the last word may be cut to make the length exact.
    v.resize(n);
    return v;
}

// Builds runs of 1 to 600 equal bytes using only the values 0 to 3. Neighbouring runs may draw the
// same value and merge into a longer one. Runs above 258 bytes need more than one match, since
// that is the longest DEFLATE allows.
Bytes runs_bytes(size_t n, uint64_t seed) {
    Rng r{seed};
    Bytes v;
    while (v.size() < n) v.insert(v.end(), 1 + r.below(600), uint8_t(r.below(4)));
    v.resize(n);
    return v;
}

// The test corpus: small and large, compressible and not, with long matches.
std::vector<Bytes> corpus() {
    // The three parts are joined as text, then random bytes, then runs: 60000 + 40000 + 50000 =
    // 150000 bytes. One stream therefore has to pass from compressible data to incompressible data
    // and back.
    Bytes mixed = text_bytes(60000, 5);
    Bytes rnd = random_bytes(40000, 6);
    Bytes runs = runs_bytes(50000, 7);
    mixed.insert(mixed.end(), rnd.begin(), rnd.end());
    mixed.insert(mixed.end(), runs.begin(), runs.end());
    // The empty input comes first. The tests against python3 and gzip use the position in this
    // list as the number in their file names. Several entries are longer than 65535 bytes, the
    // most one stored block can hold, so an encoder that stores them has to split them.
    return {{}, bytes_of("a"), bytes_of("abcabcabc"), text_bytes(1000, 1), text_bytes(50000, 2),
            random_bytes(70000, 3), runs_bytes(100000, 4), Bytes(70000, 0), mixed};
}

// Goes through the decoder that sizes the output vector itself, with limit as the largest output
// accepted. decode_into below is the counterpart for a caller's fixed buffer.
int decode_with(Method m, const Bytes& in, Bytes& out, size_t limit = compress::DEFAULT_LIMIT) {
    return compress::decode(m, in.data(), in.size(), out, limit);
}

// Decodes with a buffer of exactly the capacity given; guard bytes behind it
// must come back untouched.
int decode_into(Method m, const Bytes& in, size_t cap, size_t& size, Bytes* out = nullptr) {
    // The 64 bytes past cap hold a known pattern. The decoder is told only about cap, so a change
    // in them means it wrote too far.
    Bytes buf(cap + 64, 0xA5);
    // size goes in as the capacity and comes back as the decoded or needed size, so callers may
    // pass it uninitialised.
    size = cap;
    int r = m == Method::ZLIB   ? compress::zlib_decode(buf.data(), size, in.data(), in.size())
            : m == Method::GZIP ? compress::gzip_decode(buf.data(), size, in.data(), in.size())
                                : deflate::inflate(buf.data(), size, in.data(), in.size());
    for (size_t i = cap; i < buf.size(); i++)
        if (buf[i] != 0xA5) {
            // ADD_FAILURE records the fault and carries on. The ASSERT macros cannot be used here
            // because they return void and this function returns int. Stopping at the first bad
            // byte keeps one overrun from being reported up to 64 times.
            ADD_FAILURE() << "write past the capacity at " << i;
            break;
        }
    // After TOO_SMALL, size is the size needed and can exceed cap, so the copy is held to the
    // bytes that really lie in the buffer.
    if (out) out->assign(buf.begin(), buf.begin() + std::min(size, cap));
    return r;
}

// A bit writer for hand-made streams: values least significant bit first,
// Huffman codes most significant bit first.
struct Bits {
    // Finished bytes go to out, while acc holds the n bits of the byte being filled. Between calls
    // n is 0 to 7, because put() flushes as soon as it reaches 8.
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    // Writes the low k bits of v. For example, put(1, 1) then put(2, 2) sends the bits 1, 0, 1,
    // which leaves acc at 5 and n at 3.
    void put(uint32_t v, int k) {
        for (int i = 0; i < k; i++) {
            acc |= ((v >> i) & 1) << n;
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    // Sends the code one bit at a time from the top, because a decoder reads a Huffman code
    // starting at its first bit. A length of 0 writes nothing, so a symbol without a code vanishes
    // from the stream.
    void code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; i--) put((c >> i) & 1, 1);
    }
    // Pads the last partial byte with zero bits. On a byte boundary nothing is added.
    Bytes done() {
        if (n) out.push_back(uint8_t(acc));
        acc = 0;
        n = 0;
        return out;
    }
};

// Turns a symbol into its code in DEFLATE's fixed table by range. 'a' is 97, so it gets 0x30 + 97
// = 0x91 in 8 bits, and the end symbol 256 gets seven zero bits. Symbols 286 and 287 have codes
// here too, which lets RejectsMalformedRawStreams write them although they stand for no length.
void fixed_symbol(Bits& b, int sym) {
    if (sym < 144) b.code(0x30 + sym, 8);
    else if (sym < 256) b.code(0x190 + sym - 144, 9);
    else if (sym < 280) b.code(sym - 256, 7);
    else b.code(0xC0 + sym - 280, 8);
}

// Assigns codes by length and then by symbol number, as DEFLATE requires. Lengths must be 0 to 15
// and 0 means no code. It does not check that the set is complete or fits, so the tests can build
// bad sets with it.
std::vector<uint32_t> canonical(const std::vector<int>& len) {
    int count[16] = {};
    for (int l : len) count[l]++;
    // Symbols without a code must not count, or they would shift the first code of each length.
    count[0] = 0;
    uint32_t next[16] = {}, code = 0;
    for (int b = 1; b < 16; b++) {
        // The first code of a length follows the last one of the length before, with a bit
        // appended. For lengths 2, 2, 1 the 1-bit code is 0, and the 2-bit codes start at (0 + 1)
        // << 1 = 2, giving 10 and 11.
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(len.size());
    for (size_t s = 0; s < len.size(); s++)
        if (len[s]) codes[s] = next[len[s]]++;
    return codes;
}

// One item of a hand-made dynamic block's payload.
struct Tok {
    char kind;  // 'L' literal/length symbol, 'D' distance symbol, 'X' raw bits
    // For 'L' and 'D' this indexes the length vector given to dynamic_block, so it must be below
    // that vector's size. For 'X' it is the bits themselves.
    uint32_t value;
    // Used only by 'X'; the other kinds take their bit count from the code lengths.
    int bits = 0;
};

// A final dynamic block. The code-length code gives symbols 0-12 four bits
// and 13-18 five bits; cl, when given, replaces the written code lengths
// (pairs of a code-length symbol and its extra bits).
Bytes dynamic_block(const std::vector<int>& lit, const std::vector<int>& dist, const std::vector<Tok>& payload,
                    const std::vector<std::pair<int, uint32_t>>* cl = nullptr) {
    // The order in which DEFLATE sends the lengths of the code-length code.
    static const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> cl_len(19);
    // Thirteen codes of 4 bits and six of 5 bits fill the code space exactly: 13/16 + 6/32 = 1.
    // The code-length code is therefore valid, and a rejected block is rejected for what the test
    // put in it.
    for (int s = 0; s < 19; s++) cl_len[size_t(s)] = s <= 12 ? 4 : 5;
    std::vector<uint32_t> cl_code = canonical(cl_len);
    Bits b;
    // Marks the block as final, and the next two bits select type 2, dynamic codes.
    b.put(1, 1);
    b.put(2, 2);
    // The count is sent less 257, so lit needs at least 257 entries. Five bits can carry counts up
    // to 288, which leaves room to write the illegal count of 287.
    b.put(uint32_t(lit.size() - 257), 5);
    // Sent less 1, so dist needs at least one entry. A block without distance codes is written as
    // one entry of length 0.
    b.put(uint32_t(dist.size() - 1), 5);
    // Announces all 19 code-length entries, so none of them has to be left out.
    b.put(19 - 4, 4);
    for (int i = 0; i < 19; i++) b.put(uint32_t(cl_len[size_t(ORDER[i])]), 3);
    auto put_cl = [&](int sym, uint32_t extra) {
        b.code(cl_code[size_t(sym)], cl_len[size_t(sym)]);
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
        // writes 11 to 138 zeros. extra is the count less that minimum.
        if (sym == 16) b.put(extra, 2);
        if (sym == 17) b.put(extra, 3);
        if (sym == 18) b.put(extra, 7);
    };
    // cl changes only how the lengths are written. The payload is still coded from lit and dist,
    // so cl must describe those same lengths if the block is to decode.
    if (cl) {
        for (auto [sym, extra] : *cl) put_cl(sym, extra);
    } else {
        // Lengths 0 to 15 are their own code-length symbols, so each is written singly. The
        // literal and distance lengths form one unbroken sequence.
        for (int l : lit) put_cl(l, 0);
        for (int l : dist) put_cl(l, 0);
    }
    std::vector<uint32_t> lc = canonical(lit), dc = canonical(dist);
    for (const Tok& t : payload) {
        // Extra bits of a length or distance are not added here. A payload using a symbol that has
        // them must supply them as an 'X' item.
        if (t.kind == 'L') b.code(lc[t.value], lit[t.value]);
        else if (t.kind == 'D') b.code(dc[t.value], dist[t.value]);
        else b.put(t.value, t.bits);
    }
    return b.done();
}

// Asks the shell, whose exit status is 0 when the name can be run. Tests use it to skip where a
// tool is absent.
bool have_tool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the unique name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char t[] = "/tmp/kro-deflate-XXXXXX";
        path = mkdtemp(t);
    }
    // Runs also when an ASSERT leaves the test early, so the files go whatever the result.
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The stream closes on return, so the data is on file before a test starts another program to read
// it.
void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty.
Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The plain text behind each embedded stream. The streams carry its length and checksums, so
// changing the text means making all of them anew.
const Bytes FOREIGN_TEXT = bytes_of(
    "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy dog. "
    "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs; pack it again, pack it well!");

}  // namespace

// The compressor's bytes are fixed by its algorithm: one fixed-code block,
// first matching candidate of a 4-way hash bucket, matches from the 4th byte.
TEST(Deflate, CompressorOutputIsExact) {
    struct Case {
        Method m;
        std::string in;
        const char* out;
    } cases[] = {
        {Method::DEFLATE, "", "0300"},
        {Method::ZLIB, "", "7801030000000001"},
        {Method::GZIP, "", "1F8B080000000000040403000000000000000000"},
        {Method::DEFLATE, "a", "4B0400"},
        {Method::ZLIB, "a", "78014B040000620062"},
        // three literals, then 258 at distance 1 and 258, 258, 223 at distance 258
        {Method::DEFLATE, std::string(1000, 'a'), "4B4C4C1C05A321301A02C33C0400"},
        // the input start is a match candidate like any other position
        {Method::DEFLATE, "abcabcabc", "4B4C4A862000"},
    };
    // The long input adds up as 3 + 258 + 258 + 258 + 223 = 1000. After the first match 261 bytes
    // are known, which is what makes a distance of 258 possible for the rest.
    for (const Case& c : cases) {
        Bytes in = bytes_of(c.in);
        EXPECT_EQ(hex(compress::encode(c.m, in.data(), in.size())), c.out) << c.in.size();
    }
}

TEST(Deflate, RoundTripsTheCorpusInEveryFraming) {
    for (const Bytes& in : corpus())
        for (Method m : {Method::DEFLATE, Method::ZLIB, Method::GZIP}) {
            Bytes packed = compress::encode(m, in.data(), in.size());
            // 18 is the larger framing cost: gzip has a 10-byte header and an 8-byte trailer,
            // while zlib adds 2 + 4 bytes.
            EXPECT_LE(packed.size(), deflate::deflate_bound(in.size()) + 18);
            Bytes out;
            // Stops here on failure, since comparing the output of a failed decode would only add
            // noise.
            ASSERT_EQ(decode_with(m, packed, out), deflate::OK) << in.size();
            EXPECT_EQ(out, in);
        }
}

TEST(Deflate, GzipOfGzipDataRoundTrips) {
    Bytes in = bytes_of("hello, hello, hello");
    Bytes once = compress::encode(Method::GZIP, in.data(), in.size());
    Bytes twice = compress::encode(Method::GZIP, once.data(), once.size());
    // Input that already looks like gzip must be wrapped again, not passed through. The decode
    // below must in turn remove just one layer.
    EXPECT_NE(twice, once);
    Bytes out;
    ASSERT_EQ(decode_with(Method::GZIP, twice, out), deflate::OK);
    EXPECT_EQ(out, once);
}

// Streams made by another implementation: dynamic, stored and fixed blocks,
// a zlib frame at level 9, and a gzip header with every optional field.
TEST(Deflate, DecodesEmbeddedForeignStreams) {
    struct Case {
        const char* name;
        Method m;
        const char* stream;
    } cases[] = {
        {"dynamic", Method::DEFLATE,
         "B5CB411644301084E1AB94BD3717984B58B840CCB468224D24224EAF6DDCC0B2DEFF553B10D6C4BF095D90ECD1CB8131CDCB06D929206A"
         "76E62CF88BFDA07D0D3746DD5CD029CA1C07F4BC93A6933C1CAF49827EEDF6C572438E30D6B0AF9F99C9B9EA02"},
        {"stored", Method::DEFLATE,
         "01CC0033FF54686520717569636B2062726F776E20666F78206A756D7073206F76657220746865206C617A7920646F672E2054686520717"
         "569636B2062726F776E20666F78206A756D7073206F76657220746865206C617A7920646F672E2054686520717569636B2062726F776E20"
         "666F78206A756D7073206F76657220746865206C617A7920646F672E205061636B206D7920626F782077697468206669766520646F7A656E"
         "206C6971756F72206A7567733B207061636B20697420616761696E2C207061636B2069742077656C6C21"},
        {"fixed", Method::DEFLATE,
         "0BC94855282CCD4CCE56482ACA2FCF5348CBAF50C82ACD2D2856C82F4B2D5228014AE72456552AA4E4A7EB2984D04C714022505D6EA542"
         "12505179664986425A66592A50AA2A354F2127B3B034BF08A837BDD85AA100A430B34421313D31334F07CE2D4FCDC9510400"},
        {"zlib level 9", Method::ZLIB,
         "78DAB5CB411644301084E1AB94BD3717984B58B840CCB468224D24224EAF6DDCC0B2DEFF553B10D6C4BF095D90ECD1CB8131CDCB06D92920"
         "6A76E62CF88BFDA07D0D3746DD5CD029CA1C07F4BC93A6933C1CAF49827EEDF6C572438E30D6B0AF9F99C9B9EA026A7048D3"},
        {"gzip with extra, name, comment and header CRC", Method::GZIP,
         "1F8B081E00000000000306004142020068696E616D652E747874006120636F6D6D656E740034E2B5CB411644301084E1AB94BD3717984B"
         "58B840CCB468224D24224EAF6DDCC0B2DEFF553B10D6C4BF095D90ECD1CB8131CDCB06D929206A76E62CF88BFDA07D0D3746DD5CD029CA"
         "1C07F4BC93A6933C1CAF49827EEDF6C572438E30D6B0AF9F99C9B9EA029CF419D5CC000000"},
    };
    // The name is printed on failure, because the hex alone would not tell which kind of block
    // broke.
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_EQ(decode_with(c.m, unhex(c.stream), out), deflate::OK) << c.name;
        EXPECT_EQ(out, FOREIGN_TEXT) << c.name;
    }
}

// The size protocol: too small a buffer answers the exact size needed and is
// never written past; a second call with that size succeeds.
TEST(Deflate, TooSmallBufferAnswersExactSize) {
    Bytes in = text_bytes(20000, 9);
    for (Method m : {Method::DEFLATE, Method::ZLIB, Method::GZIP}) {
        Bytes packed = compress::encode(m, in.data(), in.size());
        // Covers no room at all, a buffer that fills early, and one that lacks only the last byte.
        for (size_t cap : {size_t(0), size_t(1), size_t(100), in.size() - 1}) {
            size_t size;
            EXPECT_EQ(decode_into(m, packed, cap, size), deflate::TOO_SMALL) << cap;
            EXPECT_EQ(size, in.size());
        }
        size_t size;
        Bytes out;
        // Uses in.size(), the size each failed call above reported, so this is the second call of
        // the protocol.
        EXPECT_EQ(decode_into(m, packed, in.size(), size, &out), deflate::OK);
        EXPECT_EQ(out, in);
    }
    // The encoders likewise.
    for (size_t cap : {size_t(18), size_t(100), size_t(1000)}) {
        // The full output is the reference for both the size reported and the bytes written before
        // room ran out.
        Bytes want = compress::encode(Method::GZIP, in.data(), in.size());
        Bytes buf(cap + 16, 0x5A);
        size_t size = cap;
        // The smallest capacity, 18, holds the gzip framing and no compressed data. It is the
        // lowest that still answers TOO_SMALL.
        EXPECT_EQ(compress::gzip_encode(buf.data(), size, in.data(), in.size()), deflate::TOO_SMALL);
        EXPECT_EQ(size, want.size());
        for (size_t i = cap; i < buf.size(); i++) ASSERT_EQ(buf[i], 0x5A) << i;
        // What was written is the start of the real output (the trailer's room stays unwritten).
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + long(cap - 8), want.begin()));
    }
    // No room even for the framing.
    size_t size = 5;
    Bytes buf(5);
    // One byte below zlib's 6 bytes of framing. This answers BAD_DATA, not TOO_SMALL, and the size
    // reported is the input length plus the framing (20006 here), not the exact compressed size.
    EXPECT_EQ(compress::zlib_encode(buf.data(), size, in.data(), in.size()), deflate::BAD_DATA);
    EXPECT_EQ(size, in.size() + 6);
    size = 17;
    buf.resize(17);
    // The same limit for gzip: 17 is one byte below its 18 of framing, and the size reported is
    // 20018.
    EXPECT_EQ(compress::gzip_encode(buf.data(), size, in.data(), in.size()), deflate::BAD_DATA);
    EXPECT_EQ(size, in.size() + 18);
}

// Joined gzip members counted past a buffer that is too small or absent: an
// empty member after one that did not fit has its (empty) check done with no
// pointer past the buffer, and the size counted is the whole output.
TEST(Deflate, JoinedGzipMembersAreCountedPastASmallBuffer) {
    Bytes text = bytes_of("hello, hello, hello");
    Bytes first = compress::encode(Method::GZIP, text.data(), text.size());
    // A null pointer with length 0 is valid input and still yields a complete gzip member.
    Bytes empty = compress::encode(Method::GZIP, nullptr, 0);
    Bytes joined = first;
    joined.insert(joined.end(), empty.begin(), empty.end());
    joined.insert(joined.end(), first.begin(), first.end());
    // The text is 19 bytes. With capacity 0 or 5 the first member already overflows; with 19 it
    // fits exactly and the last one overflows. The answer is 38 in each case.
    for (size_t cap : {size_t(0), size_t(5), text.size()}) {
        size_t size;
        EXPECT_EQ(decode_into(Method::GZIP, joined, cap, size), deflate::TOO_SMALL) << cap;
        EXPECT_EQ(size, 2 * text.size()) << cap;
    }
    size_t size = 0;
    // With size 0 the buffer pointer may be null, which lets a caller ask for the size before
    // allocating.
    EXPECT_EQ(compress::gzip_decode(nullptr, size, joined.data(), joined.size()), deflate::TOO_SMALL);
    EXPECT_EQ(size, 2 * text.size());
    Bytes out;
    EXPECT_EQ(decode_into(Method::GZIP, joined, 2 * text.size(), size, &out), deflate::OK);
    Bytes twice = text;
    twice.insert(twice.end(), text.begin(), text.end());
    EXPECT_EQ(out, twice);
}

TEST(Deflate, DecodeRespectsLimit) {
    // A megabyte of one byte value packs very small, so the limit has to act on the decoded size
    // and not on the size of the input.
    Bytes in(1 << 20, 'x');
    for (Method m : {Method::DEFLATE, Method::ZLIB, Method::GZIP}) {
        Bytes packed = compress::encode(m, in.data(), in.size());
        Bytes out;
        EXPECT_EQ(decode_with(m, packed, out, 1000), deflate::TOO_SMALL);
        // A refused decode must leave no partial output behind.
        EXPECT_TRUE(out.empty());
        // The limit is inclusive: output of exactly that many bytes is accepted.
        EXPECT_EQ(decode_with(m, packed, out, in.size()), deflate::OK);
        EXPECT_EQ(out, in);
    }
    // A gzip trailer claiming 4 GB is checked against the stream, not believed.
    Bytes g = compress::encode(Method::GZIP, in.data(), 10);
    // The last four bytes hold the size, lowest byte first, so this turns 10 into 0xFF00000A.
    g[g.size() - 1] = 0xFF;
    size_t size;
    EXPECT_EQ(decode_into(Method::GZIP, g, 100, size), deflate::BAD_DATA);
    // The output does not fit in 5 bytes either, yet the wrong trailer wins. Answering TOO_SMALL
    // would send the caller off to allocate for a damaged stream.
    EXPECT_EQ(decode_into(Method::GZIP, g, 5, size), deflate::BAD_DATA);
}

// Hand-made streams: each fault is reported, none is read or written out of bounds.
TEST(Deflate, RejectsMalformedRawStreams) {
    // Writes one fixed-code block from a list of symbols. It adds no extra bits, so lists use
    // symbols that need none, such as 257 (length 3) and distance symbols 0 and 1 (distances 1 and
    // 2). The end symbol 256 must be listed, which lets a case leave it out.
    auto fixed = [](std::initializer_list<int> syms, bool final = true) {
        Bits b;
        b.put(final, 1);
        b.put(1, 2);
        for (int s : syms) {
            if (s >= 1000) b.code(uint32_t(s - 1000), 5);  // distance symbol s - 1000
            else fixed_symbol(b, s);
        }
        return b.done();
    };
    // Each case names the code expected, because callers can tell the faults apart. In the
    // distance cases, 'a' followed by distance 2 reaches one byte before the output, and a match
    // at distance 1 with no output has nothing to copy.
    struct Case {
        const char* name;
        Bytes in;
        int code;
    } cases[] = {
        {"empty input", {}, deflate::BAD_DATA},
        {"block type 3", {0x07, 0x00}, deflate::BAD_BLOCK_TYPE},
        {"stored block longer than the input", {0x01, 0x0A, 0x00, 0xF5, 0xFF, 'a', 'b'}, deflate::STORED_TOO_LONG},
        {"stored block with a wrong NLEN", {0x01, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}, deflate::BAD_DATA},
        {"stored header cut short", {0x01, 0x02, 0x00}, deflate::BAD_DATA},
        {"no final block", {0x00, 0x01, 0x00, 0xFE, 0xFF, 'a'}, deflate::BAD_DATA},
        {"fixed block without a final one", fixed({'a', 256}, false), deflate::BAD_DATA},
        {"fixed block cut before its end code", fixed({'a', 'b'}), deflate::BAD_DATA},
        {"distance before the output start", fixed({'a', 257, 1001, 256}), deflate::BAD_DISTANCE},
        {"distance into the output start", fixed({257, 1000, 256}), deflate::BAD_DISTANCE},
        {"length symbol 286", fixed({'a', 286, 1000, 256}), deflate::BAD_DATA},
        {"length symbol 287", fixed({'a', 287, 1000, 256}), deflate::BAD_DATA},
        {"distance symbol 30", fixed({'a', 'b', 257, 1030, 256}), deflate::BAD_DATA},
        {"distance symbol 31", fixed({'a', 'b', 257, 1031, 256}), deflate::BAD_DATA},
    };
    for (Case& c : cases) {
        size_t size;
        // 64 bytes is more than any of these streams could yield, so lack of room cannot hide the
        // fault under test.
        EXPECT_EQ(decode_into(Method::DEFLATE, c.in, 64, size), c.code) << c.name;
    }
    // Trailing bytes after the final block are ignored.
    Bytes ok = fixed({'h', 'i', 256});
    ok.push_back(0xEE);
    Bytes out;
    size_t size;
    EXPECT_EQ(decode_into(Method::DEFLATE, ok, 64, size, &out), deflate::OK);
    EXPECT_EQ(out, bytes_of("hi"));
}

TEST(Deflate, DynamicBlockCodeSets) {
    // 'a' then length 3 at distance 1: "aaaa".
    std::vector<int> lit(257 + 1, 0);
    // Lengths 2, 2 and 1 fill the code space: 1/4 + 1/4 + 1/2 = 1. The codes become 0 for symbol
    // 257, 10 for 'a' and 11 for the end.
    lit[97] = 2;
    lit[256] = 2;
    lit[257] = 1;
    // Symbol 257 is length 3 and distance symbol 0 is distance 1, and neither has extra bits.
    std::vector<Tok> payload = {{'L', 97}, {'L', 257}, {'D', 0}, {'L', 256}};
    Bytes out;
    size_t size;

    // A single distance code of one bit is allowed (the other code is unused).
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(lit, {1}, payload), 64, size, &out), deflate::OK);
    EXPECT_EQ(out, bytes_of("aaaa"));
    // ...but the unused code itself is not a symbol.
    std::vector<Tok> unused = {{'L', 97}, {'L', 257}, {'X', 1, 1}, {'L', 256}};
    // The one distance code is the bit 0, so the raw bit 1 hits the half of the code space that
    // belongs to no symbol.
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(lit, {1}, unused), 64, size), deflate::BAD_DATA);
    // No distance codes at all: literals decode, a match does not.
    std::vector<Tok> literals = {{'L', 97}, {'L', 97}, {'L', 256}};
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(lit, {0}, literals), 64, size, &out), deflate::OK);
    EXPECT_EQ(out, bytes_of("aa"));
    std::vector<Tok> match_without_codes = {{'L', 97}, {'L', 257}, {'X', 0, 1}, {'L', 256}};
    // The literal codes are the same as in the passing case above, so the refusal comes from the
    // match and not from the empty distance set.
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(lit, {0}, match_without_codes), 64, size), deflate::BAD_DATA);

    struct Case {
        const char* name;
        // Maps a symbol to its code length; symbols not listed get 0. The sums show the faults:
        // three codes of 1 bit take 3/2 of the space, three of 2 bits only 3/4.
        std::map<int, int> lengths;
        std::vector<int> dist;
    } bad_sets[] = {
        {"over-subscribed literal code", {{97, 1}, {256, 1}, {257, 1}}, {1}},
        {"incomplete literal code", {{97, 2}, {256, 2}, {257, 2}}, {1}},
        {"no end-of-block code", {{97, 1}, {257, 1}}, {1}},
        {"over-subscribed distance code", {{97, 2}, {256, 2}, {257, 1}}, {1, 1, 1}},
        {"incomplete distance code", {{97, 2}, {256, 2}, {257, 1}}, {2, 2, 2}},
    };
    for (const Case& c : bad_sets) {
        std::vector<int> l(258, 0);
        for (auto [s, n] : c.lengths) l[size_t(s)] = n;
        // A payload that would decode if the set were taken.
        std::vector<Tok> a_end = {{'L', 97}, {'L', 256}};
        // The payload has no match, so a bad distance set must be refused when the lengths are
        // read, not when a distance is first used.
        EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(l, c.dist, a_end), 64, size), deflate::BAD_DATA) << c.name;
    }

    // Counts and repeats are bounded.
    std::vector<int> too_many(287, 0);
    // The three lengths form the same complete code as before, so only the count of 287, above the
    // 286 DEFLATE allows, is wrong.
    too_many[97] = 2;
    too_many[256] = 2;
    too_many[257] = 1;
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(too_many, {1}, payload), 64, size), deflate::BAD_DATA);
    // Valid lengths, then a repeat of the last one running two entries past the end.
    std::vector<std::pair<int, uint32_t>> past_end = {{18, 86}, {2, 0}, {18, 127}, {18, 9}, {2, 0}, {1, 0}, {16, 0}};
    // The pairs fill 97 zeros (11 + 86), a 2, 138 + 20 zeros, a 2 and a 1, which makes 258 literal
    // lengths. One distance length is left, but symbol 16 writes at least three.
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(lit, {1}, payload, &past_end), 64, size), deflate::BAD_DATA);
    // A repeat as the very first item has no previous length to copy.
    std::vector<std::pair<int, uint32_t>> repeat_first = {{16, 0}};
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(lit, {1}, payload, &repeat_first), 64, size),
              deflate::BAD_DATA);
    // The same lengths written with repeat codes decode as before.
    std::vector<std::pair<int, uint32_t>> with_repeats = {{18, 86}, {2, 0}, {18, 127}, {18, 9},
                                                          {2, 0},   {1, 0}, {1, 0}};
    // The last two pairs are the length of symbol 257 and the single distance length, so the
    // sequence runs from one table into the other and ends exactly at 259.
    EXPECT_EQ(decode_into(Method::DEFLATE, dynamic_block(lit, {1}, payload, &with_repeats), 64, size, &out),
              deflate::OK);
    EXPECT_EQ(out, bytes_of("aaaa"));
}

TEST(Deflate, RejectsMalformedFrames) {
    Bytes text = bytes_of("framing test framing test");
    Bytes z = compress::encode(Method::ZLIB, text.data(), text.size());
    Bytes g = compress::encode(Method::GZIP, text.data(), text.size());
    // Works on a copy, so z and g stay intact and calls can be nested to change two bytes.
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    // Sets the flag byte and inserts the optional fields right after the fixed 10-byte header. The
    // compressed data and trailer are kept, so well-formed fields still give a stream that
    // decodes.
    auto gzip_header = [&](uint8_t flags, const Bytes& fields) {
        Bytes b = g;
        b[3] = flags;
        b.insert(b.begin() + 10, fields.begin(), fields.end());
        return b;
    };
    // For the window and dictionary cases the two header bytes, 0x881C and 0x7820, are multiples
    // of 31. They pass zlib's header check, so the field itself has to be refused.
    struct Case {
        const char* name;
        Method m;
        Bytes in;
    } cases[] = {
        {"zlib of one byte", Method::ZLIB, {0x01}},
        {"zlib of five bytes", Method::ZLIB, {0x78, 0x01, 0x03, 0x00, 0x00}},
        {"zlib header check", Method::ZLIB, with(z, 1, 0x02)},
        {"zlib method 7", Method::ZLIB, with(with(z, 0, 0x77), 1, 0x20)},
        {"zlib window above 32K", Method::ZLIB, with(with(z, 0, 0x88), 1, 0x1C)},
        {"zlib preset dictionary", Method::ZLIB, with(z, 1, 0x20)},
        {"zlib wrong Adler-32", Method::ZLIB, with(z, z.size() - 1, uint8_t(z.back() ^ 1))},
        {"gzip of 17 bytes", Method::GZIP, Bytes(g.begin(), g.begin() + 17)},
        {"gzip magic", Method::GZIP, with(g, 1, 0x8C)},
        {"gzip method", Method::GZIP, with(g, 2, 7)},
        {"gzip reserved flag", Method::GZIP, with(g, 3, 0x20)},
        {"gzip wrong CRC", Method::GZIP, with(g, g.size() - 8, uint8_t(g[g.size() - 8] ^ 1))},
        {"gzip size above the data", Method::GZIP, with(g, g.size() - 4, uint8_t(g[g.size() - 4] + 1))},
        {"gzip size below the data", Method::GZIP, with(g, g.size() - 4, uint8_t(g[g.size() - 4] - 1))},
        {"gzip name without its zero", Method::GZIP, gzip_header(0x08, {'n', 'a', 'm', 'e'})},
        {"gzip extra longer than the input", Method::GZIP, gzip_header(0x04, {0xFF, 0x00, 1, 2})},
        {"gzip wrong header CRC", Method::GZIP, gzip_header(0x02, {0x12, 0x34})},
    };
    for (Case& c : cases) {
        Bytes out;
        // Relies on the codes for malformed data being numbered above TOO_SMALL. Even a frame
        // whose size field is too large must not answer TOO_SMALL, as no bigger buffer would help.
        EXPECT_GT(decode_with(c.m, c.in, out), deflate::TOO_SMALL) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // The optional fields themselves are accepted when well formed.
    Bytes named = gzip_header(0x08 | 0x10, {'n', 0, 'c', 0});
    Bytes out;
    EXPECT_EQ(decode_with(Method::GZIP, named, out), deflate::OK);
    EXPECT_EQ(out, text);
}

// Random bytes and damaged streams: every answer is a result code, output stays
// within its buffer, and whatever decodes decodes the same at every capacity.
TEST(Deflate, FuzzedInputNeverEscapesItsBuffers) {
    // Damaged copies of valid streams get much deeper into the decoder than random bytes, which
    // mostly fail at the header.
    std::vector<Bytes> seeds;
    for (const Bytes& in : {text_bytes(3000, 21), runs_bytes(2000, 22), random_bytes(500, 23)})
        for (Method m : {Method::DEFLATE, Method::ZLIB, Method::GZIP}) seeds.push_back(compress::encode(m, in.data(), in.size()));
    // The start of the embedded dynamic stream. The compressor writes fixed-code blocks, so
    // without this seed the edits would rarely reach the code that reads dynamic tables.
    seeds.push_back(unhex("B5CB411644301084E1AB94BD3717984B58B840CCB468224D24224EAF6DDCC0B2DEFF553B10D6C4BF095D90ECD1CB8131"));
    Rng rng{0x9E3779B97F4A7C15ull};
    int decoded = 0;
    for (int iter = 0; iter < 30000; iter++) {
        Bytes in;
        // A third of the rounds use random bytes and the rest use edited seeds.
        if (iter % 3 == 0) {
            in = random_bytes(rng.below(300), rng.next() | 1);
            if (iter % 2) in.insert(in.begin(), {0x78, 0x9C});  // pass the zlib header check
        } else {
            in = seeds[rng.below(uint32_t(seeds.size()))];
            int edits = 1 + int(rng.below(4));
            // Truncation can empty the input, and below(0) would then divide by zero, so the edits
            // stop there.
            for (int e = 0; e < edits && !in.empty(); e++) {
                size_t at = rng.below(uint32_t(in.size()));
                switch (rng.below(4)) {
                    case 0: in[at] ^= uint8_t(1 << rng.below(8)); break;
                    case 1: in[at] = uint8_t(rng.next()); break;
                    // at can be 0, which leaves an empty stream; the decoders must answer that
                    // too.
                    case 2: in.resize(at); break;
                    default: in.insert(in.begin() + long(at), uint8_t(rng.next())); break;
                }
            }
        }
        // Needs the three Method values to be 0, 1 and 2. The method is drawn apart from the seed,
        // so streams also meet decoders for another framing.
        Method m = Method(rng.below(3));
        size_t big;
        Bytes full;
        int r = decode_into(m, in, 1 << 16, big, &full);
        ASSERT_GE(r, deflate::OK);
        ASSERT_LE(r, deflate::BAD_DISTANCE);
        // Empty output is skipped because big - 1 would wrap around to a huge capacity. Streams
        // that need more than 65536 bytes answer TOO_SMALL and are skipped as well.
        if (r != deflate::OK || big == 0) continue;
        decoded++;
        // The same stream with a buffer one byte short, and exactly fitting.
        size_t size;
        ASSERT_EQ(decode_into(m, in, big - 1, size), deflate::TOO_SMALL);
        ASSERT_EQ(size, big);
        Bytes exact;
        ASSERT_EQ(decode_into(m, in, big, size, &exact), deflate::OK);
        ASSERT_EQ(exact, full);
    }
    // Without this the checks on decoded streams could pass by never running.
    EXPECT_GT(decoded, 0);
}

// Our output decodes with python3's zlib and gzip; theirs, at every level and
// strategy and in every framing, decodes with ours.
TEST(Deflate, InteroperatesWithPythonZlib) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 not present";
    TempDir dir;
    std::vector<Bytes> inputs = corpus();
    // ext and methods are read with the same index k, so their order must match. The names are
    // also the keys of wbits in the script.
    const char* ext[] = {"zlib", "raw", "gz"};
    Method methods[] = {Method::ZLIB, Method::DEFLATE, Method::GZIP};
    for (size_t i = 0; i < inputs.size(); i++) {
        write_file(dir.file("in" + std::to_string(i)), inputs[i]);
        for (int k = 0; k < 3; k++)
            write_file(dir.file("ours" + std::to_string(i) + "." + ext[k]),
                       compress::encode(methods[k], inputs[i].data(), inputs[i].size()));
    }
    // The temporary stream is closed at the end of this statement, before python3 runs the script.
    // In wbits, -15 means raw data and 31 (15 + 16) a gzip frame. Each input gives 10 default
    // streams and 4 strategies at 3 levels, 22 per framing, plus one from the gzip module: 67.
    std::ofstream(dir.file("ref.py")) << R"(import zlib, gzip, sys, os
d, n = sys.argv[1], int(sys.argv[2])
p = lambda name: os.path.join(d, name)
rd = lambda name: open(p(name), 'rb').read()
wbits = {'zlib': 15, 'raw': -15, 'gz': 31}
for i in range(n):
    data = rd('in%d' % i)
    for ext, wb in wbits.items():
        open(p('back%d.%s' % (i, ext)), 'wb').write(zlib.decompress(rd('ours%d.%s' % (i, ext)), wb))
        for level in range(10):
            for name, strategy in [('default', zlib.Z_DEFAULT_STRATEGY), ('fixed', zlib.Z_FIXED),
                                   ('huffman', zlib.Z_HUFFMAN_ONLY), ('rle', zlib.Z_RLE), ('filtered', zlib.Z_FILTERED)]:
                if strategy != zlib.Z_DEFAULT_STRATEGY and level not in (1, 6, 9):
                    continue
                o = zlib.compressobj(level, zlib.DEFLATED, wb, 8, strategy)
                open(p('theirs%d_%d_%s.%s' % (i, level, name, ext)), 'wb').write(o.compress(data) + o.flush())
    open(p('theirs%d_module.gz' % i), 'wb').write(gzip.compress(data))
)";
    std::string cmd = "python3 " + dir.file("ref.py") + " " + dir.path + " " + std::to_string(inputs.size());
    // An exception in the script, such as zlib refusing one of our streams, gives a non-zero
    // status. Without its files the checks below mean nothing, so the test stops.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (size_t i = 0; i < inputs.size(); i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(read_file(dir.file("back" + std::to_string(i) + "." + ext[k])), inputs[i]) << "input " << i << " " << ext[k];
    int streams = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        std::string name = entry.path().filename();
        // rfind with position 0 is a starts-with test. It passes over the inputs, our own streams
        // and the script, which share the directory.
        if (name.rfind("theirs", 0) != 0) continue;
        // Skips the 6 letters of "theirs". stoul stops at the underscore, so "theirs3_6_rle.zlib"
        // gives input 3.
        size_t i = std::stoul(name.substr(6));
        // extension() includes the dot, which is dropped here to match the names in ext.
        std::string e = entry.path().extension().string().substr(1);
        Method m = e == "zlib" ? Method::ZLIB : e == "gz" ? Method::GZIP : Method::DEFLATE;
        Bytes out;
        ASSERT_EQ(decode_with(m, read_file(entry.path()), out), deflate::OK) << name;
        EXPECT_EQ(out, inputs[i]) << name;
        streams++;
    }
    // Guards against a loop that matched no file name and so checked nothing.
    EXPECT_GT(streams, 0);
}

// The gzip program reads our files, and we read its (which carry the file name).
TEST(Deflate, InteroperatesWithGzipProgram) {
    if (!have_tool("gzip")) GTEST_SKIP() << "gzip not present";
    TempDir dir;
    std::vector<Bytes> inputs = corpus();
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string n = std::to_string(i);
        write_file(dir.file("ours" + n + ".gz"), compress::encode(Method::GZIP, inputs[i].data(), inputs[i].size()));
        // -c sends the result to standard output, so the redirection picks the name and the .gz
        // file stays in place.
        std::string cmd = "gzip -dc " + dir.file("ours" + n + ".gz") + " > " + dir.file("back" + n);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(read_file(dir.file("back" + n)), inputs[i]) << "input " << i;
        // gzip is given a named file and not a pipe, which is what makes it store the name in the
        // header.
        write_file(dir.file("plain" + n), inputs[i]);
        for (const char* level : {"-1", "-6", "-9"}) {
            // theirs.gz is overwritten for each level, so it must be read and checked before the
            // next round.
            cmd = std::string("gzip -c ") + level + " " + dir.file("plain" + n) + " > " + dir.file("theirs.gz");
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            Bytes g = read_file(dir.file("theirs.gz")), out;
            ASSERT_EQ(decode_with(Method::GZIP, g, out), deflate::OK) << "input " << i << " level " << level;
            EXPECT_EQ(out, inputs[i]);
        }
    }
}
