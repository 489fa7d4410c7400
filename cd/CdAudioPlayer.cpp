#include "cd/CdAudioPlayer.h"

#include "cd/ParanoiaSectorSource.h"
#include "engine/output/PcmDeviceOutput.h"

#include <QDebug>
#include <QDir>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Reader threads alive, stopped ones included. Constant-initialised and
// trivially destructible: a reader ending while the process exits may still
// count down safely.
std::atomic<int> g_readers{0};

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

// The open drive, shared by the player and every reader that still uses it:
// the last one to let go closes the source, on its own thread.
struct CdAudioPlayer::OpenedDisc {
    std::unique_ptr<ICdSectorSource> source;
    DiscInfo disc;
    QList<int> audioTracks;
    std::mutex readMutex;          // held by a reader while it is inside the source
    std::atomic<int> silenced{0};  // unreadable frames played as silence

    ~OpenedDisc()
    {
        if (source)
            source->close();
    }
};

// One play's read-ahead queue, shared by its reader and its writer.
struct CdAudioPlayer::Extraction {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<int32_t>> queue; // blocks of 32-bit samples, under mutex
    int queuedFrames = 0;                   // CD frames in queue, under mutex
    bool readDone = false;                  // under mutex
    std::atomic<bool> abort{false};
    std::atomic<bool> failed{false};        // the play ended on unreadable frames
};

CdAudioPlayer::CdAudioPlayer(std::unique_ptr<IAudioOutputBackend> output, SourceFactory sources)
    : m_output(output ? std::move(output) : defaultOutput()),
      m_sourceFactory(sources ? std::move(sources)
                              : SourceFactory([] { return std::make_unique<ParanoiaSectorSource>(); }))
{
    m_output->setEventCallback(&CdAudioPlayer::onOutputEvent, this);
}

CdAudioPlayer::~CdAudioPlayer()
{
    close();
}

std::shared_ptr<CdAudioPlayer::OpenedDisc> CdAudioPlayer::openDisc(const SourceFactory &factory,
                                                                   const QString &drive)
{
    std::unique_ptr<ICdSectorSource> source = factory ? factory() : nullptr;
    if (!source || !source->open(drive))
        return nullptr;
    auto opened = std::make_shared<OpenedDisc>();
    opened->disc = source->disc();
    if (opened->disc.tracks.isEmpty()) {
        source->close();
        return nullptr;
    }
    // Asked now: later the source may be busy in a reader's read.
    for (const CdTrack &t : std::as_const(opened->disc.tracks))
        if (source->isAudioTrack(t.number))
            opened->audioTracks << t.number;
    opened->source = std::move(source);
    return opened;
}

bool CdAudioPlayer::adopt(std::shared_ptr<OpenedDisc> disc)
{
    close();
    if (!disc)
        return false;
    m_open = std::move(disc);
    m_disc = m_open->disc;
    return true;
}

bool CdAudioPlayer::open(const QString &drive)
{
    return adopt(openDisc(m_sourceFactory, drive));
}

void CdAudioPlayer::close()
{
    stop();
    if (m_outputOpen) {
        m_output->close();
        m_outputOpen = false;
    }
    m_open.reset();
    m_disc = DiscInfo();
}

bool CdAudioPlayer::isAudioTrack(int number) const
{
    return m_open && m_open->audioTracks.contains(number);
}

int CdAudioPlayer::silencedFrames() const
{
    return m_open ? m_open->silenced.load() : 0;
}

int CdAudioPlayer::readersRunning()
{
    return g_readers.load();
}

bool CdAudioPlayer::play(int fromLba, int toLba)
{
    stop();
    if (!m_open || fromLba < 0 || toLba > m_disc.leadOut || fromLba >= toLba)
        return false;
    // A lost device helps only when opened again.
    if (m_outputLost.exchange(false) && m_outputOpen) {
        m_output->close();
        m_outputOpen = false;
    }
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
    m_extractDone = false;
    m_writtenFrames = 0;
    m_playFrom = fromLba;
    m_output->clearWriteInterrupt();
    if (m_output->start() != 0) {
        qWarning().noquote() << "[CD] output start failed";
        return false;
    }
    m_playing = true;
    m_paused = false;
    m_play = std::make_shared<Extraction>();
    g_readers.fetch_add(1);
    std::thread([disc = m_open, play = m_play, fromLba, toLba]() mutable {
        readLoop(std::move(disc), std::move(play), fromLba, toLba);
        // Every share is gone by now: the count says the reader is done.
        g_readers.fetch_sub(1);
    }).detach();
    m_writer = std::thread([this, play = m_play] { writeLoop(play); });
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
    if (!m_play && !m_writer.joinable() && !m_playing)
        return;
    if (m_play) {
        {
            std::lock_guard<std::mutex> lock(m_play->mutex);
            m_play->abort = true;
        }
        m_play->changed.notify_all();
    }
    // The writer is released at once; the reader is not waited for: it may
    // sit in a read of a scratched sector for seconds, and ends by itself.
    m_output->interruptWrite();
    if (m_writer.joinable())
        m_writer.join();
    m_play.reset();
    m_output->stop();
    m_output->clearWriteInterrupt();
    m_playing = false;
    m_paused = false;
}

CdAudioPlayer::Mode CdAudioPlayer::mode() const
{
    if (!m_open)
        return Mode::NotReady;
    if (!m_playing)
        return Mode::Stopped;
    if (m_outputLost.load())
        return Mode::NotReady;
    if (m_paused)
        return Mode::Paused;
    const bool failed = m_play && m_play->failed.load();
    if (m_extractDone.load() && (failed || m_output->playedOut()))
        return failed ? Mode::NotReady : Mode::Stopped;
    return Mode::Playing;
}

double CdAudioPlayer::positionLba() const
{
    if (!m_playing)
        return m_playFrom;
    const int64_t heard = m_writtenFrames.load() - int64_t(m_output->queuedFrames());
    return m_playFrom + double(std::max<int64_t>(heard, 0)) / kSamplesPerFrame;
}

void CdAudioPlayer::onOutputEvent(int32_t code, void *opaque)
{
    if (code != 6)
        return;
    auto *player = static_cast<CdAudioPlayer *>(opaque);
    player->m_outputLost = true;
    // The ring is never drained again: the writer must not wait on it.
    player->m_output->interruptWrite();
    if (player->m_lostHandler)
        player->m_lostHandler();
}

// Runs on a detached thread and touches nothing but its two shares: after a
// stop it may outlive the play, the close and the player itself.
void CdAudioPlayer::readLoop(std::shared_ptr<OpenedDisc> disc, std::shared_ptr<Extraction> play, int fromLba,
                             int toLba)
{
    std::vector<uint8_t> raw(size_t(kBlockFrames) * ICdSectorSource::kFrameBytes);
    int unreadableRun = 0;
    bool failed = false;
    for (int lba = fromLba; lba < toLba && !play->abort.load() && !failed;) {
        const int frames = std::min(kBlockFrames, toLba - lba);
        int good = 0;
        for (; good < frames && !play->abort.load(); ++good) {
            uint8_t *frame = raw.data() + size_t(good) * ICdSectorSource::kFrameBytes;
            bool ok = false;
            for (int attempt = 0; attempt < kReadAttempts && !ok; ++attempt) {
                // A reader left behind by an earlier play may still be in a
                // read: wait for it here, on this thread.
                std::lock_guard<std::mutex> inSource(disc->readMutex);
                if (play->abort.load())
                    break;
                ok = disc->source->read(lba + good, frame);
            }
            if (play->abort.load())
                return; // stopped during the read: not a word more
            if (ok) {
                unreadableRun = 0;
                continue;
            }
            std::memset(frame, 0, ICdSectorSource::kFrameBytes);
            ++disc->silenced;
            qWarning().noquote() << "[CD] unreadable frame at LBA" << lba + good << "- played as silence";
            if (++unreadableRun >= kMaxUnreadableRun) {
                qWarning().noquote() << "[CD] disc unreadable, playback ends at LBA" << lba + good;
                failed = true;
                break;
            }
        }
        if (play->abort.load())
            return;
        std::vector<int32_t> block(size_t(good) * kSamplesPerFrame * 2);
        for (size_t i = 0; i < block.size(); ++i) {
            const auto bits = uint16_t(raw[i * 2]) | uint16_t(uint16_t(raw[i * 2 + 1]) << 8);
            block[i] = int32_t(uint32_t(bits) << 16);
        }
        std::unique_lock<std::mutex> lock(play->mutex);
        play->changed.wait(lock, [&] { return play->abort.load() || play->queuedFrames < kReadAheadFrames; });
        if (play->abort.load())
            return;
        play->queuedFrames += good;
        play->queue.push_back(std::move(block));
        lock.unlock();
        play->changed.notify_all();
        lba += frames;
    }
    if (failed)
        play->failed = true;
    {
        std::lock_guard<std::mutex> lock(play->mutex);
        play->readDone = true;
    }
    play->changed.notify_all();
}

void CdAudioPlayer::writeLoop(std::shared_ptr<Extraction> play)
{
    for (;;) {
        std::vector<int32_t> block;
        {
            std::unique_lock<std::mutex> lock(play->mutex);
            play->changed.wait(lock, [&] { return play->abort.load() || !play->queue.empty() || play->readDone; });
            if (play->abort.load())
                return;
            if (play->queue.empty())
                break; // read done and everything handed over
            block = std::move(play->queue.front());
            play->queue.pop_front();
            play->queuedFrames -= int(block.size() / (kSamplesPerFrame * 2));
        }
        play->changed.notify_all();
        const auto frames = uint32_t(block.size() / 2);
        if (frames && m_output->write(block.data(), frames) != IAudioOutputBackend::kWriteDone)
            return;
        // Counted once handed over: the position may lag by the block in
        // flight, never run ahead of the sound.
        m_writtenFrames += frames;
    }
    m_extractDone = true;
}
