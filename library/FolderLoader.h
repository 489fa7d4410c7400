#pragma once

#include "library/FolderListing.h"

#include <QObject>
#include <QString>

// Reads folders for the window off the GUI thread (FolderListing::read on the
// global thread pool), so that a folder of 50,000 files or one on a sleeping
// disk never holds the window. Only the newest request is answered; a result
// for an older one, or one that comes after cancel(), is dropped.
//
// Owned by the main window; GUI thread only. load() never blocks; loaded()
// comes on the GUI thread.
class FolderLoader : public QObject {
    Q_OBJECT
public:
    explicit FolderLoader(QObject *parent = nullptr);

    void load(const QString &folder);
    // Whatever is being read is not answered (another folder or a disc was
    // chosen by other means).
    void cancel();
    bool isLoading() const { return m_pending != 0; }

signals:
    void loaded(const FolderListing &listing);

private:
    int m_generation = 0;
    int m_pending = 0;
};
