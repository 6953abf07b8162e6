// The module entry and its records.
#pragma once

#include "host/anchor.h"
#include "host/entry.h"

extern "C" {
extern const tavro::ProcedureControlNode pcn_QOBTAVRO;
extern const tavro::ProcedureControlNode* const mcn_pcns[2];
extern const tavro::ImageInformation vi_mcn;

// Stores the two host anchors and the kernel handle; returns vi_mcn.
__attribute__((visibility("default"))) const tavro::ImageInformation* mcn_main(tavro::HostAnchor* first,
                                                                                tavro::ImageAnchor* second);
}
