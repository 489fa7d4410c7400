#include "library/CueTrackSpans.h"

namespace {

// Anything beyond this is no position in a real file (2^40 frames is more
// than two months at 192 kHz); refusing it keeps the scaling below from
// overflowing whatever a FLAC CUESHEET block claims.
constexpr qint64 kMaxPosition = qint64(1) << 40;
constexpr qint64 kHiddenTrackMinSeconds = 4;

qint64 toFrames(qint64 position, int positionRate, int sampleRate)
{
    if (position < 0 || position > kMaxPosition || positionRate <= 0)
        return -1;
    if (positionRate == sampleRate)
        return position;
    return position * sampleRate / positionRate;
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

namespace CueTrackSpans {

QList<Span> spans(const CueSheet &sheet, int fileIndex, qint64 fileFrames, int sampleRate, QStringList *problems)
{
    QList<Span> out;
    if (sampleRate <= 0 || sampleRate > 1 << 22)
        return out;
    auto note = [problems](const QString &what) {
        if (problems)
            problems->append(what);
    };

    struct Start {
        int track;
        qint64 frame;
    };
    QList<Start> starts;  // audio and data tracks of this file, increasing
    for (int i = 0; i < sheet.tracks.size(); ++i) {
        const CueSheet::Track &t = sheet.tracks.at(i);
        if (t.file != fileIndex)
            continue;
        auto noteTrack = [&](const char *what) {
            note(QStringLiteral("track %1: %2").arg(twoDigits(t.number), QLatin1String(what)));
        };
        if (t.index01 == CueSheet::kNoIndex) {
            noteTrack("no INDEX 01");
            continue;
        }
        const qint64 frame = toFrames(t.index01, sheet.positionRate, sampleRate);
        if (frame < 0 || (fileFrames >= 0 && frame >= fileFrames)) {
            noteTrack("starts beyond the end of the file");
            continue;
        }
        if (!starts.isEmpty() && frame <= starts.last().frame) {
            noteTrack("INDEX 01 not after the track before");
            continue;
        }
        starts.append({i, frame});
    }

    for (int k = 0; k < starts.size(); ++k) {
        const CueSheet::Track &t = sheet.tracks.at(starts.at(k).track);
        if (!t.audio) {
            note(QStringLiteral("track %1: data track").arg(twoDigits(t.number)));
            continue;
        }
        Span s;
        s.track = starts.at(k).track;
        s.number = twoDigits(t.number);
        s.startFrame = starts.at(k).frame;
        s.endsWithFile = k + 1 == starts.size();
        s.endFrame = s.endsWithFile ? (fileFrames >= 0 ? fileFrames : -1) : starts.at(k + 1).frame;
        out.append(s);
    }

    // The hidden track: audio before INDEX 01 of the sheet's very first track,
    // counted only when that track is the first span of this file.
    if (!starts.isEmpty() && starts.first().track == 0 && sheet.tracks.first().audio
        && starts.first().frame > kHiddenTrackMinSeconds * sampleRate) {
        Span hidden;
        hidden.number = QStringLiteral("00");
        hidden.startFrame = 0;
        hidden.endFrame = starts.first().frame;
        out.prepend(hidden);
    }
    return out;
}

} // namespace CueTrackSpans
