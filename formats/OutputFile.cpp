#include "formats/OutputFile.h"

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

QString SystemReason(int error) {
    char buffer[256];
    // The GNU form: returns the text, which need not be in buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// The umask as the kernel reports it (reading it never changes it); only without /proc is it read by
// setting it and back, where a file another thread creates in between would get 022.
mode_t ProcessUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mode_t(mask) & 0777;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

bool SameOutputFile(const QString& a, const QString& b) {
    if (a == QLatin1String("-") || b == QLatin1String("-")) return false;
    if (QDir::cleanPath(QDir::current().absoluteFilePath(a)) ==
        QDir::cleanPath(QDir::current().absoluteFilePath(b)))
        return true;
    struct stat sa = {}, sb = {};
    return ::stat(NameToBytes(a).constData(), &sa) == 0 && ::stat(NameToBytes(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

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
        // Private from its creation: what is written is nobody else's to read until it is in place.
        m_fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            m_temp = temp;
        else if (errno != EEXIST)
            return Fail(name, errno), OpenResult::Failed;
    }
    if (m_fd < 0) return Fail(name, EEXIST), OpenResult::Failed;
    // What the output becomes when placed: a replaced file's owner, group and permission bits, or those a
    // new file gets from the umask.
    if (m_existed) {
        m_uid = st.st_uid;
        m_gid = st.st_gid;
        m_mode = st.st_mode & 07777;
    } else {
        m_uid = uid_t(-1);
        m_gid = gid_t(-1);
        m_mode = 0666 & ~ProcessUmask();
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
    // The final owner first (it may clear set-id bits), then the mode, both before the move: a file that
    // cannot be given them is not placed.
    struct stat own = {};
    if (::fstat(m_fd, &own) != 0) Fail(m_name, errno);
    const bool otherOwner =
        (m_uid != uid_t(-1) && own.st_uid != m_uid) || (m_gid != gid_t(-1) && own.st_gid != m_gid);
    if (!m_failed && otherOwner && ::fchown(m_fd, m_uid, m_gid) != 0)
        Fail(m_name + QStringLiteral(": cannot be given the replaced file's owner"), errno);
    if (!m_failed && ::fchmod(m_fd, m_mode) != 0)
        Fail(m_name + QStringLiteral(": cannot be given its permissions"), errno);
    if (m_failed) {
        Cancel();
        return CommitResult::Failed;
    }
    const int fd = m_fd;
    m_fd = -1;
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
