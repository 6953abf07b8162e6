#include "rng/engine.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "rng/rng_messages.h"

namespace tavro {

namespace {

// The descriptor values of rng_fill_engine_slots.
void fill_values(RngEngine* engine, const RngEngineValues& v) {
    std::memset(engine, 0, sizeof *engine);
    engine->name_capacity = 16;
    engine->description_capacity = 64;
    const std::size_t n = std::min<std::size_t>(std::strlen(v.short_name), 15);
    std::memcpy(engine->short_name, v.short_name, n);
    for (std::size_t i = 0; i < n; ++i) engine->wide_name[i] = static_cast<unsigned char>(v.short_name[i]);
    if (v.description != nullptr) {
        std::memcpy(engine->description, v.description, std::min<std::size_t>(std::strlen(v.description), 63));
    }
    engine->state_bytes = v.state_bytes;
    engine->state_bits = static_cast<std::uint32_t>(8 * v.state_bytes);
    engine->seed_bits = v.seed_bits;
    engine->capabilities = v.capabilities;
    engine->max_seed = v.max_seed;
    engine->max_key = v.max_key;
    zrngmsg(kJournalSeverityInfo, rng_id::kEngineFilled,
            {MsgArg(v.description != nullptr ? engine->description : engine->short_name)});
}

}  // namespace

std::int32_t rng_no_selector_32(void*, std::uint32_t) { return 0; }
std::int32_t rng_no_selector_64(void*, std::uint64_t) { return 0; }
std::int32_t rng_no_selector_double(void*, double) { return 0; }

void rng_fill_engine_slots(RngEngine* engine, const RngEngineValues& values, const RngOwnSlots& own) {
    fill_values(engine, values);
    RngSlots& s = engine->slots;
    s.blob_size = own.blob_size;
    s.dump_blob_32 = own.dump_blob_32;
    s.dump_blob_64 = own.dump_blob_64;
    s.state = own.state;
    s.seed_32 = own.seed_32 != nullptr ? own.seed_32 : &rng_no_selector_32;
    s.seed_64 = own.seed_64 != nullptr ? own.seed_64 : &rng_no_selector_64;
    s.seed_double = own.seed_double != nullptr ? own.seed_double : &rng_no_selector_double;
    s.key_32 = own.key_32 != nullptr ? own.key_32 : &rng_no_selector_32;
    s.key_64 = own.key_64 != nullptr ? own.key_64 : &rng_no_selector_64;
    s.key_double = own.key_double != nullptr ? own.key_double : &rng_no_selector_double;
    s.thread_32 = own.thread_32 != nullptr ? own.thread_32 : &rng_no_selector_32;
    s.thread_64 = own.thread_64 != nullptr ? own.thread_64 : &rng_no_selector_64;
    s.count_32 = own.count_32;
    s.count_64 = own.count_64;
    s.double_crude = own.double_crude;
}

// ---------------------------------------------------------------- hashes

namespace {

constexpr std::uint32_t rotl32(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
constexpr std::uint64_t rotl64(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

}  // namespace

std::uint32_t zmurmur32(const void* bytes, std::int64_t length, std::uint32_t seed) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    const std::int64_t blocks = length > 0 ? length / 4 : 0;
    constexpr std::uint32_t c1 = 0xcc9e2d51U;
    constexpr std::uint32_t c2 = 0x1b873593U;
    std::uint32_t h = seed;
    for (std::int64_t i = 0; i < blocks; ++i) {
        std::uint32_t k;
        std::memcpy(&k, data + 4 * i, 4);
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64U;
    }
    const unsigned char* tail = data + 4 * blocks;
    std::uint32_t k = 0;
    switch (length > 0 ? length & 3 : 0) {
    case 3: k ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        break;
    default: break;
    }
    h ^= static_cast<std::uint32_t>(length > 0 ? length : 0);
    return fmix32(h);
}

void zmurmur128(const std::uint64_t* words, std::int64_t count, std::uint64_t seed, std::uint64_t result[2]) {
    constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
    constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;
    std::uint64_t h1 = seed;
    std::uint64_t h2 = seed;
    std::uint64_t length = 0;
    if (count > 0) {
        for (std::int64_t i = 0; i < count; i += 2) {
            std::uint64_t k1 = words[i];
            std::uint64_t k2 = i + 1 < count ? words[i + 1] : fmix64(seed);
            k1 *= c1;
            k1 = rotl64(k1, 31);
            k1 *= c2;
            h1 ^= k1;
            h1 = rotl64(h1, 27);
            h1 += h2;
            h1 = h1 * 5 + 0x52dce729;
            k2 *= c2;
            k2 = rotl64(k2, 33);
            k2 *= c1;
            h2 ^= k2;
            h2 = rotl64(h2, 31);
            h2 += h1;
            h2 = h2 * 5 + 0x38495ab5;
        }
        length = 8 * static_cast<std::uint64_t>(count + (count & 1));
    }
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    result[0] = h1;
    result[1] = h2;
}

std::uint64_t zmurmur64(const std::uint64_t* words, std::int64_t count, std::uint64_t seed) {
    std::uint64_t r[2];
    zmurmur128(words, count, seed, r);
    return r[0] ^ r[1];
}

// ---------------------------------------------------------------- state

std::int32_t rng_load_state(void* state, std::uint64_t loadable, const void* source, std::int32_t length,
                            std::int32_t flags) {
    if (length <= 0) return 0;
    auto* dst = static_cast<unsigned char*>(state);
    const auto* src = static_cast<const unsigned char*>(source);
    const auto len = static_cast<std::uint64_t>(length);
    if (len >= loadable) {
        std::memcpy(dst, src, loadable);
        return 2;
    }
    if (flags == 2) {
        for (std::uint64_t i = 0; i < loadable; ++i) dst[i] = src[i % len];
        return 3;
    }
    std::memcpy(dst, src, len);
    if (flags == 1) return 1;
    const std::uint64_t firstWord = std::min<std::uint64_t>(8, loadable);
    if (len < firstWord) std::memset(dst + len, 0, firstWord - len);
    const std::uint64_t n = std::max<std::uint64_t>(1, len / 8);
    for (std::uint64_t j = n; j < loadable / 8; ++j) rng_set_word64(dst, j, fmix64(rng_word64(dst, j - n)));
    return 4;
}

namespace {

template <class Word>
void dump_words(const void* state, std::int32_t count, std::int32_t limit, const char* entry) {
    const std::int32_t n = std::max(0, std::min(count, limit));
    const auto* bytes = static_cast<const unsigned char*>(state);
    std::string line;
    for (std::int32_t i = 0; i < n; ++i) {
        Word w;
        std::memcpy(&w, bytes + sizeof(Word) * static_cast<std::size_t>(i), sizeof(Word));
        char buf[48];
        std::snprintf(buf, sizeof buf, entry, i, static_cast<unsigned long long>(w));
        line += i % 4 == 0 ? "   " : "  ";
        line += buf;
        if (i % 4 == 3 || i + 1 == n) {
            rng_journal_line(kJournalSeverityAll, line);
            line.clear();
        }
    }
    if (count < limit) rng_journal_line(kJournalSeverityAll, "        Further elements omitted.");
}

}  // namespace

void rng_dump_words_64(const void* state, std::int32_t count, std::int32_t limit) {
    dump_words<std::uint64_t>(state, count, limit, "%3i: %16llx");
}

void rng_dump_words_32(const void* state, std::int32_t count, std::int32_t limit) {
    dump_words<std::uint32_t>(state, count, limit, "%3i: %8llx");
}

std::int64_t rng_blob_size_note(const char* short_name, std::int64_t size) {
    zrngmsg(kJournalSeverityInfo, rng_id::kEngineSize, {MsgArg(short_name), MsgArg(static_cast<long long>(size))});
    return size;
}

void rng_report_degenerate_state() { zrngmsg(kJournalSeverityError, rng_id::kStateDegenerate); }

}  // namespace tavro
