// The album browser's list model: rows for headings and cards, the search
// narrowing them (headings follow their shown cards), the texts each role
// answers, and the change notices for pictures.
#include "library/AlbumListModel.h"

#include <QImage>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Only the kind and name are set; the other fields keep their defaults, and roles() expects an
// empty path for such a row.
AlbumEntry heading(const QString &name)
{
    AlbumEntry e;
    e.kind = AlbumEntry::Kind::Heading;
    e.name = name;
    return e;
}

// The kind is not set here, so the checks count on a default-made AlbumEntry being a card.
AlbumEntry album(const QString &name, const QString &genre, int group, int tracks)
{
    AlbumEntry e;
    // picturesChanged() names folders by this exact text: Help in rock gives /music/rock/Help, and
    // with no genre it would be /music/Help.
    e.path = QStringLiteral("/music/") + (genre.isEmpty() ? name : genre + QLatin1Char('/') + name);
    e.name = name;
    e.genre = genre;
    e.group = group;
    e.trackCount = tracks;
    // The scanner's own key is used, so terms meet the same lower-case text: Kind of Blue in jazz
    // gives "kind of blue jazz".
    e.searchKey = AlbumScanner::searchKey(name, genre);
    return e;
}

// jazz: Blue Train, Kind of Blue; rock: Abbey Road, Help
QList<AlbumEntry> entries()
{
    // The group number is the list position of the card's heading: 0 for jazz, 3 for rock. Moving
    // or adding entries means changing these numbers and the row numbers in the checks.
    return {heading(QStringLiteral("jazz")), album(QStringLiteral("Blue Train"), QStringLiteral("jazz"), 0, 5),
            album(QStringLiteral("Kind of Blue"), QStringLiteral("jazz"), 0, 6),
            heading(QStringLiteral("rock")), album(QStringLiteral("Abbey Road"), QStringLiteral("rock"), 3, 17),
            album(QStringLiteral("Help"), QStringLiteral("rock"), 3, 14)};
}

QStringList rows(const AlbumListModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.index(r).data().toString();
    return out;
}

} // namespace

class TestAlbumListModel : public QObject {
    Q_OBJECT

private slots:
    void roles()
    {
        AlbumListModel m;
        m.setEntries(entries());
        QCOMPARE(m.rowCount(), 6);
        QCOMPARE(m.cardTotal(), 4);
        const QModelIndex h = m.index(0);
        QCOMPARE(h.data().toString(), QStringLiteral("JAZZ"));
        QVERIFY(h.data(AlbumListModel::HeadingRole).toBool());
        QVERIFY(h.data(AlbumListModel::PathRole).toString().isEmpty());
        const QModelIndex c = m.index(4);
        QCOMPARE(c.data().toString(), QStringLiteral("Abbey Road"));
        QVERIFY(!c.data(AlbumListModel::HeadingRole).toBool());
        QCOMPARE(c.data(AlbumListModel::PathRole).toString(), QStringLiteral("/music/rock/Abbey Road"));
        QCOMPARE(c.data(AlbumListModel::CountTextRole).toString(), QStringLiteral("17 曲"));
        QCOMPARE(c.data(AlbumListModel::GenreRole).toString(), QStringLiteral("rock"));
        QCOMPARE(c.data(Qt::ToolTipRole).toString(), QStringLiteral("Abbey Road"));
        QCOMPARE(m.flags(c), Qt::ItemIsEnabled);  // never selected or edited

        // Pictures come from the lookup; without one there is none.
        QVERIFY(c.data(Qt::DecorationRole).value<QImage>().isNull());
        QImage red(4, 4, QImage::Format_ARGB32_Premultiplied);
        red.fill(Qt::red);
        // The lambda holds its own copy of the image and answers for Help alone; a null image
        // stands for no picture.
        m.setPictureLookup([red](const QString &path) {
            return path.endsWith(QLatin1String("Help")) ? red : QImage();
        });
        QCOMPARE(m.index(5).data(Qt::DecorationRole).value<QImage>(), red);
        QVERIFY(c.data(Qt::DecorationRole).value<QImage>().isNull());
        // A heading must answer an invalid variant, which is stricter than the null image checked
        // for cards.
        QVERIFY(!h.data(Qt::DecorationRole).isValid());
    }

    void terms_data()
    {
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("cards");
        QTest::newRow("none") << QStringList{}
                              << QStringList{"JAZZ", "Blue Train", "Kind of Blue", "ROCK", "Abbey Road", "Help"}
                              << 4;
        QTest::newRow("one group") << QStringList{"blue"}
                                   << QStringList{"JAZZ", "Blue Train", "Kind of Blue"} << 2;
        // The letter b is found in "blue train jazz", "kind of blue jazz" and "abbey road rock"
        // but not in "help rock", so both headings stay with 3 cards.
        QTest::newRow("both groups") << QStringList{"b"}
                                     << QStringList{"JAZZ", "Blue Train", "Kind of Blue", "ROCK", "Abbey Road"}
                                     << 3;
        QTest::newRow("genre only") << QStringList{"rock"} << QStringList{"ROCK", "Abbey Road", "Help"}
                                    << 2;
        // A card has to match both terms: Blue Train has jazz but not kind, so it goes.
        QTest::newRow("every term") << QStringList{"kind", "jazz"} << QStringList{"JAZZ", "Kind of Blue"}
                                    << 1;
        QTest::newRow("nothing") << QStringList{"zzz"} << QStringList{} << 0;
    }

    void terms()
    {
        QFETCH(QStringList, terms);
        QFETCH(QStringList, shown);
        QFETCH(int, cards);
        AlbumListModel m;
        m.setEntries(entries());
        // The spy starts after setEntries(), so only the reset from setTerms() is counted; one is
        // due even when the terms are empty.
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        m.setTerms(terms);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(rows(m), shown);
        QCOMPARE(m.cardsShown(), cards);
        QCOMPARE(m.cardTotal(), 4);
        // New items keep the terms (typing while a root is scanned).
        m.setEntries(entries());
        QCOMPARE(rows(m), shown);
    }

    // One notice over the span of rows that show the folders, for the
    // picture only; folders not shown are left out.
    void picturesChanged()
    {
        AlbumListModel m;
        m.setEntries(entries());
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        // The folders sit in rows 5 and 2, given in that order; the notice must still run from 2
        // to 5, over the unchanged rows between.
        m.picturesChanged({QStringLiteral("/music/rock/Help"), QStringLiteral("/music/jazz/Kind of Blue"),
                           QStringLiteral("/elsewhere")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 5);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DecorationRole});

        // Narrowed to ROCK in row 0 and Help in row 1, so the same folder now has another row
        // number.
        m.setTerms({QStringLiteral("help")});
        changed.clear();
        m.picturesChanged({QStringLiteral("/music/jazz/Kind of Blue")});
        QVERIFY(changed.isEmpty());
        m.picturesChanged({QStringLiteral("/music/rock/Help")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);

        m.clear();
        QCOMPARE(m.rowCount(), 0);
        QCOMPARE(m.cardTotal(), 0);
        m.picturesChanged({QStringLiteral("/music/rock/Help")});
        // The spy was not cleared after the last notice, so a count still at 1 means the emptied
        // model sent none.
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_MAIN(TestAlbumListModel)
#include "tst_albumlistmodel.moc"
