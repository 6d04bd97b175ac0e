// Program entry: one copy per user, Russian standard dialogs, the main window.

#include "Application.h"
#include "MainForm.h"
#include "SingleInstance.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

int main(int argc, char* argv[])
{
    PrepareProcess();
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tnzosci24"));
    QApplication::setApplicationVersion(QStringLiteral(TNZ_VERSION));

    // The interface is Russian whatever the system language is, and so are
    // Qt's own buttons and dialogs («Да», «Нет», «Отмена»).
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    TSingleInstance instance;
    if (!instance.Acquire()) {
        QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle),
                              QStringLiteral("Копия данной программы уже запущена.\n"
                                             "Повторный запуск программы не разрешен."));
        return 0;
    }

    TMainForm mainForm;
    mainForm.show();
    return QApplication::exec();
}
