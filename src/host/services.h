// The host services as the module calls them: each wrapper is one call
// through the host anchor that mcn_main received.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "host/anchor.h"
#include "host/messages.h"

// The module's globals: the two host anchors and the kernel handle, stored by
// mcn_main.
extern "C" {
extern tavro::HostAnchor* v_global_gcb_anchor;
extern tavro::ImageAnchor* v_global_pidb_anchor;
extern tavro::KernelHandle* Exported_JQHandle;
}

namespace tavro {

inline HostAnchor& host() { return *v_global_gcb_anchor; }

// ---------------------------------------------------------------- tasks

inline HostTask* current_task() { return host().currentTask(); }

// ---------------------------------------------------------------- memory

inline HostPool* xmpoolc(std::int32_t zero, std::int64_t blockSize, std::int32_t flags) {
    return host().memory.xmpoolc(zero, blockSize, flags);
}
inline void xmpoold(HostPool* pool) { host().memory.xmpoold(pool); }
inline void xmemmsg(std::int64_t size) { host().memory.xmemmsg(size); }

// ---------------------------------------------------------------- exit

[[noreturn]] inline void xexit(std::int32_t code, std::int32_t zero) {
    host().exit.xexit(code, zero);
    __builtin_unreachable();
}

// ---------------------------------------------------------------- messages

inline std::int32_t xpmlog(Message m, std::initializer_list<MsgArg> args = {}) {
    return host().messages.xpmlog(m.set(), m.number(), args.begin(), static_cast<std::int32_t>(args.size()));
}
inline std::int32_t xpmstr(char* buffer, std::int32_t capacity, Message m, std::initializer_list<MsgArg> args = {}) {
    return host().messages.xpmstr(buffer, capacity, m.set(), m.number(), args.begin(),
                                  static_cast<std::int32_t>(args.size()));
}
inline void xpslog(const char* format, std::initializer_list<MsgArg> args = {}) {
    host().messages.xpslog(format, args.begin(), static_cast<std::int32_t>(args.size()));
}
inline void xprrlog(std::int32_t zero, std::uint32_t status) { host().messages.xprrlog(zero, status); }
inline void xebug(const char* text) { host().messages.xebug(text); }

// ---------------------------------------------------------------- printing

inline void xpopen(void* handle) { host().print.xpopen(handle); }
inline void xpoutl(void* handle, void* settings8) { host().print.xpoutl(handle, settings8); }
inline std::int64_t xpprnl(std::int32_t zero) { return host().print.xpprnl(zero); }
inline std::int64_t xplogl(std::int32_t zero) { return host().print.xplogl(zero); }
inline std::int64_t xpmsgl(std::int32_t zero) { return host().print.xpmsgl(zero); }
inline void xpselec(std::int32_t zero, std::int32_t destination) { host().print.xpselec(zero, destination); }
inline void wtpoll() { host().print.wtpoll(); }

// ---------------------------------------------------------------- options

inline const char* xoptcgt(const char* name, std::int64_t* lengthCell) {
    return host().options.xoptcgt(name, lengthCell);
}
inline std::int32_t xyrngef(const char* name, std::int32_t nameLength, double* value) {
    return host().options.xyrngef(name, nameLength, 0, 0, 0, value);
}
inline std::int32_t xyrcgef(const char* name, std::int32_t nameLength, char* buffer, std::int32_t* lengthCell) {
    return host().options.xyrcgef(name, nameLength, 0, 0, 0, buffer, lengthCell, 0, nullptr);
}
inline std::int32_t zvnamlen() { return host().options.zvnamlen(); }
inline void zname(void* context, char* text, std::int32_t width) { host().options.zname(context, text, width); }

// ---------------------------------------------------------------- registry

inline std::int32_t xaaopen(void* loaderHandle, std::int32_t zero, const char* key, std::int32_t keyLength,
                            void** keyHandle) {
    return host().registry.xaaopen(loaderHandle, zero, key, keyLength, keyHandle);
}
inline std::int32_t xaaqval(void* keyHandle, const char* name, std::int32_t nameLength, std::int32_t* type,
                            void* buffer, std::int32_t* capacity, std::int32_t flags, std::int32_t zero) {
    return host().registry.xaaqval(keyHandle, name, nameLength, type, buffer, capacity, flags, zero);
}
inline std::int32_t xaaclos(void* keyHandle) { return host().registry.xaaclos(keyHandle); }

// ---------------------------------------------------------------- modules

inline std::int32_t wiinstl(std::int32_t component, const char* name8, std::int32_t flag) {
    return host().loader.wiinstl(component, name8, flag);
}
inline std::int32_t wiloadv(void** handleCell, const char* name, std::int32_t a, std::int32_t b, std::int32_t c,
                            std::int32_t d) {
    return host().loader.wiloadv(handleCell, name, a, b, c, d);
}
inline std::int32_t viidb2g(void* handle, void** entryCell) { return host().loader.viidb2g(handle, entryCell); }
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
inline std::int32_t xytexit(EndOfTaskFn routine) { return host().loader.xytexit(routine); }

// ---------------------------------------------------------------- parser

inline std::int32_t cmppars(const GrammarDescriptor* grammar, ProcInstance* instance, EffectActionFn effect,
                            StatementCheckFn check, void* work128, CompilerWorkspace* compilerWorkspace) {
    return host().parser.cmppars(grammar, instance, 0, 0, effect, check, work128, 1, compilerWorkspace);
}
inline void* xtanch(void* callbackArgs) { return host().parser.xtanch(callbackArgs); }
inline const char* xtoknam(void* parserAnchor, std::int32_t* lengthCell) {
    return host().parser.xtoknam(parserAnchor, lengthCell);
}
inline const char* yttkpk(void* parser, std::int32_t position, std::int32_t* lengthCell) {
    return host().parser.yttkpk(parser, position, lengthCell);
}
inline std::int32_t zaddvar(DataSet* dataSet, ParseVariableList* list, std::int32_t mode, const char* first,
                            std::int32_t firstLength, const char* last, std::int32_t lastLength, std::int32_t op) {
    return host().parser.zaddvar(dataSet, list, mode, 0, first, firstLength, last, lastLength, op);
}
inline void zadverr(ProcInstance* instance, DataSet* dataSet, const char* first, std::int32_t firstLength,
                    const char* last, std::int32_t lastLength, ParseVariableList* list, std::int32_t op,
                    std::int32_t result) {
    host().parser.zadverr(instance, dataSet, 0, first, firstLength, last, lastLength, list, 0, op, result);
}
inline std::int32_t zaddlst(ParseVariableList* list, std::int32_t itemBytes) {
    return host().parser.zaddlst(list, itemBytes);
}

// ---------------------------------------------------------------- compiler

inline void cmppurg(CompilerWorkspace* workspace) { host().compiler.cmppurg(workspace); }
inline void cmprslv(void* inputData, CompilerWorkspace* workspace) { host().compiler.cmprslv(inputData, workspace); }
inline std::int32_t cmpinfo(std::int32_t item, CompilerWorkspace* workspace) {
    return host().compiler.cmpinfo(item, workspace);
}
inline void cmpchck(std::int32_t mode, std::int32_t* errors, std::int32_t* refused, CompilerWorkspace* workspace) {
    host().compiler.cmpchck(mode, errors, refused, 0, workspace);
}
inline void cmppdv(ProgramSymbol** vectorCell, CompilerWorkspace* workspace) {
    void* vector = *vectorCell;
    host().compiler.cmppdv(0, &vector, 0, workspace);
    *vectorCell = static_cast<ProgramSymbol*>(vector);
}
inline ProgramSymbol* cmplstv(CompilerWorkspace* workspace) { return host().compiler.cmplstv(workspace); }
inline ProgramSymbol* cmpsyms(CompilerWorkspace* workspace, const char* name, std::int32_t length) {
    return host().compiler.cmpsyms(workspace, name, length);
}
inline std::int32_t cmpgen(CompilerWorkspace* workspace) { return host().compiler.cmpgen(workspace); }
inline std::int32_t cmpexi(std::int32_t mode, std::int32_t zero, std::int32_t flag, CompilerWorkspace* workspace) {
    return host().compiler.cmpexi(mode, zero, flag, workspace);
}
inline std::int32_t cmpruni(std::int32_t zero, CompilerWorkspace* workspace) {
    return host().compiler.cmpruni(zero, workspace);
}
inline std::int32_t cmpfrun(CompilerWorkspace* workspace) { return host().compiler.cmpfrun(workspace); }
inline void cmppxrc(std::int32_t status, CompilerWorkspace* workspace) { host().compiler.cmppxrc(status, workspace); }
inline std::int32_t cmpdeld(CompilerWorkspace* workspace, const ProgramSymbol* symbol) {
    return host().compiler.cmpdeld(workspace, symbol);
}

// ---------------------------------------------------------------- output

inline std::int32_t xobinit(OutputObject** rootCell, std::int32_t zero) { return host().output.xobinit(rootCell, zero); }
inline void* kvttxt(const char* text, std::int64_t length) { return host().output.kvttxt(text, length); }
inline void* kvtmsg(Message m) { return host().output.kvtmsg(m.set(), m.number()); }
inline void* kvttxts(const char* format, std::int64_t length, std::initializer_list<MsgArg> args = {}) {
    return host().output.kvttxts(format, length, args.begin(), static_cast<std::int32_t>(args.size()));
}
inline void* kvtmsgs(Message m, std::initializer_list<MsgArg> args = {}) {
    return host().output.kvtmsgs(m.set(), m.number(), args.begin(), static_cast<std::int32_t>(args.size()));
}
inline void* kvtmsgs(Message m, const MsgArg* args, std::int32_t count) {
    return host().output.kvtmsgs(m.set(), m.number(), args, count);
}

// ---------------------------------------------------------------- data sets

inline std::int32_t xbyrwnd(DataSet* ds, std::int32_t position) { return host().dataSets.xbyrwnd(ds, position); }
inline std::int32_t xbynext(DataSet* ds) { return host().dataSets.xbynext(ds); }
inline std::int32_t xbydef(DataSet* ds, const std::int32_t* numbers, std::int32_t count, const std::uint8_t* descending,
                           std::int32_t notSorted) {
    return host().dataSets.xbydef(ds, numbers, count, descending, notSorted);
}
inline std::int32_t xbysync(DataSet* byReference, DataSet* other) { return host().dataSets.xbysync(byReference, other); }
inline std::int32_t xbylist(DataSet* ds, DataSet* byReference) { return host().dataSets.xbylist(ds, byReference); }
inline std::int32_t xybyget(ObservationRequest* request) { return host().dataSets.xybyget(request); }
inline std::int64_t xonote(DataSet* ds) { return host().dataSets.xonote(ds); }
inline std::int32_t xopnt(DataSet* ds, std::int64_t observation) { return host().dataSets.xopnt(ds, observation); }
inline void xofprc(ObservationRequest* request, std::int32_t status, std::int32_t level) {
    host().dataSets.xofprc(request, status, level);
}
inline std::int32_t xvallvr(DataSet* ds, std::int32_t count) { return host().dataSets.xvallvr(ds, count); }
inline std::int32_t xvfind(DataSet* ds, const char* name, std::int32_t length, std::int32_t* number) {
    return host().dataSets.xvfind(ds, name, length, number, 0);
}
inline std::int32_t xvname(DataSet* ds, std::int32_t number, const VariableDescriptor** descriptor) {
    return host().dataSets.xvname(ds, number, descriptor);
}
inline std::int32_t xvgeti(DataSet* ds, std::int32_t capacity, VariableList** list) {
    return host().dataSets.xvgeti(ds, capacity, list);
}
inline std::int32_t xvgetd(VariableList* list, std::int32_t number, std::int32_t targetKind, std::intptr_t target,
                           std::int32_t width, std::int32_t kind) {
    return host().dataSets.xvgetd(list, number, targetKind, target, width, kind);
}
inline std::int32_t xvgete(VariableList* list) { return host().dataSets.xvgete(list); }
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
inline std::int32_t xvputi(DataSet* ds, std::int32_t capacity, std::int32_t mode, VariableList** list) {
    return host().dataSets.xvputi(ds, capacity, mode, list);
}
inline void xvnamei(VariableDescriptor* descriptor) { host().dataSets.xvnamei(descriptor); }
inline std::int32_t xvputd(VariableList* list, const VariableDescriptor* descriptor, std::int32_t targetKind,
                           std::intptr_t target, std::int32_t* renamed) {
    return host().dataSets.xvputd(list, descriptor, targetKind, target, renamed);
}
inline std::int32_t xvputcv(VariableList* list, DataSet* source, const std::int32_t* numbers, std::int32_t count,
                            void* reserved) {
    return host().dataSets.xvputcv(list, source, numbers, count, reserved);
}
inline std::int32_t xvpute(VariableList* list) { return host().dataSets.xvpute(list); }
inline std::int32_t xyvput(VariableList* list, void* buffer) { return host().dataSets.xyvput(list, buffer); }
inline std::int64_t xyvputg(VariableList* list, std::int64_t rows, double** columns) {
    return host().dataSets.xyvputg(list, rows, columns);
}
inline std::int32_t xyvroom(DataSet* ds, std::int64_t rows) { return host().dataSets.xyvroom(ds, rows); }
inline std::int64_t dataset_observation_count(DataSet* ds) { return host().dataSets.observationCount(ds); }
inline std::int32_t dataset_variable_count(DataSet* ds) { return host().dataSets.variableCount(ds); }
inline const char* dataset_name(DataSet* ds) { return host().dataSets.name(ds); }
inline const char* dataset_type(DataSet* ds) { return host().dataSets.type(ds); }
inline bool dataset_readable(DataSet* ds) { return host().dataSets.readable(ds); }
inline bool dataset_marks_copies(DataSet* ds) { return host().dataSets.marksCopies(ds); }
inline std::int32_t xffile(DataSet* ds, std::int32_t mode, const std::int32_t* numbers, std::int32_t count) {
    return host().dataSets.xffile(ds, mode, numbers, count);
}
inline std::int32_t xoget(ObservationRequest* request) { return host().dataSets.xoget(request); }
inline std::int32_t xvgett(VariableList* list) { return host().dataSets.xvgett(list); }
inline std::int32_t xfrfilet(DataSet* ds, std::int32_t mode, std::int32_t number, HostFormat** cell) {
    return host().dataSets.xfrfilet(ds, mode, number, cell);
}
inline void xfrdel(HostFormat* format) { host().dataSets.xfrdel(format); }
// ---------------------------------------------------------------- sweep

inline void zsweep(double* A, std::int64_t k, std::int64_t n, char* status, double* work, double tol) {
    host().sweep.zsweep(A, k, n, status, work, tol);
}
// ---------------------------------------------------------------- text

inline const TextServices& text_services() { return host().text; }

// ---------------------------------------------------------------- utility files

inline std::int32_t xcopen(SeqFile** cell, const SeqFileRequest* request) { return host().files.xcopen(cell, request); }
inline std::int32_t xcread(SeqFile* file, void* buffer, std::int64_t bytes) {
    return host().files.xcread(file, buffer, bytes);
}
inline std::int32_t xcwrite(SeqFile* file, const void* buffer, std::int64_t bytes) {
    return host().files.xcwrite(file, buffer, bytes);
}
inline std::int32_t xcpoint(SeqFile* file, std::int64_t position) { return host().files.xcpoint(file, position); }
inline std::int32_t xcnoted(SeqFile* file, double* position) { return host().files.xcnoted(file, position); }
inline std::int32_t xcpntd(SeqFile* file, double position) { return host().files.xcpntd(file, position); }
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

inline void xcbinfo(PagedFileInfo* info) { host().pagedFiles.xcbinfo(info); }
inline std::int32_t xcbpgsz(std::int64_t* pageSize, double rowBytes, double totalBytes) {
    return host().pagedFiles.xcbpgsz(pageSize, rowBytes, totalBytes);
}
inline std::int32_t xcbopen(std::int64_t* pageSize, std::int32_t fileClass, PagedFile** cell) {
    return host().pagedFiles.xcbopen(pageSize, fileClass, cell);
}
inline std::int32_t xcbgetp(PagedFile* file, std::int64_t page, std::int32_t mode, void** pageCell) {
    return host().pagedFiles.xcbgetp(file, page, mode, pageCell);
}
inline std::int32_t xcbwrtp(PagedFile* file, std::int64_t page) { return host().pagedFiles.xcbwrtp(file, page); }
inline std::int32_t xcbmlok(PagedFile* file, std::int64_t page) { return host().pagedFiles.xcbmlok(file, page); }
inline std::int32_t xcbtrnc(PagedFile* file, std::int64_t pages) { return host().pagedFiles.xcbtrnc(file, pages); }
inline std::int32_t xcbclos(PagedFile* file) { return host().pagedFiles.xcbclos(file); }

// ---------------------------------------------------------------- sort

inline std::int32_t zsortap(SortRequest* request) { return host().sort.zsortap(request); }
// The host's utility-file sort routines, to be placed in a SortRequest.
inline std::int32_t zsorxci(SortParameters* block, void* argument) { return host().sort.zsorxci(block, argument); }
inline std::int32_t zsorxct(SortParameters* block, void* argument) { return host().sort.zsorxct(block, argument); }
inline std::int32_t zxcget(SortParameters* block, void* record) { return host().sort.zxcget(block, record); }
inline std::int32_t zxcput(SortParameters* block, const void* record) { return host().sort.zxcput(block, record); }
inline std::int32_t zxcrtn(SortParameters* block) { return host().sort.zxcrtn(block); }
inline void wzcsdbl(void* field) { host().sort.wzcsdbl(field); }

// ---------------------------------------------------------------- macros

inline void* xalanch() { return host().macros.xalanch(); }
inline std::int32_t xjsympc(void* anchor, const char* name, std::int32_t nameLength, const char* value,
                            std::int32_t valueLength, std::int32_t scope, std::int32_t zero) {
    return host().macros.xjsympc(anchor, name, nameLength, value, valueLength, scope, zero);
}
inline std::int32_t xjsymgn(void* anchor, const char* name, std::int32_t nameLength, char* buffer,
                            std::int32_t* lengthCell) {
    return host().macros.xjsymgn(anchor, name, nameLength, buffer, lengthCell);
}

}  // namespace tavro
