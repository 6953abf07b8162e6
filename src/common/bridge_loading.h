// Loading a sibling module by name into its record, and the identity block
// that the procedure writes for it: shared by the optimizer module and the
// post-fit, auxiliary and cause-specific modules.
#pragma once

#include "common/bridges.h"

namespace tavro {

// The loading protocol: a handle cell already set logs "Server is already
// loaded: you only load once." and fails; otherwise the host loads the
// module into the cell and its entry (when it has one) is called with
// (record, scratch word) and fills the module-owned fields. True when
// loaded. The caller writes the failure text.
bool load_bridge(void** handleCell, void* record, const char* name);

// Writes the identity block that a module supplies: the output manager,
// "Stat" and the procedure text, each text cleared before it is copied.
void write_identity(BridgeIdentity* identity, OutputObject* manager, const char* procedure);

}  // namespace tavro
