/*
 * Supplies the file calls behind temporary storage and sorts their failures into kinds. A
 * ScratchDisk carries the calls as pointers, and the whole-transfer functions reach the disk only
 * through it, so a replaced call takes effect there. After a failure, errno must be read before
 * another call changes it, then given to disk_failure.
 */
#include "platform/scratch_disk.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/whole_transfer.h"

namespace tavro::platform {

std::filesystem::path temporary_directory() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : dir;
}

int make_temporary_file() {
    std::string name = (temporary_directory() / "tavro-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    ::unlink(name.c_str());
    // The name is already gone, so the storage lasts until the caller closes fd.
    return fd;
}

ScratchDisk system_scratch_disk() { return ScratchDisk{&make_temporary_file, &::pwrite, &::pread}; }

bool write_whole(const ScratchDisk& disk, int fd, const char* bytes, std::int64_t count, std::int64_t at) {
    return move_whole(bytes, count, at, [&](const char* p, std::size_t n, off_t off) { return disk.write(fd, p, n, off); });
}

bool read_whole(const ScratchDisk& disk, int fd, char* bytes, std::int64_t count, std::int64_t at) {
    return move_whole(bytes, count, at, [&](char* p, std::size_t n, off_t off) { return disk.read(fd, p, n, off); });
}

ScratchFailure disk_failure(int error, std::int64_t bytes, bool reading) {
    ScratchShortage shortage = reading ? ScratchShortage::Read : ScratchShortage::Write;
    // These causes override the direction: ENOSPC gives Space even when reading, while EIO gives
    // Read or Write.
    if (error == ENOSPC || error == EDQUOT) shortage = ScratchShortage::Space;
    else if (error == EFBIG) shortage = ScratchShortage::FileSize;
    else if (error == ENOMEM) shortage = ScratchShortage::Memory;
    return ScratchFailure{shortage, error, bytes};
}

}  // namespace tavro::platform
