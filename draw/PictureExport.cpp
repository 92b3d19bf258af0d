#include "draw/PictureExport.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

QString DefaultPictureName(const QDate& today) { return today.toString(QStringLiteral("yyyyMMdd")) + ".jpg"; }

QString PictureFilter() { return QStringLiteral("file (*.jpg; *.bmp;) (*.jpg *.bmp)"); }

QString PictureFilePath(const QString& path) {
    // A name typed without an extension would otherwise be written as nothing at all. A name ending in a
    // bare dot has the extension "." and is refused by SaveWindowPicture, like any other unknown one.
    const QString fileName = QFileInfo(path).fileName();
    if (!fileName.isEmpty() && !fileName.contains(QLatin1Char('.'))) return path + QStringLiteral(".jpg");
    return path;
}

namespace {

SaveOutcome Failure(const QString& message) { return SaveOutcome{false, message}; }

}  // namespace

SaveOutcome SaveWindowPicture(const QImage& picture, QString path, QString* finalPath) {
    if (finalPath) *finalPath = path;
    const QString fileName = QFileInfo(path).fileName();
    if (path.isEmpty() || fileName.isEmpty()) return Failure(QStringLiteral("No file name was given."));

    path = PictureFilePath(path);
    if (finalPath) *finalPath = path;

    const QString suffix = QFileInfo(path).suffix();
    const QByteArray format = suffix.toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return Failure(
            QStringLiteral("Pictures cannot be saved as \".%1\" files; choose a name ending in .jpg or .bmp.")
                .arg(suffix));

    if (picture.isNull()) return Failure(QStringLiteral("There is no picture to save."));

    // The file holds the window at its own size, without alpha, whatever the screen density.
    QImage image = picture;
    if (image.devicePixelRatio() > 1.0) {
        const QSize logical = image.deviceIndependentSize().toSize();
        image = image.scaled(logical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(1.0);
    }
    image = image.convertToFormat(QImage::Format_RGB32);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(QStringLiteral("Cannot create \"%1\": %2").arg(path, file.errorString()));
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        file.cancelWriting();
        return Failure(
            QStringLiteral("Cannot write the picture to \"%1\": %2").arg(path, writer.errorString()));
    }
    if (!file.commit())
        return Failure(QStringLiteral("Cannot finish writing \"%1\": %2").arg(path, file.errorString()));
    return SaveOutcome{true, QString()};
}
