// libFuzzer entry point: arbitrary bytes as a cue sheet, through everything a
// sheet's text goes through: the encoding test, the reader (as a .cue file and
// as a sheet inside an audio file) and the track spans for files of several
// lengths and rates. Checks the promises the playlist relies on.
#include "library/CueSheetSource.h"
#include "library/CueText.h"
#include "library/CueTrackSpans.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkSheet(const CueSheet &sheet)
{
    check(sheet.tracks.size() <= CueSheet::kMaxTracks);
    check(sheet.files.size() <= CueSheet::kMaxTracks);
    check(sheet.problems.size() <= CueSheet::kMaxProblemsKept);
    check(sheet.problemCount >= sheet.problems.size());
    for (const CueSheet::Track &t : sheet.tracks) {
        check(t.number >= 1 && t.number <= 99);
        check(t.file >= 0 && t.file < sheet.files.size());
    }
    const qint64 lengths[] = {-1, 0, 588 * 75 * 60, qint64(1) << 40};
    const int rates[] = {44100, 7};
    for (int f = 0; f < sheet.files.size(); ++f) {
        for (const qint64 length : lengths) {
            for (const int rate : rates) {
                QStringList problems;
                const QList<CueTrackSpans::Span> spans = CueTrackSpans::spans(sheet, f, length, rate, &problems);
                qint64 previousEnd = 0;
                for (int i = 0; i < spans.size(); ++i) {
                    const CueTrackSpans::Span &s = spans.at(i);
                    check(s.startFrame >= previousEnd);
                    check(!s.endsWithFile || i + 1 == spans.size());
                    if (s.endFrame == -1) {
                        check(length == -1 && s.endsWithFile);
                    } else {
                        check(s.endFrame > s.startFrame);
                        check(length == -1 || s.endFrame <= length);
                    }
                    check(s.number.size() == 2);
                    previousEnd = s.endFrame;
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const CueSheet sheet = CueSheet::parse(CueText::decode(bytes));
    checkSheet(sheet);
    const CueSheet embedded = CueSheetSource::embeddedFromText(bytes, QStringLiteral("image.flac"));
    checkSheet(embedded);
    check(embedded.files.size() <= 1);
    return 0;
}
