// The display handlers hung on the result fields: each field shows its value
// by its own rule, with the stress unit and decimal separator of the data
// module; NULL shows nothing.

#include "DatasetModel.h"
#include "NumberFormat.h"
#include "StoreTestSupport.h"

#include <QDate>

#include <cstring>

using namespace storetest;
using DM = TMainDataModule;

class TestDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fieldTexts_data();
    void fieldTexts();
    void nullShowsNothing();
    void separatorReachesConversion();
    void oneLookWhateverTheSystemLocale_data();
    void oneLookWhateverTheSystemLocale();

private:
    TProject FProject;
    std::unique_ptr<TMainDataModule> FModule;
};

void TestDisplay::initTestCase()
{
    FModule = FProject.CreateAndOpen();
    QVERIFY(FModule);
    FModule->SetDecimalSeparator(",");
    QVERIFY(FModule->AddTNZResult(TNZRow(DateTime(2024, 1, 1), 1)));
    QVERIFY(FModule->AddOSCIResult(OSCIRow(DateTime(2024, 1, 1), 1)));
}

void TestDisplay::fieldTexts_data()
{
    QTest::addColumn<bool>("stress"); // which table
    QTest::addColumn<int>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("text");
    const QVariant missingFloat = QVariant::fromValue(MissingFloat);
    auto f = [](float v) { return QVariant::fromValue(v); };
    const double when = DateTime(2024, 3, 7, 9, 5, 3);

    QTest::newRow("date") << true << int(DM::TNZMsrDate) << QVariant(when) << 0 << "07.03.2024";
    QTest::newRow("time") << true << int(DM::TNZMsrTime) << QVariant(when) << 0 << "09:05:03";
    QTest::newRow("number, no handler")
        << true << int(DM::TNZMsrNumber) << QVariant(65535) << 0 << "65535";
    QTest::newRow("length") << true << int(DM::TNZReinfLength) << QVariant(1234) << 0 << "12,34";
    QTest::newRow("length, short") << true << int(DM::TNZReinfLength) << QVariant(5) << 0 << "0,05";
    QTest::newRow("project stress, MPa")
        << true << int(DM::TNZProjEffort) << QVariant(1100) << 0 << "1100";
    QTest::newRow("project stress, kgf")
        << true << int(DM::TNZProjEffort) << QVariant(1100) << 1 << "11216";
    QTest::newRow("measured stress, kgf, any unit but 0")
        << true << int(DM::TNZMsrEffort) << QVariant(1008) << 5 << "10278";
    QTest::newRow("measured stress, marker")
        << true << int(DM::TNZMsrEffort) << QVariant(MissingInt) << 1 << "?";
    QTest::newRow("stress error") << true << int(DM::TNZEffortError) << f(-8.3454545f) << 0
                                  << "-8,3";
    QTest::newRow("stress error, branch before rounding")
        << true << int(DM::TNZEffortError) << f(9.96f) << 0 << "10,0";
    QTest::newRow("stress error, marker")
        << true << int(DM::TNZEffortError) << missingFloat << 0 << "?";
    QTest::newRow("length difference") << true << int(DM::TNZDeltaLength) << f(-0.9f) << 0 << "-1";
    QTest::newRow("length difference, too large")
        << true << int(DM::TNZDeltaLength) << f(-10.0f) << 0 << "***";
    QTest::newRow("stress frequency") << true << int(DM::TNZFrequency) << f(9.5f) << 0 << "9,500";
    QTest::newRow("stress frequency, tens")
        << true << int(DM::TNZFrequency) << f(25.5f) << 0 << "25,50";
    QTest::newRow("noise") << true << int(DM::TNZNoise) << QVariant(254) << 0 << "254";
    QTest::newRow("noise, marker") << true << int(DM::TNZNoise) << QVariant(MissingInt) << 0 << "?";

    QTest::newRow("vibration date")
        << false << int(DM::OSCIMsrDate) << QVariant(when) << 0 << "07.03.2024";
    QTest::newRow("vibration time")
        << false << int(DM::OSCIMsrTime) << QVariant(when) << 0 << "09:05:03";
    QTest::newRow("vibration frequency")
        << false << int(DM::OSCIFrequency) << f(9.5f) << 0 << "9,50";
    QTest::newRow("vibration frequency, tens")
        << false << int(DM::OSCIFrequency) << f(25.5f) << 0 << "25,5";
    QTest::newRow("vibration frequency, hundreds")
        << false << int(DM::OSCIFrequency) << f(150.0f) << 0 << "150";
    QTest::newRow("vibration frequency, marker")
        << false << int(DM::OSCIFrequency) << missingFloat << 0 << "?";
    QTest::newRow("vibration noise, marker")
        << false << int(DM::OSCINoise) << QVariant(MissingInt) << 0 << "?";
    QTest::newRow("mode, no handler")
        << false << int(DM::OSCIMsrMode) << QVariant(QString("Амплитуда")) << 0 << "Амплитуда";
}

void TestDisplay::fieldTexts()
{
    QFETCH(bool, stress);
    QFETCH(int, field);
    QFETCH(QVariant, value);
    QFETCH(int, unit);
    QFETCH(QString, text);
    TDataset* ds = stress ? FModule->dsetTNZ : FModule->dsetOSCI;
    ds->SetFieldValue(field, value);
    ds->Post();
    FModule->SetEffortUnit(uint16_t(unit));
    QCOMPARE(ds->DisplayText(0, field), text);
    // The grid shows the same text.
    TDatasetModel model(ds, {{ds->Field(field).Name, {}}});
    QCOMPARE(model.data(model.index(0, 0)).toString(), text);
    FModule->SetEffortUnit(0);
}

void TestDisplay::nullShowsNothing()
{
    for (TDataset* ds : {FModule->dsetTNZ, FModule->dsetOSCI}) {
        for (int field = 0; field < ds->FieldCount(); ++field)
            if (field != ds->KeyField())
                ds->SetFieldValue(field, QVariant());
        ds->Post();
        for (int field = 0; field < ds->FieldCount(); ++field)
            if (field != ds->KeyField())
                QCOMPARE(ds->DisplayText(0, field), QString());
    }
}

void TestDisplay::separatorReachesConversion()
{
    // A vibration record that shows its velocity, 1.5 mm/s.
    TsrcOSCIResult raw;
    const uint8_t when[6] = {3, 5, 9, 7, 3, 24};
    std::memcpy(raw.Bytes.data() + 4, when, sizeof when);
    const float velocity = 1.5f;
    std::memcpy(raw.Bytes.data() + 16, &velocity, sizeof velocity);
    raw.Bytes[26] = 2;
    TOSCIResult comma, point;
    FModule->SetDecimalSeparator(",");
    FModule->ConvertOSCIResult(raw, comma);
    FModule->SetDecimalSeparator(".");
    FModule->ConvertOSCIResult(raw, point);
    QVERIFY(comma.Param.contains("1,5"));
    QCOMPARE(point.Param, QByteArray(comma.Param).replace("1,5", "1.5"));

    FModule->dsetTNZ->SetFieldValue(DM::TNZFrequency, QVariant::fromValue(9.5f));
    FModule->dsetTNZ->Post();
    QCOMPARE(FModule->dsetTNZ->DisplayText(0, DM::TNZFrequency), QString("9.500"));
    FModule->SetDecimalSeparator(",");
}

void TestDisplay::oneLookWhateverTheSystemLocale_data()
{
    QTest::addColumn<QByteArray>("stored"); // Windows-1251, as imported
    QTest::addColumn<QString>("shown");
    QTest::newRow("imported with a point") << QByteArray("V=1.5 \xEC\xEC/\xF1") << "V=1,5 мм/с";
    QTest::newRow("imported with a comma") << QByteArray("V=1,5 \xEC\xEC/\xF1") << "V=1,5 мм/с";
    QTest::newRow("amplitude, mark") << QByteArray("S=0.250 \xEC\xEC  !") << "S=0,250 мм  !";
    QTest::newRow("whole number") << QByteArray("S=120 \xEC\xEA\xEC") << "S=120 мкм";
    QTest::newRow("point not between digits") << QByteArray("V=? .5.") << "V=? .5.";
}

// The tests run under C.UTF-8, whose decimal separator is a point: the
// program still shows a comma everywhere, also in texts stored by imports
// made under another locale.
void TestDisplay::oneLookWhateverTheSystemLocale()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QCOMPARE(RegionalDecimalSeparator(), QStringLiteral(","));
    QCOMPARE(DisplayLocale().toString(QDate(2026, 12, 15), QLocale::ShortFormat),
             QStringLiteral("15.12.2026"));
    QCOMPARE(DisplayLocale().toString(12345.5, 'f', 1), QStringLiteral("12345,5"));

    TProject project;
    auto module = project.CreateAndOpen();
    QVERIFY(module);
    QCOMPARE(module->DecimalSeparator(), QStringLiteral(","));
    TOSCIResult row = OSCIRow(DateTime(2024, 1, 2), 7);
    row.Param = stored;
    QVERIFY(module->AddOSCIResult(row));
    QCOMPARE(module->dsetOSCI->DisplayText(0, DM::OSCIMsrParam), shown);
}

QTEST_GUILESS_MAIN(TestDisplay)
#include "tst_maindatamodule_display.moc"
