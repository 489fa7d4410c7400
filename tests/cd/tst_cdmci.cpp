/*
 * Drives CdMci with MCI command strings against small disc images and compares the captured output
 * with the image's own PCM. Before each test a temporary home with a three-track image is made and
 * a capturing device is put in place of the real output through a factory override, which is taken
 * away again afterwards. A typical test opens the image under the alias cd, sets the time format,
 * plays, polls the mode until it leaves "playing", and only then looks at the last captured
 * segment. Failing sectors are simulated by a source that sits in front of the real one and is
 * handed to the player.
 */
#include "cd/CdAudioPlayer.h"
#include "cd/CdMci.h"
#include "cd/ParanoiaSectorSource.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include "CdFixtures.h"
#include "LogCapture.h"
#include "TempHome.h"

#include <QSet>
#include <QtTest>

namespace {

// Reads the image through paranoia but fails chosen frames: some always, some
// only on their first attempts.
class FlakySource final : public ICdSectorSource {
public:
    // dead lists the frames that fail on each read; failuresBeforeSuccess maps a frame to how many
    // reads fail before one gets through. With {50, 2} the first two reads of LBA 50 fail and the
    // third reaches the image.
    FlakySource(QSet<int> dead, QHash<int, int> failuresBeforeSuccess)
        : m_dead(std::move(dead)), m_flaky(std::move(failuresBeforeSuccess)) {}
    bool open(const QString &drive) override { return m_real.open(drive); }
    void close() override { m_real.close(); }
    DiscInfo disc() const override { return m_real.disc(); }
    bool isAudioTrack(int number) const override { return m_real.isAudioTrack(number); }
    bool read(int lba, uint8_t *out) override
    {
        // Counted before the outcome is known, so failed reads are included and a test can compare
        // the total with the player's retry limit.
        ++attempts[lba];
        if (m_dead.contains(lba))
            return false;
        // value() gives 0 for a frame that is not listed and adds no entry, so the decrement below
        // only touches keys that exist.
        if (m_flaky.value(lba) > 0) {
            --m_flaky[lba];
            return false;
        }
        return m_real.read(lba, out);
    }
    // Public because the test reads it through a raw pointer after the player has taken over the
    // source.
    QHash<int, int> attempts;

private:
    ParanoiaSectorSource m_real;
    QSet<int> m_dead;
    QHash<int, int> m_flaky;
};

} // namespace

class TestCdMci : public QObject {
    Q_OBJECT

    std::shared_ptr<CaptureStore> m_store;
    // Made in init() and deleted in cleanup(), so each test function and each data row gets its
    // own directory and image.
    TempHome *m_home = nullptr;
    CdImage m_img;

    // Folds success and failure into one string, so a single comparison covers both: "2133" for a
    // reply, "error N" for a failing command. The alias cd is built in, so a test must open its
    // image under that name.
    QString status(CdMci &mci, const QString &what)
    {
        QString reply;
        const int e = mci.send(QStringLiteral("status cd ") + what, &reply);
        return e == 0 ? reply.trimmed() : QStringLiteral("error %1").arg(e);
    }

    // Waits for the end of the play as the end-of-track poll does.
    bool waitStopped(CdMci &mci, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // Any mode but "playing" ends the wait, also "paused", "not ready" or an "error N"
            // string. A test that cares how the play ended has to check the mode itself
            // afterwards.
            if (status(mci, QStringLiteral("mode")) != QLatin1String("playing"))
                return true;
            // qWait() keeps the event loop running between polls; a plain sleep would hold back
            // timers and queued calls in this thread.
            QTest::qWait(20);
        }
        return false;
    }

    // Long periods keep the output's ring deep enough that a busy machine does
    // not starve it (which would put silence into the capture).
    void useCapture(double speedUp)
    {
        // A new store for each setup, so lastSegment() cannot return bytes from an earlier one.
        // The factory function holds its own shared pointer and keeps the store alive for the
        // devices it makes.
        m_store = std::make_shared<CaptureStore>();
        auto store = m_store;
        // The period grows with the speed, 40 at speed 1 and 160 at speed 4, so a faster device
        // does not shrink the real time there is to refill it.
        PcmDeviceFactory::setOverride([store, speedUp] {
            return std::make_unique<CapturePcmDevice>(store, speedUp, 40.0 * speedUp);
        });
    }

private slots:
    void init()
    {
        m_home = new TempHome;
        // Track 1: 2 s 10 frames, track 2: 1 s, track 3: 40 frames.
        m_img = writeCdImage(m_home->path(), {160, 75, 40});
        // An empty cue path means the image was not written. A failed check in init() makes Qt
        // Test skip the test function instead of running it without a disc.
        QVERIFY(!m_img.cuePath.isEmpty());
        // Speed 4 is the default to keep the plays short; tests that must act in the middle of a
        // play call useCapture() again with a lower speed.
        useCapture(4);
    }

    void cleanup()
    {
        // The override is global to the process; an empty function removes it, so no later device
        // is tied to this test's store.
        PcmDeviceFactory::setOverride({});
        delete m_home;
        m_home = nullptr;
    }

    void playsOneTrackBitPerfect_data()
    {
        QTest::addColumn<int>("track");
        QTest::newRow("first") << 1;
        QTest::newRow("middle") << 2;
        QTest::newRow("last") << 3;
    }

    void playsOneTrackBitPerfect()
    {
        QFETCH(int, track);
        CdMci mci;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        QCOMPARE(mci.send(QStringLiteral("set cd time format tmsf")), 0);
        // In tmsf the position reads track:minute:second:frame, so track 2 becomes "02:00:00:00".
        // No end is given, which makes the end of that track the end of the play.
        QCOMPARE(mci.send(QStringLiteral("play cd from %1:00:00:00").arg(track, 2, 10, QLatin1Char('0'))), 0);
        QVERIFY(waitStopped(mci));
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("stopped"));
        // Read only after the play has stopped, when the segment is complete. Tracks count from 1
        // in commands but trackPcm() counts from 0, hence track - 1 below.
        const auto seg = m_store->lastSegment();
        QCOMPARE(seg.format, (OutputFormat{44100, 2, 2}));
        // Exactly this track: nothing of the next one, nothing missing.
        QVERIFY(playedExactly(seg.bytes, cdPcmAs32(m_img.trackPcm(track - 1))));
        QCOMPARE(mci.send(QStringLiteral("close cd")), 0);
    }

    // An image path with spaces and capitals opens as it is.
    void imagePathWithSpaces()
    {
        const CdImage img = writeCdImage(m_home->path() + QStringLiteral("/My CDs"), {30}, 1, QStringLiteral("Live Disc"));
        QVERIFY(!img.cuePath.isEmpty());
        CdMci mci;
        // The path is sent without quotes, so the parser has to take everything between the verb
        // and "type" as the device. Splitting at each space or lowering the case of the whole
        // command would lose the file.
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(img.cuePath)), 0);
        QCOMPARE(status(mci, QStringLiteral("number of tracks")), QStringLiteral("1"));
    }

    // A data track (an enhanced CD's last session) holds no sound: it is listed,
    // but playing it fails instead of sounding its bytes.
    void dataTrackDoesNotPlay()
    {
        QFile cue(m_img.cuePath);
        QVERIFY(cue.open(QIODevice::ReadOnly));
        QByteArray sheet = cue.readAll();
        cue.close();
        // Only the track's type changes. MODE1/2352 keeps the sector size of audio, so the track
        // boundaries stay where they were and track 2 still has its original bytes.
        sheet.replace("TRACK 03 AUDIO", "TRACK 03 MODE1/2352");
        QVERIFY(cue.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cue.write(sheet);
        cue.close();
        CdMci mci;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        QCOMPARE(mci.send(QStringLiteral("set cd time format tmsf")), 0);
        QCOMPARE(status(mci, QStringLiteral("number of tracks")), QStringLiteral("3"));
        QCOMPARE(mci.send(QStringLiteral("play cd from 03:00:00:00")), CdMci::kErrHardware);
        // The refused play must leave the device usable: the next command on the same open disc
        // plays track 2 as usual.
        QCOMPARE(mci.send(QStringLiteral("play cd from 02:00:00:00")), 0);
        QVERIFY(waitStopped(mci));
        QVERIFY(playedExactly(m_store->lastSegment().bytes, cdPcmAs32(m_img.trackPcm(1))));
    }

    void statusReplies()
    {
        CdMci mci;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        QCOMPARE(mci.send(QStringLiteral("set cd time format milliseconds")), 0);
        QCOMPARE(status(mci, QStringLiteral("number of tracks")), QStringLiteral("3"));
        // 75 frames make a second and fractions are cut off: 160 frames * 1000 / 75 = 2133.3,
        // reported as 2133.
        QCOMPARE(status(mci, QStringLiteral("length track 1")), QStringLiteral("2133"));
        QCOMPARE(status(mci, QStringLiteral("length track 2")), QStringLiteral("1000"));
        // Positions are absolute disc times, which start 150 frames (2 s) before LBA 0. Track 1
        // therefore begins at 2000 ms, and track 2 at (160 + 150) * 1000 / 75 = 4133 ms.
        QCOMPARE(status(mci, QStringLiteral("position track 1")), QStringLiteral("2000"));
        QCOMPARE(status(mci, QStringLiteral("position track 2")), QStringLiteral("4133"));
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("stopped"));
        QCOMPARE(status(mci, QStringLiteral("length track 4")), QStringLiteral("error %1").arg(CdMci::kErrOutOfRange));
        QCOMPARE(mci.send(QStringLiteral("set cd time format tmsf")), 0);
        // In tmsf a position is relative to its track, so a track's start is all zeros after the
        // number. A length has no track field: 160 frames are 2 s and 10 frames, "00:02:10".
        QCOMPARE(status(mci, QStringLiteral("position track 3")), QStringLiteral("03:00:00:00"));
        QCOMPARE(status(mci, QStringLiteral("length track 1")), QStringLiteral("00:02:10"));
    }

    void playFromMilliseconds()
    {
        CdMci mci;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        QCOMPARE(mci.send(QStringLiteral("set cd time format milliseconds")), 0);
        // 1 s into track 1 (absolute 3000 ms = LBA 75): plays to the end of track 1 only.
        QCOMPARE(mci.send(QStringLiteral("play cd from 3000")), 0);
        QVERIFY(waitStopped(mci));
        // 3000 ms are 225 frames, less the 150 before LBA 0 gives 75. The expected sound is track
        // 1 without its first 75 sectors of 2352 bytes.
        const QByteArray expected = cdPcmAs32(m_img.trackPcm(0).mid(75 * 2352));
        QVERIFY(playedExactly(m_store->lastSegment().bytes, expected));
        const int pos = status(mci, QStringLiteral("position")).toInt();
        // The range is track 1 in absolute milliseconds, 2000 to 4133.3, with the end rounded up.
        // An "error N" reply turns into 0 and fails the lower bound.
        QVERIFY2(pos >= 2000 && pos <= 2000 + 2134, qPrintable(QString::number(pos)));
    }

    void pauseAndResumeLoseNothing()
    {
        // At speed 2 the 2.13 s track takes about one second of real time, which leaves room to
        // pause before it ends.
        useCapture(2);
        CdMci mci;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        QCOMPARE(mci.send(QStringLiteral("set cd time format tmsf")), 0);
        QCOMPARE(mci.send(QStringLiteral("play cd from 01:00:00:00")), 0);
        // Some of the track has sounded before the pause.
        QCOMPARE(mci.send(QStringLiteral("set cd time format milliseconds")), 0);
        // The switch to milliseconds above is needed here, since a tmsf reply does not convert to
        // an integer. 2300 means 300 ms of track 1 have sounded.
        QTRY_VERIFY_WITH_TIMEOUT(status(mci, QStringLiteral("position")).toInt() > 2300, 10000);
        QCOMPARE(mci.send(QStringLiteral("pause cd")), 0);
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("paused"));
        const qsizetype heard = m_store->lastSegment().bytes.size();
        QTest::qWait(200);
        // At speed 2 an output still running would have added about 400 ms of sound during the
        // wait, so an unchanged size shows that it really stands still.
        QCOMPARE(m_store->lastSegment().bytes.size(), heard);
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("paused"));
        QCOMPARE(mci.send(QStringLiteral("resume cd")), 0);
        QVERIFY(waitStopped(mci));
        // Comparing the last segment with the whole track requires that resuming goes on in the
        // same segment, with nothing dropped or repeated at the pause.
        QVERIFY(playedExactly(m_store->lastSegment().bytes, cdPcmAs32(m_img.trackPcm(0))));
    }

    void stopEndsAtOnce()
    {
        // In real time the track lasts over two seconds, so it is still playing when the mode is
        // asked right after the play command.
        useCapture(1);
        CdMci mci;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        // No time format has been set, so this also relies on milliseconds being the default; 2000
        // is the very start of track 1.
        QCOMPARE(mci.send(QStringLiteral("play cd from 2000")), 0);
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("playing"));
        QCOMPARE(mci.send(QStringLiteral("stop cd")), 0);
        // Asked without polling: stop must have taken effect by the time the command returns.
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("stopped"));
        QCOMPARE(mci.send(QStringLiteral("close cd")), 0);
        QCOMPARE(mci.send(QStringLiteral("status cd mode")), CdMci::kErrInvalidDeviceName);
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("lastError");
        // Qt Test calls a data function before init(), so the image path is not known yet. The %1
        // stays in the row and errors() fills it in.
        const QString open = QStringLiteral("open %1 type cdaudio alias cd");
        QTest::newRow("no such drive") << QStringList{QStringLiteral("open /dev/no-cd type cdaudio alias cd")}
                                       << CdMci::kErrDeviceNotReady;
        QTest::newRow("not open") << QStringList{QStringLiteral("play cd from 01:00:00:00")} << CdMci::kErrInvalidDeviceName;
        QTest::newRow("open twice") << QStringList{open, open} << CdMci::kErrDeviceOpen;
        QTest::newRow("track beyond the disc")
            << QStringList{open, QStringLiteral("set cd time format tmsf"), QStringLiteral("play cd from 04:00:00:00")}
            << CdMci::kErrOutOfRange;
        // The disc ends at 275 + 150 = 425 frames, about 5667 ms, so this lies far behind it.
        QTest::newRow("ms beyond the disc") << QStringList{open, QStringLiteral("play cd from 999999")} << CdMci::kErrOutOfRange;
        QTest::newRow("garbage position") << QStringList{open, QStringLiteral("play cd from x1")} << CdMci::kErrBadTimeFormat;
        QTest::newRow("unknown verb") << QStringList{open, QStringLiteral("eject cd")} << CdMci::kErrUnrecognizedCommand;
        QTest::newRow("other alias") << QStringList{open, QStringLiteral("status dvd mode")} << CdMci::kErrInvalidDeviceName;
        QTest::newRow("empty") << QStringList{QString()} << CdMci::kErrUnrecognizedCommand;
        QTest::newRow("open without a drive") << QStringList{QStringLiteral("open  type cdaudio alias cd")}
                                              << CdMci::kErrUnrecognizedCommand;
        QTest::newRow("open another type") << QStringList{QStringLiteral("open x type waveaudio alias cd")}
                                           << CdMci::kErrUnrecognizedCommand;
    }

    void errors()
    {
        QFETCH(QStringList, commands);
        QFETCH(int, lastError);
        CdMci mci;
        int e = 0;
        // Each result overwrites the one before, so a row is judged by its last command alone; the
        // earlier ones only set the scene.
        for (const QString &c : commands)
            e = mci.send(c.contains(QLatin1String("%1")) ? c.arg(m_img.cuePath) : c);
        QCOMPARE(e, lastError);
        QVERIFY(!CdMci::errorString(e).isEmpty());
    }

    // A frame that keeps failing is tried a bounded number of times and played
    // as silence; one that fails only at first is read again and played as is.
    void unreadableFramesBecomeSilence()
    {
        // LBA 51 fails one time less than the limit, so its last permitted attempt succeeds. The
        // raw pointer is for reading the counters and stays valid while mci owns the player.
        auto *flaky = new FlakySource({20, 21, 100}, {{50, 2}, {51, CdAudioPlayer::kReadAttempts - 1}});
        std::unique_ptr<ICdSectorSource> once(flaky);
        // The factory can hand the source over only once, as it moves out of the captured pointer;
        // a second call would return null. once is declared before mci and so outlives it.
        auto player = std::make_unique<CdAudioPlayer>(nullptr, [&once] { return std::move(once); });
        CdMci mci(std::move(player));
        LogCapture log;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        QCOMPARE(mci.send(QStringLiteral("set cd time format tmsf")), 0);
        QCOMPARE(mci.send(QStringLiteral("play cd from 01:00:00:00")), 0);
        QVERIFY(waitStopped(mci));
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("stopped"));

        QByteArray expected = m_img.trackPcm(0);
        // Track 1 starts at LBA 0, so a frame's LBA is also its index in the track's PCM: LBA 20
        // begins at byte 47040.
        for (int lba : {20, 21, 100})
            expected.replace(lba * 2352, 2352, QByteArray(2352, '\0'));
        QVERIFY(playedExactly(m_store->lastSegment().bytes, cdPcmAs32(expected)));
        QCOMPARE(mci.player()->silencedFrames(), 3);
        QCOMPARE(flaky->attempts.value(20), CdAudioPlayer::kReadAttempts);
        // Two failures and the read that succeeded. The dead LBA 20 uses up the full limit
        // instead, and is not tried again after that.
        QCOMPARE(flaky->attempts.value(50), 3);
        QCOMPARE(log.containing(QStringLiteral("played as silence")).size(), 3);
    }

    // A disc that cannot be read at all ends the play: never a hang.
    void unreadableDiscEndsThePlay()
    {
        QSet<int> all;
        for (int i = 0; i < 160; ++i)
            all.insert(i);
        std::unique_ptr<ICdSectorSource> once(new FlakySource(all, {}));
        CdMci mci(std::make_unique<CdAudioPlayer>(nullptr, [&once] { return std::move(once); }));
        LogCapture log;
        QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
        QCOMPARE(mci.send(QStringLiteral("play cd from 2000")), 0);
        QVERIFY(waitStopped(mci));
        // A play given up on ends in "not ready" rather than "stopped", which tells a caller it
        // did not reach its end. waitStopped() accepts both.
        QCOMPARE(status(mci, QStringLiteral("mode")), QStringLiteral("not ready"));
        QCOMPARE(log.containing(QStringLiteral("[CD] disc unreadable")).size(), 1);
    }

    // The real output with its device from the settings file: the wavfile:
    // device captures exactly the track, in a 32-bit container at 44100 Hz.
    void wavFileCapture()
    {
        // Drops the capturing device from init(), so the factory goes by the settings file. That
        // file has to be written before the play opens its output.
        PcmDeviceFactory::setOverride({});
        const QString wav = m_home->path() + QStringLiteral("/cd.wav");
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"), "[output]\ndevice=wavfile:" + wav.toUtf8() + "\n");
        {
            // The inner scope ends the CdMci before the file is read, so the header and data are
            // looked at only after the writer is done.
            CdMci mci;
            QCOMPARE(mci.send(QStringLiteral("open %1 type cdaudio alias cd").arg(m_img.cuePath)), 0);
            QCOMPARE(mci.send(QStringLiteral("set cd time format tmsf")), 0);
            QCOMPARE(mci.send(QStringLiteral("play cd from 03:00:00:00")), 0);
            QVERIFY(waitStopped(mci));
            QCOMPARE(mci.send(QStringLiteral("close cd")), 0);
        }
        const QByteArray file = m_home->readFile(wav);
        // A plain PCM WAV header takes 44 bytes, so more than that means there is sound. In it the
        // sample rate is at offset 24 and the bits per sample at offset 34, both little-endian.
        QVERIFY(file.size() > 44);
        QCOMPARE(qFromLittleEndian<quint32>(file.constData() + 24), 44100u);
        QCOMPARE(qFromLittleEndian<quint16>(file.constData() + 34), quint16(32));
        QVERIFY(playedExactly(wavData(file), cdPcmAs32(m_img.trackPcm(2))));
    }
};

QTEST_GUILESS_MAIN(TestCdMci)
#include "tst_cdmci.moc"
