// What cue sheets add to listing a folder: a tree of 1,000 real FLAC files
// (100 album folders of 10 tracks, no sheets: every file is asked for a sheet
// inside it) and 100 image folders (one FLAC image and its .cue of 12 tracks),
// each listed by FolderScanner::scanFolder alone and by scanFolder followed by
// CuePlaylist::build, alternating, in one run. Needs sox and flac.
#include "library/CuePlaylist.h"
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

// Waits without a time limit. A program that can't be started, crashes or returns a non-zero code
// counts as failure.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Writes a 440 Hz tone to a temporary WAV, encodes it and removes the WAV. Returns the FLAC path,
// or an empty string if either tool fails. The WAV name is fixed, so two calls on one folder must
// not overlap.
QString makeFlac(const QString &dir, const QString &name, int seconds)
{
    const QString wav = dir + QStringLiteral("/tmp.wav"), flac = dir + QLatin1Char('/') + name;
    if (!run(QStringLiteral("sox"), {QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                     QStringLiteral("-n"), QStringLiteral("-b"), QStringLiteral("16"), wav,
                                     QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                                     QStringLiteral("440")})
        || !run(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), flac, wav}))
        return {};
    QFile::remove(wav);
    return flac;
}

// The FILE entry names image.flac, so the sheet has to lie beside an image of that name.
QByteArray sheet()
{
    QByteArray s = "PERFORMER \"Artist\"\nTITLE \"Album\"\nFILE \"image.flac\" WAVE\n";
    // Tracks start two seconds apart: track 3 gets INDEX 01 00:04:00 and track 12 gets 00:22:00.
    // The number fills both places marked %1.
    for (int t = 1; t <= 12; ++t)
        s += QStringLiteral("  TRACK %1 AUDIO\n    TITLE \"Track %1\"\n    INDEX 01 00:%2:00\n")
                 .arg(t, 2, 10, QLatin1Char('0'))
                 .arg((t - 1) * 2, 2, 10, QLatin1Char('0'))
                 .toUtf8();
    return s;
}

// Returns the shortest run in milliseconds. The huge start value is replaced by the first run, so
// runs must be at least 1.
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

// The second timing scans the folder again before building, so its figure includes a whole scan
// and the ratio shows the total cost, not that of build alone.
void measure(const char *what, const QString &root)
{
    qsizetype files = 0, entries = 0;
    double scanMs = 1e300, buildMs = 1e300;
    // One run of each per round spreads slow spells of the machine over both figures, and taking
    // the minimum drops a slow first round with a cold file cache.
    for (int round = 0; round < 5; ++round) {
        scanMs = std::min(scanMs, bestOfMs(1, [&] { files = FolderScanner::scanFolder(root).size(); }));
        buildMs = std::min(buildMs, bestOfMs(1, [&] {
            entries = CuePlaylist::build(FolderScanner::scanFolder(root)).size();
        }));
    }
    // A scan of 20 ms and 30 ms for both steps prints a ratio of 1.50.
    std::printf("%s: scanFolder %7.1f ms (%lld files), scanFolder + CuePlaylist::build %7.1f ms (%lld entries), ratio %.2f\n",
                what, scanMs, static_cast<long long>(files), buildMs, static_cast<long long>(entries), buildMs / scanMs);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString tracks = tmp.path() + QStringLiteral("/tracks"), images = tmp.path() + QStringLiteral("/images");
    QDir().mkpath(tracks);
    QDir().mkpath(images);
    const QString track = makeFlac(tmp.path(), QStringLiteral("track.flac"), 1);
    // Thirty seconds leave room for the last track of the sheet, which starts at 22 s.
    const QString image = makeFlac(tmp.path(), QStringLiteral("image.flac"), 30);
    if (track.isEmpty() || image.isEmpty()) {
        std::printf("sox and flac are needed\n");
        return 1;
    }
    // Each round adds one folder to both trees: ten copies of the track in one, the image and its
    // sheet in the other.
    for (int a = 0; a < 100; ++a) {
        const QString dir = QStringLiteral("%1/Album %2").arg(tracks).arg(a);
        QDir().mkpath(dir);
        for (int t = 1; t <= 10; ++t)
            QFile::copy(track, QStringLiteral("%1/%2 Track.flac").arg(dir).arg(t, 2, 10, QLatin1Char('0')));
        const QString imageDir = QStringLiteral("%1/Album %2").arg(images).arg(a);
        QDir().mkpath(imageDir);
        QFile::copy(image, imageDir + QStringLiteral("/image.flac"));
        // The file object ends with each round, which closes and flushes the sheet before anything
        // is measured.
        QFile cue(imageDir + QStringLiteral("/image.cue"));
        if (cue.open(QIODevice::WriteOnly))
            cue.write(sheet());
    }
    // Both trees are complete before the first measurement, so no copying falls into the timings.
    measure("1000 per-track FLAC files", tracks);
    measure("100 FLAC images with .cue", images);
    return 0;
}
