#include "AboutForm.h"

#include "DialogLayout.h"
#include "VersionInfo.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

// ------------------------------------------------------------------ TLinkLabel

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent)
{
    // Only the underline is set here; the rest of the font follows the window's.
    QFont underlined;
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    setPalette(blue);
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event)
{
    FPressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is a press and a release of the left button over the label.
    const bool click = FPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    FPressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

// ------------------------------------------------------------------ TAboutForm

namespace {

template <class TLabel> TLabel* MakeLabel(QWidget* parent, const char* name)
{
    auto* label = new TLabel(parent);
    // Before the version information is read each label shows its own name.
    label->setObjectName(QString::fromLatin1(name));
    label->setText(label->objectName());
    // Values come from the build; they are shown as typed, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The width of the label's text on one line.
int OneLineWidth(QLabel* label)
{
    label->setWordWrap(false);
    return label->sizeHint().width();
}

// A label sized to its text, wrapped within maxWidth when the line is longer.
void FitToText(QLabel* label, int maxWidth)
{
    const int width = OneLineWidth(label);
    if (width <= maxWidth) {
        label->resize(width, label->sizeHint().height());
        return;
    }
    label->setWordWrap(true);
    label->resize(maxWidth, label->heightForWidth(maxWidth));
}

// A label of fixed width that wraps its text and grows downward if the lines
// need more than minHeight.
void FitFixedWidth(QLabel* label, int width, int minHeight)
{
    label->setWordWrap(true);
    label->resize(width, std::max(minHeight, label->heightForWidth(width)));
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("О программе"));

    Bevel1 = MakeBevel(this, "Bevel1");
    ProductNameLabel = MakeLabel<QLabel>(this, "ProductNameLabel");
    CommentsLabel = MakeLabel<QLabel>(this, "CommentsLabel");
    FileVersionLabel = MakeLabel<QLabel>(this, "FileVersionLabel");
    CompanyNameLabel = MakeLabel<QLabel>(this, "CompanyNameLabel");
    CompanyPhoneLabel = MakeLabel<QLabel>(this, "CompanyPhoneLabel");
    CompanyEMailLabel = MakeLabel<TLinkLabel>(this, "CompanyEMailLabel");
    CompanyWebLabel = MakeLabel<TLinkLabel>(this, "CompanyWebLabel");
    connect(CompanyEMailLabel, &TLinkLabel::clicked, this, [this] { CompanyEMailLabelClick(); });
    connect(CompanyWebLabel, &TLinkLabel::clicked, this, [this] { CompanyWebLabelClick(); });

    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

    ArrangeControls();
}

void TAboutForm::LoadVersionInfo()
{
    LoadVersionInfo(BuildVersionInfo());
}

void TAboutForm::LoadVersionInfo(const TVersionInfo& info)
{
    const auto show = [](QLabel* label, const std::optional<QString>& value,
                         const QString& prefix) {
        if (value)
            label->setText(prefix + *value);
    };
    show(ProductNameLabel, info.ProductName, QString());
    show(CommentsLabel, info.Comments, QString());
    show(FileVersionLabel, info.FileVersion, QStringLiteral("Версия "));
    show(CompanyNameLabel, info.CompanyName, QString());
    // A contact the build was not given is not shown at all: a placeholder
    // would send the user to a number or an address that does not exist.
    const auto contact = [](QLabel* label, const std::optional<QString>& value,
                            const QString& prefix) {
        const bool given = value && !value->trimmed().isEmpty();
        label->setHidden(!given);
        if (given)
            label->setText(prefix + *value);
    };
    contact(CompanyPhoneLabel, info.CompanyPhone, QStringLiteral("тел. "));
    contact(CompanyEMailLabel, info.CompanyEMail, QStringLiteral("e-mail: "));
    contact(CompanyWebLabel, info.CompanyWeb, QStringLiteral("http://"));

    // An empty address would only open a blank message or page.
    const auto link = [](const std::optional<QString>& value, const QString& scheme) {
        return value && !value->trimmed().isEmpty() ? scheme + *value : QString();
    };
    FMailLink = link(info.CompanyEMail, QStringLiteral("mailto:"));
    FWebLink = link(info.CompanyWeb, QStringLiteral("http://"));

    ArrangeControls();
}

void TAboutForm::CompanyEMailLabelClick()
{
    // Whether a mail program started is not reported.
    if (!FMailLink.isEmpty())
        QDesktopServices::openUrl(QUrl(FMailLink));
}

void TAboutForm::CompanyWebLabelClick()
{
    if (!FWebLink.isEmpty())
        QDesktopServices::openUrl(QUrl(FWebLink));
}

void TAboutForm::reject()
{
    accept();
}

void TAboutForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Not before the constructor has made the controls.
    const bool built = CloseButton != nullptr;
    if (built && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        ArrangeControls();
}

void TAboutForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    PlaceOnDesktopCentre(this);
}

void TAboutForm::ArrangeControls()
{
    const QFontMetrics metrics(font());
    const TDesignScale d(metrics);
    const int left = d(16);

    // The texts run from the left margin over the designed width, or further
    // when a one-line text needs it, up to twice that; longer texts wrap.
    const int webOffset = d(128);
    const int gap = d(8);
    const bool phoneShown = !CompanyPhoneLabel->isHidden();
    const bool mailShown = !CompanyEMailLabel->isHidden();
    const bool webShown = !CompanyWebLabel->isHidden();
    const int mailWidth = mailShown ? OneLineWidth(CompanyEMailLabel) : 0;
    const int webWidth = webShown ? OneLineWidth(CompanyWebLabel) : 0;
    const int linksWidth = mailShown && webShown ? std::max(webOffset, mailWidth + gap) + webWidth
                                                 : std::max(mailWidth, webWidth);
    int content = std::max({d(249), OneLineWidth(ProductNameLabel), OneLineWidth(FileVersionLabel),
                            OneLineWidth(CompanyNameLabel), linksWidth});
    content = std::min(content, 2 * d(249));
    const int width = content + d(25);

    // Rows keep their designed places; a row taller than designed pushes the
    // rows below it down.
    int shift = 0;
    const auto place = [&](QLabel* label, int designedY, int designedHeight) {
        label->move(left, d(designedY) + shift);
        shift += std::max(0, label->height() - d(designedHeight));
    };
    FitToText(ProductNameLabel, content);
    place(ProductNameLabel, 16, 13);
    FitFixedWidth(CommentsLabel, content - d(8), d(17));
    place(CommentsLabel, 40, 17);
    FitToText(FileVersionLabel, content);
    place(FileVersionLabel, 64, 13);
    FitToText(CompanyNameLabel, content);
    place(CompanyNameLabel, 88, 13);
    // The telephone has room for two lines; a hidden row gives its place to
    // the rows below.
    if (phoneShown) {
        FitFixedWidth(CompanyPhoneLabel, content, std::max(d(25), 2 * metrics.lineSpacing()));
        place(CompanyPhoneLabel, 104, 25);
    } else {
        shift -= d(136 - 104);
    }

    // E-mail and web side by side when they fit, else the web under the e-mail.
    const int linkY = d(136) + shift;
    if (mailShown || webShown) {
        QLabel* first = mailShown ? CompanyEMailLabel : CompanyWebLabel;
        FitToText(CompanyEMailLabel, content);
        FitToText(CompanyWebLabel, content);
        first->move(left, linkY);
        int linksBottom = linkY + first->height();
        if (mailShown && webShown) {
            const int webX = left + std::max(webOffset, CompanyEMailLabel->width() + gap);
            if (webX + CompanyWebLabel->width() <= left + content) {
                CompanyWebLabel->move(webX, linkY);
                linksBottom =
                    linkY + std::max(CompanyEMailLabel->height(), CompanyWebLabel->height());
            } else {
                CompanyWebLabel->move(left, linkY + CompanyEMailLabel->height() + d(4));
                linksBottom = CompanyWebLabel->y() + CompanyWebLabel->height();
            }
        }
        shift += std::max(0, linksBottom - (linkY + d(13)));
    } else {
        shift -= d(160 - 136) - d(8);
    }

    Bevel1->setGeometry(d(1), d(1), width - d(1), d(160) + shift);

    const int buttonWidth = std::max(d(75), CloseButton->sizeHint().width());
    const int buttonHeight = std::max(d(25), CloseButton->sizeHint().height());
    const int buttonY = d(168) + shift;
    CloseButton->setGeometry((width - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight);

    setFixedSize(width, std::max(d(201) + shift, buttonY + buttonHeight + d(8)));
}

// ------------------------------------------------------------------ the command

void ShowAbout(QWidget* mainWindow)
{
    TAboutForm form(mainWindow);
    form.LoadVersionInfo();
    form.exec();
}
