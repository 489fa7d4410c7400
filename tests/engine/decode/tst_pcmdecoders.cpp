// The four decoders against hand-built containers and against independent
// decoders (sox, flac, wvunpack) on files made by independent encoders.
#include "engine/decode/AiffPcmDecoder.h"
#include "engine/decode/FlacPcmDecoder.h"
#include "engine/decode/IPcmDecoder.h"
#include "engine/decode/WavPackPcmDecoder.h"
#include "engine/decode/WavPcmDecoder.h"

#include "PcmFixtures.h"
#include "TempHome.h"

#include <QFile>
#include <QTest>

#include <cstring>

using namespace PcmFixtures;

namespace {

// Collects the whole stream as interleaved samples by reading blocks of frames until the decoder
// returns 0. It never looks at totalFrames(), so it also works when the length is unknown or when
// the header promises more than the file holds.
QVector<int32_t> decodeAll(IPcmDecoder &d, uint64_t block = 1000)
{
    QVector<int32_t> out;
    // readFrames counts frames but writes samples, so the buffer needs block times channels
    // entries: 1000 stereo frames take 2000. The floor of two channels keeps the buffer non-empty
    // when a decoder reports none.
    std::vector<int32_t> buf(block * std::max<uint32_t>(d.channels(), 2));
    // The cap turns a decoder that never reports its end into a finite loop, so a broken end
    // condition cannot hang the test forever.
    for (int guard = 0; guard < 1000000; ++guard) {
        const uint64_t n = d.readFrames(buf.data(), block);
        if (n == 0)
            break;
        // Only the first n * channels entries belong to this read. After a short read the rest of
        // the buffer still holds samples of the block before.
        out.append(QVector<int32_t>(buf.begin(), buf.begin() + qsizetype(n * d.channels())));
    }
    return out;
}

// First index where two sample vectors differ, -1 when equal.
qsizetype firstDifference(const QVector<int32_t> &a, const QVector<int32_t> &b)
{
    // Comparing only the common length keeps the index inside both vectors when a decoder returns
    // too few or too many samples.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    // When one vector is a prefix of the other, the shorter length is the first difference: sizes
    // 10 and 12 with ten equal samples give 10, not -1.
    return a.size() == b.size() ? -1 : n;
}

// Serialises the bit pattern of each float rather than its value, so infinities, NaN and negative
// zero reach the file unchanged. The memcpy reads those bits without breaking the aliasing rules.
QByteArray floatBytes(const QVector<float> &v, bool big = false)
{
    QByteArray out;
    for (float f : v) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        out += big ? be32(u) : le32(u);
    }
    return out;
}

} // namespace

// Qt Test calls each private slot as a test and uses the slot of the same name ending in _data to
// supply its rows. All slots and rows share the one home directory and reuse names such as s.wav,
// so each must write its own input before opening it and must not count on files left by another.
class TestPcmDecoders : public QObject {
    Q_OBJECT

    TempHome m_home;
    // Builds a name only; no directory is made. Tests whose name contains a folder have to create
    // that folder themselves before a tool writes to it.
    QString path(const QString &name) const { return m_home.path() + QLatin1Char('/') + name; }
    QString write(const QString &name, const QByteArray &bytes) const { return m_home.writeFile(path(name), bytes); }

private slots:
    void factory_data();
    void factory();

    void wavWidths_data();
    void wavWidths();
    void wavStructure_data();
    void wavStructure();
    void wavFloatEdges();
    void wavTruncatedData();
    void wavSeekCloseReopen();

    void aiffWidths_data();
    void aiffWidths();
    void aiffStructure_data();
    void aiffStructure();
    void aiffLengthFromSsnd();
    void aiffExtendedRate_data();
    void aiffExtendedRate();

    void soxAgreement_data();
    void soxAgreement();

    void flacAgainstReference_data();
    void flacAgainstReference();
    void flacRefusesChannels_data();
    void flacRefusesChannels();
    void flacSampleValues();
    void flacSeek();
    void flacCorrupt();

    void wavpackAgainstReference_data();
    void wavpackAgainstReference();
    void wavpackFloatEdges();
    void wavpackUnknownLength();
    void wavpackMonoOpens();
    void wavpackCorrupt();

    void notAudio_data();
    void notAudio();
};

void TestPcmDecoders::factory_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("kind");
    QTest::newRow("flac") << "flac" << "flac";
    QTest::newRow("wav") << "wav" << "wav";
    QTest::newRow("aiff") << "aiff" << "aiff";
    // Both spellings of the extension must lead to the same decoder class.
    QTest::newRow("aif") << "aif" << "aiff";
    QTest::newRow("wv") << "wv" << "wv";
    QTest::newRow("mp3") << "mp3" << "";
    // The lookup is an exact match, so a caller has to lower the case and strip the dot before
    // asking for a decoder.
    QTest::newRow("upper case is not lowered here") << "FLAC" << "";
    QTest::newRow("with dot") << ".wav" << "";
    QTest::newRow("empty") << "" << "";
}

void TestPcmDecoders::factory()
{
    QFETCH(QString, ext);
    QFETCH(QString, kind);
    auto d = createPcmDecoder(ext);
    // An empty kind marks an extension for which the factory must return null instead of some
    // default decoder.
    if (kind.isEmpty()) {
        QVERIFY(!d);
        return;
    }
    QVERIFY(d);
    if (kind == "flac")
        QVERIFY(dynamic_cast<FlacPcmDecoder *>(d.get()));
    if (kind == "wav")
        QVERIFY(dynamic_cast<WavPcmDecoder *>(d.get()));
    if (kind == "aiff")
        QVERIFY(dynamic_cast<AiffPcmDecoder *>(d.get()));
    if (kind == "wv")
        QVERIFY(dynamic_cast<WavPackPcmDecoder *>(d.get()));
    // A decoder that has not opened a file must answer calls instead of failing: rate and length
    // are 0, a read gives 0 frames and even a seek to frame 0 is refused.
    QCOMPARE(d->sampleRate(), 0u);
    QCOMPARE(d->totalFrames(), 0u);
    int32_t buf[4];
    QCOMPARE(d->readFrames(buf, 2), 0u);
    QVERIFY(!d->seekToFrame(0));
}

void TestPcmDecoders::wavWidths_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("extensible");
    QTest::newRow("8") << 8 << false;
    QTest::newRow("16") << 16 << false;
    QTest::newRow("24") << 24 << false;
    QTest::newRow("32") << 32 << false;
    QTest::newRow("16 extensible") << 16 << true;
    QTest::newRow("24 extensible") << 24 << true;
    QTest::newRow("32 extensible") << 32 << true;
}

void TestPcmDecoders::wavWidths()
{
    QFETCH(int, bits);
    QFETCH(bool, extensible);
    const QVector<int32_t> s = testSignal(777, bits, uint32_t(bits));
    const QByteArray file = riff({{"fmt ", wavFmt(1, 2, 48000, uint16_t(bits), extensible)}, {"data", packLittle(s, bits)}});
    const QString p = write(QStringLiteral("w%1%2.wav").arg(bits).arg(extensible), file);
    // Seeds are cut at 4096 bytes. At 777 frames the 24-bit data takes 4662 bytes and the 32-bit
    // data 6216, so those seeds are containers whose data chunk is incomplete.
    saveSeed("wav", QFileInfo(p).fileName(), file.left(4096));
    WavPcmDecoder d;
    QVERIFY(d.open(p));
    QCOMPARE(d.sampleRate(), 48000u);
    QCOMPARE(d.channels(), 2u);
    QCOMPARE(d.bitsPerSample(), uint32_t(bits));
    QCOMPARE(d.totalFrames(), 777u);
    // Samples of every width are expected in the top bits of an int32, so an 8-bit 1 becomes
    // 16777216 and a 16-bit 1 becomes 65536. Reading 777 frames in blocks of 100 also covers a
    // short last block of 77.
    QCOMPARE(firstDifference(decodeAll(d, 100), leftJustify(s, bits)), qsizetype(-1));
}

void TestPcmDecoders::wavStructure_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("frames");

    // Ten stereo frames of 16 bits make 40 bytes of data, which is where the expected count of 10
    // in the rows below comes from.
    const QVector<int32_t> s = testSignal(10, 16);
    const QByteArray pcm = packLittle(s, 16);
    const QByteArray fmt = wavFmt(1, 2, 44100, 16);
    QTest::newRow("plain") << riff({{"fmt ", fmt}, {"data", pcm}}) << true << 10;
    // The frame count depends on both chunks, so it can only be settled once the two have been
    // seen, in whichever order they come.
    QTest::newRow("data before fmt") << riff({{"data", pcm}, {"fmt ", fmt}}) << true << 10;
    // RIFF pads a chunk of odd size with one byte that its size field does not count. A reader
    // that forgets the pad byte after "abc" looks for the next chunk one byte too early and misses
    // the data.
    QTest::newRow("odd chunk padded") << riff({{"fmt ", fmt}, {"junk", "abc"}, {"data", pcm}}) << true << 10;
    QTest::newRow("odd chunk before fmt") << riff({{"LIST", "x"}, {"fmt ", fmt}, {"data", pcm}}) << true << 10;
    // The first data chunk holds 16 bytes, or 4 frames. Expecting 10 shows that the last data
    // chunk is the one that counts.
    QTest::newRow("later data replaces earlier") << riff({{"data", pcm.left(16)}, {"fmt ", fmt}, {"data", pcm}}) << true << 10;
    // A fmt chunk may carry an extension size after its 16 basic bytes; a size of zero must not
    // change how the format is read.
    QTest::newRow("fmt of 18 bytes") << riff({{"fmt ", fmt + le16(0)}, {"data", pcm}}) << true << 10;
    QTest::newRow("extensible pcm 24") << riff({{"fmt ", wavFmt(1, 2, 44100, 24, true, 1)}, {"data", packLittle(testSignal(10, 24), 24)}}) << true << 10;
    // Eighty zero bytes are ten frames of two 4-byte floats.
    QTest::newRow("extensible float") << riff({{"fmt ", wavFmt(3, 2, 44100, 32, true, 3)}, {"data", QByteArray(80, '\0')}}) << true << 10;
    // The extensible layout ends with a 16-byte subformat that runs up to byte 40. Cut at 36, the
    // real sample format cannot be read in full, so the file is refused.
    QTest::newRow("extensible fmt shorter than 40") << riff({{"fmt ", wavFmt(1, 2, 44100, 16, true).left(36)}, {"data", pcm}}) << false << 0;
    QTest::newRow("mono") << riff({{"fmt ", wavFmt(1, 1, 44100, 16)}, {"data", pcm}}) << false << 0;
    QTest::newRow("5.1") << riff({{"fmt ", wavFmt(1, 6, 44100, 16)}, {"data", pcm}}) << false << 0;
    QTest::newRow("64-bit float") << riff({{"fmt ", wavFmt(3, 2, 44100, 64)}, {"data", pcm}}) << false << 0;
    QTest::newRow("20-bit") << riff({{"fmt ", wavFmt(1, 2, 44100, 20)}, {"data", pcm}}) << false << 0;
    QTest::newRow("adpcm tag") << riff({{"fmt ", wavFmt(2, 2, 44100, 16)}, {"data", pcm}}) << false << 0;
    QTest::newRow("no data") << riff({{"fmt ", fmt}}) << false << 0;
    // A data chunk without a single frame is refused at open, just like a missing one.
    QTest::newRow("empty data") << riff({{"fmt ", fmt}, {"data", ""}}) << false << 0;
    QTest::newRow("no fmt") << riff({{"data", pcm}}) << false << 0;
    QTest::newRow("not WAVE") << riff({{"fmt ", fmt}, {"data", pcm}}, "AVI ") << false << 0;
    // Only the first four bytes are swapped and the rest stays a valid little-endian file, so the
    // refusal must come from the RIFX tag itself.
    QTest::newRow("RIFX") << QByteArray("RIFX") + riff({{"fmt ", fmt}, {"data", pcm}}).mid(4) << false << 0;
    // The length is given because the literal contains zero bytes; without it the array would end
    // after the fifth byte.
    QTest::newRow("truncated header") << QByteArray("RIFF\x10\0\0\0WAV", 11) << false << 0;
    // Keeps the 12-byte file header, the 8-byte chunk header and 10 of the 16 fmt bytes.
    QTest::newRow("truncated fmt") << riff({{"fmt ", fmt}, {"data", pcm}}).left(12 + 8 + 10) << false << 0;
    QTest::newRow("empty file") << QByteArray() << false << 0;
    QByteArray huge = riff({{"fmt ", fmt}, {"data", pcm}});
    // Offset 16 is the size field of the fmt chunk, after the 12-byte header and the 4-byte id. In
    // 32-bit arithmetic the body offset 20 plus 0xFFFFFFF0 would wrap round to 4, so a reader has
    // to compute the chunk's end in a wider type or check the size first.
    huge.replace(16, 4, le32(0xFFFFFFF0u));
    QTest::newRow("fmt size beyond file") << huge << false << 0;
    QByteArray odd = riff({{"fmt ", fmt}, {"data", pcm}});
    odd.replace(12 + 8 + 16 + 4, 4, le32(41)); // data size of 41 bytes: 10 whole frames
    QTest::newRow("data size not a whole frame") << odd << true << 10;
}

void TestPcmDecoders::wavStructure()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, opens);
    QFETCH(int, frames);
    const QString p = write(QStringLiteral("s.wav"), file);
    // The row name becomes part of the seed's file name, so row names have to stay unique and
    // usable as file names.
    saveSeed("wav", QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".wav", file);
    WavPcmDecoder d;
    QCOMPARE(d.open(p), opens);
    if (!opens) {
        // A refused open must leave nothing of the half-read format behind: the decoder looks as
        // if it had never been opened, and reading gives 0 frames.
        QCOMPARE(d.channels(), 0u);
        QCOMPARE(d.sampleRate(), 0u);
        int32_t buf[8];
        QCOMPARE(d.readFrames(buf, 4), 0u);
        return;
    }
    QCOMPARE(d.totalFrames(), uint64_t(frames));
    // The vector counts samples and the row counts frames; with two channels, 10 frames give 20
    // samples.
    QCOMPARE(decodeAll(d).size(), frames * 2);
}

void TestPcmDecoders::wavFloatEdges()
{
    // Fourteen values make seven stereo frames, covering both ends of the range, values beyond it,
    // infinities, NaN and a value too small to survive the scaling.
    const QVector<float> v = {1.0f, 1.5f, -1.0f, -3.0f, 0.5f, -0.5f, 0.0f, -0.0f, 1e-10f, 0.99999994f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 0.25f};
    const QString p = write("f.wav", riff({{"fmt ", wavFmt(3, 2, 44100, 32)}, {"data", floatBytes(v)}}));
    WavPcmDecoder d;
    QVERIFY(d.open(p));
    const QVector<int32_t> got = decodeAll(d);
    // Floats are scaled by 2^31 and clamped. 1.0 would give 2147483648, one more than an int32
    // holds, so it becomes 2147483647; 0.99999994 is 1 - 2^-24 and gives 2147483520; 1e-10 gives
    // about 0.2 and truncates to 0; NaN becomes 0. The minimum is written as a subtraction because
    // 2147483648 does not fit an int.
    const QVector<int32_t> want = {2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1, 1073741824, -1073741824,
                                   0, 0, 0, 2147483520, 2147483647, -2147483647 - 1, 0, 536870912};
    QCOMPARE(got, want);

    // An 8-bit sample of 0x80 is silence in WAV.
    const QString p8 = write("u8.wav", riff({{"fmt ", wavFmt(1, 2, 8000, 8)}, {"data", QByteArray("\x80\x80\x00\xff", 4)}}));
    QVERIFY(d.open(p8));
    // Each byte has 128 taken off before it is shifted up by 24: 0x80 gives 0, 0x00 gives -128 and
    // so the int32 minimum, 0xff gives 127 << 24.
    QCOMPARE(decodeAll(d), (QVector<int32_t>{0, 0, -2147483647 - 1, 127 << 24}));

    // A float tag on a 16-bit width reads as integers of that width.
    const QString p16 = write("f16.wav", riff({{"fmt ", wavFmt(3, 2, 8000, 16)}, {"data", le16(1) + le16(0xFFFF)}}));
    QVERIFY(d.open(p16));
    // 0x0001 is 1 and 0xFFFF is -1; shifted up by 16 they become 65536 and -65536.
    QCOMPARE(decodeAll(d), (QVector<int32_t>{65536, -65536}));
}

void TestPcmDecoders::wavTruncatedData()
{
    // The data chunk claims 1000 frames; 25 and a half are present.
    const QVector<int32_t> s = testSignal(26, 24);
    QByteArray file = riff({{"fmt ", wavFmt(1, 2, 44100, 24)}, {"data", packLittle(s, 24)}});
    // Offset 40 is the size field of the data chunk: 12 for the file header, 8 + 16 for the fmt
    // chunk and 4 for the id. At 6 bytes a frame, 6000 bytes claim 1000 frames.
    file.replace(12 + 8 + 16 + 4, 4, le32(6000));
    // Twenty-six frames take 156 bytes. Dropping 3 leaves 25 whole frames and a single left
    // sample, which must not be returned as a frame.
    file.chop(3);
    const QString p = write("t.wav", file);
    WavPcmDecoder d;
    QVERIFY(d.open(p));
    // The length is the one the header claims, not what the file holds, so callers have to take
    // the end of the stream from readFrames.
    QCOMPARE(d.totalFrames(), 1000u);
    std::vector<int32_t> buf(2000);
    QCOMPARE(d.readFrames(buf.data(), 1000), 25u);
    // 25 frames are 50 samples; the lone half frame must not show up in the count or in the data
    // compared.
    QCOMPARE(QVector<int32_t>(buf.begin(), buf.begin() + 50), leftJustify(s, 24).mid(0, 50));
    QCOMPARE(d.readFrames(buf.data(), 1000), 0u);
}

void TestPcmDecoders::wavSeekCloseReopen()
{
    const QVector<int32_t> s = testSignal(100, 16);
    const QString a = write("a.wav", riff({{"fmt ", wavFmt(1, 2, 44100, 16)}, {"data", packLittle(s, 16)}}));
    const QString b = write("b.wav", riff({{"fmt ", wavFmt(1, 2, 96000, 24)}, {"data", packLittle(testSignal(5, 24), 24)}}));
    WavPcmDecoder d;
    QVERIFY(d.open(a));
    // Room for 20 stereo frames, the largest read asked for below.
    int32_t buf[40];
    // From frame 90 of 100 only 10 frames are left, so a request for 20 comes back short. Frame 90
    // begins at sample 180.
    QVERIFY(d.seekToFrame(90));
    QCOMPARE(d.readFrames(buf, 20), 10u);
    QCOMPARE(QVector<int32_t>(buf, buf + 20), leftJustify(s, 16).mid(180));
    // Seeking past the end succeeds and shows up only as a read of 0 frames. The seek back to 0
    // then has to make the decoder readable again.
    QVERIFY(d.seekToFrame(1000000));
    QCOMPARE(d.readFrames(buf, 20), 0u);
    QVERIFY(d.seekToFrame(0));
    QCOMPARE(d.readFrames(buf, 1), 1u);
    QCOMPARE(buf[0], s[0] << 16);

    QVERIFY(d.open(b)); // reopening closes the first file
    QCOMPARE(d.sampleRate(), 96000u);
    QCOMPARE(d.totalFrames(), 5u);
    // After close the decoder must behave as it did before its first open: no rate, no frames and
    // no seeking.
    d.close();
    QCOMPARE(d.readFrames(buf, 5), 0u);
    QCOMPARE(d.sampleRate(), 0u);
    QVERIFY(!d.seekToFrame(0));
    QVERIFY(!d.open(path("missing.wav")));
}

void TestPcmDecoders::aiffWidths_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("type");
    // Each width runs in both form types, since plain AIFF and AIFC have COMM chunks of different
    // length.
    for (int bits : {8, 16, 24, 32}) {
        QTest::addRow("AIFF %d", bits) << bits << QByteArray("AIFF");
        QTest::addRow("AIFC %d", bits) << bits << QByteArray("AIFC");
    }
}

void TestPcmDecoders::aiffWidths()
{
    QFETCH(int, bits);
    QFETCH(QByteArray, type);
    const QVector<int32_t> s = testSignal(555, bits, uint32_t(bits) + 7);
    QByteArray comm = aiffComm(2, 555, uint16_t(bits), 44100);
    // AIFC appends a 4-byte compression id and a counted string: one length byte of 14, the 14
    // characters of the name and a zero that makes the total even, 20 bytes in all. The explicit
    // length keeps that last zero.
    if (type == "AIFC")
        comm += QByteArray("NONE\x0enot compressed\0", 20); // the compression type is not looked at
    const QByteArray file = form({{"COMM", comm}, {"SSND", aiffSsnd(packBig(s, bits))}}, type);
    const QString p = write("a.aiff", file);
    saveSeed("aiff", QString::fromLatin1(type) + QString::number(bits) + ".aiff", file.left(4096));
    AiffPcmDecoder d;
    QVERIFY(d.open(p));
    QCOMPARE(d.sampleRate(), 44100u);
    QCOMPARE(d.bitsPerSample(), uint32_t(bits));
    QCOMPARE(d.totalFrames(), 555u);
    // Blocks of 64 do not divide 555 evenly: eight full reads give 512 frames and the ninth gives
    // 43.
    QCOMPARE(firstDifference(decodeAll(d, 64), leftJustify(s, bits)), qsizetype(-1));
}

void TestPcmDecoders::aiffStructure_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("frames");
    const QByteArray pcm = packBig(testSignal(10, 16), 16);
    const QByteArray comm = aiffComm(2, 10, 16, 44100);
    QTest::newRow("plain") << form({{"COMM", comm}, {"SSND", aiffSsnd(pcm)}}) << true << 10;
    // As with WAV, the sound chunk may come first, and its length can be turned into frames only
    // once COMM is known.
    QTest::newRow("SSND before COMM") << form({{"SSND", aiffSsnd(pcm)}, {"COMM", comm}}) << true << 10;
    QTest::newRow("odd chunk padded") << form({{"NAME", "abc"}, {"COMM", comm}, {"SSND", aiffSsnd(pcm)}}) << true << 10;
    // SSND begins with an offset that says how many bytes to skip before the first sample. Those
    // filler bytes must not be counted as frames.
    QTest::newRow("SSND offset") << form({{"COMM", comm}, {"SSND", aiffSsnd(pcm, 6)}}) << true << 10;
    QTest::newRow("mono") << form({{"COMM", aiffComm(1, 10, 16, 44100)}, {"SSND", aiffSsnd(pcm)}}) << false << 0;
    QTest::newRow("5.1") << form({{"COMM", aiffComm(6, 10, 16, 44100)}, {"SSND", aiffSsnd(pcm)}}) << false << 0;
    QTest::newRow("20-bit") << form({{"COMM", aiffComm(2, 10, 20, 44100)}, {"SSND", aiffSsnd(pcm)}}) << false << 0;
    QTest::newRow("no SSND") << form({{"COMM", comm}}) << false << 0;
    QTest::newRow("no COMM") << form({{"SSND", aiffSsnd(pcm)}}) << false << 0;
    // COMM needs 18 bytes. With 16 the sample rate is cut off, so the chunk is passed over and the
    // file counts as having no format.
    QTest::newRow("short COMM skipped") << form({{"COMM", comm.left(16)}, {"SSND", aiffSsnd(pcm)}}) << false << 0;
    // SSND needs 8 bytes for its offset and block size ahead of the samples; a chunk with only 4
    // counts as missing.
    QTest::newRow("short SSND skipped") << form({{"COMM", comm}, {"SSND", be32(0)}}) << false << 0;
    QTest::newRow("not AIFF") << form({{"COMM", comm}, {"SSND", aiffSsnd(pcm)}}, "8SVX") << false << 0;
    QTest::newRow("truncated COMM") << form({{"COMM", comm}, {"SSND", aiffSsnd(pcm)}}).left(12 + 8 + 10) << false << 0;
    QTest::newRow("truncated header") << QByteArray("FORM\0\0\0\x04", 8) << false << 0;
    // The first 8 bytes of COMM hold channels, frame count and sample width, and the 10-byte rate
    // follows. Such a rate has to be refused before it is converted, because turning NaN into an
    // integer is undefined in C++.
    QTest::newRow("NaN rate") << form({{"COMM", comm.left(8) + QByteArray("\x7f\xff\xc0\0\0\0\0\0\0\0", 10)}, {"SSND", aiffSsnd(pcm)}}) << false << 0;
    // This is 44100 with the sign bit set: the exponent bytes 0x400E become 0xC00E. A negative
    // rate has no meaning as an unsigned value.
    QTest::newRow("negative rate") << form({{"COMM", comm.left(8) + QByteArray("\xc0\x0e\xac\x44\0\0\0\0\0\0", 10)}, {"SSND", aiffSsnd(pcm)}}) << false << 0;
    QByteArray bigOffset = form({{"COMM", comm}, {"SSND", aiffSsnd(pcm)}});
    // Position 46 is the SSND offset field: 12 for the file header, 8 + 18 for COMM and 8 for the
    // SSND chunk header. An offset far beyond the chunk does not make open fail, and the length
    // still comes out as 10.
    bigOffset.replace(12 + 8 + 18 + 8, 4, be32(0xFFFFFF00u));
    QTest::newRow("SSND offset beyond the chunk") << bigOffset << true << 10;
}

void TestPcmDecoders::aiffStructure()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, opens);
    QFETCH(int, frames);
    const QString p = write("s.aiff", file);
    saveSeed("aiff", QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".aiff", file);
    AiffPcmDecoder d;
    QCOMPARE(d.open(p), opens);
    if (!opens) {
        QCOMPARE(d.channels(), 0u);
        return;
    }
    QCOMPARE(d.totalFrames(), uint64_t(frames));
    decodeAll(d); // whatever the offset, reading ends
}

void TestPcmDecoders::aiffLengthFromSsnd()
{
    // Twenty stereo frames of 8 bits are 40 bytes at 2 bytes a frame, so the sound data alone
    // gives a length of 20.
    const QVector<int32_t> s = testSignal(20, 8);
    const QByteArray pcm = packBig(s, 8);
    AiffPcmDecoder d;
    // A COMM count of 0 takes the length from the sound data.
    QVERIFY(d.open(write("z.aiff", form({{"COMM", aiffComm(2, 0, 8, 22050)}, {"SSND", aiffSsnd(pcm)}}))));
    QCOMPARE(d.totalFrames(), 20u);
    // A count larger than the data is cut to the data.
    QVERIFY(d.open(write("l.aiff", form({{"COMM", aiffComm(2, 999, 8, 22050)}, {"SSND", aiffSsnd(pcm)}}))));
    QCOMPARE(d.totalFrames(), 20u);
    // A smaller count wins.
    QVERIFY(d.open(write("s.aiff", form({{"COMM", aiffComm(2, 7, 8, 22050)}, {"SSND", aiffSsnd(pcm)}}))));
    QCOMPARE(d.totalFrames(), 7u);
    // The data goes on after frame 7, but reading must stop at the length settled at open: 7
    // frames, 14 samples.
    QCOMPARE(decodeAll(d), leftJustify(s, 8).mid(0, 14));
    // 8-bit AIFF is signed: 0x80 is the most negative value.
    QVERIFY(d.open(write("e.aiff", form({{"COMM", aiffComm(2, 1, 8, 8000)}, {"SSND", aiffSsnd("\x80\x7f")}}))));
    // Unlike 8-bit WAV no 128 is taken off: 0x80 is already -128 and 0x7f is 127, and both are
    // then shifted up by 24.
    QCOMPARE(decodeAll(d), (QVector<int32_t>{-2147483647 - 1, 127 << 24}));
    // The file holds one frame. As in the WAV decoder, a seek beyond the end succeeds and the next
    // read returns nothing.
    QVERIFY(d.seekToFrame(5));
    int32_t buf[2];
    QCOMPARE(d.readFrames(buf, 1), 0u);
}

void TestPcmDecoders::aiffExtendedRate_data()
{
    QTest::addColumn<double>("rate");
    // These are whole numbers that a double holds exactly, so the test can compare for equality.
    // The %g in the row name prints up to six significant digits, enough to keep every rate here
    // distinct.
    for (double r : {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 1.0})
        QTest::addRow("%g", r) << r;
}

void TestPcmDecoders::aiffExtendedRate()
{
    QFETCH(double, rate);
    const QByteArray e = extended80(rate);
    // This is a round trip through the fixture's own encoder, so a mistake shared by both
    // directions would cancel out. The fixed bytes further down guard against that.
    QCOMPARE(AiffPcmDecoder::extendedToDouble(reinterpret_cast<const uint8_t *>(e.constData())), rate);
    AiffPcmDecoder d;
    QVERIFY(d.open(write("r.aiff", form({{"COMM", aiffComm(2, 1, 16, rate)}, {"SSND", aiffSsnd(QByteArray(4, '\0'))}}))));
    QCOMPARE(d.sampleRate(), uint32_t(rate));
    // 44100 as written by most tools: 0x400E AC44 0000 0000 0000.
    const uint8_t classic[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    // The exponent 0x400E less the bias 16383 is 15. The mantissa has its leading one at bit 63,
    // so its top 16 bits, 0xAC44, stand for 44100 / 32768, and multiplying by 2^15 gives 44100.
    QCOMPARE(AiffPcmDecoder::extendedToDouble(classic), 44100.0);
    const uint8_t zero[10] = {};
    QCOMPARE(AiffPcmDecoder::extendedToDouble(zero), 0.0);
}

// Files written by sox, decoded by sox to 32-bit raw, must match ours sample
// for sample (float within one step: sox rounds where we truncate).
void TestPcmDecoders::soxAgreement_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<int>("tolerance");
    const QStringList exts = {"wav", "aiff"};
    for (const QString &ext : exts) {
        for (int bits : {8, 16, 24, 32})
            QTest::addRow("%s %d", qPrintable(ext), bits) << ext << QStringList{"-b", QString::number(bits), "-e", "signed-integer"} << 0;
    }
    QTest::newRow("wav float") << "wav" << QStringList{"-b", "32", "-e", "floating-point"} << 1;
    // AIFC differs from AIFF in its container header only here, so the samples must still match
    // exactly.
    QTest::newRow("aifc big-endian 16") << "aifc" << QStringList{"-b", "16", "-e", "signed-integer"} << 0;
}

void TestPcmDecoders::soxAgreement()
{
    // The tests that need an outside tool skip when it is absent, so the hand-built cases still
    // run on a machine without it.
    if (!haveTool("sox"))
        QSKIP("sox is not installed");
    QFETCH(QString, ext);
    QFETCH(QStringList, encoding);
    QFETCH(int, tolerance);
    const QString file = path("sox." + ext);
    const QString raw = path("sox.raw");
    // -D turns off dither. With it sox could add random noise when it reduces the width, and an
    // exact comparison would no longer hold; the decoding run below passes it for the same reason.
    QStringList make = {"-D", "-n", "-r", "44100", "-c", "2"};
    make << encoding << file << "synth" << "0.2" << "sine" << "440" << "whitenoise" << "vol" << "0.7";
    QCOMPARE(run("sox", make), 0);
    QCOMPARE(run("sox", {"-D", file, "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", raw}), 0);
    QFile f(raw);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QVector<int32_t> want = rawToNative(f.readAll(), 4);

    // The file keeps its aifc extension so that sox picks that container, while our side asks the
    // factory for the aiff decoder.
    auto d = createPcmDecoder(ext == "aifc" ? "aiff" : ext);
    QVERIFY(d->open(file));
    QCOMPARE(d->sampleRate(), 44100u);
    const QVector<int32_t> got = decodeAll(*d, 4096);
    // The sizes have to agree first, because the loop below indexes both vectors by the length of
    // one.
    QCOMPARE(got.size(), want.size());
    // Differences are taken in 64 bits. Between the two ends of the int32 range the distance is
    // 4294967295, which would overflow an int32 subtraction and could hide a gross error.
    int64_t worst = 0;
    for (qsizetype i = 0; i < got.size(); ++i)
        worst = std::max<int64_t>(worst, std::abs(int64_t(got[i]) - want[i]));
    QVERIFY2(worst <= tolerance, qPrintable(QString::number(worst)));
}

void TestPcmDecoders::flacAgainstReference_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("ogg");
    QTest::addColumn<QString>("name");
    QTest::newRow("8") << 8 << 44100 << false << "f8.flac";
    QTest::newRow("16") << 16 << 44100 << false << "f16.flac";
    QTest::newRow("24") << 24 << 96000 << false << "f24.flac";
    QTest::newRow("32") << 32 << 48000 << false << "f32.flac";
    QTest::newRow("ogg 16") << 16 << 44100 << true << "o16.oga";
    QTest::newRow("ogg 24") << 24 << 88200 << true << "o24.ogg";
    // Checks that a path with non-ASCII characters in both folder and file name survives the way
    // to the library's file opening.
    QTest::newRow("non-ascii path") << 16 << 44100 << false << QString::fromUtf8("音楽 テスト/ä é ñ.flac");
}

void TestPcmDecoders::flacAgainstReference()
{
    if (!haveTool("flac"))
        QSKIP("flac is not installed");
    QFETCH(int, bits);
    QFETCH(int, rate);
    QFETCH(bool, ogg);
    QFETCH(QString, name);
    const int frames = 20000;
    const QVector<int32_t> s = testSignal(frames, bits, uint32_t(bits) * 3);
    const QString wav = write("src.wav", riff({{"fmt ", wavFmt(1, 2, uint32_t(rate), uint16_t(bits))}, {"data", packLittle(s, bits)}}));
    const QString flac = path(name);
    // The folder in the non-ASCII row does not exist yet and has to be there before the encoder
    // writes its output.
    QDir().mkpath(QFileInfo(flac).path());
    // Blocks of 1152 frames divide neither the 20000 frames nor the reads of 1000 below: 17 full
    // blocks give 19584 frames and the last holds 416. The decoder therefore has to carry leftover
    // samples from one read to the next.
    QStringList enc = {"-s", "-f", "-5", "--blocksize=1152", "-o", flac, wav};
    if (ogg)
        enc.prepend("--ogg");
    QCOMPARE(run("flac", enc), 0);
    QFile fl(flac);
    QVERIFY(fl.open(QIODevice::ReadOnly));
    saveSeed("flac", QStringLiteral("%1-%2.flac").arg(bits).arg(ogg ? "ogg" : "native"), fl.read(6000));

    // The independent decoder's view of the same file.
    const QString raw = path("ref.raw");
    // Raw output has no header, so byte order and sign are fixed on the command line to what
    // rawToNative is given to read.
    QCOMPARE(run("flac", {"-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", raw, flac}), 0);
    QFile rf(raw);
    QVERIFY(rf.open(QIODevice::ReadOnly));
    const QVector<int32_t> want = rawToNative(rf.readAll(), bits / 8);
    QCOMPARE(want, leftJustify(s, bits)); // flac is lossless; our fixture survives

    FlacPcmDecoder d;
    QVERIFY(d.open(flac));
    QCOMPARE(d.sampleRate(), uint32_t(rate));
    QCOMPARE(d.channels(), 2u);
    QCOMPARE(d.bitsPerSample(), uint32_t(bits));
    QCOMPARE(d.totalFrames(), uint64_t(frames));
    // Odd request sizes make frames straddle calls.
    QCOMPARE(firstDifference(decodeAll(d, 1000), want), qsizetype(-1));
    // The first pass ended at the end of the stream, so this also shows that a seek revives a
    // finished decoder. A read of 4096 then spans several 1152-frame blocks, where 1000 fitted
    // inside one.
    QVERIFY(d.seekToFrame(0));
    QCOMPARE(firstDifference(decodeAll(d, 4096), want), qsizetype(-1));
}

void TestPcmDecoders::flacRefusesChannels_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("mono") << 1;
    QTest::newRow("5.1") << 6;
}

void TestPcmDecoders::flacRefusesChannels()
{
    if (!haveTool("flac"))
        QSKIP("flac is not installed");
    QFETCH(int, channels);
    // Two bytes a sample, for 100 frames of every channel, so the data size follows the channel
    // count of the row.
    const QString wav = write("m.wav", riff({{"fmt ", wavFmt(1, uint16_t(channels), 44100, 16)}, {"data", QByteArray(channels * 2 * 100, '\x01')}}));
    const QString flac = path("m.flac");
    // The channel map option makes flac take the six channels without assigning them to speakers.
    // If encoding failed, the refusal below would prove nothing, so its exit code is checked
    // first.
    QCOMPARE(run("flac", {"-s", "-f", "--channel-map=none", "-o", flac, wav}), 0);
    FlacPcmDecoder d;
    QVERIFY(!d.open(flac));
    QCOMPARE(d.channels(), 0u);
}

void TestPcmDecoders::flacSampleValues()
{
    if (!haveTool("flac"))
        QSKIP("flac is not installed");
    // 24-bit 1 arrives as 256, 16-bit -1 as -65536.
    const QString w24 = write("v24.wav", riff({{"fmt ", wavFmt(1, 2, 44100, 24)}, {"data", packLittle({1, -1, 0, 1}, 24)}}));
    const QString w16 = write("v16.wav", riff({{"fmt ", wavFmt(1, 2, 44100, 16)}, {"data", packLittle({-1, 1, 1, -1}, 16)}}));
    QCOMPARE(run("flac", {"-s", "-f", "-o", path("v24.flac"), w24}), 0);
    QCOMPARE(run("flac", {"-s", "-f", "-o", path("v16.flac"), w16}), 0);
    FlacPcmDecoder d;
    QVERIFY(d.open(path("v24.flac")));
    QCOMPARE(decodeAll(d), (QVector<int32_t>{256, -256, 0, 256}));
    QVERIFY(d.open(path("v16.flac")));
    QCOMPARE(decodeAll(d), (QVector<int32_t>{-65536, 65536, 65536, -65536}));
}

void TestPcmDecoders::flacSeek()
{
    if (!haveTool("flac"))
        QSKIP("flac is not installed");
    const int frames = 30000;
    // The expected samples and those written to the WAV come from two calls with the same
    // arguments. They must stay the same, or every comparison below fails.
    const QVector<int32_t> s = leftJustify(testSignal(frames, 16, 99), 16);
    const QString wav = write("k.wav", riff({{"fmt ", wavFmt(1, 2, 44100, 16)}, {"data", packLittle(testSignal(frames, 16, 99), 16)}}));
    // Native FLAC and Ogg find a position in different ways, so both containers go through the
    // same list of seeks.
    for (const bool ogg : {false, true}) {
        const QString flac = path(ogg ? "k.oga" : "k.flac");
        QStringList enc = {"-s", "-f", "--blocksize=4096", "-o", flac, wav};
        if (ogg)
            enc.prepend("--ogg");
        QCOMPARE(run("flac", enc), 0);
        FlacPcmDecoder d;
        QVERIFY(d.open(flac));
        std::vector<int32_t> buf(2 * 300);
        // The targets cover the middle of a block (12345 is 57 frames into the fourth block of
        // 4096), a jump back to the start, an exact block boundary, the very last frame and
        // another jump back.
        for (uint64_t at : {12345u, 0u, 4096u, 29999u, 777u}) {
            QVERIFY(d.seekToFrame(at));
            const uint64_t n = d.readFrames(buf.data(), 300);
            // Near the end fewer frames are left than asked for: from 29999 the read gives exactly
            // 1.
            QCOMPARE(n, std::min<uint64_t>(300, frames - at));
            QCOMPARE(QVector<int32_t>(buf.begin(), buf.begin() + qsizetype(2 * n)), s.mid(qsizetype(2 * at), qsizetype(2 * n)));
        }
        // Standing at the end is allowed; the next read ends the stream.
        QVERIFY(d.seekToFrame(frames));
        QCOMPARE(d.readFrames(buf.data(), 10), 0u);
        // A target beyond the end is accepted too, and the seek to frame 10 that follows shows the
        // decoder still recovers from it.
        QVERIFY(d.seekToFrame(frames + 1000));
        QCOMPARE(d.readFrames(buf.data(), 10), 0u);
        QVERIFY(d.seekToFrame(10));
        QCOMPARE(d.readFrames(buf.data(), 1), 1u);
        // Frame 10 starts at sample 20. The samples in s are left-justified already, so no shift
        // is needed here.
        QCOMPARE(buf[0], s[20]);
    }
}

void TestPcmDecoders::flacCorrupt()
{
    if (!haveTool("flac"))
        QSKIP("flac is not installed");
    const int frames = 40000;
    const QVector<int32_t> s = testSignal(frames, 16, 5);
    const QString wav = write("c.wav", riff({{"fmt ", wavFmt(1, 2, 44100, 16)}, {"data", packLittle(s, 16)}}));
    QCOMPARE(run("flac", {"-s", "-f", "--blocksize=1024", "-o", path("c.flac"), wav}), 0);
    QFile f(path("c.flac"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    // Damage the middle of the stream: a few frames become unreadable, the
    // rest still plays.
    QByteArray bad = good;
    // Flips bits in every third byte over a stretch of about 600 bytes. XOR with a non-zero value
    // always changes a byte, so each one touched is really damaged.
    for (int i = 0; i < 200; ++i)
        bad[bad.size() / 2 + i * 3] = char(bad[bad.size() / 2 + i * 3] ^ 0x5A);
    const QString badPath = write("bad.flac", bad);
    FlacPcmDecoder d;
    QVERIFY(d.open(badPath));
    const QVector<int32_t> got = decodeAll(d, 4096);
    QVERIFY2(got.size() >= frames, qPrintable(QString::number(got.size()))); // lost frames come back as silence or are skipped
    // got counts samples, so an undamaged stream would give 80000. The lower bound above accepts
    // half of that; this one allows one extra read of 4096 stereo frames.
    QVERIFY(got.size() <= frames * 2 + 2 * 4096);
    const QVector<int32_t> want = leftJustify(s, 16);
    // The first four blocks of 1024 stereo frames, 8192 samples, lie far ahead of the damage and
    // must be exact.
    QCOMPARE(got.mid(0, 2 * 1024 * 4), want.mid(0, 2 * 1024 * 4)); // the head is intact

    // Cut short: decodes what is there.
    const QString cut = write("cut.flac", good.left(good.size() / 3));
    QVERIFY(d.open(cut));
    const QVector<int32_t> part = decodeAll(d, 4096);
    // The header still promises 40000 frames, so the cut has to show as fewer samples and not as
    // padding up to the full length.
    QVERIFY(part.size() > 0 && part.size() < frames * 2);
    QCOMPARE(part.mid(0, 2048), want.mid(0, 2048));
    saveSeed("flac", "damaged.flac", bad.left(8000));
}

void TestPcmDecoders::wavpackAgainstReference_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("isFloat");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("name");
    QTest::newRow("8") << 8 << false << QStringList{} << "w8.wv";
    QTest::newRow("16") << 16 << false << QStringList{} << "w16.wv";
    QTest::newRow("24 high") << 24 << false << QStringList{"-h"} << "w24.wv";
    QTest::newRow("32 integer") << 32 << false << QStringList{} << "w32.wv";
    QTest::newRow("32 float") << 32 << true << QStringList{} << "wf.wv";
    QTest::newRow("non-ascii path") << 16 << false << QStringList{"-f"} << QString::fromUtf8("日本語/ÿ ü.wv");
}

void TestPcmDecoders::wavpackAgainstReference()
{
    if (!haveTool("wavpack") || !haveTool("wvunpack"))
        QSKIP("wavpack is not installed");
    QFETCH(int, bits);
    QFETCH(bool, isFloat);
    QFETCH(QStringList, options);
    QFETCH(QString, name);
    const int frames = 15000;
    QByteArray data;
    QVector<int32_t> want;
    // WAV stores the 32-bit float case under tag 3, so its data and its expected samples are both
    // worked out from floats instead of integers.
    if (isFloat) {
        QVector<float> fv;
        const QVector<int32_t> s = testSignal(frames, 24, 4);
        // Dividing a 24-bit sample by 2^23 is exact, as a float carries 24 significant bits. The
        // expected values therefore contain no rounding.
        for (int32_t v : s)
            fv.append(float(v) / 8388608.0f);
        // Puts both ends of the range in the first frame: 1.0 has to be clamped, while -1.0 lands
        // exactly on the int32 minimum.
        fv[0] = 1.0f;
        fv[1] = -1.0f;
        data = floatBytes(fv);
        // Scales by 2^31 in double. 1.0 is handled apart because 2147483648 does not fit an int32
        // and converting it would be undefined; 0.5 gives 1073741824.
        for (float f : fv)
            want.append(f >= 1.0f ? 2147483647 : int32_t(double(f) * 2147483648.0));
    } else {
        const QVector<int32_t> s = testSignal(frames, bits, uint32_t(bits) + 11);
        data = packLittle(s, bits);
        want = leftJustify(s, bits);
    }
    const QString wav = write("src.wav", riff({{"fmt ", wavFmt(isFloat ? 3 : 1, 2, 44100, uint16_t(bits))}, {"data", data}}));
    const QString wv = path(name);
    QDir().mkpath(QFileInfo(wv).path());
    QCOMPARE(run("wavpack", QStringList{"-q", "-y"} + options + QStringList{wav, "-o", wv}), 0);
    QFile fl(wv);
    QVERIFY(fl.open(QIODevice::ReadOnly));
    saveSeed("wavpack", QFileInfo(wv).fileName(), fl.read(6000));

    // wvunpack's raw output must agree with what went in.
    const QString raw = path("ref.raw");
    QCOMPARE(run("wvunpack", {"-q", "-y", "--raw", wv, "-o", raw}), 0);
    QFile rf(raw);
    QVERIFY(rf.open(QIODevice::ReadOnly));
    const QByteArray refBytes = rf.readAll();
    // Comparing sizes first gives a short failure message when samples are missing, before the
    // contents are compared.
    QCOMPARE(refBytes.size(), data.size());
    if (!isFloat) {
        // The 8-bit case is converted by hand: 0x00 less 128 is -128, and shifting it as an
        // unsigned value gives 0x80000000, the int32 minimum, without shifting a negative number.
        QVector<int32_t> ref = bits == 8 ? QVector<int32_t>() : rawToNative(refBytes, bits / 8);
        if (bits == 8) // raw 8-bit is unsigned, as in WAV
            for (char c : refBytes)
                ref.append(int32_t(uint32_t(uint8_t(c) - 128) << 24));
        QCOMPARE(ref, want);
    } else {
        // Float data is compared byte for byte, since lossless packing has to keep the bit
        // patterns and not just nearly equal values.
        QCOMPARE(refBytes, data);
    }

    WavPackPcmDecoder d;
    QVERIFY(d.open(wv));
    QCOMPARE(d.sampleRate(), 44100u);
    QCOMPARE(d.channels(), 2u);
    QCOMPARE(d.bitsPerSample(), uint32_t(bits));
    QCOMPARE(d.totalFrames(), uint64_t(frames));
    QCOMPARE(firstDifference(decodeAll(d, 1000), want), qsizetype(-1));
    // The stream has just been read to its end, so this seek also has to bring the decoder back.
    // Frame 1234 starts at sample 2468.
    QVERIFY(d.seekToFrame(1234));
    int32_t buf[8];
    QCOMPARE(d.readFrames(buf, 4), 4u);
    QCOMPARE(QVector<int32_t>(buf, buf + 8), want.mid(2 * 1234, 8));
}

void TestPcmDecoders::wavpackFloatEdges()
{
    if (!haveTool("wavpack"))
        QSKIP("wavpack is not installed");
    const QVector<float> v = {1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 0.25f};
    const QString wav = write("fe.wav", riff({{"fmt ", wavFmt(3, 2, 48000, 32)}, {"data", floatBytes(v)}}));
    QCOMPARE(run("wavpack", {"-q", "-y", wav, "-o", path("fe.wv")}), 0);
    WavPackPcmDecoder d;
    QVERIFY(d.open(path("fe.wv")));
    // The scaling and the clamp at 1.0 match those expected of the WAV decoder, so the same float
    // audio sounds the same from either container.
    QCOMPARE(decodeAll(d), (QVector<int32_t>{2147483647, -2147483647 - 1, 1073741824, -1073741824, 0, 536870912}));
}

void TestPcmDecoders::wavpackUnknownLength()
{
    if (!haveTool("wavpack") || !haveTool("sh"))
        QSKIP("wavpack is not installed");
    const QVector<int32_t> s = testSignal(5000, 16, 8);
    // The samples are written without a header, which is why wavpack is told the rate, width and
    // channel count on its command line.
    const QString rawIn = write("in.raw", packLittle(s, 16));
    const QString wv = path("u.wv");
    // Encoded from a pipe into a pipe, the header can never learn the length.
    QCOMPARE(run("sh", {"-c", QStringLiteral("cat '%1' | wavpack -q -y --raw-pcm=44100,16,2 - -o - | cat > '%2'").arg(rawIn, wv)}), 0);
    QFile f(wv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Checks the fixture before it is relied on: if the encoder had filled the length in after
    // all, the rest would not test the unknown case.
    QCOMPARE(f.read(16).mid(12, 4), QByteArray(4, '\xff')); // total_samples: unknown
    WavPackPcmDecoder d;
    QVERIFY(d.open(wv));
    // libwavpack works the length out from the last block of a seekable file;
    // either way the stream plays to its end and seeks.
    QVERIFY(d.totalFrames() == 0 || d.totalFrames() == 5000);
    // decodeAll stops on an empty read and not on a frame count, so the samples must be complete
    // even if the reported length is 0.
    QCOMPARE(decodeAll(d), leftJustify(s, 16));
    QVERIFY(d.seekToFrame(100));
    int32_t buf[2];
    QCOMPARE(d.readFrames(buf, 1), 1u);
    QCOMPARE(buf[0], s[200] << 16);
}

void TestPcmDecoders::wavpackMonoOpens()
{
    if (!haveTool("wavpack"))
        QSKIP("wavpack is not installed");
    const QString wav = write("mono.wav", riff({{"fmt ", wavFmt(1, 1, 22050, 16)}, {"data", packLittle({1, 2, 3, -4}, 16)}}));
    QCOMPARE(run("wavpack", {"-q", "-y", wav, "-o", path("mono.wv")}), 0);
    WavPackPcmDecoder d;
    QVERIFY(d.open(path("mono.wv"))); // the engine, not the decoder, insists on stereo
    // The channel count has to be right for mono as well, since decodeAll multiplies it by the
    // frames read: 4 frames of one channel give 4 samples.
    QCOMPARE(d.channels(), 1u);
    QCOMPARE(decodeAll(d), (QVector<int32_t>{65536, 131072, 196608, -262144}));
}

void TestPcmDecoders::wavpackCorrupt()
{
    if (!haveTool("wavpack"))
        QSKIP("wavpack is not installed");
    const int frames = 40000;
    const QString wav = write("cw.wav", riff({{"fmt ", wavFmt(1, 2, 44100, 16)}, {"data", packLittle(testSignal(frames, 16, 3), 16)}}));
    QCOMPARE(run("wavpack", {"-q", "-y", "--blocksize=2048", wav, "-o", path("cw.wv")}), 0);
    QFile f(path("cw.wv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    QByteArray bad = good;
    // Damages every fifth byte over about 500 bytes from the middle of the file on, leaving the
    // start readable so that open succeeds.
    for (int i = 0; i < 100; ++i)
        bad[bad.size() / 2 + i * 5] = char(bad[bad.size() / 2 + i * 5] ^ 0xA5);
    WavPackPcmDecoder d;
    QVERIFY(d.open(write("bad.wv", bad)));
    const QVector<int32_t> got = decodeAll(d, 4096);
    // Damaged blocks may shorten the output but must never lengthen it. The samples themselves are
    // not compared here.
    QVERIFY(got.size() <= 2 * frames);
    QVERIFY(d.open(write("cutw.wv", good.left(good.size() / 2))));
    const QVector<int32_t> part = decodeAll(d, 4096);
    // Half the file cannot give all 80000 samples, so reading has to end early instead of filling
    // up to the length in the header.
    QVERIFY(part.size() < 2 * frames);
    saveSeed("wavpack", "damaged.wv", bad.left(8000));
}

void TestPcmDecoders::notAudio_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QByteArray>("bytes");
    // Every decoder gets three kinds of wrong content: text without a known signature, a file with
    // no bytes at all, and 5000 zeros, long enough that a refusal cannot come from the file being
    // too short for a header.
    for (const char *ext : {"wav", "aiff", "flac", "wv"}) {
        QTest::addRow("%s text", ext) << QString::fromLatin1(ext) << QByteArray("hello, this is not audio\n");
        QTest::addRow("%s empty", ext) << QString::fromLatin1(ext) << QByteArray();
        QTest::addRow("%s zeros", ext) << QString::fromLatin1(ext) << QByteArray(5000, '\0');
    }
}

void TestPcmDecoders::notAudio()
{
    QFETCH(QString, ext);
    QFETCH(QByteArray, bytes);
    auto d = createPcmDecoder(ext);
    // The extension matches the decoder, so only the content can lead to the refusal.
    QVERIFY(!d->open(write("x." + ext, bytes)));
    QVERIFY(!d->open(path("does-not-exist." + ext)));
    int32_t buf[4];
    // After two failed opens in a row the decoder must still answer like an unopened one.
    QCOMPARE(d->readFrames(buf, 2), 0u);
    QCOMPARE(d->channels(), 0u);
}

// The guiless main runs the tests without a display. The moc include has to follow because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPcmDecoders)
#include "tst_pcmdecoders.moc"
