#pragma once

#include <QString>
#include <QtGlobal>

// One line of a playlist: an audio file, or a span of one (a track of a cue
// sheet). A plain value, copied freely between threads; the Player's playlist
// holds a list of them in play order.
//
// A plain file has hasRange false: the whole file plays and the file's own tags
// name it. A cue track has hasRange true and counts its span in frames at the
// file's own sample rate (one frame = one sample per channel), so the native
// engine can cut it sample-exactly and mpv can turn it into seconds.
struct PlaylistEntry {
    static constexpr qint64 kUnknownEnd = -1;

    QString path;             // absolute, clean path of the audio file
    bool hasRange = false;    // false: the whole file, and the fields below are empty
    qint64 startFrame = 0;    // first frame of the span
    qint64 endFrame = 0;      // one past the last frame; kUnknownEnd when the
                              // file's length could not be read (plays to its end)
    bool endsWithFile = false;  // the span runs to the end of the file (the last
                                // track of a file): play to the real end even
                                // when a lossy file's measured length was short
    int sampleRate = 0;       // the rate the frames count at (the file's own)
    QString number;           // the sheet's track number, two digits ("00" for
                              // the hidden audio before track one)
    QString title;            // the sheet's track TITLE; may be empty
    QString performer;        // the track's PERFORMER, else the disc's; may be empty
    QString album;            // the disc's TITLE; may be empty

    // A plain file entry.
    static PlaylistEntry file(const QString &path);

    // What a list shows: "NN Title" for a cue track ("NN" alone without a
    // title), the file name with its extension for a plain file.
    QString displayName() const;
    // Length of the span in frames; 0 for a plain file or an unknown end.
    qint64 frameCount() const;
    // Where the span begins in its file, and how long it lasts, in seconds
    // (0 for a plain file; the length 0 also for an unknown end).
    double startSeconds() const;
    double spanSeconds() const;

    friend bool operator==(const PlaylistEntry &, const PlaylistEntry &) = default;
};
