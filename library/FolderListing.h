#pragma once

#include "library/PlaylistEntry.h"
#include "library/TrackTags.h"

#include <QList>
#include <QString>

// What a folder gives the window to show and the Player to play: its
// playlist (the playable files of the folder and two levels of subfolders in
// logical order, with the tracks of cue sheets in place of the images they
// describe) and the tags of the first entry's file.
//
// read() is called on a worker thread (FolderLoader, the remote's folder
// walks): it walks the folder once, reads the cue sheets and the first file's
// tags, and blocks on the file system only. Never fails: a folder that is
// gone or empty gives no entries.
struct FolderListing {
    QString folder;
    QList<PlaylistEntry> entries;
    TrackTags first;  // empty when there are no entries

    static FolderListing read(const QString &folder);
};
