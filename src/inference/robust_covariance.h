// The robust sandwich covariance of a fit (PROC option COVS, with
// COVS(AGGREGATE) and an ID statement by subject), and the robust score test
// of beta = 0 that rests on the same score residuals.
//
// The stage's state is the RobustCovariance record (ctx->data.robust, made
// by the set-up under COVS); its results are the fit's robustCovariance and
// the record of the robust score test on robustScoreFile. The risk-set mean file it
// reads is ctx->data.scoreRowFile (inference/risk_set_means.h).
#pragma once

#include <cstdint>

#include "common/output_rows.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct SeqFile;

struct RobustCovariance {
    // Sequential utility files of the step: the subject score rows of
    // COVS(AGGREGATE) and the same rows sorted by subject (both emptied
    // after each use), and the robust score test's one record.
    SeqFile* subjectRowFile;
    SeqFile* sortedRowFile;
    SeqFile* robustScoreFile;
    // The work area of the BY group numbered group (groupPool),
    // (p+1)(p+2)/2 + p doubles: the cross products S (or B) as a packed
    // matrix of order p, the residual sum U as row p of the packed matrix
    // of order p+1, its corner, then p reference diagonals.
    std::int32_t group;
    double* scoreWork;
    // The subject score rows written since the file was last emptied, and
    // the bytes of one: 8p residual bytes, then the ID values.
    std::int64_t subjectRows;
    std::int64_t subjectRowBytes;
    // The Seq value of the first observation of the current run whose
    // residual is not a number (0 when there is none).
    double unusableObservation;
    // The subjects that the last aggregation found, and the BY group whose
    // rows with a missing ID value the log has counted.
    std::int64_t clusters;
    std::int32_t missingIdNotedGroup;
    // The last robust covariance came from too few clusters
    // (too_few_clusters): the robust tests are missing too.
    bool degenerate;
};

struct ResidualTarget;

// A sandwich from C clusters (subjects under AGGREGATE, else observations)
// whose score residuals sum to the score, 0 at the estimates, has rank at
// most C - 1: with C not above the number of estimated parameters it is
// singular, whatever rounding leaves in it. True then, after raising the
// return code to 4 and warning 955 (once per BY group: a selection's refits
// would repeat it).
bool too_few_clusters(ProcContext* ctx, std::int64_t clusters);

// One run of the score-residual routines over the group's strata with
// events, in list order, each stratum's rows from their place on the sorted
// row file and its event-time terms from the risk-set mean file (which must
// be open and hold the group's rows at the current estimates); under
// AGGREGATE the subject rows are then summed by subject into target.S.
// False when the residuals cannot give a result (a sort that failed).
bool score_residual_run(ProcContext* ctx, const ResidualTarget& target);

// Set-up under COVS (not under EVENTCODE=): the record, whose files the
// driver's set-up opens with the step's others; AGGREGATE without ID
// variables is dropped with a note (952).
void robust_setup(ProcContext* ctx);

// The stage after a reported fit and after a selection restores a model:
// the risk-set mean file at the fit's estimates when the group has one,
// then the robust covariance under COVS.
void robust_after_fit(ProcContext* ctx, CoxFit& fit);

// The robust covariance V S V of the group's final fit into
// fit.robustCovariance: V the inverse information (fit.covariance), S the sum
// of the observations' f w^2 r r' (under AGGREGATE, of the subjects'
// (sum f w r)(sum f w r)'). Appends the OUTSCORES= observations. Returns 0.
std::int32_t tvgrobu(ProcContext* ctx, CoxFit& fit);

// The robust score test's record at beta = 0 (fit.beta must be 0): the
// risk-set mean file at beta, the sums U and B of the residuals and of
// their cross products, written to robustScoreFile; the fit's
// robustCovariance area is made. Returns 0.
std::int32_t tvggsco(ProcContext* ctx, CoxFit& fit);

// The tests of beta = 0 that the global tests table shows under COVS: the
// robust score test from robustScoreFile (degrees of freedom the pivots the
// ordered sweep takes, formed in the record's work area), and the Wald test
// with the robust covariance (covariance_wald_test). Missing when they
// cannot be computed.
ChiSquareTest robust_score_test(ProcContext* ctx, const CoxFit& fit);
ChiSquareTest robust_wald_test(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
