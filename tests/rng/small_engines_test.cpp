// The small, xorshift, hash and Threefry engines against their published
// generators and known-answer vectors.
#include <fstream>
#include <map>
#include <sstream>

#include <Random123/threefry.h>

#include "rng/default_seeds.h"
#include "rng/engines.h"
#include "rng/variates.h"
#include "rng_support.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using rng_test::EngineBox;
using rng_test::RngTest;

// Runs each engine through its slot table on a raw state block and compares the draws with
// sequences read from a reference file, with Random123 or with values worked out by hand. A test
// seeds the block first, then applies a key or thread where the engine takes one, then draws,
// since each draw moves the state on. Several tests also read or overwrite the block as an array
// of words, so they depend on the engines' state layout.
struct Sequence {
    std::vector<std::uint64_t> start;
    std::vector<std::uint64_t> outputs;
};

// Reference sequences of the published generators (tests/reference/rng).
std::multimap<std::string, Sequence> reference() {
    // A multimap, because one generator has several lines under the same name, one for each
    // starting point.
    std::multimap<std::string, Sequence> out;
    std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/rng/small_engines.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, w;
        words >> name;
        Sequence s;
        bool outputs = false;
        while (words >> w) {
            // A lone colon separates the two lists: "NAME 5 : 10 20" gives start {5} and outputs
            // {10, 20}. Numbers are decimal, and stoull throws on a word that does not begin with
            // one.
            if (w == ":") outputs = true;
            else (outputs ? s.outputs : s.start).push_back(std::stoull(w));
        }
        out.emplace(name, s);
    }
    return out;
}

class SmallEnginesTest : public RngTest {
protected:
    // GoogleTest builds a new fixture object for each test, so the file is read again every time
    // and no test sees another's changes.
    std::multimap<std::string, Sequence> ref = reference();
};

TEST_F(SmallEnginesTest, PcgOutputsFromTheNewState) {
    // With no entries the loop below would pass without a single draw, so the count is asserted
    // first.
    ASSERT_EQ(ref.count("PCG32"), 3u);
    for (auto [it, end] = ref.equal_range("PCG32"); it != end; ++it) {
        const Sequence& s = it->second;
        EngineBox box("PCG32I");
        // Seeding adds 1, so passing start - 1 makes the state equal to start. The engine steps
        // before it outputs, and its first draw is therefore the published output 1, which is why
        // the loop skips output 0.
        EXPECT_EQ(box.slots().seed_32(box.state(), static_cast<std::uint32_t>(s.start[0] - 1)), 2);
        // The published generator outputs from the state before its step.
        for (std::size_t i = 1; i < s.outputs.size(); ++i) EXPECT_EQ(box.slots().uint32(box.state()), s.outputs[i]);
    }
    for (auto [it, end] = ref.equal_range("PCG64"); it != end; ++it) {
        const Sequence& s = it->second;
        EngineBox box("PCG64I");
        EXPECT_EQ(box.slots().seed_64(box.state(), s.start[0] - 1), 2);
        for (std::size_t i = 1; i < s.outputs.size(); ++i) EXPECT_EQ(box.slots().uint64(box.state()), s.outputs[i]);
    }
    for (auto [it, end] = ref.equal_range("PCG32KEY"); it != end; ++it) {
        const Sequence& s = it->second;
        EngineBox box("PCG32I");
        // The seed is start - 11. Seeding makes up 1 as before, and key 5 makes up the other 10,
        // twice its value.
        box.slots().seed_32(box.state(), static_cast<std::uint32_t>(s.start[0] - 1 - 10));
        EXPECT_EQ(box.slots().key_32(box.state(), 5), 2);
        for (std::size_t i = 1; i < s.outputs.size(); ++i) EXPECT_EQ(box.slots().uint32(box.state()), s.outputs[i]);
    }
    // Key slots: 2^32 has a zero low half; the override seeds from 42.
    EngineBox box("PCG32I");
    box.slots().seed_32(box.state(), 1);
    EXPECT_EQ(box.slots().key_64(box.state(), 4294967296ull), 1);
    // A zero key returns 0, as does the thread slot, which this engine has no use for.
    EXPECT_EQ(box.slots().key_32(box.state(), 0), 0);
    EXPECT_EQ(box.slots().thread_32(box.state(), 3), 0);
    // The setting replaces the seed that is passed: seed 0 is ignored, and 41 + 1 = 42 lands in
    // word 0.
    setValue("jqbug.RNGSEED", 41.0);
    box.slots().seed_32(box.state(), 0);
    const auto* words = static_cast<const std::uint32_t*>(box.state());
    EXPECT_EQ(words[0], 42u);
    EXPECT_EQ(words[1], 1u);
}

TEST_F(SmallEnginesTest, XorshiftFamilyAndXorgens) {
    for (const char* name : {"XOR64", "XOR1024", "XOR4096", "XORGENS"}) {
        ASSERT_EQ(ref.count(name), 3u) << name;
        for (auto [it, end] = ref.equal_range(name); it != end; ++it) {
            const Sequence& s = it->second;
            EngineBox box(name);
            // These engines take the seed as it is and match from output 0 on, unlike the PCG
            // engines above.
            EXPECT_EQ(box.slots().seed_64(box.state(), s.start[0]), 2);
            for (std::size_t i = 0; i < s.outputs.size(); ++i)
                EXPECT_EQ(box.slots().uint64(box.state()), s.outputs[i]) << name << " " << i;
        }
    }
    // XOR128 stores the sum as its second word: only its first output is
    // that of the published xorshift128+.
    for (auto [it, end] = ref.equal_range("XOR128"); it != end; ++it) {
        const Sequence& s = it->second;
        EngineBox box("XOR128");
        box.slots().seed_64(box.state(), s.start[0]);
        const std::uint64_t first = box.slots().uint64(box.state());
        EXPECT_EQ(first, s.outputs[0]);
        const auto* w = static_cast<const std::uint64_t*>(box.state());
        // The step moves the old second word, which seeding had set to fmix64(seed + 1), to the
        // front. The returned sum takes its place.
        EXPECT_EQ(w[0], fmix64(s.start[0] + 1));
        EXPECT_EQ(w[1], first);
    }
    // XOR64 seeded with 1 steps to 2^25 + 1.
    EngineBox x64("XOR64");
    x64.slots().seed_64(x64.state(), 1);
    // Only the left shift by 25 changes a state of 1, giving 1 ^ 2^25. The product wraps modulo
    // 2^64, as unsigned arithmetic does.
    EXPECT_EQ(x64.slots().uint64(x64.state()), ((std::uint64_t{1} << 25) + 1) * 0x2545F4914F6CDD1Dull);
    // MH3 iterates the finaliser.
    EngineBox mh3("MH3");
    mh3.slots().seed_64(mh3.state(), 99);
    EXPECT_EQ(mh3.slots().uint64(mh3.state()), fmix64(99));
    EXPECT_EQ(mh3.slots().uint64(mh3.state()), fmix64(fmix64(99)));
    // uint32 takes the high half of one step; uint64 the next step.
    EngineBox a("XOR1024"), b("XOR1024");
    a.slots().seed_64(a.state(), 7);
    b.slots().seed_64(b.state(), 7);
    // Declarators in one declaration are evaluated from left to right, so w1 is certain to be the
    // first draw and w2 the second.
    const std::uint64_t w1 = b.slots().uint64(b.state()), w2 = b.slots().uint64(b.state());
    EXPECT_EQ(a.slots().uint32(a.state()), static_cast<std::uint32_t>(w1 >> 32));
    // The low half of the first step is lost: uint32 used up the whole step, so this draw is w2
    // and not a mix of both.
    EXPECT_EQ(a.slots().uint64(a.state()), w2);
    // Seed slots: 32-bit seeds widen; key and thread slots do nothing.
    EngineBox c("XOR1024");
    // The code is 1 for a seed of the other width and 2 for the engine's own 64-bit seed.
    EXPECT_EQ(c.slots().seed_32(c.state(), 7), 1);
    EXPECT_EQ(c.slots().key_64(c.state(), 3), 0);
    EXPECT_EQ(c.slots().thread_64(c.state(), 3), 0);
    // Box b has already drawn, so it is seeded again before the blocks are compared. The 136 bytes
    // are 16 words of 8 bytes plus 8 bytes from offset 128, where the position is kept. Equality
    // also shows that the key and thread calls left c unchanged.
    b.slots().seed_64(b.state(), 7);
    EXPECT_EQ(std::memcmp(b.state(), c.state(), 136), 0);
}

TEST_F(SmallEnginesTest, XorshiftStateLoadingAndDumps) {
    EngineBox box("XOR1024");
    box.slots().seed_64(box.state(), 1);
    box.slots().uint64(box.state());
    // The position is a 32-bit integer right behind the 16 state words, at 16 * 8 = 128. One draw
    // has put it at 1.
    auto* p = reinterpret_cast<std::int32_t*>(static_cast<unsigned char*>(box.state()) + 128);
    EXPECT_EQ(*p, 1);
    unsigned char source[200];
    // Since 3 is odd, 3i + 1 does not repeat modulo 256 within 200 bytes, so a byte copied to the
    // wrong place shows up.
    for (int i = 0; i < 200; ++i) source[i] = static_cast<unsigned char>(3 * i + 1);
    // Twelve bytes cannot fill 128, so the rest is generated: the last word is fmix64 of the one
    // before it. Code 4 reports such a filled-up state, and 2 below a complete one.
    EXPECT_EQ(box.slots().state(box.state(), source, 12, 0), 4);
    std::uint64_t w0;
    std::memcpy(&w0, source, 8);
    EXPECT_EQ(rng_word64(box.state(), 15), fmix64(rng_word64(box.state(), 14)));
    EXPECT_EQ(rng_word64(box.state(), 0), w0);
    // Of 200 bytes only the first 128 are used. Loading leaves the position at 1 instead of
    // resetting it.
    EXPECT_EQ(box.slots().state(box.state(), source, 200, 0), 2);
    EXPECT_EQ(std::memcmp(box.state(), source, 128), 0);
    EXPECT_EQ(*p, 1);
    EngineBox gens("XORGENS");
    // XORGENS refuses a state from outside with -1, but an empty one counts as nothing to do and
    // returns 0.
    EXPECT_EQ(gens.slots().state(gens.state(), source, 1, 0), -1);
    EXPECT_EQ(gens.slots().state(gens.state(), source, 0, 0), 0);
    // Returns the number of lines that the dump wrote and whether it ended early with the omission
    // notice.
    auto lines = [&](int count) {
        const std::string text = logOf([&] { box.slots().dump_blob_64(box.state(), count); });
        int n = 0;
        for (char ch : text) n += ch == '\n';
        return std::make_pair(n, text.find("Further elements omitted.") != std::string::npos);
    };
    // 17 elements of 8 bytes cover the whole 136-byte block, so nothing is omitted; 5 leave some
    // out.
    EXPECT_EQ(lines(17), std::make_pair(5, false));
    EXPECT_EQ(lines(5), std::make_pair(3, true));
}

TEST_F(SmallEnginesTest, SubtractKeyAndRanuni) {
    EngineBox sk("SUBKEY32");
    EXPECT_EQ(sk.slots().seed_32(sk.state(), 5), 2);
    // With no key set nothing is subtracted, so the seed itself comes back on every draw.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sk.slots().uint32(sk.state()), 5u);
    EXPECT_EQ(sk.slots().key_32(sk.state(), 1), 2);
    // Seeding again keeps the key. The draws then run 5 - 1 = 4, then 3, and uint64 joins the next
    // two, 2 as the high half and 1 as the low.
    sk.slots().seed_32(sk.state(), 5);
    EXPECT_EQ(sk.slots().uint32(sk.state()), 4u);
    EXPECT_EQ(sk.slots().uint32(sk.state()), 3u);
    EXPECT_EQ(sk.slots().uint64(sk.state()), (std::uint64_t{2} << 32) | 1u);
    EngineBox sk64("SUBKEY64");
    sk64.slots().seed_64(sk64.state(), 10);
    sk64.slots().key_64(sk64.state(), 3);
    EXPECT_EQ(sk64.slots().uint64(sk64.state()), 7u);
    EXPECT_EQ(sk64.slots().uint32(sk64.state()), 0u);  // high half of 4

    for (auto [it, end] = ref.equal_range("RANUNI"); it != end; ++it) {
        const Sequence& s = it->second;
        EngineBox r("RANUNI");
        EXPECT_EQ(r.slots().seed_32(r.state(), static_cast<std::uint32_t>(s.start[0])), 2);
        // The file holds integers below the modulus 2^31 - 1. Both sides do the same division, so
        // exact equality is expected.
        for (std::uint64_t v : s.outputs) EXPECT_EQ(r.slots().double_crude(r.state()), static_cast<double>(v) / 2147483647.0);
    }
    EngineBox r("RANUNI");
    r.slots().seed_32(r.state(), 1);
    EXPECT_EQ(zranuni(r.state()), 397204094.0 / 2147483647.0);
    // This seed equals the modulus and so counts as zero; a multiplicative generator cannot leave
    // zero, and every draw is 0.0.
    r.slots().seed_32(r.state(), 2147483647u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.slots().double_crude(r.state()), 0.0);
    EXPECT_EQ(r.slots().state(r.state(), "abc", 3, 0), -1);
    EXPECT_EQ(r.slots().key_32(r.state(), 3), 0);
}

// Random123's known-answer vectors (20 rounds) through the engines' blobs:
// the counter, then the key, then the output buffer and its index.
TEST_F(SmallEnginesTest, ThreefryKnownAnswers) {
    {
        EngineBox box("FRY2X32");
        auto* w = static_cast<std::uint32_t*>(box.state());
        const std::uint32_t kat[3][6] = {
            {0, 0, 0, 0, 0x6b200159, 0x99ba4efe},
            {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0x1cb996fc, 0xbb002be7},
            {0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344, 0xc4923a9c, 0x483df7a0},
        };
        for (const auto& k : kat) {
            // The block is 7 words: 2 counter, 2 key, 2 output and the index. Clearing all 28
            // bytes resets the index, so the next draw computes a new block instead of handing out
            // words left from the last vector.
            std::memset(w, 0, 28);
            std::memcpy(w, k, 16);
            EXPECT_EQ(box.slots().uint32(box.state()), k[4]);
            EXPECT_EQ(box.slots().uint32(box.state()), k[5]);
        }
    }
    {
        EngineBox box("FRY2X64");
        auto* w = static_cast<std::uint64_t*>(box.state());
        const std::uint64_t kat[3][6] = {
            {0, 0, 0, 0, 0xc2b6e3a8c2c69865ull, 0x6f81ed42f350084dull},
            {~0ull, ~0ull, ~0ull, ~0ull, 0xe02cb7c4d95d277aull, 0xd06633d0893b8b68ull},
            {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull,
             0x263c7d30bb0f0af1ull, 0x56be8361d3311526ull},
        };
        for (const auto& k : kat) {
            // The same 7-word layout with 8-byte words: 56 bytes cleared, then 32 bytes of counter
            // and key copied in.
            std::memset(w, 0, 56);
            std::memcpy(w, k, 32);
            EXPECT_EQ(box.slots().uint64(box.state()), k[4]);
            EXPECT_EQ(box.slots().uint64(box.state()), k[5]);
        }
    }
    {
        EngineBox box("FRY4X64");
        auto* w = static_cast<std::uint64_t*>(box.state());
        const std::uint64_t kat[3][12] = {
            {0, 0, 0, 0, 0, 0, 0, 0, 0x09218ebde6c85537ull, 0x55941f5266d86105ull, 0x4bd25e16282434dcull,
             0xee29ec846bd2e40bull},
            {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x29c24097942bba1bull, 0x0371bbfb0f6f4e11ull,
             0x3c231ffa33f83a1cull, 0xcd29113fde32d168ull},
            {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull,
             0x452821e638d01377ull, 0xbe5466cf34e90c6cull, 0xbe5466cf34e90c6cull, 0xc0ac29b7c97c50ddull,
             0xa7e8fde591651bd9ull, 0xbaafd0c30138319bull, 0x84a5c1a729e685b9ull, 0x901d406ccebc1ba4ull},
        };
        for (const auto& k : kat) {
            // Here the counter, key and output take 4 words each, and with the index that makes 13
            // * 8 = 104 bytes. The first 64 are counter and key.
            std::memset(w, 0, 104);
            std::memcpy(w, k, 64);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(box.slots().uint64(box.state()), k[8 + i]);
            // The counter advanced after the block's last word.
            EXPECT_EQ(w[0], k[0] + 1);
        }
    }
}

TEST_F(SmallEnginesTest, ThreefrySeedingKeysThreadsAndCounts) {
    const std::uint64_t s = 12345;
    EngineBox box("FRY4X64");
    EXPECT_EQ(box.slots().seed_64(box.state(), s), 2);
    const threefry4x64_key_t key = {{s, fmix64(s + 1), fmix64(s + 2), fmix64(s + 3)}};
    // Seeding starts the counter at 1, not 0, so the first four draws are the block of counter 1
    // and the fifth begins that of counter 2.
    const threefry4x64_ctr_t c1 = {{1, 0, 0, 0}}, c2 = {{2, 0, 0, 0}};
    const auto b1 = threefry4x64_R(20, c1, key), b2 = threefry4x64_R(20, c2, key);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box.slots().uint64(box.state()), b1.v[i]);
    EXPECT_EQ(box.slots().uint64(box.state()), b2.v[0]);
    // uint32 is the high half of one draw; the next uses the next word.
    EXPECT_EQ(box.slots().uint32(box.state()), static_cast<std::uint32_t>(b2.v[1] >> 32));
    EXPECT_EQ(box.slots().uint64(box.state()), b2.v[2]);
    // count(n) positions at output n of the sequence.
    box.slots().count_64(box.state(), 9);
    // Position n is word n % 4 of the block with counter n / 4: 9 gives counter 2, word 1, and 4
    // gives counter 1, word 0, where a newly seeded engine starts.
    const threefry4x64_ctr_t c3 = {{2, 0, 0, 0}};
    EXPECT_EQ(box.slots().uint64(box.state()), threefry4x64_R(20, c3, key).v[1]);
    box.slots().count_64(box.state(), 4);
    EXPECT_EQ(box.slots().uint64(box.state()), b1.v[0]);
    // A key changes key word 1 only; thread goes to key word 2.
    EngineBox keyed("FRY4X64");
    keyed.slots().seed_64(keyed.state(), s);
    EXPECT_EQ(keyed.slots().key_64(keyed.state(), 0), 0);
    EXPECT_EQ(keyed.slots().key_64(keyed.state(), 3), 2);
    EXPECT_EQ(keyed.slots().thread_64(keyed.state(), 4), 2);
    // The key follows the 4 counter words. Key and thread are mixed and then XORed into the seeded
    // words, so the seed still has its effect.
    const auto* kw = static_cast<const std::uint64_t*>(keyed.state()) + 4;
    EXPECT_EQ(kw[0], s);
    EXPECT_EQ(kw[1], fmix64(s + 1) ^ fmix64(3));
    EXPECT_EQ(kw[2], fmix64(s + 2) ^ fmix64(4));
    EXPECT_EQ(kw[3], fmix64(s + 3));

    // FRY2X32: thread numbers own the high counter word; uint64 joins two
    // draws; seed_64 with equal halves gives key word 0 = 0.
    EngineBox two("FRY2X32");
    EXPECT_EQ(two.slots().seed_32(two.state(), 77), 2);
    EXPECT_EQ(two.slots().thread_32(two.state(), 5), 2);
    const auto* w32 = static_cast<const std::uint32_t*>(two.state());
    EXPECT_EQ(w32[0], 1u);
    EXPECT_EQ(w32[1], fmix32(5));
    EXPECT_EQ(w32[2], 77u);
    EXPECT_EQ(w32[3], fmix32(78));
    const threefry2x32_ctr_t tc = {{1, fmix32(5)}};
    const threefry2x32_key_t tk = {{77, fmix32(78)}};
    const auto tb = threefry2x32_R(20, tc, tk);
    // The first draw becomes the high half and the second the low half.
    EXPECT_EQ(two.slots().uint64(two.state()), (std::uint64_t{tb.v[0]} << 32) | tb.v[1]);
    two.slots().seed_64(two.state(), 0x0000000500000005ull);
    // The pointer w32 looks into the live block, so it shows the new seed without being fetched
    // again. The equal halves 5 and 5 cancel out.
    EXPECT_EQ(w32[2], 0u);
    // Counter word 0 wraps into word 1.
    auto* wc = static_cast<std::uint32_t*>(two.state());
    // The counter moves only after a block's last word, and a block has 2 words, so two draws are
    // needed: 0xFFFFFFFF + 1 gives 0 and carries 7 to 8.
    wc[0] = 0xFFFFFFFFu;
    wc[1] = 7;
    two.slots().uint32(two.state());
    two.slots().uint32(two.state());
    EXPECT_EQ(wc[0], 0u);
    EXPECT_EQ(wc[1], 8u);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Hardware draws cannot be repeated, so this checks only their range and the stream's fields. The
// engine keeps no state, hence a state size of 0.
TEST_F(SmallEnginesTest, HardwareEngineWhenThereIsOne) {
    if (IsRdRandAvailable() == 0) GTEST_SKIP() << "no RDRAND on this processor";
    RandomStream* s = stream("RDRAND", 0);
    EXPECT_EQ(s->status, 0u);
    EXPECT_STREQ(s->method_name, "RDRAND");
    EXPECT_EQ(s->state_size, 0u);
    for (int i = 0; i < 1000; ++i) {
        const double u = zrndmt(s);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    // A seed other than 0 has nothing to act on here, and the stream says so in its status.
    RandomStream* seeded = stream("RDRAND", 5);
    EXPECT_EQ(seeded->status, rng_id::kSeedNotTaken);
}

}  // namespace
}  // namespace tavro
