// The module entry: keeps the host anchors and the kernel handle and hands the
// host the image-information record with the procedure's control node.
#include "driver/entry.h"

#include "driver/driver.h"
#include "host/services.h"
#include "mcmc/bayes_kits.h"
#include "util/host_helpers.h"

extern "C" {
tavro::HostAnchor* v_global_gcb_anchor = nullptr;
tavro::ImageAnchor* v_global_pidb_anchor = nullptr;
tavro::KernelHandle* Exported_JQHandle = nullptr;
}

namespace {

const char kNotice[] = "TAVRO survival analysis procedure module";

}  // namespace

extern "C" {

const tavro::ProcedureControlNode pcn_QOBTAVRO = {
    {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    1024,
    1024,
    "qobtavro",
    &tavro::qobtavro,
    3,
    9683,
    235851,
    15,
};

const tavro::ProcedureControlNode* const mcn_pcns[2] = {&pcn_QOBTAVRO, nullptr};

const tavro::ImageInformation vi_mcn = {
    "QOB_Image_Information=",
    tavro::kImageMagic,
    0,
    8,
    "1.0",
    "TAVRO 0.1",
    "Dec 13 2026",
    mcn_pcns,
    kNotice,
    "001",
};

const tavro::ImageInformation* mcn_main(tavro::HostAnchor* first, tavro::ImageAnchor* second) {
    v_global_gcb_anchor = first;
    v_global_pidb_anchor = second;
    tavro::himodcn();
    Exported_JQHandle = first != nullptr ? first->kernel : nullptr;
    tavro::provide_bayes_kits(Exported_JQHandle);
    return &vi_mcn;
}

}  // extern "C"
