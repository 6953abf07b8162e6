// Whether a program's deletions can depend on the failure time t (or on a
// value kept from run to run): the procedure refuses such a program when it
// uses the failure time, since the statements run again at every event time
// where a deletion cannot be applied.
#include <gtest/gtest.h>

#include <string>

#include "platform/program.h"
#include "platform/program_compiler/compiled_program.h"
#include "platform/program_compiler/deletion_dependence.h"

namespace tavro::platform::program_compiler {
namespace {

// The answer for a program over the data-set variables x, y, t (numeric)
// and s (character, 6), asked of t.
bool depends_on_t(const std::string& text) {
    CompiledProgram p;
    std::string error;
    for (const SourceStatement& s : split_statements(text, &error)) p.sources.push_back({s.text, s.line});
    compile(p, {{"x", false, 8}, {"y", false, 8}, {"t", false, 8}, {"s", true, 6}});
    EXPECT_EQ(p.errors, 0) << text << (p.messages.empty() ? "" : ": " + p.messages.front().text);
    std::int32_t slot = -1;
    for (const Variable& v : p.variables)
        if (v.name == "t") slot = v.slot;
    return deletion_depends_on(p, slot);
}

TEST(DeletionDependence, FollowsValuesAndControlFromTheSourcesToEachDelete) {
    struct Case {
        const char* program;
        bool depends;
    };
    const Case cases[] = {
        // Deletions that the failure time cannot change.
        {"z = x * t;", false},
        {"if x > 1;", false},
        {"if x > 1 then delete;", false},
        {"delete;", false},
        {"if x > 1; z = x * log(t);", false},
        {"z = t * 2; if x > 1;", false},
        {"if t > 5 then z = 1; else z = 0; if x = 1;", false},
        {"z = t; z = x; if z > 1;", false},
        {"do i = 1 to 3; if x > i then delete; end;", false},
        {"if x > 1 then do; w = t; end; if y > 2;", false},
        {"array a{2} a1-a2; a{1} = x; if a1 > 3; z = t;", false},
        // Deletions that it can.
        {"if t > 5;", true},
        {"if t > 5 then delete;", true},
        {"z = log(t); if z > 1;", true},
        {"if t > 5 then z = 1; else z = 0; if z = 1;", true},
        {"z = 0; if t > 5 then z = 1; if z;", true},
        {"if t > 5 then return; delete;", true},
        {"if t > 5 then do; if x > 1 then delete; end;", true},
        {"array a{2} a1-a2; a{1} = t; if a1 > 3;", true},
        {"array a{2} _temporary_; a{1} = t; if a{1} > 3;", true},
        {"array a{2} a1-a2 (1 2); if a{t} > 1;", true},
        {"do i = 1 to t; end; if i > 3;", true},
        {"k = 0; do while (k < t); k = k + 1; end; if k > 2;", true},
        {"c = put(t, best12.); if c = '5';", true},
        {"select; when (t > 5) delete; otherwise; end;", true},
        {"if s = 'a' then x = t; if x > 1;", true},
        // A value kept from the run before.
        {"retain n 0; n = n + 1; if n > 10;", true},
        {"array a{1} _temporary_; a{1} = sum(a{1}, 1); if a{1} > 2;", true},
        {"retain n 0; n = x; if n > 10;", false},
    };
    for (const Case& c : cases) EXPECT_EQ(depends_on_t(c.program), c.depends) << c.program;
}

}  // namespace
}  // namespace tavro::platform::program_compiler
