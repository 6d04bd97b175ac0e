/*
 * Builds the dialog that asks which of two conflicting comment texts the project keeps. The
 * constructor shows a heading, both texts read-only, and two buttons. Each button stores its
 * choice in FChoice and then accepts. AskCommentConflict runs the form modally and returns
 * Choice() whatever exec() returned, so closing the window yields the default KeepMine.
 */
#include "CommentConflictForm.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A read-only box for one of the two texts; an empty text shows the "(пусто)" placeholder instead
// of a blank area.
QPlainTextEdit* TextView(const QString& text, const QString& name, QWidget* parent)
{
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setPlaceholderText(QStringLiteral("(пусто)"));
    view->setMinimumHeight(60);
    return view;
}

} // namespace

QString TCommentConflictForm::Heading(const TCommentConflict& conflict)
{
    // DateTime counts days from 30.12.1899 and the fraction is the time of day, so only the floor
    // is used: 2.75 floors to 2, which gives 01.01.1900.
    const QDate date =
        QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(conflict.DateTime)));
    return QStringLiteral("Комментарий к результату № %1 от %2 изменил другой пользователь, "
                          "пока вы меняли его здесь. Какой текст оставить в проекте?")
        .arg(conflict.Number)
        .arg(date.toString(QStringLiteral("dd.MM.yyyy")));
}

TCommentConflictForm::TCommentConflictForm(const TCommentConflict& conflict, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CommentConflictForm"));
    setWindowTitle(QStringLiteral("Комментарий изменён другим пользователем"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(Heading(conflict), this);
    heading->setObjectName(QStringLiteral("Heading"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(new QLabel(QStringLiteral("Ваш текст:"), this));
    layout->addWidget(TextView(conflict.Mine, QStringLiteral("MineText"), this));
    layout->addWidget(new QLabel(QStringLiteral("Текст другого пользователя (в проекте):"), this));
    layout->addWidget(TextView(conflict.Theirs, QStringLiteral("TheirsText"), this));

    auto* buttons = new QDialogButtonBox(this);
    // Both buttons set FChoice in their own clicked handlers below; the button roles only place
    // them in the box.
    QPushButton* keep =
        buttons->addButton(QStringLiteral("Оставить мой"), QDialogButtonBox::AcceptRole);
    keep->setObjectName(QStringLiteral("KeepMineButton"));
    QPushButton* take =
        buttons->addButton(QStringLiteral("Принять его"), QDialogButtonBox::ActionRole);
    take->setObjectName(QStringLiteral("TakeTheirsButton"));
    // Enter presses «Оставить мой», the same result as closing the window.
    keep->setDefault(true);
    connect(keep, &QPushButton::clicked, this, [this] {
        FChoice = TConflictChoice::KeepMine;
        accept();
    });
    connect(take, &QPushButton::clicked, this, [this] {
        FChoice = TConflictChoice::TakeTheirs;
        accept();
    });
    layout->addWidget(buttons);
    resize(460, 320);
}

TConflictChoice AskCommentConflict(QWidget* parent, const TCommentConflict& conflict)
{
    TCommentConflictForm form(conflict, parent);
    form.exec();
    return form.Choice();
}
