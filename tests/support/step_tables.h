// Runs one program through the tavro command with the data of a folder of
// tests/data and keeps its tables by name (from the JSON file of the run)
// and its log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/json_lookup.h"
#include "support/tavro_command.h"
#include "support/test_paths.h"

namespace tavro::testing {

struct StepRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;  // the last table of each name
    std::vector<nlohmann::json> items;             // every named item, in order
};

// The named items of a run's JSON file (--json), in order; none when the
// file is absent.
inline std::vector<nlohmann::json> named_items(const std::filesystem::path& jsonFile) {
    std::vector<nlohmann::json> items;
    std::ifstream in(jsonFile);
    if (!in) return items;
    const nlohmann::json document = nlohmann::json::parse(in);
    for (const nlohmann::json& item : document_items(document))
        if (item.contains("name")) items.push_back(item);
    return items;
}

// The tables of a run's JSON file by name (the last of each name).
inline std::map<std::string, nlohmann::json> tables_by_name(const std::filesystem::path& jsonFile) {
    std::map<std::string, nlohmann::json> tables;
    for (const nlohmann::json& item : named_items(jsonFile)) tables[item["name"].get<std::string>()] = item;
    return tables;
}

// Runs program (p.tav) in a fresh folder with --data-dir tests/data/<dataFolder>.
inline StepRun run_step_tables(const std::string& name, const std::string& program, const std::string& dataFolder) {
    const testing_support::TempFolder dir(name);
    write_text(dir / "p.tav", program);
    const std::string data = std::string(TAVRO_TEST_DATA_DIR) + "/" + dataFolder;
    StepRun run;
    run.command = run_tavro_in(dir, "--data-dir " + data + " --json t.json p.tav", 300);
    run.items = named_items(dir / "t.json");
    for (const nlohmann::json& item : run.items) run.tables[item["name"].get<std::string>()] = item;
    return run;
}

}  // namespace tavro::testing
