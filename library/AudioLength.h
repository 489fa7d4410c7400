#pragma once

#include <QString>
#include <QtGlobal>

// A file's length in frames and its sample rate, as a cue sheet's spans need
// them. The lossless types the native engine plays are measured by the
// engine's own decoders (so a span ends exactly where the engine's stream
// does); other types through TagLib's audio properties (their length in
// milliseconds at the stated rate: lossy streams give no exact frame count).
//
// Called by CuePlaylist off the GUI thread; blocks on file I/O (headers only).
struct AudioLength {
    qint64 frames = -1;  // -1 when the file does not state its length
    int sampleRate = 0;  // 0 when the file cannot be read

    bool isValid() const { return sampleRate > 0; }
    static AudioLength read(const QString &path);
};
