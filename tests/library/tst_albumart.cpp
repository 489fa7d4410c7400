// Album art lookups over real files: audio made by ffmpeg/wavpack, pictures
// embedded with TagLib, cover images written beside them.
#include "library/AlbumArt.h"
#include "TempHome.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QDateTime>
#include <QProcess>
#include <QtTest>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests two album art lookups: one for a folder, which yields a scaled image, and one for a track,
// which yields the path of a picture file. Start-up generates one silent audio file per format;
// the cases copy what they need into folders of their own, embed pictures or write cover files,
// and then call the lookups. Where sources compete for an image they have different solid colours,
// so a sampled pixel tells which one won. The helpers report failures through QVERIFY, which
// leaves only the helper and not the calling case.
QByteArray imageBytes(const QColor &colour, const char *format, int w = 40, int h = 40)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

// Every channel must differ by less than 40. That absorbs JPEG's loss, while the pure colours used
// here stay apart: red against blue differs by 255 in two channels.
bool near(QRgb a, const QColor &b)
{
    return qAbs(qRed(a) - b.red()) < 40 && qAbs(qGreen(a) - b.green()) < 40
           && qAbs(qBlue(a) - b.blue()) < 40;
}

// The length is passed along because image data contains zero bytes, where a plain C string would
// end.
TagLib::ByteVector vec(const QByteArray &b)
{
    return TagLib::ByteVector(b.constData(), static_cast<unsigned>(b.size()));
}

// Makes missing parent folders and replaces an existing file. The data is written out when the
// function returns, because f closes as it goes out of scope.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class TestAlbumArt : public QObject {
    Q_OBJECT

    TempHome *m_home = nullptr;
    QString m_src;  // one fixture per type, copied where a case needs it

    QString fixture(const QString &ext) const { return m_src + QStringLiteral("/silence.") + ext; }

    // Copies the fixture for ext to dest and returns dest, or an empty string if the copy fails.
    // QFile::copy refuses to overwrite, so an older file at dest is removed first.
    QString place(const QString &ext, const QString &dest)
    {
        QDir().mkpath(QFileInfo(dest).absolutePath());
        QFile::remove(dest);
        if (!QFile::copy(fixture(ext), dest))
            return {};
        QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner);
        return dest;
    }

    QString dir(const QString &name) const
    {
        const QString d = m_home->path() + QLatin1Char('/') + name;
        QDir().mkpath(d);
        return d;
    }

    // Adds one more picture and keeps the earlier ones, so the order of calls is the order in the
    // file. Type 3 is the front cover and 0 is "other" in the numbering FLAC shares with ID3v2.
    static void embedFlac(const QString &path, const QByteArray &data, int type)
    {
        TagLib::FLAC::File f(QFile::encodeName(path).constData());
        auto *pic = new TagLib::FLAC::Picture;
        pic->setType(static_cast<TagLib::FLAC::Picture::Type>(type));
        pic->setMimeType("image/png");
        pic->setData(vec(data));
        f.addPicture(pic);
        QVERIFY(f.save());
    }

    // Appends one APIC frame; repeated calls build up several in call order. The mime text is
    // stored as given, so the caller has to keep it in step with the data.
    static void addApic(const QString &path, const QByteArray &data, int type, const char *desc,
                        const char *mime = "image/png")
    {
        TagLib::MPEG::File f(QFile::encodeName(path).constData());
        // Passing true creates the ID3v2 tag if the file has none. The tag belongs to f and takes
        // ownership of the frame added below.
        TagLib::ID3v2::Tag *tag = f.ID3v2Tag(true);
        auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
        frame->setDescription(desc);
        frame->setMimeType(mime);
        frame->setPicture(vec(data));
        tag->addFrame(frame);
        QVERIFY(f.save());
    }

private slots:
    // Needs ffmpeg and wavpack on the PATH. The WAV file is made first because every other fixture
    // is encoded from it.
    void initTestCase()
    {
        m_home = new TempHome;
        QVERIFY(m_home->isValid());
        m_src = dir(QStringLiteral("fixtures"));
        const QString wav = fixture(QStringLiteral("wav"));
        const auto run = [](const QString &prog, const QStringList &args) {
            QProcess p;
            p.start(prog, args);
            // A program that cannot be started or runs past 60 seconds fails the first check. The
            // exit code means something only after a normal exit, so a crash is ruled out before
            // it is read.
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit
                   && p.exitCode() == 0;
        };
        // anullsrc never ends by itself, so -t 0.2 is what stops ffmpeg; -y keeps it from asking
        // before it overwrites a file.
        const QStringList gen{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"),
                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("anullsrc=r=44100:cl=stereo"), QStringLiteral("-t"),
                              QStringLiteral("0.2")};
        QVERIFY(run(QStringLiteral("ffmpeg"), gen + QStringList{QStringLiteral("-c:a"),
                                                              QStringLiteral("pcm_s16le"), wav}));
        for (const QString &ext : {QStringLiteral("flac"), QStringLiteral("mp3"),
                                   QStringLiteral("m4a"), QStringLiteral("ogg"),
                                   QStringLiteral("aiff")}) {
            QVERIFY2(run(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"),
                          QStringLiteral("-i"), wav, fixture(ext)}),
                     qPrintable(ext));
        }
        QVERIFY(run(QStringLiteral("wavpack"), {QStringLiteral("-q"), QStringLiteral("-y"), wav,
                                                QStringLiteral("-o"), fixture(QStringLiteral("wv"))}));
    }

    void cleanupTestCase() { delete m_home; }

    void embeddedFrontBeatsCoverFile()
    {
        const QString d = dir(QStringLiteral("embedded"));
        const QString flac = place(QStringLiteral("flac"), d + QStringLiteral("/01.flac"));
        embedFlac(flac, imageBytes(Qt::red, "PNG"), 3);
        writeFile(d + QStringLiteral("/cover.jpg"), imageBytes(Qt::blue, "JPG"));

        const QImage art = AlbumArt::folderArt(d, 200);
        // The embedded picture is 40 x 40, so this size also shows that small art is scaled up.
        QCOMPARE(art.size(), QSize(200, 200));
        QVERIFY(near(art.pixel(100, 100), Qt::red));

        const QString track = AlbumArt::trackArtworkPath(flac);
        QVERIFY(QFileInfo(track).fileName().startsWith(QLatin1String("ondeva_cover_")));
        QVERIFY(track.endsWith(QLatin1String(".png")));
        QImage shown(track);
        QVERIFY(near(shown.pixel(5, 5), Qt::red));
    }

    // The green picture of type 0 comes first in the file, so simply taking the first picture
    // would give green.
    void flacTakesFrontCoverOverFirstPicture()
    {
        const QString d = dir(QStringLiteral("flacorder"));
        const QString flac = place(QStringLiteral("flac"), d + QStringLiteral("/01.flac"));
        embedFlac(flac, imageBytes(Qt::green, "PNG"), 0);
        embedFlac(flac, imageBytes(Qt::red, "PNG"), 3);
        QVERIFY(near(AlbumArt::folderArt(d, 72).pixel(10, 10), Qt::red));
        QVERIFY(near(QImage(AlbumArt::trackArtworkPath(flac)).pixel(5, 5), Qt::red));
    }

    // The track sits in box/CD1. The folder lookup on box ignores CD1/cover.jpg, whereas the track
    // lookup starts from the track's own folder and finds it.
    void subfolderCoverOnlyForTrackLookup()
    {
        const QString d = dir(QStringLiteral("box"));
        const QString flac = place(QStringLiteral("flac"), d + QStringLiteral("/CD1/01.flac"));
        writeFile(d + QStringLiteral("/CD1/cover.jpg"), imageBytes(Qt::blue, "JPG"));
        QVERIFY(AlbumArt::folderArt(d, 200).isNull());
        QCOMPARE(AlbumArt::trackArtworkPath(flac), d + QStringLiteral("/CD1/cover.jpg"));

        // An embedded picture in the first file of the subfolder still counts.
        embedFlac(flac, imageBytes(Qt::red, "PNG"), 3);
        QVERIFY(near(AlbumArt::folderArt(d, 200).pixel(1, 1), Qt::red));
    }

    // Neither frame has the front type, so only the description can mark one. The track lookup
    // picks "Front" (green), while the folder lookup takes the first frame (red): the two give
    // different answers for the same file.
    void twoApicFramesDescribedFront()
    {
        const QString d = dir(QStringLiteral("apic"));
        const QString mp3 = place(QStringLiteral("mp3"), d + QStringLiteral("/01.mp3"));
        addApic(mp3, imageBytes(Qt::red, "PNG"), 0, "back");
        addApic(mp3, imageBytes(Qt::green, "JPG"), 0, "Front", "image/jpeg");

        const QString track = AlbumArt::trackArtworkPath(mp3);
        QVERIFY(track.endsWith(QLatin1String(".jpg")));
        QVERIFY(near(QImage(track).pixel(5, 5), Qt::green));
        QVERIFY(near(AlbumArt::folderArt(d, 200).pixel(5, 5), Qt::red));
    }

    // The frames are green "front side", red of type 3 and blue "FRONT again". The type outranks a
    // matching description whether that frame stands before or after it, so both lookups must give
    // red.
    void apicOfTypeFrontWinsAtOnce()
    {
        const QString d = dir(QStringLiteral("apic3"));
        const QString mp3 = place(QStringLiteral("mp3"), d + QStringLiteral("/01.mp3"));
        addApic(mp3, imageBytes(Qt::green, "PNG"), 0, "front side");
        addApic(mp3, imageBytes(Qt::red, "PNG"), 3, "");
        addApic(mp3, imageBytes(Qt::blue, "PNG"), 0, "FRONT again");
        QVERIFY(near(QImage(AlbumArt::trackArtworkPath(mp3)).pixel(5, 5), Qt::red));
        QVERIFY(near(AlbumArt::folderArt(d, 200).pixel(5, 5), Qt::red));
    }

    void mp4CoverArt()
    {
        const QString d = dir(QStringLiteral("m4a"));
        const QString m4a = place(QStringLiteral("m4a"), d + QStringLiteral("/01.m4a"));
        {
            // The block closes the file before the lookups open it; covr is the MP4 item that
            // holds cover art.
            TagLib::MP4::File f(QFile::encodeName(m4a).constData());
            QVERIFY(f.isValid());
            TagLib::MP4::CoverArtList list;
            list.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG,
                                              vec(imageBytes(Qt::red, "PNG"))));
            f.tag()->setItem("covr", TagLib::MP4::Item(list));
            QVERIFY(f.save());
        }
        QVERIFY(near(AlbumArt::folderArt(d, 200).pixel(5, 5), Qt::red));
        // MP4 covers are always named as JPEG pictures; the bytes still load.
        const QString track = AlbumArt::trackArtworkPath(m4a);
        QVERIFY(track.endsWith(QLatin1String(".jpg")));
        QVERIFY(near(QImage(track).pixel(5, 5), Qt::red));
    }

    // The left 200 columns are red and the other 100 blue. A cut from the middle would start at x
    // = 50, so pixel 195 would be source column 245, which is blue; squeezing the full width would
    // put the colour edge near 133. A cut at the left keeps 195 red.
    void wideCoverIsCutAtTheLeft()
    {
        const QString d = dir(QStringLiteral("wide"));
        place(QStringLiteral("mp3"), d + QStringLiteral("/01.mp3"));
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::blue);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                img.setPixel(x, y, qRgb(255, 0, 0));
        QVERIFY(img.save(d + QStringLiteral("/cover.png")));

        const QImage art = AlbumArt::folderArt(d, 200);
        QCOMPARE(art.size(), QSize(200, 200));
        QVERIFY(near(art.pixel(0, 100), Qt::red));
        QVERIFY(near(art.pixel(195, 100), Qt::red));
    }

    void losslessOnlyFolders_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::newRow("wavpack") << QStringLiteral("wv");
        QTest::newRow("aiff") << QStringLiteral("aiff");
    }
    // For a folder that holds only WavPack or AIFF, the folder lookup returns a null image even
    // with cover.jpg present, while the track lookup still returns that cover.
    void losslessOnlyFolders()
    {
        QFETCH(QString, ext);
        const QString d = dir(QStringLiteral("only_") + ext);
        const QString track = place(ext, d + QStringLiteral("/01.") + ext);
        writeFile(d + QStringLiteral("/cover.jpg"), imageBytes(Qt::blue, "JPG"));
        QVERIFY(AlbumArt::folderArt(d, 200).isNull());
        QCOMPARE(AlbumArt::trackArtworkPath(track), d + QStringLiteral("/cover.jpg"));
    }

    void noArtworkAnywhere_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::newRow("ogg") << QStringLiteral("ogg");
        QTest::newRow("wavpack") << QStringLiteral("wv");
    }
    void noArtworkAnywhere()
    {
        QFETCH(QString, ext);
        const QString d = dir(QStringLiteral("bare_") + ext);
        const QString track = place(ext, d + QStringLiteral("/01.") + ext);
        QVERIFY(AlbumArt::trackArtworkPath(track).isEmpty());
    }

    // The files pile up, and each new one outranks those already there: zzz.PNG is found while
    // alone, thumb.jpg beats it, and Folder.jpg beats both. The first step also shows that an
    // upper-case extension matches.
    void trackLookupNameOrderAndPatterns()
    {
        const QString d = dir(QStringLiteral("names"));
        const QString ogg = place(QStringLiteral("ogg"), d + QStringLiteral("/01.ogg"));
        writeFile(d + QStringLiteral("/zzz.PNG"), imageBytes(Qt::green, "PNG"));
        QCOMPARE(AlbumArt::trackArtworkPath(ogg), d + QStringLiteral("/zzz.PNG"));
        writeFile(d + QStringLiteral("/thumb.jpg"), imageBytes(Qt::green, "JPG"));
        QCOMPARE(AlbumArt::trackArtworkPath(ogg), d + QStringLiteral("/thumb.jpg"));
        writeFile(d + QStringLiteral("/Folder.jpg"), imageBytes(Qt::green, "JPG"));
        QCOMPARE(AlbumArt::trackArtworkPath(ogg), d + QStringLiteral("/Folder.jpg"));
    }

    // Cover names are matched without regard to case, in list order; a small
    // thumbnail that only an image pattern matches never wins over them.
    void coverNamesIgnoreCase_data()
    {
        QTest::addColumn<QStringList>("files");      // written in this order, all green but `expected`
        QTest::addColumn<QString>("expectedTrack");  // file name the track lookup returns
        QTest::addColumn<bool>("folderFindsIt");     // the folder lookup takes `expectedTrack` too
        QTest::newRow("Folder.jpg beats AlbumArtSmall.jpg")
            << QStringList{QStringLiteral("AlbumArtSmall.jpg"), QStringLiteral("Folder.jpg")}
            << QStringLiteral("Folder.jpg") << true;
        QTest::newRow("Cover.JPG")
            << QStringList{QStringLiteral("AlbumArtSmall.jpg"), QStringLiteral("Cover.JPG")}
            << QStringLiteral("Cover.JPG") << true;
        QTest::newRow("FRONT.JPG")
            << QStringList{QStringLiteral("AlbumArtSmall.jpg"), QStringLiteral("FRONT.JPG")}
            << QStringLiteral("FRONT.JPG") << true;
        QTest::newRow("list order: cover before folder")
            << QStringList{QStringLiteral("FOLDER.jpg"), QStringLiteral("COVER.jpg")}
            << QStringLiteral("COVER.jpg") << true;
        // Needs a file system that tells case apart; otherwise the second write would land in the
        // first file. COVER.JPG is written first, so cover.jpg does not win by being the older
        // one.
        QTest::newRow("exact spelling first among case twins")
            << QStringList{QStringLiteral("COVER.JPG"), QStringLiteral("cover.jpg")}
            << QStringLiteral("cover.jpg") << true;
        QTest::newRow("Thumb.PNG on the track list only")
            << QStringList{QStringLiteral("AlbumArtSmall.jpg"), QStringLiteral("Thumb.PNG")}
            << QStringLiteral("Thumb.PNG") << false;
    }

    void coverNamesIgnoreCase()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expectedTrack);
        QFETCH(bool, folderFindsIt);
        // The row's tag names the folder, so rows do not see each other's covers. The folder is
        // then removed with its contents, and place() creates it again.
        const QString d = dir(QStringLiteral("case/") + QString::fromLatin1(QTest::currentDataTag()));
        QDir(d).removeRecursively();
        const QString mp3 = place(QStringLiteral("mp3"), d + QStringLiteral("/01.mp3"));
        for (const QString &f : files) {
            // The expected one is red and full size; AlbumArtSmall is 75 pixels.
            const bool small = f.startsWith(QLatin1String("AlbumArtSmall"));
            const QColor colour = f == expectedTrack ? QColor(Qt::red) : QColor(Qt::green);
            const char *fmt = f.endsWith(QLatin1String("PNG"), Qt::CaseInsensitive) ? "PNG" : "JPG";
            writeFile(d + QLatin1Char('/') + f, imageBytes(colour, fmt, small ? 75 : 300, small ? 75 : 300));
        }
        QCOMPARE(AlbumArt::trackArtworkPath(mp3), d + QLatin1Char('/') + expectedTrack);
        const QImage art = AlbumArt::folderArt(d, 200);
        QCOMPARE(art.size(), QSize(200, 200));
        // In the Thumb.PNG row the folder lookup must still give a 200 x 200 image, but a green
        // one: the only other picture is AlbumArtSmall.jpg, scaled up from 75. near() is then
        // false and equals folderFindsIt.
        QCOMPARE(near(art.pixel(100, 100), Qt::red), folderFindsIt);
    }

    // Qt's image-format plugins read the WebP and TIFF covers the lists name.
    void webpAndTiffCoversLoad_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("cover.webp") << QStringLiteral("cover.webp") << QByteArray("WEBP");
        QTest::newRow("scan.tif") << QStringLiteral("scan.tif") << QByteArray("TIFF");
    }

    void webpAndTiffCoversLoad()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        // Qt lists the formats in lower case, so "WEBP" is looked up as "webp". Without the plugin
        // the case stops here with a clear message rather than on an empty picture later.
        QVERIFY2(QImageReader::supportedImageFormats().contains(format.toLower()),
                 "qt6-image-formats-plugins is not installed");
        const QString d = dir(QStringLiteral("formats/") + name);
        const QString ogg = place(QStringLiteral("ogg"), d + QStringLiteral("/01.ogg"));
        writeFile(d + QLatin1Char('/') + name, imageBytes(Qt::blue, format.constData(), 120, 120));
        const QString path = AlbumArt::trackArtworkPath(ogg);
        QCOMPARE(path, d + QLatin1Char('/') + name);
        QImage img;
        QVERIFY(img.load(path));
        QCOMPARE(img.size(), QSize(120, 120));
        QVERIFY(near(img.pixel(60, 60), Qt::blue));
    }

    // Only the current track's extracted cover stays; the start-up clean-up
    // removes what earlier runs left, but nothing newer than its start.
    void extractedCoversKeepOnlyTheCurrentOne()
    {
        const QString coverDir = AlbumArt::extractedCoverDir();
        QVERIFY(!coverDir.isEmpty());
        const QString d = dir(QStringLiteral("keep"));
        QStringList tracks;
        for (int i = 0; i < 3; ++i) {
            tracks << place(QStringLiteral("flac"), d + QStringLiteral("/%1.flac").arg(i));
            embedFlac(tracks.last(), imageBytes(Qt::red, "PNG"), 3);
        }
        // Not ours: must survive.
        writeFile(coverDir + QStringLiteral("/notes.txt"), "x");
        // Three lookups run one after another, and only the cover of the last track may be left,
        // so written.last() is the one name that still exists.
        QStringList written;
        for (const QString &t : tracks)
            written << AlbumArt::trackArtworkPath(t);
        // Reads the directory afresh at each call. The pattern leaves notes.txt out but also
        // matches partial writes, which carry a suffix after the extension.
        const auto covers = [&coverDir] {
            return QDir(coverDir).entryList({QStringLiteral("ondeva_cover_*")}, QDir::Files);
        };
        QCOMPARE(covers(), QStringList{QFileInfo(written.last()).fileName()});
        QVERIFY(QFile::exists(coverDir + QStringLiteral("/notes.txt")));

        // Left by an earlier run: an old cover and a write a crash cut short.
        const QString stale = coverDir + QStringLiteral("/ondeva_cover_123.jpg");
        const QString partial = coverDir + QStringLiteral("/ondeva_cover_456.png.Ab12Cd");
        writeFile(stale, "old");
        writeFile(partial, "old");
        const QDateTime past = QDateTime::currentDateTime().addDays(-2);
        for (const QString &f : {stale, partial}) {
            // setFileTime works only on an open file. Both files are dated two days back, well
            // before the start used below.
            QFile file(f);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
        }
        // A start one minute ago lies between the stale files and the cover just written, so the
        // count is 2: stale and partial.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
        QCOMPARE(AlbumArt::pruneExtractedCovers(start), 2);
        QVERIFY(!QFile::exists(stale));
        QVERIFY(!QFile::exists(partial));
        QVERIFY(QFile::exists(written.last()));  // newer than the start
        QVERIFY(QFile::exists(coverDir + QStringLiteral("/notes.txt")));
        // With the start a minute ahead, the last cover counts as old too; the result is 1 because
        // notes.txt is left alone.
        QCOMPARE(AlbumArt::pruneExtractedCovers(QDateTime::currentDateTime().addSecs(60)), 1);
        QVERIFY(covers().isEmpty());
        QFile::remove(coverDir + QStringLiteral("/notes.txt"));
    }

    void cdTrackWritesNothing()
    {
        QVERIFY(AlbumArt::trackArtworkPath(QStringLiteral("cdda://sr0/Track01.cda")).isEmpty());
        const QString priv = QDir::tempPath() + QStringLiteral("/ondeva-covers-")
                             + QString::number(::getuid());
        const QDir pd(priv);
        // Earlier cases may have left covers here, so the listing is compared before and after
        // instead of being expected to be empty. A missing directory lists as empty.
        const QStringList before = pd.entryList(QDir::Files);
        AlbumArt::trackArtworkPath(QStringLiteral("cdda://sr0/Track02.cda"));
        QCOMPARE(pd.entryList(QDir::Files), before);
    }

    void extractedNamesStablePerPath()
    {
        const QString d = dir(QStringLiteral("stable"));
        const QString a = place(QStringLiteral("flac"), d + QStringLiteral("/a.flac"));
        const QString b = place(QStringLiteral("flac"), d + QStringLiteral("/b.flac"));
        embedFlac(a, imageBytes(Qt::red, "PNG"), 3);
        embedFlac(b, imageBytes(Qt::red, "PNG"), 3);
        const QString first = AlbumArt::trackArtworkPath(a);
        QCOMPARE(AlbumArt::trackArtworkPath(a), first);
        // b.flac holds the same picture, so a different name shows that the name comes from the
        // path and not from the image.
        QVERIFY(AlbumArt::trackArtworkPath(b) != first);
        QCOMPARE(first, AlbumArt::extractedCoverPath(a, QStringLiteral(".png")));
        QCOMPARE(QFileInfo(first).fileName(),
                 QStringLiteral("ondeva_cover_%1.png").arg(AlbumArt::pathHash(a)));
        // The same path gives the same number in every run and every build:
        // 64-bit FNV-1a over the UTF-16 code units, low byte first (values
        // worked out independently of this code).
        QCOMPARE(AlbumArt::pathHash(QStringLiteral("/music/a.flac")), quint64(2901205965747609107ULL));
        // These characters have a non-zero high byte, so the value also pins the byte order: 音 is
        // U+97F3 and enters the hash as F3, then 97.
        QCOMPARE(AlbumArt::pathHash(QStringLiteral("/音楽/b.flac")), quint64(232628812113251869ULL));
        QVERIFY(AlbumArt::pathHash(QStringLiteral("/music/a.flac"))
                != AlbumArt::pathHash(QStringLiteral("/music/b.flac")));

        // The covers live in a directory inside the temporary directory that
        // only this user can enter.
        const QFileInfo dirInfo(QFileInfo(first).absolutePath());
        QCOMPARE(dirInfo.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link to a directory would fail the
        // S_ISDIR check below; stat would follow the link and pass.
        QCOMPARE(::lstat(QFile::encodeName(dirInfo.absoluteFilePath()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QCOMPARE(st.st_uid, ::getuid());
    }

    // A symbolic link stands where the cover is to be written. The lookup must return that same
    // path, now a regular file with the picture, while the file the link pointed to keeps its
    // text.
    void plantedLinkAtCoverNameIsReplacedNotFollowed()
    {
        const QString d = dir(QStringLiteral("planted"));
        const QString flac = place(QStringLiteral("flac"), d + QStringLiteral("/01.flac"));
        embedFlac(flac, imageBytes(Qt::red, "PNG"), 3);
        const QString victim = m_home->writeFile(QStringLiteral("victim.txt"), "precious");
        const QString target = AlbumArt::extractedCoverPath(flac, QStringLiteral(".png"));
        QVERIFY(!target.isEmpty());
        QFile::remove(target);
        QVERIFY(QFile::link(victim, target));

        QCOMPARE(AlbumArt::trackArtworkPath(flac), target);
        QCOMPARE(m_home->readFile(victim), QByteArray("precious"));
        QVERIFY(!QFileInfo(target).isSymLink());
        QVERIFY(near(QImage(target).pixel(1, 1), Qt::red));
    }

    void plantedLinkAsCoverDirectoryIsRefused()
    {
        TempHome other;  // a fresh temporary directory for this case
        const QString d = other.path() + QStringLiteral("/album");
        QDir().mkpath(d);
        const QString flac = d + QStringLiteral("/01.flac");
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac")), flac));
        QFile::setPermissions(flac, QFile::ReadOwner | QFile::WriteOwner);
        embedFlac(flac, imageBytes(Qt::red, "PNG"), 3);
        writeFile(d + QStringLiteral("/cover.jpg"), imageBytes(Qt::blue, "JPG"));

        const QString elsewhere = other.path() + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere);
        // This name must still be free, because QFile::link does not replace an existing entry;
        // hence a temporary directory that no earlier lookup has used.
        const QString planted = QDir::tempPath() + QStringLiteral("/ondeva-covers-")
                                + QString::number(::getuid());
        QVERIFY(QFile::link(elsewhere, planted));

        // The embedded picture cannot be written safely: the folder's own cover
        // is shown instead, and nothing lands behind the link.
        QCOMPARE(AlbumArt::trackArtworkPath(flac), d + QStringLiteral("/cover.jpg"));
        // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
        QVERIFY(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void unreadableFilesFallThrough()
    {
        const QString d = dir(QStringLiteral("broken"));
        writeFile(d + QStringLiteral("/01.flac"), QByteArray("not a flac at all"));
        // Seven bytes are fewer than the ten of an ID3v2 header, so this file ends before a tag
        // could begin to be read.
        writeFile(d + QStringLiteral("/02.mp3"), QByteArray(7, '\0'));
        QVERIFY(AlbumArt::folderArt(d, 200).isNull());
        writeFile(d + QStringLiteral("/folder.jpg"), QByteArray("garbage, not a picture"));
        writeFile(d + QStringLiteral("/front.jpg"), imageBytes(Qt::green, "JPG"));
        // The folder lookup needs a picture it can decode, so it passes over folder.jpg and gives
        // the green of front.jpg. The track lookup below returns a path even if the file behind it
        // is no picture, so it names folder.jpg.
        QVERIFY(near(AlbumArt::folderArt(d, 200).pixel(3, 3), Qt::green));
        QCOMPARE(AlbumArt::trackArtworkPath(d + QStringLiteral("/01.flac")),
                 d + QStringLiteral("/folder.jpg"));
        QVERIFY(AlbumArt::folderArt(d + QStringLiteral("/missing"), 200).isNull());
    }
};

// QImage and its format plugins work without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestAlbumArt)
#include "tst_albumart.moc"
