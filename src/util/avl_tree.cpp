#include "util/avl_tree.h"

#include <cstring>

namespace tavro {

namespace {

constexpr std::uintptr_t kThread = 1;
constexpr int kPathSize = 90;

bool is_thread(std::uintptr_t link) { return (link & kThread) != 0; }
AvlNode* node_of(std::uintptr_t link) { return reinterpret_cast<AvlNode*>(link & ~kThread); }
std::uintptr_t child_link(AvlNode* n) { return reinterpret_cast<std::uintptr_t>(n); }
std::uintptr_t thread_to(AvlNode* n) { return reinterpret_cast<std::uintptr_t>(n) | kThread; }

// side 0 is left, 1 right.
std::uintptr_t& link(AvlNode* n, int side) { return side == 0 ? n->left : n->right; }
std::int16_t side_sign(int side) { return side == 0 ? -1 : 1; }

// The subtree rooted at N, heavy on side h, rotated once: its child K on
// that side becomes the subtree's root.
AvlNode* rotate_single(AvlNode* n, int h) {
    const int o = 1 - h;
    AvlNode* k = node_of(link(n, h));
    const std::uintptr_t inner = link(k, o);
    link(n, h) = is_thread(inner) ? thread_to(k) : inner;
    link(k, o) = child_link(n);
    return k;
}

// Rotated twice through G, the inner child of K; the balance rule of both
// insertion and removal.
AvlNode* rotate_double(AvlNode* n, int h) {
    const int o = 1 - h;
    AvlNode* k = node_of(link(n, h));
    AvlNode* g = node_of(link(k, o));
    const std::uintptr_t gh = link(g, h);
    const std::uintptr_t go = link(g, o);
    link(k, o) = is_thread(gh) ? thread_to(g) : gh;
    link(n, h) = is_thread(go) ? thread_to(g) : go;
    link(g, h) = child_link(k);
    link(g, o) = child_link(n);
    const std::int16_t b = side_sign(h);
    n->balance = g->balance == b ? static_cast<std::int16_t>(-b) : 0;
    k->balance = g->balance == -b ? b : 0;
    g->balance = 0;
    return g;
}

struct PathEntry {
    AvlNode* node;
    int side;
};

void replace_in_parent(AvlNode** rootCell, const PathEntry* path, int i, AvlNode* subtree) {
    if (i == 0) *rootCell = subtree;
    else link(path[i - 1].node, path[i - 1].side) = child_link(subtree);
}

// Compare: negative, zero or positive as the sought key sorts before, with
// or after the node's key.
template <class Cmp>
AvlNode* add(AvlNode** rootCell, AvlNode* node, Cmp cmp) {
    if (*rootCell == nullptr) {
        node->left = kThread;
        node->right = kThread;
        node->balance = 0;
        *rootCell = node;
        return node;
    }
    PathEntry path[kPathSize];
    int depth = 0;
    AvlNode* p = *rootCell;
    int side = 0;
    for (;;) {
        const int c = cmp(p);
        if (c == 0) return p;
        side = c < 0 ? 0 : 1;
        path[depth++] = {p, side};
        const std::uintptr_t l = link(p, side);
        if (is_thread(l)) break;
        p = node_of(l);
    }
    // Attach below p, taking over p's thread on that side.
    link(node, side) = link(p, side);
    link(node, 1 - side) = thread_to(p);
    link(p, side) = child_link(node);
    node->balance = 0;

    for (int i = depth - 1; i >= 0; --i) {
        AvlNode* n = path[i].node;
        const int s = path[i].side;
        if (n->balance == 0) {
            n->balance = side_sign(s);
            continue;
        }
        if (n->balance != side_sign(s)) {
            n->balance = 0;
            return node;
        }
        AvlNode* k = node_of(link(n, s));
        AvlNode* top;
        if (k->balance == n->balance) {
            top = rotate_single(n, s);
            n->balance = 0;
            k->balance = 0;
        } else {
            top = rotate_double(n, s);
        }
        replace_in_parent(rootCell, path, i, top);
        return node;
    }
    return node;
}

template <class Cmp>
AvlNode* find(AvlNode* root, Cmp cmp) {
    AvlNode* p = root;
    while (p != nullptr) {
        const int c = cmp(p);
        if (c == 0) return p;
        const std::uintptr_t l = c < 0 ? p->left : p->right;
        if (is_thread(l)) return nullptr;
        p = node_of(l);
    }
    return nullptr;
}

AvlNode* leftmost(AvlNode* n) {
    while (!is_thread(n->left)) n = node_of(n->left);
    return n;
}

AvlNode* rightmost(AvlNode* n) {
    while (!is_thread(n->right)) n = node_of(n->right);
    return n;
}

template <class Cmp>
AvlNode* remove(AvlNode** rootCell, Cmp cmp) {
    AvlNode* p = *rootCell;
    if (p == nullptr) return nullptr;
    PathEntry path[kPathSize];
    int depth = 0;
    for (;;) {
        const int c = cmp(p);
        if (c == 0) break;
        const int side = c < 0 ? 0 : 1;
        path[depth++] = {p, side};
        const std::uintptr_t l = link(p, side);
        if (is_thread(l)) return nullptr;
        p = node_of(l);
    }
    AvlNode* d = p;
    auto cell = [&](int i) -> std::uintptr_t* { return i == 0 ? nullptr : &link(path[i - 1].node, path[i - 1].side); };
    auto put = [&](int i, std::uintptr_t value) {
        if (i == 0) *rootCell = node_of(value);
        else *cell(i) = value;
    };
    const bool leftChild = !is_thread(d->left);
    const bool rightChild = !is_thread(d->right);
    const int at = depth;  // D's place in the path
    if (leftChild && !rightChild) {
        AvlNode* c = node_of(d->left);
        c->right = d->right;
        put(at, child_link(c));
    } else if (rightChild && !leftChild) {
        AvlNode* c = node_of(d->right);
        c->left = d->left;
        put(at, child_link(c));
    } else if (!leftChild && !rightChild) {
        if (at == 0) {
            *rootCell = nullptr;
            d->left = 0;
            d->right = 0;
            return d;
        }
        put(at, path[at - 1].side == 1 ? d->right : d->left);
    } else {
        // Two children: the successor replaces D when D leans right, else
        // the predecessor.
        const int s = d->balance == 1 ? 1 : 0;  // the side R comes from
        const int o = 1 - s;
        path[depth++] = {d, s};
        AvlNode* r = node_of(link(d, s));
        while (!is_thread(link(r, o))) {
            path[depth++] = {r, o};
            r = node_of(link(r, o));
        }
        if (path[depth - 1].node != d) {
            // Unlink R: its parent takes R's far child, or a thread to R.
            const std::uintptr_t far = link(r, s);
            link(path[depth - 1].node, o) = is_thread(far) ? thread_to(r) : far;
            link(r, s) = link(d, s);
        }
        // D's neighbour on the other side threads to R now.
        AvlNode* neighbour = s == 0 ? leftmost(node_of(d->right)) : rightmost(node_of(d->left));
        link(neighbour, s) = thread_to(r);
        link(r, o) = link(d, o);
        r->balance = d->balance;
        path[at].node = r;
        put(at, child_link(r));
    }

    for (int i = depth - 1; i >= 0; --i) {
        AvlNode* n = path[i].node;
        const int s = path[i].side;  // this side became lower
        const int h = 1 - s;
        if (n->balance == 0) {
            n->balance = side_sign(h);
            break;
        }
        if (n->balance == side_sign(s)) {
            n->balance = 0;
            continue;
        }
        AvlNode* k = node_of(link(n, h));
        AvlNode* top;
        bool stop = false;
        if (k->balance == 0) {
            top = rotate_single(n, h);
            n->balance = side_sign(h);
            k->balance = static_cast<std::int16_t>(-side_sign(h));
            stop = true;
        } else if (k->balance == side_sign(h)) {
            top = rotate_single(n, h);
            n->balance = 0;
            k->balance = 0;
        } else {
            top = rotate_double(n, h);
        }
        replace_in_parent(rootCell, path, i, top);
        if (stop) break;
    }
    d->left = 0;
    d->right = 0;
    return d;
}

auto int_key(const std::int32_t* key, std::int32_t offset) {
    return [key, offset](const AvlNode* n) {
        std::int32_t k;
        std::memcpy(&k, reinterpret_cast<const char*>(n) + offset, sizeof k);
        return *key < k ? -1 : *key > k ? 1 : 0;
    };
}

auto bytes_key(const void* key, std::int32_t offset, std::int32_t length) {
    return [key, offset, length](const AvlNode* n) {
        return std::memcmp(key, reinterpret_cast<const char*>(n) + offset, static_cast<std::size_t>(length));
    };
}

const void* key_in(const AvlNode* node, std::int32_t offset) { return reinterpret_cast<const char*>(node) + offset; }

}  // namespace

AvlNode* zavl_add_int(AvlNode** rootCell, AvlNode* node, std::int32_t keyOffset) {
    std::int32_t key;
    std::memcpy(&key, key_in(node, keyOffset), sizeof key);
    return add(rootCell, node, int_key(&key, keyOffset));
}

AvlNode* zavl_find_int(AvlNode* root, const std::int32_t* key, std::int32_t keyOffset) {
    return find(root, int_key(key, keyOffset));
}

AvlNode* zavl_rem_int(AvlNode** rootCell, const std::int32_t* key, std::int32_t keyOffset) {
    return remove(rootCell, int_key(key, keyOffset));
}

AvlNode* zavl_add_chra(AvlNode** rootCell, AvlNode* node, std::int32_t keyOffset, std::int32_t keyLength) {
    return add(rootCell, node, bytes_key(key_in(node, keyOffset), keyOffset, keyLength));
}

AvlNode* zavl_find_chra(AvlNode* root, const void* key, std::int32_t keyOffset, std::int32_t keyLength) {
    return find(root, bytes_key(key, keyOffset, keyLength));
}

AvlNode* zavl_rem_chra(AvlNode** rootCell, const void* key, std::int32_t keyOffset, std::int32_t keyLength) {
    return remove(rootCell, bytes_key(key, keyOffset, keyLength));
}

AvlNode* zavl_add_tchra(AvlNode** rootCell, AvlNode* node, std::int32_t keyOffset, std::int32_t keyLength) {
    return zavl_add_chra(rootCell, node, keyOffset, keyLength);
}

AvlNode* zavl_find_tchra(AvlNode* root, const void* key, std::int32_t keyOffset, std::int32_t keyLength) {
    return zavl_find_chra(root, key, keyOffset, keyLength);
}

AvlNode* zavl_rem_tchra(AvlNode** rootCell, const void* key, std::int32_t keyOffset, std::int32_t keyLength) {
    return zavl_rem_chra(rootCell, key, keyOffset, keyLength);
}

AvlNode* zavl_add_cmp(AvlNode** rootCell, AvlNode* node, AvlCompareFn cmp, const void* context) {
    return add(rootCell, node, [cmp, context](const AvlNode* n) { return cmp(context, n); });
}

AvlNode* zavl_find_cmp(AvlNode* root, AvlCompareFn cmp, const void* context) {
    return find(root, [cmp, context](const AvlNode* n) { return cmp(context, n); });
}

AvlNode* zavl_first_node(AvlNode* root) {
    if (root == nullptr) return nullptr;
    while (node_of(root->left) != nullptr) root = node_of(root->left);
    return root;
}

AvlNode* zavl_last_node(AvlNode* root) {
    if (root == nullptr) return nullptr;
    while (node_of(root->right) != nullptr) root = node_of(root->right);
    return root;
}

AvlNode* zavl_next_node(AvlNode* node) {
    if (node == nullptr) return nullptr;
    if (is_thread(node->right)) return node_of(node->right);
    return leftmost(node_of(node->right));
}

AvlNode* zavl_prev_node(AvlNode* node) {
    if (node == nullptr) return nullptr;
    if (is_thread(node->left)) return node_of(node->left);
    return rightmost(node_of(node->left));
}

AvlNode* zavl2list(AvlNode* root) {
    if (root == nullptr) return nullptr;
    AvlNode* first = leftmost(root);
    AvlNode* previous = nullptr;
    for (AvlNode* n = first; n != nullptr;) {
        // The successor, found before the right link becomes a thread.
        AvlNode* next = zavl_next_node(n);
        n->left = previous == nullptr ? kThread : thread_to(previous);
        if (!is_thread(n->right)) n->right = thread_to(next);
        previous = n;
        n = next;
    }
    return first;
}

}  // namespace tavro
