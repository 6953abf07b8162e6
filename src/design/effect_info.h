// Effect information and containment: whether the design columns of one
// model effect lie in the column space of another.
//
// Relation codes of every comparison here: 0 the two effects span the same
// columns, -1 the first lies in the second, 1 the second lies in the first,
// 999 neither (the codes of zlstcmp: kListsEqual, kFirstInSecond,
// kSecondInFirst, kListsUnrelated).
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "host/anchor.h"

namespace tavro {

// A containment cache entry not yet computed.
inline constexpr std::int32_t kContainmentUnknown = -99;

// The effect information of a model with constructed effects, shared by
// every model effect that has constructed components: a private copy of a
// packed symmetric matrix over the design columns (lower triangle by rows,
// of order `order`), and per pair of model effects the cached relation of
// zlevefc (kContainmentUnknown until computed).
struct EffectInfo {
    double* crossProducts;
    std::int32_t** containment;  // effectCount rows of effectCount entries
    HostPool* pool;  // the pool of the record and its arrays
    std::int32_t order;  // of crossProducts; columns beyond it cannot be compared
};

// Builds the effect information from the packed matrix of the given order
// and hangs it on every model effect with constructed components that has
// none; with withInverse also the inverse level maps. A null pool means the
// host's default pool. 0 on success, 1 when an allocation fails, the order
// is 0 or the inverse maps fail (the effects then stay without it).
std::int32_t zlevefi(ModelSpec* spec, const double* matrix, std::int32_t order, std::int32_t withInverse,
                     HostPool* pool);

// The inverse level maps of the MULTIMEMBER and COLLECTION records
// (memberInverse, collectionInverse). 0, or 1 when a record has no CLASS
// variable or column to map or an allocation fails.
std::int32_t zlevMapEftLevInverse(HostPool* pool, ModelSpec* spec);

// Releases the inverse maps to pool; with a null pool to the pool of the
// first effect information found (nothing when there is none).
void zleveftmap(HostPool* pool, ModelSpec* spec);

// Releases the effect information and the inverse maps; every effectInfo
// becomes null. Returns the number of model effects.
std::int32_t zleveft(ModelSpec* spec);

// The relation of two model effects of one model (codes above).
std::int32_t zlevefc(const ModelEffect* a, const ModelEffect* b);

// The numeric containment test over the effect information's matrix: 1 when
// y's columns lie in the span of x's and y has another number of columns, 0
// when they lie in it with as many columns, 999 otherwise or without info.
std::int32_t EFTContain(const ModelEffect* x, const ModelEffect* y, const EffectInfo* info);

}  // namespace tavro
