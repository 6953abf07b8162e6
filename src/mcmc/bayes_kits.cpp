// Loading the host's Bayesian kits (bayes_kits.h).
#include "mcmc/bayes_kits.h"

#include "host/kernel.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

// The kernel's names of the kits, in 32-bit characters, by BayesKit.
constexpr char32_t kSamplerName[] = U"jqbsamp";
constexpr char32_t kRowStoreName[] = U"jqrec";
constexpr char32_t kStatisticsName[] = U"jqbstat";

// Sampler leaves the switch and shares the final return, so a value outside the enumerators also
// gets the sampler's name. bayes_kit_name has the same shape; the two must agree, or the message
// would name another kit than the one asked for.
const char32_t* wide_name(BayesKit kit) {
    switch (kit) {
    case BayesKit::RowStore:
        return kRowStoreName;
    case BayesKit::Statistics:
        return kStatisticsName;
    case BayesKit::Sampler:
        break;
    }
    return kSamplerName;
}

// Counts characters without the terminator, the length the kernel is given beside each name.
std::int32_t name_length(const char32_t* name) {
    std::int32_t n = 0;
    while (name[n] != U'\0') ++n;
    return n;
}

// Each loader hands over a BayesKitExtension made with new as void*. require_bayes_kit casts back
// to exactly that type and release_bayes_kit deletes it, so a loader must not return another type
// or other storage.
void* load_sampler() { return new BayesKitExtension{BayesKit::Sampler}; }
void* load_row_store() { return new BayesKitExtension{BayesKit::RowStore}; }
void* load_statistics() { return new BayesKitExtension{BayesKit::Statistics}; }

}  // namespace

void provide_bayes_kits(KernelHandle* kernel) {
    if (kernel == nullptr || kernel->jqExtensionProvide == nullptr) return;
    kernel->jqExtensionProvide(kSamplerName, name_length(kSamplerName), &load_sampler);
    kernel->jqExtensionProvide(kRowStoreName, name_length(kRowStoreName), &load_row_store);
    kernel->jqExtensionProvide(kStatisticsName, name_length(kStatisticsName), &load_statistics);
}

const char* bayes_kit_name(BayesKit kit) {
    switch (kit) {
    case BayesKit::RowStore:
        return "jqrec";
    case BayesKit::Statistics:
        return "jqbstat";
    case BayesKit::Sampler:
        break;
    }
    return "jqbsamp";
}

BayesKitExtension* require_bayes_kit(BayesKit kit) {
    const char32_t* name = wide_name(kit);
    // A null handle counts as a kit that did not load.
    void* loaded = Exported_JQHandle != nullptr ? Exported_JQHandle->jqExtensionLoad(name, name_length(name), 0) : nullptr;
    if (loaded == nullptr) {
        xpmlog(msg::kBayesKitNotLoaded, {MsgArg(bayes_kit_name(kit))});
        // The step must end here, since the return below would otherwise hand out null.
        xexit(kExitSetup, 0);
    }
    return static_cast<BayesKitExtension*>(loaded);
}

void release_bayes_kit(BayesKitExtension* extension) { delete extension; }

HeldBayesKit hold_bayes_kit(BayesKit kit) { return HeldBayesKit(require_bayes_kit(kit)); }

}  // namespace tavro
