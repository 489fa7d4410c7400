#pragma once

#include <QString>

// The texts and numbers of the now-playing display: time label, seek-slider
// value, subtitle, title, the automatic sound mode for a source rate and the
// mode buttons' labels. Pure functions, callable from any thread.
class NowPlayingText {
public:
    NowPlayingText() = delete;

    // "m:ss": whole minutes (as many digits as needed) and two-digit seconds;
    // seconds are truncated, negative times read as 0.
    static QString formatTime(double seconds);
    // "P / D".
    static QString timeLabel(double position, double duration);
    // int(position ÷ duration × 1000), truncated, kept inside 0…1000; 0 when
    // the duration is not positive.
    static int sliderValue(double position, double duration);

    // "n  /  count", then "   artist" when the artist is not empty.
    static QString trackSub(int number, int count, const QString &artist);
    // The file name without its last "."-separated part ("a.b.flac" → "a.b").
    static QString titleFromFileName(const QString &fileName);

    // The button label of a mode key, normal or "（使用不可）"; empty for an
    // unknown key.
    static QString modeLabel(const QString &key, bool unavailable);
    // The description line of a mode key; empty for an unknown key.
    static QString modeDescription(const QString &key);

    // "BitPerfect %1kHz/%2 ▼" (one decimal only for a fractional kHz rate), or
    // "BitPerfect ▼" for a rate below 1.
    static QString bitPerfectLabel(int rate, int bits);
};
