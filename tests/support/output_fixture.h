// A step with a procedure context, its pool, its output manager and the
// shared rows that the table definitions bind; renders a data object's one
// row and reads the result back from the JSON rendering.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/output_keys.h"
#include "common/proc_context.h"
#include "host/services.h"
#include "platform/output_render.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro::testing_support {

class OutputTest : public ModuleTest {
protected:
    void SetUp() override {
        host.beginStep("TAVRO", {});
        ctx = pool_new<ProcContext>(host.anchor()->taskPool, 1, 0x3006);
        std::memset(static_cast<void*>(ctx), 0, sizeof(ProcContext));
        ctx->procPool = xmpoolc(0, 1024, 4098);
        ctx->rowValues = pool_new<double>(ctx->procPool, 24);
        ctx->modelAlpha = 0.05;
        estimate.effectText = ctx->textBuffer;
        estimate.labelText = ctx->labelBuffer;
        ctx->estimateRow = &estimate;
        xobinit(&ctx->outputRoot, 0);
        OutputAttr create[] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "manager"),
                               object_cell_item(out::kResultCell, &ctx->outputManager), int_item(out::kMessageSet, 405)};
        output_call(ctx->outputRoot, out::kCreateChild, create);
    }

    void TearDown() override {
        // TAVRO_SHOW_LISTING=1 prints what the test rendered.
        if (std::getenv("TAVRO_SHOW_LISTING") != nullptr) std::cout << platform::render_listing(host.output.document(), 100);
        host.endStep();
    }

    // Runs f; the step-exit code, or -1 when f returned.
    template <class F>
    int exitCode(F&& f) {
        try {
            f();
        } catch (const platform::StepExit& e) {
            return e.code;
        }
        return -1;
    }

    // Renders the data object against the template with the row its storage
    // holds now; returns the table as the JSON rendering shows it.
    nlohmann::json emitOne(OutputObject* data, const char* templatePath = "Stat.Tavro.Test") {
        OutputObject* table = nullptr;
        OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data), counted_text_item(out::kTemplate, templatePath)};
        output_call(ctx->outputManager, out::kMakeTable, make);
        output_call(data, out::kAddRow);
        OutputAttr end[] = {int_item(300, 1)};
        output_call(data, out::kEndRows, end);
        OutputAttr close[] = {object_item(out::kFirstItem, table)};
        output_call(ctx->outputManager, out::kEmitTable, close);
        return lastItem();
    }

    nlohmann::json json() const { return nlohmann::json::parse(platform::render_json(host.output.document())); }
    nlohmann::json lastItem() const { return json()["items"].back(); }

    // The names of a JSON table's columns, in order.
    static std::vector<std::string> names(const nlohmann::json& table) {
        std::vector<std::string> out;
        for (const auto& c : table["columns"]) out.push_back(c["name"]);
        return out;
    }

    // The value of a named column in the first row.
    static nlohmann::json value(const nlohmann::json& table, const std::string& column) {
        const auto& cols = table["columns"];
        for (std::size_t j = 0; j < cols.size(); ++j) {
            if (cols[j]["name"] == column) return table["rows"][0][j];
        }
        ADD_FAILURE() << "no column " << column;
        return nullptr;
    }

    static nlohmann::json column(const nlohmann::json& table, const std::string& name) {
        for (const auto& c : table["columns"]) {
            if (c["name"] == name) return c;
        }
        ADD_FAILURE() << "no column " << name;
        return nullptr;
    }

    ProcContext* ctx = nullptr;
    EstimateRow estimate{};
};

}  // namespace tavro::testing_support
