// Host options, the OPTIONS statement and the registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/services.h"
#include "linalg/parallel/la_blas.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

class OptionsTest : public ModuleTest {};

TEST_F(OptionsTest, ValuesRangesAndTheOptionsStatement) {
    EXPECT_TRUE(host.options.threads());
    double v = 0;
    EXPECT_EQ(xyrngef("THREADS", 7, &v), 0);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(zvnamlen(), 32);

    EXPECT_EQ(run("options nothreads cpucount=3 debug='syn sem' varnamelen=16;"), 0);
    EXPECT_FALSE(host.options.threads());
    EXPECT_EQ(host.options.cpuCount(), 3);
    std::int64_t length = 0;
    EXPECT_STREQ(xoptcgt("DEBUG", &length), "syn sem");
    EXPECT_EQ(length, 7);
    EXPECT_EQ(zvnamlen(), 16);

    EXPECT_EQ(run("options cpucount=0;"), 1);
    EXPECT_NE(callLog().find("ERROR: "), std::string::npos);
    EXPECT_EQ(run("options nosuchoption=1;"), 1);
    EXPECT_NE(callLog().find("ERROR: "), std::string::npos);
    EXPECT_EQ(host.options.cpuCount(), 3);

    char buffer[8] = {};
    std::int32_t cell = sizeof buffer;
    EXPECT_EQ(xyrcgef("VALIDVARNAME", 12, buffer, &cell), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(cell)), "V7");
}

TEST_F(OptionsTest, AStepKeepsTheBlasToItsThreads) {
    // OpenBLAS runs (and spins) workers of its own: one thread without
    // THREADS, CPUCOUNT with it.
    const std::string step = "proc tavro data=tiny noprint; model t*c(0) = x; run;";
    EXPECT_EQ(run("options nothreads cpucount=3; " + step), 0);
    EXPECT_EQ(openblas_get_num_threads(), 1);
    EXPECT_EQ(run("options threads cpucount=3; " + step), 0);
    EXPECT_EQ(openblas_get_num_threads(), 3);
    EXPECT_EQ(run("options nothreads; " + step), 0);
    EXPECT_EQ(openblas_get_num_threads(), 1);
}

// MEMSIZE= takes bytes or K, M, G multiples of 1M or more; given, it is the
// budget of each step's utility files (with the sort's work areas and large
// pool blocks); not given, a budget set on the files stays.
TEST_F(OptionsTest, MemsizeSetsTheStepsMemoryBudget) {
    const std::string step = "proc tavro data=tiny noprint; model t*c(0) = x; run;";
    host.files.setSpillBytes(std::int64_t{5} << 20);
    ASSERT_EQ(run(step), 0);
    EXPECT_EQ(host.files.spillBytes(), std::int64_t{5} << 20);
    struct Case {
        const char* value;
        const char* text;  // the option's text after it, null when refused
    };
    const Case cases[] = {{"2G", "2147483648"}, {"512m", "536870912"}, {"1048576", "1048576"}, {"64k", nullptr},
                          {"1000", nullptr},    {"2T", nullptr},         {"M", nullptr},       {"-5M", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(host.options.set("MEMSIZE", "3M", nullptr));
        std::string error;
        EXPECT_EQ(host.options.set("MEMSIZE", c.value, &error), c.text != nullptr) << error;
        EXPECT_STREQ(host.options.text("MEMSIZE"), c.text != nullptr ? c.text : "3145728");
    }
    ASSERT_EQ(run("options memsize=96M; " + step), 0);
    EXPECT_EQ(host.files.spillBytes(), std::int64_t{96} << 20);
}

// A budget far below the step's rows moves its utility files and the paged
// score-row file of the robust covariance to disk; the estimates and their
// robust standard errors are those of the step held in memory, to the bit.
TEST_F(OptionsTest, ASmallMemsizeMovesTheFilesToDiskAndKeepsTheEstimates) {
    {
        std::ofstream out(dataDir() / "spill.csv");
        out << "t,c,x1,x2,x3,g\n";
        std::uint64_t state = 20261214;
        const auto uniform = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return (static_cast<double>(state >> 11) + 0.5) * 0x1.0p-53;
        };
        for (int i = 0; i < 40000; ++i) {
            const double x1 = uniform(), x2 = uniform() < 0.3 ? 1 : 0, x3 = uniform() * 3;
            out << 0.001 + uniform() * 900 / (1 + x1 + x3) << ',' << (uniform() < 0.7 ? 1 : 0) << ',' << x1 << ','
                << x2 << ',' << x3 << ',' << i % 3 << '\n';
        }
    }
    const std::string step = "proc tavro data=spill covs; strata g; model t*c(0) = x1 x2 x3; run;";
    // The rows of the latest ParameterEstimates table (the document holds
    // every step of the test).
    const auto estimates = [this] {
        nlohmann::json rows;
        const nlohmann::json document = json();
        for (const nlohmann::json& t : document["items"]) {
            if (t.value("name", "") == "ParameterEstimates") rows = t["rows"];
        }
        return rows;
    };
    ASSERT_EQ(run("options memsize=1G; " + step), 0) << callLog();
    const nlohmann::json inMemory = estimates();
    ASSERT_FALSE(inMemory.is_null());
    const std::int64_t files = host.files.movedToDisk(), pagedFiles = host.pagedFiles.movedToDisk();
    ASSERT_EQ(run("options memsize=1M; " + step), 0) << callLog();
    EXPECT_GT(host.files.movedToDisk(), files);
    EXPECT_GT(host.pagedFiles.movedToDisk(), pagedFiles);
    EXPECT_EQ(estimates(), inMemory);
}

TEST_F(OptionsTest, RegistryFromAFile) {
    const std::string path = (dataDir() / "tavro_registry.txt").string();
    {
        std::ofstream out(path);
        out << "# test registry\n[\\PRODUCTS\\STAT\\TTAVRO]\nLOGSCALE = 0\nNAME = \"a b\"\nRATIO = 0.5\n";
    }
    ASSERT_TRUE(host.options.set("REGISTRY", path, nullptr));
    host.loadRegistry();

    const char key[] = "\\PRODUCTS\\STAT\\TTAVRO";
    void* handle = nullptr;
    ASSERT_EQ(xaaopen(nullptr, 0, key, sizeof key - 1, &handle), 0);
    std::int32_t type = 0;
    unsigned char buffer[256] = {};
    std::int32_t capacity = 256;
    ASSERT_EQ(xaaqval(handle, "logscale", 8, &type, buffer, &capacity, 0x4020, 0), 0);
    EXPECT_EQ(type, kRegistrySigned);
    std::int64_t n = -1;
    std::memcpy(&n, buffer, 8);
    EXPECT_EQ(n, 0);
    capacity = 256;
    ASSERT_EQ(xaaqval(handle, "NAME", 4, &type, buffer, &capacity, 0x4020, 0), 0);
    EXPECT_EQ(type, kRegistryText);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(capacity)), "a b");
    capacity = 256;
    ASSERT_EQ(xaaqval(handle, "RATIO", 5, &type, buffer, &capacity, 0x4020, 0), 0);
    EXPECT_EQ(type, kRegistryDouble);
    capacity = 256;
    EXPECT_EQ(static_cast<std::uint32_t>(xaaqval(handle, "ABSENT", 6, &type, buffer, &capacity, 0x4020, 0)) & 0x803fffffu,
              kRegistryValueAbsent);
    EXPECT_EQ(xaaclos(handle), 0);

    const char other[] = "\\NO\\SUCH";
    EXPECT_EQ(static_cast<std::uint32_t>(xaaopen(nullptr, 0, other, sizeof other - 1, &handle)) & 0x803fffffu,
              kRegistryKeyAbsent);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace tavro
