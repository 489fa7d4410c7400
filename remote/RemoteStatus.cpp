/*
 * Turns a status snapshot into the JSON object that clients receive. The two lists are built as
 * arrays first and then placed in one object with the plain values; nothing is cached and the
 * snapshot is not changed.
 */
#include "remote/RemoteStatus.h"

#include <QJsonArray>

QJsonObject RemoteStatus::toJson() const
{
    QJsonArray modeList;
    for (const Mode &m : modes) {
        modeList.append(QJsonObject{{QStringLiteral("key"), m.key},
                                    {QStringLiteral("label"), m.label},
                                    {QStringLiteral("enabled"), m.enabled}});
    }
    // `hp` is a fixed array of two, so this list has two entries even when both are still at their
    // defaults, while `modes` may yield an empty array.
    QJsonArray crossfeed;
    for (const Crossfeed &c : hp) {
        crossfeed.append(QJsonObject{{QStringLiteral("key"), c.key},
                                     {QStringLiteral("label"), c.label},
                                     {QStringLiteral("on"), c.on},
                                     {QStringLiteral("enabled"), c.enabled}});
    }
    // QJsonObject keeps its keys sorted, so the order written here does not reach the client.
    return QJsonObject{
        {QStringLiteral("state"), state},
        {QStringLiteral("title"), title},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("index"), index},
        {QStringLiteral("total"), total},
        {QStringLiteral("pos"), pos},
        {QStringLiteral("dur"), dur},
        {QStringLiteral("volume"), volume},
        {QStringLiteral("cd"), cd},
        {QStringLiteral("artId"), artId},
        {QStringLiteral("repeat"), repeat},
        {QStringLiteral("shuffle"), shuffle},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("modes"), modeList},
        {QStringLiteral("hp"), crossfeed},
        {QStringLiteral("modeDesc"), modeDesc},
        {QStringLiteral("format"), format},
    };
}
