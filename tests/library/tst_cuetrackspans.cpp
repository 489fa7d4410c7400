/*
 * Checks how CueTrackSpans::spans() turns the INDEX 01 positions of a sheet into start and end
 * frames for one file of that sheet. The table rows go through CueSheet::parse() first, while the
 * sample-position case fills a CueSheet by hand. Results are flattened to a string by describe()
 * and compared together with the problem messages. A span ends where the next usable track starts,
 * or at the end of the file.
 */
#include "library/CueTrackSpans.h"

#include <QTest>

// Where the tracks of a sheet lie in a file, in frames, for a given length and
// rate: the pure rule behind every cue entry of a playlist.
class TestCueTrackSpans : public QObject {
    Q_OBJECT
private slots:
    void spans_data();
    void spans();
    void positionsInSamplesAreTakenAsThey();
    void noRateNoSpans();
};

namespace {

// Joins the spans in order, so one comparison covers their count, order and bounds. The number is
// printed without padding, so the "01" in the expected strings has to come from the span itself.
// An open end of -1 gives a double hyphen, as in "03:12346--1$".
QString describe(const QList<CueTrackSpans::Span> &spans)
{
    QStringList out;
    for (const CueTrackSpans::Span &s : spans)
        out << QStringLiteral("%1:%2-%3%4").arg(s.number).arg(s.startFrame).arg(s.endFrame).arg(s.endsWithFile ? "$" : "");
    return out.join(QLatin1Char(' '));
}

} // namespace

void TestCueTrackSpans::spans_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("file");
    QTest::addColumn<qint64>("fileFrames");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("expected");  // "NN:start-end", "$" when it runs to the file's end
    QTest::addColumn<QStringList>("problems");

    // INDEX positions are minutes:seconds:frames with 75 frames a second, so 00:05:13 is (5 × 75 +
    // 13) × 588 = 228144.
    const QString head = QStringLiteral("FILE \"a.wav\" WAVE\n");
    // 44.1 kHz: one CD frame is 588 samples.
    QTest::newRow("index 01 to index 01, last to the end")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:05:13\nTRACK 03 AUDIO\nINDEX 01 00:05:14\n"
        << 0 << qint64(1'000'000) << 44100 << "01:0-228144 02:228144-228732 03:228732-1000000$" << QStringList();
    // Track 01 ends at track 02's INDEX 01 (12 s, 529200), not at its INDEX 00 (10 s, 441000), so
    // the pregap is still played.
    QTest::newRow("pregap belongs to the track before")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:12:00\n"
        << 0 << qint64(44100 * 20) << 44100 << "01:0-529200 02:529200-882000$" << QStringList();
    // 00:04:01 is 301 CD frames, or 176988 samples, one CD frame over the 4 s limit.
    QTest::newRow("hidden audio over 4 s is track 00")
        << head + "TRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:04:01\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n"
        << 0 << qint64(44100 * 20) << 44100 << "00:0-176988 01:176988-441000 02:441000-882000$" << QStringList();
    // The limit is exclusive: at exactly 176400 samples no track 00 appears, and track 01 still
    // starts at its INDEX 01.
    QTest::newRow("hidden audio of exactly 4 s is left out")
        << head + "TRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:04:00\n"
        << 0 << qint64(44100 * 20) << 44100 << "01:176400-882000$" << QStringList();
    QTest::newRow("a 2 s pregap before track one is left out")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:02:00\n" << 0 << qint64(44100 * 20) << 44100 << "01:88200-882000$"
        << QStringList();
    // 48000 / 75 = 640, and 01:00:01 is 4501 CD frames, giving 4501 × 640 = 2880640.
    QTest::newRow("48 kHz scales 640 samples a frame")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 01:00:01\n" << 0 << qint64(48000 * 90)
        << 48000 << "01:0-2880640 02:2880640-4320000$" << QStringList();
    // 999 minutes come to 2643354000 samples, more than a signed 32-bit integer holds, so the
    // positions need 64-bit arithmetic throughout. With a length of -1 the start cannot be checked
    // against the end of the file, and the track is kept.
    QTest::newRow("length unknown: the last end is open")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 999:00:00\n" << 0 << qint64(-1)
        << 44100 << "01:0-2643354000 02:2643354000--1$" << QStringList();
    // The skipped track neither ends track 01 nor counts as "the track before" for track 03, whose
    // 10 s start would otherwise look like a step backwards.
    QTest::newRow("start beyond the end is skipped")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 999:00:00\nTRACK 03 AUDIO\nINDEX 01 00:10:00\n"
        << 0 << qint64(44100 * 20) << 44100 << "01:0-441000 03:441000-882000$"
        << QStringList{QStringLiteral("track 02: starts beyond the end of the file")};
    // A start equal to the length would leave an empty span, so it is refused just like one past
    // the end.
    QTest::newRow("start exactly at the end is skipped")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:20:00\n" << 0 << qint64(44100 * 20)
        << 44100 << "01:0-882000$" << QStringList{QStringLiteral("track 02: starts beyond the end of the file")};
    QTest::newRow("backwards index skipped")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\nTRACK 03 AUDIO\nINDEX 01 00:05:00\nTRACK 04 AUDIO\nINDEX 01 00:15:00\n"
        << 0 << qint64(44100 * 20) << 44100 << "01:0-441000 02:441000-661500 04:661500-882000$"
        << QStringList{QStringLiteral("track 03: INDEX 01 not after the track before")};
    QTest::newRow("same index twice skipped")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n" << 0 << qint64(44100)
        << 44100 << "01:0-44100$" << QStringList{QStringLiteral("track 02: INDEX 01 not after the track before")};
    // Unlike a skipped audio track, a data track still marks where the audio before it stops.
    // Track 01 therefore has no "$": its end is 441000, not the end of the file.
    QTest::newRow("data track ends the track before, plays nothing")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 01 00:10:00\n" << 0
        << qint64(44100 * 20) << 44100 << "01:0-441000" << QStringList{QStringLiteral("track 02: data track")};
    // An INDEX 00 alone does not end the track before, so track 01 runs through 10 s to the end.
    QTest::newRow("track without index 01")
        << head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:10:00\n" << 0 << qint64(44100 * 20)
        << 44100 << "01:0-882000$" << QStringList{QStringLiteral("track 02: no INDEX 01")};
    // Track 02 has its INDEX 00 in the first file and its INDEX 01 in the second. It belongs to
    // the file that holds INDEX 01.
    const QString twoFiles = QStringLiteral(
        "FILE \"1.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 00 00:08:00\n"
        "FILE \"2.wav\" WAVE\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 00 00:03:00\nINDEX 01 00:04:00\n");
    QTest::newRow("two files: first file, hidden track and the tail pregap")
        << twoFiles << 0 << qint64(44100 * 10) << 44100 << "00:0-220500 01:220500-441000$" << QStringList();
    // The file argument is a zero-based position in the sheet's list of files. Track 02 starts
    // this file, and the pregap of track 03 from 3 s to 4 s goes to track 02.
    QTest::newRow("two files: second file starts at its own index 01, no hidden track")
        << twoFiles << 1 << qint64(44100 * 10) << 44100 << "02:0-176400 03:176400-441000$" << QStringList();
}

void TestCueTrackSpans::spans()
{
    QFETCH(QString, sheet);
    QFETCH(int, file);
    QFETCH(qint64, fileFrames);
    QFETCH(int, rate);
    QFETCH(QString, expected);
    QFETCH(QStringList, problems);
    const CueSheet parsed = CueSheet::parse(sheet);
    // The parser must accept the sheet without complaint, so that the messages compared below come
    // from spans() alone.
    QCOMPARE(parsed.problemCount, 0);
    QStringList found;
    QCOMPARE(describe(CueTrackSpans::spans(parsed, file, fileFrames, rate, &found)), expected);
    QCOMPARE(found, problems);
}

void TestCueTrackSpans::positionsInSamplesAreTakenAsThey()
{
    // As a FLAC CUESHEET block gives them: samples at the stream's own rate,
    // not multiples of anything.
    CueSheet sheet;
    // The position rate equals the stream rate passed to spans(), so positions must come back
    // unscaled.
    sheet.positionRate = 96000;
    sheet.files.append({QStringLiteral("x.flac"), QStringLiteral("FLAC")});
    // 12345 and 12346 make a track of a single sample, which is still a valid span. The last
    // position, 2^50, lies far beyond the length.
    for (const qint64 at : {qint64(0), qint64(12345), qint64(12346), qint64(1) << 50}) {
        CueSheet::Track t;
        t.number = int(sheet.tracks.size() + 1);
        t.file = 0;
        t.index01 = at;
        sheet.tracks.append(t);
    }
    QStringList problems;
    QCOMPARE(describe(CueTrackSpans::spans(sheet, 0, 100000, 96000, &problems)),
             QStringLiteral("01:0-12345 02:12345-12346 03:12346-100000$"));
    QCOMPARE(problems, QStringList{QStringLiteral("track 04: starts beyond the end of the file")});
    // Unknown length: a position no real stream reaches is still refused.
    problems.clear();
    // At 96 kHz, 2^50 samples would last over 370 years, so track 04 is refused even without a
    // known length. Track 03 then becomes the last one and gets the open end.
    QCOMPARE(describe(CueTrackSpans::spans(sheet, 0, -1, 96000, &problems)),
             QStringLiteral("01:0-12345 02:12345-12346 03:12346--1$"));
    QCOMPARE(problems.size(), 1);
}

void TestCueTrackSpans::noRateNoSpans()
{
    const CueSheet s = CueSheet::parse(QStringLiteral("FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"));
    QVERIFY(CueTrackSpans::spans(s, 0, 1000, 0).isEmpty());
    QVERIFY(CueTrackSpans::spans(s, 0, 1000, -44100).isEmpty());
    // The rate is valid here; the result is empty because the sheet has only file 0.
    QVERIFY(CueTrackSpans::spans(s, 1, 1000, 44100).isEmpty());
}

QTEST_GUILESS_MAIN(TestCueTrackSpans)
#include "tst_cuetrackspans.moc"
