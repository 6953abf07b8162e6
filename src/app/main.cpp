// The tavro command: runs a program file of procedure steps.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/file_output.h"
#include "platform/host.h"
#include "platform/output_render.h"
#include "platform/run_files.h"
#include "platform/step_runner.h"

namespace {

std::filesystem::path executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"TAVRO: Cox proportional-hazards analysis. Runs the procedure steps of a program file."};
    app.set_version_flag("--version", "tavro 0.1.0");
    std::string program;
    std::string dataDir;
    std::string logFile;
    std::vector<std::string> options;
    std::string htmlFile;
    std::string jsonFile;
    app.add_option("--data-dir", dataDir, "Folder of the data sets named in the program (default: the program's folder)");
    app.add_option("--log", logFile, "Write the log to this file instead of standard error");
    app.add_option("--html", htmlFile, "Also write the printed output as one HTML page (tables and SVG graphs)");
    app.add_option("--json", jsonFile, "Also write every table as JSON");
    app.add_option("--option", options, "Set a host option, NAME=VALUE (repeatable)");
    app.add_option("PROGRAM", program, "The program file")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    if (tavro::platform::exists_not_regular(program)) {
        std::cerr << "tavro: the program " << program << " is not a regular file\n";
        return 2;
    }
    std::ifstream in(program);
    if (!in) {
        std::cerr << "tavro: cannot read the program file " << program << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    const tavro::platform::Program parsed = tavro::platform::parse_program(text.str());

    tavro::platform::HostSettings settings;
    settings.dataDir = dataDir.empty() ? std::filesystem::absolute(program).parent_path() : std::filesystem::path(dataDir);
    settings.moduleDir = executable_dir();
    tavro::platform::Host host(settings);
    // No file of the run may replace the program or a data set it reads.
    const tavro::platform::RunFiles files{program, logFile, htmlFile, jsonFile};
    const std::string conflict = tavro::platform::check_run_files(files, parsed, host.dataSets);
    if (!conflict.empty()) {
        std::cerr << "tavro: " << conflict << "\n";
        return 2;
    }
    tavro::platform::protect_run_files(files, &host.dataSets);
    if (!logFile.empty() && !host.log.openFile(logFile)) {
        std::cerr << "tavro: cannot write the log file " << logFile << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    for (const std::string& o : options) {
        const auto eq = o.find('=');
        std::string error;
        if (eq == std::string::npos || !host.options.set(o.substr(0, eq), o.substr(eq + 1), &error)) {
            std::cerr << "tavro: --option " << o << ": " << (error.empty() ? "expected NAME=VALUE" : error) << "\n";
            return 2;
        }
    }
    host.loadRegistry();

    host.output.setListing(&std::cout, [&host] { return host.options.lineSize(); });

    tavro::platform::StepRunner runner(host);
    int status = runner.runProgram(parsed);

    // The page and the JSON file hold everything the program printed.
    const auto flush = [&](const std::string& path, const std::string& content) {
        std::string error;
        if (!path.empty() && !tavro::platform::write_output_file(path, content, &error)) {
            std::cerr << "tavro: " << error << "\n";
            status = 1;
        }
    };
    flush(htmlFile, htmlFile.empty() ? std::string() : tavro::platform::render_html(host.output.document()));
    flush(jsonFile, jsonFile.empty() ? std::string() : tavro::platform::render_json(host.output.document()));
    return status;
}
