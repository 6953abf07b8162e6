#include "platform/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavro::platform {

namespace fs = std::filesystem;

namespace {

// A file written under its temporary name, waiting to be renamed.
struct Staged {
    fs::path final;  // the file the target names, links resolved
    fs::path temp;
};

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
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

// Writes bytes under a unique name beside the target: mkostemp creates the
// name exclusively, so a file the user keeps under a similar name is safe.
bool stage(const FileContent& file, Staged* staged, FileWriteError* error) {
    std::error_code ec;
    staged->final = fs::weakly_canonical(file.target, ec);
    if (ec) staged->final = file.target;
    std::string name = staged->final.string() + ".tmpXXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = {file.target, std::strerror(errno)};
        return false;
    }
    staged->temp = name;
    bool ok = ::fchmod(fd, new_file_mode(staged->final)) == 0 && write_all(fd, file.bytes);
    int why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        ::unlink(name.c_str());
        *error = {file.target, std::strerror(why)};
    }
    return ok;
}

// Writes over a device, a pipe or another file that is not regular, the way
// a shell redirection would.
bool write_in_place(const FileContent& file, FileWriteError* error) {
    const int fd = ::open(file.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = {file.target, std::strerror(errno)};
        return false;
    }
    bool ok = write_all(fd, file.bytes);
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
        if (!stage(f, &s, error)) {
            ok = false;
            break;
        }
        staged.push_back(std::move(s));
    }
    for (std::size_t i = 0; ok && i < staged.size(); ++i) {
        if (::rename(staged[i].temp.c_str(), staged[i].final.c_str()) != 0) {
            *error = {staged[i].final, std::strerror(errno)};
            ok = false;
        }
    }
    if (!ok) {
        for (const Staged& s : staged) ::unlink(s.temp.c_str());
        return false;
    }
    for (const FileContent* f : inPlace) {
        if (!write_in_place(*f, error)) return false;
    }
    return true;
}

}  // namespace tavro::platform
