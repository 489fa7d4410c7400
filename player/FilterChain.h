#pragma once

#include "player/SoundSettings.h"

#include <QString>

// What the mpv engine is told for one source under one set of sound settings:
// the "af" filter string, the "audio-samplerate" value and the "audio-format".
// Pure computation, callable from any thread. The Player sends the result and
// compares it with what is in force to avoid reloading a track for nothing.
struct FilterChain {
    QString af;                 // "" = no filters
    QString sampleRate;         // "audio-samplerate"; empty = leave it as it is
    QString format = QStringLiteral("s24");  // "audio-format"

    bool operator==(const FilterChain &) const = default;

    // sourceRate: Hz of the source (0 when unknown). precision: the resampler's
    // precision (see resamplerPrecision). manualBitPerfect: a hand-picked
    // exclusive rate is in force, so only the DSP bypass may touch the rate;
    // manualRate is that rate (0 when not known), which the chain's resampler
    // then produces. The chain's resampler names its output rate: without one
    // libmpv ignores the filter and its own default resampler does the work.
    static FilterChain build(const SoundSettings &settings, int sourceRate, int precision,
                             bool manualBitPerfect, int manualRate = 0);

    // The native engine's output rate for a source rate under the settings.
    static int targetOutputRate(const SoundSettings &settings, int sourceRate);

    // 32 with AVX-512F, 28 with AVX2, else 24; computed once per process from
    // CPUID, thread-safe.
    static int resamplerPrecision();

    // The fixed parts of the chain, exposed for tests and the benchmark.
    static QString resamplerFilter(int rate, int precision);
    static const QString &loudnormFilter();
    static const QString &midDensityFilter();
};
