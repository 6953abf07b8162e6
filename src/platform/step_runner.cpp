#include "platform/step_runner.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>

#include "host/status.h"
#include "platform/step_exit.h"

namespace tavro::platform {

namespace {

struct OptionTerm {
    std::string name;
    std::string value;
    bool bare = false;  // a word without "=VALUE"
};

// Splits the text after OPTIONS into NAME=VALUE pairs and bare words.
std::vector<OptionTerm> option_terms(std::string_view text, bool* ok) {
    std::vector<OptionTerm> out;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    for (skip(); i < text.size(); skip()) {
        std::string name;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '=') name += text[i++];
        skip();
        if (i < text.size() && text[i] == '=') {
            ++i;
            skip();
            std::string value;
            if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
                const char q = text[i++];
                while (i < text.size() && text[i] != q) value += text[i++];
                if (i >= text.size()) *ok = false;
                ++i;
            } else {
                while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) value += text[i++];
            }
            out.push_back({name, value, false});
        } else {
            out.push_back({name, std::string(), true});
        }
    }
    return out;
}

}  // namespace

StepRunner::StepRunner(Host& host, std::string moduleLibrary) : host_(host), library_(std::move(moduleLibrary)) {}

StepRunner::StepRunner(Host& host, ProcedureDriverFn driver) : host_(host), driver_(driver) {}

bool StepRunner::applyOptions(const std::string& statement) {
    bool ok = true;
    for (const OptionTerm& term : option_terms(after_first_word(statement), &ok)) {
        const std::string& name = term.name;
        std::string error;
        const bool set = term.bare ? host_.options.setWord(name, &error) : host_.options.set(name, term.value, &error);
        if (!set) {
            host_.message(msg::host::kStepError, {MsgArg(error.c_str())});
            ok = false;
        }
        if (upper(name) == "REGISTRY") host_.loadRegistry();
    }
    return ok;
}

namespace {

// What a step's return code says stopped it (the catalogue words it for a
// step with BY groups or without); no message for a code that names no
// cause.
Message stop_reason(int code) {
    switch (code) {
    case kExitGroupUnfit: return msg::host::kStoppedGroupUnfit;
    case kExitDataProblem: return msg::host::kStoppedDataProblem;
    case kExitOutputSystem: return msg::host::kStoppedOutputSystem;
    case kExitNotUsable: return msg::host::kStoppedNotUsable;
    case kExitSetup: return msg::host::kStoppedSetup;
    case kExitMemory: return msg::host::kStoppedMemory;
    case kExitFile: return msg::host::kStoppedFile;
    case kExitFatalUser: return msg::host::kStoppedFatalUser;
    case kExitRefused: return msg::host::kStoppedRefused;
    default: return Message{};
    }
}

}  // namespace

int StepRunner::runStep(const ProgramItem& item) {
    host_.log.resetWorst();
    lastStepLoggedError_ = false;
    if (item.procName != "TAVRO") {
        host_.message(msg::host::kProcedureNotFound, {MsgArg(item.procName.c_str())});
        codes_.push_back(kExitSetup);
        return kExitSetup;
    }
    if (driver_ == nullptr) {
        std::string error;
        driver_ = host_.loader.loadProcedure(library_, "qobtavro", host_.anchor(), host_.imageAnchor(), &error);
        if (driver_ == nullptr) {
            host_.message(msg::host::kModuleNotLoaded, {MsgArg(error.c_str())});
            codes_.push_back(kExitSetup);
            return kExitSetup;
        }
    }

    StepState& step = host_.beginStep(item.procName, item.statements);
    // MEMSIZE=, when given, is the step's memory budget: the utility files,
    // the sort's work areas and large pool blocks together.
    if (double memSize = 0.0; host_.options.number("MEMSIZE", &memSize))
        host_.files.setSpillBytes(static_cast<std::int64_t>(memSize));
    const int blasThreads = host_.options.workerThreads();
    if (const int set = host_.loader.setBlasThreads(blasThreads); set < blasThreads)
        host_.message(msg::host::kBlasThreadsLimited, {MsgArg(set), MsgArg(blasThreads)});
    int code = 0;
    bool ranToEnd = false;
    try {
        driver_();
        host_.log.write(Severity::Error, "Internal error: the procedure returned without ending its step.");
        code = kExitSetup;
    } catch (const StepExit& e) {
        code = e.code;
        ranToEnd = e.afterLastGroup;
    } catch (...) {
        code = exitCodeOf(std::current_exception());
    }
    // The end-of-task routine runs once, while the step's context is alive.
    if (step.endOfTask != nullptr) {
        try {
            step.endOfTask();
        } catch (...) {
            code = std::max(code, exitCodeOf(std::current_exception()));
            ranToEnd = false;
        }
    }
    // Data out of BY order stop the reading of the step's input: the groups
    // from there on are not analysed. That is a fault of the data, not of a
    // file: the code of data that a BY group could not read.
    if (!host_.dataSets.inputsReadWhole()) {
        code = std::max(code, kExitDataProblem);
        ranToEnd = false;
    }
    // A step that ran every BY group writes its output data sets, holding
    // what the groups that succeeded wrote, whatever a failed group's code;
    // one that stopped before its end writes none. When the step failed or
    // its log holds an error the log names the data sets written.
    const bool failed = code > kExitWarning || host_.log.worst() == Severity::Error;
    // An output data set that cannot be written fails the step; one written
    // empty is a warning, and the step's code says so.
    const StepOutputs outputs = host_.endStep(code <= kExitWarning || ranToEnd, failed);
    if (!outputs.written) {
        if (code <= kExitWarning) code = kExitFile;
        ranToEnd = false;
    } else if (outputs.empty) {
        code = std::max(code, kExitWarning);
    }
    // An error in the log fails the program whatever the step's code: a run
    // error of the programming statements, for one, ends the step with 4.
    lastStepLoggedError_ = host_.log.worst() == Severity::Error;

    // The last line agrees with the exit status: a note only when the step
    // leaves the program's status at 0.
    if (code <= kExitWarning && !lastStepLoggedError_) {
        host_.message(msg::host::kProcedureEnded, {MsgArg("TAVRO"), MsgArg(code)});
    } else {
        // A step that ran to its end had its statements set up: what failed
        // there (a sampler's draw, a missing initial value) is the error
        // above, not the set-up.
        const bool setUp = ranToEnd && code == kExitSetup;
        if (const Message why = stop_reason(code); !why.empty() && !setUp) host_.message(why);
        host_.message(ranToEnd ? msg::host::kProcedureEndedFailing : msg::host::kProcedureStopped,
                      {MsgArg("TAVRO"), MsgArg(code)});
    }
    codes_.push_back(code);
    return code;
}

// A step exit's code; memory that could not be had is said so (1016); any
// other exception is an internal error (1012).
int StepRunner::exitCodeOf(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const StepExit& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        host_.message(msg::host::kStepOutOfMemory);
        return kExitMemory;
    } catch (const std::exception& e) {
        host_.log.write(Severity::Error, std::string("Internal error: ") + e.what());
    }
    return kExitSetup;
}

int StepRunner::runProgram(const Program& program) {
    // A program cut short by an open string or comment is not what the user
    // wrote: none of it runs.
    if (!program.error.empty()) {
        host_.message(msg::host::kProgramNotRun, {MsgArg(program.error.c_str())});
        return 1;
    }
    bool failed = false;
    for (const ProgramItem& item : program.items) {
        switch (item.kind) {
        case ProgramItem::Kind::Options:
            if (!applyOptions(item.statements.front().text)) failed = true;
            break;
        case ProgramItem::Kind::Invalid:
            host_.message(msg::host::kStatementInvalid,
                          {MsgArg(item.statements.front().line), MsgArg(item.statements.front().text.c_str())});
            failed = true;
            break;
        case ProgramItem::Kind::Step:
            if (runStep(item) > 4 || lastStepLoggedError_) failed = true;
            break;
        }
    }
    return failed ? 1 : 0;
}

int StepRunner::runText(const std::string& text) { return runProgram(parse_program(text)); }

}  // namespace tavro::platform
