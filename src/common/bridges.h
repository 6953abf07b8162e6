// The records of the sibling modules that the procedure loads by name. A
// module fills its method table during its entry call; slot 0 of every table
// terminates the module. A call through a slot is made only when the record,
// its table and the slot are all present.
#pragma once

#include <cstdint>

#include "host/output_object.h"

namespace tavro {

// A module's method table: routine pointers by slot number.
struct BridgeMethodTable {
    std::int32_t slotCount;
    void* const* slots;
};

// The slot's routine, or null when the table or the slot is absent.
inline void* bridge_slot(const BridgeMethodTable* table, int slot) {
    if (table == nullptr || table->slots == nullptr || slot < 0 || slot >= table->slotCount) return nullptr;
    return table->slots[slot];
}

// Written by the procedure into the identity block that a module supplies.
struct BridgeIdentity {
    OutputObject* outputManager;
    char area[32];  // "Stat"
    std::int32_t areaLength;
    char procedure[32];  // "Tavro" or "TAVRO"
    std::int32_t procedureLength;
};

// The module entry that the loader fetches: (record, scratch word) -> 0 on
// success.
using BridgeEntryFn = std::int32_t (*)(void* record, std::int64_t* scratch);
// Slot 0 of the post-fit, auxiliary and cause-specific modules.
using BridgeTerminateFn = std::int64_t (*)(void* record, std::int64_t zero);
// Slot 0 of the optimizer module.
using OptimizerTerminateFn = std::int64_t (*)(void* record);

struct PostFitBridge {
    std::int32_t returnCode;  // the module's
    double bayesAlpha;
    void* moduleHandle;
    const BridgeMethodTable* methodTable;
    void* state;
    BridgeIdentity* identityBlock;
    void* covarianceTypeText;
};

struct AuxiliaryBridge {
    std::int16_t byVariableCount;
    std::int16_t noPrint;
    void* moduleHandle;
    std::int32_t returnCode;  // the module's
    std::int32_t freqVariable;
    void* dataBlock;
    const BridgeMethodTable* methodTable;
    void* rocRequests;
    void* options;
    BridgeIdentity* identityBlock;
    void* effectParseState;
    void* modelInfoLine;
};

struct CauseSpecificBridge {
    std::int16_t noPrint;
    std::int32_t returnCode;  // the module's, of the last BY group
    void* moduleHandle;
    std::int32_t freqVariable;
    void* dataBlock;
    const BridgeMethodTable* methodTable;
    void* optionsBlock;
    BridgeIdentity* identityBlock;
    double eventCode;
};

struct OptimizerCallbacks;
struct OptimizerPrintRecord;
struct OptimizerProblem;
struct OptimizerRunState;
struct MsgArg;

// The optimizer's records are in common/optimizer_bridge.h. The procedure
// writes `log` (the host's log service) before the module's entry.
struct OptimizerBridge {
    OptimizerCallbacks* callbacks;
    OptimizerPrintRecord* printRecord;
    OptimizerProblem* problem;
    void* moduleHandle;
    OptimizerRunState* result;
    const BridgeMethodTable* methodTable;
    void (*log)(const char* format, const MsgArg* args, std::int32_t count);
    void* moduleState;  // the module's own
};

}  // namespace tavro
