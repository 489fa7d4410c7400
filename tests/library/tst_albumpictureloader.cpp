// Album-card pictures made on the thread pool: what lands in the cache (a
// picture, or a remembered absence), the cache's bound, its key by size, and
// that a folder already known is not made again.
#include "library/AlbumPictureLoader.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

class TestAlbumPictureLoader : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

    // A folder with an (unreadable) track and, when `colour` is valid, a cover.
    QString album(const QString &name, const QColor &colour)
    {
        const QString dir = m_home->path() + QLatin1Char('/') + name;
        if (!QDir().mkpath(dir))
            return {};
        QFile track(dir + QStringLiteral("/01.mp3"));
        if (!track.open(QIODevice::WriteOnly))
            return {};
        if (colour.isValid()) {
            QImage img(60, 40, QImage::Format_RGB32);
            img.fill(colour);
            if (!img.save(dir + QStringLiteral("/cover.jpg"), "JPG"))
                return {};
        }
        return dir;
    }

    static bool waitIdle(AlbumPictureLoader &loader)
    {
        QElapsedTimer t;
        t.start();
        while (loader.isBusy() && t.elapsed() < 30000)
            QTest::qWait(10);
        return !loader.isBusy();
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
    }

    void picturesAndAbsences()
    {
        const QString red = album(QStringLiteral("red"), Qt::red);
        const QString bare = album(QStringLiteral("bare"), QColor());
        const QString missing = m_home->path() + QStringLiteral("/not there");
        QVERIFY(!red.isEmpty() && !bare.isEmpty());
        AlbumPictureLoader loader;
        loader.setPictureSize(72, 2.0);
        QSignalSpy ready(&loader, &AlbumPictureLoader::picturesReady);
        QSignalSpy idle(&loader, &AlbumPictureLoader::idle);
        loader.setWanted({red, bare, missing});
        QVERIFY(loader.isBusy());
        QVERIFY(waitIdle(loader));
        QVERIFY(!idle.isEmpty());

        QSet<QString> announced;
        for (const QList<QVariant> &args : std::as_const(ready))
            for (const QString &p : args.at(0).toStringList())
                announced.insert(p);
        QCOMPARE(announced, (QSet<QString>{red, bare, missing}));

        // Scaled once on the pool: device pixels for the ratio, tagged with it,
        // in the format the raster engine draws as it is.
        const QImage picture = loader.picture(red);
        QCOMPARE(picture.size(), QSize(144, 144));
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(72, 72));
        QCOMPARE(picture.format(), QImage::Format_ARGB32_Premultiplied);
        QVERIFY(qRed(picture.pixel(70, 70)) > 200);
        // Absences are remembered, so they are not looked for again.
        QVERIFY(loader.picture(bare).isNull());
        QVERIFY(loader.isKnown(bare));
        QVERIFY(loader.isKnown(missing));

        // Everything known: asking again starts nothing.
        ready.clear();
        loader.setWanted({red, bare, missing});
        QVERIFY(!loader.isBusy());
        QCOMPARE(loader.runningJobs(), 0);
        QTest::qWait(AlbumPictureLoader::kBatchMs * 2);
        QVERIFY(ready.isEmpty());

        // The cache is keyed by size: another size is made afresh.
        loader.setPictureSize(36, 1.0);
        QVERIFY(!loader.isKnown(red));
        QVERIFY(loader.picture(red).isNull());
        loader.setPictureSize(72, 2.0);
        QVERIFY(loader.isKnown(red));

        loader.clearCache();
        QVERIFY(!loader.isKnown(red));
        QCOMPARE(loader.cachedCount(), 0);
    }

    void cacheIsBounded()
    {
        QStringList folders;
        for (int i = 0; i < 6; ++i) {
            folders << album(QStringLiteral("bounded %1").arg(i), QColor::fromHsv(i * 50, 200, 200));
            QVERIFY(!folders.last().isEmpty());
        }
        AlbumPictureLoader loader;
        loader.setPictureSize(72, 1.0);
        const qint64 one = 72 * 72 * 4;
        loader.setCacheLimit(2 * one + one / 2);  // room for two pictures
        loader.setWanted(folders);
        QVERIFY(waitIdle(loader));
        QVERIFY(loader.cachedCount() >= 1);
        QVERIFY(loader.cachedCount() <= 2);
        int known = 0;
        for (const QString &f : std::as_const(folders))
            known += loader.isKnown(f) ? 1 : 0;
        QCOMPARE(qsizetype(known), loader.cachedCount());
    }

    // A new generation forgets the queue; jobs already running finish unseen.
    void newGenerationForgetsTheQueue()
    {
        // More folders than the loader runs at once (two per pool thread,
        // whatever the machine's core count).
        const int count = 2 * std::max(1, QThreadPool::globalInstance()->maxThreadCount()) + 10;
        QStringList folders;
        for (int i = 0; i < count; ++i) {
            folders << album(QStringLiteral("queued %1").arg(i), Qt::blue);
            QVERIFY(!folders.last().isEmpty());
        }
        AlbumPictureLoader loader;
        loader.setPictureSize(72, 1.0);
        QSignalSpy ready(&loader, &AlbumPictureLoader::picturesReady);
        loader.setWanted(folders);
        QVERIFY(loader.runningJobs() > 0);
        QVERIFY(loader.runningJobs() < folders.size());
        loader.newGeneration();
        QVERIFY(waitIdle(loader));
        QCOMPARE(loader.runningJobs(), 0);
        QCOMPARE(loader.cachedCount(), 0);
        QVERIFY(ready.isEmpty());
    }
};

QTEST_MAIN(TestAlbumPictureLoader)
#include "tst_albumpictureloader.moc"
