#include "formats/OutputFile.h"

// The Windows COutputFile is in OutputFileWindows.cpp.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

QString SystemReason(int error) {
    char buffer[256];
    // The GNU form: returns the text, which need not be in buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

COutputFile::~COutputFile() { Cancel(); }

bool COutputFile::Fail(const QString& what, int error) {
    m_failed = true;
    m_reason = SystemReason(error);
    m_error = what + QStringLiteral(": ") + m_reason;
    return false;
}

COutputFile::OpenResult COutputFile::Open(const QString& name, Rule rule) {
    Cancel();
    m_name = name;
    m_rule = rule;
    m_failed = false;
    m_written = m_lineEnd = 0;
    m_existed = m_direct = false;
    m_error.clear();
    m_reason.clear();
    m_keptAs.clear();
    if (name.isEmpty()) {
        m_error = QStringLiteral("the output file name is empty");
        return OpenResult::Failed;
    }
    if (name == QLatin1String("-")) {
        std::fflush(stdout);
        m_fd = STDOUT_FILENO;
        m_direct = true;
        return OpenResult::Ok;
    }
    const QByteArray path = NameToBytes(name);
    m_target = path;
    struct stat st = {};
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            m_error = name + QStringLiteral(": is a folder");
            return OpenResult::Failed;
        }
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            // Written into as a shell's ">" would: replacing /dev/null or someone's pipe is never ours.
            m_fd = ::open(path.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (m_fd < 0) return Fail(name, errno), OpenResult::Failed;
            m_direct = true;
            return OpenResult::Ok;
        }
        if (!S_ISREG(st.st_mode)) {
            m_error = name + QStringLiteral(": is not a regular file, FIFO or character device");
            return OpenResult::Failed;
        }
        if (rule == Rule::KeepExisting) {
            m_error = name + QStringLiteral(": already exists");
            return OpenResult::Exists;
        }
        m_existed = true;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        // A symbolic link stays: the file it leads to is the one replaced.
        struct stat lst = {};
        if (::lstat(path.constData(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            char* real = ::realpath(path.constData(), nullptr);
            if (!real) return Fail(name, errno), OpenResult::Failed;
            m_target = real;
            std::free(real);
        }
    } else if (errno != ENOENT) {
        return Fail(name, errno), OpenResult::Failed;
    } else {
        struct stat lst = {};
        if (::lstat(path.constData(), &lst) == 0) {
            m_error = name + QStringLiteral(": is a symbolic link to nothing");
            return OpenResult::Failed;
        }
    }

    // The temporary file beside the target, so that the final move is a rename within one file system.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        QByteArray temp = m_target + '.';
        for (int i = 0; i < 6; ++i) temp += kLetters[QRandomGenerator::global()->bounded(62)];
        // Private from its first byte: the final owner and mode are given just before it is moved into
        // place, so no one reads a private output through its temporary name.
        m_fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            m_temp = temp;
        else if (errno != EEXIST)
            return Fail(name, errno), OpenResult::Failed;
    }
    if (m_fd < 0) return Fail(name, EEXIST), OpenResult::Failed;
    if (m_existed) {
        m_uid = st.st_uid;
        m_gid = st.st_gid;
        m_mode = st.st_mode & 07777;
    } else {
        m_mode = 0666 & ~CurrentUmask();
    }
    return OpenResult::Ok;
}

bool COutputFile::Write(const char* data, size_t size) {
    if (m_failed || m_fd < 0) return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(m_name, errno);
        }
        const void* newline = memrchr(data, '\n', size_t(n));
        if (newline) m_lineEnd = m_written + (static_cast<const char*>(newline) - data) + 1;
        m_written += n;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool COutputFile::CutToWholeLines() {
    if (m_fd < 0) return false;
    if (m_temp.isEmpty()) return m_written == m_lineEnd;
    if (::ftruncate(m_fd, m_lineEnd) != 0 || ::lseek(m_fd, m_lineEnd, SEEK_SET) != m_lineEnd) return false;
    m_written = m_lineEnd;
    m_failed = false;
    return true;
}

bool COutputFile::MoveWithoutReplacing(const QByteArray& to, bool& taken) {
    taken = false;
    if (::renameat2(AT_FDCWD, m_temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        m_temp.clear();
        return true;
    }
    if (errno == EEXIST) return taken = true, false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Fail(m_name, errno);
    // A file system without the flag: a hard link fails as well when the name is taken.
    if (::link(m_temp.constData(), to.constData()) != 0) {
        if (errno == EEXIST) return taken = true, false;
        return Fail(m_name, errno);
    }
    ::unlink(m_temp.constData());
    m_temp.clear();
    return true;
}

bool COutputFile::GiveFinalOwnerAndMode(int fd) {
    // The replacement belongs to whoever owned the file (root replacing a user's file included); chown
    // first, as it may clear set-id bits. A user who may not give a file away keeps its group at least:
    // the owner is then the writer, as with any file the writer makes.
    if (m_existed && ::fchown(fd, m_uid, m_gid) != 0 && ::fchown(fd, uid_t(-1), m_gid) != 0)
        return Fail(m_name + QStringLiteral(": its group cannot be kept"), errno);
    if (::fchmod(fd, m_mode) != 0)
        return Fail(m_name + QStringLiteral(": its permissions cannot be set"), errno);
    return true;
}

COutputFile::CommitResult COutputFile::Commit() {
    if (m_fd < 0) {
        if (m_error.isEmpty()) m_error = m_name + QStringLiteral(": not open");
        return CommitResult::Failed;
    }
    if (m_direct) {
        const int fd = m_fd;
        m_fd = -1;
        if (fd != STDOUT_FILENO && ::close(fd) != 0 && !m_failed) Fail(m_name, errno);
        return m_failed ? CommitResult::Failed : CommitResult::Done;
    }
    if (m_failed) {
        Cancel();
        return CommitResult::Failed;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (!GiveFinalOwnerAndMode(fd)) {
        ::close(fd);
        Cancel();
        return CommitResult::Failed;
    }
    if (::fsync(fd) != 0) {
        Fail(m_name, errno);
        ::close(fd);
        Cancel();
        return CommitResult::Failed;
    }
    if (::close(fd) != 0) {
        Fail(m_name, errno);
        Cancel();
        return CommitResult::Failed;
    }
    bool taken = false;
    struct stat now = {};
    if (::lstat(m_target.constData(), &now) != 0) {
        if (MoveWithoutReplacing(m_target, taken)) return CommitResult::Done;
    } else if (S_ISREG(now.st_mode) &&
               (m_rule == Rule::Force || (m_existed && now.st_dev == m_dev && now.st_ino == m_ino))) {
        if (::rename(m_temp.constData(), m_target.constData()) == 0) {
            m_temp.clear();
            return CommitResult::Done;
        }
        Fail(m_name, errno);
    } else {
        taken = true;
    }
    if (!taken) {
        Cancel();
        return CommitResult::Failed;
    }
    // The name was taken meanwhile by someone else's file: it stays, the output goes beside it.
    for (int i = 1; i <= 999; ++i) {
        const QByteArray other = m_target + '.' + QByteArray::number(i);
        if (MoveWithoutReplacing(other, taken)) {
            m_keptAs = NameFromBytes(other);
            return CommitResult::KeptElsewhere;
        }
        if (!taken) {
            Cancel();
            return CommitResult::Failed;
        }
    }
    m_keptAs = NameFromBytes(m_temp);
    m_temp.clear();
    return CommitResult::KeptElsewhere;
}

void COutputFile::Cancel() {
    if (m_fd >= 0 && m_fd != STDOUT_FILENO) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty()) ::unlink(m_temp.constData());
    m_temp.clear();
}

bool NameOneFile(const QString& a, const QString& b) {
    const QByteArray pa = NameToBytes(QDir::cleanPath(QDir::current().absoluteFilePath(a)));
    const QByteArray pb = NameToBytes(QDir::cleanPath(QDir::current().absoluteFilePath(b)));
    if (pa == pb) return true;
    struct stat sa = {}, sb = {};
    return ::stat(pa.constData(), &sa) == 0 && ::stat(pb.constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

#endif
