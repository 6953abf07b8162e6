// The numbers of the messages of the robust covariance stage (the
// procedure's set; the texts are in the host's catalogue).
#pragma once

namespace tavro::robustmsg {

// The risk-set mean file cannot be opened (argument: the request, "COVS").
inline constexpr int kMeanFileOpenFailed = 718;
// A score residual is not a number (argument: the observation's number).
inline constexpr int kResidualNotANumber = 950;
// The subject score rows of COVS(AGGREGATE) could not be sorted.
inline constexpr int kAggregationSortFailed = 951;
// COVS(AGGREGATE) without an ID statement: the sums are per observation.
inline constexpr int kAggregateWithoutId = 952;

}  // namespace tavro::robustmsg
