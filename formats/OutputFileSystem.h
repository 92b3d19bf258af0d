#pragma once

// The system calls an output file needs, one implementation per platform (OutputFileSystemUnix.cpp,
// OutputFileSystemWindows.cpp); what may be replaced, how the temporary file is named and when a failure is
// reported are decided once, in OutputFile.cpp. Paths are bytes as NameToBytes makes them; an error is an
// errno value (Windows' own codes are mapped to the nearest one) so that every platform words it alike.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace outputfs {

enum class Kind {
    Missing,  // nothing by that name
    Regular,  // a regular file (a symbolic link to one is followed)
    Folder,   // a folder: refused
    Direct,   // written into, never replaced: a FIFO or a character device (Windows: any device)
    Other,    // anything else (a block device, a socket)
    LinkToNothing,
    Failed,  // cannot be told: error says why
};

// What a file was at Open, and what its replacement is given before it is moved into place (owner, group
// and permission bits; nothing on Windows).
struct Found {
    Kind kind = Kind::Missing;
    // A regular file's identity: device and inode; Windows: volume serial and file index.
    uint64_t device = 0;
    uint64_t index = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    uint32_t mode = 0;
};

// The name as Open sees it.
Found Look(const QByteArray& path, int& error);
// The name as Commit sees it, just before the move: Missing, Regular with its identity, Failed or Other.
Found LookAgain(const QByteArray& path, int& error);
// The file a symbolic link leads to; the path itself when it is none.
bool FollowLinks(const QByteArray& path, QByteArray& target, int& error);

// Standard output, set to write bytes as they are.
int StandardOutput();
bool IsStandardOutput(int fd);
// An existing file or device, opened for writing as a shell's ">" would; -1 with error.
int OpenExisting(const QByteArray& path, int& error);
// A new file readable and writable by its maker only; -1 with error (EEXIST when the name is taken).
int CreatePrivate(const QByteArray& path, int& error);
// The mode a new file gets from the process's settings (Unix: 0666 less the umask).
uint32_t NewFileMode();
// Gives the temporary file the owner and group of the file it replaces (when it replaces one) and the mode;
// 0, or an error with what could not be given (": its group cannot be kept").
int GiveOwnerAndMode(int fd, bool replaces, uint32_t owner, uint32_t group, uint32_t mode, const char*& what);

// Writes some of data: the count written, or -1 with error.
int64_t WriteSome(int fd, const char* data, size_t size, int& error);
// Cuts the file to size bytes and writes on from there.
bool Truncate(int fd, int64_t size);
int Sync(int fd);   // 0 or an error
int Close(int fd);  // 0 or an error

enum class Move { Done, Taken, Failed };
// Moves from to a name not taken (to stays as it is when it is); the move is atomic.
Move MoveWithoutReplacing(const QByteArray& from, const QByteArray& to, int& error);
// Moves from over to, replacing it atomically; 0 or an error.
int Replace(const QByteArray& from, const QByteArray& to);
void Remove(const QByteArray& path);

// Whether two absolute, cleaned paths are one name (Windows' names ignore case).
bool SameName(const QString& a, const QString& b);
// Whether both paths lead to one file.
bool SameFile(const QByteArray& a, const QByteArray& b);

QString Reason(int error);

}  // namespace outputfs
