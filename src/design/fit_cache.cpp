// The result cache of the fit services: a list of {code, value} nodes
// hanging from the fit-service record, each item computed on its first
// request.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "design/fit_services.h"
#include "design/fit_internal.h"
#include "host/services.h"
#include "linalg/dense/vector_kernels.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kCleared = 0x3006;


FitCacheNode* find_node(const FitServices* fs, std::int32_t code) {
    // A node whose value is null still counts as found, so callers must tell an absent item from
    // one that is present but null.
    for (FitCacheNode* node = fs->fitCache; node != nullptr; node = node->next)
        if (node->code == code) return node;
    return nullptr;
}

FitCacheNode* append_node(LevelBlock* lb, std::int32_t code) {
    auto* node = pool_new<FitCacheNode>(fit_pool(lb), 1, kCleared);
    if (node == nullptr) return nullptr;
    node->code = code;
    // Walking the links rather than the nodes lets an empty list and a filled one take the same
    // path. The new node's cleared next pointer ends the list.
    FitCacheNode** tail = &lb->fitServices.fitCache;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return node;
}

void release_value(LevelBlock* lb, std::int32_t code, void* value) {
    if (value == nullptr) return;
    // A basis owns further arrays and needs its own release; the other items are released as one
    // block. Whatever is cached must therefore come from the fit pool.
    if (code == fitcode::kBasis) estimable_basis_free(static_cast<EstimableBasis*>(value), fit_pool(lb));
    else vmfree_handler(fit_pool(lb), value, -1, 4);
}

// Stores value under code, releasing the value it replaces; returns value.
void* store(LevelBlock* lb, std::int32_t code, void* value) {
    FitCacheNode* node = find_node(&lb->fitServices, code);
    if (node == nullptr) node = append_node(lb, code);
    // Without a node the value is handed back uncached, and release_all will not reach it.
    if (node == nullptr) return value;
    // Storing the pointer that is already there must not release it. Storing null releases the old
    // item but keeps the node, so from_service then returns null instead of computing the item
    // again.
    if (node->value != value) release_value(lb, code, node->value);
    node->value = value;
    return value;
}

void release_all(LevelBlock* lb) {
    FitCacheNode* node = lb->fitServices.fitCache;
    while (node != nullptr) {
        // The link is read before the node that holds it is released.
        FitCacheNode* next = node->next;
        release_value(lb, node->code, node->value);
        vmfree_handler(fit_pool(lb), node, -1, 4);
        node = next;
    }
    // With an empty list the next request computes its item anew.
    lb->fitServices.fitCache = nullptr;
}

// The cached item of a service, computed through its handle when absent.
void* from_service(LevelBlock* lb, std::int32_t code, FitServiceFn handle) {
    if (FitCacheNode* node = find_node(&lb->fitServices, code)) return node->value;
    // The node goes in before the handle runs, so a nested request for the same code finds it and
    // gets null instead of calling the handle again. A handle that returns null is likewise not
    // called a second time.
    FitCacheNode* node = append_node(lb, code);
    double* value = handle(lb);
    if (node != nullptr) node->value = value;
    return value;
}

// The pivot tolerances of the design pivots from the unswept diagonal.
void pivot_tolerances(const FitServices* fs, const double* xpx, double* tol) {
    // Must run before the sweep, which overwrites the diagonal. A diagonal of 1000 gives about
    // 1.11e-6, unless the cap is lower. The singular floor is applied after the cap and so wins
    // over it.
    for (std::int32_t i = 0; i < fs->fitColumnCount; ++i) {
        tol[i] = std::min(kSweepCriterion * xpx[zisub(i, i)], kLargestTolerance);
        if ((fs->fitOptions & kFitSingularFloor) != 0) tol[i] = std::max(tol[i], fs->singularFloor);
    }
}

// The basis of code 12, cleared for a new sweep.
EstimableBasis* fresh_basis(LevelBlock* lb) {
    // An existing basis is reused, so pointers to it stay valid. Both halves are zeroed, because
    // the sweep writes only nonzero entries.
    if (FitCacheNode* node = find_node(&lb->fitServices, fitcode::kBasis); node != nullptr && node->value != nullptr) {
        auto* basis = static_cast<EstimableBasis*>(node->value);
        const std::size_t p = static_cast<std::size_t>(basis->spec->columnCount);
        std::memset(basis->basisMatrix, 0, 2 * p * p * sizeof(double));
        std::memset(basis->pivotSwept, 0, 2 * p * sizeof(std::int32_t));
        return basis;
    }
    EstimableBasis* basis = estimable_basis_new(lb->modelSpec, fit_pool(lb));
    store(lb, fitcode::kBasis, basis);
    return basis;
}

// Code 1: the cross products swept on the design pivots, in place (the
// code 0 node becomes code 1) or on a copy; records the basis (code 12).
void sweep_cross_products(LevelBlock* lb) {
    FitServices* fs = &lb->fitServices;
    auto* xpx = static_cast<double*>(zlevfit(lb, fitcode::kCrossProducts));
    if (xpx == nullptr) return;
    const std::int32_t d = fs->fitColumnCount;
    const std::int32_t n = d + fs->fitResponseCount;
    // One block serves two uses: the pivot tolerances from entry 0 and the sweep's n work doubles
    // from entry n. With 3 design columns and 1 response, n is 4, the tolerances are entries 0 to
    // 2 and the work is entries 4 to 7.
    double* tol = pool_new<double>(design_pool(nullptr), 2 * static_cast<std::int64_t>(n) + 1, kCleared);
    char* status = pool_new<char>(design_pool(nullptr), n + 1, 0x3004);
    pivot_tolerances(fs, xpx, tol);
    double* swept = xpx;
    if ((fs->fitOptions & kFitSweepInPlace) != 0) {
        // Changing the code keeps a single owner for the matrix. A later request for the cross
        // products finds no node and calls their handle again.
        find_node(fs, fitcode::kCrossProducts)->code = fitcode::kSwept;
    } else {
        swept = pool_new<double>(fit_pool(lb), packed_size(n), 0x3004);
        std::memcpy(swept, xpx, static_cast<std::size_t>(packed_size(n)) * sizeof(double));
        store(lb, fitcode::kSwept, swept);
    }
    EstimableBasis* basis = fresh_basis(lb);
    std::memset(status, '0', static_cast<std::size_t>(n));
    // Only the d design columns serve as pivots; the response rows and columns after them take
    // part through the order n.
    for (std::int32_t i = 0; i < d; ++i) {
        const std::int32_t done = zlevswp(swept, i, n, status, tol + n, basis, tol[i]);
        if (basis != nullptr) basis->pivotSwept[i] = done;
    }
    // Must follow the last pivot, since it copies the matrix and the flags as they stand.
    if (basis != nullptr) estimable_basis_save(basis);
    vmfree_handler(design_pool(nullptr), tol, -1, 4);
    vmfree_handler(design_pool(nullptr), status, -1, 4);
}

// One sweep yields both the swept matrix and the basis, so asking for either fills both nodes.
// When there are no cross products the sweep stores nothing and the second lookup gives null.
void* swept_item(LevelBlock* lb, std::int32_t code) {
    if (FitCacheNode* node = find_node(&lb->fitServices, code)) return node->value;
    sweep_cross_products(lb);
    FitCacheNode* node = find_node(&lb->fitServices, code);
    return node != nullptr ? node->value : nullptr;
}

// Code 5: a copy of the Cholesky factor with its design block inverted.
void* factor_inverse(LevelBlock* lb) {
    if (FitCacheNode* node = find_node(&lb->fitServices, fitcode::kCholeskyInverse)) return node->value;
    // The node is added before the factor is requested; if a later step fails it stays with a null
    // value, and further requests return null without a new attempt.
    FitCacheNode* node = append_node(lb, fitcode::kCholeskyInverse);
    const auto* factor = static_cast<const double*>(zlevfit(lb, fitcode::kCholesky));
    if (factor == nullptr || node == nullptr) return nullptr;
    const std::int32_t d = lb->fitServices.fitColumnCount;
    const std::int64_t size = packed_size(d + static_cast<std::int64_t>(lb->fitServices.fitResponseCount));
    auto* copy = pool_new<double>(fit_pool(lb), size, 0x3004);
    if (copy == nullptr) return nullptr;
    // The inversion works in place, so it gets a copy and the cached factor stays usable for other
    // requests.
    std::memcpy(copy, factor, static_cast<std::size_t>(size) * sizeof(double));
    invlo(copy, d, nullptr, kSweepCriterion);
    node->value = copy;
    return copy;
}

// Code 8: total minus residual sums of squares and cross products.
void* model_ss(LevelBlock* lb) {
    if (FitCacheNode* node = find_node(&lb->fitServices, fitcode::kSSModel)) return node->value;
    FitCacheNode* node = append_node(lb, fitcode::kSSModel);
    const std::int32_t r = lb->fitServices.fitResponseCount;
    // Response 0 gives the start of the packed triangle, which the loop below needs to cover every
    // pair of responses.
    const auto* sst = static_cast<const double*>(zlevfit(lb, fitcode::kSST, 0));
    const auto* sse = static_cast<const double*>(zlevfit(lb, fitcode::kSSE, 0));
    auto* out = pool_new<double>(fit_pool(lb), packed_size(r), kCleared);
    if (sst == nullptr || sse == nullptr || out == nullptr || node == nullptr) return out;
    for (std::int64_t i = 0; i < packed_size(r); ++i) out[i] = sst[i] - sse[i];
    node->value = out;
    return out;
}

// The address of response k's part of a per-response item.
void* response_part(const LevelBlock* lb, std::int32_t code, void* item, std::int32_t k) {
    if (item == nullptr) return nullptr;
    // A negative response means the first one, that is, the whole item.
    k = std::max(k, 0);
    auto* values = static_cast<double*>(item);
    // Coefficients lie response after response: with 5 design columns, response 2 starts at entry
    // 10. The other items are packed triangles, where the address is that of the diagonal entry,
    // entry 5 for response 2.
    if (code == fitcode::kBeta) return values + static_cast<std::int64_t>(k) * lb->fitServices.fitColumnCount;
    return values + zisub(k, k);
}

}  // namespace

// The code decides which further arguments are read, and the caller must pass exactly those types:
// an int response for the coefficients and sums of squares, even when it is 0; rows, response and
// options for a test; a target code and a void pointer for a store. An unknown code gives null.
void* zlevfit(LevelBlock* lb, std::int32_t code, ...) {
    FitServices* fs = &lb->fitServices;
    va_list args;
    va_start(args, code);
    void* result = nullptr;
    switch (code) {
    case fitcode::kCrossProducts: result = from_service(lb, code, fs->getXpXHandle); break;
    case fitcode::kSwept:
    case fitcode::kBasis: result = swept_item(lb, code); break;
    case fitcode::kBeta: {
        const std::int32_t k = va_arg(args, std::int32_t);
        result = response_part(lb, code, from_service(lb, code, fs->getBetaHandle), k);
        break;
    }
    case fitcode::kRelease: release_all(lb); break;
    case fitcode::kCholesky: result = from_service(lb, code, fs->getRHandle); break;
    case fitcode::kCholeskyInverse: result = factor_inverse(lb); break;
    case fitcode::kSSE:
    case fitcode::kSST:
    case fitcode::kSSModel: {
        const std::int32_t k = va_arg(args, std::int32_t);
        void* item = code == fitcode::kSSModel ? model_ss(lb)
                     : from_service(lb, code, code == fitcode::kSSE ? fs->getSSEHandle : fs->getSSTHandle);
        result = response_part(lb, code, item, k);
        break;
    }
    case fitcode::kTest: {
        // Each argument is read in its own statement, because the order in which call arguments
        // are evaluated is not fixed. The test result is not cached, so every request runs the
        // handle.
        const auto* rows = va_arg(args, const ContrastRows*);
        const std::int32_t response = va_arg(args, std::int32_t);
        const char* options = va_arg(args, const char*);
        result = fs->testHandle(lb, rows, response, options);
        break;
    }
    case fitcode::kStore: {
        const std::int32_t target = va_arg(args, std::int32_t);
        result = store(lb, target, va_arg(args, void*));
        break;
    }
    default: break;
    }
    // The cases leave by break, not return, so that this is reached on every path.
    va_end(args);
    return result;
}

}  // namespace tavro
