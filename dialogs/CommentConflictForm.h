#pragma once
// The question when another user has saved a different text for a comment
// this user changed too: both texts in view, and which one the project keeps.

#include "MainDataModule.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TCommentConflictForm : public QDialog
{
    Q_OBJECT
public:
    TCommentConflictForm(const TCommentConflict& conflict, QWidget* parent = nullptr);

    // «Оставить мой» or «Принять его»; closing the window keeps this user's
    // text, which is still unsaved then and can be changed later.
    TConflictChoice Choice() const { return FChoice; }

    // The heading: «Комментарий к результату № 17 от 03.03.2026 изменил другой
    // пользователь…».
    static QString Heading(const TCommentConflict& conflict);

private:
    TConflictChoice FChoice = TConflictChoice::KeepMine;
};

// Asks with the form above; runs on the window's thread.
TConflictChoice AskCommentConflict(QWidget* parent, const TCommentConflict& conflict);
