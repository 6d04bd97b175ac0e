// The port dialog with a fake USB adapter (a umockdev testbed) behind which a
// simulated meter answers: the adapter in the list by its name, kept by its
// stable name, the list following plugging, «Проверить связь» and the trace's
// check box.

#include "CommPort.h"
#include "FakeAdapter.h"
#include "IniFile.h"
#include "InstrumentSimulator.h"
#include "LinkTrace.h"
#include "ModalDriver.h"
#include "PortChoice.h"
#include "SetupCommPortForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString AdapterName = QStringLiteral("FTDI FT232R USB UART, № A50285BI — /dev/ttyUSB0");
const QString StablePath = QString::fromLatin1(TFakeAdapter::StablePath);

QString Fixture()
{
    return qEnvironmentVariable("TNZ_FIXTURES") + QStringLiteral("/ftdi.umockdev");
}

template <class T> T* Control(QWidget* window, const char* name)
{
    auto* control = window->findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr)
        qFatal("the window has no %s", name);
    return control;
}

QStringList Items(QWidget* window)
{
    auto* list = Control<QComboBox>(window, "cboxPort");
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

QString Chosen(QWidget* window)
{
    return Control<QComboBox>(window, "cboxPort")->currentText();
}

} // namespace

Q_DECLARE_METATYPE(TSimFaults)

class TestPortList : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void adapterIsPreselectedAndKeptByItsStableName();
    void listFollowsPlugging();
    void checkLink_data();
    void checkLink();
    void linkTraceCheckBox();

private:
    std::unique_ptr<QTemporaryDir> FDir;
    QString FSettings;
};

void TestPortList::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FSettings = FDir->filePath(QStringLiteral("tnzosci24.ini"));
    // As the program installs it: the settings file decides, and the choice
    // is written to it.
    TPortChoice::Install(FSettings, QString(), true);
    TCommPort::SetPortPathResolver([](int number) {
        return TPortChoice::PathFor(number, TPortChoice::Device()).toStdString();
    });
}

void TestPortList::cleanup()
{
    TCommPort::SetPortPathResolver(nullptr);
    TPortChoice::Reset();
    SetLinkTraceCategory(false);
}

// The one adapter present is chosen for a user who chose nothing yet; it is
// stored by the name that survives replugging into another socket, and a
// line of the section Ports still wins over it.
void TestPortList::adapterIsPreselectedAndKeptByItsStableName()
{
    TFakeAdapter adapter(Fixture());
    adapter.Plug();
    QString chosen;
    QStringList items;
    QString pathShown;
    TModalDriver driver;
    driver.Then([&](QWidget* dialog) {
        chosen = Chosen(dialog);
        items = Items(dialog);
        pathShown = Control<QLabel>(dialog, "lblPortPath")->toolTip();
        QTest::mouseClick(Control<QPushButton>(dialog, "btnApply"), Qt::LeftButton);
    });
    int32_t number = 1;
    QVERIFY(SetupCommPort(nullptr, number));
    QCOMPARE(driver.Pending(), 0);
    QCOMPARE(items, QStringList{AdapterName});
    QCOMPARE(chosen, AdapterName);
    QCOMPARE(pathShown, StablePath);
    QCOMPARE(number, 1);
    QCOMPARE(TIniFile(FSettings).ReadString("Communication", "Device", {}), StablePath);
    QCOMPARE(QString::fromStdString(TCommPort::PortPath(1)), StablePath);

    // The choice is read back as the program starts again.
    TPortChoice::Install(FSettings, QString(), true);
    QCOMPARE(TPortChoice::Device(), StablePath);
    TIniFile(FSettings).WriteString("Ports", "COM1", "/dev/ttyS7");
    QCOMPARE(QString::fromStdString(TCommPort::PortPath(1)), QStringLiteral("/dev/ttyS7"));
}

void TestPortList::listFollowsPlugging()
{
    TFakeAdapter adapter(Fixture());
    TSetupCommPortForm form;
    form.SetDevice(StablePath);
    form.show();
    // Chosen before, not plugged in now: the choice stays, marked so.
    QCOMPARE(Chosen(&form), StablePath + QStringLiteral(" — не подключён"));
    QCOMPARE(Control<QLabel>(&form, "lblPortNote")->text(),
             QStringLiteral("Адаптер %1 сейчас не подключён: подключите его или выберите другой "
                            "порт.")
                 .arg(StablePath));

    adapter.Plug();
    QTRY_COMPARE(Chosen(&form), AdapterName);
    QVERIFY(Control<QLabel>(&form, "lblPortNote")->isHidden());
    adapter.Unplug();
    QTRY_COMPARE(Chosen(&form), StablePath + QStringLiteral(" — не подключён"));
    QCOMPARE(Items(&form).size(), 1);
    adapter.Plug();
    QTRY_COMPARE(Chosen(&form), AdapterName);
    QCOMPARE(form.GetDevice(), StablePath);
}

void TestPortList::checkLink_data()
{
    QTest::addColumn<int>("tnzCount");
    QTest::addColumn<int>("osciCount");
    QTest::addColumn<TSimFaults>("faults");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("the meter answers")
        << 1234 << 56 << TSimFaults{}
        << "Прибор ТНЗ-ОСЦИ-2.4 отвечает: в архиве 1234 результата ТНЗ и 56 ОСЦИ.";
    QTest::newRow("one result")
        << 1 << 0 << TSimFaults{}
        << "Прибор ТНЗ-ОСЦИ-2.4 отвечает: в архиве 1 результат ТНЗ и 0 ОСЦИ.";
    QTest::newRow("eleven results")
        << 11 << 5 << TSimFaults{}
        << "Прибор ТНЗ-ОСЦИ-2.4 отвечает: в архиве 11 результатов ТНЗ и 5 ОСЦИ.";
    // A lost reply is tried again, not taken for silence.
    TSimFaults lossy;
    lossy.DropEvery = 2;
    QTest::newRow("a reply lost on the line")
        << 3 << 2 << lossy << "Прибор ТНЗ-ОСЦИ-2.4 отвечает: в архиве 3 результата ТНЗ и 2 ОСЦИ.";
    TSimFaults other;
    other.DeviceName = "TNZ-3";
    QTest::newRow("another type")
        << 3 << 2 << other
        << "Ответил прибор другого типа: «TNZ-3». Программа работает только с ТНЗ-ОСЦИ-2.4.";
    TSimFaults silent;
    silent.DropEvery = 1;
    QTest::newRow("nothing answers")
        << 3 << 2 << silent
        << "Прибор не отвечает. Проверьте, что он включён и кабель подключён к выбранному порту (" +
               StablePath + ").";
}

void TestPortList::checkLink()
{
    QFETCH(int, tnzCount);
    QFETCH(int, osciCount);
    QFETCH(TSimFaults, faults);
    QFETCH(QString, sentence);

    TSimOptions options;
    options.Archive = GenerateArchive(size_t(tnzCount), size_t(osciCount), 7);
    options.Faults = faults;
    TInstrumentSimulator meter(std::move(options));
    const std::string pty = meter.Start();
    QVERIFY(!pty.empty());
    TFakeAdapter adapter(Fixture());
    adapter.Plug(QString::fromStdString(pty));

    TSetupCommPortForm form;
    form.show();
    QCOMPARE(form.PortPath(), StablePath);
    QSignalSpy finished(&form, &TSetupCommPortForm::CheckFinished);
    QTest::mouseClick(Control<QPushButton>(&form, "btnCheckLink"), Qt::LeftButton);
    QVERIFY(!Control<QPushButton>(&form, "btnCheckLink")->isEnabled());
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toString(), sentence);
    QCOMPARE(Control<QLabel>(&form, "lblCheckResult")->text(), sentence);
    QVERIFY(Control<QPushButton>(&form, "btnCheckLink")->isEnabled());
    // The port is given back: the meter's records can be read right after.
    TCommPort port;
    QVERIFY(port.OpenPortAt(1, StablePath.toStdString(), 9600));
}

// The trace starts with the check box, is kept in the settings file when
// applied, and «Отмена» puts it back as it was.
void TestPortList::linkTraceCheckBox()
{
    for (const bool apply : {false, true}) {
        TModalDriver driver;
        bool tracingWhileOpen = false;
        driver.Then([&](QWidget* dialog) {
            auto* box = Control<QCheckBox>(dialog, "chkLinkTrace");
            QVERIFY(!box->isChecked());
            box->click();
            tracingWhileOpen = lcLink().isDebugEnabled();
            QTest::mouseClick(Control<QPushButton>(dialog, apply ? "btnApply" : "btnCancel"),
                              Qt::LeftButton);
        });
        int32_t number = 3;
        QCOMPARE(SetupCommPort(nullptr, number), apply);
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(tracingWhileOpen);
        QCOMPARE(lcLink().isDebugEnabled(), apply);
        QCOMPARE(TIniFile(FSettings).ReadString("Diagnostics", "LinkTrace", {}),
                 apply ? QStringLiteral("1") : QString());
        QCOMPARE(LinkTraceWanted(TIniFile(FSettings)), apply);
    }
}

QTEST_MAIN(TestPortList)
#include "tst_portlist.moc"
