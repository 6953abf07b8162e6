/*
 * Splits a statement's text into tokens and runs a table-driven, top-down parse over them, filling
 * a statement node's flags and option slots on the way. The parse stack mixes terminals,
 * nonterminals and actions: a nonterminal is replaced by the production the look-ahead predicts, a
 * terminal must match the token, and an action runs when it reaches the top. Many actions just set
 * pending state such as valueSlot_ or namesSlot_, and matched() then files the next fitting token
 * by it. The procedure's node and the input data set carry over between statements. Nodes, texts
 * and lists come from the hooks' pool, and the code counts on that memory arriving zeroed.
 */
#include "platform/statement_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/name_distance.h"
#include "platform/data_sets.h"
#include "platform/formats.h"
#include "platform/options.h"
#include "platform/variable_lists.h"

namespace tavro::platform {

namespace {

// The word of other procedures' statement that selects observations.
constexpr const char* kWhereWord = "WHERE";

// The cast matters: std::isalpha is undefined for a negative char, which a byte from 0x80 up can
// be.
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Operators of two characters that the vocabulary knows.
const char* const kTwoCharOperators[] = {"**", "<=", ">=", "<>", "^=", "~=", "||", "!!", "><", "^<", "^>", "~<", "~>", "//"};

// Names mode goes on through these terminals of a variable list.
bool is_list_punctuation(const std::string& text) {
    return text == "-" || text == ":";
}

constexpr double kMaxRangeItems = 1e6;  // values one TO range may give
// Negative values of valueSlot_ that send a value to the list item being built instead of to an
// option slot: its start, its TO end or its BY step.
constexpr int kSlotListItem = -1;
constexpr int kSlotRangeEnd = -2;
constexpr int kSlotRangeStep = -3;

// A number's text with its sign changed (the value @negate stores).
std::string negated_text(const std::string& text) {
    // Works on the text so that the digits stay as written: "-5" gives "5", while "+5" and "5"
    // both give "-5".
    if (!text.empty() && text[0] == '-') return text.substr(1);
    return "-" + (!text.empty() && text[0] == '+' ? text.substr(1) : text);
}

}  // namespace

// On success the list ends with an End token, and the parser depends on it: pos_ is never moved
// past End, so tokens_[pos_] stays valid. On false there is no End token and error holds the
// reason.
bool tokenize_statement(const SourceStatement& statement, std::vector<ParseToken>* tokens, std::string* error) {
    tokens->clear();
    const std::string& s = statement.text;
    int line = statement.line;
    std::size_t lineStart = 0;
    // Whether a sign here belongs to a number. After "=" the text -1 is one token; after a word or
    // a closing bracket, as in x-1, the sign is an operator of its own.
    auto unary_context = [&] {
        if (tokens->empty()) return true;
        // A sign after a number starts the next number of a list ("1 -1").
        const ParseToken& prev = tokens->back();
        if (prev.kind == ParseToken::Kind::Number) return true;
        return prev.kind == ParseToken::Kind::Punct && prev.text != ")" && prev.text != "]";
    };
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Tested before the general white space, which would swallow the line break without moving
        // line and lineStart, and later tokens would report wrong positions.
        if (c == '\n') {
            ++line;
            ++i;
            lineStart = i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        ParseToken t;
        t.line = line;
        t.column = static_cast<int>(i - lineStart) + 1;
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            std::string value;
            for (;;) {
                if (j >= s.size()) {
                    *error = "a quoted string is not closed";
                    return false;
                }
                if (s[j] == c) {
                    // A doubled quote stands for one quote inside the text: 'it''s' gives it's.
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        value += c;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += s[j++];
            }
            t.kind = ParseToken::Kind::String;
            t.text = value;
            // Date, time and datetime literals: 'text'd, 'text't, 'text'dt.
            if (j < s.size() && (s[j] == 'd' || s[j] == 'D')) {
                // The longer suffix is tried first; otherwise 'text'dt would be taken as a date
                // with a stray word t after it.
                if (j + 1 < s.size() && (s[j + 1] == 't' || s[j + 1] == 'T')) {
                    t.literal = 'x';
                    j += 2;
                } else {
                    t.literal = 'd';
                    ++j;
                }
            } else if (j < s.size() && (s[j] == 't' || s[j] == 'T') && (j + 1 >= s.size() || !word_char(s[j + 1]))) {
                // The t counts as a suffix when no word character follows it, so 'a'to stays a
                // string followed by the word to.
                t.literal = 't';
                ++j;
            }
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) ||
                   ((c == '-' || c == '+') && unary_context() && i + 1 < s.size() &&
                    (std::isdigit(static_cast<unsigned char>(s[i + 1])) || (s[i + 1] == '.' && i + 2 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 2])))))) {
            std::size_t j = i;
            if (s[j] == '-' || s[j] == '+') ++j;
            // Cleared by a decimal point or an exponent: 12 is an integer, but 12. and 1e3 are
            // not, whatever their value.
            bool integer = true;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            if (j < s.size() && s[j] == '.') {
                integer = false;
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            }
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                // The exponent is taken just when a digit follows it. In 2em the number is 2 and
                // em becomes the next word, while 2e-3 is read whole.
                std::size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    integer = false;
                    j = k;
                    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                }
            }
            t.kind = ParseToken::Kind::Number;
            t.text = s.substr(i, j - i);
            // std::from_chars accepts a leading minus but not a leading plus, so the plus is
            // dropped for the conversion; t.text keeps it.
            const std::string digits = t.text[0] == '+' ? t.text.substr(1) : t.text;
            if (std::from_chars(digits.data(), digits.data() + digits.size(), t.number).ec == std::errc::result_out_of_range) {
                // Past the range of a double: too large is an error, too
                // small is the denormal or zero that strtod gives.
                t.number = std::strtod(digits.c_str(), nullptr);
                if (std::isinf(t.number)) {
                    *error = "the number " + t.text + " is too large";
                    return false;
                }
            }
            // An integer token must lie inside the 32-bit range: 2147483647 passes, 2147483648 is
            // still a number but no longer an integer.
            t.integer = integer && std::fabs(t.number) < 2147483648.0;
            i = j;
        } else if (word_start(c)) {
            std::size_t j = i;
            while (j < s.size() && word_char(s[j])) ++j;
            t.kind = ParseToken::Kind::Word;
            // A two-level name (work.lung).
            if (j + 1 < s.size() && s[j] == '.' && word_start(s[j + 1])) {
                // Two levels at most are joined: a.b.c gives the name a.b, then "." and c as
                // tokens of their own.
                std::size_t k = j + 1;
                while (k < s.size() && word_char(s[k])) ++k;
                t.kind = ParseToken::Kind::Compound;
                j = k;
            }
            t.text = s.substr(i, j - i);
            i = j;
        } else {
            t.kind = ParseToken::Kind::Punct;
            // Any other character becomes a token of its own unless it starts a known pair. At the
            // last character compare sees one character against two, so no pair matches. A
            // character the grammar does not know is no error here; it surfaces in parse(), where
            // it has no candidate terminal.
            std::string op(1, c);
            for (const char* two : kTwoCharOperators) {
                if (s.compare(i, 2, two) == 0) op = two;
            }
            t.text = op;
            i += op.size();
        }
        tokens->push_back(std::move(t));
    }
    ParseToken end;
    end.kind = ParseToken::Kind::End;
    end.line = line;
    // One past the last character, so an error at the end points to where the ';' stands.
    end.column = static_cast<int>(s.size() - lineStart) + 1;
    tokens->push_back(end);
    return true;
}

// Derives three lookups from the grammar tables: catchAll_ from a nonterminal to its
// rest-of-statement production, keywords_ from a spelling to its terminal, and statementWords_
// with the words that can open a statement.
StatementParser::StatementParser(const GrammarDescriptor* grammar, ParserHooks hooks) : g_(grammar), hooks_(std::move(hooks)) {
    // Productions made of one rest-of-statement action; each is empty, so
    // the prediction table names it for its nonterminal's FOLLOW.
    for (int i = 0; i < g_->predictionLength; ++i) {
        if (g_->prslst[i] >= 0) continue;
        // A negative entry marks an empty production, stored as minus its number minus one: -5
        // names production 4.
        const int p = -g_->prslst[i] - 1;
        const std::uint16_t at = g_->prdndx[p];
        if (g_->prdlst[at] != 1 || g_->prdlst[at + 1] < kActionBase) continue;
        // Action symbols count down from 65536 and actmap starts at action 1, so symbol 65535 is
        // action 1 and its kind is at index 0.
        const int kind = g_->actmap[65536 - g_->prdlst[at + 1] - 1];
        if (kind == kActRest || kind == kActProgram) catchAll_[g_->lhstbl[p]] = p;
    }
    // Terminals from 20 on are looked up by their spelling. A trailing '$' is cut so that such a
    // form answers to its plain word; if two terminals end up with the same text, the higher
    // number stays in the map.
    for (int k = 20; k < kTerminalCount; ++k) {
        std::string text = terminalText(k);
        if (text.size() > 1 && text.back() == '$') text.pop_back();
        keywords_[text] = k;
    }
    // Forms with a trailing '$' are left out here, since these words are offered to the user as
    // spelling hints.
    for (int k = 20; k < kTerminalCount; ++k) {
        const std::string text = terminalText(k);
        if (text.back() != '$' && predict(statementSymbol() - kFirstNonterminal, k) >= 0) statementWords_.push_back(text);
    }
}

// The symbol that one statement derives: the first of the goal production
// (right-hand sides are stored last symbol first).
int StatementParser::statementSymbol() const {
    const std::uint16_t start = g_->prdndx[0];
    return g_->prdlst[start + g_->prdlst[start]];
}

// Whether a token is a word that opens a statement of the grammar.
bool StatementParser::opensStatement(const ParseToken& t) const {
    if (t.kind != ParseToken::Kind::Word) return false;
    // keyword() gives 0 for an unknown word, which must not reach the prediction table as a
    // terminal.
    const int k = keyword(upper(t.text));
    return k != 0 && predict(statementSymbol() - kFirstNonterminal, k) >= 0;
}

// The statement word nearest to a word that opens none, or "" when none is
// close.
std::string StatementParser::nearestStatement(const std::string& word) const {
    std::string best;
    std::int32_t bestDistance = 0;
    const auto length = static_cast<std::int32_t>(word.size());
    for (const std::string& w : statementWords_) {
        const auto wLength = static_cast<std::int32_t>(w.size());
        const std::int32_t d = name_distance(word.data(), length, w.data(), wLength);
        // A later word replaces the best one just when it is strictly nearer, so among equals the
        // one with the lowest terminal number is kept.
        if (!close_enough(d, length, wLength) || (!best.empty() && d >= bestDistance)) continue;
        best = w;
        bestDistance = d;
    }
    return best;
}

// A statement that opens with a word of no statement, close to one, and is
// not an assignment (name =, name(...) =, label:) is a misspelt statement:
// said so, with the statement meant, rather than handed to the programming
// statements. True when reported.
bool StatementParser::reportUnknownStatement() {
    // pos_ is 1 for a PROC statement, which is not checked here. With a single token there is just
    // the End token, an empty statement.
    if (pos_ != 0 || tokens_.size() < 2) return false;
    const ParseToken& first = tokens_[0];
    if (first.kind != ParseToken::Kind::Word || opensStatement(first)) return false;
    const ParseToken& after = tokens_[1];
    if (after.kind == ParseToken::Kind::Punct &&
        (after.text == "=" || after.text == "(" || after.text == "[" || after.text == "{" || after.text == ":"))
        return false;
    // R's subset= and other procedures' WHERE: the programming statements
    // select observations here.
    if (upper(first.text) == kWhereWord) {
        // Reached after the test for assignment signs, so "where = 1" still passes as an
        // assignment.
        reportMessage(first, msg::host::kWhereStatement, {MsgArg(first.line)});
        return true;
    }
    const std::string meant = nearestStatement(first.text);
    // Nothing near enough: the word goes on to the grammar, whose rest-of-statement production may
    // take it as a programming statement.
    if (meant.empty()) return false;
    const std::string hint = " (" + meant + "?)";
    reportMessage(first, msg::host::kNotAStatement, {MsgArg(first.text.c_str()), MsgArg(first.line), MsgArg(hint.c_str())});
    return true;
}

// A syntax error at a token on a later line than the statement's start,
// whose line opens with a statement word, is most likely a ';' missing at
// the end of the line before: said so. True when reported.
bool StatementParser::reportMissingSemicolon(const ParseToken& look) {
    // For "model y = x" followed on the next line by "class a", an error at a walks back to class,
    // the first token of its line, and finds a statement word there.
    if (look.kind == ParseToken::Kind::End || pos_ >= tokens_.size() || look.line <= tokens_[0].line) return false;
    std::size_t lineStart = pos_;
    while (lineStart > 0 && tokens_[lineStart - 1].line == look.line) --lineStart;
    if (lineStart == 0 || !opensStatement(tokens_[lineStart])) return false;
    const std::string found = look.text;
    const std::string statement = tokens_[0].kind == ParseToken::Kind::Word && upper(tokens_[0].text) == "PROC"
                                      ? "the PROC statement"
                                      : word_;
    // Two lines are passed: the one where the error showed, and that of the token before it, where
    // the ';' belongs.
    reportMessage(look, msg::host::kMissingSemicolon,
                  {MsgArg(look.line), MsgArg(look.column), MsgArg(found.c_str()), MsgArg(statement.c_str()),
                   MsgArg(tokens_[lineStart - 1].line)});
    return true;
}

// Habits of R's model formulas in a MODEL statement, said in this
// language's terms: effects joined by '+', an option without the '/'
// before it, a censoring variable without its values. True when reported.
bool StatementParser::reportFormulaHabit(const ParseToken& look) {
    // The test of pos_ against 2 keeps the reads of the two preceding tokens inside the list.
    if (word_ != "MODEL" || look.kind != ParseToken::Kind::Punct || pos_ < 2 || pos_ >= tokens_.size()) return false;
    // The '=' between the response and the effects: the statement's first.
    std::size_t equals = 0;
    while (equals < tokens_.size() && !(tokens_[equals].kind == ParseToken::Kind::Punct && tokens_[equals].text == "=")) ++equals;
    // If the statement has no '=', equals is the token count. pos_ is below that, so none of the
    // cases that follow can apply.
    const ParseToken& before = tokens_[pos_ - 1];
    const MsgArg line(look.line), column(look.column);
    if (look.text == "+" && pos_ > equals) {
        reportMessage(look, msg::host::kEffectsJoined, {line, column, MsgArg(look.text.c_str())});
        return true;
    }
    if (look.text != "=" || before.kind != ParseToken::Kind::Word) return false;
    // In "model y = x alpha=0.1" the parser has taken alpha for an effect and stops at the second
    // '=', which lies past the first.
    if (pos_ > equals) {
        reportMessage(look, msg::host::kOptionWithoutSlash, {line, column, MsgArg(before.text.c_str())});
        return true;
    }
    // In "model time*status = age" the first '=' is token 4, with status at 3 and '*' at 2. The
    // name is passed twice because the message shows it in two places.
    if (pos_ == equals && tokens_[pos_ - 2].text == "*") {
        const MsgArg name(before.text.c_str());
        reportMessage(look, msg::host::kCensoringValuesAbsent, {line, column, name, name});
        return true;
    }
    return false;
}

std::string StatementParser::terminalText(int terminal) const {
    // Symbol texts are stored with their length in the first byte and the characters after it,
    // without a terminator.
    const std::uint16_t at = g_->symndx[terminal - 1];
    const std::uint8_t length = g_->symtbl[at];
    return std::string(reinterpret_cast<const char*>(g_->symtbl + at + 1), length);
}

// Positions outside the list and the End token both read as ";". The reference points into
// tokens_, so it holds until the next statement is tokenized.
const std::string& StatementParser::tokenText(std::int32_t position) const {
    static const std::string end = ";";
    if (position < 0 || static_cast<std::size_t>(position) >= tokens_.size()) return end;
    const ParseToken& t = tokens_[static_cast<std::size_t>(position)];
    return t.kind == ParseToken::Kind::End ? end : t.text;
}

// Returns 0 for no such word, which cannot be mistaken for a keyword since these start at 20. The
// caller must pass the text in upper case.
int StatementParser::keyword(const std::string& upperText) const {
    auto it = keywords_.find(upperText);
    return it == keywords_.end() ? 0 : it->second;
}

// The terminals a token can stand for, best reading first. The order decides the parse: predict()
// is tried in this order, so a word is read as a keyword where the grammar allows one and as a
// name otherwise. The first entry also sets the cost of deleting the token.
std::vector<int> StatementParser::candidates(const ParseToken& t) const {
    std::vector<int> out;
    switch (t.kind) {
    case ParseToken::Kind::Word:
        if (int k = keyword(upper(t.text))) out.push_back(k);
        out.push_back(kTokNAMEX);
        out.push_back(kTokQOBDS);
        break;
    case ParseToken::Kind::Compound:
        out.push_back(kTokCOMPOUND);
        out.push_back(kTokQOBDS);
        break;
    case ParseToken::Kind::Number:
        // An integer also serves where a general number is asked for; a number with a fraction
        // does not serve as an integer.
        if (t.integer) out.push_back(kTokINT);
        out.push_back(kTokNBR);
        break;
    case ParseToken::Kind::String:
        if (t.literal == 'd') out.push_back(kTokDATE);
        else if (t.literal == 't') out.push_back(kTokTIME);
        else if (t.literal == 'x') out.push_back(kTokDATETIME);
        else {
            out.push_back(kTokQS);
            out.push_back(kTokQOBDS);
        }
        break;
    case ParseToken::Kind::Punct:
        if (int k = keyword(t.text)) out.push_back(k);
        break;
    case ParseToken::Kind::End: out.push_back(kTokENDJB); break;
    }
    return out;
}

// The rows of all nonterminals overlap in one array, so a hit may belong to another row. Comparing
// the production's left side with the nonterminal tells them apart. Returns the production, or -1;
// an entry of 5 or of -5 gives production 4, as the sign just marks an empty one.
int StatementParser::predict(int nonterminal, int terminal) const {
    const int at = g_->prsndx[nonterminal] + terminal;
    if (at < 0 || at >= g_->predictionLength) return -1;
    const int e = g_->prslst[at];
    if (e == 0) return -1;
    const int production = std::abs(e) - 1;
    if (g_->lhstbl[production] != nonterminal) return -1;
    return production;
}

// Copies the text into the pool so that it outlives tokens_. The extra byte is not written here:
// the terminating zero comes from the pool's zeroed memory.
char* StatementParser::keep(const std::string& text) {
    auto* p = static_cast<char*>(hooks_.pool->ops->allocate(hooks_.pool, text.size() + 1, 0x3006));
    std::memcpy(p, text.data(), text.size());
    return p;
}

// The statement's own node once an action has made it, before that the procedure's node; null when
// neither exists.
StatementNode* StatementParser::target() { return node_ != nullptr ? node_ : procNode_; }

// Null when there is no node or the number is outside its slots; callers then drop the value
// silently. This also keeps the negative list codes from being used as an index.
OptionSlot* StatementParser::slot(int s) {
    StatementNode* n = target();
    if (n == nullptr || s < 0 || s >= n->optionCount) return nullptr;
    return &n->options[s];
}

// failed_ is set on every call, but just the first error of a statement is shown, since later ones
// often follow from it.
void StatementParser::reportError(const ParseToken& at, const std::string& what) {
    failed_ = true;
    if (reported_) return;
    reported_ = true;
    if (hooks_.error) hooks_.error(at.line, at.column, what);
}

void StatementParser::reportMessage(const ParseToken& at, Message m, const std::vector<MsgArg>& args) {
    failed_ = true;
    if (reported_) return;
    reported_ = true;
    // Without a message hook the error hook still gets the number, as in "message 12-34".
    if (hooks_.message) hooks_.message(m, args);
    else if (hooks_.error) hooks_.error(at.line, at.column, "message " + std::to_string(m.set()) + "-" + std::to_string(m.number()));
}

// What the parser expected: the tokens the symbol can begin with, the
// classes of token (';', a name, a number) and punctuation first; a long
// list is cut, with the count of the words left out.
std::string StatementParser::expected(int symbol) const {
    std::vector<std::string> names;
    auto name_of = [&](int t) {
        if (t == kTokENDJB) return std::string("';'");
        if (t == kTokNAMEX) return std::string("a name");
        if (t == kTokQS) return std::string("a quoted string");
        if (t == kTokINT) return std::string("an integer");
        if (t == kTokNBR) return std::string("a number");
        if (t == kTokQOBDS) return std::string("a data-set name");
        if (t == kTokCOMPOUND) return std::string("a two-level name");
        std::string text = terminalText(t);
        if (text.size() > 1 && text.back() == '$') return std::string();  // hidden forms are not offered
        return text;
    };
    if (symbol < kFirstNonterminal) {
        names.push_back(name_of(symbol));
    } else {
        const int n = symbol - kFirstNonterminal;
        // Goes through the terminals by number, which puts the token classes below 20 ahead of the
        // words.
        for (int t = 1; t <= kTerminalCount; ++t) {
            if (predict(n, t) >= 0) {
                std::string s = name_of(t);
                if (!s.empty()) names.push_back(s);
            }
        }
    }
    constexpr std::size_t kShown = 8;
    // Up to 8 names are shown in full. With 10, the first 7 are shown and left is 3, giving "or
    // one of 3 other words"; a list cut down to a single leftover word cannot occur.
    const std::size_t left = names.size() > kShown ? names.size() - (kShown - 1) : 0;
    if (left > 0) names.resize(kShown - 1);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() && left == 0 ? " or " : ", ";
        out += names[i];
    }
    if (left > 0) out += " or one of " + std::to_string(left) + " other words";
    return out.empty() ? "something else" : out;
}

// Adds to the slot's number list, doubling the array from a minimum of 8. A slot that held another
// kind of list starts again from count 0. The null test is needed too: kActList sets the kind
// before any array exists. Outgrown arrays stay in the pool.
void StatementParser::appendNumber(int s, double v) {
    OptionSlot* o = slot(s);
    if (o == nullptr) return;
    if (o->listKind != kListNumbers || o->list == nullptr || o->value.count >= o->capacity) {
        const std::int64_t capacity = std::max<std::int64_t>(8, o->capacity * 2);
        auto* list = static_cast<double*>(hooks_.pool->ops->allocate(hooks_.pool, static_cast<std::uint64_t>(capacity) * 8, 0x3006));
        if (o->listKind == kListNumbers && o->list != nullptr) std::memcpy(list, o->list, static_cast<std::size_t>(o->value.count) * 8);
        else o->value.count = 0;
        o->list = list;
        o->capacity = capacity;
        o->listKind = kListNumbers;
    }
    static_cast<double*>(o->list)[o->value.count++] = v;
    o->present = 1;
    o->listPresent = 1;
}

// Grows like appendNumber, but the array holds pointers and each text gets its own pool copy
// through keep().
void StatementParser::appendText(int s, const std::string& text) {
    OptionSlot* o = slot(s);
    if (o == nullptr) return;
    if (o->listKind != kListTexts || o->list == nullptr || o->value.count >= o->capacity) {
        const std::int64_t capacity = std::max<std::int64_t>(8, o->capacity * 2);
        auto* list = static_cast<char**>(hooks_.pool->ops->allocate(hooks_.pool, static_cast<std::uint64_t>(capacity) * sizeof(char*), 0x3006));
        if (o->listKind == kListTexts && o->list != nullptr) std::memcpy(list, o->list, static_cast<std::size_t>(o->value.count) * sizeof(char*));
        else o->value.count = 0;
        o->list = list;
        o->capacity = capacity;
        o->listKind = kListTexts;
    }
    static_cast<char**>(o->list)[o->value.count++] = keep(text);
    o->present = 1;
    o->listPresent = 1;
}

// Adds a name, or the variables a list operator makes of it, to the slot's three parallel arrays:
// entry k of the numbers, names and marks describes one variable. If namesList_ is set, the same
// variables go there as well, so both lists must shrink and grow together.
void StatementParser::appendName(int s, const ParseToken& token) {
    OptionSlot* o = slot(s);
    if (o == nullptr) return;
    std::vector<std::string> names;
    const std::string name = token.text;
    DataSetObject* ds = inputData_;
    // The previous name when an operator joins the two.
    std::string first;
    // An operator joining two names, as in x1-x3. x1 was appended when it was read, so it is taken
    // off again and the expansion supplies the whole range x1, x2, x3.
    if (varOp_ != 0 && varOp_ != kVarOpPrefix && varOp_ < kVarOpAllNumeric && o->value.count > 0) {
        first = o->names[o->value.count - 1];
        --o->value.count;  // the range replaces its first name
        if (namesList_ != nullptr && namesList_->count > 0) --namesList_->count;
    }
    if (varOp_ == 0) {
        names.push_back(name);
    } else if (expand_variable_operator(ds, varOp_, first, name, false, &names) != VarListFailure::None) {
        reportError(token, "the variable list " + (first.empty() ? name : first + " to " + name) + " names no variables");
        varOp_ = 0;
        return;
    }
    for (const std::string& n : names) {
        // All three arrays are replaced at once because they share one count and one capacity;
        // growing one alone would break the match between their entries.
        if (o->listKind != kListVariables || o->list == nullptr || o->value.count >= o->capacity) {
            const std::int64_t capacity = std::max<std::int64_t>(8, o->capacity * 2);
            auto* numbers = static_cast<std::int32_t*>(hooks_.pool->ops->allocate(hooks_.pool, static_cast<std::uint64_t>(capacity) * 4, 0x3006));
            auto* texts = static_cast<char**>(hooks_.pool->ops->allocate(hooks_.pool, static_cast<std::uint64_t>(capacity) * sizeof(char*), 0x3006));
            auto* marks = static_cast<std::uint8_t*>(hooks_.pool->ops->allocate(hooks_.pool, static_cast<std::uint64_t>(capacity), 0x3006));
            if (o->listKind == kListVariables && o->list != nullptr) {
                std::memcpy(numbers, o->list, static_cast<std::size_t>(o->value.count) * 4);
                std::memcpy(texts, o->names, static_cast<std::size_t>(o->value.count) * sizeof(char*));
                std::memcpy(marks, o->marks, static_cast<std::size_t>(o->value.count));
            } else {
                o->value.count = 0;
            }
            o->list = numbers;
            o->names = texts;
            o->marks = marks;
            o->capacity = capacity;
            o->listKind = kListVariables;
        }
        const std::int64_t k = o->value.count++;
        // The number is the column's position counted from 1, or 0 when no input data set is open.
        static_cast<std::int32_t*>(o->list)[k] = ds != nullptr ? ds->table.find(n) + 1 : 0;
        o->names[k] = keep(n);
        o->marks[k] = byDescending_ ? 1 : 0;
        o->present = 1;
        o->listPresent = 1;
        if (namesList_ != nullptr) append_list_variable(namesList_, static_cast<std::int32_t>(static_cast<std::int32_t*>(o->list)[k]), n);
    }
    // DESCENDING marks just the next name: in "by descending a b" a gets mark 1 and b gets 0.
    byDescending_ = false;
    varOp_ = 0;
}

// Gives a value to every class variable of the current group, as pairs across two slots: the
// variable's position in s and the value in s + 1. Slot 2 holds the class variables. With
// groupStart_ 1 and three names, positions 2 and 3 are appended, each with the value.
void StatementParser::classValues(int s, double value) {
    const OptionSlot* names = slot(2);
    const std::int64_t end = names != nullptr && names->listKind == kListVariables ? names->value.count : 0;
    for (std::int64_t i = groupStart_; i < end; ++i) {
        appendNumber(s, static_cast<double>(i + 1));
        appendNumber(s + 1, value);
    }
}

// Writes the pending list item to the number list. An item stays pending after its first value
// because TO and BY may still follow, so whatever starts a new item, changes the list or ends the
// statement has to call this first. With nothing pending it does nothing.
void StatementParser::finishItem() {
    if (!haveItem_ || listSlot_ < 0) {
        haveItem_ = false;
        return;
    }
    if (!itemRange_) {
        appendNumber(listSlot_, itemStart_);
    } else if (itemStep_ == 0 || (itemEnd_ - itemStart_) / itemStep_ < 0) {
        // The range is complete when it is checked, so the error points at the last token taken
        // rather than at the look-ahead.
        ParseToken at = tokens_[pos_ > 0 ? pos_ - 1 : 0];
        reportError(at, "the range does not reach its end with its BY step");
    } else if (std::fabs((itemEnd_ - itemStart_) / itemStep_) > kMaxRangeItems) {
        ParseToken at = tokens_[pos_ > 0 ? pos_ - 1 : 0];
        reportError(at, "the range has more than 1000000 values");
    } else {
        // The small addend makes up for rounding: 0 TO 0.3 BY 0.1 divides to just under 3, and
        // without it the value 0.3 would be lost. Computing each value from the start, not by
        // repeated adding, keeps errors from piling up.
        const long n = static_cast<long>(std::floor((itemEnd_ - itemStart_) / itemStep_ + 1e-9));
        for (long k = 0; k <= n; ++k) appendNumber(listSlot_, itemStart_ + static_cast<double>(k) * itemStep_);
    }
    haveItem_ = false;
    itemRange_ = false;
    // A range without BY steps by 1, so the default has to be restored for the next item.
    itemStep_ = 1;
}

// Files a value where the last kActValue said: in the list item being built, at the end of a list,
// or as the slot's single value.
void StatementParser::storeValue(const ParseToken& token) {
    const int s = valueSlot_;
    // -999 means that no value is awaited; it has to differ from -1 to -3, which are the list
    // codes. It is reset first so that every return below leaves the request used up.
    valueSlot_ = -999;
    const bool negated = negateNext_;
    double v = negated ? -token.number : token.number;
    negateNext_ = false;
    // The range serves one number and is then dropped. Both bounds are allowed values, and the
    // sign change has already been applied to v.
    if (token.kind == ParseToken::Kind::Number && rangeSet_) {
        rangeSet_ = false;
        if (v < rangeLo_ || v > rangeHi_) {
            // As the procedure words its own range checks: the option, the
            // statement and the range.
            char range[96];
            // 1e300 is what kActRange sets when the grammar gives no upper bound, so the message
            // then names the lower one alone.
            if (rangeHi_ >= 1e300) std::snprintf(range, sizeof range, "at least %g", rangeLo_);
            else std::snprintf(range, sizeof range, "from %g to %g", rangeLo_, rangeHi_);
            const std::string statement = word_ == "TAVRO" ? "PROC" : word_;
            reportError(token, lastKeyword_ + "=" + token.text + " in the " + statement +
                                   " statement is out of range: it must be " + range);
            return;
        }
    }
    if (s == kSlotListItem) {
        // A new item closes the one before. For "1 to 5 by 2 9", the 9 makes finishItem() append
        // 1, 3 and 5, and then 9 becomes the pending start.
        finishItem();
        haveItem_ = true;
        itemStart_ = v;
        return;
    }
    if (s == kSlotRangeEnd) {
        itemRange_ = true;
        itemEnd_ = v;
        return;
    }
    if (s == kSlotRangeStep) {
        itemStep_ = v;
        return;
    }
    OptionSlot* o = slot(s);
    if (o == nullptr) return;
    // Once the slot has been marked as a list, a value is appended to it instead of replacing what
    // is there.
    if (o->listPresent) {
        if (o->listKind == kListTexts) appendText(s, token.text);
        else appendNumber(s, v);
        return;
    }
    o->present = 1;
    if (token.kind == ParseToken::Kind::Number) {
        o->value.number = v;
        o->valueKind = kValueNumber;
        // The number is also kept as written, so that its digits can be shown again unchanged.
        o->numberText = keep(negated ? negated_text(token.text) : token.text);
    } else {
        o->value.pointer = keep(token.text);
        o->valueKind = kValueText;
    }
}

// Called for each terminal taken from the input, and files the token by the pending state. The
// order of the tests matters: a label and a variable name return early, before the general value
// store at the end could take the same token.
void StatementParser::matched(int terminal, const ParseToken& token) {
    lastMatched_ = token.text;
    // Remembered for storeValue(), whose range message names the option the value belongs to.
    if (token.kind == ParseToken::Kind::Word && terminal != kTokNAMEX) lastKeyword_ = upper(token.text);
    if (terminal == kTokNAMEX && token.kind == ParseToken::Kind::Word &&
        token.text.size() > static_cast<std::size_t>(hooks_.maxNameLength)) {
        reportError(token, "the name " + token.text + " is longer than " + std::to_string(hooks_.maxNameLength) +
                               " characters (VARNAMELEN=" + std::to_string(hooks_.maxNameLength) + ")");
    }
    if (labelNext_ && terminal == kTokNAMEX) {
        label_ = token.text;
        labelNext_ = false;
        return;
    }
    // Names mode ends at the first token that is not part of a variable list.
    if (namesSlot_ >= 0) {
        // A name that an option is waiting for, with valueSlot_ set, is that option's value and
        // not one more variable.
        if (terminal == kTokNAMEX && valueSlot_ == -999) {
            appendName(namesSlot_, token);
            return;
        }
        const bool listWord = terminal >= 20 && (is_list_punctuation(token.text) || upper(token.text) == "NUMERIC" ||
                                                 upper(token.text) == "CHARACTER" || upper(token.text) == "CHAR" ||
                                                 upper(token.text) == "_ALL_" || upper(token.text) == "_NUMERIC_" ||
                                                 upper(token.text) == "_CHARACTER_" || upper(token.text) == "_CHAR_" ||
                                                 upper(token.text) == "DESCENDING" || upper(token.text) == "DESC");
        // List operators, the special lists and DESCENDING leave names mode on, as more names may
        // follow them; any other token closes the list.
        if (!listWord) {
            namesSlot_ = -1;
            namesList_ = nullptr;
        }
    }
    if (dataSetSlot_ >= 0 && terminal == kTokQOBDS) {
        const int s = dataSetSlot_;
        dataSetSlot_ = -1;
        const bool quoted = token.kind == ParseToken::Kind::String;
        std::string error;
        DataSetObject* ds = nullptr;
        if (hooks_.dataSets != nullptr) {
            ds = dataSetMode_ == 0 ? hooks_.dataSets->openInput(token.text, quoted, &error)
                                   : hooks_.dataSets->openOutput(token.text, quoted, &error);
        } else {
            error = "no data sets are available";
        }
        if (ds == nullptr) {
            reportError(token, "the data set " + token.text + " cannot be opened: " + error);
            return;
        }
        // From here on this data set supplies the columns for variable lists and variable numbers,
        // in later statements too.
        if (inputNext_) {
            inputData_ = ds;
            inputNext_ = false;
            if (hooks_.instance != nullptr) hooks_.instance->dataSet = static_cast<DataSet*>(ds);
        }
        if (OptionSlot* o = slot(s)) {
            o->present = 1;
            // The pointer is stored as DataSet*, so a reader has to cast back to DataSet* before
            // going on to DataSetObject, since the two addresses may differ.
            o->value.pointer = static_cast<DataSet*>(ds);
            o->valueKind = kValueDataSet;
        }
        return;
    }
    if (classNumberSlot_ >= 0 && (terminal == kTokINT || terminal == kTokNBR)) {
        classValues(classNumberSlot_, token.number);
        classNumberSlot_ = -1;
        return;
    }
    if (classTextSlot_ >= 0 && terminal == kTokQS) {
        const OptionSlot* names = slot(2);
        const std::int64_t end = names != nullptr && names->listKind == kListVariables ? names->value.count : 0;
        // One copy of the text is appended for each class variable of the group, and classValues()
        // then records -3 as the value of each, so there are as many texts as there are -3 entries
        // from this step.
        for (std::int64_t i = groupStart_; i < end; ++i) appendText(classTextList_, token.text);
        classValues(classTextSlot_, -3);
        classTextSlot_ = -1;
        return;
    }
    // Here the keyword itself is the option's value, kept in upper case: typed as exact, it is
    // stored as EXACT.
    if (keyTextSlot_ >= 0 && terminal >= 20) {
        if (OptionSlot* o = slot(keyTextSlot_)) {
            std::string text = upper(token.text);
            o->present = 1;
            o->value.pointer = keep(text);
            o->valueKind = kValueText;
        }
        keyTextSlot_ = -1;
    }
    if (valueSlot_ != -999 && (terminal == kTokDATE || terminal == kTokTIME || terminal == kTokDATETIME)) {
        // A copy of the token is made into a number, so that the literal passes through the same
        // range check and storage as a plain number.
        ParseToken value = token;
        value.kind = ParseToken::Kind::Number;
        const bool ok = terminal == kTokDATE ? parse_date_literal(token.text, &value.number)
                        : terminal == kTokTIME ? parse_time_literal(token.text, &value.number)
                                               : parse_datetime_literal(token.text, &value.number);
        if (!ok) {
            reportError(token, "'" + token.text + "' is not a valid date or time");
            valueSlot_ = -999;
            return;
        }
        storeValue(value);
        return;
    }
    if (valueSlot_ != -999 && (terminal == kTokINT || terminal == kTokNBR || terminal == kTokQS || terminal == kTokNAMEX)) {
        storeValue(token);
    }
}

// Carries out one numbered action of the grammar. The look-ahead is not used up by it: an action
// in front of a terminal prepares for that token, and one behind it works on what matched() has
// just stored.
void StatementParser::runAction(int action, const ParseToken& lookahead) {
    const int kind = g_->actmap[action - 1];
    std::vector<int> args;
    // 0xFFFF marks an action without arguments. Otherwise the table holds the count and then the
    // arguments, read as signed 16-bit values: 0xFFFE becomes -2, the code for a range end. An
    // argument that is not there reads as 0.
    if (g_->argndx[action - 1] != 0xFFFF) {
        const std::uint16_t at = g_->argndx[action - 1];
        for (int i = 0; i < g_->argtbl[at]; ++i) args.push_back(static_cast<std::int16_t>(g_->argtbl[at + 1 + i]));
    }
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : 0; };
    switch (kind) {
    case kActProc: break;
    case kActNode: {
        // The node's word is the statement keyword just read.
        std::string word = upper(lastMatched_);
        if (word.empty()) word = word_;
        auto* n = static_cast<StatementNode*>(hooks_.pool->ops->allocate(hooks_.pool, sizeof(StatementNode), 0x3006));
        // The word field is padded with blanks and cut to its size, with no terminating zero, so
        // readers have to trim it.
        std::memset(n->word, ' ', sizeof n->word);
        std::memcpy(n->word, word.data(), std::min(word.size(), sizeof n->word));
        n->flagBytes = kFlagAreaBytes;
        n->flags = static_cast<std::uint8_t*>(hooks_.pool->ops->allocate(hooks_.pool, kFlagAreaBytes, 0x3006));
        // The argument is the highest slot number: 12 makes 13 slots, 0 to 12. The slots are not
        // filled in here and start as the pool's zeroed memory, which reads as not present.
        n->optionCount = arg(0) + 1;
        n->options = static_cast<OptionSlot*>(hooks_.pool->ops->allocate(hooks_.pool, sizeof(OptionSlot) * static_cast<std::size_t>(n->optionCount), 0x3006));
        node_ = n;
        // The first node with this word becomes the procedure's node, which target() uses for
        // statements that make none.
        if (procNode_ == nullptr && word == "TAVRO") procNode_ = n;
        if (hooks_.instance != nullptr) {
            hooks_.instance->statement = n;
            hooks_.instance->optionSlot = -1;
        }
        break;
    }
    case kActEnd:
        finishItem();
        break;
    case kActFlag: {
        StatementNode* n = target();
        const int f = arg(0);
        // Flags are numbered from the high bit of the first byte: flag 10 is in byte 1 with mask
        // 0x20.
        if (n != nullptr && f >= 0 && f / 8 < n->flagBytes) n->flags[f / 8] |= static_cast<std::uint8_t>(0x80u >> (f % 8));
        break;
    }
    case kActValue:
        valueSlot_ = arg(0);
        valueType_ = arg(1);
        break;
    case kActNames:
        // A pending number belongs to the list before this one, so it is written out before the
        // state changes.
        finishItem();
        namesSlot_ = arg(0);
        // A second argument names the parse result's list that the names
        // also go to.
        namesList_ = nullptr;
        if (arg(1) > 0 && arg(1) < kParseListCount && hooks_.instance != nullptr && hooks_.instance->variableLists != nullptr) {
            namesList_ = &hooks_.instance->variableLists[arg(1)];
        }
        break;
    case kActList:
        finishItem();
        if (OptionSlot* o = slot(arg(0))) {
            o->present = 1;
            o->listPresent = 1;
            // The kind is set just once, so an option given again goes on with its list.
            if (o->listKind == 0) {
                o->listKind = arg(1) == 3 ? kListTexts
                              : arg(1) == 2 ? kListVariables
                              : arg(1) == kListEffects ? kListEffects
                                                       : kListNumbers;
            }
        }
        // Names and texts are appended by their own actions; numbers and
        // codes go to the current number list; the effect parser files its
        // effects in an effect list.
        if (arg(1) == 1) listSlot_ = arg(0);
        if (arg(1) == kListEffects && hooks_.instance != nullptr) hooks_.instance->optionSlot = static_cast<std::int16_t>(arg(0));
        break;
    case kActItemEnd: finishItem(); break;
    case kActCode:
        // A keyword inside a number list is stored as its negated code: code 2 is appended as -2.
        if (listSlot_ >= 0) appendNumber(listSlot_, -arg(0));
        break;
    case kActConst:
        if (OptionSlot* o = slot(arg(0))) {
            o->present = 1;
            o->value.number = arg(1);
            o->valueKind = kValueNumber;
        }
        break;
    case kActVarOp:
        varOp_ = arg(0);
        if (varOp_ == kVarOpPrefix && namesSlot_ >= 0) {
            // "name:" follows its name: the name just read is the prefix,
            // replaced by the variables it begins.
            OptionSlot* o = slot(namesSlot_);
            if (o != nullptr && o->listKind == kListVariables && o->value.count > 0) {
                // The copy of the look-ahead lends its position for error messages; its text
                // becomes the prefix. The prefix itself leaves both lists first, so that it does
                // not stay beside the variables it stands for.
                ParseToken prefix = lookahead;
                prefix.text = o->names[o->value.count - 1];
                --o->value.count;
                if (namesList_ != nullptr && namesList_->count > 0) --namesList_->count;
                appendName(namesSlot_, prefix);
            }
            varOp_ = 0;
        }
        if (varOp_ >= 7 && namesSlot_ >= 0) {
            // _NUMERIC_, _CHARACTER_, _ALL_: every such variable of the data.
            if (inputData_ != nullptr) {
                for (const auto& col : inputData_->table.columns) {
                    // 7 leaves out character columns and 8 leaves out numeric ones; higher values
                    // take every column.
                    if ((varOp_ == 7 && col.character) || (varOp_ == 8 && !col.character)) continue;
                    ParseToken t = lookahead;
                    t.text = col.name;
                    // The operator is cleared so that appendName() takes the column as a plain
                    // name, then put back because the test at the top of the loop reads it for the
                    // next column.
                    const int saved = varOp_;
                    varOp_ = 0;
                    appendName(namesSlot_, t);
                    varOp_ = saved;
                }
            }
            varOp_ = 0;
        }
        break;
    case kActPair: {
        finishItem();
        // The present length of a list slot, or 0 when it has no list.
        auto count = [&](int k) {
            const OptionSlot* o = slot(k);
            return o != nullptr && o->listPresent && o->list != nullptr ? static_cast<double>(o->value.count) : 0.0;
        };
        const double a = count(arg(0));
        const double b = count(arg(1));
        // A pair of the same slot records one end position.
        appendNumber(arg(2), a);
        if (arg(0) != arg(1)) appendNumber(arg(2), b);
        break;
    }
    case kActAppend:
        finishItem();
        appendNumber(arg(0), arg(1));
        break;
    case kActLabel: labelNext_ = true; break;
    case kActLiteralName:
        if (namesSlot_ >= 0) {
            // A keyword that the grammar also accepts as a variable name is appended as a plain
            // name, without touching a list operator still pending.
            ParseToken t = lookahead;
            t.text = upper(lastMatched_);  // a keyword in its stored form
            const int saved = varOp_;
            varOp_ = 0;
            appendName(namesSlot_, t);
            varOp_ = saved;
        }
        break;
    case kActKeyText: keyTextSlot_ = arg(0); break;
    case kActNegate: negateNext_ = true; break;
    case kActGroupStart: {
        const OptionSlot* names = slot(2);
        // The class variables from this position on form the group that the following class
        // options apply to.
        groupStart_ = names != nullptr && names->listKind == kListVariables ? names->value.count : 0;
        break;
    }
    case kActClassOption: classValues(arg(0), arg(1)); break;
    case kActClassNumber: classNumberSlot_ = arg(0); break;
    case kActClassText:
        classTextSlot_ = arg(0);
        classTextList_ = arg(1);
        break;
    case kActStoreLabel:
        // matched() put the name in label_, and it is stored now that the slot can be reached.
        // Without a label the slot stays absent.
        if (!label_.empty()) {
            if (OptionSlot* o = slot(arg(0))) {
                o->present = 1;
                o->value.pointer = keep(label_);
                o->valueKind = kValueText;
            }
        }
        break;
    case kActByDescending: byDescending_ = true; break;
    case kActDataSet:
        dataSetSlot_ = arg(0);
        dataSetMode_ = arg(1);
        break;
    case kActInputData: inputNext_ = true; break;
    case kActRange:
        rangeSet_ = true;
        rangeLo_ = arg(0);
        // Without a second argument the range has no upper limit, which storeValue() recognizes by
        // this value.
        rangeHi_ = args.size() > 1 ? arg(1) : 1e300;
        break;
    case kActEffect:
        if (hooks_.effect != nullptr) {
            // The last member is the token's index, found by subtracting addresses. The look-ahead
            // therefore has to be a reference into tokens_; a copy would give a meaningless index.
            EffectCall call{this, lookahead.text.c_str(), static_cast<std::int32_t>(lookahead.text.size()), lookahead.number,
                            static_cast<std::uint16_t>(arg(0)), static_cast<std::uint16_t>(arg(1)),
                            static_cast<std::int32_t>(&lookahead - tokens_.data())};
            hooks_.effect(&call);
        }
        break;
    case kActRest:
    case kActProgram:
        // The statement's remaining tokens stay with the node or go to the
        // compiler whole.
        while (tokens_[pos_].kind != ParseToken::Kind::End) ++pos_;
        // The statement is just marked here; parse() calls the program hook at its end, when the
        // node has its text and line. A node is made if no action has done so, because the mark
        // needs one.
        if (kind == kActProgram && hooks_.program) {
            if (node_ == nullptr) {
                auto* n = static_cast<StatementNode*>(hooks_.pool->ops->allocate(hooks_.pool, sizeof(StatementNode), 0x3006));
                std::memset(n->word, ' ', sizeof n->word);
                std::memcpy(n->word, word_.data(), std::min(word_.size(), sizeof n->word));
                node_ = n;
            }
            node_->programStatement = 1;
        }
        break;
    default: break;  // bracket, trace: nothing for the node
    }
}

// Parses one statement and returns false if anything in it was reported. Pending state is cleared
// first so that an earlier statement, perhaps broken off midway, cannot affect this one; procNode_
// and inputData_ are kept on purpose of use by later statements.
bool StatementParser::parse(const SourceStatement& statement, StatementNode** chainTail) {
    std::string error;
    node_ = nullptr;
    failed_ = false;
    reported_ = false;
    valueSlot_ = -999;
    listSlot_ = -1;
    rangeSet_ = false;
    namesSlot_ = -1;
    namesList_ = nullptr;
    varOp_ = 0;
    byDescending_ = false;
    dataSetSlot_ = -1;
    haveItem_ = false;
    itemRange_ = false;
    itemStep_ = 1;
    labelNext_ = false;
    keyTextSlot_ = -1;
    negateNext_ = false;
    classNumberSlot_ = -1;
    classTextSlot_ = -1;
    groupStart_ = 0;
    label_.clear();
    lastMatched_.clear();
    lastKeyword_.clear();
    // Without a complete token list there is nothing to parse, and no position beyond the
    // statement's first line is known.
    if (!tokenize_statement(statement, &tokens_, &error)) {
        ParseToken at;
        at.line = statement.line;
        at.column = 1;
        reportError(at, error);
        return false;
    }
    pos_ = 0;
    // The step's PROC statement begins with PROC, which the host has already
    // read: the statement's word is the procedure's name.
    if (tokens_.size() > 1 && tokens_[0].kind == ParseToken::Kind::Word && upper(tokens_[0].text) == "PROC") pos_ = 1;
    word_ = tokens_[pos_].kind == ParseToken::Kind::End ? std::string() : upper(tokens_[pos_].text);
    if (word_.size() > 1 && word_.back() == '$') word_.pop_back();

    if (hooks_.check != nullptr && tokens_[pos_].kind != ParseToken::Kind::End) {
        // The hook gets a pointer to this local pair of word and length, which is gone after the
        // block, and the word itself changes with the next statement.
        struct {
            const char* word;
            std::int32_t length;
        } cursor{word_.c_str(), static_cast<std::int32_t>(word_.size())};
        hooks_.check(&cursor);
    }

    if (reportUnknownStatement()) return false;

    // Goal ::= OneStatement "$$$": production 0, started at its first symbol.
    std::vector<std::uint16_t> stack;
    // The end marker lies at the bottom, so reaching it means that the whole statement has been
    // derived.
    stack.push_back(kEndMarker);
    const std::uint16_t start = g_->prdndx[0];
    const int count = g_->prdlst[start];
    // Right-hand sides are stored last symbol first; push all but "$$$".
    for (int i = 1; i <= count; ++i) {
        const std::uint16_t sym = g_->prdlst[start + i];
        if (sym != kEndMarker) stack.push_back(sym);
    }
    // Set once the End token has been matched. pos_ stays on that token, and from then on the end
    // marker is the one candidate.
    bool atEnd = false;
    int repairs = 0;
    while (!stack.empty()) {
        const std::uint16_t top = stack.back();
        // A reference, not a copy, because the effect action works out the token's index from its
        // address.
        const ParseToken& look = atEnd ? tokens_.back() : tokens_[pos_];
        if (top >= kActionBase) {
            // Popped before it runs. The action may move pos_, as the rest-of-statement ones do,
            // so the loop starts over and reads the look-ahead again.
            stack.pop_back();
            runAction(65536 - top, look);
            continue;
        }
        const std::vector<int> cands = atEnd ? std::vector<int>{kEndMarker} : candidates(look);
        if (top < kFirstNonterminal) {
            if (std::find(cands.begin(), cands.end(), top) != cands.end()) {
                stack.pop_back();
                if (top == kEndMarker) break;
                matched(top, look);
                if (look.kind == ParseToken::Kind::End) atEnd = true;
                else ++pos_;
                continue;
            }
        } else {
            const int n = top - kFirstNonterminal;
            int production = -1;
            // The first reading of the token that predicts a production wins, which is why
            // candidates() puts the keyword first.
            for (int t : cands) {
                production = predict(n, t);
                if (production >= 0) break;
            }
            // A production that keeps the rest of the statement takes any
            // token its nonterminal cannot otherwise predict.
            if (production < 0) {
                auto it = catchAll_.find(n);
                if (it != catchAll_.end()) production = it->second;
            }
            if (production >= 0) {
                stack.pop_back();
                const std::uint16_t at = g_->prdndx[production];
                const int c = g_->prdlst[at];
                // The stored order, last symbol first, leaves the production's first symbol on top
                // of the stack.
                for (int i = 1; i <= c; ++i) stack.push_back(g_->prdlst[at + i]);
                continue;
            }
        }
        // A syntax error: report it once, then repair by the cheaper of
        // deleting the look-ahead and inserting what the stack expects.
        std::string found = look.kind == ParseToken::Kind::End ? "';'" : "'" + look.text + "'";
        // The specific explanations are tried first; the general "expected" text is used when
        // neither of them applies.
        if (!reported_ && !reportFormulaHabit(look) && !reportMissingSemicolon(look))
            reportError(look, "expected " + expected(top) + ", found " + found);
        failed_ = true;
        // Every repair removes a token or a stack symbol, but a badly broken statement is given up
        // after 50 of them.
        if (++repairs > 50) break;
        // 1000 stands for a repair to avoid: deleting the end of the statement, deleting a token
        // the grammar does not know, or inserting the end marker.
        const int deleteCost = (look.kind == ParseToken::Kind::End || cands.empty()) ? 1000 : g_->delcost[cands.front() - 1];
        const int insertCost = top == kEndMarker ? 1000 : g_->inscost[top - 1];
        // With costs 3 and 5 the token is deleted, with 5 and 3 the symbol is taken as present. A
        // tie deletes the token, except at the end, where there is nothing more to remove.
        if (deleteCost < insertCost || (deleteCost == insertCost && look.kind != ParseToken::Kind::End)) {
            if (look.kind == ParseToken::Kind::End) break;
            ++pos_;
        } else {
            // Insert: the expected symbol is taken as present (a nonterminal
            // as its cheapest string), without its actions.
            stack.pop_back();
            if (top == kEndMarker) break;
        }
    }
    // After an error the end action may not have run, so a number still pending is written out
    // here.
    finishItem();
    // The node gets its own copy of the text and is handed to the caller, even after an error. If
    // no node was made, the caller's pointer is left as it was.
    if (node_ != nullptr) {
        node_->text = keep(statement.text);
        node_->line = statement.line;
        *chainTail = node_;
    }
    // Runs last, when the node already has its text and line and has been handed over.
    if (node_ != nullptr && node_->programStatement && hooks_.program) hooks_.program(statement);
    return !failed_;
}

// Writes a node as compact JSON: its word, the numbers of the flags that are set, and the slots
// that are present, keyed by slot number.
std::string statement_node_json(const StatementNode* node) {
    nlohmann::json j;
    std::string word(node->word, sizeof node->word);
    while (!word.empty() && word.back() == ' ') word.pop_back();
    j["word"] = word;
    j["flags"] = nlohmann::json::array();
    // Goes through every bit of the flag area by number and lists those set, so flags 0 and 10
    // give [0,10].
    for (int f = 0; f < node->flagBytes * 8; ++f) {
        if (statement_flag(node, f)) j["flags"].push_back(f);
    }
    j["slots"] = nlohmann::json::object();
    for (int k = 0; k < node->optionCount; ++k) {
        const OptionSlot& o = node->options[k];
        if (!o.present) continue;
        nlohmann::json s;
        // The list kinds are tested before the value kinds, because a list slot uses its value
        // field for the count and must not be read as a number or a pointer.
        if (o.listKind == kListNumbers) {
            std::vector<double> values(static_cast<const double*>(o.list), static_cast<const double*>(o.list) + o.value.count);
            s["numbers"] = values;
        } else if (o.listKind == kListVariables) {
            nlohmann::json names = nlohmann::json::array();
            for (std::int64_t i = 0; i < o.value.count; ++i) {
                names.push_back({{"name", o.names[i]}, {"number", static_cast<const std::int32_t*>(o.list)[i]}, {"mark", o.marks[i]}});
            }
            s["variables"] = names;
        } else if (o.listKind == kListTexts) {
            std::vector<std::string> texts(static_cast<char* const*>(o.list), static_cast<char* const*>(o.list) + o.value.count);
            s["texts"] = texts;
        } else if (o.valueKind == kValueText) {
            s["text"] = static_cast<const char*>(o.value.pointer);
        } else if (o.valueKind == kValueDataSet) {
            // Cast back in two steps, matching how the pointer was stored: first to DataSet*, then
            // to the object that has the table.
            s["dataSet"] = static_cast<const DataSetObject*>(static_cast<DataSet*>(o.value.pointer))->table.name;
        } else {
            s["value"] = o.value.number;
        }
        j["slots"][std::to_string(k)] = s;
    }
    // Quoted texts need not be UTF-8: bytes that are not are written as U+FFFD.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro::platform
