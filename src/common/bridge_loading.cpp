/*
 * Loads a sibling module through the host and runs its entry on the caller's record; separately
 * fills the identity block that such a module supplies.
 */
#include "common/bridge_loading.h"

#include <algorithm>
#include <cstring>

#include "host/messages.h"
#include "host/services.h"

namespace tavro {

namespace {

void copy_text(char (&field)[32], std::int32_t* length, const char* text) {
    std::memset(field, 0, sizeof field);
    // Text beyond 31 bytes is cut, so the last zeroed byte still terminates it; "Stat" gives
    // length 4.
    const std::size_t n = std::min(std::strlen(text), sizeof field - 1);
    std::memcpy(field, text, n);
    *length = static_cast<std::int32_t>(n);
}

}  // namespace

bool load_bridge(void** handleCell, void* record, const char* name) {
    if (*handleCell != nullptr) {
        xpslog("%*zServer is already loaded: you only load once.", {log_level(MessageSeverity::Note)});
        return false;
    }
    // Once this succeeds, the cell keeps the handle even if a later step returns false.
    if (wiloadv(handleCell, name, 3, 1, 0, 1) != 0 || *handleCell == nullptr) return false;
    void* entry = nullptr;
    if (viidb2g(*handleCell, &entry) != 0) return false;
    std::int64_t scratch = 0;
    // A module without an entry counts as loaded.
    return entry == nullptr || reinterpret_cast<BridgeEntryFn>(entry)(record, &scratch) == 0;
}

void write_identity(BridgeIdentity* identity, OutputObject* manager, const char* procedure) {
    if (identity == nullptr) return;
    identity->outputManager = manager;
    copy_text(identity->area, &identity->areaLength, "Stat");
    copy_text(identity->procedure, &identity->procedureLength, procedure);
}

}  // namespace tavro
