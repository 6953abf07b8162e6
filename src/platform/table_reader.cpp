// Reading a CSV file into a Table, in chunks parsed side by side on a gang of
// worker threads. No chunk holds more than its own bytes of the file, read
// by offset into a buffer that is kept from chunk to chunk, so that a load
// needs little beyond the columns it builds, and a file larger than memory
// can be read.
//
// Cuts. The bytes after the header are cut at even offsets into chunks,
// which pass through a ring of slots: a worker takes the next chunk whose
// slot is free and guesses its first record: it starts after the first line
// end at or past its offset, which is right unless that line end lies inside
// a quoted field. It parses the records that start before the next offset,
// and notes where it stopped (the first record start at or past that offset)
// and how many lines it passed. The chunks are then checked in order, by
// whichever worker finds the next one parsed: a chunk is right when it
// starts where the one before stopped (the first starts after the header by
// construction); one that is not is parsed again from there. So every
// record is parsed from a true start, exactly as one pass from the top of
// the file would, and the lines counted per chunk add up to the lines that
// errors name. A checked chunk knows the row its records begin at, and any
// worker copies its numbers into the columns there, freeing its slot. No
// step waits for a whole round of chunks: a chunk slow to parse holds the
// others back only when the ring has come round to its slot.
//
// Types. A column without a schema is numeric until a value that is not a
// number turns it to text. Chunks parsed before that keep numbers for it;
// their texts are read back from the file at the end, from the spans that
// the checked chunks cover. A column whose values are numbers of two kinds
// that one column cannot hold together (logical words beside numbers,
// decimal points in a file written with decimal commas) turns to text once
// every chunk is checked, and its texts are read back so too: each chunk
// only notes what it met, and whether the file is written with decimal
// commas is settled over the whole file, so the type does not depend on the
// chunks. (The chunks themselves: platform/csv_chunks.h; the conventions of
// R's, Python's and spreadsheets' files: platform/csv_conventions.h.)
#include "platform/table.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "platform/column_names.h"
#include "platform/csv_chunks.h"
#include "platform/csv_conventions.h"
#include "platform/csv_cursor.h"
#include "platform/csv_source.h"
#include "platform/formats.h"
#include "platform/kernel.h"
#include "platform/large_buffer.h"
#include "platform/options.h"
#include "platform/table_columns.h"

namespace tavro::platform {

using namespace csv_read;

namespace {

constexpr std::size_t kSmallestChunk = std::size_t{64} << 10;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;
constexpr std::uint64_t kChunksPerThread = 4;                    // slots of the ring for each thread
constexpr std::uint64_t kRingsAtLeast = 16;                      // the file spans this many rings of chunks when chunks allow
constexpr std::size_t kLongestText = 32767;

// ---------------------------------------------------------------- the header
// (The file and its window: platform/csv_source.h; the fields:
// platform/csv_cursor.h; the schema and the columns: platform/table_columns.h.)

// Refuses a file whose first line holds a carriage return that does not end
// it: lines that end in a carriage return alone would read as one long
// header row. Grows the window until the first line end shows.
bool refuse_lone_carriage_return(const SourceFile& file, const std::string& path, Window* window, TableError* error) {
    std::size_t searched = 0;
    for (;;) {
        const std::string_view v = window->view();
        const std::size_t at = v.find_first_of("\r\n", searched);
        if (at != std::string_view::npos && v[at] == '\n') return true;
        if (at != std::string_view::npos && at + 1 < v.size()) {
            if (v[at + 1] == '\n') return true;
            *error = {path, 1, static_cast<int>(at) + 1, "a line ends in a carriage return alone; only LF or CRLF line ends are read"};
            return false;
        }
        if (window->reachesEnd()) return true;
        searched = at != std::string_view::npos ? at : v.size();
        if (!window->grow(file)) {
            *error = {path, 0, 0, file.readFault()};
            return false;
        }
    }
}

enum class HeaderRead : std::uint8_t { Read, Cut, Failed };

// The header row's fields with the separator, blanks around them dropped;
// Cut when the window may end inside the row.
HeaderRead header_fields(const Window& window, char separator, const std::string& path, Header* header, TableError* error) {
    CsvCursor cursor(window.view(), separator);
    std::string scratch;
    header->names.clear();
    bool end = false;
    do {
        std::string_view f;
        const FieldRead got = cursor.field(&f, &scratch, &end);
        if (!window.reachesEnd() && (got == FieldRead::Unclosed || cursor.position() == window.held())) return HeaderRead::Cut;
        if (got != FieldRead::Read) {
            *error = {path, cursor.line(), cursor.column(), kNotClosed};
            return HeaderRead::Failed;
        }
        std::string name(f);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        header->names.push_back(std::move(name));
    } while (!end);
    header->separator = separator;
    header->dataStart = cursor.position();
    header->dataLine = cursor.line();
    return HeaderRead::Read;
}

// Reads the header row from the top of the file, growing the window until
// the row is whole. Its separator, which the records then take, is the
// first line's (header_separator).
bool read_header(const SourceFile& file, const std::string& path, Header* header, TableError* error) {
    Window window;
    if (!window.load(file, 0, kFirstRead)) {
        *error = {path, 0, 0, file.readFault()};
        return false;
    }
    if (!refuse_lone_carriage_return(file, path, &window, error)) return false;
    const char separator = header_separator(window.view());
    for (;;) {
        if (CsvCursor(window.view(), separator).atEnd() && window.reachesEnd()) {
            *error = {path, 1, 0, "the file has no header row"};
            return false;
        }
        const HeaderRead got = header_fields(window, separator, path, header, error);
        if (got == HeaderRead::Failed) return false;
        if (got == HeaderRead::Read) return true;
        if (!window.grow(file)) {
            *error = {path, 0, 0, file.readFault()};
            return false;
        }
    }
}

// ---------------------------------------------------------------- the read

// What is kept of every checked chunk: where its records lie, and the texts
// of its Text columns (rows from textFrom on; the rows before are read back
// at the end for the columns that turned to text).
struct ChunkSpan {
    std::uint64_t start = 0, stop = 0;
    std::int64_t rows = 0;
    std::vector<std::int64_t> textFrom;
    std::vector<TextRun> texts;
};

// How far a column's pages are present (populate_column), and the whole
// 2 MiB pages of its room that were advised huge (reserve_column).
struct ColumnPages {
    const double* data = nullptr;  // the room they belong to
    std::uintptr_t frontier = 0;   // present below here
    std::uintptr_t hugeFrom = 0, hugeTo = 0;
};

// A slot of the ring through which chunks pass: parsed, checked in order,
// then appended to the columns.
struct ChunkSlot {
    ChunkOutcome outcome;
    std::vector<Mode> parsedWith;  // the columns' modes the parse began with
    bool parsed = false;           // waiting for its check
    bool free = true;              // appended to every column, or never used
    std::size_t groupsLeft = 0;    // column groups that have yet to append it
    std::vector<bool> place;       // the columns whose numbers it appends
    bool direct = false;           // parsed from its true start straight into the columns
};

// The state of one read, shared by its steps. The members after the first
// group belong to the pipeline and change under its mutex.
struct Reading {
    Reading(const ReadPlan& readPlan, std::string file, int threads, std::size_t bytes, std::uint64_t start, std::int64_t startLine)
        : plan(readPlan), path(std::move(file)), gang(threads), chunkBytes(bytes), dataStart(start), modes(readPlan.modes),
          textFirst(modes.size()), next(start), line(startLine), findings(modes.size()), inexact(modes.size()) {}

    const ReadPlan& plan;
    const std::string path;
    WorkerGang gang;
    std::size_t chunkBytes;
    std::uint64_t dataStart = 0;
    std::vector<Mode> modes;             // each column's, as the chunks checked so far leave it
    std::vector<FirstValue> textFirst;   // the value, at its file line, that turned a column to text
    std::vector<ChunkSpan> spans;
    std::uint64_t next = 0;  // where the next record starts
    std::int64_t line = 0;   // the line there
    std::int64_t rows = 0;
    std::vector<NumericFindings> findings;   // what each column's values held beside plain numbers so far
    std::vector<InexactIntegers> inexact;    // each column's integers read inexactly so far

    std::vector<ChunkSlot> slots;  // chunk k passes through slot k % slots.size()
    std::uint64_t chunkCount = 0;
    std::mutex mutex;
    std::condition_variable moved;  // a chunk was parsed, checked or appended, or the read failed
    std::uint64_t claimed = 0;      // chunks handed to parsers, in order
    std::uint64_t checked = 0;      // chunks checked, in order
    bool checking = false;          // a thread is checking chunks (it may have let the mutex go)
    // The columns in groups, each appended by one thread at a time, in
    // the chunks' order.
    std::vector<std::size_t> groupStart;   // a group's first column; one more entry for the end
    std::vector<std::uint64_t> appended;   // each group's chunks appended
    std::vector<bool> appending;           // a thread is appending to the group
    std::vector<ColumnPages> pages;        // each column's, with the thread that fills it
    bool failed = false;
    TableError error;
    std::exception_ptr failure;  // a fault of the system (memory) met by a worker
};
// The bytes of a chunk: a ring of chunks for every thread, several rings
// over the file, within bounds that keep the buffers of the ring small.
std::size_t chunk_bytes(std::uint64_t dataBytes, int threads, std::size_t asked) {
    if (asked > 0) return asked;
    const std::uint64_t even = dataBytes / (static_cast<std::uint64_t>(threads) * kChunksPerThread * kRingsAtLeast);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(even, kSmallestChunk, kLargestChunk));
}

// Where chunk k of the records begins (chunk chunkCount: the file's end).
std::uint64_t chunk_cut(const Reading& r, std::uint64_t k) {
    return std::min(r.plan.file->size(), r.dataStart + k * r.chunkBytes);
}

// Checks chunk k, the first not yet checked, against the records before it:
// a chunk whose guessed start was wrong is parsed again from the true one
// (with the mutex let go: only the checking thread touches the slot and the
// modes). Records its span and where its rows go; false with the error of a
// malformed record, or when the file changed.
bool check_chunk(Reading* r, std::uint64_t k, std::unique_lock<std::mutex>& lock, ParseBuffers* buffers) {
    ChunkSlot& slot = r->slots[k % r->slots.size()];
    ChunkOutcome& o = slot.outcome;
    bool exact = k == 0 || slot.direct;
    // A failure may come of a column that an earlier chunk has since turned
    // to text (a number too large is only an error in a numeric column): the
    // chunk is parsed again as the rows before it leave the columns.
    const bool staleFailure = o.failed && r->modes != slot.parsedWith;
    if (!exact && (o.abandoned || o.changed || o.start != r->next || staleFailure)) {
        lock.unlock();
        parse_chunk(r->plan, r->modes, {r->next, std::max(chunk_cut(*r, k + 1), r->next), true}, buffers, &o);
        lock.lock();
        exact = true;
    }
    // An exact chunk counts its lines from 1 where it began, before any
    // blank lines; a guessed one that is right starts at r->next.
    const std::int64_t lineAtStart = exact ? r->line + o.startLine - 1 : r->line;
    if (o.changed || o.failed) {
        r->error = o.changed ? TableError{r->path, 0, 0, r->plan.file->readFault()}
                             : TableError{r->path, static_cast<int>(lineAtStart + o.errorLine - o.startLine), o.errorColumn, o.what};
        return false;
    }
    ChunkSpan span{o.start, o.stop, o.rows, o.textFrom, std::move(o.texts)};
    for (std::size_t i = 0; i < o.modes.size(); ++i) {
        if (o.modes[i] == Mode::Number) span.textFrom[i] = o.rows;
        if (o.modes[i] == Mode::Text && r->modes[i] == Mode::Number) {
            r->modes[i] = Mode::Text;
            r->textFirst[i] = std::move(o.textFirst[i]);
            r->textFirst[i].line += lineAtStart - o.startLine;
        }
    }
    o.texts.clear();
    r->spans.push_back(std::move(span));
    slot.place.assign(r->modes.size(), false);
    for (std::size_t i = 0; i < r->modes.size(); ++i) slot.place[i] = !slot.direct && r->modes[i] == Mode::Number;
    r->rows += o.rows;
    for (std::size_t i = 0; i < o.findings.size(); ++i) r->findings[i].merge(o.findings[i], lineAtStart - o.startLine);
    for (std::size_t i = 0; i < o.inexact.size(); ++i) {
        const InexactIntegers& x = o.inexact[i];
        if (x.count == 0) continue;
        if (r->inexact[i].count == 0) {
            r->inexact[i] = x;
            r->inexact[i].firstLine = lineAtStart + x.firstLine - o.startLine;
        } else {
            r->inexact[i].count += x.count;
        }
    }
    r->line = lineAtStart + o.stopLine - o.startLine;
    r->next = o.stop;
    return true;
}

// The rows that the whole file holds, as the chunks checked so far foretell
// them, with a little to spare: at most one row for each field's separator.
std::int64_t foretold_rows(const Reading& r) {
    const std::uint64_t dataBytes = r.plan.file->size() - r.dataStart;
    const double perByte = static_cast<double>(r.rows) / static_cast<double>(std::max<std::uint64_t>(r.next - r.dataStart, 1));
    const auto most = static_cast<std::int64_t>(dataBytes / std::max<std::size_t>(r.modes.size(), 1)) + 1;
    return std::min(most, static_cast<std::int64_t>(perByte * static_cast<double>(dataBytes) * 1.05) + 16);
}

// Checks the parsed chunks that come next in order, handing each to the
// column groups; one thread at a time does so.
void check_in_order(Reading* r, std::unique_lock<std::mutex>& lock, ParseBuffers* buffers) {
    if (r->checking) return;
    r->checking = true;
    const std::uint64_t before = r->checked;
    while (!r->failed && r->checked < r->claimed) {
        const std::uint64_t k = r->checked;
        ChunkSlot& slot = r->slots[k % r->slots.size()];
        if (!slot.parsed) break;
        if (!check_chunk(r, k, lock, buffers)) {
            r->failed = true;
            break;
        }
        slot.parsed = false;
        slot.groupsLeft = r->appended.size();
        ++r->checked;
    }
    r->checking = false;
    // Waiters can append what was checked, or must leave.
    if (r->failed || r->checked != before) r->moved.notify_all();
}

// The room to reserve for a column of rows numbers. The system maps large
// blocks side by side, each its own size below the last, so that columns of
// one size would start at nearly one offset within 2 MiB: their huge pages
// would end at the same rows, and a read that gives the rows back as it
// goes would hold up to a huge page of every column at once. Room that
// maps to a whole number of pages and the golden section of 2 MiB over
// spreads the next columns' starts over the whole 2 MiB. The extra room is
// never touched.
std::int64_t spread_room(std::int64_t rows) {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kStep = kHugePageBytes * 618 / 1000 / kPage * kPage;
    constexpr std::size_t kBlockHeader = 16;  // the allocator's, before the numbers
    const std::size_t bytes = static_cast<std::size_t>(rows) * sizeof(double) + kBlockHeader;
    if (bytes < kHugePageBytes) return rows;
    const std::size_t mapped = (bytes + kPage - 1) / kPage * kPage;
    const std::size_t spread = mapped + (kStep + kHugePageBytes - mapped % kHugePageBytes) % kHugePageBytes;
    return static_cast<std::int64_t>((spread - kBlockHeader) / sizeof(double));
}

// Makes the pages of a column's room present ahead of the writes that fill
// it, where the pages that transparent huge pages do not cover (a column's
// first and last part, rarely aligned to 2 MiB) would each cost a fault,
// several microseconds apiece on a virtual machine (about half as much in
// one call). Inputs: the column, the values it is about to hold (n), and
// its pages' record, updated; a column moved to larger room starts again.
// Only the pages that those values reach are made present, so that the
// memory held is what the writes would touch; but a value inside a whole
// 2 MiB page advised huge makes all of that page present, which its first
// fault would map whole anyway: one call then serves the chunks that follow
// into it (at p = 50 a column takes some 450 chunks, 4 huge pages). A call
// that fails changes nothing: the pages then fault in as they are written.
void populate_column(const Column::Numbers& column, std::size_t n, ColumnPages* pages) {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(column.data());
    if (pages->data != column.data()) *pages = {column.data(), (begin + page - 1) & ~(page - 1), 0, 0};
    const std::uintptr_t need = begin + std::min(n, column.capacity()) * sizeof(double);
    if (need <= pages->frontier) return;
    const std::uintptr_t room = (begin + column.capacity() * sizeof(double)) & ~(page - 1);
    std::uintptr_t to = std::min(room, (need + page - 1) & ~(page - 1));
    const std::uintptr_t unit = (need - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    if (unit >= pages->hugeFrom && unit + kHugePageBytes <= pages->hugeTo) to = std::max(to, unit + kHugePageBytes);
    if (to > pages->frontier) ::madvise(reinterpret_cast<void*>(pages->frontier), to - pages->frontier, MADV_POPULATE_WRITE);
    pages->frontier = std::max(to, need);
#else
    (void)column, (void)n, (void)pages;
#endif
}

// Reserves a column's room for the rows foretold (spread_room), on its
// first use, and asks for huge pages over those rows alone; pages records
// the whole 2 MiB pages so advised.
void reserve_column(Column::Numbers* column, std::int64_t foretold, ColumnPages* pages) {
    if (column->capacity() != 0) return;
    // The columns' pages are all touched for the first time as they fill,
    // a fault each unless they come as huge pages.
    const std::int64_t rows = std::max<std::int64_t>(foretold, 1);
    column->reserve(static_cast<std::size_t>(spread_room(rows)));
    const std::size_t bytes = static_cast<std::size_t>(rows) * sizeof(double);
    advise_huge_pages(column->data(), bytes);
    constexpr std::uintptr_t kUnit = kHugePageBytes;
    const auto start = reinterpret_cast<std::uintptr_t>(column->data());
    *pages = {column->data(), start, (start + kUnit - 1) & ~(kUnit - 1), (start + bytes) & ~(kUnit - 1)};
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    pages->frontier = (start + page - 1) & ~(page - 1);
}

// Appends the numbers of chunks [from, to) to the columns of group g.
void append_chunks(Reading* r, std::size_t g, std::uint64_t from, std::uint64_t to, std::int64_t foretold, Table* table) {
    for (std::size_t i = r->groupStart[g]; i < r->groupStart[g + 1]; ++i) {
        Column::Numbers& dst = table->columns[i].numbers;
        std::size_t values = dst.size();
        for (std::uint64_t k = from; k < to; ++k) {
            const ChunkSlot& slot = r->slots[k % r->slots.size()];
            if (slot.place[i]) values += slot.outcome.numbers[i].size();
        }
        if (values == dst.size()) continue;
        reserve_column(&dst, foretold, &r->pages[i]);
        populate_column(dst, values, &r->pages[i]);
        for (std::uint64_t k = from; k < to; ++k) {
            const ChunkSlot& slot = r->slots[k % r->slots.size()];
            if (!slot.place[i]) continue;
            const Column::Numbers& src = slot.outcome.numbers[i];
            dst.insert(dst.end(), src.begin(), src.end());
        }
    }
}

// Whether chunk k, about to be claimed, can be parsed straight into the
// columns: every chunk before it is checked and appended, so its true start
// and first row are known and no other thread touches the columns until it
// is checked (on one thread, every chunk after the first).
bool parse_in_place(const Reading& r, std::uint64_t k) {
    return k > 0 && r.checked == k && std::all_of(r.appended.begin(), r.appended.end(), [&](std::uint64_t a) { return a == k; });
}

// One thread's part of the read: it appends checked chunks to a column
// group that no other thread holds, else parses the next chunk when its
// slot is free, and checks in order whatever has been parsed. It leaves
// when every chunk is appended or the read has failed.
void read_worker(Reading* r, Table* table) {
    ParseBuffers buffers;  // this thread's, for every chunk it parses or checks
    std::unique_lock lock(r->mutex);
    try {
        const std::size_t groups = r->appended.size();
        for (;;) {
            if (r->failed) return;
            std::size_t g = 0;
            while (g < groups && (r->appending[g] || r->appended[g] == r->checked)) ++g;
            if (g < groups) {
                const std::uint64_t from = r->appended[g], to = r->checked;
                const std::int64_t foretold = foretold_rows(*r);
                r->appending[g] = true;
                lock.unlock();
                append_chunks(r, g, from, to, foretold, table);
                lock.lock();
                r->appending[g] = false;
                r->appended[g] = to;
                bool freed = false;
                for (std::uint64_t k = from; k < to; ++k) {
                    ChunkSlot& slot = r->slots[k % r->slots.size()];
                    if (--slot.groupsLeft == 0) slot.free = freed = true;
                }
                // Only a freed slot (a chunk to claim, or the end of the
                // read) is news to a waiter.
                if (freed) r->moved.notify_all();
                continue;
            }
            if (r->claimed < r->chunkCount && r->slots[r->claimed % r->slots.size()].free) {
                const std::uint64_t k = r->claimed++;
                ChunkSlot& slot = r->slots[k % r->slots.size()];
                slot.free = false;
                slot.parsedWith = r->modes;
                slot.direct = parse_in_place(*r, k);
                const std::uint64_t start = slot.direct ? r->next : chunk_cut(*r, k);
                const std::uint64_t end = std::max(chunk_cut(*r, k + 1), start);
                const std::int64_t foretold = foretold_rows(*r);
                const auto chunkRows = static_cast<std::size_t>(foretold * static_cast<std::int64_t>(end - start) /
                                                                static_cast<std::int64_t>(std::max<std::uint64_t>(r->plan.file->size() - r->dataStart, 1)));
                lock.unlock();
                ChunkTarget target{nullptr, chunkRows};
                if (slot.direct) {
                    for (std::size_t i = 0; i < slot.parsedWith.size(); ++i) {
                        if (slot.parsedWith[i] != Mode::Number) continue;
                        Column::Numbers& column = table->columns[i].numbers;
                        reserve_column(&column, foretold, &r->pages[i]);
                        populate_column(column, column.size() + chunkRows, &r->pages[i]);
                    }
                    target.columns = &table->columns;
                }
                parse_chunk(r->plan, slot.parsedWith, {start, end, k == 0 || slot.direct}, &buffers, &slot.outcome, target);
                lock.lock();
                slot.parsed = true;
                check_in_order(r, lock, &buffers);
                continue;
            }
            if (r->checked == r->chunkCount && std::all_of(r->appended.begin(), r->appended.end(), [&](std::uint64_t a) {
                    return a == r->chunkCount;
                })) {
                return;
            }
            r->moved.wait(lock);
        }
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        if (!r->failure) r->failure = std::current_exception();
        r->failed = true;
        r->moved.notify_all();
    }
}

// Parses the records after the header into the numeric columns and the
// spans' texts: chunks at even offsets, parsed side by side on the gang,
// checked in order, and appended to the columns in order, a group of
// columns to a thread. A ring of slots bounds the chunks in flight, so that
// a slow chunk holds the others back only when the ring has come round to
// its slot.
bool read_records(Reading* r, Table* table, TableError* error) {
    const std::uint64_t dataBytes = r->plan.file->size() - r->dataStart;
    const auto threads = static_cast<std::size_t>(r->gang.threads());
    r->chunkCount = (dataBytes + r->chunkBytes - 1) / r->chunkBytes;
    // One thread parses every chunk after the first straight into the
    // columns, one at a time: a ring would only hold more buffers.
    r->slots.resize(threads == 1 ? 1 : threads * kChunksPerThread);
    const std::size_t columns = r->modes.size();
    const std::size_t groups = std::max<std::size_t>(1, std::min(columns, 2 * threads));
    for (std::size_t g = 0; g <= groups; ++g) r->groupStart.push_back(g * columns / groups);
    r->appended.assign(groups, 0);
    r->pages.assign(columns, ColumnPages{});
    r->appending.assign(groups, false);
    r->gang.run(threads, [&](std::size_t) { read_worker(r, table); });
    if (r->failure) std::rethrow_exception(r->failure);
    if (r->failed) *error = r->error;
    return !r->failed;
}
// Turns to text the columns whose values are numbers of two kinds that one
// column cannot hold together (two_kinds_value): logical words beside
// numbers, and, in a file written with decimal commas, numbers with a
// decimal point. Whether the file is written so is settled once for the
// whole file, by the columns read as numbers to its end (a column that a
// text turned to text may have met a decimal comma in one chunk and not in
// another, as the chunks fall). The value that makes a column text is its
// first logical word, or its first number with a point; where the schema
// makes the column numeric a point is an error (a logical word is one as
// the chunk meets it). Runs when every chunk is appended (all numbers are
// in the table's columns), before the texts are read back.
bool settle_mixed_columns(Reading* r, const Table& table, TableError* error) {
    std::vector<bool> numeric(r->modes.size());
    for (std::size_t i = 0; i < numeric.size(); ++i) numeric[i] = r->modes[i] == Mode::Number;
    const FirstValue* comma = file_decimal_comma(r->findings, numeric);
    for (std::size_t i = 0; i < r->modes.size(); ++i) {
        if (!numeric[i]) continue;
        const FirstValue* cause = two_kinds_value(r->findings[i], table.columns[i].numbers, comma != nullptr);
        if (cause == nullptr) continue;
        if (r->plan.typed[i]) {
            // The column's own decimal comma where it has one.
            const FirstValue& cited = r->findings[i].firstComma.line != 0 ? r->findings[i].firstComma : *comma;
            *error = {r->path, static_cast<int>(cause->line), cause->column,
                      "the value '" + cause->text + "' of " + r->plan.names[i] +
                          " has a decimal point in a file whose numbers have a decimal comma (" + cited.text + " on line " +
                          std::to_string(cited.line) + ")"};
            return false;
        }
        r->modes[i] = Mode::Text;
        r->textFirst[i] = *cause;
    }
    return true;
}

// Reads one span again for the columns that turned to text and it parsed as
// numbers, and puts their texts before the ones it kept. False when the
// span no longer reads as it did. buffers: the calling thread's.
bool recover_span(const Reading& r, ChunkSpan* span, ParseBuffers* buffers) {
    const std::size_t n = r.modes.size();
    std::vector<Mode> modes(n, Mode::Skip);
    for (std::size_t i = 0; i < n; ++i) {
        if (r.modes[i] == Mode::Text && span->textFrom[i] > 0) modes[i] = Mode::Text;
    }
    ChunkOutcome o;
    parse_chunk(r.plan, modes, {span->start, span->stop, true}, buffers, &o);
    if (o.changed || o.failed || o.rows != span->rows || o.stop != span->stop) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (modes[i] != Mode::Text) continue;
        TextRun& found = o.texts[i];
        found.keep(static_cast<std::size_t>(span->textFrom[i]));
        found.append(span->texts[i]);
        span->texts[i] = std::move(found);
        span->textFrom[i] = 0;
    }
    return true;
}

// Reads back the texts that chunks parsed as numbers before their column
// turned to text, a span to a thread.
bool recover_texts(Reading* r, TableError* error) {
    std::vector<std::size_t> todo;
    for (std::size_t s = 0; s < r->spans.size(); ++s) {
        for (std::size_t i = 0; i < r->modes.size(); ++i) {
            if (r->modes[i] == Mode::Text && r->spans[s].textFrom[i] > 0) {
                todo.push_back(s);
                break;
            }
        }
    }
    std::atomic<bool> ok{true};
    const auto threads = static_cast<std::size_t>(r->gang.threads());
    std::vector<ParseBuffers> buffers(std::min(threads, todo.size()));  // one a job, kept from batch to batch
    for (std::size_t at = 0; at < todo.size(); at += threads) {
        const std::size_t count = std::min(threads, todo.size() - at);
        r->gang.run(count, [&](std::size_t k) {
            if (!recover_span(*r, &r->spans[todo[at + k]], &buffers[k])) ok.store(false);
        });
        if (!ok.load()) {
            *error = {r->path, 0, 0, r->plan.file->readFault()};
            return false;
        }
    }
    return true;
}

// The length of a text column without a schema: its longest value without
// trailing blanks, at least 1 and at most kLongestText.
std::int32_t longest_text(const std::vector<ChunkSpan>& spans, std::size_t column) {
    std::size_t longest = 1;
    for (const ChunkSpan& s : spans) {
        const TextRun& run = s.texts[column];
        for (std::size_t k = 0; k < run.ends.size(); ++k) {
            const std::string_view t = run.at(k);
            std::size_t len = t.size();
            while (len > 0 && t[len - 1] == ' ') --len;
            longest = std::max(longest, len);
        }
    }
    return static_cast<std::int32_t>(std::min(longest, kLongestText));
}

// Lays a text column out blank-padded at its length, letting the spans'
// texts go, and counts its bare NA (missing); false when a value is longer
// than the length (trailing blanks aside).
bool lay_out_text(std::vector<ChunkSpan>* spans, std::size_t column, std::int64_t rows, Column* c, std::int64_t* missing) {
    const auto len = static_cast<std::size_t>(c->length);
    c->text.assign(static_cast<std::size_t>(rows) * len, ' ');
    std::size_t row = 0;
    *missing = 0;
    for (ChunkSpan& s : *spans) {
        TextRun& run = s.texts[column];
        *missing += static_cast<std::int64_t>(run.missing.size());
        for (std::size_t k = 0; k < run.ends.size(); ++k, ++row) {
            const std::string_view t = run.at(k);
            std::size_t keep = t.size();
            while (keep > len && t[keep - 1] == ' ') --keep;
            if (keep > len) return false;
            std::memcpy(c->text.data() + row * len, t.data(), keep);
        }
        run = TextRun{};
    }
    return true;
}

// Settles each column's type and length, and the default formats;
// missingTexts receives each text column's count of bare NA.
bool settle_columns(Reading* r, const std::vector<int>& schemaOf, Table* table, std::vector<std::int64_t>* missingTexts,
                    TableError* error) {
    missingTexts->assign(table->columns.size(), 0);
    for (std::size_t i = 0; i < table->columns.size(); ++i) {
        Column& c = table->columns[i];
        c.character = r->modes[i] == Mode::Text;
        c.textLine = r->textFirst[i].line;
        c.textValue = r->textFirst[i].text;
        if (!c.character) {
            c.length = 8;
        } else {
            Column::Numbers().swap(c.numbers);
            if (schemaOf[i] < 0) c.length = longest_text(r->spans, i);
            if (!lay_out_text(&r->spans, i, r->rows, &c, &(*missingTexts)[i])) {
                *error = {r->path, 0, static_cast<int>(i) + 1,
                          "a value of " + c.name + " is longer than its length " + std::to_string(c.length)};
                return false;
            }
        }
        if (!c.formatGiven) c.format = default_format(c.character, c.length);
    }
    return true;
}

// Puts the columns in the schema's order when it names every column (its
// names are distinct and each is a column of the file, so schemaOf orders
// them all).
void order_by_schema(std::size_t schemaColumns, const std::vector<int>& schemaOf, Table* table) {
    const std::size_t n = table->columns.size();
    if (schemaColumns != n) return;
    std::vector<Column> ordered(n);
    for (std::size_t i = 0; i < n; ++i) ordered[static_cast<std::size_t>(schemaOf[i])] = std::move(table->columns[i]);
    table->columns = std::move(ordered);
}

// ---------------------------------------------------------------- notes


// Gives the memory that the parse let go of back to the system. The
// chunks' numbers were allocated on the worker threads, each from the C
// library's pool for its thread, which keeps freed blocks that do not end
// its heap: some 2 MB after a read on 8 threads, held through the step
// unless trimmed.
void give_back_parse_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

ReadPlan make_plan(const SourceFile& file, const Table& table, const std::vector<int>& schemaOf, char separator) {
    ReadPlan plan;
    plan.file = &file;
    plan.separator = separator;
    plan.decimalCommas = reads_decimal_commas(separator);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        plan.names.push_back(table.columns[i].name);
        plan.typed.push_back(schemaOf[i] >= 0);
        plan.modes.push_back(table.columns[i].character ? Mode::Text : Mode::Number);
    }
    return plan;
}

}  // namespace

bool read_table(const std::filesystem::path& csv, Table* out, TableError* error, const TableReadSettings& settings,
                std::vector<std::string>* notes) {
    const SourceFile file(csv);
    if (!file.ok()) {
        *error = {csv.string(), 0, 0, file.openError()};
        return false;
    }
    Table table;
    table.name = upper(csv.stem().string());
    std::vector<SchemaColumn> schema;
    const std::vector<std::filesystem::path> schemas = schema_paths(csv);
    if (schemas.size() > 1) {
        *error = {csv.string(), 0, 0, "its schemas " + names_differing_in_case(schemas) + "; rename or remove all but one"};
        return false;
    }
    const bool haveSchema = !schemas.empty();
    if (haveSchema && !read_schema(schemas.front(), &table, &schema, error)) return false;
    Header header;
    std::vector<int> schemaOf;
    if (!read_header(file, csv.string(), &header, error)) return false;
    const ColumnNames names =
        settle_column_names(header.names, named_by_schema(header, schema), settings.names, settings.longestName, csv.string());
    if (!set_up_columns(header, names.names, schema, csv, &table, &schemaOf, error)) return false;
    const ReadPlan plan = make_plan(file, table, schemaOf, header.separator);
    const std::uint64_t dataBytes = file.size() - header.dataStart;
    const std::size_t chunk = chunk_bytes(dataBytes, std::max(settings.threads, 1), settings.chunkBytes);
    const auto threads = static_cast<int>(std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::max(settings.threads, 1)), 1,
                                                                    dataBytes / chunk + 1));
    Reading r(plan, csv.string(), threads, chunk, header.dataStart, header.dataLine);
    if (!read_records(&r, &table, error)) return false;
    r.slots.clear();  // their buffers are not needed to read texts back or lay them out
    if (!settle_mixed_columns(&r, table, error) || !recover_texts(&r, error)) return false;
    if (!file.unchanged()) {
        *error = {csv.string(), 0, 0, file.readFault()};
        return false;
    }
    std::vector<std::int64_t> missingTexts;
    if (!settle_columns(&r, schemaOf, &table, &missingTexts, error)) return false;
    if (threads > 1) give_back_parse_memory();
    table.rows = r.rows;
    if (notes != nullptr)
        *notes = reading_notes(csv.string(), header.separator, names.notes, table, r.findings, missingTexts, r.inexact);
    if (haveSchema) order_by_schema(schema.size(), schemaOf, &table);
    *out = std::move(table);
    return true;
}

}  // namespace tavro::platform
