// Checks of a BY group's events after its rows are read: censoring values
// that match no observation, and a group without events, which cannot be
// fitted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;

// The values of the censoring variable among the observations read: the
// smallest distinct ones (a few, to name in a message; more marks that
// there are others), whether one of them is a censoring value, whether
// one is not (an event) and, under EVENTCODE=, whether one is the event
// code.
struct CensorValuesSeen {
    static constexpr std::size_t kShown = 10;
    std::vector<double> smallest;  // ascending, distinct, at most kShown + 1
    bool censoringValueSeen = false;
    bool eventValueSeen = false;
    bool eventCodeSeen = false;
};

// Adds one observation's censoring value (a missing value is not counted).
void note_censor_value(const ProcContext* ctx, CensorValuesSeen& seen, double value);

// The group's checks after the risk sets are built: when censoring values
// were listed but none occurs while the censoring variable takes two or
// more values, a warning that every observation counts as an event (return
// code at least 4); when no event is left among the
// observations used, a warning and false (return code at least 108), for
// the group cannot be fitted; the warning says so when, under EVENTCODE=,
// no observation has the event code. In a step with BY a note that names the
// group follows each message.
bool check_group_events(ProcContext* ctx, const CensorValuesSeen& seen);

}  // namespace tavro
