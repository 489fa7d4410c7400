/*
 * Switches one stacked area between the meter (page 0) and a picture label (page 1). Pictures
 * arrive in three ways: read at once from a folder, handed in as a cover, or looked up on a worker
 * thread that reports back through a QFutureWatcher. m_generation ties a lookup to the moment it
 * was started, while m_vuShown and m_artworkAvailable decide what a click or a late result may
 * change.
 */
#include "app/ArtworkDisplay.h"

#include "library/AlbumArt.h"
#include "meter/VUMeter.h"
#include "player/Player.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
constexpr int kSide = 200;
}

ArtworkDisplay::ArtworkDisplay(VUMeter *vuMeter, Player *player, QWidget *parent)
    : QObject(parent), m_player(player), m_vuMeter(vuMeter)
{
    m_wrap = new QWidget(parent);
    m_wrap->setObjectName(QStringLiteral("displayWrap"));
    m_wrap->setFixedHeight(220);
    auto *layout = new QVBoxLayout(m_wrap);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(m_wrap);
    m_stack->addWidget(m_vuMeter);
    m_jacket = new QLabel(QStringLiteral("No artwork"));
    m_jacket->setObjectName(QStringLiteral("jacketLabel"));
    m_jacket->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_jacket);
    m_stack->setCurrentIndex(0);
    layout->addWidget(m_stack);
    // The filter also gets presses that the child pages leave unaccepted, since Qt passes those up
    // to the parent.
    m_wrap->installEventFilter(this);
}

void ArtworkDisplay::setPage(bool vuMeter)
{
    m_vuShown = vuMeter;
    m_stack->setCurrentIndex(vuMeter ? 0 : 1);
}

void ArtworkDisplay::showMeterPage()
{
    // Raising the counter makes the result of a running lookup stale, so lookUpTrack() drops it on
    // arrival.
    ++m_generation;
    m_vuShown = true;
    m_artworkAvailable = false;
    m_stack->setCurrentIndex(0);
}

void ArtworkDisplay::showNone()
{
    m_jacket->setPixmap(QPixmap());
    m_jacket->setText(QStringLiteral("No artwork"));
    m_artworkAvailable = false;
    setPage(true);
}

void ArtworkDisplay::showFolder(const QString &folder)
{
    ++m_generation;
    const QImage art = AlbumArt::folderArt(folder, kSide);
    if (art.isNull()) {
        showNone();
        return;
    }
    m_jacket->setText(QString());
    m_jacket->setPixmap(QPixmap::fromImage(art));
    m_artworkAvailable = true;
    setPage(false);
}

void ArtworkDisplay::lookUpTrack(const QString &path)
{
    // Two lookups started as 4 and 5 can finish in either order: result 4 then meets m_generation
    // 5 and is thrown away, though m_pending still goes down.
    const int generation = ++m_generation;
    ++m_pending;
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        --m_pending;
        const QImage image = watcher->result();
        watcher->deleteLater();
        if (generation == m_generation)
            showImage(image);
    });
    // The worker makes a QImage because QPixmap belongs to the GUI thread; the watcher is
    // connected first so that a quick finish is not missed.
    watcher->setFuture(QtConcurrent::run([path] {
        QImage image;
        const QString file = AlbumArt::trackArtworkPath(path);
        if (!file.isEmpty())
            image.load(file);
        return image;
    }));
}

void ArtworkDisplay::showImage(const QImage &image)
{
    if (image.isNull()) {
        showNone();
        return;
    }
    const QImage fitted = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_jacket->setText(QString());
    m_jacket->setPixmap(QPixmap::fromImage(fitted));
    m_artworkAvailable = true;
    // While the listener has the meter up, the picture is just stored for the next click.
    if (!m_vuShown) {
        m_stack->setCurrentIndex(1);
        m_vuMeter->setActive(false);
    }
}

void ArtworkDisplay::showCover(const QImage &cover)
{
    m_jacket->setText(QString());
    m_jacket->setPixmap(
        QPixmap::fromImage(cover.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_artworkAvailable = true;
    m_stack->setCurrentIndex(1);
}

void ArtworkDisplay::onPlaybackStopped()
{
    if (!m_artworkAvailable)
        setPage(true);
}

bool ArtworkDisplay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_wrap && event->type() == QEvent::MouseButtonPress) {
        if (m_artworkAvailable) {
            // setPage() updates m_vuShown, and the next line relies on the new value.
            setPage(!m_vuShown);
            m_vuMeter->setActive(m_vuShown && m_player->isPlaying());
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}
