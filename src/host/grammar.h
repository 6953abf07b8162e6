// The grammar descriptor that the module hands to the host parser: a
// 336-byte record of header words and the addresses of the parse tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {

struct GrammarDescriptor {
    std::uint16_t one;                // 1
    std::uint16_t firstNonterminal;   // 1100
    std::uint16_t terminalCount;      // 1099
    std::uint16_t predictionLength;   // entries of prslst
    const std::uint16_t* prdlst;      // productions, right-hand sides last symbol first
    const std::uint16_t* prdndx;      // start of each production in prdlst
    const std::uint16_t* lhstbl;      // left-hand nonterminal of each production
    const std::int16_t* prslst;       // prediction table, row-displacement form
    const std::int16_t* prsndx;       // displacement of each nonterminal's row
    const std::uint16_t* actmap;      // kind of each action
    const std::uint16_t* argndx;      // start of each action's arguments, 65535 for none
    const std::uint16_t* argtbl;      // argument lists: a count, then the arguments
    const std::uint8_t* symtbl;       // keyword texts: a length byte, then the text
    const std::uint16_t* symndx;      // position of each keyword's length byte
    const std::uint16_t* symmap;      // symbol number of each keyword
    const std::uint8_t* delcost;      // cost of deleting each terminal
    const std::uint8_t* inscost;      // cost of inserting each symbol
    const std::uint16_t* insndx;      // start of each nonterminal's insertion string
    const std::uint16_t* instbl;      // insertion strings: a count, then terminals
    std::uint16_t word127;            // 127
    std::uint16_t word63;             // 63
    std::uint16_t insertionLength;    // entries of instbl
    std::uint8_t zero1[58];
    std::uint16_t reservedTerminals;  // 19 token-class and reserved terminals
    std::uint8_t zero2[142];
};
static_assert(sizeof(GrammarDescriptor) == 336);
static_assert(offsetof(GrammarDescriptor, prdlst) == 8);
static_assert(offsetof(GrammarDescriptor, instbl) == 120);
static_assert(offsetof(GrammarDescriptor, word127) == 128);
static_assert(offsetof(GrammarDescriptor, reservedTerminals) == 192);

// Symbol numbers: terminals 1..1099, nonterminal n is 1100 + n, action a is
// stored as 65536 - a.
inline constexpr int kFirstNonterminal = 1100;
inline constexpr int kTerminalCount = 1099;
inline constexpr int kEndMarker = 1099;
inline constexpr std::uint16_t kActionBase = 0x8000;

// Token classes and reserved terminals.
enum TokenClass : int {
    kTokENDJB = 1,
    kTokNAMEX = 2,
    kTokQS = 3,
    kTokINT = 4,
    kTokNBR = 5,
    kTokCOMPOUND = 6,
    kTokFMT = 7,
    kTokDATE = 8,
    kTokTIME = 9,
    kTokDATETIME = 10,
    kTokMISSING = 11,
    kTokVLITERAL = 12,
    kTokCATNAME = 13,
    kTokQOBDS = 14,
};

// Action kinds.
enum ActionKind : int {
    kActProc = 1,
    kActRest = 2,
    kActNode = 3,
    kActEnd = 4,
    kActFlag = 5,
    kActValue = 6,
    kActNames = 7,
    kActList = 8,
    kActProgram = 9,
    kActVarOp = 10,
    kActItemEnd = 11,
    kActPair = 12,
    kActByDescending = 13,
    kActAppend = 14,
    kActLabel = 15,
    kActStoreLabel = 16,
    kActLiteralName = 23,
    kActKeyText = 24,
    kActClassOption = 25,
    kActClassNumber = 26,
    kActClassText = 27,
    kActGroupStart = 28,
    kActNegate = 29,
    kActDataSet = 17,
    kActInputData = 18,
    kActRange = 20,
    kActCode = 22,
    kActBracket = 30,
    kActConst = 33,
    kActEffect = 40,
    kActTrace = 60,
};

// What the effect-list action routine receives for each effect action: the
// parser, the current look-ahead token and the action's code and argument.
struct EffectCall {
    void* parser;
    const char* token;  // the look-ahead's text (a name, or the number after "@")
    std::int32_t tokenLength;
    double number;  // the look-ahead's value when it is a number
    std::uint16_t code;
    std::uint16_t argument;
    std::int32_t tokenPosition;  // the look-ahead's position in the statement (see yttkpk)
};

}  // namespace tavro
