#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class Player;
class QLabel;
class QStackedWidget;
class QWidget;
class VUMeter;

// The display area of the player page ("displayWrap"): the VU meter or the
// album picture ("jacketLabel"), one at a time. A click toggles between them
// when a picture is there. Folder pictures come from the library helpers;
// the track picture lookup (tags, possibly writing an extracted cover) runs
// on the thread pool and only the newest one is shown.
//
// Owned by the main window; GUI thread only. Nothing here blocks except
// showFolder(), which reads the folder's picture file as loading a folder
// always has.
class ArtworkDisplay : public QObject {
    Q_OBJECT
public:
    // Builds the area (parent `parent`) around `vuMeter`, which it takes into
    // its page stack. `player` tells whether the meter should run after a click.
    ArtworkDisplay(VUMeter *vuMeter, Player *player, QWidget *parent);

    QWidget *widget() const { return m_wrap; }
    QLabel *jacket() const { return m_jacket; }
    bool isVuShown() const { return m_vuShown; }
    bool isArtworkAvailable() const { return m_artworkAvailable; }
    // Every track lookup started so far has come back.
    bool lookupIdle() const { return m_pending == 0; }

    // The meter page, no picture; a lookup still running is dropped.
    void showMeterPage();
    // The folder's picture (200 × 200) or "No artwork" and the meter page.
    // A lookup still running is dropped: the folder's picture wins.
    void showFolder(const QString &folder);
    // Looks up the picture of the track at `path` off the GUI thread and shows
    // it when it is still the newest lookup; none found shows "No artwork".
    void lookUpTrack(const QString &path);
    // A picture from elsewhere (a CD cover), shown at once.
    void showCover(const QImage &cover);
    // Playback stopped: without a picture the meter page comes back.
    void onPlaybackStopped();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setPage(bool vuMeter);
    void showNone();
    void showImage(const QImage &image);

    Player *m_player;
    VUMeter *m_vuMeter;
    QWidget *m_wrap = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_jacket = nullptr;
    bool m_vuShown = true;
    bool m_artworkAvailable = false;
    int m_generation = 0;
    int m_pending = 0;
};
