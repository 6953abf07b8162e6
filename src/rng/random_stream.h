// Random streams: one reproducible sequence of uniform numbers from a seed,
// an optional key and thread number and an engine, with the caches of the
// variate generators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/anchor.h"
#include "rng/engine.h"

namespace tavro {

struct RngGammaCache {
    double shape;      // -pi after a rewind
    double b;          // 1/sqrt(2a - 1)
    double c;          // a - ln 4
    double d;          // a + sqrt(2a - 1)
    double f;          // fractional part
    double f_minus_1;
    double inv_f;
    double q;          // switch probability
    std::int64_t n;    // integer part
};

struct RngBinomialCache {
    double p;  // -pi after a rewind
    double constants[5];
    std::int64_t n;  // -2^53 after a rewind
    std::uint8_t warned;
};

// How Poisson variates of the cached mean are drawn: by inversion from the
// mode, or from the normal approximation (large means).
enum class PoissonMethod : std::int32_t { Unset = 0, Inversion = 1, Normal = 2 };

struct RngPoissonCache {
    double mean;  // -pi after a rewind
    double constants[6];
    PoissonMethod method;
};

// Stream flag values.
inline constexpr std::uint64_t kStreamWideName = 1;
inline constexpr std::uint64_t kStreamNoteIssued = 2;
inline constexpr std::uint64_t kStreamNamed = 4;

struct RandomStream {
    std::uint64_t guard_head;       // 123456789
    char32_t method_label[16];      // the engine's wide name
    std::uint64_t seed;             // after initialisation, the seed used
    std::uint64_t key;              // 0: none
    std::uint64_t thread;           // 0: none
    std::uint64_t flags;
    std::uint64_t count;            // values a variate writes when output is set
    double* output;                 // null: one value returned
    std::uint32_t status;           // first problem id of the last initialisation or rewind
    std::uint8_t rewound;
    std::uint64_t state_size;
    void* state;
    double (*uniform)(void* state);
    RngEngine* engine;
    void* journal;
    double beta_cache[10];
    RngGammaCache gamma_cache;
    RngBinomialCache binomial_cache;
    RngPoissonCache poisson_cache;
    std::uint8_t normal_cached;
    double normal_value;
    std::uint64_t seed_used;
    std::uint64_t seed_hash;
    std::uint64_t guard_tail;       // 987654321
    const char* method_name;        // requested method; then the engine's short name
    double seed_double;             // 0: use seed
    double key_double;              // 0: use key
    RngEngine engine_storage;
    alignas(16) unsigned char state_storage[kRngStateArea];
};

// Bytes of a clone: the stream proper with the requested-method fields, no
// descriptor and no state area.
inline constexpr std::size_t kStreamCloneBytes = offsetof(RandomStream, engine_storage);

// An allocator object for streams made outside the host pools.
struct RngAllocator {
    void* (*allocate)(RngAllocator* allocator, std::uint64_t size, std::uint32_t flags);
    void (*release)(RngAllocator* allocator, void* block);
};

// A ready stream from the host's pool with the seed (0: default seed) and
// SYSRANDOM and SYSRANEND set; null when no block could be had.
RandomStream* zrndalo(std::int64_t seed);
// A stream from the host's task pool, seeded with seed and key and ready to draw; null when no block could be had.
RandomStream* zrand_alloc_orv(std::int64_t seed, std::int64_t key);
// Initialises the stream and makes its uniform draws the engine's crude conversion.
std::uint32_t zrand_crude(RandomStream* stream);
// Initialises the stream: chooses its method, settles its seed and key and rewinds it.
std::uint32_t zrand_init(RandomStream* stream);
// Chooses the stream's method once; name is 8-bit text, or 32-bit
// characters when the stream's flags have kStreamWideName.
std::uint32_t zrand_method(const void* name, std::int64_t length, RandomStream* stream);
// Initialises the stream afresh with the given seed and no key.
std::uint32_t zrand_seed(std::uint64_t seed, RandomStream* stream);
// Restarts the stream's sequence from its seed and key.
std::uint32_t zrand_rewind(RandomStream* stream);
// Sets the macro variables SYSRANDOM and SYSRANEND from the stream's seed and its hash.
void zrand_macros(std::int32_t scope, RandomStream* stream);
// Gives the stream's memory back to the host's task pool.
void zrndfre(RandomStream* stream);
// Ends a sampler's use of the stream; nothing to do here.
void tvgrane(RandomStream* stream);
// A cleared, not yet initialised stream from the allocator; null when no block could be had.
RandomStream* zrand_alloc_jq(RngAllocator* allocator);
// Makes clone a copy of source's method and seed under another key, rewound.
std::uint32_t zrand_clone(RandomStream* clone, std::uint64_t key, const RandomStream* source);
// A clone of source under key, from the pool (null: the host's task pool).
RandomStream* zrand_clone_orv(HostPool* pool, std::uint64_t key, const RandomStream* source);
// A clone of source under key, from the allocator.
RandomStream* zrand_clone_jq(RngAllocator* allocator, std::uint64_t key, const RandomStream* source);
// A fixed 0, kept for the callers that ask.
std::int32_t zrndsp();
// Whether the method in force is MT32; always 0 here.
std::int32_t zrndIsMT32();
// The validation hook called at the start of every variate call and rewind.
void zrand_check(RandomStream* stream, std::int32_t where);

}  // namespace tavro
