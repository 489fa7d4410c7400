#pragma once

#include "player/SoundSettings.h"
#include "player/TrackPlan.h"

#include <QString>

// The listener's side of what a track sounds like: the sound settings as
// last set (the mode the listener or the last track left), and the
// BitPerfect rule picked from the menu.
struct ListenerSound {
    SoundSettings sound;
    bool manualBitPerfect = false;  // a rate picked by hand is in force
    int manualRate = 0;             // that rate (0 when not known)
};

// How a mode is chosen, and the one place that turns a track into its plan.
//
// The automatic rule: a track is played in "pure" when its source runs above
// 48 kHz and in "dsd8" otherwise, unless a BitPerfect rate was picked by hand;
// under the DSP bypass every track plays in "pure";
// a mode the listener chose holds for the track it was chosen on (and its
// repeats) and gives way to the rule at the next track. The output rate and
// mpv's chain follow from the mode in force and the source's own rate.
//
// Pure computation on values; callable from any thread.
namespace SoundPolicy {

// Whose mode a plan takes.
enum class ModeRule {
    Automatic,  // a track starting afresh: the rule above
    AsChosen,   // the listener's mode as it stands (a change of settings, a reopen)
};

// The automatic rule alone: "pure" above 48 kHz, "dsd8" otherwise (also for
// an unknown rate).
QString autoModeFor(int sourceRate);

// The mode for a source of `sourceRate` Hz (0 unknown) under `rule`.
QString modeFor(const ListenerSound &listener, int sourceRate, ModeRule rule);

// The plan for `track` on `engine`, whose source is `facts`.
TrackPlan plan(const ListenerSound &listener, const QueuedTrack &track, TrackPlan::Engine engine,
               const SourceFacts &facts, ModeRule rule);

// The native engine's output rate for a source rate under the settings.
int nativeOutputRate(const SoundSettings &sound, int sourceRate);

} // namespace SoundPolicy
