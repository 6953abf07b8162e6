// Date literals (ddMONyy or ddMONyyyy): days since 1 January 1960, and the
// calendar's refusals, leap years by the Gregorian rule.
#include <gtest/gtest.h>

#include <string>

#include "platform/formats.h"

namespace tavro::platform {
namespace {

TEST(DateLiterals, CalendarDaysAndRefusals) {
    struct Case {
        const char* text;
        bool valid;
        double days;  // from Python's datetime: (date - date(1960, 1, 1)).days
    };
    const Case cases[] = {
        {"01JAN1960", true, 0},         {"29FEB2000", true, 14669},  // 2000 is divisible by 400
        {"28feb1900", true, -21856},    {"31DEC1899", true, -21915}, {"01jan2000", true, 14610},
        {"31DEC2024", true, 23741},     {"29FEB2001", false, 0},     {"29FEB1900", false, 0},  // 1900: by 100, not 400
        {"32JAN2000", false, 0},        {"00JAN2000", false, 0},     {"31APR2000", false, 0},
        {"30FEB2000", false, 0},        {"01XYZ2000", false, 0},     {"01JAN200", false, 0},
        {"1JAN2000", true, 14610},      {"01JAN00", true, 14610},    {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double days = -1e9;
        EXPECT_EQ(parse_date_literal(c.text, &days), c.valid);
        if (c.valid) {
            EXPECT_EQ(days, c.days);
        }
    }
}

}  // namespace
}  // namespace tavro::platform
