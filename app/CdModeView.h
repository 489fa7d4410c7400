#pragma once

#include "cd/ICdModeView.h"

class MainWindow;

// The main window's side of CD mode: puts what CdMode shows into the window's
// widgets and display state. Owned by the window (it reaches the window's
// widgets directly, as a friend; the sound-mode buttons through the window's
// SoundModeControl); GUI thread only.
class CdModeView final : public ICdModeView {
public:
    explicit CdModeView(MainWindow *window) : m_w(window) {}

    void setPlaylist(const QStringList &names) override;
    void selectRow(int row) override;
    void setTrackTitle(const QString &text) override;
    void setTrackSub(const QString &text) override;
    void setStatus(const QString &text) override;
    void setTitleSuffix(const QString &suffix) override;
    void setInfo(const QString &text) override;
    void setPosition(int sliderValue, const QString &timeText) override;
    bool isSeekDragging() const override;
    void setMeterActive(bool active) override;
    void showMeterPage() override;
    void showCover(const QImage &cover) override;
    void setArtist(const QString &artist) override;
    void setArtistButtonEnabled(bool enabled) override;
    void lockSoundModes(bool locked) override;
    void stopFilePlayback() override;
    void resetDisplay() override;

private:
    MainWindow *m_w;
};
