// The About box: what it shows for the version information it is given, its
// two links, and its fixed layout under different fonts.

#include "AboutForm.h"
#include "DialogTestSupport.h"
#include "VersionInfo.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

namespace {

TVersionInfo NormalValues()
{
    TVersionInfo info;
    info.ProductName = QStringLiteral("ТНЗ-ОСЦИ-2.4");
    info.Comments = QStringLiteral("Программа связи");
    info.FileVersion = QStringLiteral("1.2.3");
    info.CompanyName = QStringLiteral("Лаборатория");
    info.CompanyPhone = QStringLiteral("+7 (000) 000-00-00");
    info.CompanyEMail = QStringLiteral("support@example.org");
    info.CompanyWeb = QStringLiteral("www.example.org");
    return info;
}

// The member of TVersionInfo that feeds a label, by the label's name.
std::optional<QString>& ValueFor(TVersionInfo& info, const QString& label)
{
    static const std::map<QString, std::optional<QString> TVersionInfo::*> members = {
        {QStringLiteral("ProductNameLabel"), &TVersionInfo::ProductName},
        {QStringLiteral("CommentsLabel"), &TVersionInfo::Comments},
        {QStringLiteral("FileVersionLabel"), &TVersionInfo::FileVersion},
        {QStringLiteral("CompanyNameLabel"), &TVersionInfo::CompanyName},
        {QStringLiteral("CompanyPhoneLabel"), &TVersionInfo::CompanyPhone},
        {QStringLiteral("CompanyEMailLabel"), &TVersionInfo::CompanyEMail},
        {QStringLiteral("CompanyWebLabel"), &TVersionInfo::CompanyWeb},
    };
    return info.*members.at(label);
}

const QStringList LabelNames = {
    QStringLiteral("ProductNameLabel"),  QStringLiteral("CommentsLabel"),
    QStringLiteral("FileVersionLabel"),  QStringLiteral("CompanyNameLabel"),
    QStringLiteral("CompanyPhoneLabel"), QStringLiteral("CompanyEMailLabel"),
    QStringLiteral("CompanyWebLabel"),
};

const QStringList ContactLabels = {QStringLiteral("CompanyPhoneLabel"),
                                   QStringLiteral("CompanyEMailLabel"),
                                   QStringLiteral("CompanyWebLabel")};

QString LabelText(TAboutForm& form, const QString& name)
{
    auto* label = form.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

} // namespace

// Takes the addresses the desktop would be asked to open, for the test's life.
class TUrlRecorder : public QObject
{
    Q_OBJECT
public:
    TUrlRecorder()
    {
        for (const char* scheme : {"mailto", "http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~TUrlRecorder() override
    {
        for (const char* scheme : {"mailto", "http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QStringList Opened;

public slots:
    void Open(const QUrl& url) { Opened << url.toString(); }
};

class TestAboutForm : public QObject
{
    Q_OBJECT
private slots:
    void showsValuesWithTheirTexts_data();
    void showsValuesWithTheirTexts();
    void absentValueKeepsInitialText_data();
    void absentValueKeepsInitialText();
    void linksOpenOnClick_data();
    void linksOpenOnClick();
    void longPhoneWrapsInItsLabel();
    void commandShowsBuildValues();
    void hiddenContactsGiveTheirPlaceUp_data();
    void hiddenContactsGiveTheirPlaceUp();
    void textsFit_data();
    void textsFit();
};

void TestAboutForm::showsValuesWithTheirTexts_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::newRow("product") << "ProductNameLabel"
                             << "ТНЗ-ОСЦИ-2.4";
    QTest::newRow("comments") << "CommentsLabel"
                              << "Программа связи";
    QTest::newRow("version") << "FileVersionLabel"
                             << "Версия 1.2.3";
    QTest::newRow("maker") << "CompanyNameLabel"
                           << "Лаборатория";
    QTest::newRow("telephone") << "CompanyPhoneLabel"
                               << "тел. +7 (000) 000-00-00";
    QTest::newRow("e-mail") << "CompanyEMailLabel"
                            << "e-mail: support@example.org";
    QTest::newRow("web") << "CompanyWebLabel"
                         << "http://www.example.org";
}

void TestAboutForm::showsValuesWithTheirTexts()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    TAboutForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(LabelText(form, label), label);
    form.LoadVersionInfo(NormalValues());
    QCOMPARE(LabelText(form, label), text);
    QCOMPARE(form.MailLink(), QStringLiteral("mailto:support@example.org"));
    QCOMPARE(form.WebLink(), QStringLiteral("http://www.example.org"));
}

void TestAboutForm::absentValueKeepsInitialText_data()
{
    QTest::addColumn<QStringList>("absent");
    for (const QString& name : LabelNames)
        QTest::newRow(qPrintable(name)) << QStringList{name};
    // A program file with no version information for this language at all.
    QTest::newRow("all") << LabelNames;
}

void TestAboutForm::absentValueKeepsInitialText()
{
    QFETCH(QStringList, absent);
    TVersionInfo info = NormalValues();
    for (const QString& name : absent)
        ValueFor(info, name).reset();

    TAboutForm form;
    form.LoadVersionInfo(info);
    for (const QString& name : LabelNames) {
        auto* label = form.findChild<QLabel*>(name);
        // Contacts the build was not given are hidden, never placeholders.
        const bool contact = ContactLabels.contains(name);
        QCOMPARE(label->isHidden(), contact && absent.contains(name));
        if (absent.contains(name) && !contact)
            QCOMPARE(LabelText(form, name), name);
        else if (!absent.contains(name))
            QVERIFY2(LabelText(form, name) != name, qPrintable(name));
    }
    QCOMPARE(form.MailLink().isEmpty(), absent.contains(QStringLiteral("CompanyEMailLabel")));
    QCOMPARE(form.WebLink().isEmpty(), absent.contains(QStringLiteral("CompanyWebLabel")));
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestAboutForm::linksOpenOnClick_data()
{
    QTest::addColumn<std::optional<QString>>("email");
    QTest::addColumn<std::optional<QString>>("web");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("both") << std::optional<QString>(QStringLiteral("support@example.org"))
                          << std::optional<QString>(QStringLiteral("www.example.org"))
                          << QStringList{QStringLiteral("mailto:support@example.org"),
                                         QStringLiteral("http://www.example.org")};
    QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>()
                            << QStringList();
    // An empty address would open a blank message or page.
    QTest::newRow("empty") << std::optional<QString>(QString()) << std::optional<QString>(QString())
                           << QStringList();
    QTest::newRow("web only") << std::optional<QString>()
                              << std::optional<QString>(QStringLiteral("www.example.org"))
                              << QStringList{QStringLiteral("http://www.example.org")};
}

void TestAboutForm::linksOpenOnClick()
{
    QFETCH(std::optional<QString>, email);
    QFETCH(std::optional<QString>, web);
    QFETCH(QStringList, opened);
    TVersionInfo info = NormalValues();
    info.CompanyEMail = email;
    info.CompanyWeb = web;

    const TUrlRecorder recorder;
    TAboutForm form;
    form.LoadVersionInfo(info);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.CompanyEMailLabel->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(form.CompanyWebLabel->font().underline());

    QTest::mouseClick(form.CompanyEMailLabel, Qt::LeftButton);
    QTest::mouseClick(form.CompanyWebLabel, Qt::LeftButton);
    // A press that ends away from the label is no click.
    QTest::mousePress(form.CompanyWebLabel, Qt::LeftButton);
    QTest::mouseRelease(form.CompanyWebLabel, Qt::LeftButton, {},
                        QPoint(-5, form.CompanyWebLabel->height() + 5));
    QCOMPARE(recorder.Opened, opened);
    QVERIFY(form.isVisible());
}

void TestAboutForm::longPhoneWrapsInItsLabel()
{
    TAboutForm shortPhone;
    shortPhone.LoadVersionInfo(NormalValues());

    TVersionInfo info = NormalValues();
    info.CompanyPhone = QStringLiteral("+7 (000) 000-00-00, +7 (000) 000-00-01, факс "
                                       "+7 (000) 000-00-02");
    TAboutForm form;
    form.LoadVersionInfo(info);
    QLabel* phone = form.CompanyPhoneLabel;

    const QFontMetrics metrics(phone->font());
    QVERIFY(metrics.horizontalAdvance(phone->text()) > phone->width());
    QVERIFY(phone->wordWrap());
    QVERIFY(phone->height() >= phone->heightForWidth(phone->width()));
    // It wraps: the window keeps the width it has with a short number.
    QCOMPARE(form.width(), shortPhone.width());
    QCOMPARE(phone->width(), shortPhone.CompanyPhoneLabel->width());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestAboutForm::commandShowsBuildValues()
{
    const TVersionInfo build = BuildVersionInfo();
    QCOMPARE(build.ProductName, QStringLiteral("ТНЗ-ОСЦИ-2.4"));
    // The version is the project's own, and no contact is invented.
    QCOMPARE(build.FileVersion, QStringLiteral(TNZ_PROJECT_VERSION));
    for (const std::optional<QString>& contact :
         {build.CompanyPhone, build.CompanyEMail, build.CompanyWeb})
        QVERIFY(!contact || !contact->trimmed().isEmpty());

    QStringList shown;
    QString title;
    TModalDriver driver({
        [&](QDialog* dialog) {
            title = dialog->windowTitle();
            for (const QString& name : LabelNames)
                if (!dialog->findChild<QLabel*>(name)->isHidden())
                    shown << dialog->findChild<QLabel*>(name)->text();
            // Escape closes it like "Закрыть".
            QTest::keyClick(dialog, Qt::Key_Escape);
        },
    });
    ShowAbout(nullptr);

    QVERIFY(!driver.ForcedClose);
    QCOMPARE(title, QStringLiteral("О программе"));
    QStringList expected{*build.ProductName, *build.Comments,
                         QStringLiteral("Версия ") + *build.FileVersion, *build.CompanyName};
    if (build.CompanyPhone)
        expected << QStringLiteral("тел. ") + *build.CompanyPhone;
    if (build.CompanyEMail)
        expected << QStringLiteral("e-mail: ") + *build.CompanyEMail;
    if (build.CompanyWeb)
        expected << QStringLiteral("http://") + *build.CompanyWeb;
    QCOMPARE(shown, expected);
}

void TestAboutForm::hiddenContactsGiveTheirPlaceUp_data()
{
    QTest::addColumn<QStringList>("hidden");
    QTest::newRow("telephone") << QStringList{"CompanyPhoneLabel"};
    QTest::newRow("e-mail") << QStringList{"CompanyEMailLabel"};
    QTest::newRow("web") << QStringList{"CompanyWebLabel"};
    QTest::newRow("both links") << QStringList{"CompanyEMailLabel", "CompanyWebLabel"};
    QTest::newRow("all contacts") << ContactLabels;
}

// The window closes up over contacts that are not shown: no empty rows, and
// what is shown still fits in order.
void TestAboutForm::hiddenContactsGiveTheirPlaceUp()
{
    QFETCH(QStringList, hidden);
    TAboutForm all;
    all.LoadVersionInfo(NormalValues());
    TVersionInfo info = NormalValues();
    for (const QString& name : hidden)
        ValueFor(info, name) = QStringLiteral("  ");
    TAboutForm form;
    form.LoadVersionInfo(info);
    for (const QString& name : ContactLabels)
        QCOMPARE(form.findChild<QLabel*>(name)->isHidden(), hidden.contains(name));
    const bool wholeRowGone =
        hidden.contains("CompanyPhoneLabel") ||
        (hidden.contains("CompanyEMailLabel") && hidden.contains("CompanyWebLabel"));
    if (wholeRowGone)
        QVERIFY(form.height() < all.height());
    else
        QCOMPARE(form.height(), all.height());
    int lastBottom = form.CompanyNameLabel->geometry().bottom();
    for (QLabel* label : {form.CompanyPhoneLabel, static_cast<QLabel*>(form.CompanyEMailLabel)}) {
        if (label->isHidden())
            continue;
        QVERIFY(label->y() > lastBottom);
        lastBottom = label->geometry().bottom();
    }
    if (!form.CompanyWebLabel->isHidden())
        QVERIFY(form.CompanyWebLabel->geometry().bottom() < form.CloseButton->y());
    QVERIFY(lastBottom < form.CloseButton->y());
    QVERIFY(form.CloseButton->geometry().bottom() < form.height());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestAboutForm::textsFit_data()
{
    AddFontRows();
}

void TestAboutForm::textsFit()
{
    QFETCH(QFont, font);
    // One window given the font while open, one made with it.
    TAboutForm before;
    before.LoadVersionInfo(NormalValues());
    before.setFont(font);
    const TApplicationFont applicationFont(font);
    const QString faultBefore = FindLayoutFault(&before);
    QVERIFY2(faultBefore.isEmpty(), qPrintable(faultBefore));
    TAboutForm form;
    form.LoadVersionInfo(NormalValues());
    QCOMPARE(form.size(), before.size());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(form.width() >= 274);
    QVERIFY(form.height() >= 201);
    // The arrangement stays: the texts one under another, the links on one
    // row, the button centred at the bottom.
    QVERIFY(form.ProductNameLabel->geometry().bottom() < form.CommentsLabel->y());
    QVERIFY(form.CommentsLabel->geometry().bottom() < form.FileVersionLabel->y());
    QVERIFY(form.FileVersionLabel->geometry().bottom() < form.CompanyNameLabel->y());
    QVERIFY(form.CompanyNameLabel->geometry().bottom() < form.CompanyPhoneLabel->y());
    QVERIFY(form.CompanyPhoneLabel->geometry().bottom() < form.CompanyEMailLabel->y());
    QCOMPARE(form.CompanyWebLabel->y(), form.CompanyEMailLabel->y());
    QVERIFY(form.CompanyEMailLabel->geometry().bottom() < form.CloseButton->y());
    QVERIFY(qAbs(form.CloseButton->geometry().center().x() - form.width() / 2) <= 1);
}

QTEST_MAIN(TestAboutForm)
#include "tst_aboutform.moc"
