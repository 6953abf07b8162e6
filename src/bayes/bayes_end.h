// How the Bayesian analysis of a BY group ends, and the one way a sampler or
// a step of it ends the group early: the message said by name in the log and
// the step's return code raised, in one call, whose value the caller hands
// on (return stop_group(...)). A routine that calls one that stopped the
// group hands its Stopped on and writes nothing more.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "host/anchor.h"
#include "host/messages.h"

namespace tavro {

struct ProcContext;

// NotRun, the group's fit left nothing to analyse; Done, the analysis ran
// to its end; Stopped, it ended early (said in the log, the step's code
// raised).
enum class BayesEnd { NotRun, Done, Stopped };

// Writes message with its arguments, raises the step's return code to at
// least code, and returns Stopped.
BayesEnd stop_group(ProcContext* ctx, std::int32_t code, Message message, std::initializer_list<MsgArg> args = {});

// Raises the step's return code to at least code after an engine that has
// written why it stopped (mcmc/), and returns Stopped.
BayesEnd stop_group(ProcContext* ctx, std::int32_t code);

}  // namespace tavro
