/*
 * Builds and shows the program's error boxes. ShowError records each text for the support file
 * before showing a modal critical box. RunReportingErrors catches a std::exception escaping the
 * work and shows its text later, through a zero-delay timer. PortOpenFailureMessage turns a port
 * number and errno into Russian text that names the device.
 */
#include "ErrorMessage.h"

#include "CommPort.h"
#include "PortDiagnosis.h"
#include "RecentErrors.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <exception>

void ShowError(QWidget* parent, const QString& text, const QString& objectName)
{
    NoteRecentError(text); // for the support file
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle), text,
                    QMessageBox::Ok, parent);
    box.setObjectName(objectName);
    box.exec();
}

void RunReportingErrors(QWidget* parent, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        // The QPointer lets the deferred call skip the box if the parent was destroyed before the
        // timer fired.
        QPointer<QWidget> owner(parent);
        QTimer::singleShot(0, parent, [owner, text] {
            if (owner)
                ShowError(owner->window(), text);
        });
    }
}

QString PortOpenFailureMessage(int32_t portNumber, int openError)
{
    QString text = QStringLiteral("Не удалось открыть порт COM") + QString::number(portNumber);
    // The number alone hides which device was tried (the settings may map it);
    // every reason names it.
    const std::string device = TCommPort::PortPath(portNumber);
    const std::string reason = PortOpenReason(device, openError);
    // With no reason found, the device path is still named, e.g. port 3 gives "Не удалось открыть
    // порт COM3" followed by "Устройство: " and the path.
    if (!reason.empty())
        text += QLatin1Char('\n') + QString::fromStdString(reason);
    else
        text += QStringLiteral("\nУстройство: ") + QString::fromStdString(device);
    return text;
}
