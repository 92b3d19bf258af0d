#pragma once

#include <QDate>
#include <QImage>
#include <QString>

// Saving the composed window picture as an image file. The save dialog and the messages belong to the
// window; these are the parts that decide names, formats and the write itself.

// "YYYYMMDD.jpg" for the given day, e.g. 20240105.jpg on 5 January 2024.
QString DefaultPictureName(const QDate& today);

// The one filter entry of the save dialog. Qt takes the last parenthesised list as the patterns
// (*.jpg *.bmp); with QFileDialog::HideNameFilterDetails the dialog shows "file (*.jpg; *.bmp;)".
QString PictureFilter();

// The path a picture is written to: path itself, or path + ".jpg" when its file name has no dot (the save
// dialog's default suffix, by the same rule).
QString PictureFilePath(const QString& path);

struct SaveOutcome {
    bool ok = false;
    QString error;   // English; empty on success
    QString keptAs;  // the name the picture was kept under when its own was taken meanwhile
};

// What a picture file holds of the picture: the window at its logical size (a device pixel ratio above 1
// scaled down), without alpha.
QImage PictureForFile(const QImage& picture);

// The picture encoded in the format (as QImageWriter names it) in memory, so that a file is only touched
// once the whole picture exists. False with the encoder's reason.
bool EncodePicture(const QImage& picture, const QByteArray& format, QByteArray& encoded, QString& error);

// Writes the picture to path in the format named by its extension, compared without regard to case
// (any format an installed image writer knows: jpg, jpeg, bmp, png, ...). A name without a dot gets
// ".jpg", as the save dialog's default suffix does. An unknown extension writes nothing; so does a name
// ending in a bare dot ("scan."). The file is written as COutputFile writes (a regular file replaced
// atomically with its owner and mode, a FIFO or device written into): a failed save leaves no partial file
// and keeps the file it would have replaced. A picture with a device pixel ratio
// above 1 is saved at its logical size. finalPath, when given, receives the path actually used.
SaveOutcome SaveWindowPicture(const QImage& picture, QString path, QString* finalPath = nullptr);
