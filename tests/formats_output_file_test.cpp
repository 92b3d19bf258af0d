// Names as bytes and the output file's own rules, without the program around them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/OutputFile.h"
#include "support/TextFiles.h"

namespace {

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

// The temporary file is 0600 from its creation, whatever the output's final mode: before, it was made
// 0666 (less the umask) and narrowed later, and another user could open a private output's temporary file
// and read its content. The final mode (the replaced file's, or the umask's for a new file) is given just
// before the move.
TEST(OutputFile, TheTemporaryFileIsPrivateUntilItIsPlaced) {
    QTemporaryDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct Case {
        const char* what;
        int existing;  // the mode of the file replaced; -1: a new file
        mode_t final;
    };
    const Case cases[] = {
        {"a new file", -1, mode_t(0666 & ~mask)},
        {"a private file replaced", 0600, 0600},
        {"a group-readable file replaced", 0640, 0640},
        {"a file readable by all replaced", 0644, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = dir.filePath(QStringLiteral("out.json"));
        QFile::remove(name);
        if (c.existing >= 0) {
            std::ofstream(name.toStdString()) << "old\n";
            ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), mode_t(c.existing)), 0);
        }
        COutputFile out;
        ASSERT_EQ(out.Open(name, COutputFile::Rule::ReplaceExisting), COutputFile::OpenResult::Ok);
        ASSERT_TRUE(out.Write(QByteArrayLiteral("secret\n")));
        const QStringList temps =
            QDir(dir.path()).entryList({QStringLiteral("out.json.*")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(temps.size(), 1);
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(temps[0])).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(out.Commit(), COutputFile::CommitResult::Done) << out.Error().toStdString();
        ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.final);
        EXPECT_EQ(ReadFile(name.toStdString()), "secret\n");
    }
}

}  // namespace
