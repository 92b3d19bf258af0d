#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "formats/ByteNames.h"

// One output file, written the way a careful Unix tool writes it:
// - a regular file, or a name that does not exist yet, is written under a temporary name in its folder
//   and moved into place only by Commit, atomically: nothing half-written is ever seen under the name.
//   A replaced file's owner, group and permission bits are kept. The temporary file is 0600 from its
//   creation and is given the final owner and mode just before the move (a failure of either is an
//   error), so a private output is never readable by others under its temporary name;
// - a FIFO, a character device (a terminal, /dev/null) and "-" (standard output) are written into
//   directly and never replaced;
// - a folder, a block device or a socket is refused.
// Commit never replaces a file that appeared (or was replaced) after Open unless the rule is Force: the
// output is then kept under a name of its own (NAME.1, NAME.2, …) and Commit says which.
class COutputFile {
  public:
    enum class Rule {
        ReplaceExisting,  // a regular file present at Open is replaced
        KeepExisting,     // a regular file present at Open refuses the output (OpenResult::Exists)
        Force,            // whatever regular file holds the name at Commit is replaced
    };
    enum class OpenResult { Ok, Exists, Failed };
    enum class CommitResult { Done, KeptElsewhere, Failed };

    COutputFile() = default;
    ~COutputFile();  // an output not committed is cancelled
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // name as NameFromBytes made it; "-" is standard output. A FIFO is opened as a shell's redirection
    // opens it: the call waits for a reader. On failure Error() holds one line naming the file.
    OpenResult Open(const QString& name, Rule rule);
    // Any thread (one at a time). Writes all of data or fails; after a failure every write fails.
    bool Write(const char* data, size_t size);
    bool Write(const QByteArray& data) { return Write(data.constData(), size_t(data.size())); }
    // Cuts what was written back to its last whole line ('\n'), e.g. after a write that failed half-way.
    // Only a temporary file can be cut; true when the output now ends with a whole line.
    bool CutToWholeLines();
    // Moves the output into place (or, when written directly, closes it).
    CommitResult Commit();
    // Removes the temporary file; a file written directly is closed and kept as it is.
    void Cancel();

    // The one-line reason of the last failure: "NAME: system's reason".
    const QString& Error() const { return m_error; }
    // The system's reason alone ("No space left on device").
    const QString& Reason() const { return m_reason; }
    // Where the output was kept when the name was taken (KeptElsewhere).
    const QString& KeptAs() const { return m_keptAs; }
    bool WritesDirectly() const { return m_direct; }
    const QString& Name() const { return m_name; }

  private:
    bool Fail(const QString& what, int error);
    bool MoveWithoutReplacing(const QByteArray& to, bool& taken);

    QString m_name;
    QByteArray m_target;  // the file the name leads to (a symbolic link is followed)
    QByteArray m_temp;    // empty when written directly
    Rule m_rule = Rule::ReplaceExisting;
    int m_fd = -1;
    bool m_direct = false;
    bool m_existed = false;
    uint32_t m_owner = 0;  // a replaced file's owner, group and mode; a new file's mode as the umask makes it
    uint32_t m_group = 0;  // (all unused on Windows)
    uint32_t m_mode = 0;
    uint64_t m_dev = 0;  // the file replaced: device and inode (Windows: volume serial and file index)
    uint64_t m_ino = 0;
    bool m_failed = false;
    int64_t m_written = 0;
    int64_t m_lineEnd = 0;
    QString m_error;
    QString m_reason;
    QString m_keptAs;
};

// Whether two output names lead to one file: the same path (absolute, cleaned; Windows' names ignore case),
// or, both there, the same file reached through a link. Two outputs given one file would keep only the one
// written last.
bool NameOneFile(const QString& a, const QString& b);
