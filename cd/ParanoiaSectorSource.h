#pragma once

#include "cd/CdDrive.h"
#include "cd/ICdSectorSource.h"

struct cdrom_drive_s;
struct cdrom_paranoia_s;

// Digital audio extraction with libcdio-paranoia (overlap verification, jitter
// and scratch repair) from a drive or a CD image. A frame that paranoia had to
// skip counts as a failed read. See ICdSectorSource for the threads.
class ParanoiaSectorSource final : public ICdSectorSource {
public:
    // Paranoia's own re-reads of a troublesome frame before it gives up on it.
    static constexpr int kParanoiaRetries = 3;

    ParanoiaSectorSource() = default;
    ~ParanoiaSectorSource() override;
    ParanoiaSectorSource(const ParanoiaSectorSource &) = delete;
    ParanoiaSectorSource &operator=(const ParanoiaSectorSource &) = delete;

    bool open(const QString &drive) override;
    void close() override;
    DiscInfo disc() const override { return m_disc; }
    bool isAudioTrack(int number) const override { return m_drive.isAudioTrack(number); }
    bool read(int lba, uint8_t *out) override;

private:
    CdDrive m_drive;
    DiscInfo m_disc;
    cdrom_drive_s *m_cdda = nullptr;
    cdrom_paranoia_s *m_paranoia = nullptr;
    int m_nextLba = -1; // where paranoia stands; a read elsewhere seeks first
};
