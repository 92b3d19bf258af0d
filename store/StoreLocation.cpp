#include "store/StoreLocation.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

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
    if (!text.startsWith(QLatin1String("postgresql://")) && !text.startsWith(QLatin1String("postgres://"))) {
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
    }
    // A station must not hang on a server that does not answer: libpq waits forever by default.
    if (!hasTimeout) options << QStringLiteral("connect_timeout='5'");
    location.options = options.join(QLatin1Char(' '));
    return true;
}

bool ChooseStoreLocation(bool optionSet, const QString& optionValue, StoreLocation& location,
                         QString& error) {
    if (optionSet) return ParseStoreLocation(optionValue, location, error);
    const QString fromEnvironment = qEnvironmentVariable("VIRESKAN_STORE");
    if (!fromEnvironment.isEmpty()) return ParseStoreLocation(fromEnvironment, location, error);
    location = StoreLocation{};
    location.path = DefaultStorePath();
    return true;
}

QString StoreLocation::Display() const {
    if (kind == Kind::SQLite) return path;
    // Written out by hand: QUrl drops the "//" of a URL without a host, which libpq needs.
    const auto part = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // A Unix socket folder is given as the host parameter, as libpq's documentation writes it.
    const bool socket = host.startsWith(QLatin1Char('/'));
    QString url = QStringLiteral("postgresql://");
    if (!user.isEmpty()) url += part(user) + QLatin1Char('@');
    if (!socket)
        url += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : part(host);
    if (port != -1) url += QLatin1Char(':') + QString::number(port);
    url += QLatin1Char('/') + part(database);
    if (socket) url += QStringLiteral("?host=") + host;
    return url;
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
