// The Mersenne Twister engines against the standard library's MT19937 and
// MT19937-64 (the published reference generators).
#include <random>
#include <sstream>

#include "rng/engines.h"
#include "rng_support.h"

namespace tavro {
namespace {

using rng_test::EngineBox;
using rng_test::RngTest;

// Drives the Mersenne Twister engines through their function slots and compares the output with
// std::mt19937 and std::mt19937_64. A case seeds an EngineBox, draws through its slots, and holds
// the values against a reference generator or a second box brought to the same state. The cases on
// mixing and dead states also look into the state block as MtState32 or MtState64. Draws and
// nonzero keys change that block in place, so the order of the calls within a case is part of what
// it expects.
class MersenneTwisterTest : public RngTest {};

// Draws n outputs of std::mt19937, leaving out zeros as the engines do.
std::vector<std::uint32_t> reference_outputs(std::mt19937& g, int n) {
    std::vector<std::uint32_t> out;
    // The loop counts kept values, not calls, so a skipped zero costs the reference an extra step
    // and the two sequences stay aligned. The generator is left just past the last value kept.
    while (static_cast<int>(out.size()) < n) {
        const std::uint32_t v = g();
        if (v != 0) out.push_back(v);
    }
    return out;
}

// Steps the box's own state, so a second call carries on the sequence instead of repeating it.
std::vector<std::uint32_t> draws(EngineBox& box, int n) {
    std::vector<std::uint32_t> out(n);
    for (auto& v : out) v = box.slots().uint32(box.state());
    return out;
}

// std::mt19937 loaded with the 1998 seeding of s (its state words).
std::mt19937 seeded_1998(std::uint32_t s) {
    // The standard lets a generator be read from text: its state words in decimal, separated by
    // blanks. That loads 624 chosen words without going through the 2002 seeding in the
    // constructor.
    std::ostringstream words;
    std::uint32_t w = s;
    for (int k = 0; k < 624; ++k) {
        words << w << ' ';
        // Unsigned arithmetic wraps modulo 2^32, as this seeding needs: from s = 1 the words run
        // 1, 69069, 475559465.
        w *= 69069u;
    }
    std::mt19937 g;
    std::istringstream in(words.str());
    in >> g;
    return g;
}

// 16 blocks of 624 words make 9984 outputs, so 10000 draws reach the seventeenth block and test
// regeneration as well as seeding.
TEST_F(MersenneTwisterTest, MT32Is2002ReferenceSequence) {
    for (std::uint32_t seed : {5489u, 1u, 8192u, 4294967295u}) {
        EngineBox box("MT32");
        // 2 is the answer for a seed in the engine's own width; seed_64 and seed_double, which
        // convert first, answer 1 on the same engine.
        EXPECT_EQ(box.slots().seed_32(box.state(), seed), 2);
        std::mt19937 ref(seed);
        EXPECT_EQ(draws(box, 10000), reference_outputs(ref, 10000)) << seed;
    }
    // The published 10000th output for the default seed.
    EngineBox box("MT32");
    box.slots().seed_32(box.state(), 5489);
    std::uint32_t last = 0;
    for (int i = 0; i < 10000; ++i) last = box.slots().uint32(box.state());
    EXPECT_EQ(last, 4123659995u);
}

TEST_F(MersenneTwisterTest, MT1998AndHybridSeedings) {
    // The hybrid engine seeds as in 1998 when any of the low 13 bits is set:
    // 4096 and 12288 have bit 12 alone among them.
    for (std::uint32_t seed : {5489u, 8191u, 4357u, 4096u, 12288u, 1u}) {
        EngineBox box("MT1998");
        box.slots().seed_32(box.state(), seed);
        std::mt19937 ref = seeded_1998(seed);
        // Drawn once and used for both engines, because for these seeds MT1998 and MTHYBRID must
        // agree.
        const auto expected = reference_outputs(ref, 2000);
        EXPECT_EQ(draws(box, 2000), expected) << seed;
        EngineBox hybrid("MTHYBRID");
        hybrid.slots().seed_32(hybrid.state(), seed);
        EXPECT_EQ(draws(hybrid, 2000), expected) << seed;
    }
    // These are multiples of 2^13, so their low 13 bits are clear and the hybrid must follow the
    // 2002 seeding. Under the 1998 rule each word is the seed times a power of 69069, so those 13
    // bits would be clear in all 624 words.
    for (std::uint32_t seed : {8192u, 16384u, 24576u}) {
        EngineBox hybrid("MTHYBRID");
        hybrid.slots().seed_32(hybrid.state(), seed);
        std::mt19937 ref(seed);
        EXPECT_EQ(draws(hybrid, 2000), reference_outputs(ref, 2000)) << seed;
    }
}

TEST_F(MersenneTwisterTest, SeedSlotsAndUint64) {
    EngineBox a("MT32"), b("MT32");
    // seed_64 folds the halves; a seed with equal halves folds to 0.
    EXPECT_EQ(a.slots().seed_64(a.state(), (std::uint64_t{7} << 32) | 5), 1);
    // The halves 7 and 5 fold to 2, so a must now match a box seeded with plain 2.
    b.slots().seed_32(b.state(), 2);
    EXPECT_EQ(draws(a, 10), draws(b, 10));
    // The fold gives 0 here, and the engine has to take 0 as an ordinary seed.
    a.slots().seed_64(a.state(), 0x1234567812345678ull);
    std::mt19937 zero(0u);
    EXPECT_EQ(draws(a, 10), reference_outputs(zero, 10));
    // seed_double: 7.0 stays 7.
    EXPECT_EQ(a.slots().seed_double(a.state(), 7.0), 1);
    // Reseeding drops the ten draws already taken from b, so both boxes start the sequence of seed
    // 7 at its first output.
    b.slots().seed_32(b.state(), 7);
    EXPECT_EQ(draws(a, 10), draws(b, 10));
    // uint64 joins two 32-bit draws, the first high.
    a.slots().seed_32(a.state(), 5489);
    std::mt19937 ref(5489u);
    // Declarators in one declaration are initialised from left to right, so hi is surely the first
    // output and lo the second.
    const std::uint64_t hi = ref(), lo = ref();
    EXPECT_EQ(a.slots().uint64(a.state()), (hi << 32) | lo);
    // The crude uniform lies strictly inside (0, 1).
    a.slots().seed_32(a.state(), 5489);
    std::mt19937 ref2(5489u);
    // The factor is just under 2^-32, so even 4294967295 lands below 1, and as zero outputs are
    // skipped the product stays above 0.
    EXPECT_EQ(a.slots().double_crude(a.state()), static_cast<double>(ref2()) * 0x1.fffffffffffffp-33);
}

TEST_F(MersenneTwisterTest, KeyAndThreadMixing) {
    // Each box gets the same seed, so boxes of one method can differ only through the key and
    // thread calls made afterwards.
    auto seeded = [](const char* m) {
        auto box = std::make_unique<EngineBox>(m);
        box->slots().seed_32(box->state(), 5489);
        return box;
    };
    auto plain = seeded("MTHYBRID");
    const auto base = draws(*plain, 50);

    auto zeroes = seeded("MTHYBRID");
    EXPECT_EQ(zeroes->slots().key_32(zeroes->state(), 0), 0);
    EXPECT_EQ(zeroes->slots().thread_32(zeroes->state(), 0), 2);
    // 2^32 has only zeros in its low 32 bits and counts as 0 here: a key loses its high half,
    // where a seed folds it in. The return codes differ, but the draws must still equal the
    // unmixed ones.
    EXPECT_EQ(zeroes->slots().key_64(zeroes->state(), 4294967296ull), 1);
    EXPECT_EQ(zeroes->slots().thread_64(zeroes->state(), 4294967296ull), 1);
    EXPECT_EQ(draws(*zeroes, 50), base);

    auto key1 = seeded("MTHYBRID");
    EXPECT_EQ(key1->slots().key_32(key1->state(), 1), 2);
    auto thread1 = seeded("MTHYBRID");
    thread1->slots().thread_32(thread1->state(), 1);
    // Mixing hashes each word with its old value as the hash seed, so the second mixing builds on
    // the first and swapping the two calls gives another stream.
    auto threadThenKey = seeded("MTHYBRID");
    threadThenKey->slots().thread_32(threadThenKey->state(), 1);
    threadThenKey->slots().key_32(threadThenKey->state(), 1);
    auto keyThenThread = seeded("MTHYBRID");
    keyThenThread->slots().key_32(keyThenThread->state(), 1);
    keyThenThread->slots().thread_32(keyThenThread->state(), 1);
    const auto k = draws(*key1, 50), t = draws(*thread1, 50);
    const auto tk = draws(*threadThenKey, 50), kt = draws(*keyThenThread, 50);
    EXPECT_NE(k, base);
    // Key 1 and thread 1 pass the same number; the tag hashed along with it has to keep them
    // apart.
    EXPECT_NE(k, t);
    EXPECT_NE(tk, kt);

    // The mixing is MurmurHash3 of (i, tag, value) seeded with each word.
    auto mixed = seeded("MT1998");
    auto* st = static_cast<MtState32*>(mixed->state());
    // Copied before the call, because key_32 overwrites the word and the old value is the hash
    // seed.
    const std::uint32_t before = st->words[5];
    mixed->slots().key_32(st, 9);
    // Word index 5, tag 15 for a key, and the key 9: three 32-bit values, hence the length of 12
    // bytes below.
    const std::uint32_t record[3] = {5, 15, 9};
    EXPECT_EQ(st->words[5], zmurmur32(record, 12, before));
    // Position 624 means the block is used up, so the next draw regenerates from the mixed words.
    EXPECT_EQ(st->position, 624);
    // key_double reduces by 2^32 and keeps the sign.
    auto viaDouble = seeded("MT1998");
    auto viaInt = seeded("MT1998");
    EXPECT_EQ(viaDouble->slots().key_double(viaDouble->state(), 4294967296.0 + 3.0), 1);
    viaInt->slots().key_32(viaInt->state(), 3);
    EXPECT_EQ(draws(*viaDouble, 20), draws(*viaInt, 20));
}

TEST_F(MersenneTwisterTest, ZeroOutputsAreSkippedAndADeadStateIsReplaced) {
    EngineBox box("MT32");
    auto* st = static_cast<MtState32*>(box.state());
    box.slots().seed_32(st, 1);
    box.slots().uint32(st);  // regenerate; position 1
    // The next draw reads words[1]. Tempering consists of shifts, masks and exclusive ors, so a
    // zero word comes out as 0 and has to be skipped.
    st->words[1] = 0;
    const std::uint32_t next = st->words[2];
    // y is words[2] tempered by hand, the value the slot must return once it has passed over the
    // zero.
    std::uint32_t y = next;
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    EXPECT_EQ(box.slots().uint32(st), y);
    // One call used up two words, the zero at 1 and the good one at 2.
    EXPECT_EQ(st->position, 3);

    // An all-zero state (only a loader can make one) does not spin: it is
    // replaced and reported.
    const std::vector<unsigned char> zeros(2496, 0);
    // 2496 bytes are the 624 words without the position. Regenerating zero words gives zeros
    // again, so a draw that merely skipped zeros would never end.
    EXPECT_EQ(box.slots().state(st, zeros.data(), 2496, 0), 2);
    host.kernel.setValue("OSENV.QOB_RNG_MESSAGES", std::string("ALL"));
    // One call is checked twice: the inner expectation wants a nonzero output from the replaced
    // state, and logOf catches the message about it.
    const std::string reported = logOf([&] { EXPECT_NE(box.slots().uint32(st), 0u); });
    EXPECT_NE(reported.find("yielded no usable value"), std::string::npos);
}

TEST_F(MersenneTwisterTest, MT64IsTheReferenceSequence) {
    EngineBox box("MT64");
    EXPECT_EQ(box.slots().seed_64(box.state(), 5489), 2);
    std::mt19937_64 ref(5489u);
    // ASSERT stops at the first mismatch; once two sequences part, nearly every later index would
    // fail as well.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(box.slots().uint64(box.state()), ref()) << i;
    // Other seeds, the largest among them, and whole regenerated blocks.
    for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{42}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        // Three blocks of 312 words make 936 outputs, so 1000 draws reach the fourth block.
        EngineBox other("MT64");
        other.slots().seed_64(other.state(), seed);
        std::mt19937_64 expected(seed);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(other.slots().uint64(other.state()), expected()) << seed << " " << i;
    }
    // The published 10000th output of the default seed.
    std::mt19937_64 check;
    // Skipping 9999 outputs makes the next one the 10000th. This pins down the library's
    // generator, on which the comparisons above rest.
    check.discard(9999);
    EXPECT_EQ(check(), 9981545732273789042ull);

    EngineBox a("MT64"), b("MT64");
    EXPECT_EQ(a.slots().seed_32(a.state(), 5489), 1);
    b.slots().seed_64(b.state(), 5489);
    // 2504 bytes cover the 2496 of the words and the 8 after them, so the two seeding slots must
    // leave identical blocks.
    EXPECT_EQ(std::memcmp(a.state(), b.state(), 2504), 0);
    std::mt19937_64 r2(5489u);
    const std::uint64_t first = r2(), second = r2();
    // Each uint32 call spends a whole 64-bit output and keeps its high half; the low half is not
    // saved for the next call.
    EXPECT_EQ(a.slots().uint32(a.state()), static_cast<std::uint32_t>(first >> 32));
    EXPECT_EQ(a.slots().uint32(a.state()), static_cast<std::uint32_t>(second >> 32));

    // Keys and threads: 0 leaves the state; 1 and thread 1 differ.
    EngineBox k("MT64"), t("MT64"), z("MT64");
    for (EngineBox* e : {&k, &t, &z}) e->slots().seed_64(e->state(), 5489);
    EXPECT_EQ(z.slots().key_64(z.state(), 0), 0);
    EXPECT_EQ(z.slots().thread_64(z.state(), 0), 2);
    // Only a has been drawn from, so b still holds the freshly seeded state and can serve as the
    // baseline.
    EXPECT_EQ(std::memcmp(z.state(), b.state(), 2504), 0);
    k.slots().key_64(k.state(), 1);
    t.slots().thread_64(t.state(), 1);
    EXPECT_NE(k.slots().uint64(k.state()), t.slots().uint64(t.state()));
    // Index 0, tag 15 and key 1. The length passed below is 3, the number of elements, whereas the
    // 32-bit hash above was given bytes.
    const std::uint64_t record[3] = {0, 15, 1};
    EngineBox fresh("MT64");
    fresh.slots().seed_64(fresh.state(), 5489);
    // Read before key_64 replaces the word, as in the 32-bit case.
    const std::uint64_t w0 = static_cast<MtState64*>(fresh.state())->words[0];
    fresh.slots().key_64(fresh.state(), 1);
    EXPECT_EQ(static_cast<MtState64*>(fresh.state())->words[0], zmurmur64(record, 3, w0));
}

TEST_F(MersenneTwisterTest, MT64Dumps) {
    EngineBox box("MT64");
    box.slots().seed_64(box.state(), 1);
    auto lines = [&](int count) {
        const std::string text = logOf([&] { box.slots().dump_blob_64(box.state(), count); });
        int n = 0;
        for (char c : text) n += c == '\n';
        return std::make_pair(n, text.find("Further elements omitted.") != std::string::npos);
    };
    // The block holds 2504 / 8 = 313 elements, so 313 shows it whole and 312 leaves one out. Both
    // dumps have 79 lines, so only the omission note tells them apart.
    EXPECT_EQ(lines(313), std::make_pair(79, false));
    EXPECT_EQ(lines(312), std::make_pair(79, true));
}

}  // namespace
}  // namespace tavro
