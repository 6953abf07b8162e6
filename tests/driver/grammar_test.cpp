// The generated parse tables and the statements they parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "driver/grammar/grammar_tables.h"
#include "driver/grammar/ttavrog.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;
namespace g = grammar;

// FIRST and FOLLOW recomputed from the production tables alone.
struct Sets {
    std::vector<std::set<int>> first, follow;
    std::vector<bool> nullable;
};

std::vector<int> rhs_of(int p) {
    const int at = g::prdndx[p];
    std::vector<int> out;
    for (int i = g::prdlst[at]; i >= 1; --i) out.push_back(g::prdlst[at + i]);  // stored last first
    return out;
}

bool first_of(const Sets& s, const std::vector<int>& rhs, std::size_t from, std::set<int>* out) {
    for (std::size_t i = from; i < rhs.size(); ++i) {
        const int sym = rhs[i];
        if (sym >= kActionBase) continue;
        if (sym < kFirstNonterminal) {
            out->insert(sym);
            return false;
        }
        const auto n = static_cast<std::size_t>(sym - kFirstNonterminal);
        out->insert(s.first[n].begin(), s.first[n].end());
        if (!s.nullable[n]) return false;
    }
    return true;
}

Sets compute_sets() {
    Sets s;
    const auto n = static_cast<std::size_t>(g::sizes.nonterminals);
    s.first.assign(n, {});
    s.follow.assign(n, {});
    s.nullable.assign(n, false);
    for (bool changed = true; changed;) {
        changed = false;
        for (int p = 0; p < g::sizes.productions; ++p) {
            std::set<int> f;
            const bool eps = first_of(s, rhs_of(p), 0, &f);
            auto& target = s.first[g::lhstbl[p]];
            const auto before = target.size();
            target.insert(f.begin(), f.end());
            changed = changed || target.size() != before;
            if (eps && !s.nullable[g::lhstbl[p]]) s.nullable[g::lhstbl[p]] = changed = true;
        }
    }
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

TEST(GrammarTables, EveryPredictionNamesAProductionOfItsRowForTheRightReason) {
    const Sets s = compute_sets();
    int entries = 0;
    for (int n = 0; n < g::sizes.nonterminals; ++n) {
        for (int t = 1; t <= kTerminalCount; ++t) {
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
                EXPECT_FALSE(f.count(t));
            }
        }
    }
    EXPECT_GT(entries, 1000);
    // And every FIRST terminal of a production is predicted by it.
    for (int p = 0; p < g::sizes.productions; ++p) {
        std::set<int> f;
        first_of(s, rhs_of(p), 0, &f);
        for (int t : f) {
            const int at = g::prsndx[g::lhstbl[p]] + t;
            ASSERT_TRUE(at >= 0 && at < g::sizes.predictionLength);
            EXPECT_EQ(std::abs(g::prslst[at]) - 1, p);
        }
    }
}

TEST(GrammarTables, KeywordTextsAndCosts) {
    for (int k = 0; k + 1 < kTerminalCount; ++k) {
        EXPECT_EQ(g::symndx[k + 1], g::symndx[k] + g::symtbl[g::symndx[k]] + 1) << k;
        EXPECT_EQ(g::symmap[k], k + 1);
    }
    const int last = kTerminalCount - 1;
    EXPECT_EQ(g::symndx[last] + g::symtbl[g::symndx[last]] + 1, 8130);
    EXPECT_EQ(g::sizes.symbolBytes, 8130);
    // Keywords 20 to 1098 stand in ascending byte order.
    auto text = [](int t) {
        return std::string(reinterpret_cast<const char*>(g::symtbl + g::symndx[t - 1] + 1), g::symtbl[g::symndx[t - 1]]);
    };
    for (int t = 21; t < kTerminalCount; ++t) EXPECT_LT(text(t - 1), text(t));
    EXPECT_EQ(text(575), "MISSING");
    EXPECT_EQ(text(kTerminalCount), "$$$");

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

class ParserTest : public ModuleTest {
protected:
    struct Parsed {
        bool ok;
        std::vector<nlohmann::json> nodes;
        std::vector<std::string> errors;
    };

    Parsed parse(const std::vector<std::string>& statements) {
        Parsed out;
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
        StatementNode** tail = &head;
        out.ok = true;
        int line = 1;
        for (const std::string& s : statements) {
            out.ok = parser.parse({s, line++}, tail) && out.ok;
            while (*tail != nullptr) tail = &(*tail)->next;
        }
        for (StatementNode* n = head; n != nullptr; n = n->next) {
            out.nodes.push_back(nlohmann::json::parse(platform::statement_node_json(n)));
        }
        host.endStep();
        return out;
    }

    std::vector<std::string> programs;
};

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

TEST_F(ParserTest, OptionsReachTheirFlagsAndSlots) {
    struct Case {
        std::vector<std::string> statements;
        int node;
        const char* expected;  // JSON the node must contain
    };
    const Case cases[] = {
        {{"proc tavro noprint simple covout nosummary multipass"}, 0, R"({"flags":[5,6,7,9,10]})"},
        {{"proc tavro nop brief covm covs(aggregate) atrisk zph ev fast"}, 0, R"({"flags":[1,2,3,4,7,22,24,28,31]})"},
        {{"proc tavro alpha=0.1 namelen=40 xcbbcount=3 tau=5"}, 0,
         R"({"slots":{"35":{"value":0.1},"29":{"value":40.0},"31":{"value":3.0},"45":{"value":5.0}}})"},
        {{"proc tavro estimator=nelson"}, 0, R"({"slots":{"55":{"value":1.0}}})"},
        {{"proc tavro plots(cl=hpd overlay=bystratum timerange=(2, 30))=(survival cumhaz cif)"}, 0,
         R"({"flags":[12,13,16,17,19,20],"slots":{"36":{"value":2.0},"32":{"value":2.0},"33":{"value":2.0},"34":{"value":30.0}}})"},
        {{"proc tavro plots=none"}, 0, R"({"flags":[12,15]})"},
        {{"proc tavro zph(transform=log fit=none global notest)"}, 0,
         R"({"flags":[24,25,26],"slots":{"38":{"value":4.0},"39":{"value":3.0}}})"},
        {{"proc tavro concordance=uno(seed=7 iter=50 se diff)"}, 0,
         R"({"flags":[35,36,38,39],"slots":{"42":{"value":7.0},"43":{"value":50.0}}})"},
        {{"proc tavro", "by g1 h2 notsorted"}, 0,
         R"({"flags":[0],"slots":{"0":{"variables":[{"name":"g1","number":0,"mark":0},{"name":"h2","number":0,"mark":0}]}}})"},
        {{"proc tavro", "by descending g"}, 0, R"({"slots":{"0":{"variables":[{"name":"g","number":0,"mark":1}]}}})"},
        {{"proc tavro", "id a1-a3"}, 0,
         R"({"slots":{"27":{"variables":[{"name":"a1","number":0,"mark":0},{"name":"a2","number":0,"mark":0},{"name":"a3","number":0,"mark":0}]}}})"},
        {{"proc tavro", "class trt sex / param=glm order=data ref=first truncate=8 missing"}, 0,
         R"({"flags":[14],"slots":{"5":{"numbers":[-6.0]},"8":{"numbers":[-1.0]},"12":{"numbers":[-1.0]},"25":{"value":8.0},"24":{"value":1.0}}})"},
        {{"proc tavro", "class a b(param=glm ref='x') c(order=data desc cprefix=2) d / missing"}, 0,
         R"({"slots":{"3":{"numbers":[1,2]},"4":{"numbers":[-6,-6]},"9":{"numbers":[1,2]},"10":{"numbers":[-3,-3]},)"
         R"("11":{"texts":["x","x"]},"6":{"numbers":[3]},"7":{"numbers":[-1]},"13":{"numbers":[3]},"14":{"numbers":[1]},)"
         R"("16":{"numbers":[3]},"17":{"numbers":[2]},"24":{"value":1.0}}})"},
        {{"strata a (10 20 to 40 by 10) b / missing"}, 0,
         R"({"flags":[1],"slots":{"2":{"numbers":[10.0,20.0,30.0,40.0]},"3":{"numbers":[1.0,4.0]}}})"},
        {{"freq f / notruncate"}, 0, R"({"flags":[1],"slots":{"1":{"variables":[{"name":"f","number":0,"mark":0}]}}})"},
        {{"weight w / norm"}, 0, R"({"flags":[1]})"},
        {{"model time*status(0 2) = age sex"}, 0,
         R"({"slots":{"27":{"variables":[{"name":"time","number":0,"mark":0}]},"4":{"variables":[{"name":"status","number":0,"mark":0}]},"5":{"numbers":[0.0,2.0]}}})"},
        {{"model (start, stop)*dead(1) = x"}, 0,
         R"({"slots":{"28":{"variables":[{"name":"start","number":0,"mark":0}]},"27":{"variables":[{"name":"stop","number":0,"mark":0}]}}})"},
        {{"model t*c(0) = x / ties=efron selection=stepwise slentry=0.1 slstay=0.2 maxiter=50 itprint covb corrb"}, 0,
         R"({"flags":[1,2,7],"slots":{"26":{"value":2.0},"19":{"value":4.0},"21":{"value":0.1},"22":{"value":0.2},"14":{"value":50.0}}})"},
        {{"model t*c(0) = x / risklimits=pl type3(lr score) firth nofit ridging=absolute"}, 0,
         R"({"flags":[8,9,14,15,16,17],"slots":{"31":{"numbers":[-2.0]},"17":{"value":2.0}}})"},
        {{"model t*c(0) = x / eventcode(fg(km))=1 entrytime=t0 offset=o roclabel='Full model'"}, 0,
         R"({"flags":[5],"slots":{"33":{"value":1.0},"36":{"value":0.0},"37":{"value":0.0},"34":{"text":"Full model"}}})"},
        {{"test a = b, c"}, 0,
         R"({"slots":{"1":{"numbers":[-1,0,-4,-1,0,-5,-1,0,-5]},"3":{"numbers":[1,1,1,1]},)"
         R"("2":{"variables":[{"name":"a","number":0,"mark":0},{"name":"b","number":0,"mark":0},{"name":"c","number":0,"mark":0}]}}})"},
        {{"both: test 2*age - sex = 0.5 / print e"}, 0,
         R"({"flags":[1,4],"slots":{"1":{"numbers":[-1,0,-2,0,-4,-1,-3,-5]},"3":{"numbers":[2,1,0.5]},"4":{"text":"both"}}})"},
        {{"contrast 'trt' a 1 -1, b 1 / estimate=exp test(lr wald) alpha=0.1"}, 0,
         R"({"flags":[2,3,4,6],"slots":{"5":{"text":"trt"},"2":{"numbers":[1,-1,1]},"3":{"numbers":[2,3]},"4":{"numbers":[1,2]},)"
         R"("9":{"value":1.0},"10":{"value":0.1}}})"},
        {{"hazardratio 'Age' x / at(a=1 2 b='lo' c=all d=ref) cl=pl diff=pairwise units=10 e"}, 0,
         R"({"flags":[1],"slots":{"1":{"text":"Age"},"4":{"numbers":[3,3,2,1]},"5":{"numbers":[1,2]},"6":{"numbers":[1,2]},)"
         R"("7":{"texts":["lo"]},"8":{"numbers":[2,1]},"15":{"numbers":[0,-1,-2,-3]},"9":{"value":-2.0},"10":{"value":-3.0},"16":{"numbers":[10]}}})"},
        {{"assess var=(age sex) ph / resample=500 npaths=50 seed=7 crpanel"}, 0,
         R"({"flags":[1,4,6],"slots":{"3":{"value":500.0},"2":{"value":50.0},"4":{"value":7.0}}})"},
        {{"output out=o xbeta=xb resmart=mart ressco=s1-s3 / order=data method=ch"}, 0,
         R"({"slots":{"2":{"variables":[{"name":"xb","number":0,"mark":0}]},"10":{"value":1.0},"13":{"value":2.0},)"
         R"("11":{"variables":[{"name":"s1","number":0,"mark":0},{"name":"s2","number":0,"mark":0},{"name":"s3","number":0,"mark":0}]}}})"},
        {{"baseline survival=_all_ cumint=H cif / alpha=0.1 cltype=loglog timelist=0 to 10 by 5, '01jan1961'd nomean diradj(var=g)"}, 0,
         R"({"flags":[1,4,5,8],"slots":{"6":{"variables":[{"name":"_ALL_","number":0,"mark":0}]},"20":{"value":0.1},)"
         R"("22":{"text":"LOGLOG"},"26":{"numbers":[0,5,10,366]},"29":{"variables":[{"name":"g","number":0,"mark":0}]}}})"},
        {{"bayes seed=1 nbi=500 nmc=2000 thin=2 coeffprior=normal(var=100) piecewise=loghazard(n=8 prior=normal(relvar=2))"}, 0,
         R"({"flags":[4,6,7,17,18,20,21],"slots":{"15":{"value":1.0},"10":{"value":500.0},"12":{"value":2000.0},"23":{"value":2.0},)"
         R"("4":{"value":100.0},"13":{"value":8.0},"28":{"value":2.0}}})"},
        {{"bayes diagnostics=(gelman(nchain=4) geweke autocorr(lags=1 5 10) ess) summary(alpha=0.05 0.1)=(brief interval) "
          "plots(smooth lags=20)=(trace density) sampling=rwm dispersionprior=igamma(shape=2, scale=0.5)"}, 0,
         R"({"flags":[25,26,27,29,31,34,36,42,44,48,51,57,58],"slots":{"11":{"value":4.0},"33":{"numbers":[1,5,10]},)"
         R"("1":{"numbers":[0.05,0.1]},"34":{"value":20.0},"38":{"value":2.0},"45":{"value":1.0},"46":{"value":2.0},"47":{"value":0.5}}})"},
        {{"bayes spline(df=5 knots=(1 2 3)) coeffprior=zellner(g=2 gamma(shape=1 iscale=1)) outpost=post"}, 0,
         R"({"flags":[53,54,60],"slots":{"49":{"value":5.0},"50":{"numbers":[1,2,3]},"39":{"value":2.0},"40":{"value":1.0},"41":{"value":1.0}}})"},
        {{"random center / dist=gamma method=ml solution(1 3) alpha=0.1 initialvariance=0.5"}, 0,
         R"({"flags":[1],"slots":{"10":{"value":1.0},"4":{"value":1.0},"9":{"numbers":[1,3]},"3":{"value":0.1},"7":{"value":0.5}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements.back());
        const Parsed p = parse(c.statements);
        ASSERT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0]);
        ASSERT_GT(p.nodes.size(), static_cast<std::size_t>(c.node));
        const nlohmann::json& node = p.nodes[static_cast<std::size_t>(c.node)];
        const nlohmann::json want = nlohmann::json::parse(c.expected);
        if (want.contains("flags")) {
            EXPECT_EQ(node["flags"], want["flags"]) << node.dump();
        }
        if (want.contains("slots")) {
            for (const auto& [k, v] : want["slots"].items()) EXPECT_EQ(node["slots"][k], v) << "slot " << k << " of " << node.dump();
        }
    }
}

// Records the effect-list actions the parser makes.
std::vector<std::string> g_effectCalls;

std::int32_t record_effect(void* args) {
    const auto* call = static_cast<const EffectCall*>(args);
    g_effectCalls.push_back(std::to_string(call->code) + ":" + std::string(call->token, static_cast<std::size_t>(call->tokenLength)));
    return 0;
}

TEST_F(ParserTest, EffectListsGoThroughTheEffectActions) {
    g_effectCalls.clear();
    host.beginStep("TAVRO", {});
    platform::ParserHooks hooks;
    hooks.pool = host.anchor()->parsePool;
    hooks.effect = &record_effect;
    platform::StatementParser parser(ttavrog(), hooks);
    StatementNode* head = nullptr;
    ASSERT_TRUE(parser.parse({"model t*c(0) = a b*c d(e) f|g@2", 1}, &head));
    host.endStep();
    const std::vector<std::string> expected = {
        "0:a", "1:a", "5:b", "6:b",                      // a
        "0:b", "1:b", "1:c", "5:d", "6:d",               // b*c
        "0:d", "1:d", "2:e", "5:f", "6:f",               // d(e)
        "0:f", "1:f", "5:|", "0:g", "1:g", "5:@", "12:2", "6:",  // f|g@2, then the end
    };
    EXPECT_EQ(g_effectCalls, expected);
}

TEST_F(ParserTest, ProgrammingStatementsGoWholeToTheCompiler) {
    const Parsed p = parse({"proc tavro", "if t > 5 then x = 1", "else x = 0", "lage = log(age)", "model t*c(0) = x lage"});
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0], "if t > 5 then x = 1");
    EXPECT_EQ(programs[2], "lage = log(age)");
}

TEST_F(ParserTest, QuotedTextsThatAreNotUtf8ShowInTheNodesJson) {
    const Parsed p = parse({"proc tavro", "class g(ref='\xff\xfe')"});
    ASSERT_FALSE(p.nodes.empty());
    EXPECT_NE(p.nodes.back().dump().find("\xEF\xBF\xBD"), std::string::npos) << p.nodes.back().dump();
}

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
        EXPECT_FALSE(p.ok);
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_EQ(p.errors[0].substr(0, std::string(c.position).size() + 1), std::string(c.position) + " ") << p.errors[0];
        EXPECT_NE(p.errors[0].find(c.text), std::string::npos) << p.errors[0];
    }
}

TEST_F(ParserTest, VariableListsResolveAgainstTheInputData) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "tavro_parser";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "wide.csv") << "id,x1,x2,x3,name,y\n1,1,2,3,a,4\n";
    host.dataSets.setDataDir(dir);
    const Parsed p = parse({"proc tavro data=wide", "class x1--x3 name", "id _character_", "by x1-x3 y"});
    ASSERT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0]);
    const nlohmann::json& proc = p.nodes[0];
    EXPECT_EQ(proc["slots"]["26"]["dataSet"], "WIDE");
    std::vector<int> classNumbers, byNumbers;
    for (const auto& v : proc["slots"]["2"]["variables"]) classNumbers.push_back(v["number"]);
    for (const auto& v : proc["slots"]["0"]["variables"]) byNumbers.push_back(v["number"]);
    EXPECT_EQ(classNumbers, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(byNumbers, (std::vector<int>{2, 3, 4, 6}));
    EXPECT_EQ(proc["slots"]["27"]["variables"][0]["name"], "name");
}

}  // namespace
}  // namespace tavro
