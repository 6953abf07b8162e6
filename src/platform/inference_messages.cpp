// The catalogue's messages of the likelihood-ratio, score and TEST
// statement stages.
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

// Registers the texts of the hypothesis-test stages in the catalogue passed in, each under a set,
// a number and a severity. Diagnostics and test titles go into kProcMessageSet, while matrix
// headings, footnotes and the row label go into set 0. The conversions in a text fix the number,
// order and types of the arguments, so a change to them must be matched wherever the message is
// issued.
void add_inference_messages(MessageCatalogue* c) {
    c->add(kProcMessageSet, 858, Severity::Warning,
           "The refit of the model for the %s test of the effect %s failed: the statistic is that of the refit's "
           "last point, or missing when the refit could not start.");
    c->add(kProcMessageSet, 859, Severity::Warning,
           "The refit of the model for the likelihood-ratio and score tests of the effect %s failed: the statistics "
           "are those of the refit's last point, or missing when the refit could not start.");
    c->add(kProcMessageSet, 738, Severity::Error,
           "TEST statement %d (line %d): %s is not a parameter of the model.");
    // Not interchangeable with 738: a length and a text stand between the statement number and the
    // line number.
    c->add(kProcMessageSet, 733, Severity::Error, "TEST statement %d, %.*s (line %d): %s is not a parameter of the model.");
    c->add(kProcMessageSet, 734, Severity::Note,
           "The AVERAGE of a TEST statement names %.*s, which is not in the selected model: the average is missing.");
    c->add(kProcMessageSet, 735, Severity::Note,
           "The AVERAGE of a TEST statement names %.*s, which is not estimated: the average is missing.");
    // A warning rather than an error, because the parameter is missing in one BY group and just
    // that group loses the test.
    c->add(kProcMessageSet, 953, Severity::Warning,
           "The TEST statement %.*s (line %d) names %s, which is not a parameter of the model in this BY group: the "
           "test is not made for this group.");
    // Titles come in pairs: 232 and 261 take a length and a text, 233 and 262 an integer.
    c->add(kProcMessageSet, 232, Severity::Plain, "Test %.*s");
    c->add(kProcMessageSet, 233, Severity::Plain, "Test %d");
    c->add(kProcMessageSet, 261, Severity::Plain, "Test %.*s: the matrices of the Wald test");
    c->add(kProcMessageSet, 262, Severity::Plain, "Test %d: the matrices of the Wald test");
    c->add(0, 156, Severity::Plain, "Coefficients of the Linear Hypotheses");
    c->add(0, 246, Severity::Plain, "L V L' and L b + c");
    c->add(0, 247, Severity::Plain, "Ginv(L V L') and its product with L b + c");
    // With two equations, rows one and two hold L V L' and row three holds L b + c.
    c->add(0, 263, Severity::Plain, "L V L' (rows by the equations) and L b + c (last row)");
    c->add(0, 264, Severity::Plain, "Inverse of L V L' and (L b + c)' times it (last row)");
    c->add(0, 266, Severity::Plain, "# The hypothesis involves a parameter that is not estimated: it is not tested.");
    c->add(0, 267, Severity::Plain, "* The rows of the hypothesis are linearly dependent: it is not tested.");
    c->add(0, 440, Severity::Plain, "Row %d");
}

}  // namespace tavro::platform
