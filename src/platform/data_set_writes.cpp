// Writing the host's output data sets: output lists and their observations,
// blocks of observations filled in place, the file written while the step
// runs (streams), and the writing of each data set when it is closed or the
// step ends.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/missing.h"
#include "platform/column_names.h"
#include "platform/csv_rows.h"
#include "platform/data_set_calls.h"
#include "platform/file_output.h"
#include "platform/host.h"
#include "platform/kernel.h"
#include "platform/large_buffer.h"

namespace tavro::platform {

namespace data_set_calls {

namespace {

constexpr std::size_t kLongestName = 32;  // bytes of a variable name of an output data set

// Reserves room for rows values in the column, on huge pages; numbers get
// room of whole huge pages where that adds little, so that it starts on a
// 2 MiB boundary and none of it faults in small pages.
void reserve_rows(Column& c, std::int64_t rows) {
    if (c.character) {
        c.text.reserve(static_cast<std::size_t>(rows * c.length));
        advise_huge_pages(c.text.data(), c.text.capacity());
    } else {
        c.numbers.reserve(huge_page_count(static_cast<std::size_t>(rows), sizeof(double)));
        advise_huge_pages(c.numbers.data(), c.numbers.capacity() * sizeof(double));
    }
}

// Gives every column of an output data set room for more rows: as many as
// it is likely to receive, or twice its rows, whichever is more. The room
// asks for huge pages: rows are filled one at a time across every column,
// so with small pages a wide data set takes a page fault and a TLB miss
// per column every 512 rows.
void make_room(DataSetObject* ds) {
    Table& t = ds->table;
    ds->roomRows = std::max({ds->likelyRows, 2 * t.rows, std::int64_t{64}});
    for (Column& c : t.columns) reserve_rows(c, ds->roomRows);
}

}  // namespace

std::int32_t add_observation(ObservationRequest* request) {
    DataSetObject* ds = object(request->dataSet);
    if (ds == nullptr || !ds->output || ds->closed || ds->stream) return -1;
    Table& t = ds->table;
    if (t.rows >= ds->roomRows) make_room(ds);
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        Column& c = t.columns[i];
        if (c.character) {
            const std::string& text = ds->pendingTexts[i];
            const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(c.length));
            c.text.insert(c.text.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
            c.text.resize(c.text.size() + static_cast<std::size_t>(c.length) - kept, ' ');
        } else {
            c.numbers.push_back(ds->pendingNumbers[i]);
        }
    }
    ++t.rows;
    ++ds->observationCounter;
    ds->status = 0;
    return 0;
}

std::int32_t output_list_start(DataSet* handle, std::int32_t capacity, std::int32_t, VariableList** cell) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || !ds->output || cell == nullptr) return -1;
    VariableListObject* list = new_list(ds, true);
    list->bindings.reserve(static_cast<std::size_t>(std::max(0, capacity)));
    *cell = reinterpret_cast<VariableList*>(list);
    return 0;
}

void fresh_descriptor(VariableDescriptor* d) {
    *d = VariableDescriptor{};
    d->type = kVariableNumeric;
    d->length = 8;
}

namespace {

// Appends a column to an output data set; a name already taken gets the
// first free numbered suffix. Returns the column index; renamed is set when
// the name changed.
int add_column(DataSetObject* ds, Column column, bool* renamed) {
    *renamed = false;
    Table& t = ds->table;
    if (t.find(column.name) >= 0) {
        column.name = free_name(column.name, kLongestName, [&t](const std::string& n) { return t.find(n) >= 0; });
        *renamed = true;
    }
    if (!column.formatGiven) column.format = default_format(column.character, column.length);
    // Rows written before the column existed hold missing values.
    if (column.character) column.text.assign(static_cast<std::size_t>(t.rows * column.length), ' ');
    else column.numbers.assign(static_cast<std::size_t>(t.rows), missing_value());
    reserve_rows(column, ds->roomRows);
    t.columns.push_back(std::move(column));
    ds->pendingNumbers.push_back(missing_value());
    ds->pendingTexts.emplace_back();
    return static_cast<int>(t.columns.size()) - 1;
}

Column column_from(const VariableDescriptor& d) {
    Column c;
    c.name = d.name != nullptr ? std::string(d.name, d.nameLength > 0 ? static_cast<std::size_t>(d.nameLength) : std::strlen(d.name)) : "";
    while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
    c.character = d.type == kVariableCharacter;
    c.length = c.character ? std::max(1, d.length) : 8;
    if (d.label != nullptr) {
        c.label = d.labelLength > 0 ? std::string(d.label, static_cast<std::size_t>(d.labelLength)) : std::string(d.label);
        while (!c.label.empty() && c.label.back() == ' ') c.label.pop_back();
    }
    if (d.format[0] != '\0' && parse_format(d.format, &c.format)) c.formatGiven = true;
    return c;
}

}  // namespace

std::int32_t output_define(VariableList* handle, const VariableDescriptor* d, std::int32_t targetKind, std::intptr_t target,
                           std::int32_t* renamedCell) {
    VariableListObject* list = list_object(handle);
    // The header of a file being written names its columns already.
    if (list == nullptr || !list->output || list->ended || d == nullptr || list->dataSet->streamed) return -1;
    Column c = column_from(*d);
    if (c.name.empty()) return -1;
    bool renamed = false;
    const int k = add_column(list->dataSet, std::move(c), &renamed);
    list->bindings.push_back({k, targetKind, target, d->type == kVariableCharacter ? d->length : 8, kBindRaw});
    if (renamedCell != nullptr) *renamedCell = renamed ? k + 1 : 0;
    return 0;
}

std::int32_t output_copy(VariableList* handle, DataSet* sourceHandle, const std::int32_t* numbers, std::int32_t count,
                         void*) {
    VariableListObject* list = list_object(handle);
    DataSetObject* source = object(sourceHandle);
    if (list == nullptr || source == nullptr || !list->output || list->dataSet->streamed) return -1;
    const auto total = static_cast<std::int32_t>(source->table.columns.size());
    const std::int32_t n = numbers == nullptr ? total : count;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t number = numbers == nullptr ? i + 1 : std::abs(numbers[i]);
        if (number < 1 || number > total) return -1;
        Column c = copied_definition(source->table.columns[static_cast<std::size_t>(number - 1)]);
        bool renamed = false;
        const int column = add_column(list->dataSet, std::move(c), &renamed);
        list->copies.push_back({source, number - 1, column});
    }
    list->dataSet->likelyRows = std::max(list->dataSet->likelyRows, source->table.rows);
    return 0;
}

std::int32_t write_values(VariableList* handle, void* buffer) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr || !list->output) return -1;
    DataSetObject* ds = list->dataSet;
    for (const CopiedVariable& v : list->copies) {
        const std::int64_t row = v.source->current;
        if (row >= 0 && released_rows(*v.source, v.sourceColumn, row, row + 1)) return -1;
    }
    for (const CopiedVariable& v : list->copies) {
        const DataSetObject* from = v.source;
        const std::int64_t row = from->current;
        const auto k = static_cast<std::size_t>(v.column);
        if (row < 0 || row >= from->table.rows) continue;
        const Column& c = from->table.columns[static_cast<std::size_t>(v.sourceColumn)];
        if (c.character) ds->pendingTexts[k].assign(c.textAt(row));
        else ds->pendingNumbers[k] = c.numbers[static_cast<std::size_t>(row)];
    }
    for (const Binding& b : list->bindings) {
        const char* in = target_of(b, buffer);
        if (in == nullptr) continue;
        const Column& c = ds->table.columns[static_cast<std::size_t>(b.column)];
        if (c.character) {
            ds->pendingTexts[static_cast<std::size_t>(b.column)].assign(in, static_cast<std::size_t>(c.length));
        } else {
            std::memcpy(&ds->pendingNumbers[static_cast<std::size_t>(b.column)], in, 8);
        }
    }
    return 0;
}

namespace {


// Extends column `to` by rows rows: a copied variable takes the source's
// rows [first, first + rows) in one write, any other column missing values
// (blanks).
void extend_column(Column& to, const Column* from, std::int64_t first, std::int64_t rows) {
    const std::int64_t end = to.character ? (static_cast<std::int64_t>(to.text.size()) / to.length) + rows
                                          : static_cast<std::int64_t>(to.numbers.size()) + rows;
    if (from == nullptr) {
        if (to.character) to.text.resize(static_cast<std::size_t>(end * to.length), ' ');
        else to.numbers.resize(static_cast<std::size_t>(end), missing_value());
    } else if (!from->character) {
        const auto at = from->numbers.begin() + first;
        to.numbers.insert(to.numbers.end(), at, at + rows);
    } else if (from->length == to.length) {
        const auto at = from->text.begin() + first * from->length;
        to.text.insert(to.text.end(), at, at + rows * from->length);
    } else {
        const std::int64_t at = static_cast<std::int64_t>(to.text.size());
        to.text.resize(static_cast<std::size_t>(end * to.length), ' ');
        const auto n = static_cast<std::size_t>(std::min(from->length, to.length));
        for (std::int64_t r = 0; r < rows; ++r)
            std::memcpy(to.text.data() + at + r * to.length, from->text.data() + (first + r) * from->length, n);
    }
}


// Bytes of a block below which its columns are extended on the calling
// thread: the workers' start would cost more than the pages they share.
constexpr std::int64_t kBlockBytesForThreads = std::int64_t{16} << 20;

// The rows of a block of observations of an output list (xyvputg,
// xyvsopen): those of the current group of the data set that it copies
// variables from (*first, the group's first row there, and its rows), or
// rows when it copies none; -1 when the list cannot take a block (it
// copies from several data sets, a copy's type differs from its source's,
// or a value to copy was given back).
std::int64_t block_rows(const VariableListObject& list, std::int64_t rows, std::int64_t* first) {
    const DataSetObject* ds = list.dataSet;
    const DataSetObject* source = list.copies.empty() ? nullptr : list.copies.front().source;
    *first = 0;
    if (source == nullptr) return rows;
    for (const CopiedVariable& v : list.copies) {
        if (v.source != source) return -1;
        if (source->table.columns[static_cast<std::size_t>(v.sourceColumn)].character !=
            ds->table.columns[static_cast<std::size_t>(v.column)].character)
            return -1;
    }
    const RowRange range = group_rows(*source, false);
    for (const CopiedVariable& v : list.copies) {
        if (released_rows(*source, v.sourceColumn, range.first, range.end)) return -1;
    }
    *first = range.first;
    return range.end - range.first;
}

// After a block of rows from row first of the list's source: the source
// stands at the block's last observation, as after reading it.
void pass_source_rows(const VariableListObject& list, std::int64_t first, std::int64_t rows) {
    DataSetObject* source = list.copies.empty() ? nullptr : list.copies.front().source;
    if (source == nullptr) return;
    source->position = first + rows;
    source->current = first + rows - 1;
    source->observationCounter += rows;
}

}  // namespace

// Appends a block of observations (see DataSetServices::xyvputg): every
// column is extended at once (missing values, blanks), the copied variables
// take the source group's rows whole, and the caller fills the bound
// numeric columns in place. All copies must come from one data set. A
// large block's columns are extended a column a job on the workers, so
// that the first touch of their pages (most of the cost) is shared.
std::int64_t write_block(VariableList* handle, std::int64_t rows, double** columns) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr || !list->output || list->dataSet->closed || list->dataSet->stream) return -1;
    DataSetObject* ds = list->dataSet;
    DataSetObject* source = list->copies.empty() ? nullptr : list->copies.front().source;
    std::int64_t first = 0;
    rows = block_rows(*list, rows, &first);
    if (rows < 0) return -1;
    Table& t = ds->table;
    const std::int64_t at = t.rows, end = at + rows;
    if (end > ds->roomRows) {
        ds->likelyRows = std::max(ds->likelyRows, end);
        make_room(ds);
    }
    std::vector<const Column*> from(t.columns.size(), nullptr);
    for (const CopiedVariable& v : list->copies)
        from[static_cast<std::size_t>(v.column)] = &source->table.columns[static_cast<std::size_t>(v.sourceColumn)];
    std::int64_t rowBytes = 0;
    for (const Column& c : t.columns) rowBytes += c.length;
    const int threads = std::min<int>(Host::active().options.workerThreads(), static_cast<int>(t.columns.size()));
    auto extend = [&](std::size_t i) { extend_column(t.columns[i], from[i], first, rows); };
    if (threads > 1 && rows * rowBytes >= kBlockBytesForThreads) WorkerGang(threads).run(t.columns.size(), extend);
    else
        for (std::size_t i = 0; i < t.columns.size(); ++i) extend(i);
    if (columns != nullptr) {
        for (std::size_t i = 0; i < list->bindings.size(); ++i) {
            Column& c = t.columns[static_cast<std::size_t>(list->bindings[i].column)];
            columns[i] = c.character ? nullptr : c.numbers.data() + at;
        }
    }
    pass_source_rows(*list, first, rows);
    t.rows = end;
    ds->observationCounter += rows;
    ds->status = 0;
    return rows;
}

// Bytes of text that the rows an output data set holds are written in, at
// a time, into the file being written while the step runs.
constexpr std::size_t kHeldRowsSliceBytes = std::size_t{1} << 20;

// Writes the rows an output data set holds to the file being written while
// the step runs, after those in it, and lets them go; a failed write is
// kept for the close.
void write_held_rows(DataSetObject* ds) {
    Table& t = ds->table;
    if (!ds->streamed || t.rows <= 0) return;
    const std::size_t rowBytes = csv_row_bound(t);
    const std::int64_t sliceRows = std::max<std::int64_t>(1, static_cast<std::int64_t>(kHeldRowsSliceBytes / rowBytes));
    CsvSlice slice;
    for (std::int64_t first = 0; first < t.rows; first += sliceRows) {
        const std::vector<CsvColumn> columns = csv_columns(t, first);
        slice.fill(columns, std::min(sliceRows, t.rows - first), rowBytes);
        ds->streamed->append(slice.bytes());
    }
    ds->streamed->rows += t.rows;
    for (Column& c : t.columns) {
        c.numbers.clear();
        c.text.clear();
    }
    t.rows = 0;
}

namespace {

// Starts writing an output data set's file while the step runs, with its
// header and the rows it holds; false when it cannot be written so: its
// target is not a regular file (it is written in place when closed, as
// ever), or the file cannot be made (the close then meets the same error
// as a data set written whole, and reports it).
bool start_streaming(DataSetObject* ds) {
    if (ds->streamed) {
        // Rows appended since the last block go before the next.
        write_held_rows(ds);
        return true;
    }
    std::error_code ec;
    if (exists_not_regular(ds->path) || std::filesystem::is_directory(ds->path, ec)) return false;
    FileWriteError failed;
    auto file = StagedFile::open(ds->path, &failed);
    if (!file) return false;
    ds->streamed = std::make_unique<StreamedFile>();
    ds->streamed->file = std::move(file);
    ds->streamed->append(csv_header(ds->table));
    write_held_rows(ds);
    return true;
}

}  // namespace

OutputStream* stream_open(VariableList* handle, std::int64_t* rows, std::int64_t* sliceRows) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr || !list->output || list->dataSet->closed || list->dataSet->stream || rows == nullptr ||
        sliceRows == nullptr)
        return nullptr;
    DataSetObject* ds = list->dataSet;
    std::int64_t first = 0;
    const std::int64_t count = block_rows(*list, *rows, &first);
    if (count < 0 || !start_streaming(ds)) return nullptr;
    // The block's columns: a copied variable's values from its source's
    // group, a bound numeric variable's from the producer, any other's
    // missing (blank).
    const Table& t = ds->table;
    std::vector<CsvColumn> columns(t.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i].character = t.columns[i].character;
        columns[i].length = t.columns[i].length;
    }
    for (const CopiedVariable& v : list->copies) {
        const Column& from = v.source->table.columns[static_cast<std::size_t>(v.sourceColumn)];
        CsvColumn& c = columns[static_cast<std::size_t>(v.column)];
        if (from.character) c.text = from.text.data() + first * from.length;
        else c.numbers = from.numbers.data() + first;
    }
    std::vector<int> bound(list->bindings.size(), -1);
    for (std::size_t i = 0; i < bound.size(); ++i)
        if (!t.columns[static_cast<std::size_t>(list->bindings[i].column)].character) bound[i] = list->bindings[i].column;
    ds->stream = std::make_unique<OutputStreamObject>(ds, *ds->streamed, std::move(columns), std::move(bound), count,
                                                      csv_row_bound(t), Host::active().options.workerThreads());
    pass_source_rows(*list, first, count);
    ds->streamed->rows += count;
    ds->observationCounter += count;
    ds->status = 0;
    *rows = count;
    *sliceRows = ds->stream->sliceRows();
    return ds->stream.get();
}

std::int32_t stream_window(OutputStream* stream, std::int64_t slice, double** columns) {
    auto* s = static_cast<OutputStreamObject*>(stream);
    // A stream without bindings (OUT= of copied variables only) has no
    // cells to lend: columns may be null.
    return s != nullptr && (columns != nullptr || !s->binds()) && s->window(slice, columns) ? 0 : -1;
}

std::int32_t stream_put(OutputStream* stream, std::int64_t slice) {
    auto* s = static_cast<OutputStreamObject*>(stream);
    return s != nullptr && s->put(slice) ? 0 : 1;
}

std::int32_t stream_close(OutputStream* stream) {
    auto* s = static_cast<OutputStreamObject*>(stream);
    if (s == nullptr) return -1;
    const bool ok = s->finish();
    s->owner()->stream.reset();
    return ok ? 0 : 1;
}

std::int32_t room_for(DataSet* handle, std::int64_t rows) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || !ds->output || ds->closed || rows < 0) return 1;
    ds->likelyRows = std::max(ds->likelyRows, rows);
    if (ds->likelyRows > ds->roomRows) make_room(ds);
    return 0;
}

std::int32_t mark_produced(DataSet* handle) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || !ds->output || ds->closed) return 1;
    ds->produced = true;
    return 0;
}

}  // namespace data_set_calls

using namespace data_set_calls;

namespace {

// Why an output data set that received no observation and whose statement
// did not run is not written.
constexpr const char* kNothingProduced = "the step produced no observation for it, and a file of that name is left as it was";

}  // namespace

bool DataSets::close(DataSetObject* ds, std::string* error) {
    if (!ds->output || ds->closed) return true;
    TableError e;
    ds->closed = true;
    if (ds->streamed) {
        ds->stream.reset();
        write_held_rows(ds);
        if (!put_written_table(ds->path, ds->table, ds->streamed->file.get(), ds->streamed->error.load(), &e)) {
            *error = e.message();
            return false;
        }
        return true;
    }
    const HostOptions& options = Host::active().options;
    if (!write_table(ds->path, ds->table, &e, {options.workerThreads(), 0})) {
        *error = e.message();
        return false;
    }
    return true;
}

StepOutputs DataSets::endStep(bool succeeded, bool report) {
    // An input data set that could not be read whole (data out of BY order)
    // fails the step (the step runner gives it its code): its output data
    // sets are not written.
    const bool readWhole = inputsReadWhole();
    const char* dropped = !readWhole ? "an input data set could not be read whole" : "the step stopped before its end";
    succeeded = succeeded && readWhole;
    StepOutputs outputs;
    Host& host = Host::active();
    for (auto& ds : open_) {
        if (!ds->output || ds->closed) continue;
        const std::string path = ds->path.string();
        if (!succeeded) {
            host.message(msg::host::kOutputDataSetDropped, {MsgArg(path.c_str()), MsgArg(dropped)});
            continue;
        }
        // A data set is named when its statement is read, before the step
        // knows whether it will write it (a statement or option that the
        // analysis ignores, groups that all end before their output): one
        // that received no observation and whose statement did not run was
        // not produced, and a file of its name keeps what an earlier run
        // wrote there. One whose statement ran and gave no row is written
        // empty, so that no earlier run's rows pass for this step's.
        const bool empty = observations_of(*ds) == 0;
        if (empty && !ds->produced) {
            host.message(msg::host::kOutputDataSetDropped, {MsgArg(path.c_str()), MsgArg(kNothingProduced)});
            continue;
        }
        std::string error;
        if (!close(ds.get(), &error)) {
            host.message(msg::host::kOutputDataSetUnwritable, {MsgArg(error.c_str())});
            outputs.written = false;
        } else if (empty) {
            host.message(msg::host::kOutputDataSetEmpty, {MsgArg(path.c_str())});
            outputs.empty = true;
        } else if (report) {
            const auto rows = static_cast<long long>(observations_of(*ds));
            host.message(msg::host::kOutputDataSetWritten,
                         {MsgArg(path.c_str()), MsgArg(rows), MsgArg(rows == 1 ? "observation" : "observations")});
        }
    }
    open_.clear();
    lists_.clear();
    return outputs;
}

}  // namespace tavro::platform
