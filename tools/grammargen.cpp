// Turns the statement grammar (EBNF with named actions) and the terminal
// vocabulary into the parse tables the host parser drives: productions,
// LL(1) prediction table in row-displacement form, action kinds and
// arguments, keyword texts, and the error-repair costs and insertion strings.
//
//   grammargen VOCABULARY GRAMMAR OUTPUT.cpp SLOTS.h
//
// SLOTS.h receives named constants for the option slots and flags of the
// statement nodes (see SlotNamer).
//
// Grammar syntax:
//   Rule = alternative | alternative ... ;
//   items: "KEYWORD" (stored form), <CLASS> (token class), Rule,
//          @action or @action(n, ...), ( group ), [ optional ], { repeated },
//          and the naming annotations %name(Word) and %slot(n, Word).
// The first rule is the start; it must end with "$$$".
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "grammargen: " << message << "\n";
    std::exit(1);
}

// Action names and the kinds they stand for.
const std::map<std::string, int> kActionKinds = {
    {"proc", 1},        // begins the PROC statement
    {"rest", 2},        // keeps the rest of the statement's tokens in the node
    {"node", 3},        // [n] begins the node with slots 0..n
    {"end", 4},         // ends the node
    {"flag", 5},        // [f] sets flag f
    {"value", 6},       // [s, t] stores the next value in slot s (t: 1 number, 5 quoted string, 2 name)
    {"names", 7},       // [s] the following names form the variable list of slot s
    {"list", 8},        // [s, t] starts the value list of slot s
    {"program", 9},     // the statement is a programming statement, handed whole to the compiler
    {"varop", 10},      // [op] the next name closes a variable-list operator begun by the previous name
    {"itemend", 11},    // ends an item of a number list
    {"pair", 12},       // [a, b, t] appends (count of slot a, count of slot b) to slot t
    {"append", 14},     // [s, v] appends the number v to the list of slot s
    {"label", 15},      // the next name is the statement's label
    {"storelabel", 16}, // [s] stores the label in slot s
    {"literal", 23},    // the keyword just read is a name of the current variable list
    {"keytext", 24},    // [s] the next keyword's text is the value of slot s
    {"classopt", 25},   // [s, v] per variable of the CLASS group: index to slot s, v to slot s + 1
    {"classnum", 26},   // [s] the same with the next number as the value
    {"classtext", 27},  // [s, t] the same with code -3 and the next quoted level to slot t
    {"groupstart", 28}, // a new group of CLASS variables begins
    {"negate", 29},     // the next number is stored with its sign changed
    {"bydesc", 13},     // the next BY variable is descending
    {"dataset", 17},    // [s, mode] a data-set name for slot s (mode 0 input, 1 output)
    {"indata", 18},     // the PROC statement's input data set
    {"range", 20},      // [lo] or [lo, hi]: the range the next number must lie in
    {"code", 22},       // [c] appends code c to the current list, stored as -c
    {"bracket", 30},    // [a, b] brackets the CLASS, EFFECT and HAZARDRATIO statements
    {"const", 33},      // [s, v] stores the constant v in slot s
    {"effect", 40},     // [code, arg] an effect-list action through the module's callback
    {"trace", 60},      // [d] a parser trace switch
};

enum class SymKind { Terminal, Nonterminal, Action };

struct Sym {
    SymKind kind;
    int id;  // terminal number, nonterminal index or action index
};

// A name that the grammar gives by annotation: %name(Word) before the action
// at position `at` of a production, or %slot(n, Word) declaring slot n there.
struct SlotDecl {
    std::size_t at;
    int slot;
    std::string name;
};

struct Production {
    int lhs;
    std::vector<Sym> rhs;
    int line = 0;                                // grammar line of the alternative
    std::map<std::size_t, std::string> names;    // %name: position of the action -> word
    std::vector<SlotDecl> decls;                 // %slot declarations
};

// One alternative as parsed, with its annotations.
struct Sequence {
    std::vector<Sym> syms;
    int line = 0;
    std::map<std::size_t, std::string> names;
    std::vector<SlotDecl> decls;
};

struct Action {
    int kind;
    std::vector<int> args;
    bool operator<(const Action& o) const { return std::tie(kind, args) < std::tie(o.kind, o.args); }
};

// What the slot naming reads of the parsed grammar.
struct GrammarView {
    const std::vector<std::string>& terminals;  // terminal number - 1 -> text
    const std::map<std::string, int>& ruleIndex;
    const std::vector<Production>& productions;
    const std::vector<Action>& actions;  // action index - 1
};

// Names the option slots and flags of every statement node after the option
// words that the grammar puts before the actions filling them. A name is the
// path of words from the statement down to the action: the first word of each
// enclosing alternative (a synonym group counts as its first word, leading
// punctuation is skipped), "$" stripped, for example PLOTS(CL=) -> kPlotsCl.
// A constant stored by one of several alternatives of a choice (TIES=
// BRESLOW | EFRON ...) is named after the option that leads to the choice,
// not after its value. %name(Word) before an action puts Word in place of
// the action's own word, and then names that number alone; %slot(n, Word)
// declares a slot that no action names. BY, ID and CLASS write into the PROC
// node; their names start with the statement's word.
class SlotNamer {
public:
    explicit SlotNamer(const GrammarView& g) : g_(g) {
        for (std::size_t i = 0; i < g_.productions.size(); ++i) byLhs_[g_.productions[i].lhs].push_back(i);
        const auto statement = g_.ruleIndex.find("Statement");
        if (statement == g_.ruleIndex.end()) fail("the grammar has no rule Statement");
        for (std::size_t i : byLhs_[statement->second]) {
            const auto& rhs = g_.productions[i].rhs;
            if (rhs.size() != 1 || rhs[0].kind != SymKind::Nonterminal) fail("every alternative of Statement must be one rule");
            statements_.insert(rhs[0].id);
        }
        for (std::size_t i : byLhs_[statement->second]) nameStatement(g_.productions[i].rhs[0].id);
    }

    std::string header() const {
        std::ostringstream out;
        out << "// Generated by tools/grammargen from the statement grammar; do not edit.\n"
               "//\n"
               "// The option slots (tavro::slot::<statement>) and flags (tavro::flag::<statement>)\n"
               "// of the statement nodes, named after the option words that lead to them in\n"
               "// the grammar. BY, ID and CLASS write into the PROC node.\n"
               "#pragma once\n";
        for (const auto& [space, names] : spaces_) {
            for (const bool flag : {false, true}) {
                std::vector<std::tuple<int, std::string, std::string>> rows;
                for (const auto& [key, entry] : names) {
                    if (key.first == flag) rows.emplace_back(entry.number, key.second, entry.shown);
                }
                if (rows.empty()) continue;
                std::sort(rows.begin(), rows.end());
                out << "\nnamespace tavro::" << (flag ? "flag::" : "slot::") << space << " {\n";
                for (const auto& [number, id, path] : rows) {
                    out << "inline constexpr int " << id << " = " << number << ";  // " << path << "\n";
                }
                out << "}  // namespace tavro::" << (flag ? "flag::" : "slot::") << space << "\n";
            }
        }
        return out.str();
    }

private:
    using Path = std::vector<std::string>;

    // One action's claim on a slot or flag.
    struct Use {
        bool flag;
        int number;
        Path path;  // empty: the action writes the number without naming it
        bool given; // named by %name or %slot
        int line;
    };
    struct Entry {
        int number;
        std::string shown;  // the path as written in the grammar
        int line;
    };

    const GrammarView g_;
    std::map<int, std::vector<std::size_t>> byLhs_;
    std::set<int> statements_;
    std::map<std::string, std::map<std::pair<bool, std::string>, Entry>> spaces_;  // namespace -> (flag, identifier) -> entry
    std::vector<Use> uses_;
    std::string statementWord_;

    static int kind(const char* name) { return kActionKinds.at(name); }

    // Actions that store a value chosen by the word before them.
    static bool isValueAction(int k) { return k == kind("const") || k == kind("classopt") || k == kind("classtext"); }

    bool isWord(int terminal) const {
        if (terminal <= 19 || terminal >= 1099) return false;
        const char c = g_.terminals[static_cast<std::size_t>(terminal - 1)][0];
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
    }

    // The first word of a rule whose alternatives are single words.
    std::optional<int> synonymWord(int n) const {
        const auto it = byLhs_.find(n);
        if (it == byLhs_.end()) return std::nullopt;
        for (std::size_t i : it->second) {
            const auto& rhs = g_.productions[i].rhs;
            if (rhs.size() != 1 || rhs[0].kind != SymKind::Terminal || !isWord(rhs[0].id)) return std::nullopt;
        }
        return g_.productions[it->second.front()].rhs[0].id;
    }

    // The word an alternative begins with, after any punctuation.
    std::optional<std::string> ownWord(const Production& p) const {
        for (const Sym& s : p.rhs) {
            if (s.kind == SymKind::Terminal) {
                if (isWord(s.id)) return g_.terminals[static_cast<std::size_t>(s.id - 1)];
                if (s.id <= 19 || s.id >= 1099) return std::nullopt;
                continue;  // punctuation
            }
            if (s.kind == SymKind::Nonterminal) {
                if (const auto w = synonymWord(s.id)) return g_.terminals[static_cast<std::size_t>(*w - 1)];
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // True when several alternatives of rule n store constants in `slot`: the
    // words before them are the option's values, not its name.
    bool isChoice(int n, int slot) const {
        int count = 0;
        for (std::size_t i : byLhs_.at(n)) {
            for (const Sym& s : g_.productions[i].rhs) {
                if (s.kind != SymKind::Action) continue;
                const Action& a = g_.actions[static_cast<std::size_t>(s.id - 1)];
                if (isValueAction(a.kind) && a.args[0] == slot) {
                    ++count;
                    break;
                }
            }
        }
        return count > 1;
    }

    bool reaches(int n, int kind, std::set<int>* seen) const {
        if (!seen->insert(n).second) return false;
        for (std::size_t i : byLhs_.at(n)) {
            for (const Sym& s : g_.productions[i].rhs) {
                if (s.kind == SymKind::Action && g_.actions[static_cast<std::size_t>(s.id - 1)].kind == kind) return true;
                if (s.kind == SymKind::Nonterminal && statements_.count(s.id) == 0 && reaches(s.id, kind, seen)) return true;
            }
        }
        return false;
    }

    void nameStatement(int rule) {
        const auto word = ownWord(g_.productions[byLhs_.at(rule).front()]);
        std::set<int> seenProc, seenNode;
        const bool proc = reaches(rule, kind("proc"), &seenProc);
        const bool node = proc || reaches(rule, kind("node"), &seenNode);
        if (!word) {
            // A statement without its own word (a label, an assignment)
            // stores nothing of its own.
            if (node) fail("a statement with a node must begin with its word");
            return;
        }
        statementWord_ = proc ? "PROC" : shown({*word});
        std::string space = "proc";
        if (!proc && node) {
            space = statementWord_;
            std::transform(space.begin(), space.end(), space.begin(), [](unsigned char c) { return std::tolower(c); });
        }
        uses_.clear();
        std::vector<int> stack{rule};
        walk(rule, node ? Path{} : Path{*word}, &stack, true);
        settle(space);
    }

    void walk(int n, const Path& context, std::vector<int>* stack, bool top) {
        for (std::size_t i : byLhs_.at(n)) {
            const Production& p = g_.productions[i];
            const auto own = top ? std::nullopt : ownWord(p);
            Path inner = context;
            if (own) inner.push_back(*own);
            for (std::size_t at = 0; at <= p.rhs.size(); ++at) {
                for (const SlotDecl& d : p.decls) {
                    if (d.at != at) continue;
                    Path path = d.name.empty() ? inner : context;
                    if (!d.name.empty()) path.push_back(d.name);
                    if (path.empty()) fail("grammar line " + std::to_string(p.line) + ": %slot(" + std::to_string(d.slot) + ") needs a name here");
                    uses_.push_back({false, d.slot, path, true, p.line});
                }
                if (at == p.rhs.size()) break;
                const Sym& s = p.rhs[at];
                if (s.kind == SymKind::Action) {
                    useAction(n, p, at, context, own);
                } else if (s.kind == SymKind::Nonterminal && statements_.count(s.id) == 0 &&
                           std::find(stack->begin(), stack->end(), s.id) == stack->end()) {
                    stack->push_back(s.id);
                    walk(s.id, inner, stack, false);
                    stack->pop_back();
                }
            }
        }
    }

    void useAction(int n, const Production& p, std::size_t at, const Path& context, const std::optional<std::string>& own) {
        const Action& a = g_.actions[static_cast<std::size_t>(p.rhs[at].id - 1)];
        const auto given = p.names.find(at);
        Path path = context;
        if (given != p.names.end()) path.push_back(given->second);
        else if (own && !(isValueAction(a.kind) && isChoice(n, a.args[0]))) path.push_back(*own);
        const bool named = given != p.names.end();
        auto use = [&](bool flag, int number, const char* suffix) {
            if (number < 0) return;  // an item of a number list
            Path full = path;
            if (!full.empty() && suffix != nullptr) full.push_back(suffix);
            uses_.push_back({flag, number, full, named, p.line});
        };
        auto wrote = [&](int number) {
            if (number >= 0) uses_.push_back({false, number, {}, false, p.line});
        };
        static const std::set<int> stores = {kind("value"),   kind("names"),   kind("list"), kind("storelabel"),
                                              kind("dataset"), kind("keytext"), kind("const")};
        if (a.kind == kind("flag")) {
            use(true, a.args[0], nullptr);
        } else if (stores.count(a.kind) != 0) {
            use(false, a.args[0], nullptr);
        } else if (a.kind == kind("classopt") || a.kind == kind("classnum") || a.kind == kind("classtext")) {
            // The CLASS indices of the group's variables, and their values.
            use(false, a.args[0], "Indices");
            use(false, a.args[0] + 1, "Values");
            if (a.kind == kind("classtext")) use(false, a.args[1], "Levels");
        } else if (a.kind == kind("pair")) {
            wrote(a.args[2]);
        } else if (a.kind == kind("append")) {
            wrote(a.args[0]);
        }
    }

    static std::string identifier(const Path& path) {
        std::string id = "k";
        for (const std::string& part : path) {
            const bool keyword = std::none_of(part.begin(), part.end(), [](unsigned char c) { return std::islower(c); });
            bool start = true;
            for (const char c : part) {
                if (c == '$') continue;
                if (c == '_') {
                    start = true;
                    continue;
                }
                const auto u = static_cast<unsigned char>(c);
                id += !keyword ? c : static_cast<char>(start ? std::toupper(u) : std::tolower(u));
                start = false;
            }
        }
        return id;
    }

    static std::string shown(const Path& path) {
        std::string s;
        for (const std::string& part : path) {
            if (!s.empty()) s += ' ';
            for (const char c : part) {
                if (c != '$') s += c;
            }
        }
        return s;
    }

    // Gives the statement's uses their names in `space`; every number the
    // statement writes needs one, and a name may stand for one number only.
    void settle(const std::string& space) {
        std::set<std::pair<bool, int>> given, named;
        for (const Use& u : uses_) {
            if (u.given) given.insert({u.flag, u.number});
        }
        auto& names = spaces_[space];
        const char* what[] = {"slot", "flag"};
        for (const Use& u : uses_) {
            if (u.path.empty() || (!u.given && given.count({u.flag, u.number}) != 0)) continue;
            named.insert({u.flag, u.number});
            const std::string id = identifier(u.path);
            const auto [it, added] = names.emplace(std::make_pair(u.flag, id), Entry{u.number, shown(u.path), u.line});
            if (added || it->second.number == u.number) continue;
            fail("grammar lines " + std::to_string(it->second.line) + " and " + std::to_string(u.line) + ": the name " + id + " of the " +
                 statementWord_ + " statement stands for " + what[u.flag] + "s " + std::to_string(it->second.number) + " and " +
                 std::to_string(u.number) + "; give one of them a %name(...)");
        }
        for (const Use& u : uses_) {
            if (named.count({u.flag, u.number}) != 0) continue;
            fail("grammar line " + std::to_string(u.line) + ": " + what[u.flag] + " " + std::to_string(u.number) + " of the " + statementWord_ +
                 " statement has no name; give its action a %name(...)");
        }
    }
};

class Generator {
public:
    void loadVocabulary(const std::string& path) {
        std::ifstream in(path);
        if (!in) fail("cannot read " + path);
        std::string line;
        while (std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            terminals_.push_back(line);
        }
        if (terminals_.size() != 1099) fail("the vocabulary has " + std::to_string(terminals_.size()) + " terminals, not 1099");
        for (std::size_t i = 0; i < terminals_.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            if (number <= 19 || number == 1099) classes_[terminals_[i]] = number;
            else keywords_[terminals_[i]] = number;
        }
        for (std::size_t i = 20; i + 1 < terminals_.size(); ++i) {
            if (!(terminals_[i - 1] < terminals_[i]) && i > 19) fail("keywords are not in ascending order at " + terminals_[i]);
        }
    }

    void loadGrammar(const std::string& path) {
        std::ifstream in(path);
        if (!in) fail("cannot read " + path);
        std::stringstream s;
        s << in.rdbuf();
        text_ = s.str();
        pos_ = 0;
        line_ = 1;
        // First pass: rule names, so that rules may be used before they are
        // defined.
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size()) break;
            const std::string name = ident();
            skipSpace();
            expect('=');
            if (ruleIndex_.count(name) != 0) fail("rule " + name + " is defined twice");
            ruleIndex_[name] = static_cast<int>(nonterminals_.size());
            nonterminals_.push_back(name);
            skipRuleBody();
        }
        pos_ = 0;
        line_ = 1;
        ruleCount_ = static_cast<int>(nonterminals_.size());
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size()) break;
            const std::string name = ident();
            skipSpace();
            expect('=');
            const int lhs = ruleIndex_.at(name);
            auto alternatives = parseAlternatives();
            skipSpace();
            expect(';');
            for (auto& alt : alternatives) productions_.push_back(production(lhs, std::move(alt)));
        }
        for (int n = 0; n < ruleCount_; ++n) {
            bool defined = false;
            for (const auto& p : productions_) defined = defined || p.lhs == n;
            if (!defined) fail("rule " + nonterminals_[static_cast<std::size_t>(n)] + " has no production");
        }
        // Productions of each nonterminal stand together, in order.
        std::stable_sort(productions_.begin(), productions_.end(),
                         [](const Production& a, const Production& b) { return a.lhs < b.lhs; });
    }

    void analyse() {
        const std::size_t n = nonterminals_.size();
        nullable_.assign(n, false);
        first_.assign(n, {});
        follow_.assign(n, {});
        bool changed = true;
        while (changed) {
            changed = false;
            for (const auto& p : productions_) {
                std::set<int> f;
                const bool eps = firstOf(p.rhs, 0, &f);
                auto& target = first_[static_cast<std::size_t>(p.lhs)];
                const std::size_t before = target.size();
                target.insert(f.begin(), f.end());
                if (target.size() != before) changed = true;
                if (eps && !nullable_[static_cast<std::size_t>(p.lhs)]) {
                    nullable_[static_cast<std::size_t>(p.lhs)] = true;
                    changed = true;
                }
            }
        }
        changed = true;
        while (changed) {
            changed = false;
            for (const auto& p : productions_) {
                for (std::size_t i = 0; i < p.rhs.size(); ++i) {
                    if (p.rhs[i].kind != SymKind::Nonterminal) continue;
                    std::set<int> f;
                    const bool eps = firstOf(p.rhs, i + 1, &f);
                    auto& target = follow_[static_cast<std::size_t>(p.rhs[i].id)];
                    const std::size_t before = target.size();
                    target.insert(f.begin(), f.end());
                    if (eps) {
                        const auto& lf = follow_[static_cast<std::size_t>(p.lhs)];
                        target.insert(lf.begin(), lf.end());
                    }
                    if (target.size() != before) changed = true;
                }
            }
        }
        // The prediction table.
        std::string conflicts;
        table_.assign(n, {});
        for (std::size_t pi = 0; pi < productions_.size(); ++pi) {
            const auto& p = productions_[pi];
            std::set<int> f;
            const bool eps = firstOf(p.rhs, 0, &f);
            auto& row = table_[static_cast<std::size_t>(p.lhs)];
            auto put = [&](int t, int entry) {
                auto it = row.find(t);
                if (it != row.end() && it->second != entry) {
                    conflicts += "  " + nonterminals_[static_cast<std::size_t>(p.lhs)] + " on " + terminals_[static_cast<std::size_t>(t - 1)] +
                                 ": productions " + std::to_string(std::abs(it->second) - 1) + " and " + std::to_string(pi) + "\n";
                    return;
                }
                row[t] = entry;
            };
            for (int t : f) put(t, static_cast<int>(pi) + 1);
            if (eps) {
                for (int t : follow_[static_cast<std::size_t>(p.lhs)]) {
                    if (f.count(t) == 0) put(t, -(static_cast<int>(pi) + 1));
                }
            }
        }
        if (!conflicts.empty()) fail("the grammar is not LL(1):\n" + conflicts);
        insertionStrings();
    }

    void write(const std::string& path) const {
        std::ostringstream out;
        out << "// Generated by tools/grammargen from the statement grammar; do not edit.\n"
               "#include <cstdint>\n\n#include \"driver/grammar/grammar_tables.h\"\n\nnamespace tavro::grammar {\n\n";
        // Productions, right-hand sides last symbol first.
        std::vector<std::uint16_t> prdlst, prdndx, lhstbl;
        for (const auto& p : productions_) {
            prdndx.push_back(static_cast<std::uint16_t>(prdlst.size()));
            lhstbl.push_back(static_cast<std::uint16_t>(p.lhs));
            prdlst.push_back(static_cast<std::uint16_t>(p.rhs.size()));
            for (auto it = p.rhs.rbegin(); it != p.rhs.rend(); ++it) prdlst.push_back(encode(*it));
        }
        // Row displacement packing of the prediction table.
        std::vector<std::int16_t> prsndx(nonterminals_.size(), 0);
        std::vector<std::int16_t> prslst;
        std::vector<bool> used;
        for (std::size_t row = 0; row < table_.size(); ++row) {
            const auto& entries = table_[row];
            if (entries.empty()) {
                prsndx[row] = 0;
                continue;
            }
            const int lo = entries.begin()->first;
            for (int d = -lo;; ++d) {
                bool fits = true;
                for (const auto& [t, e] : entries) {
                    const int at = d + t;
                    if (at < static_cast<int>(used.size()) && used[static_cast<std::size_t>(at)]) {
                        fits = false;
                        break;
                    }
                }
                if (!fits) continue;
                for (const auto& [t, e] : entries) {
                    const auto at = static_cast<std::size_t>(d + t);
                    if (at >= used.size()) {
                        used.resize(at + 1, false);
                        prslst.resize(at + 1, 0);
                    }
                    used[at] = true;
                    prslst[at] = static_cast<std::int16_t>(e);
                }
                if (d > 32767) fail("the prediction table does not fit 16-bit displacements");
                prsndx[row] = static_cast<std::int16_t>(d);
                break;
            }
        }
        // Actions.
        std::vector<std::uint16_t> actmap, argndx, argtbl;
        for (const auto& a : actions_) {
            actmap.push_back(static_cast<std::uint16_t>(a.kind));
            if (a.args.empty()) {
                argndx.push_back(0xFFFF);
            } else {
                argndx.push_back(static_cast<std::uint16_t>(argtbl.size()));
                argtbl.push_back(static_cast<std::uint16_t>(a.args.size()));
                for (int v : a.args) argtbl.push_back(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
            }
        }
        // Keyword texts.
        std::vector<std::uint8_t> symtbl;
        std::vector<std::uint16_t> symndx, symmap;
        for (std::size_t i = 0; i < terminals_.size(); ++i) {
            symndx.push_back(static_cast<std::uint16_t>(symtbl.size()));
            symmap.push_back(static_cast<std::uint16_t>(i + 1));
            symtbl.push_back(static_cast<std::uint8_t>(terminals_[i].size()));
            for (char c : terminals_[i]) symtbl.push_back(static_cast<std::uint8_t>(c));
        }
        // Costs.
        std::vector<std::uint8_t> delcost, inscost;
        for (std::size_t i = 0; i < terminals_.size(); ++i) delcost.push_back(static_cast<std::uint8_t>(deleteCost(static_cast<int>(i) + 1)));
        for (std::size_t i = 0; i < terminals_.size(); ++i) inscost.push_back(static_cast<std::uint8_t>(insertCost(static_cast<int>(i) + 1)));
        for (std::size_t n = 0; n < nonterminals_.size(); ++n) inscost.push_back(static_cast<std::uint8_t>(n == 0 ? 127 : insertionCost_[n]));
        std::vector<std::uint16_t> insndx, instbl;
        for (std::size_t n = 0; n < nonterminals_.size(); ++n) {
            insndx.push_back(static_cast<std::uint16_t>(instbl.size()));
            instbl.push_back(static_cast<std::uint16_t>(insertion_[n].size()));
            for (int t : insertion_[n]) instbl.push_back(static_cast<std::uint16_t>(t));
        }

        emit(out, "std::uint16_t", "prdlst", prdlst);
        emit(out, "std::uint16_t", "prdndx", prdndx);
        emit(out, "std::uint16_t", "lhstbl", lhstbl);
        emit(out, "std::int16_t", "prsndx", prsndx);
        emit(out, "std::int16_t", "prslst", prslst);
        emit(out, "std::uint16_t", "actmap", actmap);
        emit(out, "std::uint16_t", "argndx", argndx);
        emit(out, "std::uint16_t", "argtbl", argtbl);
        emit(out, "std::uint8_t", "symtbl", symtbl);
        emit(out, "std::uint16_t", "symndx", symndx);
        emit(out, "std::uint16_t", "symmap", symmap);
        emit(out, "std::uint8_t", "delcost", delcost);
        emit(out, "std::uint8_t", "inscost", inscost);
        emit(out, "std::uint16_t", "insndx", insndx);
        emit(out, "std::uint16_t", "instbl", instbl);
        out << "const char* const nonterminalNames[] = {\n";
        for (const auto& name : nonterminals_) out << "    \"" << name << "\",\n";
        out << "};\n\n";
        out << "const GrammarSizes sizes = {" << productions_.size() << ", " << nonterminals_.size() << ", " << actions_.size()
            << ", " << prslst.size() << ", " << prdlst.size() << ", " << argtbl.size() << ", " << symtbl.size() << ", "
            << instbl.size() << "};\n\n}  // namespace tavro::grammar\n";
        std::ofstream file(path);
        file << out.str();
        if (!file) fail("cannot write " + path);
        std::cerr << "grammargen: " << productions_.size() << " productions, " << nonterminals_.size() << " nonterminals, "
                  << actions_.size() << " actions, " << prslst.size() << " prediction cells\n";
    }

    // The header of named slot and flag constants.
    std::string slotHeader() const { return SlotNamer({terminals_, ruleIndex_, productions_, actions_}).header(); }

    // Writes the slot header; the file is left alone when it is unchanged,
    // so that what includes it is not rebuilt.
    static void writeSlots(const std::string& path, const std::string& text) {
        std::ifstream old(path);
        std::stringstream current;
        current << old.rdbuf();
        if (old && current.str() == text) return;
        old.close();
        std::ofstream file(path);
        file << text;
        if (!file) fail("cannot write " + path);
    }

private:
    std::vector<std::string> terminals_;
    std::map<std::string, int> keywords_;
    std::map<std::string, int> classes_;
    std::vector<std::string> nonterminals_;
    std::map<std::string, int> ruleIndex_;
    int ruleCount_ = 0;
    std::vector<Production> productions_;
    std::vector<Action> actions_;
    std::map<Action, int> actionIndex_;
    std::vector<bool> nullable_;
    std::vector<std::set<int>> first_, follow_;
    std::vector<std::map<int, int>> table_;
    std::vector<int> insertionCost_;
    std::vector<std::vector<int>> insertion_;
    std::string text_;
    std::size_t pos_ = 0;
    int line_ = 1;

    [[noreturn]] void syntax(const std::string& what) { fail("grammar line " + std::to_string(line_) + ": " + what); }

    void skipSpace() {
        while (pos_ < text_.size()) {
            if (text_[pos_] == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            } else {
                break;
            }
        }
    }

    void expect(char c) {
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != c) syntax(std::string("expected '") + c + "'");
        ++pos_;
    }

    std::string ident() {
        skipSpace();
        std::string s;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) s += text_[pos_++];
        if (s.empty()) syntax("expected a name");
        return s;
    }

    void skipRuleBody() {
        bool inQuote = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\n') ++line_;
            if (c == '"') inQuote = !inQuote;
            else if (!inQuote && c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else if (!inQuote && c == ';') return;
        }
        syntax("a rule does not end with ';'");
    }

    int newNonterminal(const std::string& base) {
        const std::string name = base + "_" + std::to_string(nonterminals_.size());
        nonterminals_.push_back(name);
        return static_cast<int>(nonterminals_.size()) - 1;
    }

    static Production production(int lhs, Sequence seq) {
        return Production{lhs, std::move(seq.syms), seq.line, std::move(seq.names), std::move(seq.decls)};
    }

    std::vector<Sequence> parseAlternatives() {
        std::vector<Sequence> alts;
        alts.push_back(parseSequence());
        for (;;) {
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == '|') {
                ++pos_;
                alts.push_back(parseSequence());
            } else {
                return alts;
            }
        }
    }

    Sequence parseSequence() {
        Sequence seq;
        skipSpace();
        seq.line = line_;
        std::string pendingName;
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size()) syntax("unexpected end");
            const char c = text_[pos_];
            if (!pendingName.empty() && c != '@') syntax("%name(" + pendingName + ") must stand right before an action");
            if (c == '|' || c == ';' || c == ')' || c == ']' || c == '}') return seq;
            if (c == '%') {
                parseAnnotation(&seq, &pendingName);
            } else if (c == '"') {
                ++pos_;
                std::string word;
                while (pos_ < text_.size() && text_[pos_] != '"') word += text_[pos_++];
                ++pos_;
                auto it = keywords_.find(word);
                if (it == keywords_.end()) {
                    if (word == "$$$") seq.syms.push_back({SymKind::Terminal, 1099});
                    else syntax("\"" + word + "\" is not a keyword of the vocabulary");
                } else {
                    seq.syms.push_back({SymKind::Terminal, it->second});
                }
            } else if (c == '<') {
                ++pos_;
                std::string name;
                while (pos_ < text_.size() && text_[pos_] != '>') name += text_[pos_++];
                ++pos_;
                auto it = classes_.find(name);
                if (it == classes_.end()) syntax("<" + name + "> is not a token class");
                seq.syms.push_back({SymKind::Terminal, it->second});
            } else if (c == '@') {
                ++pos_;
                const std::string name = ident();
                auto kind = kActionKinds.find(name);
                if (kind == kActionKinds.end()) syntax("@" + name + " is not an action");
                Action a{kind->second, {}};
                skipSpace();
                if (pos_ < text_.size() && text_[pos_] == '(') {
                    ++pos_;
                    for (;;) {
                        skipSpace();
                        std::string num;
                        if (text_[pos_] == '-') num += text_[pos_++];
                        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) num += text_[pos_++];
                        if (num.empty() || num == "-") syntax("expected a number in @" + name);
                        const int value = std::stoi(num);
                        if (value < -32768 || value > 32767) syntax("an action argument must fit in 16 bits");
                        a.args.push_back(value);
                        skipSpace();
                        if (text_[pos_] == ',') {
                            ++pos_;
                            continue;
                        }
                        expect(')');
                        break;
                    }
                }
                auto it = actionIndex_.find(a);
                if (it == actionIndex_.end()) {
                    actions_.push_back(a);
                    it = actionIndex_.emplace(a, static_cast<int>(actions_.size())).first;
                }
                if (!pendingName.empty()) seq.names[seq.syms.size()] = pendingName;
                pendingName.clear();
                seq.syms.push_back({SymKind::Action, it->second});
            } else if (c == '(' || c == '[' || c == '{') {
                ++pos_;
                const char close = c == '(' ? ')' : (c == '[' ? ']' : '}');
                const auto inner = parseAlternatives();
                expect(close);
                const int n = newNonterminal(c == '(' ? "Group" : (c == '[' ? "Optional" : "Repeat"));
                for (auto alt : inner) {
                    if (c == '{') alt.syms.push_back({SymKind::Nonterminal, n});
                    productions_.push_back(production(n, std::move(alt)));
                }
                if (c != '(') productions_.push_back(Production{n, {}, line_, {}, {}});
                seq.syms.push_back({SymKind::Nonterminal, n});
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                const std::string name = ident();
                auto it = ruleIndex_.find(name);
                if (it == ruleIndex_.end()) syntax("rule " + name + " is not defined");
                seq.syms.push_back({SymKind::Nonterminal, it->second});
            } else {
                syntax(std::string("unexpected '") + c + "'");
            }
        }
    }

    // %name(Word) names the action that follows it; %slot(n) or %slot(n, Word)
    // declares slot n of the statement's node where no action of the grammar
    // fills it (the effect lists). Neither reaches the parse tables.
    void parseAnnotation(Sequence* seq, std::string* pendingName) {
        ++pos_;
        const std::string what = ident();
        expect('(');
        if (what == "name") {
            *pendingName = ident();
            if (!std::isupper(static_cast<unsigned char>((*pendingName)[0]))) syntax("a %name begins with a capital letter");
            expect(')');
            return;
        }
        if (what != "slot") syntax("%" + what + " is not an annotation");
        skipSpace();
        std::string num;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) num += text_[pos_++];
        if (num.empty()) syntax("expected a slot number in %slot");
        SlotDecl decl{seq->syms.size(), std::stoi(num), ""};
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == ',') {
            ++pos_;
            decl.name = ident();
            if (!std::isupper(static_cast<unsigned char>(decl.name[0]))) syntax("a %slot name begins with a capital letter");
        }
        expect(')');
        seq->decls.push_back(decl);
    }

    // FIRST of rhs[from..]; true when it derives the empty string.
    bool firstOf(const std::vector<Sym>& rhs, std::size_t from, std::set<int>* out) const {
        for (std::size_t i = from; i < rhs.size(); ++i) {
            const Sym& s = rhs[i];
            if (s.kind == SymKind::Action) continue;
            if (s.kind == SymKind::Terminal) {
                out->insert(s.id);
                return false;
            }
            const auto& f = first_[static_cast<std::size_t>(s.id)];
            out->insert(f.begin(), f.end());
            if (!nullable_[static_cast<std::size_t>(s.id)]) return false;
        }
        return true;
    }

    static int deleteCost(int t) {
        if (t == 1099) return 127;
        if ((t >= 2 && t <= 11)) return 50;
        return 10;
    }

    static int insertCost(int t) {
        switch (t) {
        case 2: return 1;   // NAMEX
        case 3: return 2;   // QS
        case 4: return 2;   // INT
        case 7: return 3;   // FMT
        case 5: return 4;   // NBR
        case 6: return 5;   // COMPOUND
        case 8:
        case 9:
        case 10:
        case 11: return 50;  // DATE, TIME, DATETIME, MISSING
        case 1099: return 127;
        default: return 10;
        }
    }

    // The cheapest terminal string of every nonterminal.
    void insertionStrings() {
        const std::size_t n = nonterminals_.size();
        const int kInf = 1 << 28;
        insertionCost_.assign(n, kInf);
        insertion_.assign(n, {});
        bool changed = true;
        while (changed) {
            changed = false;
            for (const auto& p : productions_) {
                int cost = 0;
                std::vector<int> str;
                for (const Sym& s : p.rhs) {
                    if (s.kind == SymKind::Action) continue;
                    if (s.kind == SymKind::Terminal) {
                        cost += insertCost(s.id);
                        str.push_back(s.id);
                    } else {
                        const int c = insertionCost_[static_cast<std::size_t>(s.id)];
                        if (c >= kInf) {
                            cost = kInf;
                            break;
                        }
                        cost += c;
                        const auto& sub = insertion_[static_cast<std::size_t>(s.id)];
                        str.insert(str.end(), sub.begin(), sub.end());
                    }
                }
                auto& best = insertionCost_[static_cast<std::size_t>(p.lhs)];
                if (cost < best) {
                    best = cost;
                    insertion_[static_cast<std::size_t>(p.lhs)] = str;
                    changed = true;
                }
            }
        }
        for (std::size_t i = 1; i < n; ++i) {
            if (insertionCost_[i] >= kInf) fail("rule " + nonterminals_[i] + " derives no terminal string");
            if (insertionCost_[i] > 255) fail("the insertion cost of " + nonterminals_[i] + " exceeds 255");
        }
    }

    std::uint16_t encode(const Sym& s) const {
        switch (s.kind) {
        case SymKind::Terminal: return static_cast<std::uint16_t>(s.id);
        case SymKind::Nonterminal: return static_cast<std::uint16_t>(1100 + s.id);
        case SymKind::Action: return static_cast<std::uint16_t>(65536 - s.id);
        }
        return 0;
    }

    template <class T>
    static void emit(std::ostringstream& out, const char* type, const char* name, const std::vector<T>& values) {
        out << "const " << type << " " << name << "[] = {";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i % 16 == 0) out << "\n    ";
            out << static_cast<long long>(values[i]) << ",";
        }
        if (values.empty()) out << "0";
        out << "\n};\n\n";
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::set<int> kinds;
    for (const auto& [name, kind] : kActionKinds) {
        if (!kinds.insert(kind).second) fail("action kind " + std::to_string(kind) + " is named twice");
    }
    if (argc != 5) {
        std::cerr << "usage: grammargen VOCABULARY GRAMMAR OUTPUT.cpp SLOTS.h\n";
        return 2;
    }
    Generator g;
    g.loadVocabulary(argv[1]);
    g.loadGrammar(argv[2]);
    g.analyse();
    const std::string slots = g.slotHeader();  // before anything is written: its checks may fail
    g.write(argv[3]);
    Generator::writeSlots(argv[4], slots);
    return 0;
}
