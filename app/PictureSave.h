#pragma once

#include <QImage>
#include <QString>

class QWidget;

// The "Save Picture" command: the save dialog, the replace question and the write.
//
// The dialog's own replace question cannot be relied on: a native dialog asks about the name as typed,
// before Qt adds the default suffix, so `scan` would replace scan.jpg unasked. The dialog therefore
// never asks; once the dialog has returned the final name, this command asks about that very file
// (Qt's own question, in the interface language), whichever dialog was used. No opens the dialog again.
class CPictureSaver {
  public:
    explicit CPictureSaver(QWidget* parent);

    // Asks for a name and writes the picture there; a refused name or a failed write is told in a message
    // box. True when a file was written.
    bool Run(const QImage& picture, bool chinese);
    // Where the dialog opens: the folder of the last picture saved by this command in this run, else the
    // user's Pictures folder, else the home folder when there is no Pictures folder.
    QString StartFolder() const;
    // The replace question's caption and text for the file at path, as Qt's own file dialog words them.
    static QString ReplaceCaption();
    static QString ReplaceQuestion(const QString& path);
    // The window is closing (a stop signal): a save running now ends at its open dialog or question
    // without writing, and none starts after.
    void Cancel() { m_cancelled = true; }

  private:
    bool m_cancelled = false;
    QWidget* m_parent;
    QString m_lastFolder;
};
