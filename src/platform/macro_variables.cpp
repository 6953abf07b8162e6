#include "platform/macro_variables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <cctype>

namespace tavro::platform {

namespace {

struct MacroTable {
    std::mutex mutex;
    // Name (upper case) to value; the scope code is kept beside it.
    std::map<std::string, std::pair<std::string, std::int32_t>> values;
};

MacroTable& table() {
    static MacroTable t;
    return t;
}

std::string key_of(const char* name, std::int32_t length) {
    std::string k = length < 0 ? std::string(name) : std::string(name, static_cast<std::size_t>(length));
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

void* symbol_anchor() { return &table(); }

std::int32_t symbol_put(void* anchor, const char* name, std::int32_t nameLength, const char* value,
                        std::int32_t valueLength, std::int32_t scope, std::int32_t) {
    if (anchor == nullptr || name == nullptr) return -1;
    auto* t = static_cast<MacroTable*>(anchor);
    std::string v;
    if (value != nullptr) v = valueLength < 0 ? std::string(value) : std::string(value, static_cast<std::size_t>(valueLength));
    std::lock_guard lock(t->mutex);
    t->values[key_of(name, nameLength)] = {std::move(v), scope};
    return 0;
}

std::int32_t symbol_get(void* anchor, const char* name, std::int32_t nameLength, char* buffer, std::int32_t* lengthCell) {
    if (anchor == nullptr || name == nullptr || lengthCell == nullptr) return -1;
    auto* t = static_cast<MacroTable*>(anchor);
    std::lock_guard lock(t->mutex);
    auto it = t->values.find(key_of(name, nameLength));
    if (it == t->values.end()) return -1;
    const std::string& v = it->second.first;
    const auto n = static_cast<std::int32_t>(v.size());
    if (buffer != nullptr && *lengthCell > 0) std::memcpy(buffer, v.data(), static_cast<std::size_t>(std::min(n, *lengthCell)));
    *lengthCell = n;
    return 0;
}

}  // namespace

MacroServices macro_variable_services() { return {&symbol_anchor, &symbol_put, &symbol_get}; }

bool macro_variable(const std::string& name, std::string* value) {
    char buffer[4096];
    std::int32_t length = sizeof buffer;
    if (symbol_get(&table(), name.c_str(), static_cast<std::int32_t>(name.size()), buffer, &length) != 0) return false;
    if (value != nullptr) value->assign(buffer, static_cast<std::size_t>(std::min<std::int32_t>(length, sizeof buffer)));
    return true;
}

}  // namespace tavro::platform
