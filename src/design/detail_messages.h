// Messages of the LAG design set-up (set 174) and the captions of the
// constructed-effect detail tables (set 848), by number.
#pragma once

namespace tavro {

namespace msg::lag {
inline constexpr int kSet = 174;
inline constexpr int kDuplicate = 77;             // (length, effect)
inline constexpr int kDuplicateTreated = 78;      // (length, effect, length, role variable)
inline constexpr int kDuplicateControl = 79;      // (length, effect, length, role variable)
inline constexpr int kDuplicateDataSets = 80;     // (length, effect, data set, data set)
inline constexpr int kNoSubjects = 82;            // (length, effect)
inline constexpr int kNoSubjectsRole = 83;        // (length, effect, length, role variable)
inline constexpr int kNoSubjectsDataSets = 84;    // (length, effect, data set, data set)
inline constexpr int kControlWithResponse = 92;   // (length, effect, length, role variable)
}  // namespace msg::lag

namespace msg::details {
inline constexpr int kSet = 848;
inline constexpr int kKnotsCaption = 900;          // (length, effect)
inline constexpr int kBasisCaption = 901;          // (length, effect)
inline constexpr int kBasisVariableCaption = 902;  // (variable, length, effect)
inline constexpr int kKnotsDescription = 903;
inline constexpr int kBasisGroup = 904;
inline constexpr int kInfoGroup = 905;
inline constexpr int kMultimemberCaption = 906;    // (length, effect)
inline constexpr int kLevelsDescription = 907;
inline constexpr int kCollectionCaption = 908;     // (length, effect)
inline constexpr int kScalingCaption = 940;        // (length, effect)
inline constexpr int kScalingDescription = 941;
inline constexpr int kPolynomialCaption = 950;     // (length, effect)
inline constexpr int kPolyVariables = 951;
inline constexpr int kPolyDegree = 952;
inline constexpr int kPolyMonomialDegree = 953;
inline constexpr int kPolyTerms = 954;
inline constexpr int kPolyMethod = 955;
inline constexpr int kPolyMoments = 956;
inline constexpr int kPolyWeightedMoments = 957;
inline constexpr int kPolyRange = 958;
inline constexpr int kPolyStandardize = 959;
inline constexpr int kPolyCenter = 960;
inline constexpr int kPolyScale = 961;
inline constexpr int kPolyCenterScale = 962;
inline constexpr int kPolynomialDescription = 963;
inline constexpr int kLagLevelsCaption = 970;      // (length, lagged variable, length, effect)
inline constexpr int kLagDesignDescription = 971;
inline constexpr int kLagDesignCaption = 972;      // (length, lagged variable, length, effect)
inline constexpr int kLagCaption = 980;            // (length, effect)
inline constexpr int kLagDescription = 981;
inline constexpr int kLagNlag = 982;
inline constexpr int kLagPeriod = 983;
inline constexpr int kLagVariable = 984;
inline constexpr int kLagRole = 985;
inline constexpr int kLagWithin = 986;
inline constexpr int kLagWithinNumbered = 987;     // (i)
}  // namespace msg::details

}  // namespace tavro
