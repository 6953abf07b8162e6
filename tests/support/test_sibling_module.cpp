// A sibling module for the loader tests: its entry fills a method table whose
// slot 0 counts terminations.
#include <cstdint>

namespace {

std::int64_t g_terminations = 0;

std::int64_t terminate(void*, std::int64_t) { return ++g_terminations; }

void* const g_slots[1] = {reinterpret_cast<void*>(&terminate)};

struct Table {
    std::int32_t slotCount;
    void* const* slots;
};

const Table g_table = {1, g_slots};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t bridge_main(void* record, std::int64_t* scratch) {
    // The record's first word receives the method table.
    *static_cast<const Table**>(record) = &g_table;
    if (scratch != nullptr) *scratch = 42;
    return 0;
}

extern "C" __attribute__((visibility("default"))) std::int64_t test_module_terminations() { return g_terminations; }
