// The files of one run of the tavro command (the program, the log, the HTML
// page and the JSON file) and the checks that keep them from replacing each
// other or a data set.
#pragma once

#include <filesystem>
#include <string>

#include "platform/data_sets.h"
#include "platform/program.h"

namespace tavro::platform {

struct RunFiles {
    std::filesystem::path program;  // empty: read from standard input
    std::filesystem::path log;   // empty: standard error
    std::filesystem::path html;  // empty: none
    std::filesystem::path json;  // empty: none
};

// Checked before anything is written: the log, the page and the JSON file
// may be neither the program file, nor one another, nor a data set that the
// program names (a name or a quoted path after '=' whose CSV or schema they are).
// Returns the error, or empty when the files are sound.
std::string check_run_files(const RunFiles& files, const Program& program, const DataSets& dataSets);

// Keeps every output data set of the run from replacing these files.
void protect_run_files(const RunFiles& files, DataSets* dataSets);

}  // namespace tavro::platform
