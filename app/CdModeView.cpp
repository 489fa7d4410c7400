/*
 * Passes each request of CD mode straight on to the window's widgets, display state or helper
 * objects, so that discs and folders share one set of controls. The view holds nothing but the
 * window pointer; what is shown lives in the window and is changed at once, in the order of the
 * calls. The one answer it gives back is whether the seek slider is being dragged.
 */
#include "app/CdModeView.h"

#include "app/ArtworkDisplay.h"
#include "app/MainWindow.h"
#include "app/SoundModeControl.h"
#include "library/PlainText.h"
#include "meter/VUMeter.h"
#include "player/Player.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

void CdModeView::setPlaylist(const QStringList &names)
{
    m_w->m_playlist->setUpdatesEnabled(false);
    m_w->m_playlist->clear();
    // The search box refills the rows from these two lists, so they have to change together with
    // the rows.
    m_w->m_playlistNames.clear();
    m_w->m_playlistIndices.clear();
    for (int i = 0; i < names.size(); ++i) {
        m_w->m_playlistNames.append(names.at(i));
        m_w->m_playlistIndices.append(i);
        auto *item = new QListWidgetItem(names.at(i));
        // The track's number in the whole list; a double-click hands it to playCdTrack(), even
        // when a search has moved the row.
        item->setData(Qt::UserRole, i);
        m_w->m_playlist->addItem(item);
    }
    m_w->m_playlist->setUpdatesEnabled(true);
}

void CdModeView::selectRow(int row)
{
    m_w->m_playlist->setCurrentRow(row);
}

void CdModeView::setTrackTitle(const QString &text)
{
    m_w->m_trackTitle->setText(text);
}

void CdModeView::setTrackSub(const QString &text)
{
    m_w->m_trackSub->setText(text);
}

void CdModeView::setStatus(const QString &text)
{
    m_w->m_statusBar->setText(text);
}

void CdModeView::setTitleSuffix(const QString &suffix)
{
    const QString title = QStringLiteral("Ondeva Player  v9.0.0");
    // An empty suffix gives the bare title, without the dash.
    m_w->setWindowTitle(suffix.isEmpty() ? title : title + QStringLiteral("  -  ") + PlainText::windowTitle(suffix));
}

void CdModeView::setInfo(const QString &text)
{
    m_w->m_infoLabel->setText(text);
}

void CdModeView::setPosition(int sliderValue, const QString &timeText)
{
    m_w->m_seekSlider->setValue(sliderValue);
    m_w->m_timeLabel->setText(timeText);
}

bool CdModeView::isSeekDragging() const
{
    return m_w->m_seekDragging;
}

void CdModeView::setMeterActive(bool active)
{
    m_w->m_vuMeter->setActive(active);
}

void CdModeView::showMeterPage()
{
    m_w->m_artwork->showMeterPage();
}

void CdModeView::showCover(const QImage &cover)
{
    m_w->m_artwork->showCover(cover);
}

void CdModeView::setArtist(const QString &artist)
{
    m_w->m_currentArtist = artist;
}

void CdModeView::setArtistButtonEnabled(bool enabled)
{
    m_w->m_artistBtn->setEnabled(enabled);
}

void CdModeView::lockSoundModes(bool locked)
{
    m_w->soundModes()->lockForCd(locked);
}

void CdModeView::stopFilePlayback()
{
    m_w->m_player->stop();
}

void CdModeView::resetDisplay()
{
    m_w->resetDisplay();
}
