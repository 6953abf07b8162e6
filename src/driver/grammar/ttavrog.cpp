// The grammar descriptor of the statement language.
#include "driver/grammar/ttavrog.h"

#include <cstring>

#include "host/status.h"
#include "driver/grammar/grammar_tables.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

GrammarDescriptor* ttavrog() {
    auto* d = static_cast<GrammarDescriptor*>(vmalcp_handler(host().taskPool, sizeof(GrammarDescriptor), 0x2004));
    if (d == nullptr) xexit(kExitMemory, 0);
    std::memset(static_cast<void*>(d), 0, sizeof(GrammarDescriptor));
    d->one = 1;
    d->firstNonterminal = kFirstNonterminal;
    d->terminalCount = kTerminalCount;
    d->predictionLength = static_cast<std::uint16_t>(grammar::sizes.predictionLength);
    d->prdlst = grammar::prdlst;
    d->prdndx = grammar::prdndx;
    d->lhstbl = grammar::lhstbl;
    d->prslst = grammar::prslst;
    d->prsndx = grammar::prsndx;
    d->actmap = grammar::actmap;
    d->argndx = grammar::argndx;
    d->argtbl = grammar::argtbl;
    d->symtbl = grammar::symtbl;
    d->symndx = grammar::symndx;
    d->symmap = grammar::symmap;
    d->delcost = grammar::delcost;
    d->inscost = grammar::inscost;
    d->insndx = grammar::insndx;
    d->instbl = grammar::instbl;
    d->word127 = 127;
    d->word63 = 63;
    d->insertionLength = static_cast<std::uint16_t>(grammar::sizes.insertionWords);
    d->reservedTerminals = 19;
    return d;
}

}  // namespace tavro
