/*
 * Checks the MusicBrainz id, CDDB id and table-of-contents string that DiscIdentifiers computes
 * from a DiscInfo. Sample discs come from DiscInfo::fromStarts(), directly or through evenDisc();
 * reference() feeds the same disc to libdiscid, and the data-driven test compares both results.
 * Where libdiscid's freedb id follows another rule, the row carries the expected id itself.
 * Further tests pin the figures of one small disc, its log lines, the letter case and a disc
 * without tracks.
 */
#include "cd/DiscIdentifiers.h"

#include "LogCapture.h"

#include <QtTest>
#include <discid/discid.h>

namespace {

// What libdiscid makes of the same table of contents.
struct Reference {
    QString mbId;
    QString freedbId;
    QString tocString;
};

Reference reference(const DiscInfo &disc)
{
    int offsets[100] = {};
    // Slot 0 takes the lead-out and slots 1 to 99 the tracks by number. The 150 added is two
    // seconds at 75 frames a second, which LBAs leave out.
    offsets[0] = disc.leadOut + 150;
    for (const CdTrack &t : disc.tracks)
        offsets[t.number] = t.startLba + 150;
    DiscId *d = discid_new();
    Reference r;
    // A table that libdiscid rejects leaves `r` empty, which the caller checks. The strings belong
    // to `d`, so they are copied before discid_free().
    if (discid_put(d, disc.tracks.first().number, disc.tracks.last().number, offsets)) {
        r.mbId = QString::fromLatin1(discid_get_id(d));
        r.freedbId = QString::fromLatin1(discid_get_freedb_id(d));
        r.tocString = QString::fromLatin1(discid_get_toc_string(d)).replace(QLatin1Char(' '), QLatin1Char('+'));
    }
    discid_free(d);
    return r;
}

// Tracks of `seconds` each, the first at LBA `firstLba`.
DiscInfo evenDisc(int firstTrack, int count, int lengthFrames, int firstLba = 0)
{
    QList<int> starts;
    for (int i = 0; i < count; ++i)
        starts << firstLba + i * lengthFrames;
    return DiscInfo::fromStarts(firstTrack, starts, firstLba + count * lengthFrames);
}

} // namespace

class TestDiscIdentifiers : public QObject {
    Q_OBJECT

private slots:
    void agreesWithLibdiscid_data()
    {
        QTest::addColumn<DiscInfo>("disc");
        // libdiscid's freedb id counts tracks and the start time from track
        // number 1 even when the disc starts later; the CDDB id counts the
        // tracks the disc has and starts at its first track (checked by hand).
        QTest::addColumn<QString>("cddbWhenFirstIsNot1");
        QTest::newRow("one track") << evenDisc(1, 1, 75 * 60 * 3 + 17) << QString();
        QTest::newRow("two tracks of the worked example")
            << DiscInfo::fromStarts(1, {0, 18633}, 40350) << QString();
        QTest::newRow("99 tracks") << evenDisc(1, 99, 75 * 40 + 3) << QString();
        // Start seconds 2, 202, 402, 602, 802, 1002 and 1202 have digit sums adding up to 38 =
        // 0x26; 1403 - 2 = 1401 s = 0x579; 7 tracks.
        QTest::newRow("first track 3") << evenDisc(3, 7, 75 * 200 + 11) << QStringLiteral("26057907");
        QTest::newRow("first track 98, two tracks") << evenDisc(98, 2, 75 * 300) << QStringLiteral("07025802");
        // A mixed-mode disc: the data session is listed like audio, 11400 frames on.
        QTest::newRow("data track at the end")
            << DiscInfo::fromStarts(1, {0, 21000, 45000, 70000, 70000 + 95000 + 11400}, 70000 + 95000 + 11400 + 30000) << QString();
        // The lead-out is written as minute 79, second 59, frame 74; taking 150 off turns it into
        // an LBA.
        QTest::newRow("79-minute disc")
            << DiscInfo::fromStarts(1, {0, 33000, 61234, 90000, 150321, 201111, 260000, 300007}, 79 * 60 * 75 + 59 * 75 + 74 - 150) << QString();
        QTest::newRow("pregap on track 1") << evenDisc(1, 12, 75 * 245 + 61, 32) << QString();
        // The first three tracks all start within second 2 (offsets 150 to 152), so the rounding
        // to whole seconds matters here.
        QTest::newRow("irregular lengths")
            << DiscInfo::fromStarts(1, {0, 1, 2, 76, 150, 10000, 99999}, 150000) << QString();
    }

    void agreesWithLibdiscid()
    {
        QFETCH(DiscInfo, disc);
        QFETCH(QString, cddbWhenFirstIsNot1);
        const Reference ref = reference(disc);
        QVERIFY(!ref.mbId.isEmpty());
        QCOMPARE(DiscIdentifiers::musicBrainzDiscId(disc), ref.mbId);
        // An empty column means that libdiscid's own value is the expected one.
        QCOMPARE(DiscIdentifiers::cddbDiscId(disc), cddbWhenFirstIsNot1.isEmpty() ? ref.freedbId : cddbWhenFirstIsNot1);
        QCOMPARE(DiscIdentifiers::tocString(disc), ref.tocString);
        QCOMPARE(DiscIdentifiers::musicBrainzDiscId(disc).size(), 28);
    }

    // The figures of the two-track example: offsets 150 and 18783, lead-out 40500.
    void workedExample()
    {
        const DiscInfo disc = DiscInfo::fromStarts(1, {0, 18633}, 40350);
        QCOMPARE(disc.tracks.at(0).endLba, 18632);
        // 18633 frames / 75 = 248.44, cut to whole seconds.
        QCOMPARE(disc.tracks.at(0).seconds, 248);
        QCOMPARE(disc.tracks.at(1).endLba, 40349);
        QCOMPARE(disc.tracks.at(1).seconds, 289);
        QCOMPARE(DiscIdentifiers::tocString(disc), QStringLiteral("1+2+40500+150+18783"));
        // Digit sums 2 (150 / 75 = 2 s) and 7 (18783 / 75 = 250 s); 540 - 2 = 538 s.
        QCOMPARE(DiscIdentifiers::cddbDiscId(disc), QStringLiteral("09021a02"));
    }

    void logLines()
    {
        const DiscInfo disc = DiscInfo::fromStarts(1, {0, 18633}, 40350);
        LogCapture log;
        const QString id = DiscIdentifiers::musicBrainzDiscId(disc);
        DiscIdentifiers::cddbDiscId(disc);
        const QStringList lines = log.lines();
        QCOMPARE(lines.value(0), QStringLiteral("[MB] DiscID calc: first=1 last=2 leadout=40500"));
        QCOMPARE(lines.value(1), QStringLiteral("  track 1 offset=150"));
        QCOMPARE(lines.value(2), QStringLiteral("  track 2 offset=18783"));
        QCOMPARE(lines.value(3), QStringLiteral("[MB] DiscID: ") + id);
        // 540 is the second of the lead-out, 40500 / 75, before the 2 s start is taken off for the
        // id.
        QCOMPARE(lines.value(4), QStringLiteral("[GnuDB] DiscID: 09021a02 tracks: 2 secs: 540"));
    }

    void hexCase()
    {
        // A disc whose CDDB id has letters: they come out lower case.
        const DiscInfo disc = evenDisc(1, 11, 75 * 321 + 7);
        // Worked out: digit sum 154 = 0x9a, length 3532 s = 0x0dcc, 11 tracks = 0x0b.
        const QString id = DiscIdentifiers::cddbDiscId(disc);
        QCOMPARE(id, id.toLower());
        QCOMPARE(id.size(), 8);
        // An id of digits alone would pass the lower-case comparison without testing anything.
        QVERIFY(id.contains(QRegularExpression(QStringLiteral("[a-f]"))));
    }

    // No comparison with reference() here: its first() and last() need at least one track.
    void emptyDisc()
    {
        QVERIFY(DiscIdentifiers::musicBrainzDiscId(DiscInfo()).isEmpty());
        QVERIFY(DiscIdentifiers::tocString(DiscInfo()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDiscIdentifiers)
#include "tst_discidentifiers.moc"
