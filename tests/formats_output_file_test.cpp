// Names as bytes and the output file's own rules, without the program around them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/OutputFile.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every byte string comes back as it went in, and is shown with the bytes UTF-8 cannot hold escaped.
TEST(OutputNames, BytesSurviveTheRoundTripAndAreShownEscaped) {
    struct Case {
        QByteArray bytes;
        const char* shown;
    };
    const Case cases[] = {
        {"plain.log", "plain.log"},
        {"caf\xc3\xa9.log", "caf\xc3\xa9.log"},                            // UTF-8 é
        {"\xe6\x97\xa5\xe5\xbf\x97.log", "\xe6\x97\xa5\xe5\xbf\x97.log"},  // UTF-8 CJK
        {"\xf0\x9f\x93\x88", "\xf0\x9f\x93\x88"},  // outside the BMP: a surrogate pair in QString
        {"caf\xe9.log", "caf\\xe9.log"},           // Latin-1 é
        {"out\xff.json", "out\\xff.json"},
        {"\xc3", "\\xc3"},                             // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
        {"\xed\xb2\x80", "\\xed\\xb2\\x80"},           // an encoded surrogate: must not read as an escape
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},         // control characters keep a message on one line
    };
    for (const Case& c : cases) {
        const QString name = NameFromBytes(c.bytes);
        EXPECT_EQ(NameToBytes(name), c.bytes) << c.shown;
        EXPECT_EQ(Printable(name).toUtf8(), QByteArray(c.shown)) << c.shown;
    }
    // A name typed in the save dialog is its UTF-8.
    EXPECT_EQ(NameToBytes(QStringLiteral("scan\u00e9.jpg")), QByteArray("scan\xc3\xa9.jpg"));
}

TEST(OutputFile, ANameTakenMeanwhileIsKeptAndTheOutputGoesBesideIt) {
    QTemporaryDir dir;
    const std::string name = dir.filePath("out.log").toStdString();
    struct Case {
        const char* what;
        COutputFile::Rule rule;
        bool existed;  // out.log is there at Open
        bool kept;     // the file made meanwhile stays
    };
    const Case cases[] = {
        {"new name", COutputFile::Rule::ReplaceExisting, false, true},
        {"replaced meanwhile", COutputFile::Rule::ReplaceExisting, true, true},
        {"forced", COutputFile::Rule::Force, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        if (c.existed) std::ofstream(name) << "at the start\n";
        COutputFile out;
        ASSERT_EQ(out.Open(QString::fromStdString(name), c.rule), COutputFile::OpenResult::Ok)
            << out.Error().toStdString();
        ASSERT_TRUE(out.Write("ours\n", 5));
        // Someone else's file under the name (made beside it and renamed over it: another inode, also where
        // one was there at the start), and under the first other name too.
        std::ofstream(name + ".new") << "theirs\n";
        ASSERT_EQ(rename((name + ".new").c_str(), name.c_str()), 0);
        if (c.kept) std::ofstream(name + ".1") << "theirs too\n";
        const COutputFile::CommitResult result = out.Commit();
        if (c.kept) {
            EXPECT_EQ(result, COutputFile::CommitResult::KeptElsewhere);
            EXPECT_EQ(out.KeptAs().toStdString(), name + ".2");
            EXPECT_EQ(ReadFile(name), "theirs\n");
            EXPECT_EQ(ReadFile(name + ".1"), "theirs too\n");
            EXPECT_EQ(ReadFile(name + ".2"), "ours\n");
        } else {
            EXPECT_EQ(result, COutputFile::CommitResult::Done);
            EXPECT_EQ(ReadFile(name), "ours\n");
        }
    }
}

TEST(OutputFile, OpenRefusesWhatIsNotOursToWrite) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("there.log");
    std::ofstream(existing.toStdString()) << "keep\n";
    const QString dangling = dir.filePath("link.log");
    ASSERT_EQ(symlink("nowhere/at/all", dangling.toUtf8().constData()), 0);
    struct Case {
        QString name;
        COutputFile::Rule rule;
        COutputFile::OpenResult result;
        QString error;
    };
    const Case cases[] = {
        {QString(), COutputFile::Rule::Force, COutputFile::OpenResult::Failed,
         QStringLiteral("the output file name is empty")},
        {dir.path(), COutputFile::Rule::Force, COutputFile::OpenResult::Failed, dir.path() + ": is a folder"},
        {existing, COutputFile::Rule::KeepExisting, COutputFile::OpenResult::Exists,
         existing + ": already exists"},
        {dangling, COutputFile::Rule::Force, COutputFile::OpenResult::Failed,
         dangling + ": is a symbolic link to nothing"},
        {dir.filePath("no/such/folder/out.log"), COutputFile::Rule::Force, COutputFile::OpenResult::Failed,
         dir.filePath("no/such/folder/out.log") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        COutputFile out;
        EXPECT_EQ(out.Open(c.name, c.rule), c.result) << c.name.toStdString();
        EXPECT_EQ(out.Error(), c.error);
    }
    EXPECT_EQ(ReadFile(existing.toStdString()), "keep\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2)
        << "no temporary left";
}

// A symbolic link to a file stays a link: the file it leads to is replaced.
TEST(OutputFile, ALinkIsFollowedAndKept) {
    QTemporaryDir dir;
    const std::string target = dir.filePath("real.log").toStdString(),
                      link = dir.filePath("link.log").toStdString();
    std::ofstream(target) << "old\n";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    COutputFile out;
    ASSERT_EQ(out.Open(QString::fromStdString(link), COutputFile::Rule::ReplaceExisting),
              COutputFile::OpenResult::Ok);
    ASSERT_TRUE(out.Write("new\n", 4));
    ASSERT_EQ(out.Commit(), COutputFile::CommitResult::Done) << out.Error().toStdString();
    struct stat st = {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "new\n");
}

// What a failed write leaves is cut back to whole lines; a cancelled output leaves nothing.
TEST(OutputFile, CutToWholeLinesAndCancel) {
    QTemporaryDir dir;
    const QString name = dir.filePath("cut.log");
    COutputFile out;
    ASSERT_EQ(out.Open(name, COutputFile::Rule::ReplaceExisting), COutputFile::OpenResult::Ok);
    ASSERT_TRUE(out.Write("one\ntwo\nthr", 11));
    ASSERT_TRUE(out.Write("ee\nfo", 5));
    ASSERT_TRUE(out.CutToWholeLines());
    ASSERT_TRUE(out.Write("# end\n", 6));
    ASSERT_EQ(out.Commit(), COutputFile::CommitResult::Done);
    EXPECT_EQ(ReadFile(name.toStdString()), "one\ntwo\nthree\n# end\n");

    COutputFile cancelled;
    ASSERT_EQ(cancelled.Open(dir.filePath("gone.log"), COutputFile::Rule::ReplaceExisting),
              COutputFile::OpenResult::Ok);
    ASSERT_TRUE(cancelled.Write("x\n", 2));
    cancelled.Cancel();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cut.log"});
}

// The temporary file is 0600 from the moment it exists, whatever the umask, and is given its final
// mode only as it is placed: a replaced file's bits, or the umask's for a new one.
TEST(OutputFile, TheTemporaryFileIsPrivateUntilPlaced) {
    struct Case {
        const char* what;
        mode_t umask;
        int existing;  // the replaced file's mode; -1: none
        mode_t placed;
    };
    const Case cases[] = {
        {"new file, umask 022", 022, -1, 0644},      {"new file, umask 0", 0, -1, 0666},
        {"new file, umask 077", 077, -1, 0600},      {"replaces a private file", 0, 0600, 0600},
        {"replaces a shared file", 077, 0664, 0664},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const std::string name = dir.filePath("out.json").toStdString();
        if (c.existing >= 0) {
            std::ofstream(name) << "old\n";
            ASSERT_EQ(::chmod(name.c_str(), mode_t(c.existing)), 0);
        }
        const mode_t before = ::umask(c.umask);
        COutputFile out;
        const bool opened = out.Open(QString::fromStdString(name), COutputFile::Rule::ReplaceExisting) ==
                            COutputFile::OpenResult::Ok;
        ::umask(before);
        ASSERT_TRUE(opened) << c.what << ": " << out.Error().toStdString();
        const QStringList temps = QDir(dir.path()).entryList({"out.json.*"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(temps.size(), 1) << c.what;
        struct stat st = {};
        ASSERT_EQ(::stat(dir.filePath(temps[0]).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what << ": the temporary file as created";
        ASSERT_TRUE(out.Write("{}\n", 3));
        ASSERT_EQ(::stat(dir.filePath(temps[0]).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what << ": the temporary file as written";
        ASSERT_EQ(out.Commit(), COutputFile::CommitResult::Done) << c.what;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.placed) << c.what << ": the placed file";
        EXPECT_EQ(ReadFile(name), "{}\n") << c.what;
    }
}

// A file that cannot be given the replaced file's owner is not placed: the old one stays whole and no
// temporary file is left. Only root can make a file of another owner in a folder a user may write.
TEST(OutputFile, AnOwnerThatCannotBeGivenFailsTheOutput) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up a file of another owner";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0777), 0);
    const std::string name = dir.filePath("root.json").toStdString();
    std::ofstream(name) << "old\n";
    ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As nobody: may write the folder and the file, may not give a file to root.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        COutputFile out;
        if (out.Open(QString::fromStdString(name), COutputFile::Rule::ReplaceExisting) !=
            COutputFile::OpenResult::Ok)
            ::_exit(11);
        if (!out.Write("new\n", 4)) ::_exit(12);
        if (out.Commit() != COutputFile::CommitResult::Failed) ::_exit(13);
        if (!out.Error().contains(QStringLiteral("cannot be given the replaced file's owner"))) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 open, 12 write, 13 placed anyway, 14 message";
    EXPECT_EQ(ReadFile(name), "old\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"root.json"});
}

}  // namespace
