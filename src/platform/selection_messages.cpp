// The catalogue's messages of forward, backward and stepwise selection: the
// step labels and notes (set 405) and the texts of the footnotes that say
// why a selection stopped (set 0 and set 405).
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

namespace {

// Registers the texts that narrate a selection by forward, backward or stepwise steps and say why
// it ended. One helper adds the titles, step labels and starting-model lines, the other the
// reasons for stopping, and the public function at the end runs both. The set 0 texts hold no
// conversions; those of the procedure's set mostly do, and their callers must pass arguments
// matching in type and order.
void add_step_notes(MessageCatalogue* c) {
    c->add(0, 137, Severity::Plain, "Backward Elimination Procedure");
    c->add(0, 138, Severity::Plain, "Forward Selection Procedure");
    c->add(0, 139, Severity::Plain, "Stepwise Selection Procedure");
    // The same text stands under 216 and 437, so a change of wording has to be made in both.
    c->add(kProcMessageSet, 216, Severity::Plain, "Step %d");
    c->add(kProcMessageSet, 437, Severity::Plain, "Step %d");
    c->add(kProcMessageSet, 353, Severity::Plain, "Step %d. Effect %s is entered. The model contains the following effects:");
    c->add(kProcMessageSet, 354, Severity::Plain, "Step %d. The following effects are entered together:");
    c->add(kProcMessageSet, 355, Severity::Plain,
           "Step %d. Effect %s is removed: none of its parameters can be estimated in this model.");
    c->add(kProcMessageSet, 356, Severity::Plain, "Step %d. Effect %s is removed. The model now has no effects.");
    // Same wording as 356 under a number of its own; keep the two alike.
    c->add(kProcMessageSet, 357, Severity::Plain, "Step %d. Effect %s is removed. The model now has no effects.");
    c->add(kProcMessageSet, 358, Severity::Plain, "Step %d. Effect %s is removed. The model contains the following effects:");
    c->add(kProcMessageSet, 359, Severity::Plain, "Step %d. The effects are removed together. The model now has no effects.");
    c->add(kProcMessageSet, 363, Severity::Plain, "Step %d. The following effects are removed together:");
    // The effects come before the step here, unlike in the step labels: the arguments are a
    // string, the step, then the STOP value, as in "The joint removal of A B is not tested in step
    // 3: it would leave fewer than STOP=2 effects."
    c->add(kProcMessageSet, 361, Severity::Note,
           "The joint removal of %s is not tested in step %d: it would leave fewer than STOP=%d effects.");
    // The bound is inclusive, unlike the one in 361: with 5 passed last, a joint entry that brings
    // the model to exactly 5 effects is already ruled out.
    c->add(kProcMessageSet, 438, Severity::Note,
           "The joint entry of %s is not tested in step %d: it would bring the model to %d effects or more.");
    c->add(0, 350, Severity::Plain, "The following effects are in every model:");
    c->add(0, 351, Severity::Plain, "The starting model holds only the effects that are in every model.");
    c->add(0, 352, Severity::Plain, "The starting model holds the following effects:");
}

void add_stop_notes(MessageCatalogue* c) {
    c->add(0, 371, Severity::Plain, "Every effect is in the model.");
    c->add(0, 372, Severity::Plain, "No effect is in the model.");
    c->add(0, 373, Severity::Plain, "No effect can be removed: the effects left are in every model.");
    c->add(kProcMessageSet, 374, Severity::Plain, "The model holds STOP=%d effects.");
    // For a model that already has effects; 381 is the wording when nothing met the level and the
    // model is empty.
    c->add(kProcMessageSet, 375, Severity::Plain, "No further effect meets the %g significance level for entry into the model.");
    c->add(kProcMessageSet, 376, Severity::Plain, "Every effect left in the model meets the %g significance level for staying.");
    c->add(0, 377, Severity::Plain, "The selection stopped.");
    c->add(kProcMessageSet, 378, Severity::Plain,
           "The residual chi-square of the effects outside the model does not meet the %g significance level for entry.");
    // The reverse of 378: there a residual chi-square that misses the level ends entry, here one
    // that would meet it ends removal.
    c->add(kProcMessageSet, 379, Severity::Plain,
           "Removing a further effect would make the residual chi-square meet the %g significance level for staying.");
    // Entering that effect again would only undo the last step; 397 covers a return to any model
    // selected before.
    c->add(0, 380, Severity::Plain, "The effect chosen for entry is the one removed in the previous step.");
    c->add(kProcMessageSet, 381, Severity::Plain,
           "No effect meets the %g significance level for entry into the model. The model has no effects.");
    c->add(kProcMessageSet, 382, Severity::Plain, "The next effect in order does not meet the %g significance level for entry.");
    c->add(kProcMessageSet, 384, Severity::Plain, "The last effect in order does not meet the %g significance level for staying.");
    c->add(kProcMessageSet, 386, Severity::Plain, "The number of steps has reached MAXSTEP=%d.");
    c->add(0, 388, Severity::Plain, "The next effect in order cannot be tested in this step.");
    c->add(kProcMessageSet, 389, Severity::Warning,
           "The residual chi-square has no p-value: the elimination stops with the last model that passed.");
    c->add(kProcMessageSet, 397, Severity::Note,
           "The selection stops: the model of this step has been selected before.");
}

}  // namespace

// The two helpers share no pair of set and number, so either may run first.
void add_selection_messages(MessageCatalogue* c) {
    add_step_notes(c);
    add_stop_notes(c);
}

}  // namespace tavro::platform
