#include "library/FolderScanner.h"

#include "library/AudioExtensions.h"

#include <QCollator>
#include <QLocale>
#include <QDir>
#include <QDirIterator>

#include <algorithm>

namespace {

// Compares two runs of decimal digits [ai, aEnd) and [bi, bEnd) by value,
// whatever their length: leading zeros are skipped, then the longer run is the
// larger number, then the first differing digit decides.
int compareDigitRuns(const QString &a, qsizetype ai, qsizetype aEnd,
                     const QString &b, qsizetype bi, qsizetype bEnd)
{
    while (ai < aEnd && a.at(ai).digitValue() == 0)
        ++ai;
    while (bi < bEnd && b.at(bi).digitValue() == 0)
        ++bi;
    const qsizetype alen = aEnd - ai, blen = bEnd - bi;
    if (alen != blen)
        return alen < blen ? -1 : 1;
    for (; ai < aEnd; ++ai, ++bi) {
        const int da = a.at(ai).digitValue(), db = b.at(bi).digitValue();
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

qsizetype digitRunEnd(const QString &s, qsizetype i)
{
    while (i < s.size() && s.at(i).isDigit())
        ++i;
    return i;
}

} // namespace

namespace FolderScanner {

QStringList scanFolder(const QString &folder, int depth)
{
    QStringList result;
    if (depth >= 3)
        return result;

    QStringList files, dirs;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            dirs << info.fileName();
        else if (AudioExtensions::isPlayable(info.fileName()))
            files << info.fileName();
    }
    std::sort(files.begin(), files.end(), logicalLess);
    std::sort(dirs.begin(), dirs.end(), logicalLess);

    const QString base = QDir(folder).absolutePath() + QLatin1Char('/');
    for (const QString &f : std::as_const(files))
        result << base + f;
    for (const QString &d : std::as_const(dirs))
        result << scanFolder(base + d, depth + 1);
    return result;
}

int logicalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype ie = digitRunEnd(a, i), je = digitRunEnd(b, j);
            if (const int c = compareDigitRuns(a, i, ie, b, j, je))
                return c;
            i = ie;
            j = je;
            continue;
        }
        const char16_t ca = a.at(i).toCaseFolded().unicode();
        const char16_t cb = b.at(j).toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    const bool aDone = i >= a.size(), bDone = j >= b.size();
    if (aDone != bDone)
        return aDone ? -1 : 1;
    const int raw = a.compare(b);
    return raw < 0 ? -1 : raw > 0 ? 1 : 0;
}

bool logicalLess(const QString &a, const QString &b)
{
    return logicalCompare(a, b) < 0;
}

bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype ie = digitRunEnd(a, i), je = digitRunEnd(b, j);
            if (const int c = compareDigitRuns(a, i, ie, b, j, je))
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        const char16_t ca = a.at(i).toLower().unicode();
        const char16_t cb = b.at(j).toLower().unicode();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    return a.size() < b.size();
}

QStringList listSubfolders(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

void sortForRemote(QFileInfoList &entries)
{
    // The C locale (no LANG set, as on many servers) has no collation rules at
    // all and ignores numeric mode; English rules order names the way a user
    // of any Latin-script locale expects.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(entries.begin(), entries.end(), [&collator](const QFileInfo &a, const QFileInfo &b) {
        return collator.compare(a.fileName(), b.fileName()) < 0;
    });
}

} // namespace FolderScanner
