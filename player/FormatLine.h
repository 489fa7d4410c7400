#pragma once

#include <QString>

// The format line under the track title: "<codec> | <kbps> kbps | <kHz> kHz /
// <bits>bit", telling what the output gets for a source under a mode. Pure
// computation, callable from any thread; the Player fills in what it knows.
struct FormatLine {
    QString codec;        // upper case; empty when unknown
    int kbps = 0;
    QString mode;         // the mode key the line is for
    bool dspOff = false;
    int sourceRate = 0;   // Hz, 0 unknown
    int sourceBits = 0;   // 0 when the file does not tell
    // The rate the native engine's device runs at (0: not the native engine):
    // the line then tells what the device really gets.
    int deviceRate = 0;

    QString text() const;
};
