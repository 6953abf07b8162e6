// The current BY group named in the log: the text of the BY line and the
// note that follows a message about the group.
#pragma once

#include <string>

#include "host/messages.h"

namespace tavro {

struct ProcContext;

// The current BY group as the BY line of the listing shows it: for each BY
// variable its name, '=' and its value formatted by the variable's format
// without the format's leading and trailing blanks, blank-separated
// ("trt=1 celltype=adeno"); a number whose formatted text reads back as
// another number is followed by its whole value ("site=1.2345679E12
// (1234567890123)"), and a text that the shown one does not show whole (its
// leading blanks, or characters past the format's width) by the whole
// text quoted ('g=a (" a")'), so that groups shown alike are told apart. Empty
// without a BY statement, or when the values cannot be read.
//
// The values come from the input data set's current observation (every
// observation of the group holds the same BY values), so a read loop in
// progress is not disturbed. Before the group's first observation has been
// read there is none: the routine then reads the group's first observation
// and puts the data set back at the start of the group.
std::string by_group_text(ProcContext* ctx);

// Logs, after a message about the current BY group, the note that names
// the group; nothing without a BY statement. Every WARNING and ERROR that
// the group raises gets it from GroupMessageNotes; a note that concerns
// the group calls it itself.
void note_by_group(ProcContext* ctx);

// While it lives (the processing of one BY group), every WARNING and ERROR
// that the module logs is followed by the note naming the group, whatever
// routine logs it. The text is read at the group's first such message and
// kept for the others. Scopes do not nest: a group is processed at a time.
class GroupMessageNotes {
public:
    explicit GroupMessageNotes(ProcContext* ctx);
    ~GroupMessageNotes();
    GroupMessageNotes(const GroupMessageNotes&) = delete;
    GroupMessageNotes& operator=(const GroupMessageNotes&) = delete;
};

// Makes the group's first observation current, for output rows that copy
// its BY values; nothing without BY variables, where the group's
// observations may have been given back during the data pass.
void read_by_values(ProcContext* ctx);

}  // namespace tavro
