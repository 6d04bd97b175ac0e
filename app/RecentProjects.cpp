/*
 * Keeps two most-recent-first lists, project files and server projects, capped at MaxCount, with
 * no entry listed twice, and emits Changed only when a list really changes. Both are read from and
 * written to the settings file as numbered keys. BindRecentProjectsMenu rebuilds the menu from
 * both lists each time it opens, marks files that have gone, and runs the chosen command after the
 * menu closes.
 */
#include "RecentProjects.h"

#include "ErrorMessage.h"
#include "IniFile.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include <utility>

namespace {

const QString Section = QStringLiteral("RecentProjects");
const QString ServerSection = QStringLiteral("RecentServerProjects");

QString Key(int index)
{
    // One-based in the file: index 0 is the key File1.
    return QStringLiteral("File%1").arg(index + 1);
}

QString Canonical(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so a missing file is compared by
    // its cleaned absolute path instead. That way "dir/../a.fdb" still matches "a.fdb" in the same
    // folder.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Ampersands in a file name are shown, not taken as the entry's key letter.
QString MenuText(QString text)
{
    // For example "R&D.fdb" becomes "R&&D.fdb".
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

TRecentProjects::TRecentProjects(QObject* parent) : QObject(parent) {}

bool TRecentProjects::SameFile(const QString& a, const QString& b)
{
    return Canonical(a) == Canonical(b);
}

void TRecentProjects::SetPaths(QStringList paths)
{
    // Extra entries beyond MaxCount are cut from the end, which drops the oldest ones.
    if (paths.size() > MaxCount)
        paths.resize(MaxCount);
    // An unchanged list emits nothing, so adding the first entry again does not redraw anything.
    if (paths == FPaths)
        return;
    FPaths = std::move(paths);
    emit Changed();
}

void TRecentProjects::Add(const QString& path)
{
    if (path.isEmpty())
        return;
    QStringList paths = FPaths;
    // Removes the same file under any other spelling, then puts the absolute path first. For
    // example, [A, B, C] with B added becomes [B, A, C].
    paths.removeIf([&](const QString& listed) { return SameFile(listed, path); });
    paths.prepend(QFileInfo(path).absoluteFilePath());
    SetPaths(paths);
}

void TRecentProjects::Remove(const QString& path)
{
    QStringList paths = FPaths;
    paths.removeIf([&](const QString& listed) { return SameFile(listed, path); });
    SetPaths(paths);
}

void TRecentProjects::RemoveMissing()
{
    QStringList paths = FPaths;
    // isFile is false for a folder too, so a path that now names a folder is removed as well.
    paths.removeIf([](const QString& listed) { return !QFileInfo(listed).isFile(); });
    SetPaths(paths);
}

void TRecentProjects::Clear()
{
    SetPaths({});
}

void TRecentProjects::Read(const TIniFile& ini)
{
    QStringList paths;
    // Empty keys are skipped, so gaps in the file close up. A file listed twice keeps its first,
    // newer place.
    for (int i = 0; i < MaxCount; ++i) {
        const QString path = ini.ReadString(Section, Key(i), {});
        if (path.isEmpty())
            continue;
        const bool listed = std::any_of(paths.cbegin(), paths.cend(),
                                        [&](const QString& p) { return SameFile(p, path); });
        if (!listed)
            paths << path;
    }
    SetPaths(paths);
}

void TRecentProjects::Write(TIniFile& ini) const
{
    // Every one of the MaxCount keys is written, with empty text past the list's end, so entries
    // left from a longer list are cleared.
    for (int i = 0; i < MaxCount; ++i)
        ini.WriteString(Section, Key(i), i < FPaths.size() ? FPaths[i] : QString());
}

void TRecentServers::SetProjects(QList<TServerProject> projects)
{
    if (projects.size() > MaxCount)
        projects.resize(MaxCount);
    const bool same = projects.size() == FProjects.size() &&
                      std::equal(projects.cbegin(), projects.cend(), FProjects.cbegin(),
                                 [](const TServerProject& a, const TServerProject& b) {
                                     // A change of user alone counts as a change, on top of
                                     // SameProject.
                                     return a.SameProject(b) && a.User == b.User;
                                 });
    if (same)
        return;
    FProjects = std::move(projects);
    emit Changed();
}

void TRecentServers::Add(const TServerProject& server)
{
    QList<TServerProject> projects = FProjects;
    projects.removeIf([&](const TServerProject& listed) { return listed.SameProject(server); });
    TServerProject kept = server;
    // The list never holds a password, and each entry keeps the default timeout rather than the
    // one used for this connection.
    kept.Password.clear();
    kept.ConnectTimeout = TServerProject::DefaultConnectTimeout;
    projects.prepend(kept);
    SetProjects(projects);
}

void TRecentServers::Remove(const TServerProject& server)
{
    QList<TServerProject> projects = FProjects;
    projects.removeIf([&](const TServerProject& listed) { return listed.SameProject(server); });
    SetProjects(projects);
}

void TRecentServers::Clear()
{
    SetProjects({});
}

void TRecentServers::Read(const TIniFile& ini)
{
    QList<TServerProject> projects;
    for (int i = 0; i < MaxCount; ++i) {
        std::optional<TServerProject> server = TServerProject::FromAddress(
            ini.ReadString(ServerSection, QStringLiteral("Server%1").arg(i + 1), {}));
        // An empty or unreadable address gives no project, and that slot is skipped.
        if (!server)
            continue;
        server->User = ini.ReadString(ServerSection, QStringLiteral("User%1").arg(i + 1), {});
        const bool listed =
            std::any_of(projects.cbegin(), projects.cend(),
                        [&](const TServerProject& p) { return p.SameProject(*server); });
        if (!listed)
            projects << *server;
    }
    SetProjects(projects);
}

void TRecentServers::Write(TIniFile& ini) const
{
    // Server and user are written in pairs under the same number. Unused slots are emptied, as in
    // the file list.
    for (int i = 0; i < MaxCount; ++i) {
        const bool used = i < FProjects.size();
        ini.WriteString(ServerSection, QStringLiteral("Server%1").arg(i + 1),
                        used ? FProjects[i].Address() : QString());
        ini.WriteString(ServerSection, QStringLiteral("User%1").arg(i + 1),
                        used ? FProjects[i].User : QString());
    }
}

void BindRecentProjectsMenu(QMenu* menu, TRecentProjects* recent, QWidget* dialogParent,
                            std::function<void(const QString&)> open, TRecentServers* servers,
                            std::function<void(const TServerProject&)> openServer)
{
    const auto offerRemoval = [recent, dialogParent](const QString& path) {
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(ApplicationTitle),
                        QStringLiteral("Файла проекта больше нет:\n%1\n\n"
                                       "Убрать его из списка недавних проектов?")
                            .arg(QDir::toNativeSeparators(path)),
                        QMessageBox::Yes | QMessageBox::No, dialogParent);
        box.setObjectName(QStringLiteral("RemoveRecentQuestion"));
        box.setDefaultButton(QMessageBox::Yes);
        if (box.exec() == QMessageBox::Yes)
            recent->Remove(path);
    };
    // Rebuilt each time the menu opens, so missing files and both lists are current.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [=] {
        menu->clear();
        const QStringList paths = recent->Paths();
        const QList<TServerProject> serverProjects =
            servers ? servers->Projects() : QList<TServerProject>();
        if (paths.isEmpty() && serverProjects.isEmpty()) {
            QAction* none = menu->addAction(QStringLiteral("Список пуст"));
            none->setObjectName(QStringLiteral("RecentEmpty"));
            none->setEnabled(false);
        }
        bool anyMissing = false;
        for (int i = 0; i < paths.size(); ++i) {
            const QString path = paths[i];
            const QFileInfo info(path);
            const bool missing = !info.isFile();
            anyMissing = anyMissing || missing;
            const auto sameName = [&](const QString& other) {
                return QFileInfo(other).fileName() == info.fileName();
            };
            QString text = info.fileName();
            // Two entries with the same file name get their folder added, so they can be told
            // apart.
            if (std::count_if(paths.cbegin(), paths.cend(), sameName) > 1)
                text += QStringLiteral(" — ") + QDir::toNativeSeparators(info.absolutePath());
            if (missing)
                text += QStringLiteral(" (нет файла)");
            // Accelerators number the files first; server entries continue after them, so with 3
            // files the first server is &4.
            QAction* entry = menu->addAction(QStringLiteral("&%1 ").arg(i + 1) + MenuText(text));
            entry->setObjectName(QStringLiteral("RecentProject%1").arg(i + 1));
            entry->setData(path);
            entry->setStatusTip(missing ? QStringLiteral("Файла больше нет: ") +
                                              QDir::toNativeSeparators(path)
                                        : QDir::toNativeSeparators(path));
            if (missing) {
                QFont font = entry->font();
                font.setItalic(true);
                entry->setFont(font);
            }
            // Queued: the command runs after the menu has closed, as from a
            // tool button.
            QObject::connect(
                entry, &QAction::triggered, menu,
                [=] {
                    // Existence is checked again at the click, since the file may have gone while
                    // the menu was open.
                    if (QFileInfo(path).isFile())
                        open(path);
                    else
                        offerRemoval(path);
                },
                Qt::QueuedConnection);
        }
        for (int i = 0; i < serverProjects.size(); ++i) {
            const TServerProject server = serverProjects[i];
            QAction* entry = menu->addAction(
                QStringLiteral("&%1 ").arg(paths.size() + i + 1) +
                MenuText(QStringLiteral("%1 — сервер %2")
                             .arg(QFileInfo(server.Database).fileName(), server.Address())));
            entry->setObjectName(QStringLiteral("RecentServerProject%1").arg(i + 1));
            entry->setStatusTip(QStringLiteral("Проект на сервере %1, пользователь %2")
                                    .arg(server.Address(), server.User));
            QObject::connect(
                entry, &QAction::triggered, menu, [=] { openServer(server); },
                Qt::QueuedConnection);
        }
        menu->addSeparator();
        QAction* removeMissing = menu->addAction(QStringLiteral("Убрать отсутствующие"));
        removeMissing->setObjectName(QStringLiteral("RemoveMissingRecent"));
        removeMissing->setStatusTip(
            QStringLiteral("Убрать из списка проекты, файлов которых больше нет"));
        // Enabled only when a missing file is shown in this opening of the menu.
        removeMissing->setEnabled(anyMissing);
        QObject::connect(removeMissing, &QAction::triggered, recent,
                         &TRecentProjects::RemoveMissing);
        QAction* clear = menu->addAction(QStringLiteral("Очистить список"));
        clear->setObjectName(QStringLiteral("ClearRecent"));
        clear->setStatusTip(QStringLiteral("Убрать все проекты из списка (файлы остаются)"));
        clear->setEnabled(!paths.isEmpty() || !serverProjects.isEmpty());
        QObject::connect(clear, &QAction::triggered, recent, &TRecentProjects::Clear);
        // One "clear" empties both lists when servers are tracked.
        if (servers)
            QObject::connect(clear, &QAction::triggered, servers, &TRecentServers::Clear);
    });
}
