/*
 * Plays an audio CD by sending text commands to one MCI device under the alias "cd", and shows its
 * state through the view. A disc enters by playCd, whose TOC read leads to enterCdMode. A track
 * then runs through playCdTrack, opened, deferredPlay and startPoll, until checkEndOfTrack closes
 * it and starts the next. Slow work runs on the thread pool and steps are spaced by timers, so
 * late results are checked against counters: m_discRequest for TOC reads, m_scanRequest for drive
 * searches and m_openGeneration for openings. A new step in the playback chain has to make the
 * same check.
 */
#include "cd/CdMode.h"

#include "cd/CdDeviceMonitor.h"
#include "cd/CdDiscovery.h"
#include "cd/CdDrive.h"
#include "cd/CdMci.h"
#include "cd/DiscIdentifiers.h"
#include "cd/ICdModeView.h"

#include <QDebug>
#include <QFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// CD audio has one fixed format, so the line is constant: 44100 samples x 16 bits x 2 channels =
// 1411200 bit/s.
const QString kFormatLine = QStringLiteral("PCM_S16LE  |  1411 kbps  |  44.1 kHz  /  16bit");
// What the file engine reports when its output device goes away.
const QString kOutputLost = QStringLiteral("オーディオ出力が失われました");

// Pads with a zero to at least two digits: 3 gives "03", 12 stays "12".
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Drops the fraction of a second and doesn't pad the minutes: 245700 ms is 245 s, shown as "4:05".
QString minutesSeconds(double ms)
{
    const qint64 s = qint64(ms / 1000.0);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Both functions are called on pool threads, so they capture nothing and use a CdDrive of their
// own. An empty optional means only that the drive did not open; a disc without tracks comes back
// as a value, and enterCdMode tells the two apart.
CdMode::DriveAccess CdMode::systemDrives()
{
    DriveAccess access;
    access.readToc = [](const QString &drive) -> std::optional<DiscInfo> {
        CdDrive cd;
        if (!cd.open(drive))
            return std::nullopt;
        const DiscInfo disc = cd.readToc();
        cd.close();
        return disc;
    };
    access.findAudioCd = [](const QString &preferred) { return CdDiscovery::findAudioCd(preferred); };
    return access;
}

// Without an `mci` from the caller it makes its own, so m_mci is never null afterwards.
CdMode::CdMode(ICdModeView *view, std::unique_ptr<CdMci> mci, QObject *parent)
    : QObject(parent), m_view(view), m_mci(mci ? std::move(mci) : std::make_unique<CdMci>()),
      m_access(systemDrives())
{
    // Called on the output's thread; the player lives as long as this object.
    m_mci->player()->setOutputLostHandler(
        [this] { QMetaObject::invokeMethod(this, &CdMode::onOutputLost, Qt::QueuedConnection); });
}

CdMode::~CdMode()
{
    if (m_mciOpen) {
        m_mci->send(QStringLiteral("stop cd"));
        m_mci->send(QStringLiteral("close cd"));
    }
}

void CdMode::startDeviceMonitor()
{
    // A second call changes nothing, which keeps each arrival and removal from being handled
    // twice.
    if (m_monitor)
        return;
    m_monitor = new CdDeviceMonitor(this);
    connect(m_monitor, &CdDeviceMonitor::arrived, this, [this](const QString &drive) { onDeviceArrival(drive); });
    connect(m_monitor, &CdDeviceMonitor::removed, this, [this](const QString &drive) { onDeviceRemoval(drive); });
    m_monitor->start();
}

int CdMode::send(const QString &command, QString *reply)
{
    return m_mci->send(command, reply);
}

// Asks for one numeric status value. A failed command and a reply that is no number both give 0,
// so callers must test a length for > 0 before they divide by it. Times come in the unit last set
// with "set cd time format", hence the switch to milliseconds around the calls.
double CdMode::statusNumber(const QString &what)
{
    QString reply;
    if (send(QStringLiteral("status cd ") + what, &reply) != 0)
        return 0;
    bool ok = false;
    const double v = reply.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

// `index` counts from 0 and the shown number from 1: index 0 without a title gives "Track 01". An
// index out of range falls back the same way.
QString CdMode::trackName(int index) const
{
    const QString title = index >= 0 && index < m_cdDisc.tracks.size() ? m_cdDisc.tracks.at(index).title : QString();
    return title.isEmpty() ? QStringLiteral("Track ") + twoDigits(index + 1) : title;
}

void CdMode::playCd(const QString &drive)
{
    stopCd();
    m_cdPlaying = m_cdPaused = false;
    // The read can outlast the user's choice. A later playCd or exitCdMode raises m_discRequest,
    // and this request's number then no longer matches.
    const int request = ++m_discRequest;
    // Copied to a local so that the worker doesn't touch this object; the continuation given to
    // then() runs back on this object's thread.
    const auto readToc = m_access.readToc;
    QtConcurrent::run([readToc, drive] { return readToc(drive); })
        .then(this, [this, request, drive](const std::optional<DiscInfo> &disc) {
            if (request == m_discRequest) // else another disc or a folder was chosen meanwhile
                enterCdMode(drive, disc);
        });
}

void CdMode::enterCdMode(const QString &drive, const std::optional<DiscInfo> &read)
{
    // Both failures return before any member is changed, so the mode and the display stay as they
    // were.
    if (!read) {
        qDebug().noquote() << "[playCd] drive open failed";
        return;
    }
    const DiscInfo &disc = *read;
    if (disc.tracks.isEmpty()) {
        qDebug().noquote() << "[playCd] no tracks";
        return;
    }
    m_cdDisc = disc;
    // Kept to match metadata with the disc: lookups are not cancelled, and one for an earlier disc
    // may still deliver.
    m_toc = DiscIdentifiers::tocString(disc);
    m_cdDrive = drive;
    m_cdMode = true;
    m_cdTrackCount = int(disc.tracks.size());
    m_cdIndex = 0;
    m_view->stopFilePlayback();

    QStringList names;
    for (const CdTrack &t : disc.tracks)
        names << (t.title.isEmpty() ? QStringLiteral("Track ") + twoDigits(t.number) : t.title);
    m_view->setPlaylist(names);
    m_view->selectRow(0);

    m_view->setTrackTitle(QStringLiteral("CD  -  Press Play"));
    m_view->setTrackSub(QStringLiteral("%1 Tracks").arg(m_cdTrackCount));
    m_view->showMeterPage();
    m_view->setArtistButtonEnabled(false);
    m_view->setTitleSuffix(QStringLiteral("CD"));
    m_view->setStatus(QStringLiteral("検索中... MusicBrainz / iTunes"));

    // Made and connected once, then reused for later discs; a second connection would handle each
    // result twice.
    if (!m_metaFetcher) {
        m_metaFetcher = new CdMetaFetcher(this);
        connect(m_metaFetcher, &CdMetaFetcher::metaReady, this, &CdMode::onCdMetaReady);
    }
    m_metaFetcher->fetch(m_cdDisc);

    lockSoundModes(true);
    m_view->setInfo(kFormatLine);
}

void CdMode::lockSoundModes(bool locked)
{
    m_soundModesLocked = locked;
    m_view->lockSoundModes(locked);
}

// Starts the track at the 0-based `index`, closing whatever is open first because both would use
// the alias "cd". The generation must be read after stopCd, which raises it; read earlier, it
// would make opened() reject this very opening.
void CdMode::playCdTrack(int index)
{
    if (index < 0 || index >= m_cdTrackCount)
        return;
    m_cdPaused = false;
    m_cdIndex = index;
    m_view->selectRow(index);
    stopCd();

    // The drive is opened on the pool; a Stop or another track meanwhile
    // makes this opening moot.
    const int generation = m_openGeneration;
    m_mci->openAsync(QStringLiteral("open %1 type cdaudio alias cd").arg(m_cdDrive), this,
                     [this, index, generation](int error) { opened(index, error, generation); });
}

void CdMode::opened(int index, int error, int generation)
{
    // An outdated opening that succeeded is closed here, because m_mciOpen was never set for it
    // and stopCd would therefore skip it.
    if (generation != m_openGeneration) {
        if (error == 0)
            send(QStringLiteral("close cd"));
        return;
    }
    if (error != 0) {
        qDebug().noquote() << "[MCI] open failed:" << CdMci::errorString(error);
        m_view->setStatus(QStringLiteral(">> CD open failed"));
        return;
    }
    m_mciOpen = true;
    // The delayed steps get a number of their own. If the opening carried 5, deferredPlay and
    // startPoll carry 6, and a stop in between makes it 7, so both return without acting.
    ++m_openGeneration;
    const int playGeneration = m_openGeneration;
    send(QStringLiteral("set cd time format tmsf"));
    QTimer::singleShot(m_timings.openToPlay, this,
                       [this, index, playGeneration] { deferredPlay(index, playGeneration); });

    const QString name = trackName(index);
    m_view->setTrackTitle(name);
    m_view->setTrackSub(QStringLiteral("%1  /  %2").arg(index + 1).arg(m_cdTrackCount));
    m_view->setStatus(QStringLiteral(">> ") + name);
    m_view->setTitleSuffix(QStringLiteral("CD  -  ") + name);
}

void CdMode::deferredPlay(int index, int generation)
{
    // A Stop (or another track) in the meantime closed this opening.
    if (!m_mciOpen || generation != m_openGeneration)
        return;
    // In tmsf format a position is track:minute:second:frame, with tracks counted from 1: index 2
    // plays from "03:00:00:00".
    const int error = send(QStringLiteral("play cd from %1:00:00:00").arg(twoDigits(index + 1)));
    if (error != 0) {
        qDebug().noquote() << "[MCI] play failed:" << CdMci::errorString(error);
        send(QStringLiteral("close cd"));
        m_mciOpen = false;
        ++m_openGeneration;
        m_view->setStatus(QStringLiteral(">> CD play failed"));
        return;
    }
    m_cdPlaying = true;
    qDebug().noquote() << "[MCI] playing Track" << index + 1;
    m_view->setInfo(kFormatLine);
    QTimer::singleShot(m_timings.playToPoll, this, [this, generation] { startPoll(generation); });
}

void CdMode::startPoll(int generation)
{
    if (!m_mciOpen || !m_cdPlaying || generation != m_openGeneration)
        return;
    delete m_pollTimer;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_timings.poll);
    connect(m_pollTimer, &QTimer::timeout, this, &CdMode::checkEndOfTrack);
    m_pollTimer->start();
}

// Runs at each poll and takes a device that is no longer playing as the end of the track. An empty
// mode reply counts as ended too.
void CdMode::checkEndOfTrack()
{
    if (!m_mciOpen) {
        if (m_pollTimer)
            m_pollTimer->stop();
        return;
    }
    // A device gone is not the end of a track: nothing would play the next.
    if (m_mci->player()->outputLost())
        return onOutputLost();
    QString reply;
    send(QStringLiteral("status cd mode"), &reply);
    const QString mode = reply.trimmed().toLower();
    // Checked before the mode is judged, so a paused track is never taken for a finished one,
    // whatever the device reports. The timer keeps running during the pause.
    if (m_cdPaused)
        return;
    if (mode != QLatin1String("stopped") && mode != QLatin1String("not ready") && !mode.isEmpty())
        return;
    if (m_pollTimer)
        m_pollTimer->stop();
    qDebug().noquote() << "[MCI] Track" << m_cdIndex + 1 << "finished";
    send(QStringLiteral("close cd"));
    m_mciOpen = false;
    ++m_openGeneration;
    // With 12 tracks, index 10 leads on to index 11, and index 11 ends the disc.
    if (m_cdIndex + 1 < m_cdTrackCount) {
        const int next = m_cdIndex + 1;
        // CD mode may be left during the delay, so it is checked again when the timer fires.
        QTimer::singleShot(m_timings.nextTrack, this, [this, next] {
            if (m_cdMode)
                playCdTrack(next);
        });
    } else {
        m_view->setMeterActive(false);
        m_view->setPosition(0, QStringLiteral("0:00 / 0:00"));
        m_view->setStatus(QStringLiteral(">> CD 再生完了"));
        m_view->setTitleSuffix(QStringLiteral("CD"));
    }
}

// Closes the device and ends polling, but leaves m_cdPlaying and m_cdPaused to the callers. The
// generation rises even when nothing is open, since an opening may still be under way on the pool
// and has to be dropped when it arrives.
void CdMode::stopCd()
{
    if (m_mciOpen) {
        send(QStringLiteral("stop cd"));
        send(QStringLiteral("close cd"));
        m_mciOpen = false;
    }
    ++m_openGeneration;
    delete m_pollTimer;
}

void CdMode::exitCdMode()
{
    // Raised before the mode check: a TOC read may be pending while CD mode is still off, and it
    // must not switch the mode on later.
    ++m_discRequest;
    if (!m_cdMode)
        return;
    delete m_pollTimer;
    if (m_mciOpen) {
        send(QStringLiteral("stop cd"));
        send(QStringLiteral("close cd"));
        m_mciOpen = m_cdPlaying = m_cdPaused = false;
    }
    ++m_openGeneration;
    m_view->setMeterActive(false);
    m_cdMode = false;
    m_cdIndex = 0;
    m_view->setPosition(0, QStringLiteral("0:00 / 0:00"));
    lockSoundModes(false);
}

// Clears only the mode, the index and the sound mode lock. It sends nothing to the device, so
// callers run stopCd first.
void CdMode::forgetMode()
{
    m_cdMode = false;
    m_cdIndex = 0;
    if (m_soundModesLocked)
        lockSoundModes(false);
}

void CdMode::back()
{
    if (m_cdIndex - 1 >= 0)
        playCdTrack(m_cdIndex - 1);
}

// The paused flag flips only when the command succeeds, so a failure leaves it as it was. The time
// format goes back to tmsf in either case, as deferredPlay's position needs it.
void CdMode::pauseOrResume()
{
    if (!m_mciOpen)
        return;
    send(QStringLiteral("set cd time format milliseconds"));
    const bool resume = m_cdPaused;
    const int error = send(resume ? QStringLiteral("resume cd") : QStringLiteral("pause cd"));
    send(QStringLiteral("set cd time format tmsf"));
    if (error == 0)
        m_cdPaused = !resume;
}

// Resumes a paused track, otherwise starts the current index unless a track already counts as
// playing.
void CdMode::play()
{
    if (m_cdPaused) {
        send(QStringLiteral("resume cd"));
        m_cdPaused = false;
    } else if (!m_cdPlaying) {
        playCdTrack(m_cdIndex);
    }
}

// CD mode stays on and the index returns to 0, so the next play() begins with the first track.
void CdMode::stop()
{
    stopCd();
    m_cdPlaying = m_cdPaused = false;
    m_view->setPosition(0, QStringLiteral("0:00 / 0:00"));
    m_cdIndex = 0;
}

void CdMode::skip()
{
    if (m_cdIndex + 1 < m_cdTrackCount)
        playCdTrack(m_cdIndex + 1);
}

void CdMode::seek(int sliderValue)
{
    if (!m_mciOpen)
        return;
    send(QStringLiteral("set cd time format milliseconds"));
    const double length = statusNumber(QStringLiteral("length track %1").arg(m_cdIndex + 1));
    const double start = statusNumber(QStringLiteral("position track %1").arg(m_cdIndex + 1));
    if (length > 0) {
        // The slider counts thousandths of the track, and the device wants a position on the whole
        // disc. Slider 500 in a track of 240000 ms that starts at 600000 ms gives 500 * 240000 /
        // 1000 + 600000 = 720000.
        const qint64 target = qint64(sliderValue * length / 1000.0 + start);
        send(QStringLiteral("play cd from %1").arg(target));
        m_cdPaused = false;
    }
    send(QStringLiteral("set cd time format tmsf"));
}

void CdMode::refresh()
{
    if (!m_cdMode || !m_mciOpen)
        return;
    if (m_mci->player()->outputLost())
        return onOutputLost();
    m_view->setMeterActive(!m_cdPaused);
    send(QStringLiteral("set cd time format milliseconds"));
    const double current = statusNumber(QStringLiteral("position"));
    const double length = statusNumber(QStringLiteral("length track %1").arg(m_cdIndex + 1));
    const double start = statusNumber(QStringLiteral("position track %1").arg(m_cdIndex + 1));
    send(QStringLiteral("set cd time format tmsf"));
    // While the user drags the slider its position is left alone. An unknown length, reported as
    // 0, must not reach the division below.
    if (m_view->isSeekDragging() || !(length > 0))
        return;
    // A position before the track's start counts as 0. At 60000 ms of 240000 ms the slider is set
    // to 250 and the text to "1:00 / 4:00".
    const double elapsed = std::max(0.0, current - start);
    m_view->setPosition(int(elapsed / length * 1000.0), minutesSeconds(elapsed) + QStringLiteral(" / ") + minutesSeconds(length));
}

// An empty name, meaning the drive is unknown, does not count as another drive, so such events are
// handled as if they concerned the current disc.
bool CdMode::isOtherDrive(const QString &drive) const
{
    return !drive.isEmpty() && !CdDiscovery::sameDrive(drive, m_cdDrive);
}

void CdMode::onDeviceArrival(const QString &drive)
{
    // Another drive's disc does not take the place of the one in CD mode.
    if (m_cdMode && isOtherDrive(drive)) {
        qDebug().noquote() << "[CD] Device arrival on another drive, ignored:" << drive;
        return;
    }
    QTimer::singleShot(m_timings.arrivalToScan, this, [this, drive] {
        // Numbered when the delay is over, not when the device arrives. Of several overlapping
        // searches only the latest may act, and one that finds no disc leaves everything as it is.
        const int scan = ++m_scanRequest;
        const auto find = m_access.findAudioCd;
        QtConcurrent::run([find, drive] { return find(drive); }).then(this, [this, scan](const QString &found) {
            if (scan != m_scanRequest || found.isEmpty())
                return;
            stopCd();
            m_view->resetDisplay();
            forgetMode();
            playCd(found);
        });
    });
}

void CdMode::onDeviceRemoval(const QString &drive)
{
    if (!m_cdMode)
        return;
    if (isOtherDrive(drive)) {
        qDebug().noquote() << "[CD] Device removed on another drive, ignored:" << drive;
        return;
    }
    qDebug().noquote() << "[CD] Device removed";
    stopCd();
    m_cdPlaying = m_cdPaused = false;
    m_view->setMeterActive(false);
    m_view->resetDisplay();
    forgetMode();
    m_view->setTrackTitle(QStringLiteral("CD"));
    m_view->setTrackSub(QStringLiteral("ディスクがありません"));
    m_view->setStatus(QStringLiteral(">> CDを挿入してください"));
}

// Reached from the queued handler, from polling and from refresh(), so one loss can be reported
// several times. stop() clears m_mciOpen, which makes the later reports return at once.
void CdMode::onOutputLost()
{
    if (!m_cdMode || !m_mciOpen || !m_mci->player()->outputLost())
        return; // handled already, or a new play since
    qDebug().noquote() << "[MCI] 出力デバイスが失われました → 停止:" << m_mci->player()->outputName();
    stop();
    m_view->setMeterActive(false);
    m_view->setTitleSuffix(QStringLiteral("CD"));
    m_view->setStatus(kOutputLost);
}

void CdMode::onCdMetaReady(const CdMetaFetcher::Result &result)
{
    // Outside CD mode, or for a disc that is no longer the one in CD mode.
    if (!m_cdMode || result.toc != m_toc)
        return;
    if (!result.found) {
        m_view->setStatus(QStringLiteral("メタデータなし  >> Press Play to start"));
        return;
    }
    // Stored in the disc as well, because trackName reads the titles from there when a track
    // starts. The shorter of the two lists sets the limit.
    for (int i = 0; i < m_cdDisc.tracks.size() && i < result.tracks.size(); ++i)
        m_cdDisc.tracks[i].title = result.tracks.at(i);
    QStringList names;
    for (int i = 0; i < m_cdTrackCount; ++i) {
        // value() gives an empty string past the end of the list, so a missing fifth title is
        // shown as "05. Track 05".
        const QString title = result.tracks.value(i);
        names << twoDigits(i + 1) + QStringLiteral(". ")
                     + (title.isEmpty() ? QStringLiteral("Track ") + twoDigits(i + 1) : title);
    }
    m_view->setPlaylist(names);
    // The playlist was just replaced, so the current row is selected again.
    m_view->selectRow(m_cdIndex);
    QString title = result.album;
    if (!result.year.isEmpty())
        title += QStringLiteral("  (%1)").arg(result.year);
    m_view->setTrackTitle(title.isEmpty() ? QStringLiteral("CD") : title);
    QString sub = QStringLiteral("%1 Tracks").arg(m_cdTrackCount);
    if (!result.artist.isEmpty())
        sub += QStringLiteral("   ") + result.artist;
    m_view->setTrackSub(sub);
    if (!result.artist.isEmpty()) {
        m_view->setArtist(result.artist);
        m_view->setArtistButtonEnabled(true);
    }
    if (!result.cover.isNull())
        m_view->showCover(result.cover);
    m_view->setStatus(QStringLiteral(">> Press Play to start"));
    qDebug().noquote() << "[onCdMetaReady] album=" + result.album << "artist=" + result.artist
                       << "tracks=" + QString::number(result.tracks.size())
                       << "art=" + QString(result.cover.isNull() ? QStringLiteral("false") : QStringLiteral("true"));
}
