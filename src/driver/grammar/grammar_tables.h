// The parse tables generated from the statement grammar.
#pragma once

#include <cstdint>

namespace tavro::grammar {

struct GrammarSizes {
    int productions;
    int nonterminals;
    int actions;
    int predictionLength;
    int productionWords;
    int argumentWords;
    int symbolBytes;
    int insertionWords;
};

extern const std::uint16_t prdlst[];
extern const std::uint16_t prdndx[];
extern const std::uint16_t lhstbl[];
extern const std::int16_t prsndx[];
extern const std::int16_t prslst[];
extern const std::uint16_t actmap[];
extern const std::uint16_t argndx[];
extern const std::uint16_t argtbl[];
extern const std::uint8_t symtbl[];
extern const std::uint16_t symndx[];
extern const std::uint16_t symmap[];
extern const std::uint8_t delcost[];
extern const std::uint8_t inscost[];
extern const std::uint16_t insndx[];
extern const std::uint16_t instbl[];
extern const char* const nonterminalNames[];
extern const GrammarSizes sizes;

}  // namespace tavro::grammar
