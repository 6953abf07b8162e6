#include "platform/table.h"

namespace tavro::platform {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

int Table::find(std::string_view wanted) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (same_name(columns[i].name, wanted)) return static_cast<int>(i);
    }
    return -1;
}

std::string TableError::message() const {
    std::string s = path;
    if (line > 0) s += ", line " + std::to_string(line);
    if (column > 0) s += ", column " + std::to_string(column);
    return s + ": " + what;
}

std::filesystem::path schema_path(const std::filesystem::path& csv) {
    std::filesystem::path p = csv;
    p.replace_extension(".schema.json");
    return p;
}

}  // namespace tavro::platform
