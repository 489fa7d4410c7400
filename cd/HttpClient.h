#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

// The one blocking HTTP GET that the web lookups share (disc metadata, cover
// art, artist information). Four variants differ in the name they announce, in
// how the request path is formed, in their redirect policy and in whether the
// status code is tested:
//
//   metadataGet    "User-Agent: OndevaCDRipper/1.0 ( <contact> )"; path = the
//                  URL's decoded path, "?" + query only when the query is not
//                  empty; every redirect followed (also https -> http); body
//                  only for status 200; logs "[HTTP] ..." lines.
//   cddbGet        as metadataGet, but the default redirect policy (never from
//                  https to http) and no log lines.
//   itunesGet      "User-Agent: OndevaCDRipper/1.0 ( <iTunes contact> )"; path =
//                  the URL text exactly as written after the host (percent
//                  escapes kept as they are); every redirect followed; the body
//                  of any response, an error page included.
//   artistInfoGet  "User-Agent: OndevaPlayer/5.0 ( <contact> )"; path = decoded
//                  path + "?" + query, the "?" even when the query is empty;
//                  default redirect policy; the body of any response.
//
// The host and scheme come from the URL; the port is the URL's port when one is
// written, else 443 for "https" and 80 for anything else. Every request gives up
// after requestTimeout() without progress (15 s unless changed) and then counts
// as failed.
//
// Threads: call from a worker thread (a QtConcurrent task, a QThread), never the
// GUI thread: each call builds its own QNetworkAccessManager and runs a local
// event loop until the reply is complete, so it blocks the caller for the whole
// transfer. No shared state besides the atomic timeout; calls on several threads
// at once are independent. Failures return an empty byte array.
namespace HttpClient {

inline constexpr std::chrono::milliseconds kDefaultTimeout{15000};

// The announced names and the contact addresses inside the header lines.
QByteArray metadataUserAgent();   // "OndevaCDRipper/1.0 ( <contact> )"
QByteArray itunesUserAgent();     // "OndevaCDRipper/1.0 ( <iTunes contact> )"
QByteArray artistInfoUserAgent(); // "OndevaPlayer/5.0 ( <contact> )"

QByteArray metadataGet(const QString &url);
QByteArray cddbGet(const QString &url);
QByteArray itunesGet(const QString &url);
QByteArray artistInfoGet(const QString &url);

// Time without any progress (connect, headers, body bytes, redirect) after which
// a request is abandoned. Process-wide and atomic; tests shorten it so that a
// server that never answers does not hold them for 15 s.
std::chrono::milliseconds requestTimeout();
void setRequestTimeout(std::chrono::milliseconds timeout);

} // namespace HttpClient
