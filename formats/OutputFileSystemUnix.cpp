// The output file's Unix calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "formats/ByteNames.h"
#include "formats/OutputFileSystem.h"

namespace outputfs {
namespace {

// The process's umask, read without changing it (other threads may be making files).
mode_t CurrentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

Found Look(const QByteArray& path, int& error) {
    Found found;
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0) {
        error = errno;
        struct stat lst = {};
        found.kind = error != ENOENT                        ? Kind::Failed
                     : ::lstat(path.constData(), &lst) == 0 ? Kind::LinkToNothing
                                                            : Kind::Missing;
        return found;
    }
    if (S_ISDIR(st.st_mode))
        found.kind = Kind::Folder;
    else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        found.kind = Kind::Direct;
    else if (!S_ISREG(st.st_mode))
        found.kind = Kind::Other;
    else
        found.kind = Kind::Regular;
    found.device = st.st_dev;
    found.index = st.st_ino;
    found.owner = st.st_uid;
    found.group = st.st_gid;
    found.mode = st.st_mode & 07777;
    return found;
}

Found LookAgain(const QByteArray& path, int&) {
    // The name itself, not where a link leads: a link put there meanwhile is someone else's.
    Found found;
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0) return found;  // Missing: the move then says why, if not
    found.kind = S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
    found.device = st.st_dev;
    found.index = st.st_ino;
    return found;
}

bool FollowLinks(const QByteArray& path, QByteArray& target, int& error) {
    target = path;
    struct stat lst = {};
    if (::lstat(path.constData(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return true;
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) {
        error = errno;
        return false;
    }
    target = real;
    std::free(real);
    return true;
}

int StandardOutput() { return STDOUT_FILENO; }

bool IsStandardOutput(int fd) { return fd == STDOUT_FILENO; }

int OpenExisting(const QByteArray& path, int& error) {
    const int fd = ::open(path.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) error = errno;
    return fd;
}

int CreatePrivate(const QByteArray& path, int& error) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) error = errno;
    return fd;
}

uint32_t NewFileMode() { return 0666 & ~CurrentUmask(); }

int GiveOwnerAndMode(int fd, bool replaces, uint32_t owner, uint32_t group, uint32_t mode,
                     const char*& what) {
    // Root replacing a user's file gives it back; chown first, as it may clear set-id bits. A user who may
    // not give a file away keeps its group at least: the owner is then the writer, as with any file the
    // writer makes.
    if (replaces && ::fchown(fd, uid_t(owner), gid_t(group)) != 0 &&
        ::fchown(fd, uid_t(-1), gid_t(group)) != 0) {
        what = ": its group cannot be kept";
        return errno;
    }
    if (::fchmod(fd, mode_t(mode)) != 0) {
        what = ": its permissions cannot be set";
        return errno;
    }
    return 0;
}

int64_t WriteSome(int fd, const char* data, size_t size, int& error) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0) return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool Truncate(int fd, int64_t size) {
    return ::ftruncate(fd, off_t(size)) == 0 && ::lseek(fd, off_t(size), SEEK_SET) == off_t(size);
}

int Sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int Close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

Move MoveWithoutReplacing(const QByteArray& from, const QByteArray& to, int& error) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Move::Done;
    if (errno == EEXIST) return Move::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return error = errno, Move::Failed;
    // A file system without the flag: a hard link fails as well when the name is taken.
    if (::link(from.constData(), to.constData()) != 0) {
        if (errno == EEXIST) return Move::Taken;
        return error = errno, Move::Failed;
    }
    ::unlink(from.constData());
    return Move::Done;
}

int Replace(const QByteArray& from, const QByteArray& to) {
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

void Remove(const QByteArray& path) { ::unlink(path.constData()); }

bool SameName(const QString& a, const QString& b) { return NameToBytes(a) == NameToBytes(b); }

bool SameFile(const QByteArray& a, const QByteArray& b) {
    struct stat sa = {}, sb = {};
    return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

QString Reason(int error) {
    char buffer[256];
    // The GNU form: returns the text, which need not be in buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace outputfs
