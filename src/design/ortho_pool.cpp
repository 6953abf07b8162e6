// The worker pool of the Type 3 orthogonalization: each worker updates a
// contiguous range of the active rows against one pivot row that no worker
// writes.
#include <cmath>

#include "design/type3_rows.h"
#include "linalg/dense/vector_kernels.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {
constexpr std::int32_t kCleared = 0x3006;
}  // namespace

std::int32_t orthopudi(OrthoPool* pool, std::int32_t* activeFlags, std::int32_t p, double** rows, double zeta) {
    pool->items = pool_new<OrthoItem>(design_pool(nullptr), pool->threadCount, kCleared);
    pool->activeList = pool_new<std::int32_t>(design_pool(nullptr), p, kCleared);
    pool->zeta = zeta;
    pool->rows = rows;
    pool->order = p;
    pool->activeFlags = activeFlags;
    std::int32_t status = pool->items == nullptr || pool->activeList == nullptr ? kPuddleNoPool : 0;
    if (status == 0) status = zpudi(&pool->puddle, pool->threadCount, 0, &orthocb);
    if (status != 0) {
        orthopudt(pool);
        return status;
    }
    for (std::int32_t t = 0; t < pool->threadCount; ++t) pool->items[t].block = pool;
    return 0;
}

// Lists the active rows; hands ranges of the list to the workers when
// enough rows are active, else updates them on the calling thread.
void orthodispatch(OrthoPool* pool) {
    std::int32_t count = 0;
    for (std::int32_t r = 0; r < pool->order; ++r)
        if (pool->activeFlags[r] != 0) pool->activeList[count++] = r;
    if (count < pool->threshold) {
        OrthoItem whole{0, count, pool};
        orthoblock(&whole);
        return;
    }
    const std::int32_t chunk = count / pool->threadCount;
    for (std::int32_t t = 0; t < pool->threadCount; ++t) {
        OrthoItem* item = &pool->items[t];
        item->first = t * chunk;
        item->end = t + 1 == pool->threadCount ? count : (t + 1) * chunk;
        zpudenq(&pool->puddle, item);
    }
    zpudwt(&pool->puddle);
}

// The update of the listed rows of the item's range.
void orthoblock(OrthoItem* item) {
    const OrthoPool* b = item->block;
    for (std::int32_t k = item->first; k < item->end; ++k)
        orthoupdate(b->pivotRow, b->pivotNorm, b->rows[b->activeList[k]], b->order, b->zeta);
}

void orthoupdate(const double* pivot, double norm, double* row, std::int32_t p, double zeta) {
    const double t = hzinner(pivot, row, p) / norm;
    if (std::fabs(t) > zeta) hzvaxpy(row, row, pivot, p, -t);
}

void orthocb(void*, void* item) { orthoblock(static_cast<OrthoItem*>(item)); }

void orthopudt(OrthoPool* pool) {
    if (pool->activeList != nullptr) vmfree_handler(design_pool(nullptr), pool->activeList, -1, 4);
    if (pool->items != nullptr) vmfree_handler(design_pool(nullptr), pool->items, -1, 4);
    pool->activeList = nullptr;
    pool->items = nullptr;
    if (pool->puddle.extension != nullptr) zpudt(&pool->puddle);
}

}  // namespace tavro
