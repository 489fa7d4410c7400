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
class SettingsFile {
public:
    // Lists numbered above this are ignored: one garbled header must not make
    // the reader allocate millions of empty lists.
    static constexpr int kMaxListNumber = 999;

    static QString defaultPath();   // $HOME/OndevaPlayer.ini
    static QString defaultListName();  // "リスト1"

    // Parses the file; a missing or unreadable file gives the defaults with no
    // favourites list at all (the caller creates the default list on first use).
    static SettingsValues read(const QString &path);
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
};
