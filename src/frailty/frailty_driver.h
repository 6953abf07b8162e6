// The shared frailty fit of one BY group (RANDOM statement without BAYES):
// the estimable fixed effects from the plain model at zero, the clusters
// of the group, the variance search (gamma), the final inner fit with the
// covariance H^-1 of the joint estimates and the sandwich H^-1 I H^-1,
// the fixed effects written into the group's fit record, and the tables.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct FrailtyFit;

// What runs on the fitted model while its fit is still attached to the
// FrailtyRecord (the Bayesian analysis of the group), after the fixed
// effects are written back; its result is its own (messages, returnCode).
using FrailtyFollowUp = std::int32_t (*)(ProcContext* ctx, CoxFit& model, FrailtyFit& fit);

// Fits the BY group's shared-frailty model, then runs followUp when given.
// Returns 0 at its normal end, converged or not; 1 when the group has more
// clusters than the dense joint matrices allow (the group is not fitted).
std::int32_t tvgfrdr(ProcContext* ctx, CoxFit& model, FrailtyFollowUp followUp = nullptr);

// The largest change between a and b (n values): with *mode 0 the largest
// relative change over the values whose mean magnitude exceeds tolerance;
// when none does (or n <= 0), the largest absolute change, and *mode
// becomes 1. With *mode nonzero, the largest absolute change.
double CompareParms(const double* a, const double* b, std::int32_t n, std::int32_t* mode, double tolerance);

// The inverse of the packed symmetric A of order n (positive definite) into
// out by sweeping every pivot with the tolerance tol times its diagonal;
// the rows and columns of a pivot that cannot be swept are 0. Returns the
// number swept. logdet, when given, receives the log-determinant of the
// swept pivots.
std::int32_t invert_packed(const double* A, std::int32_t n, double* out, double tol, double* logdet = nullptr);

}  // namespace tavro
