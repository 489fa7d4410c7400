/*
 * Turns bare track starts into full track records, measuring each against its successor.
 */
#include "cd/DiscInfo.h"

DiscInfo DiscInfo::fromStarts(int firstTrack, const QList<int> &startLbas, int leadOutLba)
{
    DiscInfo disc;
    disc.leadOut = leadOutLba;
    for (qsizetype k = 0; k < startLbas.size(); ++k) {
        CdTrack t;
        t.number = firstTrack + int(k);
        t.startLba = startLbas.at(k);
        // Starts 0 and 18633 with lead-out 40350 give ends 18632 and 40349.
        t.endLba = (k + 1 < startLbas.size() ? startLbas.at(k + 1) : leadOutLba) - 1;
        t.seconds = (t.endLba - t.startLba + 1) / kFramesPerSecond;
        disc.tracks.append(t);
    }
    return disc;
}
