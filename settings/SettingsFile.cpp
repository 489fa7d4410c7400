#include "settings/SettingsFile.h"

#include "settings/FileNameCodec.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPair>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kOwnedHeaders[] = {"[favorites]", "[sound_field]", "[dsp]",
                                     "[bitperfect]", "[power]", "[favorites_meta]"};
const QString kListHeader = QStringLiteral("[favorites_list_");

bool isOwnedHeader(const QString &trimmed)
{
    if (trimmed.startsWith(kListHeader))
        return true;
    for (const char *h : kOwnedHeaders)
        if (trimmed == QLatin1String(h))
            return true;
    return false;
}

// Splits file content into lines without their line ends (LF or CR LF); a
// UTF-8 byte-order mark in front of the first line is dropped. Bytes that are
// not UTF-8 are kept as escapes (FileNameCodec) so a save writes them back.
QStringList splitLines(const QByteArray &content)
{
    QString text = FileNameCodec::decode(content);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

QByteArray joinLines(const QStringList &lines)
{
    QByteArray data;
    for (const QString &l : lines) {
        data += FileNameCodec::encode(l);
        data += '\n';
    }
    return data;
}

QByteArray nativePath(const QString &path) { return FileNameCodec::encode(path); }

// What an existing-file check says, read under the write lock by the writers.
struct Existing {
    SettingsFile::ReadStatus status = SettingsFile::ReadStatus::Missing;
    QByteArray content;
    QString reason;
};

Existing readExisting(const QString &path)
{
    Existing e;
    e.status = SettingsFile::readFile(path, &e.content, &e.reason);
    return e;
}

void syncDirectoryOf(const QByteArray &file)
{
    QByteArray dir = file;
    const qsizetype slash = dir.lastIndexOf('/');
    dir = slash > 0 ? dir.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Writes `data` to `tmp` through to the disk, with the permission bits `mode`
// when it is not negative (else the umask's). A link planted at `tmp` is not
// followed. False (and no file left behind) on any failure.
bool writeDurably(const QByteArray &tmp, const QByteArray &data, int mode)
{
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    bool ok = mode < 0 || ::fchmod(fd, mode_t(mode)) == 0;
    ok = ok && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(tmp.constData());
    return ok;
}

// Makes `backup` hold `content`, the current content of `target`, while
// `target` stays in place: a hard link where the file system allows one, a
// copy otherwise.
void keepBackup(const QByteArray &target, const QByteArray &backup, const QByteArray &content, int mode)
{
    ::unlink(backup.constData());
    if (::link(target.constData(), backup.constData()) == 0)
        return;
    writeDurably(backup, content, mode);
}

// The file a write replaces: the settings path itself, or the file a link
// there finally points to (the link stays). Empty when a link leads nowhere.
QByteArray replaceTarget(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return {};
    return QByteArray(resolved);
}

// Files this process has replaced already (their ".bak" holds the file from
// before this run). Guarded by the write lock.
QSet<QByteArray> &backedUpThisRun()
{
    static QSet<QByteArray> paths;
    return paths;
}

// The common end of both writers, under the write lock: puts `data` in place
// of the settings file at `path` (a regular file, or the target of a link),
// keeping its permission bits, after the backups. `everyTimeBackup` (empty for
// none) is refreshed on each replacement; "<path>.bak" only on this run's first.
bool replaceContent(const QString &path, const Existing &existing, const QByteArray &data,
                    const QString &everyTimeBackup)
{
    if (existing.status == SettingsFile::ReadStatus::Unreadable) {
        qWarning().noquote() << "[Settings] not saved: the settings file exists but cannot be read ("
                                    + existing.reason + QLatin1Char(')');
        return false;
    }
    const bool exists = existing.status == SettingsFile::ReadStatus::Ok;
    if (exists && existing.content == data)
        return true;  // nothing changed: no write, no backup turned over

    const QByteArray native = nativePath(path);
    const QByteArray target = replaceTarget(native);
    if (target.isEmpty())
        return false;
    int mode = -1;
    struct stat st {};
    if (exists && ::stat(target.constData(), &st) == 0)
        mode = int(st.st_mode & 07777);

    const QByteArray tmp = target + ".tmp";
    if (!writeDurably(tmp, data, mode))
        return false;
    if (exists) {
        if (!backedUpThisRun().contains(native))
            keepBackup(target, native + ".bak", existing.content, mode);
        if (!everyTimeBackup.isEmpty())
            keepBackup(target, nativePath(everyTimeBackup), existing.content, mode);
    }
    backedUpThisRun().insert(native);
    // rename(2) replaces the target in one step: there is no moment without a
    // settings file.
    if (::rename(tmp.constData(), target.constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    syncDirectoryOf(target);
    return true;
}

// The order lists numbered beyond the limit are kept in: by value, whatever
// the number of digits.
struct BigNumberLess {
    bool operator()(const QString &a, const QString &b) const
    {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// A list number's digits without leading zeros, or empty when `text` is not
// made of decimal digits only.
QString plainDigits(const QString &text)
{
    if (text.isEmpty())
        return {};
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    qsizetype i = 0;
    while (i + 1 < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    return text.mid(i);
}

// Free-text values (the last folder, list names) are written as "key=value"
// when that reads back exactly, else as "key%=" and the value escaped
// (FileNameCodec::escapeForLine): a folder named with a line break must not
// begin a section or a key of its own on the next start.
QString keyedLine(const char *key, const QString &value)
{
    if (!FileNameCodec::needsLineEscape(value))
        return QLatin1String(key) + QLatin1Char('=') + value;
    return QLatin1String(key) + QStringLiteral("%=") + FileNameCodec::escapeForLine(value);
}

// The value of a free-text key on a trimmed line, plain or escaped; nullopt
// when the line is not that key.
std::optional<QString> keyedValue(const QString &line, const char *key)
{
    const QLatin1String k(key);
    if (!line.startsWith(k))
        return std::nullopt;
    const QStringView rest = QStringView(line).mid(k.size());
    if (rest.startsWith(QLatin1Char('=')))
        return rest.mid(1).toString();
    if (rest.startsWith(QLatin1String("%=")))
        return FileNameCodec::unescapeFromLine(rest.mid(2));
    return std::nullopt;
}

// An escaped entry line: "%" + folder + "|" + display name, both escaped, so
// the one "|" left is the separator.
constexpr QChar kEscapedEntry = QLatin1Char('%');

// Where a plain entry line "folder|display name" splits. The program names a
// favourite after the folder's last component, so when the line ends in
// "C|C" after its last "/", that "|" is the separator even if the folder
// holds "|" itself; otherwise the first "|", as such lines have always been
// read (a display name may hold "|", a folder written that way may not).
QPair<QString, QString> splitPlainEntry(const QString &line)
{
    const QStringView tail = QStringView(line).mid(line.lastIndexOf(QLatin1Char('/')) + 1);
    qsizetype bar = line.indexOf(QLatin1Char('|'));
    if (tail.size() % 2 == 1) {
        const qsizetype half = tail.size() / 2;
        if (tail.at(half) == QLatin1Char('|') && tail.left(half) == tail.mid(half + 1))
            bar = line.size() - half - 1;
    }
    return {line.left(bar), line.mid(bar + 1)};
}

QPair<QString, QString> splitEntry(const QString &line)
{
    if (!line.startsWith(kEscapedEntry))
        return splitPlainEntry(line);
    const qsizetype bar = line.indexOf(QLatin1Char('|'));
    return {FileNameCodec::unescapeFromLine(QStringView(line).mid(1, bar - 1)),
            FileNameCodec::unescapeFromLine(QStringView(line).mid(bar + 1))};
}

// The line for one favourite: plain when the reader gives back exactly this
// folder and name from it, escaped otherwise.
QString entryLine(const QString &folder, const QString &name)
{
    const QString plain = folder + QLatin1Char('|') + name;
    const bool readsBack = !FileNameCodec::needsLineEscape(folder) && !FileNameCodec::needsLineEscape(name)
                           && !plain.startsWith(kEscapedEntry) && !plain.startsWith(QLatin1Char('['))
                           && !plain.startsWith(QLatin1String("name=")) && !plain.startsWith(QLatin1String("name%="))
                           && splitPlainEntry(plain) == qMakePair(folder, name);
    if (readsBack)
        return plain;
    return kEscapedEntry + FileNameCodec::escapeForLine(folder) + QLatin1Char('|')
           + FileNameCodec::escapeForLine(name);
}

} // namespace

QString SettingsFile::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/OndevaPlayer.ini");
}

QString SettingsFile::defaultListName()
{
    return QStringLiteral("リスト") + QStringLiteral("1");
}

QMutex &SettingsFile::writeLock()
{
    static QMutex lock;
    return lock;
}

void SettingsFile::startNewRun()
{
    QMutexLocker locker(&writeLock());
    backedUpThisRun().clear();
}

SettingsFile::ReadStatus SettingsFile::readFile(const QString &path, QByteArray *content, QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return ReadStatus::Unreadable;
    };
    const QByteArray native = nativePath(path);
    // Devices are not even opened (opening some has effects of its own); the
    // check after the open covers a file swapped in between.
    struct stat before {};
    if (::stat(native.constData(), &before) == 0 && !S_ISREG(before.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat lst {};
        if ((err == ENOENT || err == ENOTDIR) && ::lstat(native.constData(), &lst) != 0)
            return ReadStatus::Missing;
        return fail(QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st {};
    ReadStatus status = ReadStatus::Ok;
    QByteArray data;
    if (::fstat(fd, &st) != 0) {
        status = fail(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        status = fail(QStringLiteral("not a regular file"));
    } else if (st.st_size > kMaxFileSize) {
        status = fail(QStringLiteral("larger than %1 bytes").arg(kMaxFileSize));
    } else {
        // The size may change while we read: never take more than the limit.
        data.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        for (;;) {
            if (got == data.size()) {
                if (data.size() > kMaxFileSize)
                    break;
                data.resize(std::min<qsizetype>(data.size() * 2, kMaxFileSize + 1));
            }
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                status = fail(QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (status == ReadStatus::Ok && got > kMaxFileSize)
            status = fail(QStringLiteral("larger than %1 bytes").arg(kMaxFileSize));
        data.truncate(got);
    }
    ::close(fd);
    if (status == ReadStatus::Ok && content)
        *content = std::move(data);
    return status;
}

SettingsValues SettingsFile::read(const QString &path, ReadStatus *status)
{
    QByteArray content;
    const ReadStatus st = readFile(path, &content);
    if (status)
        *status = st;
    if (st != ReadStatus::Ok)
        return {};
    return parse(content);
}

SettingsValues SettingsFile::parse(const QByteArray &content)
{
    enum class Section { None, Effect, Dsp, BitPerfect, Power, Meta, OldFavorites, List };
    SettingsValues v;
    Section section = Section::None;
    int listNumber = -1;
    std::map<QString, FavoriteList, BigNumberLess> bigLists;
    FavoriteList *bigList = nullptr;  // the current list when it is one of bigLists

    const auto ensureDefaultList = [&v] {
        if (v.favorites.isEmpty())
            v.favorites.append(FavoriteList{defaultListName(), {}});
    };
    const auto addEntry = [](FavoriteList &list, const QString &line) {
        const auto [folder, name] = splitEntry(line);
        list.entries.insert(folder, name);
    };

    for (const QString &raw : splitLines(content)) {
        const QString line = raw.trimmed();
        if (line == QLatin1String("[sound_field]")) { section = Section::Effect; continue; }
        if (line == QLatin1String("[dsp]")) { section = Section::Dsp; continue; }
        if (line == QLatin1String("[bitperfect]")) { section = Section::BitPerfect; continue; }
        if (line == QLatin1String("[power]")) { section = Section::Power; continue; }
        if (line == QLatin1String("[favorites_meta]")) { section = Section::Meta; continue; }
        if (line == QLatin1String("[favorites]")) { section = Section::OldFavorites; continue; }
        if (line.startsWith(kListHeader)) {
            QString number = line.mid(kListHeader.size());
            number.remove(QLatin1Char(']'));
            bool isNumber = false;
            const qlonglong n = number.toLongLong(&isNumber);
            const QString digits = plainDigits(number);
            section = Section::List;
            bigList = nullptr;
            if (!digits.isEmpty() && (!isNumber || n > kMaxListNumber)) {
                // Too big to make up to: kept, and numbered after the others.
                bigList = &bigLists[digits];
                listNumber = -1;
                continue;
            }
            // Not a number addresses list 0; a negative number makes the
            // section's lines be ignored.
            listNumber = !isNumber ? 0 : n < 0 ? -1 : int(n);
            while (listNumber >= 0 && listNumber >= v.favorites.size())
                v.favorites.append(FavoriteList{});
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) { section = Section::None; continue; }

        const auto value = [&line](const char *key) -> std::optional<QString> {
            const QLatin1String k(key);
            if (line.startsWith(k))
                return line.mid(k.size());
            return std::nullopt;
        };
        switch (section) {
        case Section::Effect:
            if (auto x = value("value=")) v.effect = *x;
            break;
        case Section::Dsp:
            if (auto x = value("dsp_off=")) v.dspOff = (*x == QLatin1String("1"));
            else if (auto y = value("chain_off=")) v.chainOn = (*y == QLatin1String("0"));
            break;
        case Section::BitPerfect:
            if (auto x = value("enabled=")) v.bitPerfectEnabled = x->toInt() != 0;
            else if (auto y = value("rate=")) v.bitPerfectRate = y->toInt();
            else if (auto z = value("bits=")) v.bitPerfectBits = z->toInt();
            break;
        case Section::Power:
            if (auto x = value("plan=")) v.powerPlan = x->trimmed();
            break;
        case Section::Meta:
            if (auto x = value("active=")) v.activeList = x->toInt();
            break;
        case Section::OldFavorites:
            if (line.contains(QLatin1Char('|'))) {
                ensureDefaultList();
                addEntry(v.favorites[0], line);
            }
            break;
        case Section::List: {
            FavoriteList *list = bigList ? bigList : listNumber >= 0 ? &v.favorites[listNumber] : nullptr;
            if (!list)
                break;
            if (auto x = keyedValue(line, "name")) list->name = *x;
            else if (line.contains(QLatin1Char('|'))) addEntry(*list, line);
            break;
        }
        case Section::None:
            break;
        }
    }

    for (auto &entry : bigLists)
        v.favorites.append(std::move(entry.second));
    ensureDefaultList();
    if (v.activeList < 0 || v.activeList >= v.favorites.size())
        v.activeList = 0;
    return v;
}

QString SettingsFile::readLastFolder(const QString &path)
{
    QByteArray content;
    if (readFile(path, &content) != ReadStatus::Ok)
        return {};
    for (const QString &raw : splitLines(content)) {
        if (auto folder = keyedValue(raw.trimmed(), "last_folder"))
            return *folder;
    }
    return {};
}

QString SettingsFile::readValue(const QString &path, const QString &section, const QString &key)
{
    QByteArray content;
    if (readFile(path, &content) != ReadStatus::Ok)
        return {};
    bool inSection = false;
    for (const QString &raw : splitLines(content)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line == section;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

QByteArray SettingsFile::render(const SettingsValues &v, const QByteArray &existing)
{
    QStringList out;
    bool skipping = false;
    for (const QString &raw : splitLines(existing)) {
        const QString line = raw.trimmed();
        if (isOwnedHeader(line)) {
            skipping = true;
            continue;
        }
        if (skipping && line.startsWith(QLatin1Char('[')))
            skipping = false;
        if (!skipping)
            out << raw;
    }

    out << QStringLiteral("[sound_field]") << QStringLiteral("value=") + v.effect;
    out << QStringLiteral("[dsp]")
        << QStringLiteral("dsp_off=") + (v.dspOff.value_or(false) ? u'1' : u'0')
        << QStringLiteral("chain_off=") + (v.chainOn.value_or(true) ? u'0' : u'1');
    out << QStringLiteral("[power]");
    if (!v.powerPlan.isEmpty())
        out << QStringLiteral("plan=") + v.powerPlan;
    out << QStringLiteral("[bitperfect]")
        << QStringLiteral("enabled=") + (v.bitPerfectEnabled ? u'1' : u'0');
    if (v.bitPerfectEnabled && v.bitPerfectRate > 0)
        out << QStringLiteral("rate=") + QString::number(v.bitPerfectRate)
            << QStringLiteral("bits=") + QString::number(v.bitPerfectBits);
    out << QStringLiteral("[favorites_meta]")
        << QStringLiteral("count=") + QString::number(v.favorites.size())
        << QStringLiteral("active=") + QString::number(v.activeList);
    for (qsizetype i = 0; i < v.favorites.size(); ++i) {
        const FavoriteList &list = v.favorites[i];
        out << kListHeader + QString::number(i) + QLatin1Char(']')
            << keyedLine("name", list.name);
        for (auto it = list.entries.cbegin(); it != list.entries.cend(); ++it)
            out << entryLine(it.key(), it.value());
    }

    return joinLines(out);
}

bool SettingsFile::save(const SettingsValues &values, const QString &path)
{
    QMutexLocker locker(&writeLock());
    const Existing existing = readExisting(path);
    return replaceContent(path, existing, render(values, existing.content), QString());
}

bool SettingsFile::updateLastFolder(const QString &folder, const QString &path)
{
    QMutexLocker locker(&writeLock());
    const Existing existing = readExisting(path);

    QStringList out{QStringLiteral("[settings]"), keyedLine("last_folder", folder)};
    bool inSettings = false;
    for (const QString &raw : splitLines(existing.content)) {
        if (raw.startsWith(QLatin1Char('[')))
            inSettings = raw.trimmed() == QLatin1String("[settings]");
        if (!inSettings)
            out << raw;
    }
    return replaceContent(path, existing, joinLines(out), path + QStringLiteral(".bk"));
}
