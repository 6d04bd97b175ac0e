#pragma once
// «Отбор»: the bar over a result grid that asks which rows to show. Hidden at
// first; while it is shown its fields are the grid's filter, and hiding it
// shows every row again. Typing waits for a pause before the rows are read.

#include "ResultFilter.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTimer;
class TResultView;

class TResultFilterBar : public QWidget
{
    Q_OBJECT
public:
    TResultFilterBar(TResultKind kind, QWidget* parent = nullptr);
    void Bind(TResultView& view);

    // The filter the fields describe.
    TResultFilter Filter() const;
    // Fills the fields and shows the rows (no UserChanged).
    void SetFilter(const TResultFilter& filter);
    // Empties the fields; every row is shown.
    void Clear();
    // The filter the grid shows, in words; empty for none.
    QString Describe() const;
    // The same without the label «Отбор:», for a report that has its own.
    QString Conditions() const;
    // How long typing must pause before the rows are read, ms.
    static constexpr int TypingPause = 250;

signals:
    // The user changed the filter (a field, Esc, closing the bar): to be
    // remembered for the project.
    void UserChanged(const TResultFilter& filter);

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply(bool byUser);
    void UpdateShown();
    QDateEdit* MakeDateEdit(const QString& name, const QString& accessibleName);
    static std::optional<double> NumberIn(const QLineEdit* edit);

    TResultKind FKind;
    TResultView* FView = nullptr;
    QDateEdit* FDateFrom;
    QDateEdit* FDateTo;
    QLineEdit* FText;
    QComboBox* FValueKind = nullptr;
    QLineEdit* FValueFrom;
    QLineEdit* FValueTo;
    QCheckBox* FOutOfTolerance = nullptr;
    QCheckBox* FLastReading;
    QLabel* FShown;
    QTimer* FTyping;
    bool FFilling = false;
};
