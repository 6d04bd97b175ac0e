#pragma once
// Helpers shared by the dialog tests: a driver for modal windows and a check
// that a fixed-size window shows every text whole.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

// Runs steps against the modal window a blocking call opens, one step per tick
// of a repeating timer so that events are processed in between. After the last
// step the window is closed if it is still open, so a failed check or a
// dialog that would not close cannot hang a test.
class TModalDriver : public QObject
{
public:
    using TStep = std::function<void(QDialog* dialog)>;

    explicit TModalDriver(std::vector<TStep> steps, int intervalMs = 20) : FSteps(std::move(steps))
    {
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start(intervalMs);
    }

    // Steps run so far.
    size_t StepsRun = 0;
    // True when the window was still open after the last step and the driver
    // had to close it.
    bool ForcedClose = false;

private:
    void Tick()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        if (StepsRun < FSteps.size()) {
            FSteps[StepsRun++](dialog);
            return;
        }
        QPointer<QDialog> guard(dialog);
        if (guard && guard->isVisible()) {
            ForcedClose = true;
            guard->done(QDialog::Rejected);
        }
    }

    std::vector<TStep> FSteps;
    QTimer FTimer;
};

// The first control of a fixed-size dialog that lies outside it, cuts its
// text, or overlaps another control (frames named Bevel… lie behind the
// others and are not counted); empty when there is none.
inline QString FindLayoutFault(QDialog* dialog)
{
    if (dialog->minimumSize() != dialog->maximumSize())
        return QStringLiteral("the window can be resized");
    std::vector<QWidget*> controls;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisibleTo(dialog))
            continue;
        const QString name = child->objectName();
        if (!dialog->rect().contains(child->geometry()))
            return name + QStringLiteral(" lies outside the window");
        if (name.startsWith(QStringLiteral("Bevel")))
            continue;
        controls.push_back(child);

        if (auto* label = qobject_cast<QLabel*>(child)) {
            const QFontMetrics metrics(label->font());
            const QRect room = label->contentsRect();
            if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    return name + QStringLiteral(" is too low for its lines");
            } else if (metrics.horizontalAdvance(label->text()) > room.width() ||
                       metrics.height() > room.height()) {
                return name + QStringLiteral(" cuts its text");
            }
        } else if (qobject_cast<QAbstractButton*>(child) != nullptr ||
                   qobject_cast<QAbstractSpinBox*>(child) != nullptr) {
            const QSize needed = child->sizeHint();
            if (child->width() < needed.width() || child->height() < needed.height())
                return name + QStringLiteral(" is smaller than its text needs");
        }
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            if (controls[i]->geometry().intersects(controls[j]->geometry()))
                return controls[i]->objectName() + QStringLiteral(" overlaps ") +
                       controls[j]->objectName();
        }
    }
    return {};
}

// Sets the application font for the life of the object (windows made
// meanwhile take it), as the desktop's font setting would.
class TApplicationFont
{
public:
    explicit TApplicationFont(const QFont& font) : FSaved(QApplication::font())
    {
        QApplication::setFont(font);
    }
    ~TApplicationFont() { QApplication::setFont(FSaved); }
    TApplicationFont(const TApplicationFont&) = delete;
    TApplicationFont& operator=(const TApplicationFont&) = delete;

private:
    QFont FSaved;
};

// Fonts of the sizes desktops use, by the pixel and by the point.
inline void AddFontRows()
{
    QTest::addColumn<QFont>("font");
    for (const double points : {8.0, 9.0, 10.0, 12.0, 16.0}) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(points);
        QTest::addRow("DejaVu Sans %gpt", points) << font;
    }
    QFont pixels(QStringLiteral("DejaVu Sans"));
    pixels.setPixelSize(11);
    QTest::newRow("DejaVu Sans 11px") << pixels;
    QTest::newRow("application default") << QApplication::font();
}
