/*
 * Writes an output through a descriptor that leads either straight to its destination or to a
 * temporary file beside the target. The order of calls is Open, any number of Write, perhaps
 * CutToWholeLines, then Commit or Cancel. An m_fd of 0 or more means an open output, and a
 * non-empty m_temp means a temporary file this object still has to move or remove. The first
 * failed write sets m_failed, which blocks further writes and makes Commit fail unless a cut
 * clears it.
 */
#include "formats/OutputFile.h"

#include <QDir>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>

#include "formats/OutputFileSystem.h"

COutputFile::~COutputFile() { Cancel(); }

// Returns false in every case, so a bool method can record the error and return in one statement.
bool COutputFile::Fail(const QString& what, int error) {
    m_failed = true;
    m_reason = outputfs::Reason(error);
    m_error = what + QStringLiteral(": ") + m_reason;
    return false;
}

COutputFile::OpenResult COutputFile::Open(const QString& name, Rule rule) {
    // Drops an output still open from an earlier Open, so one object can serve several files in
    // turn.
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
        // Text still in stdio's buffer goes out first; otherwise it would appear after bytes
        // written straight to the descriptor.
        std::fflush(stdout);
        m_fd = outputfs::StandardOutput();
        m_direct = true;
        return OpenResult::Ok;
    }
    const QByteArray path = NameToBytes(name);
    m_target = path;
    int error = 0;
    const outputfs::Found found = outputfs::Look(path, error);
    switch (found.kind) {
        case outputfs::Kind::Folder:
            m_error = name + QStringLiteral(": is a folder");
            return OpenResult::Failed;
        case outputfs::Kind::Direct:
            // Written into as a shell's ">" would: replacing /dev/null or someone's pipe is never ours.
            m_fd = outputfs::OpenExisting(path, error);
            if (m_fd < 0) return Fail(name, error), OpenResult::Failed;
            m_direct = true;
            return OpenResult::Ok;
        case outputfs::Kind::Other:
            m_error = name + QStringLiteral(": is not a regular file, FIFO or character device");
            return OpenResult::Failed;
        case outputfs::Kind::LinkToNothing:
            m_error = name + QStringLiteral(": is a symbolic link to nothing");
            return OpenResult::Failed;
        case outputfs::Kind::Failed:
            return Fail(name, error), OpenResult::Failed;
        case outputfs::Kind::Regular:
            // The rule is consulted for regular files alone: a FIFO or a device is opened under
            // KeepExisting too.
            if (rule == Rule::KeepExisting) {
                m_error = name + QStringLiteral(": already exists");
                return OpenResult::Exists;
            }
            m_existed = true;
            // Device and index identify the file seen now; Commit compares them to tell whether
            // the name still leads to it.
            m_dev = found.device;
            m_ino = found.index;
            // A symbolic link stays: the file it leads to is the one replaced.
            if (!outputfs::FollowLinks(path, m_target, error)) return Fail(name, error), OpenResult::Failed;
            break;
        case outputfs::Kind::Missing:
            break;
    }

    // The temporary file beside the target, so that the final move is a rename within one file system.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Makes names such as "out.txt.a8Kx2Q" and tries another only when the name is taken. Other
    // errors would likely repeat, so they end Open at once; a hundred taken names end it too.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        QByteArray temp = m_target + '.';
        for (int i = 0; i < 6; ++i) temp += kLetters[QRandomGenerator::global()->bounded(62)];
        // Private from its first byte: the final owner and mode are given just before it is moved into
        // place, so no one reads a private output through its temporary name.
        m_fd = outputfs::CreatePrivate(temp, error);
        if (m_fd >= 0)
            m_temp = temp;
        else if (error != EEXIST)
            return Fail(name, error), OpenResult::Failed;
    }
    if (m_fd < 0) return Fail(name, EEXIST), OpenResult::Failed;
    if (m_existed) {
        m_owner = found.owner;
        m_group = found.group;
        m_mode = found.mode;
    } else {
        m_mode = outputfs::NewFileMode();
    }
    return OpenResult::Ok;
}

bool COutputFile::Write(const char* data, size_t size) {
    if (m_failed || m_fd < 0) return false;
    while (size > 0) {
        int error = 0;
        const int64_t n = outputfs::WriteSome(m_fd, data, size, error);
        if (n < 0) return Fail(m_name, error);
        // Looks backwards for the last line end in the piece just written. With m_written at 10
        // and "ab\ncd" written, i stops at 2, m_lineEnd becomes 13 and m_written 15. Both are
        // updated piece by piece, so they stay right when a later piece fails.
        for (int64_t i = n - 1; i >= 0; --i) {
            if (data[i] == '\n') {
                m_lineEnd = m_written + i + 1;
                break;
            }
        }
        m_written += n;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool COutputFile::CutToWholeLines() {
    if (m_fd < 0) return false;
    // What went to a pipe or terminal cannot be taken back, so this only tells whether it happens
    // to end with a whole line.
    if (m_temp.isEmpty()) return m_written == m_lineEnd;
    if (!outputfs::Truncate(m_fd, m_lineEnd)) return false;
    m_written = m_lineEnd;
    // Lets Commit put the shortened output in place after a failed write. The error texts stay, so
    // the caller can still report why it was cut.
    m_failed = false;
    return true;
}

bool COutputFile::MoveWithoutReplacing(const QByteArray& to, bool& taken) {
    // taken separates the two false results: true means the name is occupied and no error is
    // recorded, false means the move failed and Fail has set the error.
    taken = false;
    int error = 0;
    switch (outputfs::MoveWithoutReplacing(m_temp, to, error)) {
        case outputfs::Move::Done:
            // The file now belongs to its final name; a temporary name left here would make Cancel
            // try to remove it.
            m_temp.clear();
            return true;
        case outputfs::Move::Taken:
            taken = true;
            return false;
        case outputfs::Move::Failed:
            break;
    }
    return Fail(m_name, error);
}

COutputFile::CommitResult COutputFile::Commit() {
    if (m_fd < 0) {
        // Keeps the message of an Open that failed, which says more than "not open".
        if (m_error.isEmpty()) m_error = m_name + QStringLiteral(": not open");
        return CommitResult::Failed;
    }
    int error = 0;
    if (m_direct) {
        const int fd = m_fd;
        // Cleared before closing, so the destructor cannot close the descriptor a second time.
        // Standard output stays open for the rest of the program, and a close error does not
        // displace an earlier write error.
        m_fd = -1;
        if (!outputfs::IsStandardOutput(fd) && (error = outputfs::Close(fd)) != 0 && !m_failed)
            Fail(m_name, error);
        return m_failed ? CommitResult::Failed : CommitResult::Done;
    }
    if (m_failed) {
        Cancel();
        return CommitResult::Failed;
    }
    const int fd = m_fd;
    // From here each path closes fd itself, and Cancel is left with just the temporary file to
    // remove.
    m_fd = -1;
    // The replacement belongs to whoever owned the file it replaces, private until just now.
    const char* what = "";
    if ((error = outputfs::GiveOwnerAndMode(fd, m_existed, m_owner, m_group, m_mode, what)) != 0) {
        Fail(m_name + QLatin1String(what), error);
        outputfs::Close(fd);
        Cancel();
        return CommitResult::Failed;
    }
    // Synced and closed before the move, so an error the system reports late still finds the old
    // file in place under its name.
    if ((error = outputfs::Sync(fd)) != 0) {
        Fail(m_name, error);
        outputfs::Close(fd);
        Cancel();
        return CommitResult::Failed;
    }
    if ((error = outputfs::Close(fd)) != 0) {
        Fail(m_name, error);
        Cancel();
        return CommitResult::Failed;
    }
    bool taken = false;
    // The target may have changed since Open. A missing name is filled without replacing, as a
    // file may still appear between this look and the move. An existing regular file is replaced
    // under Force or when it is the one seen at Open. Anything else, such as a folder, counts as
    // taken even under Force.
    const outputfs::Found now = outputfs::LookAgain(m_target, error);
    if (now.kind == outputfs::Kind::Missing) {
        if (MoveWithoutReplacing(m_target, taken)) return CommitResult::Done;
    } else if (now.kind == outputfs::Kind::Regular &&
               (m_rule == Rule::Force || (m_existed && now.device == m_dev && now.index == m_ino))) {
        if ((error = outputfs::Replace(m_temp, m_target)) == 0) {
            m_temp.clear();
            return CommitResult::Done;
        }
        Fail(m_name, error);
    } else if (now.kind == outputfs::Kind::Failed) {
        Fail(m_name, error);
    } else {
        taken = true;
    }
    if (!taken) {
        Cancel();
        return CommitResult::Failed;
    }
    // The name was taken meanwhile by someone else's file: it stays, the output goes beside it.
    for (int i = 1; i <= 999; ++i) {
        const QByteArray other = m_target + '.' + QByteArray::number(i);
        if (MoveWithoutReplacing(other, taken)) {
            m_keptAs = NameFromBytes(other);
            return CommitResult::KeptElsewhere;
        }
        // An error other than a taken name ends the search, since Fail has already recorded it.
        if (!taken) {
            Cancel();
            return CommitResult::Failed;
        }
    }
    // With all 999 names taken the output stays under its temporary name; clearing m_temp keeps
    // Cancel from deleting it.
    m_keptAs = NameFromBytes(m_temp);
    m_temp.clear();
    return CommitResult::KeptElsewhere;
}

// Can be called repeatedly, as each step is skipped once done. The error texts are left alone, so
// Commit can cancel and still report its reason.
void COutputFile::Cancel() {
    if (m_fd >= 0 && !outputfs::IsStandardOutput(m_fd)) outputfs::Close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty()) outputfs::Remove(m_temp);
    m_temp.clear();
}

// Relative names are resolved against the current folder at the time of the call. Comparing paths
// first covers outputs that do not exist yet: "out.txt" and "sub/../out.txt" clean to the same
// path.
bool NameOneFile(const QString& a, const QString& b) {
    const QString pa = QDir::cleanPath(QDir::current().absoluteFilePath(a));
    const QString pb = QDir::cleanPath(QDir::current().absoluteFilePath(b));
    return outputfs::SameName(pa, pb) || outputfs::SameFile(NameToBytes(pa), NameToBytes(pb));
}
