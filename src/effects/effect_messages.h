// Message numbers of the effect parser (set 174).
#pragma once

namespace tavro {

inline constexpr int kEffectMessageSet = 174;

namespace effmsg {
inline constexpr int kNestNotClass = 1;            // a nesting factor is not a CLASS variable
inline constexpr int kEffectNotInModel = 2;        // (statement length, statement) may only name model effects
inline constexpr int kContinuousInClassOnly = 3;   // a continuous effect where only CLASS effects may stand
inline constexpr int kOperatorMisuse = 4;          // several operators in an item, or an EFFECT name as a range end
inline constexpr int kEffectsBeforeStatement = 5;  // (statement kind) comes after effects were named
inline constexpr int kUnknownName = 6;             // (length, name) is no variable and no EFFECT name
inline constexpr int kRangeEndNotSimple = 7;       // a range end has more than one factor
inline constexpr int kCharacterVariable = 8;       // (length, name) is a character variable
inline constexpr int kNestValueConflict = 9;       // two values for one nested-by-value factor
inline constexpr int kLongName = 10;               // the effect name does not fit
inline constexpr int kRepeatedNotClass = 11;       // (length, name) of a repeated factor is not CLASS
inline constexpr int kNotAFactorName = 12;         // (length, name, statement length, statement)
inline constexpr int kUnknownNameInStatement = 13;  // (length, name, statement length, statement)
inline constexpr int kOrderLimitIgnored = 16;      // "@" without a variable-list operator
inline constexpr int kFactorRangeBackwards = 17;   // a factor-list range runs backwards
inline constexpr int kNotInFactorList = 18;        // (length, name)
inline constexpr int kEffectNotInModelList2 = 19;  // as 2, under list id 2
inline constexpr int kTooManyEffects = 21;         // (limit)
inline constexpr int kDuplicateEffectName = 22;    // (length, name)
inline constexpr int kEffectNameIsVariable = 30;   // (length, name)
inline constexpr int kNestNotVariable = 31;        // (length, name)
inline constexpr int kTooManyProgramNames = 33;    // (limit)
inline constexpr int kPrefixMisuse = 93;           // a prefix list after "*", with another operator, or unnamed
inline constexpr int kNeedsDataSet = 94;           // a variable-list operator without a data set
}  // namespace effmsg

}  // namespace tavro
