#pragma once

#include "library/AlbumScanner.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

// The album browser's items as a flat list model: genre headings and album
// cards in display order, narrowed by the search terms. One row per shown
// item; a heading is shown while at least one of its cards is (all headings
// without terms).
//
// Owned by the album browser page; GUI thread only. Filtering is a substring
// test over search keys made once per album by the scanner, so a keystroke
// costs a pass over plain strings and one model reset. Pictures are not kept
// here: Qt::DecorationRole asks the picture lookup the page sets (which may
// answer a null image while the picture is unknown or missing).
class AlbumListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        HeadingRole = Qt::UserRole + 1,  // bool: a genre heading, not a card
        PathRole,                        // QString: the album folder (cards)
        CountTextRole,                   // QString: "%1 %2" with the count and "曲"
        TrackCountRole,                  // int (cards)
        GenreRole,                       // QString: the genre folder's name or empty
    };

    // Answers the picture of an album folder, or a null image.
    using PictureLookup = std::function<QImage(const QString &path)>;

    explicit AlbumListModel(QObject *parent = nullptr);

    void setPictureLookup(PictureLookup lookup) { m_pictures = std::move(lookup); }

    // Replaces every item (one reset) and applies the current terms.
    void setEntries(QList<AlbumEntry> entries);
    void clear();
    // Shows the cards whose search key contains every term (already
    // normalised, none empty); no terms shows everything. One reset.
    void setTerms(const QStringList &terms);
    const QStringList &terms() const { return m_terms; }

    // Album cards of all items, and of the shown ones.
    int cardTotal() const { return m_cardTotal; }
    int cardsShown() const { return m_cardsShown; }
    const AlbumEntry &entryAt(int row) const { return m_entries.at(m_rows.at(row)); }
    bool isHeading(int row) const { return entryAt(row).kind == AlbumEntry::Kind::Heading; }

    // The pictures of these album folders changed: repaints the rows that
    // show them (one change notice over the span of rows).
    void picturesChanged(const QStringList &paths);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void computeRows();

    QList<AlbumEntry> m_entries;
    QList<int> m_rows;       // shown row -> entry index
    QList<int> m_rowOf;      // entry index -> shown row, or -1
    QHash<QString, int> m_entryOfPath;
    QStringList m_terms;
    int m_cardTotal = 0;
    int m_cardsShown = 0;
    PictureLookup m_pictures;
};
