/*
 * Turns a music root into the flat list of headings and album cards by reading directories, and
 * makes the text each card is searched by. scan() works in two passes: the first lists every top
 * folder and decides the layout from their subfolders, the second walks the same listings in order
 * and appends entries. A Listing is the unit passed between the steps, so a folder read for the
 * layout decision need not be read again to be counted. Nothing is kept between calls except a
 * constant suffix list.
 */
#include "library/AlbumScanner.h"

#include "library/CuePlaylist.h"
#include "library/FolderScanner.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

bool isCountedTrack(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot + 1).toLower();
    static const QStringList counted{"mp3", "flac", "wav", "aac", "m4a",
                                     "ogg", "opus", "dsf", "dff"};
    return counted.contains(ext);
}

// One directory read: the non-hidden subfolder names and the number of counted
// track files directly inside. Links are followed, as a folder listing does.
struct Listing {
    QStringList folders;
    int tracks = 0;
    QStringList audio;    // absolute paths of the counted track files
    bool hasCue = false;  // a .cue sheet lies beside them
};

QString join(const QString &dir, const QString &name)
{
    // A root of "/" already ends in the separator and must not gain a second one.
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

Listing listFolder(const QString &path)
{
    Listing out;
    const QByteArray native = QFile::encodeName(path);
    DIR *dir = ::opendir(native.constData());
    // A folder that cannot be opened gives an empty listing, which later counts as zero tracks and
    // so yields no card.
    if (!dir)
        return out;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;  // ".", ".." and hidden entries
        bool isDir = e->d_type == DT_DIR;
        bool isFile = e->d_type == DT_REG;
        // The entry type says nothing about a link's target, and some file systems report no type
        // at all, so stat() decides here. A dangling link fails it and is skipped.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st{};
            const QByteArray full = native + '/' + e->d_name;
            if (::stat(full.constData(), &st) != 0)
                continue;
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        const QString name = QFile::decodeName(e->d_name);
        if (isDir) {
            out.folders << name;
        } else if (isFile && isCountedTrack(name)) {
            ++out.tracks;
            out.audio << join(path, name);
        } else if (isFile && name.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive)) {
            out.hasCue = true;
        }
    }
    ::closedir(dir);
    // readdir() promises no order; this sort is what gives headings and cards their display order.
    std::sort(out.folders.begin(), out.folders.end(), FolderScanner::naturalLess);
    return out;
}

QStringList withoutDiscFolders(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        if (!AlbumScanner::isDiscFolder(n))
            out << n;
    return out;
}


// The tracks of one folder: its files, or, for an image with a cue sheet
// beside it or inside it (one or two big files), the sheet's tracks.
int tracksOf(const Listing &listing)
{
    // Three or more files without a .cue beside them are counted as they stand, which spares the
    // cost of CuePlaylist::build. One or two files may be images with an embedded sheet, so they
    // go through it: a single file whose sheet gives 12 tracks counts as 12.
    if (listing.tracks == 0 || (!listing.hasCue && listing.tracks > 2))
        return listing.tracks;
    return int(CuePlaylist::build(listing.audio).size());
}

// The track count of an album whose own listing is already read.
int countWith(const QString &albumPath, const Listing &own)
{
    // Goes one level down only, and each disc folder is counted by itself with its own sheets: no
    // files in the album, 12 in "CD1" and 10 in "CD2" give 22.
    int total = tracksOf(own);
    for (const QString &sub : own.folders)
        if (AlbumScanner::isDiscFolder(sub))
            total += tracksOf(listFolder(join(albumPath, sub)));
    return total;
}

} // namespace

bool AlbumScanner::isDiscFolder(const QString &name)
{
    const QString lower = name.toLower();
    return lower.startsWith(QLatin1String("disc")) || lower.startsWith(QLatin1String("disk"))
           || lower.startsWith(QLatin1String("cd")) || lower.startsWith(QLatin1String("side"));
}

int AlbumScanner::countTracks(const QString &albumPath)
{
    return countWith(albumPath, listFolder(albumPath));
}

QString AlbumScanner::normaliseForSearch(const QString &text)
{
    // Lower-casing comes first because it also maps full-width capitals to full-width small
    // letters: U+FF21 becomes U+FF41, then 0x61, "a". The katakana step works the same way, U+30A2
    // becoming U+3042.
    QString out = text.toLower();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(char16_t(u - 0xFEE0));
        else if (u == 0x3000)
            c = QChar(u' ');
        else if (u >= 0x30A1 && u <= 0x30F6)
            c = QChar(char16_t(u - 0x60));
    }
    return out;
}

QString AlbumScanner::searchKey(const QString &name, const QString &genre)
{
    QString key = normaliseForSearch(name);
    // The blank keeps a term without blanks from matching across the end of the name and the start
    // of the genre.
    if (!genre.isEmpty())
        key += QLatin1Char(' ') + normaliseForSearch(genre);
    return key;
}

QList<AlbumEntry> AlbumScanner::scan(const QString &root, const std::atomic<bool> *cancel)
{
    QList<AlbumEntry> out;
    // Relaxed order is enough, as the flag only asks for a stop and guards no other data. It is
    // polled between folders, so a listing under way is finished first.
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };

    // Every top folder is read once: its subfolders decide the layout and,
    // for a plain album, its own tracks are already counted.
    const QStringList top = listFolder(root).folders;
    // Runs parallel to `top`: index i in both is the same folder, which the second pass relies on.
    QList<Listing> topListings;
    topListings.reserve(top.size());
    qsizetype withAlbums = 0;
    for (const QString &t : top) {
        if (cancelled())
            return out;
        topListings.append(listFolder(join(root, t)));
        if (!withoutDiscFolders(topListings.last().folders).isEmpty())
            ++withAlbums;
    }
    // Exactly half is not enough: of 4 top folders, 2 with albums give 4 > 4, false, while 3 give
    // 6 > 4.
    const bool genreLayout = !top.isEmpty() && 2 * withAlbums > top.size();

    const auto addGenre = [&](const QString &genre, const QStringList &albums) {
        // Taken before the append, so it is the heading's own index; entries are only ever
        // appended, so it stays valid as the albums' `group`.
        const int heading = int(out.size());
        AlbumEntry h;
        h.kind = AlbumEntry::Kind::Heading;
        h.name = genre;
        out.append(h);
        const QString genrePath = join(root, genre);
        for (const QString &a : albums) {
            if (cancelled())
                return;
            const QString path = join(genrePath, a);
            const int count = countTracks(path);
            if (count == 0)
                continue;
            AlbumEntry e;
            e.path = path;
            e.name = a;
            e.genre = genre;
            e.group = heading;
            e.trackCount = count;
            e.searchKey = searchKey(a, genre);
            out.append(e);
        }
    };

    for (qsizetype i = 0; i < top.size(); ++i) {
        if (cancelled())
            return out;
        const QString &t = top.at(i);
        // Applies to the album layout only; in the genre layout a top folder named "Disco" can
        // still become a heading.
        if (!genreLayout && isDiscFolder(t))
            continue;
        const QStringList albums = withoutDiscFolders(topListings.at(i).folders);
        // Holds in both layouts: even in the album layout a folder with non-disc subfolders
        // becomes a heading, and tracks lying directly in it get no card.
        if (!albums.isEmpty()) {
            addGenre(t, albums);
            continue;
        }
        if (genreLayout)
            continue;
        const QString path = join(root, t);
        // Reuses the first pass's listing; only the disc subfolders are read now.
        const int count = countWith(path, topListings.at(i));
        if (count == 0)
            continue;
        AlbumEntry e;
        e.path = path;
        e.name = t;
        e.trackCount = count;
        e.searchKey = searchKey(t, QString());
        out.append(e);
    }
    return out;
}
