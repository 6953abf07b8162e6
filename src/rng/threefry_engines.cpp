// Counter-based engines over the Threefry block functions (20 rounds):
// FRY2X32, FRY2X64 and FRY4X64. Each block of W words serves W draws; the
// counter advances after the last word of a block is used.
#include <cmath>

#include <Random123/threefry.h>

#include "rng/default_seeds.h"
#include "rng/engines.h"

namespace tavro {

namespace {

template <class Word, int W>
struct FryState {
    Word counter[W];
    Word key[W];
    Word buffer[W];
    Word index;
};
using Fry2x32 = FryState<std::uint32_t, 2>;
using Fry2x64 = FryState<std::uint64_t, 2>;
using Fry4x64 = FryState<std::uint64_t, 4>;
static_assert(sizeof(Fry2x32) == 28 && sizeof(Fry2x64) == 56 && sizeof(Fry4x64) == 104);

constexpr unsigned kRounds = 20;

void block(Fry2x32* st) {
    const threefry2x32_ctr_t c = {{st->counter[0], st->counter[1]}};
    const threefry2x32_key_t k = {{st->key[0], st->key[1]}};
    const threefry2x32_ctr_t r = threefry2x32_R(kRounds, c, k);
    st->buffer[0] = r.v[0];
    st->buffer[1] = r.v[1];
}

void block(Fry2x64* st) {
    const threefry2x64_ctr_t c = {{st->counter[0], st->counter[1]}};
    const threefry2x64_key_t k = {{st->key[0], st->key[1]}};
    const threefry2x64_ctr_t r = threefry2x64_R(kRounds, c, k);
    st->buffer[0] = r.v[0];
    st->buffer[1] = r.v[1];
}

void block(Fry4x64* st) {
    const threefry4x64_ctr_t c = {{st->counter[0], st->counter[1], st->counter[2], st->counter[3]}};
    const threefry4x64_key_t k = {{st->key[0], st->key[1], st->key[2], st->key[3]}};
    const threefry4x64_ctr_t r = threefry4x64_R(kRounds, c, k);
    for (int i = 0; i < 4; ++i) st->buffer[i] = r.v[i];
}

template <class Word>
constexpr Word fmix(Word v) {
    if constexpr (sizeof(Word) == 4) return fmix32(v);
    else return fmix64(v);
}

template <class State, class Word, int W>
Word draw(void* p) {
    auto* st = static_cast<State*>(p);
    if (st->index == 0) block(st);
    const Word out = st->buffer[st->index];
    if (++st->index == W) {
        st->index = 0;
        for (int i = 0; i < W; ++i) {
            if (++st->counter[i] != 0) break;
        }
    }
    return out;
}

template <class State, class Word, int W>
void seed_with(void* p, Word s) {
    auto* st = static_cast<State*>(p);
    st->key[0] = s;
    for (int i = 1; i < W; ++i) st->key[i] = fmix<Word>(static_cast<Word>(s + static_cast<Word>(i)));
    for (int i = 0; i < W; ++i) {
        st->counter[i] = 0;
        st->buffer[i] = 0;
    }
    st->counter[0] = 1;
    st->index = 0;
}

template <class State, class Word, int W>
void apply_key(void* p, Word key) {
    static_cast<State*>(p)->key[1] ^= fmix<Word>(key);
}

template <class State, class Word, int W>
void apply_thread(void* p, Word thread) {
    auto* st = static_cast<State*>(p);
    if constexpr (W == 4) st->key[2] ^= fmix<Word>(thread);
    else st->counter[1] = fmix<Word>(thread);
}

template <class State, class Word, int W>
void position(void* p, std::uint64_t n) {
    auto* st = static_cast<State*>(p);
    st->counter[0] = static_cast<Word>(n / W);
    st->index = static_cast<Word>(n % W);
    if (st->index != 0) block(st);
}

// ---------------------------------------------------------------- FRY2X32

using S32 = Fry2x32;
constexpr auto draw32 = &draw<S32, std::uint32_t, 2>;

constexpr char kFry2x32[] = "FRY2X32";
using F32Block = RngBlockSlots<kFry2x32, sizeof(S32), 8>;
using F32Seeds = RngSeedSlots32<&seed_with<S32, std::uint32_t, 2>>;
std::int32_t f32_key_32(void* s, std::uint32_t k) {
    if (k == 0) return 0;
    apply_key<S32, std::uint32_t, 2>(s, k);
    return 2;
}
std::int32_t f32_key_64(void* s, std::uint64_t k) {
    if (k == 0) return 0;
    if (static_cast<std::uint32_t>(k) != 0) apply_key<S32, std::uint32_t, 2>(s, static_cast<std::uint32_t>(k));
    return 1;
}
std::int32_t f32_key_double(void* s, double d) {
    if (std::isnan(d) || d == 0) return 0;
    const std::uint32_t k = rng_double_key_32(d);
    if (k != 0) apply_key<S32, std::uint32_t, 2>(s, k);
    return 1;
}
std::int32_t f32_thread_32(void* s, std::uint32_t t) {
    if (t != 0) apply_thread<S32, std::uint32_t, 2>(s, t);
    return 2;
}
std::int32_t f32_thread_64(void* s, std::uint64_t t) {
    if (static_cast<std::uint32_t>(t) != 0) apply_thread<S32, std::uint32_t, 2>(s, static_cast<std::uint32_t>(t));
    return 1;
}
void f32_count_32(void* s, std::uint32_t n) { position<S32, std::uint32_t, 2>(s, n); }

// ---------------------------------------------------------------- FRY2X64, FRY4X64

// The slots of a 64-bit Threefry engine on W words: the word slots, with
// keys, threads and the block count of its own.
template <class State, int W, const char* kName>
struct Fry64 {
    static constexpr auto drawn = &draw<State, std::uint64_t, W>;

    static std::int32_t key_64(void* s, std::uint64_t k) {
        if (k == 0) return 0;
        apply_key<State, std::uint64_t, W>(s, k);
        return 2;
    }
    static std::int32_t key_32(void* s, std::uint32_t k) {
        if (k == 0) return 0;
        apply_key<State, std::uint64_t, W>(s, k);
        return 1;
    }
    static std::int32_t key_double(void* s, double d) {
        if (std::isnan(d) || d == 0) return 0;
        const std::uint64_t k = rng_double_key_64(d);
        if (k != 0) apply_key<State, std::uint64_t, W>(s, k);
        return 1;
    }
    static std::int32_t thread_64(void* s, std::uint64_t t) {
        if (t != 0) apply_thread<State, std::uint64_t, W>(s, t);
        return 2;
    }
    static std::int32_t thread_32(void* s, std::uint32_t t) {
        if (t != 0) apply_thread<State, std::uint64_t, W>(s, t);
        return 1;
    }
    static void count_64(void* s, std::uint64_t n) { position<State, std::uint64_t, W>(s, n); }

    static void fill(RngEngine* e, const char* description) {
        RngOwnSlots own = rng_word_slots<kName, sizeof(State), 8 * W, &seed_with<State, std::uint64_t, W>>();
        own.key_32 = &key_32;
        own.key_64 = &key_64;
        own.key_double = &key_double;
        own.thread_32 = &thread_32;
        own.thread_64 = &thread_64;
        own.count_64 = &count_64;
        rng_fill_engine_64<drawn>(e, {kName, description, 8 * W, 64, 0x1557, kRngMax64, kRngMax64}, own);
    }
};

constexpr char kFry2x64[] = "FRY2X64";
constexpr char kFry4x64[] = "FRY4X64";

}  // namespace

void zrnfFRY2X32(RngEngine* e, std::uint64_t) {
    rng_fill_engine_32<draw32>(e, {kFry2x32, "32-bit Random123 2x32-bit Threefry", 8, 32, 0x0aaf, kRngMax32, kRngMax32},
                               F32Block::with(F32Seeds::with({.key_32 = &f32_key_32, .key_64 = &f32_key_64,
                                                              .key_double = &f32_key_double,
                                                              .thread_32 = &f32_thread_32,
                                                              .thread_64 = &f32_thread_64,
                                                              .count_32 = &f32_count_32})));
}

void zrnfFRY2X64(RngEngine* e, std::uint64_t) {
    Fry64<Fry2x64, 2, kFry2x64>::fill(e, "64-bit Random123 2x64-bit Threefry");
}

void zrnfFRY4X64(RngEngine* e, std::uint64_t) {
    Fry64<Fry4x64, 4, kFry4x64>::fill(e, "64-bit Random123 4x64-bit Threefry");
}

}  // namespace tavro
