// Writing the user's files safely: a file is written whole beside its
// target, without a name where the file system allows (so that a run killed
// while it writes leaves nothing behind), then given a unique temporary name
// and renamed into place, so that a failed write leaves what was there; a
// target that exists and is not a regular file (a device, a pipe,
// /dev/stdout) is written in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform {

// Whether two paths name one file: the same device and inode when both
// exist, otherwise the same absolute path with its links resolved.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a path names something other than a regular file (a folder, a
// device, a pipe); false when it does not exist.
bool exists_not_regular(const std::filesystem::path& path);

// Takes the next chunk of a file being written; false when the write
// failed (errno set).
using ByteSink = std::function<bool(std::string_view)>;
// Puts a chunk at a byte offset from the file's start; several threads may
// place chunks that do not overlap at once. false when the write failed
// (errno set).
using PlaceSink = std::function<bool(std::string_view, std::uint64_t)>;

// Where a producer puts a file's bytes: appended in order, or placed at
// their offsets where the file is a regular file made afresh (place is
// empty for a stream: a device or a pipe). A producer that places bytes
// places every byte after those it appended, leaving no gap, and appends
// no more.
struct FileSinks {
    ByteSink append;
    PlaceSink place;
};

// Hands a file's bytes to the sinks; false as soon as a sink refuses a
// chunk.
using ByteProducer = std::function<bool(const FileSinks&)>;

// Why a file could not be written: the user's name of it and the system's
// reason.
struct FileWriteError {
    std::filesystem::path path;
    std::string reason;

    std::string message() const { return "cannot write " + path.string() + ": " + reason; }
};

struct FileContent;

// A file written while the run goes on and put in place later, with others,
// by replace_files (FileContent::staged): made beside its target as
// replace_files makes its files (without a name where the file system
// allows), its chunks placed at offsets, from several threads at once. One
// let go before it is put in place leaves nothing behind. Only for a target
// that is a regular file or does not exist yet.
class StagedFile {
public:
    // Null, with the error, when the file cannot be made.
    static std::unique_ptr<StagedFile> open(const std::filesystem::path& target, FileWriteError* error);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Puts bytes at offset at; false, errno set, when the write fails.
    bool place(std::string_view bytes, std::uint64_t at) const;
    const std::filesystem::path& target() const { return target_; }

private:
    StagedFile() = default;
    friend bool replace_files(const std::vector<FileContent>& files, FileWriteError* error);

    std::filesystem::path target_;
    std::filesystem::path final_;  // the file the target names, links resolved
    std::string name_;             // the temporary name of a named file
    int fd_ = -1;
};

// One file to write: where it goes and its bytes, either whole or made
// chunk by chunk while it is written (produce, when set), so that a large
// file never lies whole in memory; or, with staged set, the bytes that file
// holds already (it is put in place, and then empty).
struct FileContent {
    std::filesystem::path target;
    std::string_view bytes;
    ByteProducer produce;
    StagedFile* staged = nullptr;
};

// Writes every file whole first (named, if at all, by a unique temporary
// name: an existing file of that name is never touched), and puts them in
// place, in the order given, only when all are written; on any failure
// nothing more is replaced and the temporary files are removed. A target that exists and is not a regular file is
// written in place, after the others are complete. The error names the
// user's file and the system's reason.
bool replace_files(const std::vector<FileContent>& files, FileWriteError* error);

inline bool replace_file(const std::filesystem::path& target, std::string_view bytes, FileWriteError* error) {
    return replace_files({{target, bytes, {}}}, error);
}

}  // namespace tavro::platform
