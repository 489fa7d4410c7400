/*
 * Reads one file's tags and audio properties with TagLib into a plain value. read() picks a reader
 * by suffix, and the helpers copy what it found into a result that starts out empty. Each early
 * return hands back that result as it stands, so a failed step shows as defaults.
 */
#include "library/TrackTags.h"

#include "library/AudioExtensions.h"

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/tag.h>
#include <taglib/xiphcomment.h>

namespace {

// toCString(true) yields UTF-8 in memory the TagLib string owns; fromUtf8 copies it, so the result
// outlives the file.
QString text(const TagLib::String &s)
{
    return QString::fromUtf8(s.toCString(true));
}

void takeTag(const TagLib::Tag *tag, TrackTags &out)
{
    if (!tag)
        return;
    out.title = text(tag->title());
    out.artist = text(tag->artist());
    out.album = text(tag->album());
}

// Holds only what the base class offers; bit depth needs the concrete FLAC or MP4 type and is set
// by read().
void takeProperties(const TagLib::AudioProperties *p, TrackTags &out)
{
    if (!p)
        return;
    out.bitrate = p->bitrate();
    out.lengthMs = p->lengthInMilliseconds();
    out.sampleRate = p->sampleRate();
    out.channels = p->channels();
}

} // namespace

TrackTags TrackTags::read(const QString &path)
{
    TrackTags out;
    if (path.isEmpty())
        return out;
    const QString ext = AudioExtensions::suffixOf(path);
    const QByteArray native = QFile::encodeName(path);

    if (ext == QLatin1String("flac")) {
        TagLib::FLAC::File file(native.constData(), true);
        if (!file.isValid())
            return out;
        // With false, no comment is created when the file has none, so the pointer may be null.
        const TagLib::Ogg::XiphComment *xiph = file.xiphComment(false);
        if (xiph && !xiph->isEmpty())
            takeTag(xiph, out);
        else
            takeTag(file.tag(), out);
        if (const auto *p = file.audioProperties()) {
            takeProperties(p, out);
            out.bitDepth = p->bitsPerSample();
        }
        return out;
    }
    if (ext == QLatin1String("m4a") || ext == QLatin1String("mp4") || ext == QLatin1String("aac")) {
        TagLib::MP4::File file(native.constData(), true);
        if (!file.isValid())
            return out;
        takeTag(file.tag(), out);
        if (const auto *p = file.audioProperties()) {
            takeProperties(p, out);
            out.bitDepth = p->bitsPerSample();
        }
        return out;
    }
    TagLib::FileRef ref(native.constData(), true);
    if (ref.isNull())
        return out;
    takeTag(ref.tag(), out);
    takeProperties(ref.audioProperties(), out);
    return out;
}
