// Host service families for text tables, sequential and paged utility
// files, and the sort: their records and routine tables. HostAnchor holds
// one of each.
#pragma once

#include <cstdint>

namespace tavro {

struct HostPool;

// ---------------------------------------------------------------- text

// Bits of the host's character-class table.
inline constexpr std::uint8_t kCharUpper = 0x01;
inline constexpr std::uint8_t kCharLower = 0x02;
inline constexpr std::uint8_t kCharDigit = 0x04;
inline constexpr std::uint8_t kCharBlank = 0x08;
inline constexpr std::uint8_t kCharPunct = 0x10;
inline constexpr std::uint8_t kCharControl = 0x20;

// The host's character tables and the services that replace them under a
// multibyte encoding.
struct TextServices {
    const std::uint8_t* caseFold;       // 256 bytes; folds to upper case
    const std::uint8_t* charClass;      // 256 bytes of kChar* flags
    const std::uint8_t* translate[5];   // translation tables 0 to 4 (2 upper, 3 lower)
    std::int32_t multibyte;             // nonzero: text is in a multibyte encoding
    // Case-insensitive comparison under a multibyte encoding (as wzstcmn).
    std::int32_t (*wzsxcmn)(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength);
    // Translations 0 and 1 under a multibyte encoding.
    std::int32_t (*wzsxcch)(const char* source, std::int32_t sourceLength, char* target, std::int32_t targetLength,
                            std::int32_t one);
    std::int32_t (*wzsxrch)(const char* source, std::int32_t sourceLength, char* target, std::int32_t targetLength,
                            std::int32_t one);
    // Upper-case and lower-case a text in place.
    void (*wzstrup)(char* text, std::int32_t length);
    void (*wzstrlo)(char* text, std::int32_t length);
};

// ---------------------------------------------------------------- utility files

// Statuses of the utility-file and sort services (all negative but the
// end-of-records signal of a record source).
inline constexpr std::uint32_t kStatusSortNoRecords = 0x8003f801u;
inline constexpr std::uint32_t kStatusSortNoKeys = 0x8003f803u;
inline constexpr std::uint32_t kStatusFileArgument = 0x8003f804u;
inline constexpr std::uint32_t kStatusFileEnd = 0x8003f805u;
inline constexpr std::uint32_t kStatusFileIo = 0x8003f806u;
inline constexpr std::uint32_t kStatusFileMemory = 0x8003f807u;
inline constexpr std::uint32_t kStatusFilePage = 0x8003f808u;
inline constexpr std::uint32_t kStatusSortKey = 0x8003f809u;
inline constexpr std::int32_t kSortEndOfRecords = 0x801;

// A sequential utility file: a byte stream with a current position (host
// object).
struct SeqFile;

// The open request of a sequential utility file.
struct SeqFileRequest {
    char library[8];      // eight blanks
    char name[8];         // "UTILITY "
    std::uint32_t options;  // 0x80000008
};

// Positions of xcpoint and xcpntd besides byte offsets.
inline constexpr std::int64_t kFileEmpty = -2;
inline constexpr std::int64_t kFileRewind = 0;

struct SeqFileServices {
    // Opens a new, empty file into the cell; the request may be null.
    std::int32_t (*xcopen)(SeqFile** cell, const SeqFileRequest* request);
    // Move bytes at the current position, which advances by them.
    std::int32_t (*xcread)(SeqFile* file, void* buffer, std::int64_t bytes);
    std::int32_t (*xcwrite)(SeqFile* file, const void* buffer, std::int64_t bytes);
    // -2 empties the file for rewriting, 0 rewinds, n >= 0 positions at byte
    // n (also past the end; a write there leaves zeros in the gap).
    std::int32_t (*xcpoint)(SeqFile* file, std::int64_t position);
    // The current byte position as a double.
    std::int32_t (*xcnoted)(SeqFile* file, double* position);
    // xcpoint with the position as a double.
    std::int32_t (*xcpntd)(SeqFile* file, double position);
    std::int32_t (*xcclose)(SeqFile* file, std::int32_t flag);
    // Room for bytes at the current position of a file kept in memory, for
    // the caller to write there (from any thread): the position moves past
    // them. Null, the file unchanged, when the file is on disk or the memory
    // budget has no room. The room stays valid until the next call of the
    // files' services or a host allocation counted in the budget.
    char* (*writeInPlace)(SeqFile* file, std::int64_t bytes);
    // The bytes at the current position of a file kept in memory, read where
    // they lie: the position moves past them. Null, the position kept, when
    // the file is on disk or ends before them. They stay valid until the file
    // is written, emptied, closed or moved to disk.
    const char* (*readInPlace)(SeqFile* file, std::int64_t bytes);
    // on = 1: a file in memory stays there until it is emptied or closed, or
    // on = 0 lets it go: a reservation of the budget moves other files to
    // disk, never this one (its own writes still may, when it grows past the
    // budget). 0, or nonzero (nothing changed) when the file is on disk.
    std::int32_t (*keepInMemory)(SeqFile* file, std::int32_t on);
};

// A paged utility file: pages of one size, numbered from 1 (host object).
struct PagedFile;

// What xcbinfo yields, in order.
struct PagedFileInfo {
    std::int64_t defaultPage;  // the page size of an open with page size -1
    std::int64_t cachePages;   // pages kept in memory before the file spills
    std::int64_t pageUnit;     // page sizes are multiples of this
    std::int64_t largestPage;
    std::int64_t largestFile;  // bytes
};

// Page modes of xcbgetp.
inline constexpr std::int32_t kPageRead = 0;
inline constexpr std::int32_t kPageNew = 16;

struct PagedFileServices {
    void (*xcbinfo)(PagedFileInfo* info);
    // Settles the page size in the cell for rows of rowBytes and about
    // totalBytes in all.
    std::int32_t (*xcbpgsz)(std::int64_t* pageSize, double rowBytes, double totalBytes);
    // Opens an empty file; page size -1 takes the default, and the cell
    // receives the size used.
    std::int32_t (*xcbopen)(std::int64_t* pageSize, std::int32_t fileClass, PagedFile** cell);
    // Maps a page (mode 0 to read, 16 as a new zero page) into the cell.
    std::int32_t (*xcbgetp)(PagedFile* file, std::int64_t page, std::int32_t mode, void** pageCell);
    // Writes a mapped page back and releases it.
    std::int32_t (*xcbwrtp)(PagedFile* file, std::int64_t page);
    // Releases a mapped page without writing it.
    std::int32_t (*xcbmlok)(PagedFile* file, std::int64_t page);
    // Keeps the first pages of the file.
    std::int32_t (*xcbtrnc)(PagedFile* file, std::int64_t pages);
    std::int32_t (*xcbclos)(PagedFile* file);
};

// ---------------------------------------------------------------- sort

struct SortParameters;

// Routines of a sort request; each returns a status (0 success).
using SortInitFn = std::int32_t (*)(SortParameters* block, void* argument);
using SortFinishFn = std::int32_t (*)(SortParameters* block, void* argument);
// Builds the next sort record; kSortEndOfRecords when there is none.
using SortGetFn = std::int32_t (*)(SortParameters* block, void* record);
// Takes the next sorted record.
using SortPutFn = std::int32_t (*)(SortParameters* block, const void* record);
// Ends the output.
using SortReturnFn = std::int32_t (*)(SortParameters* block);

// One sort key of a caller: position in the row, length (8 for a double),
// kind (1 double, 2 bytes, 3 bytes stored in reverse order) and order (1
// ascending, 2 descending: the exact reverse, missing values last).
struct SortKey {
    std::int64_t position;
    std::int16_t length;
    std::int16_t kind;
    std::int16_t order;
    std::int16_t reserved;
};

inline constexpr std::int16_t kSortKeyDouble = 1;
inline constexpr std::int16_t kSortKeyBytes = 2;
inline constexpr std::int16_t kSortKeyReversed = 3;
inline constexpr std::int16_t kSortAscending = 1;
inline constexpr std::int16_t kSortDescending = 2;

// Where the rows come from: a file read from its current position, or, when
// the file is null, buffer holding recordCount rows. recordCount -1 reads
// the file to its end.
struct SortInput {
    SeqFile* file;
    std::int64_t recordLength;
    std::int64_t recordCount;
    void* buffer;
};

// A key as the initialiser lays it out in the sort record.
struct SortKeySlot {
    std::int64_t length;
    std::int64_t sourceOffset;
    std::int16_t kind;  // -1: bytes translated through the collating table
    std::int16_t order;
    std::int64_t targetOffset;
};

// Slots of the routine and handle arrays.
inline constexpr int kSortGetSlot = 0;
inline constexpr int kSortPutSlot = 1;
inline constexpr int kSortReturnSlot = 2;

// The part of a sort request that the host hands to the sort's routines: the
// caller's fields first, then the working state that the initialiser sets.
// A sort record holds the key fields (each transformed so that comparing the
// records' first keyBytes bytes as unsigned bytes orders them), an optional
// 8-byte big-endian sequence number, then the raw row.
struct SortParameters {
    SortInput* input;
    SeqFile* output;         // null: the sort opens one and leaves it here, rewound;
                             // the input's file: the sorted rows replace the rows read, where they were
    std::int64_t word;
    std::int64_t keyCount;
    SortKey* keys;
    std::int64_t uniqueKeys;  // 1: of records with equal keys only the first is kept
    std::int64_t sequence;    // 1: a sequence number follows the keys
    const std::uint8_t* collate;  // translation of byte keys, or null
    HostPool* pool;           // for the key table (null: the task pool)
    std::int32_t memoryStatus;  // returned when the key table cannot be had (0: the host's own)
    void* routines[8];        // get, put, return, then null
    void* handles[8];         // host-callable handles of the routines
    // Working state.
    SeqFile* inputFile;
    const char* inputRows;    // rows in memory when there is no file
    std::int64_t rowLength;
    std::int64_t rowCount;    // -1: to the end of the file
    std::int64_t rowsDelivered;
    std::int64_t rowsWritten;
    SortKeySlot* keyTable;
    std::int64_t keyBytes;
    std::int64_t sequenceOffset;
    std::int64_t rowOffset;
    std::int64_t recordBytes;  // a multiple of 8
    std::uint8_t descending;
    std::uint8_t reversed;
    std::uint8_t translated;
    std::uint8_t outputOpenedHere;
    std::uint8_t initialised;
    std::int32_t state;
    std::int32_t status;      // the host status of a failed sort
};

// A sort request as callers fill it (cleared first).
struct SortRequest {
    SortInitFn init;
    SortFinishFn finish;
    void* initHandle;
    void* finishHandle;
    SortParameters parameters;
};

struct SortServices {
    // Runs the sort: calls the init handle, then the record routines through
    // their handles, then the finish handle; 0 on success, else the status
    // (also left in the parameters).
    std::int32_t (*zsortap)(SortRequest* request);
    // The host's utility-file sort routines for a request.
    SortInitFn zsorxci;
    SortFinishFn zsorxct;
    SortGetFn zxcget;
    SortPutFn zxcput;
    SortReturnFn zxcrtn;
    // Converts a double in place into an 8-byte key that orders as unsigned
    // bytes: missing values first by their code, then numbers by value.
    void (*wzcsdbl)(void* field);
};

}  // namespace tavro
