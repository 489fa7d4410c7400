/*
 * Checks that file-name bytes which are not valid UTF-8 survive a trip through QString, and that
 * text can be put on one line and taken back. The data rows feed encode, decode and the line
 * escapes, and the checks compare both directions, so a change to one half of a pair shows up
 * here. The last test covers what unescaping does with text that escapeForLine would not write.
 */
#include "settings/FileNameCodec.h"

#include <QTest>

class TestFileNameCodec : public QObject {
    Q_OBJECT
private slots:
    void bytesRoundTrip_data();
    void bytesRoundTrip();
    void validUtf8DecodesAsUsual();
    void lineEscape_data();
    void lineEscape();
    void strayPercentStandsForItself();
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
    // These bytes would be U+D800, half of a surrogate pair, which UTF-8 does not allow, so they
    // must be kept as three raw bytes.
    QTest::newRow("encoded surrogate") << QByteArray("/m/\xed\xa0\x80") << true;
    QTest::newRow("beyond U+10FFFF") << QByteArray("/m/\xf4\x90\x80\x80") << true;
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xbf\xff\xfe") << true;
    // This is U+FFFD itself, properly encoded. A codec that took that character as a sign of
    // broken input would wrongly report escaped bytes here.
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

void TestFileNameCodec::lineEscape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("needed");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "/m/Album 1" << false << "/m/Album 1";
    QTest::newRow("empty") << "" << false << "";
    // needsLineEscape says no, yet escapeForLine still rewrites "%" and "|": the first tells
    // whether escaping is required, the second escapes whatever it is given.
    QTest::newRow("percent and bar") << "/m/100%|x" << false << "/m/100%25%7Cx";
    QTest::newRow("section injection") << "/m/A\n[cd]\ndevice=/x.cue" << true << "/m/A%0A[cd]%0Adevice=/x.cue";
    QTest::newRow("crlf") << "a\r\nb" << true << "a%0D%0Ab";
    // Escapes stand for UTF-8 bytes, not for code points: U+0085 becomes the two bytes C2 85,
    // hence "%C2%85".
    QTest::newRow("next line") << QStringLiteral("a") + QChar(0x85) + QStringLiteral("b") << true << "a%C2%85b";
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << true << "a%E2%80%A8b";
    QTest::newRow("blanks at the ends") << QStringLiteral(" a b\u3000") << true << "%20a b%E3%80%80";
    QTest::newRow("japanese stays") << QStringLiteral("曲\n") << true << QStringLiteral("曲%0A");
    QTest::newRow("emoji stays") << QStringLiteral("\U0001F3B5\t") << true << QStringLiteral("\U0001F3B5%09");
    // The undecodable byte E9 comes out as "%E9", the byte it had in the file name.
    QTest::newRow("file-name bytes") << FileNameCodec::decode("caf\xe9\n") << true << "caf%E9%0A";
}

void TestFileNameCodec::lineEscape()
{
    QFETCH(QString, text);
    QFETCH(bool, needed);
    QFETCH(QString, escaped);
    QCOMPARE(FileNameCodec::needsLineEscape(text), needed);
    QCOMPARE(FileNameCodec::escapeForLine(text), escaped);
    QCOMPARE(FileNameCodec::unescapeFromLine(escaped), text);
    QVERIFY(!escaped.contains(QLatin1Char('\n')) && !escaped.contains(QLatin1Char('\r')));
}

void TestFileNameCodec::strayPercentStandsForItself()
{
    // A percent sign without two hex digits after it is kept: in "%4G" the G is no digit, so the
    // three characters stay.
    QCOMPARE(FileNameCodec::unescapeFromLine(u"100% %4 %zz %4G end%"), QStringLiteral("100% %4 %zz %4G end%"));
    QCOMPARE(FileNameCodec::unescapeFromLine(u"%41%62%e3%81%82"), QStringLiteral("Abあ"));
}

QTEST_GUILESS_MAIN(TestFileNameCodec)
#include "tst_filenamecodec.moc"
