// Host and kernel statuses are 32-bit words: negative means failure; bits 0
// to 10 hold a number and bits 11 to 21 a facility.
#pragma once

#include <cstdint>

namespace tavro {

using HostStatus = std::int32_t;

constexpr std::int32_t status_number(std::uint32_t status) { return static_cast<std::int32_t>(status & 0x7FFu); }
constexpr std::int32_t status_facility(std::uint32_t status) { return static_cast<std::int32_t>((status >> 11) & 0x7FFu); }
constexpr bool status_failed(std::int32_t status) { return status < 0; }

// No class of an object's chain has a method with the key asked for.
inline constexpr std::uint32_t kStatusNoMethod = 0x80008001u;
// The one output-system failure that callers may carry on after.
inline constexpr std::uint32_t kStatusBenignOutput = 0x8001f835u;
// No kernel task can be found for a wait.
inline constexpr std::uint32_t kStatusNoTask = 0x803fc009u;

// Exit codes of a step.
inline constexpr int kExitWarning = 4;
inline constexpr int kExitGroupUnfit = 108;
inline constexpr int kExitImproperPosterior = 112;
inline constexpr int kExitDataProblem = 116;
inline constexpr int kExitOutputSystem = 120;
inline constexpr int kExitNotUsable = 1008;
inline constexpr int kExitSetup = 1012;
inline constexpr int kExitMemory = 1016;
inline constexpr int kExitFile = 1020;
inline constexpr int kExitFatalUser = 2000;
inline constexpr int kExitRefused = 3000;

// The second argument of the step exit after the driver's last BY group:
// the step ran to its end, whatever its groups' codes.
inline constexpr std::int32_t kExitAfterLastGroup = 1;

}  // namespace tavro
