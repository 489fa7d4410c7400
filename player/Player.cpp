#include "player/Player.h"

#include "library/FolderScanner.h"
#include "settings/SettingsFile.h"

Player::Player(QObject *parent) : QObject(parent) {}

Player::~Player() = default;

QString Player::lastFolder()
{
    return SettingsFile::readLastFolder(SettingsFile::defaultPath());
}

void Player::setFolder(const QString &folder)
{
    const QStringList files = FolderScanner::scanFolder(folder);
    {
        QMutexLocker locker(&m_playlistMutex);
        m_playlist = files;
        m_index = 0;
    }
    m_currentFolder = folder;
    SettingsFile::updateLastFolder(folder, SettingsFile::defaultPath());
}

QStringList Player::playlist() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_playlist;
}
