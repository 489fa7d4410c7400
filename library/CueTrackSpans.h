#pragma once

#include "library/CueSheet.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Where each track of a cue sheet lies in one of its files, in frames at the
// file's own sample rate. The common convention of players and rippers:
// - track N runs from its INDEX 01 to the next track's INDEX 01 in the same
//   file (its pregap, INDEX 00, belongs to the track before); the last track of
//   a file runs to the file's end;
// - the audio before the sheet's first INDEX 01 (a hidden track before track
//   one) becomes a track "00" when it is longer than 4 seconds, and is left out
//   when shorter (a pregap of silence);
// - a data track, a track without INDEX 01, one whose INDEX 01 is not after
//   the track before it (indexes running backwards or twice the same) and one
//   that starts at or beyond the end of the file are skipped (each noted in
//   `problems`); a data track still ends the audio track before it.
// Pure; callable from any thread.
namespace CueTrackSpans {

struct Span {
    int track = -1;        // index into CueSheet::tracks; -1 for the hidden track "00"
    QString number;        // two digits
    qint64 startFrame = 0;
    qint64 endFrame = 0;   // one past the last frame; -1 when the file's length is unknown
    bool endsWithFile = false;
};

// The playable spans of the sheet's file `fileIndex`, in sheet order.
// `fileFrames` is the file's length in frames (-1 when unknown: the last track
// then has no known end, and nothing is checked against the end);
// `sampleRate` is the file's rate (a sheet counting 75 positions a second is
// scaled to it). Nothing when the rate is not positive.
QList<Span> spans(const CueSheet &sheet, int fileIndex, qint64 fileFrames, int sampleRate,
                  QStringList *problems = nullptr);

} // namespace CueTrackSpans
