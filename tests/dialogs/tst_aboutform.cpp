// The About box: what it shows for the version information it is given, its
// two links, and its fixed layout under different fonts.

#include "AboutForm.h"
#include "LayoutCheck.h"
#include "ModalDriver.h"
#include "VersionInfo.h"

#include <QDesktopServices>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace {

// Every field of the record is filled, so each label has a value to show; tests take a copy and
// change or clear single fields of it.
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
    // One static table pairs each label's object name with a pointer to the optional field that
    // feeds it, so a test can reach a field through the label's name alone; a name not in the
    // table makes at() throw std::out_of_range.
    static const std::map<QString, std::optional<QString> TVersionInfo::*> members = {
        {QStringLiteral("ProductNameLabel"), &TVersionInfo::ProductName},
        {QStringLiteral("CommentsLabel"), &TVersionInfo::Comments},
        {QStringLiteral("FileVersionLabel"), &TVersionInfo::FileVersion},
        {QStringLiteral("CompanyNameLabel"), &TVersionInfo::CompanyName},
        {QStringLiteral("CompanyPhoneLabel"), &TVersionInfo::CompanyPhone},
        {QStringLiteral("CompanyEMailLabel"), &TVersionInfo::CompanyEMail},
        {QStringLiteral("CompanyWebLabel"), &TVersionInfo::CompanyWeb},
    };
    // The result is a reference into the caller's record, so resetting it or assigning to it
    // changes that record before it is loaded into a form.
    return info.*members.at(label);
}

// The seven labels the form fills, in their top-to-bottom order; commandShowsBuildValues collects
// the shown texts in this order and compares them with a list built the same way.
const QStringList LabelNames = {
    QStringLiteral("ProductNameLabel"),  QStringLiteral("CommentsLabel"),
    QStringLiteral("FileVersionLabel"),  QStringLiteral("CompanyNameLabel"),
    QStringLiteral("CompanyPhoneLabel"), QStringLiteral("CompanyEMailLabel"),
    QStringLiteral("CompanyWebLabel"),
};

// The contact labels are hidden when their value is missing, while the other labels keep their
// initial text, as absentValueKeepsInitialText checks.
const QStringList ContactLabels = {QStringLiteral("CompanyPhoneLabel"),
                                   QStringLiteral("CompanyEMailLabel"),
                                   QStringLiteral("CompanyWebLabel")};

// A missing label gives a marked text instead of a null dereference, so a comparison fails with a
// message that names the label.
QString LabelText(TAboutForm& form, const QString& name)
{
    auto* label = form.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

// A control of the window by its object name; the test stops when it is missing.
template <class T = QLabel> T* Control(QWidget* window, const char* name)
{
    auto* control = window->findChild<T*>(QString::fromLatin1(name));
    // qFatal ends the whole run rather than the current row, so a renamed control is reported at
    // once instead of as a crash on a null pointer further on.
    if (control == nullptr)
        qFatal("the window has no %s", name);
    return control;
}

// Where a control lies in its window.
QRect InWindow(QWidget* control)
{
    // The control's top-left corner is mapped into its top-level window and its size is kept, so
    // controls sitting in different nested layouts can be compared in one coordinate system.
    return {control->mapTo(control->window(), QPoint(0, 0)), control->size()};
}

// Shows a window with its layout settled, without waiting for a window manager.
void ShowSettled(QWidget* window)
{
    window->show();
    // activate() makes the layout compute its geometry now, and the posted events then deliver the
    // queued resizes, so sizes can be read straight after this returns.
    window->layout()->activate();
    QCoreApplication::sendPostedEvents();
}

} // namespace

// Takes the addresses the desktop would be asked to open, for the test's life.
class TUrlRecorder : public QObject
{
    Q_OBJECT
public:
    // QDesktopServices calls the slot named "Open" on this object for these four schemes, so a
    // click on a link is recorded instead of reaching the desktop.
    TUrlRecorder()
    {
        for (const char* scheme : {"mailto", "http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~TUrlRecorder() override
    {
        // Handlers are removed as the recorder dies; otherwise a later openUrl in the same run
        // would be sent to a destroyed object.
        for (const char* scheme : {"mailto", "http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Addresses in the order they were asked for, as strings, so a test can compare both the set
    // and the order.
    QStringList Opened;

public slots:
    // The slot's name must stay "Open", because setUrlHandler calls it by that name.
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
    void longValuesWrapOrWiden_data();
    void longValuesWrapOrWiden();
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
    // Before loading, each label shows its own object name; absentValueKeepsInitialText relies on
    // this text to tell that a label was left alone.
    QCOMPARE(LabelText(form, label), label);
    form.LoadVersionInfo(NormalValues());
    QCOMPARE(LabelText(form, label), text);
    QCOMPARE(form.MailLink(), QStringLiteral("mailto:support@example.org"));
    QCOMPARE(form.WebLink(), QStringLiteral("http://www.example.org"));
}

void TestAboutForm::absentValueKeepsInitialText_data()
{
    QTest::addColumn<QStringList>("absent");
    // One row per label with only that value absent, and a last row with every value absent.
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
    ShowSettled(&form);
    for (const QString& name : LabelNames) {
        auto* label = form.findChild<QLabel*>(name);
        // Contacts the build was not given are hidden, never placeholders.
        const bool contact = ContactLabels.contains(name);
        // A label is hidden exactly when it is a contact and its value is absent; e.g.
        // "CommentsLabel" in the "all" row stays visible and keeps its name as its text.
        QCOMPARE(label->isHidden(), contact && absent.contains(name));
        if (absent.contains(name) && !contact)
            QCOMPARE(LabelText(form, name), name);
        else if (!absent.contains(name))
            QVERIFY2(LabelText(form, name) != name, qPrintable(name));
    }
    // A link is empty exactly when its value is absent, so clicking a hidden contact can open
    // nothing.
    QCOMPARE(form.MailLink().isEmpty(), absent.contains(QStringLiteral("CompanyEMailLabel")));
    QCOMPARE(form.WebLink().isEmpty(), absent.contains(QStringLiteral("CompanyWebLabel")));
    // An empty result means no fault was found; otherwise its text becomes the failure message.
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestAboutForm::linksOpenOnClick_data()
{
    // Each row gives the e-mail and site values and the addresses that clicks on both labels must
    // open, mail first.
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

    // The recorder is declared before the form, so it is destroyed after it and catches every
    // request the form makes.
    const TUrlRecorder recorder;
    TAboutForm form;
    form.LoadVersionInfo(info);
    ShowSettled(&form);
    QLabel* mailLabel = Control(&form, "CompanyEMailLabel");
    QLabel* webLabel = Control(&form, "CompanyWebLabel");
    // These looks are checked in every row, including rows whose values are absent or empty.
    QCOMPARE(mailLabel->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(webLabel->font().underline());

    // The mail label is clicked before the web label, which fixes the order in the expected lists.
    QTest::mouseClick(mailLabel, Qt::LeftButton);
    QTest::mouseClick(webLabel, Qt::LeftButton);
    // A press that ends away from the label is no click.
    QTest::mousePress(webLabel, Qt::LeftButton);
    // The release lands five pixels left of the label and five below it, outside its rectangle, so
    // this press and release must not add a third address.
    QTest::mouseRelease(webLabel, Qt::LeftButton, {}, QPoint(-5, webLabel->height() + 5));
    QCOMPARE(recorder.Opened, opened);
    // Opening a link leaves the dialog open.
    QVERIFY(form.isVisible());
}

void TestAboutForm::longPhoneWrapsInItsLabel()
{
    // A form with the usual short number gives the width the long-number form must keep.
    TAboutForm shortPhone;
    shortPhone.LoadVersionInfo(NormalValues());
    ShowSettled(&shortPhone);

    TVersionInfo info = NormalValues();
    // Three numbers separated by commas and spaces give the text places where it can break.
    info.CompanyPhone = QStringLiteral("+7 (000) 000-00-00, +7 (000) 000-00-01, факс "
                                       "+7 (000) 000-00-02");
    TAboutForm form;
    form.LoadVersionInfo(info);
    ShowSettled(&form);
    QLabel* phone = Control(&form, "CompanyPhoneLabel");

    const QFontMetrics metrics(phone->font());
    // Drawn on one line the text is wider than the label, so it can only fit by wrapping.
    QVERIFY(metrics.horizontalAdvance(phone->text()) > phone->width());
    QVERIFY(phone->wordWrap());
    // The label is at least as tall as its wrapped lines need at its present width, so no line is
    // cut off.
    QVERIFY(phone->height() >= phone->heightForWidth(phone->width()));
    // It wraps: the window keeps the width it has with a short number.
    QCOMPARE(form.width(), shortPhone.width());
    QCOMPARE(phone->width(), Control(&shortPhone, "CompanyPhoneLabel")->width());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestAboutForm::longValuesWrapOrWiden_data()
{
    // Each row gives a label, a long value and whether it must wrap; values without spaces, such
    // as the version, the addresses and one very long word, must widen the window instead.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("wraps");
    const QString longText =
        QStringLiteral("Программа связи с измерителем напряжений и вибраций, чтения его архива, "
                       "обработки результатов и печати протоколов испытаний");
    QTest::newRow("product") << "ProductNameLabel" << longText << true;
    QTest::newRow("comments") << "CommentsLabel" << longText << true;
    QTest::newRow("version") << "FileVersionLabel"
                             << "1.0.0-rc.1+build.20261215.g0123456789ab" << false;
    QTest::newRow("maker") << "CompanyNameLabel" << longText << true;
    QTest::newRow("one word beyond a line")
        << "CompanyNameLabel"
        << "ЛабораторияИзмерительныхПриборовНапряженийИВибрацийИЕёФилиалыВоВсехРегионахСтраны"
        << false;
    QTest::newRow("e-mail") << "CompanyEMailLabel"
                            << "technical-support.department@laboratory-of-instruments.example.org"
                            << false;
    QTest::newRow("web") << "CompanyWebLabel"
                         << "www.laboratory-of-measuring-instruments.example.org/support" << false;
}

// A long value shows whole: a text with spaces wraps within a window of
// bounded width, a single word (an address, a version) widens the window.
void TestAboutForm::longValuesWrapOrWiden()
{
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(bool, wraps);
    TAboutForm normal;
    normal.LoadVersionInfo(NormalValues());
    ShowSettled(&normal);
    TVersionInfo info = NormalValues();
    // Only this field differs from the normal values, so any change in size comes from it.
    ValueFor(info, label) = value;
    TAboutForm form;
    form.LoadVersionInfo(info);
    ShowSettled(&form);

    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    auto* shown = form.findChild<QLabel*>(label);
    // endsWith allows the prefix some labels put before the value, such as "Версия ".
    QVERIFY(shown->text().endsWith(value));
    // The width in pixels of the whole text, prefix included, drawn on one line.
    const int oneLine = shown->fontMetrics().horizontalAdvance(shown->text());
    if (wraps) {
        QVERIFY(shown->width() < oneLine);
        // The window grows by less than the one-line width; e.g. with a normal width of 300 and a
        // one-line width of 900, the form must stay under 1200 wide.
        QVERIFY(form.width() < normal.width() + oneLine);
        QVERIFY(form.height() > normal.height());
    } else {
        // An unbreakable value is shown on one line, so the label must be at least as wide as the
        // text.
        QVERIFY(shown->width() >= oneLine);
    }
}

void TestAboutForm::commandShowsBuildValues()
{
    // The values the program itself is built with, not the test's own.
    const TVersionInfo build = BuildVersionInfo();
    QCOMPARE(build.ProductName, QStringLiteral("ТНЗ-ОСЦИ-2.4"));
    // The version is the project's own, and no contact is invented.
    QCOMPARE(build.FileVersion, QStringLiteral(TNZ_PROJECT_VERSION));
    // Each contact is either absent or holds something other than blanks.
    for (const std::optional<QString>& contact :
         {build.CompanyPhone, build.CompanyEMail, build.CompanyWeb})
        QVERIFY(!contact || !contact->trimmed().isEmpty());

    QStringList shown;
    QString title;
    TModalDriver driver;
    // The callback runs once the modal dialog is open: it records the title and the text of every
    // visible label in LabelNames order, then closes the dialog.
    driver.Then([&](QWidget* dialog) {
        title = dialog->windowTitle();
        for (const QString& name : LabelNames)
            if (!dialog->findChild<QLabel*>(name)->isHidden())
                shown << dialog->findChild<QLabel*>(name)->text();
        // Escape closes it like "Закрыть".
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // Returns only after the dialog has been closed by the callback's Escape.
    ShowAbout(nullptr);

    // Pending is zero once the callback has run, ForcedClose being false shows that Escape closed
    // the dialog rather than the driver, and Seen lists one dialog as class and title.
    QCOMPARE(driver.Pending(), 0);
    QVERIFY(!driver.ForcedClose());
    QCOMPARE(driver.Seen(), QStringList{QStringLiteral("TAboutForm:О программе")});
    QCOMPARE(title, QStringLiteral("О программе"));
    // The expected texts use the same prefixes as showsValuesWithTheirTexts; contacts are added
    // only when present, matching the hidden labels the callback skipped.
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
    // Each row lists the contact labels whose values are set to blanks.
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
    ShowSettled(&all);
    TVersionInfo info = NormalValues();
    for (const QString& name : hidden)
        ValueFor(info, name) = QStringLiteral("  ");
    TAboutForm form;
    form.LoadVersionInfo(info);
    ShowSettled(&form);
    for (const QString& name : ContactLabels)
        QCOMPARE(form.findChild<QLabel*>(name)->isHidden(), hidden.contains(name));
    // The phone has a row of its own, while the e-mail and the site share one, so the window gets
    // shorter only when the phone goes or both links go; hiding one link keeps the height.
    const bool wholeRowGone =
        hidden.contains("CompanyPhoneLabel") ||
        (hidden.contains("CompanyEMailLabel") && hidden.contains("CompanyWebLabel"));
    if (wholeRowGone)
        QVERIFY(form.height() < all.height());
    else
        QCOMPARE(form.height(), all.height());
    // Starting below the company name, each visible label in the phone and e-mail rows must begin
    // below the last one; the site shares the e-mail's row and is checked against the button
    // instead.
    int lastBottom = InWindow(Control(&form, "CompanyNameLabel")).bottom();
    for (const char* name : {"CompanyPhoneLabel", "CompanyEMailLabel"}) {
        QLabel* label = Control(&form, name);
        if (label->isHidden())
            continue;
        QVERIFY(InWindow(label).top() > lastBottom);
        lastBottom = InWindow(label).bottom();
    }
    const QRect close = InWindow(Control<QPushButton>(&form, "CloseButton"));
    if (QLabel* web = Control(&form, "CompanyWebLabel"); !web->isHidden())
        QVERIFY(InWindow(web).bottom() < close.top());
    QVERIFY(lastBottom < close.top());
    // The button's bottom edge lies inside the window, so it is not cut off by the shrinking.
    QVERIFY(close.bottom() < form.height());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestAboutForm::textsFit_data()
{
    // AddFontRows adds the "font" column and its rows.
    AddFontRows();
}

void TestAboutForm::textsFit()
{
    QFETCH(QFont, font);
    // One window given the font while open, one made with it.
    TAboutForm before;
    before.LoadVersionInfo(NormalValues());
    ShowSettled(&before);
    before.setFont(font);
    const TApplicationFont applicationFont(font);
    // Font-change events are delivered before the first window's layout is checked.
    QCoreApplication::sendPostedEvents();
    const QString faultBefore = FindLayoutFault(&before);
    QVERIFY2(faultBefore.isEmpty(), qPrintable(faultBefore));
    TAboutForm form;
    form.LoadVersionInfo(NormalValues());
    ShowSettled(&form);
    // QTRY_COMPARE retries until the sizes match or it times out, since either layout may still
    // settle after the events delivered so far.
    QTRY_COMPARE(form.size(), before.size());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Never smaller than designed, and not resizable.
    QVERIFY(form.width() >= 274);
    QVERIFY(form.height() >= 201);
    // Equal minimum and maximum sizes make the window fixed-size.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // The arrangement stays: the texts one under another, the links on one
    // row, the button centred at the bottom.
    QStringList order{"ProductNameLabel", "CommentsLabel",     "FileVersionLabel",
                      "CompanyNameLabel", "CompanyPhoneLabel", "CompanyEMailLabel"};
    // Each label in the list must start below the one above it and share its left edge; the site
    // label is left out because it shares the e-mail's row.
    for (qsizetype i = 1; i < order.size(); ++i) {
        const QRect above = InWindow(form.findChild<QLabel*>(order[i - 1]));
        const QRect below = InWindow(form.findChild<QLabel*>(order[i]));
        QVERIFY2(above.bottom() < below.top(), qPrintable(order[i]));
        QCOMPARE(above.left(), below.left());
    }
    const QRect mail = InWindow(Control(&form, "CompanyEMailLabel"));
    const QRect web = InWindow(Control(&form, "CompanyWebLabel"));
    QCOMPARE(web.top(), mail.top());
    // The site label starts at least 128 pixels to the right of the e-mail label's left edge.
    QVERIFY(web.left() - mail.left() >= 128);
    const QRect close = InWindow(Control<QPushButton>(&form, "CloseButton"));
    QVERIFY(mail.bottom() < close.top());
    // The tolerance of one pixel allows for integer halving; e.g. a width of 275 gives a middle of
    // 137, while the button's centre may fall at 137 or 138.
    QVERIFY(qAbs(close.center().x() - form.width() / 2) <= 1);
}

QTEST_MAIN(TestAboutForm)
#include "tst_aboutform.moc"
