#pragma once

#include <QByteArray>
#include <chrono>
#include <functional>

// MusicBrainz asks each client for at most one request per second. Every
// request to it (the CD lookups and the artist-information lookups) goes
// through here: a request starts no earlier than the spacing after the start
// of the request before it, nor earlier than the spacing after the end of
// any request that had ended when it took its turn.
//
// Any thread. The turn is handed out under a short lock; the wait for it and
// the request itself run without the lock, so a request stalled on the
// network never holds up the others beyond its own turn. The wait gives up at
// once when HttpClient::abortAll() was called (the request then fails there
// too), so quitting is never held up by it.
namespace MusicBrainzPacer {

inline constexpr std::chrono::milliseconds kSpacing{1000};

// Runs `request` in its turn and returns its result; an empty result without
// running it when the HTTP client was aborted while waiting.
QByteArray run(const std::function<QByteArray()> &request);

// The spacing in force (tests of the lookup logic shorten it).
std::chrono::milliseconds spacing();
void setSpacing(std::chrono::milliseconds spacing);

} // namespace MusicBrainzPacer
