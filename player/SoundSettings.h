#pragma once

#include <QString>

// The listener's sound settings as the Player holds them. A plain value: the
// Player copies it when it builds an mpv filter chain or configures the native
// engine, so no lock is needed around it.
struct SoundSettings {
    QString mode = QStringLiteral("dsd8");  // "pure", "hires4", "dsd8" or "loudness"
    bool hp1 = false;       // weak crossfeed; wins over hp2 when both are set
    bool hp2 = false;       // strong crossfeed
    bool dspOff = false;    // all processing off, native output rate
    bool chainOn = true;    // the mid-density chain of four gentle filters
    QString effect;         // "wowflutter", "halltone" or empty (compared exactly)

    bool operator==(const SoundSettings &) const = default;
};
