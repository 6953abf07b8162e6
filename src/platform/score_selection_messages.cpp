// The catalogue's messages of the best-subset score selection: the search's
// own set (210), the procedure's set and the table's texts (set 0).
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

// Registers the texts of the score selection with the catalogue, each under a set and a number
// with its severity. Nothing is formatted or reported here: the texts are stored for code that
// later asks for them by that pair. No pair occurs twice, so the order of the calls does not
// matter.
void add_score_selection_messages(MessageCatalogue* c) {
    constexpr int kSearchSet = 210;
    c->add(kSearchSet, 220, Severity::Warning,
           "A variable to be included in every model is a linear combination of those before it; it is left out.");
    // The only text here with a conversion: %g needs a floating-point argument, and prints a
    // tolerance of 0.0000001 as 1e-07.
    c->add(kSearchSet, 222, Severity::Plain,
           "Some models are not listed: a variable would keep a tolerance below %g in them.");
    c->add(kProcMessageSet, 260, Severity::Error, "There is not enough memory for the list of candidates of the score selection.");
    c->add(kProcMessageSet, 268, Severity::Note, "The model has no parameters: there is no score selection to make.");
    // Differs from 268 in that parameters exist but none is estimable, hence a warning rather than
    // a note.
    c->add(kProcMessageSet, 270, Severity::Warning, "No parameter of the model can be estimated: there is no score selection to make.");
    c->add(kProcMessageSet, 272, Severity::Error,
           "The score selection stopped: a candidate is repeated, or its name is blank or repeats another's.");
    c->add(kProcMessageSet, 274, Severity::Error, "The score selection stopped: there are too many candidates.");
    // The total case of dependence; 269 in set 0 introduces a list of the parameters affected when
    // only some are.
    c->add(kProcMessageSet, 275, Severity::Error,
           "The score selection stopped: every candidate is a linear combination of the variables included in every model.");
    c->add(kProcMessageSet, 279, Severity::Warning,
           "The score selection reached its step limit: the models listed may not be the best ones.");
    c->add(kProcMessageSet, 280, Severity::Error, "The score selection stopped: a candidate has no variance.");
    c->add(0, 49, Severity::Plain, "Regression Models Selected by Score Criterion");
    c->add(0, 51, Severity::Plain, "Number of Variables");
    c->add(0, 53, Severity::Plain, "Variables Included in Model");
    c->add(0, 54, Severity::Plain, "Score Chi-Square");
    c->add(0, 245, Severity::Plain, "Some candidates could not be ordered: they are linear combinations of others within the tolerance.");
    c->add(0, 269, Severity::Plain, "The following parameters are linear combinations of the others and are not candidates:");
}

}  // namespace tavro::platform
