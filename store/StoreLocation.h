#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

// Where results are kept: an SQLite file, or a PostgreSQL server given as a postgresql:// URL. Credentials
// follow libpq's own conventions: a password in the URL, PGPASSWORD, ~/.pgpass or a service file
// (?service=NAME); libpq reads the last three itself. The password is held only to connect: Display()
// leaves it out, and Scrub() takes it out of any text before it is printed.
struct StoreLocation {
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString path;  // SQLite: the file

    // PostgreSQL, as taken from the URL (empty: libpq's defaults, PGHOST, PGUSER, … apply).
    QString host;
    int port = -1;
    QString database;
    QString user;
    QString password;
    QString options;  // the URL's query parameters as libpq keywords, "key='value' …"
    QList<std::pair<QString, QString>> parameters;  // the same, one by one (the password never among them)

    // Where the connection really goes, once ResolveStoreIdentity has asked: the file's path, or the
    // server as libpq resolves it from the URL, its environment (PGHOST, PGDATABASE, …) and the service
    // file: postgresql://USER@HOST:PORT/DATABASE with ?host= for a socket folder, &hostaddr= and
    // &service= when given. Never a password. The key the spool files its results under.
    QString identity;

    // The location without secrets: its identity once resolved, else the file path or the URL as written
    // without its password.
    QString Display() const;
    // text with every secret of this location replaced by "***".
    QString Scrub(QString text) const;
};

// The default store: $XDG_DATA_HOME/vireskan/results.sqlite (~/.local/share/… without XDG_DATA_HOME).
QString DefaultStorePath();
// The folder of the default store, where the spool lives too.
QString LocalDataFolder();

// Parses --store's text: a postgresql:// (or postgres://) URL, or else a file path. False with a one-line
// reason that never repeats the text (it may hold a password).
bool ParseStoreLocation(const QString& text, StoreLocation& location, QString& error);

// Fills location.identity (nothing to do when it is set). For PostgreSQL, libpq resolves the connection's
// options without waiting for the server: false with libpq's one-line reason when it cannot (a service
// that is not defined).
bool ResolveStoreIdentity(StoreLocation& location, QString& error);

// The store a command uses: --store when given, else VIRESKAN_STORE when set and not empty, else the
// default file; resolved (ResolveStoreIdentity).
bool ChooseStoreLocation(bool optionSet, const QString& optionValue, StoreLocation& location, QString& error);
