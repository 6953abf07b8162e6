#include "platform/sweep.h"

#include "host/sweep_step.h"

namespace tavro::platform {

namespace {

void host_sweep(double* A, std::int64_t k, std::int64_t n, char* status, double* work, double tol) {
    if (A == nullptr || status == nullptr || work == nullptr || k < 0 || k >= n) return;
    sweep_step_serial(A, k, n, status, work, tol);
}

}  // namespace

SweepServices sweep_services() { return SweepServices{&host_sweep}; }

}  // namespace tavro::platform
