/*
 * Checks the CD layer against disc images that writeCdImage puts into a temporary home, so these
 * cases need no physical disc. A sheet path goes through CdDrive::open and readToc, and the
 * resulting track table is compared with the frame counts the image was written from. The
 * discovery tests work one step earlier: they check which paths count as drives and which one is
 * picked from the settings file. The _data slots feed rows to the test of the same name, which
 * runs once per row.
 */
#include "cd/CdDiscovery.h"
#include "cd/CdDrive.h"

#include "CdFixtures.h"
#include "LogCapture.h"
#include "TempHome.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

class TestCdDrive : public QObject {
    Q_OBJECT

private slots:
    // Images whose tracks are shorter than a pregap make libcdio warn while
    // it parses them. Several opened at once on worker threads (the CD mode
    // reads images off the GUI thread) must not crash its logger, which
    // asserts when two messages cross.
    void concurrentOpensAreSafe()
    {
        TempHome home;
        QStringList sheets;
        for (int i = 0; i < 4; ++i) {
            const CdImage img = writeCdImage(home.path() + QStringLiteral("/d%1").arg(i), {80, 90, 70, 60});
            QVERIFY(!img.cuePath.isEmpty());
            sheets << img.cuePath;
        }
        LogCapture log;
        std::atomic<int> opened{0};
        std::vector<std::thread> threads;
        // Each thread gets its own copy of a path and its own image; only the atomic counter is
        // shared. Workers count successes rather than use QVERIFY, which on failure would merely
        // return from the lambda.
        for (const QString &sheet : std::as_const(sheets))
            threads.emplace_back([&opened, sheet] {
                for (int k = 0; k < 40; ++k) {
                    CdDrive drive;
                    if (drive.open(sheet) && drive.readToc().tracks.size() == 4)
                        ++opened;
                }
            });
        // Joining comes before the checks because a failed QCOMPARE returns at once, and
        // destroying a joinable std::thread terminates the program.
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(opened.load(), 4 * 40);
        // Proves that the warnings were really logged, without which the run would not have
        // exercised the logger.
        QVERIFY(!log.containing(QStringLiteral("fewer than pregap")).isEmpty());
    }

    void tocOfAnImage_data()
    {
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<int>("firstTrack");
        // Lengths are in frames, 75 to the second: 75 * 7 + 3 = 528 frames must report 7 seconds,
        // the 3 left over being dropped.
        QTest::newRow("one track") << QList<int>{75 * 7 + 3} << 1;
        QTest::newRow("three tracks") << QList<int>{75 * 4 + 10, 75 * 2, 75 * 3 + 74} << 1;
        QTest::newRow("first track 4") << QList<int>{75 * 2, 75 * 2 + 1} << 4;
        QTest::newRow("twelve tracks") << QList<int>(12, 80) << 1;
    }

    void tocOfAnImage()
    {
        QFETCH(QList<int>, frames);
        QFETCH(int, firstTrack);
        TempHome home;
        const CdImage img = writeCdImage(home.path(), frames, firstTrack);
        QVERIFY(!img.cuePath.isEmpty());

        CdDrive drive;
        QVERIFY(drive.open(img.cuePath));
        QCOMPARE(drive.drive(), img.cuePath);
        const DiscInfo disc = drive.readToc();
        QCOMPARE(disc.tracks.size(), frames.size());
        QCOMPARE(disc.leadOut, img.leadOut);
        for (int i = 0; i < frames.size(); ++i) {
            const CdTrack &t = disc.tracks.at(i);
            QCOMPARE(t.number, firstTrack + i);
            QVERIFY(t.title.isEmpty());
            QCOMPARE(t.startLba, img.startLba.at(i));
            // endLba is inclusive, hence the - 1: a track of 80 frames starting at 0 ends at 79.
            QCOMPARE(t.endLba, img.startLba.at(i) + frames.at(i) - 1);
            QCOMPARE(t.seconds, frames.at(i) / 75);
        }
        QCOMPARE(disc.tracks.last().endLba, disc.leadOut - 1);
        // Every read asks the drive again.
        QCOMPARE(drive.readToc(), disc);
        drive.close();
        QVERIFY(!drive.isOpen());
        QCOMPARE(drive.readToc(), DiscInfo());
    }

    // The worked example: 00:02:00, 04:10:33, lead-out 09:00:00.
    void recordsFromMsf()
    {
        // An LBA is the MSF time in frames less the 150 of the two-second lead: 4:10:33 is 250 *
        // 75 + 33 - 150 = 18633. The first track thus ends at 18632 and lasts 18633 / 75 = 248
        // whole seconds.
        const DiscInfo disc = DiscInfo::fromStarts(
            1, {DiscInfo::msfToLba(0, 2, 0), DiscInfo::msfToLba(4, 10, 33)}, DiscInfo::msfToLba(9, 0, 0));
        QCOMPARE(disc.tracks.size(), 2);
        QCOMPARE(disc.tracks[0].startLba, 0);
        QCOMPARE(disc.tracks[0].endLba, 18632);
        QCOMPARE(disc.tracks[0].seconds, 248);
        QCOMPARE(disc.tracks[1].startLba, 18633);
        QCOMPARE(disc.tracks[1].endLba, 40349);
        QCOMPARE(disc.tracks[1].seconds, 289);
        QCOMPARE(disc.leadOut, 40350);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::newRow("missing device") << QStringLiteral("/dev/no-such-cd-drive");
        QTest::newRow("missing image") << QStringLiteral("/nonexistent/disc.cue");
        QTest::newRow("empty") << QString();
        QTest::newRow("not a device") << QStringLiteral("/etc/hostname");
    }

    void openFailures()
    {
        QFETCH(QString, drive);
        LogCapture log;
        CdDrive cd;
        QVERIFY(!cd.open(drive));
        QVERIFY(!cd.isOpen());
        // Exactly one message per failed open, so neither silence nor a repeated report passes.
        QCOMPARE(log.containing(QStringLiteral("CdDrive: cannot open")).size(), 1);
        QCOMPARE(cd.readToc(), DiscInfo());
    }

    void garbageCueSheet()
    {
        TempHome home;
        const QString cue = home.writeFile(QStringLiteral("bad.cue"), "FILE \"x.bin\" BINARY\n  TRACK zz AUDIO\n\xff\xfe");
        CdDrive cd;
        // Refusing the sheet and opening it with no tracks are both accepted; inventing a track is
        // not.
        if (cd.open(cue))
            QVERIFY(cd.readToc().tracks.isEmpty());
    }

    void discoveryFindsAConfiguredImage()
    {
        TempHome home;
        // No settings are written yet, but the machine may have a real drive, so this only
        // requires that a disc found implies a candidate drive.
        QVERIFY(CdDiscovery::findAudioCd().isEmpty() || !CdDiscovery::candidateDrives().isEmpty());
        const CdImage img = writeCdImage(home.path(), {150, 150});
        home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                       "[settings]\nlast_folder=/x\n[cd]\ndevice=/nonexistent/a.cue; " + img.cuePath.toUtf8() + "\n");
        // The list is split at the semicolon, the space after it is trimmed, and a missing path is
        // still listed.
        QCOMPARE(CdDiscovery::configuredDevices(), (QStringList{QStringLiteral("/nonexistent/a.cue"), img.cuePath}));
        QVERIFY(CdDiscovery::candidateDrives().endsWith(img.cuePath));
        // The first drive with tracks wins; the missing image before it is passed over.
        QCOMPARE(CdDiscovery::findAudioCd(), img.cuePath);
    }

    void driveForPaths()
    {
        TempHome home;
        const CdImage img = writeCdImage(home.path(), {150});
        QCOMPARE(CdDiscovery::driveFor(img.cuePath), img.cuePath);
        QVERIFY(CdDiscovery::isCdDrive(img.cuePath));
        QVERIFY(!CdDiscovery::isCdDrive(home.path()));
        // The sheet stands for the drive; its data file does not.
        QVERIFY(!CdDiscovery::isCdDrive(img.binPath));
        QVERIFY(!CdDiscovery::isCdDrive(QStringLiteral("/nonexistent")));
        QVERIFY(!CdDiscovery::isCdDrive(QString()));
        QVERIFY(!CdDiscovery::isCdDrive(QStringLiteral("/dev/null")));
    }
};

QTEST_GUILESS_MAIN(TestCdDrive)
#include "tst_cddrive.moc"
