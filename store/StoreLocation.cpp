#include "store/StoreLocation.h"

#ifndef _WIN32
#include <libpq-fe.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <vector>

QString LocalDataFolder() {
    // XDG_DATA_HOME read here, not through QStandardPaths, whose test mode and app-name folders differ.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/vireskan");
}

QString DefaultStorePath() { return LocalDataFolder() + QStringLiteral("/results.sqlite"); }

namespace {

// A libpq keyword value in single quotes, its backslashes and quotes escaped.
QString QuoteOption(QString value) {
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

}  // namespace

bool ParseStoreLocation(const QString& text, StoreLocation& location, QString& error) {
    location = StoreLocation{};
    if (text.isEmpty()) {
        error = QStringLiteral("the store is empty (a file path or a postgresql:// URL)");
        return false;
    }
    // A URL or a path, never a mix: text that looks like a mistyped URL is refused rather than made into
    // a file (with the URL's password as folder names).
    if (text.front().isSpace() || text.back().isSpace()) {
        error = QStringLiteral("the store begins or ends with a blank: a path or URL never does");
        return false;
    }
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.?.?)"));
    const QRegularExpressionMatch m = scheme.match(text);
    const bool postgres =
        m.hasMatch() && (m.captured(1).compare(QLatin1String("postgresql"), Qt::CaseInsensitive) == 0 ||
                         m.captured(1).compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0);
    if (postgres && m.captured(2) != QLatin1String("//")) {
        error = QStringLiteral("the store's URL is mistyped: a PostgreSQL store is postgresql://…");
        return false;
    }
#ifdef _WIN32
    // A drive letter is no scheme: C:/… and C:\… are paths.
    const bool drive = m.hasMatch() && m.captured(1).size() == 1;
#else
    const bool drive = false;
#endif
    if (!postgres && ((m.hasMatch() && !drive && m.captured(2).startsWith(QLatin1Char('/'))) ||
                      text.contains(QLatin1String("://")))) {
        error = QStringLiteral(
            "the store looks like a URL but is no postgresql:// one: a file path that must look like this "
            "is written ./NAME");
        return false;
    }
    if (!postgres) {
        location.kind = StoreLocation::Kind::SQLite;
        location.path = QDir::cleanPath(QDir::current().absoluteFilePath(text));
        return true;
    }
    location.kind = StoreLocation::Kind::PostgreSQL;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        error = QStringLiteral("the store's postgresql:// URL is malformed");
        return false;
    }
    location.host = url.host(QUrl::FullyDecoded);
    location.port = url.port(-1);
    location.user = url.userName(QUrl::FullyDecoded);
    location.password = url.password(QUrl::FullyDecoded);
    location.database = url.path(QUrl::FullyDecoded);
    if (location.database.startsWith(QLatin1Char('/'))) location.database.remove(0, 1);
    QStringList options;
    bool hasTimeout = false;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        const QString& key = item.first;
        // libpq keywords are lowercase letters and underscores; anything else is no keyword.
        for (QChar c : key) {
            if (!(c.isLower() || c == QLatin1Char('_'))) {
                error = QStringLiteral("the store's URL has a parameter that is no libpq keyword");
                return false;
            }
        }
        if (key == QLatin1String("password")) {
            location.password = item.second;
            continue;
        }
        if (key == QLatin1String("host") && location.host.isEmpty()) {
            location.host = item.second;
            continue;
        }
        if (key == QLatin1String("connect_timeout")) hasTimeout = true;
        options << key + QLatin1Char('=') + QuoteOption(item.second);
        location.parameters.append({key, item.second});
    }
    // A station must not hang on a server that does not answer: libpq waits forever by default.
    if (!hasTimeout) {
        options << QStringLiteral("connect_timeout='5'");
        location.parameters.append({QStringLiteral("connect_timeout"), QStringLiteral("5")});
    }
    location.options = options.join(QLatin1Char(' '));
    return true;
}

bool ChooseStoreLocation(bool optionSet, const QString& optionValue, StoreLocation& location,
                         QString& error) {
    const QString fromEnvironment = qEnvironmentVariable("VIRESKAN_STORE");
    if (optionSet || !fromEnvironment.isEmpty()) {
        if (!ParseStoreLocation(optionSet ? optionValue : fromEnvironment, location, error)) return false;
    } else {
        location = StoreLocation{};
        location.path = DefaultStorePath();
    }
    return ResolveStoreIdentity(location, error);
}

namespace {

// A PostgreSQL store written as a URL: by hand, since QUrl drops the "//" of a URL without a host, which
// libpq needs. A Unix socket folder is given as the host parameter, as libpq's documentation writes it;
// extra holds further parameters, already "key=value".
QString PostgresUrl(const QString& user, const QString& host, const QString& port, const QString& database,
                    QStringList extra) {
    const auto part = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const bool socket = host.startsWith(QLatin1Char('/'));
    QString url = QStringLiteral("postgresql://");
    if (!user.isEmpty()) url += part(user) + QLatin1Char('@');
    if (!socket)
        url += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : part(host);
    if (!port.isEmpty()) url += QLatin1Char(':') + port;
    url += QLatin1Char('/') + part(database);
    if (socket) extra.prepend(QStringLiteral("host=") + host);
    if (!extra.isEmpty()) url += QLatin1Char('?') + extra.join(QLatin1Char('&'));
    return url;
}

#ifndef _WIN32
struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ConnInfoFree {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

QString Text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }
#endif

}  // namespace

bool ResolveStoreIdentity(StoreLocation& location, QString& error) {
    if (!location.identity.isEmpty()) return true;
    if (location.kind == StoreLocation::Kind::SQLite) {
        // The same file reached through another path or a symbolic link of its folder is the same store.
        const QFileInfo file(location.path);
        const QString folder = file.absoluteDir().canonicalPath();
        location.identity = folder.isEmpty() ? location.path : folder + QLatin1Char('/') + file.fileName();
        return true;
    }
#ifdef _WIN32
    // The Windows build has neither libpq nor Qt's PostgreSQL driver.
    error = QStringLiteral("PostgreSQL stores are Linux-only; on Windows the store is a SQLite file");
    return false;
#else
    // libpq resolves the options as a connection would (the URL's, then the service file's, then its
    // environment's, then its defaults) when a connection starts; the attempt is ended at once, before
    // any word with a server, and no password is given to it.
    std::vector<QByteArray> keys, values;
    const auto add = [&](const char* key, const QString& value) {
        if (value.isEmpty()) return;
        keys.emplace_back(key);
        values.push_back(value.toUtf8());
    };
    add("host", location.host);
    if (location.port != -1) add("port", QString::number(location.port));
    add("dbname", location.database);
    add("user", location.user);
    QString service = qEnvironmentVariable("PGSERVICE");
    QString hostaddr;
    for (const auto& [key, value] : location.parameters) {
        if (key == QLatin1String("password")) continue;
        if (key == QLatin1String("service")) service = value;
        keys.push_back(key.toUtf8());
        values.push_back(value.toUtf8());
    }
    std::vector<const char*> keyPointers, valuePointers;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyPointers.push_back(keys[i].constData());
        valuePointers.push_back(values[i].constData());
    }
    keyPointers.push_back(nullptr);
    valuePointers.push_back(nullptr);
    const std::unique_ptr<PGconn, ConnFree> conn(
        PQconnectStartParams(keyPointers.data(), valuePointers.data(), 0));
    if (!conn) {
        error = QStringLiteral("the store's connection options cannot be resolved (out of memory)");
        return false;
    }
    // The database is always known once the options are resolved (libpq defaults it to the user).
    const QString database = Text(PQdb(conn.get()));
    if (database.isEmpty()) {
        error = location.Scrub(QStringLiteral("the store's connection options cannot be resolved: ") +
                               Text(PQerrorMessage(conn.get())).simplified());
        return false;
    }
    QString host;
    const std::unique_ptr<PQconninfoOption, ConnInfoFree> info(PQconninfo(conn.get()));
    for (const PQconninfoOption* o = info.get(); o && o->keyword; ++o) {
        const QString keyword = QString::fromLatin1(o->keyword);
        if (keyword == QLatin1String("host")) host = Text(o->val);  // the whole list when it is one
        if (keyword == QLatin1String("hostaddr")) hostaddr = Text(o->val);
    }
    if (host.isEmpty()) host = Text(PQhost(conn.get()));
    QStringList extra;
    if (!hostaddr.isEmpty()) extra << QStringLiteral("hostaddr=") + hostaddr;
    if (!service.isEmpty())
        extra << QStringLiteral("service=") + QString::fromLatin1(QUrl::toPercentEncoding(service));
    location.identity =
        PostgresUrl(Text(PQuser(conn.get())), host, Text(PQport(conn.get())), database, extra);
    return true;
#endif
}

QString StoreLocation::Display() const {
    if (!identity.isEmpty()) return identity;
    if (kind == Kind::SQLite) return path;
    return PostgresUrl(user, host, port == -1 ? QString() : QString::number(port), database, {});
}

QString StoreLocation::Scrub(QString text) const {
    if (!password.isEmpty()) {
        text.replace(password, QStringLiteral("***"));
        // Also its percent-encoded form, as a URL carries it.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
        if (encoded != password) text.replace(encoded, QStringLiteral("***"));
    }
    return text;
}
