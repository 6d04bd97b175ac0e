/*
 * Asks where to save a support archive, then fills TSupportSources with the settings file, program
 * version and link trace path, and passes them to WriteSupportArchive, reporting failure through
 * ShowError and success in a message box.
 */
#include "SupportInfo.h"

#include "ErrorMessage.h"
#include "FrameTrace.h"
#include "LinkTrace.h"
#include "PortChoice.h"
#include "SupportArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

void SaveSupportInfo(QWidget* mainWindow)
{
    // An empty documents location falls back to the home folder; the suggested name carries the
    // year, month, day, hour and minute.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested =
        QDir(folder.isEmpty() ? QDir::homePath() : folder)
            .filePath(
                QStringLiteral("tnzosci24-поддержка-%1.tar.gz")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm"))));
    const QString path =
        QFileDialog::getSaveFileName(mainWindow, QStringLiteral("Сохранить сведения для поддержки"),
                                     suggested, QStringLiteral("Архивы (*.tar.gz)"));
    // An empty path means the file dialog was cancelled, so nothing is written.
    if (path.isEmpty())
        return;

    TSupportSources sources;
    sources.SettingsFile = TPortChoice::SettingsFile();
    sources.ProgramVersion = QCoreApplication::applicationVersion();
    // The trace the program writes this run, or where it would be.
    const auto* trace = dynamic_cast<const TLinkTraceLog*>(FrameTrace());
    // dynamic_cast yields null both when there is no trace and when the trace is of another kind,
    // and both cases take the default path.
    sources.LinkTraceFile = trace != nullptr ? trace->FilePath() : DefaultLinkTracePath();

    QString error;
    // On failure only the error text is shown and the success box is skipped.
    if (!WriteSupportArchive(path, sources, &error)) {
        ShowError(mainWindow, error);
        return;
    }
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(ApplicationTitle),
                    QStringLiteral("Сведения для поддержки сохранены в файл\n%1\n\nОтправьте его в "
                                   "службу поддержки. Пароль из файла настроек в него не "
                                   "попал.")
                        .arg(QDir::toNativeSeparators(path)),
                    QMessageBox::Ok, mainWindow);
    box.setObjectName(QStringLiteral("SupportInfoSavedBox"));
    box.exec();
}
