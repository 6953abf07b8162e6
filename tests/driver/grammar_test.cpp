// The generated parse tables and the statements they parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "driver/grammar/grammar_tables.h"
#include "driver/grammar/ttavrog.h"
#include "generated/grammar_slots.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;
namespace g = grammar;

// FIRST and FOLLOW recomputed from the production tables alone.
struct Sets {
    // Both vectors and nullable are indexed by the symbol number less kFirstNonterminal, so
    // nonterminals count from 0. The sets hold terminal numbers, which count from 1.
    std::vector<std::set<int>> first, follow;
    std::vector<bool> nullable;
};

// The cell at prdndx[p] holds the length of the right-hand side and the symbols follow it, so
// counting down restores the reading order: the cells 3, C, B, A give A B C. A length of 0 gives
// an empty vector.
std::vector<int> rhs_of(int p) {
    const int at = g::prdndx[p];
    std::vector<int> out;
    for (int i = g::prdlst[at]; i >= 1; --i) out.push_back(g::prdlst[at + i]);  // stored last first
    return out;
}

// Adds to out the terminals that can begin the part of rhs from position from on, and returns true
// if that whole part can be empty. The set is not cleared first. A position past the end adds
// nothing and returns true, which is what the FOLLOW pass needs for a symbol standing last.
bool first_of(const Sets& s, const std::vector<int>& rhs, std::size_t from, std::set<int>* out) {
    for (std::size_t i = from; i < rhs.size(); ++i) {
        const int sym = rhs[i];
        // Action symbols read no input, so they neither begin a phrase nor keep it from being
        // empty.
        if (sym >= kActionBase) continue;
        if (sym < kFirstNonterminal) {
            out->insert(sym);
            return false;
        }
        const auto n = static_cast<std::size_t>(sym - kFirstNonterminal);
        out->insert(s.first[n].begin(), s.first[n].end());
        // The scan goes on to the next symbol only while the ones before it can vanish.
        if (!s.nullable[n]) return false;
    }
    return true;
}

// Repeats two passes until nothing changes. FIRST and nullable must be finished before FOLLOW
// starts, because that pass reads both. The sets only grow and the symbols are finite in number,
// so both loops end.
Sets compute_sets() {
    Sets s;
    const auto n = static_cast<std::size_t>(g::sizes.nonterminals);
    s.first.assign(n, {});
    s.follow.assign(n, {});
    s.nullable.assign(n, false);
    for (bool changed = true; changed;) {
        changed = false;
        for (int p = 0; p < g::sizes.productions; ++p) {
            // Collected in a set of its own, because a left-recursive production would otherwise
            // insert the target into itself while walking it.
            std::set<int> f;
            const bool eps = first_of(s, rhs_of(p), 0, &f);
            auto& target = s.first[g::lhstbl[p]];
            const auto before = target.size();
            target.insert(f.begin(), f.end());
            changed = changed || target.size() != before;
            // A nonterminal turns nullable once and stays so; the chained assignment also asks for
            // another round, since productions already passed may depend on it.
            if (eps && !s.nullable[g::lhstbl[p]]) s.nullable[g::lhstbl[p]] = changed = true;
        }
    }
    // For each nonterminal in a right-hand side, FOLLOW gains whatever can begin the rest. If the
    // rest can be empty, it also gains the FOLLOW of the left-hand side. With A = B C and C
    // nullable, FOLLOW(B) takes in FIRST(C) and FOLLOW(A).
    for (bool changed = true; changed;) {
        changed = false;
        for (int p = 0; p < g::sizes.productions; ++p) {
            const auto rhs = rhs_of(p);
            for (std::size_t i = 0; i < rhs.size(); ++i) {
                if (rhs[i] < kFirstNonterminal || rhs[i] >= kActionBase) continue;
                std::set<int> f;
                const bool eps = first_of(s, rhs, i + 1, &f);
                auto& target = s.follow[static_cast<std::size_t>(rhs[i] - kFirstNonterminal)];
                const auto before = target.size();
                target.insert(f.begin(), f.end());
                if (eps) target.insert(s.follow[g::lhstbl[p]].begin(), s.follow[g::lhstbl[p]].end());
                changed = changed || target.size() != before;
            }
        }
    }
    return s;
}

// Checks the prediction table in both directions against the recomputed sets. An entry is a
// production number plus one, and its sign gives the reason: 5 selects production 4 because the
// terminal can begin it, -5 selects production 4 because it can be empty and the terminal may
// follow.
TEST(GrammarTables, EveryPredictionNamesAProductionOfItsRowForTheRightReason) {
    const Sets s = compute_sets();
    int entries = 0;
    for (int n = 0; n < g::sizes.nonterminals; ++n) {
        for (int t = 1; t <= kTerminalCount; ++t) {
            // The rows overlap in a single array, so a cell reached from one row may lie outside
            // the array, be empty (0) or belong to another nonterminal. The left-hand side of the
            // production named there tells whose entry it is.
            const int at = g::prsndx[n] + t;
            if (at < 0 || at >= g::sizes.predictionLength || g::prslst[at] == 0) continue;
            const int e = g::prslst[at];
            const int p = std::abs(e) - 1;
            if (g::lhstbl[p] != n) continue;  // another row's entry
            ++entries;
            std::set<int> f;
            const bool eps = first_of(s, rhs_of(p), 0, &f);
            if (e > 0) {
                EXPECT_TRUE(f.count(t)) << g::nonterminalNames[n] << " terminal " << t;
            } else {
                EXPECT_TRUE(eps) << g::nonterminalNames[n];
                EXPECT_TRUE(s.follow[static_cast<std::size_t>(n)].count(t)) << g::nonterminalNames[n] << " terminal " << t;
                // A terminal that can begin the production must be entered with a positive sign,
                // even where the production can also be empty.
                EXPECT_FALSE(f.count(t));
            }
        }
    }
    // Guards against a loop that skips nearly all cells and so passes without checking much.
    EXPECT_GT(entries, 1000);
    // And every FIRST terminal of a production is predicted by it.
    for (int p = 0; p < g::sizes.productions; ++p) {
        std::set<int> f;
        first_of(s, rhs_of(p), 0, &f);
        for (int t : f) {
            // One cell can name one production only, so this also fails if two productions of the
            // same nonterminal can begin with the same terminal.
            const int at = g::prsndx[g::lhstbl[p]] + t;
            ASSERT_TRUE(at >= 0 && at < g::sizes.predictionLength);
            EXPECT_EQ(std::abs(g::prslst[at]) - 1, p);
        }
    }
}

// The keyword texts lie end to end in symtbl, each as a length byte and its characters. Terminals
// count from 1 but the arrays from 0, hence the shifts by one throughout.
TEST(GrammarTables, KeywordTextsAndCosts) {
    for (int k = 0; k + 1 < kTerminalCount; ++k) {
        // The next text begins right after this one: a seven-letter keyword such as MISSING
        // starting at 100 would put its successor at 108.
        EXPECT_EQ(g::symndx[k + 1], g::symndx[k] + g::symtbl[g::symndx[k]] + 1) << k;
        EXPECT_EQ(g::symmap[k], k + 1);
    }
    // The last text has no successor to compare with, so its end is checked against the size of
    // the whole table.
    const int last = kTerminalCount - 1;
    EXPECT_EQ(g::symndx[last] + g::symtbl[g::symndx[last]] + 1, 8130);
    EXPECT_EQ(g::sizes.symbolBytes, 8130);
    // Keywords 20 to 1098 stand in ascending byte order.
    auto text = [](int t) {
        // The length byte bounds the text, as no terminator is stored between keywords.
        return std::string(reinterpret_cast<const char*>(g::symtbl + g::symndx[t - 1] + 1), g::symtbl[g::symndx[t - 1]]);
    };
    // Begins at 21 so that the first pair is 20 and 21, and leaves out the last terminal: its text
    // is $$$, which sorts before any letter.
    for (int t = 21; t < kTerminalCount; ++t) EXPECT_LT(text(t - 1), text(t));
    EXPECT_EQ(text(575), "MISSING");
    EXPECT_EQ(text(kTerminalCount), "$$$");

    // inscost holds the terminals first and the nonterminals after them. Inserting a nonterminal
    // costs the sum over the terminals that instbl lists for it, with the count in the first cell:
    // a list of two terminals costing 3 and 4 must give 7. Nonterminal 0 is left out because its
    // cost is the fixed 127 checked below.
    for (int n = 1; n < g::sizes.nonterminals; ++n) {
        const int at = g::insndx[n];
        int sum = 0;
        for (int i = 1; i <= g::instbl[at]; ++i) sum += g::inscost[g::instbl[at + i] - 1];
        EXPECT_EQ(g::inscost[kTerminalCount + n], sum) << g::nonterminalNames[n];
    }
    EXPECT_EQ(g::inscost[kTerminalCount], 127);
    EXPECT_EQ(g::delcost[kTokNAMEX - 1], 50);
    EXPECT_EQ(g::delcost[kTerminalCount - 1], 127);
}

// Runs statements through the parser without the rest of the procedure. The nodes come back as
// JSON, so a test can compare them after the step has ended.
class ParserTest : public ModuleTest {
protected:
    // ok is true only if each statement was accepted. Each error reads line:column, a space and
    // the message.
    struct Parsed {
        bool ok;
        std::vector<nlohmann::json> nodes;
        std::vector<std::string> errors;
    };

    Parsed parse(const std::vector<std::string>& statements) {
        Parsed out;
        // The step is begun before the hooks are filled, as they take the parse pool from the
        // host's anchor.
        host.beginStep("TAVRO", {});
        const GrammarDescriptor* grammar = ttavrog();
        platform::ParserHooks hooks;
        hooks.pool = host.anchor()->parsePool;
        hooks.dataSets = &host.dataSets;
        hooks.error = [&](int line, int column, const std::string& text) {
            out.errors.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + text);
        };
        hooks.program = [&](const platform::SourceStatement& s) { programs.push_back(s.text); };
        platform::StatementParser parser(grammar, hooks);
        StatementNode* head = nullptr;
        // tail is the address of the link that the next node goes into. Walking it to the end
        // after each statement works whether the statement added no node, one or several.
        StatementNode** tail = &head;
        out.ok = true;
        int line = 1;
        for (const std::string& s : statements) {
            // The call stands to the left of the && so that the remaining statements are still
            // parsed after one has failed.
            out.ok = parser.parse({s, line++}, tail) && out.ok;
            while (*tail != nullptr) tail = &(*tail)->next;
        }
        for (StatementNode* n = head; n != nullptr; n = n->next) {
            // The nodes are turned into JSON while the step is still open, because the parser was
            // given the step's parse pool to work with.
            out.nodes.push_back(nlohmann::json::parse(platform::statement_node_json(n)));
        }
        host.endStep();
        return out;
    }

    // Texts handed to the program hook, in source order. parse() adds to them without clearing;
    // each test starts empty because it gets a new fixture object.
    std::vector<std::string> programs;
};

// The node keeps the statement word as it was written, in upper case, and does not swap an alias
// for the main name.
TEST_F(ParserTest, StatementWordsAndAliases) {
    struct Case {
        const char* statement;
        const char* word;
    };
    const Case cases[] = {
        {"cresid", "CRESID"},
        {"cumulativeresiduals var=(x)", "CUMULATIVERESIDUALS"},
        {"assessment ph", "ASSESSMENT"},
        {"stratum g", "STRATUM"},
        {"marker x", "MARKER"},
        {"frequency f", "FREQUENCY"},
        {"hazardratios 'a' x", "HAZARDRATIOS"},
        {"itemstore out=s", "ITEMSTORE"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse({c.statement});
        ASSERT_TRUE(p.ok) << c.statement << (p.errors.empty() ? "" : p.errors[0]);
        ASSERT_EQ(p.nodes.size(), 1u) << c.statement;
        EXPECT_EQ(p.nodes[0]["word"], c.word);
    }
}

// Each case parses a few statements and looks at one node of the result. The names from
// grammar_slots.h supply the expected numbers, so a constant that no longer fits the parse tables
// fails here.
TEST_F(ParserTest, OptionsReachTheirFlagsAndSlots) {
    namespace ps = slot::proc;
    namespace pf = flag::proc;
    namespace ms = slot::model;
    namespace mf = flag::model;
    namespace ss = slot::strata;
    namespace sf = flag::strata;
    namespace ts = slot::test;
    namespace tf = flag::test;
    namespace cs = slot::contrast;
    namespace cf = flag::contrast;
    namespace hs = slot::hazardratio;
    namespace hf = flag::hazardratio;
    namespace as = slot::assess;
    namespace af = flag::assess;
    namespace os = slot::output;
    namespace bas = slot::baseline;
    namespace baf = flag::baseline;
    namespace bys = slot::bayes;
    namespace byf = flag::bayes;
    namespace rs = slot::random;
    namespace rf = flag::random;
    // The JSON shows which kind of content the slot has: value for a single number, numbers, text,
    // texts or variables. A variable's number is 0 in these cases, as no data set is named; its
    // mark is 1 after DESCENDING in a BY statement.
    struct Slot {
        int number;
        const char* json;  // what the node's dump holds for the slot
    };
    struct Case {
        std::vector<std::string> statements;
        // Position in the node list. It stays 0 even for BY, ID and CLASS after PROC, because
        // those write into the PROC node.
        int node;
        std::vector<int> flags;  // all the node's flags, ascending; empty: not checked
        // Only the slots listed are compared, so a case does not notice others that the node also
        // holds.
        std::vector<Slot> slots;
    };
    // Some lists hold running ends, counted from 1. In the CONTRAST case, a 1 -1, b 1 gives the
    // values 1, -1, 1; value ends 2 and 3 say that a owns the first two and b the third, and row
    // ends 1 and 2 put each effect in its own row. CLASS options repeat per variable: options
    // after a b give entries for 1 and 2, those after c for 3. The date '01jan1961'd is 366, since
    // days count from 1 January 1960 and that year was a leap year.
    const Case cases[] = {
        {{"proc tavro noprint simple covout nosummary multipass"}, 0,
         {pf::kCovout, pf::kMultipass, pf::kNoprint, pf::kNosummary, pf::kSimple},
         {}},
        {{"proc tavro nop brief covm covs(aggregate) atrisk zph ev fast"}, 0,
         {pf::kCovsAggregate, pf::kBriefsummary, pf::kCovm, pf::kCovs, pf::kNoprint, pf::kAtrisk, pf::kZph,
          pf::kEv, pf::kFast},
         {}},
        {{"proc tavro alpha=0.1 namelen=40 xcbbcount=3 tau=5"}, 0,
         {},
         {{ps::kAlpha, R"({"value":0.1})"},
          {ps::kNamelen, R"({"value":40.0})"},
          {ps::kXcbbcount, R"({"value":3.0})"},
          {ps::kTau, R"({"value":5.0})"}}},
        {{"proc tavro estimator=nelson"}, 0,
         {},
         {{ps::kEstimator, R"({"value":1.0})"}}},
        {{"proc tavro plots(cl=hpd overlay=bystratum timerange=(2, 30))=(survival cumhaz cif)"}, 0,
         {pf::kPlots, pf::kPlotsCl, pf::kPlotsSurvival, pf::kPlotsCumhaz, pf::kPlotsCif, pf::kPlotsOverlay},
         {{ps::kPlotsCl, R"({"value":2.0})"},
          {ps::kPlotsOverlay, R"({"value":2.0})"},
          {ps::kPlotsTimerangeMin, R"({"value":2.0})"},
          {ps::kPlotsTimerangeMax, R"({"value":30.0})"}}},
        {{"proc tavro plots=none"}, 0,
         {pf::kPlots, pf::kPlotsNone},
         {}},
        {{"proc tavro zph(transform=log fit=none global notest)"}, 0,
         {pf::kZph, pf::kZphGlobal, pf::kZphNotest},
         {{ps::kZphTransform, R"({"value":4.0})"},
          {ps::kZphFit, R"({"value":3.0})"}}},
        {{"proc tavro concordance=uno(seed=7 iter=50 se diff)"}, 0,
         {pf::kConcordanceUnoDiff, pf::kConcordance, pf::kConcordanceUno, pf::kConcordanceUnoSe},
         {{ps::kConcordanceUnoSeed, R"({"value":7.0})"},
          {ps::kConcordanceUnoIter, R"({"value":50.0})"}}},
        {{"proc tavro", "by g1 h2 notsorted"}, 0,
         {pf::kByNotsorted},
         {{ps::kBy, R"({"variables":[{"name":"g1","number":0,"mark":0},{"name":"h2","number":0,"mark":0}]})"}}},
        {{"proc tavro", "by descending g"}, 0,
         {},
         {{ps::kBy, R"({"variables":[{"name":"g","number":0,"mark":1}]})"}}},
        {{"proc tavro", "id a1-a3"}, 0,
         {},
         {{ps::kId, R"({"variables":[{"name":"a1","number":0,"mark":0},{"name":"a2","number":0,"mark":0},{"name":"a3","number":0,"mark":0}]})"}}},
        {{"proc tavro", "class trt sex / param=glm order=data ref=first truncate=8 missing"}, 0,
         {pf::kClassTruncate},
         {{ps::kClassParam, R"({"numbers":[-6.0]})"},
          {ps::kClassOrder, R"({"numbers":[-1.0]})"},
          {ps::kClassRef, R"({"numbers":[-1.0]})"},
          {ps::kClassTruncate, R"({"value":8.0})"},
          {ps::kClassMissing, R"({"value":1.0})"}}},
        {{"proc tavro", "class a b(param=glm ref='x') c(order=data desc cprefix=2) d / missing"}, 0,
         {},
         {{ps::kClassParamIndices, R"({"numbers":[1,2]})"},
          {ps::kClassParamValues, R"({"numbers":[-6,-6]})"},
          {ps::kClassRefIndices, R"({"numbers":[1,2]})"},
          {ps::kClassRefValues, R"({"numbers":[-3,-3]})"},
          {ps::kClassRefLevels, R"({"texts":["x","x"]})"},
          {ps::kClassOrderIndices, R"({"numbers":[3]})"},
          {ps::kClassOrderValues, R"({"numbers":[-1]})"},
          {ps::kClassDescendingIndices, R"({"numbers":[3]})"},
          {ps::kClassDescendingValues, R"({"numbers":[1]})"},
          {ps::kClassCprefixIndices, R"({"numbers":[3]})"},
          {ps::kClassCprefixValues, R"({"numbers":[2]})"},
          {ps::kClassMissing, R"({"value":1.0})"}}},
        {{"strata a (10 20 to 40 by 10) b / missing"}, 0,
         {sf::kMissing},
         {{ss::kCutPoints, R"({"numbers":[10.0,20.0,30.0,40.0]})"},
          {ss::kCutPairs, R"({"numbers":[1.0,4.0]})"}}},
        {{"freq f / notruncate"}, 0,
         {flag::freq::kNotruncate},
         {{slot::freq::kVariable, R"({"variables":[{"name":"f","number":0,"mark":0}]})"}}},
        {{"weight w / norm"}, 0,
         {flag::weight::kNormalize},
         {}},
        {{"model time*status(0 2) = age sex"}, 0,
         {},
         {{ms::kResponseTime, R"({"variables":[{"name":"time","number":0,"mark":0}]})"},
          {ms::kCensorVariable, R"({"variables":[{"name":"status","number":0,"mark":0}]})"},
          {ms::kCensorValues, R"({"numbers":[0.0,2.0]})"}}},
        {{"model (start, stop)*dead(1) = x"}, 0,
         {},
         {{ms::kResponseStart, R"({"variables":[{"name":"start","number":0,"mark":0}]})"},
          {ms::kResponseTime, R"({"variables":[{"name":"stop","number":0,"mark":0}]})"}}},
        {{"model t*c(0) = x / ties=efron selection=stepwise slentry=0.1 slstay=0.2 maxiter=50 itprint covb corrb"}, 0,
         {mf::kCovb, mf::kCorrb, mf::kItprint},
         {{ms::kTies, R"({"value":2.0})"},
          {ms::kSelection, R"({"value":4.0})"},
          {ms::kSlentry, R"({"value":0.1})"},
          {ms::kSlstay, R"({"value":0.2})"},
          {ms::kMaxiter, R"({"value":50.0})"}}},
        {{"model t*c(0) = x / risklimits=pl type3(lr score) firth nofit ridging=absolute"}, 0,
         {mf::kNofit, mf::kRisklimits, mf::kFirth, mf::kType3, mf::kType3Lr, mf::kType3Score},
         {{ms::kRisklimits, R"({"numbers":[-2.0]})"},
          {ms::kRidging, R"({"value":2.0})"}}},
        {{"model t*c(0) = x / eventcode(fg(km))=1 entrytime=t0 offset=o roclabel='Full model'"}, 0,
         {mf::kEntrytime},
         {{ms::kEventcode, R"({"value":1.0})"},
          {ms::kEventcodeMethod, R"({"value":0.0})"},
          {ms::kEventcodeFg, R"({"value":0.0})"},
          {ms::kRoclabel, R"({"text":"Full model"})"}}},
        {{"test a = b, c"}, 0,
         {},
         {{ts::kTermCodes, R"({"numbers":[-1,0,-4,-1,0,-5,-1,0,-5]})"},
          {ts::kCoefficients, R"({"numbers":[1,1,1,1]})"},
          {ts::kParameterNames, R"({"variables":[{"name":"a","number":0,"mark":0},{"name":"b","number":0,"mark":0},{"name":"c","number":0,"mark":0}]})"}}},
        {{"both: test 2*age - sex = 0.5 / print e"}, 0,
         {tf::kPrint, tf::kE},
         {{ts::kTermCodes, R"({"numbers":[-1,0,-2,0,-4,-1,-3,-5]})"},
          {ts::kCoefficients, R"({"numbers":[2,1,0.5]})"},
          {ts::kLabel, R"({"text":"both"})"}}},
        {{"contrast 'trt' a 1 -1, b 1 / estimate=exp test(lr wald) alpha=0.1"}, 0,
         {cf::kEstimate, cf::kTest, cf::kTestLr, cf::kTestWald},
         {{cs::kLabel, R"({"text":"trt"})"},
          {cs::kValues, R"({"numbers":[1,-1,1]})"},
          {cs::kValueEnds, R"({"numbers":[2,3]})"},
          {cs::kRowEnds, R"({"numbers":[1,2]})"},
          {cs::kEstimate, R"({"value":1.0})"},
          {cs::kAlpha, R"({"value":0.1})"}}},
        {{"hazardratio 'Age' x / at(a=1 2 b='lo' c=all d=ref) cl=pl diff=pairwise units=10 e"}, 0,
         {hf::kE},
         {{hs::kLabel, R"({"text":"Age"})"},
          {hs::kAtKinds, R"({"numbers":[3,3,2,1]})"},
          {hs::kAtNumbers, R"({"numbers":[1,2]})"},
          {hs::kAtNumberEnds, R"({"numbers":[1,2]})"},
          {hs::kAtLevels, R"({"texts":["lo"]})"},
          {hs::kAtLevelEnds, R"({"numbers":[2,1]})"},
          {hs::kAtCodes, R"({"numbers":[0,-1,-2,-3]})"},
          {hs::kCl, R"({"value":-2.0})"},
          {hs::kDiff, R"({"value":-3.0})"},
          {hs::kUnits, R"({"numbers":[10]})"}}},
        {{"assess var=(age sex) ph / resample=500 npaths=50 seed=7 crpanel"}, 0,
         {af::kResample, af::kPh, af::kCrpanel},
         {{as::kResample, R"({"value":500.0})"},
          {as::kNpaths, R"({"value":50.0})"},
          {as::kSeed, R"({"value":7.0})"}}},
        {{"output out=o xbeta=xb resmart=mart ressco=s1-s3 / order=data method=ch"}, 0,
         {},
         {{os::kXbeta, R"({"variables":[{"name":"xb","number":0,"mark":0}]})"},
          {os::kOrder, R"({"value":1.0})"},
          {os::kMethod, R"({"value":2.0})"},
          {os::kRessco, R"({"variables":[{"name":"s1","number":0,"mark":0},{"name":"s2","number":0,"mark":0},{"name":"s3","number":0,"mark":0}]})"}}},
        {{"baseline survival=_all_ cumint=H cif / alpha=0.1 cltype=loglog timelist=0 to 10 by 5, '01jan1961'd nomean diradj(var=g)"}, 0,
         {baf::kNomeans, baf::kDiradj, baf::kCif, baf::kCumint},
         {{bas::kSurvival, R"({"variables":[{"name":"_ALL_","number":0,"mark":0}]})"},
          {bas::kAlpha, R"({"value":0.1})"},
          {bas::kCltype, R"({"text":"LOGLOG"})"},
          {bas::kTimelist, R"({"numbers":[0,5,10,366]})"},
          {bas::kDiradjVar, R"({"variables":[{"name":"g","number":0,"mark":0}]})"}}},
        {{"bayes seed=1 nbi=500 nmc=2000 thin=2 coeffprior=normal(var=100) piecewise=loghazard(n=8 prior=normal(relvar=2))"}, 0,
         {byf::kCoeffpriorNormal, byf::kCoeffpriorNormalVar, byf::kPiecewise, byf::kPiecewiseLoghazard,
          byf::kPiecewiseLoghazardPrior, byf::kPiecewiseLoghazardPriorNormal,
          byf::kPiecewiseLoghazardPriorNormalRelvar},
         {{bys::kSeed, R"({"value":1.0})"},
          {bys::kNbi, R"({"value":500.0})"},
          {bys::kNmc, R"({"value":2000.0})"},
          {bys::kThin, R"({"value":2.0})"},
          {bys::kCoeffpriorNormalVar, R"({"value":100.0})"},
          {bys::kPiecewiseLoghazardN, R"({"value":8.0})"},
          {bys::kPiecewiseLoghazardPriorNormalRelvar, R"({"value":2.0})"}}},
        {{"bayes diagnostics=(gelman(nchain=4) geweke autocorr(lags=1 5 10) ess) summary(alpha=0.05 0.1)=(brief interval) "
          "plots(smooth lags=20)=(trace density) sampling=rwm dispersionprior=igamma(shape=2, scale=0.5)"}, 0,
         {byf::kDiagnostics, byf::kDiagnosticsGelman, byf::kDiagnosticsGeweke, byf::kDiagnosticsAutocorr,
          byf::kDiagnosticsEss, byf::kStats, byf::kStatsIntervals, byf::kPlotsTrace, byf::kPlotsDensity,
          byf::kPlotsSmooth, byf::kPlots, byf::kDispersionprior, byf::kStatsBrief},
         {{bys::kDiagnosticsGelmanNchain, R"({"value":4.0})"},
          {bys::kDiagnosticsAutocorrLags, R"({"numbers":[1,5,10]})"},
          {bys::kStatsAlpha, R"({"numbers":[0.05,0.1]})"},
          {bys::kPlotsLags, R"({"value":20.0})"},
          {bys::kSampling, R"({"value":2.0})"},
          {bys::kDispersionprior, R"({"value":1.0})"},
          {bys::kDispersionpriorIgammaShape, R"({"value":2.0})"},
          {bys::kDispersionpriorIgammaIscale, R"({"value":0.5})"}}},
        {{"bayes spline(df=5 knots=(1 2 3)) coeffprior=zellner(g=2 gamma(shape=1 iscale=1)) outpost=post"}, 0,
         {byf::kCoeffpriorZellner, byf::kCoeffpriorZellnerGamma, byf::kSpline},
         {{bys::kSplineDf, R"({"value":5.0})"},
          {bys::kSplineKnots, R"({"numbers":[1,2,3]})"},
          {bys::kCoeffpriorZellnerG, R"({"value":2.0})"},
          {bys::kCoeffpriorZellnerGammaShape, R"({"value":1.0})"},
          {bys::kCoeffpriorZellnerGammaIscale, R"({"value":1.0})"}}},
        {{"random center / dist=gamma method=ml solution(1 3) alpha=0.1 initialvariance=0.5"}, 0,
         {rf::kSolution},
         {{rs::kDist, R"({"value":1.0})"},
          {rs::kMethod, R"({"value":1.0})"},
          {rs::kSolution, R"({"numbers":[1,3]})"},
          {rs::kAlpha, R"({"value":0.1})"},
          {rs::kInitialvariance, R"({"value":0.5})"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements.back());
        const Parsed p = parse(c.statements);
        ASSERT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0]);
        // Stops the test before the index below could run past the list.
        ASSERT_GT(p.nodes.size(), static_cast<std::size_t>(c.node));
        const nlohmann::json& node = p.nodes[static_cast<std::size_t>(c.node)];
        if (!c.flags.empty()) {
            // The full list is compared, so a flag set by mistake fails as well. The order is that
            // of the flag numbers, not of the words in the statement.
            EXPECT_EQ(node["flags"], nlohmann::json(c.flags)) << node.dump();
        }
        for (const Slot& s : c.slots) {
            const std::string k = std::to_string(s.number);
            // The JSON library compares numbers by value across integers and floating point, so
            // the 10 in a case equals a 10.0 in the dump.
            EXPECT_EQ(node["slots"][k], nlohmann::json::parse(s.json)) << "slot " << k << " of " << node.dump();
        }
    }
}

// Records the effect-list actions the parser makes.
std::vector<std::string> g_effectCalls;

// The hook is a plain function that gets only the call's arguments, so it records into a global.
// The token is copied by its stated length and not read as a terminated string. The parser goes on
// to the end of the list with the 0 returned here.
std::int32_t record_effect(void* args) {
    const auto* call = static_cast<const EffectCall*>(args);
    g_effectCalls.push_back(std::to_string(call->code) + ":" + std::string(call->token, static_cast<std::size_t>(call->tokenLength)));
    return 0;
}

// Builds its own parser because parse() sets no effect hook. The global list is cleared first, as
// it outlives a single test.
TEST_F(ParserTest, EffectListsGoThroughTheEffectActions) {
    g_effectCalls.clear();
    host.beginStep("TAVRO", {});
    platform::ParserHooks hooks;
    hooks.pool = host.anchor()->parsePool;
    hooks.effect = &record_effect;
    platform::StatementParser parser(ttavrog(), hooks);
    StatementNode* head = nullptr;
    ASSERT_TRUE(parser.parse({"model t*c(0) = a b*c d(e) f|g@2 x1-x3 p--q ab: _numeric_", 1}, &head));
    host.endStep();
    // Each entry is the action code, a colon and the token at hand. After the first row, each row
    // closes with code 6 and the token that opens the next item, so 6:b stands in the row of a. At
    // the end of the statement that token is empty. The limit in f|g@2 arrives as 12:2.
    const std::vector<std::string> expected = {
        "8:a",                                                     // the list is not classification only
        "7:a", "0:a", "1:a", "5:b", "6:b",                         // a
        "7:b", "0:b", "1:b", "1:c", "5:d", "6:d",                  // b*c
        "7:d", "0:d", "1:d", "2:e", "5:f", "6:f",                  // d(e)
        "7:f", "0:f", "1:f", "5:|", "10:g", "0:g", "1:g", "5:@", "12:2", "6:x1",  // f|g@2
        "7:x1", "0:x1", "1:x1", "5:-", "10:x3", "0:x3", "1:x3", "5:p", "6:p",  // a numbered range
        "7:p", "0:p", "1:p", "5:-", "10:q", "0:q", "1:q", "5:ab", "6:ab",      // a positional range
        "7:ab", "0:ab", "1:ab", "5::", "10:_numeric_", "6:_numeric_",          // a prefix
        "7:_numeric_", "10:", "6:",                                            // every numeric variable
    };
    EXPECT_EQ(g_effectCalls, expected);
}

// Three of the five statements reach the program hook with their text unchanged. IF and ELSE count
// as two statements, and PROC and MODEL stay with the grammar.
TEST_F(ParserTest, ProgrammingStatementsGoWholeToTheCompiler) {
    const Parsed p = parse({"proc tavro", "if t > 5 then x = 1", "else x = 0", "lage = log(age)", "model t*c(0) = x lage"});
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0], "if t > 5 then x = 1");
    EXPECT_EQ(programs[2], "lage = log(age)");
}

// The bytes FF and FE never occur in UTF-8, and the JSON library refuses them when parsing and
// when dumping. The node's dump must therefore already hold the replacement character U+FFFD,
// whose encoding is EF BF BD.
TEST_F(ParserTest, QuotedTextsThatAreNotUtf8ShowInTheNodesJson) {
    const Parsed p = parse({"proc tavro", "class g(ref='\xff\xfe')"});
    ASSERT_FALSE(p.nodes.empty());
    EXPECT_NE(p.nodes.back().dump().find("\xEF\xBF\xBD"), std::string::npos) << p.nodes.back().dump();
}

// Columns count from 1: in proc tavro nopirnt the misspelt word starts at 12. A value missing at
// the end is reported against the closing semicolon, one column past the text, so alpha= with 17
// characters before it gives 18.
TEST_F(ParserTest, ErrorsAreReportedWithTheirPositionsAndRepaired) {
    struct Case {
        const char* statement;
        const char* position;
        const char* text;
    };
    const Case cases[] = {
        {"proc tavro nopirnt", "1:12", "found 'nopirnt'"},
        {"proc tavro alpha=2", "1:18", "out of range"},
        {"proc tavro alpha=", "1:18", "expected an integer or a number, found ';'"},
        {"model t*c(0) = x / ties=efron strata g", "1:31", "found 'strata'"},
        {"model t*c(0) = x / selection=forwrd", "1:30", "found 'forwrd'"},
        {"model t*c(0 = x", "1:13", "found '='"},
        {"freq 'x'", "1:6", "expected a name"},
        {"proc tavro data='/no/such/file.csv'", "1:17", "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const Parsed p = parse({c.statement});
        // A repaired statement still counts as failed, although the parser was able to go on.
        EXPECT_FALSE(p.ok);
        // The repair must not set off further errors, so one mistake gives one message.
        ASSERT_EQ(p.errors.size(), 1u);
        // The space is part of the comparison; without it an expected 1:1 would also accept 1:12.
        EXPECT_EQ(p.errors[0].substr(0, std::string(c.position).size() + 1), std::string(c.position) + " ") << p.errors[0];
        EXPECT_NE(p.errors[0].find(c.text), std::string::npos) << p.errors[0];
    }
}

// Once the input data set is known, lists resolve to its columns, numbered from 1: id 1, x1 to x3
// 2 to 4, name 5 and y 6.
TEST_F(ParserTest, VariableListsResolveAgainstTheInputData) {
    const std::filesystem::path& dir = dataDir();
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the parser opens it.
    std::ofstream(dir / "wide.csv") << "id,x1,x2,x3,name,y\n1,1,2,3,a,4\n";
    host.dataSets.setDataDir(dir);
    const Parsed p = parse({"proc tavro data=wide", "class x1--x3 name", "id _character_", "by x1-x3 y"});
    ASSERT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0]);
    const nlohmann::json& proc = p.nodes[0];
    // The return type is spelled out so that the lambda hands back a reference into the node and
    // not a copy.
    auto slot_json = [&](int k) -> const nlohmann::json& { return proc["slots"][std::to_string(k)]; };
    EXPECT_EQ(slot_json(slot::proc::kData)["dataSet"], "WIDE");
    std::vector<int> classNumbers, byNumbers;
    for (const auto& v : slot_json(slot::proc::kClass)["variables"]) classNumbers.push_back(v["number"]);
    for (const auto& v : slot_json(slot::proc::kBy)["variables"]) byNumbers.push_back(v["number"]);
    // The positional range x1--x3 covers columns 2 to 4 and name adds 5. The numbered range x1-x3
    // gives the same three columns below, followed by 6 for y.
    EXPECT_EQ(classNumbers, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(byNumbers, (std::vector<int>{2, 3, 4, 6}));
    // _character_ picks out name, whose value a is the one in the row that is not a number.
    EXPECT_EQ(slot_json(slot::proc::kId)["variables"][0]["name"], "name");
}

}  // namespace
}  // namespace tavro
