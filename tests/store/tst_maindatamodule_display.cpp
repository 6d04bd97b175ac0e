// The texts of the result grids: each column shows its value by its own rule,
// with the stress unit and decimal separator of the data module; NULL shows
// nothing.

#include "FbConnection.h"
#include "NumberFormat.h"
#include "ResultModels.h"
#include "StoreTestSupport.h"

#include <QDate>
#include <QSignalSpy>
#include <QStringEncoder>

#include <cstring>

using namespace storetest;

// QtTest runs these slots in the order they are declared. initTestCase opens one module that
// fieldTexts and separatorReachesConversion share, so any separator or effort unit one of them
// leaves set carries over to the next.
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
    // The project FModule is opened on. It is declared first so that the module is destroyed
    // before it.
    TProject FProject;
    std::unique_ptr<TMainDataModule> FModule;
};

void TestDisplay::initTestCase()
{
    FModule = FProject.CreateAndOpen();
    QVERIFY(FModule);
    // A comma, so the fieldTexts expectations such as "12,34" hold whatever separator a new module
    // starts with.
    FModule->SetDecimalSeparator(",");
}

namespace {

// A reading of one row of the kind with the value given in the column.
void SetValue(TTNZResult& r, int column, const QVariant& value)
{
    // Only the field of the given column changes; every other field keeps what TNZRow filled in.
    // scDate and scTime both write the one DateTime, so the same value serves the date row and the
    // time row.
    switch (column) {
    case scDate:
    case scTime:
        r.DateTime = value.toDouble();
        break;
    case scNumber:
        r.Number = value.toInt();
        break;
    case scLength:
        r.Length = value.toInt();
        break;
    case scProjEffort:
        r.ProjEffort = value.toInt();
        break;
    case scMsrEffort:
        r.MsrEffort = value.toInt();
        break;
    case scEffortError:
        r.EffortError = value.toFloat();
        break;
    case scDeltaLength:
        r.DeltaLength = value.toFloat();
        break;
    case scFrequency:
        r.Frequency = value.toFloat();
        break;
    case scNoise:
        r.Noise = value.toInt();
        break;
    default:
        QFAIL("no such stress column here");
    }
}

void SetValue(TOSCIResult& r, int column, const QVariant& value)
{
    switch (column) {
    case vcDate:
    case vcTime:
        r.DateTime = value.toDouble();
        break;
    case vcMode:
        // The mode is stored as Windows-1251 bytes. The "mode" row passes only if the model turns
        // these bytes back into the same text.
        r.Mode = QStringEncoder("windows-1251").encode(value.toString());
        break;
    case vcFrequency:
        r.Frequency = value.toFloat();
        break;
    case vcNoise:
        r.Noise = value.toInt();
        break;
    default:
        QFAIL("no such vibration column here");
    }
}

} // namespace

void TestDisplay::fieldTexts_data()
{
    QTest::addColumn<bool>("stress"); // which table
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("text");
    // MissingFloat and MissingInt are the marker values that the rows expect to be shown as "?".
    const QVariant missingFloat = QVariant::fromValue(MissingFloat);
    auto f = [](float v) { return QVariant::fromValue(v); };
    // The day, month, hour and minute each have one digit, so the rows check the leading zeros in
    // "07.03.2024" and "09:05:03".
    const double when = DateTime(2024, 3, 7, 9, 5, 3);

    QTest::newRow("date") << true << int(scDate) << QVariant(when) << 0 << "07.03.2024";
    QTest::newRow("time") << true << int(scTime) << QVariant(when) << 0 << "09:05:03";
    QTest::newRow("number") << true << int(scNumber) << QVariant(65535) << 0 << "65535";
    // The length is shown as hundredths: 1234 becomes "12,34", and 5 gets its leading zeros as
    // "0,05".
    QTest::newRow("length") << true << int(scLength) << QVariant(1234) << 0 << "12,34";
    QTest::newRow("length, short") << true << int(scLength) << QVariant(5) << 0 << "0,05";
    QTest::newRow("project stress, MPa")
        << true << int(scProjEffort) << QVariant(1100) << 0 << "1100";
    // Any unit other than 0 converts the stress, about 10.197 times: 1100 becomes 11216, and 1008
    // under unit 5 becomes 10278.
    QTest::newRow("project stress, kgf")
        << true << int(scProjEffort) << QVariant(1100) << 1 << "11216";
    QTest::newRow("measured stress, kgf, any unit but 0")
        << true << int(scMsrEffort) << QVariant(1008) << 5 << "10278";
    QTest::newRow("measured stress, marker")
        << true << int(scMsrEffort) << QVariant(MissingInt) << 1 << "?";
    QTest::newRow("stress error") << true << int(scEffortError) << f(-8.3454545f) << 0 << "-8,3";
    // The one-decimal form is picked from 9.96 before rounding, so the text is "10,0" and not a
    // form chosen for 10.
    QTest::newRow("stress error, branch before rounding")
        << true << int(scEffortError) << f(9.96f) << 0 << "10,0";
    QTest::newRow("stress error, marker") << true << int(scEffortError) << missingFloat << 0 << "?";
    // The length difference gets no decimals, so -0.9 rounds away from zero to "-1". A value of
    // -10 is already shown as "***".
    QTest::newRow("length difference") << true << int(scDeltaLength) << f(-0.9f) << 0 << "-1";
    QTest::newRow("length difference, too large")
        << true << int(scDeltaLength) << f(-10.0f) << 0 << "***";
    // The stress frequency keeps three decimals below 10 and two from 10 up. That is one decimal
    // more than the vibration frequency gets for the same value.
    QTest::newRow("stress frequency") << true << int(scFrequency) << f(9.5f) << 0 << "9,500";
    QTest::newRow("stress frequency, tens") << true << int(scFrequency) << f(25.5f) << 0 << "25,50";
    QTest::newRow("noise") << true << int(scNoise) << QVariant(254) << 0 << "254";
    QTest::newRow("noise, marker") << true << int(scNoise) << QVariant(MissingInt) << 0 << "?";

    QTest::newRow("vibration date") << false << int(vcDate) << QVariant(when) << 0 << "07.03.2024";
    QTest::newRow("vibration time") << false << int(vcTime) << QVariant(when) << 0 << "09:05:03";
    // These vibration rows follow the ranges of FormatFourRange: two decimals from 1, one from 10
    // and none from 100.
    QTest::newRow("vibration frequency") << false << int(vcFrequency) << f(9.5f) << 0 << "9,50";
    QTest::newRow("vibration frequency, tens")
        << false << int(vcFrequency) << f(25.5f) << 0 << "25,5";
    QTest::newRow("vibration frequency, hundreds")
        << false << int(vcFrequency) << f(150.0f) << 0 << "150";
    QTest::newRow("vibration frequency, marker")
        << false << int(vcFrequency) << missingFloat << 0 << "?";
    QTest::newRow("vibration noise, marker")
        << false << int(vcNoise) << QVariant(MissingInt) << 0 << "?";
    QTest::newRow("mode") << false << int(vcMode) << QVariant(QString("Амплитуда")) << 0
                          << "Амплитуда";
}

void TestDisplay::fieldTexts()
{
    QFETCH(bool, stress);
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(int, unit);
    QFETCH(QString, text);
    // Each row starts from an empty module, so the single imported row is row 0 whatever earlier
    // rows left behind.
    FModule->DiscardChanges();
    QVERIFY(FModule->IsAllEmpty());
    if (stress) {
        // A base row of 1 January 2024 with number 1. SetValue then overwrites only the column
        // under test.
        TTNZResult r = TNZRow(DateTime(2024, 1, 1), 1);
        SetValue(r, column, value);
        FModule->ImportResults({r}, {});
    } else {
        TOSCIResult r = OSCIRow(DateTime(2024, 1, 1), 1);
        SetValue(r, column, value);
        FModule->ImportResults({}, {r});
    }
    // The unit is set after the import, so the expected text depends on the unit at display time,
    // not on the one in force at import.
    FModule->SetEffortUnit(uint16_t(unit));
    // The grid shows the model's text.
    TResultModel model(*FModule, stress ? TResultKind::TNZ : TResultKind::OSCI);
    QCOMPARE(model.rowCount(), 1);
    // data() with its default display role must give the same text as Text.
    QCOMPARE(model.Text(0, column), text);
    QCOMPARE(model.data(model.index(0, column)).toString(), text);
    // Puts the unit back to 0, so tests after this one start from unit 0.
    FModule->SetEffortUnit(0);
}

// Rows another program wrote with NULL in every column but the key.
void TestDisplay::nullShowsNothing()
{
    // A project of its own, apart from FModule, so its rows do not mix with the shared module's
    // data.
    TProject p;
    {
        TMainDataModule maker;
        QVERIFY(maker.CreateDatabase(p.Path));
        TFbConnection c;
        c.Attach(p.Path, "SYSDBA", "x", "WIN1251");
        // Written with plain SQL through a separate connection. This bypasses ImportResults and
        // leaves every column except the key NULL.
        c.ExecuteImmediate("INSERT INTO TNZ_RESULT_TABLE (TNZ_RESULT_TABLE_PK) VALUES (1)");
        c.ExecuteImmediate("INSERT INTO OSCI_RESULT_TABLE (OSCI_RESULT_TABLE_PK) VALUES (1)");
        c.Commit();
        c.Detach();
    }
    // Opened only after maker and the connection are gone at the end of the block above.
    auto dm = p.Open();
    QVERIFY(dm);
    // Both units and both kinds are checked: neither the stress conversion nor the "?" marker may
    // turn a NULL into text.
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        dm->SetEffortUnit(unit);
        for (TResultKind kind : {TResultKind::TNZ, TResultKind::OSCI}) {
            TResultModel model(*dm, kind);
            QCOMPARE(model.rowCount(), 1);
            for (int column = 0; column < model.columnCount(); ++column)
                QVERIFY2(model.Text(0, column).isEmpty(), qPrintable(model.FieldName(column)));
        }
    }
    QVERIFY(dm->CommentText(TResultKind::TNZ, 0).isEmpty());
    // A reading of the same date-time and number (NULL reads as 0) is not new.
    QVERIFY(dm->ResultExists(TResultKind::TNZ, 0, 0));
    // Importing a row with date-time 0 and number 0 adds nothing, by the same duplicate rule that
    // ResultExists applies.
    QCOMPARE(dm->ImportResults({TNZRow(0, 0)}, {OSCIRow(0, 0)}).TNZAdded, 0);
}

void TestDisplay::separatorReachesConversion()
{
    // A vibration record that shows its velocity, 1.5 mm/s.
    TsrcOSCIResult raw;
    const uint8_t when[6] = {3, 5, 9, 7, 3, 24};
    std::memcpy(raw.Bytes.data() + 4, when, sizeof when);
    const float velocity = 1.5f;
    // The velocity goes in as a raw float at offset 16 of the record bytes.
    std::memcpy(raw.Bytes.data() + 16, &velocity, sizeof velocity);
    raw.Bytes[26] = 2;
    TOSCIResult comma, point;
    FModule->SetDecimalSeparator(",");
    FModule->ConvertOSCIResult(raw, comma);
    FModule->SetDecimalSeparator(".");
    FModule->ConvertOSCIResult(raw, point);
    // The two conversions may differ only in the separator: replacing "1,5" with "1.5" in the
    // comma text must give the point text exactly.
    QVERIFY(comma.Param.contains("1,5"));
    QCOMPARE(point.Param, QByteArray(comma.Param).replace("1,5", "1.5"));

    // The shown texts follow at once.
    FModule->DiscardChanges();
    TTNZResult stress = TNZRow(DateTime(2024, 1, 1), 1);
    stress.Frequency = 9.5f;
    FModule->ImportResults({stress}, {});
    TResultModel model(*FModule, TResultKind::TNZ);
    // The separator is still the point set above, so the first text is "9.500". Switching to a
    // comma must emit exactly one dataChanged and change the text without a new model being built.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model.Text(0, scFrequency), QString("9.500"));
    FModule->SetDecimalSeparator(",");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.Text(0, scFrequency), QString("9,500"));
}

void TestDisplay::oneLookWhateverTheSystemLocale_data()
{
    QTest::addColumn<QByteArray>("stored"); // Windows-1251, as imported
    QTest::addColumn<QString>("shown");
    QTest::newRow("imported with a point") << QByteArray("V=1.5 \xEC\xEC/\xF1") << "V=1,5 мм/с";
    QTest::newRow("imported with a comma") << QByteArray("V=1,5 \xEC\xEC/\xF1") << "V=1,5 мм/с";
    QTest::newRow("amplitude, mark") << QByteArray("S=0.250 \xEC\xEC  !") << "S=0,250 мм  !";
    QTest::newRow("whole number") << QByteArray("S=120 \xEC\xEA\xEC") << "S=120 мкм";
    // A point not between two digits is left alone, so only a decimal point inside a number
    // becomes a comma.
    QTest::newRow("point not between digits") << QByteArray("V=? .5.") << "V=? .5.";
}

// The tests run under C.UTF-8, whose decimal separator is a point: the
// program still shows a comma everywhere, also in texts stored by imports
// made under another locale.
void TestDisplay::oneLookWhateverTheSystemLocale()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    // Even under C.UTF-8 these must give a comma and a day.month.year date. "12345,5" also shows
    // that no group separator is added.
    QCOMPARE(RegionalDecimalSeparator(), QStringLiteral(","));
    QCOMPARE(DisplayLocale().toString(QDate(2026, 12, 15), QLocale::ShortFormat),
             QStringLiteral("15.12.2026"));
    QCOMPARE(DisplayLocale().toString(12345.5, 'f', 1), QStringLiteral("12345,5"));

    TProject project;
    auto module = project.CreateAndOpen();
    QVERIFY(module);
    // A new project starts with the comma as its separator.
    QCOMPARE(module->DecimalSeparator(), QStringLiteral(","));
    TOSCIResult row = OSCIRow(DateTime(2024, 1, 2), 7);
    // The stored bytes go in unchanged as Param; only the text the model shows is compared.
    row.Param = stored;
    QCOMPARE(module->ImportResults({}, {row}).OSCIAdded, 1);
    QCOMPARE(TResultModel(*module, TResultKind::OSCI).Text(0, vcParam), shown);
}

QTEST_GUILESS_MAIN(TestDisplay)
#include "tst_maindatamodule_display.moc"
