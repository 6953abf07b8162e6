// A run stopped by an interrupt (Ctrl-C) or a termination request says so in
// its log before it ends.
#pragma once

#include "platform/host.h"

namespace tavro::platform {

// From now on SIGINT and SIGTERM write a line to the host's log that names
// the signal, then end the process as the signal would have (the shell sees
// the usual status). The lines are made here, once: the handler only writes
// them. A signal that the process ignores stays ignored. Call after the
// log file is opened.
void announce_interrupts(Host& host);

}  // namespace tavro::platform
