/*
 * Measures a file with the engine's decoder if there is one for its suffix and it opens the file,
 * and otherwise with TagLib; when neither succeeds, the result keeps its defaults.
 */
#include "library/AudioLength.h"

#include "engine/decode/IPcmDecoder.h"
#include "library/AudioExtensions.h"

#include <QFile>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

AudioLength AudioLength::read(const QString &path)
{
    AudioLength out;
    if (auto decoder = createPcmDecoder(AudioExtensions::suffixOf(path))) {
        if (decoder->open(path)) {
            out.sampleRate = int(decoder->sampleRate());
            out.frames = decoder->totalFrames() > 0 ? qint64(decoder->totalFrames()) : -1;
            decoder->close();
            return out;
        }
        // A lossless file the engine refuses (mono, 5.1 …) still plays on mpv.
    }
    TagLib::FileRef ref(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Accurate);
    const TagLib::AudioProperties *p = ref.isNull() ? nullptr : ref.audioProperties();
    if (!p || p->sampleRate() <= 0)
        return out;
    out.sampleRate = p->sampleRate();
    // 64 bits are needed for the product: 300,000 ms at 44,100 Hz makes 13,230,000,000 before the
    // division and 13,230,000 frames after it.
    const qint64 ms = p->lengthInMilliseconds();
    out.frames = ms > 0 ? ms * out.sampleRate / 1000 : -1;
    return out;
}
