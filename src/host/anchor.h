// The records through which the module reaches its host.
//
// The host fills a HostAnchor and hands its address to the module's entry
// (mcn_main) as the first anchor; every host service is a call through one of
// its families of routine pointers. The module keeps the address in
// v_global_gcb_anchor and calls the services through the wrappers of
// host/services.h; tests may fill the record with recording fakes.
#pragma once

#include <cstdint>

#include "host/kernel.h"
#include "host/output_object.h"

namespace tavro {

struct ProcInstance;
struct GrammarDescriptor;

// ---------------------------------------------------------------- tasks

// The procedure slot of a host task: the ProcContext and the ProcInstance of
// the step that runs on it.
struct ProcedureSlot {
    void* context = nullptr;
    void* instance = nullptr;
};

struct HostTask {
    ProcedureSlot procedure;
    void* printHandle = nullptr;
    void* loaderHandle = nullptr;
};

// ---------------------------------------------------------------- memory

struct HostPool;

// The two operations of a host memory pool, in method-table order. New
// blocks read as zero. Release takes the size (-1 when not given) and flags.
struct PoolOps {
    void* (*allocate)(HostPool* pool, std::uint64_t size, std::int32_t flags);
    std::int64_t (*release)(HostPool* pool, void* block, std::int64_t size, std::int32_t flags);
};

// A host memory pool: its operations come first; the rest is the host's.
struct HostPool {
    const PoolOps* ops;
};

struct MemoryServices {
    // Makes a pool (arguments 0, block size, flags: 2 per BY group, 4098 and
    // 4100 the step pools); null when no pool can be made.
    HostPool* (*xmpoolc)(std::int32_t zero, std::int64_t blockSize, std::int32_t flags);
    // Frees a pool with all its blocks.
    void (*xmpoold)(HostPool* pool);
    // Reports that a request for size bytes could not be met.
    void (*xmemmsg)(std::int64_t size);
};

// ---------------------------------------------------------------- exit

struct ExitServices {
    // Ends the step with the code; never returns.
    void (*xexit)(std::int32_t code, std::int32_t zero);
};

// ---------------------------------------------------------------- messages

// One argument of a catalogue message or of a log text.
struct MsgArg {
    enum class Kind : std::uint8_t { Integer, Real, Text };
    Kind kind = Kind::Integer;
    std::int64_t integer = 0;
    double real = 0.0;
    const char* text = nullptr;
    std::int64_t length = -1;  // -1: NUL-terminated

    constexpr MsgArg(int v) : integer(v) {}
    constexpr MsgArg(long v) : integer(v) {}
    constexpr MsgArg(long long v) : integer(v) {}
    constexpr MsgArg(unsigned v) : integer(v) {}
    constexpr MsgArg(unsigned long v) : integer(static_cast<std::int64_t>(v)) {}
    constexpr MsgArg(double v) : kind(Kind::Real), real(v) {}
    constexpr MsgArg(const char* s) : kind(Kind::Text), text(s) {}
    constexpr MsgArg(const char* s, std::int64_t n) : kind(Kind::Text), text(s), length(n) {}
};

struct MessageServices {
    // Logs catalogue message (set, number) with its arguments.
    std::int32_t (*xpmlog)(std::int32_t set, std::int32_t number, const MsgArg* args, std::int32_t count);
    // Formats catalogue message (set, number) into buffer, truncating at
    // capacity; returns the length written.
    std::int32_t (*xpmstr)(char* buffer, std::int32_t capacity, std::int32_t set, std::int32_t number,
                           const MsgArg* args, std::int32_t count);
    // Logs the module's own text, a format with printf-style conversions.
    void (*xpslog)(const char* format, const MsgArg* args, std::int32_t count);
    // Logs the text of a host or kernel status.
    void (*xprrlog)(std::int32_t zero, std::uint32_t status);
    // Logs an internal-error text.
    void (*xebug)(const char* text);
};

// ---------------------------------------------------------------- printing

struct PrintServices {
    void (*xpopen)(void* printHandle);
    void (*xpoutl)(void* printHandle, void* settings8);
    std::int64_t (*xpprnl)(std::int32_t zero);  // print line size
    std::int64_t (*xplogl)(std::int32_t zero);  // log line size
    std::int64_t (*xpmsgl)(std::int32_t zero);  // message line size
    // Selects the print destination.
    void (*xpselec)(std::int32_t zero, std::int32_t destination);
    // Polls for a user interrupt.
    void (*wtpoll)();
};

// ---------------------------------------------------------------- options

struct OptionServices {
    // The text of a host option, blank-padded; the cell receives its length.
    const char* (*xoptcgt)(const char* name, std::int64_t* lengthCell);
    // A numeric host option: status 0 and the value in the cell.
    std::int32_t (*xyrngef)(const char* name, std::int32_t nameLength, std::int32_t, std::int32_t, std::int32_t,
                            double* value);
    // A character host option into buffer; the length cell holds the capacity
    // on entry and the length on return.
    std::int32_t (*xyrcgef)(const char* name, std::int32_t nameLength, std::int32_t, std::int32_t, std::int32_t,
                            char* buffer, std::int32_t* lengthCell, std::int32_t, void* context);
    // The host's maximum variable-name length.
    std::int32_t (*zvnamlen)();
};

// ---------------------------------------------------------------- registry

// Registry statuses (under the mask 0x803fffff).
inline constexpr std::uint32_t kRegistryKeyAbsent = 0x8001b004u;
inline constexpr std::uint32_t kRegistryValueAbsent = 0x8001b009u;

// Registry value types.
inline constexpr std::int32_t kRegistryBytes = 1;
inline constexpr std::int32_t kRegistryDouble = 2;
inline constexpr std::int32_t kRegistryText = 3;
inline constexpr std::int32_t kRegistryUnsigned = 4;
inline constexpr std::int32_t kRegistrySigned = 5;

struct RegistryServices {
    std::int32_t (*xaaopen)(void* loaderHandle, std::int32_t zero, const char* key, std::int32_t keyLength,
                            void** keyHandle);
    // Reads a value: type cell, buffer, capacity cell (bytes in, bytes out).
    std::int32_t (*xaaqval)(void* keyHandle, const char* name, std::int32_t nameLength, std::int32_t* type,
                            void* buffer, std::int32_t* capacity, std::int32_t flags, std::int32_t zero);
    std::int32_t (*xaaclos)(void* keyHandle);
};

// ---------------------------------------------------------------- modules

using EndOfTaskFn = std::int32_t (*)();

struct LoaderServices {
    // Announces a component to the installer.
    std::int32_t (*wiinstl)(std::int32_t component, const char* name8, std::int32_t flag);
    // Loads a sibling module by name into the handle cell; 0 on success.
    std::int32_t (*wiloadv)(void** handleCell, const char* name, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t);
    // Fetches a loaded module's entry routine into the cell; 0 on success.
    std::int32_t (*viidb2g)(void* handle, void** entryCell);
    // Makes a host-callable handle for a module routine.
    std::int32_t (*vir2g)(void* routine, void** handleCell, void* loaderHandle, void* imageAnchor);
    // Registers the end-of-task routine of the current step.
    std::int32_t (*xytexit)(EndOfTaskFn routine);
};

// ---------------------------------------------------------------- parser

// Callbacks that the host parser makes into the module while it parses.
using StatementCheckFn = std::int32_t (*)(void* callbackArgs);
using EffectActionFn = std::int32_t (*)(void* callbackArgs);

struct ParserServices {
    // Parses the step's statements against the grammar, filling the instance
    // record; calls check for every statement and effect for effect lists.
    std::int32_t (*cmppars)(const GrammarDescriptor* grammar, ProcInstance* instance, std::int32_t, std::int32_t,
                            EffectActionFn effect, StatementCheckFn check, void* work128, std::int32_t,
                            void* compilerWorkspace);
    // The parser anchor behind a callback's arguments.
    void* (*xtanch)(void* callbackArgs);
    // The current token's text (null when there is none); the cell receives
    // its length.
    const char* (*xtoknam)(void* parserAnchor, std::int32_t* lengthCell);
};

// ---------------------------------------------------------------- compiler

struct CompilerServices {
    // Starts the programming-statement compiler for the step.
    void (*cmpinit)(void* request, void* workspace, std::int32_t* status1, std::int32_t* status2,
                    std::int32_t* status3);
    // Releases the compiled programming statements.
    void (*cmppurg)(void* workspace);
};

// ---------------------------------------------------------------- output

struct OutputServices {
    // Makes the output system's root object in the cell.
    std::int32_t (*xobinit)(OutputObject** rootCell, std::int32_t zero);
    // Text handles for output items.
    void* (*kvttxt)(const char* text, std::int64_t length);
    void* (*kvtmsg)(std::int32_t set, std::int32_t number);
};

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
    SeqFile* output;         // null: the sort opens one and leaves it here, rewound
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

// ---------------------------------------------------------------- anchors

// The first anchor: every host service.
struct HostAnchor {
    HostTask* (*currentTask)();
    HostPool* taskPool;   // lives for the step
    HostPool* parsePool;  // lives for the step's parse records
    MemoryServices memory;
    ExitServices exit;
    MessageServices messages;
    PrintServices print;
    OptionServices options;
    RegistryServices registry;
    LoaderServices loader;
    ParserServices parser;
    CompilerServices compiler;
    OutputServices output;
    KernelHandle* kernel;  // copied into Exported_JQHandle at entry
    TextServices text;
    SeqFileServices files;
    PagedFileServices pagedFiles;
    SortServices sort;
};

// The second anchor: the image anchor that the host-callable-routine service
// takes.
struct ImageAnchor {
    const char* imageName;
};

}  // namespace tavro
