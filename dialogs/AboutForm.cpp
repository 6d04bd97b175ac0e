#include "AboutForm.h"

#include "DialogLayout.h"
#include "VersionInfo.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialogButtonBox>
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

// Longest line of a value, in average characters, before it wraps.
constexpr int MaxLineChars = 70;

// A label for one value of the version information. Before the values are
// read it shows its own name; values come from the build and are shown as
// typed, never as markup. A long text wraps instead of stretching the window:
// a label that `widens` is as wide as its text on one line up to MaxLineChars,
// one that does not wraps within the width the others give; either is at
// least `minLines` high.
class TValueLabel : public QLabel
{
public:
    TValueLabel(QWidget* parent, const char* name, bool widens, int minLines = 1)
        : QLabel(parent), FWidens(widens), FMinLines(minLines)
    {
        setObjectName(QString::fromLatin1(name));
        setText(objectName());
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy policy(widens ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                           QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override
    {
        if (!FWidens)
            return QLabel::sizeHint();
        const QFontMetrics metrics = fontMetrics();
        const int extra = width() - contentsRect().width() + 2 * margin();
        const int oneLine =
            metrics.boundingRect(QRect(0, 0, 100000, 1000), Qt::AlignLeft, text()).width() + 1;
        // A word longer than the limit cannot wrap: the label takes its width.
        const int width =
            std::max(std::min(oneLine, MaxLineChars * metrics.averageCharWidth()) + extra,
                     QLabel::minimumSizeHint().width());
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override
    {
        return FWidens ? sizeHint() : QLabel::minimumSizeHint();
    }
    int heightForWidth(int width) const override
    {
        const int extra = height() - contentsRect().height() + 2 * margin();
        return std::max(QLabel::heightForWidth(width),
                        FMinLines * fontMetrics().lineSpacing() + extra);
    }

private:
    bool FWidens;
    int FMinLines;
};

TLinkLabel* MakeLink(QWidget* parent, const char* name)
{
    auto* label = new TLinkLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setText(label->objectName());
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("О программе"));

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setMinimumSize(272, 160);

    ProductNameLabel = new TValueLabel(bevel, "ProductNameLabel", true);
    CommentsLabel = new TValueLabel(bevel, "CommentsLabel", false);
    FileVersionLabel = new TValueLabel(bevel, "FileVersionLabel", true);
    CompanyNameLabel = new TValueLabel(bevel, "CompanyNameLabel", true);
    // The telephone has room for two lines.
    CompanyPhoneLabel = new TValueLabel(bevel, "CompanyPhoneLabel", false, 2);
    CompanyEMailLabel = MakeLink(bevel, "CompanyEMailLabel");
    CompanyWebLabel = MakeLink(bevel, "CompanyWebLabel");
    connect(CompanyEMailLabel, &TLinkLabel::clicked, this, [this] { CompanyEMailLabelClick(); });
    connect(CompanyWebLabel, &TLinkLabel::clicked, this, [this] { CompanyWebLabelClick(); });

    // The links side by side, the web address at least 128 pixels right of
    // the e-mail's start; a hidden one gives its place to the other.
    CompanyEMailLabel->setMinimumWidth(120);
    auto* links = new QHBoxLayout;
    links->setSpacing(8);
    links->addWidget(CompanyEMailLabel);
    links->addWidget(CompanyWebLabel);
    links->addStretch(1);

    // Hidden rows (contacts the build was not given) give their place up.
    auto* texts = new QVBoxLayout(bevel);
    texts->setContentsMargins(15, 15, 8, 12);
    texts->setSpacing(8);
    for (QLabel* label :
         {ProductNameLabel, CommentsLabel, FileVersionLabel, CompanyNameLabel, CompanyPhoneLabel})
        texts->addWidget(label);
    texts->addLayout(links);
    texts->addStretch(1);

    auto* closeButton = new QPushButton(QStringLiteral("Закрыть"));
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    closeButton->setMinimumSize(75, 25);
    closeButton->setDefault(true);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("Buttons"));
    buttons->setCenterButtons(true);
    buttons->addButton(closeButton, QDialogButtonBox::AcceptRole);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(1, 1, 1, 8);
    window->setSpacing(7);
    window->addWidget(bevel);
    window->addWidget(buttons);
    window->setSizeConstraint(QLayout::SetFixedSize);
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

void TAboutForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    PlaceOnDesktopCentre(this);
}

// ------------------------------------------------------------------ the command

void ShowAbout(QWidget* mainWindow)
{
    TAboutForm form(mainWindow);
    form.LoadVersionInfo();
    form.exec();
}
