#pragma once

#include <QByteArray>
#include <QString>

// File names as the command line gives them: bytes. A name that is not UTF-8 is carried in a QString
// with each byte that UTF-8 cannot decode as the lone surrogate U+DC80 + byte, so it is opened and written
// back byte for byte (Qt's own conversion would replace such a byte with U+FFFD and open another file).
QString NameFromBytes(const QByteArray& bytes);
// The bytes of a name made by NameFromBytes; for any other text the same as its UTF-8.
QByteArray NameToBytes(const QString& name);
// Text fit for one line on a terminal: a byte that is not UTF-8 and a control character are shown as
// \xNN, so a message naming a file stays one line and says which bytes the name has.
QString Printable(const QString& text);
