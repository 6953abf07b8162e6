// An output data set's CSV file written while the step makes the data set's
// observations, instead of all of them when the data set is closed: the
// file is staged beside its target (file_output.h) with its header, takes
// the observations in order as they come, and is put in place with its
// schema when the data set is closed after a step that succeeded (let go
// otherwise, leaving nothing behind).
//
// A block of observations comes through an OutputStreamObject, a slice of
// rows at a time: the producer fills a slice's numeric values in storage
// that the stream lends it (a ring of slots, so that only a few slices'
// values and texts are held at once), and puts it; the slice is formatted
// there, on the producer's thread, and written as soon as every slice
// before it is, by whichever producer completes the run of slices made in
// order. The file's bytes are those that writing the finished data set
// whole gives (csv_rows.h), whatever the threads and the order in which
// the slices are made.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/data_set.h"
#include "platform/csv_rows.h"
#include "platform/file_output.h"

namespace tavro {
// The host's object behind the module's opaque handle.
struct OutputStream {};
}  // namespace tavro

namespace tavro::platform {

struct DataSetObject;

// The CSV file of an output data set written as its observations come.
struct StreamedFile {
    std::unique_ptr<StagedFile> file;
    std::uint64_t bytes = 0;  // in the file so far, its header included
    std::int64_t rows = 0;    // observations in the file
    // errno of the first write that failed (0: none); read by any producer.
    std::atomic<int> error{0};

    // Appends chunk; false once a write has failed (the first failure's
    // errno is kept, and nothing more is written).
    bool append(std::string_view chunk);
};

// A block of rows observations of an output data set written a slice at a
// time. columns: the data set's columns as csv_columns gives them, for the
// block's first row (a column copied from another data set points at that
// data set's values of the block's first observation; a column bound to
// the producer has no values here); bound: the data set's column of each
// binding that the producer fills (-1 for a binding it does not: a
// character one); rowBound: csv_row_bound of the data set; threads: the
// producers that may work at once.
class OutputStreamObject : public OutputStream {
public:
    OutputStreamObject(DataSetObject* owner, StreamedFile& file, std::vector<CsvColumn> columns, std::vector<int> bound,
                       std::int64_t rows, std::size_t rowBound, int threads);
    OutputStreamObject(const OutputStreamObject&) = delete;
    OutputStreamObject& operator=(const OutputStreamObject&) = delete;

    DataSetObject* owner() const { return owner_; }
    std::int64_t rows() const { return rows_; }
    std::int64_t sliceRows() const { return sliceRows_; }
    std::int64_t slices() const { return slices_; }
    // Whether the producer fills any binding's cells.
    bool binds() const { return !bound_.empty(); }

    // The storage of slice k's values, a cell per binding (null for one
    // not filled, and for every one when the storage cannot be had: the
    // file then fails), missing values; waits while its slot holds a slice
    // not yet written. False for a slice out of range.
    bool window(std::int64_t k, double** cells);
    // Formats slice k (its window filled) and writes what is ready in
    // order. False once a write has failed.
    bool put(std::int64_t k);
    // Waits until every slice is written; false when a write failed.
    bool finish();

private:
    struct Slot {
        std::int64_t slice = -1;  // the slice the slot holds
        bool made = false;        // its text is formatted
        std::vector<double> values;
        CsvSlice text;
    };
    // Fails the file with error (an errno) unless it has failed already.
    void fail(int error);
    Slot& slot_of(std::int64_t k) { return slots_[static_cast<std::size_t>(k % static_cast<std::int64_t>(slots_.size()))]; }
    std::int64_t rows_in(std::int64_t k) const { return std::min(sliceRows_, rows_ - k * sliceRows_); }

    DataSetObject* owner_;
    StreamedFile& file_;
    std::vector<CsvColumn> columns_;
    std::vector<int> bound_;
    std::vector<std::size_t> boundPlace_;  // each bound binding's place among the slot's value columns
    std::size_t boundCount_ = 0;
    std::int64_t rows_;
    std::size_t rowBound_;
    std::int64_t sliceRows_ = 1;
    std::int64_t slices_ = 0;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable written_;  // a slice is written
    std::int64_t writtenSlices_ = 0;   // slices written, from the first
    bool writing_ = false;             // a producer is writing slices out
};

}  // namespace tavro::platform
