// libFuzzer target: the statements of one procedure step, after a PROC
// statement on a small data set, run through the whole statement phase. A
// step may end with any exit code; it must not crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/driver.h"
#include "driver/entry.h"
#include "platform/host.h"
#include "platform/step_runner.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tavro::platform::Host* host = [] {
        // An endless DO WHILE in the statements ends after a few thousand
        // jumps rather than the billion a real run allows.
        tavro::platform::HostSettings settings;
        settings.loopBudget = 2000;
        auto* h = new tavro::platform::Host(settings);
        mcn_main(h->anchor(), h->imageAnchor());
        const std::filesystem::path& dir = tavro::fuzz::fuzz_folder("tavro_statement_fuzz");
        std::ofstream(dir / "tiny.csv") << "t,c,x,g,s\n5,1,0.5,1,a\n3,0,1.5,2,b\n8,1,2.5,1,a\n";
        tavro::fuzz::confine_data_sets(&h->dataSets, dir);
        h->log.openFile("/dev/null");
        return h;
    }();
    const std::string statements(reinterpret_cast<const char*>(data), size);
    // One step only: a RUN or another PROC in the input ends the fuzzed part.
    if (statements.find("run") != std::string::npos || statements.find("RUN") != std::string::npos) return 0;
    tavro::platform::StepRunner runner(*host, &tavro::qobtavro);
    runner.runText("proc tavro data=tiny " + statements + "\nrun;");
    return 0;
}
