// The catalogue's messages of the design set-up.
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

void add_design_messages(MessageCatalogue* c) {
    c->add(174, 85, Severity::Error,
           "The CLASS variables of the MULTIMEMBER effect %.*s must all treat missing values as a level, or none.");
    c->add(kProcMessageSet, 418, Severity::Error,
           "No observation is usable for the model: a CLASS variable has no levels or an analysis variable has no "
           "values.");
}

}  // namespace tavro::platform
