// The distance that picks the nearest variable name for a name that is not
// a variable.
#include <gtest/gtest.h>

#include <cstring>

#include "readers/variable_checks.h"

namespace tavro {
namespace {

TEST(NameDistance, CountsEditsAndSwapsWithoutRegardToCase) {
    struct Case {
        const char* a;
        const char* b;
        std::int32_t distance;
    };
    const Case cases[] = {
        {"sexx", "sex", 1},       {"ph_ecg", "PH_ECOG", 1}, {"tiem", "time", 1},  {"wt_loss", "wtloss", 1},
        {"run", "sex", 3},        {"", "age", 3},           {"age", "", 3},       {"kitten", "sitting", 3},
        {"AGE", "age", 0},        {"ca", "abc", 3},
    };
    for (const Case& c : cases) {
        const auto la = static_cast<std::int32_t>(std::strlen(c.a));
        const auto lb = static_cast<std::int32_t>(std::strlen(c.b));
        EXPECT_EQ(name_distance(c.a, la, c.b, lb), c.distance) << c.a << " " << c.b;
        EXPECT_EQ(name_distance(c.b, lb, c.a, la), c.distance) << c.b << " " << c.a;
    }
}

}  // namespace
}  // namespace tavro
