// Dense work of order clusters squared (the frailty block's pairs and its
// Cholesky factor): a vector whose resize leaves new elements unset, so
// that a fresh block is not written twice (zeros, then values) and its
// zeros can be written side by side on the workers, which faults its pages
// in side by side too (some 200 thousand pages at 10^4 clusters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro {

template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

using DenseBuffer = std::vector<double, UnsetAllocator<double>>;

// Makes b count zeros in a fresh block, written on `threads` of the
// kernel's workers when there are more than one.
void clear_dense(DenseBuffer& b, std::size_t count, std::int32_t threads);

// Gives b's memory back.
inline void release_dense(DenseBuffer& b) { DenseBuffer().swap(b); }

}  // namespace tavro
