#include "platform/sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <queue>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host/missing.h"
#include "platform/host.h"
#include "platform/large_buffer.h"
#include "platform/sort_records.h"

namespace tavro::platform {

using namespace sort_records;

namespace {

// The sort could not get bytes of memory for its work: reported through the
// utility files' failure hook.
std::int32_t out_of_memory(std::int64_t bytes) {
    return files().failed(ScratchFailure{ScratchShortage::Memory, 0, bytes}, kStatusFileMemory);
}

// ---------------------------------------------------------------- sorting

// The contiguous slices that the items [0, n) are cut into for a gang of
// threads: slice s is [begin(s), begin(s + 1)), so that slices in order hold
// the items in order. A single slice, run on the calling thread, without a
// gang or for fewer than kParallelItems items (the gang's wake-up and the
// slices' counts would cost more than they save). Several slices a thread,
// so that a thread slowed by the machine's other work holds the rest up less,
// but none of fewer than kSliceItems items (each slice of a radix sort has
// counts of its own, 96 KiB).
class Slices {
public:
    static constexpr std::size_t kParallelItems = std::size_t{1} << 16;
    static constexpr std::size_t kPerThread = 4;
    static constexpr std::size_t kSliceItems = std::size_t{1} << 14;

    Slices(WorkerGang* gang, std::size_t n)
        : gang_(n >= kParallelItems ? gang : nullptr), n_(n),
          count_(gang_ != nullptr ? std::min(static_cast<std::size_t>(gang_->threads()) * kPerThread, n / kSliceItems) : 1) {}

    std::size_t count() const { return count_; }
    std::size_t begin(std::size_t s) const { return s * n_ / count_; }
    // Calls job(s, begin(s), begin(s + 1)) for every slice s, on the gang's
    // threads; returns when all have returned.
    template <class Job>
    void run(Job job) const {
        if (count_ == 1) return job(std::size_t{0}, std::size_t{0}, n_);
        gang_->run(count_, [&](std::size_t s) { job(s, begin(s), begin(s + 1)); });
    }

private:
    WorkerGang* gang_;
    std::size_t n_;
    std::size_t count_;
};

// The radix sort's digits: 11 bits a pass over a 64-bit key.
constexpr int kRadixBits = 11;
constexpr int kRadixDigits = (64 + kRadixBits - 1) / kRadixBits;
constexpr std::size_t kRadixBuckets = std::size_t{1} << kRadixBits;

std::size_t radix_digit(std::uint64_t key, int d) { return (key >> (d * kRadixBits)) & (kRadixBuckets - 1); }

// Whether the items all have one value of digit d: some bucket of the
// slices' counts (counts[s][d][bucket]) holds every item.
bool one_digit_value(const std::vector<std::size_t>& counts, std::size_t slices, int d, std::size_t n) {
    for (std::size_t bucket = 0; bucket < kRadixBuckets; ++bucket) {
        std::size_t total = 0;
        for (std::size_t s = 0; s < slices; ++s) total += counts[(s * kRadixDigits + d) * kRadixBuckets + bucket];
        if (total == n) return true;
    }
    return false;
}

// Turns the slices' counts of digit d into where each slice's first item of
// each bucket goes: the buckets in order, and within a bucket the slices in
// order, so that the scatter keeps the input order of equal digits.
void digit_offsets(std::vector<std::size_t>* counts, std::size_t slices, int d) {
    std::size_t sum = 0;
    for (std::size_t bucket = 0; bucket < kRadixBuckets; ++bucket) {
        for (std::size_t s = 0; s < slices; ++s) {
            std::size_t& c = (*counts)[(s * kRadixDigits + d) * kRadixBuckets + bucket];
            const std::size_t v = c;
            c = sum;
            sum += v;
        }
    }
}

// LSD radix sort of n items by a 64-bit key, skipping the digits that never
// vary. Each pass is stable, so equal keys keep their input order. other is
// scratch of n items; returns the buffer that ends up holding the sorted
// items (a or other). With a gang, each slice of the items is counted and
// scattered by its own thread, to offsets that put the slices' items of a
// bucket in slice order: the result is the one-thread sort's, item for item.
// The first counts, of every digit, serve the first pass; a later pass
// counts its digit again, as the items have moved between slices.
template <class T, class KeyOf>
T* radix_sort(T* a, T* other, std::size_t n, KeyOf key_of, WorkerGang* gang) {
    const Slices slices(gang, n);
    const std::size_t parts = slices.count();
    std::vector<std::size_t> counts(parts * kRadixDigits * kRadixBuckets, 0);
    auto slice_counts = [&](std::size_t s, int d) { return counts.data() + (s * kRadixDigits + d) * kRadixBuckets; };
    slices.run([&](std::size_t s, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const std::uint64_t k = key_of(a[i]);
            for (int d = 0; d < kRadixDigits; ++d) ++slice_counts(s, d)[radix_digit(k, d)];
        }
    });
    bool moved = false;
    for (int d = 0; d < kRadixDigits; ++d) {
        if (one_digit_value(counts, parts, d, n)) continue;
        if (moved && parts > 1) {
            slices.run([&](std::size_t s, std::size_t lo, std::size_t hi) {
                std::size_t* c = slice_counts(s, d);
                std::fill(c, c + kRadixBuckets, 0);
                for (std::size_t i = lo; i < hi; ++i) ++c[radix_digit(key_of(a[i]), d)];
            });
        }
        digit_offsets(&counts, parts, d);
        slices.run([&](std::size_t s, std::size_t lo, std::size_t hi) {
            std::size_t* c = slice_counts(s, d);
            for (std::size_t i = lo; i < hi; ++i) other[c[radix_digit(key_of(a[i]), d)]++] = a[i];
        });
        std::swap(a, other);
        moved = true;
    }
    return a;
}

// Whole records of W words by a key of at most 8 bytes at their start.
template <int W>
char* radix_records(char* records, std::size_t n, std::int64_t keyBytes, char* other, WorkerGang* gang) {
    using Rec = std::array<std::uint64_t, W>;
    const std::uint64_t mask = keyBytes >= 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (8 * keyBytes));
    auto key_of = [mask](const Rec& r) { return __builtin_bswap64(r[0]) & mask; };
    return reinterpret_cast<char*>(
        radix_sort(reinterpret_cast<Rec*>(records), reinterpret_cast<Rec*>(other), n, key_of, gang));
}

// A record's place among the sorted: its first 8 key bytes as a big-endian
// number (zero-padded), and its index in the block.
struct KeyIndex {
    std::uint64_t key;
    std::uint64_t index;
};

// Where the sorted records are: the records themselves in order, when
// narrow records were sorted in place, or the block's records through
// their pairs in order.
struct SortedRecords {
    const char* inOrder = nullptr;
    const char* block = nullptr;
    const KeyIndex* pairs = nullptr;
    std::int64_t recordBytes = 0;
    std::int64_t count = 0;

    const char* at(std::int64_t i) const {
        return inOrder != nullptr ? inOrder + i * recordBytes
                                  : block + static_cast<std::int64_t>(pairs[i].index) * recordBytes;
    }
    // Asks early for the record that comes a few places after i, so that
    // the walk through the block by index waits less on memory.
    void prefetch(std::int64_t i) const {
        constexpr std::int64_t kAhead = 16;
        if (inOrder == nullptr && i + kAhead < count) __builtin_prefetch(at(i + kAhead));
    }
};

// Sorts records of at most four words by a key of at most 8 bytes in place,
// by radix: moving them costs less than reading them back in the order of
// their pairs would, a cache miss each. False when they are of another
// shape.
bool narrow(std::int64_t recordBytes, std::int64_t keyBytes) {
    return keyBytes <= 8 && keyBytes > 0 && recordBytes <= 32 && recordBytes % 8 == 0;
}

bool sort_narrow(char* records, std::int64_t count, std::int64_t recordBytes, std::int64_t keyBytes, LargeBuffer* scratch,
                 WorkerGang* gang, SortedRecords* out) {
    if (!narrow(recordBytes, keyBytes)) return false;
    const auto n = static_cast<std::size_t>(count);
    if (!scratch->reserve(n * static_cast<std::size_t>(recordBytes))) return false;
    char* other = scratch->data();
    switch (recordBytes) {
    case 8: out->inOrder = radix_records<1>(records, n, keyBytes, other, gang); break;
    case 16: out->inOrder = radix_records<2>(records, n, keyBytes, other, gang); break;
    case 24: out->inOrder = radix_records<3>(records, n, keyBytes, other, gang); break;
    default: out->inOrder = radix_records<4>(records, n, keyBytes, other, gang); break;
    }
    return true;
}

// Makes room for bytes in the area of the (key, index) pairs: lent to the
// utility files between sorts, it starts from the largest memory they keep.
bool reserve_pairs(LargeBuffer* area, std::size_t bytes) {
    if (area->capacity() == 0) *area = files().borrow(bytes);
    return area->reserve(bytes);
}

// A record's first two key words (big-endian, the second zero-padded) and
// its index in the block.
struct TwoWordKeyIndex {
    std::uint64_t key;
    std::uint64_t second;
    std::uint64_t index;
};

// Whether items come in the order of their second key words already (a
// row number as the tie breaker), and in the order of their whole keys;
// the least and greatest first key words (lowest above highest for none),
// and the bits in which some two first key words differ.
struct KeyOrder {
    bool secondOrdered = true;
    bool ordered = true;
    std::uint64_t lowest = ~std::uint64_t{0};
    std::uint64_t highest = 0;
    std::uint64_t varying = 0;
};

// Reads the two key words of items 0 .. n-1 through keys_of(i), a slice a
// thread, hands each item's to visit(i, key, second), and tells how the
// items are ordered already.
template <class KeysOf, class Visit>
KeyOrder scan_keys(const Slices& slices, KeysOf keys_of, Visit visit) {
    std::vector<KeyOrder> found(slices.count());
    slices.run([&](std::size_t s, std::size_t lo, std::size_t hi) {
        KeyOrder o;
        std::uint64_t lastKey = 0, lastSecond = 0;
        if (lo > 0) std::tie(lastKey, lastSecond) = keys_of(lo - 1);
        for (std::size_t i = lo; i < hi; ++i) {
            const auto [key, second] = keys_of(i);
            if (i > 0) {
                o.secondOrdered = o.secondOrdered && lastSecond <= second;
                o.ordered = o.ordered && (lastKey < key || (lastKey == key && lastSecond <= second));
                o.varying |= lastKey ^ key;
            }
            visit(i, key, second);
            o.lowest = std::min(o.lowest, key);
            o.highest = std::max(o.highest, key);
            lastKey = key;
            lastSecond = second;
        }
        found[s] = o;
    });
    KeyOrder all;
    for (const KeyOrder& o : found) {
        all.secondOrdered = all.secondOrdered && o.secondOrdered;
        all.ordered = all.ordered && o.ordered;
        all.lowest = std::min(all.lowest, o.lowest);
        all.highest = std::max(all.highest, o.highest);
        all.varying |= o.varying;
    }
    return all;
}

// Sorts the triples stably by their two key words, into first or second
// (the buffer returned): by radix on the second word and then on the first;
// the pass on the second word is left out when the triples come in its
// order already (a row number as the second key), and both when they come
// in the order of the whole key.
TwoWordKeyIndex* order_two_words(TwoWordKeyIndex* first, TwoWordKeyIndex* second, std::size_t n, WorkerGang* gang) {
    const KeyOrder order = scan_keys(
        Slices(gang, n), [first](std::size_t i) { return std::pair{first[i].key, first[i].second}; },
        [](std::size_t, std::uint64_t, std::uint64_t) {});
    if (order.ordered) return first;
    TwoWordKeyIndex* sorted = first;
    if (!order.secondOrdered) sorted = radix_sort(first, second, n, [](const TwoWordKeyIndex& t) { return t.second; }, gang);
    return radix_sort(sorted, sorted == first ? second : first, n, [](const TwoWordKeyIndex& t) { return t.key; }, gang);
}

// The (key, index) pairs of n triples (and as many more after them, the
// sort's second area) in the triples' order: written to the area that the
// sort left free.
const KeyIndex* ordered_pairs(TwoWordKeyIndex* first, std::size_t n, WorkerGang* gang) {
    TwoWordKeyIndex* second = first + n;
    const TwoWordKeyIndex* sorted = order_two_words(first, second, n, gang);
    auto* pairs = reinterpret_cast<KeyIndex*>(sorted == first ? second : first);
    Slices(gang, n).run([&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) pairs[i] = {sorted[i].key, sorted[i].index};
    });
    return pairs;
}

// Keys of 9 to 16 bytes (two doubles, the common case of a time and a tie
// breaker). The (key, index) pairs of the records' first key words are made
// while the second words are checked: when these come in input order (a row
// number as the tie breaker, the common case), a stable sort of the pairs by
// the first word alone gives the records' order, in two arrays of pairs.
// Otherwise the records' two key words are sorted by radix as triples, so
// that equal keys keep their input order without a comparison that reads
// the records again, and the pairs in order are written to the half of the
// area that the sort left free (two arrays of n triples).
bool sort_pairs_two_words(const char* records, std::size_t n, std::int64_t recordBytes, std::int64_t keyBytes,
                          LargeBuffer* area, WorkerGang* gang, SortedRecords* out) {
    if (!reserve_pairs(area, 2 * n * sizeof(KeyIndex))) return false;
    const auto secondBytes = static_cast<std::size_t>(keyBytes - 8);
    const auto words_of = [&](std::size_t i) {
        const auto* r = reinterpret_cast<const unsigned char*>(records + static_cast<std::int64_t>(i) * recordBytes);
        unsigned char buf[8] = {};
        std::memcpy(buf, r + 8, secondBytes);
        return std::pair{load_be64(r), load_be64(buf)};
    };
    auto* pairs = reinterpret_cast<KeyIndex*>(area->data());
    const KeyOrder order = scan_keys(Slices(gang, n), words_of,
                                     [pairs](std::size_t i, std::uint64_t key, std::uint64_t) { pairs[i] = {key, i}; });
    out->block = records;
    if (order.secondOrdered) {
        out->pairs = order.ordered ? pairs : radix_sort(pairs, pairs + n, n, [](const KeyIndex& p) { return p.key; }, gang);
        return true;
    }
    if (!reserve_pairs(area, 2 * n * sizeof(TwoWordKeyIndex))) return false;
    auto* first = reinterpret_cast<TwoWordKeyIndex*>(area->data());
    Slices(gang, n).run([&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const auto [key, second] = words_of(i);
            first[i] = {key, second, i};
        }
    });
    out->pairs = ordered_pairs(first, n, gang);
    return true;
}

// Sorts the (key, index) pairs of wider records, stably: by radix when the
// key fits in 16 bytes, else by the first 8 bytes, the rest of the key and
// the index. area holds the pairs and the radix sort's second buffer;
// false when it cannot be had.
bool sort_pairs(const char* records, std::int64_t count, std::int64_t recordBytes, std::int64_t keyBytes, LargeBuffer* area,
                WorkerGang* gang, SortedRecords* out) {
    const auto n = static_cast<std::size_t>(count);
    if (keyBytes > 8 && keyBytes <= 16) return sort_pairs_two_words(records, n, recordBytes, keyBytes, area, gang, out);
    if (!reserve_pairs(area, 2 * n * sizeof(KeyIndex))) return false;
    auto* pairs = reinterpret_cast<KeyIndex*>(area->data());
    const auto prefixBytes = static_cast<std::size_t>(std::clamp<std::int64_t>(keyBytes, 0, 8));
    Slices(gang, n).run([&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            unsigned char buf[8] = {};
            std::memcpy(buf, records + static_cast<std::int64_t>(i) * recordBytes, prefixBytes);
            pairs[i] = {load_be64(buf), i};
        }
    });
    out->block = records;
    if (keyBytes <= 8) {
        out->pairs = radix_sort(pairs, pairs + n, n, [](const KeyIndex& p) { return p.key; }, gang);
        return true;
    }
    const auto rest = static_cast<std::size_t>(keyBytes - 8);
    std::sort(pairs, pairs + n, [&](const KeyIndex& x, const KeyIndex& y) {
        if (x.key != y.key) return x.key < y.key;
        const int c = std::memcmp(records + static_cast<std::int64_t>(x.index) * recordBytes + 8,
                                  records + static_cast<std::int64_t>(y.index) * recordBytes + 8, rest);
        return c != 0 ? c < 0 : x.index < y.index;
    });
    out->pairs = pairs;
    return true;
}

// Sorts a block of records in memory with the workspace's areas, and the
// gang's threads when it is large.
bool sort_block(char* records, std::int64_t count, std::int64_t recordBytes, std::int64_t keyBytes, SortWorkspace* work,
                WorkerGang* gang, SortedRecords* out) {
    *out = SortedRecords{};
    out->recordBytes = recordBytes;
    out->count = count;
    if (count < 2) {
        out->inOrder = records;
        return true;
    }
    return sort_narrow(records, count, recordBytes, keyBytes, &work->scratch, gang, out) ||
           sort_pairs(records, count, recordBytes, keyBytes, &work->pairs, gang, out);
}

// Rows for the host's own record sink, gathered and handed to the output
// file a batch at a time.
class RowBatch {
public:
    explicit RowBatch(SortParameters* b)
        : b_(b), capacity_(std::max<std::int64_t>(1, kBatchBytes / b->rowLength)),
          rows_(static_cast<std::size_t>(capacity_ * b->rowLength)) {}

    std::int32_t add(const char* row) {
        std::memcpy(rows_.data() + held_ * b_->rowLength, row, static_cast<std::size_t>(b_->rowLength));
        return ++held_ == capacity_ ? flush() : 0;
    }
    std::int32_t flush() {
        if (held_ == 0) return 0;
        const std::int32_t rc = files().write(b_->output, rows_.data(), held_ * b_->rowLength);
        if (rc == 0) b_->rowsWritten += held_;
        held_ = 0;
        return rc;
    }

private:
    static constexpr std::int64_t kBatchBytes = std::int64_t{256} << 10;
    SortParameters* b_;
    std::int64_t capacity_;
    std::vector<char> rows_;
    std::int64_t held_ = 0;
};

struct Emitter {
    SortParameters* block;
    SortPutFn put;
    std::int64_t keyBytes;
    RowBatch* batch = nullptr;  // the host's own sink, written a batch at a time
    std::vector<char> last;
    bool haveLast = false;

    std::int32_t operator()(const char* record) {
        if (block->uniqueKeys != 0) {
            if (haveLast && std::memcmp(last.data(), record, static_cast<std::size_t>(keyBytes)) == 0) return 0;
            last.assign(record, record + keyBytes);
            haveLast = true;
        }
        return batch != nullptr ? batch->add(record + block->rowOffset) : put(block, record);
    }
    // Writes what the batch still holds.
    std::int32_t finish() { return batch != nullptr ? batch->flush() : 0; }
};

// A sorted run on disk, read back record by record.
struct Run {
    SeqFile* file = nullptr;
    std::int64_t remaining = 0;
    std::vector<char> buffer;  // a batch of records
    std::int64_t inBuffer = 0;
    std::int64_t next = 0;
};

// The runs of a sort, closed whatever way the sort ends.
struct Runs {
    std::vector<Run> list;
    ~Runs() {
        for (Run& r : list) files().close(r.file);
    }
};

// The record routines of a request: the caller's, else the host's own.
struct RecordRoutines {
    SortGetFn get;
    SortPutFn put;
    SortReturnFn finish;
};

RecordRoutines record_routines(const SortParameters* b) {
    auto pick = [b](int slot) { return b->handles[slot] != nullptr ? b->handles[slot] : b->routines[slot]; };
    RecordRoutines r{reinterpret_cast<SortGetFn>(pick(kSortGetSlot)), reinterpret_cast<SortPutFn>(pick(kSortPutSlot)),
                     reinterpret_cast<SortReturnFn>(pick(kSortReturnSlot))};
    if (r.get == nullptr) r.get = &sort_get;
    if (r.put == nullptr) r.put = &sort_put;
    if (r.finish == nullptr) r.finish = &sort_return;
    return r;
}

// The whole rows from the position of the host's own record source's file
// to its end, and the rows the request has left (all of them when it gives
// no count); false when the position cannot be had.
bool file_rows(const SortParameters* b, std::int64_t* whole, std::int64_t* left) {
    std::int64_t at = 0;
    if (files().position(b->inputFile, &at) != 0) return false;
    *whole = (files().size(b->inputFile) - at) / b->rowLength;
    *left = b->rowCount < 0 ? *whole : b->rowCount - b->rowsDelivered;
    return true;
}

// Up to most rows of the host's own record source from its file, at *rows:
// read in place when the file is in memory, else into staging. 0 when no
// whole row is left or the source is another.
std::int64_t take_rows(SortParameters* b, SortGetFn get, std::int64_t most, std::vector<char>* staging,
                       const char** rows) {
    std::int64_t whole = 0, left = 0;
    if (get != &sort_get || b->inputFile == nullptr || !file_rows(b, &whole, &left)) return 0;
    const std::int64_t n = std::min({most, whole, left});
    if (n <= 0) return 0;
    const std::int64_t bytes = n * b->rowLength;
    *rows = files().readInPlace(b->inputFile, bytes);
    if (*rows != nullptr) return n;
    staging->resize(static_cast<std::size_t>(bytes));
    if (files().read(b->inputFile, staging->data(), bytes) != 0) return 0;
    *rows = staging->data();
    return n;
}

// Fills the block with up to budget records from the record source; count
// receives how many, and more is cleared when the source has ended. The
// host's own source from a file hands over rows by the batch; with a gang,
// by batches large enough for the gang's threads to build their records a
// slice each.
std::int32_t fill_block(SortParameters* b, SortGetFn get, std::int64_t budget, LargeBuffer* block, WorkerGang* gang,
                        std::int64_t* count, bool* more) {
    constexpr std::int64_t kParallelBatchBytes = std::int64_t{8} << 20;
    const std::int64_t batchRows = gang != nullptr ? std::max<std::int64_t>(4096, kParallelBatchBytes / b->rowLength) : 4096;
    const std::int64_t recordBytes = b->recordBytes;
    std::vector<char> staging;
    *count = 0;
    while (*count < budget) {
        if (static_cast<std::int64_t>(block->capacity()) < (*count + 1) * recordBytes) {
            std::int64_t grow = std::max<std::int64_t>(2 * *count, 1024);
            if (b->rowCount > *count) grow = std::max(grow, b->rowCount);
            const std::int64_t bytes = std::min(budget, grow) * recordBytes;
            if (!block->reserve(static_cast<std::size_t>(bytes))) return out_of_memory(bytes);
        }
        const std::int64_t room = static_cast<std::int64_t>(block->capacity()) / recordBytes - *count;
        const char* rows = nullptr;
        const std::int64_t n = take_rows(b, get, std::min({room, budget - *count, batchRows}), &staging, &rows);
        const std::int64_t delivered = b->rowsDelivered;
        Slices(gang, static_cast<std::size_t>(n)).run([&](std::size_t, std::size_t lo, std::size_t hi) {
            for (auto i = static_cast<std::int64_t>(lo); i < static_cast<std::int64_t>(hi); ++i) {
                auto* rec = reinterpret_cast<unsigned char*>(block->data() + (*count + i) * recordBytes);
                build_record(b, reinterpret_cast<const unsigned char*>(rows + i * b->rowLength), rec, delivered + i + 1);
            }
        });
        b->rowsDelivered += n;
        *count += n;
        if (n > 0) continue;
        const std::int32_t rc = get(b, block->data() + *count * recordBytes);
        if (rc == kSortEndOfRecords) {
            *more = false;
            return 0;
        }
        if (rc != 0) return rc;
        ++*count;
    }
    return 0;
}

// Hands the sorted records to the record sink.
std::int32_t emit_sorted(const SortedRecords& sorted, Emitter* emit) {
    for (std::int64_t i = 0; i < sorted.count; ++i) {
        sorted.prefetch(i);
        const std::int32_t rc = (*emit)(sorted.at(i));
        if (rc != 0) return rc;
    }
    return 0;
}

// Writes the sorted records to a new run on disk, rewound for the merge.
std::int32_t write_run(const SortedRecords& sorted, Runs* runs) {
    const std::int64_t recordBytes = sorted.recordBytes;
    runs->list.emplace_back();
    Run& run = runs->list.back();
    std::int32_t rc = files().open(&run.file);
    if (rc != 0) return rc;
    std::vector<char> out(static_cast<std::size_t>(std::min<std::int64_t>(sorted.count, 4096) * recordBytes));
    for (std::int64_t done = 0; done < sorted.count;) {
        const std::int64_t batch = std::min<std::int64_t>(sorted.count - done, 4096);
        for (std::int64_t i = 0; i < batch; ++i) {
            sorted.prefetch(done + i);
            std::memcpy(out.data() + i * recordBytes, sorted.at(done + i), static_cast<std::size_t>(recordBytes));
        }
        rc = files().write(run.file, out.data(), batch * recordBytes);
        if (rc != 0) return rc;
        done += batch;
    }
    run.remaining = sorted.count;
    return files().point(run.file, kFileRewind);
}

// Merges the runs into the record sink: the smallest key first, the earlier
// run on ties (stable). Each run reads back batches that together take the
// memory budget.
std::int32_t merge_runs(Runs* runs, std::int64_t recordBytes, std::int64_t keyBytes, std::int64_t memoryBytes, Emitter* emit) {
    std::vector<Run>& list = runs->list;
    const std::int64_t batchRecords =
        std::max<std::int64_t>(1, memoryBytes / recordBytes / std::max<std::int64_t>(1, 2 * static_cast<std::int64_t>(list.size())));
    auto refill = [&](Run& r) -> std::int32_t {
        const std::int64_t n = std::min(r.remaining, batchRecords);
        r.buffer.resize(static_cast<std::size_t>(n * recordBytes));
        const std::int32_t rc = files().read(r.file, r.buffer.data(), n * recordBytes);
        if (rc != 0) return rc;
        r.remaining -= n;
        r.inBuffer = n;
        r.next = 0;
        return 0;
    };
    auto current = [&](const Run& r) { return r.buffer.data() + r.next * recordBytes; };
    auto later = [&](std::size_t x, std::size_t y) {
        const int c = std::memcmp(current(list[x]), current(list[y]), static_cast<std::size_t>(keyBytes));
        return c != 0 ? c > 0 : x > y;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::int32_t rc = refill(list[i]);
        if (rc != 0) return rc;
        if (list[i].inBuffer > 0) heap.push(i);
    }
    while (!heap.empty()) {
        const std::size_t i = heap.top();
        heap.pop();
        Run& r = list[i];
        std::int32_t rc = (*emit)(current(r));
        if (rc == 0 && ++r.next == r.inBuffer && r.remaining > 0) rc = refill(r);
        if (rc != 0) return rc;
        if (r.next < r.inBuffer) heap.push(i);
    }
    return 0;
}

// How many rows the host's own record source has left when they are all in
// memory, the caller's or a file's; -1 when they are not, or are not there.
std::int64_t rows_in_memory(const SortParameters* b, const RecordRoutines& r) {
    if (r.get != &sort_get) return -1;
    if (b->inputFile == nullptr) return b->rowCount - b->rowsDelivered;
    std::int64_t whole = 0, left = 0;
    if (UtilityFiles::onDisk(b->inputFile) || !file_rows(b, &whole, &left)) return -1;
    return left <= whole ? left : -1;
}

// The two key words of row i of rows.
struct RowKeys {
    const SortParameters* b;
    const char* rows;

    std::pair<std::uint64_t, std::uint64_t> operator()(std::size_t i) const {
        unsigned char key[16] = {};
        build_keys(b, reinterpret_cast<const unsigned char*>(rows + static_cast<std::int64_t>(i) * b->rowLength), key);
        return {load_be64(key), load_be64(key + 8)};
    }
};

// Runs of packed words (as packed_order makes them) whose key parts are
// equal but whose first key words may differ, the words' low bits having
// been dropped: each run of two or more put in the order of the rows' first
// key words (keys) and indices, from words [0, n). The first run that starts
// at or after each slice's start is found first, so that each slice then
// rewrites the runs up to the next slice's first alone.
void order_equal_prefixes(std::uint64_t* words, std::size_t n, int indexBits, const RowKeys& keys, const Slices& slices) {
    const std::uint64_t indexMask = (std::uint64_t{1} << indexBits) - 1;
    auto prefix = [&](std::size_t i) { return words[i] >> indexBits; };
    std::vector<std::size_t> firstRun(slices.count() + 1, n);
    slices.run([&](std::size_t s, std::size_t lo, std::size_t) {
        std::size_t i = lo;
        while (i > 0 && i < n && prefix(i) == prefix(i - 1)) ++i;
        firstRun[s] = i;
    });
    slices.run([&](std::size_t s, std::size_t, std::size_t) {
        std::vector<KeyIndex> run;
        for (std::size_t i = firstRun[s], j = i; i < firstRun[s + 1]; i = j) {
            while (++j < n && prefix(j) == prefix(i)) {
            }
            if (j - i < 2) continue;
            run.clear();
            for (std::size_t t = i; t < j; ++t) {
                const std::uint64_t index = words[t] & indexMask;
                run.push_back({keys(index).first, index});
            }
            std::sort(run.begin(), run.end(),
                      [](const KeyIndex& x, const KeyIndex& y) { return x.key != y.key ? x.key < y.key : x.index < y.index; });
            for (std::size_t t = i; t < j; ++t) words[t] = (words[t] & ~indexMask) | run[t - i].index;
        }
    });
}

// In-place radix sort of distinct words by their low `bits` bits, from the
// top digit down: each bucket's words are moved into their bucket's part of
// the array along cycles of swaps, and each part is sorted by the digits
// below (American flag sort); short parts by comparison. With a gang, the
// parts of the top digit are sorted side by side (the words being distinct,
// the order is the same).
constexpr int kFlagBits = 8;
constexpr std::size_t kFlagBuckets = std::size_t{1} << kFlagBits;
constexpr std::size_t kFlagShort = 64;

void flag_sort(std::uint64_t* a, std::size_t n, int bits, WorkerGang* gang = nullptr) {
    if (n <= kFlagShort || bits <= 0) {
        std::sort(a, a + n);
        return;
    }
    const int shift = std::max(bits - kFlagBits, 0);
    const std::uint64_t mask = (std::uint64_t{1} << (bits - shift)) - 1;
    auto digit = [&](std::uint64_t w) { return static_cast<std::size_t>((w >> shift) & mask); };
    std::array<std::size_t, kFlagBuckets + 1> start{};
    for (std::size_t i = 0; i < n; ++i) ++start[digit(a[i]) + 1];
    for (std::size_t b = 0; b < kFlagBuckets; ++b) start[b + 1] += start[b];
    std::array<std::size_t, kFlagBuckets> next;
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (std::size_t b = 0; b < kFlagBuckets; ++b) {
        while (next[b] < start[b + 1]) {
            std::uint64_t w = a[next[b]];
            for (std::size_t d = digit(w); d != b; d = digit(w)) std::swap(w, a[next[d]++]);
            a[next[b]++] = w;
        }
    }
    auto part = [&](std::size_t b) { flag_sort(a + start[b], start[b + 1] - start[b], shift); };
    if (gang != nullptr && n >= Slices::kParallelItems) gang->run(kFlagBuckets, part);
    else for (std::size_t b = 0; b < kFlagBuckets; ++b) part(b);
}

// The order of n rows (n at least 2, below 2^32) whose second key words come
// in input order, from their first key words in words[0, n) (which the
// scan found between order.lowest and order.highest): each word becomes
// (key - lowest) << indexBits | index, the key part without the low bits
// that no two keys differ in (whole numbers as doubles leave many), and
// shortened by more of its low bits when the two still do not fit in 64
// bits; the words, all distinct, are
// sorted where they are (flag_sort), which puts equal keys in input order.
// Runs of equal shortened keys are then put in the order of their whole
// keys (order_equal_prefixes). The indices in order are written over the
// words, 4 bytes for 8, in order, each after the word it comes from.
std::uint32_t* packed_order(std::uint64_t* words, std::size_t n, const KeyOrder& order, const RowKeys& keys,
                            const Slices& slices, WorkerGang* gang) {
    const int indexBits = std::bit_width(n - 1);
    const int same = std::countr_zero(order.varying);  // below 64: the keys differ
    const int keyBits = std::bit_width((order.highest - order.lowest) >> same);
    const int dropped = same + std::max(0, keyBits + indexBits - 64);
    slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) words[i] = ((words[i] - order.lowest) >> dropped) << indexBits | i;
    });
    flag_sort(words, n, std::min(keyBits, 64 - indexBits) + indexBits, gang);
    if (dropped > same) order_equal_prefixes(words, n, indexBits, keys, slices);
    auto* indices = reinterpret_cast<std::uint32_t*>(words);
    const std::uint64_t indexMask = (std::uint64_t{1} << indexBits) - 1;
    for (std::size_t i = 0; i < n; ++i) indices[i] = static_cast<std::uint32_t>(words[i] & indexMask);
    return indices;
}

// The order of n rows (below 2^32) by a key of at most 16 bytes, stably, as
// the rows' indices in order, in area: by the first key words packed with
// the indices in 8 bytes a row when the second words come in input order
// (a row number as the tie breaker), else through triples of both key
// words. Null when the area cannot be had.
std::uint32_t* order_rows(const RowKeys& keys, std::size_t n, LargeBuffer* area, WorkerGang* gang) {
    if (!reserve_pairs(area, std::max<std::size_t>(n, 1) * sizeof(std::uint64_t))) return nullptr;
    auto* words = reinterpret_cast<std::uint64_t*>(area->data());
    const Slices slices(gang, n);
    const KeyOrder order =
        scan_keys(slices, keys, [words](std::size_t i, std::uint64_t key, std::uint64_t) { words[i] = key; });
    if (order.ordered) {
        auto* indices = reinterpret_cast<std::uint32_t*>(words);
        slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
            std::iota(indices + lo, indices + hi, static_cast<std::uint32_t>(lo));
        });
        return indices;
    }
    if (order.secondOrdered) return packed_order(words, n, order, keys, slices, gang);
    if (!reserve_pairs(area, 2 * n * sizeof(TwoWordKeyIndex))) return nullptr;
    auto* triples = reinterpret_cast<TwoWordKeyIndex*>(area->data());
    slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const auto [key, second] = keys(i);
            triples[i] = {key, second, i};
        }
    });
    // The pairs lie in one half of the area, the indices go to the other.
    const KeyIndex* pairs = ordered_pairs(triples, n, gang);
    auto* indices = reinterpret_cast<std::uint32_t*>(pairs == reinterpret_cast<const KeyIndex*>(triples) ? triples + n : triples);
    slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) indices[i] = static_cast<std::uint32_t>(pairs[i].index);
    });
    return indices;
}

// Rows are cut out of the cycles of an order at every kCutEvery-th place.
constexpr std::size_t kCutEvery = 1024;
// Segments that one thread walks side by side: each step of a walk waits on
// two reads from afar (the next index, the row it names) once the rows and
// their indices pass the caches, and walks that do not depend on each other
// keep that many reads in flight instead of one.
constexpr std::size_t kWalksAtOnce = 8;

// The cycles of the order that pass a place that is a multiple of kCutEvery
// walked on the gang's threads side by side (a slice of places a thread,
// kWalksAtOnce segments at once): such a place starts a segment of its
// cycle that ends before the next such place, so that every place belongs
// to one segment and the segments move their rows independently; the row
// at a segment's start is saved before any moves, for the segment before it
// to take. Each place done is made to name its own place in from.
void follow_cut_cycles(char* rows, std::int64_t length, std::uint32_t* from, std::size_t n, const Slices& slices) {
    const auto bytes = static_cast<std::size_t>(length);
    std::vector<char> saved((n + kCutEvery - 1) / kCutEvery * bytes);
    auto row = [&](std::size_t i) { return rows + static_cast<std::int64_t>(i) * length; };
    auto cuts = [](std::size_t lo) { return (lo + kCutEvery - 1) / kCutEvery * kCutEvery; };
    slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t c = cuts(lo); c < hi; c += kCutEvery) std::memcpy(saved.data() + c / kCutEvery * bytes, row(c), bytes);
    });
    slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
        std::size_t next = cuts(lo);
        std::array<std::size_t, kWalksAtOnce> to{};
        std::size_t walking = 0;
        for (;;) {
            for (; walking < kWalksAtOnce && next < hi; next += kCutEvery) to[walking++] = next;
            if (walking == 0) break;
            for (std::size_t w = 0; w < walking;) {
                const std::size_t source = from[to[w]];
                from[to[w]] = static_cast<std::uint32_t>(to[w]);
                if (source % kCutEvery == 0) {
                    if (source != to[w]) std::memcpy(row(to[w]), saved.data() + source / kCutEvery * bytes, bytes);
                    to[w] = to[--walking];  // this walk is done: the last takes its lane
                    continue;
                }
                __builtin_prefetch(&from[source]);
                __builtin_prefetch(row(from[source]), 0);
                std::memcpy(row(to[w]), row(source), bytes);
                to[w++] = source;
            }
        }
    });
}

// Puts n rows of length bytes into their order (row i becomes the row that
// from[i] names) in place, one cycle of the permutation at a time: each row
// moves once, through one row of temporary space. The walk along a cycle
// reads the 4-byte indices in cache; a second walker some rows ahead on the
// same cycle asks for the rows to come, so that the moves wait less on
// memory. Each index done is made to name its own place. The cycles through
// the places that are multiples of kCutEvery (all but the short ones) are
// walked first, in segments side by side (follow_cut_cycles, on the gang's
// threads when there is one); the rest, short cycles, on one.
void permute_in_place(char* rows, std::int64_t length, std::uint32_t* from, std::size_t n, WorkerGang* gang) {
    constexpr int kAhead = 8;
    const Slices slices(gang, n);
    follow_cut_cycles(rows, length, from, n, slices);
    std::vector<char> held(static_cast<std::size_t>(length));
    const auto bytes = static_cast<std::size_t>(length);
    auto row = [&](std::size_t i) { return rows + static_cast<std::int64_t>(i) * length; };
    auto ask = [&](std::size_t i) {
        __builtin_prefetch(row(i), 1);
        __builtin_prefetch(row(i) + length - 1, 1);
    };
    for (std::size_t start = 0; start < n; ++start) {
        if (from[start] == start) continue;
        std::memcpy(held.data(), row(start), bytes);
        std::size_t ahead = start;
        for (int k = 0; k < kAhead && (k == 0 || ahead != start); ++k) {
            ahead = from[ahead];
            ask(ahead);
        }
        std::size_t to = start;
        for (;;) {
            const std::size_t source = from[to];
            from[to] = static_cast<std::uint32_t>(to);
            if (source == start) break;
            if (ahead != start) {
                ahead = from[ahead];
                ask(ahead);
            }
            std::memcpy(row(to), row(source), bytes);
            to = source;
        }
        std::memcpy(row(to), held.data(), bytes);
    }
}

// Rows put into out in their order (out's row i is the row that order[i]
// names), each thread a slice of out, fetching the rows a little ahead of
// the copy.
void gather_rows(char* out, const char* rows, std::int64_t length, const std::uint32_t* order, const Slices& slices) {
    slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = lo; i < hi; ++i) {
            if (i + kAhead < hi) __builtin_prefetch(rows + static_cast<std::int64_t>(order[i + kAhead]) * length);
            std::memcpy(out + static_cast<std::int64_t>(i) * length, rows + static_cast<std::int64_t>(order[i]) * length,
                        static_cast<std::size_t>(length));
        }
    });
}

// With a gang, the rows put into their order by the gang's
// threads side by side: gathered, a slice each, into a second area and
// copied back. The walk along the cycles of the order is one thread's work
// alone, several times the gather's; the area (taken from the memory the
// utility files keep, and lent back to them) costs the rows' bytes for the
// time of the sort instead. False, nothing moved, without a gang, or when
// the files keep no memory that holds the area.
bool gather_and_copy_back(char* rows, std::int64_t length, const std::uint32_t* order, std::size_t n, WorkerGang* gang) {
    const Slices slices(gang, n);
    if (slices.count() < 2) return false;
    const auto bytes = static_cast<std::size_t>(length);
    LargeBuffer area = files().borrow(n * bytes);
    // Only memory that the files keep already: an area mapped afresh would
    // raise the step's peak above the one-thread sort's by the rows' bytes;
    // the walk along the cycles moves the rows then.
    if (area.capacity() < n * bytes) {
        files().lend(std::move(area));
        return false;
    }
    if (!area.reserve(n * bytes)) return false;
    char* gathered = area.data();
    gather_rows(gathered, rows, length, order, slices);
    slices.run([&](std::size_t, std::size_t lo, std::size_t hi) {
        std::memcpy(rows + lo * bytes, gathered + lo * bytes, (hi - lo) * bytes);
    });
    files().lend(std::move(area));
    return true;
}

// The host's own source and sink on one file in memory, and a key of at
// most 16 bytes: the rows from the file's position to its end are ordered
// through their keys and moved into that order where they are (with a
// gang through a second area for the time of the sort), so that a sort of a
// file onto itself leaves no second copy of its rows. The file is
// left at the end of the rows. False, nothing consumed, for a request of
// another kind, a file on disk or rows beyond the budget.
bool sort_rows_in_place(SortParameters* b, const RecordRoutines& r, std::int64_t budget, SortWorkspace* work,
                        WorkerGang* gang, std::int32_t* rc) {
    if (r.put != &sort_put || b->uniqueKeys != 0 || b->keyBytes > 16 || b->inputFile == nullptr ||
        b->output != b->inputFile)
        return false;
    const std::int64_t count = rows_in_memory(b, r);
    if (count < 0 || count > budget) return false;
    const auto n = static_cast<std::size_t>(count);
    const std::int64_t length = b->rowLength;
    const char* rows = files().readInPlace(b->inputFile, 0);
    std::uint32_t* order = order_rows(RowKeys{b, rows}, n, &work->pairs, gang);
    if (order == nullptr) return false;
    char* place = files().writeInPlace(b->output, count * length);
    if (place == nullptr) return false;
    if (!gather_and_copy_back(place, length, order, n, gang)) permute_in_place(place, length, order, n, gang);
    b->rowsDelivered += count;
    b->rowsWritten += count;
    *rc = r.finish(b);
    return true;
}

// The host's own source and sink, with the rows in memory and a key of at
// most 16 bytes: the rows are ordered through their keys and written in
// that order straight into the output file's memory (else a batch at a
// time), with no sort records built. False, nothing consumed, for a request
// of another kind, rows beyond the budget, or records narrow enough to be
// sorted whole (cheaper than fetching the rows in order, a cache miss each).
bool sort_rows_in_memory(SortParameters* b, const RecordRoutines& r, std::int64_t budget, SortWorkspace* work,
                         WorkerGang* gang, std::int32_t* rc) {
    if (r.put != &sort_put || b->uniqueKeys != 0 || b->keyBytes > 16 || b->output == b->inputFile ||
        narrow(b->recordBytes, b->keyBytes))
        return false;
    const std::int64_t count = rows_in_memory(b, r);
    if (count < 0 || count > budget) return false;
    const auto n = static_cast<std::size_t>(count);
    const std::int64_t length = b->rowLength;
    const char* rows = b->inputFile == nullptr ? b->inputRows + b->rowsDelivered * length : files().readInPlace(b->inputFile, 0);
    const std::uint32_t* order = order_rows(RowKeys{b, rows}, n, &work->pairs, gang);
    if (order == nullptr) return false;
    if (b->inputFile != nullptr) files().readInPlace(b->inputFile, count * length);
    b->rowsDelivered += count;
    constexpr std::size_t kAhead = 16;
    auto row = [&](std::size_t i) { return rows + static_cast<std::int64_t>(order[i]) * length; };
    if (char* out = files().writeInPlace(b->output, count * length); out != nullptr) {
        gather_rows(out, rows, length, order, Slices(gang, n));
        b->rowsWritten += count;
    } else {
        RowBatch batch(b);
        for (std::size_t i = 0; i < n && *rc == 0; ++i) {
            if (i + kAhead < n) __builtin_prefetch(row(i + kAhead));
            *rc = batch.add(row(i));
        }
        if (*rc == 0) *rc = batch.flush();
    }
    if (*rc == 0) *rc = r.finish(b);
    return true;
}

// The gang that shares a large sort's work in memory: when the THREADS
// option is on, CPUCOUNT threads (the calling one among them), but no more
// than the machine runs at once; null, for the sort to run on the calling
// thread alone, when it is off or CPUCOUNT is 1.
WorkerGang* sort_gang(SortSettings* settings) {
    const HostOptions& options = Host::active().options;
    const int threads = options.workerThreads();
    if (threads < 2) return nullptr;
    if (settings->gang == nullptr || settings->gangThreads != threads) {
        const auto machine = static_cast<int>(std::max(std::thread::hardware_concurrency(), 2u));
        settings->gang.reset();
        settings->gang = std::make_unique<WorkerGang>(std::min(threads, machine));
        settings->gangThreads = threads;
    }
    return settings->gang.get();
}

// The most rows already in memory that the sorts of rows through their keys
// (sort_rows_in_place, sort_rows_in_memory) take on. The rows themselves
// are counted in the step's budget already; their work is the (key, index)
// pairs' area (two arrays of pairs, or of triples when the second key word
// needs sorting too) and the moves' 4-byte indices, which must fit the sort's
// memory or, when more is left, the room that the step's budget has to
// spare. Sort records of whole rows are the runs' measure instead: with it a
// file of rows past the sort's memory was cut into runs and merged though
// the rows were in memory, copying them three more times.
std::int64_t rows_sorted_in_memory(const SortSettings& settings) {
    constexpr auto kWorkBytesPerRow = static_cast<std::int64_t>(2 * sizeof(TwoWordKeyIndex) + sizeof(std::uint32_t));
    const std::int64_t spare = files().spillBytes() - files().memoryHeld();
    return std::clamp<std::int64_t>(std::max(settings.memoryBytes, spare) / kWorkBytesPerRow, 2, std::int64_t{0xFFFFFFFF});
}

// Sorts the records of the source into the sink: in memory while they fit
// the memory budget, else by sorted runs on disk and a merge.
std::int32_t run_sort(SortRequest* request) {
    SortParameters* b = &request->parameters;
    SortSettings& settings = Host::active().sortSettings;
    settings.runsMerged = 0;
    const RecordRoutines routines = record_routines(b);
    const std::int64_t recordBytes = b->recordBytes;
    const std::int64_t keyBytes = b->keyBytes;
    if (recordBytes <= 0 || keyBytes < 0 || keyBytes > recordBytes) return fail(kStatusFileArgument);
    const std::int64_t budget = std::clamp<std::int64_t>(settings.memoryBytes / recordBytes, 2, std::int64_t{0xFFFFFFFF});
    WorkerGang* gang = sort_gang(&settings);
    const std::int64_t inMemory = rows_sorted_in_memory(settings);
    if (std::int32_t rc = 0; sort_rows_in_place(b, routines, inMemory, &settings.work, gang, &rc)) return rc;
    if (std::int32_t rc = 0; sort_rows_in_memory(b, routines, inMemory, &settings.work, gang, &rc)) return rc;
    // A file sorted onto itself gets its sorted rows back in their place,
    // written once every row is read.
    std::int64_t start = 0;
    const bool onItself = b->inputFile != nullptr && b->output == b->inputFile;
    if (onItself && files().position(b->inputFile, &start) != 0) return fail(kStatusFileArgument);
    auto back_to_start = [&] { return onItself ? files().point(b->output, start) : 0; };
    std::optional<RowBatch> batch;
    if (routines.put == &sort_put) batch.emplace(b);
    Emitter emit{b, routines.put, keyBytes, batch ? &*batch : nullptr, {}, false};
    Runs runs;
    std::int64_t discarded = start;  // where the next giving back of read rows starts
    for (bool more = true; more;) {
        std::int64_t count = 0;
        std::int32_t rc = fill_block(b, routines.get, budget, &settings.work.block, gang, &count, &more);
        if (rc != 0) return rc;
        // The rows read into the block are read no more before the sorted
        // rows are written over them: on disk their space goes back, so
        // that the file and its runs do not hold every row twice.
        if (std::int64_t at = 0; onItself && files().position(b->inputFile, &at) == 0) discarded = files().discard(b->inputFile, discarded, at);
        SortedRecords sorted;
        if (!sort_block(settings.work.block.data(), count, recordBytes, keyBytes, &settings.work, gang, &sorted)) {
            return out_of_memory(count * recordBytes);  // its second area, as large as the block
        }
        if (!more && runs.list.empty()) {
            rc = back_to_start();
            if (rc == 0) rc = emit_sorted(sorted, &emit);
            if (rc == 0) rc = emit.finish();
            return rc != 0 ? rc : routines.finish(b);
        }
        if (count == 0) break;
        rc = write_run(sorted, &runs);
        if (rc != 0) return rc;
    }
    // The merge's buffers take the memory budget: the work areas let theirs go.
    settings.work.release();
    settings.runsMerged = static_cast<std::int64_t>(runs.list.size());
    std::int32_t rc = back_to_start();
    if (rc == 0) rc = merge_runs(&runs, recordBytes, keyBytes, settings.memoryBytes, &emit);
    if (rc == 0) rc = emit.finish();
    return rc != 0 ? rc : routines.finish(b);
}

std::int32_t sort_run(SortRequest* request) {
    if (request == nullptr) return fail(kStatusFileArgument);
    SortParameters* b = &request->parameters;
    auto init = request->initHandle != nullptr ? reinterpret_cast<SortInitFn>(request->initHandle) : request->init;
    auto finish = request->finishHandle != nullptr ? reinterpret_cast<SortFinishFn>(request->finishHandle) : request->finish;
    std::int32_t rc = init != nullptr ? init(b, nullptr) : fail(kStatusFileArgument);
    if (rc == 0) rc = run_sort(request);
    // Between sorts the pairs' area serves the utility files too.
    files().lend(std::move(Host::active().sortSettings.work.pairs));
    if (finish != nullptr) {
        const std::int32_t frc = finish(b, nullptr);
        if (rc == 0) rc = frc;
    }
    b->status = rc;
    return rc;
}

}  // namespace

SortServices sort_services() {
    return SortServices{&sort_run, &sort_init, &sort_finish, &sort_get, &sort_put, &sort_return, &double_key};
}

}  // namespace tavro::platform
