#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <optional>

// One named favourites list: folder path → display name, kept in key order.
struct FavoriteList {
    QString name;
    QMap<QString, QString> entries;
    bool operator==(const FavoriteList &) const = default;
};

// Everything the settings file stores besides the last folder. The reader fills
// it from OndevaPlayer.ini; the window fills it as the snapshot a save writes.
struct SettingsValues {
    QString effect;                 // "", "wowflutter" or "halltone"
    std::optional<bool> dspOff;     // absent: the Player keeps its default
    std::optional<bool> chainOn;    // absent: the Player keeps its default
    QString powerPlan;              // GUID text or empty
    bool bitPerfectEnabled = false;
    int bitPerfectRate = 0;
    int bitPerfectBits = 0;
    QList<FavoriteList> favorites;
    int activeList = 0;
    bool operator==(const SettingsValues &) const = default;
};

// Reader and the two writers of OndevaPlayer.ini in the home directory.
//
// Every writer (full save, last-folder update) takes writeLock() for the whole
// read-modify-replace, so the temporary file is never shared; the full save may
// run on a worker thread, the others run on the GUI thread. A failure returns
// false and leaves the settings file and its backups as they were. Readers do not
// lock: they run on the GUI thread at start-up only.
//
// What is read: only a regular file (a link is followed to one) of at most
// kMaxFileSize bytes; a FIFO, a device, a folder or a bigger file counts as
// unreadable and is never waited on. A file that exists but cannot be read is
// never written over: both writers refuse and return false. Lines are decoded
// with FileNameCodec, so bytes that are not UTF-8 (in paths) are written back
// exactly as they were read.
//
// Free text (the last folder, list names, favourite folders and their names)
// is written as it is whenever the reader gives it back exactly; a value with
// a line break or another control character, or a blank at an end, is written
// escaped instead ("last_folder%=", "name%=", an entry line beginning with
// "%"; see FileNameCodec::escapeForLine), so no folder name can add a section
// or a key to the file. Files without these forms read as they always have.
// A plain entry line splits at the "|" that leaves the folder's last component
// as its name (a folder may hold "|"), else at its first "|".
//
// A link at the settings path stays a link: the writers replace the file it
// points to, with a temporary file beside that target. The replaced file keeps
// its permission bits. A save whose text equals the file on disk writes
// nothing. The first replacement of the file by this process first keeps the
// file as it was in "<path>.bak", so the backup holds the file from before
// this run however many saves follow.
class SettingsFile {
public:
    // Lists numbered above this are not made up to their number (one garbled
    // header must not make the reader allocate millions of empty lists): they
    // are kept, in the order of their numbers, after the others.
    static constexpr int kMaxListNumber = 999;
    // Anything bigger is not a settings file this program wrote.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    enum class ReadStatus {
        Missing,     // nothing at the path (a dangling link counts as unreadable)
        Ok,
        Unreadable,  // exists but is not a readable regular file within the limit
    };
    // Reads the whole file without ever blocking on a FIFO or a device; the
    // content is set only for Ok. `reason` (optional) says why it is unreadable.
    static ReadStatus readFile(const QString &path, QByteArray *content, QString *reason = nullptr);

    static QString defaultPath();   // $HOME/OndevaPlayer.ini
    static QString defaultListName();  // "リスト1"

    // Parses the file; a missing or unreadable file gives the defaults with no
    // favourites list at all (the caller creates the default list on first use).
    static SettingsValues read(const QString &path, ReadStatus *status = nullptr);
    static SettingsValues parse(const QByteArray &content);

    // The value of the first "last_folder=" line in any section, or empty.
    static QString readLastFolder(const QString &path);

    // The trimmed value of `key` in `section` (a header such as "[output]"),
    // for the platform settings kept in sections the full save carries over;
    // empty when the file, the section or the key is missing.
    static QString readValue(const QString &path, const QString &section, const QString &key);

    // Full save of every owned section; foreign lines are carried over to the top.
    static bool save(const SettingsValues &values, const QString &path);
    // The text the full save would write over the given existing content.
    static QByteArray render(const SettingsValues &values, const QByteArray &existing);

    // Replaces the [settings] section with "last_folder=<folder>", keeps the rest.
    static bool updateLastFolder(const QString &folder, const QString &path);

    static QMutex &writeLock();

    // Forgets which files this process has already backed up, so the next save
    // of each keeps a new ".bak" as a new run's first save would (for tests
    // that play several runs in one process).
    static void startNewRun();
};
