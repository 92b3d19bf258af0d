#include "store/SpoolFile.h"

// The Windows CLockedFile is in SpoolFileWindows.cpp.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace {
// A spool file is one result: anything much larger is not one of ours and is not read into memory.
constexpr int64_t kMaxSpoolFile = 64 * 1024 * 1024;

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
}  // namespace

CLockedFile::~CLockedFile() {
    if (m_handle >= 0) ::close(int(m_handle));
}

CLockedFile::State CLockedFile::Open(const QString& path, bool exclusive) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    m_handle = fd;
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? State::Busy : Fail(errno);
    // Still the file of that name: not removed or moved while this process waited for its lock.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0) return Fail(errno);
    if (::stat(name.constData(), &named) != 0) return errno == ENOENT ? State::Gone : Fail(errno);
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return State::Gone;
    m_size = held.st_size;
    return State::Ok;
}

bool CLockedFile::ReadAll(QByteArray& out) {
    if (m_size > kMaxSpoolFile) {
        m_reason = QStringLiteral("is larger than any result");
        return false;
    }
    out.resize(qsizetype(m_size));
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(int(m_handle), out.data() + done, size_t(out.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            m_reason = QStringLiteral("cannot be read (") + SystemReason(errno) + QLatin1Char(')');
            return false;
        }
        if (n == 0) break;
        done += n;
    }
    out.resize(done);
    return true;
}

CLockedFile::State CLockedFile::Fail(int error) {
    if (error == ENOENT) return State::Gone;
    m_reason = QStringLiteral("cannot be read (") + SystemReason(error) + QLatin1Char(')');
    return State::Failed;
}
#endif
