// Dialogs of any origin, Qt's own included: Russian where Qt's translation is
// silent or writes the system's units, and within a screen of 683 × 384 (1366
// × 768 at scale 2) with their buttons in reach.

#include "DialogManners.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

// Returns the first screen named "Scaled", or nullptr when there is none; dialogsFitTheSmallScreen
// skips itself on nullptr.
QScreen* SmallScreen()
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String("Scaled"))
            return screen;
    return nullptr;
}

} // namespace

// FQtTranslation is a member so that the installed translator outlives initTestCase;
// textsQtLeavesInEnglish calls isEmpty() on it to learn whether Qt's Russian file loaded.
class TestDialogManners : public QObject
{
    Q_OBJECT

    QTranslator FQtTranslation;

private slots:
    // When qtbase_ru cannot be loaded, nothing of Qt's is installed, but InstallDialogManners
    // still runs, so its own texts are tested either way.
    void initTestCase()
    {
        // As the program starts: Qt's Russian, then what it lacks.
        if (FQtTranslation.load(QStringLiteral("qtbase_ru"),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&FQtTranslation);
        InstallDialogManners(*qApp);
    }

    void fileSizes_data()
    {
        // Each row pairs a byte count with the exact text FileSizeText must return: binary units,
        // a decimal comma and three significant digits.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << "0 байт";
        QTest::newRow("under a kilobyte") << qint64(1023) << "1023 байт";
        // The unit changes at exactly 1024: the row above stays in bytes at 1023.
        QTest::newRow("one kilobyte") << qint64(1024) << "1,00 КБ";
        // 15000 / 1024 = 14.65, shown as "14,6", with one decimal to keep three digits.
        QTest::newRow("tens") << qint64(15000) << "14,6 КБ";
        QTest::newRow("hundreds") << qint64(150 * 1024) << "150 КБ";
        // 3000000 / 1048576 = 2.861, shown with two decimals as "2,86";
        // fileDialogDetailsAreRussian makes a file of this size and expects the same text.
        QTest::newRow("a project") << qint64(3000000) << "2,86 МБ";
        // The product starts from qint64(5), so 5368709120 is computed in 64 bits rather than
        // overflowing int.
        QTest::newRow("gigabytes") << qint64(5) * 1024 * 1024 * 1024 << "5,00 ГБ";
    }

    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FileSizeText(bytes), text);
    }

    void textsQtLeavesInEnglish_data()
    {
        // Each row gives the context, the source text and the text that translate() must return
        // for them.
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("russian");
        QTest::newRow("folder") << QByteArray("QAbstractFileIconProvider") << QByteArray("Folder")
                                << "Папка";
        QTest::newRow("drive") << QByteArray("QAbstractFileIconProvider") << QByteArray("Drive")
                               << "Диск";
        // Qt's own translation still answers what it knows.
        QTest::newRow("Qt's own") << QByteArray("QFileDialog") << QByteArray("&Open") << "&Открыть";
        // Anything else is left as it is.
        QTest::newRow("unknown") << QByteArray("TMainForm") << QByteArray("Folder") << "Folder";
    }

    void textsQtLeavesInEnglish()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, russian);
        // Only the QFileDialog row depends on Qt's own file, so only that row is skipped when the
        // file did not load.
        if (FQtTranslation.isEmpty() && context == "QFileDialog")
            QSKIP("Qt's Russian translation is not installed");
        // Every row is looked up with the same disambiguation, "All other platforms".
        QCOMPARE(QCoreApplication::translate(context.constData(), source.constData(),
                                             "All other platforms"),
                 russian);
    }

    // The file dialog's details: sizes and dates as the program writes them,
    // folders as «Папка», nothing in English.
    void fileDialogDetailsAreRussian()
    {
        // The temporary directory and everything made in it are removed when dir goes out of scope
        // at the end of the test.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("проект.fdb")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3000000 bytes is the "a project" size from fileSizes, so the size column must read "2,86
        // МБ".
        QVERIFY(file.resize(3000000));
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));

        QFileDialog dialog(nullptr, QStringLiteral("Открыть проект"), dir.path());
        // Qt's widget dialog is forced, so that its tree view and model exist in this process and
        // can be inspected.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        // The detail view is found by its object name; QVERIFY ends the test if no such child
        // exists.
        auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(view);
        QAbstractItemModel* model = view->model();
        // QFileSystemModel fills in asynchronously, so QTRY_COMPARE polls until both entries have
        // appeared.
        QTRY_COMPARE(model->rowCount(view->rootIndex()), 2);
        // The rows are keyed by their name cell, so the test does not depend on whether the file
        // or the folder sorts first.
        QHash<QString, QStringList> rows;
        for (int row = 0; row < 2; ++row) {
            QStringList cells;
            // Columns 0 to 3 are name, size, type and date modified, read through the view's
            // model.
            for (int column = 0; column < 4; ++column)
                cells << model->index(row, column, view->rootIndex()).data().toString();
            rows.insert(cells[0], cells);
        }
        const QStringList project = rows.value(QStringLiteral("проект.fdb"));
        const QStringList folder = rows.value(QStringLiteral("папка"));
        QCOMPARE(project.value(1), QStringLiteral("2,86 МБ"));
        // The date must be the file's modification time in the 24-hour "dd.MM.yyyy hh:mm" form.
        QCOMPARE(project.value(3), QFileInfo(file).lastModified().toString("dd.MM.yyyy hh:mm"));
        // Whole in its column, not cut to "17.12.2…6 22:30".
        QVERIFY(view->header()->sectionSize(3) >
                view->fontMetrics().horizontalAdvance(project.value(3)));
        // A folder's size cell must be empty, and its type column must read «Папка».
        QCOMPARE(folder.value(1), QString());
        QCOMPARE(folder.value(2), QStringLiteral("Папка"));
        // Every cell of both rows is searched for English units, "Folder" and AM/PM markers; a
        // failing cell is printed in the message.
        for (const QStringList& cells : {project, folder})
            for (const QString& cell : cells)
                for (const char* english : {"MiB", "KiB", "bytes", "Folder", "AM", "PM"})
                    QVERIFY2(!cell.contains(QLatin1String(english)), qPrintable(cell));
        // Reused, the dialog keeps one wrapper.
        dialog.hide();
        // The pointers are compared, so a dialog that installed a fresh proxy on each show would
        // fail here.
        QAbstractProxyModel* wrapper = dialog.proxyModel();
        dialog.show();
        QCOMPARE(dialog.proxyModel(), wrapper);
    }

    // Opened on the small screen, each dialog lies within its free area with
    // every button of its button row inside the window, also after it grew
    // (the print dialog's «Параметры»).
    void dialogsFitTheSmallScreen_data()
    {
        // Four rows, each building a different dialog in dialogsFitTheSmallScreen.
        QTest::addColumn<QString>("kind");
        QTest::newRow("open file") << "open";
        QTest::newRow("save file") << "save";
        QTest::newRow("print, with its options") << "print";
        QTest::newRow("colour") << "colour";
    }

    void dialogsFitTheSmallScreen()
    {
        QFETCH(QString, kind);
        QScreen* small = SmallScreen();
        if (small == nullptr)
            QSKIP("the test screens are not configured");
        // QPrintDialog keeps a pointer to printer; printer is declared before dialog, so it is
        // destroyed after it.
        QPrinter printer(QPrinter::HighResolution);
        // The unique_ptr owns whichever parentless dialog is built below and deletes it when the
        // test ends.
        std::unique_ptr<QDialog> dialog;
        if (kind == QLatin1String("open") || kind == QLatin1String("save")) {
            auto* files = new QFileDialog(nullptr, QStringLiteral("Проект"));
            files->setOption(QFileDialog::DontUseNativeDialog, true);
            files->setAcceptMode(kind == QLatin1String("save") ? QFileDialog::AcceptSave
                                                               : QFileDialog::AcceptOpen);
            // 900 × 700 is larger than the 683 × 384 screen, so the dialog must shrink to pass.
            files->resize(900, 700); // as a larger screen left it
            dialog.reset(files);
        } else if (kind == QLatin1String("print")) {
            // PDF output lets the print dialog open without depending on a printer queue.
            printer.setOutputFormat(QPrinter::PdfFormat);
            dialog = std::make_unique<QPrintDialog>(&printer);
        } else {
            auto* colours = new QColorDialog(Qt::red);
            colours->setOption(QColorDialog::DontUseNativeDialog, true);
            dialog.reset(colours);
        }
        // The screen is set before show() so the window is placed on the small screen; it is moved
        // to 20,20 from that screen's top-left.
        dialog->setScreen(small);
        dialog->move(small->geometry().topLeft() + QPoint(20, 20));
        dialog->show();
        // Geometry is measured only after the window is exposed, once the window system has placed
        // it.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        if (kind == QLatin1String("print")) {
            // «Параметры >>» opens the options below.
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text().contains(QLatin1String(">>")) ||
                    button->objectName() == QLatin1String("options"))
                    button->click();
        }
        // Lets the resize caused by the click be processed before anything is measured.
        QCoreApplication::processEvents();
        const QRect available = small->availableGeometry();
        // The check is retried until the frame lies inside the available area or the timeout
        // passes; on failure the last frame geometry is printed as "x,y wxh".
        QTRY_VERIFY2(available.contains(dialog->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(dialog->frameGeometry().x())
                                    .arg(dialog->frameGeometry().y())
                                    .arg(dialog->frameGeometry().width())
                                    .arg(dialog->frameGeometry().height())));
        const auto rows = dialog->findChildren<QDialogButtonBox*>();
        // A dialog without any QDialogButtonBox fails here, since there would be no buttons to
        // check.
        QVERIFY(!rows.isEmpty());
        for (QDialogButtonBox* row : rows)
            for (QAbstractButton* button : row->buttons()) {
                // Hidden buttons take no room, so only buttons visible within the dialog are
                // checked.
                if (!button->isVisibleTo(dialog.get()))
                    continue;
                // The button's rectangle is mapped into dialog coordinates and must lie wholly
                // inside dialog->rect(); a failure names the button's text.
                const QRect inDialog(button->mapTo(dialog.get(), QPoint(0, 0)), button->size());
                QVERIFY2(dialog->rect().contains(inDialog), qPrintable(button->text()));
            }
        // To look at: TNZ_DIALOG_SHOTS=<folder> keeps a picture of each.
        const QString shots = qEnvironmentVariable("TNZ_DIALOG_SHOTS");
        // A picture is saved as <kind>.png only when the variable names a folder.
        if (!shots.isEmpty())
            dialog->grab().save(QDir(shots).filePath(kind + QStringLiteral(".png")));
    }
};

// QTEST_MAIN supplies main() with an application object; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestDialogManners)
#include "tst_dialogmanners.moc"
