#include "cd/CdDeviceMonitor.h"
#include "cd/CdMode.h"
#include "cd/DiscIdentifiers.h"
#include "cd/ICdModeView.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include "CdFixtures.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TempHome.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QtTest>

namespace {

// What the window would show.
class RecordingView final : public ICdModeView {
public:
    QStringList playlist;
    int row = -1;
    QString title, sub, status, titleSuffix, info, time;
    int slider = 0;
    bool dragging = false, meterActive = false, meterPage = false, locked = false, artistButton = true;
    QImage cover;
    QString artist;
    int stops = 0, resets = 0;

    void setPlaylist(const QStringList &names) override { playlist = names; }
    void selectRow(int r) override { row = r; }
    void setTrackTitle(const QString &t) override { title = t; }
    void setTrackSub(const QString &t) override { sub = t; }
    void setStatus(const QString &t) override { status = t; }
    void setTitleSuffix(const QString &s) override { titleSuffix = s; }
    void setInfo(const QString &t) override { info = t; }
    void setPosition(int v, const QString &t) override { slider = v; time = t; }
    bool isSeekDragging() const override { return dragging; }
    void setMeterActive(bool a) override { meterActive = a; }
    void showMeterPage() override { meterPage = true; }
    void showCover(const QImage &c) override { cover = c; meterPage = false; }
    void setArtist(const QString &a) override { artist = a; }
    void setArtistButtonEnabled(bool e) override { artistButton = e; }
    void lockSoundModes(bool l) override { locked = l; }
    void stopFilePlayback() override { ++stops; }
    void resetDisplay() override
    {
        ++resets;
        playlist.clear();
        title.clear();
        sub.clear();
        status.clear();
        slider = 0;
        time = QStringLiteral("0:00 / 0:00");
        locked = false;
    }
};

} // namespace

class TestCdMode : public QObject {
    Q_OBJECT

    TempHome *m_home = nullptr;
    LoopbackHttpServer *m_web = nullptr;
    std::shared_ptr<CaptureStore> m_store;
    CdImage m_img;
    RecordingView m_view;
    CdMode *m_mode = nullptr;

    static CdMode::Timings fast()
    {
        CdMode::Timings t;
        t.openToPlay = 50;
        t.playToPoll = 100;
        t.poll = 20;
        t.nextTrack = 20;
        t.arrivalToScan = 50;
        return t;
    }

    QByteArray segmentWithSound(int i) const
    {
        const auto segs = m_store->segments();
        return i < segs.size() ? segs.at(i).bytes : QByteArray();
    }

private slots:
    void init()
    {
        m_home = new TempHome;
        m_web = new LoopbackHttpServer; // every lookup ends here (404s): nothing leaves the machine
        m_img = writeCdImage(m_home->path(), {90, 80, 60});
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"),
                          "[services]\nmusicbrainz=" + m_web->origin().toUtf8() + "\ncoverartarchive="
                              + m_web->origin().toUtf8() + "\ngnudb=" + m_web->origin().toUtf8()
                              + "\nitunes=" + m_web->origin().toUtf8() + "\n");
        m_store = std::make_shared<CaptureStore>();
        auto store = m_store;
        PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 4.0, 160.0); });
        m_view = RecordingView();
        m_mode = new CdMode(&m_view);
        m_mode->setTimings(fast());
    }

    void cleanup()
    {
        // Lookups still running end against this test's server.
        QThreadPool::globalInstance()->waitForDone();
        delete m_mode;
        m_mode = nullptr;
        PcmDeviceFactory::setOverride({});
        delete m_web;
        delete m_home;
    }

    void enteringShowsTheDisc()
    {
        m_mode->playCd(m_img.cuePath);
        QVERIFY(m_mode->isActive());
        QCOMPARE(m_mode->trackCount(), 3);
        QCOMPARE(m_view.playlist, (QStringList{QStringLiteral("Track 01"), QStringLiteral("Track 02"), QStringLiteral("Track 03")}));
        QCOMPARE(m_view.row, 0);
        QCOMPARE(m_view.title, QStringLiteral("CD  -  Press Play"));
        QCOMPARE(m_view.sub, QStringLiteral("3 Tracks"));
        QCOMPARE(m_view.titleSuffix, QStringLiteral("CD"));
        QCOMPARE(m_view.status, QStringLiteral("検索中... MusicBrainz / iTunes"));
        QCOMPARE(m_view.info, QStringLiteral("PCM_S16LE  |  1411 kbps  |  44.1 kHz  /  16bit"));
        QVERIFY(m_view.locked);
        QVERIFY(m_view.meterPage);
        QVERIFY(!m_view.artistButton);
        QCOMPARE(m_view.stops, 1);
        // Nothing plays until Play; the lookup (all misses here) reports back.
        QVERIFY(!m_mode->isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(m_view.status, QStringLiteral("メタデータなし  >> Press Play to start"), 30000);
        QCOMPARE(m_store->openCount(), 0);

        m_mode->exitCdMode();
        QVERIFY(!m_mode->isActive());
        QVERIFY(!m_view.locked);
        QCOMPARE(m_view.time, QStringLiteral("0:00 / 0:00"));
    }

    void badDrives()
    {
        LogCapture log;
        m_mode->playCd(QStringLiteral("/nonexistent/x.cue"));
        QVERIFY(!m_mode->isActive());
        QCOMPARE(log.containing(QStringLiteral("[playCd] drive open failed")).size(), 1);
        QCOMPARE(m_view.stops, 0);
    }

    // Play runs the whole disc: each track exactly, one after the other, then
    // the end of the disc.
    void playsTheDiscToTheEnd()
    {
        m_mode->playCd(m_img.cuePath);
        LogCapture log;
        m_mode->play();
        QCOMPARE(m_view.title, QStringLiteral("Track 01"));
        QCOMPARE(m_view.sub, QStringLiteral("1  /  3"));
        QCOMPARE(m_view.status, QStringLiteral(">> Track 01"));
        QCOMPARE(m_view.titleSuffix, QStringLiteral("CD  -  Track 01"));
        QTRY_COMPARE_WITH_TIMEOUT(m_view.status, QStringLiteral(">> CD 再生完了"), 30000);
        QCOMPARE(m_view.titleSuffix, QStringLiteral("CD"));
        QVERIFY(m_mode->isPlaying()); // Play does nothing until Stop
        const auto segs = m_store->segments();
        QCOMPARE(segs.size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(playedExactly(segs.at(i).bytes, cdPcmAs32(m_img.trackPcm(i))), qPrintable(QString::number(i)));
        QCOMPARE(log.containing(QStringLiteral("[MCI] playing Track")).size(), 3);
        QCOMPARE(log.containing(QStringLiteral("[MCI] Track 3 finished")).size(), 1);
        m_mode->play();
        QCOMPARE(m_store->openCount(), 3);
        m_mode->stop();
        QVERIFY(!m_mode->isPlaying());
        QCOMPARE(m_mode->index(), 0);
    }

    void pauseResumeAndPosition()
    {
        m_mode->playCd(m_img.cuePath);
        m_mode->playCdTrack(1);
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isPlaying(), 10000);
        m_mode->refresh();
        QVERIFY(m_view.time.endsWith(QStringLiteral(" / 0:01")));
        m_mode->pauseOrResume();
        QVERIFY(m_mode->isPaused());
        m_mode->refresh();
        QVERIFY(!m_view.meterActive);
        const int slider = m_view.slider;
        QTest::qWait(100);
        m_mode->refresh();
        QCOMPARE(m_view.slider, slider);
        m_mode->play(); // Play while paused resumes
        QVERIFY(!m_mode->isPaused());
        QTRY_COMPARE_WITH_TIMEOUT(m_mode->index(), 2, 20000);
        QVERIFY(playedExactly(segmentWithSound(0), cdPcmAs32(m_img.trackPcm(1))));
    }

    // Seeking to the middle plays the rest of the track from there.
    void seekToTheMiddle()
    {
        m_mode->playCd(m_img.cuePath);
        m_mode->playCdTrack(0);
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isPlaying(), 10000);
        m_mode->seek(500);
        QTRY_COMPARE_WITH_TIMEOUT(m_mode->index(), 1, 20000);
        // 90 frames: 1200 ms; half of it is frame 45.
        const QByteArray tail = cdPcmAs32(m_img.trackPcm(0).mid(45 * 2352));
        const QByteArray played = segmentWithSound(0);
        qsizetype end = played.size();
        while (end > 0 && played[end - 1] == 0)
            --end;
        QVERIFY(played.left(end).endsWith(tail));
    }

    void stopDuringTheWait()
    {
        m_mode->playCd(m_img.cuePath);
        m_mode->setTimings([] { auto t = fast(); t.openToPlay = 300; return t; }());
        m_mode->playCdTrack(2);
        QVERIFY(m_mode->isDeviceOpen());
        m_mode->stop();
        QVERIFY(!m_mode->isDeviceOpen());
        QTest::qWait(500);
        QVERIFY(!m_mode->isPlaying());
        QCOMPARE(m_store->openCount(), 0);
    }

    // Two tracks chosen within the wait: the later one plays.
    void laterChoiceWins()
    {
        m_mode->playCd(m_img.cuePath);
        m_mode->playCdTrack(0);
        m_mode->playCdTrack(2);
        QTRY_COMPARE_WITH_TIMEOUT(m_view.status, QStringLiteral(">> CD 再生完了"), 20000);
        QCOMPARE(m_store->segments().size(), 1);
        QVERIFY(playedExactly(segmentWithSound(0), cdPcmAs32(m_img.trackPcm(2))));
    }

    void metadataApplied()
    {
        m_mode->playCd(m_img.cuePath);
        CdMetaFetcher::Result r;
        r.found = true;
        r.album = QStringLiteral("Album");
        r.year = QStringLiteral("1999");
        r.artist = QStringLiteral("Artist");
        r.tracks = QStringList{QStringLiteral("One"), QString(), QStringLiteral("Three")};
        r.cover = QImage(4, 4, QImage::Format_RGB32);
        // A result for another disc changes nothing.
        r.toc = QStringLiteral("1+1+1000+150");
        m_mode->onCdMetaReady(r);
        QCOMPARE(m_view.title, QStringLiteral("CD  -  Press Play"));
        r.toc = DiscIdentifiers::tocString(m_mode->disc());
        LogCapture log;
        m_mode->onCdMetaReady(r);
        QCOMPARE(m_view.playlist, (QStringList{QStringLiteral("01. One"), QStringLiteral("02. Track 02"), QStringLiteral("03. Three")}));
        QCOMPARE(m_view.title, QStringLiteral("Album  (1999)"));
        QCOMPARE(m_view.sub, QStringLiteral("3 Tracks   Artist"));
        QCOMPARE(m_view.artist, QStringLiteral("Artist"));
        QVERIFY(m_view.artistButton);
        QVERIFY(!m_view.cover.isNull());
        QCOMPARE(m_view.status, QStringLiteral(">> Press Play to start"));
        QCOMPARE(log.containing(QStringLiteral("[onCdMetaReady] album=Album artist=Artist tracks=3 art=true")).size(), 1);
        m_mode->playCdTrack(0);
        QCOMPARE(m_view.title, QStringLiteral("One"));
        m_mode->stop();
        // Outside CD mode nothing changes.
        m_mode->exitCdMode();
        m_view.title.clear();
        m_mode->onCdMetaReady(r);
        QVERIFY(m_view.title.isEmpty());
    }

    // A `[cd]` `device=` image present at start counts as an arrival; removing
    // it mid-play ends CD mode.
    void imageArrivesAndIsRemoved()
    {
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"),
                          m_home->readFile(QStringLiteral("OndevaPlayer.ini")) + "[cd]\ndevice=" + m_img.cuePath.toUtf8() + "\n");
        QElapsedTimer clock;
        clock.start();
        m_mode->startDeviceMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isActive(), 10000);
        QCOMPARE(m_view.resets, 1);
        QVERIFY(!m_mode->isPlaying()); // idle until Play
        m_mode->play();
        QTRY_VERIFY_WITH_TIMEOUT(segmentWithSound(0).count('\0') < segmentWithSound(0).size(), 10000);
        qDebug("measured: arrival notice to first captured sound %lld ms (with 50 ms waits)", qlonglong(clock.elapsed()));

        LogCapture log;
        QVERIFY(QFile::remove(m_img.cuePath));
        QTRY_VERIFY_WITH_TIMEOUT(!m_mode->isActive(), 10000);
        QCOMPARE(log.containing(QStringLiteral("[CD] Device removed")).size(), 1);
        QCOMPARE(m_view.title, QStringLiteral("CD"));
        QCOMPARE(m_view.sub, QStringLiteral("ディスクがありません"));
        QCOMPARE(m_view.status, QStringLiteral(">> CDを挿入してください"));
        QVERIFY(!m_mode->isDeviceOpen());
    }
};

QTEST_GUILESS_MAIN(TestCdMode)
#include "tst_cdmode.moc"
