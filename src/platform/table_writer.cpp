// Writing a table as CSV with its schema. The rows are formatted in slices
// of consecutive rows (csv_rows.h); with several threads, workers format
// slices into a ring of buffers and write them at their offsets in a
// regular file, or, on a stream, the calling thread writes them in their
// order, so the bytes do not depend on the threads.
// Only the ring's buffers are held at a time, never the whole file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/csv_rows.h"
#include "platform/file_output.h"
#include "platform/formats.h"
#include "platform/kernel.h"
#include "platform/table.h"

namespace tavro::platform {

namespace {

// Bytes that a slice's rows may take at most, when the slice is sized from
// the width of a row.
constexpr std::size_t kSliceBytes = std::size_t{1} << 20;

// A slice's buffer: rows [first, end) of the table formatted.
struct SliceBuffer {
    CsvSlice slice;

    void fill(const Table& table, std::int64_t first, std::int64_t end, std::size_t rowBytes) {
        const std::vector<CsvColumn> columns = csv_columns(table, first);
        slice.fill(columns, end - first, rowBytes);
    }
    std::string_view bytes() const { return slice.bytes(); }
};

// Slices formatted ahead of the one being written, per formatting thread.
constexpr std::size_t kSlicesPerThread = 4;

// The rows of the table cut into slices of sliceRows, formatted by workers
// and handed to the sink in order by the calling thread. Slice i is made in
// buffer i % size of a ring once slice i - size is written; each worker
// takes the next slice as soon as it is free, so a worker that the system
// holds back delays its own slice only, not a whole batch.
class SliceRing {
public:
    SliceRing(const Table& table, std::int64_t sliceRows, std::size_t slices, std::size_t rowBytes, std::size_t size)
        : table_(table), sliceRows_(sliceRows), slices_(slices), rowBytes_(rowBytes), buffers_(size),
          made_(size, kNone) {}

    // Starts up to workers threads; false when none could start.
    bool start(int workers) {
        // With no worker the caller writes alone.
        start_threads(threads_, workers, [this] { format(); });
        return !threads_.empty();
    }

    // Writes every slice in order to the sink; false (errno set) when the
    // sink refuses one. A worker's exception is rethrown here.
    bool write(const ByteSink& sink) {
        int writeError = 0;
        for (std::size_t i = 0; i < slices_ && writeError == 0; ++i) {
            const std::size_t slot = i % buffers_.size();
            {
                std::unique_lock lock(mutex_);
                madeSignal_.wait(lock, [&] { return stop_ || made_[slot] == i; });
                if (stop_) break;
            }
            if (!sink(buffers_[slot].bytes())) {
                writeError = errno != 0 ? errno : EIO;
                break;
            }
            {
                std::lock_guard lock(mutex_);
                written_ = i + 1;
            }
            freedSignal_.notify_all();
        }
        finish();
        if (failure_) std::rethrow_exception(failure_);
        errno = writeError;
        return writeError == 0;
    }

    ~SliceRing() { finish(); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void format() {
        for (;;) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= slices_) return;
            const std::size_t slot = i % buffers_.size();
            {
                std::unique_lock lock(mutex_);
                freedSignal_.wait(lock, [&] { return stop_ || written_ + buffers_.size() > i; });
                if (stop_) return;
            }
            try {
                const auto first = static_cast<std::int64_t>(i) * sliceRows_;
                buffers_[slot].fill(table_, first, std::min(table_.rows, first + sliceRows_), rowBytes_);
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
                stop_ = true;
            }
            {
                std::lock_guard lock(mutex_);
                made_[slot] = i;
            }
            madeSignal_.notify_one();
            freedSignal_.notify_all();
        }
    }

    // Stops the workers (those still at work end their slice) and joins
    // them.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        freedSignal_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    const Table& table_;
    const std::int64_t sliceRows_;
    const std::size_t slices_, rowBytes_;
    std::vector<SliceBuffer> buffers_;
    std::mutex mutex_;
    std::condition_variable madeSignal_;   // a slice is formatted, or the work stops
    std::condition_variable freedSignal_;  // a slice is written, or the work stops
    std::vector<std::size_t> made_;        // the slice each buffer holds, once formatted
    std::size_t written_ = 0;        // slices written
    bool stop_ = false;
    std::exception_ptr failure_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> threads_;
};

// The rows of the table cut into slices of sliceRows, formatted by workers
// and written at their places in the file by the workers themselves, so
// that they write at once and no one thread copies the whole file into the
// system's cache. A slice's offset is base plus the sizes of the slices
// before it, known once those are made. Slice i is made in buffer i % size
// of a ring once slice i - size is written; the worker that makes it, once
// the offsets are known up to some slice, claims every made slice not yet
// claimed up to there and writes them (mostly its own slice alone; after a
// worker that the system held back, the slices the others made meanwhile).
// A slice whose offset is not known yet waits in its buffer while its
// worker takes the next. The earliest slice not made is always with a
// worker that is formatting it or waiting for a buffer that is being
// written, so the work ends.
class PlacedSlices {
public:
    PlacedSlices(const Table& table, std::int64_t sliceRows, std::size_t slices, std::size_t rowBytes, std::uint64_t base,
                 std::size_t size)
        : table_(table), sliceRows_(sliceRows), slices_(slices), rowBytes_(rowBytes), buffers_(size),
          written_(size, kNone), sizes_(slices, kNone), offsets_(slices + 1, base) {}

    // Formats and places every slice on up to workers threads, the calling
    // thread among them; false (errno set) when the sink refuses a chunk.
    // A worker's exception is rethrown here.
    bool run(int workers, const PlaceSink& place) {
        // The calling thread works too, however many others start.
        std::vector<std::thread> threads;
        start_threads(threads, workers - 1, [&] { work(place); });
        work(place);
        for (std::thread& t : threads) t.join();
        if (failure_) std::rethrow_exception(failure_);
        errno = writeError_;
        return writeError_ == 0;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void work(const PlaceSink& place) {
        for (;;) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= slices_) return;
            const std::size_t slot = i % buffers_.size();
            {
                std::unique_lock lock(mutex_);
                writtenSignal_.wait(lock, [&] { return stop_ || i < buffers_.size() || written_[slot] == i - buffers_.size(); });
                if (stop_) return;
            }
            try {
                const auto first = static_cast<std::int64_t>(i) * sliceRows_;
                buffers_[slot].fill(table_, first, std::min(table_.rows, first + sliceRows_), rowBytes_);
            } catch (...) {
                stop(std::current_exception(), 0);
                return;
            }
            std::size_t from = 0, to = 0;
            {
                std::lock_guard lock(mutex_);
                sizes_[i] = buffers_[slot].bytes().size();
                while (known_ < slices_ && sizes_[known_] != kNone) {
                    offsets_[known_ + 1] = offsets_[known_] + sizes_[known_];
                    ++known_;
                }
                from = std::exchange(claimed_, known_);
                to = known_;
            }
            for (std::size_t k = from; k < to; ++k) {
                if (!place(buffers_[k % buffers_.size()].bytes(), offsets_[k])) {
                    stop(nullptr, errno != 0 ? errno : EIO);
                    return;
                }
            }
            if (from == to) continue;
            {
                std::lock_guard lock(mutex_);
                for (std::size_t k = from; k < to; ++k) written_[k % buffers_.size()] = k;
            }
            writtenSignal_.notify_all();
        }
    }

    // Stops every worker at its next slice, keeping the first failure.
    void stop(std::exception_ptr failure, int writeError) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_ && writeError_ == 0) {
                failure_ = failure;
                writeError_ = writeError;
            }
            stop_ = true;
        }
        next_.store(slices_, std::memory_order_relaxed);
        writtenSignal_.notify_all();
    }

    const Table& table_;
    const std::int64_t sliceRows_;
    const std::size_t slices_, rowBytes_;
    std::vector<SliceBuffer> buffers_;
    std::vector<std::size_t> written_;     // the slice each buffer last had written
    std::vector<std::size_t> sizes_;       // each slice's bytes, once made
    std::vector<std::uint64_t> offsets_;   // each slice's offset, the first known_ + 1 known
    std::size_t known_ = 0;                // slices whose sizes are all known from the first
    std::size_t claimed_ = 0;              // slices claimed for writing from the first
    std::mutex mutex_;
    std::condition_variable writtenSignal_;  // a buffer is written, or the work stops
    bool stop_ = false;
    std::exception_ptr failure_;
    int writeError_ = 0;
    std::atomic<std::size_t> next_{0};
};

// The header and the rows of the table, slice by slice in order, to the
// sinks; false as soon as a sink refuses a chunk. With several threads the
// workers place their slices in the file themselves (PlacedSlices), or,
// on a stream, the calling thread writes while the others format
// (SliceRing).
bool produce_csv(const Table& table, const TableWriteSettings& settings, const FileSinks& sinks) {
    const std::string header = csv_header(table);
    const ByteSink& sink = sinks.append;
    if (!sink(header)) return false;
    if (table.rows <= 0) return true;

    const std::size_t rowBytes = csv_row_bound(table);
    const std::int64_t sliceRows =
        settings.sliceRows > 0 ? settings.sliceRows : static_cast<std::int64_t>(std::max<std::size_t>(1, kSliceBytes / rowBytes));
    const auto slices = static_cast<std::size_t>((table.rows + sliceRows - 1) / sliceRows);
    // The calling thread mostly waits on the workers and writes: every
    // thread of the setting formats.
    const int workers = settings.threads >= 2 ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(settings.threads), slices)) : 0;
    if (workers > 0 && sinks.place) {
        PlacedSlices placed(table, sliceRows, slices, rowBytes, header.size(),
                            static_cast<std::size_t>(workers) * kSlicesPerThread);
        return placed.run(workers, sinks.place);
    }
    if (workers > 0) {
        SliceRing ring(table, sliceRows, slices, rowBytes, static_cast<std::size_t>(workers) * kSlicesPerThread);
        if (ring.start(workers)) return ring.write(sink);
    }
    SliceBuffer buffer;
    for (std::size_t i = 0; i < slices; ++i) {
        const auto first = static_cast<std::int64_t>(i) * sliceRows;
        buffer.fill(table, first, std::min(table.rows, first + sliceRows), rowBytes);
        if (!sink(buffer.bytes())) return false;
    }
    return true;
}

// The schema of the table as JSON text; false with the error when a name or
// label is not UTF-8 (JSON cannot hold it).
bool schema_text(const std::filesystem::path& csv, const Table& table, std::string* text, TableError* error) {
    nlohmann::json schema;
    schema["name"] = table.name;
    if (!table.label.empty()) schema["label"] = table.label;
    if (!table.type.empty()) schema["type"] = table.type;
    schema["variables"] = nlohmann::json::array();
    for (const Column& c : table.columns) {
        nlohmann::json v;
        v["name"] = c.name;
        v["type"] = c.character ? "character" : "numeric";
        v["length"] = c.length;
        // A format that does not suit the variable's type could not be read
        // back: the type's default stands in for it.
        const bool suits = (c.format.kind == FormatSpec::Kind::Character) == c.character;
        v["format"] = (suits ? c.format : default_format(c.character, c.length)).name();
        if (!c.label.empty()) v["label"] = c.label;
        schema["variables"].push_back(v);
    }
    try {
        *text = schema.dump(2) + "\n";
    } catch (const nlohmann::json::type_error&) {
        *error = {csv.string(), 0, 0, "cannot be written: a name or label is not valid UTF-8 text"};
        return false;
    }
    return true;
}

}  // namespace

bool write_table(const std::filesystem::path& csv, const Table& table, TableError* error,
                 const TableWriteSettings& settings) {
    std::string schema;
    if (!schema_text(csv, table, &schema, error)) return false;
    // Both files are written whole under temporary names before either
    // replaces what was there. A CSV that goes to a device or a pipe is a
    // stream, with no schema beside it.
    std::vector<FileContent> files;
    std::error_code ec;  // a name too long for the file system fails at the write, which says so
    if (!exists_not_regular(csv) || std::filesystem::is_directory(csv, ec)) files.push_back({schema_path(csv), schema, {}});
    files.push_back({csv, {}, [&](const FileSinks& sinks) { return produce_csv(table, settings, sinks); }});
    FileWriteError failed;
    if (!replace_files(files, &failed)) {
        *error = {failed.path.string(), 0, 0, "cannot be written: " + failed.reason};
        return false;
    }
    return true;
}

bool put_written_table(const std::filesystem::path& csv, const Table& table, StagedFile* staged, int writeError,
                       TableError* error) {
    if (writeError != 0) {
        *error = {csv.string(), 0, 0, std::string("cannot be written: ") + std::strerror(writeError)};
        return false;
    }
    std::string schema;
    if (!schema_text(csv, table, &schema, error)) return false;
    const std::vector<FileContent> files = {{schema_path(csv), schema, {}}, {csv, {}, {}, staged}};
    FileWriteError failed;
    if (!replace_files(files, &failed)) {
        *error = {failed.path.string(), 0, 0, "cannot be written: " + failed.reason};
        return false;
    }
    return true;
}

}  // namespace tavro::platform
