#include "platform/variable_lists.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/data_sets.h"
#include "platform/host.h"
#include "platform/options.h"
#include "host/status.h"

namespace tavro::platform {

namespace {


// The stem and the number of a numbered name (x12: "x", 12); false when it
// does not end in digits.
bool split_numbered(const std::string& name, std::string* stem, long* number) {
    std::size_t i = name.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    if (i == name.size() || name.size() - i > 9) return false;
    *stem = name.substr(0, i);
    *number = std::stol(name.substr(i));
    return true;
}

VarListFailure numbered_range(const DataSetObject* ds, const std::string& first, const std::string& last,
                              bool requireData, std::vector<std::string>* names) {
    std::string a, b;
    long lo = 0, hi = 0;
    if (!split_numbered(first, &a, &lo) || !split_numbered(last, &b, &hi) || upper(a) != upper(b) || hi < lo ||
        hi - lo > 100000) {
        return VarListFailure::NotNumbered;
    }
    for (long k = lo; k <= hi; ++k) {
        std::string n = a + std::to_string(k);
        if (requireData && (ds == nullptr || ds->table.find(n) < 0)) return VarListFailure::NotInData;
        names->push_back(std::move(n));
    }
    return VarListFailure::None;
}

VarListFailure positional_range(const DataSetObject* ds, int op, const std::string& first, const std::string& last,
                                std::vector<std::string>* names) {
    const int a = ds->table.find(first), b = ds->table.find(last);
    if (a < 0 || b < 0) return VarListFailure::EndAbsent;
    if (b < a) return VarListFailure::Backwards;
    for (int k = a; k <= b; ++k) {
        const auto& col = ds->table.columns[static_cast<std::size_t>(k)];
        if ((op == kVarOpNumeric && col.character) || (op == kVarOpCharacter && !col.character)) continue;
        names->push_back(col.name);
    }
    return VarListFailure::None;
}

void grow(ParseVariableList* list) {
    HostPool* pool = Host::active().anchor()->parsePool;
    const std::int32_t capacity = std::max<std::int32_t>(8, list->capacity * 2);
    auto* items = static_cast<std::int32_t*>(pool->ops->allocate(pool, static_cast<std::uint64_t>(capacity) * 4, 0x3006));
    auto* names = static_cast<char**>(pool->ops->allocate(pool, static_cast<std::uint64_t>(capacity) * sizeof(char*), 0x3006));
    if (list->count > 0) {
        std::memcpy(items, list->items, static_cast<std::size_t>(list->count) * 4);
        if (list->names != nullptr) std::memcpy(names, list->names, static_cast<std::size_t>(list->count) * sizeof(char*));
    }
    list->items = items;
    list->names = names;
    list->capacity = capacity;
}

}  // namespace

VarListFailure expand_variable_operator(const DataSetObject* ds, int op, const std::string& first,
                                        const std::string& last, bool requireData, std::vector<std::string>* names) {
    if (op == kVarOpNumbered) return numbered_range(ds, first, last, requireData, names);
    if (ds == nullptr) return VarListFailure::NoDataSet;
    VarListFailure result = VarListFailure::None;
    switch (op) {
    case kVarOpPositional:
    case kVarOpNumeric:
    case kVarOpCharacter: result = positional_range(ds, op, first, last, names); break;
    case kVarOpPrefix:
        for (const auto& col : ds->table.columns) {
            if (upper(col.name).rfind(upper(last), 0) == 0) names->push_back(col.name);
        }
        break;
    case kVarOpAllNumeric:
    case kVarOpAllCharacter:
        for (const auto& col : ds->table.columns) {
            if (col.character == (op == kVarOpAllCharacter)) names->push_back(col.name);
        }
        break;
    default: break;
    }
    if (result == VarListFailure::None && names->empty()) result = VarListFailure::Empty;
    return result;
}

std::int32_t add_list_item(ParseVariableList* list, std::int32_t itemBytes) {
    if (list == nullptr || itemBytes != 4 || list->count == 2147483647) return -2;
    if (list->count >= list->capacity) grow(list);
    list->items[list->count] = 0;
    if (list->names != nullptr) list->names[list->count] = nullptr;
    return list->count++;
}

void append_list_variable(ParseVariableList* list, std::int32_t number, const std::string& name) {
    const std::int32_t k = add_list_item(list, 4);
    if (k < 0) return;
    HostPool* pool = Host::active().anchor()->parsePool;
    auto* copy = static_cast<char*>(pool->ops->allocate(pool, name.size() + 1, 0x3006));
    std::memcpy(copy, name.data(), name.size());
    list->items[k] = number;
    list->names[k] = copy;
}

std::int32_t add_variables(DataSet* dataSet, ParseVariableList* list, std::int32_t mode, std::int32_t,
                           const char* first, std::int32_t firstLength, const char* last, std::int32_t lastLength,
                           std::int32_t op) {
    if (list == nullptr) return static_cast<std::int32_t>(VarListFailure::Empty);
    const auto* ds = static_cast<const DataSetObject*>(dataSet);
    const std::string a = first != nullptr ? std::string(first, static_cast<std::size_t>(std::max(0, firstLength))) : "";
    const std::string b = last != nullptr ? std::string(last, static_cast<std::size_t>(std::max(0, lastLength))) : "";
    std::vector<std::string> names;
    const bool generate = mode == kAddVariablesGenerated && ds == nullptr;
    const VarListFailure failure = expand_variable_operator(ds, op, a, b, !generate, &names);
    if (failure != VarListFailure::None) return static_cast<std::int32_t>(failure);
    for (const std::string& n : names) append_list_variable(list, ds != nullptr ? ds->table.find(n) + 1 : 0, n);
    return 0;
}

void report_variable_list_failure(ProcInstance* instance, DataSet*, std::int32_t, const char* first,
                                  std::int32_t firstLength, const char* last, std::int32_t lastLength,
                                  ParseVariableList*, std::int32_t, std::int32_t, std::int32_t result) {
    if (result == 0) return;
    const MsgArg a(first != nullptr ? first : "", first != nullptr ? firstLength : 0);
    const MsgArg b(last != nullptr ? last : "", last != nullptr ? lastLength : 0);
    Host& h = Host::active();
    switch (static_cast<VarListFailure>(result)) {
    case VarListFailure::NotNumbered: h.message(msg::host::kNotNumbered, {a, b}); break;
    case VarListFailure::EndAbsent: h.message(msg::host::kEndAbsent, {a, b}); break;
    case VarListFailure::Backwards: h.message(msg::host::kBackwards, {a, b}); break;
    case VarListFailure::NoDataSet: h.message(msg::host::kNoDataSet); break;
    case VarListFailure::NotInData: h.message(msg::host::kNotInData, {a, b}); break;
    default: h.message(msg::host::kEmpty); break;
    }
    if (instance != nullptr) instance->parseStatus = kExitFatalUser;
}

ParseVariableList* make_parse_lists() {
    HostPool* pool = Host::active().anchor()->parsePool;
    return static_cast<ParseVariableList*>(
        pool->ops->allocate(pool, sizeof(ParseVariableList) * kParseListCount, 0x3006));
}

}  // namespace tavro::platform
