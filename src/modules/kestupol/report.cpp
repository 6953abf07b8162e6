// The optimizer's printed output, through the output manager that the
// procedure hands over with the print identity: the iteration history
// (PHISTORY and PALL) and the summary (PSUMMARY and above). Templates are
// the identity's area and procedure followed by the table's name.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/output_keys.h"
#include "host/output_object.h"
#include "util/output_items.h"
#include "modules/kestupol/state.h"

namespace tavro::kestupol {

namespace {

// Finds the method for key in the object's class, then in each parent, so the nearest class that
// defines it wins. The low bits of key kept by mask choose the chain to search. Returns the
// routine's own result, or -1 if no class has the method.
std::int32_t call(OutputObject* o, std::int32_t key, OutputAttr* items, std::int32_t count) {
    for (OutputClass* c = o->cls; c != nullptr; c = c->parent) {
        const auto index = static_cast<std::uint32_t>(key) & static_cast<std::uint32_t>(c->mask);
        for (MethodEntry* e = c->methods[index]; e != nullptr; e = e->next) {
            if (e->key == key)
                return e->descriptor->routine(o, e->bound, e->descriptor->value, count, items, e);
        }
    }
    return -1;
}

// storage is the address of a variable that holds the current row's value. It is bound once, so it
// must stay valid and in place until table() returns.
struct Column {
    const char* name;
    std::int32_t type;
    const void* storage;
    std::int32_t width;
};

// A table of the bound columns; rows() adds one row per call of fill.
template <class Fill>
void table(ModuleState& s, const char* name, const char* label, const Column* columns, int count, std::size_t rows,
           Fill fill) {
    // Builds the table in a fixed order: data object, columns, table from the template, rows, then
    // output. A failure to create an object or add a column returns quietly, so the table is
    // dropped and the solve's status is unaffected.
    OutputObject* manager = s.print.identity.outputManager;
    OutputObject* data = nullptr;
    OutputAttr create[6] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "data"),
                            object_cell_item(out::kResultCell, &data), int_item(out::kPlacement, -1),
                            counted_text_item(out::kName, name), counted_text_item(out::kLabel, label)};
    // Both tests are needed: the call may succeed without filling the cell, and data is used as an
    // object from here on.
    if (call(manager, out::kCreateChild, create, 6) < 0 || data == nullptr) return;
    for (int i = 0; i < count; ++i) {
        OutputAttr items[4] = {int_item(out::kColumnType, columns[i].type), counted_text_item(out::kName, columns[i].name),
                               address_item(out::kStorage, columns[i].storage),
                               int_item(out::kWidth, columns[i].width)};
        // The width is the last item, so a count of 3 leaves it off for numeric columns; only text
        // columns pass all four.
        if (call(data, out::kAddColumn, items, columns[i].type == kColumnText ? 4 : 3) < 0) return;
    }
    call(data, out::kEndColumns, nullptr, 0);
    // Area and procedure come with explicit lengths, so no terminator is assumed. Area AB and
    // procedure CD with the history table give AB.CD.OptimizerHistory.
    const std::string path = std::string(s.print.identity.area, static_cast<std::size_t>(s.print.identity.areaLength)) +
                              "." +
                              std::string(s.print.identity.procedure,
                                          static_cast<std::size_t>(s.print.identity.procedureLength)) +
                              "." + name;
    OutputObject* t = nullptr;
    OutputAttr make[3] = {object_cell_item(out::kFirstItem, &t), object_item(out::kFirstItem, data),
                          counted_text_item(out::kTemplate, path.c_str())};
    if (call(manager, out::kMakeTable, make, 3) < 0 || t == nullptr) return;
    for (std::size_t r = 0; r < rows; ++r) {
        // fill must store the row's values in the bound variables before the row is added, since
        // kAddRow is passed no values itself.
        fill(r);
        call(t, out::kAddRow, nullptr, 0);
    }
    call(t, out::kEndRows, nullptr, 0);
    OutputAttr emit[1] = {object_item(out::kFirstItem, t)};
    call(manager, out::kEmitTable, emit, 1);
}

// Statuses without a case of their own read as "Failed", so a new status code needs an entry here
// to be told apart in the summary.
const char* status_text(std::int32_t status) {
    switch (status) {
    case kOptimizerConverged: return "Converged";
    case kOptimizerMaxIterations: return "Maximum number of iterations reached";
    case kOptimizerMaxFunctions: return "Maximum number of function calls reached";
    case kOptimizerStartNotEvaluable: return "Objective not evaluable at the start";
    case kOptimizerNoProgress: return "No further decrease possible";
    case kOptimizerInfeasible: return "Constraints cannot be met";
    case kOptimizerUnbounded: return "Objective unbounded below";
    case kOptimizerNonFiniteDerivatives: return "Derivatives not finite";
    default: return "Failed";
    }
}

// Ten significant digits: 1234.56789012 becomes 1234.56789. The longest finite result, with sign
// and exponent, is well within the 32 characters.
std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

// The print functions test this first, which also ensures that table() never passes a null manager
// to call().
bool printing(const ModuleState& s) {
    return s.print.identity.outputManager != nullptr && s.problem.printLevel >= 1 && s.problem.printLevel <= 4;
}

// Prints the criteria after defaults and options have been merged, so crit should come from
// criteria_for with the same technique t. The counts are converted to double because all rows
// share one numeric column.
void print_start(ModuleState& s, OptimizerTechnique t, const Criteria& crit) {
    if (!printing(s) || s.problem.printLevel < kOptimizerPrintAll) return;
    char setting[32] = {};
    double value = 0.0;
    const Column columns[2] = {{"Setting", kColumnText, setting, 24}, {"Value", kColumnDouble, &value, 0}};
    const std::pair<const char*, double> rows[] = {{"Parameters", static_cast<double>(s.problem.n)},
                                                   {"ABSGCONV", crit.absgconv},
                                                   {"GCONV", crit.gconv},
                                                   {"FCONV", crit.fconv},
                                                   {"XCONV", crit.xconv},
                                                   {"ABSCONV", crit.absconv},
                                                   {"MAXITER", static_cast<double>(crit.maxIter)},
                                                   {"MAXFUNC", static_cast<double>(crit.maxFunc)}};
    const std::string label = std::string("Optimization Settings: ") + technique_name(t);
    table(s, "OptimizerSettings", label.c_str(), columns, 2, std::size(rows), [&](std::size_t r) {
        // The buffer is blanked for every row because the copy brings no terminator or padding.
        // Without it, "ABSGCONV" written over "Parameters" would read "ABSGCONVrs".
        std::memset(setting, ' ', sizeof setting);
        std::memcpy(setting, rows[r].first, std::strlen(rows[r].first));
        value = rows[r].second;
    });
}

void print_history(ModuleState& s) {
    if (!printing(s) || s.problem.printLevel < kOptimizerPrintHistory) return;
    // One line serves as storage for all seven columns; fill copies each history entry into it, so
    // the bound addresses stay the same. Fields that a technique does not set, such as the step
    // length after nelder_mead, show their HistoryLine defaults.
    HistoryLine line;
    const Column columns[7] = {{"Iter", kColumnInt64, &line.iteration, 0},
                               {"FunctionCalls", kColumnInt64, &line.functionCalls, 0},
                               {"ActiveConstraints", kColumnInt64, &line.activeConstraints, 0},
                               {"Objective", kColumnDouble, &line.objective, 0},
                               {"Change", kColumnDouble, &line.change, 0},
                               {"MaxAbsGradient", kColumnDouble, &line.maxGradient, 0},
                               {"StepLength", kColumnDouble, &line.step, 0}};
    table(s, "OptimizerHistory", "Optimization Iteration History", columns, 7, s.history.size(),
          [&](std::size_t r) { line = s.history[r]; });
}

// Call it once the solve has ended, as it reads the objective, the counts and the criterion or
// failure text that the technique leaves in the state.
void print_summary(ModuleState& s, OptimizerTechnique t, std::int32_t status) {
    if (!printing(s)) return;
    char description[40] = {};
    char value[48] = {};
    const Column columns[2] = {{"Description", kColumnText, description, 40}, {"Value", kColumnText, value, 48}};
    // The values are turned to text first because counts, names and the objective share one text
    // column. The "Criterion met" row shows the failure text when the status is not converged.
    const std::string rows[][2] = {
        {"Technique", technique_name(t)},
        {"Status", status_text(status)},
        {"Criterion met", status == kOptimizerConverged ? s.run.criterionName : s.failure},
        {"Iterations", std::to_string(static_cast<long long>(s.iteration.iterations))},
        {"Function calls", std::to_string(static_cast<long long>(s.evaluations))},
        {"Objective", number_text(s.user.objective)}};
    table(s, "OptimizerSummary", "Optimization Results", columns, 2, std::size(rows), [&](std::size_t r) {
        std::memset(description, ' ', sizeof description);
        std::memset(value, ' ', sizeof value);
        // Copies are cut to the buffer's size, 40 characters for the description and 48 for the
        // value, so a longer failure text is shortened and cannot run past the end.
        std::memcpy(description, rows[r][0].data(), std::min(rows[r][0].size(), sizeof description));
        std::memcpy(value, rows[r][1].data(), std::min(rows[r][1].size(), sizeof value));
    });
}

}  // namespace tavro::kestupol
