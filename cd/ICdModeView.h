#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// What CD mode needs from the window that shows it: the playlist, the
// now-playing labels, the seek slider and time, the meter, the cover and the
// sound-mode buttons. The main window provides it (app/CdModeView); tests record
// the calls. GUI thread only; nothing blocks.
class ICdModeView {
public:
    virtual ~ICdModeView() = default;

    // Replaces the playlist (and the names the search box filters) by `names`;
    // item i carries track index i.
    virtual void setPlaylist(const QStringList &names) = 0;
    virtual void selectRow(int row) = 0;
    virtual void setTrackTitle(const QString &text) = 0;
    virtual void setTrackSub(const QString &text) = 0;
    virtual void setStatus(const QString &text) = 0;
    // "" gives the plain program title; otherwise it follows "  -  ".
    virtual void setTitleSuffix(const QString &suffix) = 0;
    virtual void setInfo(const QString &text) = 0;
    virtual void setPosition(int sliderValue, const QString &timeText) = 0;
    virtual bool isSeekDragging() const = 0;
    virtual void setMeterActive(bool active) = 0;
    // The VU meter on the display, no artwork.
    virtual void showMeterPage() = 0;
    // The cover on the display (fitted into 200 x 200).
    virtual void showCover(const QImage &cover) = 0;
    // The current artist; the artist-information button is usable when not empty.
    virtual void setArtist(const QString &artist) = 0;
    virtual void setArtistButtonEnabled(bool enabled) = 0;
    // Locked: only "pure" usable and selected, the others and HP1/HP2 labelled as
    // unavailable; unlocked: every button usable with its own label.
    virtual void lockSoundModes(bool locked) = 0;
    // File playback stops (the Player).
    virtual void stopFilePlayback() = 0;
    // The window's reset to its empty state.
    virtual void resetDisplay() = 0;
};
