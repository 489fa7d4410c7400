/*
 * Wraps one libcdio handle: opening fills it, the table of contents and track formats are read
 * through it, and closing destroys it. A null handle means nothing is open, and reads then give an
 * empty or false result. The methods that call libcdio take the process-wide lock themselves, so
 * their caller must not already hold it.
 */
#include "cd/CdDrive.h"

#include <QDebug>
#include <QFileInfo>
#include <cdio/cdio.h>
#include <cdio/logging.h>

namespace {

// libcdio prints its own warnings to stderr; ours go to the debug stream.
void quietCdioLog(cdio_log_level_t level, const char *message)
{
    if (level >= CDIO_LOG_WARN)
        qDebug().noquote() << "CdDrive: libcdio:" << message;
}

} // namespace

CdDrive::~CdDrive()
{
    close();
}

bool CdDrive::isImagePath(const QString &path)
{
    return path.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".toc"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".nrg"), Qt::CaseInsensitive);
}

QMutex &CdDrive::libraryLock()
{
    static QMutex lock;
    return lock;
}

bool CdDrive::open(const QString &drive)
{
    // Must come before the lock below: close() takes the same non-recursive mutex. It also leaves
    // the handle null, so an empty name falls through to the failure branch.
    close();
    QMutexLocker locker(&libraryLock());
    // The static initialiser runs once per process, ahead of the first cdio_open.
    static const bool logInstalled = (cdio_log_set_handler(quietCdioLog), true);
    Q_UNUSED(logInstalled);
    const QByteArray path = QFile::encodeName(drive);
    if (!drive.isEmpty()) {
        if (isImagePath(drive))
            m_cdio = QFileInfo(drive).isFile() ? cdio_open(path.constData(), DRIVER_UNKNOWN) : nullptr;
        else
            m_cdio = cdio_open(path.constData(), DRIVER_DEVICE);
    }
    locker.unlock();
    if (!m_cdio) {
        qWarning().noquote() << "CdDrive: cannot open" << drive;
        return false;
    }
    m_drive = drive;
    return true;
}

DiscInfo CdDrive::readToc() const
{
    if (!m_cdio)
        return {};
    QMutexLocker locker(&libraryLock());
    const track_t first = cdio_get_first_track_num(m_cdio);
    const track_t count = cdio_get_num_tracks(m_cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
        qWarning().noquote() << "CdDrive: IOCTL_CDROM_READ_TOC failed:" << int(driver_return_code_t(DRIVER_OP_ERROR));
        return {};
    }
    // Widened to int before adding; first 3 with count 5 gives last 7.
    const int last = int(first) + int(count) - 1;
    if (first < 1 || last > 99)
        return {};
    QList<int> starts;
    for (int t = first; t <= last; ++t) {
        const lsn_t lsn = cdio_get_track_lsn(m_cdio, track_t(t));
        // One unreadable start discards the whole table, so positions in the list always match
        // track numbers.
        if (lsn == CDIO_INVALID_LSN) {
            qWarning().noquote() << "CdDrive: IOCTL_CDROM_READ_TOC failed:" << int(DRIVER_OP_ERROR);
            return {};
        }
        starts << int(lsn);
    }
    const lsn_t leadOut = cdio_get_track_lsn(m_cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN) {
        qWarning().noquote() << "CdDrive: IOCTL_CDROM_READ_TOC failed:" << int(DRIVER_OP_ERROR);
        return {};
    }
    return DiscInfo::fromStarts(first, starts, int(leadOut));
}

bool CdDrive::isAudioTrack(int number) const
{
    // The range is checked before narrowing to track_t, where 257 would become track 1.
    if (!m_cdio || number < 1 || number > 99)
        return false;
    QMutexLocker locker(&libraryLock());
    return cdio_get_track_format(m_cdio, track_t(number)) == TRACK_FORMAT_AUDIO;
}

void CdDrive::close()
{
    // Makes repeated calls harmless, including the destructor's after an explicit close.
    if (m_cdio) {
        QMutexLocker locker(&libraryLock());
        cdio_destroy(m_cdio);
        m_cdio = nullptr;
    }
}
