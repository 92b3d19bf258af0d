#include "draw/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // a byte b that UTF-8 cannot decode is carried as U+DC00 + b

// The length of the well-formed UTF-8 sequence at s (n bytes left) and its code point; 0 when the first
// byte starts none (an overlong form, a surrogate, past U+10FFFF, or cut short).
int DecodeUtf8(const unsigned char* s, qsizetype n, char32_t& cp) {
    const unsigned char b = s[0];
    int length = 0;
    char32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool IsEscapedByte(char16_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

#ifndef _WIN32  // Windows' own is in OutputFileWindows.cpp
QString SystemReason(int error) {
    char buffer[256];
    // The GNU form: returns the text, which need not be in buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}
#endif

}  // namespace

QString NameFromBytes(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int length = DecodeUtf8(s + i, bytes.size() - i, cp);
        if (length == 0) {
            out += QChar(char16_t(kEscapeBase + s[i]));
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i += length;
    }
    return out;
}

QByteArray NameToBytes(const QString& name) {
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (IsEscapedByte(u)) {
            out += char(u - kEscapeBase);
            continue;
        }
        qsizetype length = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode()))
            length = 2;
        out += name.mid(i, length).toUtf8();
        i += length - 1;
    }
    return out;
}

QString Printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A surrogate pair is one character, whose low half may look like an escaped byte.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text.mid(i++, 2);
            continue;
        }
        const int byte = IsEscapedByte(u) ? int(u - kEscapeBase) : (u < 0x20 || u == 0x7F) ? int(u) : -1;
        if (byte < 0)
            out += text[i];
        else
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}

#ifndef _WIN32  // the Windows COutputFile is in OutputFileWindows.cpp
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
        m_fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            m_temp = temp;
        else if (errno != EEXIST)
            return Fail(name, errno), OpenResult::Failed;
    }
    if (m_fd < 0) return Fail(name, EEXIST), OpenResult::Failed;
    if (m_existed) {
        // The replacement belongs to whoever owned the file (root replacing a user's file included), with
        // its permissions; chown first, as it may clear set-id bits. A user who may not give a file away
        // keeps the group at least where allowed.
        if (::fchown(m_fd, st.st_uid, st.st_gid) != 0 && ::fchown(m_fd, uid_t(-1), st.st_gid) != 0) {
        }
        if (::fchmod(m_fd, st.st_mode & 07777) != 0) {
        }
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
#endif
