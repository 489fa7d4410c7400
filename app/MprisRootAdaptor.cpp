/*
 * Answers the application-level part of MPRIS: fixed facts about the player, plus Raise and Quit,
 * which go to the service.
 */
#include "app/MprisRootAdaptor.h"

#include "app/MprisService.h"

// With the service as parent, registering the service's object with ExportAdaptors finds this
// adaptor, and it is deleted along with the service.
MprisRootAdaptor::MprisRootAdaptor(MprisService *service)
    : QDBusAbstractAdaptor(service), m_service(service)
{
}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Ondeva Player");
}

QString MprisRootAdaptor::desktopEntry() const
{
    // The installed desktop entry's name without ".desktop".
    return QStringLiteral("example.ondeva_player.OndevaPlayer");
}

QStringList MprisRootAdaptor::supportedUriSchemes() const
{
    // Matches MprisService::openUri(), which turns down every URL that is not a local file.
    return {QStringLiteral("file")};
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    // The twelve playable types, and folders (OpenUri takes a folder).
    return {QStringLiteral("inode/directory"), QStringLiteral("audio/mpeg"),
            QStringLiteral("audio/aac"),       QStringLiteral("audio/ogg"),
            QStringLiteral("audio/x-vorbis+ogg"), QStringLiteral("audio/x-opus+ogg"),
            QStringLiteral("audio/x-wav"),     QStringLiteral("audio/flac"),
            QStringLiteral("audio/x-flac"),    QStringLiteral("audio/x-dsf"),
            QStringLiteral("audio/x-dff"),     QStringLiteral("audio/mp4"),
            QStringLiteral("audio/x-m4a"),     QStringLiteral("audio/x-aiff"),
            QStringLiteral("audio/x-wavpack")};
}

void MprisRootAdaptor::Raise()
{
    m_service->raise();
}

void MprisRootAdaptor::Quit()
{
    // The service defers the real quit to the event loop, so this call returns first.
    m_service->quit();
}
