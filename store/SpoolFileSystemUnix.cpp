// The spool file's Unix calls: flock for the lock, device and inode for the file's identity.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "store/SpoolFileSystem.h"

namespace spoolfs {

intptr_t OpenForReading(const QString& path, int& error) {
    // flock belongs to the open file, not the descriptor, so without O_CLOEXEC a program started
    // meanwhile could inherit it and keep the lock after Close.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) error = errno;
    return fd;
}

void Close(intptr_t handle) { ::close(int(handle)); }

Lock LockWhole(intptr_t handle, bool exclusive, int& error) {
    // Read-only access is enough for flock, even with LOCK_EX.
    if (::flock(int(handle), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Lock::Held;
    error = errno;
    return error == EWOULDBLOCK ? Lock::Busy : Lock::Failed;
}

bool StillNamed(intptr_t handle, const QString& path, bool& same, int64_t& size, int& error) {
    struct stat held {
    }, named{};
    // A removed name fails stat with ENOENT, which CLockedFile::Fail turns into Gone through
    // IsGone.
    if (::fstat(int(handle), &held) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0) {
        error = errno;
        return false;
    }
    // A file saved anew under this name has another inode; the held one's number cannot be reused
    // while it is open.
    same = held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    size = held.st_size;
    return true;
}

int64_t ReadSome(intptr_t handle, char* data, size_t size, int& error) {
    // Only an interrupted read is repeated; a short count goes back to ReadAll, which asks for the
    // rest.
    for (;;) {
        const ssize_t n = ::read(int(handle), data, size);
        if (n >= 0) return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool IsGone(int error) { return error == ENOENT; }

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace spoolfs
