// Whole steps on odd input that must not end in a quiet wrong analysis:
// every case either stops with an error that names what is wrong, or goes
// on with a warning that says what the data hold. The data are the NCCTG
// lung and the Veterans' Administration data of R's survival package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"

namespace tavro {
namespace {

using testing_support::FitStepsTest;

class OddInputSteps : public FitStepsTest {};

// A run error of the programming statements ends the step with return
// code 4 and an error in the log: the program fails.
TEST_F(OddInputSteps, RunErrorFailsTheProgram) {
    const int status = run(
        "proc tavro data=lung;\n"
        "   model time*status(1) = age z;\n"
        "   array a{2} a1-a2;\n"
        "   z = a{sex + 5};\n"
        "run;\n");
    EXPECT_EQ(status, 1);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 4);
    EXPECT_NE(callLog().find("ERROR: Array subscript out of range at line 4"), std::string::npos) << callLog();
}

}  // namespace
}  // namespace tavro
