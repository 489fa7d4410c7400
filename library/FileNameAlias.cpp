/*
 * Gives a file whose name is not valid UTF-8 a second, readable path by linking to it from a
 * private folder. The escaped text is turned back into raw bytes, which serve both as the link's
 * target and, hashed, as the name of the folder that holds the link. Nothing is remembered between
 * calls: the same path leads to the same link name, and a link found there is reused if its target
 * matches.
 */
#include "library/FileNameAlias.h"

#include "settings/FileNameCodec.h"
#include "settings/UserPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace {

QByteArray shortHash(const QByteArray &bytes)
{
    // 16 hexadecimal digits are the first 64 bits of the digest.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16);
}

// What the link at `link` points to; empty when there is no link.
QByteArray linkTarget(const QByteArray &link)
{
    QByteArray buf(4096, Qt::Uninitialized);
    // readlink() writes no terminating zero, so the returned length decides how much of the buffer
    // counts; -1 for an error ends as an empty result.
    const ssize_t n = ::readlink(link.constData(), buf.data(), size_t(buf.size()));
    return n > 0 ? buf.left(n) : QByteArray();
}

// True when `link` is (now) a link to `target`.
bool ensureLink(const QByteArray &target, const QByteArray &link)
{
    if (::symlink(target.constData(), link.constData()) == 0)
        return true;
    // Something already at that name is accepted only if it is a link to the same bytes, which
    // also covers another thread having just made it.
    return errno == EEXIST && linkTarget(link) == target;
}

} // namespace

namespace FileNameAlias {

QString reachablePath(const QString &path)
{
    if (!FileNameCodec::hasEscapedBytes(path))
        return path;
    const QByteArray raw = FileNameCodec::encode(path);
    const qsizetype slash = raw.lastIndexOf('/');
    if (slash < 0 || slash + 1 >= raw.size())
        return {};
    // For "/music/old/x.flac" the folder part is "/music/old" and the name part "x.flac".
    const QByteArray folderBytes = raw.left(slash);
    const QByteArray nameBytes = raw.mid(slash + 1);

    const QString base = UserPaths::privateRuntimeDir(QStringLiteral("ondeva"));
    if (base.isEmpty())
        return {};
    const QString folder = base + QStringLiteral("/ondeva-names/") + QString::fromLatin1(shortHash(folderBytes));
    if (!QDir().mkpath(folder))
        return {};
    const QString shown = QString::fromUtf8(nameBytes);  // stray bytes as U+FFFD
    QString link = folder + QLatin1Char('/') + shown;
    if (ensureLink(raw, QFile::encodeName(link)))
        return link;
    // Reached mostly when another file already took the plain name; eight digits of the name's
    // hash in front keep the two apart.
    link = folder + QLatin1Char('/') + QString::fromLatin1(shortHash(nameBytes).left(8)) + QLatin1Char(' ') + shown;
    return ensureLink(raw, QFile::encodeName(link)) ? link : QString();
}

} // namespace FileNameAlias
