// The sort's records: the keys of a row, built so that they order as
// unsigned bytes, the record of keys, sequence number and row, and the
// routines that open and close a sort and get, put and return its rows
// (SortServices). The helpers that the sort itself shares with them.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/host.h"
#include "platform/sort.h"

namespace tavro::platform::sort_records {

inline std::int32_t fail(std::uint32_t status) { return static_cast<std::int32_t>(status); }

inline UtilityFiles& files() { return Host::active().files; }

inline std::uint64_t load_be64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void store_be64(unsigned char* p, std::uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Turns the double at field into its key, in place.
void double_key(void* field);

std::int32_t sort_init(SortParameters* b, void*);
std::int32_t sort_finish(SortParameters* b, void*);
// The keys of a row, each transformed so that the keys' keyBytes bytes order
// as unsigned bytes, into keys.
void build_keys(const SortParameters* b, const unsigned char* row, unsigned char* keys);
// The sort record of the row that comes number-th from the source: its
// keys, its sequence number, the row.
void build_record(const SortParameters* b, const unsigned char* row, unsigned char* rec, std::int64_t number);
// The sort record of the next row from the source.
void make_record(SortParameters* b, const unsigned char* row, unsigned char* rec);
std::int32_t sort_get(SortParameters* b, void* record);
std::int32_t sort_put(SortParameters* b, const void* record);
std::int32_t sort_return(SortParameters* b);

}  // namespace tavro::platform::sort_records
