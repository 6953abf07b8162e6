// The module's entry records: the image-information record that mcn_main
// returns and the procedure control node it lists. Their byte layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {

struct HostAnchor;
struct ImageAnchor;

using ProcedureDriverFn = void (*)();

struct ProcedureControlNode {
    std::uint8_t lead[8];   // 00 00 FF FF FF FF FF FF
    std::uint64_t size1;    // 1024
    std::uint64_t size2;    // 1024
    char moduleName[16];    // "qobtavro", NUL-padded
    ProcedureDriverFn driver;
    std::uint64_t value3;       // 3
    std::uint64_t value9683;    // 9683
    std::uint64_t value235851;  // 235851
    std::uint64_t value15;      // 15
};
static_assert(sizeof(ProcedureControlNode) == 80);
static_assert(offsetof(ProcedureControlNode, moduleName) == 24);
static_assert(offsetof(ProcedureControlNode, driver) == 40);
static_assert(offsetof(ProcedureControlNode, value15) == 72);

struct ImageInformation {
    char tag[24];  // "QOB_Image_Information=", NUL, NUL
    std::uint32_t magic;  // 0xB0BDEBED
    std::uint32_t zero;
    std::uint64_t eight;  // 8
    char hostVersion[6];
    char release[20];
    char buildDate[30];
    const ProcedureControlNode* const* procedureNodes;  // null-terminated list
    const char* notice;
    char sequence[8];  // "001"
};
static_assert(sizeof(ImageInformation) == 120);
static_assert(offsetof(ImageInformation, magic) == 24);
static_assert(offsetof(ImageInformation, eight) == 32);
static_assert(offsetof(ImageInformation, hostVersion) == 40);
static_assert(offsetof(ImageInformation, release) == 46);
static_assert(offsetof(ImageInformation, buildDate) == 66);
static_assert(offsetof(ImageInformation, procedureNodes) == 96);
static_assert(offsetof(ImageInformation, notice) == 104);
static_assert(offsetof(ImageInformation, sequence) == 112);

inline constexpr char kImageTag[] = "QOB_Image_Information=";
inline constexpr std::uint32_t kImageMagic = 0xB0BDEBEDu;

// The module's one entry, looked up by this name.
using ModuleEntryFn = const ImageInformation* (*)(HostAnchor* first, ImageAnchor* second);
inline constexpr char kModuleEntryName[] = "mcn_main";

}  // namespace tavro
