// Atomic words, the locked-pop stack, kernel waits, clock readings and the
// integer bounds.
#pragma once

#include <cstdint>

#include "host/kernel.h"

extern "C" {
// Seconds of the last clock reading (bkztod), for detecting time jumps.
extern std::int64_t bkz_lasttime;
}

namespace tavro {

// ---- atomic words (each read-modify-write is a full barrier)

// Stores the first value of an atomic word; 0.
std::int32_t jqAtomicInit(std::int64_t* cell, std::int64_t value);
// Clears an atomic word that is no longer used; 0.
std::int32_t jqAtomicDestroy(std::int64_t* cell);
// 1 and the new value stored when the cell held expected, else 0.
std::int32_t jqAtomicSet(std::int64_t* cell, std::int64_t expected, std::int64_t value);
// Each returns the cell's new value.
// Adds n to the cell.
std::int64_t jqAtomicAdd(std::int64_t* cell, std::int64_t n);
// Keeps the cell's bits that are in mask.
std::int64_t jqAtomicAnd(std::int64_t* cell, std::int64_t mask);
// Sets the mask's bits in the cell.
std::int64_t jqAtomicOr(std::int64_t* cell, std::int64_t mask);

// ---- the locked-pop stack
//
// head holds the top node's address (0 when empty); its low bit is the pop
// lock. Nodes are at least 2-byte aligned and carry the link word at
// linkOffset bytes.

// Pushes the node onto the stack.
void jqAStackPush(std::uintptr_t* head, void* node, std::int64_t linkOffset);
// The top node, or null for an empty stack.
void* jqAStackPop(std::uintptr_t* head, std::int64_t linkOffset);

// ---- kernel waits

// Waits through the task's wait operation (the calling thread's task when
// task is null or the kernel handle); 0x803fc009 when no task is found.
std::int32_t jqWait(KernelTask* task, std::int32_t count, KernelEvent** events, std::int32_t* result,
                    std::uint8_t flag, std::int32_t value);

// ---- clocks

// Local time of day; the seconds carry the microseconds.
std::int32_t jqztime(std::int32_t* hour, std::int32_t* minute, double* seconds);
// Writes "[hh:mm:ss] " and a NUL into at least 12 bytes.
void bkzGetLogTime(char* buffer);
// Copies source to target (four-byte text), after the same stamp when flags
// has 0x20000 and not 0x200000.
void bkzAddTimeT(const char32_t* source, char32_t* target, void* unused, std::uint32_t flags);
// Seconds since the epoch with the microseconds as the fraction.
double bkztod();
// (seconds since the epoch AND mask) * 1e6 + microseconds.
std::int64_t jqzTimeUsec(std::int64_t mask);

// ---- integer bounds

std::int32_t max(std::int32_t a, std::int32_t b);
std::int32_t min(std::int32_t a, std::int32_t b);
std::int64_t lmax(std::int64_t a, std::int64_t b);
std::int64_t lmin(std::int64_t a, std::int64_t b);

}  // namespace tavro
