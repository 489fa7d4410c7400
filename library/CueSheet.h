#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a cue sheet says, as read: the disc's and the tracks' texts, the FILE
// entries in order, and each track's INDEX 00 and 01 positions. Nothing here
// touches the file system: FILE names are the sheet's text, resolved against a
// folder by CuePlaylist; spans in samples come from CueTrackSpans.
//
// The reader is written for hostile input: every line stands on its own, so a
// malformed line, a track before any FILE, an INDEX out of range or the 100th
// TRACK is skipped and noted in `problems`, and the rest of the sheet is kept.
// Pure; callable from any thread.
struct CueSheet {
    static constexpr int kMaxTracks = 99;
    static constexpr int kMaxProblemsKept = 8;
    static constexpr qint64 kNoIndex = -1;

    struct File {
        QString name;  // as written: may name a subfolder, may be unsafe
        QString type;  // WAVE, MP3, AIFF, BINARY …, upper case; not relied on
    };
    struct Track {
        int number = 0;            // 1 … 99, as written
        int file = -1;             // index into `files`
        bool audio = true;         // false for data tracks (MODE1/2352 …)
        QString title;
        QString performer;         // empty when the track names none
        qint64 index00 = kNoIndex; // positions in `positionRate` units from the
        qint64 index01 = kNoIndex; // start of the track's file
    };

    QString title;      // the disc's TITLE
    QString performer;  // the disc's PERFORMER
    QString genre;      // REM GENRE
    QString date;       // REM DATE
    QList<File> files;     // in sheet order, at most kMaxTracks
    QList<Track> tracks;   // in sheet order, at most kMaxTracks
    // Positions count this many per second: 75 (CD frames) for a sheet read
    // from text, the stream's sample rate for a FLAC CUESHEET block.
    int positionRate = 75;

    // What was skipped, as short log texts ("line 7: malformed INDEX", with
    // " (N times)" when the same problem came again on later lines): the
    // first kMaxProblemsKept kinds, and how many kinds there were in all.
    QStringList problems;
    int problemCount = 0;

    void addProblem(const QString &what);

    // Reads a sheet's text (already decoded, see CueText). Never fails: an
    // empty or meaningless text gives a sheet without tracks. With
    // `tracksWithoutFile` (a sheet kept inside an audio file, whose FILE line
    // some taggers drop) tracks before any FILE line belong to an unnamed file.
    static CueSheet parse(const QString &text, bool tracksWithoutFile = false);
};
