// What a path names, asked off the GUI thread: real folders, files, FIFOs,
// links and names that are not UTF-8; only the newest question is answered,
// and nothing after the probe is gone.
#include "library/PathKindProbe.h"
#include "settings/FileNameCodec.h"
#include "TempHome.h"

#include <QFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using Kind = PathKindProbe::Kind;
// Lets Kind travel in a QVariant, which the test's data column and QFETCH rely on. It has to stand
// at global scope, ahead of those uses.
Q_DECLARE_METATYPE(PathKindProbe::Kind)

class TestPathKindProbe : public QObject {
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;

    // Paths are built as bytes, because a name that is not UTF-8 would not survive a trip through
    // an ordinary QString.
    QByteArray at(const QByteArray &name) const { return QFile::encodeName(m_home->path()) + '/' + name; }

private slots:
    // Creates the file system objects once for the whole run; the tests only look at them.
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        QCOMPARE(::mkdir(at("folder").constData(), 0755), 0);
        // Neither 0xE9 before a blank nor a lone 0x82 or 0xA0 is valid UTF-8.
        QCOMPARE(::mkdir(at("Caf\xe9 \x82\xa0").constData(), 0755), 0);
        m_home->writeFile(QStringLiteral("file.flac"), "x");
        // Opening a FIFO for reading normally blocks until a writer comes, so a probe that opened
        // it would hang here.
        QCOMPARE(::mkfifo(at("fifo").constData(), 0600), 0);
        QCOMPARE(::symlink(at("folder").constData(), at("link").constData()), 0);
        // The target is never created, so following the link finds nothing.
        QCOMPARE(::symlink(at("nowhere").constData(), at("dangling").constData()), 0);
    }

    void kinds_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("folder") << QByteArray("folder") << Kind::Folder;
        QTest::newRow("file") << QByteArray("file.flac") << Kind::File;
        QTest::newRow("missing") << QByteArray("missing") << Kind::None;
        QTest::newRow("a FIFO is neither, and is not opened") << QByteArray("fifo") << Kind::None;
        QTest::newRow("a link to a folder") << QByteArray("link") << Kind::Folder;
        QTest::newRow("a dangling link") << QByteArray("dangling") << Kind::None;
        QTest::newRow("bytes that are not UTF-8") << QByteArray("Caf\xe9 \x82\xa0") << Kind::Folder;
    }
    void kinds()
    {
        QFETCH(QByteArray, name);
        QFETCH(Kind, kind);
        PathKindProbe probe;
        std::optional<Kind> answer;
        // The bytes go through FileNameCodec so that the probe can get back to the exact name on
        // disk.
        probe.ask(FileNameCodec::decode(at(name)), [&answer](Kind k) { answer = k; });
        QVERIFY(!answer);  // never answered on the spot
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, kind);
        QVERIFY(probe.isIdle());
    }

    void emptyPathIsNothing()
    {
        QCOMPARE(PathKindProbe::kindOf(QString()), Kind::None);
    }

    void newestQuestionWins()
    {
        PathKindProbe probe;
        // Replaces the look at the file system. The 500 ms for "/slow" make sure that the second
        // question is asked while the first is still being checked.
        probe.setCheck([](const QString &path) {
            if (path.endsWith(QLatin1String("slow")))
                QThread::msleep(500);
            return Kind::Folder;
        });
        QStringList answered;
        probe.ask(QStringLiteral("/slow"), [&answered](Kind) { answered << QStringLiteral("slow"); });
        probe.ask(QStringLiteral("/fast"), [&answered](Kind) { answered << QStringLiteral("fast"); });
        QTRY_VERIFY(probe.isIdle());
        // Exactly one answer: the older one is dropped, not delivered late.
        QCOMPARE(answered, QStringList{QStringLiteral("fast")});
    }

    void noAnswerAfterTheProbeIsGone()
    {
        // Shared with the check by value, since the check may still be running when the probe is
        // destroyed.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        bool answered = false;
        {
            // The inner scope destroys the probe while its check is still asleep.
            PathKindProbe probe;
            probe.setCheck([finished](const QString &) {
                QThread::msleep(300);
                *finished = true;
                return Kind::File;
            });
            probe.ask(QStringLiteral("/x"), [&answered](Kind) { answered = true; });
        }
        QTRY_VERIFY(finished->load());
        // The flag is set before the check returns, so this gives an answer sent after it time to
        // arrive through the event loop.
        QTest::qWait(50);
        QVERIFY(!answered);
    }

    void defaultCheckForNewProbes()
    {
        // A probe takes the default check in force when it is made. "slowed" therefore keeps the
        // replacement and finds a file at a path that does not exist, while "plain", made after
        // the reset, looks at the disk. Resetting before any comparison also keeps a failure from
        // leaking the replacement into later tests.
        PathKindProbe::setDefaultCheck([](const QString &) { return Kind::File; });
        PathKindProbe slowed;
        PathKindProbe::setDefaultCheck({});
        PathKindProbe plain;
        std::optional<Kind> a, b;
        slowed.ask(QStringLiteral("/no/such/path"), [&a](Kind k) { a = k; });
        plain.ask(QStringLiteral("/no/such/path"), [&b](Kind k) { b = k; });
        QTRY_VERIFY(a && b);
        QCOMPARE(*a, Kind::File);
        QCOMPARE(*b, Kind::None);
    }
};

QTEST_GUILESS_MAIN(TestPathKindProbe)
#include "tst_pathkindprobe.moc"
