// Transparent huge pages for large storage about to be filled, on either
// side of the module boundary: a fresh page costs a fault and a clearing of
// its own, and on some machines (virtual ones especially) the faults of
// small pages dominate filling 100 MB of new memory (0.3 s against 0.08 s
// for 67 MB in huge pages on the shared test machine).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for transparent huge pages over the whole 2 MiB pages inside
// [data, data + bytes): storage that is about to be filled (a column, the
// reserved room of a std::vector) then faults 2 MiB in at a time, not
// 4 KiB. Only advice: nothing changes where the system declines.
inline void advise_huge_pages(void* data, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    const std::uintptr_t end = (start + bytes) & ~(std::uintptr_t{kHugePageBytes} - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Reserves room for count items of v, asking for huge pages over it.
template <class T, class Allocator>
void reserve_in_huge_pages(std::vector<T, Allocator>& v, std::size_t count) {
    v.reserve(count);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// Whether storage of bytes is whole huge pages (one at least): such
// storage from HugePageAllocator starts on a 2 MiB boundary.
inline bool whole_huge_pages(std::size_t bytes) { return bytes >= kHugePageBytes && bytes % kHugePageBytes == 0; }

// The count of items of size each, at least count, that fill whole huge
// pages, when that adds at most a sixteenth; else count. Reserved for a
// std::vector with HugePageAllocator, the storage starts on a 2 MiB
// boundary and every page of it can be a huge page: from the usual
// allocator it starts just past a 4 KiB page, and its part before the first
// 2 MiB boundary, and after the last, fault in 4 KiB at a time (about a
// quarter of a column of 8 MB, some 500 faults).
inline std::size_t huge_page_count(std::size_t count, std::size_t size) {
    const std::size_t bytes = count * size;
    if (bytes < kHugePageBytes) return count;
    const std::size_t whole = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    return (whole - bytes) * 16 <= bytes && whole % size == 0 ? whole / size : count;
}

// An allocator that gives storage of whole huge pages (whole_huge_pages)
// on a 2 MiB boundary, asking for huge pages over it, and any other size
// as the usual allocator does: a container that asks for whole huge pages
// (huge_page_count) gets them aligned, any other keeps the usual placement.
// Whether storage was aligned follows from its size, which deallocate is
// given again.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (!whole_huge_pages(bytes)) return static_cast<T*>(::operator new(bytes));
        void* data = ::operator new(bytes, std::align_val_t{kHugePageBytes});
        advise_huge_pages(data, bytes);
        return static_cast<T*>(data);
    }
    void deallocate(T* p, std::size_t n) {
        if (!whole_huge_pages(n * sizeof(T))) ::operator delete(p);
        else ::operator delete(p, std::align_val_t{kHugePageBytes});
    }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const { return true; }
};

// An allocator that leaves the items a vector grows by unwritten where a
// plain vector would clear them (value-initialisation of a trivial type
// does nothing): resizing then touches no page, and the pages are cleared
// by the first thread that writes them, so that workers filling their own
// parts of a large vector share that cost.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

}  // namespace tavro
