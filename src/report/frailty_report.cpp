/*
 * Prints the listing of a shared frailty fit from two records: the frailty fit supplies the
 * variance search and its tests, the group's Cox fit the fixed effects' estimates, hazard ratios
 * and covariance. Both must be complete beforehand. Global tests, Type 3 tests and the solution
 * depend on inverseReady; the estimates print without it, even after a search that did not
 * converge.
 */
#include "report/frailty_report.h"

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "frailty/frailty_driver.h"
#include "frailty/frailty_fit.h"
#include "frailty/frailty_tables.h"
#include "host/services.h"
#include "report/fit_report.h"
#include "report/inference_tables.h"

namespace tavro {

void report_frailty_fit(ProcContext* ctx, const CoxFit& model, const FrailtyFit& fit) {
    if (ctx->options.noPrint) return;
    const bool bayes = ctx->requests.bayes != nullptr;
    const FrailtyRecord* f = ctx->requests.frailty;
    if (fit.keepHistory && !fit.history.empty()) print_frailty_history(ctx, fit);
    if (fit.converged) {
        const FrailtyCriterion c = frailty_criterion(fit, *f);
        print_frailty_convergence(ctx, c.name, c.tolerance);
    } else if (!bayes) {
        // Under BAYES a search that stopped short gets no notes, because the tables they speak of
        // are not printed.
        const FrailtyStop stop = frailty_stop(ctx, fit);
        last_iteration_notes(ctx, kvtmsgs(stop.why, {MsgArg(stop.count)}));
    }
    if (bayes) return;
    print_frailty_fit_statistics(ctx, fit);
    if (fit.inverseReady) print_frailty_global_tests(ctx, fit);
    print_frailty_cov_parms(ctx, fit);
    if (fit.inverseReady && !is_empty(ctx->model.type3Tests)) print_frailty_type3(ctx, fit);
    tvgppe(ctx, model, model.covariance, 0, 0);
    if (ctx->requests.hazardRatios != nullptr) tvghazr(ctx, model);
    if (ctx->model.printCovb || ctx->model.printCorrb) tvgpcc(ctx, model.covariance, 0, 0);
    if (f->solution != 0 && fit.inverseReady) print_frailty_solution(ctx, fit);
}

}  // namespace tavro
