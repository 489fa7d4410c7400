// The window's tag reads off the GUI thread: the real TagLib read of a file
// made by sox, the newest request winning over a slower older one, and no
// answer after the reader is gone.
#include "library/TrackTagsReader.h"
#include "PcmFixtures.h"
#include "TempHome.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

// The first test reads a real file; the other two put in a read of their own with setRead() so
// that its duration, and with it the order of events, is under control.
class TestTrackTagsReader : public QObject {
    Q_OBJECT
private slots:
    void readsTheFile()
    {
        TempHome home;
        const QString path = home.path() + QStringLiteral("/t.flac");
        // sox makes 0.2 s of a 440 Hz sine with no input file, as stereo at 96,000 Hz and 24 bits.
        // The rate and depth are the values expected back from the tags below.
        QCOMPARE(PcmFixtures::run(QStringLiteral("sox"),
                                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("96000"),
                                   QStringLiteral("-b"), QStringLiteral("24"), QStringLiteral("-c"),
                                   QStringLiteral("2"), path, QStringLiteral("synth"), QStringLiteral("0.2"),
                                   QStringLiteral("sine"), QStringLiteral("440")}),
                 0);
        TrackTagsReader reader;
        QSignalSpy read(&reader, &TrackTagsReader::tagsRead);
        reader.request(path);
        QVERIFY(read.isEmpty());  // never on the spot
        // The answer comes through the event loop, which wait() runs for up to 10 s.
        QVERIFY(read.wait(10000));
        QCOMPARE(read.first().at(0).toString(), path);
        const auto tags = read.first().at(1).value<TrackTags>();
        QCOMPARE(tags.sampleRate, 96000);
        QCOMPARE(tags.bitDepth, 24);
        QVERIFY(reader.isIdle());
    }

    void newestRequestWins()
    {
        TrackTagsReader reader;
        // The read of "/old" is still asleep when "/new" is requested. Their different rates show
        // whose tags arrive, so an old result sent under the new path would be noticed too.
        reader.setRead([](const QString &path) {
            TrackTags t;
            if (path == QLatin1String("/old"))
                QThread::msleep(500);
            t.sampleRate = path == QLatin1String("/old") ? 44100 : 96000;
            return t;
        });
        QSignalSpy read(&reader, &TrackTagsReader::tagsRead);
        reader.request(QStringLiteral("/old"));
        reader.request(QStringLiteral("/new"));
        QTRY_VERIFY(reader.isIdle());
        // One signal in all: the overtaken request is not answered, not even late.
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().at(0).toString(), QStringLiteral("/new"));
        QCOMPARE(read.first().at(1).value<TrackTags>().sampleRate, 96000);
    }

    void noAnswerAfterTheReaderIsGone()
    {
        // The read holds its own reference, since it can go on after the reader is destroyed.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        int answers = 0;
        {
            // The reader leaves this scope during the 300 ms of its read.
            TrackTagsReader reader;
            reader.setRead([finished](const QString &) {
                QThread::msleep(300);
                *finished = true;
                return TrackTags{};
            });
            // The receiver is the test object, which outlives the reader, so a count of 0 is not
            // due to a receiver that has gone.
            connect(&reader, &TrackTagsReader::tagsRead, this, [&answers] { ++answers; });
            reader.request(QStringLiteral("/x"));
        }
        QTRY_VERIFY(finished->load());
        // Leaves time for an answer sent after the flag was set.
        QTest::qWait(50);
        QCOMPARE(answers, 0);
    }
};

QTEST_GUILESS_MAIN(TestTrackTagsReader)
#include "tst_tracktagsreader.moc"
