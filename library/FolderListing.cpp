/*
 * Gathers a folder's playlist in one blocking pass, then the first entry's tags.
 */
#include "library/FolderListing.h"

#include "library/CuePlaylist.h"
#include "library/FolderScanner.h"

FolderListing FolderListing::read(const QString &folder)
{
    FolderListing listing;
    listing.folder = folder;
    listing.entries = CuePlaylist::build(FolderScanner::scanFolder(folder));
    // first() needs a non-empty list; otherwise the tags stay default-constructed.
    if (!listing.entries.isEmpty())
        listing.first = TrackTags::read(listing.entries.first().path);
    return listing;
}
