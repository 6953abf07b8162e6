// The method catalogue: every name and alias, the normalisation of names, the
// host setting, the fallbacks, and every engine's descriptor values.
#include "rng/default_seeds.h"
#include "rng_support.h"

namespace tavro {
namespace {

using rng_test::RngTest;

// Resolves method names through zrngmeth() into an RngEngine descriptor and checks the engine
// chosen, the status and the descriptor's fields. Name checks go through chosen(), which reports
// the engine by its short name, so a failed lookup shows as MTHYBRID with a nonzero status. Host
// values supply the default method and turn on messages, and must be set before the call they are
// to affect. The hardware case swaps the processor query in the shared host handle and has to put
// it back.
class MethodCatalogueTest : public RngTest {
protected:
    // The name is untyped because the flags decide how it is read: plain characters by default,
    // wide ones with kRngWideName. A length of -1 takes the whole string. The descriptor starts
    // zeroed, so one left unfilled gives an empty name, and the returned string is a copy that
    // outlives it.
    std::string chosen(const void* name, std::int64_t length, std::uint32_t* status = nullptr,
                       std::uint64_t flags = 0) {
        RngEngine e{};
        const std::uint32_t s = zrngmeth(name, length, &e, flags);
        if (status != nullptr) *status = s;
        return e.short_name;
    }
};

// Takes the place of the host's processor query; with a null record IsRdRandAvailable() answers 0.
const std::uint8_t* no_processor_record() { return nullptr; }

TEST_F(MethodCatalogueTest, EveryNameAndAliasResolves) {
    // The name asked for, then the short name of the engine expected. Aliases without a width lead
    // to 64-bit engines: MT to MT64, PCG to PCG64I, TF and THREEFRY to FRY4X64.
    const std::pair<const char*, const char*> names[] = {
        {"SUBKEY32", "SUBKEY32"}, {"SUBKEY64", "SUBKEY64"}, {"RANUNI", "RANUNI"},     {"MT1998", "MT1998"},
        {"MTHYBRID", "MTHYBRID"}, {"MT32", "MT32"},         {"MT2002", "MT32"},       {"MT64", "MT64"},
        {"MT", "MT64"},           {"MH3", "MH3"},           {"XOR64", "XOR64"},       {"XOR128", "XOR128"},
        {"XOR1024", "XOR1024"},   {"XOR4096", "XOR4096"},   {"XORGENS", "XORGENS"},   {"FRY2X32", "FRY2X32"},
        {"THREEFRY2X32", "FRY2X32"}, {"FRY2X64", "FRY2X64"}, {"THREEFRY2X64", "FRY2X64"}, {"TF2", "FRY2X64"},
        {"FRY4X64", "FRY4X64"},   {"THREEFRY4X64", "FRY4X64"}, {"THREEFRY", "FRY4X64"}, {"TF", "FRY4X64"},
        {"TF4", "FRY4X64"},       {"PCG32I", "PCG32I"},     {"PCG64I", "PCG64I"},     {"PCG", "PCG64I"},
    };
    for (const auto& [name, engine] : names) {
        std::uint32_t status = 1;
        EXPECT_EQ(chosen(name, -1, &status), engine) << name;
        EXPECT_EQ(status, 0u) << name;
        std::string lower(name);
        // tolower() is defined only for EOF and values that fit an unsigned char, and a plain char
        // may be negative, hence the inner cast.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(chosen(lower.c_str(), -1), engine) << lower;
    }
    std::size_t count = 0;
    const RngMethodName* all = rng_method_names(&count);
    // 28 rows and 4 more make 32, so a name added to the catalogue fails here until it is listed
    // above.
    EXPECT_EQ(count, std::size(names) + 4);  // and the four RDRAND names
    for (std::size_t i = 0; i < count; ++i) {
        RngEngine e{};
        zrngmeth(all[i].name, -1, &e, 0);
        // Only a filled descriptor is asked for, not a status of 0, because the RDRAND names may
        // fall back on the machine at hand.
        EXPECT_NE(e.short_name[0], '\0') << all[i].name;
    }
}

TEST_F(MethodCatalogueTest, HardwareNamesFallBackWithoutRdRand) {
    // Kept for the restore below. The checks in between are EXPECTs, which do not return on
    // failure, so the replacement cannot stay behind in the handle.
    const auto saved = Exported_JQHandle->jqzinfo;
    Exported_JQHandle->jqzinfo = &no_processor_record;
    EXPECT_EQ(IsRdRandAvailable(), 0);
    for (const char* name : {"RDRAND", "HARD", "HARDWARE", "TRNG", "trng"}) {
        std::uint32_t status = 0;
        EXPECT_EQ(chosen(name, -1, &status), "MTHYBRID") << name;
        // The status tells this fallback from that of an unknown name, which also ends at MTHYBRID
        // but with kMethodUnknown.
        EXPECT_EQ(status, rng_id::kNoRdRand) << name;
    }
    EXPECT_EQ(chosen("XORGENS", -1), "XORGENS");
    EXPECT_EQ(chosen("RANUNI", -1), "RANUNI");
    Exported_JQHandle->jqzinfo = saved;
    // Asked again with the host's own query back in place; the hardware engine can be checked only
    // where the processor offers it.
    if (IsRdRandAvailable() != 0) {
        std::uint32_t status = 1;
        EXPECT_EQ(chosen("TRNG", -1, &status), "RDRAND");
        EXPECT_EQ(status, 0u);
    }
}

TEST_F(MethodCatalogueTest, NormalisationAndSetting) {
    std::uint32_t status = 1;
    EXPECT_EQ(chosen(" mthybrid  ", -1, &status), "MTHYBRID");
    EXPECT_EQ(status, 0u);
    // A name that merely begins with a known one is not cut back to it: MT32 and 12 more letters
    // count as unknown.
    EXPECT_EQ(chosen("MT32xxxxxxxxxxxx", -1, &status), "MTHYBRID");  // 16 characters
    EXPECT_EQ(status, rng_id::kMethodUnknown);
    // The length of 4 ends the name before the blank, so the rest of the string plays no part.
    EXPECT_EQ(chosen("MT32 trailing", 4, &status), "MT32");
    EXPECT_EQ(chosen("QQQ", -1, &status), "MTHYBRID");
    EXPECT_EQ(status, rng_id::kMethodUnknown);
    EXPECT_EQ(chosen(U"Pcg", -1, &status, kRngWideName), "PCG64I");
    // A null pointer counts as no name given, even with a length of 5, so the default engine comes
    // back with status 0.
    EXPECT_EQ(chosen(nullptr, 5, &status), "MTHYBRID");
    EXPECT_EQ(status, 0u);

    setValue("OSENV.QOB_RNG_METHOD", std::string("xor128"));
    EXPECT_EQ(chosen("", -1, &status), "XOR128");
    EXPECT_EQ(status, 0u);
    // A name of blanks alone is the same as an empty one and leaves the choice to the setting.
    EXPECT_EQ(chosen("  ", -1, &status), "XOR128");
    EXPECT_EQ(chosen("MT64", -1, &status), "MT64");  // a name wins over the setting
    // Case is ignored in the setting, as xor128 showed, but blanks are not trimmed as they are
    // from a name, so this value is unknown.
    setValue("OSENV.QOB_RNG_METHOD", std::string(" XOR128"));
    EXPECT_EQ(chosen("", -1, &status), "MTHYBRID");
    EXPECT_EQ(status, rng_id::kMethodUnknown);
    // Without a descriptor to fill, the call still returns 0.
    EXPECT_EQ(zrngmeth("MT32", -1, nullptr, 0), 0u);
}

struct DescriptorRow {
    const char* name;
    const char* description;
    std::uint32_t seed_bits;
    std::uint32_t capabilities;
    std::uint64_t state_bytes;
    // Size of the whole block that the slots work on, which may exceed state_bytes: for MT32 2500
    // against 2496, as the position is stored after the words.
    std::int64_t block_bytes;
    std::uint64_t max_seed;
    // Zero for an engine that takes no key.
    std::uint64_t max_key;
};

TEST_F(MethodCatalogueTest, DescriptorValuesOfEveryEngine) {
    // max_seed follows the width of the seed argument, not seed_bits: RANUNI has 31 seed bits but
    // a limit of 0xFFFFFFFF.
    constexpr std::uint64_t m32 = 0xFFFFFFFFull, m64 = ~std::uint64_t{0};
    const DescriptorRow rows[] = {
        {"SUBKEY32", "32-bit Subtract Key", 32, 0x082f, 4, 8, m32, m32},
        {"SUBKEY64", "64-bit Subtract Key", 64, 0x1057, 8, 16, m64, m64},
        {"RANUNI", "", 31, 0x080a, 0, 8, m32, 0},
        {"MT1998", "1998 32-bit Mersenne Twister", 32, 0x28af, 2496, 2500, m32, m32},
        {"MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 32, 0x28af, 2496, 2500, m32, m32},
        {"MT32", "2002 32-bit Mersenne Twister", 32, 0x28af, 2496, 2500, m32, m32},
        {"MT64", "64-bit Mersenne Twister", 64, 0x1157, 2496, 2504, m64, m64},
        {"MH3", "64-bit Murmur Hash 3", 64, 0x1017, 8, 8, m64, 0},
        {"XOR64", "64-bit XORSHIFT64*", 64, 0x1017, 8, 8, m64, 0},
        {"XOR128", "64-bit XORSHIFT128+", 64, 0x1017, 16, 16, m64, 0},
        {"XOR1024", "64-bit XORSHIFT1024*", 64, 0x1017, 128, 136, m64, 0},
        {"XOR4096", "64-bit XORSHIFT4096*", 64, 0x1017, 512, 520, m64, 0},
        {"XORGENS", "64-bit XORGENS*", 64, 0x1013, 0, 528, m64, 0},
        {"FRY2X32", "32-bit Random123 2x32-bit Threefry", 32, 0x0aaf, 8, 28, m32, m32},
        {"FRY2X64", "64-bit Random123 2x64-bit Threefry", 64, 0x1557, 16, 56, m64, m64},
        {"FRY4X64", "64-bit Random123 4x64-bit Threefry", 64, 0x1557, 32, 104, m64, m64},
        {"PCG32I", "32-bit PCG32i", 32, 0x082f, 4, 8, m32, 0x7FFFFFFFull},
        {"PCG64I", "64-bit PCG64i", 64, 0x1057, 8, 16, m64, 0x7FFFFFFFFFFFFFFFull},
    };
    for (const DescriptorRow& r : rows) {
        RngEngine e{};
        // ASSERT, because the slot pointers of an unfilled descriptor are null and the blob_size()
        // call below would crash.
        ASSERT_EQ(zrngmeth(r.name, -1, &e, 0), 0u) << r.name;
        EXPECT_STREQ(e.short_name, r.name);
        EXPECT_EQ(rng_narrow(e.wide_name), r.name);
        EXPECT_STREQ(e.description, r.description) << r.name;
        EXPECT_EQ(e.name_capacity, 16u);
        EXPECT_EQ(e.description_capacity, 64u);
        EXPECT_EQ(e.seed_bits, r.seed_bits) << r.name;
        EXPECT_EQ(e.capabilities, r.capabilities) << r.name;
        EXPECT_EQ(e.state_bytes, r.state_bytes) << r.name;
        // For MT32 that is 8 * 2496 = 19968. RANUNI and XORGENS report 0 here although their
        // blocks take 8 and 528 bytes.
        EXPECT_EQ(e.state_bits, 8 * r.state_bytes) << r.name;
        EXPECT_EQ(e.slots.blob_size(), r.block_bytes) << r.name;
        // An engine with a larger block than any here may need kRngStateArea raised too.
        EXPECT_LE(static_cast<std::size_t>(r.block_bytes), kRngStateArea);
        EXPECT_EQ(e.max_seed, r.max_seed) << r.name;
        EXPECT_EQ(e.max_key, r.max_key) << r.name;
        EXPECT_NE(e.slots.double_default, nullptr) << r.name;
        EXPECT_EQ(e.slots.reserved, nullptr) << r.name;
        // The width of the output, not of the seed, decides which conversion has to be the
        // default.
        const bool out32 = (r.capabilities & CAP_OUT32) != 0;
        EXPECT_EQ(e.slots.double_default, out32 ? e.slots.double_32_reject_zero : e.slots.double_64_reject_zero_one)
            << r.name;
        // rfind with position 0 matches only at the start of the name. The crude slot is thus
        // expected for RANUNI, MT1998, MTHYBRID and MT32; MT64 also begins with MT, but its 64
        // seed bits rule it out.
        EXPECT_EQ(e.slots.double_crude != nullptr,
                  std::string(r.name) == "RANUNI" || (std::string(r.name).rfind("MT", 0) == 0 && r.seed_bits == 32))
            << r.name;
    }
}

TEST_F(MethodCatalogueTest, FillerNotesAreInformationMessages) {
    setValue("OSENV.QOB_RNG_MESSAGES", std::string("info"));
    RngEngine e{};
    EXPECT_NE(logOf([&] { zrngmeth("XOR64", -1, &e, 0); }).find("64-bit XORSHIFT64*"), std::string::npos);
    // Uses the descriptor filled for XOR64 by the check before, so it must run before the RANUNI
    // lookup overwrites e.
    EXPECT_NE(logOf([&] { e.slots.blob_size(); }).find("XOR64 random-number engine keeps 8 bytes"), std::string::npos);
    // RANUNI has an empty description, so its note gives the name instead.
    EXPECT_NE(logOf([&] { zrngmeth("RANUNI", -1, &e, 0); }).find("Random-number engine: RANUNI."), std::string::npos);
}

}  // namespace
}  // namespace tavro
