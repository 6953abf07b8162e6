// The records through which the module reaches its host.
//
// The host fills a HostAnchor and hands its address to the module's entry
// (mcn_main) as the first anchor; every host service is a call through one of
// its families of routine pointers. The module keeps the address in
// v_global_gcb_anchor and calls the services through the wrappers of
// host/services.h; tests may fill the record with recording fakes.
#pragma once

#include <cstdint>

#include "host/compiler_workspace.h"
#include "host/data_set.h"
#include "host/kernel.h"
#include "host/output_object.h"
#include "host/scratch_services.h"

namespace tavro {

struct ProcInstance;
struct GrammarDescriptor;
struct ParseVariableList;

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

// Flag of PoolOps::allocate: a soft request. When memory is exhausted the
// caller gets null and makes its own report (or falls back); without it the
// step ends.
inline constexpr std::int32_t kPoolSoft = 0x10000;
// Flag of PoolOps::allocate: a request counted in the step's memory budget,
// the share of memory that the utility files keep in memory. It is met only
// when the budget has room for it besides what the files hold (they let go
// of memory kept for reuse first), and while the block lives the files have
// that much less room before they move to disk. With kPoolSoft a request
// beyond the budget gives null, so that the caller keeps its data on file.
inline constexpr std::int32_t kPoolBudgeted = 0x20000;

// A host memory pool: its operations come first; the rest is the host's.
struct HostPool {
    const PoolOps* ops;
};

// The real memory as the host sees it, in bytes: the machine's, and what
// the step may still take (the least of the memory available on the
// machine and the room left under the process's address-space and data
// limits).
struct RealMemory {
    double physical = 0.0;
    double available = 0.0;
};

struct MemoryServices {
    // Makes a pool (arguments 0, block size, flags: 2 per BY group, 4098 and
    // 4100 the step pools); null when no pool can be made.
    HostPool* (*xmpoolc)(std::int32_t zero, std::int64_t blockSize, std::int32_t flags);
    // Frees a pool with all its blocks.
    void (*xmpoold)(HostPool* pool);
    // Reports that a request for size bytes could not be met.
    void (*xmemmsg)(std::int64_t size);
    // The real memory, asked at the time of the call.
    RealMemory (*wmrlmem)();
};

// ---------------------------------------------------------------- exit

struct ExitServices {
    // Ends the step with the code; never returns. how is 0 for a stop, or
    // kExitAfterLastGroup when the driver ran every BY group (the code is
    // then the groups' worst, and the output data sets hold what the
    // groups that succeeded wrote).
    void (*xexit)(std::int32_t code, std::int32_t how);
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
    // Makes the blank-padded text of the given width a valid variable name
    // in place, by the rule of VALIDVARNAME.
    void (*zname)(void* context, char* text, std::int32_t width);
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

// The modes of zaddvar: names from the data set, or a numbered range
// generated without one.
inline constexpr std::int32_t kAddVariablesFromData = 3;
inline constexpr std::int32_t kAddVariablesGenerated = 7;

struct ParserServices {
    // Parses the step's statements against the grammar, filling the instance
    // record; calls check for every statement and effect for effect lists.
    std::int32_t (*cmppars)(const GrammarDescriptor* grammar, ProcInstance* instance, std::int32_t, std::int32_t,
                            EffectActionFn effect, StatementCheckFn check, void* work128, std::int32_t,
                            CompilerWorkspace* compilerWorkspace);
    // The parser anchor behind a callback's arguments.
    void* (*xtanch)(void* callbackArgs);
    // The current token's text (null when there is none); the cell receives
    // its length.
    const char* (*xtoknam)(void* parserAnchor, std::int32_t* lengthCell);
    // The text of the token at a position of the statement being parsed
    // (positions count from the statement's word; an effect action's
    // look-ahead position is in its EffectCall); ";" at and past the
    // statement's end. The cell receives the length.
    const char* (*yttkpk)(void* parser, std::int32_t position, std::int32_t* lengthCell);
    // Expands a variable-list operator (2 numbered range, 3 positional range,
    // 4 numeric range, 5 character range, 6 name prefix, 7 all numeric, 8 all
    // character) into the list, appending numbers and names. Mode
    // kAddVariablesFromData takes the names from the data set;
    // kAddVariablesGenerated without a data set generates the names of a
    // numbered range (numbers 0). 0 on success, else a failure code for
    // zadverr.
    std::int32_t (*zaddvar)(DataSet* dataSet, ParseVariableList* list, std::int32_t mode, std::int32_t zero,
                            const char* first, std::int32_t firstLength, const char* last, std::int32_t lastLength,
                            std::int32_t op);
    // Reports a failed zaddvar (its result last) and marks the parse failed
    // (the instance's parseStatus 2000); nothing for a result of 0.
    void (*zadverr)(ProcInstance* instance, DataSet* dataSet, std::int32_t zero, const char* first,
                    std::int32_t firstLength, const char* last, std::int32_t lastLength, ParseVariableList* list,
                    std::int32_t zero2, std::int32_t op, std::int32_t result);
    // Appends one item of itemBytes (4) to the list and returns its index;
    // negative on failure.
    std::int32_t (*zaddlst)(ParseVariableList* list, std::int32_t itemBytes);
};

// ---------------------------------------------------------------- compiler

// The storage of a character program variable: its fixed length and the
// address of its blank-padded text.
struct ProgramCharStorage {
    std::int32_t length;
    char* text;
};

// Attributes that LABEL and FORMAT statements give a program variable.
struct ProgramAttributes {
    std::int16_t labelLength;
    const char* label;
    const char* format;  // the format's name ("8.3"), null when none was given
};

// Flag bits of a program symbol.
inline constexpr std::uint8_t kSymbolAssigned = 0x80;  // the program assigns the variable
inline constexpr std::uint8_t kSymbolRetained = 0x01;  // RETAIN, or an array element with initial values

// One variable of the compiled program, in the chain that cmplstv returns
// (order of first appearance). storage is a double* for a numeric symbol and
// a ProgramCharStorage* for a character one; both stay valid until the
// program is released.
struct ProgramSymbol {
    ProgramSymbol* next;
    const char* name;
    std::int16_t nameLength;
    std::uint8_t flags;
    char type;  // 'n' numeric, 'c' character
    std::int32_t variableNumber;  // in the input data set, 0 when not a data-set variable
    void* storage;
    ProgramAttributes* attributes;  // null without LABEL or FORMAT
    std::int32_t assignedLine;  // the line of the first statement that assigns it; 0 when none does
};

struct CompilerServices {
    // Starts the programming-statement compiler for the step.
    void (*cmpinit)(void* request, CompilerWorkspace* workspace, std::int32_t* status1, std::int32_t* status2,
                    std::int32_t* status3);
    // Releases the compiled programming statements.
    void (*cmppurg)(CompilerWorkspace* workspace);
    // Compiles the statements handed over by the parser against the input
    // data set's variables.
    void (*cmprslv)(void* inputData, CompilerWorkspace* workspace);
    // Facts about the program: 115 nonzero when there are statements; 116 the
    // number of compile errors; 117 nonzero when the last run ended in DELETE.
    std::int32_t (*cmpinfo)(std::int32_t item, CompilerWorkspace* workspace);
    // Checks the compiled program: the first cell receives the number of
    // errors, the second the number of refused statements.
    void (*cmpchck)(std::int32_t mode, std::int32_t* errors, std::int32_t* refused, std::int32_t zero,
                    CompilerWorkspace* workspace);
    // The program data vector (the head of the symbol chain) into the cell.
    void (*cmppdv)(std::int32_t zero, void** vectorCell, std::int32_t zero2, CompilerWorkspace* workspace);
    // The chain of the program's variables.
    ProgramSymbol* (*cmplstv)(CompilerWorkspace* workspace);
    // One symbol by name (case-insensitive), null when the program has none.
    ProgramSymbol* (*cmpsyms)(CompilerWorkspace* workspace, const char* name, std::int32_t length);
    // Makes the program ready to run; nonzero when it cannot.
    std::int32_t (*cmpgen)(CompilerWorkspace* workspace);
    // Sets every variable to its initial value.
    std::int32_t (*cmpexi)(std::int32_t mode, std::int32_t zero, std::int32_t flag, CompilerWorkspace* workspace);
    // Starts a run (retained variables back to their initial values); 0 on
    // success.
    std::int32_t (*cmpruni)(std::int32_t zero, CompilerWorkspace* workspace);
    // Runs the statements once over the current values; 0, or the status of
    // a run-time error.
    std::int32_t (*cmpfrun)(CompilerWorkspace* workspace);
    // Reports a failed run's status in the log.
    void (*cmppxrc)(std::int32_t status, CompilerWorkspace* workspace);
    // 1 when whether a run deletes the observation (DELETE, a subsetting IF)
    // can depend on the value that the numeric symbol holds when the run
    // starts, or on a value that the program keeps from one run to the next
    // (RETAIN, initial values of an array); 0 otherwise, and for a program
    // that never deletes.
    std::int32_t (*cmpdeld)(CompilerWorkspace* workspace, const ProgramSymbol* symbol);
};

// ---------------------------------------------------------------- output

struct OutputServices {
    // Makes the output system's root object in the cell.
    std::int32_t (*xobinit)(OutputObject** rootCell, std::int32_t zero);
    // Text handles for output items.
    void* (*kvttxt)(const char* text, std::int64_t length);
    void* (*kvtmsg)(std::int32_t set, std::int32_t number);
    // Text handles formatted from a printf-style format of the given length
    // (-1: NUL-terminated), or from a catalogue message, with arguments.
    void* (*kvttxts)(const char* format, std::int64_t length, const MsgArg* args, std::int32_t count);
    void* (*kvtmsgs)(std::int32_t set, std::int32_t number, const MsgArg* args, std::int32_t count);
};

// ---------------------------------------------------------------- data sets

// How many of one data set's BY variables another data set has (xbylist).
inline constexpr std::int32_t kByListAll = 0;
inline constexpr std::int32_t kByListSome = 1;
inline constexpr std::int32_t kByListNone = 2;

// The levels of a failed observation request that xofprc reports.
inline constexpr std::int32_t kReportReadFailure = 1;
inline constexpr std::int32_t kReportWriteFailure = 4;

// Moves the address targets of a read list that lie in [from, from + bytes)
// to the same offsets from to.
struct AddressShift {
    const void* from;
    std::int64_t bytes;
    void* to;
};

struct DataSetServices {
    // BY groups: rewind to the start of the data (70) or of the current group
    // (66), nonzero on failure; the next group (1 or more while one follows);
    // position another data set at the current group of the first (nonzero
    // when it has none); the BY variables of byReference in dataSet: 0 all,
    // 1 some, 2 none.
    std::int32_t (*xbyrwnd)(DataSet* dataSet, std::int32_t position);
    std::int32_t (*xbynext)(DataSet* dataSet);
    std::int32_t (*xbysync)(DataSet* byReference, DataSet* other);
    std::int32_t (*xbylist)(DataSet* dataSet, DataSet* byReference);
    // Observations: read the current group's next observation; the current
    // observation's number; make observation n current; report a failed
    // request at a level (kReportReadFailure, kReportWriteFailure).
    std::int32_t (*xybyget)(ObservationRequest* request);
    std::int64_t (*xonote)(DataSet* dataSet);
    std::int32_t (*xopnt)(DataSet* dataSet, std::int64_t observation);
    void (*xofprc)(ObservationRequest* request, std::int32_t status, std::int32_t level);
    // Variables: prepare the variable list; find by name (number cell, 0 when
    // absent; a name that is not a valid variable name also finds the column
    // its header text was read as); the descriptor of number n.
    std::int32_t (*xvallvr)(DataSet* dataSet, std::int32_t count);
    std::int32_t (*xvfind)(DataSet* dataSet, const char* name, std::int32_t length, std::int32_t* number,
                           std::int32_t flags);
    std::int32_t (*xvname)(DataSet* dataSet, std::int32_t number, const VariableDescriptor** descriptor);
    // Read lists: start, bind (number, target kind, target, width, binding
    // kind), end, and fill from the current observation.
    std::int32_t (*xvgeti)(DataSet* dataSet, std::int32_t capacity, VariableList** list);
    std::int32_t (*xvgetd)(VariableList* list, std::int32_t number, std::int32_t targetKind, std::intptr_t target,
                           std::int32_t width, std::int32_t kind);
    std::int32_t (*xvgete)(VariableList* list);
    std::int32_t (*xyvget)(VariableList* list, void* buffer);
    // Output lists: start, clear a descriptor, define a variable bound to a
    // target (the cell receives the variable's number when its name had to
    // change, else 0), copy definitions of another data set's variables,
    // end, and move the bound values into the output observation.
    std::int32_t (*xvputi)(DataSet* dataSet, std::int32_t capacity, std::int32_t mode, VariableList** list);
    void (*xvnamei)(VariableDescriptor* descriptor);
    std::int32_t (*xvputd)(VariableList* list, const VariableDescriptor* descriptor, std::int32_t targetKind,
                           std::intptr_t target, std::int32_t* renamed);
    std::int32_t (*xvputcv)(VariableList* list, DataSet* source, const std::int32_t* numbers, std::int32_t count,
                            void* reserved);
    std::int32_t (*xvpute)(VariableList* list);
    std::int32_t (*xyvput)(VariableList* list, void* buffer);
    // Attributes of a data set. A handle the host does not know has -1
    // observations and variables, a null name and type, and is neither
    // readable nor marking. Texts live as long as the data set.
    std::int64_t (*observationCount)(DataSet* dataSet);
    std::int32_t (*variableCount)(DataSet* dataSet);
    const char* (*name)(DataSet* dataSet);
    // What the data set holds ("EST" for estimates); empty for an ordinary
    // data set.
    const char* (*type)(DataSet* dataSet);
    // An input data set that can be read (an output one cannot).
    bool (*readable)(DataSet* dataSet);
    // Whether variables copied from the data set to an output list carry the
    // copy mark (bit 0x400 of their flag word) while they are copied.
    bool (*marksCopies)(DataSet* dataSet);
    // Formats of variables (mode 70, numbers, count); 0 on success.
    std::int32_t (*xffile)(DataSet* dataSet, std::int32_t mode, const std::int32_t* numbers, std::int32_t count);
    // Reads the next observation of the whole data set, across BY groups
    // (function code 11), or positions at its first (code 1).
    std::int32_t (*xoget)(ObservationRequest* request);
    // Ends a variable list for good.
    std::int32_t (*xvgett)(VariableList* list);
    // A format object of its own for variable number (mode 70) that one
    // thread may drive while others drive theirs; xfrdel releases it. The
    // cell receives null when the variable has none.
    std::int32_t (*xfrfilet)(DataSet* dataSet, std::int32_t mode, std::int32_t number, HostFormat** cell);
    void (*xfrdel)(HostFormat* format);
    // The BY variables of an input data set: count variable numbers, a mark
    // per variable (1 descending; null: none), and whether the groups may
    // come unsorted. 0, or nonzero when a number is not a variable.
    std::int32_t (*xbydef)(DataSet* dataSet, const std::int32_t* numbers, std::int32_t count,
                           const std::uint8_t* descending, std::int32_t notSorted);
    // Output lists, a block of observations at once: appends one observation
    // per observation of the current BY group of the data set whose
    // variables the list copies (rows of them when it copies none), the
    // copied variables taken from those observations and every bound
    // variable missing. columns (one cell per binding, in the order they
    // were defined) receives the storage of each numeric binding's new rows,
    // which the caller fills in place; null for a character binding. The
    // storage stays valid until the data set's next observation. Returns the
    // observations appended, or -1.
    std::int64_t (*xyvputg)(VariableList* list, std::int64_t rows, double** columns);
    // The observations an output data set is likely to receive in all, when
    // its producer knows: its columns take room for them once instead of
    // growing. Nonzero for a handle that is not an output data set.
    std::int32_t (*xyvroom)(DataSet* dataSet, std::int64_t rows);
    // The observations of the current group (the whole data set when it has
    // no groups) as the numbers first .. first + count - 1 that readAt takes,
    // the same that the group's reads walk from its start; -1, first
    // untouched, when the data set is not one that can be read that way.
    std::int64_t (*groupObservations)(DataSet* dataSet, std::int64_t* first);
    // Fills a read list's bindings from observation number `observation` as
    // xyvget does from the current one, without making it current; an
    // address target inside one of the shifts goes to the shift's memory
    // instead. Several threads may read at once, each into memory of its
    // own. Nonzero, nothing written, when the observation is not one of the
    // data set's or an address target lies outside every shift.
    std::int32_t (*readAt)(VariableList* list, std::int64_t observation, void* buffer, const AddressShift* shifts,
                           std::int32_t shiftCount);
    // Fills a read list's bindings from the observations first .. first +
    // count - 1 as readAt fills them from each, observation i's targets
    // (i from 0) moved on by i strides: an offset target by stride bytes,
    // an address target inside shift j by strides[j] bytes past the shift's
    // memory. The values are copied a binding at a time, so that a block of
    // rows is made from the columns without a call per observation. Several
    // threads may read at once, each into memory of its own. Nonzero,
    // nothing written, when an observation is not one of the data set's, a
    // value was given back (releaseGroup), or an address target lies
    // outside every shift.
    std::int32_t (*readBlockAt)(VariableList* list, std::int64_t first, std::int64_t count, void* buffer, std::int64_t stride,
                                const AddressShift* shifts, const std::int64_t* strides, std::int32_t shiftCount);
    // The observations of the current group (the whole data set when it has
    // no groups) will not be read again in the step: the host gives their
    // memory back, the BY variables' values excepted. A read of any other
    // variable of theirs afterwards fails (a read list's fill, readAt, a
    // copy into an output data set) instead of giving values. Nonzero for a
    // handle that is not an input data set.
    std::int32_t (*releaseGroup)(DataSet* dataSet);
    // Observations [first, end) of the current group (numbered as
    // groupObservations counts them) will not be read again, while the step
    // may still read the group's others, on several threads at once: every
    // later read of them is refused as releaseGroup's are, and the memory
    // that only given-back observations hold goes back to the system, the
    // BY variables' values excepted. The caller ends with releaseGroup for
    // the group. Nonzero, nothing given back, for a handle that is not an
    // input data set or a range outside the group.
    std::int32_t (*releaseObservations)(DataSet* dataSet, std::int64_t first, std::int64_t end);
    // The memory that observations give back (releaseObservations) may go,
    // pages and all, into an area of the step's own that is about to be
    // filled (a utility file's memory in place), in place of fresh pages:
    // recyclePagesInto opens the hand-over for [area, area + bytes) (nonzero
    // when it cannot be had: the memory then goes back to the system);
    // fillRecycledPages is called, from any thread, before the first byte
    // of [begin, begin + bytes) is written, and the pages it moves in hold
    // old bytes, so that every byte of the area is to be written;
    // endPageRecycling ends the hand-over and gives back what it still
    // holds. One area at a time.
    std::int32_t (*recyclePagesInto)(void* area, std::int64_t bytes);
    void (*fillRecycledPages)(void* begin, std::int64_t bytes);
    void (*endPageRecycling)();
    // Output lists, a block of observations written out while it is made:
    // the observations that xyvputg would append (the copied variables
    // taken from the current BY group of the data set the list copies
    // from), made a slice of sliceRows observations at a time and written
    // to the data set's file as each slice is done, so that neither the
    // block nor the file's text is held whole. xyvsopen returns the stream
    // with the observations (*rows) and the observations of a slice
    // (*sliceRows; slice k holds observations k * sliceRows on), or null,
    // nothing appended, when the data set cannot be written that way (the
    // caller then uses xyvputg). For each slice, xyvswin gives the storage
    // of each numeric binding's values of the slice's observations (one
    // cell per binding as xyvputg gives them; missing values, observation
    // k * sliceRows + r in row r), waiting while the slice some slices
    // before it is being written; xyvsput writes the slice, after which its
    // storage is no longer the caller's. Slices may be made on several
    // threads at once, each by one thread, and a thread puts a slice before
    // it takes the next, taking its slices in increasing order. xyvsclose
    // waits until every slice is written and ends the stream; every slice
    // must have been put. A failed write is reported when the data set is
    // closed, as for one written whole; nonzero from xyvsput and xyvsclose
    // once one has failed.
    OutputStream* (*xyvsopen)(VariableList* list, std::int64_t* rows, std::int64_t* sliceRows);
    std::int32_t (*xyvswin)(OutputStream* stream, std::int64_t slice, double** columns);
    std::int32_t (*xyvsput)(OutputStream* stream, std::int64_t slice);
    std::int32_t (*xyvsclose)(OutputStream* stream);
    // The statement that writes an output data set ran in a BY group of the
    // step: the data set is written when the step ends even if it receives
    // no observation (its variables alone), where one that neither received
    // an observation nor was marked so (its statement ignored, or every
    // group ended before its output) is not. Nonzero for a handle that is
    // not an output data set.
    std::int32_t (*markProduced)(DataSet* dataSet);
};

// ---------------------------------------------------------------- sweep

struct SweepServices {
    // One sweep-operator step on pivot k of the packed symmetric A of order n:
    // skipped when the pivot is not above tol (tol < 0: when its magnitude is
    // not above -tol); otherwise the pivot's status byte is toggled ('1'
    // swept). work: n doubles.
    void (*zsweep)(double* A, std::int64_t k, std::int64_t n, char* status, double* work, double tol);
};

// ---------------------------------------------------------------- macros

struct MacroServices {
    // The macro symbol-table anchor.
    void* (*xalanch)();
    // Sets a macro variable in a scope; 0 on success.
    std::int32_t (*xjsympc)(void* anchor, const char* name, std::int32_t nameLength, const char* value,
                            std::int32_t valueLength, std::int32_t scope, std::int32_t zero);
    // Reads a macro variable into buffer; the length cell holds the capacity
    // on entry and the value's length on return. 0 when found.
    std::int32_t (*xjsymgn)(void* anchor, const char* name, std::int32_t nameLength, char* buffer,
                            std::int32_t* lengthCell);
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
    DataSetServices dataSets;
    SweepServices sweep;
    TextServices text;
    SeqFileServices files;
    PagedFileServices pagedFiles;
    SortServices sort;
    MacroServices macros;
};

// The second anchor: the image anchor that the host-callable-routine service
// takes.
struct ImageAnchor {
    const char* imageName;
};

}  // namespace tavro
