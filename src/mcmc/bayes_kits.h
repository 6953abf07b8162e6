// Loading the host's Bayesian kits by name through the kernel handle: the
// sampler ("jqbsamp", mcmc/frailty_sampler.h), the row store ("jqrec",
// mcmc/row_store.h) and the statistics kit ("jqbstat",
// mcmc/statistics_kit.h). The module carries their code and hands their
// loaders to the kernel when it is loaded (provide_bayes_kits); a kit is
// used only once the kernel has answered its name, and one the kernel does
// not answer ends the step with a message naming it.
#pragma once

#include <cstdint>
#include <memory>

namespace tavro {

struct KernelHandle;

enum class BayesKit : std::int32_t { Sampler = 0, RowStore = 1, Statistics = 2 };

// The extension object of a loaded kit; release_bayes_kit gives it back.
struct BayesKitExtension {
    BayesKit kind;
};

// Hands the kits' loaders to the kernel (nothing for a null handle).
void provide_bayes_kits(KernelHandle* kernel);

// The kit's name as the kernel knows it ("jqbsamp", "jqrec", "jqbstat").
const char* bayes_kit_name(BayesKit kit);

// Loads the kit through Exported_JQHandle. When the kernel does not answer
// its name, writes the message naming the kit and ends the step: the
// analysis cannot go on without it.
BayesKitExtension* require_bayes_kit(BayesKit kit);

// Releases a loaded kit (nothing for null).
void release_bayes_kit(BayesKitExtension* extension);

// A loaded kit, released when its holder goes, on every way out of the
// holder's scope (an early end, an exception).
struct BayesKitRelease {
    void operator()(BayesKitExtension* extension) const { release_bayes_kit(extension); }
};
using HeldBayesKit = std::unique_ptr<BayesKitExtension, BayesKitRelease>;

// Loads the kit as require_bayes_kit does, held.
HeldBayesKit hold_bayes_kit(BayesKit kit);

}  // namespace tavro
