// The tavro command never destroys a user's file: an output that names the
// step's data, the program or another output of the run is refused before
// anything is written; files are replaced whole or not at all; devices and
// pipes are written in place; a write that fails fails the step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tavro_command.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing::run_tavro_in;
using testing::slurp;
using testing::write_text;

// Three rows are enough for the model to be fitted. The tests compare lung.csv with this text byte
// for byte, so even a rewrite with the same values in another format would show.
const char* const kData = "time,status,age\n5,1,50\n3,0,60\n7,1,45\n";

std::string step_with(const std::string& statements, const std::string& procOptions = "") {
    return "proc tavro data=lung" + procOptions + ";\n  model time*status(0) = age;\n" + statements + "run;\n";
}

TEST(UserFiles, AnOutputDataSetNeverReplacesTheStepsInput) {
    struct Case {
        std::string procOptions, statements;
    };
    // Four spellings of one file: the plain name, the name in capitals, the name with the work
    // prefix, and the quoted file name. The refusal has to compare the files the names lead to,
    // since the text of the names differs.
    const Case cases[] = {
        {"", "  output out=lung;\n"},
        {" outest=LUNG", ""},
        {"", "  baseline out=work.lung;\n"},
        {"", "  output out='lung.csv';\n"},
    };
    // A new folder for each case keeps what one run leaves behind from changing the next result.
    for (const Case& c : cases) {
        const TempFolder dir("user_files_input");
        write_text(dir / "lung.csv", kData);
        write_text(dir / "p.tav", step_with(c.statements, c.procOptions));
        const auto r = run_tavro_in(dir, "p.tav");
        EXPECT_EQ(r.status, 1) << c.statements << c.procOptions;
        EXPECT_NE(r.err.find("would replace the step's input data set"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir / "lung.csv"), kData);
        // The input starts without a schema, so one found here would mean the output had been
        // partly written before the refusal.
        EXPECT_FALSE(fs::exists(dir / "lung.schema.json"));
    }
}

// A data set's schema is part of it: an output whose CSV or schema would
// land on the input's schema is refused, and the schema stays as it was.
TEST(UserFiles, NoOutputReplacesTheSchemaOfTheInput) {
    const std::string schema =
        "{\"variables\": [{\"name\": \"time\", \"type\": \"numeric\"}, {\"name\": \"status\", \"type\": \"numeric\"}, "
        "{\"name\": \"age\", \"type\": \"numeric\", \"label\": \"Age in years\"}]}\n";
    struct Case {
        std::string statements, args;
        int status;
        std::string message;
    };
    // The first output names the schema file directly. The next two reach it through their own
    // schema, whose name swaps the extension for .schema.json: lung.schema and lung.txt both give
    // lung.schema.json. Clashes from a statement fail the step with status 1, those from a command
    // option end the run with status 2.
    const Case cases[] = {
        {"  output out='lung.schema.json';\n", "p.tav", 1,
         "lung.schema.json of the step's input data set"},
        {"  baseline out='lung.schema';\n", "p.tav", 1, "lung.schema.json of the step's input data set"},
        {"  output out='lung.txt';\n", "p.tav", 1, "lung.schema.json of the step's input data set"},
        {"", "--log lung.schema.json p.tav", 2, "the log file lung.schema.json is the schema of the data set lung named at line 1"},
        {"", "--html lung.schema.json p.tav", 2, "the HTML file lung.schema.json is the schema of the data set lung"},
        {"", "--json lung.schema.json p.tav", 2, "the JSON file lung.schema.json is the schema of the data set lung"},
    };
    for (const Case& c : cases) {
        const TempFolder dir("user_files_schema");
        write_text(dir / "lung.csv", kData);
        write_text(dir / "lung.schema.json", schema);
        write_text(dir / "p.tav", step_with(c.statements));
        const auto r = run_tavro_in(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.statements << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir / "lung.schema.json"), schema) << c.statements << c.args;
        EXPECT_EQ(slurp(dir / "lung.csv"), kData);
    }
}

// A name too long for the file system is the user's error, said as such.
TEST(UserFiles, ANameTooLongForTheFileSystemIsAUserError) {
    const std::string longName(300, 'a');
    // Linux file systems commonly allow 255 bytes in a name. The 300 letters break that as a data
    // set, a quoted file and a folder. The 250 letters fit by themselves, but the 12 characters of
    // .schema.json bring the schema's name to 262, so the check must cover the schema too.
    const std::string cases[] = {
        "proc tavro data=" + longName + ";\n  model time*status(0) = age;\nrun;\n",
        "proc tavro data='" + longName + "';\n  model time*status(0) = age;\nrun;\n",
        step_with("  output out=" + longName + " xbeta=x;\n"),
        step_with("  output out='" + longName + "/x' xbeta=x;\n"),
        step_with("  output out='" + std::string(250, 'b') + "' xbeta=x;\n"),
    };
    for (const std::string& program : cases) {
        const TempFolder dir("user_files_long");
        write_text(dir / "lung.csv", kData);
        write_text(dir / "p.tav", program);
        const auto r = run_tavro_in(dir, "p.tav");
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
    }
}

TEST(UserFiles, TheLogAndTheOutputFilesNeverReplaceTheProgramOrItsData) {
    const TempFolder dir("user_files_run");
    write_text(dir / "lung.csv", kData);
    const std::string program = step_with("");
    write_text(dir / "p.tav", program);
    // The cases share one folder, which works only because a refused run changes nothing; both
    // inputs are compared again after each. The last case sets two outputs of the run against each
    // other rather than against an input.
    const std::pair<std::string, std::string> cases[] = {
        {"--log lung.csv p.tav", "the log file lung.csv is the data set lung named at line 1"},
        {"--log p.tav p.tav", "the log file p.tav is the program file"},
        {"--html p.tav p.tav", "the HTML file p.tav is the program file"},
        {"--log run.log --json run.log p.tav", "the JSON file run.log is also the log file"},
    };
    for (const auto& [args, message] : cases) {
        const auto r = run_tavro_in(dir, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir / "lung.csv"), kData);
        EXPECT_EQ(slurp(dir / "p.tav"), program);
    }
    // An output data set may not replace the log either.
    write_text(dir / "q.tav", step_with("  output out='run.log';\n"));
    // The clash is between an option and a name inside the program, and it still gives status 2,
    // so it is found before the step runs.
    const auto r = run_tavro_in(dir, "--log run.log q.tav");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the log file run.log is the data set run.log named at line 3"), std::string::npos) << r.err;
    // A log opened before the check would leave a file here. As the folder is shared, this also
    // covers the earlier case that named run.log twice.
    EXPECT_FALSE(fs::exists(dir / "run.log"));
}

TEST(UserFiles, DevicesAndPipesAreWrittenInPlace) {
    const TempFolder dir("user_files_devices");
    write_text(dir / "lung.csv", kData);
    write_text(dir / "p.tav", step_with("", " outscores='/dev/null'"));
    auto r = run_tavro_in(dir, "--html /dev/null p.tav");
    EXPECT_EQ(r.status, 0) << r.err;
    // Writing to a temporary file and renaming it over the target would turn the device into a
    // regular file, so its type is looked at after the run.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(fs::exists("/dev/null.schema.json"));

    // The JSON must arrive in the captured standard output, which shows that the path was opened
    // and written rather than replaced.
    r = run_tavro_in(dir, "--json /dev/stdout p.tav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"items\""), std::string::npos) << r.out;

    // On Linux each write to /dev/full fails for lack of space, which tests a failure that comes
    // after the file has opened successfully.
    r = run_tavro_in(dir, "--html /dev/full p.tav");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << r.err;
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(UserFiles, AnOutputThatCannotBeWrittenFailsTheStepAndReplacesNothing) {
    const TempFolder dir("user_files_failed");
    write_text(dir / "lung.csv", kData);
    // A folder under the CSV's name blocks that half of the output, while the schema beside it
    // could still be replaced. The old schema must survive, or it would describe data that was
    // never written.
    fs::create_directory(dir / "est.csv");
    write_text(dir / "est.schema.json", "{\"variables\": []}\n");
    write_text(dir / "p.tav", step_with("  output out=est xbeta=xb;\n"));
    const auto r = run_tavro_in(dir, "p.tav");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("est.csv: cannot be written: it is a folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopped with return code 1020"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "est.schema.json"), "{\"variables\": []}\n");
}

TEST(UserFiles, FilesOfTheUserBesideTheTargetAreLeftAlone) {
    const TempFolder dir("user_files_temporary");
    write_text(dir / "lung.csv", kData);
    // These are the names that simply adding .tmp to each target would give. A run using them for
    // its own temporary files would overwrite or remove the user's.
    write_text(dir / "est.csv.tmp", "mine\n");
    write_text(dir / "est.schema.json.tmp", "mine too\n");
    write_text(dir / "page.html.tmp", "and mine\n");
    write_text(dir / "p.tav", step_with("  output out=est xbeta=xb;\n"));
    const auto r = run_tavro_in(dir, "--html page.html p.tav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "est.csv"));
    EXPECT_TRUE(fs::exists(dir / "est.schema.json"));
    EXPECT_TRUE(fs::exists(dir / "page.html"));
    EXPECT_EQ(slurp(dir / "est.csv.tmp"), "mine\n");
    EXPECT_EQ(slurp(dir / "est.schema.json.tmp"), "mine too\n");
    EXPECT_EQ(slurp(dir / "page.html.tmp"), "and mine\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    // Eight of the ten are named above: the data, the program, three .tmp files and three outputs.
    // The other two come from running the command.
    EXPECT_EQ(files, 10u);  // nothing left over under a temporary name
}

}  // namespace
}  // namespace tavro
