#include "platform/table.h"

#include <algorithm>
#include <system_error>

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

Column copied_definition(const Column& from) {
    Column c;
    c.name = from.name;
    c.character = from.character;
    c.length = from.length;
    c.label = from.label;
    c.format = from.format;
    c.formatGiven = true;
    return c;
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

std::vector<std::filesystem::path> files_whatever_case(const std::filesystem::path& folder, const std::string& name) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (same_name(entry, name)) found.push_back(folder / entry);
    }
    if (ec) {
        // A folder that can be searched but not listed: only the name as
        // written can be found.
        found.clear();
        std::error_code missing;
        if (std::filesystem::exists(folder / name, missing)) found.push_back(folder / name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// NAME.schema.json beside the CSV path, as the CSV's name writes NAME.
std::filesystem::path schema_beside(const std::filesystem::path& csv) {
    std::filesystem::path p = csv;
    p.replace_extension(".schema.json");
    return p;
}

}  // namespace

std::vector<std::filesystem::path> schema_paths(const std::filesystem::path& csv) {
    const std::filesystem::path beside = schema_beside(csv);
    return files_whatever_case(beside.parent_path(), beside.filename().string());
}

std::filesystem::path schema_path(const std::filesystem::path& csv) {
    const std::vector<std::filesystem::path> found = schema_paths(csv);
    return found.size() == 1 ? found.front() : schema_beside(csv);
}

std::string names_differing_in_case(const std::vector<std::filesystem::path>& files) {
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) text += i + 1 == files.size() ? " and " : ", ";
        text += files[i].string();
    }
    return text + " differ only in the case of their names";
}

}  // namespace tavro::platform
