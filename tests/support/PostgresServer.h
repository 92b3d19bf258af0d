#pragma once

// A real PostgreSQL server for the store's tests: initdb and pg_ctl from Debian's postgresql package in a
// temporary folder, listening only on a Unix socket in that folder, with password (SCRAM) authentication
// for its one role. Run as root (CI), the server runs as `nobody`: initdb refuses root.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

class CPostgresServer {
  public:
    static constexpr const char* kUser = "vireskan";
    static constexpr const char* kPassword = "Wr0ng-Guess:7/q";  // URL characters that must be encoded

    // Why no server can be started here (a test skips with it), or empty when one can.
    static QString Missing() {
#ifdef _WIN32
        return QStringLiteral("Linux-only: the Windows build keeps its results in SQLite (no libpq there)");
#else
        return BinFolder().isEmpty() ? QStringLiteral("PostgreSQL server programs are not installed")
                                     : QString();
#endif
    }

    // The server's programs, or empty when the package is not installed.
    static QString BinFolder() {
#ifdef _WIN32
        return QString();
#endif
        const QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            const QString bin = versions.filePath(*it + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb")) &&
                QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return QString();
    }

    // Makes the cluster and starts it; false with the reason in error.
    bool Start(QString& error) {
        m_bin = BinFolder();
        if (m_bin.isEmpty()) {
            error = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql");
            return false;
        }
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vireskan-pg-XXXXXX"));
        if (!m_dir->isValid()) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                 QFile::ExeGroup);
        const QString pwfile = m_dir->filePath(QStringLiteral("pw"));
        QFile pw(pwfile);
        if (!pw.open(QIODevice::WriteOnly)) return Fail(error, "password file");
        pw.write(kPassword);
        pw.close();
        QDir(m_dir->path()).mkdir(QStringLiteral("sock"));
        if (RunsAsRoot()) {
            // The folder's contents belong to the server's user, so it can write them.
            if (!Run({QStringLiteral("chown"), QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                      m_dir->path()},
                     error, false))
                return false;
        }
        if (!Run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), DataDir(), QStringLiteral("-U"),
                  QString::fromLatin1(kUser), QStringLiteral("--pwfile=") + pwfile,
                  QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--no-sync"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C")},
                 error))
            return false;
        QFile::remove(pwfile);
        return StartAgain(error);
    }

    // pg_ctl start and stop of the same cluster: the tests stop the server in the middle of a run.
    bool StartAgain(QString& error) {
        return Run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), DataDir(), QStringLiteral("-l"),
                    m_dir->filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-o"),
                    QStringLiteral("-k %1 -c listen_addresses='' -c fsync=off -c max_connections=40")
                        .arg(SocketDir()),
                    QStringLiteral("start")},
                   error);
    }
    bool Stop(QString& error) {
        return Run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), DataDir(), QStringLiteral("-m"),
                    QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
                   error);
    }
    ~CPostgresServer() {
        QString ignored;
        if (m_dir && QFile::exists(DataDir() + QStringLiteral("/postmaster.pid"))) Stop(ignored);
    }

    QString SocketDir() const { return m_dir->filePath(QStringLiteral("sock")); }

    // A URL of a database on this server, with the password in it (percent-encoded) or without.
    QString Url(const QString& database, bool withPassword = true) const {
        QString url = QStringLiteral("postgresql://") + QString::fromLatin1(kUser);
        if (withPassword)
            url += QLatin1Char(':') +
                   QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(kPassword)));
        return url + QStringLiteral("@/") + database + QStringLiteral("?host=") + SocketDir();
    }

    // A new empty database, so each test starts with a store of its own.
    bool CreateDatabase(const QString& name, QString& error) {
        return Exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name, error);
    }

    // One statement in a database, as an administrator changes a store behind the tool's back.
    bool Exec(const QString& database, const QString& statement, QString& error) {
        const QString connection = QStringLiteral("vireskan-test-admin");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(SocketDir());
            db.setDatabaseName(database);
            db.setUserName(QString::fromLatin1(kUser));
            db.setPassword(QString::fromLatin1(kPassword));
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(statement);
                if (!ok) error = q.lastError().text();
            } else {
                error = db.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return ok;
    }

  private:
    QString DataDir() const { return m_dir->filePath(QStringLiteral("data")); }

    static bool RunsAsRoot() {
#ifdef _WIN32
        return false;
#else
        return geteuid() == 0;
#endif
    }

    bool Fail(QString& error, const char* what) {
        error = QString::fromLatin1(what) + QStringLiteral(" cannot be made");
        return false;
    }

    // Runs a program, as `nobody` when root and asUser; false with its output when it fails.
    bool Run(QStringList command, QString& error, bool asUser = true) {
        if (asUser && RunsAsRoot())
            command = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"),
                                  QStringLiteral("--")} +
                      command;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_dir->path());
        p.start(command.takeFirst(), command);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("%1 failed: %2").arg(p.program(), QString::fromLocal8Bit(p.readAll()));
            if (p.state() != QProcess::NotRunning) p.kill();
            return false;
        }
        return true;
    }

    QString m_bin;
    std::unique_ptr<QTemporaryDir> m_dir;
};
