#include "player/TrackPlan.h"

int TrackPlan::effectMode() const
{
    if (sound.effect == QLatin1String("wowflutter"))
        return 1;
    if (sound.effect == QLatin1String("halltone"))
        return 2;
    return 0;
}

namespace {

// What the native processing does to the stream, beyond its rate. The
// mid-density chain is left out: the processing switches it on the fly.
bool sameNativeProcessing(const TrackPlan &a, const TrackPlan &b)
{
    return a.sound.dspOff == b.sound.dspOff && a.sound.hp1 == b.sound.hp1 && a.sound.hp2 == b.sound.hp2
        && a.effectMode() == b.effectMode() && a.loudness() == b.loudness();
}

} // namespace

bool TrackPlan::followsGaplesslyAfter(const TrackPlan &before) const
{
    if (engine != before.engine || source.channels != before.source.channels || source.channels <= 0)
        return false;
    if (engine == Engine::Native)
        return outputRate > 0 && outputRate == before.outputRate && sameNativeProcessing(*this, before);
    return source.sampleRate > 0 && source.sampleRate == before.source.sampleRate && mpvChain == before.mpvChain;
}

bool TrackPlan::outputDiffersFrom(const TrackPlan &other) const
{
    if (engine != other.engine)
        return true;
    if (engine == Engine::Native)
        return outputRate != other.outputRate || !sameNativeProcessing(*this, other);
    return !(mpvChain == other.mpvChain);
}
