// The catalogue's messages about odd input (set 405): names that are not
// variables, variables of the wrong type, censoring values that do not
// occur, groups without events, deletions, model sizes out of order.
#include "platform/messages.h"

namespace tavro::platform {

// Registers the texts about doubtful input in the catalogue passed in, all under set 405 with
// consecutive numbers from 1301. Errors cover requests that cannot be met, warnings cover odd
// event counts, and notes give supporting facts such as a near name or a count of deletions.
// Arguments must follow the order and width of the conversions: %lld needs a 64-bit integer and
// %.*s a length before its text.
void add_input_check_messages(MessageCatalogue* c) {
    constexpr int kSet = 405;
    c->add(kSet, 1301, Severity::Note, "The nearest variable name is %.*s.");
    c->add(kSet, 1302, Severity::Error,
           "Variable %.*s in the MODEL statement was not found in the input data set, and the programming statements "
           "do not assign it.");
    c->add(kSet, 1303, Severity::Error,
           "Variable %.*s in the %s statement is not in the input data set: a variable that the programming statements "
           "compute cannot serve there.");
    c->add(kSet, 1304, Severity::Error, "Variable %.*s in the %s statement is character, but %s must be numeric.");
    c->add(kSet, 1305, Severity::Note, "%.*s was read as text because of its value on line %lld of the data file.");
    // The opposite case to 1307: here no value matches the censoring list, so all count as events;
    // there every value matches, so none does.
    c->add(kSet, 1306, Severity::Warning,
           "None of the censoring values %s of %.*s occurs; its values are %s, so every observation counts as an event.");
    c->add(kSet, 1307, Severity::Warning,
           "No event occurs: every value of %.*s read (%s) is a censoring value; the BY group is not analysed.");
    c->add(kSet, 1308, Severity::Warning,
           "No event is left once the observations and events with missing or invalid values are set aside; the BY "
           "group is not analysed.");
    c->add(kSet, 1309, Severity::Note, "%lld observations were deleted by the programming statements.");
    // The suffix follows the number without a space: 2 and "nd" give "the 2nd stratum".
    c->add(kSet, 1310, Severity::Note, "%lld observations in the %lld%s stratum were deleted by the programming statements.");
    // The first %s carries the relation between the two sizes, so one text serves several cases,
    // for example "START=5 is above STOP=3".
    c->add(kSet, 1311, Severity::Error,
           "START=%d is %s STOP=%d in the MODEL statement: SELECTION=%s has no model size to examine.");
    c->add(kSet, 1312, Severity::Error,
           "The programming statements delete observations on a condition that can depend on the failure time %.*s "
           "or on a value kept from one observation to the next; the statements run again at every event time, where "
           "such a deletion cannot be applied.");
    c->add(kSet, 1313, Severity::Error,
           "Line %d: the programming statement assigns %.*s, a CLASS variable. The CLASS levels are read from the "
           "input data set before the programming statements run: compute the variable in the data set instead.");
}

}  // namespace tavro::platform
