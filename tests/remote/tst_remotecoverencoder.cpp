// The cover JPEG for remote clients: size, aspect and format.

#include "remote/RemoteCoverEncoder.h"

#include <QImage>
#include <QTest>

// Checks the JPEG made from a cover image by sending solid-colour images of several sizes through
// encode, decoding the bytes again and comparing the size and centre colour with each data row; a
// null image has to give an empty byte array.
class TestRemoteCoverEncoder : public QObject {
    Q_OBJECT
private slots:
    void scaledToFit_data();
    void scaledToFit();
    void nullImageGivesNothing();
};

void TestRemoteCoverEncoder::scaledToFit_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("sent");
    QTest::newRow("square large") << QSize(1000, 1000) << QSize(400, 400);
    QTest::newRow("wide") << QSize(1200, 600) << QSize(400, 200);
    // The longer side becomes 400: 900 is scaled by 400/900, which turns 300 into 133.3, expected
    // as 133.
    QTest::newRow("tall") << QSize(300, 900) << QSize(133, 400);
    QTest::newRow("small grows") << QSize(100, 50) << QSize(400, 200);
    QTest::newRow("exact") << QSize(400, 400) << QSize(400, 400);
}

void TestRemoteCoverEncoder::scaledToFit()
{
    QFETCH(QSize, source);
    QFETCH(QSize, sent);
    QImage image(source, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40, 255));
    const QByteArray jpeg = RemoteCoverEncoder::encode(image);
    QVERIFY(jpeg.startsWith("\xFF\xD8\xFF"));
    const QImage back = QImage::fromData(jpeg, "JPEG");
    QCOMPARE(back.size(), sent);
    const QColor centre = back.pixelColor(back.width() / 2, back.height() / 2);
    // JPEG is lossy, so red and green may drift by up to 7 from the fill colour.
    QVERIFY(qAbs(centre.red() - 200) < 8);
    QVERIFY(qAbs(centre.green() - 40) < 8);
}

void TestRemoteCoverEncoder::nullImageGivesNothing()
{
    QCOMPARE(RemoteCoverEncoder::encode(QImage()), QByteArray());
}

QTEST_GUILESS_MAIN(TestRemoteCoverEncoder)
#include "tst_remotecoverencoder.moc"
