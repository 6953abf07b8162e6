// Opening data sets: the path of a data-set name, the folder a run is
// confined to, the files that an output data set may not replace (the run's
// own files, the step's other data sets and their schemas), and the data
// set objects of a step's inputs, outputs and in-memory tables.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/data_sets.h"
#include "platform/file_output.h"
#include "platform/host.h"

namespace tavro::platform {

namespace {

// A data set named by an empty text in quotes names no file.
constexpr const char* kEmptyDataSetName = "the data set name is empty";

// Whether a data set written to path (its CSV and the schema beside it)
// would replace a file of the data set at other; *what receives "" when
// that file is other's CSV, else "the schema FILE of ".
bool replaces_data_set_file(const std::filesystem::path& path, const std::filesystem::path& other, std::string* what) {
    const std::filesystem::path written[] = {path, schema_path(path)};
    const std::filesystem::path otherSchema = schema_path(other);
    for (const std::filesystem::path& w : written) {
        if (same_file(w, other)) {
            what->clear();
            return true;
        }
        if (same_file(w, otherSchema)) {
            *what = "the schema " + otherSchema.string() + " of ";
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::filesystem::path> DataSets::paths(const std::string& name, bool quoted) const {
    if (quoted) return {std::filesystem::path(name)};
    std::string member = name;
    const auto dot = member.find('.');
    if (dot != std::string::npos) member = member.substr(dot + 1);
    std::vector<std::filesystem::path> found = files_whatever_case(dataDir_, member + ".csv");
    if (found.empty()) {
        for (char& c : member) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        found.push_back(dataDir_ / (member + ".csv"));
    }
    return found;
}

std::filesystem::path DataSets::resolve(const std::string& name, bool quoted, std::string* error) const {
    std::vector<std::filesystem::path> found = paths(name, quoted);
    if (found.size() > 1) {
        *error = names_differing_in_case(found) + "; rename or remove all but one";
        return {};
    }
    return std::move(found.front());
}

void DataSets::protect(std::filesystem::path path, std::string role) {
    protected_.push_back({std::move(path), std::move(role)});
}

void DataSets::confine(const std::filesystem::path& folder) {
    std::error_code ec;
    confinedTo_ = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ec);
    if (ec) confinedTo_ = std::filesystem::absolute(folder).lexically_normal();
}

std::string DataSets::outsideConfinement(const std::filesystem::path& path) const {
    if (confinedTo_.empty()) return {};
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::filesystem::path real = ec ? absolute : std::filesystem::weakly_canonical(absolute, ec);
    const auto [folderEnd, pathAt] = std::mismatch(confinedTo_.begin(), confinedTo_.end(), real.begin(), real.end());
    if (!ec && folderEnd == confinedTo_.end() && pathAt != real.end()) return {};
    return "the data set " + path.string() + " lies outside the folder " + confinedTo_.string() + " of this run";
}

std::string DataSets::conflictOfOutput(const std::filesystem::path& path) const {
    // A device or a pipe is written in place and replaces nothing.
    if (exists_not_regular(path)) return {};
    for (const ProtectedFile& p : protected_) {
        if (same_file(p.path, path) || same_file(p.path, schema_path(path))) return p.role;
    }
    // Its schema as well as its CSV: a data set whose schema is replaced
    // reads wrongly, or not at all, in every later step.
    for (const auto& other : open_) {
        std::string what;
        if (other->path.empty() || !replaces_data_set_file(path, other->path, &what)) continue;
        return what + (other->output ? "another output data set of the step" : "the step's input data set");
    }
    return {};
}

DataSetObject* DataSets::openInput(const std::string& name, bool quoted, std::string* error) {
    if (name.empty()) {
        *error = kEmptyDataSetName;
        return nullptr;
    }
    if (!quoted && name.find('.') != std::string::npos) {
        std::string lib = name.substr(0, name.find('.'));
        for (char& c : lib) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (lib != "WORK") {
            *error = "the library " + lib + " is not known; name a data set by its member name or its path in quotes";
            return nullptr;
        }
    }
    auto ds = std::make_unique<DataSetObject>();
    ds->ops = &kDataSetOps;
    ds->flags = kDataSetByService;
    ds->path = resolve(name, quoted, error);
    if (ds->path.empty()) return nullptr;
    if (*error = outsideConfinement(ds->path); !error->empty()) return nullptr;
    for (const auto& other : open_) {
        std::string what;
        if (other->output && replaces_data_set_file(other->path, ds->path, &what)) {
            *error = what + "the data set " + ds->path.string() +
                     (what.empty() ? " is also an output data set of the step" : " is also written by an output data set of the step");
            return nullptr;
        }
    }
    TableError e;
    const HostOptions& options = Host::active().options;
    const char* rule = options.text("VALIDVARNAME");
    const TableReadSettings settings{options.workerThreads(), 0, name_rule(rule != nullptr ? rule : "V7"),
                                     static_cast<std::size_t>(options.nameLength())};
    std::vector<std::string> notes;
    if (!read_table(ds->path, &ds->table, &e, settings, &notes)) {
        *error = e.message();
        return nullptr;
    }
    for (const std::string& note : notes) Host::active().log.write(Severity::Note, note);
    ds->groupEnd = 0;
    open_.push_back(std::move(ds));
    return open_.back().get();
}

DataSetObject* DataSets::openOutput(const std::string& name, bool quoted, std::string* error) {
    if (name.empty()) {
        *error = kEmptyDataSetName;
        return nullptr;
    }
    auto ds = std::make_unique<DataSetObject>();
    ds->ops = &kDataSetOps;
    ds->output = true;
    ds->path = resolve(name, quoted, error);
    if (ds->path.empty()) return nullptr;
    std::string stem = ds->path.stem().string();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ds->table.name = stem;
    std::error_code ec;
    if (!std::filesystem::is_directory(ds->path.parent_path().empty() ? "." : ds->path.parent_path(), ec)) {
        *error = "the folder of " + ds->path.string() + (ec ? " cannot be used: " + ec.message() : std::string(" does not exist"));
        return nullptr;
    }
    if (*error = outsideConfinement(ds->path); !error->empty()) return nullptr;
    const std::string conflict = conflictOfOutput(ds->path);
    if (!conflict.empty()) {
        *error = "the output data set " + ds->path.string() + " would replace " + conflict;
        return nullptr;
    }
    open_.push_back(std::move(ds));
    return open_.back().get();
}

DataSetObject* DataSets::openTable(Table table) {
    auto ds = std::make_unique<DataSetObject>();
    ds->ops = &kDataSetOps;
    ds->flags = kDataSetByService;
    ds->table = std::move(table);
    open_.push_back(std::move(ds));
    return open_.back().get();
}

}  // namespace tavro::platform
