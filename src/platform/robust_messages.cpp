// The catalogue's messages of the robust covariance stage.
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

// The texts are printf-style patterns, so the arguments given when a message is issued have to
// match: 718 takes a string, 950 an integer, 951 and 952 none. Changing a placeholder here means
// changing the calls that fill it, which the compiler may not notice.
void add_robust_messages(MessageCatalogue* c) {
    c->add(kProcMessageSet, 718, Severity::Error, "The work file of the %s computations cannot be opened.");
    c->add(kProcMessageSet, 950, Severity::Warning,
           "The score residual of observation %d is not a number (its linear predictor, or one in a risk set it "
           "belongs to, is not a number): the robust results are set to missing.");
    c->add(kProcMessageSet, 951, Severity::Error,
           "The score residuals of COVS(AGGREGATE) could not be sorted by subject: the robust results are set to "
           "missing.");
    c->add(kProcMessageSet, 952, Severity::Note,
           "COVS(AGGREGATE) names its subjects by the ID statement, which is not given: the robust covariance is "
           "formed from the score residuals of the observations.");
}

}  // namespace tavro::platform
