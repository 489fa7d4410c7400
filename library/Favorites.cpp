/*
 * Keeps the favourites lists and the active index in memory and guards every edit with an index
 * check, so callers may pass -1 or an outdated index and get a refusal. Successful renames, list
 * deletions and folder edits emit changed(), after the data is in place. Replacing everything,
 * appending a list and choosing the active one stay silent.
 */
#include "library/Favorites.h"

#include <QSet>

namespace {

QString singleLine(QString name)
{
    for (QChar &c : name)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return name;
}

} // namespace

Favorites::Favorites(QObject *parent) : QObject(parent) {}

void Favorites::reset(const QList<FavoriteList> &lists, int active)
{
    m_lists = lists;
    // An index out of range falls back to 0, which is also the value kept when there are no lists;
    // isValidIndex() then still refuses it.
    m_active = (active >= 0 && active < m_lists.size()) ? active : 0;
}

void Favorites::setActiveIndex(int list)
{
    if (isValidIndex(list))
        m_active = list;
}

void Favorites::ensureDefaultList()
{
    if (m_lists.isEmpty()) {
        m_lists.append(FavoriteList{SettingsFile::defaultListName(), {}});
        m_active = 0;
    }
}

int Favorites::appendList(const QString &name)
{
    if (name.isEmpty())
        return -1;
    m_lists.append(FavoriteList{singleLine(name), {}});
    return int(m_lists.size()) - 1;
}

bool Favorites::renameList(int list, const QString &name)
{
    if (!isValidIndex(list) || name.isEmpty())
        return false;
    m_lists[list].name = singleLine(name);
    emit changed();
    return true;
}

bool Favorites::removeList(int list)
{
    if (!isValidIndex(list) || m_lists.size() <= 1)
        return false;
    m_lists.removeAt(list);
    // Only an index now past the end is moved: with three lists and the last one active, deleting
    // it turns 2 into 1.
    if (m_active >= m_lists.size())
        m_active = int(m_lists.size()) - 1;
    emit changed();
    return true;
}

bool Favorites::canHold(const QString &folder)
{
    // The settings file escapes what it cannot hold as it is ("|", line breaks).
    return !folder.isEmpty();
}

QString Favorites::displayName(const QString &folder)
{
    // Trailing slashes go first, or the last component would be empty: "/music/Album/" becomes
    // "/music/Album", and the text after its last slash is "Album".
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

bool Favorites::contains(int list, const QString &folder) const
{
    return isValidIndex(list) && m_lists.at(list).entries.contains(folder);
}

bool Favorites::addFolder(int list, const QString &folder)
{
    if (!isValidIndex(list) || !canHold(folder))
        return false;
    // Inserting an existing key overwrites its display name, so adding twice keeps one entry but
    // still emits changed().
    m_lists[list].entries.insert(folder, displayName(folder));
    emit changed();
    return true;
}

bool Favorites::removeFolder(int list, const QString &folder)
{
    // remove() returns how many entries it took out; 0 means the folder was not there, and no save
    // is requested.
    if (!isValidIndex(list) || !m_lists[list].entries.remove(folder))
        return false;
    emit changed();
    return true;
}

QStringList Favorites::shuffleFolders(int list) const
{
    if (list >= 0)
        return isValidIndex(list) ? m_lists.at(list).entries.keys() : QStringList();
    QStringList folders;
    QSet<QString> seen;
    for (const FavoriteList &l : m_lists)
        for (auto it = l.entries.cbegin(); it != l.entries.cend(); ++it)
            if (!seen.contains(it.key())) {
                seen.insert(it.key());
                folders << it.key();
            }
    return folders;
}
