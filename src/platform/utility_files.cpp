#include "platform/utility_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/large_buffer.h"

namespace tavro {

// A sequential utility file. In memory the bytes live in data (size bytes
// of it valid); on disk they live in fd, seen through one buffered window.
struct SeqFile {
    platform::LargeBuffer data;
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t position = 0;
    // Disk window: bytes [windowStart, windowStart + windowLength) of the file.
    std::vector<char> window;
    std::int64_t windowStart = 0;
    std::int64_t windowLength = 0;
    bool dirty = false;
    std::int32_t failure = 0;  // the status of a failed write, until the file is emptied
    bool pinned = false;       // kept in memory: no reservation moves it to disk
};

}  // namespace tavro

namespace tavro::platform {

namespace {

constexpr std::int64_t kWindowBytes = std::int64_t{1} << 20;
constexpr std::int64_t kLeastBudget = std::int64_t{64} << 20;
constexpr std::size_t kMostKept = 8;

// A quarter of the physical memory, at least 64 MiB; under a limit of
// address space (ulimit -v) at most a quarter of that limit. The host
// option MEMSIZE= sets the budget of a step instead.
std::int64_t default_budget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageBytes <= 0) return kLeastBudget;
    std::int64_t budget = static_cast<std::int64_t>(pages) * pageBytes / 4;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = std::min(budget, static_cast<std::int64_t>(limit.rlim_cur / 4));
    return std::max(budget, kLeastBudget);
}

std::int64_t capacity(const LargeBuffer& b) { return static_cast<std::int64_t>(b.capacity()); }

bool smaller(const LargeBuffer& a, const LargeBuffer& b) { return a.capacity() < b.capacity(); }

std::int32_t fail(std::uint32_t status) { return static_cast<std::int32_t>(status); }

void back_to_memory(SeqFile* f) {
    if (f->fd >= 0) ::close(f->fd);
    f->fd = -1;
    std::vector<char>().swap(f->window);
    f->windowStart = 0;
    f->windowLength = 0;
    f->dirty = false;
    f->failure = 0;
}

UtilityFiles& store() { return Host::active().files; }

std::int32_t c_open(SeqFile** cell, const SeqFileRequest*) { return store().open(cell); }
std::int32_t c_read(SeqFile* f, void* b, std::int64_t n) { return store().read(f, b, n); }
std::int32_t c_write(SeqFile* f, const void* b, std::int64_t n) { return store().write(f, b, n); }
std::int32_t c_point(SeqFile* f, std::int64_t p) { return store().point(f, p); }

std::int32_t c_noted(SeqFile* f, double* p) {
    if (p == nullptr) return fail(kStatusFileArgument);
    std::int64_t at = 0;
    const std::int32_t rc = store().position(f, &at);
    if (rc == 0) *p = static_cast<double>(at);
    return rc;
}

std::int32_t c_pointd(SeqFile* f, double p) {
    if (p == -2.0) return store().point(f, kFileEmpty);
    if (!(p >= 0) || p != std::floor(p) || p > 9007199254740992.0) return fail(kStatusFileArgument);
    return store().point(f, static_cast<std::int64_t>(p));
}

std::int32_t c_close(SeqFile* f, std::int32_t) { return store().close(f); }
char* c_write_in_place(SeqFile* f, std::int64_t n) {
    if (f == nullptr || f->failure != 0) return nullptr;
    return store().writeInPlace(f, n);
}
const char* c_read_in_place(SeqFile* f, std::int64_t n) { return store().readInPlace(f, n); }
std::int32_t c_keep_in_memory(SeqFile* f, std::int32_t on) { return store().keepInMemory(f, on != 0); }
std::int32_t c_truncate(SeqFile* f, std::int64_t n) { return store().truncate(f, n); }

}  // namespace

UtilityFiles::UtilityFiles() : spillBytes_(default_budget()) {}

UtilityFiles::~UtilityFiles() { closeAll(); }

std::int32_t UtilityFiles::open(SeqFile** cell) {
    if (cell == nullptr) return fail(kStatusFileArgument);
    auto* f = new SeqFile;
    {
        std::lock_guard lock(mutex_);
        open_.insert(f);
    }
    *cell = f;
    return 0;
}

void UtilityFiles::keep(LargeBuffer&& buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(buffer));
    if (kept_.size() > kMostKept) {
        auto smallest = std::min_element(kept_.begin(), kept_.end(), smaller);
        held_ -= capacity(*smallest);
        kept_.erase(smallest);
    }
}

// A file without memory takes the largest kept; then the growth that
// LargeBuffer would choose, else the least that holds end bytes, when the
// budget (after letting go of kept memory, smallest first) has room for it.
bool UtilityFiles::makeRoom(SeqFile* f, std::int64_t end) {
    const auto need = static_cast<std::size_t>(end);
    if (need <= f->data.capacity()) return true;
    std::lock_guard lock(mutex_);
    if (f->data.capacity() == 0) {
        f->data = takeLargest();  // stays counted: the file holds it now
        if (need <= f->data.capacity()) return true;
    }
    const std::int64_t now = capacity(f->data);
    auto extra = [&](std::size_t want) { return static_cast<std::int64_t>(want) - now; };
    const std::size_t least = LargeBuffer::grownCapacity(0, need);
    trimKept(extra(least));
    if (held_ + extra(least) > spillBytes_) return false;
    std::size_t want = LargeBuffer::grownCapacity(f->data.capacity(), need);
    if (held_ + extra(want) > spillBytes_) want = least;
    if (!f->data.reserveExactly(want)) return false;
    held_ += capacity(f->data) - now;
    return true;
}

// Moves an in-memory file to disk; its memory is kept for other files.
// False, errno set and the file still in memory, when the disk fails.
bool UtilityFiles::spill(SeqFile* f) {
    const int fd = disk_.makeFile();
    if (fd < 0) return false;
    if (!write_whole(disk_, fd, f->data.data(), f->size, 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    f->fd = fd;
    moved_.fetch_add(1, std::memory_order_relaxed);
    keep(std::move(f->data));
    f->window.resize(static_cast<std::size_t>(kWindowBytes));
    f->windowStart = 0;
    f->windowLength = 0;
    f->dirty = false;
    return true;
}

bool UtilityFiles::flush(SeqFile* f) {
    if (!f->dirty) return true;
    if (!write_whole(disk_, f->fd, f->window.data(), f->windowLength, f->windowStart)) return false;
    f->dirty = false;
    return true;
}

std::int32_t UtilityFiles::failed(const ScratchFailure& failure, std::uint32_t status) const {
    if (onFailure) onFailure(failure);
    return fail(status);
}

std::int32_t UtilityFiles::diskFailed(SeqFile* f, std::int64_t bytes, bool reading) {
    const ScratchFailure failure = disk_failure(errno, bytes, reading);
    if (!reading) f->failure = fail(kStatusFileIo);
    return failed(failure, kStatusFileIo);
}

const char* UtilityFiles::readInPlace(SeqFile* f, std::int64_t bytes) {
    if (f == nullptr || f->fd >= 0 || bytes < 0 || f->position + bytes > f->size) return nullptr;
    const char* at = f->data.data() + f->position;
    f->position += bytes;
    return at;
}

std::int32_t UtilityFiles::read(SeqFile* f, void* buffer, std::int64_t bytes) {
    if (f == nullptr || bytes < 0 || (bytes > 0 && buffer == nullptr)) return fail(kStatusFileArgument);
    if (bytes == 0) return 0;
    if (f->position + bytes > f->size) return fail(kStatusFileEnd);
    char* out = static_cast<char*>(buffer);
    if (f->fd < 0) {
        std::memcpy(out, f->data.data() + f->position, static_cast<std::size_t>(bytes));
        f->position += bytes;
        return 0;
    }
    const std::int64_t at = f->position;
    if (at >= f->windowStart && at + bytes <= f->windowStart + f->windowLength) {
        std::memcpy(out, f->window.data() + (at - f->windowStart), static_cast<std::size_t>(bytes));
    } else {
        if (!flush(f)) return diskFailed(f, f->size, false);
        if (bytes >= kWindowBytes) {
            if (!read_whole(disk_, f->fd, out, bytes, at)) return diskFailed(f, f->size, true);
            f->windowLength = 0;
        } else {
            const std::int64_t n = std::min(kWindowBytes, f->size - at);
            if (!read_whole(disk_, f->fd, f->window.data(), n, at)) return diskFailed(f, f->size, true);
            f->windowStart = at;
            f->windowLength = n;
            std::memcpy(out, f->window.data(), static_cast<std::size_t>(bytes));
        }
    }
    f->position += bytes;
    return 0;
}

char* UtilityFiles::writeInPlace(SeqFile* f, std::int64_t bytes) {
    if (f == nullptr || f->fd >= 0 || bytes < 0) return nullptr;
    const std::int64_t end = f->position + bytes;
    if (!makeRoom(f, end)) return nullptr;
    if (f->position > f->size) std::memset(f->data.data() + f->size, 0, static_cast<std::size_t>(f->position - f->size));
    char* at = f->data.data() + f->position;
    f->position = end;
    f->size = std::max(f->size, end);
    return at;
}

std::int32_t UtilityFiles::write(SeqFile* f, const void* buffer, std::int64_t bytes) {
    if (f == nullptr || bytes < 0 || (bytes > 0 && buffer == nullptr)) return fail(kStatusFileArgument);
    if (bytes == 0) return 0;
    if (f->failure != 0) return f->failure;
    const char* in = static_cast<const char*>(buffer);
    const std::int64_t at = f->position;
    const std::int64_t end = at + bytes;
    if (f->fd < 0) {
        if (char* place = writeInPlace(f, bytes); place != nullptr) {
            std::memcpy(place, in, static_cast<std::size_t>(bytes));
            return 0;
        }
        if (!spill(f)) return diskFailed(f, std::max(f->size, end), false);
    }
    // On disk: through the window.
    const bool extendsWindow = at >= f->windowStart && at <= f->windowStart + f->windowLength &&
                               end <= f->windowStart + kWindowBytes;
    if (extendsWindow) {
        std::memcpy(f->window.data() + (at - f->windowStart), in, static_cast<std::size_t>(bytes));
        f->windowLength = std::max(f->windowLength, end - f->windowStart);
        f->dirty = true;
    } else {
        if (!flush(f)) return diskFailed(f, std::max(f->size, f->windowStart + f->windowLength), false);
        if (bytes >= kWindowBytes) {
            if (!write_whole(disk_, f->fd, in, bytes, at)) return diskFailed(f, std::max(f->size, end), false);
            f->windowLength = 0;
        } else {
            // A new window at the position; bytes after the write that
            // already exist on disk come in first so the window stays a
            // true copy.
            const std::int64_t keep = std::min(kWindowBytes, std::max<std::int64_t>(f->size - at, 0));
            if (keep > bytes && !read_whole(disk_, f->fd, f->window.data(), keep, at)) return diskFailed(f, f->size, true);
            std::memcpy(f->window.data(), in, static_cast<std::size_t>(bytes));
            f->windowStart = at;
            f->windowLength = std::max(keep, bytes);
            f->dirty = true;
        }
    }
    f->position = end;
    f->size = std::max(f->size, end);
    return 0;
}

std::int64_t UtilityFiles::discard(SeqFile* f, std::int64_t from, std::int64_t to) {
    if (f == nullptr || f->fd < 0) return from;
    const std::int64_t lo = (std::max<std::int64_t>(from, 0) + kWindowBytes - 1) / kWindowBytes * kWindowBytes;
    const std::int64_t hi = std::min(to, f->size) / kWindowBytes * kWindowBytes;
    if (hi <= lo) return from;
    // The window is a true copy of its bytes: one over the range goes.
    if (f->windowLength > 0 && f->windowStart < hi && lo < f->windowStart + f->windowLength) {
        if (!flush(f)) return from;
        f->windowLength = 0;
    }
    if (::fallocate(f->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, lo, hi - lo) != 0) return from;
    return hi;
}

std::int32_t UtilityFiles::point(SeqFile* f, std::int64_t position) {
    if (f == nullptr) return fail(kStatusFileArgument);
    if (position == kFileEmpty) {
        f->pinned = false;
        back_to_memory(f);
        keep(std::move(f->data));
        f->size = 0;
        f->position = 0;
        return 0;
    }
    if (position < 0) return fail(kStatusFileArgument);
    f->position = position;
    return 0;
}

std::int32_t UtilityFiles::position(SeqFile* f, std::int64_t* position) const {
    if (f == nullptr || position == nullptr) return fail(kStatusFileArgument);
    *position = f->position;
    return 0;
}

std::int64_t UtilityFiles::size(SeqFile* f) const { return f != nullptr ? f->size : 0; }

std::int32_t UtilityFiles::close(SeqFile* f) {
    if (f == nullptr) return fail(kStatusFileArgument);
    {
        std::lock_guard lock(mutex_);
        if (open_.erase(f) == 0) return fail(kStatusFileArgument);
    }
    keep(std::move(f->data));
    back_to_memory(f);
    delete f;
    return 0;
}

void UtilityFiles::closeAll() {
    std::unordered_set<SeqFile*> files;
    {
        std::lock_guard lock(mutex_);
        files.swap(open_);
        kept_.clear();
        held_ = 0;
    }
    for (SeqFile* f : files) {
        back_to_memory(f);
        delete f;
    }
}

void UtilityFiles::trimKept(std::int64_t extra) {
    std::sort(kept_.rbegin(), kept_.rend(), smaller);  // the smallest last
    while (held_ + extra > spillBytes_ && !kept_.empty()) {
        held_ -= capacity(kept_.back());
        kept_.pop_back();
    }
}

void UtilityFiles::setSpillBytes(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    spillBytes_ = bytes;
    trimKept(0);
}

std::int64_t UtilityFiles::spillBytes() const {
    std::lock_guard lock(mutex_);
    return spillBytes_;
}

void UtilityFiles::lend(LargeBuffer&& buffer) {
    {
        std::lock_guard lock(mutex_);
        if (held_ + capacity(buffer) > spillBytes_) return;
        held_ += capacity(buffer);
    }
    keep(std::move(buffer));
}

LargeBuffer UtilityFiles::takeLargest() {
    if (kept_.empty()) return {};
    auto largest = std::max_element(kept_.begin(), kept_.end(), smaller);
    LargeBuffer taken = std::move(*largest);
    kept_.erase(largest);
    return taken;
}

LargeBuffer UtilityFiles::borrow(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    auto fits = kept_.end();
    for (auto k = kept_.begin(); k != kept_.end(); ++k)
        if (k->capacity() >= bytes && (fits == kept_.end() || smaller(*k, *fits))) fits = k;
    LargeBuffer taken;
    if (fits != kept_.end()) {
        taken = std::move(*fits);
        kept_.erase(fits);
    } else {
        taken = takeLargest();
    }
    held_ -= capacity(taken);
    taken.shrink(bytes);
    return taken;
}

void UtilityFiles::releaseKept(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    std::sort(kept_.begin(), kept_.end(), smaller);  // the largest last
    for (std::int64_t gone = 0; gone < bytes && !kept_.empty(); kept_.pop_back()) {
        gone += capacity(kept_.back());
        held_ -= capacity(kept_.back());
    }
}

bool UtilityFiles::reserveBudget(std::int64_t bytes) {
    for (;;) {
        if (reserveSpareBudget(bytes)) return true;
        SeqFile* largest = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (bytes > spillBytes_) return false;
            for (SeqFile* f : open_)
                if (f->fd < 0 && !f->pinned && (largest == nullptr || f->data.capacity() > largest->data.capacity()))
                    largest = f;
        }
        // Each pass moves one file to disk, so the loop ends.
        if (largest == nullptr || largest->data.capacity() == 0 || !spill(largest)) return false;
    }
}

bool UtilityFiles::reserveSpareBudget(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    trimKept(bytes);
    if (held_ + bytes > spillBytes_) return false;
    held_ += bytes;
    return true;
}

void UtilityFiles::releaseBudget(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
}

std::int64_t UtilityFiles::memoryHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t UtilityFiles::openCount() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

bool UtilityFiles::onDisk(const SeqFile* file) { return file != nullptr && file->fd >= 0; }

std::int32_t UtilityFiles::keepInMemory(SeqFile* f, bool on) {
    if (f == nullptr) return fail(kStatusFileArgument);
    std::lock_guard lock(mutex_);
    if (f->fd >= 0) return fail(kStatusFileArgument);
    f->pinned = on;
    return 0;
}

std::int32_t UtilityFiles::truncate(SeqFile* f, std::int64_t bytes) {
    if (f == nullptr || bytes < 0) return fail(kStatusFileArgument);
    if (bytes >= f->size) return 0;
    if (f->fd >= 0) {
        if (!flush(f)) return diskFailed(f, f->size, false);
        if (::ftruncate(f->fd, bytes) != 0) return diskFailed(f, f->size, false);
        f->windowLength = std::clamp<std::int64_t>(bytes - f->windowStart, 0, f->windowLength);
    } else {
        std::lock_guard lock(mutex_);
        const std::int64_t before = capacity(f->data);
        f->data.shrink(static_cast<std::size_t>(bytes));
        held_ -= before - capacity(f->data);
    }
    f->size = bytes;
    return 0;
}

SeqFileServices UtilityFiles::services() {
    return SeqFileServices{&c_open, &c_read, &c_write, &c_point, &c_noted, &c_pointd, &c_close, &c_write_in_place,
                           &c_read_in_place, &c_keep_in_memory, &c_truncate};
}

}  // namespace tavro::platform
