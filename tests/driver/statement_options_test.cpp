// Every option of the statements the option readers read, written as a user
// writes it, lands in its flag or slot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "driver/grammar/ttavrog.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

struct OptionCase {
    const char* statement;  // the option within a statement
    char kind;              // 'f' flag, 's' slot present
    int number;
};

// PROC (with BY, ID and CLASS, which write into the PROC node).
const OptionCase kProcCases[] = {
    {"proc tavro namelen=30", 's', 29},       {"proc tavro noprint", 'f', 7},        {"proc tavro nop", 'f', 7},
    {"proc tavro simple", 'f', 10},           {"proc tavro covout", 'f', 5},         {"proc tavro nosummary", 'f', 9},
    {"proc tavro multipass", 'f', 6},         {"proc tavro nosimple", 'f', 8},       {"proc tavro nos", 'f', 8},
    {"proc tavro briefsummary", 'f', 2},      {"proc tavro brief", 'f', 2},          {"proc tavro summarysummary", 'f', 2},
    {"proc tavro covm", 'f', 3},              {"proc tavro covmodel", 'f', 3},       {"proc tavro covmod", 'f', 3},
    {"proc tavro covs", 'f', 4},              {"proc tavro covsandwich", 'f', 4},    {"proc tavro covsand", 'f', 4},
    {"proc tavro covjack", 'f', 4},           {"proc tavro covs(aggregate)", 'f', 1}, {"proc tavro covs(agg)", 'f', 1},
    {"proc tavro covs(collapse)", 'f', 1},    {"proc tavro xcbminopt", 'f', 11},     {"proc tavro xcbminpage", 'f', 21},
    {"proc tavro xcbbcount=2", 's', 31},      {"proc tavro plots", 'f', 12},         {"proc tavro plot=cumhaz", 'f', 17},
    {"proc tavro alpha=0.1", 's', 35},        {"proc tavro atrisk", 'f', 22},        {"proc tavro notincore", 'f', 29},
    {"proc tavro zph", 'f', 24},              {"proc tavro ev", 'f', 28},            {"proc tavro explvar", 'f', 28},
    {"proc tavro surev", 'f', 28},            {"proc tavro pev", 'f', 28},           {"proc tavro pve", 'f', 28},
    {"proc tavro print_plotdata", 'f', 30},   {"proc tavro fast", 'f', 31},          {"proc tavro estimator=km", 's', 55},
    {"proc tavro estimator=pl", 's', 55},     {"proc tavro estimator=breslow", 's', 55}, {"proc tavro estimator=aalen", 's', 55},
    {"proc tavro tau=3", 's', 45},            {"proc tavro concordance", 'f', 36},   {"proc tavro concordance=harrell(se)", 'f', 39},
    {"proc tavro concordance=uno(testuno)", 'f', 119}, {"proc tavro concordance=uno(alpha=0.1)", 's', 44},
    {"proc tavro rocoptions(method=ipcw(cl seed=3 iter=9 alpha=0.1 testuno))", 's', 46},
    {"proc tavro rocoptions(method=nne(span=0.2 asym) auc aucdiff iauc at=1 2)", 's', 56},
    {"proc tavro plots(cl)", 'f', 13},        {"proc tavro plots(cl=eqtail)", 's', 36}, {"proc tavro plots(overlay)", 'f', 20},
    {"proc tavro plots(overlay=group)", 's', 32}, {"proc tavro plots(overlay=individual)", 's', 32},
    {"proc tavro plots(range=(1,5))", 's', 34}, {"proc tavro plots(timerange=2)", 's', 33}, {"proc tavro plots=none", 'f', 15},
    {"proc tavro plots=surv", 'f', 16},       {"proc tavro plots=s", 'f', 16},       {"proc tavro plots=mcf", 'f', 18},
    {"proc tavro plots=cmf", 'f', 18},        {"proc tavro plots=cif", 'f', 19},     {"proc tavro plots=roc(ticks)", 'f', 47},
    {"proc tavro plots=roc", 'f', 32},        {"proc tavro plots=auc", 'f', 33},     {"proc tavro plots=aucdiff", 'f', 34},
    {"proc tavro zph(scale=rank)", 's', 38},  {"proc tavro zph(global)", 'f', 25},   {"proc tavro zph(notest)", 'f', 26},
    {"proc tavro zph(noplot)", 'f', 27},      {"proc tavro zph(fit=loess)", 's', 39},
    {"proc tavro debug", 'f', 4},             {"proc tavro flow noflow print printall noprintall trace notrace details nodetails", 'f', -1},
};

const OptionCase kClassByIdCases[] = {
    {"by a", 's', 0},                         {"by a notsorted", 'f', 0},            {"id a", 's', 27},
    {"class a", 's', 2},                      {"class a / param=effect", 's', 5},    {"class a / coding=orthref", 's', 5},
    {"class a / param=polynomial", 's', 5},   {"class a / param=orthpoly", 's', 5},  {"class a / param=thermometer", 's', 5},
    {"class a / param=orthotherm", 's', 5},   {"class a / param=bathtub", 's', 5},   {"class a / param=orthbath", 's', 5},
    {"class a / param=ortheffect", 's', 5},   {"class a / order=freq", 's', 8},      {"class a / order=internal", 's', 8},
    {"class a / order=formatted", 's', 8},    {"class a / ref=last", 's', 12},       {"class a / reference=first", 's', 12},
    {"class a / descending", 's', 15},        {"class a / desc", 's', 15},           {"class a / cprefix=1", 's', 18},
    {"class a / lprefix=2", 's', 21},         {"class a / missing", 's', 24},        {"class a / truncate", 'f', 14},
    {"class a(param=ref)", 's', 3},           {"class a(order=internal)", 's', 6},   {"class a(ref=first)", 's', 9},
    {"class a(ref='x')", 's', 11},            {"class a(descending)", 's', 13},      {"class a(cprefix=1)", 's', 16},
    {"class a(lprefix=1)", 's', 19},          {"class a(missing)", 's', 22},
};

const OptionCase kModelCases[] = {
    {"model t*c(0)=x / nofit", 'f', 8},              {"model t*c(0)=x / selection=none", 's', 19},
    {"model t*c(0)=x / selection=score", 's', 19},   {"model t*c(0)=x / selection=forwards", 's', 19},
    {"model t*c(0)=x / selection=fw", 's', 19},      {"model t*c(0)=x / selection=b", 's', 19},
    {"model t*c(0)=x / selection=sw", 's', 19},      {"model t*c(0)=x / hierarchy=multipleclass", 's', 30},
    {"model t*c(0)=x / hier=sc", 's', 30},           {"model t*c(0)=x / best=3", 's', 3},
    {"model t*c(0)=x / detail", 'f', 4},             {"model t*c(0)=x / include=1", 's', 11},
    {"model t*c(0)=x / maxstep=4", 's', 13},         {"model t*c(0)=x / seq", 'f', 10},
    {"model t*c(0)=x / sle=0.1", 's', 21},           {"model t*c(0)=x / sls=0.1", 's', 22},
    {"model t*c(0)=x / stop=2", 's', 23},            {"model t*c(0)=x / sr", 'f', 11},
    {"model t*c(0)=x / start=1", 's', 24},           {"model t*c(0)=x / rl", 'f', 9},
    {"model t*c(0)=x / risklimits=both", 's', 31},   {"model t*c(0)=x / plconv=1e-5", 's', 32},
    {"model t*c(0)=x / alpha=0.1", 's', 2},          {"model t*c(0)=x / singular=1e-10", 's', 20},
    {"model t*c(0)=x / converge=1e-5", 's', 1},      {"model t*c(0)=x / convergelike=1e-5", 's', 1},
    {"model t*c(0)=x / gconv=1e-6", 's', 9},         {"model t*c(0)=x / fconv=1e-6", 's', 8},
    {"model t*c(0)=x / convergeparm=1e-3", 's', 29}, {"model t*c(0)=x / ridging=rel", 's', 17},
    {"model t*c(0)=x / ridging=n", 's', 17},         {"model t*c(0)=x / ridgeinit=0.1", 's', 16},
    {"model t*c(0)=x / halfmax=9", 's', 10},         {"model t*c(0)=x / maxit=9", 's', 14},
    {"model t*c(0)=x / ties=discrete", 's', 26},     {"model t*c(0)=x / ties=logistic", 's', 26},
    {"model t*c(0)=x / ties=exact", 's', 26},        {"model t*c(0)=x / ties=breslow", 's', 26},
    {"model t*c(0)=x / nologscale", 'f', 12},        {"model t*c(0)=x / anodev", 'f', 13},
    {"model t*c(0)=x / type1", 'f', 13},             {"model t*c(0)=x / type3(all)", 'f', 19},
    {"model t*c(0)=x / type3(none)", 'f', 20},       {"model t*c(0)=x / type3(likelihoodratio)", 'f', 16},
    {"model t*c(0)=x / nodummy", 'f', 21},           {"model t*c(0)=x / nocoding", 'f', 21},
    {"model t*c(0)=x / noshow", 'f', 21},            {"model t*c(0)=x / nodp", 'f', 21},
    {"model t*c(0)=x / failcode(cox)=2", 's', 36},   {"model t*c(0)=x / eventcode(gray(aalen))=1", 's', 37},
    {"model t*c(0)=x / entry=t0", 's', 7},           {"model t*c(0)=x / offset=o", 's', 15},
    {"model t*c(0)=x / initial=0 0", 's', 12},       {"model t*c(0)=x / rs=(1 2)", 's', 18},
    {"model t*c(0)=x / covmisspec", 'f', 3},         {"model t*c(0)=x / cm", 'f', 3},
    {"model [s, t]*c(0)=x", 's', 28},                {"model t*c(0 to 3 by 1)=x", 's', 5},
};

const OptionCase kOtherCases[] = {
    {"strata a", 's', 1},                   {"stratum a (1 2)", 's', 2},        {"strata a / missing", 'f', 1},
    {"freq f / notrunc", 'f', 1},           {"frequency f", 's', 1},             {"weight w / normalize", 'f', 1},
    {"test a / average", 'f', 2},           {"test a / averageonly", 'f', 3},    {"test a / e", 'f', 4},
    {"contrast 'c' a 1 / e", 'f', 1},       {"contrast 'c' a 1 / epsilon=1e-6", 's', 6},
    {"contrast 'c' a 1 / singular=1e-6", 's', 6}, {"contrast 'c' a 1 / est=parm", 's', 9},
    {"contrast 'c' a 1 / estimate=both", 's', 9}, {"contrast 'c' a 1 / test(score)", 'f', 5},
    {"contrast 'c' a 1 / test(all)", 'f', 7}, {"contrast 'c' a 1 / test(none)", 'f', 8},
    {"hazardratio x / cltype=wald", 's', 9}, {"hazardratio x / diff=ref", 's', 10},
    {"hazardratio x / diff=distinct", 's', 10}, {"hazardratio x / alpha=0.1", 's', 11},
    {"hazardratio x / conv=1e-5", 's', 12}, {"hazardratio x / plmaxit=9", 's', 13},
    {"hazardratio x / maxit=9", 's', 13},   {"hazardratio x / plsingular=1e-9", 's', 14},
    {"hazardratio x / unit=5", 's', 16},    {"hazardratio x / reciprocal=1", 's', 17},
    {"hazardratio x / at(a='lo' 'hi')", 's', 7},
    {"assess var=(x)", 's', -1},            {"assess proportionalhazards", 'f', 4}, {"assess ph / npath=9", 's', 2},
    {"assess ph / paths=9", 's', 2},        {"assess ph / resample", 'f', 1},     {"assess ph / bootstrap=9", 's', 3},
    {"assess ph / seed=1", 's', 4},         {"assess ph / panel", 'f', 6},       {"assess ph / printphantom", 'f', 5},
    {"random c / dist=lognormal(nthreads=2)", 's', 11}, {"random c / dist=gauss", 's', 10},
    {"random c / method=reml", 's', 4},     {"random c / s", 'f', 1},            {"random c / testr", 'f', 2},
    {"random c / noclprint", 'f', 3},       {"random c / pconv=1e-5", 's', 5},   {"random c / abspconv=1e-5", 's', 6},
    {"random c / intvar=1", 's', 7},        {"random c / theta0=1", 's', 7},     {"random c / vartype=un", 's', 2},
    {"output stdxbeta=s", 's', 3},          {"output num_left=n", 's', 4},       {"output survival=s", 's', 5},
    {"output logsurv=s", 's', 6},           {"output loglogs=s", 's', 7},        {"output resdev=s", 's', 9},
    {"output order=sorted", 's', 10},       {"output resscore=s1", 's', 11},     {"output resschoe=s1", 's', 12},
    {"output method=pl", 's', 13},          {"output method=fh", 's', 13},       {"output dfbeta=d1-d3", 's', 14},
    {"output ld=l", 's', 15},               {"output lmax=l", 's', 16},          {"output wtsch=w", 's', 17},
    {"output cif=c", 's', 18},
    {"baseline xbeta=x", 's', 3},           {"baseline stdxbeta=x", 's', 4},     {"baseline atrisk=x", 's', 5},
    {"baseline sdf=x", 's', 6},             {"baseline stdsdf=x", 's', 7},       {"baseline l=x", 's', 8},
    {"baseline u=x", 's', 9},               {"baseline logsurv=x", 's', 10},     {"baseline cloglogs=x", 's', 11},
    {"baseline cmf=x", 's', 12},            {"baseline stdmcf=x", 's', 13},      {"baseline lowermcf=x", 's', 14},
    {"baseline uppercmf=x", 's', 15},       {"baseline cumhaz=x", 's', 16},      {"baseline stdcumint=x", 'f', 9},
    {"baseline lowercumint=x", 'f', 10},    {"baseline uppercumhaz=x", 's', 19}, {"baseline / method=emp", 's', 21},
    {"baseline / transform=log", 's', 22},  {"baseline / citype=ll", 's', 22},   {"baseline lowerhpd=x", 's', 24},
    {"baseline upperhpd=x", 's', 25},       {"baseline timepoint=1 2", 's', 26}, {"baseline lowerhpdcumint=x", 'f', 12},
    {"baseline upperhpdcumhaz=x", 's', 28}, {"baseline group=g", 's', 29},       {"baseline rowid=r", 's', 30},
    {"baseline cif=c", 's', 32},            {"baseline stdcif=c", 's', 33},      {"baseline lowercif=c", 's', 34},
    {"baseline uppercif=c", 's', 35},       {"baseline normalsample=50", 's', 36}, {"baseline seed=4", 's', 37},
    {"baseline / strataid=off", 'f', 3},    {"baseline sid=on", 'f', 2},         {"baseline directadjusted(grpvar=g)", 's', 29},
    {"baseline normal_is_one", 'f', 6},     {"baseline displayevent", 'f', 7},
    {"bayes burnin=10", 's', 10},           {"bayes sample=10", 's', 12},        {"bayes thinning=2", 's', 23},
    {"bayes blksize=2", 's', 48},           {"bayes absc=-1 0 1", 's', 30},      {"bayes metro=yes", 's', 31},
    {"bayes sampling=gibbs", 's', 38},      {"bayes neval", 'f', 45},            {"bayes allchain", 'f', 46},
    {"bayes parm=(b1-b3)", 's', 22},        {"bayes testby", 'f', 50},           {"bayes sanitycheck", 'f', 1},
    {"bayes printposterior", 'f', 2},       {"bayes cprior=flat", 'f', 3},       {"bayes coef=normal(relvar)", 'f', 5},
    {"bayes betapriors=normal(relvar=3)", 's', 3}, {"bayes dprior=improper", 's', 45}, {"bayes disppriorsr=1", 'f', -2},
    {"bayes pch", 'f', 7},                  {"bayes pcbh=haz(nint=4)", 's', 13}, {"bayes piecewise=hazard(intervals=(1 2))", 's', 14},
    {"bayes piecewise=hazard(prior=improper)", 'f', 12}, {"bayes piecewise=hazard(prior=uniform)", 'f', 10},
    {"bayes piecewise=hazard(prior=gamma(relshape=2))", 's', 6}, {"bayes piecewise=hazard(prior=argamma(shape=1 iscale=1))", 's', 8},
    {"bayes piecewise=loghaz(prior=flat)", 'f', 19}, {"bayes piecewise=loghazard(prior=normal(var=2))", 's', 29},
    {"bayes cubicspline(prior=normal)", 'f', 20}, {"bayes diag=all", 'f', 23},     {"bayes d=none", 'f', 24},
    {"bayes dia=gr(n=2 alpha=0.1)", 's', 32}, {"bayes diagnostic=geweke(frac1=0.2 f2=0.4)", 's', 21},
    {"bayes diagnostics=raftery(q=0.1 r=0.01 s=0.9 eps=0.01)", 's', 19},
    {"bayes diagnostics=hw(stationary_alpha=0.1 halpha=0.1 epsilon=0.2)", 's', 26},
    {"bayes diagnostics=mcse", 'f', 47},    {"bayes stats(percent=5 95)", 's', 35}, {"bayes statistics=all", 'f', 32},
    {"bayes summaries=none", 'f', 33},      {"bayes sum=(desc cov corr)", 'f', 52}, {"bayes stats=i", 'f', 36},
    {"bayes p(unp group=type fringe)=all", 'f', 39}, {"bayes plots=none", 'f', 41}, {"bayes plot=(t a k)", 'f', 44},
};

class StatementOptionsTest : public ModuleTest {
protected:
    void check(const OptionCase* cases, std::size_t count) {
        host.beginStep("TAVRO", {});
        const GrammarDescriptor* grammar = ttavrog();
        for (std::size_t i = 0; i < count; ++i) {
            const OptionCase& c = cases[i];
            SCOPED_TRACE(c.statement);
            std::string error;
            platform::ParserHooks hooks;
            hooks.pool = host.anchor()->parsePool;
            hooks.dataSets = &host.dataSets;
            hooks.error = [&](int, int column, const std::string& text) { error = std::to_string(column) + ": " + text; };
            platform::StatementParser parser(grammar, hooks);
            StatementNode* head = nullptr;
            StatementNode** tail = &head;
            // BY, ID and CLASS write into the PROC node.
            const std::string text = c.statement;
            const bool folded = text.rfind("by ", 0) == 0 || text.rfind("id ", 0) == 0 || text.rfind("class ", 0) == 0;
            if (folded) {
                ASSERT_TRUE(parser.parse({"proc tavro", 1}, tail));
                while (*tail != nullptr) tail = &(*tail)->next;
            }
            const bool ok = parser.parse({c.statement, 2}, tail);
            if (c.number == -2) {  // a misspelt option
                EXPECT_FALSE(ok);
                continue;
            }
            ASSERT_TRUE(ok) << error;
            ASSERT_NE(head, nullptr);
            if (c.number < 0) continue;  // parses; nothing to look up
            if (c.kind == 'f') {
                EXPECT_TRUE(statement_flag(head, c.number)) << platform::statement_node_json(head);
            } else {
                const OptionSlot* slot = statement_slot(head, c.number);
                ASSERT_NE(slot, nullptr);
                EXPECT_TRUE(slot->present) << platform::statement_node_json(head);
            }
        }
        host.endStep();
    }
};

TEST_F(StatementOptionsTest, Proc) { check(kProcCases, std::size(kProcCases)); }
TEST_F(StatementOptionsTest, ClassByAndId) { check(kClassByIdCases, std::size(kClassByIdCases)); }
TEST_F(StatementOptionsTest, Model) { check(kModelCases, std::size(kModelCases)); }
TEST_F(StatementOptionsTest, OtherStatements) { check(kOtherCases, std::size(kOtherCases)); }

}  // namespace
}  // namespace tavro
