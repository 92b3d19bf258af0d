// COutputFile on Windows: the same promises as on Unix (formats/OutputFile.h), kept with Windows' own calls.
// The output goes to a temporary file beside the target and is moved into place by MoveFileExW; a name
// that was taken after Open is never replaced (unless Force) and the output is kept beside it. Windows has
// no FIFOs, owners or permission bits to keep; "-" and the console device "CON" are written directly, as
// is "NUL".
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QDir>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/OutputFile.h"

namespace {

// The text comes in the local code page, hence fromLocal8Bit.
QString SystemReason(int error) {
    char buffer[256];
    if (strerror_s(buffer, sizeof buffer, error) != 0) return QStringLiteral("error %1").arg(error);
    return QString::fromLocal8Bit(buffer);
}

std::wstring WidePath(const QByteArray& bytes) { return NameFromBytes(bytes).toStdWString(); }

// Windows' own error codes as the C library's errno values, for one kind of message on every platform.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

// Device is whatever is not on a disk. Open writes straight into one, while Commit counts a Folder
// or Device found at the target as a taken name.
enum class Kind { Missing, Regular, Folder, Device, Failed };

// What a name is, and a regular file's identity (volume serial, file index).
Kind KindOf(const std::wstring& path, uint64_t& volume, uint64_t& index, int& error) {
    // volume and index are set only for Regular and error only for Failed, so callers start them
    // at 0. Access 0 lets a file in use be examined, and the backup flag lets a folder be opened.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return Kind::Missing;
        error = ErrnoOf(e);
        return Kind::Failed;
    }
    Kind kind = Kind::Regular;
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (type != FILE_TYPE_DISK) {
        kind = Kind::Device;
    } else if (!GetFileInformationByHandle(h, &info)) {
        error = ErrnoOf(GetLastError());
        kind = Kind::Failed;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = Kind::Folder;
    } else {
        volume = info.dwVolumeSerialNumber;
        index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
    return kind;
}

}  // namespace

// Output that was never committed is dropped: the temporary file goes and the target stays as it
// was.
COutputFile::~COutputFile() { Cancel(); }

// Returns false so that a bool method can end with "return Fail(...)". From here Write refuses
// data until CutToWholeLines or a new Open clears m_failed.
bool COutputFile::Fail(const QString& what, int error) {
    m_failed = true;
    m_reason = SystemReason(error);
    m_error = what + QStringLiteral(": ") + m_reason;
    return false;
}

COutputFile::OpenResult COutputFile::Open(const QString& name, Rule rule) {
    // Must come before the fields are reset: it closes and deletes what an earlier, uncommitted
    // Open left behind, so one object can serve several files in turn.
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
        // Text still in stdout's buffer would otherwise appear after bytes written straight to the
        // descriptor.
        std::fflush(stdout);
        m_fd = _fileno(stdout);
        _setmode(m_fd, _O_BINARY);
        m_direct = true;
        return OpenResult::Ok;
    }
    const QByteArray path = NameToBytes(name);
    m_target = path;
    uint64_t volume = 0, index = 0;
    int error = 0;
    switch (KindOf(WidePath(path), volume, index, error)) {
        case Kind::Folder:
            m_error = name + QStringLiteral(": is a folder");
            return OpenResult::Failed;
        case Kind::Device:
            // NUL, CON: written into as the shell's ">" would, never replaced.
            m_fd = _wopen(WidePath(path).c_str(), _O_WRONLY | _O_BINARY);
            // Fail's false is dropped by the comma; the value returned is OpenResult::Failed.
            if (m_fd < 0) return Fail(name, errno), OpenResult::Failed;
            m_direct = true;
            return OpenResult::Ok;
        case Kind::Failed:
            return Fail(name, error), OpenResult::Failed;
        case Kind::Regular:
            // Refused before any temporary file is made, so there is nothing to undo.
            if (rule == Rule::KeepExisting) {
                m_error = name + QStringLiteral(": already exists");
                return OpenResult::Exists;
            }
            m_existed = true;
            // Kept so that Commit can tell the file seen now from another one put under the same
            // name later.
            m_dev = volume;
            m_ino = index;
            break;
        case Kind::Missing:
            break;
    }
    // The temporary file beside the target, so that the final move stays on one volume.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Six letters out of 62 give about 56.8 billion names, such as "out.txt.aB3xZ9", so a clash is
    // rare. Only EEXIST leads to another try; any other error would most likely repeat and ends
    // Open at once.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        QByteArray temp = m_target + '.';
        for (int i = 0; i < 6; ++i) temp += kLetters[QRandomGenerator::global()->bounded(62)];
        m_fd =
            _wopen(WidePath(temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (m_fd >= 0)
            m_temp = temp;
        else if (errno != EEXIST)
            return Fail(name, errno), OpenResult::Failed;
    }
    // All 100 names were taken.
    if (m_fd < 0) return Fail(name, EEXIST), OpenResult::Failed;
    return OpenResult::Ok;
}

bool COutputFile::Write(const char* data, size_t size) {
    if (m_failed || m_fd < 0) return false;
    while (size > 0) {
        // _write returns an int, so larger data goes out in pieces of at most 1 GiB.
        const unsigned chunk = unsigned(std::min<size_t>(size, 1u << 30));
        const int n = _write(m_fd, data, chunk);
        if (n < 0) return Fail(m_name, errno);
        // Looks back through the bytes really written for the last newline. With m_written at 10
        // and "ab\ncd" written, i stops at 2, m_lineEnd becomes 13 and m_written then 15. A piece
        // without a newline leaves m_lineEnd where it was.
        for (int i = n - 1; i >= 0; --i) {
            if (data[i] == '\n') {
                m_lineEnd = m_written + i + 1;
                break;
            }
        }
        // Counted piece by piece, so after a failure halfway m_written still covers the pieces
        // that were accepted.
        m_written += n;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Lets a caller keep what was written before a failure such as a full disk: the unfinished last
// line is cut off and Commit will then accept the rest.
bool COutputFile::CutToWholeLines() {
    if (m_fd < 0) return false;
    // Bytes sent to standard output or a device cannot be taken back, so this succeeds only when
    // they already end with a whole line.
    if (m_temp.isEmpty()) return m_written == m_lineEnd;
    // The seek is needed because cutting does not move the file position; later writes would
    // otherwise leave a gap.
    if (_chsize_s(m_fd, m_lineEnd) != 0 || _lseeki64(m_fd, m_lineEnd, SEEK_SET) != m_lineEnd) return false;
    m_written = m_lineEnd;
    m_failed = false;
    return true;
}

// Has three outcomes: true when moved, false with taken set when the name exists, and false with
// taken clear when the move failed and Fail has recorded why.
bool COutputFile::MoveWithoutReplacing(const QByteArray& to, bool& taken) {
    taken = false;
    if (MoveFileExW(WidePath(m_temp).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        // The temporary name no longer exists; forgetting it keeps Cancel from trying to delete
        // it.
        m_temp.clear();
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return taken = true, false;
    return Fail(m_name, ErrnoOf(error));
}

COutputFile::CommitResult COutputFile::Commit() {
    if (m_fd < 0) {
        // After a failed Open its own message is kept; "not open" is for a call without one, such
        // as a second Commit.
        if (m_error.isEmpty()) m_error = m_name + QStringLiteral(": not open");
        return CommitResult::Failed;
    }
    if (m_direct) {
        const int fd = m_fd;
        m_fd = -1;
        // Standard output stays open for the rest of the process. A close error is recorded only
        // if no write failed before, so the first cause is the one reported.
        if (fd != _fileno(stdout) && _close(fd) != 0 && !m_failed) Fail(m_name, errno);
        return m_failed ? CommitResult::Failed : CommitResult::Done;
    }
    // A failed write that was not cut to whole lines never reaches the target.
    if (m_failed) {
        Cancel();
        return CommitResult::Failed;
    }
    const int fd = m_fd;
    // Cleared before closing, so that Cancel or the destructor does not close the same descriptor
    // again.
    m_fd = -1;
    // The data is flushed to disk before the move, so that the final name is not given to a file
    // whose contents are still only in memory.
    if (_commit(fd) != 0) {
        Fail(m_name, errno);
        // Closed before Cancel, since Windows does not delete a file the C library still holds
        // open.
        _close(fd);
        Cancel();
        return CommitResult::Failed;
    }
    // The move below needs the file closed for the same reason, and a close error still counts as
    // a failed output.
    if (_close(fd) != 0) {
        Fail(m_name, errno);
        Cancel();
        return CommitResult::Failed;
    }
    bool taken = false;
    uint64_t volume = 0, index = 0;
    int error = 0;
    const Kind now = KindOf(WidePath(m_target), volume, index, error);
    if (now == Kind::Missing) {
        // If someone takes the name between the look and the move, taken is set and the output
        // goes beside the target, as below.
        if (MoveWithoutReplacing(m_target, taken)) return CommitResult::Done;
    } else if (now == Kind::Regular &&
               (m_rule == Rule::Force || (m_existed && volume == m_dev && index == m_ino))) {
        // Reached under Force, or when volume and index show the target is still the file Open
        // saw.
        if (MoveFileExW(WidePath(m_temp).c_str(), WidePath(m_target).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            m_temp.clear();
            return CommitResult::Done;
        }
        Fail(m_name, ErrnoOf(GetLastError()));
    } else if (now == Kind::Failed) {
        Fail(m_name, error);
    } else {
        // Another file, a folder or a device now has the name. Force overrides only a regular
        // file, so the other two stay even then.
        taken = true;
    }
    if (!taken) {
        Cancel();
        return CommitResult::Failed;
    }
    // The name was taken meanwhile by someone else's file: it stays, the output goes beside it.
    for (int i = 1; i <= 999; ++i) {
        // For "out.txt" the names tried are "out.txt.1" to "out.txt.999".
        const QByteArray other = m_target + '.' + QByteArray::number(i);
        if (MoveWithoutReplacing(other, taken)) {
            m_keptAs = NameFromBytes(other);
            return CommitResult::KeptElsewhere;
        }
        // A real error, not a taken name: further numbers would not help.
        if (!taken) {
            Cancel();
            return CommitResult::Failed;
        }
    }
    // With all 999 names taken the output stays under its temporary name. m_temp is cleared so
    // that the destructor does not delete it.
    m_keptAs = NameFromBytes(m_temp);
    m_temp.clear();
    return CommitResult::KeptElsewhere;
}

// May be called repeatedly. It leaves m_failed and m_error alone, so a message set by Fail just
// before survives, and it closes before deleting because an open file could not be removed.
void COutputFile::Cancel() {
    if (m_fd >= 0 && m_fd != _fileno(stdout)) _close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty()) _wunlink(WidePath(m_temp).c_str());
    m_temp.clear();
}

bool NameOneFile(const QString& a, const QString& b) {
    const QString pa = QDir::cleanPath(QDir::current().absoluteFilePath(a));
    const QString pb = QDir::cleanPath(QDir::current().absoluteFilePath(b));
    // Settles it without touching the disk, so it also works for names that do not exist yet:
    // "a/../Out.txt" and "out.txt" are one.
    if (pa.compare(pb, Qt::CaseInsensitive) == 0) return true;
    // The C library's stat has no file identity on Windows (its inode is always 0): the file index has.
    uint64_t volumeA = 0, indexA = 0, volumeB = 0, indexB = 0;
    int error = 0;
    // Catches two different names for one file, such as hard links. Both must be Regular, or two
    // missing files would match with their zero identities.
    return KindOf(WidePath(NameToBytes(pa)), volumeA, indexA, error) == Kind::Regular &&
           KindOf(WidePath(NameToBytes(pb)), volumeB, indexB, error) == Kind::Regular && volumeA == volumeB &&
           indexA == indexB;
}
