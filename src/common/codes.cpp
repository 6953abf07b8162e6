// The option keywords of the coded values.
#include "common/codes.h"

#include <array>

namespace tavro {

namespace {

// The keyword at a code's position in its table, or "" outside it.
template <class E, std::size_t N>
const char* keyword(const std::array<const char*, N>& names, E code, int first = 0) {
    // The lower bound is tested before the cast to an unsigned index, where a negative value would
    // wrap. In the TIES table, value 2 gives "EFRON", while 5 fails the upper test and gives "".
    const int i = static_cast<int>(code_value(code)) - first;
    return i >= 0 && i < static_cast<int>(N) ? names[static_cast<std::size_t>(i)] : "";
}

}  // namespace

const char* ties_name(Ties ties) {
    // Position is the code's value, so the empty first entry keeps BRESLOW at 1.
    static constexpr std::array<const char*, 5> kNames{"", "BRESLOW", "EFRON", "DISCRETE", "EXACT"};
    return keyword(kNames, ties);
}

const char* selection_name(Selection method) {
    static constexpr std::array<const char*, 5> kNames{"NONE", "SCORE", "FORWARD", "BACKWARD", "STEPWISE"};
    return keyword(kNames, method);
}

const char* hierarchy_name(Hierarchy hierarchy) {
    static constexpr std::array<const char*, 5> kNames{"NONE", "SINGLE", "SINGLECLASS", "MULTIPLE", "MULTIPLECLASS"};
    return keyword(kNames, hierarchy);
}

const char* response_form_name(ResponseForm form) {
    static constexpr std::array<const char*, 3> kNames{"TIME", "COUNTING PROCESS", "ENTRY TIME"};
    return keyword(kNames, form);
}

const char* class_coding_name(ClassCoding coding) {
    // The names must stay in the order of the enum's values. The size is explicit, so dropping a
    // name without lowering 11 would leave a null pointer at the end, which keyword would return.
    static constexpr std::array<const char*, 11> kNames{"EFFECT", "ORTHEFFECT", "REF",      "ORTHREF",
                                                        "POLY",   "ORTHPOLY",   "GLM",      "ORDINAL",
                                                        "ORTHORDINAL", "BATHTUB", "ORTHBATH"};
    return keyword(kNames, coding);
}

const char* level_order_name(LevelOrder order) {
    switch (order) {
    case LevelOrder::Formatted: return "FORMATTED";
    case LevelOrder::Data: return "DATA";
    case LevelOrder::Freq: return "FREQ";
    case LevelOrder::Internal: return "INTERNAL";
    // The combined frequency orders share the empty text with Unset, so a caller can't tell them
    // apart by name.
    case LevelOrder::Unset:
    case LevelOrder::FreqFormatted:
    case LevelOrder::FreqData:
    case LevelOrder::FreqInternal: break;
    }
    return "";
}

}  // namespace tavro
