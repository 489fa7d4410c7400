#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// The playback controller. Created by the main window as its child and used on
// the GUI thread only. Holds the playlist of the loaded folder (guarded by the
// playlist mutex, since worker threads read it).
class Player : public QObject {
    Q_OBJECT
public:
    explicit Player(QObject *parent = nullptr);
    ~Player() override;

    // The folder recorded in the settings file by the last setFolder, or empty.
    static QString lastFolder();

    // Scans `folder` into the playlist (replacing it) and records it in the
    // settings file as the last folder.
    void setFolder(const QString &folder);
    QString currentFolder() const { return m_currentFolder; }
    QStringList playlist() const;

private:
    mutable QMutex m_playlistMutex;  // playlist, index, shuffle order and position
    QStringList m_playlist;
    int m_index = 0;
    QString m_currentFolder;
};
