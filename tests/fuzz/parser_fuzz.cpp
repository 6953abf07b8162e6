// libFuzzer target: a program's text split into steps and statements, each
// step's statements parsed against the grammar.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/entry.h"
#include "driver/grammar/ttavrog.h"
#include "platform/host.h"
#include "platform/statement_parser.h"
#include "platform/step_exit.h"
#include "fuzz_folder.h"

// Feeds each input through program splitting, statement parsing and JSON rendering on one host,
// built at the first call and reused by later inputs, so each item is bracketed by beginStep and
// endStep. A StepExit ends only the current item; any other exception escapes to libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tavro::platform::Host* host = [] {
        auto* h = new tavro::platform::Host;
        mcn_main(h->anchor(), h->imageAnchor());
        tavro::fuzz::confine_data_sets(&h->dataSets, tavro::fuzz::fuzz_folder("tavro_parser_fuzz"));
        h->log.openFile("/dev/null");
        return h;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const tavro::platform::Program program = tavro::platform::parse_program(text);
    for (const auto& item : program.items) {
        host->beginStep("TAVRO", {});
        try {
            const tavro::GrammarDescriptor* grammar = tavro::ttavrog();
            tavro::platform::ParserHooks hooks;
            hooks.pool = host->anchor()->parsePool;
            hooks.dataSets = &host->dataSets;
            tavro::platform::StatementParser parser(grammar, hooks);
            tavro::StatementNode* head = nullptr;
            tavro::StatementNode** tail = &head;
            for (const auto& s : item.statements) {
                // The loop below moves tail to the null link at the list's end, so the next
                // statement's nodes are appended; if parse adds none, tail stays put.
                parser.parse(s, tail);
                while (*tail != nullptr) tail = &(*tail)->next;
            }
            // The JSON is discarded; the call just runs the renderer over every parsed node.
            for (tavro::StatementNode* n = head; n != nullptr; n = n->next) (void)tavro::platform::statement_node_json(n);
        } catch (const tavro::platform::StepExit&) {
        }
        host->endStep(false);
    }
    return 0;
}
