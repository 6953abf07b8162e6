// The host's data sets: objects over in-memory tables that the module reads
// by BY group and through variable lists, and output data sets that are
// written whole when they are closed.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/anchor.h"
#include "platform/output_stream.h"
#include "platform/table.h"

namespace tavro::platform {

struct Binding {
    int column = -1;
    std::int32_t targetKind = kTargetAddress;
    std::intptr_t target = 0;
    std::int32_t width = 8;
    std::int32_t kind = kBindRaw;
};

struct DataSetObject;

// A variable that an output list copied from another data set: each write
// takes its value from that data set's current observation.
struct CopiedVariable {
    DataSetObject* source = nullptr;
    int sourceColumn = -1;
    int column = -1;
};

// A read list or an output list.
struct VariableListObject {
    DataSetObject* dataSet = nullptr;
    bool output = false;
    bool ended = false;
    std::vector<Binding> bindings;
    std::vector<CopiedVariable> copies;
};

struct DataSetObject : DataSet {
    Table table;
    std::filesystem::path path;  // where it is read from or written to
    bool output = false;
    bool closed = false;
    // Output: the statement that writes it ran (markProduced), so that it
    // is written even with no observation.
    bool produced = false;

    // BY variables: column, descending; rows of the current group.
    std::vector<int> byColumns;
    std::vector<bool> byDescending;
    bool notSorted = false;
    std::int64_t groupStart = 0;
    std::int64_t groupEnd = 0;
    std::int64_t groupNumber = 0;
    bool grouped = false;  // a group was set by xbynext or xbysync
    std::int64_t position = 0;  // next row to read
    std::int64_t current = -1;  // the current observation's row
    // Groups of rows [first, end) whose memory went back to the system
    // (releaseGroup), in the order released: only their BY values stay
    // readable.
    std::vector<std::pair<std::int64_t, std::int64_t>> released;
    // Rows of the current group given back ahead of the group
    // (releaseObservations) while threads still read its other rows, a bit
    // a row, made under releaseMutex: refused as the released groups' are.
    std::mutex releaseMutex;
    std::unique_ptr<std::atomic<std::uint64_t>[]> releasedRows;
    std::atomic<bool> rowsReleased{false};

    // Output: the observation that xyvput fills, one cell per column.
    std::vector<double> pendingNumbers;
    std::vector<std::string> pendingTexts;
    // Output: the rows that every column has room for, and the rows it is
    // likely to receive (the most rows of a data set that it copies
    // variables from), so that the columns grow once to that size instead
    // of doubling, each step copying them whole.
    std::int64_t roomRows = 0;
    std::int64_t likelyRows = 0;

    // Output: the file written while the step runs, once a block of
    // observations has been streamed to it (xyvsopen; the table then holds
    // only the observations made since its last rows), and the block being
    // streamed.
    std::unique_ptr<StreamedFile> streamed;
    std::unique_ptr<OutputStreamObject> stream;

    std::deque<VariableDescriptor> descriptors;  // stable, one per column, made on request
    std::deque<std::string> names;
};

// How a step's output data sets ended: whether each could be written (a
// failure is logged), and whether one was written empty, with a warning.
struct StepOutputs {
    bool written = true;
    bool empty = false;
};

// The operations of every data set object of the host (the next row read,
// an observation added).
extern const DataSetOps kDataSetOps;

class DataSets {
public:
    explicit DataSets(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}

    void setDataDir(std::filesystem::path dir) { dataDir_ = std::move(dir); }

    // A file of the run that no output data set may replace (the program, the
    // log), with what it is, for the error ("the program file").
    void protect(std::filesystem::path path, std::string role);
    // Refuses every data set, read or written, whose path lies outside the
    // folder (links resolved): a run on untrusted programs stays in it.
    void confine(const std::filesystem::path& folder);

    // The files a data-set name may name: a quoted name's path; for a
    // one-level name (or WORK.name), each file NAME.csv of the data folder
    // whatever the case of its name, or else NAME.csv in lower case there.
    std::vector<std::filesystem::path> paths(const std::string& name, bool quoted) const;
    // The path of a data-set name, the one of paths(); empty, with the
    // error, when the name fits two files or more (their names differ only
    // in case).
    std::filesystem::path resolve(const std::string& name, bool quoted, std::string* error) const;

    // Opens a data set for reading; null with the error logged.
    DataSetObject* openInput(const std::string& name, bool quoted, std::string* error);
    // Opens an output data set; it is written when closed.
    DataSetObject* openOutput(const std::string& name, bool quoted, std::string* error);
    // Opens an in-memory table for reading, as a data set of the step (the
    // output system hands out the data of its tables this way).
    DataSetObject* openTable(Table table);
    // Sets the BY variables of an input data set; false with the error when
    // one is absent.
    bool setBy(DataSetObject* ds, const std::vector<std::string>& names, const std::vector<bool>& descending,
               bool notSorted, std::string* error);

    // Writes an output data set whole; false with the error.
    bool close(DataSetObject* ds, std::string* error);
    // Whether every input data set of the step was read whole: none stopped
    // at data out of BY order (the error is logged when it stops).
    bool inputsReadWhole() const;
    // Whether an input data set of the step is read in BY groups (a BY
    // statement named its variables).
    bool readInByGroups() const;
    // At the end of a step: writes the output data sets still open when the
    // step succeeded and its inputs were read whole, drops them otherwise,
    // and forgets every data set. One that received no observation is
    // written only when its statement ran (markProduced): empty, its
    // variables alone, with a warning that names it; otherwise the step did
    // not produce it, and a file of its name stays as it was. The log names
    // each data set dropped, and with report each written.
    StepOutputs endStep(bool succeeded, bool report = false);

    // Fills the anchor's data-set family.
    static void fill(DataSetServices* services);

private:
    // Why an output data set may not be written to path, or empty.
    std::string conflictOfOutput(const std::filesystem::path& path) const;
    // Why a data set may not be at path at all, or empty.
    std::string outsideConfinement(const std::filesystem::path& path) const;

    struct ProtectedFile {
        std::filesystem::path path;
        std::string role;
    };
    std::filesystem::path dataDir_;
    std::vector<ProtectedFile> protected_;
    std::filesystem::path confinedTo_;  // empty: anywhere
    std::deque<std::unique_ptr<DataSetObject>> open_;
    std::deque<std::unique_ptr<VariableListObject>> lists_;
    friend struct DataSetAccess;
};

}  // namespace tavro::platform
