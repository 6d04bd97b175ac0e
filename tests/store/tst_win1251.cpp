/*
 * Tests the Windows-1251 conversion functions FromWin1251 and ToWin1251 in both directions. Every
 * byte must decode to one character and encode back unchanged, and the table must match the
 * platform converter where Qt has one. Sample Cyrillic text must convert both ways, and a
 * data-driven table covers characters that have no byte. ToWin1251 takes an optional flag, which
 * it sets when any character had to be replaced.
 */
#include "Win1251.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

class TestWin1251 : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void agreesWithIcu();
    void knownText();
    void encode_data();
    void encode();
};

void TestWin1251::everyByteRoundTrips()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = FromWin1251(all);
    QCOMPARE(text.size(), 256);
    // Starts true, so the check below proves that ToWin1251 clears the flag rather than leaving it
    // untouched.
    bool lossy = true;
    QCOMPARE(ToWin1251(text, &lossy), all);
    QVERIFY(!lossy);
}

// The table must say what the platform's converter says for every byte it
// defines; 0x98 is unassigned in the code page and kept as U+0098 here.
void TestWin1251::agreesWithIcu()
{
    QStringDecoder icuDecoder("windows-1251");
    QStringEncoder icuEncoder("windows-1251");
    if (!icuDecoder.isValid() || !icuEncoder.isValid())
        QSKIP("Qt without ICU has no windows-1251 converter");
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        const QString ours = FromWin1251(byte);
        QString icu = icuDecoder.decode(byte);
        // An unassigned byte comes back either as a decoder error or as a lone replacement
        // character, so both cases are treated alike.
        if (icuDecoder.hasError() || icu == QString(QChar::ReplacementCharacter)) {
            QCOMPARE(b, 0x98);
            // Clears the error so that it does not carry over into the next byte's decode and fail
            // an assigned byte.
            icuDecoder.resetState();
            continue;
        }
        QVERIFY2(ours == icu, qPrintable(QString::number(b, 16)));
        const QByteArray back = icuEncoder.encode(ours);
        QVERIFY2(back == byte, qPrintable(QString::number(b, 16)));
    }
}

void TestWin1251::knownText()
{
    const QByteArray bytes = QByteArray::fromHex("CFF0E8E2E5F220B988");
    QCOMPARE(ToWin1251(QStringLiteral("Привет №€")), bytes);
    QCOMPARE(FromWin1251(bytes), QStringLiteral("Привет №€"));
    QCOMPARE(ToWin1251(QStringLiteral("АЯаяЁё")), QByteArray::fromHex("C0DFE0FFA8B8"));
}

void TestWin1251::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("lossy");

    // A character with no byte in the code page becomes '?' and sets the flag, as the rows below
    // spell out.
    QTest::newRow("empty") << QString() << QByteArray() << false;
    QTest::newRow("ascii") << QStringLiteral("G0, dL") << QByteArray("G0, dL") << false;
    QTest::newRow("check mark") << QStringLiteral("ок ✓") << QByteArray::fromHex("EEEA203F")
                                << true;
    // The emoji takes two UTF-16 units, yet it must yield a single '?', not two.
    QTest::newRow("outside BMP is one character")
        << QStringLiteral("a\U0001F600b") << QByteArray("a?b") << true;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?") << true;
    QTest::newRow("latin accent") << QStringLiteral("é") << QByteArray("?") << true;
}

void TestWin1251::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, lossy);

    // Starts as the opposite of the expected value, so the check passes only if ToWin1251 actually
    // writes the flag.
    bool gotLossy = !lossy;
    QCOMPARE(ToWin1251(text, &gotLossy), bytes);
    QCOMPARE(gotLossy, lossy);
    // Called without the flag pointer, the function must produce the same bytes.
    QCOMPARE(ToWin1251(text), bytes);
}

QTEST_GUILESS_MAIN(TestWin1251)
#include "tst_win1251.moc"
