#pragma once

#include <QList>
#include <QString>

#include <atomic>

// One item of the album browser's page, in display order: a genre heading or
// an album card.
struct AlbumEntry {
    enum class Kind { Heading, Album };
    Kind kind = Kind::Album;
    QString path;        // the album folder (albums only)
    QString name;        // the folder's own name (album or genre folder)
    QString genre;       // the genre folder's name, empty in the album layout
    int group = -1;      // index of the heading this album sits under, or -1
    int trackCount = 0;  // albums only; always > 0 for an album entry
    QString searchKey;   // albums only: normalised name, blank, normalised genre
};

// Which folders under a music root become album cards, and the texts the
// browser searches. Reads directory listings only (no audio file is opened).
//
// Stateless; callable from any thread (the browser runs scan() on the thread
// pool). A missing or unreadable folder counts as empty; nothing is reported.
class AlbumScanner {
public:
    AlbumScanner() = delete;

    // A folder name whose lower-case form begins with "disc", "disk", "cd" or
    // "side": never an album of its own, its tracks count towards its parent.
    static bool isDiscFolder(const QString &name);

    // Files of the counted types ("*.mp3", "*.flac", "*.wav", "*.aac", "*.m4a",
    // "*.ogg", "*.opus", "*.dsf", "*.dff", any case) directly in `albumPath`,
    // plus those directly in each of its disc subfolders. Hidden entries are
    // left out. AIFF and WavPack files are not counted. A folder whose tracks
    // are an image with a cue sheet (beside it, or inside one or two files)
    // counts the sheet's tracks instead.
    static int countTracks(const QString &albumPath);

    // Lower case, full-width ASCII (U+FF01…U+FF5E) to ASCII, the ideographic
    // space to a blank, katakana (U+30A1…U+30F6) to hiragana.
    static QString normaliseForSearch(const QString &text);

    // The key a card is searched by: the normalised name, then, with a genre,
    // a blank and the normalised genre.
    static QString searchKey(const QString &name, const QString &genre);

    // The page of `root`: genre layout when strictly more than half of the
    // root's subfolders hold a subfolder that is not a disc folder, else the
    // album layout (see the .cpp). Albums without counted tracks are left out;
    // a heading stays even when none of its albums has tracks. Subfolders are
    // listed in naturalLess order. When `cancel` becomes true the scan stops
    // early and returns what it has (the caller drops it).
    static QList<AlbumEntry> scan(const QString &root, const std::atomic<bool> *cancel = nullptr);
};
