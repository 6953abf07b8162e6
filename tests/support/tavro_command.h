// Runs the tavro command as a user would, in a folder of its own, and keeps
// what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/output_dump.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

namespace tavro::testing {

struct CommandResult {
    int status = -1;  // the exit status; 124 when the run was stopped for taking too long
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The shell around a run: commands before it (limits such as
// "ulimit -v 800000"), and where its standard output goes.
struct Shell {
    std::string before;
    std::string out = "tavro.out";
};

// Runs `tavro ARGS` in dir, stopped after the time limit.
inline CommandResult run_tavro_in(const std::filesystem::path& dir, const std::string& args, int seconds = 60,
                                  const Shell& shell = {}) {
    const std::string cmd = "cd '" + dir.string() + "' && " + (shell.before.empty() ? "" : shell.before + " && ") + "timeout " +
                            std::to_string(seconds) + " " + std::string(TAVRO_BIN_DIR) + "/tavro " + args + " >" + shell.out +
                            " 2>tavro.err </dev/null";
    const int raw = std::system(cmd.c_str());
    CommandResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "tavro.out");
    r.err = slurp(dir / "tavro.err");
    dump_output("out", r.out);
    dump_output("err", r.err);
    return r;
}

}  // namespace tavro::testing
