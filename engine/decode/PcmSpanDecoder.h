#pragma once

#include "engine/FrameSpan.h"
#include "engine/decode/IPcmDecoder.h"

#include <functional>
#include <memory>

// A span of frames [start, end) of a file, presented as a stream of its own:
// its length is the span's, frame 0 is the span's first frame, reads stop
// exactly at its last frame; rate, channels and bits are the file's. This is
// how a track of a single-file album (an image with a cue sheet) plays.
//
// The tracks of one image follow each other, so a span can hand its open file
// decoder on to the span after it (share): that one reads on where this one
// stopped, without a second open of the file and without a seek. A span seeks
// the file decoder only when, at a read, the decoder does not stand where the
// span continues (the first read of a span that does not follow on, a repeat
// of the same span, a read after seekToFrame on another span of the file).
//
// Ownership: the engine owns each span through IPcmDecoder; the spans of one
// file share its decoder, which is closed when the last of them lets go.
// Threads: open and share run on the Player's thread; readFrames on the decode
// thread, seekToFrame on the Player's thread while the decode thread is
// stopped (as for any IPcmDecoder). Spans that share a file decoder are read
// strictly one after another, never at the same time, by one thread at a
// time: they share its position. share() may run while another thread reads
// this span (it reads only what open fixed), and a span may be closed or
// destroyed on any thread while another span of the file is being read (it
// only lets go of its share). Blocking: open blocks on the file's I/O, reads
// and seeks on the file decoder's; share never blocks.
// Failures: open false when the file does not open or the span does not fit
// it (start at or past the end of a file that states its length, or an end
// at or before the start); an end past the file's end is cut to the file's
// end. readFrames 0 at the span's end, when closed, or when the file decoder
// fails (a failed seek ends the span rather than play the wrong frames).
class PcmSpanDecoder final : public IPcmDecoder {
public:
    // An unopened decoder for the file's format; open calls it once per open.
    using FileDecoderFactory = std::function<std::unique_ptr<IPcmDecoder>()>;

    PcmSpanDecoder(FileDecoderFactory makeFileDecoder, const FrameSpan &span);
    ~PcmSpanDecoder() override;

    // Opens `path` with a new file decoder of its own (a span that shared one
    // lets go of it first).
    bool open(const QString &path) override;
    // Lets go of the file decoder; closes it when no other span holds it.
    void close() override;

    uint32_t sampleRate() const override;
    uint32_t channels() const override;
    uint32_t bitsPerSample() const override;
    // The span's length; 0 when the span runs to the end of a file that does
    // not state its length.
    uint64_t totalFrames() const override;

    uint64_t readFrames(int32_t *buffer, uint64_t frameCount) override;
    // `frame` counts from the span's start and is cut to the span's length
    // (its end is a valid place to stand: the next read ends the span).
    bool seekToFrame(uint64_t frame) override;

    // Another span of the file this one has open, reading the same file
    // decoder: nothing is opened or sought here. Null when nothing is open or
    // the span does not fit the file (as for open).
    std::unique_ptr<PcmSpanDecoder> share(const FrameSpan &span) const;

    // The span as it stands against the file: its first frame, and one past
    // its last (the file's end for an end of 0; 0 when that end is unknown).
    uint64_t spanStart() const { return m_start; }
    uint64_t spanEnd() const { return m_bounded ? m_end : 0; }
    // Every frame of the span has been delivered (false for a span without a
    // known end).
    bool isAtSpanEnd() const;
    // Both read one file decoder (share made one from the other).
    bool sharesFileWith(const PcmSpanDecoder &other) const;

private:
    struct SharedFile;

    // Fixes start and end against a file of `fileFrames` frames (0: not
    // stated); false when the span does not fit it.
    bool place(const FrameSpan &span, uint64_t fileFrames);

    FileDecoderFactory m_makeFileDecoder;
    FrameSpan m_requested;
    std::shared_ptr<SharedFile> m_file;
    uint64_t m_start = 0;
    uint64_t m_end = 0;
    bool m_bounded = false;  // m_end is known
    uint64_t m_position = 0; // frames into the span
};
