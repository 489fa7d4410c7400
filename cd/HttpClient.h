#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

// The one blocking HTTP GET that the web lookups share (disc metadata, cover
// art, artist information). Four variants differ in the name they announce, in
// how the request path is formed and in whether the status code is tested:
//
//   metadataGet    "User-Agent: OndevaCDRipper/1.0 ( <contact> )"; path = the
//                  URL's decoded path, "?" + query only when the query is not
//                  empty; body only for status 200; logs "[HTTP] ..." lines.
//   cddbGet        as metadataGet, but no log lines.
//   itunesGet      "User-Agent: OndevaCDRipper/1.0 ( <iTunes contact> )"; path =
//                  the URL text exactly as written after the host (percent
//                  escapes kept as they are); the body of any response, an
//                  error page included.
//   artistInfoGet  "User-Agent: OndevaPlayer/5.0 ( <contact> )"; path = decoded
//                  path + "?" + query, the "?" even when the query is empty;
//                  the body of any response.
//
// The host and scheme come from the URL; the port is the URL's port when one is
// written, else 443 for "https" and 80 for anything else.
//
// What a server can make a request cost is bounded, for every variant:
//   - redirects are followed up to 10 hops, to http and https addresses only,
//     never from https to http (such a reply fails with a log line);
//   - one deadline covers the whole request, redirects included: 15 s from the
//     start (requestDeadline()); a server that trickles bytes cannot stretch it;
//   - a body longer than the limit of its kind (kMetadataLimit, kPictureLimit)
//     is dropped as soon as it grows past it, with a log line; the reply is
//     read as it arrives, never held beyond the limit;
//   - abortAll() ends every request in flight within about 50 ms, and later
//     ones fail at once. The end of the application's event loop calls it, so
//     a lookup that waits on a stalled server never holds up quitting.
//
// Threads: call from a worker thread (a QtConcurrent task, a QThread), never the
// GUI thread: each call builds its own QNetworkAccessManager and runs a local
// event loop until the reply is complete, so it blocks the caller for the whole
// transfer. No shared state besides the atomic deadline and abort flag; calls
// on several threads at once are independent. Failures return an empty byte
// array.
namespace HttpClient {

inline constexpr std::chrono::milliseconds kDefaultDeadline{15000};
// The longest body accepted: JSON, CDDB and HTML replies, and pictures.
inline constexpr qint64 kMetadataLimit = 2 * 1024 * 1024;
inline constexpr qint64 kPictureLimit = 16 * 1024 * 1024;

// What the body of a metadata GET is expected to be (its size limit).
enum class Body { Metadata, Picture };

// The announced names and the contact addresses inside the header lines.
QByteArray metadataUserAgent();   // "OndevaCDRipper/1.0 ( <contact> )"
QByteArray itunesUserAgent();     // "OndevaCDRipper/1.0 ( <iTunes contact> )"
QByteArray artistInfoUserAgent(); // "OndevaPlayer/5.0 ( <contact> )"

QByteArray metadataGet(const QString &url, Body body = Body::Metadata);
QByteArray cddbGet(const QString &url);
QByteArray itunesGet(const QString &url);
QByteArray artistInfoGet(const QString &url);

// The time a whole request may take, from its start to its last body byte.
// Process-wide and atomic; tests shorten it so that a hostile server does not
// hold them for 15 s.
std::chrono::milliseconds requestDeadline();
void setRequestDeadline(std::chrono::milliseconds deadline);

// Ends every request in flight and makes later ones fail at once; returns
// when the requests in flight have ended (at most 2 s). Any thread but one
// inside a request. Runs by itself when the application's event loop ends
// (and when the application object goes, for a program without one).
void abortAll();
bool aborted();
// Lets requests run again after abortAll (tests).
void resumeAfterAbort();

} // namespace HttpClient
