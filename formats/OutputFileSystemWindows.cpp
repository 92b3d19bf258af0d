// The output file's Windows calls. Windows has no FIFOs, owners or permission bits to keep; a device ("CON",
// "NUL") is written into directly; the final move is MoveFileExW's.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/ByteNames.h"
#include "formats/OutputFileSystem.h"

namespace outputfs {
namespace {

// Each path handed to a Windows call in this file goes through here, so the bytes must be those
// NameToBytes makes.
std::wstring WidePath(const QByteArray& bytes) { return NameFromBytes(bytes).toStdWString(); }

// Windows' own error codes as the C library's errno values, for one kind of message on every platform.
int ErrnoOf(DWORD error) {
    // Codes not listed end as EIO, so a rarer failure reads as a plain input/output error. A file
    // held open by another process (sharing or lock violation) reads as EACCES, like a refused
    // permission.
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

// What a name is (a link is followed), and a regular file's identity (volume serial, file index).
Found KindOf(const QByteArray& path, int& error) {
    Found found;
    // Access 0 asks for attributes only, so a file another process holds open can still be looked
    // at. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it a folder
    // would come out as Failed.
    HANDLE h = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return found;
        error = ErrnoOf(e);
        found.kind = Kind::Failed;
        return found;
    }
    found.kind = Kind::Regular;
    BY_HANDLE_FILE_INFORMATION info{};
    // Asked first, as only a disk handle has the attributes and file index read below; a console
    // or NUL is done here.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        found.kind = Kind::Direct;
    } else if (!GetFileInformationByHandle(h, &info)) {
        error = ErrnoOf(GetLastError());
        found.kind = Kind::Failed;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        found.kind = Kind::Folder;
    } else {
        found.device = info.dwVolumeSerialNumber;
        // The cast comes before the shift because a DWORD has 32 bits: high 1 and low 2 give
        // 0x100000002.
        found.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
    return found;
}

}  // namespace

Found Look(const QByteArray& path, int& error) { return KindOf(path, error); }

// The same look as at Open, links followed, so device and index compare directly with the earlier
// ones.
Found LookAgain(const QByteArray& path, int& error) { return KindOf(path, error); }

// No link is resolved: target is the path as given, and since nothing can fail, error is left
// alone.
bool FollowLinks(const QByteArray& path, QByteArray& target, int&) {
    target = path;
    return true;
}

int StandardOutput() {
    const int fd = _fileno(stdout);
    // In text mode the C library would write each "\n" as "\r\n" and change the output. The
    // setting stays on the descriptor afterwards.
    _setmode(fd, _O_BINARY);
    return fd;
}

bool IsStandardOutput(int fd) { return fd == _fileno(stdout); }

int OpenExisting(const QByteArray& path, int& error) {
    // Without _O_CREAT a name that has gone meanwhile fails with ENOENT instead of becoming a new
    // file.
    const int fd = _wopen(WidePath(path).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) error = errno;
    return fd;
}

// _O_EXCL makes the check and the creation one step, so an existing file is never opened here.
// _S_IWRITE keeps the new file from being marked read-only.
int CreatePrivate(const QByteArray& path, int& error) {
    const int fd =
        _wopen(WidePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) error = errno;
    return fd;
}

// GiveOwnerAndMode below ignores its mode, so 0 has no effect there.
uint32_t NewFileMode() { return 0; }

int GiveOwnerAndMode(int, bool, uint32_t, uint32_t, uint32_t, const char*&) { return 0; }

int64_t WriteSome(int fd, const char* data, size_t size, int& error) {
    // _write returns an int, so a request is held to 1 GiB: of 3 GiB at most the first is written,
    // and the caller has to come back for the rest.
    const unsigned chunk = unsigned(std::min<size_t>(size, 1u << 30));
    const int n = _write(fd, data, chunk);
    if (n < 0) error = errno;
    return n;
}

bool Truncate(int fd, int64_t size) {
    // _chsize_s leaves the file position where it was; without the seek the next write would start
    // past the new end and leave a gap.
    return _chsize_s(fd, size) == 0 && _lseeki64(fd, size, SEEK_SET) == size;
}

int Sync(int fd) { return _commit(fd) == 0 ? 0 : errno; }

int Close(int fd) { return _close(fd) == 0 ? 0 : errno; }

Move MoveWithoutReplacing(const QByteArray& from, const QByteArray& to, int& error) {
    // Without MOVEFILE_REPLACE_EXISTING the call itself refuses a taken name, so no separate check
    // is needed before it.
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return Move::Done;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Move::Taken;
    error = ErrnoOf(code);
    return Move::Failed;
}

int Replace(const QByteArray& from, const QByteArray& to) {
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return ErrnoOf(GetLastError());
}

void Remove(const QByteArray& path) { _wunlink(WidePath(path).c_str()); }

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool SameFile(const QByteArray& a, const QByteArray& b) {
    // The C library's stat has no file identity on Windows (its inode is always 0): the file index has.
    int error = 0;
    const Found fa = KindOf(a, error);
    const Found fb = KindOf(b, error);
    // Both must be Regular: two missing names would otherwise match, their device and index both
    // being 0.
    return fa.kind == Kind::Regular && fb.kind == Kind::Regular && fa.device == fb.device &&
           fa.index == fb.index;
}

QString Reason(int error) {
    char buffer[256];
    if (strerror_s(buffer, sizeof buffer, error) != 0) return QStringLiteral("error %1").arg(error);
    return QString::fromLocal8Bit(buffer);
}

}  // namespace outputfs
