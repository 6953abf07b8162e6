// The method catalogue: a method name (or the host setting
// "OSENV.QOB_RNG_METHOD", or the default MTHYBRID) chooses the engine whose
// filler fills a descriptor.
#pragma once

#include <cstdint>

#include "rng/engine.h"

namespace tavro {

// Flag value of zrngmeth: the name is in 32-bit characters.
inline constexpr std::uint64_t kRngWideName = 1;

// Fills engine for the method named by name (length -1: terminated; a null
// name has length 0); returns 0, 0x8c7fe80b (name not recognised, MTHYBRID
// filled) or 0x8c7fe80c (RDRAND without the instruction, MTHYBRID filled).
std::uint32_t zrngmeth(const void* name, std::int64_t length, RngEngine* engine, std::uint64_t flags);

using RngFiller = void (*)(RngEngine* engine, std::uint64_t flags);

// A method name or alias and the filler it selects.
struct RngMethodName {
    const char* name;
    RngFiller filler;
};
// Every method name and alias that zrngmeth accepts.
const RngMethodName* rng_method_names(std::size_t* count);

}  // namespace tavro
