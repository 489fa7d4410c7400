#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// A lossless file read as native PCM: interleaved frames, left channel first,
// each sample a signed 32-bit integer with the stored sample's most significant
// bit in bit 31 (full scale -2^31 .. 2^31-1 whatever the stored width; the
// unused low bits are zero).
//
// Owned by the engine, which deletes it through this interface. One thread at a
// time: the engine opens a decoder on the Player's thread, reads it on its
// decode thread, and seeks or closes it only while that thread is stopped.
// Every call blocks on file I/O only. Failures are results, never exceptions:
// open false (the decoder is then closed), readFrames 0, seekToFrame false.
class IPcmDecoder {
public:
    virtual ~IPcmDecoder() = default;

    IPcmDecoder(const IPcmDecoder &) = delete;
    IPcmDecoder &operator=(const IPcmDecoder &) = delete;

    // Closes whatever is open, then opens and parses `path`. True only when
    // the stream is playable and positioned at frame 0.
    virtual bool open(const QString &path) = 0;
    // Releases the file; every accessor returns 0 afterwards.
    virtual void close() = 0;

    virtual uint32_t sampleRate() const = 0;
    virtual uint32_t channels() const = 0;
    // The stored sample width, not the 32 bits delivered.
    virtual uint32_t bitsPerSample() const = 0;
    // Length in frames; 0 when the stream does not state it.
    virtual uint64_t totalFrames() const = 0;

    // Decodes up to frameCount frames into `buffer` (room for at least
    // frameCount * channels() samples). Returns the frames delivered; 0 at the
    // end of the stream, on a read error, when closed or when frameCount is 0.
    virtual uint64_t readFrames(int32_t *buffer, uint64_t frameCount) = 0;
    // Repositions so that the next readFrames starts at `frame`. False only
    // when nothing is open (or the library refuses the seek).
    virtual bool seekToFrame(uint64_t frame) = 0;

protected:
    IPcmDecoder() = default;
};

// A new, unopened decoder for a lower-case extension without the dot:
// "flac", "wav", "aiff"/"aif", "wv". Anything else gives null (the file is not
// for the native engine). Pure; callable from any thread.
std::unique_ptr<IPcmDecoder> createPcmDecoder(const QString &extension);
