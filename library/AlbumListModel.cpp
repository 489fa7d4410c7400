/*
 * Keeps the complete entry list untouched and shows a filtered selection of it through a table of
 * row numbers. New entries and new terms both go through computeRows() inside a model reset, so a
 * view sees the tables only when they agree with each other. Picture changes take a lighter path:
 * folder paths are mapped to entries, then to rows, and announced without a reset.
 */
#include "library/AlbumListModel.h"

#include <QImage>

#include <algorithm>

AlbumListModel::AlbumListModel(QObject *parent) : QAbstractListModel(parent) {}

void AlbumListModel::setEntries(QList<AlbumEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_entryOfPath.clear();
    m_entryOfPath.reserve(m_entries.size());
    m_cardTotal = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const AlbumEntry &e = m_entries.at(i);
        if (e.kind == AlbumEntry::Kind::Album) {
            ++m_cardTotal;
            // If a path occurs twice, the later entry wins here, while both count as cards.
            m_entryOfPath.insert(e.path, int(i));
        }
    }
    // Has to come before endResetModel(), after which views read the rows again.
    computeRows();
    endResetModel();
}

void AlbumListModel::clear()
{
    // The search terms stay set and apply to the next entries.
    setEntries({});
}

void AlbumListModel::setTerms(const QStringList &terms)
{
    beginResetModel();
    m_terms = terms;
    computeRows();
    endResetModel();
}

// Rebuilds both row tables, which are inverses of each other. Take heading 0 with cards 1 and 2,
// and heading 3 with card 4: if only card 2 matches, m_rows is {0, 2} and m_rowOf is {0, -1, 1,
// -1, -1}.
void AlbumListModel::computeRows()
{
    const qsizetype n = m_entries.size();
    // Without terms everything starts as shown, including headings that have no cards; with terms
    // a heading is shown only through a matching card.
    QList<bool> shown(n, m_terms.isEmpty());
    m_cardsShown = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const AlbumEntry &e = m_entries.at(i);
        if (e.kind == AlbumEntry::Kind::Heading)
            continue;
        bool match = true;
        for (const QString &term : std::as_const(m_terms))
            if (!e.searchKey.contains(term)) {
                match = false;
                break;
            }
        if (!match)
            continue;
        shown[i] = true;
        ++m_cardsShown;
        // The group is the entry index of the card's heading; a value outside the list means the
        // card has none to show.
        if (e.group >= 0 && e.group < n)
            shown[e.group] = true;
    }
    m_rows.clear();
    m_rows.reserve(n);
    m_rowOf = QList<int>(n, -1);
    for (qsizetype i = 0; i < n; ++i)
        if (shown.at(i)) {
            m_rowOf[i] = int(m_rows.size());
            m_rows.append(int(i));
        }
}

// Paths that are unknown or filtered out are skipped. Rows 12, 5 and 9 give one notice for 5 to
// 12.
void AlbumListModel::picturesChanged(const QStringList &paths)
{
    int first = -1, last = -1;
    for (const QString &p : paths) {
        const auto it = m_entryOfPath.constFind(p);
        if (it == m_entryOfPath.cend())
            continue;
        const int row = m_rowOf.at(*it);
        if (row < 0)
            continue;
        first = first < 0 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    // Naming the decoration role alone lets AlbumGridView repaint these cells instead of laying
    // everything out again.
    if (first >= 0)
        emit dataChanged(index(first), index(last), {Qt::DecorationRole});
}

int AlbumListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AlbumListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const AlbumEntry &e = entryAt(index.row());
    const bool heading = e.kind == AlbumEntry::Kind::Heading;
    switch (role) {
    case Qt::DisplayRole:
        return heading ? e.name.toUpper() : e.name;
    case Qt::ToolTipRole:
        return heading ? QVariant() : QVariant(e.name);
    case Qt::DecorationRole:
        if (heading || !m_pictures)
            return {};
        return m_pictures(e.path);
    case HeadingRole:
        return heading;
    case PathRole:
        return heading ? QString() : e.path;
    case CountTextRole:
        return heading ? QString()
                       : QStringLiteral("%1 %2").arg(QString::number(e.trackCount),
                                                     QStringLiteral("曲"));
    case TrackCountRole:
        return e.trackCount;
    case GenreRole:
        return heading ? e.name : e.genre;
    default:
        return {};
    }
}

Qt::ItemFlags AlbumListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Enabled only: nothing is selected or edited, a press loads the album.
    return Qt::ItemIsEnabled;
}
