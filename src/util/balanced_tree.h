// Balanced trees in the host's tree format (insert-or-find, search, an
// in-order walk whose state lives in the root, the flattening into a list)
// and the sort bridge that runs the host sort over module routines.
#pragma once

#include <cstdint>

#include "host/anchor.h"

namespace tavro {

// The header of every record of such a tree; the caller's fields follow.
struct TreeRecord {
    TreeRecord* left;
    TreeRecord* right;
    std::int16_t balance;  // -1..1; 17 on the root while a walk runs
};

inline constexpr std::int16_t kTreeWalkMark = 17;
inline constexpr int kTreeWalkDepth = 960;

// (record sought or inserted, record of the tree, key length, key offset):
// negative, zero or positive as the first sorts before, with or after.
using TreeCompareFn = std::int32_t (*)(const void* a, const void* b, std::int32_t keyLength, std::int32_t keyOffset);

// Inserts the record, or returns the tree's record with an equal key. With
// no compare routine a positive key length compares bytes and a negative
// one compares doubles. An inconsistent compare routine is an internal
// error that ends the step.
TreeRecord* ztrebdf(TreeRecord** rootCell, TreeRecord* record, std::int32_t keyLength, std::int32_t keyOffset,
                    TreeCompareFn compare);
// The tree's record equal to the given one, or null.
TreeRecord* ztrefdf(TreeRecord** rootCell, const void* record, std::int32_t keyLength, std::int32_t keyOffset,
                    TreeCompareFn compare);
// Compares length bytes at offset (unsigned bytes).
std::int32_t ztrecc(const void* a, const void* b, std::int32_t length, std::int32_t offset);

// The next record of the tree in key order, starting a walk when none runs;
// null when the walk is over (the root is then restored) or the root is
// null.
TreeRecord* ztreord(TreeRecord* root);
// Ends a walk early: restores the root and frees the walk block, returning
// the release's result; without a walk returns the root's balance.
std::int64_t ztreofx(TreeRecord* root);

// Turns the tree into a list in key order, linked through the records' left
// field (null at the end); the cell receives the first record.
void ztrelst(TreeRecord** rootCell);

// ---- the sort bridge

// Runs the host sort over the request, making its routines host-callable
// for the duration; 0 on success, else the sort's status.
std::int32_t zsort(SortRequest* request);
// Called by the host through the init handle: runs the caller's init
// routine, then makes the record routines host-callable.
std::int32_t init_wrapper(SortParameters* block, void* argument);

}  // namespace tavro
