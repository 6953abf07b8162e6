// The host services as the module calls them: each wrapper is one call
// through the host anchor that mcn_main received.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "host/anchor.h"
#include "host/messages.h"
#include "host/status.h"

// The module's globals: the two host anchors and the kernel handle, stored by
// mcn_main.
extern "C" {
extern tavro::HostAnchor* v_global_gcb_anchor;
extern tavro::ImageAnchor* v_global_pidb_anchor;
extern tavro::KernelHandle* Exported_JQHandle;
}

namespace tavro {

inline HostAnchor& host() { return *v_global_gcb_anchor; }

// ---------------------------------------------------------------- what follows a warning or an error

// What follows each WARNING and ERROR that the module logs through the
// wrappers below (catalogue messages, its own texts with such a level,
// memory, status and internal errors): set while a BY group is processed,
// to write the note naming the group (GroupMessageNotes,
// data/by_group_text.h); null otherwise.
inline void (*afterWarningOrError)() = nullptr;

inline void follow_logged(MessageSeverity severity) {
    if (severity >= MessageSeverity::Warning && afterWarningOrError != nullptr) afterWarningOrError();
}

// ---------------------------------------------------------------- tasks

inline HostTask* current_task() { return host().currentTask(); }

// ---------------------------------------------------------------- memory

// The machine's real memory and what the step may still take, in bytes.
inline RealMemory wmrlmem() { return host().memory.wmrlmem(); }
// Makes a memory pool with the given block size and flags; null when none can be made.
inline HostPool* xmpoolc(std::int32_t zero, std::int64_t blockSize, std::int32_t flags) {
    return host().memory.xmpoolc(zero, blockSize, flags);
}
// Frees a memory pool with all its blocks.
inline void xmpoold(HostPool* pool) { host().memory.xmpoold(pool); }
// Reports in the log that a request for size bytes could not be met (an error).
inline void xmemmsg(std::int64_t size) {
    host().memory.xmemmsg(size);
    follow_logged(MessageSeverity::Error);
}

// ---------------------------------------------------------------- exit

// Ends the step with the exit code; never returns. how: 0 for a stop,
// kExitAfterLastGroup after the last BY group.
[[noreturn]] inline void xexit(std::int32_t code, std::int32_t how) {
    host().exit.xexit(code, how);
    __builtin_unreachable();
}

// ---------------------------------------------------------------- messages

// Writes a catalogue message with its arguments to the log.
inline std::int32_t xpmlog(Message m, std::initializer_list<MsgArg> args = {}) {
    const std::int32_t rc = host().messages.xpmlog(m.set(), m.number(), args.begin(), static_cast<std::int32_t>(args.size()));
    follow_logged(m.severity());
    return rc;
}
// Formats a catalogue message into buffer, cut at capacity; returns the length written.
inline std::int32_t xpmstr(char* buffer, std::int32_t capacity, Message m, std::initializer_list<MsgArg> args = {}) {
    return host().messages.xpmstr(buffer, capacity, m.set(), m.number(), args.begin(),
                                  static_cast<std::int32_t>(args.size()));
}
// The severity of a text of the module: the level that leads its format
// ("%*z" with the level as the first argument, or "%1z" to "%9z"), as every
// text of the module that has one gives it; Plain without.
inline MessageSeverity leading_severity(const char* format, const MsgArg* args, std::int32_t count) {
    if (format == nullptr || format[0] != '%') return MessageSeverity::Plain;
    if (format[1] == '*' && format[2] == 'z')
        return count > 0 && args[0].kind == MsgArg::Kind::Integer ? severity_of_level(static_cast<std::int32_t>(args[0].integer))
                                                                  : MessageSeverity::Plain;
    if (format[1] >= '0' && format[1] <= '9' && format[2] == 'z') return severity_of_level(format[1] - '0');
    return MessageSeverity::Plain;
}

// Writes the module's own printf-style text to the log.
inline void xpslog(const char* format, const MsgArg* args, std::int32_t count) {
    host().messages.xpslog(format, args, count);
    follow_logged(leading_severity(format, args, count));
}
inline void xpslog(const char* format, std::initializer_list<MsgArg> args = {}) {
    xpslog(format, args.begin(), static_cast<std::int32_t>(args.size()));
}
// Writes the text of a host or kernel status to the log (an error, but for
// the benign output status).
inline void xprrlog(std::int32_t zero, std::uint32_t status) {
    host().messages.xprrlog(zero, status);
    follow_logged(status == kStatusBenignOutput ? MessageSeverity::Note : MessageSeverity::Error);
}
// Writes an internal-error text to the log.
inline void xebug(const char* text) {
    host().messages.xebug(text);
    follow_logged(MessageSeverity::Error);
}

// ---------------------------------------------------------------- printing

// Opens the procedure's printed output.
inline void xpopen(void* handle) { host().print.xpopen(handle); }
// Fills the 8-byte print settings of the procedure's output.
inline void xpoutl(void* handle, void* settings8) { host().print.xpoutl(handle, settings8); }
// The line size of the printed output.
inline std::int64_t xpprnl(std::int32_t zero) { return host().print.xpprnl(zero); }
// The line size of the log.
inline std::int64_t xplogl(std::int32_t zero) { return host().print.xplogl(zero); }
// The line size of messages.
inline std::int64_t xpmsgl(std::int32_t zero) { return host().print.xpmsgl(zero); }
// Sends what is printed next to the given destination.
inline void xpselec(std::int32_t zero, std::int32_t destination) { host().print.xpselec(zero, destination); }
// Checks whether the user asked to interrupt the step.
inline void wtpoll() { host().print.wtpoll(); }

// ---------------------------------------------------------------- options

// The text of a host option, blank-padded; the cell receives its length.
inline const char* xoptcgt(const char* name, std::int64_t* lengthCell) {
    return host().options.xoptcgt(name, lengthCell);
}
// A numeric host option into value; 0 when it is set.
inline std::int32_t xyrngef(const char* name, std::int32_t nameLength, double* value) {
    return host().options.xyrngef(name, nameLength, 0, 0, 0, value);
}
// A character host option into buffer; the cell holds the capacity on entry and the length on return.
inline std::int32_t xyrcgef(const char* name, std::int32_t nameLength, char* buffer, std::int32_t* lengthCell) {
    return host().options.xyrcgef(name, nameLength, 0, 0, 0, buffer, lengthCell, 0, nullptr);
}
// The longest variable name the host allows.
inline std::int32_t zvnamlen() { return host().options.zvnamlen(); }
// Makes blank-padded text of the given width a valid variable name in place.
inline void zname(void* context, char* text, std::int32_t width) { host().options.zname(context, text, width); }

// ---------------------------------------------------------------- registry

// Opens a registry key into the handle cell; 0, or the status of an absent key.
inline std::int32_t xaaopen(void* loaderHandle, std::int32_t zero, const char* key, std::int32_t keyLength,
                            void** keyHandle) {
    return host().registry.xaaopen(loaderHandle, zero, key, keyLength, keyHandle);
}
// Reads one value of an open registry key into buffer, with its type.
inline std::int32_t xaaqval(void* keyHandle, const char* name, std::int32_t nameLength, std::int32_t* type,
                            void* buffer, std::int32_t* capacity, std::int32_t flags, std::int32_t zero) {
    return host().registry.xaaqval(keyHandle, name, nameLength, type, buffer, capacity, flags, zero);
}
// Closes an open registry key.
inline std::int32_t xaaclos(void* keyHandle) { return host().registry.xaaclos(keyHandle); }

// ---------------------------------------------------------------- modules

// Announces a component to the installer.
inline std::int32_t wiinstl(std::int32_t component, const char* name8, std::int32_t flag) {
    return host().loader.wiinstl(component, name8, flag);
}
// Loads a sibling module by name into the handle cell; 0 on success.
inline std::int32_t wiloadv(void** handleCell, const char* name, std::int32_t a, std::int32_t b, std::int32_t c,
                            std::int32_t d) {
    return host().loader.wiloadv(handleCell, name, a, b, c, d);
}
// Fetches a loaded module's entry routine into the cell; 0 on success.
inline std::int32_t viidb2g(void* handle, void** entryCell) { return host().loader.viidb2g(handle, entryCell); }
// Makes a handle through which the host can call a routine of the module.
inline std::int32_t vir2g(void* routine, void** handleCell, void* loaderHandle, void* imageAnchor) {
    return host().loader.vir2g(routine, handleCell, loaderHandle, imageAnchor);
}
// vir2g for a routine of a known type: the handle that the host registers
// is called as the routine itself, so its cell keeps the routine's type.
template <class Fn>
std::int32_t vir2g_typed(Fn routine, Fn* handleCell, void* loaderHandle, void* imageAnchor) {
    void* handle = reinterpret_cast<void*>(*handleCell);
    const std::int32_t rc = vir2g(reinterpret_cast<void*>(routine), &handle, loaderHandle, imageAnchor);
    *handleCell = reinterpret_cast<Fn>(handle);
    return rc;
}
// Registers the routine the host calls when the step's task ends.
inline std::int32_t xytexit(EndOfTaskFn routine) { return host().loader.xytexit(routine); }

// ---------------------------------------------------------------- parser

// Parses the step's statements against the grammar into the instance record.
inline std::int32_t cmppars(const GrammarDescriptor* grammar, ProcInstance* instance, EffectActionFn effect,
                            StatementCheckFn check, void* work128, CompilerWorkspace* compilerWorkspace) {
    return host().parser.cmppars(grammar, instance, 0, 0, effect, check, work128, 1, compilerWorkspace);
}
// The parser anchor behind a parser callback's arguments.
inline void* xtanch(void* callbackArgs) { return host().parser.xtanch(callbackArgs); }
// The current token's text, null when there is none; the cell receives its length.
inline const char* xtoknam(void* parserAnchor, std::int32_t* lengthCell) {
    return host().parser.xtoknam(parserAnchor, lengthCell);
}
// The text of the token at a position of the current statement; the cell receives its length.
inline const char* yttkpk(void* parser, std::int32_t position, std::int32_t* lengthCell) {
    return host().parser.yttkpk(parser, position, lengthCell);
}
// Adds a variable, or a range of variables, of the data set to a parsed variable list.
inline std::int32_t zaddvar(DataSet* dataSet, ParseVariableList* list, std::int32_t mode, const char* first,
                            std::int32_t firstLength, const char* last, std::int32_t lastLength, std::int32_t op) {
    return host().parser.zaddvar(dataSet, list, mode, 0, first, firstLength, last, lastLength, op);
}
// Reports a failed zaddvar in the log and marks the parse as failed.
inline void zadverr(ProcInstance* instance, DataSet* dataSet, const char* first, std::int32_t firstLength,
                    const char* last, std::int32_t lastLength, ParseVariableList* list, std::int32_t op,
                    std::int32_t result) {
    host().parser.zadverr(instance, dataSet, 0, first, firstLength, last, lastLength, list, 0, op, result);
}
// Appends one item to a parsed list and returns its index; negative on failure.
inline std::int32_t zaddlst(ParseVariableList* list, std::int32_t itemBytes) {
    return host().parser.zaddlst(list, itemBytes);
}

// ---------------------------------------------------------------- compiler

// Releases the compiled programming statements.
inline void cmppurg(CompilerWorkspace* workspace) { host().compiler.cmppurg(workspace); }
// Compiles the programming statements against the input data set's variables.
inline void cmprslv(void* inputData, CompilerWorkspace* workspace) { host().compiler.cmprslv(inputData, workspace); }
// One fact about the compiled program, chosen by item.
inline std::int32_t cmpinfo(std::int32_t item, CompilerWorkspace* workspace) {
    return host().compiler.cmpinfo(item, workspace);
}
// Checks the compiled program, counting its errors and refused statements.
inline void cmpchck(std::int32_t mode, std::int32_t* errors, std::int32_t* refused, CompilerWorkspace* workspace) {
    host().compiler.cmpchck(mode, errors, refused, 0, workspace);
}
// The head of the program's symbol chain into the cell.
inline void cmppdv(ProgramSymbol** vectorCell, CompilerWorkspace* workspace) {
    void* vector = *vectorCell;
    host().compiler.cmppdv(0, &vector, 0, workspace);
    *vectorCell = static_cast<ProgramSymbol*>(vector);
}
// The chain of the program's variables.
inline ProgramSymbol* cmplstv(CompilerWorkspace* workspace) { return host().compiler.cmplstv(workspace); }
// The program's symbol of that name, null when it has none.
inline ProgramSymbol* cmpsyms(CompilerWorkspace* workspace, const char* name, std::int32_t length) {
    return host().compiler.cmpsyms(workspace, name, length);
}
// Makes the compiled program ready to run; nonzero when it cannot.
inline std::int32_t cmpgen(CompilerWorkspace* workspace) { return host().compiler.cmpgen(workspace); }
// Sets every program variable to its initial value.
inline std::int32_t cmpexi(std::int32_t mode, std::int32_t zero, std::int32_t flag, CompilerWorkspace* workspace) {
    return host().compiler.cmpexi(mode, zero, flag, workspace);
}
// Starts a run of the program, retained variables back at their initial values.
inline std::int32_t cmpruni(std::int32_t zero, CompilerWorkspace* workspace) {
    return host().compiler.cmpruni(zero, workspace);
}
// Runs the programming statements once over the current values; 0, or the run-time error's status.
inline std::int32_t cmpfrun(CompilerWorkspace* workspace) { return host().compiler.cmpfrun(workspace); }
// Reports a failed run of the program in the log.
inline void cmppxrc(std::int32_t status, CompilerWorkspace* workspace) { host().compiler.cmppxrc(status, workspace); }
// 1 when whether a run deletes the observation can depend on the symbol's value; else 0.
inline std::int32_t cmpdeld(CompilerWorkspace* workspace, const ProgramSymbol* symbol) {
    return host().compiler.cmpdeld(workspace, symbol);
}

// ---------------------------------------------------------------- output

// Makes the output system's root object in the cell.
inline std::int32_t xobinit(OutputObject** rootCell, std::int32_t zero) { return host().output.xobinit(rootCell, zero); }
// A text handle for an output item, holding the given text.
inline void* kvttxt(const char* text, std::int64_t length) { return host().output.kvttxt(text, length); }
// A text handle for an output item, holding a catalogue message.
inline void* kvtmsg(Message m) { return host().output.kvtmsg(m.set(), m.number()); }
// A text handle formatted from a printf-style format and its arguments.
inline void* kvttxts(const char* format, std::int64_t length, std::initializer_list<MsgArg> args = {}) {
    return host().output.kvttxts(format, length, args.begin(), static_cast<std::int32_t>(args.size()));
}
// A text handle holding a catalogue message formatted with its arguments.
inline void* kvtmsgs(Message m, std::initializer_list<MsgArg> args = {}) {
    return host().output.kvtmsgs(m.set(), m.number(), args.begin(), static_cast<std::int32_t>(args.size()));
}
// A text handle holding a catalogue message formatted with an array of arguments.
inline void* kvtmsgs(Message m, const MsgArg* args, std::int32_t count) {
    return host().output.kvtmsgs(m.set(), m.number(), args, count);
}

// ---------------------------------------------------------------- data sets

// Rewinds the data set to the start of its data or of the current BY group.
inline std::int32_t xbyrwnd(DataSet* ds, std::int32_t position) { return host().dataSets.xbyrwnd(ds, position); }
// Moves the data set to its next BY group; 1 or more while one follows.
inline std::int32_t xbynext(DataSet* ds) { return host().dataSets.xbynext(ds); }
// Declares the BY variables of an input data set.
inline std::int32_t xbydef(DataSet* ds, const std::int32_t* numbers, std::int32_t count, const std::uint8_t* descending,
                           std::int32_t notSorted) {
    return host().dataSets.xbydef(ds, numbers, count, descending, notSorted);
}
// Positions another data set at the current BY group of the first.
inline std::int32_t xbysync(DataSet* byReference, DataSet* other) { return host().dataSets.xbysync(byReference, other); }
// How many of byReference's BY variables the data set has: all, some or none.
inline std::int32_t xbylist(DataSet* ds, DataSet* byReference) { return host().dataSets.xbylist(ds, byReference); }
// Reads the current BY group's next observation.
inline std::int32_t xybyget(ObservationRequest* request) { return host().dataSets.xybyget(request); }
// The number of the data set's current observation.
inline std::int64_t xonote(DataSet* ds) { return host().dataSets.xonote(ds); }
// Makes observation number observation the current one.
inline std::int32_t xopnt(DataSet* ds, std::int64_t observation) { return host().dataSets.xopnt(ds, observation); }
// Reports a failed observation request in the log at the given level.
inline void xofprc(ObservationRequest* request, std::int32_t status, std::int32_t level) {
    host().dataSets.xofprc(request, status, level);
}
// Prepares the data set's variables for reading count of them.
inline std::int32_t xvallvr(DataSet* ds, std::int32_t count) { return host().dataSets.xvallvr(ds, count); }
// Finds a variable by name; the cell receives its number, 0 when absent.
inline std::int32_t xvfind(DataSet* ds, const char* name, std::int32_t length, std::int32_t* number) {
    return host().dataSets.xvfind(ds, name, length, number, 0);
}
// The descriptor of variable number number.
inline std::int32_t xvname(DataSet* ds, std::int32_t number, const VariableDescriptor** descriptor) {
    return host().dataSets.xvname(ds, number, descriptor);
}
// Starts a list of variables to read from the data set.
inline std::int32_t xvgeti(DataSet* ds, std::int32_t capacity, VariableList** list) {
    return host().dataSets.xvgeti(ds, capacity, list);
}
// Binds one variable of a read list to its target.
inline std::int32_t xvgetd(VariableList* list, std::int32_t number, std::int32_t targetKind, std::intptr_t target,
                           std::int32_t width, std::int32_t kind) {
    return host().dataSets.xvgetd(list, number, targetKind, target, width, kind);
}
// Ends the binding of a read list.
inline std::int32_t xvgete(VariableList* list) { return host().dataSets.xvgete(list); }
// Fills a read list's targets from the current observation.
inline std::int32_t xyvget(VariableList* list, void* buffer) { return host().dataSets.xyvget(list, buffer); }
inline std::int64_t group_observations(DataSet* ds, std::int64_t* first) {
    return host().dataSets.groupObservations(ds, first);
}
inline std::int32_t read_observation_at(VariableList* list, std::int64_t observation, void* buffer,
                                        const AddressShift* shifts, std::int32_t shiftCount) {
    return host().dataSets.readAt(list, observation, buffer, shifts, shiftCount);
}
// A block of observations read at once (see DataSetServices::readBlockAt).
inline std::int32_t read_observations_at(VariableList* list, std::int64_t first, std::int64_t count, void* buffer,
                                         std::int64_t stride, const AddressShift* shifts, const std::int64_t* strides,
                                         std::int32_t shiftCount) {
    return host().dataSets.readBlockAt(list, first, count, buffer, stride, shifts, strides, shiftCount);
}

// Gives back the memory of the current group's observations, which the step
// will not read again (see DataSetServices::releaseGroup); false when the
// handle is not an input data set.
inline bool release_group_observations(DataSet* ds) {
    return host().dataSets.releaseGroup(ds) == 0;
}
// Gives back observations [first, end) of the current group (see
// DataSetServices::releaseObservations); false when the range is refused.
inline bool release_observations(DataSet* ds, std::int64_t first, std::int64_t end) {
    return host().dataSets.releaseObservations(ds, first, end) == 0;
}
// Hands the memory that observations give back to the area about to be
// filled (see DataSetServices::recyclePagesInto); false when the host
// cannot.
inline bool recycle_pages_into(void* area, std::int64_t bytes) {
    return host().dataSets.recyclePagesInto != nullptr && host().dataSets.recyclePagesInto(area, bytes) == 0;
}
inline void fill_recycled_pages(void* begin, std::int64_t bytes) { host().dataSets.fillRecycledPages(begin, bytes); }
inline void end_page_recycling() { host().dataSets.endPageRecycling(); }
// Starts a list of variables to write to an output data set.
inline std::int32_t xvputi(DataSet* ds, std::int32_t capacity, std::int32_t mode, VariableList** list) {
    return host().dataSets.xvputi(ds, capacity, mode, list);
}
// Resets a variable descriptor to a fresh numeric variable of length 8.
inline void xvnamei(VariableDescriptor* descriptor) { host().dataSets.xvnamei(descriptor); }
// Defines one output variable and binds it to its target.
inline std::int32_t xvputd(VariableList* list, const VariableDescriptor* descriptor, std::int32_t targetKind,
                           std::intptr_t target, std::int32_t* renamed) {
    return host().dataSets.xvputd(list, descriptor, targetKind, target, renamed);
}
// Copies the definitions of another data set's variables into a write list.
inline std::int32_t xvputcv(VariableList* list, DataSet* source, const std::int32_t* numbers, std::int32_t count,
                            void* reserved) {
    return host().dataSets.xvputcv(list, source, numbers, count, reserved);
}
// Ends the definition of a write list.
inline std::int32_t xvpute(VariableList* list) { return host().dataSets.xvpute(list); }
// Writes one observation from a write list's targets.
inline std::int32_t xyvput(VariableList* list, void* buffer) { return host().dataSets.xyvput(list, buffer); }
// Appends rows to an output data set, handing back each numeric column's storage to fill.
inline std::int64_t xyvputg(VariableList* list, std::int64_t rows, double** columns) {
    return host().dataSets.xyvputg(list, rows, columns);
}
// Streams the current group's observations to an output data set a slice at
// a time (DataSetServices::xyvsopen); null when it cannot.
inline OutputStream* xyvsopen(VariableList* list, std::int64_t* rows, std::int64_t* sliceRows) {
    return host().dataSets.xyvsopen != nullptr ? host().dataSets.xyvsopen(list, rows, sliceRows) : nullptr;
}
// The storage of a streamed slice's numeric values, to fill.
inline std::int32_t xyvswin(OutputStream* stream, std::int64_t slice, double** columns) {
    return host().dataSets.xyvswin(stream, slice, columns);
}
// Writes a streamed slice out.
inline std::int32_t xyvsput(OutputStream* stream, std::int64_t slice) { return host().dataSets.xyvsput(stream, slice); }
// Ends a stream once every slice is written.
inline std::int32_t xyvsclose(OutputStream* stream) { return host().dataSets.xyvsclose(stream); }
// Marks an output data set as produced by the step: its statement ran, so
// it is written, empty when it received no observation
// (DataSetServices::markProduced).
inline std::int32_t mark_produced(DataSet* ds) { return host().dataSets.markProduced(ds); }
// Tells an output data set how many observations it will receive in all.
inline std::int32_t xyvroom(DataSet* ds, std::int64_t rows) { return host().dataSets.xyvroom(ds, rows); }
inline std::int64_t dataset_observation_count(DataSet* ds) { return host().dataSets.observationCount(ds); }
inline std::int32_t dataset_variable_count(DataSet* ds) { return host().dataSets.variableCount(ds); }
inline const char* dataset_name(DataSet* ds) { return host().dataSets.name(ds); }
inline const char* dataset_type(DataSet* ds) { return host().dataSets.type(ds); }
inline bool dataset_readable(DataSet* ds) { return host().dataSets.readable(ds); }
inline bool dataset_marks_copies(DataSet* ds) { return host().dataSets.marksCopies(ds); }
// Readies the formats of the numbered variables of the data set; 0 on success.
inline std::int32_t xffile(DataSet* ds, std::int32_t mode, const std::int32_t* numbers, std::int32_t count) {
    return host().dataSets.xffile(ds, mode, numbers, count);
}
// Reads the whole data set's next observation, across BY groups.
inline std::int32_t xoget(ObservationRequest* request) { return host().dataSets.xoget(request); }
// Ends a variable list for good.
inline std::int32_t xvgett(VariableList* list) { return host().dataSets.xvgett(list); }
// A format object of its own for one variable, for one thread to drive.
inline std::int32_t xfrfilet(DataSet* ds, std::int32_t mode, std::int32_t number, HostFormat** cell) {
    return host().dataSets.xfrfilet(ds, mode, number, cell);
}
// Releases a format object made by xfrfilet.
inline void xfrdel(HostFormat* format) { host().dataSets.xfrdel(format); }
// ---------------------------------------------------------------- sweep

// One sweep-operator step on pivot k of a packed symmetric matrix.
inline void zsweep(double* A, std::int64_t k, std::int64_t n, char* status, double* work, double tol) {
    host().sweep.zsweep(A, k, n, status, work, tol);
}
// ---------------------------------------------------------------- text

inline const TextServices& text_services() { return host().text; }

// ---------------------------------------------------------------- utility files

// Opens a new, empty sequential utility file into the cell.
inline std::int32_t xcopen(SeqFile** cell, const SeqFileRequest* request) { return host().files.xcopen(cell, request); }
// Reads bytes at a utility file's current position.
inline std::int32_t xcread(SeqFile* file, void* buffer, std::int64_t bytes) {
    return host().files.xcread(file, buffer, bytes);
}
// Writes bytes at a utility file's current position.
inline std::int32_t xcwrite(SeqFile* file, const void* buffer, std::int64_t bytes) {
    return host().files.xcwrite(file, buffer, bytes);
}
// Positions a utility file at a byte, rewinds it or empties it for rewriting.
inline std::int32_t xcpoint(SeqFile* file, std::int64_t position) { return host().files.xcpoint(file, position); }
// A utility file's current byte position, as a double.
inline std::int32_t xcnoted(SeqFile* file, double* position) { return host().files.xcnoted(file, position); }
// Positions a utility file at a byte given as a double.
inline std::int32_t xcpntd(SeqFile* file, double position) { return host().files.xcpntd(file, position); }
// Closes a utility file and gives back its memory.
inline std::int32_t xcclose(SeqFile* file, std::int32_t flag) { return host().files.xcclose(file, flag); }
inline char* write_in_place(SeqFile* file, std::int64_t bytes) {
    return host().files.writeInPlace(file, bytes);
}
// See SeqFileServices::readInPlace.
inline const char* read_in_place(SeqFile* file, std::int64_t bytes) {
    return host().files.readInPlace(file, bytes);
}
// See SeqFileServices::keepInMemory; true when the file is kept in memory
// (on) or let go (off).
inline bool keep_in_memory(SeqFile* file, bool on) {
    return host().files.keepInMemory(file, on ? 1 : 0) == 0;
}
// See SeqFileServices::truncate; false when the file could not be cut.
inline bool truncate_file(SeqFile* file, std::int64_t bytes) {
    return host().files.truncate(file, bytes) == 0;
}

// The sizes that paged utility files work with: default page, cache, page unit and limits.
inline void xcbinfo(PagedFileInfo* info) { host().pagedFiles.xcbinfo(info); }
// Settles the page size of a paged file for rows of rowBytes and about totalBytes in all.
inline std::int32_t xcbpgsz(std::int64_t* pageSize, double rowBytes, double totalBytes) {
    return host().pagedFiles.xcbpgsz(pageSize, rowBytes, totalBytes);
}
// Opens an empty paged utility file into the cell.
inline std::int32_t xcbopen(std::int64_t* pageSize, std::int32_t fileClass, PagedFile** cell) {
    return host().pagedFiles.xcbopen(pageSize, fileClass, cell);
}
// Maps a page of a paged file into memory, to read it or as a new zeroed page.
inline std::int32_t xcbgetp(PagedFile* file, std::int64_t page, std::int32_t mode, void** pageCell) {
    return host().pagedFiles.xcbgetp(file, page, mode, pageCell);
}
// Writes a mapped page back and releases it.
inline std::int32_t xcbwrtp(PagedFile* file, std::int64_t page) { return host().pagedFiles.xcbwrtp(file, page); }
// Releases a mapped page without writing it.
inline std::int32_t xcbmlok(PagedFile* file, std::int64_t page) { return host().pagedFiles.xcbmlok(file, page); }
// Cuts a paged file to its first pages.
inline std::int32_t xcbtrnc(PagedFile* file, std::int64_t pages) { return host().pagedFiles.xcbtrnc(file, pages); }
// Closes a paged utility file.
inline std::int32_t xcbclos(PagedFile* file) { return host().pagedFiles.xcbclos(file); }

// ---------------------------------------------------------------- sort

// Sorts the rows of a sort request; 0, or the status of the failed sort.
inline std::int32_t zsortap(SortRequest* request) { return host().sort.zsortap(request); }
// The host's utility-file sort routines, to be placed in a SortRequest.
// Readies a sort: lays out its keys and opens its output.
inline std::int32_t zsorxci(SortParameters* block, void* argument) { return host().sort.zsorxci(block, argument); }
// Ends a sort, releasing its key table.
inline std::int32_t zsorxct(SortParameters* block, void* argument) { return host().sort.zsorxct(block, argument); }
// The sort record of the next row from the sort's input.
inline std::int32_t zxcget(SortParameters* block, void* record) { return host().sort.zxcget(block, record); }
// Writes a sorted record's row to the sort's output.
inline std::int32_t zxcput(SortParameters* block, const void* record) { return host().sort.zxcput(block, record); }
// Rewinds the sort's output when the sort opened it.
inline std::int32_t zxcrtn(SortParameters* block) { return host().sort.zxcrtn(block); }
// Turns a double in place into an 8-byte key that orders as unsigned bytes.
inline void wzcsdbl(void* field) { host().sort.wzcsdbl(field); }

// ---------------------------------------------------------------- macros

// The anchor of the macro symbol table.
inline void* xalanch() { return host().macros.xalanch(); }
// Sets a macro variable in a scope; 0 on success.
inline std::int32_t xjsympc(void* anchor, const char* name, std::int32_t nameLength, const char* value,
                            std::int32_t valueLength, std::int32_t scope, std::int32_t zero) {
    return host().macros.xjsympc(anchor, name, nameLength, value, valueLength, scope, zero);
}
// Reads a macro variable's value into buffer; 0 when found.
inline std::int32_t xjsymgn(void* anchor, const char* name, std::int32_t nameLength, char* buffer,
                            std::int32_t* lengthCell) {
    return host().macros.xjsymgn(anchor, name, nameLength, buffer, lengthCell);
}

}  // namespace tavro
