#pragma once
// «Восстановить из копии»: the restore points of the open project, newest
// first, with when and why each was made and how many results it holds; the
// user picks one and where it goes (a new file, or over the project).

#include "RestorePoints.h"

#include <QDialog>

#include <vector>

class QTreeWidget;
class QPushButton;

class TRestorePointsForm : public QDialog
{
    Q_OBJECT
public:
    enum class TChoice
    {
        None,
        NewFile,
        OverProject
    };

    TRestorePointsForm(const std::vector<TRestorePoint>& points, QWidget* parent = nullptr);

    TChoice Choice() const { return FChoice; }
    // The point chosen (valid when Choice() is not None).
    const TRestorePoint& Chosen() const;

private:
    void Choose(TChoice choice);

    std::vector<TRestorePoint> FPoints;
    QTreeWidget* FList = nullptr;
    QPushButton* FNewFile = nullptr;
    QPushButton* FOverProject = nullptr;
    TChoice FChoice = TChoice::None;
};

// How many results a point holds, as the list shows it ("—" when unknown).
QString RestorePointCount(qint64 rows);
