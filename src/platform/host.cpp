/*
 * Implements the service tables through which the module calls its host, and the life of the step
 * those services act on. The free functions find their state through the one active Host; its
 * constructor enters them in the anchor and ties pools, utility files and paged files together by
 * callbacks, so that their memory is charged to one account. A step lives from beginStep, whose
 * StepState the task, exit and parser services read, to endStep, which tears it down in a fixed
 * order. Failures travel as return codes or as a StepExit thrown on the step's own thread.
 */
#include "platform/host.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/proc_instance.h"
#include "host/statement_node.h"
#include "host/status.h"
#include "platform/column_names.h"
#include "platform/compiler_services.h"
#include "platform/kernel_services.h"
#include "platform/macro_variables.h"
#include "platform/real_memory.h"
#include "platform/statement_parser.h"
#include "platform/step_exit.h"
#include "platform/sweep.h"
#include "platform/text_tables.h"
#include "platform/variable_lists.h"

namespace tavro::platform {

namespace {

// Set by the Host constructor and cleared by the destructor only when it still points at that
// host, so a host constructed later keeps its place. Host::active() dereferences it, so a Host
// must be alive before a service here is called.
Host* g_host = nullptr;

// Error lines a step shows; the rest are counted in one note at its end.
constexpr std::int64_t kMaxStepErrors = 20;

// ---------------------------------------------------------------- tasks

HostTask* current_task() {
    // Null outside a step. The task is a member of StepState, so the pointer ends with endStep.
    StepState* s = Host::active().step();
    return s != nullptr ? &s->task : nullptr;
}

// ---------------------------------------------------------------- memory

HostPool* pool_create(std::int32_t, std::int64_t, std::int32_t flags) { return Host::active().pools.create(flags); }

void pool_destroy(HostPool* pool) { Host::active().pools.destroy(pool); }

// Only writes the message; ending the step is left to the caller, as the pools' onExhausted
// callback does by throwing afterwards.
void memory_message(std::int64_t size) {
    Host::active().message(msg::host::kOutOfMemory, {MsgArg(static_cast<long long>(size))});
}

// Says what a utility file or the sort ran out of; the step's exit code for
// it (1016 memory, 1020 the files).
std::int32_t report_scratch_failure(Host& h, const ScratchFailure& f) {
    // Named locals keep the characters behind the c_str() pointers alive until the message has
    // been written.
    const std::string dir = temporary_directory().string();
    const std::string reason = std::strerror(f.error);
    const MsgArg bytes(static_cast<long long>(f.bytes));
    switch (f.shortage) {
    case ScratchShortage::Memory:
        h.message(msg::host::kSortMemory, {bytes});
        return kExitMemory;
    case ScratchShortage::Space: h.message(msg::host::kScratchSpace, {MsgArg(dir.c_str()), bytes}); break;
    case ScratchShortage::FileSize: h.message(msg::host::kScratchFileSize, {MsgArg(dir.c_str()), bytes}); break;
    case ScratchShortage::Write:
        h.message(msg::host::kScratchWrite, {bytes, MsgArg(dir.c_str()), MsgArg(reason.c_str())});
        break;
    case ScratchShortage::Read: h.message(msg::host::kScratchRead, {MsgArg(dir.c_str()), MsgArg(reason.c_str())}); break;
    }
    // The four disk cases share this exit code; Memory has already returned its own.
    return kExitFile;
}

// ---------------------------------------------------------------- exit

void host_exit(std::int32_t code, std::int32_t how) {
    // Does not return: it throws on the step's thread and aborts on another one or when no step is
    // running.
    Host& h = Host::active();
    StepState* s = h.step();
    if (s == nullptr || s->thread != std::this_thread::get_id()) {
        // A step exit cannot cross a worker thread: that is a fault of the
        // caller, not a way to end a step.
        h.log.write(Severity::Error, "Internal error: a step exit with code " + std::to_string(code) +
                                         " was requested outside the step's thread.");
        std::abort();
    }
    // The second field is true only for kExitAfterLastGroup; other values of how give false.
    throw StepExit{code, how == kExitAfterLastGroup};
}

// ---------------------------------------------------------------- messages

std::int32_t msg_log(std::int32_t set, std::int32_t number, const MsgArg* args, std::int32_t count) {
    Host& h = Host::active();
    // Note stands unless messageText stores another severity through the pointer.
    Severity severity = Severity::Note;
    const std::string text = h.messageText(set, number, args, count, &severity);
    h.log.write(severity, text);
    return 0;
}

std::int32_t msg_string(char* buffer, std::int32_t capacity, std::int32_t set, std::int32_t number, const MsgArg* args,
                        std::int32_t count) {
    const std::string text = Host::active().messageText(set, number, args, count, nullptr);
    if (buffer == nullptr || capacity <= 0) return 0;
    // The result is the number of bytes copied, not the full length, and a terminator is added
    // only when room is left. With capacity 8, a text of 5 bytes returns 5 and has its NUL at
    // index 5, while a text of 8 or 12 bytes returns 8 with no NUL, so callers must go by the
    // count.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity)));
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    if (n < capacity) buffer[n] = '\0';
    return n;
}

void text_log(const char* format, const MsgArg* args, std::int32_t count) {
    int level = 0;
    // The severity comes from the format itself: format_message reports it through level. A null
    // format counts as an empty one.
    const std::string text = format_message(format != nullptr ? format : "", args, count, &level);
    Host::active().log.write(severity_of_level(level), text);
}

void status_log(std::int32_t, std::uint32_t status) {
    // One status alone is logged as a note; every other value passed here becomes an error line,
    // so callers should not log a status that is not worth one.
    const Severity s = status == kStatusBenignOutput ? Severity::Note : Severity::Error;
    Host::active().log.write(s, status_text(status));
}

void internal_error(const char* text) { Host::active().log.write(Severity::Error, std::string("Internal error: ") + (text != nullptr ? text : "")); }

// ---------------------------------------------------------------- printing

void print_open(void*) {}
void print_settings(void*, void* settings8) {
    // Clears exactly eight bytes, so the caller's block must be at least that long.
    if (settings8 != nullptr) std::memset(settings8, 0, 8);
}
std::int64_t print_line_size(std::int32_t) { return Host::active().options.lineSize(); }
void print_select(std::int32_t, std::int32_t destination) {
    // Only records the choice in the step; outside a step it is dropped.
    if (StepState* s = Host::active().step()) s->printDestination = destination;
}
void interrupt_poll() {}

// ---------------------------------------------------------------- options

const char* option_text(const char* name, std::int64_t* lengthCell) {
    const char* t = Host::active().options.text(name != nullptr ? name : "");
    // The length is 0 both for an option without text and for an empty text; only the returned
    // pointer tells the two apart.
    if (lengthCell != nullptr) *lengthCell = t != nullptr ? static_cast<std::int64_t>(std::strlen(t)) : 0;
    return t;
}

std::int32_t option_number(const char* name, std::int32_t length, std::int32_t, std::int32_t, std::int32_t, double* value) {
    double v = 0;
    // The name is counted, not NUL-terminated, hence the string built from name and length. The
    // value cell is left untouched on failure.
    if (name == nullptr || !Host::active().options.number(std::string(name, static_cast<std::size_t>(length)), &v)) return -1;
    if (value != nullptr) *value = v;
    return 0;
}

std::int32_t option_chars(const char* name, std::int32_t length, std::int32_t, std::int32_t, std::int32_t, char* buffer,
                          std::int32_t* lengthCell, std::int32_t, void*) {
    const char* t = name != nullptr ? Host::active().options.text(std::string(name, static_cast<std::size_t>(length))) : nullptr;
    if (t == nullptr || lengthCell == nullptr) return -1;
    const auto n = static_cast<std::int32_t>(std::strlen(t));
    // The length cell holds the buffer's room on entry and the bytes copied on return. A value of
    // 10 bytes with room for 8 copies 8, stores 8 and still returns 0; no terminator is written.
    const std::int32_t copied = std::min(n, *lengthCell);
    if (buffer != nullptr && copied > 0) std::memcpy(buffer, t, static_cast<std::size_t>(copied));
    *lengthCell = copied;
    return 0;
}

std::int32_t name_length() { return Host::active().options.nameLength(); }

// A valid variable name in place, under the VALIDVARNAME= rule
// (valid_variable_name), left-justified and blank-padded to the width (a
// leading "_" added to a name that fills it pushes its last byte out).
void valid_name(void*, char* text, std::int32_t width) {
    if (text == nullptr || width <= 0) return;
    const char* option = Host::active().options.text("VALIDVARNAME");
    const NameRule rule = name_rule(option != nullptr ? option : "V7");
    // Leaves before the trimming below, so under this rule even leading blanks stay where they
    // are.
    if (rule == NameRule::Any) return;
    std::string name(text, static_cast<std::size_t>(width));
    const std::size_t first = name.find_first_not_of(' ');
    // An all-blank field has no first character, and substr(npos) would throw; it goes on as an
    // empty name instead.
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    name = valid_variable_name(name, rule);
    // resize both pads and cuts: at width 8, a name of 3 bytes gains 5 blanks and one of 9 bytes
    // loses its last, so the copy below always fills the field exactly.
    name.resize(static_cast<std::size_t>(width), ' ');
    std::memcpy(text, name.data(), static_cast<std::size_t>(width));
}

// ---------------------------------------------------------------- registry

struct OpenKey {
    // Points into the registry's own map and does not copy it, so a handle must not be used after
    // the registry drops that key.
    const std::map<std::string, RegistryValue>* values;
};

std::int32_t registry_open(void*, std::int32_t, const char* key, std::int32_t keyLength, void** keyHandle) {
    if (key == nullptr || keyHandle == nullptr) return -1;
    const auto* values = Host::active().registry.key(std::string(key, static_cast<std::size_t>(keyLength)));
    // An absent key has its own code, distinct from the -1 for bad arguments, and leaves the
    // handle cell unset. On success the caller owns the handle and must give it to registry_close.
    if (values == nullptr) return static_cast<std::int32_t>(kRegistryKeyAbsent);
    *keyHandle = new OpenKey{values};
    return 0;
}

std::int32_t registry_value(void* keyHandle, const char* name, std::int32_t nameLength, std::int32_t* type, void* buffer,
                            std::int32_t* capacity, std::int32_t, std::int32_t) {
    auto* key = static_cast<OpenKey*>(keyHandle);
    if (key == nullptr || name == nullptr) return -1;
    // The name asked for is folded with upper(), so an entry is found only if its key in the map
    // has that form.
    auto it = key->values->find(upper(std::string(name, static_cast<std::size_t>(nameLength))));
    if (it == key->values->end()) return static_cast<std::int32_t>(kRegistryValueAbsent);
    const RegistryValue& v = it->second;
    if (type != nullptr) *type = v.type;
    // A null capacity cell counts as no room, so the numeric cases return -1 before they would
    // write through it. The type cell has been filled by then.
    const std::int32_t room = capacity != nullptr ? *capacity : 0;
    switch (v.type) {
    case kRegistryDouble:
        if (room < 8) return -1;
        std::memcpy(buffer, &v.real, 8);
        *capacity = 8;
        break;
    case kRegistrySigned:
    case kRegistryUnsigned:
        // Signed and unsigned values are copied as the same eight bytes; the type cell tells the
        // caller how to read them.
        if (room < 8) return -1;
        std::memcpy(buffer, &v.integer, 8);
        *capacity = 8;
        break;
    default: {
        // Text and bytes: the capacity cell receives the value's length; the
        // buffer holds as much as fits.
        const auto n = static_cast<std::int32_t>(v.text.size());
        // A value of 10 bytes with room for 4 copies 4 and reports 10, so a caller can detect the
        // cut and ask again with a larger buffer. option_chars differs: it reports only what it
        // copied.
        if (buffer != nullptr && room > 0) std::memcpy(buffer, v.text.data(), static_cast<std::size_t>(std::min(n, room)));
        if (capacity != nullptr) *capacity = n;
        break;
    }
    }
    return 0;
}

std::int32_t registry_close(void* keyHandle) {
    // Deleting a null handle does nothing, so closing one also returns 0.
    delete static_cast<OpenKey*>(keyHandle);
    return 0;
}

// ---------------------------------------------------------------- modules

std::int32_t install(std::int32_t, const char*, std::int32_t) { return 0; }

std::int32_t load_sibling(void** handleCell, const char* name, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    if (handleCell == nullptr || name == nullptr) return -1;
    std::string error;
    // The loader's error text stays here; the caller learns of a failure from the -1 and the null
    // left in the handle cell.
    void* handle = Host::active().loader.open(name, &error);
    *handleCell = handle;
    return handle != nullptr ? 0 : -1;
}

// Each sibling is entered through the same exported name, so the handle alone selects the module.
std::int32_t sibling_entry(void* handle, void** entryCell) {
    if (handle == nullptr || entryCell == nullptr) return -1;
    *entryCell = Loader::symbol(handle, kBridgeEntryName);
    return 0;
}

// Host-callable handles are the routines themselves: the host calls them
// directly.
std::int32_t register_routine(void* routine, void** handleCell, void*, void*) {
    if (handleCell == nullptr) return -1;
    *handleCell = routine;
    return 0;
}

std::int32_t register_end_of_task(EndOfTaskFn routine) {
    StepState* s = Host::active().step();
    if (s == nullptr) return -1;
    // There is one slot per step: a second registration replaces the first, and the slot goes away
    // with the step.
    s->endOfTask = routine;
    return 0;
}

// ---------------------------------------------------------------- parser

// What a statement check sees: the statement's first word.
struct ParseCursor {
    const char* word;
    std::int32_t length;
};

// The callback argument itself serves as the anchor. current_token casts it back without a check,
// so it must point at a ParseCursor.
void* parser_anchor(void* callbackArgs) { return callbackArgs; }

const char* current_token(void* parserAnchor, std::int32_t* lengthCell) {
    auto* cursor = static_cast<ParseCursor*>(parserAnchor);
    // Without a word the length cell is left as it was, so callers must test the pointer first.
    if (cursor == nullptr || cursor->word == nullptr) return nullptr;
    if (lengthCell != nullptr) *lengthCell = cursor->length;
    return cursor->word;
}

const char* peek_token(void* parser, std::int32_t position, std::int32_t* lengthCell) {
    // This handle is the StatementParser, not the ParseCursor that current_token takes; the two
    // must not be exchanged.
    const std::string& text = static_cast<const StatementParser*>(parser)->tokenText(position);
    if (lengthCell != nullptr) *lengthCell = static_cast<std::int32_t>(text.size());
    return text.c_str();
}

// Parses the step's statements against the grammar into the instance's chain
// of nodes; a syntax error marks the parse failed.
std::int32_t parse_statements(const GrammarDescriptor* grammar, ProcInstance* instance, std::int32_t, std::int32_t,
                              EffectActionFn effect, StatementCheckFn check, void*, std::int32_t,
                              CompilerWorkspace* compilerWorkspace) {
    Host& h = Host::active();
    StepState* s = h.step();
    // -1 means only that the step, instance or grammar is missing. Syntax errors still return 0
    // and show in instance->parseStatus, which the caller has to check.
    if (s == nullptr || instance == nullptr || grammar == nullptr) return -1;
    ParserHooks hooks;
    hooks.pool = h.anchor()->parsePool;
    hooks.dataSets = &h.dataSets;
    hooks.check = check;
    hooks.effect = effect;
    hooks.instance = instance;
    instance->variableLists = make_parse_lists();
    instance->optionSlot = -1;
    hooks.maxNameLength = h.options.nameLength();
    hooks.error = [&h](int line, int column, const std::string& text) {
        h.message(msg::host::kSourceError, {MsgArg(line), MsgArg(column), MsgArg(text.c_str())});
    };
    hooks.message = [](Message m, const std::vector<MsgArg>& args) {
        msg_log(m.set(), m.number(), args.data(), static_cast<std::int32_t>(args.size()));
    };
    // A programming statement goes two ways: it is kept in the step and handed at once to the
    // compiler's workspace.
    hooks.program = [s, compilerWorkspace](const SourceStatement& statement) {
        s->programStatements.push_back(statement);
        hand_over_statement(compilerWorkspace, statement);
    };
    StatementParser parser(grammar, hooks);
    // tail is the address of the link where the next node belongs, so an empty chain needs no
    // special case. One statement may add no node or several, hence the walk to the last link
    // after each parse.
    StatementNode** tail = &instance->statements;
    for (const SourceStatement& statement : s->statements) {
        // A failed statement does not stop the loop; the ones after it are still parsed, so a
        // single run can report errors in several statements.
        if (!parser.parse(statement, tail)) instance->parseStatus = kExitSetup;
        while (*tail != nullptr) tail = &(*tail)->next;
    }
    return 0;
}

// ---------------------------------------------------------------- output

std::int32_t output_init(OutputObject** rootCell, std::int32_t) {
    if (rootCell == nullptr) return -1;
    *rootCell = Host::active().output.makeRoot();
    return 0;
}

void* text_handle(const char* text, std::int64_t length) {
    if (text == nullptr) return nullptr;
    // A negative length means a NUL-terminated text; otherwise exactly length bytes are taken. The
    // text is copied into the host, so the caller's buffer may be reused, and the handle stays
    // valid until endStep.
    const std::string t = length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
    return const_cast<char*>(Host::active().keepText(t));
}

void* message_handle(std::int32_t set, std::int32_t number) {
    Host& h = Host::active();
    return const_cast<char*>(h.keepText(h.messageText(set, number, nullptr, 0, nullptr)));
}

void* formatted_text_handle(const char* format, std::int64_t length, const MsgArg* args, std::int32_t count) {
    if (format == nullptr) return nullptr;
    const std::string f = length < 0 ? std::string(format) : std::string(format, static_cast<std::size_t>(length));
    return const_cast<char*>(Host::active().keepText(format_message(f, args, count)));
}

void* formatted_message_handle(std::int32_t set, std::int32_t number, const MsgArg* args, std::int32_t count) {
    Host& h = Host::active();
    return const_cast<char*>(h.keepText(h.messageText(set, number, args, count, nullptr)));
}

}  // namespace

// dataSets is built from the member settings, not from s, which has already been moved from. This
// relies on settings being declared before dataSets in the class.
Host::Host(HostSettings s) : settings(std::move(s)), dataSets(settings.dataDir) {
    g_host = this;
    loader.setDirectory(settings.moduleDir);
    // The callbacks set here capture this, so the host must stay at one address; its deleted copy
    // operations ensure that.
    pools.onExhausted = [this](std::int64_t size) {
        // On the step's thread the step ends; elsewhere the caller sees null.
        if (step_ != nullptr && step_->thread == std::this_thread::get_id()) {
            memory_message(size);
            throw StepExit{kExitMemory};
        }
    };
    // A utility file or a sort that runs out of memory or disk ends the step
    // on its thread, saying what ran out; elsewhere the caller sees the
    // status.
    files.onFailure = [this](const ScratchFailure& failure) {
        if (step_ != nullptr && step_->thread == std::this_thread::get_id()) throw StepExit{report_scratch_failure(*this, failure)};
    };
    // Pools and utility files trade memory: kept buffers are released before a large block is
    // made, and large buffers are borrowed from the files and lent back to them.
    pools.beforeLargeBlock = [this](std::int64_t size) { files.releaseKept(size); };
    pools.borrowLarge = [this](std::size_t bytes) { return files.borrow(bytes); };
    pools.returnLarge = [this](platform::LargeBuffer&& buffer) { files.lend(std::move(buffer)); };
    pools.takeBudget = [this](std::int64_t bytes) { return files.reserveBudget(bytes); };
    pools.giveBudget = [this](std::int64_t bytes) { files.releaseBudget(bytes); };
    // Paged files reserve through reserveSpareBudget where pools use reserveBudget, yet both give
    // back through releaseBudget, so each must return exactly what it took.
    pagedFiles.takeBudget = [this](std::int64_t bytes) { return files.reserveSpareBudget(bytes); };
    pagedFiles.giveBudget = [this](std::int64_t bytes) { files.releaseBudget(bytes); };
    pagedFiles.budgetBytes = [this] { return files.spillBytes(); };

    anchor_.currentTask = &current_task;
    // These tables are filled by position, so the order must follow the member order of the
    // anchor's structures. Swapping two routines of the same signature would compile and misdirect
    // calls.
    anchor_.memory = {&pool_create, &pool_destroy, &memory_message, &real_memory_now};
    anchor_.exit = {&host_exit};
    anchor_.messages = {&msg_log, &msg_string, &text_log, &status_log, &internal_error};
    // print_line_size ignores its argument, which lets it fill three consecutive slots.
    anchor_.print = {&print_open, &print_settings, &print_line_size, &print_line_size, &print_line_size, &print_select,
                     &interrupt_poll};
    anchor_.options = {&option_text, &option_number, &option_chars, &name_length, &valid_name};
    anchor_.registry = {&registry_open, &registry_value, &registry_close};
    anchor_.loader = {&install, &load_sibling, &sibling_entry, &register_routine, &register_end_of_task};
    anchor_.parser = {&parse_statements, &parser_anchor, &current_token, &peek_token,
                      &add_variables, &report_variable_list_failure, &add_list_item};
    fill_compiler_services(&anchor_.compiler);
    anchor_.output = {&output_init, &text_handle, &message_handle, &formatted_text_handle, &formatted_message_handle};
    anchor_.kernel = kernel.handle();
    DataSets::fill(&anchor_.dataSets);
    anchor_.sweep = sweep_services();
    anchor_.text = text_services();
    anchor_.files = files.services();
    anchor_.pagedFiles = pagedFiles.services();
    anchor_.sort = sort_services();
    install_kernel_services(kernel.handle());
    anchor_.macros = macro_variable_services();
}

Host::~Host() {
    // The default arguments apply, so a step still open here is ended as a successful one.
    if (step_ != nullptr) endStep();
    // Pools still alive give their large and budgeted blocks back to the
    // utility files, which are destroyed before the pools.
    pools.destroyAll();
    if (g_host == this) g_host = nullptr;
}

Host& Host::active() { return *g_host; }

// Must be called on the thread that will run the step: the id stored here decides whether
// host_exit and the failure callbacks may throw. An earlier step has to be ended first, since its
// StepState is replaced here without the teardown in endStep.
StepState& Host::beginStep(std::string procName, std::vector<SourceStatement> statements) {
    step_ = std::make_unique<StepState>();
    step_->procName = std::move(procName);
    step_->statements = std::move(statements);
    step_->thread = std::this_thread::get_id();
    log.limitErrors(kMaxStepErrors);
    kernel.adoptCallingThread();
    anchor_.taskPool = pools.create(0x3006);
    anchor_.parsePool = pools.create(0x3006);
    return *step_;
}

StepOutputs Host::endStep(bool succeeded, bool report) {
    // Joined first, so that no task still runs while the data sets, pools and files it may use are
    // taken down.
    kernel.joinTasks(true);
    // Read before dataSets.endStep forgets the step's input; messageWording falls back on this
    // copy once step_ is gone.
    lastStepByGroups_ = dataSets.readInByGroups();
    const StepOutputs written = dataSets.endStep(succeeded, report);
    pools.destroyAll();  // first: large blocks go back to the files' kept memory
    files.closeAll();
    pagedFiles.closeAll();
    sortSettings.work.release();
    // destroyAll has just released both pools, so the anchor must not keep pointing at them.
    anchor_.taskPool = nullptr;
    anchor_.parsePool = nullptr;
    output.reset();
    texts_.clear();
    step_.reset();
    // Lifted after the teardown, so errors logged during it count against the limit too. With 27
    // error lines and a limit of 20, the note reports 7.
    if (const std::int64_t hidden = log.endErrorLimit(); hidden > 0) {
        message(msg::host::kErrorsNotShown, {MsgArg(static_cast<long long>(hidden))});
    }
    return written;
}

void Host::message(Message m, std::initializer_list<MsgArg> args) {
    // Goes through msg_log and therefore to the log of the active host.
    msg_log(m.set(), m.number(), args.begin(), static_cast<std::int32_t>(args.size()));
}

std::string Host::messageText(int set, int number, const MsgArg* args, int count, Severity* severity) const {
    return catalogue.format(set, number, args, count, severity, messageWording());
}

StepWording Host::messageWording() const {
    const bool byGroups = step_ != nullptr ? dataSets.readInByGroups() : lastStepByGroups_;
    return byGroups ? StepWording::ByGroups : StepWording::WholeData;
}

const char* Host::keepText(std::string text) {
    // A deque does not move its elements on push_back, so pointers handed out earlier stay valid.
    // A vector would move them as it grows, and short strings keep their characters inside the
    // object. endStep clears them all.
    texts_.push_back(std::move(text));
    return texts_.back().c_str();
}

void Host::loadRegistry() {
    const char* path = options.text("REGISTRY");
    if (path == nullptr || *path == '\0') return;
    std::string error;
    // A registry that cannot be loaded is only reported; the host carries on.
    if (!registry.load(path, &error)) message(msg::host::kRegistryUnreadable, {MsgArg(path), MsgArg(error.c_str())});
}

}  // namespace tavro::platform
