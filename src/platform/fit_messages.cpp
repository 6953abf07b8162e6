// The catalogue's messages of the fit: convergence, the fit statistics and
// the global tests.
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

namespace {

// One outcome can have several entries, since severity belongs to the entry and not to the call:
// failed ridging is 146 as Plain text, 348 as a Warning for the whole fit and 347 as a Warning
// that names the step. A change of wording usually concerns all the variants.
void add_convergence_messages(MessageCatalogue* c) {
    // Step first, then the iteration count: 2 and 25 give "The fit of step 2 did not converge in
    // 25 iterations."
    c->add(kProcMessageSet, 125, Severity::Warning, "The fit of step %d did not converge in %d iterations.");
    c->add(kProcMessageSet, 126, Severity::Plain, "Convergence criterion (%s=%g) satisfied.");
    c->add(kProcMessageSet, 129, Severity::Warning, "Convergence was not attained in %d iterations.");
    c->add(kProcMessageSet, 136, Severity::Plain, "Convergence was not attained: the iteration limit was reached.");
    c->add(kProcMessageSet, 146, Severity::Plain, "Ridging failed to increase the log likelihood.");
    c->add(kProcMessageSet, 149, Severity::Note, "Convergence criterion (%s=%g) satisfied.");
    // Takes a string, an int and a double in that order; 126 and 149 take only the string and the
    // double.
    c->add(kProcMessageSet, 150, Severity::Note, "Convergence criterion %s satisfied in step %d (value %g).");
    c->add(kProcMessageSet, 151, Severity::Plain, "Step-halving failed to increase the log likelihood.");
    c->add(kProcMessageSet, 345, Severity::Warning,
           "Step-halving failed to increase the log likelihood; the estimates are those of the last iteration.");
    c->add(kProcMessageSet, 346, Severity::Warning, "Step-halving failed to increase the log likelihood in step %d.");
    c->add(kProcMessageSet, 347, Severity::Warning, "Ridging failed to increase the log likelihood in step %d.");
    c->add(kProcMessageSet, 348, Severity::Warning,
           "Ridging failed to increase the log likelihood; the estimates are those of the last iteration.");
    // With a monotone likelihood the log likelihood levels off at a finite limit while the
    // estimate runs off to infinity. Convergence of the likelihood alone would look like success,
    // so the unshrinking Newton steps are the sign reported.
    c->add(kProcMessageSet, 1102, Severity::Warning,
           "The estimate of %.*s may be infinite: its Newton steps did not shrink while the log likelihood converged "
           "(the likelihood is monotone in it).");
    // Set 0, not kProcMessageSet, although the numbers run close: 289 and 290 are here, 291 is in
    // the other set. A lookup needs the right set as well as the number.
    c->add(0, 289, Severity::Plain, "The fit did not converge: the results below may not be reliable.");
    c->add(0, 290, Severity::Plain, "The results are those of the last iteration.");
}

void add_report_messages(MessageCatalogue* c) {
    c->add(kProcMessageSet, 21, Severity::Plain, "(not a combination of the estimated parameters)");
    c->add(0, 56, Severity::Plain, "Iteration History");
    c->add(0, 57, Severity::Plain, "Iteration");
    c->add(0, 58, Severity::Plain, "Step");
    c->add(0, 59, Severity::Plain, "Log Likelihood");
    c->add(0, 60, Severity::Plain, "Ridge");
    c->add(0, 61, Severity::Plain, "Gradient");
    c->add(0, 65, Severity::Plain, "Last Evaluation of the Gradient");
    c->add(0, 71, Severity::Plain, "Estimated Covariance Matrix");
    c->add(0, 72, Severity::Plain, "Estimated Correlation Matrix");
    c->add(0, 77, Severity::Plain, "Covariance Matrix of the Estimates");
    c->add(0, 78, Severity::Plain, "Correlation Matrix of the Estimates");
    // The variants alternate: 161 and 163 are the sandwich covariance and correlation, 162 and 164
    // the model-based ones. Numbers 71 and 72 are the titles that name no method.
    c->add(0, 161, Severity::Plain, "Estimated Covariance Matrix (Sandwich)");
    c->add(0, 162, Severity::Plain, "Estimated Covariance Matrix (Model-Based)");
    c->add(0, 163, Severity::Plain, "Estimated Correlation Matrix (Sandwich)");
    c->add(0, 164, Severity::Plain, "Estimated Correlation Matrix (Model-Based)");
    // A singular information matrix has no inverse, so there is no ordinary covariance matrix of
    // the estimates to base the test on.
    c->add(0, 128, Severity::Plain,
           "The information matrix at the estimates is singular: the Wald test of BETA=0 is not computed.");
    c->add(0, 281, Severity::Plain, "The model has no effects.");
    // Carries its value, rounded to three decimals: 123.45678 gives "-2 LOG L = 123.457". Number
    // 284 is the bare label for the same statistic.
    c->add(kProcMessageSet, 282, Severity::Plain, "-2 LOG L = %.3f");
    c->add(0, 555, Severity::Plain, "The model has no design columns.");
    c->add(kProcMessageSet, 284, Severity::Plain, "-2 LOG L");
    c->add(kProcMessageSet, 285, Severity::Plain, "AIC");
    c->add(kProcMessageSet, 286, Severity::Plain, "SBC");
    c->add(kProcMessageSet, 291, Severity::Plain, "Likelihood Ratio");
    c->add(kProcMessageSet, 292, Severity::Plain, "Score");
    c->add(kProcMessageSet, 293, Severity::Plain, "Wald");
    c->add(kProcMessageSet, 294, Severity::Plain, "Score (Model-Based)");
    c->add(kProcMessageSet, 299, Severity::Plain, "Score (Sandwich)");
    c->add(kProcMessageSet, 171, Severity::Plain, "Wald (Model-Based)");
    c->add(kProcMessageSet, 172, Severity::Plain, "Wald (Sandwich)");
    // Numbers 1103 and 1104 both leave the parameter unestimated, for opposite reasons:
    // information that overflowed is a Warning, information that is absent is a Note.
    c->add(kProcMessageSet, 1103, Severity::Warning,
           "The information of %.*s is not a finite number (its values are too large): the parameter is not estimated.");
    // A covariate that is constant within every risk set cancels out of the partial likelihood, so
    // the data say nothing about its coefficient.
    c->add(kProcMessageSet, 1104, Severity::Note,
           "%.*s has no information (its values do not vary within the risk sets, or are too small): the parameter is "
           "not estimated.");
    // With an interaction, the hazard ratio of one variable depends on the value of the other, so
    // no single ratio describes the effect.
    c->add(kProcMessageSet, 801, Severity::Note,
           "Hazard ratios are not shown for effects that are interactions or that share a variable with another effect.");
}

}  // namespace

// The only entry point here with external linkage; a further helper in the unnamed namespace has
// to be called from it, or its texts are not registered.
void add_fit_messages(MessageCatalogue* c) {
    add_convergence_messages(c);
    add_report_messages(c);
}

}  // namespace tavro::platform
