/*
 * Turns a picture in memory into an image file on disk. SaveWindowPicture settles the path, checks
 * its extension against Qt's image writers, flattens the picture, encodes it into a byte array and
 * only then opens, writes and commits a COutputFile. That order means a bad name, an unknown
 * format or a failed encode returns its message before the disk is touched. The functions share no
 * state; results travel through return values and out parameters.
 */
#include "draw/PictureExport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>

#include "formats/OutputFile.h"

QString DefaultPictureName(const QDate& today) { return today.toString(QStringLiteral("yyyyMMdd")) + ".jpg"; }

QString PictureFilter() { return QStringLiteral("file (*.jpg; *.bmp;) (*.jpg *.bmp)"); }

QString PictureFilePath(const QString& path) {
    // A name typed without an extension would otherwise be written as nothing at all. A name ending in a
    // bare dot has the extension "." and is refused by SaveWindowPicture, like any other unknown one.
    const QString fileName = QFileInfo(path).fileName();
    // Only the last path component is tested, so dots in folder names do not count: "a.b/scan"
    // becomes "a.b/scan.jpg".
    if (!fileName.isEmpty() && !fileName.contains(QLatin1Char('.'))) return path + QStringLiteral(".jpg");
    return path;
}

namespace {

SaveOutcome Failure(const QString& message) { return SaveOutcome{false, message, QString()}; }

// The system's reason where there is one, else what the refusal says ("is a folder").
QString ReasonOf(const COutputFile& file) {
    if (!file.Reason().isEmpty()) return file.Reason();
    // Open's own refusals set only Error(), so the leading name is cut off here; the caller's
    // message already quotes the path.
    const QString prefix = file.Name() + QStringLiteral(": ");
    return file.Error().startsWith(prefix) ? file.Error().mid(prefix.size()) : file.Error();
}

}  // namespace

QImage PictureForFile(const QImage& picture) {
    // The file holds the window at its own size, without alpha, whatever the screen density.
    QImage image = picture;
    if (image.devicePixelRatio() > 1.0) {
        // For example, 1600 x 1200 pixels at ratio 2 become 800 x 600 at ratio 1.
        const QSize logical = image.deviceIndependentSize().toSize();
        image = image.scaled(logical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(1.0);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

bool EncodePicture(const QImage& picture, const QByteArray& format, QByteArray& encoded, QString& error) {
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (writer.write(picture)) return true;
    error = writer.errorString();
    // A failed write may have left some bytes behind; the caller gets none of them.
    encoded.clear();
    return false;
}

SaveOutcome SaveWindowPicture(const QImage& picture, QString path, QString* finalPath) {
    if (finalPath) *finalPath = path;
    const QString fileName = QFileInfo(path).fileName();
    if (path.isEmpty() || fileName.isEmpty()) return Failure(QStringLiteral("No file name was given."));

    path = PictureFilePath(path);
    if (finalPath) *finalPath = path;

    const QString suffix = QFileInfo(path).suffix();
    // The suffix follows the last dot, so "a.b.JPG" gives "jpg"; lower case matches the spelling
    // in Qt's list.
    const QByteArray format = suffix.toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return Failure(
            QStringLiteral("Pictures cannot be saved as \".%1\" files; choose a name ending in .jpg or .bmp.")
                .arg(suffix));

    if (picture.isNull()) return Failure(QStringLiteral("There is no picture to save."));

    const QImage image = PictureForFile(picture);
    QByteArray encoded;
    QString encodeError;
    if (!EncodePicture(image, format, encoded, encodeError))
        return Failure(QStringLiteral("Cannot write the picture to \"%1\": %2").arg(path, encodeError));

    COutputFile file;
    if (file.Open(path, COutputFile::Rule::ReplaceExisting) != COutputFile::OpenResult::Ok)
        return Failure(QStringLiteral("Cannot create \"%1\": %2").arg(path, ReasonOf(file)));
    // Returning here destroys file uncommitted, which removes its temporary file and leaves an
    // existing target as it was.
    if (!file.Write(encoded))
        return Failure(QStringLiteral("Cannot write the picture to \"%1\": %2").arg(path, file.Reason()));
    switch (file.Commit()) {
        case COutputFile::CommitResult::Done:
            break;
        // Reported as not ok although the picture is on disk, because it is not under the name
        // asked for.
        case COutputFile::CommitResult::KeptElsewhere:
            if (finalPath) *finalPath = file.KeptAs();
            return SaveOutcome{
                false,
                QStringLiteral("\"%1\" appeared meanwhile and was not replaced; the picture is "
                               "kept as \"%2\"")
                    .arg(path, file.KeptAs()),
                file.KeptAs()};
        case COutputFile::CommitResult::Failed:
            return Failure(QStringLiteral("Cannot finish writing \"%1\": %2").arg(path, file.Reason()));
    }
    return SaveOutcome{true, QString(), QString()};
}
