// The shared frailty fit of one BY group (RANDOM statement): the estimable
// fixed effects from the plain model at zero, the clusters of the group,
// the variance search (gamma), the final inner fit with the covariance H^-1
// of the joint estimates and the sandwich H^-1 I H^-1, the fixed effects
// written into the group's fit record, and, when the tables will print,
// the numbers of their tests. The fit logs how its search ended; the
// report (report/frailty_report.h) prints its tables.
#pragma once

#include <cstdint>

#include "host/messages.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct FrailtyFit;
struct FrailtyRecord;

// Fits the BY group's shared-frailty model into fit, which the caller holds
// (under BAYES the group driver keeps it for the Bayesian analysis after the
// fit; AttachedFrailtyFit). Returns 0 at its normal end, converged or not; 1
// when the group has more clusters than the dense joint matrices allow (the
// group is not fitted).
std::int32_t tvgfrdr(ProcContext* ctx, CoxFit& model, FrailtyFit& fit);

// The criterion that a converged variance search met: PCONV= (its change
// relative), or ABSPCONV= where the change was judged absolute; and its
// tolerance.
struct FrailtyCriterion {
    const char* name;
    double tolerance;
};
FrailtyCriterion frailty_criterion(const FrailtyFit& fit, const FrailtyRecord& f);

// Why a variance search that did not converge stopped: at the iteration
// limit (MAXITER=, the gamma search's 50 unless given; its message for a
// limit below 2), or early (the outer iterations run), with the count the
// message names.
struct FrailtyStop {
    Message why;
    std::int32_t count;
};
FrailtyStop frailty_stop(const ProcContext* ctx, const FrailtyFit& fit);

// A fitted frailty model attached to the RANDOM record while it lives, so
// that the likelihood member evaluates it at points of its own (the
// Bayesian analysis of the group after the fit), with the member's work
// sized; detached at the end of its scope.
class AttachedFrailtyFit {
public:
    AttachedFrailtyFit(ProcContext* ctx, FrailtyFit& fit);
    ~AttachedFrailtyFit();
    AttachedFrailtyFit(const AttachedFrailtyFit&) = delete;
    AttachedFrailtyFit& operator=(const AttachedFrailtyFit&) = delete;

private:
    ProcContext* ctx_;
};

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
