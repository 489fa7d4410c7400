/*
 * Checks that CueText::decode() turns raw cue sheet bytes into text and reports the encoding it
 * settled on. detects_data() builds rows of bytes, expected encoding and expected text, and
 * detects() runs decode() on each row. A separate case feeds bytes that are invalid in the
 * stricter encodings and still expects one character per byte.
 */
#include "library/CueText.h"
#include "PcmFixtures.h"

#include <QProcess>
#include <QTest>

Q_DECLARE_METATYPE(CueText::Encoding)

// The encodings cue sheets arrive in, with real bytes: Shift-JIS and
// Windows-1252 come from iconv, not from this program's own converters.
class TestCueText : public QObject {
    Q_OBJECT
private slots:
    void detects_data();
    void detects();
    void bytesThatFitNothingStillGiveText();
};

namespace {

// Pipes the text as UTF-8 through the iconv program and returns its output. An empty array stands
// for failure, whether iconv did not start or could not convert a character.
QByteArray iconvBytes(const QString &text, const char *to)
{
    QByteArray out;
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                      QString::fromLatin1(to)});
    if (!p.waitForStarted(30000))
        return out;
    p.write(text.toUtf8());
    // iconv reads standard input until end of file, so without closing the channel it would keep
    // waiting for more text.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

} // namespace

void TestCueText::detects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<CueText::Encoding>("encoding");
    QTest::addColumn<QString>("text");
    using E = CueText::Encoding;
    if (!PcmFixtures::haveTool(QStringLiteral("iconv")))
        QSKIP("iconv is not installed");

    const QString japanese = QStringLiteral("TITLE \"はじめての日本語 ～ライブ①～\"\r\nPERFORMER \"宇多田ヒカル\"\r\n");
    const QString kanjiOnly = QStringLiteral("TITLE \"交響曲第九番\"\n");
    // Kana directly after Latin letters must not count as an accent: カ is 83 4A, which
    // Windows-1252 would read as "ƒJ".
    const QString kanaInLatin = QStringLiteral("TITLE \"Disc1の曲\"\nPERFORMER \"Mrカ\"\n");
    const QString latin = QStringLiteral("TITLE \"Pokémon\"\nPERFORMER \"Café del Mar\"\n");
    const QString latinInWord = QStringLiteral("TITLE \"Pokémon\"\n");
    const QString quotes = QStringLiteral("TITLE \u201cHello\u201d \u2013 Motörhead Über\n");

    QTest::newRow("ascii is utf-8") << QByteArray("TITLE \"Plain\"\n") << E::Utf8 << QStringLiteral("TITLE \"Plain\"\n");
    QTest::newRow("utf-8") << japanese.toUtf8() << E::Utf8 << japanese;
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + japanese.toUtf8() << E::Utf8Bom << japanese;
    // iconv writes no byte order mark when the target names its byte order, so U+FEFF is put into
    // the text. The expected text lacks it, so decode() has to strip it.
    QTest::newRow("utf-16 le with bom") << iconvBytes(QChar(0xFEFF) + japanese, "UTF-16LE") << E::Utf16 << japanese;
    QTest::newRow("utf-16 be with bom") << iconvBytes(QChar(0xFEFF) + japanese, "UTF-16BE") << E::Utf16 << japanese;
    QTest::newRow("shift-jis (cp932: wave dash, circled one)") << iconvBytes(japanese, "CP932") << E::ShiftJis << japanese;
    QTest::newRow("shift-jis kanji only") << iconvBytes(kanjiOnly, "SHIFT_JIS") << E::ShiftJis << kanjiOnly;
    QTest::newRow("shift-jis with kana beside latin letters") << iconvBytes(kanaInLatin, "SHIFT_JIS") << E::ShiftJis
                                                              << kanaInLatin;
    QTest::newRow("windows-1252 accents at word ends") << iconvBytes(latin, "CP1252") << E::Windows1252 << latin;
    // E9 6D is a valid Shift-JIS pair; inside a Latin word it is an accent.
    QTest::newRow("windows-1252 accent inside a word") << iconvBytes(latinInWord, "CP1252") << E::Windows1252
                                                       << latinInWord;
    QTest::newRow("windows-1252 quotes and dashes") << iconvBytes(quotes, "CP1252") << E::Windows1252 << quotes;
    // é is E9 in both encodings, so Latin-1 input is expected to be reported as Windows-1252.
    QTest::newRow("latin-1") << iconvBytes(latin, "ISO-8859-1") << E::Windows1252 << latin;
}

void TestCueText::detects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(CueText::Encoding, encoding);
    QFETCH(QString, text);
    // Empty bytes mean the iconv conversion failed, which should not show up as a detection error.
    QVERIFY(!bytes.isEmpty());
    CueText::Encoding found = CueText::Encoding::Utf8;
    const QString decoded = CueText::decode(bytes, &found);
    QCOMPARE(CueText::name(found), CueText::name(encoding));
    QCOMPARE(decoded, text);
}

void TestCueText::bytesThatFitNothingStillGiveText()
{
    // Invalid as UTF-8 and as Shift-JIS (a lead byte at the very end).
    CueText::Encoding found = CueText::Encoding::Utf8;
    // The explicit length counts six bytes of "TITLE ", three high bytes, a space and 93, which
    // puts 93 at index 10, where Windows-1252 has the left double quote U+201C.
    const QString text = CueText::decode(QByteArray("TITLE \x81\x8D\x90 \x93", 11), &found);
    QCOMPARE(found, CueText::Encoding::Windows1252);
    QCOMPARE(text.size(), 11);
    QVERIFY(text.startsWith(QLatin1String("TITLE ")));
    QCOMPARE(text.at(10), QChar(0x201C));
}

QTEST_GUILESS_MAIN(TestCueText)
#include "tst_cuetext.moc"
