#include "platform/compiler_services.h"

#include <cstring>

#include "platform/data_sets.h"
#include "platform/program_compiler/deletion_dependence.h"
#include "host/status.h"
#include "platform/host.h"
#include "platform/step_exit.h"

namespace tavro::platform {

namespace pc = program_compiler;

namespace {

// The note of a kind of run-time event.
Message note_message(pc::NoteKind kind) {
    switch (kind) {
    case pc::NoteKind::MissingGenerated: return msg::host::kMissingGenerated;
    case pc::NoteKind::DivisionByZero: return msg::host::kDivisionByZero;
    case pc::NoteKind::InvalidArgument: return msg::host::kInvalidArgument;
    case pc::NoteKind::MathOverflow: return msg::host::kMathFailed;
    case pc::NoteKind::InvalidData: break;
    }
    return msg::host::kInvalidNumericData;
}

// The error of a run status that names a place in the program.
Message run_error_message(std::int32_t status) {
    switch (status) {
    case pc::kRunSubscript: return msg::host::kSubscriptRange;
    case pc::kRunLoopControl: return msg::host::kDoLoopControl;
    default: break;
    }
    return msg::host::kSelectNoOtherwise;
}

pc::CompiledProgram* program(const CompilerWorkspace* workspace) {
    return workspace != nullptr ? workspace->program : nullptr;
}

// The text of the statement that holds a line: the last one to begin at or
// before it.
std::string statement_at(const pc::CompiledProgram& p, std::int32_t line) {
    std::string text;
    for (const auto& s : p.sources) {
        if (s.line <= line) text = s.text;
    }
    return text;
}

void log_compile_messages(const pc::CompiledProgram& p) {
    Host& h = Host::active();
    for (const pc::CompileMessage& m : p.messages) {
        if (m.message == msg::host::kSyntax) {
            h.message(m.message, {MsgArg(m.line), MsgArg(m.column), MsgArg(m.text.c_str())});
        } else if (m.message == msg::host::kRefused) {
            h.message(m.message, {MsgArg(m.line), MsgArg(m.text.c_str())});
        } else if (m.message == msg::host::kUninitialized) {
            h.message(m.message, {MsgArg(m.text.c_str())});
        } else {
            h.message(m.message, {MsgArg(m.line), MsgArg(m.column)});
        }
    }
}

// One note per kind of event and place, with its count.
void log_run_notes(pc::CompiledProgram& p) {
    Host& h = Host::active();
    for (const pc::NoteCounter& n : p.notes) {
        const pc::Site& s = p.sites[static_cast<std::size_t>(n.site)];
        const Message note = note_message(n.kind);
        if (n.kind == pc::NoteKind::InvalidArgument) {
            const std::string name(pc::function_name(n.function));
            h.message(note, {MsgArg(name.c_str()), MsgArg(static_cast<long long>(n.count)), MsgArg(s.line), MsgArg(s.column)});
        } else {
            h.message(note, {MsgArg(static_cast<long long>(n.count)), MsgArg(s.line), MsgArg(s.column)});
        }
    }
    p.notes.clear();
}

void compiler_init(void*, CompilerWorkspace* workspace, std::int32_t* s1, std::int32_t* s2, std::int32_t* s3) {
    if (s1 != nullptr) *s1 = 0;
    if (s2 != nullptr) *s2 = 0;
    if (s3 != nullptr) *s3 = 0;
    if (workspace == nullptr) {
        if (s1 != nullptr) *s1 = 1;
        return;
    }
    delete workspace->program;
    workspace->program = new pc::CompiledProgram();
    if (const std::int64_t budget = Host::active().settings.loopBudget; budget > 0) workspace->program->loopBudget = budget;
}

void compiler_purge(CompilerWorkspace* workspace) {
    pc::CompiledProgram* p = program(workspace);
    if (p == nullptr) return;
    log_run_notes(*p);
    delete p;
    workspace->program = nullptr;
}

void compiler_resolve(void* inputData, CompilerWorkspace* workspace) {
    pc::CompiledProgram* p = program(workspace);
    if (p == nullptr || p->sources.empty()) return;
    std::vector<pc::DataVariable> data;
    if (inputData != nullptr) {
        const auto* ds = static_cast<const DataSetObject*>(static_cast<DataSet*>(inputData));
        for (const Column& c : ds->table.columns) data.push_back({c.name, c.character, c.length});
    }
    p->maxNameLength = Host::active().options.nameLength();
    pc::compile(*p, data);
    log_compile_messages(*p);
}

std::int32_t compiler_info(std::int32_t item, CompilerWorkspace* workspace) {
    const pc::CompiledProgram* p = program(workspace);
    if (p == nullptr) return 0;
    switch (item) {
    case 115: return p->sources.empty() ? 0 : 1;
    case 116: return p->errors;
    case 117: return p->deleted ? 1 : 0;
    default: return 0;
    }
}

void compiler_check(std::int32_t, std::int32_t* errors, std::int32_t* refused, std::int32_t, CompilerWorkspace* workspace) {
    const pc::CompiledProgram* p = program(workspace);
    if (errors != nullptr) *errors = p != nullptr ? p->errors : 1;
    if (refused != nullptr) *refused = p != nullptr ? p->refused : 0;
}

void compiler_data_vector(std::int32_t, void** cell, std::int32_t, CompilerWorkspace* workspace) {
    const pc::CompiledProgram* p = program(workspace);
    if (cell != nullptr) *cell = p != nullptr ? p->chain : nullptr;
}

ProgramSymbol* compiler_symbols(CompilerWorkspace* workspace) {
    const pc::CompiledProgram* p = program(workspace);
    return p != nullptr ? p->chain : nullptr;
}

ProgramSymbol* compiler_symbol(CompilerWorkspace* workspace, const char* name, std::int32_t length) {
    const pc::CompiledProgram* p = program(workspace);
    if (p == nullptr || name == nullptr) return nullptr;
    for (ProgramSymbol* s = p->chain; s != nullptr; s = s->next) {
        if (s->nameLength == length && strncasecmp(s->name, name, static_cast<std::size_t>(length)) == 0) return s;
    }
    return nullptr;
}

std::int32_t compiler_generate(CompilerWorkspace* workspace) {
    const pc::CompiledProgram* p = program(workspace);
    return p != nullptr && p->compiled && p->errors == 0 ? 0 : 1;
}

std::int32_t compiler_execution_init(std::int32_t, std::int32_t, std::int32_t, CompilerWorkspace* workspace) {
    pc::CompiledProgram* p = program(workspace);
    if (p == nullptr || !p->compiled) return 1;
    pc::initialise(*p);
    return 0;
}

std::int32_t compiler_run_init(std::int32_t, CompilerWorkspace* workspace) {
    pc::CompiledProgram* p = program(workspace);
    if (p != nullptr && p->compiled) pc::restart(*p);
    return 0;
}

void compiler_report(std::int32_t status, CompilerWorkspace* workspace) {
    const pc::CompiledProgram* p = program(workspace);
    Host& h = Host::active();
    if (p == nullptr || status < pc::kRunSubscript || status > pc::kRunLoopLimit) {
        h.message(msg::host::kRunFailed, {MsgArg(status)});
        return;
    }
    const pc::Site& s = p->sites[static_cast<std::size_t>(p->lastSite)];
    if (status == pc::kRunLoopLimit) {
        h.message(msg::host::kLoopLimit, {MsgArg(s.line), MsgArg(s.column), MsgArg(statement_at(*p, s.line).c_str())});
        return;
    }
    h.message(run_error_message(status), {MsgArg(s.line), MsgArg(s.column)});
}

// A run that spends its loop budget would spend it again on every
// observation: the first one ends the step, when the run is on the step's
// thread.
std::int32_t compiler_run(CompilerWorkspace* workspace) {
    pc::CompiledProgram* p = program(workspace);
    if (p == nullptr || !p->compiled || p->errors != 0) return 0;
    const std::int32_t status = pc::run(*p);
    const StepState* step = Host::active().step();
    if (status == pc::kRunLoopLimit && step != nullptr && step->thread == std::this_thread::get_id()) {
        compiler_report(status, workspace);
        compiler_purge(workspace);
        throw StepExit{kExitFatalUser};
    }
    return status;
}

std::int32_t compiler_deletion_depends(CompilerWorkspace* workspace, const ProgramSymbol* symbol) {
    const pc::CompiledProgram* p = program(workspace);
    if (p == nullptr) return 0;
    std::int32_t slot = -1;
    for (const pc::Variable& v : p->variables)
        if (&v.symbol == symbol && !v.character) slot = v.slot;
    return pc::deletion_depends_on(*p, slot) ? 1 : 0;
}

}  // namespace

void fill_compiler_services(CompilerServices* services) {
    *services = {&compiler_init,        &compiler_purge,   &compiler_resolve,        &compiler_info,
                 &compiler_check,       &compiler_data_vector, &compiler_symbols,   &compiler_symbol,
                 &compiler_generate,    &compiler_execution_init, &compiler_run_init, &compiler_run,
                 &compiler_report,      &compiler_deletion_depends};
}

void hand_over_statement(CompilerWorkspace* workspace, const SourceStatement& statement) {
    if (pc::CompiledProgram* p = program(workspace)) p->sources.push_back({statement.text, statement.line});
}

pc::CompiledProgram* compiled_program(const CompilerWorkspace* workspace) { return program(workspace); }

}  // namespace tavro::platform
