/*
 * Turns a table of contents into three lookup keys, all built on absolute offsets: the two offset
 * helpers add the 150-frame lead-in to each LBA before anything is hashed, summed or joined. One
 * key is a digest, one packs a checksum, a length and a track count into 32 bits, and one is plain
 * text. No state is shared, so the calls are independent.
 */
#include "cd/DiscIdentifiers.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QStringList>

namespace DiscIdentifiers {

namespace {

int offsetOf(const CdTrack &t) { return t.startLba + DiscInfo::kLeadIn; }
int leadOutOffset(const DiscInfo &disc) { return disc.leadOut + DiscInfo::kLeadIn; }

QByteArray hex(quint32 value, int digits)
{
    // Pads with zeros but never truncates, so a value wider than digits would lengthen the hash
    // input.
    return QByteArray::number(value, 16).toUpper().rightJustified(digits, '0');
}

int digitSum(int n)
{
    int sum = 0;
    for (; n > 0; n /= 10)
        sum += n % 10;
    return sum;
}

} // namespace

QString musicBrainzDiscId(const DiscInfo &disc)
{
    if (disc.tracks.isEmpty())
        return QString();
    const int first = disc.tracks.first().number;
    const int last = disc.tracks.last().number;
    qDebug().noquote() << "[MB] DiscID calc: first=" + QString::number(first)
                       << "last=" + QString::number(last)
                       << "leadout=" + QString::number(leadOutOffset(disc));
    for (const CdTrack &t : disc.tracks)
        qDebug().noquote() << "  track" << t.number << "offset=" + QString::number(offsetOf(t));

    QByteArray input = hex(quint32(first), 2) + hex(quint32(last), 2) + hex(quint32(leadOutOffset(disc)), 8);
    // The hash covers 99 fixed slots indexed by track number, not list position; a number absent
    // from the disc contributes eight zeros.
    for (int k = 1; k <= 99; ++k) {
        quint32 offset = 0;
        for (const CdTrack &t : disc.tracks) {
            if (t.number == k) {
                offset = quint32(offsetOf(t));
                break;
            }
        }
        input += hex(offset, 8);
    }
    QByteArray id = QCryptographicHash::hash(input, QCryptographicHash::Sha1).toBase64();
    id.replace('+', '.').replace('/', '_').replace('=', '-');
    const QString result = QString::fromLatin1(id);
    qDebug().noquote() << "[MB] DiscID:" << result;
    return result;
}

QString cddbDiscId(const DiscInfo &disc)
{
    quint32 n = 0;
    for (const CdTrack &t : disc.tracks)
        n += quint32(digitSum(offsetOf(t) / DiscInfo::kFramesPerSecond));
    // Each address is cut to whole seconds before subtracting; subtracting frames first could
    // differ by one second.
    const int totalSeconds = leadOutOffset(disc) / DiscInfo::kFramesPerSecond;
    const int firstSeconds = disc.tracks.isEmpty() ? 0 : offsetOf(disc.tracks.first()) / DiscInfo::kFramesPerSecond;
    const quint32 t = quint32(totalSeconds - firstSeconds);
    // Offsets 150 and 18783 with lead-out 40500: digit sums of 2 and 250 make 9, the length is 540
    // - 2 = 538 (0x21a), giving 09021a02.
    const quint32 id = ((n % 255) << 24) | (t << 8) | quint32(disc.tracks.size());
    const QString result = QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
    qDebug().noquote() << "[GnuDB] DiscID:" << result << "tracks:" << disc.tracks.size()
                       << "secs:" << totalSeconds;
    return result;
}

QString tocString(const DiscInfo &disc)
{
    if (disc.tracks.isEmpty())
        return QString();
    QStringList parts;
    parts << QString::number(disc.tracks.first().number) << QString::number(disc.tracks.last().number)
          << QString::number(leadOutOffset(disc));
    for (const CdTrack &t : disc.tracks)
        parts << QString::number(offsetOf(t));
    return parts.join(QLatin1Char('+'));
}

} // namespace DiscIdentifiers
