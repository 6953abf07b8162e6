// The catalogue's messages of the OUTPUT statement's and OUTEST='s data sets.
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

// Fills the caller's catalogue with the texts for output data sets, each filed under
// kProcMessageSet and an explicit number. Plain entries hold label-like wording, while the Warning
// and Error entries report problems with OUTPUT or OUTEST=. The texts are printf-style patterns,
// so a change to a placeholder's type or position must be matched wherever that number is
// formatted.
void add_output_messages(MessageCatalogue* c) {
    // By printf rules %.*s consumes two arguments, an int length and then a character pointer, so
    // the name needs no terminating NUL within that length.
    c->add(kProcMessageSet, 85, Severity::Plain, "Score Residual for %.*s");
    c->add(kProcMessageSet, 86, Severity::Plain, "Schoenfeld Residual for %.*s");
    c->add(kProcMessageSet, 87, Severity::Plain, "Difference in the Estimate of %.*s");
    c->add(kProcMessageSet, 88, Severity::Plain, "Likelihood Displacement");
    c->add(kProcMessageSet, 89, Severity::Plain, "Influence on the Linear Predictor (LMAX)");
    c->add(kProcMessageSet, 90, Severity::Plain, "Weighted Schoenfeld Residual for %.*s");
    c->add(kProcMessageSet, 91, Severity::Plain, "Linear Predictor");
    c->add(kProcMessageSet, 92, Severity::Plain, "Standard Error of the Linear Predictor");
    c->add(kProcMessageSet, 93, Severity::Plain, "Number at Risk");
    c->add(kProcMessageSet, 94, Severity::Plain, "Survival Probability");
    c->add(kProcMessageSet, 95, Severity::Plain, "Log of the Survival Probability");
    c->add(kProcMessageSet, 96, Severity::Plain, "Log of the Negative Log of the Survival Probability");
    c->add(kProcMessageSet, 97, Severity::Plain, "Martingale Residual");
    c->add(kProcMessageSet, 98, Severity::Plain, "Deviance Residual");
    c->add(kProcMessageSet, 827, Severity::Plain, "Cumulative Incidence");
    c->add(kProcMessageSet, 300, Severity::Plain, "Parameter Estimates of the Cox Model");
    c->add(kProcMessageSet, 302, Severity::Plain, "Ties Handling");
    c->add(kProcMessageSet, 304, Severity::Plain, "Type of Statistics");
    c->add(kProcMessageSet, 306, Severity::Plain, "Row Name");
    c->add(kProcMessageSet, 308, Severity::Plain, "Log of the Partial Likelihood");
    c->add(kProcMessageSet, 310, Severity::Plain, "Convergence Status");
    // The leading digit is part of the text and equals the message number less 132: 134 gives "2
    // Failed".
    c->add(kProcMessageSet, 132, Severity::Plain, "0 Converged");
    c->add(kProcMessageSet, 133, Severity::Plain, "1 Warning");
    c->add(kProcMessageSet, 134, Severity::Plain, "2 Failed");
    c->add(kProcMessageSet, 135, Severity::Plain, "3 Other");
    c->add(kProcMessageSet, 117, Severity::Warning,
           "The OUTPUT statement is ignored with time-dependent covariates: the statistics of an observation would "
           "depend on the time at which its covariates are evaluated.");
    c->add(kProcMessageSet, 960, Severity::Error, "The %s option is given more than once in the OUTPUT statement.");
    // Takes a text and then three ints, in this order: variables named, parameters in the model,
    // variables used. With 5, 3 and 3 it ends "only the first 3 are used."
    c->add(kProcMessageSet, 961, Severity::Warning,
           "%s names %d variables but the model has %d parameters: only the first %d are used.");
    c->add(kProcMessageSet, 962, Severity::Warning,
           "The OUTEST= data set gets no rows for this BY group: the model was not fitted.");
    // The count is formatted with %d, so a 64-bit count has to be narrowed to int first.
    c->add(kProcMessageSet, 963, Severity::Warning,
           "The product-limit survival of %d tied event times stopped at the iteration limit: those values are "
           "approximate.");
}

}  // namespace tavro::platform
