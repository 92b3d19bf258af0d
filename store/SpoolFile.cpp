#include "store/SpoolFile.h"

#include "store/SpoolFileSystem.h"

namespace {
// A spool file is one result: anything much larger is not one of ours and is not read into memory.
constexpr int64_t kMaxSpoolFile = 64 * 1024 * 1024;

QString CannotBeRead(int error) {
    return QStringLiteral("cannot be read (") + spoolfs::Reason(error) + QLatin1Char(')');
}
}  // namespace

CLockedFile::~CLockedFile() {
    if (m_handle != -1) spoolfs::Close(m_handle);
}

CLockedFile::State CLockedFile::Open(const QString& path, bool exclusive) {
    int error = 0;
    const intptr_t handle = spoolfs::OpenForReading(path, error);
    if (handle == -1) return Fail(error);
    m_handle = handle;
    switch (spoolfs::LockWhole(handle, exclusive, error)) {
        case spoolfs::Lock::Held:
            break;
        case spoolfs::Lock::Busy:
            return State::Busy;
        case spoolfs::Lock::Failed:
            return Fail(error);
    }
    // Still the file of that name: not removed or moved while this process waited for its lock.
    bool same = false;
    int64_t size = 0;
    if (!spoolfs::StillNamed(handle, path, same, size, error)) return Fail(error);
    if (!same) return State::Gone;
    m_size = size;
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
        int error = 0;
        const int64_t n = spoolfs::ReadSome(m_handle, out.data() + done, size_t(out.size() - done), error);
        if (n < 0) {
            m_reason = CannotBeRead(error);
            return false;
        }
        if (n == 0) break;
        done += qsizetype(n);
    }
    out.resize(done);
    return true;
}

CLockedFile::State CLockedFile::Fail(int error) {
    if (spoolfs::IsGone(error)) return State::Gone;
    m_reason = CannotBeRead(error);
    return State::Failed;
}
