/*
 * Runs the save command as a loop: ask for a name, settle the final path, ask before replacing,
 * write. Declining the replacement starts another round with the same folder and name; the other
 * outcomes end the command. The dialogs run event loops of their own, so a cancel can arrive
 * inside them and the flag is read again after the file dialog and the question. A successful
 * write sets the folder for the next save.
 */
#include "app/PictureSave.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include "app/Startup.h"
#include "draw/PictureExport.h"
#include "picture/UiTexts.h"

CPictureSaver::CPictureSaver(QWidget* parent) : m_parent(parent) {}

QString CPictureSaver::StartFolder() const {
    // Checked at each save, as the remembered folder may have been removed since.
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir()) return m_lastFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

// Qt's own words, so that Qt's translations give them in the interface language.
QString CPictureSaver::ReplaceCaption() { return QCoreApplication::translate("QFileDialog", "Save As"); }

QString CPictureSaver::ReplaceQuestion(const QString& path) {
    return QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
        .arg(QFileInfo(path).fileName());
}

bool CPictureSaver::Run(const QImage& picture, bool chinese) {
    QString folder = StartFolder();
    QString name = DefaultPictureName(QDate::currentDate());
    for (;;) {
        // Catches a cancel that came before this command opened its first dialog.
        if (m_cancelled) return false;
        QFileDialog dialog(m_parent, QString(), folder, PictureFilter());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The filter's own text is what the dialog shows, without Qt's pattern list after it. The replace
        // question comes below, once the name is final.
        dialog.setOptions(QFileDialog::HideNameFilterDetails | QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(QStringLiteral("jpg"));
        dialog.selectFile(name);
        if (dialog.exec() != QDialog::Accepted || m_cancelled) return false;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty()) return false;

        const QString path = PictureFilePath(chosen.first());
        const QFileInfo target(path);
        if (target.exists()) {
            QMessageBox question(QMessageBox::Warning, ReplaceCaption(), ReplaceQuestion(path),
                                 QMessageBox::Yes | QMessageBox::No, m_parent);
            // Enter pressed by habit keeps the existing file.
            question.setDefaultButton(QMessageBox::No);
            const int answer = question.exec();
            // Tested before the answer: a question closed by a cancel would otherwise count as No
            // and open the file dialog again.
            if (m_cancelled) return false;
            if (answer != QMessageBox::Yes) {
                // Back to the dialog, where the engineer left it, as Qt's own dialog does on No.
                folder = target.absolutePath();
                // The final name, suffix included, so the reopened dialog offers the file just
                // asked about.
                name = target.fileName();
                continue;
            }
        }

        QString written;
        const SaveOutcome outcome = SaveWindowPicture(picture, path, &written);
        if (!outcome.ok) {
            QMessageBox box(QMessageBox::Warning, TextsFor(chinese).saveFailedCaption, outcome.error,
                            QMessageBox::Ok, m_parent);
            box.exec();
            return false;
        }
        // Reached only after a successful write, so a failed save leaves the remembered folder as
        // it was.
        m_lastFolder = QFileInfo(written).absolutePath();
        return true;
    }
}
