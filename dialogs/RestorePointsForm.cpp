/*
 * Lists the project's restore points in the given order and lets the user pick one and a
 * destination. The constructor copies the points into FPoints and adds one row per point in the
 * same order. Because of this, Chosen() can map the current row's index straight into FPoints.
 * Choose() records the destination and accepts. Closing leaves Choice() at None.
 */
#include "RestorePointsForm.h"

#include "ErrorMessage.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

QString RestorePointCount(qint64 rows)
{
    // A negative count means unknown: -1 shows "—", while 0 shows "0".
    return rows < 0 ? QStringLiteral("—") : QString::number(rows);
}

TRestorePointsForm::TRestorePointsForm(const std::vector<TRestorePoint>& points, QWidget* parent)
    : QDialog(parent), FPoints(points)
{
    setObjectName(QStringLiteral("RestorePointsForm"));
    setWindowTitle(QStringLiteral("Восстановить из копии"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        points.empty()
            ? QStringLiteral("У этого проекта пока нет точек восстановления. Они появляются "
                             "перед каждым сохранением, которое удаляет записи или добавляет "
                             "считанные из прибора.")
            : QStringLiteral("Точки восстановления проекта — его состояние перед сохранениями, "
                             "которые удаляли или добавляли записи:"),
        this);
    label->setWordWrap(true);
    layout->addWidget(label);

    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("RestorePointList"));
    FList->setRootIsDecorated(false);
    FList->setHeaderLabels({QStringLiteral("Дата и время"), QStringLiteral("Причина"),
                            QStringLiteral("ТНЗ"), QStringLiteral("ОСЦИ")});
    const QLocale locale;
    for (const TRestorePoint& p : FPoints) {
        auto* item = new QTreeWidgetItem(
            FList, {locale.toString(p.When, QStringLiteral("dd.MM.yyyy HH:mm:ss")), p.Reason,
                    RestorePointCount(p.StressRows), RestorePointCount(p.VibrationRows)});
        // The two count columns are right-aligned so their digits line up.
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    }
    FList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(FList);

    auto* buttons = new QDialogButtonBox(this);
    FNewFile = buttons->addButton(QStringLiteral("В новый файл..."), QDialogButtonBox::ActionRole);
    FNewFile->setObjectName(QStringLiteral("RestoreToNewFileButton"));
    FOverProject =
        buttons->addButton(QStringLiteral("Поверх проекта..."), QDialogButtonBox::ActionRole);
    FOverProject->setObjectName(QStringLiteral("RestoreOverProjectButton"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setText(QStringLiteral("Закрыть"));
    layout->addWidget(buttons);
    connect(FNewFile, &QPushButton::clicked, this, [this] { Choose(TChoice::NewFile); });
    connect(FOverProject, &QPushButton::clicked, this, [this] { Choose(TChoice::OverProject); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Both destination buttons need a current row.
    const auto update = [this] {
        const bool chosen = FList->currentItem() != nullptr;
        FNewFile->setEnabled(chosen);
        FOverProject->setEnabled(chosen);
    };
    // Connected before the first row is made current, so that selection already updates the
    // buttons. The direct call below covers an empty list, where no signal fires.
    connect(FList, &QTreeWidget::currentItemChanged, this, update);
    if (!FPoints.empty())
        FList->setCurrentItem(FList->topLevelItem(0));
    update();
    resize(620, 360);
}

const TRestorePoint& TRestorePointsForm::Chosen() const
{
    // With no current row it falls back to row 0, so an empty list makes at() throw
    // std::out_of_range.
    const int row = FList->currentItem() ? FList->indexOfTopLevelItem(FList->currentItem()) : 0;
    return FPoints.at(size_t(row));
}

void TRestorePointsForm::Choose(TChoice choice)
{
    // Ignores a click that arrives with no current row.
    if (!FList->currentItem())
        return;
    FChoice = choice;
    accept();
}
