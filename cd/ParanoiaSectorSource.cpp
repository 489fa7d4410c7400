#include "cd/ParanoiaSectorSource.h"

#include <QDebug>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <cstring>

namespace {

// Paranoia reports through a plain callback; reads happen on one extraction
// thread per source, so a per-thread flag carries the verdict back.
thread_local bool t_readFailed = false;

void paranoiaCallback(long, paranoia_cb_mode_t mode)
{
    if (mode == PARANOIA_CB_SKIP || mode == PARANOIA_CB_READERR)
        t_readFailed = true;
}

} // namespace

ParanoiaSectorSource::~ParanoiaSectorSource()
{
    close();
}

bool ParanoiaSectorSource::open(const QString &drive)
{
    close();
    if (!m_drive.open(drive))
        return false;
    m_disc = m_drive.readToc();
    QMutexLocker locker(&CdDrive::libraryLock());
    char *message = nullptr;
    m_cdda = cdio_cddap_identify_cdio(m_drive.handle(), CDDA_MESSAGE_FORGETIT, &message);
    cdio_cddap_free_messages(message);
    // MMC drives and CD images deliver audio little-endian. Paranoia would
    // otherwise guess the byte order from the first sectors' sound, and a wrong
    // guess swaps every sample.
    if (m_cdda)
        m_cdda->bigendianp = 0;
    if (m_disc.tracks.isEmpty() || !m_cdda || cdio_cddap_open(m_cdda) != 0) {
        locker.unlock();
        qWarning().noquote() << "[CD] paranoia cannot read" << drive;
        close();
        return false;
    }
    m_cdda->bigendianp = 0;
    cdio_cddap_verbose_set(m_cdda, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
    m_paranoia = cdio_paranoia_init(m_cdda);
    cdio_paranoia_modeset(m_paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    m_nextLba = -1;
    return true;
}

void ParanoiaSectorSource::close()
{
    QMutexLocker locker(&CdDrive::libraryLock());
    if (m_paranoia) {
        cdio_paranoia_free(m_paranoia);
        m_paranoia = nullptr;
    }
    if (m_cdda) {
        // The libcdio handle belongs to m_drive.
        cdio_cddap_close_no_free_cdio(m_cdda);
        m_cdda = nullptr;
    }
    locker.unlock();
    m_drive.close();
    m_disc = DiscInfo();
    m_nextLba = -1;
}

bool ParanoiaSectorSource::read(int lba, uint8_t *out)
{
    if (!m_paranoia)
        return false;
    if (lba != m_nextLba)
        cdio_paranoia_seek(m_paranoia, lba, SEEK_SET);
    t_readFailed = false;
    const int16_t *frame = cdio_paranoia_read_limited(m_paranoia, paranoiaCallback, kParanoiaRetries);
    if (!frame || t_readFailed) {
        m_nextLba = -1; // seek again next time
        return false;
    }
    std::memcpy(out, frame, kFrameBytes);
    m_nextLba = lba + 1;
    return true;
}
