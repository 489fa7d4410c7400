#pragma once

#include "cd/DiscInfo.h"

#include <QString>
#include <cstdint>

// Where CD playback reads its audio frames: the drive (or image) through
// libcdio-paranoia, or a test source that can fail on chosen frames.
//
// Threads: open, disc and isAudioTrack come from one thread (a worker that
// opens the drive) before any extraction; read comes from one extraction
// thread at a time; close from whichever thread lets go of the disc last (an
// extraction thread that was stopped during a slow read closes it when that
// read returns). read blocks for as long as the drive takes (paranoia's own
// verification included).
class ICdSectorSource {
public:
    static constexpr int kFrameBytes = 2352; // 588 stereo 16-bit little-endian samples

    virtual ~ICdSectorSource() = default;
    // False when the drive cannot be opened or holds no disc.
    virtual bool open(const QString &drive) = 0;
    virtual void close() = 0;
    // The open disc's table of contents (empty when closed).
    virtual DiscInfo disc() const = 0;
    virtual bool isAudioTrack(int number) const = 0;
    // One frame at `lba` into `out` (kFrameBytes); false when it could not be
    // read this time (the caller decides whether to try again).
    virtual bool read(int lba, uint8_t *out) = 0;
};
