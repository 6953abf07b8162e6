#include "rng/random_stream.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/services.h"
#include "rng/default_seeds.h"
#include "rng/method_catalogue.h"
#include "rng/rng_messages.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::uint64_t kGuardHead = 123456789;
constexpr std::uint64_t kGuardTail = 987654321;
constexpr double kMinusPi = -3.141592653589793;
constexpr std::int32_t kDefaultMacroScope = 70;

void raise(RandomStream* s, std::uint32_t id) {
    if (s->status == 0) s->status = id;
}

bool takes_seeds(const RngEngine* e) { return (e->capabilities & (CAP_SEED32 | CAP_SEED64)) != 0; }
bool takes_keys(const RngEngine* e) { return (e->capabilities & (CAP_KEY32 | CAP_KEY64)) != 0; }
bool takes_threads(const RngEngine* e) { return (e->capabilities & (CAP_THREAD32 | CAP_THREAD64)) != 0; }

void* kernel_journal() {
    KernelHandle* k = Exported_JQHandle;
    return k != nullptr && k->jqJournal != nullptr ? k->jqJournal() : nullptr;
}

void link_storage(RandomStream* s) {
    s->engine = &s->engine_storage;
    s->state = s->state_storage;
    s->count = 1;
    s->output = nullptr;
}

void clear_caches(RandomStream* s) {
    s->gamma_cache.shape = kMinusPi;
    s->binomial_cache.p = kMinusPi;
    s->poisson_cache.mean = kMinusPi;
    s->binomial_cache.n = -(std::int64_t{1} << 53);
    s->binomial_cache.warned = 0;
    s->normal_cached = 0;
}

void key_too_large(RandomStream* s, std::uint64_t key, std::uint64_t limit) {
    raise(s, rng_id::kKeyRange);
    const std::string label = rng_narrow(s->method_label);
    zrngmsg(kJournalSeverityError, rng_id::kKeyTooLarge,
            {MsgArg(static_cast<unsigned long>(key)), MsgArg(static_cast<unsigned long>(limit)), MsgArg(label.c_str())});
}

}  // namespace

void zrand_check(RandomStream*, std::int32_t) {}

std::uint32_t zrand_method(const void* name, std::int64_t length, RandomStream* s) {
    if (s == nullptr) return kStatusNullStream;
    if (s->engine == nullptr) s->engine = &s->engine_storage;
    RngEngine* e = s->engine;
    if (s->method_name == e->short_name) return 0;
    s->method_name = e->short_name;
    const bool wide = (s->flags & kStreamWideName) != 0;
    bool given = false;
    if (name != nullptr) {
        if (length > 0) given = true;
        else if (length < 0) given = wide ? *static_cast<const char32_t*>(name) != 0 : *static_cast<const char*>(name) != 0;
    }
    if (given) {
        s->flags |= kStreamNamed;
        s->flags &= ~kStreamNoteIssued;
    }
    s->status = zrngmeth(name, length, e, s->flags & kStreamWideName);
    s->uniform = e->slots.double_default;
    s->state_size = static_cast<std::uint64_t>(e->slots.blob_size != nullptr ? e->slots.blob_size() : 0);
    std::memcpy(s->method_label, e->wide_name, sizeof s->method_label);
    s->rewound = 0;
    return 0;
}

std::uint32_t zrand_init(RandomStream* s) {
    if (s == nullptr) return kStatusNullStream;
    s->guard_head = kGuardHead;
    s->guard_tail = kGuardTail;
    s->status = 0;
    if (s->journal == nullptr) s->journal = kernel_journal();
    zrand_method(s->method_name, -1, s);
    const RngEngine* e = s->engine;
    const std::string label = rng_narrow(s->method_label);

    if (std::isnan(s->seed_double)) s->seed_double = 0;
    const double x = s->seed_double;
    const bool narrowSeed = e->seed_bits <= 32;
    if (takes_seeds(e)) {
        if (x != 0) s->seed = static_cast<std::uint64_t>(zrngd2i(e->max_seed, x));
        // A 32-bit engine sees the seed's narrow form: one of 0 would ask for
        // a new default seed at every rewind.
        const bool none = narrowSeed ? narrow_seed(s->seed) == 0 : s->seed == 0;
        if (none) {
            s->seed = narrowSeed ? static_cast<std::uint64_t>(static_cast<std::int64_t>(zrngi31())) : zrngi64();
        } else if (x != 0 && static_cast<double>(s->seed) != x) {
            zrngmsg(kJournalSeverityWarning, rng_id::kSeedReplaced,
                    {MsgArg(static_cast<unsigned long>(e->max_seed)), MsgArg(label.c_str()),
                     MsgArg(static_cast<unsigned long>(s->seed)), MsgArg(static_cast<unsigned long>(s->seed)), MsgArg(x)});
        }
    } else if (x != 0 || s->seed != 0) {
        raise(s, rng_id::kSeedNotTaken);
        zrngmsg(kJournalSeverityWarning, rng_id::kSeedIgnored,
                {MsgArg(label.c_str()), MsgArg(x != 0 ? x : static_cast<double>(s->seed))});
    }

    if (std::isnan(s->key_double)) s->key_double = 0;
    const double y = s->key_double;
    if (takes_keys(e)) {
        if (y < 0 || y > static_cast<double>(e->max_key) || y != std::floor(y)) {
            raise(s, rng_id::kKeyRange);
            zrngmsg(kJournalSeverityError, rng_id::kKeyNotWhole,
                    {MsgArg(static_cast<unsigned long>(e->max_key)), MsgArg(label.c_str()), MsgArg(y)});
        } else {
            // A valid key given as a double is the key.
            if (y != 0) s->key = static_cast<std::uint64_t>(y);
            if (s->key > e->max_key) {
                raise(s, rng_id::kKeyRange);
                zrngmsg(kJournalSeverityError, rng_id::kKeyTooLarge,
                        {MsgArg(static_cast<unsigned long>(s->key)), MsgArg(static_cast<unsigned long>(e->max_key)),
                         MsgArg(label.c_str())});
            }
        }
    } else if (y != 0 || s->key != 0) {
        raise(s, rng_id::kKeyNotTaken);
        zrngmsg(kJournalSeverityWarning, rng_id::kKeyIgnored,
                {MsgArg(label.c_str()), MsgArg(y != 0 ? y : static_cast<double>(s->key))});
    }

    if ((s->flags & kStreamNamed) != 0 && (s->flags & kStreamNoteIssued) == 0) {
        s->flags |= kStreamNoteIssued;
        const char* name = (e->capabilities & CAP_DESCRIBED) != 0 ? e->description : e->short_name;
        const auto seed = static_cast<unsigned long>(s->seed);
        const auto key = static_cast<unsigned long>(s->key);
        if (s->key != 0) {
            zrngmsg(kJournalSeverityNote, rng_id::kMethodNoteSeedKey,
                    {MsgArg(name), MsgArg(seed), MsgArg(seed), MsgArg(key), MsgArg(key)});
        } else if (s->seed != 0) {
            zrngmsg(kJournalSeverityNote, rng_id::kMethodNoteSeed, {MsgArg(name), MsgArg(seed), MsgArg(seed)});
        } else {
            zrngmsg(kJournalSeverityNote, rng_id::kMethodNote, {MsgArg(name)});
        }
    }

    zrand_rewind(s);
    s->seed_used = s->seed;
    s->seed_hash = e->seed_bits > 32 ? fmix64(s->seed) : fmix32(narrow_seed(s->seed));
    return s->status;
}

std::uint32_t zrand_rewind(RandomStream* s) {
    if (s == nullptr) return kStatusNullStream;
    zrand_check(s, 0);
    const RngEngine* e = s->engine;
    const RngSlots& slot = e->slots;
    const bool narrow = e->seed_bits <= 32;
    void* state = s->state;
    if (takes_seeds(e)) {
        if (narrow) {
            if (slot.seed_32 != nullptr) slot.seed_32(state, narrow_seed(s->seed));
        } else if (slot.seed_64 != nullptr) {
            slot.seed_64(state, s->seed);
        }
    }
    if (takes_threads(e)) {
        if (narrow) {
            if (slot.thread_32 != nullptr) slot.thread_32(state, static_cast<std::uint32_t>(s->thread));
            if (takes_keys(e) && slot.key_32 != nullptr) slot.key_32(state, static_cast<std::uint32_t>(s->key));
        } else {
            if (slot.thread_64 != nullptr) slot.thread_64(state, s->thread);
            if (takes_keys(e) && slot.key_64 != nullptr) slot.key_64(state, s->key);
        }
    } else if (takes_keys(e)) {
        if (narrow) {
            if (s->key >= 1024) key_too_large(s, s->key, 1023);
            const std::uint64_t packed = (s->key << 21) | s->thread;
            if (slot.key_32 != nullptr) slot.key_32(state, static_cast<std::uint32_t>(packed));
        } else {
            if (s->key >= (std::uint64_t{1} << 20)) key_too_large(s, s->key, 1048575);
            const std::uint64_t packed = (s->key << 43) | s->thread;
            if (slot.key_64 != nullptr) slot.key_64(state, packed);
        }
    }
    clear_caches(s);
    s->rewound = 1;
    return s->status;
}

std::uint32_t zrand_crude(RandomStream* s) {
    if (s == nullptr) return kStatusNullStream;
    const std::uint32_t status = zrand_init(s);
    if (s->engine->slots.double_crude != nullptr) s->uniform = s->engine->slots.double_crude;
    return status;
}

std::uint32_t zrand_seed(std::uint64_t seed, RandomStream* s) {
    if (s == nullptr) return kStatusNullStream;
    s->seed = seed;
    s->key = 0;
    s->seed_double = 0;
    s->key_double = 0;
    return zrand_init(s);
}

RandomStream* zrand_alloc_orv(std::int64_t seed, std::int64_t key) {
    HostPool* pool = v_global_gcb_anchor != nullptr ? host().taskPool : nullptr;
    if (pool == nullptr) return nullptr;
    auto* s = static_cast<RandomStream*>(vmalcp_handler(pool, sizeof(RandomStream), 0x2006));
    if (s == nullptr) return nullptr;
    link_storage(s);
    s->seed = static_cast<std::uint64_t>(seed);
    s->key = static_cast<std::uint64_t>(key);
    zrand_crude(s);
    return s;
}

RandomStream* zrndalo(std::int64_t seed) {
    RandomStream* s = zrand_alloc_orv(seed, 0);
    if (s != nullptr) zrand_macros(0, s);
    return s;
}

void zrand_macros(std::int32_t scope, RandomStream* s) {
    if (s == nullptr) return;
    if (scope == 0) scope = kDefaultMacroScope;
    void* anchor = xalanch();
    char text[32];
    std::snprintf(text, sizeof text, "%20lld", static_cast<long long>(s->seed));
    xjsympc(anchor, "SYSRANDOM", 9, text, 20, scope, 0);
    std::snprintf(text, sizeof text, "%20lld", static_cast<long long>(s->seed_hash));
    xjsympc(anchor, "SYSRANEND", 9, text, 20, scope, 0);
}

void zrndfre(RandomStream* s) {
    if (s == nullptr) return;
    HostPool* pool = host().taskPool;
    if (pool != nullptr) vmfree_handler(pool, s, 0, 4);
}

void tvgrane(RandomStream*) {}

RandomStream* zrand_alloc_jq(RngAllocator* allocator) {
    if (allocator == nullptr) return nullptr;
    auto* s = static_cast<RandomStream*>(allocator->allocate(allocator, sizeof(RandomStream), 0x80000000u));
    if (s == nullptr) return nullptr;
    std::memset(s, 0, sizeof *s);
    s->status = rng_id::kNotInitialised;
    s->rewound = 0;
    link_storage(s);
    return s;
}

std::uint32_t zrand_clone(RandomStream* c, std::uint64_t key, const RandomStream* source) {
    if (c == nullptr || source == nullptr) return kStatusNullStream;
    std::memcpy(c->method_label, source->method_label, sizeof c->method_label);
    c->seed = source->seed;
    c->thread = source->thread;
    c->state_size = source->state_size;
    c->engine = source->engine;
    c->uniform = source->uniform;
    c->journal = source->journal;
    c->guard_head = source->guard_head;
    c->guard_tail = source->guard_tail;
    c->key = key;
    c->count = 1;
    // The clone lives on its source's descriptor: marking the method as
    // chosen keeps a later initialisation from refilling that descriptor.
    c->method_name = source->engine->short_name;
    c->status = 0;
    c->status = zrand_rewind(c);
    return c->status;
}

RandomStream* zrand_clone_orv(HostPool* pool, std::uint64_t key, const RandomStream* source) {
    if (source == nullptr) return nullptr;
    if (pool == nullptr) pool = host().taskPool;
    if (pool == nullptr) return nullptr;
    auto* c = static_cast<RandomStream*>(vmalcp_handler(pool, kStreamCloneBytes, 0x2006));
    if (c == nullptr) return nullptr;
    void* state = vmalcp_handler(pool, source->state_size > 0 ? source->state_size : 8, 0x2006);
    if (state == nullptr) {
        vmfree_handler(pool, c, 0, 4);
        return nullptr;
    }
    c->state = state;
    zrand_clone(c, key, source);
    return c;
}

RandomStream* zrand_clone_jq(RngAllocator* allocator, std::uint64_t key, const RandomStream* source) {
    if (allocator == nullptr || source == nullptr) return nullptr;
    auto* c = static_cast<RandomStream*>(allocator->allocate(allocator, kStreamCloneBytes, 0x80000000u));
    if (c == nullptr) return nullptr;
    std::memset(c, 0, kStreamCloneBytes);
    void* state = allocator->allocate(allocator, source->state_size > 0 ? source->state_size : 8, 0x80000000u);
    if (state == nullptr) {
        allocator->release(allocator, c);
        return nullptr;
    }
    std::memset(state, 0, source->state_size > 0 ? source->state_size : 8);
    c->state = state;
    zrand_clone(c, key, source);
    return c;
}

std::int32_t zrndsp() { return 0; }
std::int32_t zrndIsMT32() { return 0; }

}  // namespace tavro
