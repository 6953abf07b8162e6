// The catalogue's messages of the data pass of a BY group (set 405).
#include "platform/messages.h"

namespace tavro::platform {

// Registers the wording and severity of the data pass's messages in the catalogue it is given, all
// under one set number, so that a message is found by set and number. The texts use printf
// notation: whoever issues a message must supply arguments of the types and in the order its text
// names, so changing a placeholder here means changing those callers too.
void add_data_pass_messages(MessageCatalogue* c) {
    constexpr int kSet = 405;
    // The count comes first, then the stratum's number and a text set directly against it: 12, 3
    // and "rd" give "12 observations in the 3rd stratum". The next message is the form without a
    // stratum.
    c->add(kSet, 73, Severity::Note, "%lld observations in the %lld%s stratum were not used because of invalid values.");
    c->add(kSet, 74, Severity::Note, "%lld observations were not used because of invalid values.");
    c->add(kSet, 75, Severity::Note,
           "%lld observations in the %lld%s stratum were not used because of invalid values, entry times or "
           "offsets.");
    c->add(kSet, 76, Severity::Note, "%lld observations were not used because of invalid values, entry times or offsets.");
    c->add(kSet, 100, Severity::Warning, "No observation has valid STRATA values; the BY group is not analysed.");
    c->add(kSet, 114, Severity::Warning, "No valid observations are available; the BY group is not analysed.");
    c->add(kSet, 168, Severity::Note, "%lld observations with missing STRATA values were not used.");
    // %g takes a double, so a fractional total such as 2.5 events prints as it is; 706 and 707
    // hold the singular wording.
    c->add(kSet, 295, Severity::Note, "%g events in the %lld%s stratum were not used because of missing values.");
    c->add(kSet, 296, Severity::Note, "%g events were not used because of missing values.");
    // %.*s takes two arguments, an int length and then the characters, so the name needs no
    // terminating null.
    c->add(kSet, 341, Severity::Note, "The CLASS variable %.*s has only one level in the data used.");
    c->add(kSet, 393, Severity::Error, "The INEST= data set has no observation for the current BY group.");
    c->add(kSet, 395, Severity::Error, "An initial value in the INEST= data set is missing.");
    c->add(kSet, 433, Severity::Error, "SELECTION=SCORE needs every model effect to have one column.");
    c->add(kSet, 706, Severity::Note, "One event in the %lld%s stratum was not used because of missing values.");
    c->add(kSet, 707, Severity::Note, "One event was not used because of missing values.");
    c->add(kSet, 773, Severity::Note,
           "With GLM coding, FORWARD selection keeps effects that cross variables in their hierarchy although HIERARCHY=NONE.");
    c->add(kSet, 774, Severity::Note,
           "With GLM coding, BACKWARD elimination keeps effects that cross variables in their hierarchy although HIERARCHY=NONE.");
    c->add(kSet, 775, Severity::Note,
           "With GLM coding, STEPWISE selection keeps effects that cross variables in their hierarchy although HIERARCHY=NONE.");
    c->add(kSet, 862, Severity::Note, "The (start, stop] rows are held as entry and exit records (PROC FAST).");
    // Three counts precede the seconds: event times done, event times in total, rows.
    c->add(kSet, 1210, Severity::Note,
           "Writing the risk sets per event time: %lld of %lld event times done (%lld rows) after %lld seconds.");
    c->add(kSet, 1211, Severity::Note,
           "Fitting over the risk sets per event time: pass %lld over %lld rows done after %lld seconds.");
    c->add(kSet, 998, Severity::Error, "The %s stage is not part of this version; the step ends.");
}

}  // namespace tavro::platform
