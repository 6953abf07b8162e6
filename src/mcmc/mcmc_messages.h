// Message inserts of the MCMC engine: the chain's name.
#pragma once

#include "host/anchor.h"
#include "mcmc/posterior_records.h"

namespace tavro::mcmc {

// The chain's name as a message insert (text and length).
inline MsgArg name_arg(const VariableName* name) {
    if (name == nullptr || name->text == nullptr) return MsgArg("", 0);
    return MsgArg(name->text, name->length);
}

// Whether the chain has a name to report.
inline bool has_name(const VariableName* name) { return name != nullptr && name->length > 0; }

}  // namespace tavro::mcmc
