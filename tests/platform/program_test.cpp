// Splitting a program into statements and steps.
#include <gtest/gtest.h>

#include "platform/program.h"

namespace tavro::platform {
namespace {

TEST(Program, StatementsHonourQuotesAndComments) {
    std::string error;
    const auto s = split_statements(
        "proc tavro; /* a; comment */ model t = 'a;b' \"c\"\"d;\";\n* star comment; here;\nrun", &error);
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].text, "proc tavro");
    EXPECT_EQ(s[1].text, "model t = 'a;b' \"c\"\"d;\"");
    EXPECT_EQ(s[2].text, "here");
    EXPECT_EQ(s[2].line, 2);
    EXPECT_EQ(s[3].text, "run");

    split_statements("proc tavro; model 'abc;", &error);
    EXPECT_FALSE(error.empty());
    error.clear();
    split_statements("proc tavro; /* never closed", &error);
    EXPECT_FALSE(error.empty());
}

TEST(Program, StepsEndAtRunQuitTheNextProcOrTheEnd) {
    const Program p = parse_program(
        "options threads;\n"
        "proc tavro data=a; model t*c(0)=x; run;\n"
        "proc tavro data=b; options nothreads; model t=x; quit;\n"
        "proc tavro data=c; model t=x;\n"
        "proc other; model t=x;\n"
        "model stray;");
    ASSERT_EQ(p.items.size(), 6u);
    EXPECT_EQ(p.items[0].kind, ProgramItem::Kind::Options);
    EXPECT_EQ(p.items[1].kind, ProgramItem::Kind::Step);
    EXPECT_EQ(p.items[1].procName, "TAVRO");
    ASSERT_EQ(p.items[1].statements.size(), 2u);
    EXPECT_TRUE(p.items[1].ended);
    // An OPTIONS statement inside a step takes effect before the step.
    EXPECT_EQ(p.items[2].kind, ProgramItem::Kind::Options);
    EXPECT_EQ(p.items[3].kind, ProgramItem::Kind::Step);
    EXPECT_EQ(p.items[3].statements.size(), 2u);
    EXPECT_TRUE(p.items[4].ended);  // ended by the next PROC
    EXPECT_EQ(p.items[5].procName, "OTHER");
    EXPECT_FALSE(p.items[5].ended);
    EXPECT_EQ(p.items[5].statements.size(), 3u);  // the stray MODEL belongs to PROC OTHER
}

TEST(Program, Words) {
    EXPECT_EQ(first_word("  model t*c(0) = x"), "MODEL");
    EXPECT_EQ(first_word("strata=x"), "STRATA");
    EXPECT_EQ(first_word("proc tavro data=a"), "PROC");
    EXPECT_EQ(after_first_word("proc  tavro data=a"), "tavro data=a");
}

}  // namespace
}  // namespace tavro::platform
