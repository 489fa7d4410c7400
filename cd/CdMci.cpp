/*
 * Interprets MCI command strings and carries them out on a CdAudioPlayer. send() splits a command
 * into lower-case words, checks the alias and the open state, then dispatches on the verb;
 * openAsync() does the same "open" with the disc read on the thread pool. Two flags are shared by
 * the commands: m_open, which everything but "open" requires, and m_tmsf, which decides how
 * positions are read and how track answers are written. Positions become frame addresses in
 * parsePosition before they reach the player.
 */
#include "cd/CdMci.h"

#include "cd/CdAudioPlayer.h"

#include <QDebug>
#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace {

// Converts a frame address counted from the start of the program area to absolute disc time. With
// 75 frames a second and a lead-in of 150 frames, address 0 is 2000 ms.
double lbaToMs(double lba)
{
    return (lba + DiscInfo::kLeadIn) * 1000.0 / DiscInfo::kFramesPerSecond;
}

} // namespace

CdMci::CdMci(std::unique_ptr<CdAudioPlayer> player)
    : m_player(player ? std::move(player) : std::make_unique<CdAudioPlayer>())
{
}

CdMci::~CdMci() = default;

QString CdMci::errorString(int code)
{
    switch (code) {
    case 0: return QStringLiteral("The specified command was carried out.");
    case kErrHardware: return QStringLiteral("There is a problem with your media device. Make sure it is working correctly or contact the device manufacturer.");
    case kErrUnrecognizedCommand: return QStringLiteral("The specified command was not recognized.");
    case kErrInvalidDeviceName: return QStringLiteral("The specified device is not open or is not recognized by MCI.");
    case kErrDeviceOpen: return QStringLiteral("The specified alias is already being used in this application. Use a unique alias.");
    case kErrDeviceNotReady: return QStringLiteral("The device is not ready.");
    case kErrOutOfRange: return QStringLiteral("The specified parameter is out of range for the specified command.");
    case kErrBadTimeFormat: return QStringLiteral("The specified parameter value is out of range or is not a valid time format.");
    case kErrMissingParameter: return QStringLiteral("The specified command requires a parameter. Please supply one.");
    default: return QStringLiteral("Unknown MCI error %1.").arg(code);
    }
}

// Checks the syntax first and the open state last, so a malformed command gets its own error even
// while a device is open.
int CdMci::parseOpen(const QString &command, QString &drive) const
{
    // open <drive> type cdaudio alias cd: the drive is everything between
    // "open " and the tail, case and spaces kept (an image path may hold both).
    static const QString tail = QStringLiteral(" type cdaudio alias cd");
    const QString trimmed = command.trimmed();
    // The size check catches "open type cdaudio alias cd", where the space after "open" also
    // serves as the first character of the tail. Without it the length passed to mid() would be
    // negative, and mid() would return the whole rest of the string as the drive.
    if (!trimmed.startsWith(QLatin1String("open "), Qt::CaseInsensitive) || !trimmed.toLower().endsWith(tail)
        || trimmed.size() <= 5 + tail.size())
        return kErrUnrecognizedCommand;
    drive = trimmed.mid(5, trimmed.size() - 5 - tail.size()).trimmed();
    // One pair of quotes around the drive is dropped; open "" therefore ends up empty and is
    // reported as a missing parameter.
    if (drive.size() >= 2 && drive.startsWith(QLatin1Char('"')) && drive.endsWith(QLatin1Char('"')))
        drive = drive.mid(1, drive.size() - 2);
    if (drive.isEmpty())
        return kErrMissingParameter;
    if (m_open)
        return kErrDeviceOpen;
    return 0;
}

void CdMci::openAsync(const QString &command, QObject *context, std::function<void(int)> done)
{
    QString drive;
    if (const int e = parseOpen(command, drive)) {
        // Deferred to the event loop so that done never runs inside openAsync, whether the command
        // was good or bad.
        QTimer::singleShot(0, context, [done, e] { done(e); });
        return;
    }
    // The factory is copied: the worker must not reach into the player, which
    // may be gone by the time the drive answers.
    const CdAudioPlayer::SourceFactory factory = m_player->sourceFactory();
    QtConcurrent::run([factory, drive] { return CdAudioPlayer::openDisc(factory, drive); })
        .then(context, [this, done](std::shared_ptr<CdAudioPlayer::OpenedDisc> disc) {
            int code = 0;
            // The open state is checked again because a send("open ...") or another openAsync may
            // have finished while this drive was being read. The disc just opened is then not
            // adopted, and the current one stays in use.
            if (m_open) {
                code = kErrDeviceOpen; // another open got there first
            } else if (!m_player->adopt(std::move(disc))) {
                code = kErrDeviceNotReady;
            } else {
                m_open = true;
                m_tmsf = false;
            }
            done(code);
        });
}

// Turns a position in the current time format into a frame address. Text that cannot be parsed
// gives a format error; a well-formed position outside the disc or the track gives a range error.
int CdMci::parsePosition(const QString &text, int &lba) const
{
    const DiscInfo &disc = m_player->disc();
    bool ok = false;
    if (!m_tmsf) {
        const double ms = text.toDouble(&ok);
        if (!ok || ms < 0)
            return kErrBadTimeFormat;
        // Rounds down to the frame being played at that time: 2040 ms is frame 153, less a lead-in
        // of 150 gives address 3. The small addend keeps a product that lands just below a whole
        // number from losing a frame.
        lba = int(std::floor(ms * DiscInfo::kFramesPerSecond / 1000.0 + 1e-9)) - DiscInfo::kLeadIn;
        // Times inside the lead-in come out negative and are refused, as is the lead-out itself.
        return lba >= 0 && lba < disc.leadOut ? 0 : kErrOutOfRange;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 4)
        return kErrBadTimeFormat;
    // Fields left out stay zero, so "3" means the very start of track 3.
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        v[i] = parts.at(i).toInt(&ok);
        if (!ok || v[i] < 0)
            return kErrBadTimeFormat;
    }
    const int number = v[0];
    for (const CdTrack &t : disc.tracks) {
        if (t.number == number) {
            // With 75 frames a second, "02:01:30:10" is 90 * 75 + 10 = 6760 frames after the start
            // of track 2. A position past that track's last frame is refused rather than carried
            // into the next track.
            lba = t.startLba + (v[1] * 60 + v[2]) * DiscInfo::kFramesPerSecond + v[3];
            return lba <= t.endLba ? 0 : kErrOutOfRange;
        }
    }
    return kErrOutOfRange;
}

QString CdMci::formatMs(double lba) const
{
    // floor does the rounding, so the answer never lies ahead of the real position; llround only
    // converts the type. Address 1 is 2013.33 ms and gives "2013".
    return QString::number(qint64(std::llround(std::floor(lbaToMs(lba)))));
}

int CdMci::send(const QString &command, QString *reply)
{
    if (reply)
        reply->clear();
    const QStringList w = command.simplified().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return kErrUnrecognizedCommand;
    const QString verb = w.at(0);

    if (verb == QLatin1String("open")) {
        QString drive;
        // parseOpen gets the original command, since the word list has lost the drive's case and
        // repeated spaces.
        if (const int e = parseOpen(command, drive))
            return e;
        if (!m_player->open(drive))
            return kErrDeviceNotReady;
        m_open = true;
        // Each successful open starts in milliseconds format, whatever the previous device was set
        // to.
        m_tmsf = false;
        return 0;
    }

    if (w.size() < 2 || w.at(1) != QLatin1String("cd"))
        return kErrInvalidDeviceName;
    if (!m_open)
        return kErrInvalidDeviceName;

    if (verb == QLatin1String("close")) {
        m_player->close();
        m_open = false;
        return 0;
    }
    if (verb == QLatin1String("stop")) {
        m_player->stop();
        return 0;
    }
    if (verb == QLatin1String("pause"))
        return m_player->pause() || m_player->mode() == CdAudioPlayer::Mode::Paused ? 0 : kErrHardware;
    if (verb == QLatin1String("resume"))
        return m_player->resume() || m_player->mode() == CdAudioPlayer::Mode::Playing ? 0 : kErrHardware;

    if (verb == QLatin1String("set")) {
        if (w.size() != 5 || w.at(2) != QLatin1String("time") || w.at(3) != QLatin1String("format"))
            return kErrUnrecognizedCommand;
        if (w.at(4) == QLatin1String("tmsf"))
            m_tmsf = true;
        else if (w.at(4) == QLatin1String("milliseconds") || w.at(4) == QLatin1String("ms"))
            m_tmsf = false;
        else
            return kErrBadTimeFormat;
        return 0;
    }

    const DiscInfo &disc = m_player->disc();
    if (verb == QLatin1String("play")) {
        if (w.size() != 4 && w.size() != 6)
            return kErrMissingParameter;
        if (w.at(2) != QLatin1String("from") || (w.size() == 6 && w.at(4) != QLatin1String("to")))
            return kErrUnrecognizedCommand;
        int from = 0;
        if (const int e = parsePosition(w.at(3), from))
            return e;
        const CdTrack *track = nullptr;
        // endLba is the last frame that belongs to the track, so both ends are included in the
        // test.
        for (const CdTrack &t : disc.tracks)
            if (from >= t.startLba && from <= t.endLba)
                track = &t;
        if (!track)
            return kErrOutOfRange;
        if (!m_player->isAudioTrack(track->number))
            return kErrHardware; // a data track holds no sound
        // The end is exclusive: one past the last frame of the track. A "to" position can only
        // bring it forward, so playback never runs on into the next track.
        int to = track->endLba + 1;
        if (w.size() == 6) {
            int end = 0;
            if (const int e = parsePosition(w.at(5), end))
                return e;
            to = std::min(to, end);
        }
        return m_player->play(from, to) ? 0 : kErrHardware;
    }

    if (verb == QLatin1String("status")) {
        QString answer;
        if (w.size() == 3 && w.at(2) == QLatin1String("mode")) {
            switch (m_player->mode()) {
            case CdAudioPlayer::Mode::Playing: answer = QStringLiteral("playing"); break;
            case CdAudioPlayer::Mode::Paused: answer = QStringLiteral("paused"); break;
            case CdAudioPlayer::Mode::Stopped: answer = QStringLiteral("stopped"); break;
            case CdAudioPlayer::Mode::NotReady: answer = QStringLiteral("not ready"); break;
            }
        } else if (w.size() == 3 && w.at(2) == QLatin1String("position")) {
            // The running position is given in milliseconds in both time formats.
            answer = formatMs(m_player->positionLba());
        } else if (w.size() == 5 && w.at(2) == QLatin1String("number") && w.at(3) == QLatin1String("of")
                   && w.at(4) == QLatin1String("tracks")) {
            answer = QString::number(disc.tracks.size());
        } else if (w.size() == 5 && w.at(3) == QLatin1String("track")
                   && (w.at(2) == QLatin1String("position") || w.at(2) == QLatin1String("length"))) {
            bool ok = false;
            const int number = w.at(4).toInt(&ok);
            const CdTrack *track = nullptr;
            for (const CdTrack &t : disc.tracks)
                if (ok && t.number == number)
                    track = &t;
            if (!track)
                return kErrOutOfRange;
            if (w.at(2) == QLatin1String("position"))
                answer = m_tmsf ? QStringLiteral("%1:00:00:00").arg(number, 2, 10, QLatin1Char('0'))
                                : formatMs(track->startLba);
            else {
                // Both ends count, hence the + 1. A track from 0 to 14999 has 15000 frames, or 200
                // seconds: "03:20:00" in tmsf format, "200000" in milliseconds.
                const int frames = track->endLba - track->startLba + 1;
                answer = m_tmsf ? QStringLiteral("%1:%2:%3")
                                      .arg(frames / 75 / 60, 2, 10, QLatin1Char('0'))
                                      .arg(frames / 75 % 60, 2, 10, QLatin1Char('0'))
                                      .arg(frames % 75, 2, 10, QLatin1Char('0'))
                                : QString::number(qint64(frames) * 1000 / DiscInfo::kFramesPerSecond);
            }
        } else {
            return kErrUnrecognizedCommand;
        }
        if (reply)
            *reply = answer;
        return 0;
    }
    return kErrUnrecognizedCommand;
}
