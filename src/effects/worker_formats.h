// Formats of CLASS variables for level-collection workers: every worker has
// its own format object per variable, so it formats stored values without
// the calling thread.
#pragma once

#include <cstdint>

#include "host/data_set.h"
#include "host/kernel.h"

namespace tavro {

struct FormatPool;

// One worker's formatting state: the value to format (number, or character
// value with its length) and the formatted text with its length.
struct FormatEntry {
    char* text;  // longestFormatted bytes, after the character value's block
    std::int64_t length;
    double number;
    char* characters;  // longestStored bytes and a terminating zero
    std::int32_t characterLength;
    HostFormat** variableFormats;  // per CLASS variable, this worker's own
    FormatPool* owner;
};

struct FormatPool {
    std::int64_t encoding;
    std::int32_t workerCount;
    std::int32_t variableCount;
    std::int32_t longestFormatted;
    std::int32_t longestStored;
    std::int32_t* types;         // 1 numeric, 2 character
    std::int32_t* widths;        // formatted width
    std::int32_t* formatWidths;  // width of the attached format
    std::int32_t* decimals;
    std::int32_t* variableNumbers;
    DataSet* dataSet;
    PoolAllocator* pool;
    KernelFormatExtension* extension;
    KernelLocale* locale;
    FormatEntry* entries;  // one per worker
    KernelFormatContext* context;
};

// Statuses of zorvfmt.
inline constexpr std::int32_t kFormatPoolMade = 0;
inline constexpr std::int32_t kFormatPoolNoObject = 1;
inline constexpr std::int32_t kFormatPoolBadArguments = 2;
inline constexpr std::int32_t kFormatPoolNoEncoding = 3;

// Loads, for every worker, its own format of each variable. formatWidthOption:
// -1 the attached format's width (12 for an unformatted number, the length
// for a text), -2 the format's width field, 0 means 16, else the value.
// Returns the pool with status 0, or null with status 1 to 3.
FormatPool* zorvfmt(DataSet* dataSet, const std::int32_t* variableNumbers, std::int32_t count, std::int32_t workers,
                    std::int32_t* statusCell, std::int32_t formatWidthOption);
// Formats the entry's value with variable i's format: 0 success, 1 no pool,
// 2 i out of range, 3 nothing formatted, 4 the result did not convert.
std::int32_t JQFormatToORV(FormatEntry* entry, std::int32_t i);
// Releases the pool held in the cell, re-attaches the variables' formats and
// empties the cell.
void zorvftrm(FormatPool** poolCell);

}  // namespace tavro
