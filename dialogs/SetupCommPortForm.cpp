#include "SetupCommPortForm.h"

#include "CommPort.h"
#include "DialogLayout.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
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

    Bevel1 = MakeBevel(this, "Bevel1");
    Label1 = new QLabel(QStringLiteral("COM"), this);
    Label1->setObjectName(QStringLiteral("Label1"));

    sePortNumber = new TSpinEdit(this);
    sePortNumber->setObjectName(QStringLiteral("sePortNumber"));
    sePortNumber->setRange(MinPortNumber, MaxPortNumber);
    sePortNumber->setSingleStep(1);
    sePortNumber->setValue(MinPortNumber);
    sePortNumber->installEventFilter(this);
    Label1->setBuddy(sePortNumber);

    lblPortPath = new QLabel(this);
    lblPortPath->setObjectName(QStringLiteral("lblPortPath"));
    lblPortPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    btnApply = new QPushButton(QStringLiteral("Применить"), this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnApply->setDefault(true);
    connect(btnApply, &QPushButton::clicked, this, &QDialog::accept);

    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    setTabOrder(sePortNumber, btnApply);
    setTabOrder(btnApply, btnCancel);

    connect(sePortNumber, &TSpinEdit::TypedTextChanged, this, [this] { ShowPortPath(); });
    ShowPortPath();
    ArrangeControls();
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
    // Not before the constructor has made the controls.
    const bool built = btnCancel != nullptr;
    if (built && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        ArrangeControls();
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

void TSetupCommPortForm::ArrangeControls()
{
    const QFontMetrics metrics(font());
    const TDesignScale d(metrics);

    // Both buttons as wide as the wider text needs, never narrower than designed.
    const int buttonWidth =
        std::max({d(75), btnApply->sizeHint().width(), btnCancel->sizeHint().width()});
    const int buttonHeight =
        std::max({d(25), btnApply->sizeHint().height(), btnCancel->sizeHint().height()});
    const int applyX = d(8);
    const int cancelX = std::max(d(96), applyX + buttonWidth + d(13));

    // The number field stands above "Отмена", its label "COM" to its left.
    const int fieldX = cancelX;
    const int fieldY = d(24);
    const int fieldWidth = std::max(d(57), sePortNumber->sizeHint().width());
    const int fieldHeight = std::max(d(22), sePortNumber->sizeHint().height());
    sePortNumber->setGeometry(fieldX, fieldY, fieldWidth, fieldHeight);

    const QSize labelSize = Label1->sizeHint();
    const int labelX = std::min(fieldX - d(40), fieldX - d(6) - labelSize.width());
    Label1->setGeometry(labelX, fieldY + (fieldHeight - labelSize.height()) / 2, labelSize.width(),
                        labelSize.height());

    const int width = std::max({d(178), cancelX + buttonWidth + d(7), fieldX + fieldWidth + d(7)});

    // The device path, right-aligned under the field, may reach left to the margin.
    lblPortPath->setFont(SmallerFont(font()));
    QPalette grey = palette();
    grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::WindowText));
    lblPortPath->setPalette(grey);
    const int pathY = fieldY + fieldHeight + d(3);
    const int pathHeight = QFontMetrics(lblPortPath->font()).height();
    lblPortPath->setGeometry(d(8), pathY, fieldX + fieldWidth - d(8), pathHeight);
    ShowPortPath();

    const int bevelBottom = std::max(d(74), pathY + pathHeight + d(6));
    Bevel1->setGeometry(d(1), d(1), width - d(1), bevelBottom - d(1));

    const int buttonY = bevelBottom + d(6);
    btnApply->setGeometry(applyX, buttonY, buttonWidth, buttonHeight);
    btnCancel->setGeometry(cancelX, buttonY, buttonWidth, buttonHeight);

    setFixedSize(width, std::max(d(113), buttonY + buttonHeight + d(8)));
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
