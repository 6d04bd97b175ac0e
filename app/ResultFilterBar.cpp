/*
 * Builds the filter fields on two lines and turns their values into a TResultFilter for the bound
 * TResultView. Text and number fields restart a single-shot timer, so the rows are read
 * TypingPause ms after typing stops. Enter, the dates, the value kind and the check boxes apply at
 * once. Both paths go through Apply, which hands the filter to the view, refreshes the «Показано»
 * count and emits UserChanged. SetFilter fills the fields with FFilling set, then applies once
 * without UserChanged. Esc and hiding the bar clear the filter and report it.
 */
#include "ResultFilterBar.h"

#include "ResultView.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
// A date field showing this is empty.
const QDate NoDate(1900, 1, 1);
} // namespace

TResultFilterBar::TResultFilterBar(TResultKind kind, QWidget* parent) : QWidget(parent), FKind(kind)
{
    // The TNZ kind gets a chooser between G and e, % and the out-of-tolerance box; other kinds
    // filter on frequency alone.
    const bool tnz = kind == TResultKind::TNZ;
    setObjectName(QStringLiteral("FilterBar"));
    setAccessibleName(QStringLiteral("Отбор"));
    // Two lines, so that the bar fits a small screen beside nothing else.
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 2);
    lines->setSpacing(2);
    auto* top = new QHBoxLayout;
    auto* bottom = new QHBoxLayout;
    for (QHBoxLayout* line : {top, bottom}) {
        line->setSpacing(4);
        lines->addLayout(line);
    }
    QHBoxLayout* layout = top;
    // The label helper adds to whichever line layout points at, because it captures layout by
    // reference; switching layout to bottom moves the following fields to the second line.
    const auto label = [&](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        layout->addWidget(l);
        layout->addWidget(buddy);
    };

    FDateFrom = MakeDateEdit(QStringLiteral("FilterDateFrom"), QStringLiteral("Дата с"));
    FDateTo = MakeDateEdit(QStringLiteral("FilterDateTo"), QStringLiteral("Дата по"));
    layout->addWidget(new QLabel(QStringLiteral("Отбор:"), this));
    label(QStringLiteral("с"), FDateFrom);
    label(QStringLiteral("по"), FDateTo);

    FText = new QLineEdit(this);
    FText->setObjectName(QStringLiteral("FilterText"));
    FText->setClearButtonEnabled(true);
    FText->setPlaceholderText(tnz ? QStringLiteral("комментарий")
                                  : QStringLiteral("комментарий, режим, параметр"));
    FText->setAccessibleName(QStringLiteral("Текст содержит"));
    label(QStringLiteral("текст:"), FText);
    FShown = new QLabel(this);
    FShown->setObjectName(QStringLiteral("FilterShownLabel"));
    layout->addWidget(FShown);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("FilterClose"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Закрыть отбор и показать все строки"));
    layout->addWidget(close);
    // Hiding goes through hideEvent, which clears the filter.
    connect(close, &QToolButton::clicked, this, &QWidget::hide);

    layout = bottom;

    if (tnz) {
        FValueKind = new QComboBox(this);
        FValueKind->setObjectName(QStringLiteral("FilterValueKind"));
        FValueKind->setAccessibleName(QStringLiteral("Величина"));
        FValueKind->addItem(QStringLiteral("G"), int(scMsrEffort));
        // The item data is the column number that Filter() puts into ValueColumn and SetFilter
        // looks up with findData.
        FValueKind->addItem(QStringLiteral("e, %"), int(scEffortError));
        layout->addWidget(FValueKind);
    } else {
        layout->addWidget(new QLabel(QStringLiteral("f, Гц"), this));
    }
    FValueFrom = new QLineEdit(this);
    FValueFrom->setObjectName(QStringLiteral("FilterValueFrom"));
    FValueFrom->setAccessibleName(QStringLiteral("Значение от"));
    FValueTo = new QLineEdit(this);
    FValueTo->setObjectName(QStringLiteral("FilterValueTo"));
    FValueTo->setAccessibleName(QStringLiteral("Значение до"));
    for (QLineEdit* edit : {FValueFrom, FValueTo})
        edit->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("−00000,00")) + 12);
    label(QStringLiteral("от"), FValueFrom);
    label(QStringLiteral("до"), FValueTo);

    if (tnz) {
        FOutOfTolerance = new QCheckBox(QStringLiteral("только вне допуска"), this);
        FOutOfTolerance->setObjectName(QStringLiteral("FilterOutOfTolerance"));
        layout->addWidget(FOutOfTolerance);
    }
    FLastReading = new QCheckBox(QStringLiteral("из последнего чтения"), this);
    FLastReading->setObjectName(QStringLiteral("FilterLastReading"));
    layout->addWidget(FLastReading);

    layout->addStretch(1);

    FTyping = new QTimer(this);
    FTyping->setSingleShot(true);
    FTyping->setInterval(TypingPause);
    // Every keystroke restarts the timer, so only the last one fires. Keys at 0, 100 and 200 ms
    // apply once, at 450 ms.
    connect(FTyping, &QTimer::timeout, this, [this] { Apply(true); });
    // FFilling is true while SetFilter fills the fields, so these handlers then neither start the
    // timer nor apply.
    const auto typed = [this] {
        if (!FFilling)
            FTyping->start();
    };
    const auto chosen = [this] {
        if (!FFilling)
            Apply(true);
    };
    connect(FText, &QLineEdit::textChanged, this, typed);
    connect(FValueFrom, &QLineEdit::textChanged, this, typed);
    connect(FValueTo, &QLineEdit::textChanged, this, typed);
    for (QLineEdit* edit : {FText, FValueFrom, FValueTo})
        connect(edit, &QLineEdit::returnPressed, this, chosen);
    connect(FDateFrom, &QDateEdit::dateChanged, this, chosen);
    connect(FDateTo, &QDateEdit::dateChanged, this, chosen);
    if (FValueKind)
        connect(FValueKind, &QComboBox::currentIndexChanged, this, chosen);
    if (FOutOfTolerance)
        connect(FOutOfTolerance, &QCheckBox::toggled, this, chosen);
    connect(FLastReading, &QCheckBox::toggled, this, chosen);

    hide();
}

QDateEdit* TResultFilterBar::MakeDateEdit(const QString& name, const QString& accessibleName)
{
    auto* edit = new QDateEdit(this);
    edit->setObjectName(name);
    edit->setAccessibleName(accessibleName);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // Empty is the least date, shown as a dash.
    edit->setMinimumDate(NoDate);
    edit->setSpecialValueText(QStringLiteral("—"));
    edit->setDate(NoDate);
    // An empty field's calendar opens at today, not at its least date.
    edit->calendarWidget()->installEventFilter(this);
    return edit;
}

bool TResultFilterBar::eventFilter(QObject* watched, QEvent* event)
{
    // Each time the calendar of an empty field is shown, its page moves to today's month; a field
    // holding a date keeps its own page.
    if (event->type() == QEvent::Show)
        for (QDateEdit* edit : {FDateFrom, FDateTo})
            if (watched == edit->calendarWidget() && edit->date() == NoDate) {
                const QDate today = QDate::currentDate();
                edit->calendarWidget()->setCurrentPage(today.year(), today.month());
            }
    // The event is passed on, not consumed.
    return QWidget::eventFilter(watched, event);
}

// Until this is called, Apply and UpdateShown do nothing.
void TResultFilterBar::Bind(TResultView& view)
{
    FView = &view;
    connect(&view, &TResultView::ShownCountChanged, this, &TResultFilterBar::UpdateShown);
    connect(&view, &TResultView::FilterApplied, this, &TResultFilterBar::UpdateShown);
    UpdateShown();
}

// Takes a comma or a dot as the decimal separator, and the typographic minus as well. Empty,
// unparsable or non-finite text gives no bound. For example, " −1,5 " becomes "-1.5", which gives
// −1.5.
std::optional<double> TResultFilterBar::NumberIn(const QLineEdit* edit)
{
    QString text = edit->text().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    text.replace(QStringLiteral("−"), QStringLiteral("-"));
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A field showing the dash (NoDate) sets no date bound.
TResultFilter TResultFilterBar::Filter() const
{
    TResultFilter f;
    if (FDateFrom->date() != NoDate)
        f.DateFrom = FDateFrom->date();
    if (FDateTo->date() != NoDate)
        f.DateTo = FDateTo->date();
    f.Text = FText->text().trimmed();
    f.ValueFrom = NumberIn(FValueFrom);
    f.ValueTo = NumberIn(FValueTo);
    // ValueColumn is set only when at least one bound parsed. It comes from the chooser for TNZ
    // and is vcFrequency otherwise.
    if (f.ValueFrom || f.ValueTo)
        f.ValueColumn = FValueKind ? FValueKind->currentData().toInt() : int(vcFrequency);
    f.OutOfTolerance = FOutOfTolerance && FOutOfTolerance->isChecked();
    f.LastReading = FLastReading->isChecked();
    return f;
}

void TResultFilterBar::SetFilter(const TResultFilter& filter)
{
    FFilling = true;
    // Drops a pending typing pause; otherwise it would fire later and report the filled-in values
    // as the user's change.
    FTyping->stop();
    FDateFrom->setDate(filter.DateFrom.value_or(NoDate));
    FDateTo->setDate(filter.DateTo.value_or(NoDate));
    FText->setText(filter.Text);
    const auto number = [](std::optional<double> v) {
        // 'g' with 10 significant digits writes a dot, for example "1.5", which NumberIn reads
        // back.
        return v ? QString::number(*v, 'g', 10) : QString();
    };
    FValueFrom->setText(number(filter.ValueFrom));
    FValueTo->setText(number(filter.ValueTo));
    // A negative ValueColumn, or one the chooser lacks, leaves the chooser as it is.
    if (FValueKind && filter.ValueColumn >= 0) {
        const int item = FValueKind->findData(filter.ValueColumn);
        if (item >= 0)
            FValueKind->setCurrentIndex(item);
    }
    if (FOutOfTolerance)
        FOutOfTolerance->setChecked(filter.OutOfTolerance);
    FLastReading->setChecked(filter.LastReading);
    FFilling = false;
    Apply(false);
}

void TResultFilterBar::Clear()
{
    // A default TResultFilter: no dates, empty text, no bounds, both boxes off.
    SetFilter({});
}

void TResultFilterBar::Apply(bool byUser)
{
    // Stops the timer, so Enter or a click right after typing applies only once.
    FTyping->stop();
    if (!FView)
        return;
    const TResultFilter filter = Filter();
    FView->SetFilter(filter);
    UpdateShown();
    if (byUser)
        emit UserChanged(filter);
}

QString TResultFilterBar::Describe() const
{
    // Describe and Conditions read the view's filter, not the fields, so text still waiting for
    // the typing pause is left out.
    return FView ? FView->Filter().Describe(FKind, FView->Store().EffortUnit(),
                                            FView->Store().DecimalSeparator())
                 : QString();
}

QString TResultFilterBar::Conditions() const
{
    return FView ? FView->Filter().Conditions(FKind, FView->Store().EffortUnit(),
                                              FView->Store().DecimalSeparator())
                 : QString();
}

void TResultFilterBar::UpdateShown()
{
    if (!FView)
        return;
    // While the view is still applying, the label shows «Отбор…»; otherwise it shows shown rows
    // against all rows, for example «Показано 12 из 40».
    FShown->setText(
        FView->IsApplying()
            ? QStringLiteral("Отбор…")
            : QStringLiteral("Показано %1 из %2").arg(FView->rowCount()).arg(FView->TotalRows()));
}

void TResultFilterBar::keyPressEvent(QKeyEvent* event)
{
    // Esc reaches the bar from any of its fields, none of which takes it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Clear();
        // Clear applies without UserChanged, so the cleared filter is reported here.
        emit UserChanged(Filter());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TResultFilterBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Closing the bar shows every row again: a filter never hides rows
    // without the bar saying so. (Not when the window itself goes.)
    if (!isHidden() || !FView || Filter().IsEmpty())
        return;
    Clear();
    emit UserChanged(Filter());
}
