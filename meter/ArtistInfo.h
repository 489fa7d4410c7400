#pragma once

#include "meter/ArtistInfoLookup.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

// The "アーティスト情報" button's action: splits the current artist line into
// names, looks each one up on a pooled worker thread and, back on the GUI
// thread, opens one page per name in the system's browser. Only addresses on
// the configured Wikipedia and proxy origins are ever handed to the browser,
// and one press looks up and opens at most kMaxNames names (an artist line
// from a tag or a web reply may list any number).
//
// Owned by the main window; GUI thread only. show() returns at once; the
// lookups block only their worker. Nothing is shown when a lookup fails: the
// search page opens instead.
class ArtistInfo : public QObject {
    Q_OBJECT
public:
    // Hands an address to the browser; true when it was taken.
    using UrlOpener = std::function<bool(const QUrl &)>;

    static constexpr int kMaxNames = 5;

    explicit ArtistInfo(ArtistInfoLookup lookup, QObject *parent = nullptr);

    // Runs first on every press, before the artist is looked at (the window
    // stops a playing CD and leaves CD mode there).
    void setBeforeLookup(std::function<void()> hook) { m_beforeLookup = std::move(hook); }
    // Replaces the system browser (tests record the addresses instead).
    void setUrlOpener(UrlOpener opener) { m_open = std::move(opener); }

    // The button was pressed with `artist` as the current artist.
    void show(const QString &artist);

    // Lookups started and not yet finished.
    int pendingLookups() const { return m_pending; }
    const ArtistInfoLookup &lookup() const { return m_lookup; }

signals:
    // One lookup ended: the addresses handed to the browser, in name order.
    void pagesOpened(const QStringList &addresses);

private:
    void openPages(const QStringList &addresses);

    ArtistInfoLookup m_lookup;
    std::function<void()> m_beforeLookup;
    UrlOpener m_open;
    int m_pending = 0;
};
