#include "settings/FileNameCodec.h"

#include <QTest>

class TestFileNameCodec : public QObject {
    Q_OBJECT
private slots:
    void bytesRoundTrip_data();
    void bytesRoundTrip();
    void validUtf8DecodesAsUsual();
};

void TestFileNameCodec::bytesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("escaped");
    QTest::newRow("ascii") << QByteArray("/music/a.flac") << false;
    QTest::newRow("utf-8") << QByteArray("/音楽/アルバム/01 曲.flac") << false;
    QTest::newRow("four-byte utf-8") << QByteArray("/m/\xf0\x9f\x8e\xb5.mp3") << false;
    QTest::newRow("latin-1") << QByteArray("/m/caf\xe9.flac") << true;
    QTest::newRow("shift-jis") << QByteArray("/m/\x82\xa0\x82\xa2.wav") << true;
    QTest::newRow("truncated sequence at end") << QByteArray("/m/a\xe3\x81") << true;
    QTest::newRow("overlong slash") << QByteArray("/m/\xc0\xaf") << true;
    QTest::newRow("encoded surrogate") << QByteArray("/m/\xed\xa0\x80") << true;
    QTest::newRow("beyond U+10FFFF") << QByteArray("/m/\xf4\x90\x80\x80") << true;
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xbf\xff\xfe") << true;
    QTest::newRow("escape-looking valid text") << QByteArray("/m/\xef\xbf\xbd") << false;
}

void TestFileNameCodec::bytesRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, escaped);
    const QString text = FileNameCodec::decode(bytes);
    QCOMPARE(FileNameCodec::encode(text), bytes);
    QCOMPARE(FileNameCodec::hasEscapedBytes(text), escaped);
    // Qt's own decoding loses these bytes for good: the reason for the codec.
    if (escaped)
        QVERIFY(QString::fromUtf8(bytes).toUtf8() != bytes);
}

void TestFileNameCodec::validUtf8DecodesAsUsual()
{
    const QByteArray utf8 = "[favorites_list_0]\nname=リスト1 \xf0\x9f\x8e\xb5\n";
    QCOMPARE(FileNameCodec::decode(utf8), QString::fromUtf8(utf8));
}

QTEST_GUILESS_MAIN(TestFileNameCodec)
#include "tst_filenamecodec.moc"
