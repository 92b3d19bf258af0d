#pragma once

// The system calls a spool file needs, one implementation per platform (SpoolFileSystemUnix.cpp,
// SpoolFileSystemWindows.cpp); what they mean for a push is decided once, in SpoolFile.cpp. A handle is a
// file descriptor or a Windows HANDLE, -1 when none. An error is errno or Windows' own code, as the
// platform gives it; IsGone and Reason read it.
#include <QString>
#include <cstddef>
#include <cstdint>

namespace spoolfs {

// Opened for reading with every sharing mode the platform has (the name stays removable and renamable).
intptr_t OpenForReading(const QString& path, int& error);
void Close(intptr_t handle);  // drops the lock

enum class Lock { Held, Busy, Failed };
// The whole file, shared or exclusive, without waiting.
Lock LockWhole(intptr_t handle, bool exclusive, int& error);

// Whether the held file is still the one the path names, and its size; false with error when either
// cannot be told.
bool StillNamed(intptr_t handle, const QString& path, bool& same, int64_t& size, int& error);

// Up to size bytes; 0 at the end, -1 with error on failure.
int64_t ReadSome(intptr_t handle, char* data, size_t size, int& error);

// The name went (or is going): another push took the file.
bool IsGone(int error);
QString Reason(int error);

}  // namespace spoolfs
