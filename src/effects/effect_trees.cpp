// Tree mode of the effect parser: for statements with very many variables,
// balanced trees replace the linear searches of the effect chain, of the
// filed effects and of parser lists 1 and 2. Nodes come from the state's
// two small-block pools.
#include <cstddef>

#include "effects/effect_parser.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Variable number (key) to position (value), or term element (key) to
// variable number (value).
struct IndexNode {
    // The link is the first member, so an AvlNode pointer handed back by the tree code can be cast
    // to the IndexNode around it.
    AvlNode node;
    std::int32_t key;
    std::int32_t value;
};
constexpr std::int32_t kIndexKey = offsetof(IndexNode, key);

// Keyed by the record's address, not its content: two equal effects at different addresses are two
// entries.
struct FiledNode {
    AvlNode node;
    EffectRecord* effect;
};
constexpr std::int32_t kFiledKey = offsetof(FiledNode, effect);

struct EffectProbe {
    const EffectRecord* effect;
    bool contrast;
};

// The contrast flag travels in the probe because the tree code passes a comparison only its
// context and a node.
std::int32_t compare_effect(const void* context, const AvlNode* node) {
    const auto* probe = static_cast<const EffectProbe*>(context);
    return EqualEffects(probe->effect, reinterpret_cast<const EffectTreeNode*>(node)->effect, probe->contrast);
}

AvlNode** index_root(std::int32_t listNumber) {
    EffectParseState* st = effect_state();
    return listNumber == kParseListAnalysis ? &st->defaultIndex : &st->classIndex;
}

// Adds (key, value) to a tree from a pool; an equal key keeps its first node.
void add_index_node(AvlNode** root, HostPool* pool, std::int32_t key, std::int32_t value) {
    auto* node = pool_new<IndexNode>(pool, 1, 0x3006);
    node->key = key;
    node->value = value;
    // The add returns the node that holds the key; when that is an older one, the new node was not
    // linked and goes back to its pool.
    if (zavl_add_int(root, &node->node, kIndexKey) != &node->node) vmfree_handler(pool, node, -1, 4);
}

}  // namespace

EffectTreeNode* zeff_find_ef(AvlNode* root, const EffectRecord* probe, bool contrast) {
    const EffectProbe p{probe, contrast};
    return reinterpret_cast<EffectTreeNode*>(zavl_find_cmp(root, &compare_effect, &p));
}

EffectTreeNode* zeff_add_ef(AvlNode** treeCell, EffectTreeNode* node, bool contrast) {
    const EffectProbe p{node->effect, contrast};
    return reinterpret_cast<EffectTreeNode*>(zavl_add_cmp(treeCell, &node->node, &compare_effect, &p));
}

EffectTreeNode* new_tree_node(EffectRecord* effect) {
    auto* node = pool_new<EffectTreeNode>(effect_state()->treePool, 1, 0x3006);
    node->effect = effect;
    return node;
}

// Builds the tree from the list on first use. For a list of 7, 3, 9 the number 3 gives position 1;
// a number not listed gives -1.
std::int32_t indexed_position(std::int32_t listNumber, std::int32_t number) {
    const ParseVariableList* list = parse_list(listNumber);
    if (list == nullptr) return -1;
    AvlNode** root = index_root(listNumber);
    if (*root == nullptr) {
        for (std::int32_t p = 0; p < list->count; ++p) add_index_node(root, effect_state()->treePool, list->items[p], p);
    }
    const auto* node = reinterpret_cast<const IndexNode*>(zavl_find_int(*root, &number, kIndexKey));
    // TruncDfltList can shorten the list, so a position at or past count is stale and treated as
    // absent.
    return node != nullptr && node->value < list->count ? node->value : -1;
}

// Must follow an indexed_position call on the same list: once the root is set, the build from the
// list is skipped and earlier items would stay unindexed.
void index_position(std::int32_t listNumber, std::int32_t number, std::int32_t position) {
    add_index_node(index_root(listNumber), effect_state()->treePool, number, position);
}

void index_term(const EffectRecord* term) {
    EffectParseState* st = effect_state();
    // Only a term of exactly one factor stands for a single variable; interactions are not
    // indexed.
    if (term->continuous.count + term->crossed.count + term->nesting.count != 1) return;
    const bool continuous = term->continuous.count == 1;
    const std::int32_t element = continuous ? term->continuous.elements[0]
                                 : term->crossed.count == 1 ? term->crossed.elements[0]
                                                            : term->nesting.elements[0];
    if (element <= kEffectNameCode) return;
    std::int32_t number = element;
    // A non-negative element is a list position and is translated to its variable number.
    // Program-variable codes, and elements under a factor list, are filed as they are.
    if (element >= 0 && st->factorList == 0) {
        const ParseVariableList* list = parse_list(continuous ? kParseListAnalysis : kParseListClass);
        if (list == nullptr || element >= list->count) return;
        number = list->items[element];
    }
    add_index_node(&st->termIndex, st->termPool, element, number);
}

void forget_indexed_terms(std::int32_t element) {
    EffectParseState* st = effect_state();
    AvlNode** root = index_root(st->listId);
    // Walks the term tree but removes from the list's position tree, so the walk is not disturbed.
    // With numbers 7, 3, 9 and element 1, the terms at 1 and 2 take 3 and 9 out of the index.
    for (AvlNode* n = zavl_first_node(st->termIndex); n != nullptr; n = zavl_next_node(n)) {
        const auto* term = reinterpret_cast<const IndexNode*>(n);
        if (term->key >= element) zavl_rem_int(root, &term->value, kIndexKey);
    }
}

bool filed_in_tree(EffectRecord* effect) {
    // The key is the pointer variable's own bytes, hence the address of effect and its size.
    return zavl_find_chra(effect_state()->filedIndex, &effect, kFiledKey, sizeof effect) != nullptr;
}

void record_filed(EffectRecord* effect) {
    auto* node = pool_new<FiledNode>(effect_state()->treePool, 1, 0x3006);
    node->effect = effect;
    zavl_add_chra(&effect_state()->filedIndex, &node->node, kFiledKey, sizeof effect);
}

}  // namespace tavro
