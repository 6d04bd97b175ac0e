#pragma once
// Answers the modal windows a command opens, one after another, so that GUI
// tests can drive commands that block in exec(). Whatever a step does, a
// window it leaves open is closed afterwards, so a failed check cannot hang
// the test.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

class TModalAnswerer : public QObject
{
public:
    using Step = std::function<void(QWidget* modal)>;

    TModalAnswerer()
    {
        FTimer.setInterval(20);
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start();
    }

    void Then(Step step) { FSteps.push_back(std::move(step)); }

    // Windows of this object name come and go by themselves (a progress
    // window): they take no step and are never closed here.
    void Ignore(const QString& objectName) { FIgnored << objectName; }

    // Common steps.
    static Step Button(QMessageBox::StandardButton button, QString* text = nullptr)
    {
        return [button, text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY2(box, qPrintable(QStringLiteral("expected a message box, got ") +
                                     modal->metaObject()->className()));
            if (text)
                *text = box->text();
            QAbstractButton* b = box->button(button);
            QVERIFY(b);
            // Queued: the click may open another modal window, which this
            // answerer must be free to take.
            QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
        };
    }
    static Step FileName(const QString& path)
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
    static Step Reject()
    {
        return [](QWidget* modal) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        };
    }

    int Pending() const { return int(FSteps.size()); }
    QStringList Seen() const { return FSeen; }

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == FLast)
            return;
        if (FIgnored.contains(modal->objectName()))
            return;
        // Each window is answered once; a box opening on top of a file dialog
        // is a new window.
        FLast = modal;
        FSeen << QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(':') +
                     modal->windowTitle();
        QPointer<QWidget> guard(modal);
        if (FSteps.empty()) {
            // Unexpected window (or one another answerer will take): close it
            // if it is still open a while later, so a test fails instead of
            // hanging.
            QTimer::singleShot(3000, guard.data(), [guard] {
                if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard)
                    if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
                        dialog->reject();
            });
            FLast = nullptr;
            return;
        }
        Step step = std::move(FSteps.front());
        FSteps.pop_front();
        step(modal);
        // Left open by a failed step: close it a while later.
        QTimer::singleShot(3000, guard.data(), [guard] {
            if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard)
                if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
                    dialog->reject();
        });
    }

    QTimer FTimer;
    std::deque<Step> FSteps;
    QPointer<QWidget> FLast;
    QStringList FSeen;
    QStringList FIgnored;
};

// Runs an action as a click would: the enabling rules are brought up to date
// first, as they are at idle time. False when the action is disabled.
template <typename TForm> bool Trigger(TForm& form, QAction* action)
{
    QCoreApplication::processEvents();
    form.ActionListUpdate();
    if (!action->isEnabled())
        return false;
    action->trigger();
    return true;
}
