#pragma once
// The one driver of modal windows for the GUI tests. A command under test
// blocks in exec(); the driver answers the windows it opens, one step after
// another, from a repeating timer so that events are processed in between.
// A window left open after its step (a failed check, a dialog that would not
// close) is closed a while later, so a test fails instead of hanging.
//
//   TModalDriver driver;
//   driver.Then(TModalDriver::Button(QMessageBox::Yes, &question));
//   driver.Then(TModalDriver::FileName(path));
//   ... run the command ...
//   QCOMPARE(driver.Pending(), 0);

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

class TModalDriver : public QObject
{
public:
    using TStep = std::function<void(QWidget* modal)>;
    // Offered the active modal window at every tick until it returns true.
    using TWait = std::function<bool(QWidget* modal)>;
    using TDescriber = std::function<QString(QWidget* window)>;

    explicit TModalDriver(int intervalMs = 10)
    {
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start(intervalMs);
        qApp->installEventFilter(this);
    }
    ~TModalDriver() override { qApp->removeEventFilter(this); }

    // A step for the next modal window that opens.
    TModalDriver& Then(TStep step)
    {
        FSteps.push_back({std::move(step), {}, false});
        return *this;
    }
    // A further step for the window the previous step took, at the next tick.
    TModalDriver& AndThen(TStep step)
    {
        FSteps.push_back({std::move(step), {}, true});
        return *this;
    }
    // A step that waits: handed the active modal window (any, also one an
    // earlier step took) at every tick until it returns true.
    TModalDriver& ThenWhen(TWait wait)
    {
        FSteps.push_back({{}, std::move(wait), false});
        return *this;
    }

    // Windows of this object name come and go by themselves (a progress
    // window): they take no step and are never closed here.
    void Ignore(const QString& objectName) { FIgnored << objectName; }

    // How Seen() names a window; by default "<class>:<title>".
    void SetDescriber(TDescriber describer) { FDescriber = std::move(describer); }

    int Pending() const { return int(FSteps.size()); }
    // Every modal window shown while the driver lived, in order, also one
    // that closed by itself before a tick saw it.
    QStringList Seen() const { return FSeen; }
    // True when a window was still open after its last step and the driver
    // had to close it.
    bool ForcedClose() const { return FForcedClose; }

    // Common steps.
    static TStep Button(QMessageBox::StandardButton button, QString* text = nullptr)
    {
        return [button, text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY2(box, qPrintable(QStringLiteral("expected a message box, got ") +
                                     modal->metaObject()->className()));
            if (text)
                *text = box->text();
            QAbstractButton* b = box->button(button);
            QVERIFY(b);
            // Queued: the click may open another modal window, which the
            // driver must be free to take.
            QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
        };
    }
    static TStep FileName(const QString& path)
    {
        return [path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY2(dialog, modal->metaObject()->className());
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            edit->setText(path);
            // Queued: a replace question may open on top of the dialog.
            QPointer<QLineEdit> target(edit);
            QTimer::singleShot(0, edit, [target] {
                if (target)
                    QTest::keyClick(target, Qt::Key_Return);
            });
        };
    }
    static TStep Reject()
    {
        return [](QWidget* modal) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        };
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isModal())
                FSeen << Describe(widget);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct TEntry
    {
        TStep Step;
        TWait Wait;
        bool SameWindow;
    };

    QString Describe(QWidget* window) const
    {
        if (FDescriber)
            return FDescriber(window);
        return QString::fromLatin1(window->metaObject()->className()) + QLatin1Char(':') +
               window->windowTitle();
    }

    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || FIgnored.contains(modal->objectName()))
            return;
        if (!FSteps.empty() && FSteps.front().Wait) {
            if (FSteps.front().Wait(modal)) {
                FSteps.pop_front();
                FLast = modal;
                CloseLater(modal);
            }
            return;
        }
        const bool same = !FSteps.empty() && FSteps.front().SameWindow;
        if (same ? modal != FLast : modal == FLast)
            return;
        // Each window is answered once, unless further steps are for it; a
        // box opening on top of a file dialog is a new window.
        FLast = modal;
        if (FSteps.empty()) {
            // Unexpected window (or one another driver will take).
            CloseLater(modal);
            FLast = nullptr;
            return;
        }
        TStep step = std::move(FSteps.front().Step);
        FSteps.pop_front();
        step(modal);
        if (FSteps.empty() || !FSteps.front().SameWindow)
            CloseLater(modal);
    }

    void CloseLater(QWidget* modal)
    {
        // Tied to the window, not to the driver: a window the test left open
        // is closed even when the driver is gone.
        QPointer<QWidget> guard(modal);
        QPointer<TModalDriver> self(this);
        QTimer::singleShot(3000, modal, [self, guard] {
            if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard)
                if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
                    if (self)
                        self->FForcedClose = true;
                    dialog->reject();
                }
        });
    }

    QTimer FTimer;
    std::deque<TEntry> FSteps;
    QPointer<QWidget> FLast;
    QStringList FSeen;
    QStringList FIgnored;
    TDescriber FDescriber;
    bool FForcedClose = false;
};
