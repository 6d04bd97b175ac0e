#include "ErrorBox.h"

#include "MainForm.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

void ShowStandardError(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle), text,
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("StandardErrorBox"));
    box.exec();
}

void RunReportingErrors(QWidget* parent, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        QPointer<QWidget> owner(parent);
        QTimer::singleShot(0, parent, [owner, text] {
            if (owner)
                ShowStandardError(owner->window(), text);
        });
    }
}
