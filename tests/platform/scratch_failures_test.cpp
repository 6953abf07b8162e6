// Utility files and the sort when memory or the temporary directory runs
// short: the disk's calls are made to fail as a full disk, a file-size limit
// or a read-only folder would, and the step must end at once, saying what ran
// out, never carry on with the rows it lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/services.h"
#include "host/status.h"
#include "support/module_fixture.h"
#include "util/balanced_tree.h"

namespace tavro {
namespace {

// The failing disk: every call counted, and the chosen one failing with the
// chosen errno.
struct FailingDisk {
    enum class Call { Make, Write, Read };
    Call fails = Call::Write;
    int error = ENOSPC;
    int makes = 0;
};

FailingDisk g_disk;

int make_file() {
    ++g_disk.makes;
    if (g_disk.fails != FailingDisk::Call::Make) return platform::make_temporary_file();
    errno = g_disk.error;
    return -1;
}

ssize_t write_at(int fd, const void* bytes, std::size_t count, off_t at) {
    if (g_disk.fails != FailingDisk::Call::Write) return ::pwrite(fd, bytes, count, at);
    errno = g_disk.error;
    return -1;
}

ssize_t read_at(int fd, void* bytes, std::size_t count, off_t at) {
    if (g_disk.fails != FailingDisk::Call::Read) return ::pread(fd, bytes, count, at);
    errno = g_disk.error;
    return -1;
}

class ScratchFailureTest : public testing_support::ModuleTest {
protected:
    ScratchFailureTest() {
        // Every file goes to disk at its first write.
        host.files.setSpillBytes(0);
        host.files.setDisk(platform::ScratchDisk{&make_file, &write_at, &read_at});
    }

    void failWith(FailingDisk::Call call, int error) { g_disk = FailingDisk{call, error, 0}; }
};

std::vector<double> rows(std::size_t n) { return std::vector<double>(n, 1.5); }

// A write that cannot reach the disk ends the step with 1020 and a message
// that names what ran out; so does a read that cannot come back. Writes go
// to disk through a window of 1 MiB: the 132nd row of 8000 bytes moves it.
TEST_F(ScratchFailureTest, AFailedWriteOrReadEndsTheStepSayingWhatRanOut) {
    const std::string dir = platform::temporary_directory().string();
    struct Case {
        FailingDisk::Call call;
        int error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {FailingDisk::Call::Write, ENOSPC,
         "ERROR: No space is left in the temporary directory " + dir + " for a utility file of 1048000 bytes"},
        {FailingDisk::Call::Write, EDQUOT, "ERROR: No space is left in the temporary directory " + dir},
        {FailingDisk::Call::Write, EFBIG,
         "ERROR: A utility file in the temporary directory " + dir + " cannot grow to 1048000 bytes: that passes the file-size limit"},
        {FailingDisk::Call::Make, EROFS,
         "ERROR: A utility file of 8000 bytes could not be written in the temporary directory " + dir + ": Read-only file system."},
        {FailingDisk::Call::Read, EIO, "ERROR: A utility file could not be read back from the temporary directory " + dir + ": Input/output error."},
    };
    const std::vector<double> block = rows(1000);
    for (const Case& c : cases) {
        failWith(c.call, c.error);
        int written = 0;
        const int code = inStep([&] {
            SeqFile* f = nullptr;
            ASSERT_EQ(xcopen(&f, nullptr), 0);
            for (; written < 300; ++written) ASSERT_EQ(xcwrite(f, block.data(), 8000), 0);
            xcpoint(f, 0);
            std::vector<double> back(1000);
            xcread(f, back.data(), 8000);
        });
        EXPECT_EQ(code, kExitFile) << c.message;
        EXPECT_EQ(written, c.call == FailingDisk::Call::Make ? 0 : c.call == FailingDisk::Call::Write ? 131 : 300) << c.message;
        EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
    }
}

// Off the step's thread the caller sees the status; the file stays failed,
// so that a caller who writes row after row does not make the disk try
// again for each.
TEST_F(ScratchFailureTest, AFailedFileFailsAtOnceUntilItIsEmptied) {
    openStep();
    failWith(FailingDisk::Call::Make, ENOSPC);
    SeqFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    const std::vector<double> block = rows(1000);
    std::vector<std::int32_t> status;
    std::thread([&] {
        for (int i = 0; i < 100; ++i) status.push_back(xcwrite(f, block.data(), 8000));
    }).join();
    for (std::int32_t s : status) EXPECT_EQ(static_cast<std::uint32_t>(s), kStatusFileIo);
    EXPECT_EQ(g_disk.makes, 1);
    // Emptied, it is a new file.
    failWith(FailingDisk::Call::Read, EIO);
    ASSERT_EQ(xcpoint(f, kFileEmpty), 0);
    EXPECT_EQ(xcwrite(f, block.data(), 8000), 0);
}

// A sort that cannot have the memory for its rows ends the step with 1016.
TEST_F(ScratchFailureTest, ASortWithoutMemoryEndsTheStep) {
    failWith(FailingDisk::Call::Read, 0);
    host.files.setSpillBytes(std::int64_t{64} << 20);
    const int code = inStep([&] {
        SeqFile* in = nullptr;
        ASSERT_EQ(xcopen(&in, nullptr), 0);
        const std::vector<double> block = rows(1000);
        ASSERT_EQ(xcwrite(in, block.data(), 8000), 0);
        ASSERT_EQ(xcpoint(in, 0), 0);
        // Rows of 64 KiB said to number 2^44: the sort asks for room for
        // 2^32 of them, more than the address space holds.
        SortKey key{0, 8, kSortKeyDouble, kSortAscending, 0};
        SortInput input{in, std::int64_t{1} << 16, std::int64_t{1} << 44, nullptr};
        host.sortSettings.memoryBytes = std::int64_t{1} << 62;
        SortRequest req{};
        req.init = &zsorxci;
        req.finish = &zsorxct;
        req.parameters.input = &input;
        req.parameters.keyCount = 1;
        req.parameters.keys = &key;
        zsort(&req);
    });
    EXPECT_EQ(code, kExitMemory);
    EXPECT_NE(callLog().find("ERROR: Out of memory: the sort could not get "), std::string::npos) << callLog();
}

// The data pass of a step whose rows cannot be kept stops the step: no
// summary of events from rows that were lost, and the program fails.
TEST_F(ScratchFailureTest, AStepWhoseRowsCannotBeKeptFails) {
    for (const char* statements : {"model t*c(0) = x;", "model t*c(0) = x z; z = x * t;", "strata g; model t*c(0) = x;"}) {
        failWith(FailingDisk::Call::Make, ENOSPC);
        const std::size_t itemsBefore = host.output.document().items.size();
        EXPECT_EQ(run(std::string("proc tavro data=tiny; ") + statements + " run;"), 1) << statements;
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], kExitFile) << statements;
        EXPECT_NE(callLog().find("ERROR: No space is left in the temporary directory"), std::string::npos) << callLog();
        EXPECT_EQ(callLog().find("Status 0x"), std::string::npos) << callLog();
        for (std::size_t i = itemsBefore; i < host.output.document().items.size(); ++i)
            EXPECT_NE(host.output.document().items[i].templatePath, "Stat.Tavro.CensoredSummary") << statements;
    }
}

// Memory that the step cannot have, wherever it was asked for, is said so
// and ends the step with 1016, not as an internal error.
TEST_F(ScratchFailureTest, AStepThatRunsOutOfMemorySaysSo) {
    platform::StepRunner runner(host, [] { throw std::bad_alloc(); });
    beginCall();
    EXPECT_EQ(runner.runText("proc tavro data=tiny; model t*c(0) = x; run;"), 1);
    EXPECT_EQ(runner.stepCodes(), std::vector<int>{kExitMemory});
    EXPECT_NE(callLog().find("ERROR: Out of memory: the step needed more memory than the system, or its limit (ulimit -v), allows."),
              std::string::npos)
        << callLog();
    EXPECT_EQ(callLog().find("Internal error"), std::string::npos) << callLog();
}

}  // namespace
}  // namespace tavro
