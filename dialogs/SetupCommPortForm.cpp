#include "SetupCommPortForm.h"

#include "CommEngine.h"
#include "CommPort.h"
#include "DialogLayout.h"
#include "LinkTrace.h"
#include "PortChoice.h"
#include "PortDiagnosis.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>

namespace {
constexpr int MinPortNumber = 1;
constexpr int MaxPortNumber = 99;
constexpr uint32_t LinkBaudRate = 9600;
// Where udev cannot tell of plugging (no udevd), the list is read this often.
constexpr int RefreshIntervalMs = 2000;

// "результат", "результата" or "результатов" after n.
QString Results(int n)
{
    const int lastTwo = n % 100;
    const int last = n % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return QStringLiteral("%1 результатов").arg(n);
    if (last == 1)
        return QStringLiteral("%1 результат").arg(n);
    if (last >= 2 && last <= 4)
        return QStringLiteral("%1 результата").arg(n);
    return QStringLiteral("%1 результатов").arg(n);
}

// The built-in port COM n is ttyS<n-1>; 0 for other ports.
int BuiltInNumber(const TSerialPortInfo& port)
{
    if (port.Kind != TPortKind::BuiltIn || port.Name.rfind("ttyS", 0) != 0)
        return 0;
    bool ok = false;
    const int n = QString::fromStdString(port.Name.substr(4)).toInt(&ok);
    return ok && n + 1 <= MaxPortNumber ? n + 1 : 0;
}

} // namespace

QString LinkCheckSentence(const TLinkCheck& check, const QString& path)
{
    switch (check.Outcome) {
    case TLinkCheckOutcome::Answered:
        return QStringLiteral("Прибор ТНЗ-ОСЦИ-2.4 отвечает: в архиве %1 ТНЗ и %2 ОСЦИ.")
            .arg(Results(check.TNZCount))
            .arg(check.OSCICount);
    case TLinkCheckOutcome::OtherDevice: {
        QString name =
            QString::fromLatin1(check.DeviceName.data(), qsizetype(check.DeviceName.size()));
        for (QChar& c : name)
            if (!c.isPrint())
                c = QLatin1Char('?');
        return QStringLiteral("Ответил прибор другого типа: «%1». Программа работает только с "
                              "ТНЗ-ОСЦИ-2.4.")
            .arg(name);
    }
    case TLinkCheckOutcome::PortLost:
        return QStringLiteral("Порт %1 исчез во время проверки: адаптер отключён?").arg(path);
    case TLinkCheckOutcome::Cancelled:
        return QStringLiteral("Проверка прервана.");
    case TLinkCheckOutcome::Silent:
        break;
    }
    return QString::fromStdString(SilenceAdvice(path.toStdString()));
}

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

    // The ports present. Its width does not follow the names in it, so a
    // port plugged in never resizes the window; a long name is cut and shown
    // whole in the open list.
    cboxPort = new QComboBox(bevel);
    cboxPort->setObjectName(QStringLiteral("cboxPort"));
    cboxPort->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cboxPort->setMinimumContentsLength(44);
    connect(cboxPort, &QComboBox::currentIndexChanged, this, &TSetupCommPortForm::cboxPortChange);

    // Why the port chosen cannot be used, when that is known; it adds lines,
    // never width.
    lblPortNote = new QLabel(bevel);
    lblPortNote->setObjectName(QStringLiteral("lblPortNote"));
    lblPortNote->setWordWrap(true);
    lblPortNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblPortNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblPortNote->hide();

    auto* fields = new QGridLayout(bevel);
    fields->setContentsMargins(8, 8, 8, 6);
    fields->setVerticalSpacing(3);
    fields->setColumnStretch(0, 1);
    fields->addWidget(cboxPort, 0, 0, 1, 3);
    fields->addWidget(lblPortNote, 1, 0, 1, 3);
    fields->setRowStretch(2, 1);
    fields->addWidget(label, 3, 1, Qt::AlignRight | Qt::AlignVCenter);
    fields->addWidget(sePortNumber, 3, 2);
    fields->addWidget(lblPortPath, 4, 0, 1, 3);
    fields->setRowStretch(5, 1);

    btnCheckLink = new QPushButton(QStringLiteral("Проверить связь"), this);
    btnCheckLink->setObjectName(QStringLiteral("btnCheckLink"));
    btnCheckLink->setAutoDefault(false);
    connect(btnCheckLink, &QPushButton::clicked, this, &TSetupCommPortForm::CheckLink);
    lblCheckResult = new QLabel(this);
    lblCheckResult->setObjectName(QStringLiteral("lblCheckResult"));
    lblCheckResult->setWordWrap(true);
    lblCheckResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblCheckResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblCheckResult->hide();

    chkLinkTrace = new QCheckBox(QStringLiteral("Вести журнал обмена"), this);
    chkLinkTrace->setObjectName(QStringLiteral("chkLinkTrace"));
    chkLinkTrace->setToolTip(
        QString::fromUtf8("Записывать каждый кадр обмена с прибором в файл для службы поддержки"));

    auto* check = new QHBoxLayout;
    check->setContentsMargins(7, 0, 7, 0);
    check->addWidget(btnCheckLink);
    check->addStretch(1);
    check->addWidget(chkLinkTrace);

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
    window->addLayout(check);
    lblCheckResult->setContentsMargins(7, 0, 7, 0);
    window->addWidget(lblCheckResult);
    window->addLayout(buttons);
    window->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(sePortNumber, cboxPort);
    setTabOrder(cboxPort, btnCheckLink);
    setTabOrder(btnCheckLink, chkLinkTrace);
    setTabOrder(chkLinkTrace, btnApply);
    setTabOrder(btnApply, btnCancel);

    connect(sePortNumber, &TSpinEdit::TypedTextChanged, this, [this] {
        NumberTyped();
        ShowPortPath();
    });

    // Plugging and unplugging reach the list while the window is open.
    FMonitor = std::make_unique<TSerialPortMonitor>();
    if (FMonitor->Fd() >= 0) {
        FMonitorNotifier = new QSocketNotifier(FMonitor->Fd(), QSocketNotifier::Read, this);
        connect(FMonitorNotifier, &QSocketNotifier::activated, this, [this] {
            if (FMonitor->TakeChanges())
                RefreshPortsInBackground();
        });
    }
    // Without udevd nothing tells of plugging: the list is read by time.
    if (FMonitorNotifier == nullptr || !TSerialPortMonitor::UdevRunning()) {
        FRefreshTimer = new QTimer(this);
        FRefreshTimer->setInterval(RefreshIntervalMs);
        connect(FRefreshTimer, &QTimer::timeout, this,
                &TSetupCommPortForm::RefreshPortsInBackground);
        FRefreshTimer->start();
    }

    // Gives the path its width before the window is first shown.
    window->activate();
    RefreshPorts();
    ShowPortPath();
    sePortNumber->setFocus();
}

TSetupCommPortForm::~TSetupCommPortForm()
{
    StopCheck();
    if (FRefreshThread != nullptr) {
        FRefreshThread->wait();
        delete FRefreshThread;
    }
}

void TSetupCommPortForm::SetPortNumber(int32_t portNumber)
{
    FUpdating = true;
    sePortNumber->setValue(std::clamp<int32_t>(portNumber, MinPortNumber, MaxPortNumber));
    FUpdating = false;
    SelectCurrentPort();
    ShowPortPath();
}

void TSetupCommPortForm::SetDevice(const QString& device)
{
    FDevice = device;
    SelectCurrentPort();
    ShowPortPath();
}

QString TSetupCommPortForm::PortPath() const
{
    // Without an adapter chosen the number decides, as the link resolves it.
    if (FDevice.isEmpty())
        return QString::fromStdString(TCommPort::PortPath(GetPortNumber()));
    return TPortChoice::PathFor(GetPortNumber(), FDevice);
}

namespace {

// The ports with their texts in the list, each with its mark. The marks look
// at the device's rights and at every process: once per reading of the list,
// not at every keystroke.
struct TPortListing
{
    std::vector<TSerialPortInfo> Ports;
    QStringList Items;
};

TPortListing ReadPortListing()
{
    TPortListing listing;
    listing.Ports = ListSerialPorts();
    for (const TSerialPortInfo& port : listing.Ports) {
        QString text = QString::fromStdString(port.DisplayName());
        const std::string note = PortListNote(port);
        if (!note.empty())
            text += QStringLiteral(" (") + QString::fromStdString(note) + QLatin1Char(')');
        listing.Items << text;
    }
    return listing;
}

} // namespace

void TSetupCommPortForm::RefreshPorts()
{
    TPortListing listing = ReadPortListing();
    ShowPorts(std::move(listing.Ports), listing.Items);
}

// Reading the list takes some tens of milliseconds on a busy machine: off the
// window's thread when it comes from plugging or from the timer, one reading
// at a time, with one more when news came meanwhile.
void TSetupCommPortForm::RefreshPortsInBackground()
{
    if (FRefreshThread != nullptr) {
        FRefreshAgain = true;
        return;
    }
    FRefreshAgain = false;
    FRefreshThread = QThread::create([this] {
        auto listing = std::make_shared<TPortListing>(ReadPortListing());
        QMetaObject::invokeMethod(
            this,
            [this, listing] {
                FRefreshThread->wait();
                delete FRefreshThread;
                FRefreshThread = nullptr;
                ShowPorts(std::move(listing->Ports), listing->Items);
                if (FRefreshAgain)
                    RefreshPortsInBackground();
            },
            Qt::QueuedConnection);
    });
    FRefreshThread->start();
}

void TSetupCommPortForm::ShowPorts(std::vector<TSerialPortInfo> ports, const QStringList& items)
{
    // Read by time as well, the list is filled anew only when it changed, so
    // that an open drop-down stays as it is.
    const bool changed = items != FItems || FPorts.empty();
    FPorts = std::move(ports);
    FItems = items;
    const QString chosenBefore = FDevice;
    // A single adapter and nothing chosen: that adapter is meant.
    if (!FUserChose && FDevice.isEmpty() && TPortChoice::MappedPath(GetPortNumber()).isEmpty()) {
        const std::string numbered = TCommPort::PortPath(GetPortNumber());
        const bool numberedPresent = FindPort(FPorts, numbered) != nullptr;
        std::vector<const TSerialPortInfo*> adapters;
        for (const TSerialPortInfo& port : FPorts)
            if (port.Kind == TPortKind::Usb || port.Kind == TPortKind::Bluetooth)
                adapters.push_back(&port);
        if (!numberedPresent && adapters.size() == 1)
            FDevice = QString::fromStdString(adapters.front()->PreferredPath());
    }
    if (changed || FDevice != chosenBefore)
        SelectCurrentPort();
    ShowPortPath();
    emit PortsRefreshed();
}

// Fills the list and selects what is chosen now: the adapter, or the port the
// number stands for. A choice that is not present stays, marked so.
void TSetupCommPortForm::SelectCurrentPort()
{
    if (cboxPort == nullptr)
        return;
    FUpdating = true;
    cboxPort->clear();
    const std::string current = PortPath().toStdString();
    int selected = -1;
    for (size_t i = 0; i < FPorts.size(); ++i) {
        const TSerialPortInfo& port = FPorts[i];
        const QString text = i < size_t(FItems.size()) ? FItems[qsizetype(i)]
                                                       : QString::fromStdString(port.DisplayName());
        cboxPort->addItem(text, QString::fromStdString(port.PreferredPath()));
        cboxPort->setItemData(cboxPort->count() - 1, text, Qt::ToolTipRole);
        if (selected < 0 && port.IsNamedBy(current))
            selected = cboxPort->count() - 1;
    }
    if (selected < 0 && FindPort(FPorts, current) != nullptr) {
        const TSerialPortInfo* port = FindPort(FPorts, current);
        selected = int(port - FPorts.data());
    }
    if (selected < 0) {
        cboxPort->insertItem(0, QString::fromStdString(current) + QStringLiteral(" — не подключён"),
                             QString::fromStdString(current));
        selected = 0;
    }
    cboxPort->setCurrentIndex(selected);
    FUpdating = false;
    ShowPortNote();
}

void TSetupCommPortForm::cboxPortChange(int index)
{
    if (FUpdating || index < 0)
        return;
    const std::string path = cboxPort->itemData(index).toString().toStdString();
    const TSerialPortInfo* port = FindPort(FPorts, path);
    if (port == nullptr)
        return; // the choice that is not present: nothing changes
    FUserChose = true;
    if (const int number = BuiltInNumber(*port)) {
        // A built-in port is chosen by its number, as the settings have always
        // kept it.
        FDevice.clear();
        FUpdating = true;
        sePortNumber->setValue(number);
        FUpdating = false;
    } else {
        FDevice = QString::fromStdString(port->PreferredPath());
    }
    ShowPortPath();
    ShowPortNote();
}

void TSetupCommPortForm::NumberTyped()
{
    if (FUpdating)
        return;
    // A number typed means a built-in (or mapped) port, not the adapter.
    FUserChose = true;
    FDevice.clear();
    SelectCurrentPort();
}

void TSetupCommPortForm::ShowPortNote()
{
    const QString path = PortPath();
    const TSerialPortInfo* port = FindPort(FPorts, path.toStdString());
    QString note;
    if (port != nullptr)
        note = QString::fromStdString(PortProblem(*port));
    else if (!FDevice.isEmpty())
        // An adapter chosen before and not plugged in now.
        note = QStringLiteral("Адаптер %1 сейчас не подключён: подключите его или выберите "
                              "другой порт.")
                   .arg(path);
    lblPortNote->setText(note);
    lblPortNote->setVisible(!note.isEmpty());
}

bool TSetupCommPortForm::LinkTraceChecked() const
{
    return chkLinkTrace->isChecked();
}

void TSetupCommPortForm::SetLinkTraceChecked(bool on)
{
    chkLinkTrace->setChecked(on);
}

void TSetupCommPortForm::CheckLink()
{
    if (FCheckThread != nullptr)
        return;
    const QString path = PortPath();
    const int32_t number = GetPortNumber();
    btnCheckLink->setEnabled(false);
    lblCheckResult->setText(QStringLiteral("Проверяется связь через %1…").arg(path));
    lblCheckResult->show();
    FCheckCancel.store(false);
    // The exchanges wait for the meter's replies: off the window's thread.
    FCheckThread = QThread::create([this, path, number] {
        TCommEngine engine;
        TLinkCheck check;
        QString openFailure;
        if (!engine.Port().OpenPortAt(number, path.toStdString(), LinkBaudRate))
            openFailure = QStringLiteral("Не удалось открыть порт. ") +
                          QString::fromStdString(
                              PortOpenReason(path.toStdString(), engine.Port().LastOpenError()));
        else
            check = ::CheckLink(engine, FCheckCancel);
        QMetaObject::invokeMethod(
            this, [this, check, openFailure] { CheckDone(check, openFailure); },
            Qt::QueuedConnection);
    });
    FCheckThread->setObjectName(QStringLiteral("LinkCheckThread"));
    FCheckThread->start();
}

void TSetupCommPortForm::CheckDone(const TLinkCheck& check, const QString& openFailure)
{
    if (FCheckThread != nullptr) {
        FCheckThread->wait();
        delete FCheckThread;
        FCheckThread = nullptr;
    }
    const QString sentence =
        openFailure.isEmpty() ? LinkCheckSentence(check, PortPath()) : openFailure;
    lblCheckResult->setText(sentence);
    btnCheckLink->setEnabled(true);
    ShowPortNote();
    emit CheckFinished(sentence);
}

void TSetupCommPortForm::StopCheck()
{
    if (FCheckThread == nullptr)
        return;
    FCheckCancel.store(true);
    FCheckThread->wait();
    delete FCheckThread;
    FCheckThread = nullptr;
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
    if (lblPortPath == nullptr)
        return;
    FPortPath = PortPath();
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
    form.SetDevice(TPortChoice::Device());
    form.RefreshPorts();
    const bool tracing = lcLink().isDebugEnabled();
    form.SetLinkTraceChecked(tracing);
    // The trace starts or stops at once, so that a check made in the window
    // is traced; «Отмена» puts it back.
    QObject::connect(form.findChild<QCheckBox*>(QStringLiteral("chkLinkTrace")),
                     &QCheckBox::toggled, &form, [](bool on) { SetLinkTraceCategory(on); });
    if (form.exec() != QDialog::Accepted) {
        if (form.LinkTraceChecked() != tracing)
            SetLinkTraceCategory(tracing);
        return false;
    }
    portNumber = form.GetPortNumber();
    if (form.GetDevice() != TPortChoice::Device())
        TPortChoice::SetDevice(form.GetDevice());
    // Kept in the settings file only when the user changed it here.
    if (form.LinkTraceChecked() != tracing)
        TPortChoice::SetLinkTrace(form.LinkTraceChecked());
    return true;
}
