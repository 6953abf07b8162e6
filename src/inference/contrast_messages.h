// The log and label messages of the CONTRAST statements (procedure set).
#pragma once

namespace tavro::ctrmsg {

inline constexpr int kCoefficientsLabel = 402;  // label
inline constexpr int kRowLabel = 404;           // row number
inline constexpr int kNotEstimable = 441;       // label
inline constexpr int kRowsDependent = 442;      // label
inline constexpr int kEffectNotInModel = 443;   // label, name length, name
inline constexpr int kTestLabel = 398;          // output set: the test table's label
inline constexpr int kEstimateLabel = 400;      // output set: the estimate table's label

}  // namespace tavro::ctrmsg
