#pragma once

#include "library/PlaylistEntry.h"
#include "player/FilterChain.h"
#include "player/SoundSettings.h"

#include <QString>

// Where a track stands in the play order: its playlist index and, while the
// order is shuffled, its position in the shuffle order (-1 otherwise).
struct QueuePlace {
    int index = -1;
    int shufflePos = -1;

    bool valid() const { return index >= 0; }
    friend bool operator==(const QueuePlace &, const QueuePlace &) = default;
};

// A track of the play order with its playlist entry.
struct QueuedTrack {
    QueuePlace place;
    PlaylistEntry entry;

    bool valid() const { return place.valid() && !entry.path.isEmpty(); }
};

// What a track is made of, as far as playing it needs to know: read from the
// decoder (native engine) or the file's header (mpv) before anything opens.
struct SourceFacts {
    int sampleRate = 0;  // Hz, 0 unknown
    int channels = 0;    // 0 unknown
    int bits = 0;        // 0 when the file does not tell
    double seconds = 0;  // length, 0 unknown

    friend bool operator==(const SourceFacts &, const SourceFacts &) = default;
};

// One plan per track: the track, the engine that plays it and everything
// that decides what the output gets. Made by SoundPolicy before anything opens
// the track, and handed to the playback driver as a value; the window shows
// the plan in force and never decides a mode itself. A plain value, copied
// freely; it holds no resource.
struct TrackPlan {
    enum class Engine { Mpv, Native };

    QueuedTrack track;
    Engine engine = Engine::Mpv;
    SourceFacts source;
    // The listener's settings with the mode in force for this track.
    SoundSettings sound;
    // The BitPerfect rule: a rate picked by hand is in force (mpv leaves its
    // output rate alone except under the DSP bypass), and that rate.
    bool manualBitPerfect = false;
    int manualRate = 0;
    // The rate the output runs at: the device's rate on the native engine;
    // on mpv the rate its chain asks for (0: the source's own rate).
    int outputRate = 0;
    // What mpv is told (meaningful on mpv only).
    FilterChain mpvChain;

    bool isValid() const { return track.valid(); }
    bool loudness() const { return sound.mode == QLatin1String("loudness"); }
    // Effect mode of the native processing: 1 wow-flutter, 2 hall tone, 0 none.
    int effectMode() const;

    // True when this track can follow `before` on the output `before` opened,
    // without reopening anything: the same engine and everything the output
    // sees the same. Native: device rate, channels and the processing (the
    // DSP bypass, crossfeed, effect, loudness); mpv: the stream's rate and
    // channels and the whole filter chain.
    bool followsGaplesslyAfter(const TrackPlan &before) const;
    // True when playing the same track under `other` would give the output
    // something else (a reopen is due when a setting changes).
    bool outputDiffersFrom(const TrackPlan &other) const;
};
