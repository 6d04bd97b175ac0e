// «Отбор» in the main window: the filter bars over the result grids, the
// command that shows them, the rows a report holds, and the last filter of
// each project kept in the settings file.

#include "AppIcons.h"
#include "AppPaths.h"
#include "ErrorMessage.h"
#include "IniFile.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ResultFilterBar.h"
#include "ResultView.h"
#include "ResultWidgets.h"

#include <QAction>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// Adds a command that reveals a filter bar over the current result grid, builds one bar per result
// kind inside each grid's panel, and writes each change the user makes to the settings file under
// a key made from the project and the kind. RestoreFilters reads those keys back for the current
// ProjectName and shows a bar only when the saved filter has some condition besides LastReading.
// Closing the database clears and hides both bars. ReportedRows asks, when two or more rows are
// selected, whether a report takes the selection or every shown row. CreateFilterBars needs the
// grids, PageControl, FilterAction and the data module to exist before it runs.
const QString FiltersSection = QStringLiteral("Filters");

// A project is known by its path; the key stays one short line whatever the
// path holds.
QString FilterKey(const QString& project, TResultKind kind)
{
    // The key is the first 16 hex digits of the SHA-1 of the UTF-8 path, so it is 16 characters
    // for any path. The kind prefix keeps the two grids of one project apart, giving for example
    // "TNZ-" or "OSCI-" followed by the same 16 digits.
    const QByteArray hash =
        QCryptographicHash::hash(project.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return (kind == TResultKind::TNZ ? QStringLiteral("TNZ-") : QStringLiteral("OSCI-")) +
           QString::fromLatin1(hash);
}

} // namespace

void TMainForm::CreateFilterAction()
{
    FilterAction = new QAction(QStringLiteral("Отбор…"), this);
    FilterAction->setObjectName(QStringLiteral("FilterAction"));
    FilterAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    FilterAction->setStatusTip(
        QStringLiteral("Показать только результаты за даты, с текстом, в пределах значений"));
    FilterAction->setToolTip(QStringLiteral("Отбор (Ctrl+F)"));
    FilterAction->setIcon(AppIcon("edit-find"));
    // The action starts disabled; the enable lambda in CreateFilterBars turns it on only while a
    // database is open and a results tab is current.
    FilterAction->setEnabled(false);
    connect(FilterAction, &QAction::triggered, this, [this] { Guarded([&] { ShowFilterBar(); }); });
    addAction(FilterAction);
}

// Returns null until CreateFilterBars has made the bars; FilterWords allows for that.
TResultFilterBar* TMainForm::FilterBar(TResultKind kind) const
{
    return kind == TResultKind::TNZ ? FilterBarTNZ : FilterBarOSCI;
}

void TMainForm::CreateFilterBars()
{
    // Each tuple holds the address of the member pointer, so the loop can store the new bar
    // straight into FilterBarTNZ or FilterBarOSCI.
    for (const auto& [kind, grid, bar] :
         {std::tuple{TResultKind::TNZ, dbgridTNZ, &FilterBarTNZ},
          std::tuple{TResultKind::OSCI, dbgridOSCI, &FilterBarOSCI}}) {
        // Over the grid, in the panel the results' figures share with it.
        QWidget* panel = grid->parentWidget();
        *bar = new TResultFilterBar(kind, panel);
        // When the panel's layout is not a QVBoxLayout, the bar is only parented to the panel and
        // is not placed in a layout.
        if (auto* layout = qobject_cast<QVBoxLayout*>(panel->layout()))
            layout->insertWidget(0, *bar);
        (*bar)->Bind(*grid->View());
        // The captured kind sends each bar's changes to its own settings key.
        connect(*bar, &TResultFilterBar::UserChanged, this,
                [this, kind](const TResultFilter& filter) { RememberFilter(kind, filter); });
    }
    const auto enable = [this] {
        const int tab = PageControl->currentIndex();
        FilterAction->setEnabled(FMainDataModule->IsDatabaseOpen() &&
                                 (tab == tabTNZ || tab == tabOSCI));
    };
    connect(PageControl, &QTabWidget::currentChanged, this, enable);
    connect(FMainDataModule.get(), &TMainDataModule::DatabaseOpenChanged, this,
            [this, enable](bool open) {
                // The action's state follows both the open database and the current tab.
                enable();
                // Another project starts with every row shown.
                if (!open)
                    for (TResultFilterBar* bar : {FilterBarTNZ, FilterBarOSCI}) {
                        // Both bars lose their filter and hide, so the next project shows every
                        // row until RestoreFilters sets them.
                        bar->Clear();
                        bar->hide();
                    }
            });
    // Sets the starting state, because neither signal has fired yet.
    enable();
}

void TMainForm::ShowFilterBar()
{
    const int tab = PageControl->currentIndex();
    // The same test as the enable lambda, so a call that does not come through the enabled action
    // does nothing without an open project or a results tab.
    if (!FMainDataModule->IsDatabaseOpen() || (tab != tabTNZ && tab != tabOSCI))
        return;
    TResultFilterBar* bar = FilterBar(tab == tabTNZ ? TResultKind::TNZ : TResultKind::OSCI);
    bar->show();
    // The text field is found by its object name FilterText. Focusing it and selecting its text
    // lets the user type over the previous filter at once.
    auto* text = bar->findChild<QLineEdit*>(QStringLiteral("FilterText"));
    text->setFocus(Qt::ShortcutFocusReason);
    text->selectAll();
}

void TMainForm::RememberFilter(TResultKind kind, const TResultFilter& filter)
{
    // Demo runs and unnamed projects leave the settings file untouched.
    if (FDemoRun || ProjectName.isEmpty())
        return;
    try {
        TIniFile ini(TAppPaths::SettingsFile());
        // An empty filter overwrites the saved text with an empty value.
        ini.WriteString(FiltersSection, FilterKey(ProjectName, kind),
                        filter.IsEmpty() ? QString() : filter.ToSettingsText());
    } catch (const std::exception& e) {
        // The filter still applies; only the next opening will not offer it.
        qWarning("the filter could not be kept in the settings: %s", e.what());
    }
}

void TMainForm::RestoreFilters()
{
    if (ProjectName.isEmpty())
        return;
    const TIniFile ini(TAppPaths::SettingsFile());
    for (TResultKind kind : {TResultKind::TNZ, TResultKind::OSCI}) {
        const TResultFilter filter = TResultFilter::FromSettingsText(
            ini.ReadString(FiltersSection, FilterKey(ProjectName, kind), QString()));
        TResultFilterBar* bar = FilterBar(kind);
        // «Из последнего чтения» means this run's reading: none yet.
        if (filter.IsEmpty() || (filter.LastReading && ([&] {
                                     TResultFilter rest = filter;
                                     rest.LastReading = false;
                                     return rest.IsEmpty();
                                 }()))) {
            bar->Clear();
            bar->hide();
            continue;
        }
        // Otherwise the bar gets the saved filter with LastReading turned off and is shown, so the
        // remaining conditions apply at once.
        TResultFilter offered = filter;
        offered.LastReading = false;
        bar->SetFilter(offered);
        bar->show();
    }
}

QString TMainForm::FilterWords(TResultKind kind) const
{
    const TResultFilterBar* bar = FilterBar(kind);
    // Returns empty text while the bar does not exist yet.
    return bar ? bar->Conditions() : QString();
}

// An empty vector stands for all shown rows, the selected view rows for only the selection, and
// nullopt for no choice. With fewer than two rows selected, no question is asked and the result
// means all shown rows.
std::optional<std::vector<int>> TMainForm::ReportedRows(TResultKind kind)
{
    const TResultGrid* grid = kind == TResultKind::TNZ ? dbgridTNZ : dbgridOSCI;
    std::vector<int> selected = grid->SelectedViewRows();
    if (selected.size() < 2)
        return std::vector<int>();
    // With 3 of 120 shown rows selected, the text begins "Выделено строк: 3 из 120 показанных."
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Выделено строк: %1 из %2 показанных.\n"
                                   "В отчёт — только выделенные строки или все показанные?")
                        .arg(selected.size())
                        .arg(grid->model()->rowCount()),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("OnlySelectedQuestion"));
    QPushButton* only = box.addButton(QStringLiteral("Только выделенные"), QMessageBox::YesRole);
    only->setObjectName(QStringLiteral("OnlySelectedButton"));
    QPushButton* all = box.addButton(QStringLiteral("Все показанные"), QMessageBox::NoRole);
    all->setObjectName(QStringLiteral("AllShownButton"));
    box.addButton(QMessageBox::Cancel);
    // Enter picks only the selected rows.
    box.setDefaultButton(only);
    box.exec();
    if (box.clickedButton() == only)
        return selected;
    if (box.clickedButton() == all)
        return std::vector<int>();
    // Reached through Cancel or when the box is closed without either choice.
    return std::nullopt;
}
