/*
 * Runs artist lookups on a worker and opens the resulting pages back on the object's own thread. A
 * press becomes one background job for all its names, a watcher brings the addresses back, and
 * each is checked before it goes to the opener. Presses are independent, so several jobs may be
 * pending at once.
 */
#include "meter/ArtistInfo.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

ArtistInfo::ArtistInfo(ArtistInfoLookup lookup, QObject *parent)
    : QObject(parent), m_lookup(std::move(lookup)), m_open([](const QUrl &url) {
          return QDesktopServices::openUrl(url);
      })
{
}

void ArtistInfo::show(const QString &artist)
{
    if (m_beforeLookup)
        m_beforeLookup();
    QStringList names = ArtistInfoLookup::artistNames(artist);
    if (names.isEmpty())
        return;
    if (names.size() > kMaxNames) {
        qDebug().noquote() << "ArtistInfo:" << names.size() << "names, only the first" << kMaxNames
                           << "are looked up";
        names = names.mid(0, kMaxNames);
    }

    ++m_pending;
    auto *watcher = new QFutureWatcher<QStringList>(this);
    // Connected before setFuture, so a job that ends quickly cannot finish unnoticed.
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher] {
        --m_pending;
        const QStringList addresses = watcher->result();
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        openPages(addresses);
    });
    // The job captures copies of the lookup and the names and does not touch this object, so it
    // can keep running after the object is gone.
    watcher->setFuture(QtConcurrent::run([lookup = m_lookup, names] {
        QStringList addresses;
        for (const QString &name : names)
            addresses << lookup.artistPageUrl(name);
        return addresses;
    }));
}

void ArtistInfo::openPages(const QStringList &addresses)
{
    QStringList opened;
    for (const QString &address : addresses) {
        if (address.isEmpty())
            continue;
        // The address came from a web service: the browser gets it only when
        // it lies exactly on one of the expected sites.
        if (!m_lookup.isAllowedPage(address)) {
            qDebug().noquote() << "ArtistInfo: not opened (unexpected site):" << address;
            continue;
        }
        if (m_open(QUrl(address, QUrl::TolerantMode)))
            opened << address;
    }
    // Emitted even when nothing was opened, so each finished job is reported once.
    emit pagesOpened(opened);
}
