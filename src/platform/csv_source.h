// The file a CSV read works on: an open file read by offset, and a window of
// its bytes kept from use to use. Shared by the table reader and the reading
// of schemas.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "platform/large_buffer.h"

namespace tavro::platform::csv_read {

constexpr std::size_t kFirstRead = std::size_t{64} << 10;       // bytes read for the header, and the least a window grows
constexpr char kChanged[] = "the file changed while it was being read";


// An open file read by offset. Its size is taken when it is opened; a read
// that finds fewer bytes marks it changed, one that fails marks it unreadable.
// Nothing is mapped, so that another process cutting the file short cannot
// fault the reader. A pipe or a device is refused without waiting on it: it
// is opened without blocking and looked at before anything is read.
class SourceFile {
public:
    explicit SourceFile(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            openError_ = errno == ENOENT ? "the file does not exist" : std::string("it cannot be read: ") + std::strerror(errno);
            return;
        }
        if (::fstat(fd_, &opened_) != 0) openError_ = std::string("it cannot be read: ") + std::strerror(errno);
        else if (!S_ISREG(opened_.st_mode)) openError_ = "it is not a regular file";
        if (!openError_.empty()) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        size_ = static_cast<std::uint64_t>(opened_.st_size);
    }
    ~SourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Why the file could not be opened.
    const std::string& openError() const { return openError_; }
    // Why a read came up short: an error of the system, or the file changed.
    std::string readFault() const {
        const int code = readErrno_.load(std::memory_order_relaxed);
        return code != 0 ? std::string("it cannot be read: ") + std::strerror(code) : kChanged;
    }
    std::uint64_t size() const { return size_; }

    // Reads n bytes at offset into out; false when fewer are there.
    bool read(std::uint64_t offset, char* out, std::size_t n) const {
        while (n > 0) {
            const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                int none = 0;
                readErrno_.compare_exchange_strong(none, errno, std::memory_order_relaxed);
            }
            if (got <= 0) {
                changed_.store(true, std::memory_order_relaxed);
                return false;
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // True when no read came up short and the file keeps the size and
    // modification time that it had when opened.
    bool unchanged() const {
        struct stat now {};
        return !changed_.load(std::memory_order_relaxed) && ::fstat(fd_, &now) == 0 && now.st_size == opened_.st_size &&
               now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
    }

private:
    int fd_ = -1;
    struct stat opened_ {};
    std::uint64_t size_ = 0;
    mutable std::atomic<bool> changed_{false};
    mutable std::atomic<int> readErrno_{0};  // the first failed read's
    std::string openError_;
};

// The bytes of the file from an offset on, in a buffer kept from use to use;
// grown when a record runs past its end.
class Window {
public:
    // Holds [from, to), or up to the end of the file; false when the file
    // has fewer bytes than it had.
    bool load(const SourceFile& file, std::uint64_t from, std::uint64_t to) {
        base_ = from;
        used_ = 0;
        fileSize_ = file.size();
        return fill(file, std::min(to, fileSize_) - from);
    }
    // Reads as many bytes again as are held, and at least kFirstRead.
    bool grow(const SourceFile& file) { return fill(file, std::max(used_, kFirstRead)); }

    std::string_view view() const { return {buffer_.data(), used_}; }
    std::uint64_t base() const { return base_; }
    std::size_t held() const { return used_; }
    bool reachesEnd() const { return base_ + used_ >= fileSize_; }

private:
    bool fill(const SourceFile& file, std::uint64_t more) {
        const auto n = static_cast<std::size_t>(std::min(more, fileSize_ - base_ - used_));
        if (!buffer_.reserve(used_ + n)) throw std::bad_alloc();
        if (!file.read(base_ + used_, buffer_.data() + used_, n)) return false;
        used_ += n;
        return true;
    }

    LargeBuffer buffer_;
    std::uint64_t base_ = 0;
    std::size_t used_ = 0;
    std::uint64_t fileSize_ = 0;
};
}  // namespace tavro::platform::csv_read
