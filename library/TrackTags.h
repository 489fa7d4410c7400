#pragma once

#include <QString>
#include <QtGlobal>

// The tags and audio properties the now-playing display reads from a track:
// title, artist, album, length, bitrate, sample rate, bit depth and channels. The reader is chosen by
// the lower-case extension ("flac" → FLAC reader preferring its Xiph comment,
// "m4a"/"mp4"/"aac" → MP4 reader, anything else → TagLib's generic reader);
// the bit depth is known for FLAC and MP4 only (0 for the others).
//
// Called when a folder loads, and on the thread pool by the Player before mpv
// opens a track and when a track is announced (one file per call, any
// thread). Blocks on file I/O only. A file that cannot
// be read gives empty texts and zeros, never an error.
struct TrackTags {
    QString title;
    QString artist;
    QString album;
    qint64 lengthMs = 0; // 0 when unknown
    int bitrate = 0;     // kbit/s
    int sampleRate = 0;  // Hz
    int bitDepth = 0;    // 0 when the file does not tell
    int channels = 0;    // 0 when unknown

    static TrackTags read(const QString &path);
};
