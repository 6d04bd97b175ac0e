#pragma once
// The dialog that names a project on a Firebird server: the server, its port
// when not the usual one, the project's path or alias on the server, the user
// and the password, and whether the desktop's keyring keeps the password.
// One dialog for opening, creating and moving a project there.

#include "ServerProject.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TServerProjectForm : public QDialog
{
    Q_OBJECT
public:
    enum class TPurpose
    {
        Open,
        Create,
        Transfer
    };

    explicit TServerProjectForm(TPurpose purpose, QWidget* parent = nullptr);

    // Fills the fields (the password too, when given).
    void SetProject(const TServerProject& server);
    // The fields as the user left them; the connect time-out stays the default.
    TServerProject Project() const;
    void SetRememberPassword(bool remember);
    bool RememberPassword() const;
    // A line above the fields: why the dialog is shown again (a password the
    // server refused), or where the keyring could not be reached.
    void SetProblem(const QString& text);
    // Puts the cursor into the first field the user still has to fill.
    void FocusFirstEmpty();

private:
    void UpdateOk();

    QLabel* FProblem = nullptr;
    QLineEdit* FHost = nullptr;
    QLineEdit* FPort = nullptr;
    QLineEdit* FDatabase = nullptr;
    QLineEdit* FUser = nullptr;
    QLineEdit* FPassword = nullptr;
    QCheckBox* FRemember = nullptr;
    QPushButton* FOk = nullptr;
};
