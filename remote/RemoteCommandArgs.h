#pragma once

#include <QJsonObject>
#include <QString>

// Reads a remote command's arguments and turns numbers from the wire into the
// integers the controls take. Clients are untrusted: any JSON type may sit in
// any member and numbers may be huge, so every conversion is defined for every
// input (no undefined float-to-int casts). Pure functions, any thread.
class RemoteCommandArgs {
public:
    RemoteCommandArgs() = delete;

    // "value" as a number; 0 when absent or not a number.
    static double value(const QJsonObject &object);
    // "path" / "mode" as text; empty when absent or not a string.
    static QString path(const QJsonObject &object);
    static QString mode(const QJsonObject &object);

    // The track index asked for: the value truncated toward zero, or -1 when
    // the command is to be ignored (negative, not finite). Values beyond the
    // int range become INT_MAX, which no playlist reaches.
    static int trackIndex(double value);
    // The volume slider position: value + 0.5 truncated, 0 below 1, at most
    // 100; -1 (leave the slider alone) for a value that is not finite.
    static int volume(double value);
    // Whether a seek target in seconds is usable (finite and not negative).
    static bool isSeekTarget(double value);
};
