/*
 * Turns fixed-length rows into sort records that order by plain byte comparison, and turns them
 * back into rows on output. One parameter block carries the state between the calls: sort_init
 * checks the request and lays out the record as keys, optional sequence number, then row. sort_get
 * fills one such record per call from a file or a buffer, and sort_put writes only its row part.
 * sort_init must come first, because the key table it allocates drives every key built, and
 * sort_finish releases that table.
 */
#include "platform/sort_records.h"

#include <bit>

#include "host/missing.h"

namespace tavro::platform::sort_records {

namespace {

// The key of a double as a number that orders as the doubles do: missing
// values below every number (whose keys start at 0x000FFFFFFFFFFFFF for
// -infinity), in missing_rank's order.
std::uint64_t double_key_bits(double x) {
    if (is_missing(x)) return static_cast<std::uint64_t>(missing_rank(x));
    if (x == 0) x = 0;  // -0 and +0 are one value
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    // Negative doubles grow in bits as they fall in value, so all their bits are inverted; the
    // others only gain the top bit. Thus -1.0 (0xBFF0000000000000) becomes 0x400FFFFFFFFFFFFF,
    // below 1.0, which becomes 0xBFF0000000000000.
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

// Rewrites the eight bytes in place as an ascending key; the copies through memcpy let the field
// lie at any alignment.
void double_key(void* field) {
    auto* p = static_cast<unsigned char*>(field);
    double x;
    std::memcpy(&x, p, 8);
    store_be64(p, double_key_bits(x));
}

std::int32_t sort_init(SortParameters* b, void*) {
    if (b == nullptr || b->input == nullptr) return fail(kStatusFileArgument);
    const SortInput& in = *b->input;
    b->inputFile = in.file;
    // A file takes precedence: the buffer is ignored when both are given.
    b->inputRows = in.file == nullptr ? static_cast<const char*>(in.buffer) : nullptr;
    b->rowLength = in.recordLength;
    b->rowCount = in.recordCount;
    if (b->rowLength <= 0 || b->rowCount < -1) return fail(kStatusFileArgument);
    // A count of -1 means read to the end of the file, so a buffer, which has no end mark, needs a
    // real count.
    if (b->inputFile == nullptr && (b->inputRows == nullptr || b->rowCount < 0)) return fail(kStatusFileArgument);
    if (b->keyCount <= 0 || b->keys == nullptr) return fail(kStatusSortNoKeys);
    if (b->pool == nullptr) b->pool = Host::active().anchor()->taskPool;
    HostPool* pool = b->pool;
    const std::int32_t noMemory = b->memoryStatus != 0 ? b->memoryStatus : fail(kStatusFileMemory);
    if (pool == nullptr) return noMemory;
    auto* table = static_cast<SortKeySlot*>(
        pool->ops->allocate(pool, static_cast<std::uint64_t>(b->keyCount) * sizeof(SortKeySlot), 0x2004));
    if (table == nullptr) return noMemory;
    std::int64_t offset = 0;
    b->descending = b->reversed = b->translated = 0;
    for (std::int64_t i = 0; i < b->keyCount; ++i) {
        const SortKey& k = b->keys[i];
        const bool kindOk = k.kind == kSortKeyDouble ? k.length == 8 : k.kind == kSortKeyBytes || k.kind == kSortKeyReversed;
        if (k.length <= 0 || !kindOk || k.position < 0 || k.position + k.length > b->rowLength ||
            (k.order != kSortAscending && k.order != kSortDescending)) {
            // The table is not yet in the block, so sort_finish could not release it.
            pool->ops->release(pool, table, -1, 4);
            return fail(kStatusSortKey);
        }
        SortKeySlot& s = table[i];
        s.length = k.length;
        s.sourceOffset = k.position;
        s.kind = k.kind;
        s.order = k.order;
        s.targetOffset = offset;
        if (k.order == kSortDescending) b->descending = 1;
        if (k.kind == kSortKeyReversed) b->reversed = 1;
        // Only plain byte keys go through the collating table; kind -1 marks them for build_keys.
        if (k.kind == kSortKeyBytes && b->collate != nullptr) {
            s.kind = -1;
            b->translated = 1;
        }
        offset += k.length;
    }
    b->keyTable = table;
    b->keyBytes = offset;
    b->sequenceOffset = 0;
    if (b->sequence != 0) {
        b->sequenceOffset = offset;
        offset += 8;
    }
    b->rowOffset = offset;
    // Rounded up to a multiple of 8: 12 key bytes, 8 of sequence and a row of 21 make 41, stored
    // as 48.
    b->recordBytes = (offset + b->rowLength + 7) / 8 * 8;
    if (b->output == nullptr) {
        const std::int32_t rc = files().open(&b->output);
        if (rc < 0) return rc;
        b->outputOpenedHere = 1;
    }
    b->rowsDelivered = 0;
    b->rowsWritten = 0;
    b->state = 1;
    b->initialised = 1;
    return 0;
}

// Clearing the table pointer keeps a second call from releasing it twice. The output stays open.
std::int32_t sort_finish(SortParameters* b, void*) {
    if (b == nullptr) return fail(kStatusFileArgument);
    if (b->keyTable != nullptr) {
        HostPool* pool = b->pool;
        if (pool != nullptr) pool->ops->release(pool, b->keyTable, -1, 4);
        b->keyTable = nullptr;
    }
    b->state = 0;
    return 0;
}

// The keys of a row, each transformed so that the keys' keyBytes bytes order
// as unsigned bytes, into keys.
void build_keys(const SortParameters* b, const unsigned char* row, unsigned char* keys) {
    for (std::int64_t i = 0; i < b->keyCount; ++i) {
        const SortKeySlot& s = b->keyTable[i];
        unsigned char* key = keys + s.targetOffset;
        if (s.kind == kSortKeyDouble) {
            double x;
            std::memcpy(&x, row + s.sourceOffset, 8);
            const std::uint64_t k = double_key_bits(x);
            // Inverting the whole key also moves missing values from first to last.
            store_be64(key, s.order == kSortDescending ? ~k : k);
            continue;
        }
        std::memcpy(key, row + s.sourceOffset, static_cast<std::size_t>(s.length));
        // The last byte becomes the most significant, so the stored bytes 02 01 compare as 01 02.
        if (s.kind == kSortKeyReversed) std::reverse(key, key + s.length);
        else if (s.kind == -1) {
            for (std::int64_t j = 0; j < s.length; ++j) key[j] = b->collate[key[j]];
        }
        // Inversion comes after translation, since the collating table is indexed by the original
        // byte.
        if (s.order == kSortDescending) {
            for (std::int64_t j = 0; j < s.length; ++j) key[j] = static_cast<unsigned char>(~key[j]);
        }
    }
}

// The sort record of the row that comes number-th from the source: its
// keys, its sequence number, the row.
void build_record(const SortParameters* b, const unsigned char* row, unsigned char* rec, std::int64_t number) {
    // The row may already be in place, as it is when sort_get reads it there, and memcpy must not
    // be given overlapping areas.
    if (row != rec + b->rowOffset) std::memcpy(rec + b->rowOffset, row, static_cast<std::size_t>(b->rowLength));
    build_keys(b, rec + b->rowOffset, rec);
    // Big-endian, so that the number's bytes order as the number does.
    if (b->sequence != 0) store_be64(rec + b->sequenceOffset, static_cast<std::uint64_t>(number));
}

// The sort record of the next row from the source.
void make_record(SortParameters* b, const unsigned char* row, unsigned char* rec) {
    // Counted before the record is built, so the first row is number 1.
    ++b->rowsDelivered;
    build_record(b, row, rec, b->rowsDelivered);
}

std::int32_t sort_get(SortParameters* b, void* record) {
    if (b->rowCount >= 0 && b->rowsDelivered >= b->rowCount) return kSortEndOfRecords;
    auto* rec = static_cast<unsigned char*>(record);
    unsigned char* row = rec + b->rowOffset;
    if (b->inputFile == nullptr) {
        std::memcpy(row, b->inputRows + b->rowsDelivered * b->rowLength, static_cast<std::size_t>(b->rowLength));
    } else {
        const std::int32_t rc = files().read(b->inputFile, row, b->rowLength);
        // End of file is the normal end only when no count was given; otherwise a short file
        // returns its error.
        if (rc != 0) return b->rowCount < 0 && rc == fail(kStatusFileEnd) ? kSortEndOfRecords : rc;
    }
    make_record(b, row, rec);
    return 0;
}

std::int32_t sort_put(SortParameters* b, const void* record) {
    const std::int32_t rc = files().write(b->output, static_cast<const char*>(record) + b->rowOffset, b->rowLength);
    if (rc == 0) ++b->rowsWritten;
    return rc;
}

std::int32_t sort_return(SortParameters* b) {
    // Only an output that sort_init opened is rewound; one supplied by the caller keeps its
    // position.
    if (b->outputOpenedHere != 0) return files().point(b->output, kFileRewind);
    return 0;
}

}  // namespace tavro::platform::sort_records
