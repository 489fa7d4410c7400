/*
 * Feeds sheet text straight to CueSheet::parse, with no files involved, and compares the tracks,
 * files and problem messages that come back. The describe helper turns each track into one line,
 * so a comparison covers number, file, kind, positions, title and performer at once. Positions
 * stay in the sheet's unit of 75 per second, and -1 stands for an index that was not given or not
 * usable. The later tests fix the exact problem texts, line numbers and repeat counts, so a new
 * message or an extra one fails them.
 */
#include "library/CueSheet.h"

#include <QTest>

// What the sheet reader takes from a sheet's text, and what it skips.
class TestCueSheet : public QObject {
    Q_OBJECT
private slots:
    void readsDiscAndTrackFields();
    void multiFileTrackTakesTheFileOfItsIndex01();
    void lineEndsAndUnquotedTexts_data();
    void lineEndsAndUnquotedTexts();
    void skipsWhatItCannotUse_data();
    void skipsWhatItCannotUse();
    void keepsNinetyNineTracks();
    void tracksWithoutFileOnlyWhenAsked();
};

namespace {

// "number file audio index00 index01 title performer" per track, for comparing.
QStringList describe(const CueSheet &s)
{
    QStringList out;
    for (const CueSheet::Track &t : s.tracks)
        out << QStringLiteral("%1 f%2 %3 %4 %5 %6|%7")
                   .arg(t.number)
                   .arg(t.file)
                   .arg(t.audio ? "audio" : "data")
                   .arg(t.index00)
                   .arg(t.index01)
                   .arg(t.title, t.performer);
    return out;
}

} // namespace

void TestCueSheet::readsDiscAndTrackFields()
{
    // Mixes the fields that are read with lines that must pass without a problem: DISCID, CATALOG,
    // ISRC, FLAGS, the gain remark and INDEX 02.
    const CueSheet s = CueSheet::parse(QStringLiteral(
        "REM GENRE \"J-Pop\"\n"
        "REM DATE 2004\n"
        "REM DISCID 860B640B\n"
        "CATALOG 4988006123456\n"
        "PERFORMER \"宇多田ヒカル\"\n"
        "TITLE \"ULTRA BLUE\"\n"
        "FILE \"image.flac\" WAVE\n"
        "  TRACK 01 AUDIO\n"
        "    TITLE \"This Is Love\"\n"
        "    ISRC JPB600601234\n"
        "    FLAGS DCP\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n"
        "    TITLE \"Keep Tryin'\"\n"
        "    PERFORMER \"Guest\"\n"
        "    REM REPLAYGAIN_TRACK_GAIN -7.2 dB\n"
        "    INDEX 00 04:38:12\n"
        "    INDEX 01 04:40:00\n"
        "    INDEX 02 05:00:00\n"));
    QCOMPARE(s.title, QStringLiteral("ULTRA BLUE"));
    QCOMPARE(s.performer, QStringLiteral("宇多田ヒカル"));
    QCOMPARE(s.genre, QStringLiteral("J-Pop"));
    QCOMPARE(s.date, QStringLiteral("2004"));
    QCOMPARE(s.files.size(), 1);
    QCOMPARE(s.files.first().name, QStringLiteral("image.flac"));
    QCOMPARE(s.files.first().type, QStringLiteral("WAVE"));
    // 04:38:12 is 278 s, so 278 * 75 + 12 = 20862, and 04:40:00 is 280 * 75 = 21000. Track 1 has
    // an empty performer although the disc has one: the parser reports what the sheet says and
    // leaves the fallback to its user.
    QCOMPARE(describe(s), (QStringList{QStringLiteral("1 f0 audio -1 0 This Is Love|"),
                                       QStringLiteral("2 f0 audio 20862 21000 Keep Tryin'|Guest")}));
    QCOMPARE(s.problemCount, 0);
    QCOMPARE(s.positionRate, 75);
}

void TestCueSheet::multiFileTrackTakesTheFileOfItsIndex01()
{
    // The layout rippers write for one file per track with gaps appended: the
    // pregap of track 2 ends file 1, its INDEX 01 starts file 2.
    const CueSheet s = CueSheet::parse(QStringLiteral(
        "FILE \"01.wav\" WAVE\n"
        "  TRACK 01 AUDIO\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n"
        "    INDEX 00 03:58:40\n"
        "FILE \"02.wav\" WAVE\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 03 AUDIO\n"
        "    INDEX 00 04:00:00\n"
        "    INDEX 01 04:02:00\n"));
    // Track 2 loses its INDEX 00 and shows -1, because a position in file 0 means nothing next to
    // a start in file 1. Track 3 has both indexes in file 1 and keeps them: 240 * 75 = 18000 and
    // 242 * 75 = 18150.
    QCOMPARE(describe(s), (QStringList{QStringLiteral("1 f0 audio -1 0 |"), QStringLiteral("2 f1 audio -1 0 |"),
                                       QStringLiteral("3 f1 audio 18000 18150 |")}));
    QCOMPARE(s.problemCount, 0);
}

void TestCueSheet::lineEndsAndUnquotedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<QString>("fileName");
    // The rows spell the same sheet in different ways, so one expected track serves them all.
    // 00:02:00 is 2 * 75 = 150.
    const QStringList one{QStringLiteral("1 f0 audio -1 150 Some Title|")};
    QTest::newRow("crlf") << QStringLiteral("FILE \"a b.wav\" WAVE\r\nTRACK 01 AUDIO\r\nTITLE \"Some Title\"\r\nINDEX 01 00:02:00\r\n")
                          << one << QStringLiteral("a b.wav");
    // This text also ends without a line break, so the last line must count without one.
    QTest::newRow("lone cr") << QStringLiteral("FILE \"a b.wav\" WAVE\rTRACK 01 AUDIO\rTITLE \"Some Title\"\rINDEX 01 00:02:00")
                             << one << QStringLiteral("a b.wav");
    // Without quotes the last word of a FILE line is the type and the rest is the name, blanks
    // included. Numbers and minutes of a single digit are accepted too.
    QTest::newRow("unquoted title and file with blanks")
        << QStringLiteral("FILE a b.wav WAVE\nTRACK 1 AUDIO\nTITLE Some Title\nINDEX 1 0:02:00\n") << one
        << QStringLiteral("a b.wav");
    QTest::newRow("lower case commands, tabs")
        << QStringLiteral("file \"a b.wav\" wave\n\ttrack 01 audio\n\t\ttitle \"Some Title\"\n\t\tindex 01 00:02:00\n")
        << one << QStringLiteral("a b.wav");
    // The quote must not swallow the next line, or INDEX 01 would be lost and the track would have
    // no start.
    QTest::newRow("unclosed quote runs to the line end")
        << QStringLiteral("FILE \"a b.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"Some Title\nINDEX 01 00:02:00\n") << one
        << QStringLiteral("a b.wav");
    // A \x escape takes in as many hex digits as follow. The blank after \x01 and the "t" after
    // \x1b end them; a letter from a to f there would change the character.
    QTest::newRow("control characters dropped")
        << QStringLiteral("FILE \"a b.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"Some\x01 Ti\x1btle\"\nINDEX 01 00:02:00\n")
        << one << QStringLiteral("a b.wav");
}

void TestCueSheet::lineEndsAndUnquotedTexts()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tracks);
    QFETCH(QString, fileName);
    const CueSheet s = CueSheet::parse(text);
    QCOMPARE(describe(s), tracks);
    // value(0) gives an empty entry when no file was read, so the comparison fails with a message
    // where first() would abort the run.
    QCOMPARE(s.files.value(0).name, fileName);
    QCOMPARE(s.problemCount, 0);
}

void TestCueSheet::skipsWhatItCannotUse_data()
{
    QTest::addColumn<QString>("body");   // after FILE "x.wav" WAVE / TRACK 01 … INDEX 01 00:00:00
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<QStringList>("problems");
    const QString t1 = QStringLiteral("1 f0 audio -1 0 |");

    // A second has positions 0 to 74, so 75 is malformed and is not carried over into the next
    // second. The track itself stays in the list, with -1 as its start.
    QTest::newRow("frames 75") << QStringLiteral("TRACK 02 AUDIO\nINDEX 01 00:10:75\n")
                               << QStringList{t1, QStringLiteral("2 f0 audio -1 -1 |")}
                               << QStringList{QStringLiteral("line 5: malformed INDEX")};
    QTest::newRow("seconds 60") << QStringLiteral("TRACK 02 AUDIO\nINDEX 01 00:60:00\n")
                                << QStringList{t1, QStringLiteral("2 f0 audio -1 -1 |")}
                                << QStringList{QStringLiteral("line 5: malformed INDEX")};
    // 999 * 60 * 75 = 4495500. The parser doesn't know how long the file is, so it accepts the
    // time without a problem.
    QTest::newRow("minutes 999 read, checked against the file later")
        << QStringLiteral("TRACK 02 AUDIO\nINDEX 01 999:00:00\n")
        << QStringList{t1, QStringLiteral("2 f0 audio -1 4495500 |")} << QStringList();
    QTest::newRow("minutes beyond any file") << QStringLiteral("TRACK 02 AUDIO\nINDEX 01 9999999:00:00\n")
                                             << QStringList{t1, QStringLiteral("2 f0 audio -1 -1 |")}
                                             << QStringList{QStringLiteral("line 5: malformed INDEX")};
    QTest::newRow("negative time") << QStringLiteral("TRACK 02 AUDIO\nINDEX 01 -1:00:00\n")
                                   << QStringList{t1, QStringLiteral("2 f0 audio -1 -1 |")}
                                   << QStringList{QStringLiteral("line 5: malformed INDEX")};
    // The INDEX after a refused TRACK is skipped with it. It adds no second problem, and above all
    // it must not move the start of track 1 to 10 s.
    QTest::newRow("track number 0") << QStringLiteral("TRACK 00 AUDIO\nINDEX 01 00:10:00\n") << QStringList{t1}
                                    << QStringList{QStringLiteral("line 4: TRACK number out of range")};
    QTest::newRow("track number 100") << QStringLiteral("TRACK 100 AUDIO\nINDEX 01 00:10:00\n") << QStringList{t1}
                                      << QStringList{QStringLiteral("line 4: TRACK number out of range")};
    // The parser only marks the track as data; whoever builds a playlist decides to leave it out.
    // Its start is still read, 10 * 75 = 750.
    QTest::newRow("data track kept as data")
        << QStringLiteral("TRACK 02 MODE1/2352\nINDEX 01 00:10:00\n")
        << QStringList{t1, QStringLiteral("2 f0 data -1 750 |")} << QStringList();
    // The first INDEX 01 holds, so the start stays at 0.
    QTest::newRow("second INDEX 01") << QStringLiteral("INDEX 01 00:05:00\n") << QStringList{t1}
                                     << QStringList{QStringLiteral("line 4: second INDEX 01 of a track")};
    QTest::newRow("unknown line") << QStringLiteral("WHATEVER 1 2 3\n") << QStringList{t1}
                                  << QStringList{QStringLiteral("line 4: line not understood")};
    QTest::newRow("binary garbage line") << QStringLiteral("\x7f\xfe\x01garbage\n") << QStringList{t1}
                                         << QStringList{QStringLiteral("line 4: line not understood")};
    // A FILE without a name also ends the file before it. Otherwise track 2 would be attached to
    // x.wav, with a start that belongs to another file.
    QTest::newRow("FILE without a name, then a track")
        << QStringLiteral("FILE \"\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n") << QStringList{t1}
        << QStringList{QStringLiteral("line 4: FILE without a name"),
                       QStringLiteral("line 5: TRACK before any usable FILE")};
    QTest::newRow("ISRC, PREGAP, POSTGAP, SONGWRITER ignored")
        << QStringLiteral("ISRC ABCDE1234567\nPREGAP 00:02:00\nPOSTGAP 00:02:00\nSONGWRITER \"x\"\n")
        << QStringList{t1} << QStringList();
}

void TestCueSheet::skipsWhatItCannotUse()
{
    QFETCH(QString, body);
    QFETCH(QStringList, tracks);
    QFETCH(QStringList, problems);
    const CueSheet s = CueSheet::parse(QStringLiteral("FILE \"x.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n") + body);
    QCOMPARE(describe(s), tracks);
    QCOMPARE(s.problems, problems);
    // Few enough problems occur here for the list and the count to agree, so neither may grow
    // without the other.
    QCOMPARE(s.problemCount, problems.size());
}

void TestCueSheet::keepsNinetyNineTracks()
{
    QString text = QStringLiteral("INDEX 01 00:00:00\nFILE \"x.wav\" WAVE\n");
    for (int i = 1; i <= 200; ++i)
        text += QStringLiteral("TRACK %1 AUDIO\nTITLE \"T%1\"\nINDEX 01 00:%2:00\n").arg(i).arg(i % 60);
    const CueSheet s = CueSheet::parse(text);
    QCOMPARE(s.tracks.size(), 99);
    QCOMPARE(s.tracks.last().title, QStringLiteral("T99"));
    // Each kind of problem once, at its first line, with how often it came.
    QCOMPARE(s.problems, (QStringList{QStringLiteral("line 1: INDEX before any TRACK"),
                                      QStringLiteral("line 300: TRACK number out of range (101 times)")}));
    // Counts kinds of problem, not lines: 1 + 101 bad lines give 2.
    QCOMPARE(s.problemCount, 2);

    // Numbers that repeat within 1..99 are still tracks: the limit counts them.
    QString repeat = QStringLiteral("FILE \"x.wav\" WAVE\n");
    // Numbers run from 1 to 99 and begin again at 1, so none is out of range. Of 150 tracks 99 are
    // kept, and the summary names the other 51.
    for (int i = 0; i < 150; ++i)
        repeat += QStringLiteral("TRACK %1 AUDIO\nINDEX 01 00:00:%2\n").arg(i % 99 + 1).arg(i % 75);
    const CueSheet r = CueSheet::parse(repeat);
    QCOMPARE(r.tracks.size(), 99);
    QCOMPARE(r.problems.last(), QStringLiteral("more than 99 tracks: 51 left out"));

    // One file per track is the most a sheet needs; more FILE lines are
    // refused before anything looks for them on disk.
    QString files;
    for (int i = 1; i <= 150; ++i)
        files += QStringLiteral("FILE \"%1.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n").arg(i);
    const CueSheet f = CueSheet::parse(files);
    QCOMPARE(f.files.size(), 99);
    QCOMPARE(f.tracks.size(), 99);
    // File numbers count from 0, so the 99th file is 98.
    QCOMPARE(f.tracks.last().file, 98);
    QCOMPARE(f.problems, (QStringList{QStringLiteral("line 299: TRACK before any usable FILE (51 times)"),
                                      QStringLiteral("more than 99 FILE entries: 51 left out")}));
}

void TestCueSheet::tracksWithoutFileOnlyWhenAsked()
{
    const QString text = QStringLiteral("TITLE \"Album\"\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // By default a track needs a FILE before it, as there would be no audio to point to.
    QCOMPARE(CueSheet::parse(text).tracks.size(), 0);
    QCOMPARE(CueSheet::parse(text).problems.value(0), QStringLiteral("line 2: TRACK before any usable FILE"));
    // The second argument is for text in which the file may be implied. The parser then adds one
    // file entry by itself, so the track's file number is still valid.
    const CueSheet embedded = CueSheet::parse(text, true);
    QCOMPARE(embedded.tracks.size(), 1);
    QCOMPARE(embedded.files.size(), 1);
    QCOMPARE(embedded.problemCount, 0);
}

QTEST_GUILESS_MAIN(TestCueSheet)
#include "tst_cuesheet.moc"
