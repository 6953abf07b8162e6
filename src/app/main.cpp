// The tavro command: runs a program file of procedure steps.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <vector>

#include "platform/file_output.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/output_render.h"
#include "platform/run_files.h"
#include "platform/step_runner.h"

namespace {

std::filesystem::path executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// The listing on standard output, written whole: 0, else the errno of the
// first write that failed (a full disk, a closed pipe).
int listing_error(const tavro::platform::OutputSystem& output) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (output.listingError() != 0) return output.listingError();
    if (flushed && !std::ferror(stdout) && std::cout.good()) return 0;
    return errno != 0 ? errno : EIO;
}

constexpr const char* kStandardInput = "-";
constexpr const char* kGuideFooter =
    "The guide to the statements, with a table of R and lifelines calls and their TAVRO programs, is docs/guide.md\n"
    "in the source folder; docs/reference.md says what each statement and option does.";

// The program file's text, or the error (naming the file as given and,
// when it is missing, the folder it was looked for in).
std::string read_program(const std::string& path, std::string* text) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!std::filesystem::exists(path, ec) && !ec)
        return "the program file " + path + " does not exist (looked for as " + absolute.string() + ")";
    if (tavro::platform::exists_not_regular(path)) return "the program " + path + " is not a regular file";
    std::ifstream in(path);
    if (!in) return "cannot read the program file " + path + ": " + std::strerror(errno);
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return {};
}

// The program from standard input, read to its end.
std::string read_standard_input(std::string* text) {
    std::stringstream s;
    s << std::cin.rdbuf();
    if (std::cin.bad()) return "the program could not be read from standard input";
    *text = s.str();
    return {};
}

int run(int argc, char** argv);

}  // namespace

// The process ends without running the libraries' destructors once its
// output is out: a BLAS whose threads could not start would wait for them
// for ever at exit.
int main(int argc, char** argv) {
    // Past the file-size limit a write fails with EFBIG, which is reported,
    // rather than the process being killed without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "tavro: out of memory: the run needed more memory than the system, or its limit (ulimit -v), allows\n";
    }
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

namespace {

int run(int argc, char** argv) {
    CLI::App app{"TAVRO: Cox proportional-hazards analysis. Runs the procedure steps of a program file."};
    app.set_version_flag("--version", std::string("tavro ") + TAVRO_VERSION);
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
    app.add_option("--option", options, "Set a host option, NAME=VALUE or an on/off word such as NOTHREADS (repeatable)");
    app.add_option("PROGRAM", program, "The program file; - reads the program from standard input")->required();
    app.footer(kGuideFooter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    const bool fromInput = program == kStandardInput;
    std::string text;
    if (const std::string error = fromInput ? read_standard_input(&text) : read_program(program, &text); !error.empty()) {
        std::cerr << "tavro: " << error << "\n";
        return 2;
    }
    const tavro::platform::Program parsed = tavro::platform::parse_program(text);

    tavro::platform::HostSettings settings;
    // A program read from standard input reads its data from the current folder.
    const std::filesystem::path programDir = fromInput ? std::filesystem::current_path() : std::filesystem::absolute(program).parent_path();
    settings.dataDir = dataDir.empty() ? programDir : std::filesystem::path(dataDir);
    settings.moduleDir = executable_dir();
    tavro::platform::Host host(settings);
    // No file of the run may replace the program or a data set it reads.
    const tavro::platform::RunFiles files{fromInput ? std::string() : program, logFile, htmlFile, jsonFile};
    const std::string conflict = tavro::platform::check_run_files(files, parsed, host.dataSets);
    if (!conflict.empty()) {
        std::cerr << "tavro: " << conflict << "\n";
        return 2;
    }
    tavro::platform::protect_run_files(files, &host.dataSets);
    std::string logError;
    if (!logFile.empty() && !host.log.openFile(logFile, &logError)) {
        std::cerr << "tavro: cannot write the log file " << logFile << ": " << logError << "\n";
        return 2;
    }
    tavro::platform::announce_interrupts(host);
    // NAME=VALUE, or a bare on/off word (NOTHREADS) as the options statement
    // takes it.
    for (const std::string& o : options) {
        const auto eq = o.find('=');
        std::string error;
        const bool set = eq == std::string::npos ? host.options.setWord(o, &error)
                                                 : host.options.set(o.substr(0, eq), o.substr(eq + 1), &error);
        if (!set) {
            std::cerr << "tavro: --option " << o << ": " << error << "\n";
            return 2;
        }
    }
    host.loadRegistry();

    host.output.setListing(&std::cout, [&host] { return host.options.lineSize(); });
    // Hidden tables (the data of graphs) are read only by the page and the JSON file.
    host.output.documentRead = !htmlFile.empty() || !jsonFile.empty();

    const tavro::platform::RunInfo runInfo{program, tavro::platform::run_time_text(std::time(nullptr))};
    tavro::platform::StepRunner runner(host);
    int status = runner.runProgram(parsed);

    // The page and the JSON file hold everything the program printed; both
    // are written whole before either is put in place, the JSON file last.
    const std::string html = htmlFile.empty() ? std::string() : tavro::platform::render_html(host.output.document());
    const std::string json = jsonFile.empty() ? std::string() : tavro::platform::render_json(host.output.document(), runInfo);
    std::vector<tavro::platform::FileContent> pages;
    if (!htmlFile.empty()) pages.push_back({htmlFile, html, {}});
    if (!jsonFile.empty()) pages.push_back({jsonFile, json, {}});
    tavro::platform::FileWriteError pageError;
    if (!pages.empty() && !tavro::platform::replace_files(pages, &pageError)) {
        std::cerr << "tavro: " << pageError.message() << "\n";
        status = 1;
    }
    if (const int error = listing_error(host.output); error != 0) {
        std::cerr << "tavro: the listing could not be written to standard output: " << std::strerror(error) << "\n";
        status = 1;
    }
    if (const int error = host.log.writeError(); error != 0) {
        std::cerr << "tavro: the log could not be written to " << (logFile.empty() ? "standard error" : logFile) << ": "
                  << std::strerror(error) << "\n";
        status = 1;
    }
    return status;
}

}  // namespace
