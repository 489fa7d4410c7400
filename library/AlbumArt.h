#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

// Artwork for the now-playing display, the album browser's cards and remote
// clients: pictures embedded in the audio files (read with TagLib) first, then
// image files beside them.
//
// Stateless apart from the fixed name lists; every call reads the file system
// afresh. Callable from any thread (the album browser computes card pictures on
// the thread pool); nothing here touches a widget or returns a QPixmap.
// Failures are never reported: each missing or unreadable source falls through
// to the next one, and the end result is a null image or an empty path.
class AlbumArt {
public:
    AlbumArt() = delete;

    // A size × size picture for a whole album folder, or a null image. Opens
    // only the first audio file found (the folder itself, then its subfolders
    // down to three levels) and looks for cover images in `folder` itself.
    static QImage folderArt(const QString &folder, int size);

    // The path of an image for the track at `trackPath`, or empty. An embedded
    // picture is written to an extracted cover file (see extractedCoverPath);
    // when that cannot be written, image files in the track's folder are tried:
    // the fixed cover names in list order, each compared without regard to
    // case, then the first image in name order.
    // CD tracks ("cdda://…") have no artwork here.
    static QString trackArtworkPath(const QString &trackPath);

    // The picture bytes the folder lookup and the track lookup would take from
    // the file itself (empty when none). `mimeType` receives "image/png" or
    // "image/jpeg".
    static QByteArray embeddedForFolder(const QString &audioPath);
    static QByteArray embeddedForTrack(const QString &audioPath, QString *mimeType = nullptr);

    // Where the track lookup puts the embedded cover of `trackPath`:
    // "<private dir>/ondeva_cover_<hash>.<ext>", the same name for the same
    // path every time. The directory is a per-user directory inside the
    // temporary directory that only this user can enter; empty when it cannot
    // be had safely.
    static QString extractedCoverPath(const QString &trackPath, const QString &extension);
    // The directory of the extracted covers (created when missing), or empty.
    static QString extractedCoverDir();
    // Only the current track's cover is kept (the temporary directory may be
    // RAM): removes every other finished extracted cover beside `current`.
    // Called by trackArtworkPath after each extraction.
    static void keepOnlyExtractedCover(const QString &current);
    // Start-up clean-up: removes the extracted covers (and the temporary files
    // of interrupted writes) last modified before `olderThan`, so that a lookup
    // already running in this process keeps its file. Returns how many went.
    // Any thread; does file work, so the GUI thread hands it to the pool.
    static int pruneExtractedCovers(const QDateTime &olderThan);
    static quint64 pathHash(const QString &trackPath);

    // Expanding scale to size × size (the shorter side becomes `size`), smooth,
    // then the size × size square at the top-left corner.
    static QImage squareCrop(const QImage &image, int size);

    // The first audio file the folder lookup would open, or empty.
    static QString firstAudioFile(const QString &folder);

    // Writes `data` to `path` without following a link planted at `path`:
    // the bytes go to a fresh file beside it that is then renamed over it.
    static bool writeNoFollow(const QString &path, const QByteArray &data);
};
