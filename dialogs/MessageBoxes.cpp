/*
 * Modal error boxes titled with ApplicationTitle, and the text for a failed port open.
 */
#include "MessageBoxes.h"

#include "PortErrorText.h"

#include <QMessageBox>

void ShowErrorBox(QWidget* parent, const QString& text, const QString& objectName)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle), text,
                    QMessageBox::Ok, parent);
    if (!objectName.isEmpty())
        box.setObjectName(objectName);
    box.exec();
}

QString PortOpenFailureMessage(int32_t portNumber, int openError)
{
    QString text = QStringLiteral("Не удалось открыть порт COM") + QString::number(portNumber);
    const std::string hint = PortOpenErrorHint(openError);
    // With no known reason the message stays one line.
    if (!hint.empty())
        text += QLatin1Char('\n') + QString::fromStdString(hint);
    return text;
}
