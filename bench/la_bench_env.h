// A step of the host with an eight-core kernel and an environment of the
// parallel linear-algebra library on the given number of threads, pooled;
// ended when the value goes out of scope.
#pragma once

#include <cstdint>

#include "driver/entry.h"
#include "linalg/parallel/la_env.h"
#include "platform/host.h"

namespace tavro::bench {

class LaBenchEnv {
public:
    explicit LaBenchEnv(std::int32_t threads, std::int32_t isStatic = -1) {
        mcn_main(host_.anchor(), host_.imageAnchor());
        host_.beginStep("TAVRO", {});
        host_.kernel.setValue("host.cpucorecount", std::int64_t{8});
        std::int32_t status = 0;
        env_ = LA_CreateLAEnv(la_heap_allocator(), nullptr, &status);
        LA_SetIntParam(env_, 0, threads);
        if (isStatic >= 0) LA_SetIntParam(env_, 23, isStatic);
        LA_SetupLAThreadPool(env_);
    }
    ~LaBenchEnv() {
        LA_FreeLAEnv(&env_);
        host_.endStep();
    }
    LaBenchEnv(const LaBenchEnv&) = delete;
    LaBenchEnv& operator=(const LaBenchEnv&) = delete;

    LaEnv* env() const { return env_; }

private:
    platform::Host host_;
    LaEnv* env_ = nullptr;
};

}  // namespace tavro::bench
