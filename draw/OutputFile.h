#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// File names as the command line gives them: bytes. A name that is not UTF-8 is carried in a QString
// with each byte that UTF-8 cannot decode as the lone surrogate U+DC80 + byte, so it is opened and written
// back byte for byte (Qt's own conversion would replace such a byte with U+FFFD and open another file).
QString NameFromBytes(const QByteArray& bytes);
// The bytes of a name made by NameFromBytes; for any other text the same as its UTF-8.
QByteArray NameToBytes(const QString& name);
// Text fit for one line on a terminal: a byte that is not UTF-8 and a control character are shown as
// \xNN, so a message naming a file stays one line and says which bytes the name has.
QString Printable(const QString& text);

// One output file, written the way a careful Unix tool writes it:
// - a regular file, or a name that does not exist yet, is written under a temporary name in its folder
//   and moved into place only by Commit, atomically: nothing half-written is ever seen under the name.
//   A replaced file's owner, group and permission bits are kept;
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
    uint64_t m_dev = 0;  // the file replaced: device and inode (Windows: volume serial and file index)
    uint64_t m_ino = 0;
    bool m_failed = false;
    off_t m_written = 0;
    off_t m_lineEnd = 0;
    QString m_error;
    QString m_reason;
    QString m_keptAs;
};
