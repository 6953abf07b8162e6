/*
 * The form with a message logs it first, then hands over to the two-argument form, which alone
 * raises the code.
 */
#include "bayes/bayes_end.h"

#include "common/proc_context.h"
#include "host/services.h"

namespace tavro {

BayesEnd stop_group(ProcContext* ctx, std::int32_t code, Message message, std::initializer_list<MsgArg> args) {
    xpmlog(message, args);
    return stop_group(ctx, code);
}

BayesEnd stop_group(ProcContext* ctx, std::int32_t code) {
    raise_return_code(ctx, code);
    return BayesEnd::Stopped;
}

}  // namespace tavro
