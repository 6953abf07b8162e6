// Every option of the statements the option readers read, written as a user
// writes it, lands in its flag or slot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "driver/grammar/ttavrog.h"
#include "generated/grammar_slots.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Parses statements one at a time, each holding one or more options in one of their spellings, and
// looks up the flag or slot that should be set in the resulting node. The tables pair the text
// with a generated flag or slot number, and one loop in the fixture walks whichever table a test
// hands it. BY, ID and CLASS are parsed behind a PROC statement and looked up in the PROC node;
// the other statements are parsed alone and looked up in their own. A lookup proves presence, not
// the stored value.
struct OptionCase {
    const char* statement;  // the option within a statement
    // Must match the namespace the number was taken from: 'f' with flag::, 's' with slot::. Both
    // sorts of number fit the same int, so the compiler cannot catch a mix-up, and the lookup
    // would ask for an entry of the wrong sort. ASSESS shows the pair side by side: a bare
    // resample is flag::assess::kResample, while bootstrap=9 is slot::assess::kResample. Any kind
    // other than 'f' is treated as a slot.
    char kind;              // 'f' flag, 's' slot present
    // Numbers belong to the statement whose node is searched, so a BAYES row takes its number from
    // the bayes namespace, but a CLASS row takes it from proc, where CLASS is stored.
    int number;             // the flag or slot, or one of the two below
};

// Tested only after the parse has succeeded, so such a row still fails when its text is refused.
// The kind is not read for it: ASSESS VAR= carries 's' and the PROC row of print and trace
// switches carries 'f', with the same effect.
constexpr int kNoLookup = -1;   // parses; nothing to look up
// Handled before the success check, since here a refusal is the expected outcome. BAYES
// disppriorsr=1 is the row that uses it, and an accepted parse makes that row fail. Its kind is
// not read either.
constexpr int kMisspelt = -2;   // a misspelt option: the parse fails

// PROC (with BY, ID and CLASS, which write into the PROC node).
const OptionCase kProcCases[] = {
    {"proc tavro namelen=30", 's', slot::proc::kNamelen},
    {"proc tavro noprint", 'f', flag::proc::kNoprint},
    {"proc tavro nop", 'f', flag::proc::kNoprint},
    {"proc tavro simple", 'f', flag::proc::kSimple},
    {"proc tavro covout", 'f', flag::proc::kCovout},
    {"proc tavro nosummary", 'f', flag::proc::kNosummary},
    {"proc tavro multipass", 'f', flag::proc::kMultipass},
    {"proc tavro nosimple", 'f', flag::proc::kNosimple},
    {"proc tavro nos", 'f', flag::proc::kNosimple},
    {"proc tavro briefsummary", 'f', flag::proc::kBriefsummary},
    {"proc tavro brief", 'f', flag::proc::kBriefsummary},
    {"proc tavro summarysummary", 'f', flag::proc::kBriefsummary},
    {"proc tavro covm", 'f', flag::proc::kCovm},
    {"proc tavro covmodel", 'f', flag::proc::kCovm},
    {"proc tavro covmod", 'f', flag::proc::kCovm},
    {"proc tavro covs", 'f', flag::proc::kCovs},
    {"proc tavro covsandwich", 'f', flag::proc::kCovs},
    {"proc tavro covsand", 'f', flag::proc::kCovs},
    {"proc tavro covjack", 'f', flag::proc::kCovs},
    {"proc tavro covs(aggregate)", 'f', flag::proc::kCovsAggregate},
    {"proc tavro covs(agg)", 'f', flag::proc::kCovsAggregate},
    {"proc tavro covs(collapse)", 'f', flag::proc::kCovsAggregate},
    {"proc tavro xcbminopt", 'f', flag::proc::kXcbminopt},
    {"proc tavro xcbminpage", 'f', flag::proc::kXcbminpage},
    {"proc tavro xcbbcount=2", 's', slot::proc::kXcbbcount},
    {"proc tavro plots", 'f', flag::proc::kPlots},
    {"proc tavro plot=cumhaz", 'f', flag::proc::kPlotsCumhaz},
    {"proc tavro alpha=0.1", 's', slot::proc::kAlpha},
    {"proc tavro atrisk", 'f', flag::proc::kAtrisk},
    {"proc tavro notincore", 'f', flag::proc::kNotincore},
    {"proc tavro zph", 'f', flag::proc::kZph},
    {"proc tavro ev", 'f', flag::proc::kEv},
    {"proc tavro explvar", 'f', flag::proc::kEv},
    {"proc tavro surev", 'f', flag::proc::kEv},
    {"proc tavro pev", 'f', flag::proc::kEv},
    {"proc tavro pve", 'f', flag::proc::kEv},
    {"proc tavro print_plotdata", 'f', flag::proc::kPrintPlotdata},
    {"proc tavro fast", 'f', flag::proc::kFast},
    {"proc tavro estimator=km", 's', slot::proc::kEstimator},
    {"proc tavro estimator=pl", 's', slot::proc::kEstimator},
    {"proc tavro estimator=breslow", 's', slot::proc::kEstimator},
    {"proc tavro estimator=aalen", 's', slot::proc::kEstimator},
    {"proc tavro tau=3", 's', slot::proc::kTau},
    {"proc tavro concordance", 'f', flag::proc::kConcordance},
    {"proc tavro concordance=harrell(se)", 'f', flag::proc::kConcordanceHarrellSe},
    {"proc tavro concordance=uno(testuno)", 'f', flag::proc::kConcordanceUnoTestuno},
    {"proc tavro concordance=uno(alpha=0.1)", 's', slot::proc::kConcordanceUnoAlpha},
    {"proc tavro rocoptions(method=ipcw(cl seed=3 iter=9 alpha=0.1 testuno))", 's', slot::proc::kRocoptionsMethod},
    {"proc tavro rocoptions(method=nne(span=0.2 asym) auc aucdiff iauc at=1 2)", 's', slot::proc::kRocoptionsAt},
    {"proc tavro plots(cl)", 'f', flag::proc::kPlotsCl},
    {"proc tavro plots(cl=eqtail)", 's', slot::proc::kPlotsCl},
    {"proc tavro plots(overlay)", 'f', flag::proc::kPlotsOverlay},
    {"proc tavro plots(overlay=group)", 's', slot::proc::kPlotsOverlay},
    {"proc tavro plots(overlay=individual)", 's', slot::proc::kPlotsOverlay},
    {"proc tavro plots(range=(1,5))", 's', slot::proc::kPlotsTimerangeMax},
    {"proc tavro plots(timerange=2)", 's', slot::proc::kPlotsTimerangeMin},
    {"proc tavro plots=none", 'f', flag::proc::kPlotsNone},
    {"proc tavro plots=surv", 'f', flag::proc::kPlotsSurvival},
    {"proc tavro plots=s", 'f', flag::proc::kPlotsSurvival},
    {"proc tavro plots=mcf", 'f', flag::proc::kPlotsMcf},
    {"proc tavro plots=cmf", 'f', flag::proc::kPlotsMcf},
    {"proc tavro plots=cif", 'f', flag::proc::kPlotsCif},
    {"proc tavro plots=roc(ticks)", 'f', flag::proc::kPlotsRocTicks},
    {"proc tavro plots=roc", 'f', flag::proc::kPlotsRoc},
    {"proc tavro plots=auc", 'f', flag::proc::kPlotsAuc},
    {"proc tavro plots=aucdiff", 'f', flag::proc::kPlotsAucdiff},
    {"proc tavro zph(scale=rank)", 's', slot::proc::kZphTransform},
    {"proc tavro zph(global)", 'f', flag::proc::kZphGlobal},
    {"proc tavro zph(notest)", 'f', flag::proc::kZphNotest},
    {"proc tavro zph(noplot)", 'f', flag::proc::kZphNoplot},
    {"proc tavro zph(fit=loess)", 's', slot::proc::kZphFit},
    {"proc tavro debug", 'f', flag::proc::kDebug},
    {"proc tavro flow noflow print printall noprintall trace notrace details nodetails", 'f', kNoLookup},
};

// CLASS options after the slash and those in parentheses behind a variable use different slots:
// param=effect sets kClassParam, while (param=ref) sets kClassParamIndices. A reference level in
// parentheses splits further, the keyword first going to kClassRefIndices and the quoted 'x' to
// kClassRefLevels. DESCENDING and MISSING are slots even though they are written without a value,
// while TRUNCATE is a flag, so the kind cannot be guessed from the spelling. The PARAM= and
// CODING= rows after the slash share one slot and check that each keyword is accepted there.
const OptionCase kClassByIdCases[] = {
    {"by a", 's', slot::proc::kBy},
    {"by a notsorted", 'f', flag::proc::kByNotsorted},
    {"id a", 's', slot::proc::kId},
    {"class a", 's', slot::proc::kClass},
    {"class a / param=effect", 's', slot::proc::kClassParam},
    {"class a / coding=orthref", 's', slot::proc::kClassParam},
    {"class a / param=polynomial", 's', slot::proc::kClassParam},
    {"class a / param=orthpoly", 's', slot::proc::kClassParam},
    {"class a / param=thermometer", 's', slot::proc::kClassParam},
    {"class a / param=orthotherm", 's', slot::proc::kClassParam},
    {"class a / param=bathtub", 's', slot::proc::kClassParam},
    {"class a / param=orthbath", 's', slot::proc::kClassParam},
    {"class a / param=ortheffect", 's', slot::proc::kClassParam},
    {"class a / order=freq", 's', slot::proc::kClassOrder},
    {"class a / order=internal", 's', slot::proc::kClassOrder},
    {"class a / order=formatted", 's', slot::proc::kClassOrder},
    {"class a / ref=last", 's', slot::proc::kClassRef},
    {"class a / reference=first", 's', slot::proc::kClassRef},
    {"class a / descending", 's', slot::proc::kClassDescending},
    {"class a / desc", 's', slot::proc::kClassDescending},
    {"class a / cprefix=1", 's', slot::proc::kClassCprefix},
    {"class a / lprefix=2", 's', slot::proc::kClassLprefix},
    {"class a / missing", 's', slot::proc::kClassMissing},
    {"class a / truncate", 'f', flag::proc::kClassTruncate},
    {"class a(param=ref)", 's', slot::proc::kClassParamIndices},
    {"class a(order=internal)", 's', slot::proc::kClassOrderIndices},
    {"class a(ref=first)", 's', slot::proc::kClassRefIndices},
    {"class a(ref='x')", 's', slot::proc::kClassRefLevels},
    {"class a(descending)", 's', slot::proc::kClassDescendingIndices},
    {"class a(cprefix=1)", 's', slot::proc::kClassCprefixIndices},
    {"class a(lprefix=1)", 's', slot::proc::kClassLprefixIndices},
    {"class a(missing)", 's', slot::proc::kClassMissingIndices},
};

// The rows before the last two share one response, t*c(0)=x, and vary what follows the slash; the
// last two test the response itself, with a start time in brackets and a censoring list using TO
// and BY. Near spellings need care: converge= and convergelike= go to kAbsfconv, but convergeparm=
// goes to kXconv. RL is a flag, whereas risklimits=both fills a slot of the same name. For the
// event code the row looks at the inner part, so failcode(cox)=2 asks for kEventcodeMethod and
// eventcode(gray(aalen))=1 for kEventcodeFg, not for the event value.
const OptionCase kModelCases[] = {
    {"model t*c(0)=x / nofit", 'f', flag::model::kNofit},
    {"model t*c(0)=x / selection=none", 's', slot::model::kSelection},
    {"model t*c(0)=x / selection=score", 's', slot::model::kSelection},
    {"model t*c(0)=x / selection=forwards", 's', slot::model::kSelection},
    {"model t*c(0)=x / selection=fw", 's', slot::model::kSelection},
    {"model t*c(0)=x / selection=b", 's', slot::model::kSelection},
    {"model t*c(0)=x / selection=sw", 's', slot::model::kSelection},
    {"model t*c(0)=x / hierarchy=multipleclass", 's', slot::model::kHierarchy},
    {"model t*c(0)=x / hier=sc", 's', slot::model::kHierarchy},
    {"model t*c(0)=x / best=3", 's', slot::model::kBest},
    {"model t*c(0)=x / detail", 'f', flag::model::kDetails},
    {"model t*c(0)=x / include=1", 's', slot::model::kInclude},
    {"model t*c(0)=x / maxstep=4", 's', slot::model::kMaxstep},
    {"model t*c(0)=x / seq", 'f', flag::model::kSequential},
    {"model t*c(0)=x / sle=0.1", 's', slot::model::kSlentry},
    {"model t*c(0)=x / sls=0.1", 's', slot::model::kSlstay},
    {"model t*c(0)=x / stop=2", 's', slot::model::kStop},
    {"model t*c(0)=x / sr", 'f', flag::model::kStopres},
    {"model t*c(0)=x / start=1", 's', slot::model::kStart},
    {"model t*c(0)=x / rl", 'f', flag::model::kRisklimits},
    {"model t*c(0)=x / risklimits=both", 's', slot::model::kRisklimits},
    {"model t*c(0)=x / plconv=1e-5", 's', slot::model::kPlconv},
    {"model t*c(0)=x / alpha=0.1", 's', slot::model::kAlpha},
    {"model t*c(0)=x / singular=1e-10", 's', slot::model::kSingular},
    {"model t*c(0)=x / converge=1e-5", 's', slot::model::kAbsfconv},
    {"model t*c(0)=x / convergelike=1e-5", 's', slot::model::kAbsfconv},
    {"model t*c(0)=x / gconv=1e-6", 's', slot::model::kGconv},
    {"model t*c(0)=x / fconv=1e-6", 's', slot::model::kFconv},
    {"model t*c(0)=x / convergeparm=1e-3", 's', slot::model::kXconv},
    {"model t*c(0)=x / ridging=rel", 's', slot::model::kRidging},
    {"model t*c(0)=x / ridging=n", 's', slot::model::kRidging},
    {"model t*c(0)=x / ridgeinit=0.1", 's', slot::model::kRidgeinit},
    {"model t*c(0)=x / halfmax=9", 's', slot::model::kHalfmax},
    {"model t*c(0)=x / maxit=9", 's', slot::model::kMaxiter},
    {"model t*c(0)=x / ties=discrete", 's', slot::model::kTies},
    {"model t*c(0)=x / ties=logistic", 's', slot::model::kTies},
    {"model t*c(0)=x / ties=exact", 's', slot::model::kTies},
    {"model t*c(0)=x / ties=breslow", 's', slot::model::kTies},
    {"model t*c(0)=x / nologscale", 'f', flag::model::kNologscale},
    {"model t*c(0)=x / anodev", 'f', flag::model::kType1},
    {"model t*c(0)=x / type1", 'f', flag::model::kType1},
    {"model t*c(0)=x / type3(all)", 'f', flag::model::kType3All},
    {"model t*c(0)=x / type3(none)", 'f', flag::model::kType3None},
    {"model t*c(0)=x / type3(likelihoodratio)", 'f', flag::model::kType3Lr},
    {"model t*c(0)=x / nodummy", 'f', flag::model::kNodummyprint},
    {"model t*c(0)=x / nocoding", 'f', flag::model::kNodummyprint},
    {"model t*c(0)=x / noshow", 'f', flag::model::kNodummyprint},
    {"model t*c(0)=x / nodp", 'f', flag::model::kNodummyprint},
    {"model t*c(0)=x / failcode(cox)=2", 's', slot::model::kEventcodeMethod},
    {"model t*c(0)=x / eventcode(gray(aalen))=1", 's', slot::model::kEventcodeFg},
    {"model t*c(0)=x / entry=t0", 's', slot::model::kEntrytime},
    {"model t*c(0)=x / offset=o", 's', slot::model::kOffset},
    {"model t*c(0)=x / initial=0 0", 's', slot::model::kInitial},
    {"model t*c(0)=x / rs=(1 2)", 's', slot::model::kRiskset},
    {"model t*c(0)=x / covmisspec", 'f', flag::model::kCovmisspecified},
    {"model t*c(0)=x / cm", 'f', flag::model::kCovmisspecified},
    {"model [s, t]*c(0)=x", 's', slot::model::kResponseStart},
    {"model t*c(0 to 3 by 1)=x", 's', slot::model::kCensorValues},
};

// Where a row writes several suboptions only one is looked up, and the rest merely have to parse:
// sum=(desc cov corr) checks kStatsCov, and dia=gr(n=2 alpha=0.1) checks the alpha slot. In
// BASELINE, stdcumint=x, lowercumint=x and lowerhpdcumint=x are looked up as flags, while
// cumhaz=x, uppercumhaz=x and upperhpdcumhaz=x are looked up as slots, though each is written with
// a name. RANDOM's lognormal(nthreads=2) lands in kDistGaussNthreads, and CONTRAST's singular=
// lands in kEpsilon.
const OptionCase kOtherCases[] = {
    {"strata a", 's', slot::strata::kVariables},
    {"stratum a (1 2)", 's', slot::strata::kCutPoints},
    {"strata a / missing", 'f', flag::strata::kMissing},
    {"freq f / notrunc", 'f', flag::freq::kNotruncate},
    {"frequency f", 's', slot::freq::kVariable},
    {"weight w / normalize", 'f', flag::weight::kNormalize},
    {"test a / average", 'f', flag::test::kAverage},
    {"test a / averageonly", 'f', flag::test::kAverageonly},
    {"test a / e", 'f', flag::test::kE},
    {"contrast 'c' a 1 / e", 'f', flag::contrast::kE},
    {"contrast 'c' a 1 / epsilon=1e-6", 's', slot::contrast::kEpsilon},
    {"contrast 'c' a 1 / singular=1e-6", 's', slot::contrast::kEpsilon},
    {"contrast 'c' a 1 / est=parm", 's', slot::contrast::kEstimate},
    {"contrast 'c' a 1 / estimate=both", 's', slot::contrast::kEstimate},
    {"contrast 'c' a 1 / test(score)", 'f', flag::contrast::kTestScore},
    {"contrast 'c' a 1 / test(all)", 'f', flag::contrast::kTestAll},
    {"contrast 'c' a 1 / test(none)", 'f', flag::contrast::kTestNone},
    {"hazardratio x / cltype=wald", 's', slot::hazardratio::kCl},
    {"hazardratio x / diff=ref", 's', slot::hazardratio::kDiff},
    {"hazardratio x / diff=distinct", 's', slot::hazardratio::kDiff},
    {"hazardratio x / alpha=0.1", 's', slot::hazardratio::kAlpha},
    {"hazardratio x / conv=1e-5", 's', slot::hazardratio::kPlconv},
    {"hazardratio x / plmaxit=9", 's', slot::hazardratio::kPlmaxiter},
    {"hazardratio x / maxit=9", 's', slot::hazardratio::kPlmaxiter},
    {"hazardratio x / plsingular=1e-9", 's', slot::hazardratio::kPlsingular},
    {"hazardratio x / unit=5", 's', slot::hazardratio::kUnits},
    {"hazardratio x / reciprocal=1", 's', slot::hazardratio::kReciprocal},
    {"hazardratio x / at(a='lo' 'hi')", 's', slot::hazardratio::kAtLevels},
    {"assess var=(x)", 's', kNoLookup},
    {"assess proportionalhazards", 'f', flag::assess::kPh},
    {"assess ph / npath=9", 's', slot::assess::kNpaths},
    {"assess ph / paths=9", 's', slot::assess::kNpaths},
    {"assess ph / resample", 'f', flag::assess::kResample},
    {"assess ph / bootstrap=9", 's', slot::assess::kResample},
    {"assess ph / seed=1", 's', slot::assess::kSeed},
    {"assess ph / panel", 'f', flag::assess::kCrpanel},
    {"assess ph / printphantom", 'f', flag::assess::kPrintphantom},
    {"random c / dist=lognormal(nthreads=2)", 's', slot::random::kDistGaussNthreads},
    {"random c / dist=gauss", 's', slot::random::kDist},
    {"random c / method=reml", 's', slot::random::kMethod},
    {"random c / s", 'f', flag::random::kSolution},
    {"random c / testr", 'f', flag::random::kTestr},
    {"random c / noclprint", 'f', flag::random::kNoclprint},
    {"random c / pconv=1e-5", 's', slot::random::kPconv},
    {"random c / abspconv=1e-5", 's', slot::random::kAbspconv},
    {"random c / intvar=1", 's', slot::random::kInitialvariance},
    {"random c / theta0=1", 's', slot::random::kInitialvariance},
    {"random c / vartype=un", 's', slot::random::kVartype},
    {"output stdxbeta=s", 's', slot::output::kStdxbeta},
    {"output num_left=n", 's', slot::output::kAtrisk},
    {"output survival=s", 's', slot::output::kSurvival},
    {"output logsurv=s", 's', slot::output::kLogsurv},
    {"output loglogs=s", 's', slot::output::kLoglogs},
    {"output resdev=s", 's', slot::output::kResdev},
    {"output order=sorted", 's', slot::output::kOrder},
    {"output resscore=s1", 's', slot::output::kRessco},
    {"output resschoe=s1", 's', slot::output::kRessch},
    {"output method=pl", 's', slot::output::kMethod},
    {"output method=fh", 's', slot::output::kMethod},
    {"output dfbeta=d1-d3", 's', slot::output::kDfbeta},
    {"output ld=l", 's', slot::output::kLd},
    {"output lmax=l", 's', slot::output::kLmax},
    {"output wtsch=w", 's', slot::output::kWtressch},
    {"output cif=c", 's', slot::output::kCif},
    {"baseline xbeta=x", 's', slot::baseline::kXbeta},
    {"baseline stdxbeta=x", 's', slot::baseline::kStdxbeta},
    {"baseline atrisk=x", 's', slot::baseline::kAtrisk},
    {"baseline sdf=x", 's', slot::baseline::kSurvival},
    {"baseline stdsdf=x", 's', slot::baseline::kStderr},
    {"baseline l=x", 's', slot::baseline::kLower},
    {"baseline u=x", 's', slot::baseline::kUpper},
    {"baseline logsurv=x", 's', slot::baseline::kLogsurv},
    {"baseline cloglogs=x", 's', slot::baseline::kLoglogs},
    {"baseline cmf=x", 's', slot::baseline::kMcf},
    {"baseline stdmcf=x", 's', slot::baseline::kStdmcf},
    {"baseline lowermcf=x", 's', slot::baseline::kLowermcf},
    {"baseline uppercmf=x", 's', slot::baseline::kUppermcf},
    {"baseline cumhaz=x", 's', slot::baseline::kCumhaz},
    {"baseline stdcumint=x", 'f', flag::baseline::kStdcumint},
    {"baseline lowercumint=x", 'f', flag::baseline::kLowercumint},
    {"baseline uppercumhaz=x", 's', slot::baseline::kUppercumhaz},
    {"baseline / method=emp", 's', slot::baseline::kMethod},
    {"baseline / transform=log", 's', slot::baseline::kCltype},
    {"baseline / citype=ll", 's', slot::baseline::kCltype},
    {"baseline lowerhpd=x", 's', slot::baseline::kLowerhpd},
    {"baseline upperhpd=x", 's', slot::baseline::kUpperhpd},
    {"baseline timepoint=1 2", 's', slot::baseline::kTimelist},
    {"baseline lowerhpdcumint=x", 'f', flag::baseline::kLowerhpdcumint},
    {"baseline upperhpdcumhaz=x", 's', slot::baseline::kUpperhpdcumhaz},
    {"baseline group=g", 's', slot::baseline::kGroup},
    {"baseline rowid=r", 's', slot::baseline::kId},
    {"baseline cif=c", 's', slot::baseline::kCif},
    {"baseline stdcif=c", 's', slot::baseline::kStdcif},
    {"baseline lowercif=c", 's', slot::baseline::kLowercif},
    {"baseline uppercif=c", 's', slot::baseline::kUppercif},
    {"baseline normalsample=50", 's', slot::baseline::kNormalsample},
    {"baseline seed=4", 's', slot::baseline::kSeed},
    {"baseline / strataid=off", 'f', flag::baseline::kStrataidOff},
    {"baseline sid=on", 'f', flag::baseline::kStrataidOn},
    {"baseline directadjusted(grpvar=g)", 's', slot::baseline::kDiradjVar},
    {"baseline normal_is_one", 'f', flag::baseline::kNormalIsOne},
    {"baseline displayevent", 'f', flag::baseline::kDisplayevent},
    {"bayes burnin=10", 's', slot::bayes::kNbi},
    {"bayes sample=10", 's', slot::bayes::kNmc},
    {"bayes thinning=2", 's', slot::bayes::kThin},
    {"bayes blksize=2", 's', slot::bayes::kBlocksize},
    {"bayes absc=-1 0 1", 's', slot::bayes::kAbscissa},
    {"bayes metro=yes", 's', slot::bayes::kMetropolis},
    {"bayes sampling=gibbs", 's', slot::bayes::kSampling},
    {"bayes neval", 'f', flag::bayes::kNeval},
    {"bayes allchain", 'f', flag::bayes::kAllchains},
    {"bayes parm=(b1-b3)", 's', slot::bayes::kParms},
    {"bayes testby", 'f', flag::bayes::kTestby},
    {"bayes sanitycheck", 'f', flag::bayes::kSanitycheck},
    {"bayes printposterior", 'f', flag::bayes::kPrintposterior},
    {"bayes cprior=flat", 'f', flag::bayes::kCoeffpriorUniform},
    {"bayes coef=normal(relvar)", 'f', flag::bayes::kCoeffpriorNormalRelvar},
    {"bayes betapriors=normal(relvar=3)", 's', slot::bayes::kCoeffpriorNormalRelvar},
    {"bayes dprior=improper", 's', slot::bayes::kDispersionprior},
    {"bayes disppriorsr=1", 'f', kMisspelt},
    {"bayes pch", 'f', flag::bayes::kPiecewise},
    {"bayes pcbh=haz(nint=4)", 's', slot::bayes::kPiecewiseHazardN},
    {"bayes piecewise=hazard(intervals=(1 2))", 's', slot::bayes::kPiecewiseHazardIntervals},
    {"bayes piecewise=hazard(prior=improper)", 'f', flag::bayes::kPiecewiseHazardPriorImproper},
    {"bayes piecewise=hazard(prior=uniform)", 'f', flag::bayes::kPiecewiseHazardPriorUniform},
    {"bayes piecewise=hazard(prior=gamma(relshape=2))", 's', slot::bayes::kPiecewiseHazardPriorGammaRelshape},
    {"bayes piecewise=hazard(prior=argamma(shape=1 iscale=1))", 's', slot::bayes::kPiecewiseHazardPriorArgammaIscale},
    {"bayes piecewise=loghaz(prior=flat)", 'f', flag::bayes::kPiecewiseLoghazardPriorUniform},
    {"bayes piecewise=loghazard(prior=normal(var=2))", 's', slot::bayes::kPiecewiseLoghazardPriorNormalVar},
    {"bayes cubicspline(prior=normal)", 'f', flag::bayes::kSplinePriorNormal},
    {"bayes diag=all", 'f', flag::bayes::kDiagnosticsAll},
    {"bayes d=none", 'f', flag::bayes::kDiagnosticsNone},
    {"bayes dia=gr(n=2 alpha=0.1)", 's', slot::bayes::kDiagnosticsGelmanAlpha},
    {"bayes diagnostic=geweke(frac1=0.2 f2=0.4)", 's', slot::bayes::kDiagnosticsGewekeFraction2},
    {"bayes diagnostics=raftery(q=0.1 r=0.01 s=0.9 eps=0.01)", 's', slot::bayes::kDiagnosticsRafteryEpsilon},
    {"bayes diagnostics=hw(stationary_alpha=0.1 halpha=0.1 epsilon=0.2)", 's', slot::bayes::kDiagnosticsHeidelbergerEpsilon},
    {"bayes diagnostics=mcse", 'f', flag::bayes::kDiagnosticsMcerror},
    {"bayes stats(percent=5 95)", 's', slot::bayes::kStatsPercent},
    {"bayes statistics=all", 'f', flag::bayes::kStatsAll},
    {"bayes summaries=none", 'f', flag::bayes::kStatsNone},
    {"bayes sum=(desc cov corr)", 'f', flag::bayes::kStatsCov},
    {"bayes stats=i", 'f', flag::bayes::kStatsIntervals},
    {"bayes p(unp group=type fringe)=all", 'f', flag::bayes::kPlotsGroupbyType},
    {"bayes plots=none", 'f', flag::bayes::kPlotsNone},
    {"bayes plot=(t a k)", 'f', flag::bayes::kPlotsDensity},
};

class StatementOptionsTest : public ModuleTest {
protected:
    // For each row it builds a fresh parser and an empty node list, parses the text, then asks
    // head for the flag or slot. A failed EXPECT lets the loop go on to the next row; a failed
    // ASSERT returns from check, so the rows after it are not tried. The count is an argument
    // because the table arrives as a plain pointer and has lost its length.
    void check(const OptionCase* cases, std::size_t count) {
        // One step serves the whole table. It is begun before the loop because every row takes its
        // parse pool from the host's anchor, and ended when the last row is done.
        host.beginStep("TAVRO", {});
        const GrammarDescriptor* grammar = ttavrog();
        for (std::size_t i = 0; i < count; ++i) {
            const OptionCase& c = cases[i];
            SCOPED_TRACE(c.statement);
            // Declared ahead of the hooks and the parser because the error hook writes to it by
            // reference. It is new for each row, so a message from one statement cannot turn up in
            // another's failure.
            std::string error;
            platform::ParserHooks hooks;
            hooks.pool = host.anchor()->parsePool;
            hooks.dataSets = &host.dataSets;
            // Keeps the column and the message and ignores the hook's first argument. Each call
            // overwrites the string, so after several reports the last one stays. An error at
            // column 12 is kept as "12: " followed by its text.
            hooks.error = [&](int, int column, const std::string& text) { error = std::to_string(column) + ": " + text; };
            platform::StatementParser parser(grammar, hooks);
            StatementNode* head = nullptr;
            StatementNode** tail = &head;
            // BY, ID and CLASS write into the PROC node.
            const std::string text = c.statement;
            // rfind with a start position of 0 can match only at the beginning, so this is a
            // starts-with test. It is case-sensitive and includes the blank: a new row must write
            // the name in lower case followed by a blank, or it is parsed without its PROC node.
            const bool folded = text.rfind("by ", 0) == 0 || text.rfind("id ", 0) == 0 || text.rfind("class ", 0) == 0;
            if (folded) {
                // The PROC node has to come first in the list, and head stays on it, which is why
                // a row such as "class a / desc" is looked up through head with a proc number. The
                // loop below moves tail past whatever nodes PROC produced to the empty next link,
                // so the second parse does not start again at head.
                ASSERT_TRUE(parser.parse({"proc tavro", 1}, tail));
                while (*tail != nullptr) tail = &(*tail)->next;
            }
            // One parser reads both statements of a BY, ID or CLASS row, so it has already taken
            // PROC when this text arrives. The result is kept rather than asserted at once,
            // because for a kMisspelt row false is the right answer.
            const bool ok = parser.parse({c.statement, 2}, tail);
            if (c.number == kMisspelt) {
                EXPECT_FALSE(ok);
                continue;
            }
            // Ends the table at the first refused row, printing the column and text caught by the
            // hook, since the lookups below need a parsed node.
            ASSERT_TRUE(ok) << error;
            ASSERT_NE(head, nullptr);
            if (c.number == kNoLookup) continue;
            if (c.kind == 'f') {
                // A value written after an equals sign can still be a flag: plots=surv has an
                // entry of its own, kPlotsSurvival, instead of a keyword stored in a slot. On
                // failure the node is printed as JSON to show what the parse did set.
                EXPECT_TRUE(statement_flag(head, c.number)) << platform::statement_node_json(head);
            } else {
                const OptionSlot* slot = statement_slot(head, c.number);
                ASSERT_NE(slot, nullptr);
                // Having a slot is not enough: present tells whether the statement filled it. The
                // value is not compared, so maxit=9 would pass even if another number were stored.
                EXPECT_TRUE(slot->present) << platform::statement_node_json(head);
            }
        }
        host.endStep();
    }
};

// Abbreviations are covered along with full names, and a prefix may be shared: nos means NOSIMPLE
// although NOSUMMARY starts the same way. One flag can have several names, as ev, explvar, surev,
// pev and pve all set kEv. A time range is looked up by its upper end when written as (1,5) and by
// its lower end when written as the single value 2. The last row puts nine switches into one
// statement and asks only that they parse.
TEST_F(StatementOptionsTest, Proc) { check(kProcCases, std::size(kProcCases)); }
// Every row of this table starts with by, id or class, so all of them take the folded branch
// behind a bare PROC statement. Rows for other statements belong in the other tables, whose
// numbers match the node that head then points to.
TEST_F(StatementOptionsTest, ClassByAndId) { check(kClassByIdCases, std::size(kClassByIdCases)); }
TEST_F(StatementOptionsTest, Model) { check(kModelCases, std::size(kModelCases)); }
// The table mixes eleven statements, so the node behind head changes its type from row to row, and
// a new row needs the namespace of its own statement. It also holds the one row that must be
// refused.
TEST_F(StatementOptionsTest, OtherStatements) { check(kOtherCases, std::size(kOtherCases)); }

}  // namespace
}  // namespace tavro
