/*
 * Finds the cue sheet for a piece of audio, either as the raw bytes of a separate sheet file or as
 * a parsed sheet held in the audio file's own metadata. Embedded lookups are sent by suffix to a
 * FLAC or a WavPack reader. Text found there is decoded, parsed and reduced to one FILE entry,
 * while a FLAC block is converted field by field without going through text. Failures come back in
 * the result structs, and the size limit is tested before any sheet text is decoded.
 */
#include "library/CueSheetSource.h"

#include "library/AudioExtensions.h"
#include "library/CueText.h"
#include "settings/FileNameCodec.h"

#include <FLAC/metadata.h>
#include <wavpack/wavpack.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

QString fileNameOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Follows links, so a link to a regular file passes; a path that cannot be examined counts as not
// regular.
bool isRegularFile(const QByteArray &native)
{
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString tooLarge()
{
    return QStringLiteral("larger than 1 MB, not read");
}

// These let unique_ptr release libFLAC objects through the library's own delete functions on every
// return path.
struct IteratorDeleter {
    void operator()(FLAC__Metadata_SimpleIterator *it) const { FLAC__metadata_simple_iterator_delete(it); }
};
struct BlockDeleter {
    void operator()(FLAC__StreamMetadata *b) const { FLAC__metadata_object_delete(b); }
};
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

// The value of the first CUESHEET= comment, case-insensitive as Vorbis
// comment names are. Sets *tooBig when one is above the sheet limit.
bool cuesheetComment(const FLAC__StreamMetadata_VorbisComment &vc, QByteArray *out, bool *tooBig)
{
    static const char key[] = "CUESHEET=";
    // Leaves out the terminating NUL: the array has 10 bytes, the key 9.
    const size_t keyLength = sizeof key - 1;
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry &e = vc.comments[i];
        // The length test comes first: it keeps the comparison inside the entry and the unsigned
        // subtraction below from wrapping.
        if (!e.entry || e.length < keyLength
            || qstrnicmp(reinterpret_cast<const char *>(e.entry), key, keyLength) != 0)
            continue;
        // An oversized first match ends the search; later entries of the block are not tried.
        if (e.length - keyLength > size_t(CueSheetSource::kMaxSheetBytes)) {
            *tooBig = true;
            return false;
        }
        *out = QByteArray(reinterpret_cast<const char *>(e.entry) + keyLength, qsizetype(e.length - keyLength));
        return true;
    }
    return false;
}

// A FLAC CUESHEET block counts in samples from the start of the stream; its
// lead-out (170 on a CD, 255 otherwise) and numbers above 99 are no tracks.
CueSheet sheetFromBlock(const FLAC__StreamMetadata_CueSheet &cs, unsigned sampleRate, const QString &name)
{
    CueSheet sheet;
    // Offsets are already samples, so they are stored unscaled and the rate travels with them.
    sheet.positionRate = int(sampleRate);
    sheet.files.append({name, QStringLiteral("FLAC")});
    for (uint32_t i = 0; i < cs.num_tracks; ++i) {
        const FLAC__StreamMetadata_CueSheet_Track &t = cs.tracks[i];
        if (t.number < 1 || t.number > 99)
            continue;
        // The number filter alone does not bound the list, since a block may repeat a number.
        if (sheet.tracks.size() >= CueSheet::kMaxTracks) {
            sheet.addProblem(QStringLiteral("more than %1 tracks").arg(CueSheet::kMaxTracks));
            break;
        }
        CueSheet::Track track;
        track.number = t.number;
        track.file = 0;
        track.audio = t.type == 0;
        for (unsigned k = 0; k < t.num_indices && t.indices; ++k) {
            const FLAC__StreamMetadata_CueSheet_Index &x = t.indices[k];
            // Offsets beyond any real stream are passed on as they are large;
            // CueTrackSpans refuses them against the file's length.
            const FLAC__uint64 at = t.offset + x.offset;
            // The sum is unsigned, so a wrap shows as a result below t.offset: offset 2^64 - 100
            // plus 588 gives 488. Such sums, and those above 2^48, become 2^48, which fits qint64
            // and stays above the 2^40 limit in CueTrackSpans.
            const qint64 position = at < t.offset || at > FLAC__uint64(1) << 48 ? qint64(1) << 48 : qint64(at);
            // The first index of each number wins; a duplicate does not overwrite it.
            if (x.number == 0 && track.index00 == CueSheet::kNoIndex)
                track.index00 = position;
            else if (x.number == 1 && track.index01 == CueSheet::kNoIndex)
                track.index01 = position;
        }
        sheet.tracks.append(track);
    }
    return sheet;
}

CueSheetSource::Embedded readFlac(const QString &path)
{
    CueSheetSource::Embedded out;
    std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorDeleter> it(FLAC__metadata_simple_iterator_new());
    if (!it || !FLAC__metadata_simple_iterator_init(it.get(), FileNameCodec::encode(path).constData(), true, false))
        return out;
    unsigned sampleRate = 0;
    Block cueBlock;
    QByteArray text;
    bool textTooBig = false;
    // After init the iterator already stands on the first block, hence do-while. A continue jumps
    // to the condition, so skipped blocks still advance the iterator.
    do {
        const FLAC__MetadataType type = FLAC__metadata_simple_iterator_get_block_type(it.get());
        if (type != FLAC__METADATA_TYPE_STREAMINFO && type != FLAC__METADATA_TYPE_VORBIS_COMMENT
            && type != FLAC__METADATA_TYPE_CUESHEET)
            continue;  // pictures and padding are skipped unread
        Block block(FLAC__metadata_simple_iterator_get_block(it.get()));
        // Ends the scan but keeps what earlier blocks gave.
        if (!block)
            break;
        if (type == FLAC__METADATA_TYPE_STREAMINFO)
            sampleRate = block->data.stream_info.sample_rate;
        else if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT && text.isEmpty() && !textTooBig)
            cuesheetComment(block->data.vorbis_comment, &text, &textTooBig);
        else if (type == FLAC__METADATA_TYPE_CUESHEET && !cueBlock)
            cueBlock = std::move(block);
    } while (FLAC__metadata_simple_iterator_next(it.get()));

    const QString name = fileNameOf(path);
    // The choice waits until the scan is over because blocks may come in varying order. Any
    // non-empty comment wins here, even if it parses to no tracks.
    if (!text.isEmpty()) {
        out.found = true;
        out.kind = QStringLiteral("CUESHEET comment");
        out.sheet = CueSheetSource::embeddedFromText(text, name);
        return out;
    }
    // Without a sample rate the block's positions have no time scale, so it is passed over.
    if (cueBlock && sampleRate > 0) {
        out.found = true;
        out.kind = QStringLiteral("CUESHEET block");
        out.sheet = sheetFromBlock(cueBlock->data.cue_sheet, sampleRate, name);
        return out;
    }
    // Reached only when no block could stand in for the oversized comment.
    if (textTooBig) {
        out.found = true;
        out.kind = QStringLiteral("CUESHEET comment");
        out.problem = tooLarge();
    }
    return out;
}

CueSheetSource::Embedded readWavPack(const QString &path)
{
    CueSheetSource::Embedded out;
    char error[128] = {};
    WavpackContext *wpc = WavpackOpenFileInput(FileNameCodec::encode(path).constData(), error, OPEN_TAGS, 0);
    if (!wpc)
        return out;
    // With no buffer the call only reports the item's length, so the limit is checked before
    // anything is allocated.
    const int length = WavpackGetTagItem(wpc, "Cuesheet", nullptr, 0);
    if (length > 0) {
        out.found = true;
        out.kind = QStringLiteral("APEv2 Cuesheet");
        if (length > CueSheetSource::kMaxSheetBytes) {
            out.problem = tooLarge();
        } else {
            // The extra byte leaves room for the terminator the library writes after the text.
            QByteArray text(length + 1, '\0');
            const int got = WavpackGetTagItem(wpc, "Cuesheet", text.data(), int(text.size()));
            // Drops the terminator and keeps the size within 0 and length, whatever the second
            // call returned.
            text.resize(qBound(0, got, length));
            out.sheet = CueSheetSource::embeddedFromText(text, fileNameOf(path));
        }
    }
    WavpackCloseFile(wpc);
    return out;
}

} // namespace

namespace CueSheetSource {

// Sets ok only at the very end; each earlier return leaves it false with a reason in problem.
Text readSheetFile(const QString &path)
{
    Text out;
    const QByteArray native = FileNameCodec::encode(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        out.problem = QStringLiteral("cannot be read");
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.problem = QStringLiteral("not a regular file");
        return out;
    }
    if (st.st_size > kMaxSheetBytes) {
        out.problem = tooLarge();
        return out;
    }
    // O_NONBLOCK keeps the open from waiting for a writer if the path is now a FIFO, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.problem = QStringLiteral("cannot be read");
        return out;
    }
    // Checked again on what was opened: the name may have been swapped.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.problem = QStringLiteral("not a regular file");
        return out;
    }
    // One byte more than allowed tells a file that grew after the stat.
    QByteArray bytes(kMaxSheetBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    // A read may deliver less than asked for, so it repeats until end of file or a full buffer; a
    // signal's interruption is retried.
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    // A file that has grown to 2 MB fills the buffer to 1048577 bytes, one above the limit, and is
    // refused.
    if (total > kMaxSheetBytes) {
        out.problem = tooLarge();
        return out;
    }
    // Cuts off the part of the buffer that was never written.
    bytes.truncate(total);
    out.ok = true;
    out.bytes = bytes;
    return out;
}

CueSheet embeddedFromText(const QByteArray &bytes, const QString &audioName)
{
    CueSheet sheet = CueSheet::parse(CueText::decode(bytes), true);
    if (sheet.tracks.isEmpty()) {
        sheet.files.clear();
        return sheet;
    }
    // This need not be 0, as leading FILE entries may have no tracks. With tracks 1 and 2 in file
    // 1 and track 3 in file 2, first is 1, track 3 is dropped and the others are renumbered to
    // file 0.
    const int first = sheet.tracks.first().file;
    int dropped = 0;
    QList<CueSheet::Track> kept;
    for (CueSheet::Track t : std::as_const(sheet.tracks)) {
        if (t.file != first) {
            ++dropped;
            continue;
        }
        t.file = 0;
        kept.append(t);
    }
    if (dropped > 0)
        sheet.addProblem(QStringLiteral("%1 tracks of other FILE entries left out").arg(dropped));
    sheet.tracks = kept;
    // The right side is built before the assignment, so the old entry's type is still readable;
    // value() gives an empty entry if the index is out of range.
    sheet.files = {{audioName, sheet.files.value(first).type}};
    return sheet;
}

Embedded readEmbedded(const QString &audioPath)
{
    const QString ext = AudioExtensions::suffixOf(audioPath);
    if (ext != QLatin1String("flac") && ext != QLatin1String("wv"))
        return {};
    // Checked here because both readers hand the path to a library that opens it itself.
    if (!isRegularFile(FileNameCodec::encode(audioPath)))
        return {};
    return ext == QLatin1String("flac") ? readFlac(audioPath) : readWavPack(audioPath);
}

} // namespace CueSheetSource
