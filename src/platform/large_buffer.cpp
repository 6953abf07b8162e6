#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavro::platform {

namespace {

constexpr std::size_t kHugePage = kHugePageBytes;
constexpr std::size_t kSmallest = std::size_t{64} << 10;

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Bytes a mapping of n bytes takes: whole huge pages from kHugePage on,
// else whole pages.
std::size_t mapped_bytes(std::size_t n) { return round_up(n, n >= kHugePage ? kHugePage : 4096); }

// A unit of the area: not touched yet, being filled by its first caller,
// ready to be written.
enum UnitState : std::uint8_t { kUntouched, kFilling, kReady };

struct Recycler {
    std::mutex mutex;
    char* area = nullptr;  // its first whole unit
    std::size_t units = 0;
    std::unique_ptr<std::atomic<std::uint8_t>[]> state;
    std::size_t unclaimed = 0;       // area units no caller took yet
    char* reserveBase = nullptr;     // the store's reserve as mapped
    char* slots = nullptr;           // its first whole unit: a slot per area unit
    std::vector<std::size_t> held;   // slots that hold a unit
    std::vector<std::size_t> empty;  // slots free
    std::atomic<bool> isOpen{false};
};

Recycler& recycler() {
    static Recycler r;
    return r;
}

// Where a unit may be moved: a unit of the area being filled (read and
// written) or a slot of the store's reserve (no access, no memory).
enum class UnitPlace { Area, Slot };

// Moves the unit at from to to (both 2 MiB aligned), leaving from mapped
// and empty. A move to a fixed address may take down what was mapped there
// and still fail (no memory for the move, a unit across two mappings): the
// place is then mapped again, empty, as it was, so that a unit of the area
// can still be written and a slot cannot be taken by another mapping.
bool move_unit(char* from, char* to, UnitPlace place) {
    if (::mremap(from, kHugePage, kHugePage, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) != MAP_FAILED) return true;
    const bool area = place == UnitPlace::Area;
    // Without replacing: where the failed move left the place mapped, it stays.
    void* back = ::mmap(to, kHugePage, area ? PROT_READ | PROT_WRITE : PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | (area ? 0 : MAP_NORESERVE), -1, 0);
    if (back != MAP_FAILED && back != to) ::munmap(back, kHugePage);  // a kernel that took the address as a hint
    if (back == to && area) advise_huge_pages(to, kHugePage);
    return false;
}

}  // namespace

namespace page_recycling {

bool open(char* area, std::size_t bytes) {
    Recycler& r = recycler();
    std::lock_guard lock(r.mutex);
    if (r.isOpen.load()) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t first = round_up(start, kHugePage);
    const std::uintptr_t end = (start + bytes) & ~(std::uintptr_t{kHugePage} - 1);
    if (end <= first) return false;
    const std::size_t units = (end - first) / kHugePage;
    // The reserve: a unit a slot, aligned, with no memory behind it.
    void* reserve = ::mmap(nullptr, (units + 1) * kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED) return false;
    r.slots = reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(reserve), kHugePage));
    r.reserveBase = static_cast<char*>(reserve);
    r.area = reinterpret_cast<char*>(first);
    r.units = r.unclaimed = units;
    r.state = std::make_unique<std::atomic<std::uint8_t>[]>(units);
    for (std::size_t u = 0; u < units; ++u) r.state[u].store(kUntouched, std::memory_order_relaxed);
    r.held.clear();
    r.empty.clear();
    for (std::size_t k = units; k-- > 0;) r.empty.push_back(k);
    r.isOpen.store(true);
    return true;
}

bool offer(void* unit) {
    Recycler& r = recycler();
    if (!r.isOpen.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(r.mutex);
    if (!r.isOpen.load() || r.empty.empty() || r.held.size() >= r.unclaimed) return false;
    const std::size_t slot = r.empty.back();
    if (!move_unit(static_cast<char*>(unit), r.slots + slot * kHugePage, UnitPlace::Slot)) return false;
    r.empty.pop_back();
    r.held.push_back(slot);
    return true;
}

void fill(char* begin, std::size_t bytes) {
    Recycler& r = recycler();
    if (!r.isOpen.load(std::memory_order_acquire) || bytes == 0) return;
    const auto lo = reinterpret_cast<std::uintptr_t>(begin), hi = lo + bytes;
    const auto first = reinterpret_cast<std::uintptr_t>(r.area), end = first + r.units * kHugePage;
    if (hi <= first || lo >= end) return;
    const std::size_t u0 = (std::max(lo, first) - first) / kHugePage, u1 = (std::min(hi, end) - first - 1) / kHugePage;
    for (std::size_t u = u0; u <= u1; ++u) {
        std::uint8_t expected = kUntouched;
        if (r.state[u].compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
            std::lock_guard lock(r.mutex);
            --r.unclaimed;
            if (!r.held.empty() && move_unit(r.slots + r.held.back() * kHugePage, r.area + u * kHugePage, UnitPlace::Area)) {
                r.empty.push_back(r.held.back());
                r.held.pop_back();
            }
            r.state[u].store(kReady, std::memory_order_release);
            continue;
        }
        while (r.state[u].load(std::memory_order_acquire) != kReady) std::this_thread::yield();
    }
}

void close() {
    Recycler& r = recycler();
    std::lock_guard lock(r.mutex);
    if (!r.isOpen.load()) return;
    r.isOpen.store(false);
    ::munmap(r.reserveBase, (r.units + 1) * kHugePage);
    r.reserveBase = r.slots = r.area = nullptr;
    r.units = r.unclaimed = 0;
    r.state.reset();
    r.held.clear();
    r.empty.clear();
}

}  // namespace page_recycling

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

std::size_t LargeBuffer::grownCapacity(std::size_t capacity, std::size_t n) {
    if (n <= capacity) return capacity;
    const std::size_t want = std::max({n, capacity + capacity / 2, kSmallest});
    return mapped_bytes(want);
}

bool LargeBuffer::reserve(std::size_t n) { return reserveExactly(grownCapacity(capacity_, n)); }

bool LargeBuffer::reserveExactly(std::size_t n) {
    if (n <= capacity_) return true;
    const std::size_t want = mapped_bytes(n);
    void* p = data_ == nullptr ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    // A mapping that took moved pages (page_recycling) is several mappings
    // to the system, which remaps only one: a new mapping then takes a copy.
    if (p == MAP_FAILED && data_ != nullptr) {
        p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            std::memcpy(p, data_, capacity_);
            ::munmap(data_, capacity_);
        }
    }
    if (p == MAP_FAILED) return false;
    // Transparent huge pages for the whole mapping (a remap may move it):
    // one fault then maps 2 MiB in place of 512 faults of 4 KiB.
    if (want >= kHugePage) ::madvise(p, want, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = want;
    return true;
}

void LargeBuffer::shrink(std::size_t n) {
    if (n == 0) return release();
    const std::size_t keep = mapped_bytes(n);
    if (keep >= capacity_) return;
    ::munmap(data_ + keep, capacity_ - keep);
    capacity_ = keep;
}

char* LargeBuffer::detach(std::size_t* capacity) {
    *capacity = std::exchange(capacity_, 0);
    return std::exchange(data_, nullptr);
}

LargeBuffer LargeBuffer::adopt(char* data, std::size_t capacity) {
    LargeBuffer b;
    b.data_ = data;
    b.capacity_ = capacity;
    return b;
}

void LargeBuffer::release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

}  // namespace tavro::platform
