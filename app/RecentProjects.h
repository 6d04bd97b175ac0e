#pragma once
// The projects opened last, newest first, for «Файл → Недавние проекты»:
// kept in the settings file between runs (section RecentProjects, keys
// File1 … File8), and shown in a menu that marks files which are gone and
// lets the user take them off the list.

#include "ServerProject.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QWidget;
class TIniFile;

class TRecentProjects : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxCount = 8;

    explicit TRecentProjects(QObject* parent = nullptr);

    // Newest first, at most MaxCount, each file once.
    QStringList Paths() const { return FPaths; }
    // Puts the file first (moving it there when it is already listed).
    void Add(const QString& path);
    void Remove(const QString& path);
    // Takes every file that no longer exists off the list.
    void RemoveMissing();
    void Clear();

    // Empty keys, duplicates and keys past the last are skipped.
    void Read(const TIniFile& ini);
    // Writes all MaxCount keys, the unused ones empty, so a shorter list
    // leaves nothing of a longer one behind. Throws TIniWriteError.
    void Write(TIniFile& ini) const;

    // Whether two paths name the same file (links and ".." resolved when the
    // file exists).
    static bool SameFile(const QString& a, const QString& b);

signals:
    void Changed();

private:
    void SetPaths(QStringList paths);

    QStringList FPaths;
};

// The server projects opened last, newest first, offered in the same menu:
// the address and the user (section RecentServerProjects, keys Server1 … and
// User1 …), never the password.
class TRecentServers : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxCount = 8;

    explicit TRecentServers(QObject* parent = nullptr) : QObject(parent) {}

    QList<TServerProject> Projects() const { return FProjects; }
    // Puts the project first (also when listed with another user).
    void Add(const TServerProject& server);
    void Remove(const TServerProject& server);
    void Clear();
    void Read(const TIniFile& ini);
    void Write(TIniFile& ini) const; // throws TIniWriteError

signals:
    void Changed();

private:
    void SetProjects(QList<TServerProject> projects);

    QList<TServerProject> FProjects;
};

// Fills menu from the list each time it opens: an entry per file (its name,
// with its folder when two files share a name, the full path as the status
// hint), a file that is gone marked «нет файла»; then «Убрать отсутствующие»
// and «Очистить список». Choosing a file calls open; choosing one that is gone
// offers to take it off the list instead. dialogParent owns the question.
// Server projects, when given, follow the files («сервер» and the address),
// and «Очистить список» clears them too.
void BindRecentProjectsMenu(QMenu* menu, TRecentProjects* recent, QWidget* dialogParent,
                            std::function<void(const QString&)> open,
                            TRecentServers* servers = nullptr,
                            std::function<void(const TServerProject&)> openServer = {});
