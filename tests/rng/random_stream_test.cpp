// Random streams: seeding, default seeds, rewinds, keys and threads, the
// method note, SYSRANDOM and SYSRANEND, and clones.
#include <cstdio>

#include "platform/macro_variables.h"
#include "rng/default_seeds.h"
#include "rng/engines.h"
#include "rng/variates.h"
#include "rng_support.h"

namespace tavro {
namespace {

using rng_test::EngineBox;
using rng_test::RngTest;

// Takes random streams from allocation to release and checks which seed, key, thread and method
// they settle on and that equal settings give equal numbers. zrndalo() needs only a seed, while a
// stream from zrand_alloc_jq() has its fields filled in before zrand_init() acts on them. Expected
// numbers come from a second stream, from a rewind, or from an EngineBox taken through the same
// slot calls in the same order. Host settings are read when a stream is set up, so the cases set
// them first.
class RandomStreamTest : public RngTest {
protected:
    // Moves the stream on by n numbers, so comparing two runs takes a second stream or a rewind in
    // between.
    static std::vector<double> uniforms(RandomStream* s, int n) {
        std::vector<double> out(n);
        for (double& u : out) u = zrndmt(s);
        return out;
    }
    // Right-aligns in 20 places, which is just what the longest value, -9223372036854775808,
    // needs, so the result always has 20 characters.
    static std::string padded(long long v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%20lld", v);
        return buf;
    }
    static std::string macro(const char* name) {
        std::string v;
        EXPECT_TRUE(platform::macro_variable(name, &v)) << name;
        return v;
    }
};

TEST_F(RandomStreamTest, SameSeedSameNumbersAndMacros) {
    RandomStream* a = zrndalo(12345);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->seed, 12345u);
    EXPECT_EQ(a->status, 0u);
    EXPECT_EQ(macro("SYSRANDOM"), std::string(15, ' ') + "12345");
    // SYSRANEND is the hash of the seed, not the state after the last draw: it is already set
    // before the first number is taken.
    EXPECT_EQ(macro("SYSRANEND"), padded(fmix32(12345)));
    EXPECT_EQ(a->seed_hash, fmix32(12345));
    EXPECT_EQ(a->seed_used, 12345u);
    EXPECT_EQ(a->guard_head, 123456789u);
    EXPECT_EQ(a->guard_tail, 987654321u);
    EXPECT_STREQ(a->method_name, "MTHYBRID");
    // The slot depends on the engine: the crude conversion for MTHYBRID, double_64_reject_zero_one
    // for MT64 in the next test. A box has to use the same slot to reproduce a stream's numbers.
    EXPECT_EQ(a->uniform, a->engine->slots.double_crude);
    const auto first = uniforms(a, 1000);
    RandomStream* b = zrndalo(12345);
    EXPECT_EQ(uniforms(b, 1000), first);
    // The stream's uniform is the hybrid engine's crude conversion of the
    // 1998-seeded MT19937 (12345 has nonzero low 13 bits).
    EngineBox box("MT1998");
    // 12345 - 8192 = 4153, which is what the low 13 bits hold.
    box.slots().seed_32(box.state(), 12345);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(first[i], box.slots().double_crude(box.state())) << i;
    zrand_rewind(a);
    EXPECT_EQ(uniforms(a, 1000), first);
    tvgrane(a);
    zrndfre(a);
    tvgrane(b);
    zrndfre(b);
    // Releasing a null stream must do nothing.
    zrndfre(nullptr);
}

TEST_F(RandomStreamTest, SixtyFourBitEnginesHashWithFmix64) {
    // Has to precede zrndalo(), which takes no method argument and so gets the engine from this
    // setting.
    setValue("OSENV.QOB_RNG_METHOD", std::string("MT64"));
    const std::int64_t seed = 5;
    RandomStream* s = zrndalo(seed);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->method_name, "MT64");
    EXPECT_EQ(s->uniform, s->engine->slots.double_64_reject_zero_one);
    EXPECT_EQ(macro("SYSRANEND"), padded(static_cast<long long>(fmix64(5))));
    // fmix64(5) has its top bit set, so padded() prints it with a minus sign.
    EXPECT_LT(static_cast<long long>(fmix64(5)), 0);  // a 64-bit engine's SYSRANEND may be negative
    zrndfre(s);
}

TEST_F(RandomStreamTest, DefaultSeedsAndTheOverride) {
    // While this value is set it serves as the default seed, so the cases below can expect a fixed
    // number.
    setValue("jqbug.RNGSEED", 12345.0);
    EXPECT_EQ(zrngi31(), 12345);
    EXPECT_EQ(zrngi64(), 12345u);
    for (const char* m : {"MTHYBRID", "MT64", "SUBKEY32", "PCG64I", "FRY4X64", "XOR1024", "RANUNI"}) {
        setValue("OSENV.QOB_RNG_METHOD", std::string(m));
        // A seed of 0 asks for the default seed. The stream and the macro must show the seed
        // really used, not the 0.
        RandomStream* s = zrndalo(0);
        EXPECT_EQ(s->seed, 12345u) << m;
        EXPECT_EQ(macro("SYSRANDOM"), std::string(15, ' ') + "12345") << m;
        zrndfre(s);
    }
}

TEST_F(RandomStreamTest, DefaultSeedIsKeptSoRewindsReplay) {
    for (const char* m : {"MTHYBRID", "MT64", "FRY2X32"}) {
        RandomStream* s = stream(m, 0);
        EXPECT_NE(s->seed, 0u) << m;
        const auto first = uniforms(s, 50);
        // Had the stream kept 0 as its seed, the rewind would ask for a new default and the next
        // fifty numbers would differ.
        zrand_rewind(s);
        EXPECT_EQ(uniforms(s, 50), first) << m;
    }
}

// A 32-bit engine takes a seed of at most 32 bits, with its sign, as it
// always has, and mixes both halves of a larger one: 2^32 and -2^32 are
// seeds of their own (not requests for a default seed) and 2^32 + 1 is not
// the seed 1; a seed keeps its value, and rewinds replay it.
TEST_F(RandomStreamTest, ThirtyTwoBitEnginesKeepEverySeed) {
    // The seeds that fit keep their low 32 bits: -1 becomes 4294967295 and -4294967295 becomes 1.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 32;
    for (const std::int64_t seed : {std::int64_t{1}, std::int64_t{12345}, std::int64_t{4294967295}, std::int64_t{-1},
                                    std::int64_t{-4294967295}})
        EXPECT_EQ(narrow_seed(static_cast<std::uint64_t>(seed)), static_cast<std::uint32_t>(seed)) << seed;
    // Checks on the way that the stream keeps the full 64-bit seed, though the engine gets a
    // narrowed one, and that a rewind narrows it the same way again.
    const auto draws = [&](std::uint64_t seed) {
        RandomStream* s = stream("MT32", seed);
        EXPECT_EQ(s->seed, seed);
        const auto first = uniforms(s, 20);
        zrand_rewind(s);
        EXPECT_EQ(uniforms(s, 20), first) << seed;
        return first;
    };
    setValue("jqbug.RNGSEED", 777.0);  // the default seed, were one taken
    // These are the two sequences the large seeds must avoid. Cut to 32 bits, 2^32 and -2^32 would
    // both be 0 and ask for the default 777, and 2^32 + 1 would be 1.
    const auto ofDefault = draws(777), ofOne = draws(1);
    for (const std::uint64_t seed : {kHalf, static_cast<std::uint64_t>(-static_cast<std::int64_t>(kHalf)), kHalf + 1}) {
        EXPECT_NE(narrow_seed(seed), 0u) << seed;
        const auto own = draws(seed);
        EXPECT_NE(own, ofDefault) << seed;
        EXPECT_NE(own, ofOne) << seed;
    }
}

TEST_F(RandomStreamTest, ClockSeedsWithoutHardware) {
    const auto saved = Exported_JQHandle->jqzinfo;
    // Without a processor record there is no hardware source, so the seeds have to come from the
    // clock.
    Exported_JQHandle->jqzinfo = [] { return static_cast<const std::uint8_t*>(nullptr); };
    for (int i = 0; i < 3; ++i) {
        const std::int32_t s31 = zrngi31();
        EXPECT_GT(s31, 0);
        // The largest 31-bit value, 2147483647, is itself excluded, as is 0.
        EXPECT_LT(s31, 2147483647);
        const std::uint64_t s64 = zrngi64();
        EXPECT_TRUE(s64 <= 2048 || s64 < (std::uint64_t{1} << 53));
        EXPECT_NE(s64, 0u);
    }
    // A frozen clock still yields a seed after the bounded polling.
    const auto clock = Exported_JQHandle->jqzdttme;
    Exported_JQHandle->jqzdttme = [] { return 1000.25; };
    // The whole seconds of 1000.25. A wait for the clock to change must have a limit, or the calls
    // here would never return.
    EXPECT_EQ(zrngt32(), 1000u);
    EXPECT_NE(zrngt64(), 0u);
    // The clock and the processor query are both shared with later tests. The checks since the
    // swaps are EXPECTs, so a failure still reaches these two restores.
    Exported_JQHandle->jqzdttme = clock;
    Exported_JQHandle->jqzinfo = saved;
}

TEST_F(RandomStreamTest, DoubleSeedsFoldByMantissa) {
    // A whole number in range is its own seed and is not folded.
    EXPECT_EQ(zrngd2i(4294967295ull, 7.0), 7.0);
    const double folded = zrngd2i(4294967295ull, 2.5);
    // 2.5 is 0.625 * 2^2, and its mantissa 0.625 is stretched from [0.5, 1) to [0, 1): (0.625 -
    // 0.5) * 2 = 0.25. Then 0.25 * 4294967293 + 1 = 1073741824.25, which rounds down to the seed
    // 1073741824.
    EXPECT_EQ(folded, std::floor(0.25 * (4294967295.0 - 2) + 1));
    EXPECT_GE(folded, 1.0);
    // The stretched mantissa stays below 1, so the fold never goes above the limit less 2.
    EXPECT_LE(folded, 4294967293.0);
    // A negative number or a NaN gives 0, which is never the result of a fold.
    EXPECT_EQ(zrngd2i(4294967295ull, -3.0), 0.0);
    EXPECT_EQ(zrngd2i(4294967295ull, std::nan("")), 0.0);
    // Beyond 2^53 the mantissa is folded into [1, 2^53].
    int exponent = 0;
    const double mantissa = std::frexp(1e30, &exponent);
    EXPECT_EQ(zrngd2i(~std::uint64_t{0}, 1e30), std::floor((mantissa - 0.5) * 2 * (9007199254740992.0 - 2) + 1));

    setValue("OSENV.QOB_RNG_MESSAGES", std::string("warnings"));
    RandomStream* s = zrand_alloc_jq(&allocator_);
    // Allocation alone makes no usable stream; the method and seed fields are set between it and
    // zrand_init().
    EXPECT_EQ(s->status, rng_id::kNotInitialised);
    s->method_name = "MT32";
    s->seed_double = 2.5;
    const std::string reported = logOf([&] { zrand_init(s); });
    EXPECT_EQ(s->seed, static_cast<std::uint64_t>(folded));
    EXPECT_NE(reported.find("in place of the seed 2.5"), std::string::npos);
    RandomStream* t = zrand_alloc_jq(&allocator_);
    t->method_name = "MT32";
    t->seed_double = 7.0;
    zrand_init(t);
    EXPECT_EQ(t->seed, 7u);
}

TEST_F(RandomStreamTest, KeysThreadsAndTheirPacking) {
    // Engines with thread numbers get seed, then thread, then key.
    RandomStream* s = stream("MT1998", 99, 2, 3);
    EngineBox box("MT1998");
    box.slots().seed_32(box.state(), 99);
    // The order matters, as each mixing works on the words the one before has left.
    box.slots().thread_32(box.state(), 3);
    box.slots().key_32(box.state(), 2);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(zrndmt(s), box.slots().double_32_reject_zero(box.state()));

    // Without thread numbers key and thread are packed into one key.
    RandomStream* p = stream("PCG32I", 7, 5, 9);
    EngineBox pcg("PCG32I");
    pcg.slots().seed_32(pcg.state(), 7);
    // The key goes above the low 21 bits and the thread into them: (5 << 21) | 9 = 10485769.
    pcg.slots().key_32(pcg.state(), (5u << 21) | 9u);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(zrndmt(p), pcg.slots().double_32_reject_zero(pcg.state()));

    // A key of 1024 on a 32-bit engine without threads is reported and goes
    // on with the packed key's low 32 bits.
    RandomStream* big = stream("SUBKEY32", 5, 1024);
    // (1023 << 21) plus 21 set bits is 2^31 - 1, while 1024 << 21 is already 2^31. The problem
    // shows in the status and the log, and the stream is still returned.
    EXPECT_EQ(big->status, rng_id::kKeyRange);
    EXPECT_NE(callLog().find("The key 1024 exceeds the largest key 1023 of the SUBKEY32"), std::string::npos);
    // A key above the engine's largest key.
    RandomStream* pcgBig = stream("PCG32I", 5, 0x80000000ull);
    // PCG32I's largest key is 0x7FFFFFFF, one less than this.
    EXPECT_EQ(pcgBig->status, rng_id::kKeyRange);
    // Keys and seeds given to engines that take none.
    RandomStream* xk = stream("XOR64", 5, 3);
    EXPECT_EQ(xk->status, rng_id::kKeyNotTaken);
    RandomStream* ok = stream("XOR64", 5);
    // The same engine and seed without a key, so the status above is due to the key alone.
    EXPECT_EQ(ok->status, 0u);
    // A key given as a double must be whole and in range.
    RandomStream* kd = zrand_alloc_jq(&allocator_);
    kd->method_name = "MT32";
    kd->seed = 1;
    kd->key_double = 2.5;
    // A seed of 2.5 is folded into a usable one, but a key of 2.5 is refused and zrand_init()
    // returns the error.
    const std::string refused = logOf([&] { EXPECT_EQ(zrand_init(kd), rng_id::kKeyRange); });
    EXPECT_NE(refused.find("cannot use the key 2.5"), std::string::npos);
}

TEST_F(RandomStreamTest, MethodNoteOnceWhenNamed) {
    setValue("OSENV.QOB_RNG_MESSAGES", std::string("NOTE"));
    RandomStream* s = stream("MT64", 77, 5);
    EXPECT_EQ(logCount("Random numbers are drawn with the 64-bit Mersenne Twister method, the seed 77 (0x4d) and the key 5"), 1);
    zrand_seed(78, s);
    // The count takes in the earlier note, so 1 means that reseeding wrote no second one.
    EXPECT_EQ(logCount("Random numbers are drawn"), 1);
    EXPECT_STREQ(s->method_name, "MT64");  // the method is chosen once
    // Reseeding also clears the key 5 the stream was made with.
    EXPECT_EQ(s->key, 0u);
    RandomStream* u = stream("unknown", 3);
    // An unknown method still gives a working stream on the default engine; only the status tells.
    EXPECT_EQ(u->status, rng_id::kMethodUnknown);
    EXPECT_STREQ(u->method_name, "MTHYBRID");
    EXPECT_EQ(zrand_init(nullptr), kStatusNullStream);
    EXPECT_EQ(zrand_rewind(nullptr), kStatusNullStream);
    EXPECT_EQ(zrand_seed(1, nullptr), kStatusNullStream);
}

TEST_F(RandomStreamTest, RewindDiscardsTheCachedNormal) {
    RandomStream* s = zrndalo(2024);
    const double z1 = zrndnor(s);
    // zrndnor() makes two normals at a time, returning one and keeping the other in normal_value
    // for the next call.
    ASSERT_EQ(s->normal_cached, 1);
    const double z2 = s->normal_value;
    zrand_rewind(s);
    // If the cached value outlived the rewind, z2 would come first and shift all later normals by
    // one.
    EXPECT_EQ(s->normal_cached, 0);
    EXPECT_EQ(zrndnor(s), z1);
    EXPECT_EQ(zrndnor(s), z2);
    // An odd count leaves half a pair in the cache, so the next rewind has one to discard.
    std::vector<double> run(101);
    for (double& v : run) v = zrndnor(s);
    zrand_rewind(s);
    // Steps over z1 and z2, which were drawn before run began.
    zrndnor(s);
    zrndnor(s);
    for (double v : run) ASSERT_EQ(zrndnor(s), v);
    zrndfre(s);
}

TEST_F(RandomStreamTest, ClonesStartTheKeyedSubStream) {
    RandomStream* source = stream("MT32", 4242);
    RandomStream* keyed = stream("MT32", 4242, 6);
    RandomStream* clone = zrand_clone_orv(nullptr, 6, source);
    ASSERT_NE(clone, nullptr);
    // The clone shares the source's engine descriptor; the key 6 is what sets its numbers apart.
    EXPECT_EQ(clone->engine, source->engine);
    EXPECT_EQ(clone->status, 0u);
    EXPECT_EQ(uniforms(clone, 100), uniforms(keyed, 100));
    RandomStream* clone2 = zrand_clone_jq(&allocator_, 6, source);
    // keyed has given out 100 numbers for the first clone and must go back to its start to match
    // the second.
    zrand_rewind(keyed);
    EXPECT_EQ(uniforms(clone2, 100), uniforms(keyed, 100));
    EXPECT_EQ(zrndsp(), 0);
    EXPECT_EQ(zrndIsMT32(), 0);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Built on the plain module fixture, so no step is open when the case starts.
class StreamWithoutStepTest : public testing_support::ModuleTest {};

TEST_F(StreamWithoutStepTest, NoPoolNoStreamAndNegativeSeedsPrintSigned) {
    // Without an open step there is no pool to take a stream from, so the result is null.
    EXPECT_EQ(zrndalo(5), nullptr);
    std::string v;
    host.beginStep("TAVRO", {});
    RandomStream* s = zrndalo(-5);
    ASSERT_NE(s, nullptr);
    // The seed is stored as the unsigned 64-bit pattern, 2^64 - 5, but the macro shows it signed:
    // 18 blanks and "-5" fill the 20 places.
    EXPECT_EQ(s->seed, static_cast<std::uint64_t>(-5));
    EXPECT_TRUE(platform::macro_variable("SYSRANDOM", &v));
    EXPECT_EQ(v, std::string(18, ' ') + "-5");
    // Released while its step is still open, since the stream came from that step's pool.
    zrndfre(s);
    host.endStep();
}

}  // namespace
}  // namespace tavro
