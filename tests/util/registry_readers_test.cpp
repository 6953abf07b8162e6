#include "util/registry_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/missing.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

constexpr char kKey[] = "\\PRODUCTS\\STAT\\TTAVRO";

class RegistryReaderTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
    void text(const char* name, std::string value, std::int32_t type = kRegistryText) {
        platform::RegistryValue v;
        v.type = type;
        v.text = std::move(value);
        host.registry.set(kKey, name, v);
    }
    void real(const char* name, double value) {
        platform::RegistryValue v;
        v.type = kRegistryDouble;
        v.real = value;
        host.registry.set(kKey, name, v);
    }
    void integer(const char* name, std::int64_t value, std::int32_t type = kRegistrySigned) {
        platform::RegistryValue v;
        v.type = type;
        v.integer = value;
        host.registry.set(kKey, name, v);
    }
    static std::int32_t len(const char* s) { return static_cast<std::int32_t>(std::strlen(s)); }
    // Reads a boolean as a call of its own.
    std::int32_t boolean(const char* name, std::int32_t* out, std::int32_t def = 7) {
        beginCall();
        return zregis_getbool(kKey, len(kKey), name, len(name), def, 1, out);
    }
};

TEST_F(RegistryReaderTest, Booleans) {
    struct Case {
        std::string text;
        std::int32_t rc;
        std::int32_t value;
    };
    const Case cases[] = {{" yes", 0, 1}, {"Y", 0, 1},     {"TR", 0, 1},   {"YESTERDAY", 0, 1}, {"1", 0, 1},
                          {"no", 0, 0},   {"false ", 0, 0}, {"0", 0, 0},    {"MAYBE", 13, 7},    {"", 0, 7},
                          {"   ", 0, 7},  {"10", 13, 7}};
    for (const Case& c : cases) {
        text("LOGSCALE", c.text);
        std::int32_t v = -1;
        EXPECT_EQ(boolean("LOGSCALE", &v), c.rc) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        if (c.text == "MAYBE") {
            EXPECT_NE(callLog().find("but the value is \"MAYBE\"."), std::string::npos);
        }
    }
    real("LOGSCALE", 0.5);
    std::int32_t v = -1;
    EXPECT_EQ(boolean("LOGSCALE", &v), 13);
    EXPECT_NE(callLog().find("requires a value of 0 or 1, but the value is 0.5."), std::string::npos);
    real("LOGSCALE", 1.0);
    EXPECT_EQ(boolean("LOGSCALE", &v), 0);
    EXPECT_EQ(v, 1);
    real("LOGSCALE", missing_value());
    EXPECT_EQ(boolean("LOGSCALE", &v), 0);
    EXPECT_EQ(v, 7);
    integer("LOGSCALE", 0, kRegistryUnsigned);
    EXPECT_EQ(boolean("LOGSCALE", &v), 0);
    EXPECT_EQ(v, 0);
    text("LOGSCALE", "yes", kRegistryBytes);
    EXPECT_EQ(boolean("LOGSCALE", &v), 11);
}

TEST_F(RegistryReaderTest, AbsenceAndNotes) {
    std::int32_t v = -1;
    EXPECT_EQ(zregis_getbool("\\NO\\SUCH", 9, "X", 1, 1, 1, &v), 2);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(log().empty());
    text("OTHER", "x");  // the key exists
    double d = 0;
    EXPECT_EQ(zregis_getnum(kKey, len(kKey), "ABSENT", 6, 0, &d), 1);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(missing_code(d), kOrdinaryMissingCode);
    EXPECT_TRUE(log().empty());
    const std::string noted = logOf([&] { EXPECT_EQ(zregis_getnum(kKey, len(kKey), "ABSENT", 6, 1, &d), 1); });
    EXPECT_NE(noted.find("NOTE: The value name \"ABSENT\" was not found in the QOB registry key"), std::string::npos);
}

TEST_F(RegistryReaderTest, Numbers) {
    double d = 0;
    real("A", 2.5);
    EXPECT_EQ(zregis_getnum(kKey, len(kKey), "A", 1, 1, &d), 0);
    EXPECT_EQ(d, 2.5);
    integer("B", -4);
    EXPECT_EQ(zregis_getnum(kKey, len(kKey), "B", 1, 1, &d), 0);
    EXPECT_EQ(d, -4);
    integer("C", static_cast<std::int64_t>(0x8000000000000000ULL), kRegistryUnsigned);
    EXPECT_EQ(zregis_getnum(kKey, len(kKey), "C", 1, 1, &d), 0);
    EXPECT_EQ(d, 9223372036854775808.0);
    real("M", missing_value());
    EXPECT_EQ(zregis_getnum(kKey, len(kKey), "M", 1, 1, &d), 1);
    text("T", "3");
    EXPECT_EQ(zregis_getnum(kKey, len(kKey), "T", 1, 1, &d), 11);

    std::int64_t l = 0;
    struct Case {
        double value;
        std::int32_t rc;
        std::int64_t stored;
    };
    const Case cases[] = {{3.0, 0, 3}, {3.5, 12, 99}, {1e16, 12, 99}, {-9007199254740992.0, 0, -9007199254740992LL},
                          {std::nan(""), 0, 99}};
    for (const Case& c : cases) {
        real("L", c.value);
        const std::string logged = logOf([&] { EXPECT_EQ(zregis_getlong(kKey, len(kKey), "L", 1, 99, 1, &l), c.rc) << c.value; });
        EXPECT_EQ(l, c.stored) << c.value;
        if (c.value == 3.5) {
            EXPECT_NE(logged.find("in the range -9007199254740992 to 9007199254740992, but the datum is 3.5"), std::string::npos);
        }
    }
    integer("U", (std::int64_t{1} << 53) + 1, kRegistryUnsigned);
    EXPECT_EQ(zregis_getlong(kKey, len(kKey), "U", 1, 99, 1, &l), 12);
    integer("S", -77);
    EXPECT_EQ(zregis_getlong(kKey, len(kKey), "S", 1, 99, 1, &l), 0);
    EXPECT_EQ(l, -77);
    text("T", "3");
    EXPECT_EQ(zregis_getlong(kKey, len(kKey), "T", 1, 99, 1, &l), 11);
}

TEST_F(RegistryReaderTest, Texts) {
    char buffer[8];
    RegistryText t{.capacity = 8, .length = -1, .buffer = buffer};
    text("NAME", "Hello, World 42");
    const std::string warned = logOf([&] { EXPECT_EQ(zregis_getchar(kKey, len(kKey), "NAME", 4, 1, &t), 0); });
    EXPECT_EQ(t.length, 8);
    EXPECT_EQ(std::string(buffer, 8), "Hello, W");
    EXPECT_NE(warned.find("WARNING: The value name \"NAME\" in the QOB registry key \"\\PRODUCTS\\STAT\\TTAVRO\" has a "
                         "length of 15, which is longer than the maximum length allowed of 8."),
              std::string::npos);
    RegistryText big{.capacity = 8, .length = -1, .buffer = buffer};
    EXPECT_EQ(zregis_getnorm(kKey, len(kKey), "NAME", 4, 1, &big), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(big.length)), "HELLOWOR");
    text("EMPTY", "");
    EXPECT_EQ(zregis_getchar(kKey, len(kKey), "EMPTY", 5, 1, &t), 1);
    EXPECT_EQ(t.length, 0);
    real("NUM", 1);
    EXPECT_EQ(zregis_getchar(kKey, len(kKey), "NUM", 3, 1, &t), 11);
    text("RAW", std::string("a\0b", 3), kRegistryBytes);
    EXPECT_EQ(zregis_getchar(kKey, len(kKey), "RAW", 3, 1, &t), 0);
    EXPECT_EQ(std::string(buffer, 3), std::string("a\0b", 3));
}

}  // namespace
}  // namespace tavro
