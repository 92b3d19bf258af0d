#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// One spool file, opened and locked by this process (SpoolFileSystemUnix.cpp: flock;
// SpoolFileSystemWindows.cpp: LockFileEx). Closing it drops the lock. While it is held the file can still be
// removed or renamed, so a push removes or sets aside the file it holds.
class CLockedFile {
  public:
    enum class State { Ok, Gone, Busy, Failed };
    CLockedFile() = default;
    CLockedFile(const CLockedFile&) = delete;
    CLockedFile& operator=(const CLockedFile&) = delete;
    ~CLockedFile();

    // exclusive: for sending (one push at a time); shared: for counting. Gone: the file went (another
    // push sent or set it aside) between the folder's listing and the lock; Busy: another push has it.
    State Open(const QString& path, bool exclusive);
    // The whole file; false with Reason() when it cannot be read or is larger than any result.
    bool ReadAll(QByteArray& out);
    const QString& Reason() const { return m_reason; }

  private:
    State Fail(int error);

    intptr_t m_handle = -1;  // a file descriptor; on Windows a HANDLE
    int64_t m_size = 0;
    QString m_reason;
};
