// R's write.csv of the NCCTG lung data, read as R wrote it and as a
// spreadsheet would separate it: the row names' unnamed column, names such
// as ph.ecog, NA as a missing value. The fit equals R's coxph on the same
// file (tests/reference/platform/r_csv_files.R). So do fits on files with
// values that are not plain numbers, as R and Python write them
// (tests/reference/platform/r_python_files.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/json_lookup.h"
#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing::run_tavro_in;
using testing::slurp;
using testing::write_text;

// A number of the last table of a name in a JSON rendering, by row and
// column name; NaN, with a failure naming what is missing, when it is not
// there.
double table_number(const nlohmann::json& document, const std::string& table, std::size_t row, const std::string& column) {
    const nlohmann::json* found = nullptr;
    for (const nlohmann::json& item : testing::document_items(document))
        if (item.is_object() && item.value("name", "") == table) found = &item;
    if (found == nullptr) {
        ADD_FAILURE() << "no table " << table;
        return std::nan("");
    }
    const nlohmann::json cell = testing::table_cell(*found, row, column);
    return cell.is_number() ? cell.get<double>() : std::nan("");
}

TEST(RCsvFiles, LungAsRWritesItFitsAsRFitsIt) {
    const auto want = testing_support::read_name_values("platform", "lung_fit.csv");
    auto ref = [&](const std::string& name) { return std::stod(want.at(name)); };
    const std::string file = slurp(std::string(TAVRO_TEST_DATA_DIR) + "/platform/lung.csv");
    const testing_support::TempFolder dir("tavro_r_csv");
    write_text(dir / "p.tav",
               "proc tavro data=lung;\n"
               "   model time*status(1) = age ph_ecog wt_loss / ties=breslow gconv=1e-12;\n"
               "run;\n");
    for (const char separator : {',', ';', '\t'}) {
        SCOPED_TRACE(std::string("separated by ") + separator);
        std::string text = file;
        for (char& c : text)
            if (c == ',') c = separator;
        write_text(dir / "lung.csv", text);
        const auto r = run_tavro_in(dir, "--json t.json p.tav");
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(dir / "t.json");
        const nlohmann::json document = nlohmann::json::parse(in);
        EXPECT_EQ(table_number(document, "NObs", 0, "NObsUsed"), ref("n"));
        EXPECT_EQ(table_number(document, "CensoredSummary", 0, "Event"), ref("events"));
        EXPECT_NEAR(-0.5 * table_number(document, "FitStatistics", 0, "WithCovariates"), ref("loglik"), 1e-9 * -ref("loglik"));
        for (std::size_t j = 0; j < 3; ++j) {
            const std::string k = std::to_string(j);
            EXPECT_NEAR(table_number(document, "ParameterEstimates", j, "Estimate"), ref("coef_" + k), 1e-7 * std::fabs(ref("coef_" + k)));
            EXPECT_NEAR(table_number(document, "ParameterEstimates", j, "StdErr"), ref("se_" + k), 1e-7 * ref("se_" + k));
        }
        // The log says once what the read assumed: the names given, and
        // each column's NA values read as missing.
        EXPECT_NE(r.err.find("NOTE: Columns of " + (dir / "lung.csv").string() + " that have no name are read as: column 1 as VAR1."),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("'ph.ecog' as ph_ecog, 'ph.karno' as ph_karno, 'pat.karno' as pat_karno, 'meal.cal' as meal_cal, "
                             "'wt.loss' as wt_loss."),
                  std::string::npos)
            << r.err;
        for (const auto& [name, count] : want) {
            if (name.rfind("na_", 0) != 0 || count == "0") continue;
            std::string variable = name.substr(3);
            for (char& c : variable)
                if (c == '.') c = '_';
            const std::string values = count == "1" ? " value)." : " values).";
            EXPECT_NE(r.err.find("NA in the numeric variable " + variable + " of " + (dir / "lung.csv").string() +
                                 " is read as a missing value (" + count + values),
                      std::string::npos)
                << variable;
        }
        EXPECT_EQ(r.err.find("separated by") != std::string::npos, separator != ',');
    }
}

// Files with values that are not plain numbers, as R's write.csv and
// write.csv2 and Python's csv module write them, fit as coxph fits them on
// what read.csv and read.csv2 read (tests/reference/platform/
// r_python_files.R): a factor's missing values (a bare NA; its texts are
// quoted), a logical event indicator (bare TRUE and FALSE), decimal
// commas, and Python's nan. The log says what was read so.
TEST(RCsvFiles, ValuesAsRAndPythonWriteThemFitAsRFitsThem) {
    const auto want = testing_support::read_name_values("platform", "r_python_fits.csv");
    auto ref = [&](const std::string& name) { return std::stod(want.at(name)); };
    struct Case {
        const char* file;
        const char* model;
        const char* fit;  // the prefix of R's values
        std::size_t parameters;
        const char* note;  // FILE: the data file's path
    };
    const Case cases[] = {
        {"pbc_r.csv", "class stage(ref=first);\n model time*status(0 1) = age stage", "stage", 4,
         "NOTE: NA in the character variable stage of FILE is read as a missing value (6 values)."},
        {"pbc_r.csv", "lbili = log(bili);\n model time*dead(0) = age lbili", "dead", 2,
         "NOTE: The logical values TRUE and FALSE of dead in FILE are read as the numbers 1 and 0 (418 values)."},
        {"pbc_csv2.csv", "lbili = log(bili);\n model time*status(0 1) = age lbili", "csv2", 2,
         "NOTE: Numbers with a decimal comma are read in age and bili of FILE, as R's read.csv2 reads them "
         "(58,7652292950034 on line 2 reads as 58.7652292950034)."},
        {"lung_nan.csv", "model time*status(1) = age", "nan", 1,
         "NOTE: nan in the numeric variable age of FILE is read as a missing value (2 values)."},
    };
    const testing_support::TempFolder dir("tavro_r_python");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::filesystem::path data = dir / c.file;
        write_text(data, slurp(std::string(TAVRO_TEST_DATA_DIR) + "/platform/" + c.file));
        write_text(dir / "p.tav", "proc tavro data=" + data.stem().string() + ";\n " + c.model +
                                      " / ties=efron xconv=1e-12;\nrun;\n");
        const auto r = run_tavro_in(dir, "--json t.json p.tav");
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(dir / "t.json");
        const nlohmann::json document = nlohmann::json::parse(in);
        const std::string fit = c.fit;
        EXPECT_EQ(table_number(document, "NObs", 0, "NObsUsed"), ref(fit + "_n"));
        EXPECT_NEAR(-0.5 * table_number(document, "FitStatistics", 0, "WithCovariates"), ref(fit + "_loglik"),
                    1e-9 * -ref(fit + "_loglik"));
        for (std::size_t j = 0; j < c.parameters; ++j) {
            const std::string k = std::to_string(j);
            EXPECT_NEAR(table_number(document, "ParameterEstimates", j, "Estimate"), ref(fit + "_coef_" + k),
                        1e-7 * std::fabs(ref(fit + "_coef_" + k)));
            EXPECT_NEAR(table_number(document, "ParameterEstimates", j, "StdErr"), ref(fit + "_se_" + k),
                        1e-7 * ref(fit + "_se_" + k));
        }
        std::string note = c.note;
        note.replace(note.find("FILE"), 4, data.string());
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    }
}

// A number whose mark is no decimal mark of its file is a text, and a step
// that needs it as a number stops, naming the value and its line: a decimal
// comma in a file separated by tabs (read.delim reads it as a text), and a
// spreadsheet's thousands mark (47.000) in a file written with decimal
// commas (read.csv2 reads it as a text). Nothing is fitted.
TEST(RCsvFiles, NumbersWithNoDecimalMarkOfTheirFileStopTheStepThatUsesThem) {
    struct Case {
        const char* text;
        const char* variable;
        const char* value;
    };
    const Case cases[] = {
        {"time\tstatus\tage\n5\t1\t58,765\n3\t0\t60,25\n8\t1\t49,5\n", "age", "58,765"},
        {"time;status;age;income\n5;1;42,3;47.000\n3;0;64,3;368\n8;1;68,9;48.500\n", "income", "47.000"},
    };
    const testing_support::TempFolder dir("tavro_marks_step");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(dir / "marks.csv", c.text);
        write_text(dir / "p.tav", std::string("proc tavro data=marks;\n model time*status(0) = ") + c.variable + ";\nrun;\n");
        const auto r = run_tavro_in(dir, "p.tav");
        EXPECT_NE(r.status, 0);
        const std::string v = c.variable;
        EXPECT_NE(r.err.find("ERROR: Variable " + v + " is a character variable"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("NOTE: " + v + " was read as text because of its value '" + c.value + "' on line 2 of the data file."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Analysis of Maximum Likelihood Estimates"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace tavro
