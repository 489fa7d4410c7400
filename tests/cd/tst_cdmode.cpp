#include "cd/CdAudioPlayer.h"
#include "cd/CdDeviceMonitor.h"
#include "cd/CdDiscovery.h"
#include "cd/CdMode.h"
#include "cd/DiscIdentifiers.h"
#include "cd/ICdModeView.h"
#include "cd/ParanoiaSectorSource.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include "CdFixtures.h"
#include "GuiStallProbe.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TempHome.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>

namespace {

// The image through paranoia, with one slow step: a read of `slowLba` that
// takes `slowMs` (a scratched sector), or an open that takes `slowMs` (a
// drive spinning up). Counts what it does in `events`.
class SlowSource final : public ICdSectorSource {
public:
    struct Events {
        std::atomic<int> slowReadsStarted{0};
        std::atomic<int> slowReadsEnded{0};
        std::atomic<int> destroyed{0};
    };
    SlowSource(std::shared_ptr<Events> events, int slowLba, int slowMs, bool slowOpen = false)
        : m_events(std::move(events)), m_slowLba(slowLba), m_slowMs(slowMs), m_slowOpen(slowOpen) {}
    ~SlowSource() override { ++m_events->destroyed; }
    bool open(const QString &drive) override
    {
        if (m_slowOpen)
            QThread::msleep(ulong(m_slowMs));
        return m_real.open(drive);
    }
    void close() override { m_real.close(); }
    DiscInfo disc() const override { return m_real.disc(); }
    bool isAudioTrack(int number) const override { return m_real.isAudioTrack(number); }
    bool read(int lba, uint8_t *out) override
    {
        if (lba == m_slowLba && !m_slowOpen) {
            ++m_events->slowReadsStarted;
            QThread::msleep(ulong(m_slowMs));
            ++m_events->slowReadsEnded;
            return false;
        }
        return m_real.read(lba, out);
    }

private:
    std::shared_ptr<Events> m_events;
    ParanoiaSectorSource m_real;
    int m_slowLba, m_slowMs;
    bool m_slowOpen;
};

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
    // As the window's reset: the sound-mode buttons are enabled, but their
    // CD labels and the crossfeed lock are not undone here.
    void resetDisplay() override
    {
        ++resets;
        playlist.clear();
        title.clear();
        sub.clear();
        status.clear();
        slider = 0;
        time = QStringLiteral("0:00 / 0:00");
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

    // playCd, waiting for the disc's TOC read on the pool.
    bool enter(const QString &drive)
    {
        m_mode->playCd(drive);
        return QTest::qWaitFor([this] { return m_mode->isActive(); }, 10000);
    }

    // A CD mode over `factory`'s sources (the default output: the capture).
    void useSources(CdAudioPlayer::SourceFactory factory)
    {
        delete m_mode;
        m_mode = new CdMode(&m_view, std::make_unique<CdMci>(std::make_unique<CdAudioPlayer>(nullptr, std::move(factory))));
        m_mode->setTimings(fast());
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
        // Lookups still running end against this test's server; a reader
        // left in a slow read ends with it.
        QThreadPool::globalInstance()->waitForDone();
        QTRY_COMPARE_WITH_TIMEOUT(CdAudioPlayer::readersRunning(), 0, 20000);
        delete m_mode;
        m_mode = nullptr;
        PcmDeviceFactory::setOverride({});
        delete m_web;
        delete m_home;
    }

    void enteringShowsTheDisc()
    {
        QVERIFY(enter(m_img.cuePath));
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
        QTRY_COMPARE_WITH_TIMEOUT(log.containing(QStringLiteral("[playCd] drive open failed")).size(), 1, 10000);
        QVERIFY(!m_mode->isActive());
        QCOMPARE(m_view.stops, 0);
    }

    // Play runs the whole disc: each track exactly, one after the other, then
    // the end of the disc.
    void playsTheDiscToTheEnd()
    {
        QVERIFY(enter(m_img.cuePath));
        LogCapture log;
        m_mode->play();
        QTRY_COMPARE_WITH_TIMEOUT(m_view.title, QStringLiteral("Track 01"), 10000);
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
        QVERIFY(enter(m_img.cuePath));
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
        QVERIFY(enter(m_img.cuePath));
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
        QVERIFY(enter(m_img.cuePath));
        m_mode->setTimings([] { auto t = fast(); t.openToPlay = 300; return t; }());
        m_mode->playCdTrack(2);
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isDeviceOpen(), 10000);
        m_mode->stop();
        QVERIFY(!m_mode->isDeviceOpen());
        QTest::qWait(500);
        QVERIFY(!m_mode->isPlaying());
        QCOMPARE(m_store->openCount(), 0);
    }

    // Two tracks chosen within the wait: the later one plays.
    void laterChoiceWins()
    {
        QVERIFY(enter(m_img.cuePath));
        m_mode->playCdTrack(0);
        m_mode->playCdTrack(2);
        QTRY_COMPARE_WITH_TIMEOUT(m_view.status, QStringLiteral(">> CD 再生完了"), 20000);
        QCOMPARE(m_store->segments().size(), 1);
        QVERIFY(playedExactly(segmentWithSound(0), cdPcmAs32(m_img.trackPcm(2))));
    }

    void metadataApplied()
    {
        QVERIFY(enter(m_img.cuePath));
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
        QTRY_COMPARE_WITH_TIMEOUT(m_view.title, QStringLiteral("One"), 10000);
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
        // The sound modes are given back as when CD mode is left by hand.
        QVERIFY(!m_view.locked);
    }
    // Stop, next, seek and quit while a scratched sector is being read: each
    // returns at once, and the reader ends by itself when the read returns.
    void actionsDuringASlowRead_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("next") << QStringLiteral("next");
        QTest::newRow("seek") << QStringLiteral("seek");
        QTest::newRow("quit") << QStringLiteral("quit");
    }

    void actionsDuringASlowRead()
    {
        QFETCH(QString, action);
        auto events = std::make_shared<SlowSource::Events>();
        useSources([events] { return std::make_unique<SlowSource>(events, 40, 5000); });
        QVERIFY(enter(m_img.cuePath));
        m_mode->playCdTrack(0);
        QTRY_COMPARE_WITH_TIMEOUT(events->slowReadsStarted.load(), 1, 20000);
        QVERIFY(m_mode->isPlaying());

        // How long the GUI thread is held by the action (the machine's own
        // pauses taken out, see GuiStallProbe).
        GuiStallProbe probe;
        probe.start();
        QTest::qWait(20);
        if (action == QLatin1String("stop")) {
            m_mode->stop();
        } else if (action == QLatin1String("next")) {
            m_mode->skip();
        } else if (action == QLatin1String("seek")) {
            m_mode->seek(900);
        } else {
            delete m_mode; // the window's quit deletes CD mode with its player
            m_mode = nullptr;
        }
        QTest::qWait(20);
        probe.stop();
        qDebug("measured: %s during a 5 s read held the GUI thread %.1f ms (wall clock: %.1f ms)",
               qPrintable(action), probe.worstMs(), probe.wallWorstMs());
        QVERIFY2(probe.worstMs() < 100, QByteArray::number(probe.worstMs()));
        QCOMPARE(events->slowReadsEnded.load(), 0);
        QVERIFY(CdAudioPlayer::readersRunning() >= 1);
        // The reader goes when its read returns; the disc it held with it.
        QTRY_COMPARE_WITH_TIMEOUT(events->slowReadsEnded.load(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(CdAudioPlayer::readersRunning(), 0, 20000);
        if (action != QLatin1String("next") && action != QLatin1String("seek"))
            QTRY_VERIFY_WITH_TIMEOUT(events->destroyed.load() >= 1, 20000);
        if (!m_mode)
            m_mode = new CdMode(&m_view);
    }

    // The device's "open" (the drive's TOC and paranoia set-up) happens on the
    // pool: a drive that takes 3 s to open never holds the GUI thread.
    void slowDriveOpenDoesNotBlock()
    {
        auto events = std::make_shared<SlowSource::Events>();
        useSources([events] { return std::make_unique<SlowSource>(events, -1, 3000, true); });
        QVERIFY(enter(m_img.cuePath));
        GuiStallProbe probe;
        probe.start();
        m_mode->playCdTrack(1);
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isPlaying(), 20000);
        probe.stop();
        qDebug("measured: longest GUI stall while the drive opened in 3 s: %.1f ms (wall clock: %.1f ms)",
               probe.worstMs(), probe.wallWorstMs());
        QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()));
        QCOMPARE(m_view.title, QStringLiteral("Track 02"));
        // Stop while the next opening is under way: nothing plays after it.
        m_mode->playCdTrack(2);
        m_mode->stop();
        QTest::qWait(3500);
        QVERIFY(!m_mode->isDeviceOpen());
        QVERIFY(!m_mode->isPlaying());
    }

    // A [cd] device= image whose parse takes 3 s (as the search for a disc
    // and the TOC read of CD mode): the GUI thread never waits for it.
    void slowImageParseDoesNotBlock()
    {
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"),
                          m_home->readFile(QStringLiteral("OndevaPlayer.ini")) + "[cd]\ndevice=" + m_img.cuePath.toUtf8() + "\n");
        CdMode::DriveAccess slow = CdMode::systemDrives();
        const auto readToc = slow.readToc;
        const auto find = slow.findAudioCd;
        slow.readToc = [readToc](const QString &drive) {
            QThread::msleep(3000);
            return readToc(drive);
        };
        slow.findAudioCd = [find](const QString &preferred) {
            QThread::msleep(3000);
            return find(preferred);
        };
        m_mode->setDriveAccess(slow);
        GuiStallProbe probe;
        probe.start();
        m_mode->startDeviceMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isActive(), 30000);
        probe.stop();
        qDebug("measured: longest GUI stall while a 3 s image was found and read twice: %.1f ms (wall clock: "
               "%.1f ms)", probe.worstMs(), probe.wallWorstMs());
        QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()));
        QCOMPARE(m_mode->trackCount(), 3);
        // A folder chosen while a disc is still being read wins.
        probe.start();
        m_mode->playCd(m_img.cuePath);
        m_mode->exitCdMode();
        QTest::qWait(3500);
        probe.stop();
        QVERIFY(!m_mode->isActive());
        QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()) + " ms, wall "
                                           + QByteArray::number(probe.wallWorstMs()) + " ms");
    }

    // The output device goes away mid-track: CD playback stops and says so,
    // instead of a writer waiting for ever under a "playing" window.
    void outputDeviceLost()
    {
        QVERIFY(enter(m_img.cuePath));
        m_mode->playCdTrack(0);
        QTRY_VERIFY_WITH_TIMEOUT(segmentWithSound(0).count('\0') < segmentWithSound(0).size(), 20000);
        LogCapture log;
        m_store->breakDevice(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_view.status, QStringLiteral("オーディオ出力が失われました"), 20000);
        QVERIFY(!m_mode->isPlaying());
        QVERIFY(!m_mode->isDeviceOpen());
        QVERIFY(m_mode->isActive());
        QCOMPARE(m_view.titleSuffix, QStringLiteral("CD"));
        QCOMPARE(log.containing(QStringLiteral("[MCI] 出力デバイスが失われました → 停止:")).size(), 1);
        // Nothing moves on to the next track by itself.
        QTest::qWait(500);
        QCOMPARE(m_mode->index(), 0);
        QVERIFY(!m_mode->isDeviceOpen());
    }

    // Two drives: the second's disc coming and going neither stops nor
    // restarts the disc that plays; the first's removal ends CD mode.
    void otherDrivesEventsLeaveTheDiscAlone()
    {
        const QString other = m_home->path() + QStringLiteral("/second");
        QDir().mkpath(other);
        const QString otherCue = other + QStringLiteral("/disc.cue");
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"),
                          m_home->readFile(QStringLiteral("OndevaPlayer.ini")) + "[cd]\ndevice=" + m_img.cuePath.toUtf8()
                              + ";" + otherCue.toUtf8() + "\n");
        m_mode->startDeviceMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isActive(), 10000);
        QCOMPARE(m_view.resets, 1);
        m_mode->play();
        QTRY_VERIFY_WITH_TIMEOUT(m_mode->isPlaying(), 10000);

        LogCapture log;
        QVERIFY(!writeCdImage(other, {30}).cuePath.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!log.containing(QStringLiteral("[CD] Device arrival on another drive")).isEmpty(), 10000);
        QVERIFY(QFile::remove(otherCue));
        QTRY_VERIFY_WITH_TIMEOUT(!log.containing(QStringLiteral("[CD] Device removed on another drive")).isEmpty(), 10000);
        QTest::qWait(200); // past the arrival's wait: nothing was scanned
        // Still the same disc in CD mode, never reset to idle.
        QVERIFY(m_mode->isActive());
        QCOMPARE(m_view.resets, 1);
        QVERIFY(m_mode->isPlaying());
        QVERIFY(CdDiscovery::sameDrive(m_mode->drive(), m_img.cuePath));

        QVERIFY(QFile::remove(m_img.cuePath));
        QTRY_VERIFY_WITH_TIMEOUT(!m_mode->isActive(), 10000);
        QCOMPARE(log.containing(QStringLiteral("[CD] Device removed")).size(), 2);
    }

    // A disc inserted into the drive in use that cannot be read: CD mode ends
    // and the sound modes are given back.
    void unreadableDiscInserted()
    {
        QVERIFY(enter(m_img.cuePath));
        QVERIFY(m_view.locked);
        CdMode::DriveAccess unreadable;
        const QString drive = m_img.cuePath;
        unreadable.findAudioCd = [drive](const QString &) { return drive; };
        unreadable.readToc = [](const QString &) { return std::optional<DiscInfo>(); };
        m_mode->setDriveAccess(unreadable);
        LogCapture log;
        m_mode->onDeviceArrival(m_img.cuePath);
        QTRY_COMPARE_WITH_TIMEOUT(log.containing(QStringLiteral("[playCd] drive open failed")).size(), 1, 10000);
        QVERIFY(!m_mode->isActive());
        QVERIFY(!m_view.locked);
        QCOMPARE(m_view.resets, 1);
    }
};

QTEST_GUILESS_MAIN(TestCdMode)
#include "tst_cdmode.moc"
