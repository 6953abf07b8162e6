// Type 3 hypothesis rows of a model effect from the estimable-function
// basis: the rows of the basis, freed of every effect that does not contain
// the effect, and orthogonal to the effects that do.
#pragma once

#include <cstdint>

#include "design/contrast_rows.h"
#include "design/estimable_basis.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro {

inline constexpr std::int32_t kType2Rows = 2;
inline constexpr std::int32_t kType3Rows = 3;
// Modes of zss.
inline constexpr std::int32_t kEliminate = 0;
inline constexpr std::int32_t kOrthogonalize = 3;
// Workers are considered from this order on, and a pivot row is handed to
// them only while at least this many rows are active.
inline constexpr std::int32_t kOrthoThreshold = 300;

struct HypothesisEffect;
struct HypothesisModel;
struct OrthoPool;

// The routines of the abstract model, registered as host-callable handles
// (a handle is called as the routine itself).
using HypothesisActiveFn = std::int32_t* (*)(HypothesisModel* model);
using HypothesisZetaFn = double (*)(HypothesisModel* model);
using HypothesisNumberFn = std::int32_t (*)(HypothesisModel* model, std::int32_t what);
using HypothesisCompareFn = std::int32_t (*)(HypothesisModel* model, std::int32_t i, std::int32_t j);
using EffectNumberFn = std::int32_t (*)(HypothesisEffect* entry, std::int32_t what);
using EffectNameFn = const char* (*)(HypothesisEffect* entry);

// One model effect as zss sees it.
struct HypothesisEffect {
    EffectNumberFn numberOf;  // (entry, what): 0 its columnCount, 1 its firstColumn
    EffectNameFn nameOf;      // (entry): its name
    ModelEffect* effect;
};

// The abstract model of zss: routines registered as host-callable handles,
// the basis rows and one entry per effect.
struct HypothesisModel {
    HypothesisActiveFn active;  // (model): the active-row flags
    HypothesisZetaFn zeta;      // (model): the zero threshold
    EstimableBasis* basisRecord;
    double** rows;  // p pointers into the working basis
    HypothesisEffect* effectEntries;
    HypothesisNumberFn numberOf;  // (model, what): 0 effects, 1 columns
    HypothesisNumberFn option;    // (model, 2): the model has no intercept
    HypothesisCompareFn compare;  // (model, i, j): relation of effect i to effect j
    ModelSpec* spec;
    OrthoPool* pool;  // null: serial work
};

// One worker's range of the active-row list.
struct OrthoItem {
    std::int32_t first;
    std::int32_t end;
    OrthoPool* block;
};

// The worker pool of the orthogonalization and the block its workers read.
struct OrthoPool {
    PuddlePool puddle;
    std::int32_t threadCount;
    std::int32_t threshold;
    std::uint8_t force;  // use the workers whatever the order
    double zeta;
    double pivotNorm;
    const double* pivotRow;
    double** rows;
    std::int32_t order;
    std::int32_t* activeList;
    std::int32_t* activeFlags;
    OrthoItem* items;
};

// Mode 3: the Type 3 rows of effect effectIndex from the working halves of
// the basis (which it changes; restore them before the next call). Mode 2:
// the Type 2 rows from the record's swept cross products; effect index -1
// prepares the work fields and effectCount releases them (both null).
ContrastRows* zlevss(std::int32_t mode, std::int32_t effectIndex, EstimableBasis* basis, HostPool* pool);
// The Type 2 rows of zlevss (mode 2).
ContrastRows* type2_rows(std::int32_t effectIndex, EstimableBasis* basis, HostPool* pool);
// The relation of effect i to effect j (codes of zlevefc), through the
// containment cache of the effect information of i, else of j, when there
// is one; a relation computed afresh is cached for both orders.
std::int32_t cached_relation(const ModelSpec* spec, std::int32_t i, std::int32_t j);

// Mode 0 eliminates the effects that do not contain effect F, mode 3
// orthogonalizes F's rows against the rest; other modes do nothing.
void zss(std::int32_t mode, HypothesisModel* model, std::int32_t effectIndex);

// The worker pool of mode 3: start (0 on success), update every active row
// against the block's pivot row, end.
// Starts the worker pool over the p rows; 0 on success.
std::int32_t orthopudi(OrthoPool* pool, std::int32_t* activeFlags, std::int32_t p, double** rows, double zeta);
// Orthogonalizes every active row against the pivot row, split among the workers when there are enough.
void orthodispatch(OrthoPool* pool);
// Orthogonalizes the item's share of the active rows against the pivot row.
void orthoblock(OrthoItem* item);
// The workers' entry: runs orthoblock on its item.
void orthocb(void* handle, void* item);
// row -= t pivot with t = (pivot . row) / norm (norm = pivot . pivot), when
// |t| is above zeta.
void orthoupdate(const double* pivot, double norm, double* row, std::int32_t p, double zeta);
// Ends the worker pool and frees its lists.
void orthopudt(OrthoPool* pool);

}  // namespace tavro
