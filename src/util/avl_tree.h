// Intrusive threaded AVL trees. Every record begins with an AvlNode; the key
// lies at a caller-given offset inside the record. A link with its low bit
// set is a thread to the in-order neighbour (the word 1 when there is none),
// so walking needs no stack. Nothing here allocates or locks.
#pragma once

#include <cstdint>

namespace tavro {

struct AvlNode {
    std::uintptr_t left;   // child, or thread to the predecessor (low bit set)
    std::uintptr_t right;  // child, or thread to the successor (low bit set)
    std::int16_t balance;  // height of the right subtree minus the left, -1..1
};

// Integer keys (signed 32-bit at keyOffset).
// Inserts the node; returns the node that holds its key (the given node when the key was new).
AvlNode* zavl_add_int(AvlNode** rootCell, AvlNode* node, std::int32_t keyOffset);
// The node with the key; null when none.
AvlNode* zavl_find_int(AvlNode* root, const std::int32_t* key, std::int32_t keyOffset);
// Unlinks the node with the key and returns it; null when none.
AvlNode* zavl_rem_int(AvlNode** rootCell, const std::int32_t* key, std::int32_t keyOffset);

// Byte-string keys of keyLength bytes (unsigned, first difference decides).
// Inserts the node; returns the node that holds its key (the given node when the key was new).
AvlNode* zavl_add_chra(AvlNode** rootCell, AvlNode* node, std::int32_t keyOffset, std::int32_t keyLength);
// The node with the key; null when none.
AvlNode* zavl_find_chra(AvlNode* root, const void* key, std::int32_t keyOffset, std::int32_t keyLength);
// Unlinks the node with the key and returns it; null when none.
AvlNode* zavl_rem_chra(AvlNode** rootCell, const void* key, std::int32_t keyOffset, std::int32_t keyLength);

// Keys of four-byte characters: the byte-string order over their bytes.
// Inserts the node; returns the node that holds its key (the given node when the key was new).
AvlNode* zavl_add_tchra(AvlNode** rootCell, AvlNode* node, std::int32_t keyOffset, std::int32_t keyLength);
// The node with the key; null when none.
AvlNode* zavl_find_tchra(AvlNode* root, const void* key, std::int32_t keyOffset, std::int32_t keyLength);
// Unlinks the node with the key and returns it; null when none.
AvlNode* zavl_rem_tchra(AvlNode** rootCell, const void* key, std::int32_t keyOffset, std::int32_t keyLength);

// Keys compared by the caller: cmp(context, node) is negative, zero or
// positive as the sought key sorts before, with or after the node's. Insert
// returns the node that holds the key (the given node when it was new).
using AvlCompareFn = std::int32_t (*)(const void* context, const AvlNode* node);
// Inserts the node at the place that cmp finds.
AvlNode* zavl_add_cmp(AvlNode** rootCell, AvlNode* node, AvlCompareFn cmp, const void* context);
// The node whose key cmp matches; null when none.
AvlNode* zavl_find_cmp(AvlNode* root, AvlCompareFn cmp, const void* context);

// In-order cursor; null at either end and for a null argument.
// The first node in key order.
AvlNode* zavl_first_node(AvlNode* root);
// The last node in key order.
AvlNode* zavl_last_node(AvlNode* root);
// The node after this one in key order.
AvlNode* zavl_next_node(AvlNode* node);
// The node before this one in key order.
AvlNode* zavl_prev_node(AvlNode* node);

// Turns the tree into a doubly linked list of threads in key order and
// returns its first node; the root cell is no longer a tree afterwards.
AvlNode* zavl2list(AvlNode* root);

}  // namespace tavro
