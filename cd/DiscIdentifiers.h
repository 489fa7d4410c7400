#pragma once

#include "cd/DiscInfo.h"

#include <QString>

// The three names a disc goes by on the web, computed from its table of
// contents alone. Pure functions (apart from their log lines); callable from any
// thread; the metadata worker calls them.
namespace DiscIdentifiers {

// The MusicBrainz disc ID: 28 characters of A-Z a-z 0-9 "." "_" "-" (SHA-1 over
// the upper-case hex TOC, Base64 with "+/=" mapped to "._-"). Empty when the disc
// has no tracks. Logs "[MB] DiscID calc: ...", one line per track, "[MB] DiscID: ...".
QString musicBrainzDiscId(const DiscInfo &disc);

// The CDDB (freedb/GnuDB) disc ID: 8 lower-case hex digits. Meaningful only for
// a disc with tracks ("00000000" otherwise). Logs "[GnuDB] DiscID: ...".
QString cddbDiscId(const DiscInfo &disc);

// first+last+lead-out offset+each track offset, in decimal; e.g. 1+2+40500+150+18783.
// Empty when the disc has no tracks.
QString tocString(const DiscInfo &disc);

} // namespace DiscIdentifiers
