// The host: the services that the module reaches through its anchor, and the
// state of the running step.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/anchor.h"
#include "platform/data_sets.h"
#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/messages.h"
#include "platform/options.h"
#include "platform/output_objects.h"
#include "platform/paged_files.h"
#include "platform/pools.h"
#include "platform/program.h"
#include "platform/sort.h"
#include "platform/utility_files.h"

namespace tavro::platform {

// One procedure step while it runs.
struct StepState {
    std::string procName;
    std::vector<SourceStatement> statements;  // the PROC statement first
    std::vector<SourceStatement> programStatements;  // handed to the compiler by the parser
    HostTask task;
    EndOfTaskFn endOfTask = nullptr;
    std::thread::id thread;
    std::int32_t printDestination = 0;
};

struct HostSettings {
    std::filesystem::path dataDir;    // where one-level data-set names live
    std::filesystem::path moduleDir;  // where the module and its siblings live
    // Backward jumps one run of a step's programming statements may take
    // before it fails (0: the compiler's own limit); a fuzzing host sets a
    // small one, so that an endless loop ends at once.
    std::int64_t loopBudget = 0;
};

class Host {
public:
    explicit Host(HostSettings settings = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host& active();

    HostAnchor* anchor() { return &anchor_; }
    ImageAnchor* imageAnchor() { return &imageAnchor_; }

    HostSettings settings;
    Log log;
    MessageCatalogue catalogue;
    HostOptions options;
    Registry registry;
    PoolManager pools;
    Kernel kernel;
    Loader loader;
    OutputSystem output;
    DataSets dataSets;
    UtilityFiles files;
    PagedFiles pagedFiles;
    SortSettings sortSettings;

    // Begins a step on the calling thread: its task, task and parse pools.
    StepState& beginStep(std::string procName, std::vector<SourceStatement> statements);
    // Ends the step: writes its output data sets when it succeeded, closes the
    // utility files still open, releases every pool still alive and forgets
    // the step. Says whether every output data set could be written and
    // whether one was written empty (DataSets::endStep). With report, the
    // log names each data set written (one dropped or empty always is).
    StepOutputs endStep(bool succeeded = true, bool report = false);
    StepState* step() { return step_.get(); }

    // Writes a catalogue message to the log.
    void message(Message m, std::initializer_list<MsgArg> args = {});
    // A catalogue message's text in the wording of the step (messageWording);
    // severity, when not null, receives its severity.
    std::string messageText(int set, int number, const MsgArg* args, int count, Severity* severity) const;
    // The wording of BY-group messages for the step running, or for the one
    // that just ended, whose closing notes come after its data sets are
    // forgotten: ByGroups when it reads its input in BY groups.
    StepWording messageWording() const;

    // A stable text for a text handle.
    const char* keepText(std::string text);

    // Loads the registry file named by the REGISTRY option, when one is set.
    void loadRegistry();

private:
    HostAnchor anchor_{};
    ImageAnchor imageAnchor_{"tavro"};
    std::unique_ptr<StepState> step_;
    bool lastStepByGroups_ = false;  // whether the step that ended read BY groups
    std::deque<std::string> texts_;
};

}  // namespace tavro::platform
