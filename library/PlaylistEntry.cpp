/*
 * Derives names, lengths and times from an entry's fields, with hasRange deciding between whole
 * file and span.
 */
#include "library/PlaylistEntry.h"

PlaylistEntry PlaylistEntry::file(const QString &path)
{
    PlaylistEntry e;
    e.path = path;
    return e;
}

QString PlaylistEntry::displayName() const
{
    if (!hasRange) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? path : path.mid(slash + 1);
    }
    return title.isEmpty() ? number : number + QLatin1Char(' ') + title;
}

qint64 PlaylistEntry::frameCount() const
{
    // Without this check the -1 marker would give a negative length.
    if (!hasRange || endFrame == kUnknownEnd)
        return 0;
    return endFrame - startFrame;
}

double PlaylistEntry::startSeconds() const
{
    // Frame 441000 at 44100 Hz is 10.0 s; a rate of 0 must not divide.
    return hasRange && sampleRate > 0 ? double(startFrame) / sampleRate : 0.0;
}

double PlaylistEntry::spanSeconds() const
{
    return sampleRate > 0 ? double(frameCount()) / sampleRate : 0.0;
}
