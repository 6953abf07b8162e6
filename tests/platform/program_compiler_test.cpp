// The programming-statement compiler and its run-time: each construct over a
// small set of inputs, with missing values, notes and run-time errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/missing.h"
#include "platform/program.h"
#include "platform/program_compiler/compiled_program.h"

namespace tavro::platform::program_compiler {
namespace {

// A program compiled from text, with data-set variables x, y, t (numeric)
// and s (character, 6).
struct Prog {
    // Tests reach through this member for errors, messages, notes and sites, so p.p.errors in a
    // test means the compiled program's own count.
    CompiledProgram p;
    // One cell shared by all names the program does not use. Setting an unused x and then an
    // unused y overwrites the same cell, which is harmless because the program has no slot for
    // either.
    double scratch = 0;

    // Splits the text into statements, compiles them against the four data-set variables, and
    // prepares the storage for a run. Nothing is run here, so a test can set its inputs between
    // construction and run().
    explicit Prog(const std::string& text) {
        std::string error;
        // Each statement keeps the line it came from; the tests of messages and run-time sites
        // compare against these lines.
        for (const SourceStatement& s : split_statements(text, &error)) p.sources.push_back({s.text, s.line});
        // The order of this list matters: the symbol chain test expects x to be variable number 1
        // and s to be number 4.
        compile(p, {{"x", false, 8}, {"y", false, 8}, {"t", false, 8}, {"s", true, 6}});
        // A program with compile errors is left uninitialised, which is why the tests assert that
        // errors is 0 before they set values or run.
        if (p.errors == 0) initialise(p);
    }
    // Looks a variable up by exact name. The pointer leads into p.variables and is null for a name
    // the program does not have, so num() and set_text() can treat that case as harmless.
    const Variable* var(const std::string& name) const {
        for (const Variable& v : p.variables) {
            if (v.name == name) return &v;
        }
        return nullptr;
    }
    // The variable's value; a variable the program does not use reads as a
    // scratch cell.
    double& num(const std::string& name) {
        const Variable* v = var(name);
        if (v == nullptr) return scratch;
        // A slot counts within the numeric cells alone, as character variables have slots in
        // p.chars. The name must therefore be that of a numeric variable. The result is a
        // reference, so the same method reads and sets.
        return p.numbers[static_cast<std::size_t>(v->slot)];
    }
    // Returns a copy of the character cell, trailing blanks included. The name must belong to a
    // character variable of the program.
    std::string text(const std::string& name) {
        const Variable* v = var(name);
        EXPECT_NE(v, nullptr) << name;
        return p.chars[static_cast<std::size_t>(v->slot)];
    }
    void set_text(const std::string& name, std::string value) {
        const Variable* v = var(name);
        if (v == nullptr) return;
        // Pads with blanks or cuts to the declared length, as the cell must keep that length. For
        // s, of length 6, "ab" is stored as "ab" and four blanks, which is why s || 'x' is
        // expected to give "ab    x".
        value.resize(static_cast<std::size_t>(v->length), ' ');
        p.chars[static_cast<std::size_t>(v->slot)] = value;
    }
    // The qualified name is needed: inside the struct a plain run would find this member and not
    // the free function. The status is 0 for a normal end, or one of the kRun codes.
    std::int32_t run() { return program_compiler::run(p); }
    // Adds up the counts of one kind of note over all its places. A program has a separate counter
    // for each place, so three statements that each raise a note three times give 9.
    std::int64_t notes(NoteKind kind) const {
        std::int64_t n = 0;
        for (const NoteCounter& c : p.notes) n += c.kind == kind ? c.count : 0;
        return n;
    }
    // Gives an empty text when there are no messages, so it can be streamed into a failed
    // assertion without a check first.
    std::string first_message() const { return p.messages.empty() ? "" : p.messages.front().text; }
};

const double M = missing_value();

// Two missing values match whatever kind of missing they are. Otherwise the tolerance is 1e-12,
// scaled up by the expected value when that exceeds 1: an expected 1000.5 allows a difference of
// about 1e-9, an expected 0.25 allows 1e-12.
bool same(double a, double b) { return (is_missing(a) && is_missing(b)) || std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

// Numeric results: program, x, y, expected value of r.
struct NumCase {
    const char* program;
    double x;
    double y;
    // M here means that a missing result is expected.
    double r;
};

// Each row is compiled on its own and run once, and must end with status 0. Division by zero,
// overflow and domain errors are among the rows, so these give a missing result and do not stop
// the run.
TEST(ProgramCompiler, NumericExpressionsAndStatements) {
    // Some rows pin down less obvious rules. 1 < x < 3 with x = 4 is 0, because both comparisons
    // must hold; taken left to right it would be (1 < 4) < 3, which is 1. A minus sign applies
    // after the power, so -x ** 2 with x = 3 is -9. A missing value sorts below -1e300. In the DO
    // UNTIL row with CONTINUE, r climbs 1, 2, 3, 4 by skipping the rest of the body, then 5 + 10 =
    // 15 ends the loop.
    const NumCase cases[] = {
        {"r = x + y * 2;", 1, 2, 5},
        {"r = (x + y) * 2;", 1, 2, 6},
        {"r = -x ** 2;", 3, 0, -9},
        {"r = x ** y ** 2;", 2, 2, 16},
        {"r = x / y;", 1, 4, 0.25},
        {"r = x <> y;", 1, 4, 4},
        {"r = x >< y;", 1, 4, 1},
        {"r = x max y;", 7, 4, 7},
        {"r = x < y;", 1, 4, 1},
        {"r = x ge y;", 1, 4, 0},
        {"r = 1 < x < 3;", 2, 0, 1},
        {"r = 1 < x < 3;", 4, 0, 0},
        {"r = x = 1 | y = 1;", 0, 1, 1},
        {"r = x and not y;", 1, 0, 1},
        {"r = x in (1, 3, 5);", 3, 0, 1},
        {"r = x in (1:4);", 5, 0, 0},
        // Beyond 2^53 a range holds the whole numbers a double can be.
        {"r = x in (1e16:10000000000000002);", 10000000000000002, 0, 1},
        {"r = x in (-10000000000000004:-1e16);", -10000000000000002, 0, 1},
        {"r = x in (1e16:10000000000000002);", 10000000000000004, 0, 0},
        {"r = x not in (1 2);", 3, 0, 1},
        // The value's own arguments are not among the constants.
        {"r = sum(x, y) in (5);", 1, 0, 0},
        {"if x > y then r = 1; else r = 2;", 3, 1, 1},
        {"if x > y then r = 1; else r = 2;", 1, 3, 2},
        {"if x then r = 1; else if y then r = 2; else r = 3;", 0, 0, 3},
        {"r = 0; do i = 1 to x; r = r + i; end;", 4, 0, 10},
        {"r = 0; do i = x to 1 by -1; r = r * 10 + i; end;", 3, 0, 321},
        {"r = 0; do i = 1 to 10 while (r < x); r = r + i; end;", 5, 0, 6},
        {"r = 0; do i = 1 to 10 until (r >= x); r = r + i; end;", 5, 0, 6},
        {"r = 0; do while (r < x); r = r + 2; end;", 5, 0, 6},
        {"r = 0; do until (r >= x); r = r + 2; end;", 0, 0, 2},
        {"r = 0; do i = 1 to 3; do j = 1 to 2; r = r + 1; end; end;", 0, 0, 6},
        {"do; r = x; r = r + 1; end;", 1, 0, 2},
        {"select (x); when (1) r = 10; when (2, 3) r = 20; otherwise r = 30; end;", 3, 0, 20},
        {"select (x); when (1) r = 10; otherwise r = 30; end;", 9, 0, 30},
        {"select; when (x > 5) r = 1; when (x > 2) r = 2; otherwise; end;", 3, 0, 2},
        {"array a{3} a1-a3; do i = 1 to 3; a{i} = i * x; end; r = a2 + a[3];", 2, 0, 10},
        {"array a{*} x y; r = a(1) - a(2) + dim(a);", 5, 1, 6},
        {"array k{3} _temporary_ (10 20 30); r = k{x};", 2, 0, 20},
        {"array w{2} (4, 5); r = w1 * w2;", 0, 0, 20},
        {"r = sum(of z1-z3); array z{3} z1-z3;", 0, 0, M},
        {"r = abs(x) + sqrt(y);", -2, 9, 5},
        {"r = exp(log(x));", 3, 0, 3},
        {"r = log2(x) + log10(y);", 8, 100, 5},
        {"r = int(x) + floor(y) + ceil(x);", 2.5, -1.5, 3},
        {"r = round(x) + round(y, 0.1);", 2.5, 1.26, 4.3},
        {"r = mod(x, y);", -7, 3, -1},
        {"r = min(x, y, .) + max(x, y);", 1, 4, 5},
        {"r = sum(x, ., y) + n(x, ., y) + nmiss(x, ., y);", 1, 2, 6},
        {"r = mean(x, y, .);", 1, 2, 1.5},
        {"r = coalesce(., x, y);", 7, 2, 7},
        {"r = ifn(x > y, 1, 2);", 7, 2, 1},
        {"r = ifn(x, 1, 2, 3);", M, 2, 3},
        {"r = missing(x) + missing(y);", M, 1, 1},
        {"r = sin(0) + cos(0) + tan(0) + atan(0) + arsin(0) + tanh(0) + sinh(0) + cosh(0);", 0, 0, 2},
        {"r = x + y;", M, 1, M},
        {"r = x < y;", M, -1e300, 1},
        {"r = .a < .b and . < .a and ._ < .;", 0, 0, 1},
        {"if x = . then r = 1; else r = 0;", M, 0, 1},
        {"retain r 5; r = r + 1;", 0, 0, 6},
        {"if x > 0; r = 1;", -1, 0, M},
        {"if x > 0; r = 1;", 1, 0, 1},
        {"r = x; return; r = 2;", 1, 0, 1},
        {"r = 1e3 + .5;", 0, 0, 1000.5},
        {"freq = 2; r = freq;", 0, 0, 2},
        {"if x then do; r = 1; r = r + x; end; else do; r = 5; end;", 2, 0, 3},
        {"if x then do; r = 1; r = r + x; end; else do; r = 5; end;", 0, 0, 5},
        {"r = 0; do i = 1 to 4; select (mod(i, 2)); when (0) r = r + i; otherwise; end; end;", 0, 0, 6},
        {"array v{4} (1 2 3 4); r = 0; do i = 1 to dim(v) by 2; r = r + v{i}; end;", 0, 0, 4},
        {"r = 0; do i = 1 to 3; if i = 2 then return; r = i; end;", 0, 0, 1},
        {"r = x ne y and x lt 5 and y le 1 and x gt y;", 2, 1, 1},
        {"r = (x > 1) * 10 + (y <= 2);", 3, 2, 11},
        {"r = x / 0;", 1, 0, M},
        {"r = 0 ** -1;", 0, 0, M},
        {"r = (-8) ** (1/3);", 0, 0, M},
        {"r = sqrt(x);", -1, 0, M},
        {"r = exp(1000);", 0, 0, M},
        {"r = round(x, 0.01);", 2.675, 0, 2.68},
        {"r = sum(of a1-a3); array a{3} a1-a3 (1 2 3);", 0, 0, 6},
        {"r = 0; do i = 1 to 10; if i > x then leave; r = r + i; end;", 3, 0, 6},
        {"r = 0; do i = 1 to 6; if mod(i, 2) then continue; r = r + i; end;", 0, 0, 12},
        {"r = 0; do while (r < 100); r = r + 1; if r >= x then leave; end;", 4, 0, 4},
        {"r = 0; do until (r > 10); r = r + 1; if r < 5 then continue; r = r + 10; end;", 0, 0, 15},
        {"r = 0; do i = 1 to 3; do j = 1 to 3; if j = 2 then leave; r = r + 1; end; end;", 0, 0, 3},
        {"array a{3} a1-a3 (1 2 3); r = mean(of a{*});", 0, 0, 2},
    };
    for (const NumCase& c : cases) {
        // A fresh program for each row keeps retained variables and note counts from carrying
        // over.
        Prog p(c.program);
        ASSERT_EQ(p.p.errors, 0) << c.program << ": " << p.first_message();
        // Both inputs are set for all rows; where a program does not use one, the value goes to
        // the scratch cell.
        p.num("x") = c.x;
        p.num("y") = c.y;
        EXPECT_EQ(p.run(), 0) << c.program;
        // The predicate form prints both values when the comparison fails, which a plain
        // EXPECT_TRUE would not.
        EXPECT_PRED2(same, p.num("r"), c.r) << c.program;
    }
}

struct TextCase {
    const char* program;
    // Given unpadded; set_text() fills it out to the six characters of s.
    const char* s;
    // Expected without trailing blanks, while leading blanks count.
    const char* r;
};

TEST(ProgramCompiler, CharacterExpressions) {
    // Widths decide several rows. put(12.345, 8.2) gives eight characters, so "12.35" has three
    // blanks before it. The elements of c hold three characters, so "abcd" is cut to "abc" before
    // "zz" is joined on. Comparing s with 'ab' succeeds although s holds four more blanks.
    const TextCase cases[] = {
        {"length r $ 10; r = s || 'x';", "ab", "ab    x"},
        {"length r $ 10; r = trim(s) || 'x';", "ab", "abx"},
        {"length r $ 10; r = substr(s, 2, 3);", "abcdef", "bcd"},
        {"length r $ 10; r = substr(s, 3);", "abcdef", "cdef"},
        {"length r $ 10; r = upcase(s);", "aBc", "ABC"},
        {"length r $ 10; r = lowcase(s);", "aBc", "abc"},
        {"length r $ 10; r = left(s);", "  ab", "ab"},
        {"length r $ 10; r = strip(s) || '|';", "  ab", "ab|"},
        {"length r $ 10; r = cats(s, 1, 'z');", " ab", "ab1z"},
        {"length r $ 10; r = cat('<', s, '>');", "ab", "<ab    >"},
        {"length r $ 10; r = compress(s);", "a b c", "abc"},
        {"length r $ 10; r = compress(s, 'b');", "abcb", "ac"},
        {"length r $ 10; r = put(12.345, 8.2);", "", "   12.35"},
        {"length r $ 10; r = put(s, $3.);", "abcdef", "abc"},
        {"length r $ 10; if s = 'ab' then r = 'yes'; else r = 'no';", "ab", "yes"},
        {"length r $ 10; if s in ('x', 'ab') then r = 'in';", "ab", "in"},
        {"length r $ 10; r = 'out'; if upcase(s) in ('Y') then r = 'in';", "X", "out"},
        {"length r $ 10; if s < 'b' then r = 'lt';", "ab", "lt"},
        {"r = 'abc';", "", "abc"},
        {"length r $ 10; select (s); when ('a') r = '1'; when ('ab') r = '2'; end;", "ab", "2"},
        {"array c{2} $ 3 c1 c2; c{1} = s; c{2} = 'zz'; length r $ 10; r = c1 || c2;", "abcd", "abczz"},
    };
    for (const TextCase& c : cases) {
        Prog p(c.program);
        ASSERT_EQ(p.p.errors, 0) << c.program << ": " << p.first_message();
        p.set_text("s", c.s);
        EXPECT_EQ(p.run(), 0) << c.program;
        // The result comes back padded to the length of r, so the blanks are removed before
        // comparing.
        std::string r = p.text("r");
        while (!r.empty() && r.back() == ' ') r.pop_back();
        EXPECT_EQ(r, c.r) << c.program;
    }
}

TEST(ProgramCompiler, CharacterFunctionsGivingNumbers) {
    // length counts "abcd" as 4 although s is six long, index counts from 1, so 'cd' is found at
    // 3, and the format 3.2 puts two digits of '123' after the decimal point, giving 1.23.
    Prog p("a = length(s); b = index(s, 'cd'); c = input(s, 8.); d = missing(s); e = input('123', 3.2);");
    ASSERT_EQ(p.p.errors, 0) << p.first_message();
    p.set_text("s", "abcd");
    p.run();
    EXPECT_EQ(p.num("a"), 4);
    EXPECT_EQ(p.num("b"), 3);
    EXPECT_TRUE(is_missing(p.num("c")));
    EXPECT_EQ(p.num("d"), 0);
    EXPECT_DOUBLE_EQ(p.num("e"), 1.23);
    // The single note comes from reading "abcd" as a number for c; the other four statements raise
    // none of this kind.
    EXPECT_EQ(p.notes(NoteKind::InvalidData), 1);
    // The same program runs again with a readable text; the leading blanks do not stop it from
    // being read as 42.
    p.set_text("s", "  42");
    p.run();
    EXPECT_EQ(p.num("c"), 42);
}

TEST(ProgramCompiler, NotesCountEachKindOfEventByPlace) {
    // One statement a line, so each has its own place. In d the power overflows before x is used,
    // so d is missing whether or not x is.
    Prog p("a = x + 1;\nb = 1 / y;\nc = log(y);\nd = 10 ** 400 * x;\ne = x + 1;");
    ASSERT_EQ(p.p.errors, 0) << p.first_message();
    // Counts add up over runs of the same program, which is what the totals below depend on.
    for (int i = 0; i < 3; ++i) {
        p.num("x") = M;
        p.num("y") = 0;
        EXPECT_EQ(p.run(), 0);
    }
    EXPECT_TRUE(is_missing(p.num("b")));
    EXPECT_TRUE(is_missing(p.num("c")));
    EXPECT_EQ(p.notes(NoteKind::MissingGenerated), 9);  // a, d and e, three runs each
    EXPECT_EQ(p.notes(NoteKind::DivisionByZero), 3);
    EXPECT_EQ(p.notes(NoteKind::InvalidArgument), 3);
    // Counts the counters themselves and not their totals: the 9 events must come from three
    // separate places, not from one shared counter.
    std::size_t places = 0;
    for (const NoteCounter& n : p.p.notes) places += n.kind == NoteKind::MissingGenerated ? 1 : 0;
    EXPECT_EQ(places, 3u);
    // With x present, d can be missing only because of the overflow. This fourth run brings the
    // overflow count from 3 to 4.
    p.num("x") = 1;
    p.run();
    EXPECT_TRUE(is_missing(p.num("d")));
    EXPECT_EQ(p.notes(NoteKind::MathOverflow), 4);  // 10**400 itself, every run
}

TEST(ProgramCompiler, RunTimeErrorsStopTheRunWithTheirPlace) {
    const struct {
        const char* program;
        double x;
        std::int32_t status;
        std::int32_t line;
    } cases[] = {
        {"array a{2} a1 a2;\nr = a{x};", 3, kRunSubscript, 2},
        {"array a{2} a1 a2;\nr = a{x};", M, kRunSubscript, 2},
        {"array a{2} a1 a2;\na{x + 5} = 1;", 1, kRunSubscript, 2},
        {"r = 1;\ndo i = 1 to x by 0; end;", 1, kRunLoopControl, 2},
        {"do i = 1 to x; end;", M, kRunLoopControl, 1},
        {"select (x);\n when (2) r = 1;\nend;", 1, kRunNoWhen, 1},
    };
    for (const auto& c : cases) {
        Prog p(c.program);
        ASSERT_EQ(p.p.errors, 0) << c.program << ": " << p.first_message();
        p.num("x") = c.x;
        EXPECT_EQ(p.run(), c.status) << c.program;
        // After a stopped run lastSite is the index of the place that stopped it, so it is read
        // right after run().
        EXPECT_EQ(p.p.sites[static_cast<std::size_t>(p.p.lastSite)].line, c.line) << c.program;
    }
    Prog forever("do while (1); end;");
    // The condition is the constant 1 and the body is empty, so the budget is what ends this loop.
    // It is set low, and before the run, to end it quickly.
    forever.p.loopBudget = 1000;
    EXPECT_EQ(forever.run(), kRunLoopLimit);
}

TEST(ProgramCompiler, CompileErrorsNameTheStatementAndLine) {
    const struct {
        const char* program;
        std::int32_t errors;
        // Refused statements are counted among the errors too. The program with "input x;" and an
        // unclosed parenthesis has 2 errors, of which 1 is a refusal.
        std::int32_t refused;
        // The line of the first message. A DO without its END is reported where the DO stands, not
        // at the end of the text.
        std::int32_t line;
    } cases[] = {
        {"r = x +;", 1, 0, 1},
        {"r = 1;\nr = foo(x);", 1, 0, 2},
        {"r = 1;\nput x;", 1, 1, 2},
        {"r = 1;\ninput x;\nr = (2;", 2, 1, 2},
        {"do i = 1 to 3;\nr = i;", 1, 0, 1},
        {"end;", 1, 0, 1},
        {"else r = 1;", 1, 0, 1},
        {"r = x{1};", 1, 0, 1},
        {"array a{2} a1-a3;", 1, 0, 1},
        {"format x foo12.;", 1, 0, 1},
        {"length z 12;", 1, 0, 1},
        {"r = put(x, $5.);", 1, 0, 1},
        {"r = 1;\nleave;", 1, 0, 2},
        {"r = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
         "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
         "x;", 1, 0, 1},
    };
    for (const auto& c : cases) {
        Prog p(c.program);
        EXPECT_EQ(p.p.errors, c.errors) << c.program;
        EXPECT_EQ(p.p.refused, c.refused) << c.program;
        // Fatal on purpose, as front() on an empty list is undefined.
        ASSERT_FALSE(p.p.messages.empty()) << c.program;
        EXPECT_EQ(p.p.messages.front().line, c.line) << c.program << ": " << p.first_message();
    }
    // For a statement of an unsupported kind the message is the statement's own text, without its
    // semicolon.
    Prog refused("r = 1;\ninput x;");
    EXPECT_EQ(refused.p.messages.front().text, "input x");
}

// A flat chain nests one level a term: a long one is refused with a message
// instead of exhausting the stack of the code generator.
TEST(ProgramCompiler, LongChainsOfOperatorsAreRefused) {
    // Builds one assignment with the given number of x terms: "+" and 3 give "r = x+x+x;". Word
    // operators are passed with blanks around them, or they would run together with the x beside
    // them.
    const auto chain = [](const char* op, int terms) {
        std::string text = "r = x";
        for (int i = 1; i < terms; ++i) text += std::string(op) + "x";
        return text + ";";
    };
    for (const char* op : {"+", " and ", "||", "<", " or ", "*"}) {
        // The first length is well over the limit of 500, the second far over it; both must end in
        // a single error and not one for each level.
        for (const int terms : {3000, 20000}) {
            Prog p(chain(op, terms));
            EXPECT_EQ(p.p.errors, 1) << op << terms;
            EXPECT_NE(p.first_message().find("more than 500 levels of operators"), std::string::npos) << p.first_message();
        }
        // 400 terms stay under the limit, so the same operators must still compile.
        Prog fine(chain(op, 400));
        EXPECT_EQ(fine.p.errors, 0) << op << ": " << fine.first_message();
    }
    Prog sum(chain("+", 400));
    sum.num("x") = 0.5;
    EXPECT_EQ(sum.run(), 0);
    // 400 times 0.5 is 200, and each partial sum is exact in a double, so no tolerance is needed.
    EXPECT_EQ(sum.num("r"), 200);
}

// Each function given an argument outside its domain gives a missing value
// and exactly one note, of an invalid argument, naming the function.
TEST(ProgramCompiler, DomainErrorsGiveMissingAndOneNoteNamingTheFunction) {
    const struct {
        const char* program;
        double x;
        const char* function;
    } cases[] = {
        {"r = mod(x, 0);", 5, "MOD"},     {"r = round(x, 0);", 2.5, "ROUND"}, {"r = sqrt(x);", -1, "SQRT"},
        {"r = log(x);", 0, "LOG"},        {"r = log(x);", -2, "LOG"},         {"r = log2(x);", 0, "LOG2"},
        {"r = log10(x);", -5, "LOG10"},   {"r = arsin(x);", 2, "ARSIN"},      {"r = arcos(x);", -1.5, "ARCOS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Prog p(c.program);
        ASSERT_EQ(p.p.errors, 0) << p.first_message();
        p.num("x") = c.x;
        EXPECT_EQ(p.run(), 0);
        EXPECT_TRUE(is_missing(p.num("r")));
        // Checked before notes[0] is read. A single counter with a count of 1 also shows that the
        // missing result does not raise a second note when it is assigned.
        ASSERT_EQ(p.p.notes.size(), 1u);
        EXPECT_EQ(p.p.notes[0].kind, NoteKind::InvalidArgument);
        EXPECT_EQ(p.p.notes[0].count, 1);
        EXPECT_EQ(std::string(function_name(p.p.notes[0].function)), c.function);
    }
}

// Every refusal of the compiler, with its message and the line of the
// statement refused (the second line; the first is sound).
TEST(ProgramCompiler, EachRefusalHasItsMessageAndLine) {
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"array a{2} a1 a2 (1 2 3);", "too many initial values"},
        {"array a{2} a1 a2; array a{2} b1 b2;", "array a is already defined"},
        {"array log{2} a1 a2;", "the array name log is the name of a function"},
        {"array a a1 a2;", "expected the array's dimension"},
        {"array a{*};", "an array with '*' needs its elements"},
        {"array a{2} a1-a3;", "array a has 2"},
        {"length z;", "expected a length"},
        {"length 8;", "a length needs variables before it"},
        {"length z 40000;", "the length 40000 is not valid"},
        {"z = 1; length z $ 4;", "comes after its type and length were set"},
        {"label z = zz;", "expected the label in quotes"},
        {"format 8.2;", "a format needs variables before it"},
        {"length c $ 4; format c 8.2;", "the format 8.2 does not fit c"},
        {"r = x in (1, y);", "expected a constant in the IN list"},
        {"r = x in (1:1000000);", "range too long in IN list"},
        {"r = x{1};", "'x' is not an array"},
        {"array a{2} a1 a2; r = a;", "the array a needs a subscript"},
        {"r = put(x, foo9.);", "unknown format"},
        {"r = foo(x);", "the function foo is not supported"},
        {"r = dim(x);", "DIM needs an array name"},
        {"r = mod(x);", "wrong number of arguments for the function mod"},
        {"r = sum(of);", "expected variables after OF"},
        {"r = sum(of a1-b3);", "not a numbered range: a1-b3"},
        {"r = put(x, $5.);", "does not fit the value of PUT"},
        {"do i = 1 to 3; r = i;", "the DO group has no END"},
        {"leave;", "LEAVE outside a DO loop"},
        {"if x r = 1;", "expected THEN"},
        {"do 1 = 1 to 3; end;", "expected a DO loop index"},
        {"length c $ 4; do c = 1 to 3; end;", "the DO loop index c is character"},
        {"r = x +;", "expected an expression"},
        {"r = (x;", "expected ')'"},
        {"put x;", "put x"},
        {"= 3;", "a statement cannot begin here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        Prog p(std::string("q = 1;\n") + c.statement);
        // At least one error, since a refused statement may lead to others, such as an END left
        // without its DO. The first message is the one that must match.
        EXPECT_GE(p.p.errors, 1);
        ASSERT_FALSE(p.p.messages.empty());
        EXPECT_NE(p.first_message().find(c.message), std::string::npos) << p.first_message();
        EXPECT_EQ(p.p.messages.front().line, 2) << p.first_message();
    }
}

// Follows the linked list of symbols that the compiler builds, and checks that its storage
// pointers lead to the cells the run works on.
TEST(ProgramCompiler, SymbolChainCarriesFlagsTypesNumbersAndAttributes) {
    Prog p("length c $ 4; c = s; z = x + w; label z = 'Z value'; format z 8.2; retain q 1;");
    ASSERT_EQ(p.p.errors, 0) << p.first_message();
    std::vector<std::string> names;
    // The names are read by length, without relying on a terminating zero.
    for (const ProgramSymbol* s = p.p.chain; s != nullptr; s = s->next) names.emplace_back(s->name, s->nameLength);
    // The order is that of first use, with the right side of an assignment ahead of its target: x
    // and w come before z. The data-set variables y and t are absent because the program does not
    // use them.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "s", "x", "w", "z", "q"}));
    const ProgramSymbol* c = p.p.chain;
    EXPECT_EQ(c->type, 'c');
    EXPECT_EQ(c->flags & kSymbolAssigned, kSymbolAssigned);
    // Storage depends on the type: a character symbol points to a ProgramCharStorage with length
    // and text, a numeric one to a double. Casting by the wrong type would misread the cell.
    EXPECT_EQ(static_cast<ProgramCharStorage*>(c->storage)->length, 4);
    const ProgramSymbol* s = c->next;
    // The position of s in the data-set list, counted from 1. A variable that is not in the data
    // set, such as w below, has 0.
    EXPECT_EQ(s->variableNumber, 4);
    EXPECT_EQ(s->flags & kSymbolAssigned, 0);
    const ProgramSymbol* x = s->next;
    const ProgramSymbol* w = x->next;
    const ProgramSymbol* z = w->next;
    EXPECT_EQ(z->type, 'n');
    ASSERT_NE(z->attributes, nullptr);
    EXPECT_EQ(std::string(z->attributes->label, static_cast<std::size_t>(z->attributes->labelLength)), "Z value");
    EXPECT_STREQ(z->attributes->format, "8.2");
    EXPECT_EQ(x->variableNumber, 1);
    EXPECT_EQ(w->variableNumber, 0);
    // Storage is live: values written through the chain are what the run sees.
    *static_cast<double*>(x->storage) = 2;
    *static_cast<double*>(w->storage) = 3;
    // Six characters fill s exactly. The assignment to c, of length 4, then keeps "wxyz".
    std::memcpy(static_cast<ProgramCharStorage*>(s->storage)->text, "wxyz  ", 6);
    p.run();
    EXPECT_EQ(*static_cast<double*>(z->storage), 5);
    EXPECT_EQ(std::string(static_cast<ProgramCharStorage*>(c->storage)->text, 4), "wxyz");
    // w is used but never given a value.
    bool uninitialized = false;
    // The message carries just the variable's name as its text. It is not an error, as errors was
    // 0 above.
    for (const CompileMessage& m : p.p.messages) uninitialized = uninitialized || m.text == "w";
    EXPECT_TRUE(uninitialized);
}

TEST(ProgramCompiler, AssignedVariablesStartEachRunMissingUnlessRetained) {
    Prog p("if x then a = 1; retain b 0; b = b + 1; c = t * 2;");
    ASSERT_EQ(p.p.errors, 0) << p.first_message();
    p.num("x") = 1;
    p.num("t") = 4;
    p.run();
    EXPECT_EQ(p.num("a"), 1);
    // The assignment to a is now skipped, so a value of 1 left from the first run would show that
    // a had not been reset.
    p.num("x") = 0;
    p.run();
    EXPECT_TRUE(is_missing(p.num("a")));
    // Retained: 0 + 1 in the first run, 1 + 1 in the second. The data-set variable t also keeps
    // the 4 set before the first run, so c is still 8.
    EXPECT_EQ(p.num("b"), 2);
    EXPECT_EQ(p.num("c"), 8);
    // Puts retained variables back to their initial values, so b counts from 0 again and the next
    // run gives 1.
    restart(p.p);
    p.run();
    EXPECT_EQ(p.num("b"), 1);

    // Temporary arrays are retained too, and start again from their values.
    Prog q("array k{2} _temporary_ (5 6); k{1} = k{1} + 1; r = k{1};");
    ASSERT_EQ(q.p.errors, 0) << q.first_message();
    q.run();
    q.run();
    // The element goes from 5 to 6 to 7 over two runs; after the restart it begins at 5 again and
    // one run gives 6.
    EXPECT_EQ(q.num("r"), 7);
    restart(q.p);
    q.run();
    EXPECT_EQ(q.num("r"), 6);
}

TEST(ProgramCompiler, ConversionsBetweenNumbersAndTexts) {
    Prog p("n = s + 1; length c $ 12; c = x;");
    ASSERT_EQ(p.p.errors, 0) << p.first_message();
    p.set_text("s", " 41");
    p.num("x") = 3.5;
    p.run();
    EXPECT_EQ(p.num("n"), 42);
    // A number turned into text is set to the right of the target's 12 characters: nine blanks and
    // then "3.5".
    EXPECT_EQ(p.text("c"), "         3.5");
    int conversions = 0;
    // Conversions are reported as messages of a compile without errors, so a list of messages that
    // is not empty does not mean the compile failed. One is expected for each direction.
    for (const CompileMessage& m : p.p.messages) {
        conversions += (m.message == msg::host::kCharToNum || m.message == msg::host::kNumToChar) ? 1 : 0;
    }
    EXPECT_EQ(conversions, 2);
}

}  // namespace
}  // namespace tavro::platform::program_compiler
