// The engine interface: MurmurHash3 against its published vectors, the
// uniform conversions at their edges, the state loader and the dumps.
#include <cstring>
#include <random>

#include "rng/engines.h"
#include "rng_support.h"

namespace tavro {
namespace {

using rng_test::EngineBox;
using rng_test::RngTest;

TEST(RngMurmur, X86_32MatchesPublishedVectors) {
    struct Case {
        std::vector<unsigned char> bytes;
        std::uint32_t seed;
        std::uint32_t expected;
    };
    // Lengths 0 to 4 cover the empty input, each partial tail of 1 to 3 bytes and one whole 4-byte
    // block. The empty cases return the finalised seed alone.
    const Case cases[] = {
        {{}, 0, 0},
        {{}, 1, 0x514E28B7},
        {{}, 0xffffffff, 0x81F16F39},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x76293B50},
        {{0x21, 0x43, 0x65, 0x87}, 0, 0xF55B516B},
        {{0x21, 0x43, 0x65, 0x87}, 0x5082EDEE, 0x2362F9DE},
        {{0x21, 0x43, 0x65}, 0, 0x7E4A8634},
        {{0x21, 0x43}, 0, 0xA0F7B07A},
        {{0x21}, 0, 0x72661CF4},
        {{0, 0, 0, 0}, 0, 0x2362F9DE},
        {{0, 0, 0}, 0, 0x85F0B427},
        {{0, 0}, 0, 0x30F4C306},
        {{0}, 0, 0x514E28B7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zmurmur32(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), c.seed), c.expected)
            << c.bytes.size() << " bytes, seed " << c.seed;
    }
    const char* text = "The quick brown fox jumps over the lazy dog";
    // 43 bytes make ten whole blocks and a tail of 3, so block chaining and tail handling are
    // tested together.
    EXPECT_EQ(zmurmur32(text, static_cast<std::int64_t>(std::strlen(text)), 0x9747b28c), 0x2FA826CDu);
}

TEST(RngMurmur, X64_128OverWordsIsThePublishedHashOfTheirBytes) {
    // 16 bytes "0123456789abcdef" as two little-endian words, seed 0; the
    // published MurmurHash3_x64_128 of that text (tests/reference/rng).
    std::uint64_t words[2];
    std::memcpy(words, "0123456789abcdef", 16);
    std::uint64_t r[2];
    // The count is in 64-bit words, not bytes: 2 here stands for the 16 bytes of text.
    zmurmur128(words, 2, 0, r);
    EXPECT_EQ(r[0], 0x4be06d94cf4ad1a7ull);
    EXPECT_EQ(r[1], 0x87c35b5c63a708daull);
    // The 64-bit hash is the two halves of the 128-bit one folded by XOR, so a change to either
    // half shows up in it.
    EXPECT_EQ(zmurmur64(words, 2, 0), r[0] ^ r[1]);
    const std::uint64_t four[4] = {1, 2, 3, 4};
    zmurmur128(four, 4, 0x9747b28c, r);
    EXPECT_EQ(r[0], 0x65fb031e911419b4ull);
    EXPECT_EQ(r[1], 0xf49266ad077f7ff7ull);
    // An odd last word is paired with fmix64(seed) as a full block.
    std::uint64_t odd[1] = {words[0]};
    std::uint64_t padded[2] = {words[0], fmix64(7)};
    std::uint64_t a[2], b[2];
    zmurmur128(odd, 1, 7, a);
    zmurmur128(padded, 2, 7, b);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(RngMurmur, FinalisersArePublishedMixers) {
    // Zero is a fixed point: shifting, XOR and multiplying all leave it 0.
    EXPECT_EQ(fmix64(0), 0u);
    EXPECT_EQ(fmix32(0), 0u);
    // Hand-checked one step of each finaliser on 1.
    std::uint64_t h = 1;
    // For 1 this shift changes nothing, so the first multiplication leaves h equal to its
    // constant; the later shifts do the mixing.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    EXPECT_EQ(fmix64(1), h);
}

// A fake engine whose draws are a fixed list.
std::uint64_t g_words[4];
// Index of the next word to hand out, shared by next32 and next64. It must be set back to 0 before
// each conversion and stay below 4, the size of the list.
int g_next = 0;
std::uint32_t next32(void*) { return static_cast<std::uint32_t>(g_words[g_next++]); }
std::uint64_t next64(void*) { return g_words[g_next++]; }

// Unlike the list-based fakes it uses its state pointer, as an int counter, so a test can tell how
// often a rejection loop drew.
std::uint32_t count_zero(void* n) {
    ++*static_cast<int*>(n);
    return 0;
}

double convert32(double (*f)(void*), std::uint32_t u) {
    g_words[0] = u;
    g_next = 0;
    return f(nullptr);
}
double convert64(double (*f)(void*), std::uint64_t w) {
    g_words[0] = w;
    // The word served on a redraw: 2^63, which converts to 0.5. A conversion that rejects its
    // first word therefore shows 0.5 as its result.
    g_words[1] = 0x8000000000000000ull;
    g_next = 0;
    return f(nullptr);
}

TEST(RngConversions, ThirtyTwoBitEdges) {
    using namespace rng_convert;
    EXPECT_EQ(convert32(&closed_closed_32<&next32>, 0xFFFFFFFFu), 1.0);
    // 4294967293 is odd and goes up to its even neighbour, while 4294967294 stays, so both give
    // the same result. By the same step 0xFFFFFFFF reaches 2^32 and thus exactly 1.0.
    EXPECT_EQ(convert32(&closed_closed_32<&next32>, 0xFFFFFFFDu), 4294967294.0 * k2m32);
    EXPECT_EQ(convert32(&closed_closed_32<&next32>, 0xFFFFFFFEu), 4294967294.0 * k2m32);
    EXPECT_EQ(convert32(&closed_open_32<&next32>, 0), 0.0);
    // Half a unit is added, so zero maps inside the open interval.
    EXPECT_EQ(convert32(&open_open_32<&next32>, 0), 0.5 * k2m32);
    EXPECT_EQ(convert32(&open_closed_32<&next32>, 0xFFFFFFFFu), 1.0);
    // Reject-zero gives up after 99 zero draws with 0.0.
    int draws = 0;
    EXPECT_EQ((reject_zero_32<&count_zero>(&draws)), 0.0);
    EXPECT_EQ(draws, 99);
}

TEST(RngConversions, SixtyFourBitEdges) {
    using namespace rng_convert;
    const std::uint64_t ones = ~std::uint64_t{0};
    EXPECT_EQ(convert64(&open_open_64<&next64>, ones), static_cast<double>(0x3FFull << 54) * k2m64);
    // As a double, all ones rounds up to 2^64, so plain scaling would give 1.0; the half-open form
    // has to stay below it.
    EXPECT_LT(convert64(&closed_open_64<&next64>, ones), 1.0);
    EXPECT_EQ(convert64(&closed_closed_64<&next64>, ones), 1.0);
    EXPECT_EQ(convert64(&open_closed_64<&next64>, 0), k2m64);
    // 53 bits fit a double exactly, so the largest result is one unit below 1 with no rounding;
    // the closed form must map the same word to 1.0.
    EXPECT_EQ(convert64(&closed_open_53<&next64>, ones), (std::ldexp(1.0, 53) - 1) * k2m53);
    EXPECT_EQ(convert64(&closed_closed_53<&next64>, ones), 1.0);
    EXPECT_EQ(convert64(&open_open_53<&next64>, 0), k2m53);
    // A value that rounds to 1.0 is drawn again.
    EXPECT_EQ(convert64(&reject_zero_one_64<&next64>, ones), 0.5);
    // Full precision: leading zeros are filled from the next word.
    g_words[0] = 1;
    // The first word, 1, has 63 leading zeros. Its only bit moves to the top and the top bit of
    // this word follows it: binary 1.1 at weight 2^-64, which is 1.5 * 2^-64. Both words are used,
    // hence g_next is 2.
    g_words[1] = 0x8000000000000000ull;
    g_next = 0;
    EXPECT_EQ((infinite<&next64>(nullptr)), std::ldexp(1.5, -64));  // 1 then 0x8000...: 0xC000...01 at 2^-127
    EXPECT_EQ(g_next, 2);
    // With no leading zeros there is nothing to fill, and the value rounds to 1.0.
    g_words[0] = ones;
    g_next = 0;
    EXPECT_EQ((infinite<&next64>(nullptr)), 1.0);
}

TEST(RngConversions, SplitConversionIsTheNearestDouble) {
    std::mt19937_64 g(1);
    // Mostly ties and their neighbours. From 2^63 up doubles are 0x800 apart, so
    // 0x8000000000000400 is halfway and goes down to the even 0x8000000000000000, while the one
    // ending in C00 goes up. 0xFFFFFFFFFFFFFC00 goes up to 2^64, and one less goes down.
    std::vector<std::uint64_t> values = {0, 1, (std::uint64_t{1} << 53) + 1, 0x8000000000000400ull, 0x8000000000000C00ull,
                                         0xFFFFFFFFFFFFFC00ull, 0xFFFFFFFFFFFFFBFFull, ~std::uint64_t{0}, 0x7FFFFFFFFFFFFE00ull};
    // Shifts of 0 to 63 spread the random values over all magnitudes, down to 0 and 1.
    for (int i = 0; i < 100000; ++i) values.push_back(g() >> (i % 64));
    for (std::uint64_t w : values) ASSERT_EQ(rng_convert::to_double(w), static_cast<double>(w)) << w;
}

// Adds nothing to RngTest; it gives the state tests a suite name of their own.
class RngStateTest : public RngTest {};

// The loader's result tells how the state was filled: 0 for an empty source, 2 for one cut to the
// state's 2496 bytes, 1 for a prefix overwritten, 4 for words derived from the source and 3 for a
// source repeated. The last argument picks among the last three when the source is short.
TEST_F(RngStateTest, LoaderCodesAndDerivedWords) {
    EngineBox box("MT32");
    auto* st = reinterpret_cast<MtState32*>(box.state());
    box.slots().seed_32(st, 5489);
    unsigned char source[3000];
    for (int i = 0; i < 3000; ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(box.slots().state(st, source, 0, 0), 0);
    EXPECT_EQ(box.slots().state(st, source, 3000, 0), 2);
    EXPECT_EQ(std::memcmp(st->words, source, 2496), 0);
    EXPECT_EQ(st->position, 624);

    // Seeding again replaces the words of the full load, so word 3 below holds a value that did
    // not come from source.
    box.slots().seed_32(st, 5489);
    const std::uint32_t word3 = st->words[3];
    EXPECT_EQ(box.slots().state(st, source, 12, 1), 1);
    EXPECT_EQ(std::memcmp(st->words, source, 12), 0);
    // 12 bytes fill words 0 to 2, so word 3 is the first that must keep its seeded value.
    EXPECT_EQ(st->words[3], word3);

    EXPECT_EQ(box.slots().state(st, source, 12, 0), 4);
    std::uint64_t w0;
    std::memcpy(&w0, source, 8);
    EXPECT_EQ(rng_word64(st->words, 0), w0);
    // Only the first 8 source bytes appear unchanged; from there each 64-bit word is fmix64 of the
    // one before, up to index 311, the last of the 312 in 2496 bytes.
    EXPECT_EQ(rng_word64(st->words, 1), fmix64(w0));
    EXPECT_EQ(rng_word64(st->words, 311), fmix64(rng_word64(st->words, 310)));

    EXPECT_EQ(box.slots().state(st, source, 5, 2), 3);
    // 2496 is 499 * 5 + 1, so the last repeat is cut after one byte.
    for (int i = 0; i < 2496; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(st->words)[i], source[i % 5]);
    EXPECT_EQ(st->position, 624);
}

TEST_F(RngStateTest, DumpLinesAndOmission) {
    EngineBox box("MT32");
    box.slots().seed_32(box.state(), 1);
    struct Case {
        int count;
        int lines;
        bool omitted;
    };
    // Four elements to a line at most: 625 need 157 lines and 6 need 2. A count short of the whole
    // state adds one line with the notice, even for 0, where it is the only line.
    for (const Case& c : {Case{625, 157, false}, Case{6, 2, true}, Case{0, 0, true}}) {
        const std::string text = logOf([&] { box.slots().dump_blob_32(box.state(), c.count); });
        int lines = 0;
        for (char ch : text) lines += ch == '\n';
        EXPECT_EQ(lines, c.lines + (c.omitted ? 1 : 0)) << c.count;
        EXPECT_EQ(text.find("Further elements omitted.") != std::string::npos, c.omitted) << c.count;
    }
    const std::string six = logOf([&] { box.slots().dump_blob_32(box.state(), 6); });
    // Only two index labels and their padding are looked for; the dumped values are not compared.
    EXPECT_NE(six.find("     0: "), std::string::npos);
    EXPECT_NE(six.find("  3: "), std::string::npos);
}

}  // namespace
}  // namespace tavro
