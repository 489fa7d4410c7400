/*
 * Lays out real audio and cue sheets in temporary folders, builds playlists from them, and
 * compares the entries with exact names and sample ranges. initTestCase must run first: it makes
 * the 30 s master WAV that several tests encode, and skips the run if a tool is absent.
 * buildFolder passes the scanned file list to CuePlaylist::build, except where a test supplies its
 * own length reader. The names and spans helpers then flatten the entries to text, so one
 * comparison covers order, titles and ranges. LogCapture objects are created before the build they
 * watch, because the tests also fix how many lines a sheet may log.
 */
#include "library/CuePlaylist.h"
#include "library/FolderScanner.h"
#include "LogCapture.h"
#include "PcmFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Folders with cue sheets turned into playlist entries, with fixtures made by
// the real tools (sox, flac, metaflac, wavpack, iconv) and lengths read from
// the real files.
class TestCuePlaylist : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest pairs a slot with the one named the same plus _data: the rows are made first, then
    // the test runs once per row. QFETCH finds a column by its name and type, so both must match
    // addColumn exactly.
    void sheetEncodings_data();
    void sheetEncodings();
    void twoFileSheetKeepsOtherFilesInPlace();
    void pregapsAndHiddenTrack_data();
    void pregapsAndHiddenTrack();
    void embeddedSheets_data();
    void embeddedSheets();
    void sheetBesideWinsOverEmbedded();
    void perTrackFileKeepsItsName();
    void badSheets_data();
    void badSheets();
    void unreadableLengthLeavesFile();
    void twoSheetsForOneImage();

private:
    QString m_master;  // 30 s of 44.1 kHz 16-bit stereo WAV, 1 323 000 frames
    // Holds the master WAV for as long as the test object lives; the folder is deleted with it.
    // Tests that alter files use their own temporary folders, so no row sees what another left
    // behind.
    QTemporaryDir m_fixtures;
};

namespace {

// 30 s at 44 100 frames per second. The end of the last range in kFiveSpans is this number, so the
// two change together.
constexpr qint64 kMasterFrames = 1'323'000;

// Five tracks, one of them a single CD frame (1/75 s), none on a FLAC block edge.
const char *const kFiveTracks =
    "REM GENRE J-Pop\n"
    "REM DATE 2004\n"
    "PERFORMER \"宇多田ヒカル\"\n"
    "TITLE \"アルバム\"\n"
    "FILE \"%1\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"はじめての日本語\"\n"
    "    ISRC JPB600601234\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"ワン・フレーム\"\n"
    "    PERFORMER \"ゲスト\"\n"
    "    INDEX 01 00:05:13\n"
    "  TRACK 03 AUDIO\n"
    "    TITLE \"交響曲第九番\"\n"
    "    INDEX 01 00:05:14\n"
    "  TRACK 04 AUDIO\n"
    "    TITLE \"Ｆｕｌｌｗｉｄｔｈ ソング\"\n"
    "    INDEX 00 00:12:00\n"
    "    INDEX 01 00:12:40\n"
    "  TRACK 05 AUDIO\n"
    "    TITLE \"最後の曲\"\n"
    "    INDEX 01 00:20:01\n";

// A display name is the two-digit track number, a blank and the title. The fullwidth letters in
// track 4 must come through as they are; folding them to ASCII would fail the comparison.
const QStringList kFiveNames{QStringLiteral("01 はじめての日本語"), QStringLiteral("02 ワン・フレーム"),
                             QStringLiteral("03 交響曲第九番"), QStringLiteral("04 Ｆｕｌｌｗｉｄｔｈ ソング"),
                             QStringLiteral("05 最後の曲")};
// A sheet counts 75 positions per second, so one position is 44100 / 75 = 588 samples. Track 2 at
// 00:05:13 is 5 * 75 + 13 = 388 positions, and 388 * 588 = 228144. Track 4 starts at its INDEX 01,
// 940 * 588 = 552720, and track 3 runs up to there, pregap included.
const QString kFiveSpans = QStringLiteral("0-228144 228144-228732 228732-552720 552720-882588 882588-1323000$");

// Exit status 0 alone counts as success, so a failing encoder stops a test at its QVERIFY and not
// later in a puzzling comparison.
bool tool(const QString &program, const QStringList &args)
{
    return PcmFixtures::run(program, args) == 0;
}

// Creates the parent folder when needed and replaces an existing file. Fewer bytes accepted than
// given also count as failure.
bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Gives an empty array if iconv can't be started; sheetEncodings checks for that before it uses
// the sheet. CP932 is the Windows form of Shift-JIS.
QByteArray toShiftJis(const QByteArray &utf8)
{
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"), QStringLiteral("CP932")});
    if (!p.waitForStarted(30000))
        return {};
    p.write(utf8);
    // iconv reads until its input ends, so the channel has to be closed before waiting, or the
    // wait would run into its timeout.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

// `frames` of a sine pair cut from nothing by sox, as WAV.
bool makeWav(const QString &path, qint64 frames)
{
    // Rate and channels on the input side: a null input's own rate is 48 kHz.
    return tool(QStringLiteral("sox"), {QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                        QStringLiteral("2"), QStringLiteral("-n"), QStringLiteral("-b"),
                                        QStringLiteral("16"), path, QStringLiteral("synth"),
                                        QStringLiteral("%1s").arg(frames), QStringLiteral("sine"),
                                        QStringLiteral("440"), QStringLiteral("sine"), QStringLiteral("660")});
}

// The -f option lets flac replace an existing output file, and -s keeps its progress out of the
// test log. The source WAV stays on disk, so a caller that wants only the FLAC in the folder must
// delete it.
bool toFlac(const QString &wav, const QString &flac)
{
    return tool(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), flac, wav});
}

// Keeps playlist order, so comparing the lists checks the sorting along with the titles.
QStringList names(const QList<PlaylistEntry> &entries)
{
    QStringList out;
    for (const PlaylistEntry &e : entries)
        out << e.displayName();
    return out;
}

// Writes an entry as start-end in samples, with "$" when it is marked as ending with the file, or
// as "file" when it has no range. The end is exclusive: in "0-176400 176400-441000$" the tracks
// meet without a gap or an overlap.
QString spans(const QList<PlaylistEntry> &entries)
{
    QStringList out;
    for (const PlaylistEntry &e : entries)
        out << (e.hasRange ? QStringLiteral("%1-%2%3").arg(e.startFrame).arg(e.endFrame).arg(e.endsWithFile ? "$" : "")
                           : QStringLiteral("file"));
    return out.join(QLatin1Char(' '));
}

// Goes through the folder scan and the default length reader, so the expected names also depend on
// which files the scan lists and in what order.
QList<PlaylistEntry> buildFolder(const QString &dir)
{
    return CuePlaylist::build(FolderScanner::scanFolder(dir));
}

} // namespace

void TestCuePlaylist::initTestCase()
{
    // A skip in initTestCase skips the whole test class, so a machine without one of these tools
    // reports a skip and not a row of failures.
    for (const char *t : {"sox", "flac", "metaflac", "wavpack", "iconv"})
        if (!PcmFixtures::haveTool(QString::fromLatin1(t)))
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(t))));
    QVERIFY(m_fixtures.isValid());
    m_master = m_fixtures.filePath(QStringLiteral("master.wav"));
    QVERIFY(makeWav(m_master, kMasterFrames));
}

void TestCuePlaylist::sheetEncodings_data()
{
    QTest::addColumn<QByteArray>("sheet");
    // The sheet names the image in Japanese as well. A wrongly decoded sheet would therefore miss
    // its FILE, not just show bad titles.
    const QByteArray utf8 = QString::fromUtf8(kFiveTracks).arg(QStringLiteral("アルバム.flac")).toUtf8();
    QTest::newRow("utf-8") << utf8;
    // The byte order mark stands before the first command, so a reader that kept it would not
    // recognise the opening REM.
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + utf8;
    QTest::newRow("shift-jis") << toShiftJis(utf8);
}

void TestCuePlaylist::sheetEncodings()
{
    QFETCH(QByteArray, sheet);
    // Catches a failed conversion in the shift-jis row, which would otherwise look like an empty
    // sheet.
    QVERIFY(!sheet.isEmpty());
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("アルバム.flac"));
    QVERIFY(toFlac(m_master, image));
    QVERIFY(write(dir.filePath(QStringLiteral("アルバム.cue")), sheet));
    // Blanks and slashes in the row's tag are replaced so that the seed name contains no path
    // separator.
    PcmFixtures::saveSeed(QStringLiteral("cue"), QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').replace('/', '_'), sheet);

    LogCapture log;
    const QList<PlaylistEntry> entries = buildFolder(dir.path());
    QCOMPARE(names(entries), kFiveNames);
    QCOMPARE(spans(entries), kFiveSpans);
    for (const PlaylistEntry &e : entries) {
        QCOMPARE(e.path, image);
        QCOMPARE(e.sampleRate, 44100);
        QCOMPARE(e.album, QStringLiteral("アルバム"));
    }
    // Track 1 has no PERFORMER of its own and takes the disc's; track 2 has one and keeps it.
    QCOMPARE(entries.at(0).performer, QStringLiteral("宇多田ヒカル"));
    QCOMPARE(entries.at(1).performer, QStringLiteral("ゲスト"));
    QCOMPARE(entries.at(1).frameCount(), 588);  // the one-frame track
    QCOMPARE(log.countStartingWith(QStringLiteral("[Cue]")), 0);
}

void TestCuePlaylist::twoFileSheetKeepsOtherFilesInPlace()
{
    QTemporaryDir dir;
    // 10 s and 8 s sides; the sheet still names the first side by the WAV it
    // was ripped to, which was then re-encoded to FLAC.
    const QString a = dir.filePath(QStringLiteral("disc-a.flac")), b = dir.filePath(QStringLiteral("disc-b.wav"));
    // The WAV is only a source for the encoder. If it stayed, the scan would list it as one more
    // entry.
    QVERIFY(makeWav(dir.filePath(QStringLiteral("a.tmp.wav")), 441000));
    QVERIFY(toFlac(dir.filePath(QStringLiteral("a.tmp.wav")), a));
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("a.tmp.wav"))));
    QVERIFY(makeWav(b, 352800));
    // These two short files sort before and after the disc images. They show that the tracks take
    // the place of their images in the list and are not put at its start or end.
    QVERIFY(makeWav(dir.filePath(QStringLiteral("00 intro.wav")), 4410));
    QVERIFY(makeWav(dir.filePath(QStringLiteral("zz outro.wav")), 4410));
    // Track 3 spans the change of file: its INDEX 00 lies in side A and its INDEX 01 in side B. It
    // has to start at 0 of side B, while the gap before it stays on side A.
    QVERIFY(write(dir.filePath(QStringLiteral("album.cue")),
                  "TITLE \"Two Sides\"\n"
                  "FILE \"disc-a.wav\" WAVE\n"
                  "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:04:00\n"
                  "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 00 00:08:00\n"
                  "FILE \"disc-b.wav\" WAVE\n"
                  "    INDEX 01 00:00:00\n"
                  "  TRACK 04 AUDIO\n    TITLE \"Four\"\n    INDEX 01 00:03:00\n"));
    LogCapture log;
    const QList<PlaylistEntry> entries = buildFolder(dir.path());
    QCOMPARE(names(entries), (QStringList{QStringLiteral("00 intro.wav"), QStringLiteral("01 One"),
                                          QStringLiteral("02 Two"), QStringLiteral("03 Three"),
                                          QStringLiteral("04 Four"), QStringLiteral("zz outro.wav")}));
    // Track 2 keeps the pregap of track 3 that ends side A.
    QCOMPARE(spans(entries), QStringLiteral("file 0-176400 176400-441000$ 0-132300 132300-352800$ file"));
    // The entry carries the FLAC's path although the sheet says disc-a.wav, so the file was
    // matched by its name without the extension.
    QCOMPARE(entries.at(2).path, a);
    QCOMPARE(entries.at(3).path, b);
    QCOMPARE(log.countStartingWith(QStringLiteral("[Cue]")), 0);
}

void TestCuePlaylist::pregapsAndHiddenTrack_data()
{
    QTest::addColumn<QString>("track1");  // INDEX lines of track one
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("spans");
    // Audio before the first INDEX 01 becomes a track "00" without a title when it is long enough.
    // Here that is 5 s, 220500 samples; the next row's 3 s are dropped, and track 1 then starts at
    // 3 * 44100 = 132300. The two rows bracket the limit but don't fix its exact value.
    QTest::newRow("hidden 5 s: track 00")
        << QStringLiteral("INDEX 00 00:00:00\nINDEX 01 00:05:00\n")
        << QStringList{QStringLiteral("00"), QStringLiteral("01 A"), QStringLiteral("02 B"), QStringLiteral("03 C")}
        << QStringLiteral("0-220500 220500-441000 441000-661500 661500-882000$");
    QTest::newRow("hidden 3 s: left out")
        << QStringLiteral("INDEX 00 00:00:00\nINDEX 01 00:03:00\n")
        << QStringList{QStringLiteral("01 A"), QStringLiteral("02 B"), QStringLiteral("03 C")}
        << QStringLiteral("132300-441000 441000-661500 661500-882000$");
}

void TestCuePlaylist::pregapsAndHiddenTrack()
{
    QFETCH(QString, track1);
    QFETCH(QStringList, names);
    QFETCH(QString, spans);
    QTemporaryDir dir;
    QVERIFY(makeWav(dir.filePath(QStringLiteral("image.wav")), 882000));
    // Tracks 2 and 3 have a pregap of one second each. It belongs to the track before, so track 1
    // ends at 10 s (441000) and not at 9 s.
    QVERIFY(write(dir.filePath(QStringLiteral("image.cue")),
                  (QStringLiteral("FILE \"image.wav\" WAVE\nTRACK 01 AUDIO\nTITLE A\n") + track1
                   + QStringLiteral("TRACK 02 AUDIO\nTITLE B\nINDEX 00 00:09:00\nINDEX 01 00:10:00\n"
                                    "TRACK 03 AUDIO\nTITLE C\nINDEX 00 00:14:00\nINDEX 01 00:15:00\n"))
                      .toUtf8()));
    const QList<PlaylistEntry> entries = buildFolder(dir.path());
    // The fetched columns hide the helpers of the same name; the leading :: reaches the functions.
    QCOMPARE(::names(entries), names);
    QCOMPARE(::spans(entries), spans);
}

void TestCuePlaylist::embeddedSheets_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");
    const QStringList numbers{QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"), QStringLiteral("04"),
                              QStringLiteral("05")};
    // A FLAC CUESHEET block stores positions but no titles, so the names are bare numbers. The
    // comment and the APEv2 tag hold the sheet's whole text.
    QTest::newRow("flac CUESHEET block") << QStringLiteral("block") << QStringLiteral("image.flac") << numbers;
    QTest::newRow("flac CUESHEET comment") << QStringLiteral("comment") << QStringLiteral("image.flac") << kFiveNames;
    QTest::newRow("flac block and comment: the comment's titles")
        << QStringLiteral("both") << QStringLiteral("image.flac") << kFiveNames;
    QTest::newRow("wavpack APEv2 Cuesheet") << QStringLiteral("wavpack") << QStringLiteral("image.wv") << kFiveNames;
}

void TestCuePlaylist::embeddedSheets()
{
    QFETCH(QString, how);
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    // A .cue file beside the image would be read as a sheet of its own, and the test would pass
    // without the embedded one ever being used.
    QTemporaryDir outside;  // the sheet files are not beside the image
    // The name inside is the original rip's, as embedded sheets usually say.
    const QString sheet = outside.filePath(QStringLiteral("rip.cue"));
    // No CDImage.wav exists in the scanned folder. The expected entries show that an embedded
    // sheet applies to the file that contains it, whatever its FILE line says.
    QVERIFY(write(sheet, QString::fromUtf8(kFiveTracks).arg(QStringLiteral("CDImage.wav")).toUtf8()));
    const QString image = dir.filePath(file);
    if (how == QLatin1String("wavpack")) {
        // The "@" makes wavpack read the tag's value from the file. --no-utf8-convert stores the
        // bytes unchanged, since the sheet is UTF-8 already and must not be recoded from the
        // locale's character set.
        QVERIFY(tool(QStringLiteral("wavpack"), {QStringLiteral("-q"), QStringLiteral("--no-utf8-convert"),
                                                 QStringLiteral("-w"), QStringLiteral("Cuesheet=@") + sheet, m_master,
                                                 QStringLiteral("-o"), image}));
    } else {
        QVERIFY(toFlac(m_master, image));
        // The two conditions together cover three cases: "block" runs only the import, "comment"
        // only the tag, and "both" runs the two.
        if (how != QLatin1String("comment"))
            QVERIFY(tool(QStringLiteral("metaflac"), {QStringLiteral("--import-cuesheet-from=") + sheet, image}));
        if (how != QLatin1String("block"))
            QVERIFY(tool(QStringLiteral("metaflac"), {QStringLiteral("--set-tag-from-file=CUESHEET=") + sheet, image}));
    }
    LogCapture log;
    const QList<PlaylistEntry> entries = buildFolder(dir.path());
    QCOMPARE(::names(entries), names);
    QCOMPARE(spans(entries), kFiveSpans);
    QCOMPARE(entries.first().path, image);
    QCOMPARE(log.countStartingWith(QStringLiteral("[Cue]")), 0);
}

void TestCuePlaylist::sheetBesideWinsOverEmbedded()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("image.flac"));
    QVERIFY(toFlac(m_master, image));
    // The embedded sheet has two tracks and the one beside has one, so both the count and the
    // title tell which was used. The .txt ending keeps this source from being taken for a sheet.
    QVERIFY(write(dir.filePath(QStringLiteral("embedded.txt")),
                  "FILE \"x.wav\" WAVE\nTRACK 01 AUDIO\nTITLE Inside\nINDEX 01 00:00:00\n"
                  "TRACK 02 AUDIO\nTITLE Inside2\nINDEX 01 00:10:00\n"));
    QVERIFY(tool(QStringLiteral("metaflac"),
                 {QStringLiteral("--set-tag-from-file=CUESHEET=") + dir.filePath(QStringLiteral("embedded.txt")), image}));
    QVERIFY(write(dir.filePath(QStringLiteral("image.cue")),
                  "FILE \"image.flac\" WAVE\nTRACK 01 AUDIO\nTITLE Beside\nINDEX 01 00:00:00\n"));
    QCOMPARE(names(buildFolder(dir.path())), QStringList{QStringLiteral("01 Beside")});
}

void TestCuePlaylist::perTrackFileKeepsItsName()
{
    // Per-track rips may carry a one-track sheet over the whole file.
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString track = dir.filePath(QStringLiteral("03 Song.flac"));
    QVERIFY(toFlac(m_master, track));
    QVERIFY(write(outside.filePath(QStringLiteral("one.cue")),
                  "FILE \"03 Song.wav\" WAVE\nTRACK 01 AUDIO\nTITLE Song\nINDEX 01 00:00:00\n"));
    QVERIFY(tool(QStringLiteral("metaflac"),
                 {QStringLiteral("--set-tag-from-file=CUESHEET=") + outside.filePath(QStringLiteral("one.cue")), track}));
    // The embedded sheet has a single track from 0 to the end, so it adds nothing to the file
    // name. A sheet beside the image is treated differently: in sheetBesideWinsOverEmbedded one
    // track is enough to rename the entry.
    QCOMPARE(names(buildFolder(dir.path())), QStringList{QStringLiteral("03 Song.flac")});
}

void TestCuePlaylist::badSheets_data()
{
    QTest::addColumn<QByteArray>("sheet");     // "@DIR@" stands for the folder
    QTest::addColumn<QString>("special");      // an extra thing in the folder
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("logged");       // part of the one "[Cue]" line; empty: no line

    // When nothing in a sheet can be used, the image stays in the list as a plain file, so a bad
    // sheet never hides music.
    const QStringList asFiles{QStringLiteral("image.flac")};
    const QByteArray tracks = "TRACK 01 AUDIO\nTITLE A\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE B\nINDEX 01 00:10:00\n";
    // Only the start of track 3 varies, through the %3 mark. The rows expect tracks 1, 2 and 4 to
    // survive, so one bad track doesn't discard the sheet.
    const QByteArray four = "FILE \"image.flac\" WAVE\n"
                            "TRACK 01 AUDIO\nTITLE A\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nTITLE B\nINDEX 01 00:10:00\n"
                            "TRACK 03 AUDIO\nTITLE C\nINDEX 01 %3\n"
                            "TRACK 04 AUDIO\nTITLE D\nINDEX 01 00:20:00\n";
    const QStringList withoutThree{QStringLiteral("01 A"), QStringLiteral("02 B"), QStringLiteral("04 D")};

    QTest::newRow("FILE ../../etc/passwd") << QByteArray("FILE \"../../etc/passwd\" WAVE\n") + tracks << QString()
                                           << asFiles << QStringLiteral("outside the sheet's folder");
    QTest::newRow("FILE ../ to a sibling image") << QByteArray("FILE \"../other/image.flac\" WAVE\n") + tracks
                                                 << QString() << asFiles << QStringLiteral("outside the sheet's folder");
    // The path leads to the right image and is refused all the same: being absolute is reason
    // enough. The folder is known only at run time, hence the @DIR@ mark.
    QTest::newRow("absolute FILE") << QByteArray("FILE \"@DIR@/image.flac\" WAVE\n") + tracks << QString() << asFiles
                                   << QStringLiteral("absolute path refused");
    QTest::newRow("absolute Windows FILE") << QByteArray("FILE \"C:\\Music\\image.flac\" WAVE\n") + tracks
                                           << QString() << asFiles << QStringLiteral("absolute path refused");
    QTest::newRow("missing FILE") << QByteArray("FILE \"gone.flac\" WAVE\n") + tracks << QString() << asFiles
                                  << QStringLiteral("FILE \"gone.flac\": not found");
    // Opening a FIFO for reading waits for a writer, and none comes here. The kind of file has to
    // be checked before it is opened, or the test hangs.
    QTest::newRow("FILE is a FIFO") << QByteArray("FILE \"pipe.flac\" WAVE\n") + tracks << QStringLiteral("fifo")
                                    << asFiles << QStringLiteral("not a regular file");
    // The link has an ordinary name and a .flac ending, so the check must look at the link's
    // target. /dev/zero never ends, and reading it to find a length would not finish.
    QTest::newRow("FILE is a link to a device") << QByteArray("FILE \"zero.flac\" WAVE\n") + tracks
                                                << QStringLiteral("device") << asFiles
                                                << QStringLiteral("not a regular file");
    QTest::newRow("the sheet is a FIFO") << QByteArray() << QStringLiteral("fifo sheet") << asFiles
                                         << QStringLiteral("not a regular file");
    // The first block's tracks are kept, and just the tracks under the repeated FILE are lost.
    QTest::newRow("FILE named twice") << QByteArray("FILE \"image.flac\" WAVE\n") + tracks
                                         + "FILE \"image.flac\" WAVE\nTRACK 03 AUDIO\nTITLE C\nINDEX 01 00:00:00\n"
                                      << QString() << QStringList{QStringLiteral("01 A"), QStringLiteral("02 B")}
                                      << QStringLiteral("FILE \"image.flac\": named twice");
    // The path is judged by where it ends up, not by the presence of "..". This one leads back
    // into the sheet's folder and is used without a log line.
    QTest::newRow("'..' that stays inside") << QByteArray("FILE \"sub/../image.flac\" WAVE\n") + tracks << QString()
                                            << QStringList{QStringLiteral("01 A"), QStringLiteral("02 B")} << QString();
    QByteArray many = "FILE \"image.flac\" WAVE\n";
    QStringList ninetyNine;
    // Starts rise by about a tenth of a second, so no track fails on its position: number 19 is at
    // 00:01:63 and number 99 at 00:09:63, and i % 10 * 7 stays below 75. Only the numbers from 100
    // up are refused, and those 101 refusals make one log line.
    for (int i = 1; i <= 200; ++i) {
        many += QStringLiteral("TRACK %1 AUDIO\nTITLE T%1\nINDEX 01 00:%2:%3\n")
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .arg(i / 10, 2, 10, QLatin1Char('0'))
                    .arg(i % 10 * 7, 2, 10, QLatin1Char('0'))
                    .toUtf8();
        if (i <= 99)
            ninetyNine << QStringLiteral("%1 T%1").arg(i, 2, 10, QLatin1Char('0'));
    }
    QTest::newRow("200 TRACK lines") << many << QString() << ninetyNine << QStringLiteral("TRACK number out of range");
    // 999 minutes is a valid time to the parser. It fails only here, against the 30 s length of
    // the image.
    QTest::newRow("INDEX minutes 999") << QByteArray(four).replace("%3", "999:00:00") << QString() << withoutThree
                                       << QStringLiteral("track 03: starts beyond the end of the file");
    QTest::newRow("INDEX frames 75") << QByteArray(four).replace("%3", "00:15:75") << QString() << withoutThree
                                     << QStringLiteral("malformed INDEX");
    // Track 3 at 5 s would start before track 2 at 10 s. Track 3 is dropped, and track 2 then runs
    // on to track 4.
    QTest::newRow("backwards indexes") << QByteArray(four).replace("%3", "00:05:00") << QString() << withoutThree
                                       << QStringLiteral("track 03: INDEX 01 not after the track before");
    QTest::newRow("data track") << QByteArray(four).replace("%3", "00:15:00").replace("03 AUDIO", "03 MODE1/2352")
                                << QString() << withoutThree << QStringLiteral("track 03: data track");
    QByteArray garbage;
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        garbage += char(x >> 24);
    }
    QTest::newRow("binary garbage") << garbage << QString() << asFiles << QStringLiteral("not used: line 1: line not understood");
    // The sheet begins with valid tracks, so a reader that took only the first part would show "01
    // A" and "02 B". The expected plain file proves that it isn't read in part.
    QByteArray huge = QByteArray("FILE \"image.flac\" WAVE\n") + tracks;
    while (huge.size() < 5 * 1024 * 1024)
        huge += "REM COMMENT \"padding padding padding padding padding padding padding\"\n";
    QTest::newRow("5 MB sheet") << huge << QString() << asFiles << QStringLiteral("larger than 1 MB, not read");
    QTest::newRow("empty sheet") << QByteArray() << QString() << asFiles << QStringLiteral("no FILE entry");
}

void TestCuePlaylist::badSheets()
{
    QFETCH(QByteArray, sheet);
    QFETCH(QString, special);
    QFETCH(QStringList, names);
    QFETCH(QString, logged);

    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("album"));
    QVERIFY(QDir().mkpath(dir));
    // The sibling folder gets a real image, so the "../" row can fail only because the path leaves
    // the sheet's folder, not because the file is missing.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("other"))));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
    QVERIFY(toFlac(m_master, dir + QStringLiteral("/image.flac")));
    QVERIFY(QFile::copy(dir + QStringLiteral("/image.flac"), root.filePath(QStringLiteral("other/image.flac"))));
    const QString sheetPath = dir + QStringLiteral("/bad.cue");
    if (special == QLatin1String("fifo sheet"))
        QCOMPARE(::mkfifo(QFile::encodeName(sheetPath).constData(), 0600), 0);
    else
        QVERIFY(write(sheetPath, QByteArray(sheet).replace("@DIR@", QFile::encodeName(dir))));
    if (special == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe.flac")).constData(), 0600), 0);
    if (special == QLatin1String("device"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir + QStringLiteral("/zero.flac")));
    // Keeps the 5 MB sheet out of the seeds; the other rows are far below this size.
    if (sheet.size() < 64 * 1024)
        PcmFixtures::saveSeed(QStringLiteral("cue"), QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').replace('/', '_'),
                              sheet);

    LogCapture log(true);  // the lines show in the test output
    const QList<PlaylistEntry> entries = buildFolder(dir);
    // pipe.flac and zero.flac are missing from the expected names too, so neither may appear as a
    // plain entry.
    QCOMPARE(::names(entries), names);
    for (const PlaylistEntry &e : entries)
        QCOMPARE(e.path, dir + QStringLiteral("/image.flac"));
    // Filters by the sheet's full path. The temporary folder differs per row, so lines about
    // another row's sheet can't be counted here.
    const QStringList lines = log.containing(sheetPath);
    if (logged.isEmpty()) {
        QCOMPARE(lines, QStringList());
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("[Cue] ")) && lines.first().contains(logged),
                 qPrintable(lines.first()));
    }
    // Listed again (an album browser, a reload): the same, and no second line.
    QCOMPARE(::names(buildFolder(dir)), names);
    QCOMPARE(log.containing(sheetPath).size(), lines.size());
}

void TestCuePlaylist::unreadableLengthLeavesFile()
{
    QTemporaryDir dir;
    QVERIFY(makeWav(dir.filePath(QStringLiteral("image.wav")), 44100));
    QVERIFY(write(dir.filePath(QStringLiteral("image.cue")),
                  "FILE \"image.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:30\n"));
    const QStringList files = FolderScanner::scanFolder(dir.path());
    LogCapture log;
    // An empty AudioLength means that the length could not be read. Without it the last track has
    // no end, so the sheet is dropped and the file is listed whole.
    QCOMPARE(names(CuePlaylist::build(files, [](const QString &) { return AudioLength{}; })),
             QStringList{QStringLiteral("image.wav")});
    QCOMPARE(log.containing(QStringLiteral("cannot be read")).size(), 1);
    // The length is what the reader says: the last track ends there.
    const QList<PlaylistEntry> entries =
        CuePlaylist::build(files, [](const QString &) { return AudioLength{30000, 44100}; });
    // The WAV really has 44100 frames, but the reader's 30000 ends the last track. Track 2 starts
    // at 30 * 588 = 17640.
    QCOMPARE(spans(entries), QStringLiteral("0-17640 17640-30000$"));
    const QList<PlaylistEntry> open = CuePlaylist::build(files, [](const QString &) { return AudioLength{-1, 44100}; });
    // A length of -1 with a valid rate means an unknown end: the ranges are still made, and the
    // last one keeps -1 as its end. frameCount must then give 0, not -1 - 17640.
    QCOMPARE(spans(open), QStringLiteral("0-17640 17640--1$"));
    QCOMPARE(open.last().frameCount(), 0);
}

void TestCuePlaylist::twoSheetsForOneImage()
{
    // Rippers often leave two sheets (one per encoding) for one image: the
    // first in logical order counts, the other is noted.
    QTemporaryDir dir;
    QVERIFY(makeWav(dir.filePath(QStringLiteral("image.wav")), 441000));
    QVERIFY(write(dir.filePath(QStringLiteral("image (1).cue")),
                  "FILE \"image.wav\" WAVE\nTRACK 01 AUDIO\nTITLE First\nINDEX 01 00:00:00\n"));
    QVERIFY(write(dir.filePath(QStringLiteral("image (2).cue")),
                  "FILE \"image.wav\" WAVE\nTRACK 01 AUDIO\nTITLE Second\nINDEX 01 00:00:00\n"));
    LogCapture log;
    // With both sheets applied, the one image would be listed twice.
    QCOMPARE(names(buildFolder(dir.path())), QStringList{QStringLiteral("01 First")});
    const QStringList lines = log.containing(QStringLiteral("[Cue] "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("image (2).cue: not used: "
                                                   "FILE \"image.wav\": already taken by another sheet")),
             qPrintable(lines.first()));
}

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCuePlaylist)
#include "tst_cueplaylist.moc"
