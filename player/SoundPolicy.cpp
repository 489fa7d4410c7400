/*
 * Settles the mode for a track first and then derives mpv's chain and the output rate from it, so
 * the order of the steps in plan() matters. Nothing is kept between calls.
 */
#include "player/SoundPolicy.h"

namespace SoundPolicy {

QString modeFor(const ListenerSound &listener, int sourceRate, ModeRule rule)
{
    // The bypass plays every source as it is.
    if (listener.sound.dspOff)
        return QStringLiteral("pure");
    // Tested after the bypass, so "pure" wins there even over a rate picked by hand.
    if (rule == ModeRule::AsChosen || listener.manualBitPerfect)
        return listener.sound.mode;
    return autoModeFor(sourceRate);
}

QString autoModeFor(int sourceRate)
{
    // 44100 and 48000 give "dsd8", 88200 gives "pure".
    return sourceRate > 48000 ? QStringLiteral("pure") : QStringLiteral("dsd8");
}

TrackPlan plan(const ListenerSound &listener, const QueuedTrack &track, TrackPlan::Engine engine,
               const SourceFacts &facts, ModeRule rule)
{
    TrackPlan p;
    p.track = track;
    p.engine = engine;
    p.source = facts;
    p.sound = listener.sound;
    // Must come before the chain and the rate are worked out, since both read the mode from
    // p.sound.
    p.sound.mode = modeFor(listener, facts.sampleRate, rule);
    p.manualBitPerfect = listener.manualBitPerfect;
    p.manualRate = listener.manualRate;
    p.mpvChain = FilterChain::build(p.sound, facts.sampleRate, FilterChain::resamplerPrecision(),
                                    p.manualBitPerfect, p.manualRate);
    if (engine == TrackPlan::Engine::Native)
        p.outputRate = nativeOutputRate(p.sound, facts.sampleRate);
    else
        p.outputRate = p.mpvChain.sampleRate.toInt();  // "0" or empty: the source's own
    return p;
}

int nativeOutputRate(const SoundSettings &sound, int sourceRate)
{
    return FilterChain::targetOutputRate(sound, sourceRate);
}

} // namespace SoundPolicy
