// Default seeds (seed 0 asks for one), seeds given as doubles, and the
// processor's hardware generator.
#pragma once

#include <cstdint>

namespace tavro {

// The default 31-bit seed: the "jqbug.RNGSEED" override, else RDRAND, else
// the clock; never 0 and never 2^31 - 1 (an override is returned as given).
std::int32_t zrngi31();
// The default 64-bit seed: the override, else two RDRAND values, else the
// clock; at most 53 bits unless it is at most 2048; never 0.
std::uint64_t zrngi64();
// Clock seeds; zrngt32 is never 0.
std::uint32_t zrngt32();
std::uint64_t zrngt64();
// The integer seed (as a double) for a seed given as the double x.
double zrngd2i(std::uint64_t max_seed, double x);

// 1 when the processor executes RDRAND.
std::int32_t IsRdRandAvailable();
// A hardware random value; 0 when the processor reports failure on every
// one of kRdRandTries attempts (or has no RDRAND).
std::uint32_t RdRand32();
std::uint32_t RdRand16();
double RdRandDb();
inline constexpr int kRdRandTries = 100;

}  // namespace tavro
