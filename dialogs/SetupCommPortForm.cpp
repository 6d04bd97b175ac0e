#include "SetupCommPortForm.h"

#include "CommPort.h"
#include "DialogLayout.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <limits>
#include <optional>

namespace {
constexpr int MinPortNumber = 1;
constexpr int MaxPortNumber = 99;
} // namespace

// ------------------------------------------------------------------ TSpinEdit

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent)
{
    // The editor tells what is typed, the spin box what setValue and stepping
    // show (the editor is silent then).
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::TypedTextChanged);
    connect(this, &QSpinBox::textChanged, this, &TSpinEdit::TypedTextChanged);
}

// Reads an optional sign and a run of digits; a long run is still a number,
// just a large one, and saturates rather than being taken for unreadable text.
static std::optional<long long> ReadWholeNumber(const QString& text)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (i == s.size())
        return std::nullopt;
    long long magnitude = 0;
    for (; i < s.size(); ++i) {
        const int digit = s[i].digitValue();
        if (digit < 0)
            return std::nullopt;
        magnitude = std::min<long long>(magnitude * 10 + digit, std::numeric_limits<int>::max());
    }
    return negative ? -magnitude : magnitude;
}

int TSpinEdit::CheckedValue(const QString& text, int minimum, int maximum)
{
    const std::optional<long long> value = ReadWholeNumber(text);
    if (!value)
        return minimum;
    return int(std::clamp<long long>(*value, minimum, maximum));
}

int TSpinEdit::CheckedValue() const
{
    return CheckedValue(text(), minimum(), maximum());
}

bool TSpinEdit::IsNumberCharacter(QChar c) const
{
    return c.isDigit() || c == u'+' || c == u'-' || locale().decimalPoint().contains(c);
}

QValidator::State TSpinEdit::validate(QString& input, int& /*pos*/) const
{
    for (const QChar c : input) {
        if (!IsNumberCharacter(c) && !c.isSpace())
            return QValidator::Invalid;
    }
    // Whatever number is being typed may stand until the field is left.
    const std::optional<long long> value = ReadWholeNumber(input);
    if (value && *value >= minimum() && *value <= maximum())
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

int TSpinEdit::valueFromText(const QString& text) const
{
    return CheckedValue(text, minimum(), maximum());
}

void TSpinEdit::fixup(QString& input) const
{
    input = QString::number(CheckedValue(input, minimum(), maximum()));
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    QString typed = text();
    int pos = 0;
    if (validate(typed, pos) != QValidator::Acceptable)
        return StepUpEnabled | StepDownEnabled;
    return QSpinBox::stepEnabled();
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (!command && typed.size() == 1 && typed[0].isPrint() && !IsNumberCharacter(typed[0])) {
        QApplication::beep();
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

// ------------------------------------------------------------------ TSetupCommPortForm

TSetupCommPortForm::TSetupCommPortForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("SetupCommPortForm"));
    setWindowTitle(QStringLiteral("Настройка COM-порта"));

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setMinimumSize(176, 73);

    auto* label = new QLabel(QStringLiteral("COM"), bevel);
    label->setObjectName(QStringLiteral("Label1"));

    sePortNumber = new TSpinEdit(bevel);
    sePortNumber->setObjectName(QStringLiteral("sePortNumber"));
    sePortNumber->setRange(MinPortNumber, MaxPortNumber);
    sePortNumber->setSingleStep(1);
    sePortNumber->setValue(MinPortNumber);
    sePortNumber->setMinimumSize(57, 22);
    sePortNumber->installEventFilter(this);
    label->setBuddy(sePortNumber);

    // The device path takes the width the field and its label give it and
    // loses its middle when longer (see ShowPortPath), so a long path never
    // widens the window.
    lblPortPath = new QLabel(bevel);
    lblPortPath->setObjectName(QStringLiteral("lblPortPath"));
    lblPortPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblPortPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lblPortPath->setFont(SmallerFont(font()));
    QPalette grey;
    grey.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
    lblPortPath->setPalette(grey);
    lblPortPath->installEventFilter(this);

    auto* fields = new QGridLayout(bevel);
    fields->setContentsMargins(8, 8, 8, 6);
    fields->setVerticalSpacing(3);
    fields->setRowStretch(0, 1);
    fields->setColumnStretch(0, 1);
    fields->addWidget(label, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    fields->addWidget(sePortNumber, 1, 2);
    fields->addWidget(lblPortPath, 2, 0, 1, 3);
    fields->setRowStretch(3, 1);

    btnApply = new QPushButton(QStringLiteral("Применить"), this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnApply->setDefault(true);
    connect(btnApply, &QPushButton::clicked, this, &QDialog::accept);

    auto* btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    // "Применить" stays first and "Отмена" second whatever order the
    // desktop's own dialogs use. Without stretch factors each keeps the
    // width its text needs and they share what is left over.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(7, 0, 7, 0);
    buttons->setSpacing(13);
    for (QPushButton* button : {btnApply, btnCancel}) {
        button->setMinimumSize(75, 25);
        buttons->addWidget(button);
    }

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(1, 1, 1, 8);
    window->setSpacing(6);
    window->addWidget(bevel);
    window->addLayout(buttons);
    window->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(sePortNumber, btnApply);
    setTabOrder(btnApply, btnCancel);

    connect(sePortNumber, &TSpinEdit::TypedTextChanged, this, [this] { ShowPortPath(); });
    // Gives the path its width before the window is first shown.
    window->activate();
    ShowPortPath();
    sePortNumber->setFocus();
}

void TSetupCommPortForm::SetPortNumber(int32_t portNumber)
{
    sePortNumber->setValue(std::clamp<int32_t>(portNumber, MinPortNumber, MaxPortNumber));
}

int32_t TSetupCommPortForm::GetPortNumber() const
{
    return sePortNumber->CheckedValue();
}

bool TSetupCommPortForm::sePortNumberKeyDown(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    btnApply->click();
    return true;
}

bool TSetupCommPortForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sePortNumber && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (sePortNumberKeyDown(key->key()))
                return true;
        }
    }
    if (watched == lblPortPath && event->type() == QEvent::Resize)
        ShowPortPath();
    return QDialog::eventFilter(watched, event);
}

void TSetupCommPortForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TSetupCommPortForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The path's smaller font follows the window's (not before the
    // constructor has made the label).
    if (event->type() == QEvent::FontChange && lblPortPath != nullptr)
        lblPortPath->setFont(SmallerFont(font()));
}

void TSetupCommPortForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    PlaceOnDesktopCentre(this);
}

void TSetupCommPortForm::ShowPortPath()
{
    FPortPath = QString::fromStdString(TCommPort::PortPath(GetPortNumber()));
    lblPortPath->setToolTip(FPortPath);
    // Long paths (/dev/serial/by-id/…) lose their middle, not their ends.
    const QFontMetrics metrics(lblPortPath->font());
    const int room = lblPortPath->contentsRect().width();
    lblPortPath->setText(metrics.horizontalAdvance(FPortPath) <= room
                             ? FPortPath
                             : metrics.elidedText(FPortPath, Qt::ElideMiddle, room));
}

// ------------------------------------------------------------------ the command

bool SetupCommPort(QWidget* mainWindow, int32_t& portNumber)
{
    TSetupCommPortForm form(mainWindow);
    form.SetPortNumber(portNumber);
    if (form.exec() != QDialog::Accepted)
        return false;
    portNumber = form.GetPortNumber();
    return true;
}
