#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// One status message of the remote protocol as plain values, read from the
// window and the Player before anything is encoded. Two are compared member
// by member (cheap: the texts are shared, not copied), so the status is
// turned into JSON and sent only when something in it changed; toJson() gives
// exactly the members a client reads ("type" is the server's to add).
//
// A value type; any thread.
struct RemoteStatus {
    struct Mode {
        QString key;
        QString label;
        bool enabled = false;
        bool operator==(const Mode &) const = default;
    };
    struct Crossfeed {
        QString key;
        QString label;
        bool on = false;
        bool enabled = false;
        bool operator==(const Crossfeed &) const = default;
    };

    QString state;
    QString title;
    QString artist;
    int index = 0;
    int total = 0;
    double pos = 0;
    double dur = 0;
    int volume = 100;
    bool cd = false;
    double artId = 0;
    QString repeat;
    QString shuffle;
    QString mode;
    QList<Mode> modes;
    Crossfeed hp[2];
    QString modeDesc;
    QString format;  // the window's format line

    bool operator==(const RemoteStatus &) const = default;

    QJsonObject toJson() const;
};
