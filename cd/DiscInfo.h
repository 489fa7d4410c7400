#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One entry of an audio CD's table of contents. Addresses are logical block
// addresses (LBA): frames of 1/75 s counted from the start of the program area;
// disc identifiers and web services use LBA + 150 (the lead-in included).
struct CdTrack {
    int number = 0;   // track number as the disc numbers it
    QString title;    // empty from the drive; filled by the metadata lookup
    int startLba = 0; // first frame
    int endLba = 0;   // last frame: one before the next entry (track or lead-out)
    int seconds = 0;  // (endLba - startLba + 1) / 75, truncated
    bool operator==(const CdTrack &) const = default;
};

// A disc's table of contents: its tracks in TOC order and the lead-out. A value
// type, copied freely (the lookup worker gets its own copy). No tracks means no
// usable disc.
struct DiscInfo {
    QList<CdTrack> tracks;
    int leadOut = 0; // LBA of the first frame after the last track
    bool operator==(const DiscInfo &) const = default;

    // Frames a CD address counts per second, and the lead-in ahead of LBA 0.
    static constexpr int kFramesPerSecond = 75;
    static constexpr int kLeadIn = 150;
    // LBA of an absolute minute:second:frame address.
    static constexpr int msfToLba(int m, int s, int f) { return (m * 60 + s) * 75 + f - kLeadIn; }

    // Builds the records from the first track number, the LBA of each track's
    // first frame in TOC order and the lead-out LBA, as the drive reports them.
    static DiscInfo fromStarts(int firstTrack, const QList<int> &startLbas, int leadOutLba);
};

Q_DECLARE_METATYPE(DiscInfo)
