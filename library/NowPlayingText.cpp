/*
 * Turns playback numbers and mode keys into display strings. Times and slider positions are
 * checked before they become integers, since a player may report NaN or infinity before a length
 * is known.
 */
#include "library/NowPlayingText.h"

#include <cmath>

QString NowPlayingText::formatTime(double seconds)
{
    // Converting NaN or infinity to an integer is undefined, so both count as 0. 125.9 becomes 125
    // and reads "2:05"; there is no hour field, so 3725 reads "62:05".
    const qint64 t = (std::isfinite(seconds) && seconds > 0) ? static_cast<qint64>(seconds) : 0;
    return QStringLiteral("%1:%2").arg(t / 60).arg(t % 60, 2, 10, QLatin1Char('0'));
}

QString NowPlayingText::timeLabel(double position, double duration)
{
    return formatTime(position) + QStringLiteral(" / ") + formatTime(duration);
}

int NowPlayingText::sliderValue(double position, double duration)
{
    // Written as a negation so that a NaN duration, which fails every comparison, also ends here.
    if (!(duration > 0) || !std::isfinite(position))
        return 0;
    // 30 s of 240 s gives 125. The limits are applied to the double, before the cast, so a huge
    // quotient cannot overflow int.
    const double v = position / duration * 1000.0;
    if (v <= 0)
        return 0;
    if (v >= 1000)
        return 1000;
    return static_cast<int>(v);
}

QString NowPlayingText::trackSub(int number, int count, const QString &artist)
{
    QString s = QStringLiteral("%1  /  %2").arg(number).arg(count);
    // Appended rather than passed through arg(), so a "%1" in an artist's name stays text.
    if (!artist.isEmpty())
        s += QStringLiteral("   ") + artist;
    return s;
}

QString NowPlayingText::titleFromFileName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts; a name without one is kept whole, and ".flac" gives an empty
    // title.
    return dot < 0 ? fileName : fileName.left(dot);
}

QString NowPlayingText::modeLabel(const QString &key, bool unavailable)
{
    QString base;
    // Returns at once: this mode never carries the unavailable suffix.
    if (key == QLatin1String("pure"))
        return QStringLiteral("ピュア");
    if (key == QLatin1String("hires4"))
        base = QStringLiteral("ハイレゾ x4");
    else if (key == QLatin1String("dsd8"))
        base = QStringLiteral("疑似DSD x8");
    else if (key == QLatin1String("loudness"))
        base = QStringLiteral("ラウドネス");
    else
        return {};
    return unavailable ? base + QStringLiteral("  （使用不可）") : base;
}

QString NowPlayingText::modeDescription(const QString &key)
{
    if (key == QLatin1String("pure"))
        return QStringLiteral("ピュアモード / ソース忠実再生");
    if (key == QLatin1String("hires4"))
        return QStringLiteral("4倍アップサンプリング / ハイレゾ出力");
    if (key == QLatin1String("dsd8"))
        return QStringLiteral("8倍アップサンプリング / ノイズシェーピング / 疑似DSD");
    if (key == QLatin1String("loudness"))
        return QStringLiteral("ラウドネス正規化 / 4倍アップサンプリング");
    return {};
}

QString NowPlayingText::bitPerfectLabel(int rate, int bits)
{
    if (rate < 1)
        return QStringLiteral("BitPerfect ▼");
    // 96000 gives "96", 44100 gives "44.1".
    const QString khz = (rate % 1000 == 0) ? QString::number(rate / 1000)
                                           : QString::number(rate / 1000.0, 'f', 1);
    return QStringLiteral("BitPerfect %1kHz/%2 ▼").arg(khz).arg(bits);
}
