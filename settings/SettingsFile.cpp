#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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
// UTF-8 byte-order mark in front of the first line is dropped.
QStringList splitLines(const QByteArray &content)
{
    QString text = QString::fromUtf8(content);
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

QByteArray readAll(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = true;
    return f.readAll();
}

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

void syncDirectoryOf(const QString &path)
{
    const QByteArray dir = nativePath(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes and flushes `data` to `tmpPath` through to the disk. False (and no
// file left behind) on any failure.
bool writeDurably(const QString &tmpPath, const QByteArray &data)
{
    QFile f(tmpPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool ok = f.write(data) == data.size() && f.flush();
    ok = ok && ::fsync(f.handle()) == 0;
    f.close();
    if (!ok || f.error() != QFileDevice::NoError) {
        QFile::remove(tmpPath);
        return false;
    }
    return true;
}

// rename(2) replaces the target in one step: there is no moment without a
// settings file.
bool replaceFile(const QString &from, const QString &to)
{
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
        return false;
    syncDirectoryOf(to);
    return true;
}

// Makes `backup` hold the current content of `path` while `path` stays in
// place: a hard link where the file system has them, a copy otherwise.
bool keepBackup(const QString &path, const QString &backup)
{
    QFile::remove(backup);
    if (::link(nativePath(path).constData(), nativePath(backup).constData()) == 0)
        return true;
    return QFile::copy(path, backup);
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

SettingsValues SettingsFile::read(const QString &path)
{
    bool ok = false;
    const QByteArray content = readAll(path, &ok);
    if (!ok)
        return {};
    return parse(content);
}

SettingsValues SettingsFile::parse(const QByteArray &content)
{
    enum class Section { None, Effect, Dsp, BitPerfect, Power, Meta, OldFavorites, List };
    SettingsValues v;
    Section section = Section::None;
    int listNumber = -1;

    const auto ensureDefaultList = [&v] {
        if (v.favorites.isEmpty())
            v.favorites.append(FavoriteList{defaultListName(), {}});
    };
    const auto addEntry = [](FavoriteList &list, const QString &line) {
        const int bar = line.indexOf(QLatin1Char('|'));
        list.entries.insert(line.left(bar), line.mid(bar + 1));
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
            // Not a number addresses list 0; a negative or absurdly large number
            // makes the section's lines be ignored.
            listNumber = !isNumber ? 0 : (n < 0 || n > kMaxListNumber) ? -1 : int(n);
            section = Section::List;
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
        case Section::List:
            if (listNumber < 0)
                break;
            if (auto x = value("name=")) v.favorites[listNumber].name = *x;
            else if (line.contains(QLatin1Char('|'))) addEntry(v.favorites[listNumber], line);
            break;
        case Section::None:
            break;
        }
    }

    ensureDefaultList();
    if (v.activeList < 0 || v.activeList >= v.favorites.size())
        v.activeList = 0;
    return v;
}

QString SettingsFile::readLastFolder(const QString &path)
{
    bool ok = false;
    const QByteArray content = readAll(path, &ok);
    if (!ok)
        return {};
    const QLatin1String key("last_folder=");
    for (const QString &raw : splitLines(content)) {
        const QString line = raw.trimmed();
        if (line.startsWith(key))
            return line.mid(key.size());
    }
    return {};
}

QString SettingsFile::readValue(const QString &path, const QString &section, const QString &key)
{
    bool ok = false;
    const QByteArray content = readAll(path, &ok);
    if (!ok)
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
            << QStringLiteral("name=") + list.name;
        for (auto it = list.entries.cbegin(); it != list.entries.cend(); ++it)
            out << it.key() + QLatin1Char('|') + it.value();
    }

    QByteArray data;
    for (const QString &l : out) {
        data += l.toUtf8();
        data += '\n';
    }
    return data;
}

bool SettingsFile::save(const SettingsValues &values, const QString &path)
{
    QMutexLocker locker(&writeLock());
    bool exists = false;
    const QByteArray existing = readAll(path, &exists);
    const QString tmp = path + QStringLiteral(".tmp");
    if (!writeDurably(tmp, render(values, existing)))
        return false;
    if (exists) {
        // The previous file stays in place until the rename below replaces it.
        QFile::remove(path + QStringLiteral(".bak"));
        QFile::copy(path, path + QStringLiteral(".bak"));
    }
    if (!replaceFile(tmp, path)) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

bool SettingsFile::updateLastFolder(const QString &folder, const QString &path)
{
    QMutexLocker locker(&writeLock());
    bool exists = false;
    const QByteArray existing = readAll(path, &exists);

    QStringList out{QStringLiteral("[settings]"), QStringLiteral("last_folder=") + folder};
    bool inSettings = false;
    for (const QString &raw : splitLines(existing)) {
        if (raw.startsWith(QLatin1Char('[')))
            inSettings = raw.trimmed() == QLatin1String("[settings]");
        if (!inSettings)
            out << raw;
    }
    QByteArray data;
    for (const QString &l : out) {
        data += l.toUtf8();
        data += '\n';
    }

    const QString tmp = path + QStringLiteral(".tmp");
    if (!writeDurably(tmp, data))
        return false;
    if (exists)
        keepBackup(path, path + QStringLiteral(".bk"));
    if (!replaceFile(tmp, path)) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}
