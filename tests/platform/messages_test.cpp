// The message formatter, the catalogue and the log.
#include <gtest/gtest.h>

#include "host/services.h"
#include "platform/messages.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using platform::format_message;
using testing_support::ModuleTest;

// Each row keeps its arguments in its own vector, so the count given to the formatter is exactly
// what the row supplies. That is what lets the row with "%s and %d" and one argument show what a
// conversion does when nothing is left for it: it prints ? and reads no further.
TEST(MessageFormat, Conversions) {
    struct Case {
        const char* format;
        std::vector<MsgArg> args;
        const char* expected;
    };
    // A star takes an integer argument ahead of the text and cuts the text to that many
    // characters, with or without a dot: 3 and "MODELX" give "MOD". A plain width pads instead, so
    // "%-6s" turns "ab" into "ab" and four blanks. "%1z" prints nothing itself, and MsgArg("abc",
    // 2) carries its own length, which gives "ab".
    const Case cases[] = {
        {"%d of %s", {MsgArg(3), MsgArg("four")}, "3 of four"},
        {"[%*s]", {MsgArg(3), MsgArg("MODELX")}, "[MOD]"},
        {"[%.*s]", {MsgArg(2), MsgArg("MODEL")}, "[MO]"},
        {"%5.2f|%g|%e", {MsgArg(3.14159), MsgArg(0.5), MsgArg(1e-10)}, " 3.14|0.5|1.000000e-10"},
        {"%li to %lld", {MsgArg(-9007199254740992LL), MsgArg(9007199254740992LL)}, "-9007199254740992 to 9007199254740992"},
        {"100%% %s", {MsgArg("done")}, "100% done"},
        {"%s and %d", {MsgArg("one")}, "one and ?"},
        {"%1zThe key \"%*s\".", {MsgArg(3), MsgArg("ABCDEF")}, "The key \"ABC\"."},
        {"%-6s|", {MsgArg("ab")}, "ab    |"},
        {"%s", {MsgArg("abc", 2)}, "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_message(c.format, c.args.data(), static_cast<int>(c.args.size())), c.expected) << c.format;
    }
    // With "%*z" the level comes from an argument: the 2 goes to level and leaves no text behind,
    // so the next conversion, "%s", reads "x".
    int level = 0;
    const MsgArg args[] = {MsgArg(2), MsgArg("x")};
    EXPECT_EQ(format_message("%*zwarn %s", args, 2, &level), "warn x");
    EXPECT_EQ(level, 2);
}

TEST(LogText, BytesThatAreNotPrintableUtf8AreEscaped) {
    // The literal "a\x01" "b\x7f" is in two pieces because b is a hexadecimal digit and would
    // otherwise be read into the first escape. Every byte of a bad sequence is escaped on its own
    // with two upper-case digits: the two bytes left of a cut three-byte character give
    // "\xE2\x82". Tab and newline pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, \u00e9t\u00e9 \u20ac", "plain text, \u00e9t\u00e9 \u20ac"},
        {"a\x01" "b\x7f", "a\\x01b\\x7F"},
        {"bad \xff\xfe end", "bad \\xFF\\xFE end"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80"},
        {"tab\tand\nline", "tab\tand\nline"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::printable_text(in), out);
}

class CatalogueTest : public ModuleTest {};

// Numbers that no table row has reach the host only through its anchor.
std::int32_t log_number(std::int32_t set, std::int32_t number, std::initializer_list<MsgArg> args) {
    // The list's array lives until the caller's whole expression ends, so the pointer from begin()
    // is good for the length of this call.
    return host().messages.xpmlog(set, number, args.begin(), static_cast<std::int32_t>(args.size()));
}
// The set is fixed at 405, so a test must add its number to the catalogue under that set before it
// formats it here.
std::int32_t format_number(char* buffer, std::int32_t capacity, std::int32_t number, std::initializer_list<MsgArg> args) {
    return host().messages.xpmstr(buffer, capacity, 405, number, args.begin(), static_cast<std::int32_t>(args.size()));
}

TEST_F(CatalogueTest, LogsBySeverityAndNamesUnknownNumbers) {
    // The star takes the 5 and cuts "ALPHA=" to "ALPHA", so the equals sign does not reach the
    // log.
    host.catalogue.add(405, 9990, platform::Severity::Warning, "Value %d for %*s was clamped.");
    const std::string clamped = logOf([] { log_number(405, 9990, {MsgArg(7), MsgArg(5), MsgArg("ALPHA=")}); });
    EXPECT_NE(clamped.find("WARNING: Value 7 for ALPHA was clamped.\n"), std::string::npos) << clamped;
    // A number without a row still leaves a usable line: the set and number joined by a dash, then
    // the arguments, texts in quotes.
    const std::string unknown = logOf([] { log_number(405, 99999, {MsgArg(12), MsgArg("ABC")}); });
    EXPECT_NE(unknown.find("405-99999"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("12, \"ABC\""), std::string::npos) << unknown;
    const std::string text = logOf([] { xpslog("%1zThe text %s.", {MsgArg("here")}); });
    EXPECT_NE(text.find("NOTE: The text here.\n"), std::string::npos) << text;
}

TEST_F(CatalogueTest, FormatsIntoABufferWithTruncation) {
    host.catalogue.add(405, 9991, platform::Severity::Note, "abcdef %d");
    char buffer[8] = {};
    // The full text "abcdef 1" has 8 characters, but the result is the 4 that fitted. They fill
    // the whole capacity, so the comparison below gives the length and does not count on a
    // terminator.
    EXPECT_EQ(format_number(buffer, 4, 9991, {MsgArg(1)}), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    char whole[32] = {};
    // With room enough the result is the length of the text without a terminator: "abcdef " is 7
    // and "12" adds 2.
    EXPECT_EQ(format_number(whole, 32, 9991, {MsgArg(12)}), 9);
    EXPECT_STREQ(whole, "abcdef 12");
}

// The catalogue and the module's constants come from one table: every
// constant finds its row's severity and wordings; a row without a text logs
// the number it names, as a note.
TEST_F(CatalogueTest, TheCatalogueHoldsEveryMessageOfTheTable) {
    struct Row {
        Message message;
        const char* text;
        const char* dataText;
    };
    // The table is built by including the message list again with both macros defined to make a
    // Row, so a message added to the list is checked here with no change to the test.
    const Row table[] = {
#define TAVRO_MESSAGE(set, number, severity, name, text) {msg::set::name, text, nullptr},
#define TAVRO_BY_MESSAGE(set, number, severity, name, text, dataText) {msg::set::name, text, dataText},
#include "host/messages.def"
#undef TAVRO_BY_MESSAGE
#undef TAVRO_MESSAGE
    };
    for (const Row& r : table) {
        SCOPED_TRACE(std::to_string(r.message.set()) + "-" + std::to_string(r.message.number()));
        const platform::CatalogueEntry* e = host.catalogue.find(r.message.set(), r.message.number());
        // An entry must exist exactly when the row has a text. The check is an ASSERT, so past the
        // next line both e and r.text can be read.
        ASSERT_EQ(e != nullptr, r.text != nullptr);
        if (e == nullptr) continue;
        EXPECT_EQ(e->severity, r.message.severity());
        EXPECT_STREQ(e->text, r.text);
        // EXPECT_STREQ takes two null pointers as equal, so a row without a data text passes only
        // if its entry has none either.
        EXPECT_STREQ(e->dataText, r.dataText);
    }
    // The blanks that pad the name are kept, which puts three blanks before "in".
    EXPECT_EQ(logOf([] { xpmlog(msg::kReservedVariable, {MsgArg("_NAME_  "), MsgArg(1), MsgArg("A")}); }),
              "WARNING: The variable _NAME_   in data set A may be a special variable of an estimates data set.\n");
    EXPECT_EQ(logOf([] { xpmlog(msg::kUtilityOpenFailed); }), "NOTE: Message 405-104.\n");
}

// The checks the catalogue makes of the message table when it is compiled:
// a set and number in two rows, wherever they stand, is named by its number;
// the same number in two sets is no repeat.
TEST(MessageTableChecks, RepeatedNumbersAndOrder) {
    using platform::MessageRow;
    constexpr platform::Severity kNote = platform::Severity::Note;
    struct Case {
        std::vector<MessageRow> rows;
        int repeated;
        bool inOrder;
    };
    // The result -1 means that no number repeats. Order asks that a set's rows stand together with
    // rising numbers, not that the sets rise: 405 followed by 174 passes, while 405, 174, 405
    // fails even though nothing repeats.
    const Case cases[] = {
        {{{405, 1, kNote, "a"}, {405, 2, kNote, "b"}, {174, 2, kNote, "c"}}, -1, true},
        {{{405, 1, kNote, "a"}, {405, 7, kNote, "b"}, {405, 7, kNote, "c"}}, 7, false},
        {{{405, 3, kNote, "a"}, {174, 1, kNote, "b"}, {405, 3, kNote, "c"}}, 3, false},
        {{{405, 5, kNote, "a"}, {405, 4, kNote, "b"}}, -1, false},
        {{{405, 1, kNote, "a"}, {174, 1, kNote, "b"}, {405, 2, kNote, "c"}}, -1, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(platform::repeated_message_number(cases[i].rows), cases[i].repeated);
        EXPECT_EQ(platform::message_rows_in_order(cases[i].rows), cases[i].inOrder);
    }
}

TEST_F(CatalogueTest, AStepShowsTwentyErrorsAndCountsTheRest) {
    host.beginStep("TAVRO", {});
    // Errors 0 to 19 are the twenty shown, and 20 to 24 are the five that are only counted.
    for (int i = 0; i < 25; ++i) host.log.write(platform::Severity::Error, "number " + std::to_string(i));
    host.log.write(platform::Severity::Note, "a note still shows");
    // The count of errors held back is looked for only after the step has ended. The limit ends
    // with the step too, so the error written below shows again.
    host.endStep();
    EXPECT_NE(log().find("ERROR: number 19\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("ERROR: number 20\n"), std::string::npos) << log();
    EXPECT_NE(log().find("NOTE: a note still shows"), std::string::npos);
    EXPECT_NE(log().find("NOTE: 5 more error messages of the step were not shown.\n"), std::string::npos) << log();
    host.log.write(platform::Severity::Error, "after the step");
    EXPECT_NE(log().find("ERROR: after the step"), std::string::npos);
}

}  // namespace
}  // namespace tavro
