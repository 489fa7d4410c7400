// Scans a generated tree of 20,000 audio files in 2,000 folders (three levels)
// and prints the time next to `find` listing the same tree, in one run.
#include "library/FolderScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// The chosen folder, 40 artist folders, 50 album folders in each: 2,000 album
// folders with 10 files each, all within the three levels a scan reads.
int buildTree(const QString &root)
{
    int files = 0;
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 50; ++b) {
            const QString dir = QStringLiteral("%1/Artist %2/Album %3").arg(root).arg(a).arg(b);
            QDir().mkpath(dir);
            for (int t = 1; t <= 10; ++t) {
                QFile f(QStringLiteral("%1/%2 Track.%3").arg(dir).arg(t, 2, 10, QLatin1Char('0'))
                            .arg(t % 2 ? QStringLiteral("flac") : QStringLiteral("mp3")));
                if (f.open(QIODevice::WriteOnly))
                    ++files;
            }
        }
    return files;
}

template <typename F>
double bestOfMs(int runs, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/music");
    const int made = buildTree(root);
    std::printf("tree: %d files in 2000 album folders (3 levels) under %s\n", made, qPrintable(root));

    qsizetype found = 0;
    const double scanMs = bestOfMs(5, [&] { found = FolderScanner::scanFolder(root).size(); });
    qsizetype findLines = 0;
    const double findMs = bestOfMs(5, [&] {
        QProcess p;
        p.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
        p.waitForFinished(-1);
        findLines = p.readAllStandardOutput().count('\n');
    });
    std::printf("scanFolder: %8.1f ms  (%lld files)\n", scanMs, static_cast<long long>(found));
    std::printf("find -type f: %6.1f ms  (%lld files)\n", findMs, static_cast<long long>(findLines));
    std::printf("ratio scanFolder / find: %.2f\n", scanMs / findMs);
    return found == made ? 0 : 1;
}
