#include "rng/method_catalogue.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "rng/default_seeds.h"
#include "rng/engines.h"
#include "rng/rng_messages.h"

namespace tavro {

namespace {

const RngMethodName kMethods[] = {
    {"FRY2X32", &zrnfFRY2X32},       {"FRY2X64", &zrnfFRY2X64},       {"FRY4X64", &zrnfFRY4X64},
    {"HARD", &zrnfRDRAND},           {"HARDWARE", &zrnfRDRAND},       {"MH3", &zrnfMH3},
    {"MT", &zrnfMT64},               {"MT1998", &zrnfMT1998},         {"MT2002", &zrnfMT32},
    {"MT32", &zrnfMT32},             {"MT64", &zrnfMT64},             {"MTHYBRID", &zrnfMTHYBRID},
    {"PCG", &zrnfPCG64I},            {"PCG32I", &zrnfPCG32I},         {"PCG64I", &zrnfPCG64I},
    {"RANUNI", &zrnfRANUNI},         {"RDRAND", &zrnfRDRAND},         {"SUBKEY32", &zrnfSUBKEY32},
    {"SUBKEY64", &zrnfSUBKEY64},     {"TF", &zrnfFRY4X64},            {"TF2", &zrnfFRY2X64},
    {"TF4", &zrnfFRY4X64},           {"THREEFRY", &zrnfFRY4X64},      {"THREEFRY2X32", &zrnfFRY2X32},
    {"THREEFRY2X64", &zrnfFRY2X64},  {"THREEFRY4X64", &zrnfFRY4X64},  {"TRNG", &zrnfRDRAND},
    {"XOR64", &zrnfXOR64},           {"XOR128", &zrnfXOR128},         {"XOR1024", &zrnfXOR1024},
    {"XOR4096", &zrnfXOR4096},       {"XORGENS", &zrnfXORGENS},
};

constexpr char32_t upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

// Equal length and characters, case ignored.
bool same_name(const char32_t* wide, std::int64_t n, const char* name) {
    std::int64_t i = 0;
    for (; i < n && name[i] != '\0'; ++i) {
        if (upper(wide[i]) != static_cast<unsigned char>(name[i])) return false;
    }
    return i == n && name[i] == '\0';
}

}  // namespace

const RngMethodName* rng_method_names(std::size_t* count) {
    if (count != nullptr) *count = std::size(kMethods);
    return kMethods;
}

std::uint32_t zrngmeth(const void* name, std::int64_t length, RngEngine* engine, std::uint64_t flags) {
    if (engine == nullptr) return 0;
    const bool wide = (flags & kRngWideName) != 0;
    const auto* narrow = static_cast<const char*>(name);
    const auto* wideIn = static_cast<const char32_t*>(name);
    auto at = [&](std::int64_t i) -> char32_t {
        return wide ? wideIn[i] : static_cast<char32_t>(static_cast<unsigned char>(narrow[i]));
    };
    if (name == nullptr) length = 0;
    else if (length < 0) length = wide ? rng_wide_length(wideIn) : static_cast<std::int64_t>(std::strlen(narrow));

    std::int64_t first = 0;
    std::int64_t end = length;
    while (end > first && at(end - 1) == U' ') --end;
    while (first < end && at(first) == U' ') ++first;
    std::int64_t n = end - first;
    if (n >= 16) {
        zrnfMTHYBRID(engine, flags);
        return rng_id::kMethodUnknown;
    }
    char32_t requested[16] = {};
    if (wide) {
        for (std::int64_t i = 0; i < n; ++i) requested[i] = wideIn[first + i];
    } else {
        n = zCharToJQChar(narrow + first, requested, n);
    }
    requested[n] = 0;
    std::copy(requested, requested + 16, engine->wide_name);

    if (n == 0) {
        char32_t setting[15];
        n = jqnrtget(U"OSENV.QOB_RNG_METHOD", 0, setting, 15);
        if (n == 0) {
            zrnfMTHYBRID(engine, flags);
            return 0;
        }
        std::copy(setting, setting + n, requested);
        requested[n] = 0;
    }

    RngFiller filler = nullptr;
    for (const RngMethodName& m : kMethods) {
        if (same_name(requested, n, m.name)) {
            filler = m.filler;
            break;
        }
    }
    if (filler == nullptr) {
        zrnfMTHYBRID(engine, flags);
        return rng_id::kMethodUnknown;
    }
    if (filler == &zrnfRDRAND && IsRdRandAvailable() == 0) {
        zrnfMTHYBRID(engine, flags);
        return rng_id::kNoRdRand;
    }
    filler(engine, flags);
    return 0;
}

}  // namespace tavro
