// The host whose kernel lends the workers to the benchmarks of threaded
// passes, inside a step, as a fit runs: made at the first call, kept to the
// end of the run.
#pragma once

#include <memory>

#include "driver/entry.h"
#include "platform/host.h"

namespace tavro_bench {

inline void ensure_host() {
    static const auto host = [] {
        auto h = std::make_unique<tavro::platform::Host>();
        mcn_main(h->anchor(), h->imageAnchor());
        h->beginStep("TAVRO", {});
        return h;
    }();
    (void)host;
}

}  // namespace tavro_bench
