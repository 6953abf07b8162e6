/*
 * Builds the history tables for the sampler's tuning, burn-in and sampling phases in the host's
 * output system. One manager is opened first, under a fresh output root, and the histories hang
 * from it. Each history is then opened, given rows and closed, with its object and table pointers
 * kept in the request between calls. Its columns are tied to the addresses of doubles in the
 * request and chain state, so a row is added without passing values: whatever those doubles hold
 * at that moment is what the row offers.
 */
#include "mcmc/metropolis_output.h"

#include <cstring>

#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/mcmc_constants.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Methods and attributes of the output system.
constexpr std::int32_t kCreate = 147;
constexpr std::int32_t kSetAttributes = 439;
constexpr std::int32_t kAddColumn = 338;
constexpr std::int32_t kEndColumns = 298;
constexpr std::int32_t kMakeTable = 422;
constexpr std::int32_t kAddRow = 329;
constexpr std::int32_t kEndRows = 299;
constexpr std::int32_t kCloseTable = 428;
constexpr std::uint16_t kName = 138;
constexpr std::uint16_t kLabel = 296;
constexpr std::uint16_t kStorage = 285;
constexpr std::uint16_t kColumnType = 103;
constexpr std::uint16_t kTemplate = 339;
constexpr std::uint16_t kHandleCell = 784;

// The Phase value of the burn-in and sampling history rows.
constexpr std::uint8_t kBurnInPhase = 'B';
constexpr std::uint8_t kSamplingPhase = 'S';

// The length passed on leaves out the terminator, so t must be a null-terminated string.
void* text(const char* t) { return kvttxt(t, static_cast<std::int64_t>(std::strlen(t))); }

// The new object comes back through the address of the local pointer, which stays null if the call
// does not fill it. The history flag only decides whether the seventh, last item is sent, so that
// item must stay at the end of the array.
OutputObject* create_object(OutputObject* manager, const char* name, const char* label, bool history) {
    OutputObject* object = nullptr;
    OutputAttr items[] = {counted_text_item(143, "kvt"), counted_text_item(146, "data"), object_cell_item(144, &object),
                          int_item(148, -1),             text_handle_item(kName, text(name)),
                          text_handle_item(kLabel, text(label)), int_item(332, 1)};
    output_call(manager, kCreate, items, history ? 7 : 6);
    return object;
}

// Passes the address of cell, not its value, so the double must outlive the column's use. Template
// and label sit last because a plain column sends only the first three items; label therefore has
// no effect unless generic is true.
void add_column(OutputObject* object, void* name, const void* cell, void* label = nullptr, bool generic = false) {
    OutputAttr items[] = {text_handle_item(kName, name), address_item(kStorage, cell), int_item(kColumnType, kColumnDouble),
                          text_handle_item(kTemplate, text("GenericVariable")), text_handle_item(kLabel, label)};
    output_call(object, kAddColumn, items, generic ? 5 : 3);
}

// The handle item is last so that a null handle can be left out by sending three items instead of
// four.
OutputObject* make_table(OutputObject* manager, OutputObject* object, const char* templatePath,
                         OutputObject** handle = nullptr) {
    OutputObject* table = nullptr;
    OutputAttr items[] = {object_cell_item(0, &table), object_item(0, object), counted_text_item(kTemplate, templatePath),
                          address_item(kHandleCell, handle)};
    output_call(manager, kMakeTable, items, handle != nullptr ? 4 : 3);
    return table;
}

void end_rows(OutputObject* object, std::uint16_t attribute) {
    OutputAttr items[] = {int_item(attribute, 1)};
    output_call(object, kEndRows, items);
}

void close_table(OutputObject* manager, OutputObject* table) {
    OutputAttr items[] = {object_item(0, table)};
    output_call(manager, kCloseTable, items);
}

// Holds the addresses of the request's pointers, so that open_history can store new objects
// through them and later calls find the same ones.
struct History {
    OutputObject** object;
    OutputObject** table;
    const char* name;
    const char* label;
    const char* templatePath;
};

// Sampling leaves the switch and shares the final return, which also serves as the result for a
// kind outside the three cases.
History history(MetropolisRequest* r, HistoryKind kind) {
    switch (kind) {
    case HistoryKind::Tuning:
        return {&r->tuningObject, &r->tuningTable, "TuningHistory", "Tuning", "Stat.MCMC.TuningHistory"};
    case HistoryKind::BurnIn:
        return {&r->burnInObject, &r->burnInTable, "BurnInHistory", "Burn-In", "Stat.MCMC.BurnInHistory"};
    case HistoryKind::Sampling:
        break;
    }
    return {&r->samplingObject, &r->samplingTable, "SamplingHistory", "Sampling", "Stat.MCMC.SamplingHistory"};
}

}  // namespace

// Fails with kExitSetup when the root call returns a negative code or leaves the root null. The
// manager must be created before its attributes are set, since the second call is made on it.
std::int32_t open_sampler_manager(MetropolisRequest* r) {
    if (xobinit(&r->outputRoot, 0) < 0 || r->outputRoot == nullptr) return kExitSetup;
    OutputAttr create[] = {counted_text_item(143, "kvt"), counted_text_item(146, "manager"),
                           object_cell_item(144, &r->outputManager)};
    output_call(r->outputRoot, kCreate, create);
    OutputAttr attributes[] = {int_item(440, 1), int_item(2558, 1), int_item(148, -1), int_item(280, 1)};
    output_call(r->outputManager, kSetAttributes, attributes);
    return mcmc::kOk;
}

void open_history(MetropolisRequest* r, HistoryKind kind) {
    const History h = history(r, kind);
    *h.object = create_object(r->outputManager, h.name, h.label, true);
    // Tuning shows the running phase counter straight from the chain state; the other two kinds
    // use a separate cell, because their phase is a letter and writing it into the counter would
    // destroy the count.
    const void* phase = kind == HistoryKind::Tuning ? static_cast<const void*>(&r->chainState->phase) : &r->phaseCell;
    add_column(*h.object, text("Phase"), phase);
    add_column(*h.object, text("Scale"), &r->scale);
    add_column(*h.object, text("AcceptRate"), &r->chainState->acceptanceRate);
    output_call(*h.object, kEndColumns);
    *h.table = make_table(r->outputManager, *h.object, h.templatePath);
}

void add_history_row(MetropolisRequest* r, HistoryKind kind) {
    // A burn-in row, for example, stores the missing value made from 'B' before the row is added.
    // For tuning, the caller must have set the phase counter already; scale and acceptance rate
    // must be current for every kind.
    if (kind != HistoryKind::Tuning)
        r->phaseCell = missing_value(kind == HistoryKind::BurnIn ? kBurnInPhase : kSamplingPhase);
    output_call(*history(r, kind).object, kAddRow);
}

// Rows are ended on the object before the manager closes the table built on it.
void close_history(MetropolisRequest* r, HistoryKind kind) {
    const History h = history(r, kind);
    end_rows(*h.object, 291);
    close_table(r->outputManager, *h.table);
}

}  // namespace tavro
