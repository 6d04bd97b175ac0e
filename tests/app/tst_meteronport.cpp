// The meter on a USB adapter, through the real main window: a fake adapter
// (a umockdev testbed) behind which the simulated meter answers is chosen in
// the port dialog, checked, read from, and described in the support file.

#include "AppPaths.h"
#include "FakeAdapter.h"
#include "InstrumentSimulator.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "SimArchive.h"
#include "TriggerAction.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The exact text the port dialog's combo box must show for the fake adapter: it is compared with
// the combo's current text and searched for in the support archive's port list, so both must match
// it character for character.
const QString AdapterName = QStringLiteral("FTDI FT232R USB UART, № A50285BI — /dev/ttyUSB0");

// Reads the whole file, or returns an empty array when the file cannot be opened, so a missing
// file makes the containment checks below fail instead of stopping the run.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Runs one long scenario on a single main window, from choosing the port through reading the meter
// to saving the support archive, with every modal dialog answered by a TModalDriver.
class TestMeterOnPort : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    // The ini file is named after the program file set on the last line and sits in the same
    // temporary folder; its password value is checked later to be masked in the support archive.
    void initTestCase()
    {
        QFile ini(FDir.filePath(QStringLiteral("tnzosci24.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Communication]\nPortNumber=1\n[Database]\nPassword=secret-tide\n");
        ini.close();
        TAppPaths::SetProgramFile(FDir.filePath(QStringLiteral("tnzosci24")));
    }

    void chosenCheckedReadAndDescribed()
    {
        TSimOptions options;
        // The check message expected below names 4 TNZ results and 3 ОСЦИ, and the read is
        // expected to add 4 stress rows and 3 vibration rows, so the first two arguments must stay
        // in step with those checks.
        options.Archive = GenerateArchive(4, 3, 11);
        TInstrumentSimulator meter(options);
        // Start returns the pseudo-terminal the simulated meter listens on; an empty string means
        // it did not start, and the test stops there.
        const std::string pty = meter.Start();
        QVERIFY(!pty.empty());
        TFakeAdapter adapter(qEnvironmentVariable("TNZ_FIXTURES") +
                             QStringLiteral("/ftdi.umockdev"));
        // The fake adapter is tied to the meter's pseudo-terminal, so the program reaches the
        // meter through the adapter.
        adapter.Plug(QString::fromStdString(pty));

        // Held in a unique_ptr so that the window can be destroyed explicitly at the end, after it
        // is closed.
        auto form = std::make_unique<TMainForm>();
        form->show();

        // F7: the adapter is there by its name, chosen already, and answers.
        QString chosen;
        QString checked;
        {
            TModalDriver driver;
            // The step acts in two passes keyed on whether chosen is empty: the first records the
            // preselected port and starts the check, and later passes wait until the check button
            // is enabled again before reading the result and applying. Returning false leaves the
            // step pending.
            driver.ThenWhen([&](QWidget* dialog) {
                auto* check = dialog->findChild<QPushButton*>(QStringLiteral("btnCheckLink"));
                auto* result = dialog->findChild<QLabel*>(QStringLiteral("lblCheckResult"));
                if (check == nullptr || result == nullptr)
                    return false;
                if (chosen.isEmpty()) {
                    chosen =
                        dialog->findChild<QComboBox*>(QStringLiteral("cboxPort"))->currentText();
                    check->click();
                    return false;
                }
                if (!check->isEnabled())
                    return false; // still asking the meter
                checked = result->text();
                dialog->findChild<QPushButton*>(QStringLiteral("btnApply"))->click();
                return true;
            });
            QVERIFY(Trigger(*form, "miSetupCommPort"));
            // Zero pending steps shows that the callback reached its last branch and applied the
            // dialog.
            QCOMPARE(driver.Pending(), 0);
        }
        QCOMPARE(chosen, AdapterName);
        QCOMPARE(checked, QStringLiteral(
                              "Прибор ТНЗ-ОСЦИ-2.4 отвечает: в архиве 4 результата ТНЗ и 3 ОСЦИ."));
        // The settings must store the adapter's stable path, not the pseudo-terminal the meter
        // happens to use.
        const QByteArray settings = ReadAll(TAppPaths::SettingsFile());
        QVERIFY2(settings.contains("Device=" + QByteArray(TFakeAdapter::StablePath)),
                 settings.constData());

        // A reading goes to the adapter by its stable name.
        {
            TModalDriver driver;
            // A project has to exist before the read, so that the downloaded results have a
            // database to go into.
            driver.Then(TModalDriver::FileName(FDir.filePath(QStringLiteral("site.fdb"))));
            QVERIFY(Trigger(*form, "CreateNewProjectAction"));
        }
        QString summary;
        {
            TModalDriver driver;
            // The progress window is skipped, so the only step answers the summary dialog that
            // follows it.
            driver.Ignore(QStringLiteral("DownloadForm"));
            driver.Then([&](QWidget* modal) {
                summary = modal->objectName();
                qobject_cast<QDialog*>(modal)->accept();
            });
            QVERIFY(Trigger(*form, "ReadFromDeviceAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        QCOMPARE(summary, QStringLiteral("DownloadSummaryForm"));
        // These counts match the archive the simulator was given.
        QCOMPARE(form->MainDataModule().Stress().Count(), 4);
        QCOMPARE(form->MainDataModule().Vibration().Count(), 3);

        // Help: the support file names the adapter and keeps the password out.
        const QString archive = FDir.filePath(QStringLiteral("support.tar.gz"));
        {
            TModalDriver driver;
            // Two chained steps answer the save dialog with the archive path and then the
            // confirmation box, whose object name is checked.
            driver.Then(TModalDriver::FileName(archive)).Then([](QWidget* modal) {
                QCOMPARE(modal->objectName(), QStringLiteral("SupportInfoSavedBox"));
                qobject_cast<QMessageBox*>(modal)->accept();
            });
            QVERIFY(Trigger(*form, "actSaveSupportInfo"));
            QCOMPARE(driver.Pending(), 0);
        }
        const QString unpacked = FDir.filePath(QStringLiteral("unpacked"));
        QDir().mkpath(unpacked);
        // Unpacking with the system tar checks that the archive is a valid gzip tarball; its exit
        // code must be 0.
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {"-xzf", archive, "-C", unpacked}), 0);
        const QString ports =
            QString::fromUtf8(ReadAll(unpacked + QStringLiteral("/tnzosci24-support/ports.txt")));
        QVERIFY2(ports.contains(AdapterName) &&
                     ports.contains(QString::fromLatin1(TFakeAdapter::StablePath)),
                 qPrintable(ports));
        const QByteArray kept =
            ReadAll(unpacked + QStringLiteral("/tnzosci24-support/settings.ini"));
        // The masked form must be present, and the raw password value must appear nowhere in the
        // unpacked settings.
        QVERIFY(kept.contains("Password=(скрыт)"));
        QVERIFY(!ReadAll(archive).isEmpty());
        QVERIFY(!kept.contains("secret-tide"));

        // The read results are saved before the window is closed and destroyed.
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        form->close();
        form.reset();
    }
};

QTEST_MAIN(TestMeterOnPort)
#include "tst_meteronport.moc"
