#include "host/output_keys.h"
#include "support/module_fixture.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/services.h"
#include "platform/output_render.h"
#include "support/json_lookup.h"
#include "support/output_dump.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro::testing_support {

void ModuleTest::openOutputStep() {
    openStep();
    ctx = pool_new<ProcContext>(host.anchor()->taskPool, 1, 0x3006);
    std::memset(static_cast<void*>(ctx), 0, sizeof(ProcContext));
    ctx->host.procPool = xmpoolc(0, 1024, 4098);
    ctx->report.rowValues = pool_new<double>(ctx->host.procPool, 24);
    ctx->model.modelAlpha = 0.05;
    estimate.effectText = ctx->report.textBuffer;
    estimate.labelText = ctx->report.labelBuffer;
    ctx->report.estimateRow = &estimate;
    xobinit(&ctx->report.outputRoot, 0);
    OutputAttr create[] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "manager"),
                           object_cell_item(out::kResultCell, &ctx->report.outputManager), int_item(out::kMessageSet, kProcMessageSet)};
    output_call(ctx->report.outputRoot, out::kCreateChild, create);
}

void ModuleTest::dumpOutputs() const {
    if (tavro::testing::dump_folder().empty()) return;
    tavro::testing::dump_output("log", host.log.captured());
    tavro::testing::dump_output("lst", platform::render_listing(host.output.document(), 100));
    tavro::testing::dump_output("html", platform::render_html(host.output.document()));
    tavro::testing::dump_output("json", platform::render_json(host.output.document()));
}

void ModuleTest::endOpenStep() {
    if (host.step() == nullptr) return;
    if (ctx != nullptr && std::getenv("TAVRO_SHOW_LISTING") != nullptr) {
        std::cout << platform::render_listing(host.output.document(), 100);
    }
    host.endStep();
}

nlohmann::json ModuleTest::emitOne(OutputObject* data, const char* templatePath) {
    OutputObject* table = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data), counted_text_item(out::kTemplate, templatePath)};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
    output_call(data, out::kAddRow);
    OutputAttr end[] = {int_item(300, 1)};
    output_call(data, out::kEndRows, end);
    OutputAttr close[] = {object_item(out::kFirstItem, table)};
    output_call(ctx->report.outputManager, out::kEmitTable, close);
    return lastItem();
}

nlohmann::json ModuleTest::json() const { return nlohmann::json::parse(platform::render_json(host.output.document())); }

nlohmann::json ModuleTest::lastItem() const {
    const nlohmann::json document = json();
    const nlohmann::json& items = testing::document_items(document);
    if (items.empty()) {
        ADD_FAILURE() << "the document has no item";
        return nullptr;
    }
    return items.back();
}

std::vector<std::string> ModuleTest::names(const nlohmann::json& table) {
    std::vector<std::string> out;
    for (const auto& c : testing::member(table, "columns", "the table")) out.push_back(c.value("name", std::string()));
    return out;
}

nlohmann::json ModuleTest::tableCell(const nlohmann::json& table, std::size_t row, const std::string& column) {
    return testing::table_cell(table, row, column);
}

nlohmann::json ModuleTest::value(const nlohmann::json& table, const std::string& column) {
    return testing::table_cell(table, 0, column);
}

nlohmann::json ModuleTest::column(const nlohmann::json& table, const std::string& name) { return testing::table_column(table, name); }

}  // namespace tavro::testing_support
