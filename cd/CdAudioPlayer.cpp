#include "cd/CdAudioPlayer.h"

#include "cd/ParanoiaSectorSource.h"
#include "engine/output/PcmDeviceOutput.h"

#include <QDebug>
#include <QDir>
#include <cstring>
#include <vector>

namespace {

// The exclusive output with its diagnostic file among the user's state files.
std::unique_ptr<IAudioOutputBackend> defaultOutput()
{
    auto out = std::make_unique<PcmDeviceOutput>();
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = state + QStringLiteral("/OndevaPlayer");
    if (QDir().mkpath(dir))
        out->setDiagnosticPath(dir + QLatin1Char('/') + out->diagnosticFileName());
    return out;
}

} // namespace

CdAudioPlayer::CdAudioPlayer(std::unique_ptr<IAudioOutputBackend> output, SourceFactory sources)
    : m_output(output ? std::move(output) : defaultOutput()),
      m_sourceFactory(sources ? std::move(sources)
                              : SourceFactory([] { return std::make_unique<ParanoiaSectorSource>(); }))
{
}

CdAudioPlayer::~CdAudioPlayer()
{
    close();
}

bool CdAudioPlayer::open(const QString &drive)
{
    close();
    std::unique_ptr<ICdSectorSource> source = m_sourceFactory();
    if (!source || !source->open(drive))
        return false;
    m_disc = source->disc();
    if (m_disc.tracks.isEmpty())
        return false;
    m_source = std::move(source);
    m_silenced = 0;
    return true;
}

void CdAudioPlayer::close()
{
    stop();
    if (m_outputOpen) {
        m_output->close();
        m_outputOpen = false;
    }
    if (m_source) {
        m_source->close();
        m_source.reset();
    }
    m_disc = DiscInfo();
}

bool CdAudioPlayer::isAudioTrack(int number) const
{
    return m_source && m_source->isAudioTrack(number);
}

bool CdAudioPlayer::play(int fromLba, int toLba)
{
    stop();
    if (!m_source || fromLba < 0 || toLba > m_disc.leadOut || fromLba >= toLba)
        return false;
    // 16-bit CD samples in a 32-bit container: the exact bits, shifted left.
    const OutputFormat format{uint32_t(kSampleRate), 2, 2};
    if (!m_outputOpen || m_output->format() != format) {
        if (m_outputOpen)
            m_output->close();
        const int32_t code = m_output->open(format);
        m_outputOpen = code == 0;
        if (!m_outputOpen) {
            qWarning().noquote() << "[CD] output open failed, code=" + QString::number(code);
            return false;
        }
    }
    m_abort = false;
    m_extractDone = false;
    m_failed = false;
    m_writtenFrames = 0;
    m_playFrom = fromLba;
    m_output->clearWriteInterrupt();
    if (m_output->start() != 0) {
        qWarning().noquote() << "[CD] output start failed";
        return false;
    }
    m_playing = true;
    m_paused = false;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.clear();
        m_queuedFrames = 0;
        m_readDone = false;
    }
    m_reader = std::thread([this, fromLba, toLba] { readLoop(fromLba, toLba); });
    m_writer = std::thread([this] { writeLoop(); });
    return true;
}

bool CdAudioPlayer::pause()
{
    if (!m_playing || m_paused)
        return false;
    m_output->pause();
    m_paused = true;
    return true;
}

bool CdAudioPlayer::resume()
{
    if (!m_playing || !m_paused)
        return false;
    if (m_output->start() != 0)
        return false;
    m_paused = false;
    return true;
}

void CdAudioPlayer::stop()
{
    if (!m_reader.joinable() && !m_writer.joinable() && !m_playing)
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_abort = true;
    }
    m_queueChanged.notify_all();
    m_output->interruptWrite();
    joinThreads();
    m_output->stop();
    m_output->clearWriteInterrupt();
    m_playing = false;
    m_paused = false;
}

void CdAudioPlayer::joinThreads()
{
    if (m_reader.joinable())
        m_reader.join();
    if (m_writer.joinable())
        m_writer.join();
}

CdAudioPlayer::Mode CdAudioPlayer::mode() const
{
    if (!m_source)
        return Mode::NotReady;
    if (!m_playing)
        return Mode::Stopped;
    if (m_paused)
        return Mode::Paused;
    if (m_extractDone.load() && (m_failed.load() || m_output->playedOut()))
        return m_failed.load() ? Mode::NotReady : Mode::Stopped;
    return Mode::Playing;
}

double CdAudioPlayer::positionLba() const
{
    if (!m_playing)
        return m_playFrom;
    const int64_t heard = m_writtenFrames.load() - int64_t(m_output->queuedFrames());
    return m_playFrom + double(std::max<int64_t>(heard, 0)) / kSamplesPerFrame;
}

void CdAudioPlayer::readLoop(int fromLba, int toLba)
{
    std::vector<uint8_t> raw(size_t(kBlockFrames) * ICdSectorSource::kFrameBytes);
    int unreadableRun = 0;
    bool failed = false;
    for (int lba = fromLba; lba < toLba && !m_abort.load() && !failed;) {
        const int frames = std::min(kBlockFrames, toLba - lba);
        int good = 0;
        for (; good < frames && !m_abort.load(); ++good) {
            uint8_t *frame = raw.data() + size_t(good) * ICdSectorSource::kFrameBytes;
            bool ok = false;
            for (int attempt = 0; attempt < kReadAttempts && !ok && !m_abort.load(); ++attempt)
                ok = m_source->read(lba + good, frame);
            if (ok) {
                unreadableRun = 0;
                continue;
            }
            std::memset(frame, 0, ICdSectorSource::kFrameBytes);
            ++m_silenced;
            qWarning().noquote() << "[CD] unreadable frame at LBA" << lba + good << "- played as silence";
            if (++unreadableRun >= kMaxUnreadableRun) {
                qWarning().noquote() << "[CD] disc unreadable, playback ends at LBA" << lba + good;
                failed = true;
                break;
            }
        }
        if (m_abort.load())
            return;
        std::vector<int32_t> block(size_t(good) * kSamplesPerFrame * 2);
        for (size_t i = 0; i < block.size(); ++i) {
            const auto bits = uint16_t(raw[i * 2]) | uint16_t(uint16_t(raw[i * 2 + 1]) << 8);
            block[i] = int32_t(uint32_t(bits) << 16);
        }
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_queueChanged.wait(lock, [&] { return m_abort.load() || m_queuedFrames < kReadAheadFrames; });
        if (m_abort.load())
            return;
        m_queuedFrames += good;
        m_queue.push_back(std::move(block));
        lock.unlock();
        m_queueChanged.notify_all();
        lba += frames;
    }
    if (failed)
        m_failed = true;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_readDone = true;
    }
    m_queueChanged.notify_all();
}

void CdAudioPlayer::writeLoop()
{
    for (;;) {
        std::vector<int32_t> block;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueChanged.wait(lock, [&] { return m_abort.load() || !m_queue.empty() || m_readDone; });
            if (m_abort.load())
                return;
            if (m_queue.empty())
                break; // read done and everything handed over
            block = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedFrames -= int(block.size() / (kSamplesPerFrame * 2));
        }
        m_queueChanged.notify_all();
        const auto frames = uint32_t(block.size() / 2);
        if (frames && m_output->write(block.data(), frames) != IAudioOutputBackend::kWriteDone)
            return;
        // Counted once handed over: the position may lag by the block in
        // flight, never run ahead of the sound.
        m_writtenFrames += frames;
    }
    m_extractDone = true;
}
