// The artist-information action over a loopback MusicBrainz: the hook that
// runs first, one page per name in name order, the browser replaced by a
// recorder, and nothing opened for an empty artist.
#include "meter/ArtistInfo.h"
#include "MusicBrainzFixture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The pieces of the address expected for an artist with just an English page: for B it is kProxy,
// then "/wiki/B?", then kParams.
const QString kProxy = QStringLiteral("https://en-m-wikipedia-org.translate.goog");
const QString kParams = QStringLiteral("_x_tr_sl=en&_x_tr_tl=ja&_x_tr_hl=ja");

// mb must stand before info: members are built in declaration order, and the lookup needs the
// address of the running server. In reverse, info is destroyed while the server still exists.
struct Fixture {
    MusicBrainzFixture mb;
    ArtistInfo info{ArtistInfoLookup([this] {
        ArtistInfoLookup::Origins o;
        o.musicBrainz = mb.server.origin();
        return o;
    }())};
    QStringList opened;
    QStringList events;

    Fixture()
    {
        info.setUrlOpener([this](const QUrl &url) {
            // Recorded fully encoded, so the comparison sees the address in its encoded form.
            // Returning true reports the page as opened.
            opened << url.toString(QUrl::FullyEncoded);
            return true;
        });
        info.setBeforeLookup([this] { events << QStringLiteral("hook"); });
    }
};

} // namespace

class TestArtistInfo : public QObject {
    Q_OBJECT
private slots:
    void twoArtistsTwoPages();
    void hookRunsFirstEvenForNoArtist();
    void refusedByTheBrowser();
    void atMostFiveNamesPerPress();
};

void TestArtistInfo::twoArtistsTwoPages()
{
    Fixture f;
    // A has both an English and a Japanese page, and the Japanese one is expected although it is
    // listed second. B has just the English one and goes through the translation address.
    f.mb.addArtist(QStringLiteral("A"), QStringLiteral("id-a"),
                   {{QStringLiteral("wikipedia"), QStringLiteral("https://en.wikipedia.org/wiki/A_(singer)")},
                    {QStringLiteral("wikipedia"), QStringLiteral("https://ja.wikipedia.org/wiki/A")}});
    f.mb.addArtist(QStringLiteral("B"), QStringLiteral("id-b"),
                   {{QStringLiteral("wikipedia"), QStringLiteral("https://en.wikipedia.org/wiki/B")}});
    QSignalSpy done(&f.info, &ArtistInfo::pagesOpened);
    f.info.show(QStringLiteral("A, B (feat. C)"));
    // Checked before any waiting, so the hook must have run inside show() itself.
    QCOMPARE(f.events, QStringList{"hook"});
    // One press counts as one pending lookup, although it covers two names.
    QCOMPARE(f.info.pendingLookups(), 1);
    QVERIFY(done.wait(20000));
    QCOMPARE(f.info.pendingLookups(), 0);
    const QStringList expected{QStringLiteral("https://ja.wikipedia.org/wiki/A"),
                               kProxy + QStringLiteral("/wiki/B?") + kParams};
    QCOMPARE(f.opened, expected);
    QCOMPARE(done.first().first().toStringList(), expected);
    // C, named only inside the parentheses, is not looked up.
    QCOMPARE(f.mb.searchedNames(), (QStringList{"A", "B"}));
}

void TestArtistInfo::hookRunsFirstEvenForNoArtist()
{
    Fixture f;
    QSignalSpy done(&f.info, &ArtistInfo::pagesOpened);
    f.info.show(QString());
    // Separators and spaces alone contain no name, so this behaves like the empty string: the hook
    // runs, but no lookup starts.
    f.info.show(QStringLiteral(", ,"));
    QCOMPARE(f.events, (QStringList{"hook", "hook"}));
    QCOMPARE(f.info.pendingLookups(), 0);
    // Lets signals and calls that are already queued arrive, so that the zero counts below mean
    // something.
    QCoreApplication::processEvents();
    QCOMPARE(done.size(), 0);
    QVERIFY(f.opened.isEmpty());
    QVERIFY(f.mb.server.requests().isEmpty());
}

void TestArtistInfo::refusedByTheBrowser()
{
    Fixture f;
    f.info.setUrlOpener([](const QUrl &) { return false; });
    QSignalSpy done(&f.info, &ArtistInfo::pagesOpened);
    f.info.show(QStringLiteral("Nobody Known"));
    QVERIFY(done.wait(20000));
    // The signal still comes at the end, but lists just the pages that the opener accepted, here
    // none.
    QVERIFY(done.first().first().toStringList().isEmpty());
}

// An artist line naming seven artists: five lookups, five pages, and the
// requests to MusicBrainz keep the one-second spacing of every MusicBrainz
// request.
void TestArtistInfo::atMostFiveNamesPerPress()
{
    Fixture f;
    QSignalSpy done(&f.info, &ArtistInfo::pagesOpened);
    f.info.show(QStringLiteral("A1, A2, A3, A4, A5, A6, A7"));
    // The spacing makes five requests take at least four seconds, hence the longer limit.
    QVERIFY(done.wait(60000));
    QCOMPARE(f.mb.searchedNames(), (QStringList{"A1", "A2", "A3", "A4", "A5"}));
    // None of these artists was added to the fixture, yet each name opens a page, so an empty
    // search result does not mean no page.
    QCOMPARE(f.opened.size(), ArtistInfo::kMaxNames);
    const auto requests = f.mb.server.requests();
    // A search without a result has no id to ask about, so there is one request per name and no
    // relation request.
    QCOMPARE(requests.size(), 5);
    // Compares the arrival times at the server, so the four gaps are measured where a real service
    // would see them.
    for (int i = 1; i < requests.size(); ++i)
        QVERIFY2(requests.at(i).arrivalMs - requests.at(i - 1).arrivalMs >= 1000,
                 qPrintable(QStringLiteral("%1 ms").arg(requests.at(i).arrivalMs - requests.at(i - 1).arrivalMs)));
}

QTEST_MAIN(TestArtistInfo)
#include "tst_artistinfo.moc"
