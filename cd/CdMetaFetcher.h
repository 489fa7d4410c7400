#pragma once

#include "cd/DiscInfo.h"
#include "cd/MusicBrainzPacer.h"
#include "cd/ServiceOrigins.h"

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <chrono>

// Looks an audio CD up on the web and delivers album, artist, year, track titles
// and a cover: MusicBrainz by disc ID, then MusicBrainz by TOC (fuzzy), then
// GnuDB (CDDB over HTTP), then the iTunes Search API by TOC; the first that
// names the album wins. Covers come from the Cover Art Archive for MusicBrainz
// hits, from the iTunes Search API otherwise. Requests to MusicBrainz are spaced
// by MusicBrainzPacer, across every lookup of the process. A GnuDB reply that
// lists several candidates has at most kMaxGnudbCandidates of them read.
//
// Owned by the CD mode (a child QObject). fetch() is called on the GUI thread
// and returns at once; the chain runs on the global thread pool (blocking HTTP
// requests, see HttpClient); metaReady is emitted on the GUI thread. Lookups are
// never cancelled: each delivers its result when it ends.
class CdMetaFetcher : public QObject {
    Q_OBJECT
public:
    struct Result {
        QString album;
        QString artist;
        QString year;          // first four characters of the release date, or empty
        QStringList tracks;    // by position: index 0 = the disc's first track
        QImage cover;          // null when none was found (an image: made off the GUI thread)
        bool found = false;    // a source named the album
        QString toc;           // the TOC string of the disc looked up (tells discs apart)
    };

    struct MbRelease {
        QString title, artist, year, releaseId;
        QList<QStringList> media; // each medium's track titles in order
    };
    struct CddbRecord {
        QString artist, album, year;
        QList<QPair<int, QString>> tracks; // (number from 1, title)
    };
    struct ItunesAlbum {
        QString artist, album, year, artworkUrl;
        QStringList tracks; // ascending track number
    };

    static constexpr std::chrono::milliseconds kMusicBrainzSpacing = MusicBrainzPacer::kSpacing;
    static constexpr int kMaxGnudbCandidates = 20;

    explicit CdMetaFetcher(QObject *parent = nullptr);

    // Starts one lookup with a copy of `disc` against the services named in the
    // settings file (read now, on the calling thread).
    void fetch(const DiscInfo &disc);
    void fetch(const DiscInfo &disc, const ServiceOrigins &services);

    // The whole chain; blocking; a function of its arguments (worker threads).
    static Result lookup(const DiscInfo &disc, const ServiceOrigins &services);

    static MbRelease mbLookupByDiscId(const DiscInfo &disc, const ServiceOrigins &services);
    static QByteArray coverArt(const QString &releaseId, const ServiceOrigins &services);
    static CddbRecord gnudbLookup(const DiscInfo &disc, const ServiceOrigins &services);
    static ItunesAlbum itunesAlbumSearch(const QString &artist, const QString &album,
                                         const ServiceOrigins &services);
    static CddbRecord parseXmcd(const QString &text);
    // A cover from the web: decoded only when it is a JPEG or a PNG (by its
    // signature, the format named to the reader); anything else is null.
    static QImage decodeCover(const QByteArray &bytes);

signals:
    void metaReady(CdMetaFetcher::Result result);
};

Q_DECLARE_METATYPE(CdMetaFetcher::Result)
