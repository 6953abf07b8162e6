// The names of the coded columns of the CLASS variables.
#pragma once

#include "common/proc_context.h"

namespace tavro {

// Builds codedColumnNames for the CLASS variables of the current model, from
// pool (null without CLASS variables): per variable, under the codings whose
// columns stand for levels (EFFECT, REF, ORDINAL, BATHTUB) the level texts
// themselves (pointers, not copies) at the width of the longest trimmed
// level; under the orthogonal and polynomial codings the numbered names
// ("OEFF1" ... "OEFFn", "OPOLY1" ...) in one block of n fields of the
// longest name's width, blank-padded.
void tvgpcl(ProcContext* ctx, HostPool* pool);

}  // namespace tavro
