// The numbers of the messages of the likelihood-ratio, score and TEST
// statement stages (the procedure's set; the texts are in the host's
// catalogue).
#pragma once

namespace tavro::infmsg {

// A refit under an effect's hypothesis failed (arguments: "LR" or "SCORE",
// the effect).
inline constexpr int kRefitFailed = 858;
// The same for both statistics (argument: the effect).
inline constexpr int kRefitFailedBoth = 859;

// A TEST statement names what is no parameter of the model (arguments: the
// statement's number, its line, the name; with a label: the number, the
// label, the line, the name).
inline constexpr int kTestUnknownName = 738;
inline constexpr int kTestUnknownNameLabelled = 733;
// An AVERAGE names a parameter outside the selected model, or one that is
// not estimated (argument: the name).
inline constexpr int kAverageOutsideModel = 734;
inline constexpr int kAverageNotEstimable = 735;
// A TEST statement names a parameter that the BY group's model lacks
// (arguments: the label, the line, the name).
inline constexpr int kTestNameNotInGroup = 953;

}  // namespace tavro::infmsg
