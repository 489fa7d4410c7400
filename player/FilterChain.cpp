#include "player/FilterChain.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

void append(QString &chain, const QString &part)
{
    if (!chain.isEmpty())
        chain += QLatin1Char(',');
    chain += part;
}

int detectPrecision()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned int maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 7)
        return 24;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ebx & (1u << 16))
        return 32;  // AVX-512F
    if (ebx & (1u << 5))
        return 28;  // AVX2
#endif
    return 24;
}

} // namespace

FilterChain FilterChain::build(const SoundSettings &s, int sourceRate, int precision,
                               bool manualBitPerfect, int manualRate)
{
    FilterChain out;
    out.format = QStringLiteral("s24");
    if (s.dspOff) {
        out.sampleRate = QStringLiteral("0");
        return out;
    }

    const bool lowRate = sourceRate <= 48000;
    const bool manual = manualBitPerfect && manualRate > 0;
    const bool loudness = s.mode == QLatin1String("loudness");
    // The rate the mode upsamples to (0: none), and the rate the device gets.
    int target = 0;
    if (s.mode == QLatin1String("hires4") || loudness)
        target = lowRate ? 176400 : 0;
    else if (s.mode == QLatin1String("dsd8"))
        target = 352800;
    int deviceRate = target;
    if (loudness && !lowRate)
        deviceRate = sourceRate;  // the native rate, not loudnorm's 192 kHz
    QString chain;
    if (target > 0)
        chain = resamplerFilter(manual ? manualRate : target, precision);
    if (loudness) {
        append(chain, loudnormFilter());
        // loudnorm works at 192 kHz inside and hands that rate on: back to the
        // rate in force, so the rest of the chain runs there too.
        const int after = manual ? manualRate : deviceRate;
        if (after > 0)
            append(chain, resamplerFilter(after, precision));
    }
    if (!manualBitPerfect)
        out.sampleRate = deviceRate > 0 ? QString::number(deviceRate) : QStringLiteral("0");

    if (s.chainOn)
        append(chain, midDensityFilter());
    if (s.hp1)
        append(chain, QStringLiteral("bs2b=cmoy"));
    else if (s.hp2)
        append(chain, QStringLiteral("bs2b=jmeier"));
    if (s.effect == QLatin1String("wowflutter"))
        append(chain, QStringLiteral("vibrato=f=0.5:d=0.0008"));
    else if (s.effect == QLatin1String("halltone"))
        append(chain, QStringLiteral("aecho=0.98:0.98:60:0.02"));
    out.af = chain;
    return out;
}

int FilterChain::targetOutputRate(const SoundSettings &s, int sourceRate)
{
    if (s.dspOff || sourceRate == 0)
        return sourceRate;
    if (s.mode == QLatin1String("dsd8"))
        return 352800;
    if (s.mode == QLatin1String("hires4"))
        return sourceRate <= 48000 ? 176400 : sourceRate;
    return sourceRate;
}

int FilterChain::resamplerPrecision()
{
    static const int precision = detectPrecision();  // thread-safe one-time init
    return precision;
}

QString FilterChain::resamplerFilter(int rate, int precision)
{
    return QStringLiteral("aresample=%1:resampler=swr:precision=%2:cutoff=0.9998").arg(rate).arg(precision);
}

const QString &FilterChain::loudnormFilter()
{
    // libmpv splits an unbracketed lavfi graph at its own ":" separators and
    // refuses the whole "af" list, so the graph goes in brackets (as the
    // mid-density chain's aeval does). loudnorm hands out its whole 3 s
    // look-ahead as one huge first frame, which libmpv 0.35 cannot pass on to
    // the stages after it (the track fails or stops after a few milliseconds);
    // cutting its output into ordinary blocks, unpadded, changes no sample.
    static const QString f =
        QStringLiteral("lavfi=[loudnorm=I=-14:TP=-1:LRA=11,asetnsamples=n=4096:p=0]");
    return f;
}

const QString &FilterChain::midDensityFilter()
{
    static const QString f = QStringLiteral(
        "equalizer=f=3200:width_type=o:width=1.5:g=0.5,"
        "allpass=f=8000:width_type=q:width=0.7,"
        "lowpass=f=45000:poles=1,"
        "lavfi=[aeval=exprs='val(0)+0.03*pow(val(0),2)|val(1)+0.03*pow(val(1),2)']");
    return f;
}
