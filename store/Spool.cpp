#include "store/Spool.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include "store/ResultStore.h"

namespace {

constexpr const char* kSuffix = ".json";
// A spool file is one result: anything much larger is not one of ours and is not read into memory.
constexpr qint64 kMaxSpoolFile = 64 * 1024 * 1024;

// Ids are UUIDs; anything else would make a file name outside the folder.
bool SafeId(const QString& id) {
    if (id.isEmpty() || id.size() > 64) return false;
    for (QChar c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-')) return false;
    return true;
}

struct SpoolEntry {
    QString store;
    std::optional<CheckRecord> record;
    QString error;
};

SpoolEntry ReadEntry(const QString& path) {
    SpoolEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSpoolFile) {
        entry.error = QStringLiteral("cannot be read");
        return entry;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        entry.error = QStringLiteral("is not a JSON object");
        return entry;
    }
    entry.store = doc.object().value(QStringLiteral("store")).toString();
    entry.record = CheckFromJson(doc.object().value(QStringLiteral("check")).toObject(), entry.error);
    return entry;
}

}  // namespace

CSpool::CSpool(QString folder) : m_folder(std::move(folder)) {}

QString CSpool::DefaultFolder() { return LocalDataFolder() + QStringLiteral("/spool"); }

bool CSpool::Add(const CheckRecord& record, const StoreLocation& target, QString& error) {
    if (!SafeId(record.id)) {
        error = QStringLiteral("the result's id is not fit for a file name");
        return false;
    }
    if (!QDir().mkpath(m_folder)) {
        error = m_folder + QStringLiteral(": the spool folder cannot be made");
        return false;
    }
    QJsonObject doc;
    doc.insert(QStringLiteral("store"), target.Display());
    doc.insert(QStringLiteral("check"), CheckToJson(record));
    const QByteArray text = QJsonDocument(doc).toJson(QJsonDocument::Indented);
    QSaveFile file(m_folder + QLatin1Char('/') + record.id + QLatin1String(kSuffix));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error =
            file.fileName() + QStringLiteral(": cannot be written (") + file.errorString() + QLatin1Char(')');
        file.cancelWriting();
        return false;
    }
    return true;
}

QStringList CSpool::Pending(const StoreLocation& target) const {
    QStringList ids;
    const QDir dir(m_folder);
    const QString key = target.Display();
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const SpoolEntry entry = ReadEntry(dir.filePath(name));
        if (entry.record && entry.store == key) ids << entry.record->id;
    }
    return ids;
}

CSpool::PushOutcome CSpool::Push(CResultStore& store) {
    PushOutcome outcome;
    const QDir dir(m_folder);
    const QString key = store.Location().Display();
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const SpoolEntry entry = ReadEntry(path);
        if (!entry.record) {
            ++outcome.unreadable;
            if (outcome.error.isEmpty()) outcome.error = path + QStringLiteral(": ") + entry.error;
            continue;
        }
        if (entry.store != key) continue;
        bool inserted = false;
        QString error;
        if (!store.Put(*entry.record, inserted, error)) {
            outcome.ok = false;
            outcome.error = error;
            return outcome;
        }
        ++(inserted ? outcome.sent : outcome.already);
        // The store has it now; a file that cannot be removed is sent again next time, and kept once.
        QFile::remove(path);
    }
    return outcome;
}

KeepOutcome KeepResult(const CheckRecord& record, const StoreLocation& location, CSpool& spool,
                       QString& note) {
    note.clear();
    QString error;
    {
        CResultStore store(location);
        if (store.Open(error)) {
            const CSpool::PushOutcome pushed = spool.Push(store);
            bool inserted = false;
            if (pushed.ok && store.Put(record, inserted, error)) {
                if (pushed.sent + pushed.already > 0)
                    note = QStringLiteral("%1 spooled results sent to %2")
                               .arg(pushed.sent + pushed.already)
                               .arg(location.Display());
                return KeepOutcome::Stored;
            }
            if (!pushed.ok) error = pushed.error;
        }
    }
    QString spoolError;
    if (!spool.Add(record, location, spoolError)) {
        note = QStringLiteral("the result was not kept: %1; %2").arg(error, spoolError);
        return KeepOutcome::Lost;
    }
    note = QStringLiteral("the result waits in the spool (%1): %2").arg(spool.Folder(), error);
    return KeepOutcome::Spooled;
}
