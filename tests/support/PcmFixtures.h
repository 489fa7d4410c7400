#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// Builders for audio fixtures written byte by byte (RIFF/WAVE and FORM/AIFF
// containers, sample packing), a deterministic test signal, and a runner for
// the command-line codecs (sox, flac, wavpack, ffmpeg) used as independent
// encoders and decoders.
namespace PcmFixtures {

struct Chunk {
    QByteArray id;   // four characters
    QByteArray body; // without the pad byte; odd sizes are padded on output
};

QByteArray le16(uint16_t v);
QByteArray le32(uint32_t v);
QByteArray be16(uint16_t v);
QByteArray be32(uint32_t v);

// "RIFF" size "WAVE" + chunks (little-endian sizes, pad byte after odd ones).
QByteArray riff(const QList<Chunk> &chunks, const QByteArray &formType = "WAVE");
// "FORM" size "AIFF"/"AIFC" + chunks (big-endian sizes, pad byte after odd ones).
QByteArray form(const QList<Chunk> &chunks, const QByteArray &formType = "AIFF");

// A "fmt " body: 16 bytes, or 40 for the extensible layout with `subTag` as
// the first two bytes of the sub-format GUID.
QByteArray wavFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false,
                  uint16_t subTag = 1);
// A "COMM" body (18 bytes).
QByteArray aiffComm(uint16_t channels, uint32_t frames, uint16_t bits, double rate);
// An "SSND" body: offset, block size 0, `offset` filler bytes, then `data`.
QByteArray aiffSsnd(const QByteArray &data, uint32_t offset = 0);
// The 80-bit IEEE extended big-endian form of a non-negative rate.
QByteArray extended80(double value);

// Deterministic right-justified samples of `bits` width (signed), including
// both extremes and zero among the first frames, interleaved stereo.
QVector<int32_t> testSignal(int frames, int bits, uint32_t seed = 1);
// Packs right-justified samples: little-endian (8-bit stored unsigned, as
// WAV does) or big-endian (8-bit signed, as AIFF does).
QByteArray packLittle(const QVector<int32_t> &samples, int bits);
QByteArray packBig(const QVector<int32_t> &samples, int bits);
// Left-justifies right-justified samples of `bits` width.
QVector<int32_t> leftJustify(const QVector<int32_t> &samples, int bits);
// Raw little-endian signed samples of `bytes` width, left-justified to 32 bits.
QVector<int32_t> rawToNative(const QByteArray &raw, int bytes);

// Runs a tool; returns its exit code, -1 when it could not run. stdout goes to
// *out when given.
int run(const QString &program, const QStringList &args, QByteArray *out = nullptr);
bool haveTool(const QString &program);
// An Ogg Vorbis file of a 440 Hz sine, `seconds` long, written by ffmpeg.
bool makeSineTrack(const QString &path, int seconds);

// Stores a small file as a seed for the fuzz target `target` under
// $ONDEVA_BINARY_DIR/fuzz-seeds/<target>/ (nothing when the variable is unset).
void saveSeed(const QString &target, const QString &name, const QByteArray &data);

} // namespace PcmFixtures
