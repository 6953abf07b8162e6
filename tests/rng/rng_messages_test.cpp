// Messages of the random-number library: severity gates, per-process limits,
// keyword settings, integer settings and tracing.
#include "rng_support.h"

namespace tavro {
namespace {

using rng_test::RngTest;

// Sets entries in a test host, sends one note at chosen severities and judges the result by the
// log text and the entries left in the kernel. Counts cover the whole log so far, so they add up
// from send to send and the order of sends and checks matters. Later tests call the typed getters
// and setters, tracing and character decoding directly.
class RngMessagesTest : public RngTest {
protected:
    bool exists(const char* name) {
        platform::Kernel::Value v;
        return host.kernel.getValue(name, &v);
    }
    // Widens the name char by char, which suits the ASCII names used here. The default -999 marks
    // a missing entry and matches no expected value.
    std::int64_t integer(const char* name) { return jqnrlget(std::u32string(name, name + std::strlen(name)).c_str(), 0, -999); }
    void send(std::int32_t severity) { zrngmsg(severity, rng_id::kMethodNote, {MsgArg("TEST")}); }
};

TEST_F(RngMessagesTest, DefaultShowsOnlyErrors) {
    send(kJournalSeverityWarning);
    EXPECT_EQ(logCount("TEST"), 0);
    // A message stopped by the severity gate uses up nothing: no limit entry exists yet.
    EXPECT_FALSE(exists("OSENV.QOB_RNG_ERROR_LIMIT"));
    EXPECT_FALSE(exists("OSENV.QOB_RNG_NOTE_LIMIT"));
    send(kJournalSeverityError);
    EXPECT_EQ(logCount("ERROR: Random numbers are drawn with the TEST method."), 1);
    EXPECT_EQ(integer("OSENV.QOB_RNG_ERROR_LIMIT"), 100);
    send(kJournalSeverityError);
    EXPECT_EQ(integer("OSENV.QOB_RNG_ERROR_LIMIT"), 99);
}

TEST_F(RngMessagesTest, NotesAreLimitedPerProcess) {
    setValue("OSENV.QOB_RNG_MESSAGES", std::string("all"));
    for (int i = 0; i < 150; ++i) send(kJournalSeverityNote);
    // The first note stores 100 and later ones lower it by 1, so note 101 reaches 0 and is still
    // written, while note 102 takes it to -1 and is dropped.
    EXPECT_EQ(logCount("NOTE: Random numbers are drawn with the TEST method."), 101);
    EXPECT_EQ(logCount("OSENV.QOB_RNG_NOTE_LIMIT has been reached"), 1);
    const std::string text = log();
    // The notice precedes the last note, so it goes out with note 101 and not with the first
    // dropped one.
    EXPECT_LT(text.find("has been reached"), text.rfind("TEST method."));
    EXPECT_EQ(integer("OSENV.QOB_RNG_NOTE_LIMIT"), -1);
    // Errors have their own counter.
    send(kJournalSeverityError);
    EXPECT_EQ(logCount("ERROR: Random numbers"), 1);
}

TEST_F(RngMessagesTest, SeverityOverrideRaisesInformation) {
    setValue("OSENV.QOB_RNG_SEVERITY", std::string("warning"));
    send(kJournalSeverityInfo);
    EXPECT_EQ(logCount("TEST"), 0);
    // Trailing blanks are ignored. The gate judges the raised severity, so information now passes
    // as a warning.
    setValue("OSENV.QOB_RNG_MESSAGES", std::string("WARN  "));
    send(kJournalSeverityInfo);
    EXPECT_EQ(logCount("WARNING: Random numbers are drawn with the TEST method."), 1);
    send(kJournalSeverityAll);
    EXPECT_EQ(logCount("WARNING: Random numbers"), 2);
    setValue("OSENV.QOB_RNG_MESSAGES", std::string("none"));
    send(kJournalSeverityError);
    EXPECT_EQ(logCount("ERROR: Random numbers"), 0);
}

TEST_F(RngMessagesTest, UnknownKeywordIsReportedOnce) {
    // A leading blank, unlike trailing ones, makes the keyword unknown, and the gate falls back to
    // showing errors only.
    setValue("OSENV.QOB_RNG_MESSAGES", std::string(" NOTE"));
    send(kJournalSeverityNote);
    send(kJournalSeverityNote);
    EXPECT_EQ(logCount("is not a known keyword"), 1);
    EXPECT_EQ(logCount("TEST"), 0);
    send(kJournalSeverityError);
    EXPECT_EQ(logCount("ERROR: Random numbers"), 1);
}

TEST_F(RngMessagesTest, NoJournalNoMessages) {
    const auto saved = Exported_JQHandle->jqJournal;
    // The check that follows is an EXPECT, which carries on after a failure, so the saved function
    // is put back either way.
    Exported_JQHandle->jqJournal = [] { return static_cast<void*>(nullptr); };
    EXPECT_EQ(zrngmsg(kJournalSeverityError, rng_id::kMethodNote, {MsgArg("TEST")}), 0);
    Exported_JQHandle->jqJournal = saved;
    EXPECT_EQ(logCount("TEST"), 0);
    EXPECT_FALSE(exists("OSENV.QOB_RNG_ERROR_LIMIT"));
}

TEST(RngIntegerText, WholeNumbersWithinTwoTo53) {
    struct Case {
        const char32_t* text;
        std::int64_t value;
    };
    const std::int64_t fail = kRngNotInteger;
    // Outer blanks, a sign and a zero fraction are accepted; exponents and inner blanks are not.
    // 9007199254740993 is 2^53 + 1, which a double rounds to 2^53.
    const Case cases[] = {
        {U" -42.000 ", -42},          {U"42", 42},   {U"+7", 7},          {U"4e2", fail},
        {U"42.5", fail},               {U"", fail},   {U"-", fail},        {U"12 3", fail},
        {U"9007199254740993", 9007199254740992}, {U"-9007199254740993", fail}, {U"9007199254740992", 9007199254740992},
        {U"-9007199254740991", -9007199254740991}, {U"0.", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(jqnrstol(c.text), c.value) << rng_narrow(c.text);
}

TEST_F(RngMessagesTest, IntegerEntriesStoredAsText) {
    setValue("my.count", std::string(" -42.000 "));
    EXPECT_EQ(jqnrlget(U"my.count", 0, 5), -42);
    setValue("my.count", std::string("4e2"));
    // The name is 8 characters long, and passing 8 finds the same entry as passing 0. Text that is
    // no whole number gives the default 5 and a log line.
    EXPECT_EQ(jqnrlget(U"my.count", 8, 5), 5);
    EXPECT_EQ(logCount("The value '4e2' of the setting my.count is not a whole number"), 1);
    EXPECT_EQ(jqnrlget(U"absent", 0, 17), 17);
    EXPECT_EQ(jqnrlset(U"my.count", 0, 123), 0);
    EXPECT_EQ(jqnrlget(U"my.count", 0, 5), 123);
    EXPECT_EQ(jqnrdset(U"my.real", 0, 2.5), 0);
    EXPECT_EQ(jqnrdget(U"my.real", 0, 0), 2.5);
    EXPECT_EQ(jqnrtset(U"my.text", 0, U"abcdef", 0), 0);
    char32_t wide[4];
    EXPECT_EQ(jqnrtget(U"my.text", 0, wide, 4), 3);
    EXPECT_EQ(rng_narrow(wide), "abc");
    char narrow[10];
    EXPECT_EQ(jqnrcget(U"my.text", 0, narrow, 10), 6);
    EXPECT_STREQ(narrow, "abcdef");
    // An absent entry still terminates the buffer, so the earlier "abc" does not linger.
    EXPECT_EQ(jqnrtget(U"absent", 0, wide, 4), 0);
    EXPECT_EQ(wide[0], U'\0');
    // A limit entry that holds no number counts as 100.
    setValue("my.limit", std::string("many"));
    EXPECT_EQ(jqnrlimit(U"my.limit", 0, 100), 99);
}

TEST_F(RngMessagesTest, TracingWritesEveryAccess) {
    setValue("OSENV.QOB_JQNR_DEBUG", std::string("1"));
    setValue("OSENV.QOB_RNG_MESSAGES", std::string("ERRORS"));
    EXPECT_NE(logOf([] { jqnrdget(U"my.real", 0, 1.5); }).find("jqnrdget(my.real)="), std::string::npos);
    EXPECT_NE(logOf([] { jqnrlimit(U"my.limit", 0, 100); }).find("jqnrlimit(my.limit)=100"), std::string::npos);
    const std::string sent = logOf([&] { send(kJournalSeverityError); });
    // Keywords are compared whole and in turn: ERROR does not match ERRORS, which has an entry of
    // its own with the same value 4.
    EXPECT_NE(sent.find("jqnrlook(OSENV.QOB_RNG_MESSAGES) 'ERRORS' != 'ERROR' 4"), std::string::npos);
    EXPECT_NE(sent.find("jqnrlook(OSENV.QOB_RNG_MESSAGES) 'ERRORS' == 'ERRORS' 4"), std::string::npos);
    EXPECT_NE(sent.find("jqnrlook(OSENV.QOB_RNG_MESSAGES)=4 'ERRORS'"), std::string::npos);
}

TEST_F(RngMessagesTest, SessionEncoding) {
    char32_t out[8];
    // The text is four bytes. UTF-8 joins c3 a9 into one character, giving 3; Latin-1 takes each
    // byte as a character, giving 4 below.
    EXPECT_EQ(zCharToJQChar("a\xc3\xa9z", out, 4), 3);
    EXPECT_EQ(out[1], U'\u00e9');
    EXPECT_EQ(zsknls(kEncodingLatin1), 0);
    EXPECT_EQ(zSessCei(), kEncodingLatin1);
    EXPECT_EQ(integer("JQNLS.ORV_SESSION_CEI"), kEncodingLatin1);
    EXPECT_EQ(zCharToJQChar("a\xc3\xa9z", out, 4), 4);
    zsknls(kEncodingUtf8);
}

}  // namespace
}  // namespace tavro
