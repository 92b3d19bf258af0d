/*
 * Checks how a picture is saved to disk, along with the default file name and the filter offered
 * in the file dialog. The saving tests pass a picture to SaveWindowPicture inside a new
 * QTemporaryDir, then look at both the returned outcome and what is really in the folder.
 * Successful saves are read back with QImageReader, while failed ones must give an error and leave
 * the folder as it was. Each test makes its own folder, so none depends on another or on their
 * order.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include "draw/PictureExport.h"
#include "support/QtTestFiles.h"

namespace {

// The green block covers x 10 to 59 and y 10 to 39 on white. The pixel checks at (30, 20) and
// (200, 100) rely on that, so move them together.
QImage WindowPicture(int w = 240, int h = 160) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(10, 10, 50, 30, QColor(0, 128, 0));
    return image;
}

// An unreadable or missing file gives an empty format, which fails the comparison.
QByteArray FormatOf(const QString& path) { return QImageReader(path).format(); }

// A failed ASSERT returns only from this helper, so the calling test carries on. The file is
// closed on return, which flushes the data before the caller looks at it.
void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(PictureExport, DefaultNameIsTheDate) {
    EXPECT_EQ(DefaultPictureName(QDate(2024, 1, 5)), "20240105.jpg");
    EXPECT_EQ(DefaultPictureName(QDate(1999, 12, 31)), "19991231.jpg");
}

TEST(PictureExport, FilterShowsTheOneEntryAndListsJpgAndBmp) {
    QFileDialog dialog(nullptr, QString(), QDir::tempPath(), PictureFilter());
    // Only Qt's own dialog has the child widgets looked up below; a native one would not. Hiding
    // the details strips the pattern list, so the parentheses expected in the entry belong to its
    // label.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "file (*.jpg; *.bmp;)");
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->nameFilters(), (QStringList{"*.jpg", "*.bmp"}));
}

TEST(PictureExport, FormatFollowsTheExtensionWithoutRegardToCase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = WindowPicture();
    struct Case {
        const char* name;
        // Differs from name only when there is no extension: "noext" becomes "noext.jpg".
        const char* savedAs;
        QByteArray format;
    } cases[] = {
        {"a.BMP", "a.BMP", "bmp"},  {"b.png", "b.png", "png"},      {"c.jpeg", "c.jpeg", "jpeg"},
        {"d.Jpg", "d.Jpg", "jpeg"}, {"noext", "noext.jpg", "jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString finalPath;
        const SaveOutcome out = SaveWindowPicture(picture, dir.filePath(c.name), &finalPath);
        EXPECT_TRUE(out.ok) << out.error.toStdString();
        EXPECT_TRUE(out.error.isEmpty());
        EXPECT_EQ(finalPath, dir.filePath(c.savedAs));
        EXPECT_EQ(FormatOf(finalPath), c.format);
        QImageReader reader(finalPath);
        EXPECT_EQ(reader.size(), picture.size());
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull());
        // lossy formats too: the green block stays green, the background white
        EXPECT_GT(qGreen(back.pixel(30, 20)), 100);
        // JPEG shifts colours slightly, so the drawn (0, 128, 0) and white are checked with
        // margins instead of exact values.
        EXPECT_LT(qRed(back.pixel(30, 20)), 40);
        EXPECT_GT(qRed(back.pixel(200, 100)), 240);
    }
}

TEST(PictureExport, UnknownExtensionWritesNothingAndSaysSo) {
    struct Case {
        const char* name;
        const char* told;  // how the message names the extension
    };
    // A bare dot is the extension ".", not a request for the default one: "scan." must not become scan.jpg.
    const Case cases[] = {{"picture.xyz", "\".xyz\""}, {"scan.", "\".\""}, {"scan.jpg.", "\".\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the emptiness check cannot be upset by an earlier one.
        QTemporaryDir dir;
        const QString path = dir.filePath(c.name);
        QString finalPath;
        const SaveOutcome out = SaveWindowPicture(WindowPicture(), path, &finalPath);
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.error.contains(c.told)) << out.error.toStdString();
        // On refusal the path comes back as given, with no extension added.
        EXPECT_EQ(finalPath, path);
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "nothing written";
    }
}

TEST(PictureExport, UnwritablePlaceSaysSoAndLeavesNoFile) {
    QTemporaryDir dir;
    const QString regularFile = dir.filePath("plain");
    WriteFile(regularFile, "not a folder");
    // tests may run as root, so no permission bits: a parent that is a file, and one that does not exist
    for (const QString& path : {regularFile + "/picture.jpg", dir.filePath("missing/picture.jpg")}) {
        SCOPED_TRACE(path.toStdString());
        const SaveOutcome out = SaveWindowPicture(WindowPicture(), path);
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.error.contains(path)) << out.error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    // AllEntries includes folders, so this also shows that "missing" was not created.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"plain"});
    EXPECT_FALSE(SaveWindowPicture(WindowPicture(), QString()).ok);
    // A trailing slash names a folder and leaves no file name to save under.
    EXPECT_FALSE(SaveWindowPicture(WindowPicture(), dir.path() + "/").ok);
}

TEST(PictureExport, ReplacingAFileIsAtomic) {
    QTemporaryDir dir;
    const QString path = dir.filePath("scan.jpg");
    WriteFile(path, "old content");

    // JPEG cannot hold a picture this wide: the encoder fails after the file was opened
    const SaveOutcome failed = SaveWindowPicture(QImage(70000, 1, QImage::Format_RGB32), path);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
    // The failed save must leave the earlier bytes in place, neither truncated nor partly
    // overwritten.
    EXPECT_EQ(FileBytes(path), "old content");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"scan.jpg"}) << "no temporary left behind";

    const SaveOutcome replaced = SaveWindowPicture(WindowPicture(), path);
    EXPECT_TRUE(replaced.ok) << replaced.error.toStdString();
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.read().size(), QSize(240, 160));
}

TEST(PictureExport, HighDensityPictureIsSavedAtItsLogicalSize) {
    QTemporaryDir dir;
    QImage picture = WindowPicture(480, 320);
    // At ratio 2.0 the 480 x 320 pixels stand for 240 x 160 logical ones, the size expected in the
    // file.
    picture.setDevicePixelRatio(2.0);
    const QString path = dir.filePath("dense.bmp");
    ASSERT_TRUE(SaveWindowPicture(picture, path).ok);
    EXPECT_EQ(QImageReader(path).size(), QSize(240, 160));
}

TEST(PictureExport, NoPictureIsAnErrorNotAnEmptyFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.jpg");
    // The .jpg path is valid, so the null image is the only reason to fail.
    const SaveOutcome out = SaveWindowPicture(QImage(), path);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.error.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
