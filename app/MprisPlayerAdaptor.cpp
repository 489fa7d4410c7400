/*
 * Passes what arrives on the MPRIS player interface straight to the MprisService and hands back
 * its answers unchanged. Property reads and writes and the method slots each become one call on
 * m_service, so the checks, unit conversions and limits live there and not here. In the other
 * direction one signal, Seeked, travels from the service out to the bus.
 */
#include "app/MprisPlayerAdaptor.h"

#include "app/MprisService.h"

// The service has to be the parent: Qt D-Bus exports the adaptors it finds among the registered
// object's direct children.
MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service)
    : QDBusAbstractAdaptor(service), m_service(service)
{
    // Signal to signal: each seeked the service emits leaves as Seeked with the same microsecond
    // value.
    connect(service, &MprisService::seeked, this, &MprisPlayerAdaptor::Seeked);
}

QString MprisPlayerAdaptor::playbackStatus() const { return m_service->playbackStatus(); }
QString MprisPlayerAdaptor::loopStatus() const { return m_service->loopStatus(); }
void MprisPlayerAdaptor::setLoopStatus(const QString &status) { m_service->setLoopStatus(status); }
bool MprisPlayerAdaptor::shuffle() const { return m_service->shuffle(); }
void MprisPlayerAdaptor::setShuffle(bool on) { m_service->setShuffle(on); }
QVariantMap MprisPlayerAdaptor::metadata() const { return m_service->metadata(); }
double MprisPlayerAdaptor::volume() const { return m_service->volume(); }
void MprisPlayerAdaptor::setVolume(double volume) { m_service->setVolume(volume); }
qlonglong MprisPlayerAdaptor::position() const { return m_service->position(); }
bool MprisPlayerAdaptor::canGoNext() const { return m_service->canGoNext(); }
bool MprisPlayerAdaptor::canGoPrevious() const { return m_service->canGoPrevious(); }
bool MprisPlayerAdaptor::canPlay() const { return m_service->canPlay(); }
bool MprisPlayerAdaptor::canPause() const { return m_service->canPause(); }
bool MprisPlayerAdaptor::canSeek() const { return m_service->canSeek(); }

void MprisPlayerAdaptor::Next() { m_service->next(); }
void MprisPlayerAdaptor::Previous() { m_service->previous(); }
void MprisPlayerAdaptor::Pause() { m_service->pause(); }
void MprisPlayerAdaptor::PlayPause() { m_service->playPause(); }
void MprisPlayerAdaptor::Stop() { m_service->stop(); }
void MprisPlayerAdaptor::Play() { m_service->play(); }
void MprisPlayerAdaptor::Seek(qlonglong Offset) { m_service->seek(Offset); }

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
{
    // The service compares track ids as text, so the object path is unwrapped first.
    m_service->setPosition(TrackId.path(), Position);
}

void MprisPlayerAdaptor::OpenUri(const QString &Uri) { m_service->openUri(Uri); }
