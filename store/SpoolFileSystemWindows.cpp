// The spool file's Windows calls: the file opened with every sharing mode (so another push may still remove
// or rename it, as on Unix) and locked whole by LockFileEx, which fails at once when another process holds
// it; the volume serial and file index for the file's identity.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

#include "store/SpoolFileSystem.h"

namespace spoolfs {
namespace {

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

intptr_t OpenForReading(const QString& path, int& error) {
    HANDLE h = CreateFileW(path.toStdWString().c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = int(GetLastError());
        return -1;
    }
    return reinterpret_cast<intptr_t>(h);
}

void Close(intptr_t handle) { CloseHandle(Handle(handle)); }

Lock LockWhole(intptr_t handle, bool exclusive, int& error) {
    OVERLAPPED whole{};
    const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(Handle(handle), flags, 0, MAXDWORD, MAXDWORD, &whole)) return Lock::Held;
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Lock::Busy;
    error = int(code);
    return Lock::Failed;
}

bool StillNamed(intptr_t handle, const QString& path, bool& same, int64_t& size, int& error) {
    HANDLE named = CreateFileW(path.toStdWString().c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        error = int(GetLastError());
        return false;
    }
    same = SameFile(Handle(handle), named);
    CloseHandle(named);
    if (!same) return true;
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx(Handle(handle), &bytes)) {
        error = int(GetLastError());
        return false;
    }
    size = bytes.QuadPart;
    return true;
}

int64_t ReadSome(intptr_t handle, char* data, size_t size, int& error) {
    DWORD n = 0;
    const DWORD want = DWORD(std::min<size_t>(size, std::numeric_limits<DWORD>::max()));
    if (!ReadFile(Handle(handle), data, want, &n, nullptr)) {
        error = int(GetLastError());
        return -1;
    }
    return n;
}

// A name gone, or one another process is removing (pending delete), is a file another push took.
bool IsGone(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED;
}

QString Reason(int error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString reason =
        n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(DWORD(error));
    LocalFree(text);
    return reason;
}

}  // namespace spoolfs
