#include "platform/output_stream.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "host/missing.h"

namespace tavro::platform {

namespace {

// The bytes that a slice's rows may take at most, from which its rows
// follow: a slice is several tiles of the producer's work and at most a
// megabyte of text, formatted within the core's cache and written out in
// one call. (With slices of 4 MB, 1.5 MB of text a call at 10^6 rows of
// 66 columns, the kernel's copy into the page cache took a sixth of the
// step's time on a virtual machine, against about 1% at 1 MB, 0.4 MB a
// call, and the writer held every producer up: the step's slices took four
// times as long.)
constexpr std::size_t kSliceBytes = std::size_t{1} << 20;
constexpr std::int64_t kLeastSliceRows = 256;
constexpr std::int64_t kMostSliceRows = 8192;
// Slots of the ring per producer thread, and beyond them: a producer that
// finishes its slice while the one before is still being made takes the
// next without waiting.
constexpr std::size_t kSlotsPerThread = 2;
constexpr std::size_t kSpareSlots = 2;

}  // namespace

bool StreamedFile::append(std::string_view chunk) {
    if (error.load(std::memory_order_relaxed) != 0) return false;
    if (!file->place(chunk, bytes)) {
        error.store(errno != 0 ? errno : EIO, std::memory_order_relaxed);
        return false;
    }
    bytes += chunk.size();
    return true;
}

OutputStreamObject::OutputStreamObject(DataSetObject* owner, StreamedFile& file, std::vector<CsvColumn> columns,
                                       std::vector<int> bound, std::int64_t rows, std::size_t rowBound, int threads)
    : owner_(owner), file_(file), columns_(std::move(columns)), bound_(std::move(bound)), rows_(std::max<std::int64_t>(rows, 0)),
      rowBound_(rowBound) {
    sliceRows_ = std::clamp(static_cast<std::int64_t>(kSliceBytes / std::max<std::size_t>(rowBound_, 1)), kLeastSliceRows,
                            kMostSliceRows);
    slices_ = (rows_ + sliceRows_ - 1) / sliceRows_;
    boundPlace_.assign(bound_.size(), 0);
    for (std::size_t i = 0; i < bound_.size(); ++i)
        if (bound_[i] >= 0) boundPlace_[i] = boundCount_++;
    const std::size_t slots = static_cast<std::size_t>(std::max(threads, 1)) * kSlotsPerThread + kSpareSlots;
    slots_.resize(std::min<std::size_t>(slots, static_cast<std::size_t>(std::max<std::int64_t>(slices_, 1))));
}

bool OutputStreamObject::window(std::int64_t k, double** cells) {
    if (k < 0 || k >= slices_) return false;
    Slot& slot = slot_of(k);
    {
        std::unique_lock lock(mutex_);
        // The slot's last slice, if any, is k - slots: it must have taken
        // the slot and been written (a later slice must not take the slot
        // first, or slice k would wait for a slice that waits for it).
        const std::int64_t before = k - static_cast<std::int64_t>(slots_.size());
        written_.wait(lock, [&] { return slot.slice == std::max<std::int64_t>(before, -1) && writtenSlices_ > before; });
        slot.slice = k;
        slot.made = false;
    }
    const auto n = static_cast<std::size_t>(rows_in(k));
    const auto width = static_cast<std::size_t>(sliceRows_);
    try {
        if (slot.values.size() < boundCount_ * width) slot.values.resize(boundCount_ * width);
    } catch (const std::bad_alloc&) {
        // The slot is the slice's now, and must be put: it lends no
        // storage, and the file fails.
        fail(ENOMEM);
        std::fill_n(cells, bound_.size(), nullptr);
        return true;
    }
    for (std::size_t i = 0; i < bound_.size(); ++i) {
        if (bound_[i] < 0) {
            cells[i] = nullptr;
            continue;
        }
        double* values = slot.values.data() + boundPlace_[i] * width;
        std::fill_n(values, n, missing_value());
        cells[i] = values;
    }
    return true;
}

bool OutputStreamObject::put(std::int64_t k) {
    if (k < 0 || k >= slices_) return false;
    Slot& slot = slot_of(k);
    {
        std::lock_guard lock(mutex_);
        if (slot.slice != k || slot.made) return false;  // not lent, or put already
    }
    // The slice's columns: the copied ones moved on to its first row, the
    // bound ones its values in the slot.
    std::vector<CsvColumn> columns = columns_;
    const std::int64_t first = k * sliceRows_;
    for (CsvColumn& c : columns) {
        if (c.numbers != nullptr) c.numbers += first;
        if (c.text != nullptr) c.text += first * c.length;
    }
    const auto width = static_cast<std::size_t>(sliceRows_);
    for (std::size_t i = 0; i < bound_.size(); ++i)
        if (bound_[i] >= 0) columns[static_cast<std::size_t>(bound_[i])].numbers = slot.values.data() + boundPlace_[i] * width;
    if (file_.error.load(std::memory_order_relaxed) != 0) {
        slot.text.clear();  // the file has failed: nothing more goes into it
    } else {
        try {
            slot.text.fill(columns, rows_in(k), rowBound_);
        } catch (const std::bad_alloc&) {
            fail(ENOMEM);
            slot.text.clear();
        }
    }

    std::unique_lock lock(mutex_);
    slot.made = true;
    // One producer writes at a time, every slice made in order from the
    // first not written; a slice made while it writes is taken by its next
    // round, so none is left behind.
    if (writing_) return file_.error.load(std::memory_order_relaxed) == 0;
    writing_ = true;
    for (;;) {
        std::vector<const Slot*> ready;
        for (std::int64_t s = writtenSlices_; s < slices_; ++s) {
            const Slot& next = slot_of(s);
            if (next.slice != s || !next.made) break;
            ready.push_back(&next);
        }
        if (ready.empty()) break;
        lock.unlock();
        for (const Slot* r : ready) file_.append(r->text.bytes());
        lock.lock();
        writtenSlices_ += static_cast<std::int64_t>(ready.size());
        written_.notify_all();
    }
    writing_ = false;
    return file_.error.load(std::memory_order_relaxed) == 0;
}

void OutputStreamObject::fail(int error) {
    int none = 0;
    file_.error.compare_exchange_strong(none, error);
}

bool OutputStreamObject::finish() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return writtenSlices_ >= slices_; });
    return file_.error.load(std::memory_order_relaxed) == 0;
}

}  // namespace tavro::platform
