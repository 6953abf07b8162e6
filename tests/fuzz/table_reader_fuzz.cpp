// libFuzzer target: a CSV file and, after a 0x01 byte, its schema sidecar,
// read as a data set. A read on several threads in small chunks must give
// what the single-threaded read gives, bit for bit, error for error. A file
// that reads must write and read back to the same values (unless a name or
// label is not UTF-8, which cannot be written); nothing may crash, hang or
// leak.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/table.h"
#include "fuzz_folder.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "round trip: %s\n", what);
    std::abort();
}

bool same_value(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The chunked read of csv against the single-threaded one.
void check_chunked(const std::filesystem::path& csv, bool ok, const tavro::platform::Table& table,
                   const tavro::platform::TableError& error, std::size_t chunk) {
    tavro::platform::Table t;
    tavro::platform::TableError e;
    const bool chunkedOk = tavro::platform::read_table(csv, &t, &e, {3, chunk});
    if (chunkedOk != ok) fail("chunked read: success differs");
    if (!ok) {
        if (e.message() != error.message()) fail(("chunked read: " + e.message() + " | " + error.message()).c_str());
        return;
    }
    if (t.rows != table.rows || t.columns.size() != table.columns.size()) fail("chunked read: shape");
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
        const auto& a = table.columns[c];
        const auto& b = t.columns[c];
        if (a.name != b.name || a.character != b.character || a.length != b.length || a.text != b.text ||
            a.numbers.size() != b.numbers.size() ||
            std::memcmp(a.numbers.data(), b.numbers.data(), a.numbers.size() * sizeof(double)) != 0) {
            fail("chunked read: values");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const fs::path dir = tavro::fuzz::fuzz_folder("tavro_table_fuzz");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\x01');
    const fs::path csv = dir / "in.csv";
    std::ofstream(csv, std::ios::binary) << input.substr(0, split);
    fs::remove(tavro::platform::schema_path(csv));
    if (split != std::string::npos) std::ofstream(tavro::platform::schema_path(csv), std::ios::binary) << input.substr(split + 1);

    tavro::platform::Table table;
    tavro::platform::TableError error;
    const bool ok = tavro::platform::read_table(csv, &table, &error);
    check_chunked(csv, ok, table, error, 1 + size % 13);
    if (!ok) return 0;
    const fs::path out = dir / "out.csv";
    if (!tavro::platform::write_table(out, table, &error)) {
        // Only names and labels that are not UTF-8 may stop the write.
        if (error.what.find("not valid UTF-8") == std::string::npos) fail(error.message().c_str());
        return 0;
    }
    tavro::platform::Table back;
    if (!tavro::platform::read_table(out, &back, &error)) fail(error.message().c_str());
    if (back.rows != table.rows || back.columns.size() != table.columns.size()) {
        std::fprintf(stderr, "rows %lld -> %lld, columns %zu -> %zu\n", static_cast<long long>(table.rows),
                     static_cast<long long>(back.rows), table.columns.size(), back.columns.size());
        fail("shape");
    }
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const auto& a = table.columns[c];
        const auto& b = back.columns[c];
        if (a.character != b.character) fail("type");
        for (std::int64_t r = 0; r < table.rows; ++r) {
            if (a.character ? a.textAt(r) != b.textAt(r) : !same_value(a.numbers[r], b.numbers[r])) fail("value");
        }
    }
    return 0;
}
