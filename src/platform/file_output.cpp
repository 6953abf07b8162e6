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

// Writes bytes into a file of no name in the target's folder (O_TMPFILE),
// so that a run killed while it writes leaves nothing behind; where the file
// system has no such files, under a unique name beside the target, made
// exclusively by mkostemp, so that a file the user keeps under a similar
// name is safe.
bool stage(const FileContent& file, Staged* staged, FileWriteError* error) {
    std::error_code ec;
    staged->final = fs::weakly_canonical(file.target, ec);
    if (ec) staged->final = file.target;
    const fs::path folder = staged->final.has_parent_path() ? staged->final.parent_path() : fs::path(".");
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    std::string name;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        name = staged->final.string() + ".tmpXXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        *error = {file.target, std::strerror(errno)};
        return false;
    }
    bool ok = false;
    try {
        ok = ::fchmod(fd, new_file_mode(staged->final)) == 0 && write_content(fd, file, true);
    } catch (...) {
        ::close(fd);
        if (!name.empty()) ::unlink(name.c_str());
        throw;
    }
    int why = errno;
    if (name.empty() && ok) {
        staged->fd = fd;
        return true;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        if (!name.empty()) ::unlink(name.c_str());
        *error = {file.target, std::strerror(why)};
        return false;
    }
    staged->temp = name;
    return true;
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
        if (exists_not_regular(f.target)) {
            inPlace.push_back(&f);
            continue;
        }
        Staged s;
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
