#pragma once

#include "library/AudioLength.h"
#include "library/PlaylistEntry.h"

#include <QList>
#include <QStringList>

#include <functional>

// Turns a folder's audio files into playlist entries, with the tracks of its
// cue sheets in place of the images they describe.
//
// For each folder among `files` (as FolderScanner::scanFolder lists them), the
// .cue files in it are read in logical order; a sheet's FILE entries are
// resolved inside the sheet's folder only (no absolute path, nothing outside
// through "..", only regular files of a playable type that are among `files`;
// a name that differs only in letter case, or only in its extension when the
// image was re-encoded, is matched when one file fits). The sheet's tracks, in
// sheet order, take the place of the first of its files; its other files leave
// the list. Audio files no .cue sheet claims are asked for a sheet of their
// own (FLAC, WavPack: CueSheetSource::readEmbedded). Every other file keeps its
// place as a plain entry, and so does each image whose sheet gives no usable
// track: a sheet whose files do not exist leaves the folder as it was.
//
// What a sheet loses (a missing file, a data track, a malformed line …) is
// logged as one "[Cue] " line per sheet, and the same line is not logged twice
// while the program runs.
//
// Called by the Player (and whoever lists a folder) on a worker thread: it
// reads the sheets and the audio files' headers. Never fails: at worst every
// file is a plain entry. Reentrant; `lengths` is called on the calling thread.
namespace CuePlaylist {

using LengthReader = std::function<AudioLength(const QString &path)>;

QList<PlaylistEntry> build(const QStringList &files, const LengthReader &lengths = AudioLength::read);

} // namespace CuePlaylist
