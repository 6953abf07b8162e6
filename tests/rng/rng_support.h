// Shared fixture of the random-number tests: a host with a running step, an
// engine descriptor with its own state block, and streams on a chosen
// method.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/services.h"
#include "rng/engine.h"
#include "rng/method_catalogue.h"
#include "rng/random_stream.h"
#include "rng/rng_messages.h"
#include "support/module_fixture.h"

namespace tavro::rng_test {

// An engine descriptor and a state block large enough for every engine.
struct EngineBox {
    RngEngine engine{};
    alignas(16) unsigned char block[kRngStateArea]{};

    explicit EngineBox(const char* method) { zrngmeth(method, -1, &engine, 0); }
    void* state() { return block; }
    const RngSlots& slots() const { return engine.slots; }
};

class RngTest : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        current_ = this;
        openStep();
    }
    void TearDown() override {
        for (void* p : blocks_) std::free(p);
        ModuleTest::TearDown();
    }

    // A stream on the method with the seed, key and thread, initialised, as
    // a call of its own.
    RandomStream* stream(const char* method, std::uint64_t seed, std::uint64_t key = 0, std::uint64_t thread = 0) {
        beginCall();
        RandomStream* s = zrand_alloc_jq(&allocator_);
        s->method_name = method;
        s->seed = seed;
        s->key = key;
        s->thread = thread;
        zrand_init(s);
        return s;
    }

    void setValue(const std::string& name, platform::Kernel::Value value) { host.kernel.setValue(name, value); }

    // Number of log lines containing text, in the whole log.
    int logCount(const std::string& text) const {
        int n = 0;
        for (std::size_t at = log().find(text); at != std::string::npos; at = log().find(text, at + 1)) ++n;
        return n;
    }

    RngAllocator allocator_{&allocate, &release};

private:
    static void* allocate(RngAllocator*, std::uint64_t size, std::uint32_t) {
        void* p = std::calloc(1, size);
        current_->blocks_.push_back(p);
        return p;
    }
    static void release(RngAllocator*, void*) {}
    static inline RngTest* current_ = nullptr;
    std::vector<void*> blocks_;
};

// Kolmogorov-Smirnov statistic sqrt(n) D of a sample against a CDF; above
// 1.95 has probability 0.001.
inline double ks_statistic(std::vector<double> x, const std::function<double(double)>& cdf) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double f = cdf(x[i]);
        d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    return d * std::sqrt(n);
}

}  // namespace tavro::rng_test
