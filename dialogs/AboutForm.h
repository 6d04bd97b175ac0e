#pragma once
// The About box: product, description, version and the maker's contacts, with
// the e-mail and web addresses as links.

#include <QDialog>
#include <QLabel>

struct TVersionInfo;

// A label the user clicks like a link: blue, underlined, hand cursor.
class TLinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FPressed = false;
};

// Controls by object name: "ProductNameLabel", "CommentsLabel",
// "FileVersionLabel", "CompanyNameLabel", "CompanyPhoneLabel",
// "CompanyEMailLabel", "CompanyWebLabel" (the last two links) and
// "CloseButton".
class TAboutForm : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    // Fills the labels and links from the build's own version information.
    void LoadVersionInfo();
    // Fills them from `info`; a value that is absent leaves its label with
    // its text and its link empty.
    void LoadVersionInfo(const TVersionInfo& info);

    const QString& MailLink() const { return FMailLink; }
    const QString& WebLink() const { return FWebLink; }

    // Escape, Enter and "Закрыть" all end the window with the OK result.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CompanyEMailLabelClick();
    void CompanyWebLabelClick();

    QLabel* ProductNameLabel = nullptr;
    QLabel* CommentsLabel = nullptr;
    QLabel* FileVersionLabel = nullptr;
    QLabel* CompanyNameLabel = nullptr;
    QLabel* CompanyPhoneLabel = nullptr;
    TLinkLabel* CompanyEMailLabel = nullptr;
    TLinkLabel* CompanyWebLabel = nullptr;

    // "mailto:" and "http://" addresses; empty when the version information
    // has none.
    QString FMailLink;
    QString FWebLink;
};

// The "О программе" command: the About box, modal, with the build's values.
void ShowAbout(QWidget* mainWindow);
