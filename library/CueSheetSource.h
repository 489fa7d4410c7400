#pragma once

#include "library/CueSheet.h"

#include <QByteArray>
#include <QString>

// Where cue sheets come from: a .cue file beside the audio, or a sheet inside
// an audio file (FLAC: a CUESHEET metadata block or a CUESHEET Vorbis
// comment; WavPack: the APEv2 item "Cuesheet").
//
// Called by CuePlaylist on whatever thread builds a playlist; blocks on file
// I/O only (a sheet is at most 1 MB; an audio file is read only as far as its
// metadata). Failures are results with a short reason for the log, never
// exceptions. Only regular files are read: a FIFO, device or socket is
// refused from its lstat/stat type before anything opens it, and the open
// itself is non-blocking and checked again, so a file swapped in between
// cannot hang the caller.
namespace CueSheetSource {

constexpr qint64 kMaxSheetBytes = 1024 * 1024;

struct Text {
    bool ok = false;
    QByteArray bytes;
    QString problem;  // why not, for the log ("larger than 1 MB" …)
};

// The bytes of a .cue file (links followed, like the folder scan).
Text readSheetFile(const QString &path);

struct Embedded {
    bool found = false;  // the file holds a sheet (usable or not)
    CueSheet sheet;      // its one FILE entry names the audio file itself
    QString problem;     // set when a sheet was found but could not be read
    QString kind;        // "CUESHEET block", "CUESHEET comment", "APEv2 Cuesheet"
};

// The sheet inside a ".flac" or ".wv" file; nothing for other types. A text
// sheet wins over a FLAC CUESHEET block (it carries titles); its tracks are
// those of its first FILE entry, mapped onto the file that holds it (the name
// inside is the original image's, which seldom matches).
Embedded readEmbedded(const QString &audioPath);

// The same mapping for a text sheet found in some container: exposed for the
// tests and the fuzz target.
CueSheet embeddedFromText(const QByteArray &bytes, const QString &audioName);

} // namespace CueSheetSource
