// The host's statement parser: a table-driven LL(1) parser over the grammar
// tables that the module hands it, with error repair by the tables' insertion
// and deletion costs. It builds the statement nodes that the module's option
// readers read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/statement_node.h"
#include "host/anchor.h"
#include "host/grammar.h"
#include "host/messages.h"
#include "host/proc_instance.h"
#include "platform/program.h"

namespace tavro::platform {

class DataSets;
struct DataSetObject;

struct ParseToken {
    enum class Kind { Word, Compound, Number, String, Punct, End };
    Kind kind = Kind::End;
    std::string text;  // as typed; for strings the value without quotes
    double number = 0;
    bool integer = false;
    char literal = 0;  // 'd', 't' or 'x' (datetime) for date and time literals
    int line = 0;
    int column = 0;
};

// Splits one statement's text into tokens; false with a message on an
// unterminated string.
bool tokenize_statement(const SourceStatement& statement, std::vector<ParseToken>* tokens, std::string* error);

// What the parser needs from its surroundings.
struct ParserHooks {
    HostPool* pool = nullptr;  // nodes and texts live here
    DataSets* dataSets = nullptr;
    StatementCheckFn check = nullptr;   // after each statement's first token
    EffectActionFn effect = nullptr;    // effect-list actions
    // The instance record whose parse-time fields (statement, data set,
    // effect slot, numbered variable lists) the parser keeps; may be null.
    ProcInstance* instance = nullptr;
    // Reports a syntax or value error with its position.
    std::function<void(int line, int column, const std::string& text)> error;
    // Reports an error that the message table words; without it the error
    // goes to error above by its set and number.
    std::function<void(Message, const std::vector<MsgArg>&)> message;
    // Receives each programming statement, whole.
    std::function<void(const SourceStatement&)> program;
    // The longest name (VARNAMELEN); a longer one is an error.
    int maxNameLength = 32;
};

class StatementParser {
public:
    StatementParser(const GrammarDescriptor* grammar, ParserHooks hooks);

    // Parses one statement and appends its node (if it makes one) to the
    // chain; false when it had a syntax error (repaired so that parsing goes
    // on). The statement word of the PROC statement is the procedure's name.
    bool parse(const SourceStatement& statement, StatementNode** chainTail);

    StatementNode* procNode() const { return procNode_; }
    DataSetObject* inputData() const { return inputData_; }

    // The terminal number of a typed keyword, or 0.
    int keyword(const std::string& upperText) const;
    // A terminal's stored text.
    std::string terminalText(int terminal) const;
    // The text of the token at a position of the statement being parsed;
    // ";" at and past its end.
    const std::string& tokenText(std::int32_t position) const;

private:
    struct Frame {
        std::uint16_t symbol;
    };

    const GrammarDescriptor* g_;
    ParserHooks hooks_;
    std::map<std::string, int> keywords_;
    std::map<int, int> catchAll_;  // nonterminal -> its rest-of-statement production
    StatementNode* procNode_ = nullptr;
    DataSetObject* inputData_ = nullptr;

    // Per statement.
    std::vector<ParseToken> tokens_;
    std::size_t pos_ = 0;
    StatementNode* node_ = nullptr;
    std::string word_;
    bool failed_ = false;
    bool reported_ = false;
    // Pending value actions.
    int valueSlot_ = -999;
    int valueType_ = 0;
    int listSlot_ = -1;
    std::string lastKeyword_;  // the keyword matched last: the option a value belongs to
    bool rangeSet_ = false;
    double rangeLo_ = 0, rangeHi_ = 0;
    int namesSlot_ = -1;
    ParseVariableList* namesList_ = nullptr;  // the parse result's list that the names also go to
    int varOp_ = 0;
    bool byDescending_ = false;
    int dataSetSlot_ = -1;
    int dataSetMode_ = 0;
    bool inputNext_ = false;
    // A pending number-list item.
    bool haveItem_ = false;
    double itemStart_ = 0, itemEnd_ = 0, itemStep_ = 1;
    bool itemRange_ = false;
    // The statement's label (TEST) and the last token matched.
    bool labelNext_ = false;
    int keyTextSlot_ = -1;
    bool negateNext_ = false;
    // CLASS per-variable options: where the current group of variables
    // begins, and the pending valued option.
    std::int64_t groupStart_ = 0;
    int classNumberSlot_ = -1;
    int classTextSlot_ = -1;
    int classTextList_ = -1;
    std::string label_;
    std::string lastMatched_;
    // The words that open a statement of the grammar.
    std::vector<std::string> statementWords_;

    std::vector<int> candidates(const ParseToken& t) const;
    int predict(int nonterminal, int terminal) const;
    void runAction(int action, const ParseToken& lookahead);
    void matched(int terminal, const ParseToken& token);
    void storeValue(const ParseToken& token);
    void appendNumber(int slot, double v);
    void appendName(int slot, const ParseToken& token);
    void appendText(int slot, const std::string& text);
    void finishItem();
    void classValues(int slot, double value);
    void reportError(const ParseToken& at, const std::string& what);
    void reportMessage(const ParseToken& at, Message m, const std::vector<MsgArg>& args);
    int statementSymbol() const;
    bool opensStatement(const ParseToken& t) const;
    std::string nearestStatement(const std::string& word) const;
    bool reportUnknownStatement();
    bool reportMissingSemicolon(const ParseToken& look);
    bool reportFormulaHabit(const ParseToken& look);
    OptionSlot* slot(int s);
    StatementNode* target();
    char* keep(const std::string& text);
    std::string expected(int symbol) const;
};

// The node as JSON (word, flags set, slots with values and lists), for
// debugging and tests.
std::string statement_node_json(const StatementNode* node);

}  // namespace tavro::platform
