#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

// A CD image as the tests build it: one BINARY (little-endian 16-bit stereo)
// .bin file with every track's frames back to back and its .cue sheet. Each
// sample is a different value, so a shifted or dropped frame shows.
struct CdImage {
    QString cuePath;
    QString binPath;
    QList<int> startLba; // of each track
    int leadOut = 0;
    QByteArray pcm;      // the whole .bin

    static constexpr int kFrameBytes = 2352;
    QByteArray trackPcm(int index) const
    {
        const int end = index + 1 < startLba.size() ? startLba.at(index + 1) : leadOut;
        return pcm.mid(qsizetype(startLba.at(index)) * kFrameBytes,
                       qsizetype(end - startLba.at(index)) * kFrameBytes);
    }
};

inline qint16 cdSample(int track, qint64 sampleIndex)
{
    quint32 x = quint32(sampleIndex) * 2654435761u + quint32(track) * 40503u;
    x ^= x >> 15;
    return qint16(x & 0xffff);
}

// Writes <dir>/<name>.bin and <dir>/<name>.cue with tracks of the given lengths
// in frames (1/75 s), numbered from firstTrack.
inline CdImage writeCdImage(const QString &dir, const QList<int> &trackFrames, int firstTrack = 1,
                            const QString &name = QStringLiteral("disc"))
{
    CdImage img;
    QDir().mkpath(dir);
    img.binPath = QDir(dir).filePath(name + QStringLiteral(".bin"));
    img.cuePath = QDir(dir).filePath(name + QStringLiteral(".cue"));
    QByteArray cue = "FILE \"" + QFile::encodeName(name) + ".bin\" BINARY\n";
    int lba = 0;
    for (int i = 0; i < trackFrames.size(); ++i) {
        img.startLba << lba;
        const int m = lba / 75 / 60, s = lba / 75 % 60, f = lba % 75;
        cue += QByteArray("  TRACK ") + QByteArray::number(firstTrack + i).rightJustified(2, '0') + " AUDIO\n";
        cue += QByteArray("    INDEX 01 ") + QByteArray::number(m).rightJustified(2, '0') + ':'
               + QByteArray::number(s).rightJustified(2, '0') + ':' + QByteArray::number(f).rightJustified(2, '0')
               + '\n';
        const qint64 samples = qint64(trackFrames.at(i)) * 588 * 2;
        QByteArray pcm(samples * 2, Qt::Uninitialized);
        for (qint64 k = 0; k < samples; ++k)
            qToLittleEndian<qint16>(cdSample(i, k), pcm.data() + k * 2);
        img.pcm += pcm;
        lba += trackFrames.at(i);
    }
    img.leadOut = lba;
    QFile bin(img.binPath), sheet(img.cuePath);
    if (!bin.open(QIODevice::WriteOnly) || bin.write(img.pcm) != img.pcm.size()
        || !sheet.open(QIODevice::WriteOnly) || sheet.write(cue) != cue.size())
        return {};
    return img;
}

// The bytes the 32-bit output carries for 16-bit CD samples: each sample in the
// upper half of a little-endian 32-bit word, the lower half zero.
inline QByteArray cdPcmAs32(const QByteArray &pcm16)
{
    QByteArray out(pcm16.size() * 2, '\0');
    for (qsizetype i = 0; i + 1 < pcm16.size(); i += 2) {
        out[i * 2 + 2] = pcm16[i];
        out[i * 2 + 3] = pcm16[i + 1];
    }
    return out;
}

// The data chunk of a WAV file, or empty.
inline QByteArray wavData(const QByteArray &wav)
{
    qsizetype pos = 12;
    while (pos + 8 <= wav.size()) {
        const QByteArray id = wav.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + pos + 4);
        if (id == "data")
            return wav.mid(pos + 8, qMin<qsizetype>(size, wav.size() - pos - 8));
        pos += 8 + size + (size & 1);
    }
    return {};
}

// True when `captured` is `expected` with nothing but the device's silence
// (whole zero bytes) before and after it: every sample there, unchanged, in order.
inline bool playedExactly(const QByteArray &captured, const QByteArray &expected)
{
    const qsizetype at = captured.indexOf(expected);
    if (at < 0) {
        // Say where they part, for the failure report.
        qsizetype first = 0;
        while (first < captured.size() && captured[first] == 0)
            ++first;
        qsizetype same = 0;
        while (first + same < captured.size() && same < expected.size() && captured[first + same] == expected[same])
            ++same;
        qWarning("played %lld bytes, sound from byte %lld; expected %lld bytes, equal for %lld",
                 qlonglong(captured.size()), qlonglong(first), qlonglong(expected.size()), qlonglong(same));
        return false;
    }
    for (qsizetype i = 0; i < at; ++i)
        if (captured[i] != 0)
            return false;
    for (qsizetype i = at + expected.size(); i < captured.size(); ++i)
        if (captured[i] != 0)
            return false;
    return true;
}
