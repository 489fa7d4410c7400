#pragma once

#include "library/PlaylistEntry.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class Favorites;
class Player;
class QPushButton;
class QWidget;

// The shuffle and repeat buttons of the toolbar and the menus they open.
// Shuffle offers OFF, the loaded folder, every favourites list and each list
// on its own; choosing favourites loads the first favourite folder through
// the window, hands the Player every favourite folder and starts playing.
// Repeat offers OFF, one track and all tracks. The buttons' texts and checked
// states show what the Player is set to.
//
// Owned by the main window, which passes its buttons and two of its own
// operations (they outlive this object). GUI thread only; a menu runs a
// nested event loop while it is open.
class PlayOrderMenus : public QObject {
    Q_OBJECT
public:
    struct WindowOps {
        // Lists a folder, never plays; `then` runs once it is listed.
        std::function<void(const QString &folder, std::function<void()> then)> loadFolder;
        std::function<void(const QList<PlaylistEntry> &entries)> showPlaylist;
    };

    PlayOrderMenus(QPushButton *shuffle, QPushButton *repeat, Player *player, Favorites *favorites,
                   WindowOps ops, QWidget *window);

    // The menus, shown at the mouse pointer (the buttons' click handlers).
    void onShuffleClicked();
    void onRepeatClicked();
    // The buttons as the Player's modes say (favourites keep their list name).
    void showShuffleState();
    void showRepeatState();

private:
    QPushButton *m_shuffle;
    QPushButton *m_repeat;
    Player *m_player;
    Favorites *m_favorites;
    WindowOps m_ops;
    QWidget *m_window;
};
