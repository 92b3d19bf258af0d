// CLockedFile on Windows: the file opened with every sharing mode (so another push may still remove or
// rename it, as on Unix) and locked whole by LockFileEx, which fails at once when another process holds it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

#include "store/SpoolFile.h"

namespace {
// A spool file is one result: anything much larger is not one of ours and is not read into memory.
constexpr int64_t kMaxSpoolFile = 64 * 1024 * 1024;

QString SystemReason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString reason =
        n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return reason;
}

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}  // namespace

CLockedFile::~CLockedFile() {
    if (m_handle != -1) CloseHandle(Handle(m_handle));  // drops the lock
}

CLockedFile::State CLockedFile::Open(const QString& path, bool exclusive) {
    const std::wstring name = path.toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(int(GetLastError()));
    m_handle = reinterpret_cast<intptr_t>(h);
    OVERLAPPED whole{};
    const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD error = GetLastError();
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? State::Busy : Fail(int(error));
    }
    // Still the file of that name: not removed or moved while this process waited for its lock.
    HANDLE named =
        CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return Fail(int(GetLastError()));
    const bool same = SameFile(h, named);
    CloseHandle(named);
    if (!same) return State::Gone;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return Fail(int(GetLastError()));
    m_size = size.QuadPart;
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
        DWORD n = 0;
        const DWORD want = DWORD(std::min<qsizetype>(out.size() - done, std::numeric_limits<DWORD>::max()));
        if (!ReadFile(Handle(m_handle), out.data() + done, want, &n, nullptr)) {
            m_reason = QStringLiteral("cannot be read (") + SystemReason(GetLastError()) + QLatin1Char(')');
            return false;
        }
        if (n == 0) break;
        done += n;
    }
    out.resize(done);
    return true;
}

CLockedFile::State CLockedFile::Fail(int error) {
    // A name gone, or one another process is removing (pending delete), is a file another push took.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED)
        return State::Gone;
    m_reason = QStringLiteral("cannot be read (") + SystemReason(DWORD(error)) + QLatin1Char(')');
    return State::Failed;
}
