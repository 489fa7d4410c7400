#pragma once

#include "settings/SettingsFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The listener's named favourites lists of album folders and the active list:
// the model behind the "★" and "★ リスト" dialogs and the favourites shuffle.
// Each list maps a folder path to its display name (the folder's own name),
// kept in key order; a path occurs at most once per list.
//
// Owned by the main window; GUI thread only; nothing here touches a file. The
// window loads it from the settings file and writes lists() back with every
// save. changed() is emitted for every edit that must be saved (a favourite
// added or removed, a list renamed or deleted); creating a list and choosing
// the active list are written with the next save of any kind.
class Favorites : public QObject {
    Q_OBJECT
public:
    explicit Favorites(QObject *parent = nullptr);

    // Replaces everything (start-up); the active index is held within range.
    void reset(const QList<FavoriteList> &lists, int active);

    const QList<FavoriteList> &lists() const { return m_lists; }
    int count() const { return int(m_lists.size()); }
    bool isEmpty() const { return m_lists.isEmpty(); }
    bool isValidIndex(int list) const { return list >= 0 && list < m_lists.size(); }
    // Name and entries of list `list`; an empty list for an invalid index.
    FavoriteList list(int list) const { return m_lists.value(list); }

    int activeIndex() const { return m_active; }
    // Ignored for an invalid index.
    void setActiveIndex(int list);

    // Creates the default list ("リスト1") when no list exists.
    void ensureDefaultList();
    // Appends an empty list and returns its index. An empty name is refused
    // (-1); line breaks in the name become blanks so that the saved file keeps
    // its line structure.
    int appendList(const QString &name);
    // False for an invalid index or an empty name (nothing changes).
    bool renameList(int list, const QString &name);
    // Deletes list `list`; refused (false) for the last remaining list or an
    // invalid index. An active index past the end becomes the last index.
    bool removeList(int list);

    // Whether the settings file can hold `folder` as an entry: any non-empty
    // path (the file escapes "|" and line breaks where it must).
    static bool canHold(const QString &folder);
    // The display name of a favourite: the folder's last path component.
    static QString displayName(const QString &folder);

    bool contains(int list, const QString &folder) const;
    // Adds or replaces folder → displayName(folder); false when the index is
    // invalid or the folder cannot be held.
    bool addFolder(int list, const QString &folder);
    // False when the index is invalid or the folder is not in the list.
    bool removeFolder(int list, const QString &folder);

    // Folders for the favourites shuffle: with list < 0 the keys of every list,
    // list by list in key order, each path once (its first occurrence); else
    // that list's keys in key order (empty for an invalid index).
    QStringList shuffleFolders(int list) const;

signals:
    // An edit that must be saved.
    void changed();

private:
    QList<FavoriteList> m_lists;
    int m_active = 0;
};
