// The favourites model: entries and lists, the active list, which edits ask
// for a save, the folders of a favourites shuffle, and what the settings file
// can hold.
#include "library/Favorites.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

FavoriteList list(const QString &name, const QStringList &folders)
{
    FavoriteList l{name, {}};
    for (const QString &f : folders)
        l.entries.insert(f, Favorites::displayName(f));
    return l;
}

} // namespace

class TestFavorites : public QObject {
    Q_OBJECT

private slots:
    void resetHoldsActiveInRange_data()
    {
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("expected");
        QTest::newRow("valid") << 1 << 1;
        QTest::newRow("past the end") << 2 << 0;
        QTest::newRow("negative") << -1 << 0;
    }

    void resetHoldsActiveInRange()
    {
        QFETCH(int, active);
        QFETCH(int, expected);
        Favorites f;
        f.reset({list("A", {}), list("B", {})}, active);
        QCOMPARE(f.activeIndex(), expected);
        f.setActiveIndex(5);  // ignored
        QCOMPARE(f.activeIndex(), expected);
    }

    void entriesAndSaves()
    {
        Favorites f;
        QSignalSpy changed(&f, &Favorites::changed);
        f.ensureDefaultList();
        QCOMPARE(f.count(), 1);
        QCOMPARE(f.list(0).name, QStringLiteral("リスト1"));
        f.ensureDefaultList();
        QCOMPARE(f.count(), 1);

        QVERIFY(f.addFolder(0, "/m/B Album"));
        QVERIFY(f.addFolder(0, "/m/A Album/"));
        QVERIFY(f.addFolder(0, "/m/B Album"));  // again: still one entry
        QCOMPARE(f.list(0).entries.keys(), (QStringList{"/m/A Album/", "/m/B Album"}));
        QCOMPARE(f.list(0).entries.value("/m/A Album/"), QStringLiteral("A Album"));
        QVERIFY(f.contains(0, "/m/B Album"));
        QVERIFY(!f.contains(1, "/m/B Album"));

        const int second = f.appendList(QStringLiteral("Jazz"));
        QCOMPARE(second, 1);
        QVERIFY(f.addFolder(second, "/m/B Album"));  // in both lists now
        QVERIFY(f.contains(0, "/m/B Album") && f.contains(1, "/m/B Album"));
        QVERIFY(f.removeFolder(0, "/m/B Album"));
        QVERIFY(!f.removeFolder(0, "/m/B Album"));
        QVERIFY(f.contains(1, "/m/B Album"));
        QVERIFY(!f.addFolder(7, "/m/C"));

        // Four adds and one removal ask for a save; the new list does not.
        QCOMPARE(changed.count(), 5);
    }

    void listsRenamedAndDeleted()
    {
        Favorites f;
        f.reset({list("A", {"/a"}), list("B", {}), list("C", {})}, 2);
        QSignalSpy changed(&f, &Favorites::changed);
        QVERIFY(!f.renameList(0, QString()));
        QVERIFY(f.renameList(0, QStringLiteral("Jazz\nTrio\r")));
        QCOMPARE(f.list(0).name, QStringLiteral("Jazz Trio "));
        QCOMPARE(f.appendList(QString()), -1);
        QCOMPARE(f.count(), 3);

        // Deleting the last list in the sequence while it is active: the new
        // last list becomes active.
        QVERIFY(f.removeList(2));
        QCOMPARE(f.count(), 2);
        QCOMPARE(f.activeIndex(), 1);
        QVERIFY(f.removeList(0));
        QCOMPARE(f.activeIndex(), 0);
        QCOMPARE(f.list(0).name, QStringLiteral("B"));
        QVERIFY(!f.removeList(0));  // the last remaining list stays
        QVERIFY(!f.removeList(3));
        QCOMPARE(f.count(), 1);
        QCOMPARE(changed.count(), 3);
    }

    void shuffleFolders()
    {
        Favorites f;
        f.reset({list("A", {"/m/b", "/m/a"}), list("B", {"/m/c", "/m/b"}), list("E", {})}, 0);
        QCOMPARE(f.shuffleFolders(-1), (QStringList{"/m/a", "/m/b", "/m/c"}));
        QCOMPARE(f.shuffleFolders(1), (QStringList{"/m/b", "/m/c"}));
        QVERIFY(f.shuffleFolders(2).isEmpty());
        QVERIFY(f.shuffleFolders(9).isEmpty());
    }

    void whatTheFileCanHold_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("held");
        QTest::newRow("plain") << "/music/Album" << true;
        QTest::newRow("non-ASCII") << "/music/アルバム 1" << true;
        // The settings file escapes what it cannot write as it is.
        QTest::newRow("bar") << "/music/A|B" << true;
        QTest::newRow("line feed") << "/music/A\nB" << true;
        QTest::newRow("carriage return") << "/music/A\rB" << true;
        QTest::newRow("empty") << "" << false;
    }

    void whatTheFileCanHold()
    {
        QFETCH(QString, folder);
        QFETCH(bool, held);
        QCOMPARE(Favorites::canHold(folder), held);
        Favorites f;
        f.ensureDefaultList();
        QCOMPARE(f.addFolder(0, folder), held);
        QCOMPARE(f.list(0).entries.size(), held ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestFavorites)
#include "tst_favorites.moc"
