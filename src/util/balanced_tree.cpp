#include "util/balanced_tree.h"

#include <cstring>

#include "host/status.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// A tree that a broken compare routine or a corrupt root has made unusable
// ends the step: carrying on would hand out a damaged tree or a walk that
// silently misses records.
[[noreturn]] void tree_fault(const char* text, std::int32_t code) {
    xebug(text);
    xexit(code, 0);
}

std::int32_t default_compare(const void* a, const void* b, std::int32_t keyLength, std::int32_t keyOffset) {
    const char* pa = static_cast<const char*>(a) + keyOffset;
    const char* pb = static_cast<const char*>(b) + keyOffset;
    if (keyLength > 0) return std::memcmp(pa, pb, static_cast<std::size_t>(keyLength));
    if (keyLength < 0) {
        double x, y;
        std::memcpy(&x, pa, sizeof x);
        std::memcpy(&y, pb, sizeof y);
        const double d = x - y;
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    return 0;
}

struct WalkBlock {
    TreeRecord copy;  // the root's own header while the walk runs
    TreeRecord* stack[kTreeWalkDepth + 1];  // stack[0] is the bottom slot, null
    TreeRecord** top;
};

}  // namespace

TreeRecord* ztrebdf(TreeRecord** rootCell, TreeRecord* record, std::int32_t keyLength, std::int32_t keyOffset,
                    TreeCompareFn compare) {
    if (compare == nullptr) compare = &default_compare;
    if (*rootCell == nullptr) {
        record->left = nullptr;
        record->right = nullptr;
        record->balance = 0;
        *rootCell = record;
        return record;
    }
    TreeRecord* t = nullptr;  // parent of s
    TreeRecord* s = *rootCell;
    TreeRecord* p = s;
    for (;;) {
        const std::int32_t c = compare(record, p, keyLength, keyOffset);
        if (c == 0) return p;
        TreeRecord*& next = c < 0 ? p->left : p->right;
        if (next == nullptr) {
            record->left = nullptr;
            record->right = nullptr;
            record->balance = 0;
            next = record;
            break;
        }
        if (next->balance != 0) {
            t = p;
            s = next;
        }
        p = next;
    }
    const char* invalid = "ztrebld: invalid compare";
    const std::int32_t cs = compare(record, s, keyLength, keyOffset);
    if (cs == 0) tree_fault(invalid, kExitSetup);
    const std::int16_t a = cs < 0 ? -1 : 1;
    TreeRecord* r = a < 0 ? s->left : s->right;
    for (p = r; p != record;) {
        const std::int32_t c = p == nullptr ? 0 : compare(record, p, keyLength, keyOffset);
        if (c == 0) tree_fault(invalid, kExitSetup);
        if (c < 0) {
            p->balance = -1;
            p = p->left;
        } else {
            p->balance = 1;
            p = p->right;
        }
    }
    if (s->balance == 0) {
        s->balance = a;
        return record;
    }
    if (s->balance == -a) {
        s->balance = 0;
        return record;
    }
    TreeRecord* top;
    if (r->balance == a) {
        // Single rotation: R takes S's place.
        if (a < 0) {
            s->left = r->right;
            r->right = s;
        } else {
            s->right = r->left;
            r->left = s;
        }
        s->balance = 0;
        r->balance = 0;
        top = r;
    } else {
        // Double rotation through P, R's child on side -a.
        TreeRecord* q = a < 0 ? r->right : r->left;
        if (a < 0) {
            r->right = q->left;
            q->left = r;
            s->left = q->right;
            q->right = s;
        } else {
            r->left = q->right;
            q->right = r;
            s->right = q->left;
            q->left = s;
        }
        s->balance = q->balance == a ? static_cast<std::int16_t>(-a) : 0;
        r->balance = q->balance == -a ? a : 0;
        q->balance = 0;
        top = q;
    }
    if (t == nullptr) *rootCell = top;
    else if (t->right == s) t->right = top;
    else t->left = top;
    return record;
}

TreeRecord* ztrefdf(TreeRecord** rootCell, const void* record, std::int32_t keyLength, std::int32_t keyOffset,
                    TreeCompareFn compare) {
    if (compare == nullptr) compare = &default_compare;
    TreeRecord* p = *rootCell;
    while (p != nullptr) {
        const std::int32_t c = compare(record, p, keyLength, keyOffset);
        if (c == 0) return p;
        p = c < 0 ? p->left : p->right;
    }
    return nullptr;
}

std::int32_t ztrecc(const void* a, const void* b, std::int32_t length, std::int32_t offset) {
    return std::memcmp(static_cast<const char*>(a) + offset, static_cast<const char*>(b) + offset,
                       static_cast<std::size_t>(length));
}

TreeRecord* ztreord(TreeRecord* root) {
    if (root == nullptr) return nullptr;
    WalkBlock* block;
    TreeRecord* start;
    if (root->balance != kTreeWalkMark) {
        block = static_cast<WalkBlock*>(vmalcp_handler(host().taskPool, sizeof(WalkBlock), 0x2004));
        if (block == nullptr) tree_fault("ZTREORD: no memory for the walk", kExitMemory);
        block->copy.left = root->left;
        block->copy.right = root->right;
        block->copy.balance = root->balance;
        root->balance = kTreeWalkMark;
        root->left = reinterpret_cast<TreeRecord*>(block);
        block->stack[0] = nullptr;
        block->top = &block->stack[0];
        start = &block->copy;
    } else {
        block = reinterpret_cast<WalkBlock*>(root->left);
        TreeRecord* last = *block->top--;
        start = last->right;
    }
    for (TreeRecord* p = start; p != nullptr; p = p->left) {
        if (block->top == &block->stack[kTreeWalkDepth]) tree_fault("ZTREORD: overflow stack", kExitSetup);
        *++block->top = p;
    }
    if (block->top == &block->stack[0]) {
        ztreofx(root);
        return nullptr;
    }
    TreeRecord* r = *block->top;
    return r == &block->copy ? root : r;
}

std::int64_t ztreofx(TreeRecord* root) {
    if (root == nullptr) return 0;
    if (root->balance != kTreeWalkMark) return root->balance;
    auto* block = reinterpret_cast<WalkBlock*>(root->left);
    root->left = block->copy.left;
    root->balance = block->copy.balance;
    return vmfree_handler(host().taskPool, block, -1, 4);
}

void ztrelst(TreeRecord** rootCell) {
    // In-order with an explicit stack, which never exceeds the tree's height.
    TreeRecord* stack[kTreeWalkDepth];
    int depth = 0;
    TreeRecord* head = nullptr;
    TreeRecord** tail = &head;
    TreeRecord* p = *rootCell;
    while (p != nullptr || depth > 0) {
        while (p != nullptr) {
            if (depth == kTreeWalkDepth) tree_fault("ztrelst: tree too deep", kExitSetup);
            stack[depth++] = p;
            p = p->left;
        }
        TreeRecord* n = stack[--depth];
        p = n->right;
        n->right = nullptr;
        *tail = n;
        tail = &n->left;
    }
    *tail = nullptr;
    *rootCell = head;
}

std::int32_t zsort(SortRequest* request) {
    SortParameters& b = request->parameters;
    b.handles[0] = reinterpret_cast<void*>(request->init);
    HostTask* task = current_task();
    void* loader = task != nullptr ? task->loaderHandle : nullptr;
    vir2g(reinterpret_cast<void*>(&init_wrapper), &request->initHandle, loader, v_global_pidb_anchor);
    if (request->finish != nullptr)
        vir2g(reinterpret_cast<void*>(request->finish), &request->finishHandle, loader, v_global_pidb_anchor);
    const std::int32_t rc = zsortap(request);
    for (void*& h : b.handles) h = nullptr;
    return rc;
}

std::int32_t init_wrapper(SortParameters* block, void* argument) {
    auto routine = reinterpret_cast<SortInitFn>(block->handles[0]);
    block->handles[0] = nullptr;
    const std::int32_t rc = routine(block, argument);
    HostTask* task = current_task();
    void* loader = task != nullptr ? task->loaderHandle : nullptr;
    for (int i = 0; i < 8; ++i) {
        if (block->routines[i] != nullptr) vir2g(block->routines[i], &block->handles[i], loader, v_global_pidb_anchor);
    }
    return rc;
}

}  // namespace tavro
