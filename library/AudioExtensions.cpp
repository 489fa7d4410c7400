/*
 * Tells playable and lossless files by comparing a path's lower-cased suffix with fixed lists,
 * without opening the file.
 */
#include "library/AudioExtensions.h"

#include <QFileInfo>

namespace AudioExtensions {

const QStringList &playable()
{
    static const QStringList list{"mp3", "aac", "ogg", "wav", "flac", "opus",
                                  "dsf", "dff", "m4a", "aiff", "aif", "wv"};
    return list;
}

const QStringList &lossless()
{
    static const QStringList list{"flac", "wav", "aiff", "aif", "wv"};
    return list;
}

const QStringList &nameFilters()
{
    // The lambda runs once, at the first call, and derives the filters from playable(), so a type
    // added there appears here as well.
    static const QStringList list = [] {
        QStringList filters;
        for (const QString &ext : playable())
            filters << QStringLiteral("*.") + ext;
        return filters;
    }();
    return list;
}

QString suffixOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

bool isPlayable(const QString &path)
{
    return playable().contains(suffixOf(path));
}

bool isLossless(const QString &path)
{
    return lossless().contains(suffixOf(path));
}

} // namespace AudioExtensions
