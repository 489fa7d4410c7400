/*
 * Finds artwork along two routes that share the TagLib readers but keep separate name lists and
 * preference rules. folderArt decodes what it finds and returns a cropped image, moving on when a
 * picture will not load. trackArtworkPath returns a path, so it must first write embedded bytes to
 * a file in the private cover directory. Names there derive from a hash of the track path, and the
 * two clean-up functions recognise their files by that name pattern. TagLib's picture pointers
 * belong to the open file object, so the bytes are copied out before it goes out of scope.
 */
#include "library/AlbumArt.h"

#include "library/AudioExtensions.h"
#include "settings/UserPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides which files findAudioIn may pick. Being listed does not mean a picture can be read:
// embeddedForFolder handles mp3, flac, m4a, mp4 and aac, so when the first match is an .ogg file
// folderArt goes straight on to the image files.
const QStringList &folderAudioPatterns()
{
    static const QStringList list{
        QStringLiteral("*.mp3"),  QStringLiteral("*.flac"), QStringLiteral("*.m4a"),
        QStringLiteral("*.mp4"),  QStringLiteral("*.aac"),  QStringLiteral("*.wav"),
        QStringLiteral("*.ogg"),  QStringLiteral("*.opus"), QStringLiteral("*.dsf"),
        QStringLiteral("*.dff"),  QStringLiteral("*.MP3"),  QStringLiteral("*.FLAC"),
        QStringLiteral("*.M4A"),  QStringLiteral("*.MP4"),  QStringLiteral("*.AAC"),
        QStringLiteral("*.WAV"),  QStringLiteral("*.OGG"),  QStringLiteral("*.OPUS"),
        QStringLiteral("*.DSF"),  QStringLiteral("*.DFF")};
    return list;
}

// The order is the priority: cover.jpg beats folder.jpg, and cover.png is tried only after the
// three .jpg names. One spelling per name is enough because namedIgnoringCase does the matching.
const QStringList &folderCoverNames()
{
    static const QStringList list{QStringLiteral("cover.jpg"), QStringLiteral("folder.jpg"),
                                  QStringLiteral("front.jpg"), QStringLiteral("cover.png"),
                                  QStringLiteral("folder.png")};
    return list;
}

// The folder lookup's last resort, once no fixed name gave a loadable image. QDir matches name
// filters without regard to case by default, so "*.jpg" also finds "A.JPG".
const QStringList &folderImagePatterns()
{
    static const QStringList list{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                  QStringLiteral("*.png")};
    return list;
}

// The order is the priority here too, and it decides alone: trackArtworkPath returns the first
// match without trying to decode it.
const QStringList &trackCoverNames()
{
    static const QStringList list{
        QStringLiteral("cover.jpg"),    QStringLiteral("cover.png"),   QStringLiteral("cover.webp"),
        QStringLiteral("cover.bmp"),    QStringLiteral("Cover.jpg"),   QStringLiteral("Cover.png"),
        QStringLiteral("Cover.webp"),   QStringLiteral("folder.jpg"),  QStringLiteral("folder.png"),
        QStringLiteral("folder.webp"),  QStringLiteral("Folder.jpg"),  QStringLiteral("front.jpg"),
        QStringLiteral("front.png"),    QStringLiteral("Front.jpg"),   QStringLiteral("artwork.jpg"),
        QStringLiteral("artwork.png"),  QStringLiteral("Artwork.jpg"), QStringLiteral("AlbumArt.jpg"),
        QStringLiteral("AlbumArt.png"), QStringLiteral("albumart.jpg"), QStringLiteral("thumb.jpg"),
        QStringLiteral("thumb.png"),    QStringLiteral("Thumb.jpg"),   QStringLiteral("image.jpg"),
        QStringLiteral("image.png"),    QStringLiteral("Image.jpg"),   QStringLiteral("album.jpg"),
        QStringLiteral("album.png"),    QStringLiteral("Album.jpg")};
    return list;
}

// Used when no fixed cover name matches. The track lookup hands out a path and decodes nothing, so
// this list can be wider than the folder lookup's.
const QStringList &trackImagePatterns()
{
    static const QStringList list{
        QStringLiteral("*.jpg"),  QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
        QStringLiteral("*.webp"), QStringLiteral("*.bmp"),  QStringLiteral("*.tiff"),
        QStringLiteral("*.tif"),  QStringLiteral("*.gif"),  QStringLiteral("*.JPG"),
        QStringLiteral("*.JPEG"), QStringLiteral("*.PNG"),  QStringLiteral("*.WEBP"),
        QStringLiteral("*.BMP"),  QStringLiteral("*.TIFF"), QStringLiteral("*.GIF")};
    return list;
}

// Makes a deep copy, so the result stays valid after the TagLib file that owns `v` is destroyed.
QByteArray toBytes(const TagLib::ByteVector &v)
{
    return QByteArray(v.data(), static_cast<qsizetype>(v.size()));
}

// Reduces a tag's free-form type to the two values callers compare against: "IMAGE/PNG" and "png"
// give "image/png", and everything else, an empty string included, gives "image/jpeg".
QString normalisedMime(const TagLib::String &mime)
{
    const QString m = QString::fromStdString(mime.to8Bit(true)).toLower();
    return m.contains(QLatin1String("png")) ? QStringLiteral("image/png")
                                            : QStringLiteral("image/jpeg");
}

using ApicFrame = TagLib::ID3v2::AttachedPictureFrame;

// The folder lookup's rule: the first front cover, else the first picture.
const ApicFrame *firstFrontOrFirst(const TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return nullptr;
    const auto &map = tag->frameListMap();
    const auto it = map.find("APIC");
    if (it == map.end())
        return nullptr;
    const ApicFrame *first = nullptr;
    for (auto *frame : it->second) {
        // The frame list holds base-class pointers, and a frame under this ID need not have been
        // parsed as a picture, so the cast can yield null.
        const auto *pic = dynamic_cast<const ApicFrame *>(frame);
        if (!pic)
            continue;
        if (pic->type() == ApicFrame::FrontCover)
            return pic;
        if (!first)
            first = pic;
    }
    return first;
}

// The same preference as firstFrontOrFirst, for FLAC picture blocks. The returned pointer is owned
// by `file` and must not be used after it is gone; null means there are no pictures.
const TagLib::FLAC::Picture *flacFrontOrFirst(TagLib::FLAC::File &file)
{
    const TagLib::List<TagLib::FLAC::Picture *> pictures = file.pictureList();
    const TagLib::FLAC::Picture *first = nullptr;
    for (const auto *pic : pictures) {
        if (pic->type() == TagLib::FLAC::Picture::FrontCover)
            return pic;
        if (!first)
            first = pic;
    }
    return first;
}

// Takes the first entry of the "covr" item. Cover entries carry no front or back type, so there is
// nothing to choose by. An unreadable file, a missing item and an empty list all give empty bytes.
QByteArray mp4Cover(const QByteArray &nativePath)
{
    // The second argument turns off reading of the audio properties, which a cover lookup does not
    // need.
    TagLib::MP4::File file(nativePath.constData(), false);
    if (!file.isValid() || !file.tag())
        return {};
    const auto &items = file.tag()->itemMap();
    const auto it = items.find("covr");
    if (it == items.end())
        return {};
    const TagLib::MP4::CoverArtList covers = it->second.toCoverArtList();
    if (covers.isEmpty())
        return {};
    return toBytes(covers.front().data());
}

// Depth-first search in name order: a folder's own files come before its subfolders, and the whole
// tree of the first subfolder comes before the second. Depth 0 is the starting folder, so levels 0
// to 3 are searched; the limit also ends the recursion when directory links form a loop.
QString findAudioIn(const QString &dir, int depth)
{
    if (depth > 3)
        return {};
    QDir d(dir);
    const QStringList files =
        d.entryList(folderAudioPatterns(), QDir::Files, QDir::Name);
    if (!files.isEmpty())
        return d.absoluteFilePath(files.first());
    const QStringList subdirs =
        d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &sub : subdirs) {
        const QString found = findAudioIn(d.absoluteFilePath(sub), depth + 1);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Returns a null image for a file that cannot be decoded, which folderArt takes as a signal to try
// the next candidate.
QImage loadScaled(const QString &path, int size)
{
    QImage img;
    if (!img.load(path) || img.isNull())
        return {};
    return AlbumArt::squareCrop(img, size);
}

// The files of `files` (one directory's listing) called `name`, compared without
// regard to case, the exact spelling first: "Folder.jpg" and "COVER.JPG" count
// for "folder.jpg" and "cover.jpg" on a case-sensitive file system.
QStringList namedIgnoringCase(const QStringList &files, const QString &name)
{
    QStringList found;
    if (files.contains(name))
        found.append(name);
    for (const QString &f : files) {
        if (f != name && f.compare(name, Qt::CaseInsensitive) == 0)
            found.append(f);
    }
    return found;
}

// "ondeva_cover_<hash>.<ext>": an extracted cover this program wrote.
bool isExtractedCoverName(const QString &name)
{
    // Temporary names from writeNoFollow do not match: "ondeva_cover_123.jpg.a1B2c3" has text
    // after the extension, and the pattern is anchored at both ends.
    static const QRegularExpression re(QStringLiteral("^ondeva_cover_[0-9]+\\.(png|jpg)$"));
    return re.match(name).hasMatch();
}

} // namespace

// A 600 × 400 image with size 200 is scaled to 300 × 200, and the copy then keeps its left 200
// columns. A null image or a size of zero or less gives a null image.
QImage AlbumArt::squareCrop(const QImage &image, int size)
{
    if (image.isNull() || size <= 0)
        return {};
    const QImage scaled =
        image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy(0, 0, size, size);
}

QString AlbumArt::firstAudioFile(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return findAudioIn(folder, 0);
}

// Picks the reader by file extension, not by content. Types without a branch here, such as wav,
// give empty bytes even though embeddedForTrack can read them.
QByteArray AlbumArt::embeddedForFolder(const QString &audioPath)
{
    const QString ext = AudioExtensions::suffixOf(audioPath);
    const QByteArray native = QFile::encodeName(audioPath);
    if (ext == QLatin1String("mp3")) {
        TagLib::MPEG::File file(native.constData(), false);
        if (!file.isValid())
            return {};
        // Passing false asks TagLib not to create a missing ID3v2 tag; the null that may come back
        // is handled by firstFrontOrFirst.
        if (const ApicFrame *pic = firstFrontOrFirst(file.ID3v2Tag(false)))
            return toBytes(pic->picture());
        return {};
    }
    if (ext == QLatin1String("flac")) {
        TagLib::FLAC::File file(native.constData(), false);
        if (!file.isValid())
            return {};
        if (const auto *pic = flacFrontOrFirst(file))
            return toBytes(pic->data());
        return {};
    }
    if (ext == QLatin1String("m4a") || ext == QLatin1String("mp4") || ext == QLatin1String("aac"))
        return mp4Cover(native);
    return {};
}

// Differs from embeddedForFolder in its rule for mp3 pictures, in reading wav files and in
// reporting the type. `mimeType` is written only when a picture is found, so the caller's value
// otherwise stays as it was.
QByteArray AlbumArt::embeddedForTrack(const QString &audioPath, QString *mimeType)
{
    const QString ext = AudioExtensions::suffixOf(audioPath);
    const QByteArray native = QFile::encodeName(audioPath);
    // Must be called while the TagLib file that owns `pic` is still in scope. A null frame gives
    // empty bytes and leaves the type untouched.
    const auto fromFrame = [mimeType](const ApicFrame *pic) -> QByteArray {
        if (!pic)
            return {};
        if (mimeType)
            *mimeType = normalisedMime(pic->mimeType());
        return toBytes(pic->picture());
    };
    if (ext == QLatin1String("mp3")) {
        TagLib::MPEG::File file(native.constData(), false);
        if (!file.isValid())
            return {};
        const TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
        if (!tag)
            return {};
        const auto &map = tag->frameListMap();
        const auto it = map.find("APIC");
        if (it == map.end())
            return {};
        // A front cover wins at once; otherwise a picture described as the
        // front (the last such one), otherwise the first picture.
        const ApicFrame *chosen = nullptr;
        bool describedFront = false;
        // With a back cover, then one described "Front" and one described "front 2", the choice
        // moves from the first to the second to the third. A later frame of type FrontCover would
        // still replace it and end the loop.
        for (auto *frame : it->second) {
            const auto *pic = dynamic_cast<const ApicFrame *>(frame);
            if (!pic)
                continue;
            if (pic->type() == ApicFrame::FrontCover) {
                chosen = pic;
                break;
            }
            // to8Bit(true) yields UTF-8, which is what fromStdString expects, so descriptions
            // outside ASCII survive the conversion.
            const QString desc = QString::fromStdString(pic->description().to8Bit(true));
            if (desc.toLower().contains(QLatin1String("front"))) {
                chosen = pic;
                describedFront = true;
            } else if (!describedFront && !chosen) {
                chosen = pic;
            }
        }
        return fromFrame(chosen);
    }
    if (ext == QLatin1String("wav")) {
        TagLib::RIFF::WAV::File file(native.constData(), false);
        // Checks for the tag explicitly, because ID3v2Tag() on a WAV file does not tell by its
        // return value whether the file really held one.
        if (!file.isValid() || !file.hasID3v2Tag())
            return {};
        return fromFrame(firstFrontOrFirst(file.ID3v2Tag()));
    }
    if (ext == QLatin1String("flac")) {
        TagLib::FLAC::File file(native.constData(), false);
        if (!file.isValid())
            return {};
        const auto *pic = flacFrontOrFirst(file);
        if (!pic)
            return {};
        if (mimeType)
            *mimeType = normalisedMime(pic->mimeType());
        return toBytes(pic->data());
    }
    if (ext == QLatin1String("m4a") || ext == QLatin1String("mp4") || ext == QLatin1String("aac")) {
        const QByteArray bytes = mp4Cover(native);
        if (!bytes.isEmpty() && mimeType)
            *mimeType = QStringLiteral("image/jpeg");
        return bytes;
    }
    return {};
}

// Each source must decode, not merely exist, before it ends the search. A folder without any audio
// file within reach gives a null image at once, even if it contains cover images.
QImage AlbumArt::folderArt(const QString &folder, int size)
{
    const QString audio = firstAudioFile(folder);
    if (audio.isEmpty())
        return {};

    const QByteArray embedded = embeddedForFolder(audio);
    // Embedded bytes that do not decode are not the end: control falls through to the image files.
    if (!embedded.isEmpty()) {
        QImage img;
        if (img.loadFromData(embedded) && !img.isNull())
            return squareCrop(img, size);
    }

    const QDir dir(folder);
    // Lists the directory once and matches every cover name against that listing, so no further
    // directory read is needed per name.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &name : folderCoverNames()) {
        for (const QString &file : namedIgnoringCase(files, name)) {
            const QImage img = loadScaled(dir.filePath(file), size);
            if (!img.isNull())
                return img;
        }
    }
    const QStringList images = dir.entryList(folderImagePatterns(), QDir::Files);
    for (const QString &name : images) {
        const QImage img = loadScaled(dir.filePath(name), size);
        if (!img.isNull())
            return img;
    }
    return {};
}

// Each code unit is fed in as two bytes, low then high, so "A" (U+0041) contributes 0x41 and then
// 0x00. The multiplication wraps modulo 2^64, which is well defined for unsigned values. Changing
// this function changes the names of all extracted covers.
quint64 AlbumArt::pathHash(const QString &trackPath)
{
    // FNV-1a over the UTF-16 code units: stable across runs and Qt versions.
    quint64 h = 14695981039346656037ULL;
    for (const QChar c : trackPath) {
        const char16_t u = c.unicode();
        h ^= static_cast<quint64>(u & 0xff);
        h *= 1099511628211ULL;
        h ^= static_cast<quint64>(u >> 8);
        h *= 1099511628211ULL;
    }
    return h;
}

// `extension` includes its dot, for example ".png". An empty result means there is no private
// directory, and writeNoFollow turns that into a failed write.
QString AlbumArt::extractedCoverPath(const QString &trackPath, const QString &extension)
{
    const QString dir = extractedCoverDir();
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/ondeva_cover_") + QString::number(pathHash(trackPath)) + extension;
}

QString AlbumArt::extractedCoverDir()
{
    return UserPaths::privateTempDir(QStringLiteral("ondeva-covers"));
}

void AlbumArt::keepOnlyExtractedCover(const QString &current)
{
    const QFileInfo keep(current);
    QDir dir(keep.absolutePath());
    // Guards against deleting elsewhere: unless `current` lies directly in the extracted cover
    // directory, nothing is removed.
    if (dir.absolutePath() != QFileInfo(extractedCoverDir()).absoluteFilePath())
        return;
    // Only finished covers: a write in progress (a temporary name) belongs to
    // a lookup that may still be running.
    for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        // Compares the full file name, so when a track's cover changes from .jpg to .png the old
        // .jpg goes too, although both share the same hash.
        if (name != keep.fileName() && isExtractedCoverName(name))
            dir.remove(name);
    }
}

int AlbumArt::pruneExtractedCovers(const QDateTime &olderThan)
{
    const QString path = extractedCoverDir();
    if (path.isEmpty())
        return 0;
    QDir dir(path);
    int removed = 0;
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden)) {
        // Covers and the temporary files of writes a crash interrupted.
        if (!fi.fileName().startsWith(QLatin1String("ondeva_cover_")))
            continue;
        // Links are removed whatever their age, since lastModified would describe the target; the
        // removal takes away the link itself. A regular file dated exactly `olderThan` is kept.
        if (!fi.isSymLink() && fi.lastModified() >= olderThan)
            continue;
        if (dir.remove(fi.fileName()))
            ++removed;
    }
    return removed;
}

bool AlbumArt::writeNoFollow(const QString &path, const QByteArray &data)
{
    if (path.isEmpty())
        return false;
    // The temporary file sits in the same directory as the target, because rename cannot move a
    // file across file systems. mkstemp replaces the X's in this buffer, so afterwards `tmpl`
    // holds the real name for rename and unlink.
    QByteArray tmpl = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates a new file with O_EXCL, so nothing planted can be reused.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    qsizetype done = 0;
    bool ok = true;
    // write may accept only part of the data, so the loop resumes from `done`. An interrupted call
    // is repeated, and any other error gives up. Empty data skips the loop and produces an empty
    // file.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += n;
    }
    // close can report a write error that was held back until then, so its result must be known
    // before the file replaces the old one.
    if (::close(fd) != 0)
        ok = false;
    // rename replaces a link at the final name rather than writing through it.
    if (ok && ::rename(tmpl.constData(), QFile::encodeName(path).constData()) != 0)
        ok = false;
    // On any failure the temporary file is removed and whatever was at `path` stays as it was.
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

// The first source that gives a path wins. A failed write of the embedded picture is not final;
// the lookup then continues with the files beside the track.
QString AlbumArt::trackArtworkPath(const QString &trackPath)
{
    if (trackPath.isEmpty() || trackPath.startsWith(QLatin1String("cdda://")))
        return {};

    QString mime;
    const QByteArray bytes = embeddedForTrack(trackPath, &mime);
    if (!bytes.isEmpty()) {
        const QString ext =
            mime.contains(QLatin1String("png")) ? QStringLiteral(".png") : QStringLiteral(".jpg");
        const QString out = extractedCoverPath(trackPath, ext);
        // The new cover must be in place before the others are removed, so a failed write leaves
        // the earlier covers alone.
        if (writeNoFollow(out, bytes)) {
            keepOnlyExtractedCover(out);
            return out;
        }
    }

    const QDir dir = QFileInfo(trackPath).absoluteDir();
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &name : trackCoverNames()) {
        const QStringList found = namedIgnoringCase(files, name);
        if (!found.isEmpty())
            return dir.absoluteFilePath(found.first());
    }
    // No sort flag is passed, so QDir's default order applies: by name, ignoring case.
    const QStringList images = dir.entryList(trackImagePatterns(), QDir::Files);
    if (!images.isEmpty())
        return dir.absoluteFilePath(images.first());
    return {};
}
