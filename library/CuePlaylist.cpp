/*
 * Replaces audio files in a list by the tracks that cue sheets describe in them. build makes one
 * Build per call and runs it over each folder: the .cue files go first, then the files still
 * unclaimed are asked for an embedded sheet. Both ways use entriesOf to turn spans into entries
 * and place to record them in `replace` and `claimed`. The list itself is not touched meanwhile;
 * at the end build walks it once and looks each file up in `replace`. The first sheet to get
 * tracks out of a file keeps it.
 */
#include "library/CuePlaylist.h"

#include "library/AudioExtensions.h"
#include "library/CueSheetSource.h"
#include "library/CueText.h"
#include "library/CueTrackSpans.h"
#include "library/FolderScanner.h"
#include "settings/FileNameCodec.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>

namespace {

QString folderOf(const QString &path)
{
    // A file directly under the root, or a path without a slash, gives "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString baseNameOf(const QString &name)
{
    // A dot in first place does not start an extension, so ".wav" stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

// Folders (an album browser, a remote client) may list the same broken sheet
// again and again; its line is worth reading once.
void logOnce(const QString &line)
{
    static QMutex mutex;
    static QSet<QString> seen;
    {
        // The lock covers the set only; the line is written after it is released.
        const QMutexLocker lock(&mutex);
        if (seen.contains(line))
            return;
        // Emptying the set at this size bounds its memory; lines seen before may then be logged
        // once more.
        if (seen.size() >= 4096)
            seen.clear();
        seen.insert(line);
    }
    qDebug().noquote() << line;
}

struct Build {
    // Both references point at the arguments of build(), so a Build must not outlive that call.
    const QStringList &files;
    const CuePlaylist::LengthReader &lengths;
    QSet<QString> listed;                         // `files`, for lookups
    QHash<QString, QList<PlaylistEntry>> replace; // file → what stands in its place
    QSet<QString> claimed;                        // files some sheet took
    QHash<QString, AudioLength> measured;

    AudioLength lengthOf(const QString &path)
    {
        const auto it = measured.constFind(path);
        if (it != measured.constEnd())
            return *it;
        // A failed reading is remembered like a good one, so the file is not tried again in this
        // call. Without a reader each length is invalid, and no sheet gives tracks.
        const AudioLength l = lengths ? lengths(path) : AudioLength{};
        measured.insert(path, l);
        return l;
    }

    // The listed file a FILE entry names, or empty with the reason in *why.
    QString resolve(const QString &folder, const QString &written, QString *why) const
    {
        QString name = written;
        // Backslashes are turned before the tests below, so a Windows path meets the same checks
        // as one with slashes.
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const bool drive = name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter();
        if (name.startsWith(QLatin1Char('/')) || drive) {
            *why = QStringLiteral("absolute path refused");
            return {};
        }
        const QString path = FolderScanner::cleanAbsolutePath(folder + QLatin1Char('/') + name);
        // The slash at the end of the prefix matters: without it "/music/ab/x.wav" would pass as
        // lying in "/music/a". Subfolders of the sheet's folder do pass.
        if (!path.startsWith(folder + QLatin1Char('/'))) {
            *why = QStringLiteral("outside the sheet's folder, refused");
            return {};
        }
        struct stat st {};
        // lstat also succeeds on a link that leads nowhere, so such a name ends as "not found"
        // here and does not go on to the near match.
        if (::lstat(FileNameCodec::encode(path).constData(), &st) == 0) {
            // A link counts as what it ends at, as in the folder scan; the
            // type is read from the inode, the file is never opened here.
            if (S_ISLNK(st.st_mode) && ::stat(FileNameCodec::encode(path).constData(), &st) != 0) {
                *why = QStringLiteral("not found");
                return {};
            }
            if (!S_ISREG(st.st_mode)) {
                *why = QStringLiteral("not a regular file, refused");
                return {};
            }
            if (!AudioExtensions::isPlayable(path)) {
                *why = QStringLiteral("not a playable type");
                return {};
            }
            // Entries can only stand in the place of a listed file; build would never reach those
            // of another one.
            if (listed.contains(path))
                return path;
            *why = QStringLiteral("not among the folder's audio files");
            return {};
        }
        // Reached only when lstat finds nothing under the written name, so a file refused above is
        // not replaced by a similar one.
        const QString near = nearName(path);
        if (near.isEmpty())
            *why = QStringLiteral("not found");
        return near;
    }

    // Windows rips name files without regard to case, and images are often
    // re-encoded after ripping ("CD.wav" in the sheet, "CD.flac" beside it):
    // the one listed file of the same folder that matches either way.
    QString nearName(const QString &path) const
    {
        const QString folder = folderOf(path), name = fileNameOf(path), base = baseNameOf(name);
        QStringList sameName, sameBase;
        for (const QString &f : files) {
            if (folderOf(f) != folder)
                continue;
            const QString fn = fileNameOf(f);
            if (fn.compare(name, Qt::CaseInsensitive) == 0)
                sameName << f;
            else if (baseNameOf(fn).compare(base, Qt::CaseInsensitive) == 0)
                sameBase << f;
        }
        // A match must be the only one of its kind. "cd.wav" finds "CD.flac" if that is the only
        // listed file of that base name, but nothing if "CD.wv" is listed too. Two names that
        // differ only in case also give nothing, and base names are then not tried.
        if (sameName.size() == 1)
            return sameName.first();
        if (sameName.isEmpty() && sameBase.size() == 1)
            return sameBase.first();
        return {};
    }

    // The entries of one sheet whose FILE entries are already resolved
    // (`paths[i]` empty for a file that is not used). Files that gave at least
    // one track are put in *used.
    QList<PlaylistEntry> entriesOf(const CueSheet &sheet, const QStringList &paths, QStringList *problems,
                                   QStringList *used)
    {
        QList<PlaylistEntry> out;
        for (int f = 0; f < sheet.files.size(); ++f) {
            const QString &path = paths.at(f);
            if (path.isEmpty())
                continue;
            const AudioLength length = lengthOf(path);
            if (!length.isValid()) {
                problems->append(QStringLiteral("FILE \"%1\": cannot be read").arg(sheet.files.at(f).name));
                continue;
            }
            const QList<CueTrackSpans::Span> spans =
                CueTrackSpans::spans(sheet, f, length.frames, length.sampleRate, problems);
            if (spans.isEmpty())
                continue;
            used->append(path);
            for (const CueTrackSpans::Span &s : spans) {
                PlaylistEntry e;
                e.path = path;
                e.hasRange = true;
                e.startFrame = s.startFrame;
                e.endFrame = s.endFrame;
                e.endsWithFile = s.endsWithFile;
                e.sampleRate = length.sampleRate;
                e.number = s.number;
                // A span can come without a track of the sheet (index below 0); it then has no
                // title and takes the sheet's performer.
                const CueSheet::Track *t = s.track >= 0 ? &sheet.tracks.at(s.track) : nullptr;
                e.title = t ? t->title : QString();
                e.performer = t && !t->performer.isEmpty() ? t->performer : sheet.performer;
                e.album = sheet.title;
                out.append(e);
            }
        }
        return out;
    }

    // Puts a sheet's entries in place of the first of its files (in list order).
    void place(const QList<PlaylistEntry> &entries, const QStringList &used)
    {
        // The order of `files` decides, not that of the sheet: with files a, b, c and a sheet
        // using b and a, all its tracks stand where a was, b disappears and c stays.
        QString first;
        for (const QString &f : files)
            if (used.contains(f)) {
                first = f;
                break;
            }
        for (const QString &f : used) {
            claimed.insert(f);
            // An empty list makes build put nothing in the file's place. The insert after the loop
            // overwrites it for the first file, so the two must stay in this order.
            replace.insert(f, {});
        }
        replace.insert(first, entries);
    }

    // One line per sheet; `notKept` counts problems the parser only counted.
    static void report(const QString &source, const QStringList &problems, int notKept, bool anyTrack)
    {
        // A sheet that gave tracks and lost nothing is not logged.
        if (problems.isEmpty() && anyTrack)
            return;
        QString line = QStringLiteral("[Cue] ") + source + QStringLiteral(": ");
        line += anyTrack ? QStringLiteral("skipped ") : QStringLiteral("not used: ");
        const qsizetype shown = qMin<qsizetype>(problems.size(), CueSheet::kMaxProblemsKept);
        line += problems.first(shown).join(QLatin1String("; "));
        // Counts what the line does not spell out: 10 problems with 8 shown, plus 5 the parser did
        // not keep, give "and 7 more".
        if (problems.size() - shown + notKept > 0)
            line += QStringLiteral(" (and %1 more)").arg(problems.size() - shown + notKept);
        logOnce(line);
    }

    void sheetFile(const QString &folder, const QString &sheetPath)
    {
        const CueSheetSource::Text text = CueSheetSource::readSheetFile(sheetPath);
        if (!text.ok) {
            logOnce(QStringLiteral("[Cue] ") + sheetPath + QStringLiteral(": ") + text.problem);
            return;
        }
        const CueSheet sheet = CueSheet::parse(CueText::decode(text.bytes));
        QStringList problems = sheet.problems;
        QStringList paths;
        for (int f = 0; f < sheet.files.size(); ++f) {
            const CueSheet::File &file = sheet.files.at(f);
            // A FILE line without tracks plays nothing: not looked for.
            const bool hasTracks = std::any_of(sheet.tracks.cbegin(), sheet.tracks.cend(),
                                               [f](const CueSheet::Track &t) { return t.file == f; });
            if (!hasTracks) {
                // The empty text keeps `paths` in step with sheet.files, since entriesOf uses one
                // index for both.
                paths << QString();
                continue;
            }
            QString why;
            QString path = resolve(folder, file.name, &why);
            // Files are claimed only by a sheet that gave tracks, so a sheet that failed leaves
            // its files free for the next one.
            if (!path.isEmpty() && claimed.contains(path)) {
                path.clear();
                why = QStringLiteral("already taken by another sheet");
            }
            if (!path.isEmpty() && paths.contains(path)) {
                path.clear();
                why = QStringLiteral("named twice");
            }
            if (path.isEmpty())
                problems.append(QStringLiteral("FILE \"%1\": %2").arg(file.name, why));
            paths << path;
        }
        QStringList used;
        const QList<PlaylistEntry> entries = entriesOf(sheet, paths, &problems, &used);
        // Without this a sheet with no FILE line and no other problem would be logged as not used,
        // with no reason given.
        if (sheet.files.isEmpty() && problems.isEmpty())
            problems.append(QStringLiteral("no FILE entry"));
        // The parser goes on counting after its list is full, so the difference is the number it
        // dropped. It is taken from sheet.problems because `problems` has grown since.
        report(sheetPath, problems, sheet.problemCount - int(sheet.problems.size()), !entries.isEmpty());
        if (!entries.isEmpty())
            place(entries, used);
    }

    void embedded(const QString &audioPath)
    {
        const CueSheetSource::Embedded found = CueSheetSource::readEmbedded(audioPath);
        if (!found.found)
            return;
        const QString source = audioPath + QStringLiteral(" (") + found.kind + QLatin1Char(')');
        if (!found.problem.isEmpty()) {
            logOnce(QStringLiteral("[Cue] ") + source + QStringLiteral(": ") + found.problem);
            return;
        }
        QStringList problems = found.sheet.problems;
        QStringList used;
        // Each FILE entry of an embedded sheet stands for the file that carries it, whatever name
        // it gives, so the same path is repeated for all of them.
        const QList<PlaylistEntry> entries =
            entriesOf(found.sheet, QStringList(found.sheet.files.size(), audioPath), &problems, &used);
        // A sheet of one track over the whole file (per-track rips carry
        // them) would only trade the file's own name and tags for a number.
        if (entries.size() == 1 && entries.first().startFrame == 0 && entries.first().endsWithFile)
            return;
        report(source, problems, found.sheet.problemCount - int(found.sheet.problems.size()), !entries.isEmpty());
        if (!entries.isEmpty())
            place(entries, used);
    }

    void folder(const QString &folder)
    {
        QStringList sheets;
        for (const FolderScanner::Entry &e : FolderScanner::readFolder(folder))
            if (!e.isDir && !e.name.startsWith(QLatin1Char('.')) && AudioExtensions::suffixOf(e.name) == QLatin1String("cue"))
                sheets << e.path;
        // A stable sort keeps sheets that compare equal in the order readFolder gave. The order
        // matters, as an earlier sheet can claim a file that a later one names.
        std::stable_sort(sheets.begin(), sheets.end(), [](const QString &a, const QString &b) {
            return FolderScanner::logicalLess(fileNameOf(a), fileNameOf(b));
        });
        for (const QString &s : std::as_const(sheets))
            sheetFile(folder, s);
        // Runs after all .cue files of the folder, because only then does `claimed` tell which
        // files still need a look inside.
        for (const QString &f : files)
            if (folderOf(f) == folder && !claimed.contains(f))
                embedded(f);
    }
};

} // namespace

namespace CuePlaylist {

QList<PlaylistEntry> build(const QStringList &files, const LengthReader &lengths)
{
    // The values follow the order of Build's members, so a member added or moved there has to be
    // matched here.
    Build b{files, lengths, QSet<QString>(files.cbegin(), files.cend()), {}, {}, {}};
    QStringList folders;
    for (const QString &f : files) {
        const QString folder = folderOf(f);
        // Comparing with the last folder spares the search for neighbouring files; contains()
        // catches a folder that turns up again later, so each one is handled once.
        if (folders.isEmpty() || folders.last() != folder) {
            if (!folders.contains(folder))
                folders << folder;
        }
    }
    for (const QString &folder : std::as_const(folders))
        b.folder(folder);

    QList<PlaylistEntry> out;
    out.reserve(files.size());
    for (const QString &f : files) {
        // No record means a plain entry, an empty list drops the file, and a filled list puts the
        // sheet's tracks here.
        const auto it = b.replace.constFind(f);
        if (it == b.replace.constEnd())
            out.append(PlaylistEntry::file(f));
        else
            out.append(*it);
    }
    return out;
}

} // namespace CuePlaylist
