// Spans of real files (WAV and AIFF written here, FLAC and WavPack made by the
// reference encoders) read through the real decoders, with their opens and
// seeks counted.
#include "engine/EngineFixtures.h"

#include "engine/decode/PcmSpanDecoder.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace EngineFixtures;

namespace {

constexpr uint64_t kFileFrames = 50000;

// Frames [from, to) of decoded stereo samples.
std::vector<int32_t> slice(const std::vector<int32_t> &all, uint64_t from, uint64_t to)
{
    return framesOf(all, FrameSpan{from, to});
}

} // namespace

class TestPcmSpanDecoder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void consecutiveSpansReadTheFile_data();
    void consecutiveSpansReadTheFile();
    void seekWithinASpan_data();
    void seekWithinASpan();
    void repeatOfTheSameSpan_data();
    void repeatOfTheSameSpan();
    void spansThatDoNotFit_data();
    void spansThatDoNotFit();
    void lettingGoKeepsTheFileForTheOthers();

private:
    // A factory of counted decoders for `ext`.
    PcmSpanDecoder::FileDecoderFactory counted(const QString &ext) const
    {
        auto make = CountedDecoder::factory(m_calls);
        return [make, ext] { return make(ext); };
    }
    const Track &track(const QString &ext, uint bits) const { return findTrack(m_tracks, ext, bits); }

    QTemporaryDir m_dir;
    QList<Track> m_tracks;  // every format in 16 and 24 bits, kFileFrames each
    std::shared_ptr<DecoderCalls> m_calls;
};

void TestPcmSpanDecoder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(makeEveryFormat(m_tracks, m_dir.path(), "file", kFileFrames, 11));
    for (const Track &t : m_tracks)
        QCOMPARE(decodeAll(t).size(), size_t(kFileFrames * 2));
}

void TestPcmSpanDecoder::consecutiveSpansReadTheFile_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<QList<quint64>>("cuts");
    QTest::addColumn<quint64>("block");
    // FLAC's blocks here are 4096 frames; the cuts fall beside their edges,
    // and one span is a single frame.
    const struct {
        const char *name;
        QList<quint64> cuts;
        quint64 block;
    } layouts[] = {
        {"from the first frame to the end", {0, 4095, 4097, 4098, 12289, 33333, 0}, 4096},
        {"hidden start, ends before the file", {588, 12289, 12290, 40001}, 1000},
        {"a last span of one frame", {0, 8191, 49999, 0}, 4096},
        {"one span to the end", {31, 0}, 577},
    };
    for (const char *ext : {"flac", "wav", "aiff", "wv"})
        for (uint bits : {16u, 24u})
            for (const auto &l : layouts)
                QTest::addRow("%s %u, %s", ext, bits, l.name) << QString::fromLatin1(ext) << bits << l.cuts << l.block;
}

// Each span hands the file decoder on to the one after it before it is read,
// as queued lanes do, and is destroyed once read.
void TestPcmSpanDecoder::consecutiveSpansReadTheFile()
{
    QFETCH(QString, ext);
    QFETCH(uint, bits);
    QFETCH(QList<quint64>, cuts);
    QFETCH(quint64, block);
    const Track &t = track(ext, bits);
    m_calls = std::make_shared<DecoderCalls>();
    const auto spans = spansOf(cuts);
    auto current = std::make_unique<PcmSpanDecoder>(counted(ext), spans[0]);
    QVERIFY(current->open(t.path));
    QCOMPARE(current->sampleRate(), 44100u);
    QCOMPARE(current->channels(), 2u);
    QCOMPARE(current->bitsPerSample(), uint32_t(bits));
    std::vector<int32_t> got;
    for (size_t i = 0; i < spans.size(); ++i) {
        std::unique_ptr<PcmSpanDecoder> next;
        if (i + 1 < spans.size()) {
            next = current->share(spans[i + 1]);
            QVERIFY(next);
            QVERIFY(next->sharesFileWith(*current));
            QCOMPARE(next->bitsPerSample(), uint32_t(bits));
        }
        const uint64_t end = spans[i].end ? spans[i].end : kFileFrames;
        QCOMPARE(current->spanStart(), spans[i].start);
        QCOMPARE(current->spanEnd(), end);
        QCOMPARE(current->totalFrames(), end - spans[i].start);
        QVERIFY(!current->isAtSpanEnd());
        const auto part = readToEnd(*current, block);
        QCOMPARE(part.size(), size_t((end - spans[i].start) * 2));
        QVERIFY(current->isAtSpanEnd());
        got.insert(got.end(), part.begin(), part.end());
        current = std::move(next);
    }
    const uint64_t last = cuts.last() ? cuts.last() : kFileFrames;
    QVERIFY(got == slice(decodeAll(t), cuts.first(), last));
    QCOMPARE(m_calls->opens.load(), 1);
    // Only a first span that does not start the file seeks; the rest read on.
    QCOMPARE(m_calls->seeks.load(), cuts.first() ? 1 : 0);
}

void TestPcmSpanDecoder::seekWithinASpan_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<quint64>("target");
    QTest::addColumn<quint64>("landsAt");  // frame of the span
    for (const char *ext : {"flac", "wv", "wav", "aiff"}) {
        const uint bits = QByteArray(ext) == "wav" || QByteArray(ext) == "wv" ? 24u : 16u;
        QTest::addRow("%s, inside", ext) << QString::fromLatin1(ext) << bits << quint64(5000) << quint64(5000);
        QTest::addRow("%s, its first frame", ext) << QString::fromLatin1(ext) << bits << quint64(0) << quint64(0);
        QTest::addRow("%s, its last frame", ext) << QString::fromLatin1(ext) << bits << quint64(18765) << quint64(18765);
        QTest::addRow("%s, its end", ext) << QString::fromLatin1(ext) << bits << quint64(18766) << quint64(18766);
        QTest::addRow("%s, past its end", ext) << QString::fromLatin1(ext) << bits << quint64(100000) << quint64(18766);
    }
}

// A span [1234, 20000) is sought, then read to its end; the span after it
// [20000, 30000) still starts at its own first frame.
void TestPcmSpanDecoder::seekWithinASpan()
{
    QFETCH(QString, ext);
    QFETCH(uint, bits);
    QFETCH(quint64, target);
    QFETCH(quint64, landsAt);
    const Track &t = track(ext, bits);
    const auto all = decodeAll(t);
    m_calls = std::make_shared<DecoderCalls>();
    auto a = std::make_unique<PcmSpanDecoder>(counted(ext), FrameSpan{1234, 20000});
    QVERIFY(a->open(t.path));
    auto b = a->share(FrameSpan{20000, 30000});
    QVERIFY(b);
    QCOMPARE(a->totalFrames(), quint64(18766));
    QVERIFY(a->seekToFrame(target));
    QCOMPARE(a->isAtSpanEnd(), landsAt == 18766);
    QVERIFY(readToEnd(*a, 4096) == slice(all, 1234 + landsAt, 20000));
    QVERIFY(readToEnd(*b, 4096) == slice(all, 20000, 30000));
    // One seek either way: the span's own, or (when it stood at its end and
    // left the file where it was) the next span's.
    QCOMPARE(m_calls->seeks.load(), 1);
    QCOMPARE(m_calls->opens.load(), 1);
}

void TestPcmSpanDecoder::repeatOfTheSameSpan_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<quint64>("end");
    QTest::addColumn<int>("seeks");
    for (const char *ext : {"flac", "wav", "aiff", "wv"}) {
        QTest::addRow("%s, inside the file", ext) << QString::fromLatin1(ext) << 24u << quint64(777) << quint64(9000) << 2;
        QTest::addRow("%s, from the first frame", ext) << QString::fromLatin1(ext) << 16u << quint64(0) << quint64(4097) << 1;
        QTest::addRow("%s, to the end", ext) << QString::fromLatin1(ext) << 16u << quint64(45001) << quint64(0) << 2;
    }
}

// Repeat one: the same span again on the same decoder plays it again whole,
// with one seek back to its start.
void TestPcmSpanDecoder::repeatOfTheSameSpan()
{
    QFETCH(QString, ext);
    QFETCH(uint, bits);
    QFETCH(quint64, start);
    QFETCH(quint64, end);
    QFETCH(int, seeks);
    const Track &t = track(ext, bits);
    m_calls = std::make_shared<DecoderCalls>();
    const FrameSpan span{start, end};
    auto first = std::make_unique<PcmSpanDecoder>(counted(ext), span);
    QVERIFY(first->open(t.path));
    auto again = first->share(span);
    QVERIFY(again);
    const auto want = slice(decodeAll(t), start, end ? end : kFileFrames);
    QVERIFY(readToEnd(*first, 4096) == want);
    first.reset();
    QVERIFY(readToEnd(*again, 4096) == want);
    QCOMPARE(m_calls->seeks.load(), seeks);
    QCOMPARE(m_calls->opens.load(), 1);
}

void TestPcmSpanDecoder::spansThatDoNotFit_data()
{
    addSpanFitRows(kFileFrames);
}

void TestPcmSpanDecoder::spansThatDoNotFit()
{
    QFETCH(QString, ext);
    QFETCH(quint64, start);
    QFETCH(quint64, end);
    QFETCH(bool, fits);
    QFETCH(quint64, length);
    const Track &t = track(ext, 16);
    const auto want = fits ? slice(decodeAll(t), start, start + length) : std::vector<int32_t>();
    m_calls = std::make_shared<DecoderCalls>();
    PcmSpanDecoder alone(counted(ext), FrameSpan{start, end});
    QCOMPARE(alone.open(t.path), fits);
    QCOMPARE(alone.totalFrames(), length);
    QCOMPARE(alone.sampleRate(), fits ? 44100u : 0u);
    if (fits)
        QVERIFY(readToEnd(alone, 4096) == want);
    else
        QCOMPARE(alone.readFrames(std::vector<int32_t>(8).data(), 4), quint64(0));
    // The same span on the decoder of another span of the file.
    PcmSpanDecoder other(counted(ext), FrameSpan{0, 10});
    QVERIFY(other.open(t.path));
    auto shared = other.share(FrameSpan{start, end});
    QCOMPARE(bool(shared), fits);
    if (fits) {
        QCOMPARE(shared->totalFrames(), length);
        QVERIFY(readToEnd(*shared, 1000) == want);
    }
}

void TestPcmSpanDecoder::lettingGoKeepsTheFileForTheOthers()
{
    const Track &t = track("flac", 24);
    const auto all = decodeAll(t);
    m_calls = std::make_shared<DecoderCalls>();
    auto a = std::make_unique<PcmSpanDecoder>(counted("flac"), FrameSpan{0, 10000});
    QVERIFY(a->open(t.path));
    auto b = a->share(FrameSpan{10000, 20011});
    auto c = b->share(FrameSpan{20011, 0});
    QVERIFY(b && c);
    QVERIFY(c->sharesFileWith(*a));
    // A closed span reads nothing and reports nothing; the others go on.
    a->close();
    QCOMPARE(a->readFrames(std::vector<int32_t>(8).data(), 4), quint64(0));
    QCOMPARE(a->totalFrames(), quint64(0));
    QCOMPARE(a->sampleRate(), 0u);
    QVERIFY(!a->sharesFileWith(*b));
    QVERIFY(!a->share(FrameSpan{1, 2}));
    QVERIFY(readToEnd(*b, 4096) == slice(all, 10000, 20011));
    b.reset();
    QVERIFY(readToEnd(*c, 4096) == slice(all, 20011, kFileFrames));
    QCOMPARE(m_calls->opens.load(), 1);
    // open gives a span a file decoder of its own.
    QVERIFY(a->open(t.path));
    QCOMPARE(m_calls->opens.load(), 2);
    QVERIFY(!a->sharesFileWith(*c));
    QVERIFY(readToEnd(*a, 4096) == slice(all, 0, 10000));
    QVERIFY(c->seekToFrame(5));
    QVERIFY(readToEnd(*c, 4096) == slice(all, 20016, kFileFrames));
}

QTEST_GUILESS_MAIN(TestPcmSpanDecoder)
#include "tst_pcmspandecoder.moc"
