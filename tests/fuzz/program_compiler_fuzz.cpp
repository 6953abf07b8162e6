// A libFuzzer target for the programming-statement compiler, the analysis
// of its deletions and its run-time: the input is a program's text. Every program must either be
// refused with its messages or compile and run to an end (a bounded loop
// budget turns endless loops into a run error) without a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/missing.h"
#include "platform/program.h"
#include "platform/program_compiler/compiled_program.h"
#include "platform/program_compiler/deletion_dependence.h"

namespace pc = tavro::platform::program_compiler;

// Room for the long chains of operators that once exhausted the code
// generator's stack (a few thousand terms), and more.
constexpr std::size_t kMaxProgramBytes = 256 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxProgramBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    pc::CompiledProgram p;
    for (const auto& s : tavro::platform::split_statements(text, &error)) p.sources.push_back({s.text, s.line});
    pc::compile(p, {{"x", false, 8}, {"y", false, 8}, {"t", false, 8}, {"s", true, 6}});
    if (p.errors != 0) return 0;
    // The deletions' dependence on the variable t, which the procedure asks
    // of a program that uses the failure time.
    for (const pc::Variable& var : p.variables)
        if (var.name == "t") pc::deletion_depends_on(p, var.slot);
    p.loopBudget = 2000;
    pc::initialise(p);
    const double inputs[] = {0, 1, -2.5, 1e308, tavro::missing_value(), tavro::missing_value('A')};
    for (double v : inputs) {
        for (const pc::Variable& var : p.variables) {
            if (var.number != 0 && !var.character) p.numbers[static_cast<std::size_t>(var.slot)] = v;
        }
        pc::restart(p);
        pc::run(p);
    }
    return 0;
}
