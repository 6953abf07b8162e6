// The kernel journal, clock, processor record and the macro variables.
#include <gtest/gtest.h>

#include "host/services.h"
#include "platform/macro_variables.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Calls the services reached through the Exported_JQHandle table, and the macro variable
// functions, which take an anchor from xalanch instead. Journal calls run inside logOf, and the
// text it captures is searched for the expected line; the other tests check return codes and
// output arguments. Where a service needs something in place first, the test sets it up through
// host, by opening a step or planting a value in the kernel's store.
class KernelServicesTest : public ModuleTest {};

TEST_F(KernelServicesTest, JournalWritesCatalogueMessagesAndTexts) {
    KernelHandle* k = Exported_JQHandle;
    void* j = k->jqJournal();
    ASSERT_NE(j, nullptr);
    const MsgArg args[] = {MsgArg("MT64")};
    const struct {
        std::int32_t severity;
        const char* logged;
    } severities[] = {{kJournalSeverityError, "ERROR: Random numbers are drawn with the MT64 method."},
                      {kJournalSeverityWarning, "WARNING: Random numbers are drawn with the MT64 method."},
                      {kJournalSeverityNote, "NOTE: Random numbers are drawn with the MT64 method."}};
    // The message number and argument stay the same in each round, so the severity alone must
    // choose the prefix.
    for (const auto& s : severities) {
        const std::string logged = logOf([&] { EXPECT_EQ(k->jqlMessage(j, s.severity, 0x8c7fe828u, args, 1), 0); });
        EXPECT_NE(logged.find(s.logged), std::string::npos) << logged;
    }
    // Three literal spaces and a 7 padded to width 3 put five spaces before the 7; after the colon
    // and its space, abc padded to width 16 adds thirteen more. The second argument is a long long
    // to match llx.
    const MsgArg text[] = {MsgArg(7), MsgArg(0xabcLL)};
    // The text is a line of its own.
    const std::string line = logOf([&] { EXPECT_EQ(k->jqlMessageToJnl(j, kJournalSeverityAll, "   %3i: %16llx", text, 2), 0); });
    // The newline put in front lets the pattern match even when the text is the first line of the
    // log.
    EXPECT_NE(("\n" + line).find("\n     7:              abc\n"), std::string::npos) << line;
    const std::string status = logOf([&] { EXPECT_EQ(k->jqlStatusToJnl(j, kJournalSeverityError, 0x8c7fe80bu), 0); });
    EXPECT_NE(status.find("ERROR: The random-number method name was not recognised"), std::string::npos);
    EXPECT_EQ(k->jqlMessage(nullptr, kJournalSeverityError, 0x8c7fe828u, args, 1), -1);
}

TEST_F(KernelServicesTest, ClockStatisticsAndProcessor) {
    KernelHandle* k = Exported_JQHandle;
    EXPECT_GT(k->jqzdttme(), 1.6e9);
    std::uint64_t stats[8] = {};
    EXPECT_EQ(k->jqzstats(stats, 8), 0);
    EXPECT_NE(stats[0], 0u);
    const std::uint8_t* record = k->jqzinfo();
    ASSERT_NE(record, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(record[i], 0);
}

TEST_F(KernelServicesTest, MacroVariablesIgnoreCase) {
    host.beginStep("TAVRO", {});
    void* anchor = xalanch();
    EXPECT_EQ(xjsympc(anchor, "MyVar", 5, "  value", 7, 70, 0), 0);
    char buffer[16];
    // The length goes in as the buffer's capacity and comes back as the value's length, here 7
    // with the two leading blanks, so it is set again before the next lookup.
    std::int32_t length = sizeof buffer;
    EXPECT_EQ(xjsymgn(anchor, "MYVAR", 5, buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "  value");
    std::string v;
    EXPECT_TRUE(platform::macro_variable("myvar", &v));
    EXPECT_EQ(v, "  value");
    length = sizeof buffer;
    EXPECT_NE(xjsymgn(anchor, "NOSUCH", 6, buffer, &length), 0);
    host.endStep();
}

TEST_F(KernelServicesTest, NameValueStatuses) {
    KernelHandle* k = Exported_JQHandle;
    std::int64_t n = 0, size = 8;
    EXPECT_EQ(static_cast<std::uint32_t>(k->jqNameValueGet("no.such", 7, kNameValueInt64, &n, &size)), kNameValueAbsent);
    // The text starts with a number, so the wrong-type status shows that a leading 12 is not
    // enough: the whole text must convert.
    host.kernel.setValue("a.text", std::string("12 apples"));
    EXPECT_EQ(static_cast<std::uint32_t>(k->jqNameValueGet("a.text", 6, kNameValueInt64, &n, &size)), kNameValueWrongType);
    // About 1e20, past the int64 maximum of about 9.2e18; the read must report this rather than
    // return a clamped or wrapped number.
    host.kernel.setValue("a.big", std::string("99999999999999999999"));
    EXPECT_EQ(static_cast<std::uint32_t>(k->jqNameValueGet("a.big", 5, kNameValueInt64, &n, &size)), kNameValueWrongType);
}

}  // namespace
}  // namespace tavro
