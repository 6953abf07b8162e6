// The catalogue's messages of the design library: the design set-up (sets
// 174 and 405), CONTRAST rows (set 174), the orthogonalization pool (set
// 172) and the carry-over of CONTRAST coefficients (set 183).
#include "host/message_sets.h"
#include "platform/messages.h"

namespace tavro::platform {

// Registers each text under an explicit set and number, so the order of the calls carries no
// meaning. Set 174 is also filled by add_detail_table_messages and
// add_constructed_effect_messages, and a new number must be free in all three.
void add_design_messages(MessageCatalogue* c) {
    // In printf terms %.*s takes two arguments, an int length and then the pointer, so the name
    // need not end in a null.
    c->add(174, 85, Severity::Error,
           "The CLASS variables of the MULTIMEMBER effect %.*s must all treat missing values as a level, or none.");
    c->add(kProcMessageSet, 418, Severity::Error,
           "No observation is usable for the model: a CLASS variable has no levels or an analysis variable has no "
           "values.");
    c->add(174, 36, Severity::Error, "Each level list of effect %.*s takes %d numbers; too few were given.");
    // Plain %s here, unlike its neighbours: one argument, which must be a null-terminated string.
    c->add(174, 37, Severity::Warning, "More numbers were given for effect %s than it takes; the extra numbers are ignored.");
    c->add(174, 38, Severity::Warning,
           "More than one number was given for the single-variable effect %.*s; the numbers are used as the "
           "coefficients of its columns.");
    c->add(174, 39, Severity::Error, "Level number %d is outside the levels of variable %.*s.");
    // %g because the rejected number may be a fraction: 2.5 prints as 2.5. Number 39 above takes
    // an int.
    c->add(174, 41, Severity::Error, "The level number %g is not valid: level numbers are whole numbers from 1 on.");
    c->add(174, 40, Severity::Error,
           "Each level list of the LAG effect %.*s takes the levels of its WITHIN variables, of %.*s and of "
           "%.*s; too few numbers were given.");
    c->add(172, 236, Severity::Warning, "More numbers were given for effect %s than it takes; the extra numbers are ignored.");
    c->add(172, 600, Severity::Note,
           "The worker pool of the orthogonalization could not be started; the work is done on one thread.");
    c->add(183, 300, Severity::Warning,
           "The coefficients of at least one effect could not be carried over to an effect that contains it.");
}

}  // namespace tavro::platform
