#include "store/Spool.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "store/ResultStore.h"
#include "store/SpoolFile.h"

namespace {

constexpr const char* kSuffix = ".json";
constexpr const char* kReasonSuffix = ".reason";
// Written into every file keyed by the store's resolved identity; files without it are older.
constexpr const char* kKeyedBy = "identity";

// Ids are UUIDs; anything else would make a file name outside the folder.
bool SafeId(const QString& id) {
    if (id.isEmpty() || id.size() > 64) return false;
    for (QChar c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-')) return false;
    return true;
}

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The key a result for this store is filed under.
QString KeyOf(const StoreLocation& target) {
    StoreLocation resolved = target;
    QString ignored;
    // A location that cannot be resolved (a service not defined) cannot be opened either: it is filed
    // under its written form, never under another store's.
    if (!ResolveStoreIdentity(resolved, ignored)) return resolved.Display();
    return resolved.identity;
}

struct SpoolEntry {
    QString store;  // the identity it was filed under; for an older file, the store as it named it
    bool keyed = false;
    std::optional<CheckRecord> record;
    QString error;
};

SpoolEntry ParseEntry(const QByteArray& text) {
    SpoolEntry entry;
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        entry.error = QStringLiteral("is not a JSON object");
        return entry;
    }
    entry.store = doc.object().value(QStringLiteral("store")).toString();
    entry.keyed = doc.object().value(QStringLiteral("keyedBy")).toString() == QLatin1String(kKeyedBy);
    entry.record = CheckFromJson(doc.object().value(QStringLiteral("check")).toObject(), entry.error);
    return entry;
}

// Whether the entry is meant for the store of this key. An older file named its store by the written
// form, which for PostgreSQL left out the query and libpq's environment: only a file path is the same
// under both, so an older PostgreSQL entry is sent nowhere and shown as waiting.
bool MeantFor(const SpoolEntry& entry, const QString& key, const StoreLocation& target) {
    if (entry.keyed) return entry.store == key;
    return target.kind == StoreLocation::Kind::SQLite && (entry.store == target.path || entry.store == key);
}

QString ShownStore(const SpoolEntry& entry) {
    return entry.keyed ? entry.store : entry.store + QStringLiteral(" (an older spool file)");
}

bool WriteFile(const QString& path, const QByteArray& text, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = path + QStringLiteral(": cannot be written (") + file.errorString() + QLatin1Char(')');
        file.cancelWriting();
        return false;
    }
    return true;
}

QByteArray EntryText(const CheckRecord& record, const QString& key) {
    QJsonObject doc;
    doc.insert(QStringLiteral("store"), key);
    doc.insert(QStringLiteral("keyedBy"), QLatin1String(kKeyedBy));
    doc.insert(QStringLiteral("check"), CheckToJson(record));
    return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

// The one way the spool's files are read: each file of the folder, in name order, opened, locked (shared
// to count them, exclusive to send or move them) and parsed, is handed to visit(path, entry) while this
// process holds its lock, so whatever visit does with the file (remove it, set it aside) no other push
// does too. A file gone or locked by another process is passed over: it is that process's. visit returns
// false to stop.
template <class Visit>
void ForEachEntry(const QString& folder, bool exclusive, Visit visit) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        CLockedFile file;
        const CLockedFile::State state = file.Open(path, exclusive);
        if (state == CLockedFile::State::Gone || state == CLockedFile::State::Busy) continue;
        QByteArray text;
        SpoolEntry entry;
        if (state == CLockedFile::State::Failed || !file.ReadAll(text))
            entry.error = file.Reason();
        else
            entry = ParseEntry(text);
        if (!visit(path, entry)) return;
    }
}

}  // namespace

CSpool::CSpool(QString folder) : m_folder(std::move(folder)) {}

QString CSpool::DefaultFolder() { return LocalDataFolder() + QStringLiteral("/spool"); }

QString CSpool::SetAsideFolder() const { return m_folder + QStringLiteral("/set-aside"); }

bool CSpool::Add(const CheckRecord& record, const StoreLocation& target, QString& error) {
    if (!SafeId(record.id)) {
        error = QStringLiteral("the result's id is not fit for a file name");
        return false;
    }
    if (!QDir().mkpath(m_folder)) {
        error = m_folder + QStringLiteral(": the spool folder cannot be made");
        return false;
    }
    return WriteFile(m_folder + QLatin1Char('/') + record.id + QLatin1String(kSuffix),
                     EntryText(record, KeyOf(target)), error);
}

bool CSpool::AddSetAside(const CheckRecord& record, const StoreLocation& target, const QString& reason,
                         QString& error) {
    if (!SafeId(record.id)) {
        error = QStringLiteral("the result's id is not fit for a file name");
        return false;
    }
    const QString folder = SetAsideFolder();
    if (!QDir().mkpath(folder)) {
        error = folder + QStringLiteral(": the folder cannot be made");
        return false;
    }
    const QString base = folder + QLatin1Char('/') + record.id;
    return WriteFile(base + QLatin1String(kReasonSuffix), reason.toUtf8() + '\n', error) &&
           WriteFile(base + QLatin1String(kSuffix), EntryText(record, KeyOf(target)), error);
}

QStringList CSpool::Pending(const StoreLocation& target) const {
    QStringList ids;
    const QString key = KeyOf(target);
    ForEachEntry(m_folder, false, [&](const QString&, const SpoolEntry& entry) {
        if (entry.record && MeantFor(entry, key, target)) ids << entry.record->id;
        return true;
    });
    return ids;
}

QStringList CSpool::SetAside(const StoreLocation& target) const {
    QStringList ids;
    const QString key = KeyOf(target);
    ForEachEntry(SetAsideFolder(), false, [&](const QString&, const SpoolEntry& entry) {
        if (entry.record && MeantFor(entry, key, target)) ids << entry.record->id;
        return true;
    });
    return ids;
}

CSpool::PushOutcome CSpool::Push(CResultStore& store) {
    PushOutcome outcome;
    const StoreLocation& target = store.Location();
    const QString key = KeyOf(target);
    const auto note = [&outcome](const QString& text) {
        if (outcome.error.isEmpty()) outcome.error = text;
    };
    // Each file's lock is held until it is removed or set aside: another push passes it over meanwhile.
    ForEachEntry(m_folder, true, [&](const QString& path, const SpoolEntry& entry) {
        if (!entry.record) {
            ++outcome.unreadable;
            note(path + QStringLiteral(": ") + entry.error);
            return true;
        }
        if (!MeantFor(entry, key, target)) {
            ++outcome.otherStores[ShownStore(entry)];
            return true;
        }
        bool inserted = false;
        QString error;
        CResultStore::PutFailure failure = CResultStore::PutFailure::Unavailable;
        if (!store.Put(*entry.record, inserted, error, &failure)) {
            if (failure == CResultStore::PutFailure::Unavailable) {
                outcome.ok = false;
                outcome.error = error;
                return false;
            }
            // Refused for what it holds: aside with the reason, and on to the next.
            const QString base = SetAsideFolder() + QLatin1Char('/') + entry.record->id;
            QString writeError;
            if (QDir().mkpath(SetAsideFolder()) &&
                WriteFile(base + QLatin1String(kReasonSuffix), error.toUtf8() + '\n', writeError) &&
                ::rename(QFile::encodeName(path).constData(),
                         QFile::encodeName(base + QLatin1String(kSuffix)).constData()) == 0) {
                ++outcome.setAside;
                note(base + QLatin1String(kSuffix) + QStringLiteral(": ") + error);
            } else {
                QFile::remove(base + QLatin1String(kReasonSuffix));
                ++outcome.unremoved;
                note(path + QStringLiteral(": refused by the store and cannot be set aside: ") + error);
            }
            return true;
        }
        ++(inserted ? outcome.sent : outcome.already);
        // The store has it now; a file that cannot be removed is sent again next time, and kept once.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            ++outcome.unremoved;
            note(path + QStringLiteral(": stored, but cannot be removed (") + SystemReason(errno) +
                 QLatin1Char(')'));
        }
        return true;
    });
    return outcome;
}

bool CSpool::RetrySetAside(const StoreLocation& target, int& moved, QString& error) {
    moved = 0;
    const QString key = KeyOf(target);
    bool ok = true;
    ForEachEntry(SetAsideFolder(), true, [&](const QString& path, const SpoolEntry& entry) {
        if (!entry.record || !MeantFor(entry, key, target)) return true;
        const QString to = m_folder + QLatin1Char('/') + QFileInfo(path).fileName();
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(to).constData()) != 0) {
            error = path + QStringLiteral(": cannot be moved back into the spool (") + SystemReason(errno) +
                    QLatin1Char(')');
            ok = false;
            return false;
        }
        QFile::remove(SetAsideFolder() + QLatin1Char('/') + entry.record->id + QLatin1String(kReasonSuffix));
        ++moved;
        return true;
    });
    return ok;
}

KeepOutcome KeepResult(const CheckRecord& record, const StoreLocation& location, CSpool& spool,
                       QString& note) {
    note.clear();
    QString error;
    CResultStore::PutFailure failure = CResultStore::PutFailure::Unavailable;
    {
        CResultStore store(location);
        if (store.Open(error)) {
            const CSpool::PushOutcome pushed = spool.Push(store);
            bool inserted = false;
            if (pushed.ok && store.Put(record, inserted, error, &failure)) {
                QStringList parts;
                if (pushed.sent > 0)
                    parts << QStringLiteral("%1 spooled results sent to %2")
                                 .arg(pushed.sent)
                                 .arg(store.Location().Display());
                if (pushed.setAside > 0)
                    parts << QStringLiteral("%1 spooled results set aside (%2), the first: %3")
                                 .arg(pushed.setAside)
                                 .arg(spool.SetAsideFolder(), pushed.error);
                note = parts.join(QStringLiteral("; "));
                return KeepOutcome::Stored;
            }
            if (!pushed.ok) error = pushed.error;
        }
    }
    QString spoolError;
    if (failure == CResultStore::PutFailure::Refused) {
        if (spool.AddSetAside(record, location, error, spoolError)) {
            note = QStringLiteral("the result was set aside (%1): %2").arg(spool.SetAsideFolder(), error);
            return KeepOutcome::SetAside;
        }
    } else if (spool.Add(record, location, spoolError)) {
        note = QStringLiteral("the result waits in the spool (%1): %2").arg(spool.Folder(), error);
        return KeepOutcome::Spooled;
    }
    note = QStringLiteral("the result was not kept: %1; %2").arg(error, spoolError);
    return KeepOutcome::Lost;
}
