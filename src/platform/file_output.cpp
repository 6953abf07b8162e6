#include "platform/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/whole_transfer.h"

namespace tavro::platform {

namespace fs = std::filesystem;

namespace {

// A file written whole, waiting to be put in place: without a name (fd
// open) where the file system allows, else under its temporary name.
struct Staged {
    fs::path final;  // the file the target names, links resolved
    fs::path temp;   // the temporary name, once it has one
    int fd = -1;     // the unnamed file, until it is named
};

bool write_all(int fd, std::string_view bytes) {
    return move_whole(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0,
                      [fd](const char* from, std::size_t count, off_t) { return ::write(fd, from, count); });
}

// Writes bytes at offset at of fd.
bool place_all(int fd, std::string_view bytes, std::uint64_t at) {
    return move_whole(bytes.data(), static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(at),
                      [fd](const char* from, std::size_t count, off_t offset) { return ::pwrite(fd, from, count, offset); });
}

// Writes a file's content: its bytes, or what its producer makes. A
// producer may place its chunks at offsets (from several threads) when the
// file is a fresh regular file (placeable), never on a stream.
bool write_content(int fd, const FileContent& file, bool placeable) {
    if (!file.produce) return write_all(fd, file.bytes);
    FileSinks sinks{[fd](std::string_view chunk) { return write_all(fd, chunk); }, {}};
    if (placeable) sinks.place = [fd](std::string_view chunk, std::uint64_t at) { return place_all(fd, chunk, at); };
    return file.produce(sinks);
}

// The permissions the new file gets: those of the file it replaces, or what
// the umask leaves of read and write for everyone.
mode_t new_file_mode(const fs::path& final) {
    struct stat st {};
    if (::stat(final.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Makes a file of no name in the target's folder (O_TMPFILE), so that a run
// killed while it writes leaves nothing behind; where the file system has no
// such files, a file under a unique name beside the target (in *name), made
// exclusively by mkostemp, so that a file the user keeps under a similar
// name is safe. Its permissions are those the target will have. Returns the
// open file, or -1 with the error.
int open_stage(const fs::path& target, Staged* staged, std::string* name, FileWriteError* error) {
    std::error_code ec;
    staged->final = fs::weakly_canonical(target, ec);
    if (ec) staged->final = target;
    const fs::path folder = staged->final.has_parent_path() ? staged->final.parent_path() : fs::path(".");
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        *name = staged->final.string() + ".tmpXXXXXX";
        fd = ::mkostemp(name->data(), O_CLOEXEC);
    }
    if (fd < 0) {
        *error = {target, std::strerror(errno)};
        name->clear();
        return -1;
    }
    if (::fchmod(fd, new_file_mode(staged->final)) != 0) {
        *error = {target, std::strerror(errno)};
        ::close(fd);
        if (!name->empty()) ::unlink(name->c_str());
        name->clear();
        return -1;
    }
    return fd;
}

// Ends the writing of a staged file (written true when its bytes are all
// in): an unnamed one keeps its open file for the rename, a named one is
// closed (a failed close fails the write) and keeps its name. On failure
// the file goes and the error names the target with the reason (why, the
// errno of a failed write).
bool end_stage(const fs::path& target, int fd, const std::string& name, bool written, int why, Staged* staged,
               FileWriteError* error) {
    if (name.empty() && written) {
        staged->fd = fd;
        return true;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        why = errno;
    }
    if (!written) {
        if (!name.empty()) ::unlink(name.c_str());
        *error = {target, std::strerror(why)};
        return false;
    }
    staged->temp = name;
    return true;
}

// Writes a file's content into a staged file (open_stage) beside its
// target.
bool stage(const FileContent& file, Staged* staged, FileWriteError* error) {
    std::string name;
    const int fd = open_stage(file.target, staged, &name, error);
    if (fd < 0) return false;
    bool ok = false;
    try {
        ok = write_content(fd, file, true);
    } catch (...) {
        ::close(fd);
        if (!name.empty()) ::unlink(name.c_str());
        throw;
    }
    return end_stage(file.target, fd, name, ok, errno, staged, error);
}

// Gives an unnamed staged file a unique temporary name beside its target,
// for the rename; false with errno set when it cannot have one.
bool name_staged(Staged* s) {
    if (s->fd < 0) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(s->fd);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = s->final.string() + ".tmp";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            s->temp = name;
            ::close(std::exchange(s->fd, -1));
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Lets go of a staged file that is not put in place.
void discard(Staged* s) {
    if (s->fd >= 0) ::close(std::exchange(s->fd, -1));
    if (!s->temp.empty()) ::unlink(s->temp.c_str());
}

// Writes over a device, a pipe or another file that is not regular, the way
// a shell redirection would.
bool write_in_place(const FileContent& file, FileWriteError* error) {
    const int fd = ::open(file.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = {file.target, std::strerror(errno)};
        return false;
    }
    bool ok = false;
    try {
        ok = write_content(fd, file, false);
    } catch (...) {
        ::close(fd);
        throw;
    }
    int why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) *error = {file.target, std::strerror(why)};
    return ok;
}

}  // namespace

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a), ea), cb = fs::weakly_canonical(fs::absolute(b), eb);
    return !ea && !eb && ca == cb;
}

bool exists_not_regular(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::unique_ptr<StagedFile> StagedFile::open(const fs::path& target, FileWriteError* error) {
    std::unique_ptr<StagedFile> file(new StagedFile);
    file->target_ = target;
    Staged staged;
    file->fd_ = open_stage(target, &staged, &file->name_, error);
    if (file->fd_ < 0) return nullptr;
    file->final_ = staged.final;
    return file;
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
}

bool StagedFile::place(std::string_view bytes, std::uint64_t at) const { return place_all(fd_, bytes, at); }

bool replace_files(const std::vector<FileContent>& files, FileWriteError* error) {
    for (const FileContent& f : files) {
        struct stat st {};
        if (::stat(f.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            *error = {f.target, "it is a folder"};
            return false;
        }
    }
    std::vector<Staged> staged;
    std::vector<const FileContent*> inPlace;
    bool ok = true;
    for (const FileContent& f : files) {
        if (f.staged == nullptr && exists_not_regular(f.target)) {
            inPlace.push_back(&f);
            continue;
        }
        Staged s;
        if (f.staged != nullptr) {
            // Written already: it ends its writing here, and the file is
            // this call's to put in place or let go.
            StagedFile& from = *f.staged;
            s.final = from.final_;
            ok = end_stage(from.target_, std::exchange(from.fd_, -1), std::exchange(from.name_, {}), true, 0, &s, error);
            if (!ok) break;
            staged.push_back(std::move(s));
            continue;
        }
        try {
            ok = stage(f, &s, error);
        } catch (...) {
            for (Staged& other : staged) discard(&other);
            throw;
        }
        if (!ok) break;
        staged.push_back(std::move(s));
    }
    // Each file is named only just before its rename, in the order given.
    for (std::size_t i = 0; ok && i < staged.size(); ++i) {
        if (!name_staged(&staged[i]) || ::rename(staged[i].temp.c_str(), staged[i].final.c_str()) != 0) {
            *error = {staged[i].final, std::strerror(errno)};
            ok = false;
        } else {
            staged[i].temp.clear();
        }
    }
    if (!ok) {
        for (Staged& s : staged) discard(&s);
        return false;
    }
    for (const FileContent* f : inPlace) {
        if (!write_in_place(*f, error)) return false;
    }
    return true;
}

}  // namespace tavro::platform
