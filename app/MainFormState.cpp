// The main window's keyboard access, its remembered size and layout, and the
// orderly end on a termination signal.

#include "IniFile.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ResultWidgets.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

namespace {

const QString WindowSection = QStringLiteral("Window");

// Alt pressed and released alone moves the focus to the menu bar, as F10
// does, whatever the platform style thinks of it.
class TMenuBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString JoinNumbers(const QList<int>& numbers)
{
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

QList<int> SplitNumbers(const QString& text)
{
    QList<int> numbers;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok || n < 0 || n > 100000)
            return {};
        numbers << n;
    }
    return numbers;
}

QList<int> ColumnWidths(const TResultGrid* grid)
{
    QList<int> widths;
    for (int column = 0; column < grid->horizontalHeader()->count(); ++column)
        widths << grid->columnWidth(column);
    return widths;
}

void SetColumnWidths(TResultGrid* grid, const QList<int>& widths)
{
    // Settings from another version may list another number of columns.
    if (widths.size() != grid->horizontalHeader()->count())
        return;
    for (int column = 0; column < widths.size(); ++column)
        grid->setColumnWidth(column, std::max(widths[column], 8));
}

} // namespace

void TMainForm::SetUpKeyboard()
{
    auto* style = new TMenuBarStyle(QApplication::style()->name());
    style->setParent(menuBar());
    menuBar()->setStyle(style);

    // F10 opens the first menu, as in other desktop programs.
    auto* menuKey = new QAction(this);
    menuKey->setObjectName(QStringLiteral("MenuKeyAction"));
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    connect(menuKey, &QAction::triggered, this, [this] {
        const QList<QAction*> menus = menuBar()->actions();
        if (!menus.isEmpty()) {
            menuBar()->setActiveAction(menus.constFirst());
        }
    });
    addAction(menuKey);
}

QSize TMainForm::FirstStartSize(const QRect& available) const
{
    // Every column of the stress grid, its row header and its scroll bar, and
    // the frames around it.
    const int gridWidth =
        dbgridTNZ->horizontalHeader()->length() + dbgridTNZ->verticalHeader()->sizeHint().width() +
        dbgridTNZ->verticalScrollBar()->sizeHint().width() + 2 * dbgridTNZ->frameWidth();
    const int width = gridWidth + 40; // tab page, frames and window border
    const QSize wanted(std::max(width, minimumWidth()), std::max(560, minimumHeight()));
    return wanted.boundedTo(available.size()).expandedTo(minimumSize());
}

void TMainForm::RestoreWindowState(const TIniFile& ini)
{
    const QByteArray geometry = QByteArray::fromBase64(
        ini.ReadString(WindowSection, QStringLiteral("Geometry"), {}).toLatin1());
    // Qt puts a window that would lie off every screen back on one.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 738);
        resize(FirstStartSize(area));
        move(std::max(area.left(), area.center().x() - width() / 2),
             std::max(area.top(), area.center().y() - height() / 2));
    }
    for (const QString& kind : {QStringLiteral("TNZ"), QStringLiteral("OSCI")}) {
        if (auto* splitter = findChild<QSplitter*>(QStringLiteral("Splitter") + kind)) {
            const QByteArray state = QByteArray::fromBase64(
                ini.ReadString(WindowSection, QStringLiteral("Splitter") + kind, {}).toLatin1());
            if (!state.isEmpty())
                splitter->restoreState(state);
        }
    }
    SetColumnWidths(dbgridTNZ,
                    SplitNumbers(ini.ReadString(WindowSection, QStringLiteral("ColumnsTNZ"), {})));
    SetColumnWidths(dbgridOSCI,
                    SplitNumbers(ini.ReadString(WindowSection, QStringLiteral("ColumnsOSCI"), {})));
}

void TMainForm::SaveWindowState(TIniFile& ini)
{
    ini.WriteString(WindowSection, QStringLiteral("Geometry"),
                    QString::fromLatin1(saveGeometry().toBase64()));
    for (const QString& kind : {QStringLiteral("TNZ"), QStringLiteral("OSCI")}) {
        if (auto* splitter = findChild<QSplitter*>(QStringLiteral("Splitter") + kind))
            ini.WriteString(WindowSection, QStringLiteral("Splitter") + kind,
                            QString::fromLatin1(splitter->saveState().toBase64()));
    }
    ini.WriteString(WindowSection, QStringLiteral("ColumnsTNZ"),
                    JoinNumbers(ColumnWidths(dbgridTNZ)));
    ini.WriteString(WindowSection, QStringLiteral("ColumnsOSCI"),
                    JoinNumbers(ColumnWidths(dbgridOSCI)));
}

void TMainForm::ScrollToCurrentRows()
{
    // After the layout has given the grids their real height: scrolling a grid
    // that is still hidden or unsized leaves the row out of view.
    QTimer::singleShot(0, this, [this] {
        for (TResultGrid* grid : {dbgridTNZ, dbgridOSCI}) {
            const QModelIndex current = grid->currentIndex();
            if (current.isValid())
                grid->scrollTo(current, QAbstractItemView::PositionAtCenter);
        }
    });
}

void TMainForm::Terminate()
{
    // Each step on its own: a failure of one must not keep the next from
    // running, and nothing may ask the user anything now.
    try {
        if (FMainDataModule->IsDatabaseOpen()) {
            FMainDataModule->DiscardChanges();
            FMainDataModule->CloseDatabase();
        }
    } catch (const std::exception& error) {
        qWarning("closing the project on termination: %s", error.what());
    }
    try {
        SaveSettings();
    } catch (const std::exception& error) {
        qWarning("writing the settings on termination: %s", error.what());
    }
}
