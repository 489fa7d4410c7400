/*
 * Follows the sound server's default sink and reports a new one through a callback. A Connection
 * holds the libpulse loop and context; start opens one, records the present default and subscribes
 * to server events, after which the loop thread drives everything. An event leads to a server-info
 * request, whose answer is compared with the last name seen before the callback runs. A dead
 * context goes from the state callback to a timer that builds a new one and subscribes again.
 * Queries borrow the running connection under its lock, or open a short-lived one with its own
 * back-off.
 */
#include "engine/output/linux/AudioDeviceWatcher.h"

#include <QDebug>

#include <algorithm>

#include <pulse/pulseaudio.h>

namespace {
constexpr int kFirstRetryMs = 500;
constexpr int kLongestRetryMs = 8000;
}

// One libpulse connection with its own threaded main loop. Every use of the
// context happens on the loop's thread or with the loop's lock held. Once a
// watcher uses it, a lost connection is made again on the loop's thread, the
// attempts spaced kFirstRetryMs, then twice as long each time up to
// kLongestRetryMs.
struct AudioDeviceWatcher::Connection {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    AudioDeviceWatcher *watcher = nullptr;  // set once watching
    // Created by the first retry and re-armed for later ones; it stays allocated between attempts
    // and is freed in the destructor.
    pa_time_event *retry = nullptr;
    // True from arming the timer until onRetry fires, so that several failure reports for one
    // attempt count as one.
    bool retryArmed = false;
    // The last gap used, or 0 when the next loss should begin again at the shortest. It goes back
    // to 0 once the server has accepted the new subscription, not merely the connection.
    int retryMs = 0;

    // Also cleans up after an open that failed halfway, where the loop may exist without a context
    // or a running thread. The caller must not hold the lock and must not be on the loop's thread.
    ~Connection()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        // Cleared under the lock, so no callback can reach the watcher while the rest is taken
        // down.
        watcher = nullptr;
        if (retry)
            pa_threaded_mainloop_get_api(loop)->time_free(retry);
        retry = nullptr;
        dropContext();
        pa_threaded_mainloop_unlock(loop);
        // Stopping joins the loop's thread, which needs the lock to finish its last round; hence
        // the unlock first.
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // Loop thread or lock held, once the thread runs. Does nothing without a context, so it can be
    // called repeatedly.
    void dropContext()
    {
        if (!context)
            return;
        // The callbacks go first because disconnecting changes the context's state: onState would
        // take that for a lost connection and arm another retry.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Loop thread: the next attempt after the back-off.
    void scheduleRetry()
    {
        if (retryArmed)
            return;
        // From 0 the gaps run 500, 1000, 2000, 4000 and 8000 ms; the next doubling gives 16000,
        // which the limit holds at 8000.
        retryMs = retryMs == 0 ? kFirstRetryMs : std::min(2 * retryMs, kLongestRetryMs);
        timeval when{};
        // The timer takes an absolute wall-clock time, not a delay, so the gap is added to the
        // present.
        pa_gettimeofday(&when);
        pa_timeval_add(&when, pa_usec_t(retryMs) * PA_USEC_PER_MSEC);
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        if (retry)
            api->time_restart(retry, &when);
        else
            retry = api->time_new(api, &when, &Connection::onRetry, this);
        retryArmed = true;
    }

    // Makes one attempt on the loop's thread. It must not wait here, since the loop could not
    // deliver the answer; onState carries on when the new context becomes ready or fails.
    static void onRetry(pa_mainloop_api *api, pa_time_event *, const timeval *, void *self)
    {
        auto *c = static_cast<Connection *>(self);
        // Disarmed before anything can fail, otherwise scheduleRetry would return early and the
        // attempts would end.
        c->retryArmed = false;
        if (!c->watcher)
            return;
        // A failed context cannot be connected again, so each attempt needs a new one.
        c->dropContext();
        c->context = pa_context_new(api, "Ondeva Player");
        if (!c->context) {
            c->scheduleRetry();
            return;
        }
        pa_context_set_state_callback(c->context, &Connection::onState, c);
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            c->scheduleRetry();  // unless the failed state already did
    }

    // Wakes whoever waits on the loop; while watching, follows the context.
    static void onState(pa_context *context, void *self)
    {
        auto *c = static_cast<Connection *>(self);
        pa_threaded_mainloop_signal(c->loop, 0);
        // During open there is no watcher yet, and the signal alone lets the waiting thread look
        // at the state. Reports from a context that is not the current one are ignored.
        if (!c->watcher || context != c->context)
            return;
        const pa_context_state_t s = pa_context_get_state(context);
        if (s == PA_CONTEXT_READY)
            c->watcher->onConnected(c);
        else if (!PA_CONTEXT_IS_GOOD(s))
            c->watcher->onConnectionLost(c);
    }

    // Never returns 0: a missing context gives PA_ERR_INTERNAL and an unset error PA_ERR_UNKNOWN,
    // because callers use 0 for success.
    uint32_t lastError() const
    {
        const int e = context ? pa_context_errno(context) : PA_ERR_INTERNAL;
        return uint32_t(e ? e : PA_ERR_UNKNOWN);
    }

    bool ready() const
    {
        return context && pa_context_get_state(context) == PA_CONTEXT_READY;
    }

    // Connects to the running server; never starts one. Null on failure.
    static std::unique_ptr<Connection> open(uint32_t *error)
    {
        auto c = std::make_unique<Connection>();
        c->loop = pa_threaded_mainloop_new();
        if (!c->loop) {
            *error = PA_ERR_INTERNAL;
            return nullptr;
        }
        c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Ondeva Player");
        if (!c->context) {
            *error = PA_ERR_INTERNAL;
            return nullptr;
        }
        pa_context_set_state_callback(c->context, &Connection::onState, c.get());
        // The loop's thread does not run yet, so the context can be used without the lock up to
        // here.
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            *error = c->lastError();
            return nullptr;
        }
        // Taken before the thread starts, so that no state change slips in between reading the
        // state and waiting for the signal.
        pa_threaded_mainloop_lock(c->loop);
        if (pa_threaded_mainloop_start(c->loop) < 0) {
            pa_threaded_mainloop_unlock(c->loop);
            *error = PA_ERR_INTERNAL;
            return nullptr;
        }
        for (;;) {
            const pa_context_state_t s = pa_context_get_state(c->context);
            if (s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s))
                break;
            // Gives up the lock while asleep and holds it again on return; the state is read anew
            // because a wake-up does not say what changed.
            pa_threaded_mainloop_wait(c->loop);
        }
        const bool ok = c->ready();
        if (!ok)
            *error = c->lastError();
        pa_threaded_mainloop_unlock(c->loop);
        return ok ? std::move(c) : nullptr;
    }

    // Waits (lock held) until the operation has finished or the connection died.
    void wait(pa_operation *op) const
    {
        if (!op)
            return;
        // If the context dies, libpulse cancels its pending operations and onState signals the
        // loop, so this ends without an answer. Results must therefore start out as "not found".
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    // The default sink's description; call with the lock held.
    bool query(DeviceInfo &info, uint32_t *error)
    {
        // Lives on the caller's stack and is filled by callbacks on the loop's thread; this holds
        // because wait does not return while the operation can still run them.
        struct Result {
            pa_threaded_mainloop *loop;
            QString name;
            bool found = false;
            QString description, bus, formFactor, profile;
        } r{loop};
        // Two questions are needed: the server info gives only the default sink's name, and its
        // properties come from a second request by that name.
        wait(pa_context_get_server_info(context, [](pa_context *, const pa_server_info *i, void *p) {
            auto *res = static_cast<Result *>(p);
            if (i && i->default_sink_name)
                res->name = QString::fromUtf8(i->default_sink_name);
            pa_threaded_mainloop_signal(res->loop, 0);
        }, &r));
        if (r.name.isEmpty()) {
            *error = ready() ? uint32_t(PA_ERR_NOENTITY) : lastError();
            return false;
        }
        const QByteArray name = r.name.toUtf8();
        wait(pa_context_get_sink_info_by_name(context, name.constData(),
                                              [](pa_context *, const pa_sink_info *i, int eol, void *p) {
            auto *res = static_cast<Result *>(p);
            // A lookup by name calls back once with the sink and again with eol set to mark the
            // end; a failure comes with a negative eol. Only the first kind carries data.
            if (eol == 0 && i) {
                res->found = true;
                res->description = QString::fromUtf8(i->description ? i->description : "");
                // A missing property becomes an empty string, which for the form factor makes
                // formFactorFrom turn to the profile name.
                const auto prop = [i](const char *key) {
                    const char *v = pa_proplist_gets(i->proplist, key);
                    return v ? QString::fromUtf8(v) : QString();
                };
                res->bus = prop(PA_PROP_DEVICE_BUS);
                res->formFactor = prop(PA_PROP_DEVICE_FORM_FACTOR);
                res->profile = prop(PA_PROP_DEVICE_PROFILE_NAME);
            }
            pa_threaded_mainloop_signal(res->loop, 0);
        }, &r));
        if (!r.found) {
            // The default sink went away between the two questions.
            *error = ready() ? uint32_t(PA_ERR_NOENTITY) : lastError();
            return false;
        }
        info.id = r.name;
        info.friendlyName = r.description;
        info.enumeratorName = enumeratorFromBus(r.bus);
        info.formFactor = formFactorFrom(r.formFactor, r.profile);
        info.kind = classify(info.enumeratorName, info.friendlyName, info.formFactor);
        return true;
    }
};

AudioDeviceWatcher::AudioDeviceWatcher() = default;

AudioDeviceWatcher::~AudioDeviceWatcher()
{
    stop();
    m_callback = nullptr;
}

bool AudioDeviceWatcher::start(Callback callback)
{
    // The new callback is not stored in this case, and the answer is false while the connection is
    // being made again.
    if (m_running.load())
        return isRunning();
    m_callback = std::move(callback);
    uint32_t error = 0;
    std::unique_ptr<Connection> conn = Connection::open(&error);
    if (!conn) {
        qDebug().noquote() << QStringLiteral("[Device] AudioDeviceWatcher: connect failed err=0x%1 (%2)")
                                  .arg(error, 8, 16, QLatin1Char('0'))
                                  .arg(QString::fromUtf8(pa_strerror(int(error))));
        return false;
    }
    pa_threaded_mainloop_lock(conn->loop);
    DeviceInfo current;
    uint32_t ignored = 0;
    // The baseline for later comparisons. If the query fails it is empty, so the first default
    // sink then named by the server counts as a change.
    m_lastDefault = conn->query(current, &ignored) ? current.id : QString();
    struct Done { pa_threaded_mainloop *loop; bool ok = false; } done{conn->loop};
    subscribe(conn.get(), [](pa_context *, int success, void *p) {
        auto *d = static_cast<Done *>(p);
        d->ok = success != 0;
        pa_threaded_mainloop_signal(d->loop, 0);
    }, &done, true);
    // Stays false when the request could not be sent or the connection died while waiting, as well
    // as on a refusal.
    if (!done.ok) {
        // Read before unlocking, as the context belongs to the loop's thread. The unlock must come
        // before the return, which destroys the connection and joins that thread.
        error = conn->lastError();
        pa_threaded_mainloop_unlock(conn->loop);
        qDebug().noquote() << QStringLiteral("[Device] AudioDeviceWatcher: subscribe failed err=0x%1")
                                  .arg(error, 8, 16, QLatin1Char('0'));
        return false;
    }
    m_running.store(true);
    m_connected.store(true);
    // From here a lost connection is made again by the loop itself.
    conn->watcher = this;
    pa_threaded_mainloop_unlock(conn->loop);
    // The loop's callbacks hold the Connection's own address, which does not change when the
    // pointer moves.
    m_conn = std::move(conn);
    qDebug().noquote() << QStringLiteral("[Device] AudioDeviceWatcher: started");
    return true;
}

void AudioDeviceWatcher::subscribe(Connection *conn, void (*done)(pa_context *, int, void *), void *userdata, bool wait)
{
    pa_context_set_subscribe_callback(conn->context, [](pa_context *c, pa_subscription_event_type_t t,
                                                        uint32_t index, void *self) {
        onSubscription(c, int(t), index, self);
    }, this);
    pa_operation *op = pa_context_subscribe(conn->context, PA_SUBSCRIPTION_MASK_SERVER, done, userdata);
    // On the loop's thread `wait` must be false. Without it only our reference is released; the
    // request goes on and `done` still gets its answer.
    if (wait)
        conn->wait(op);
    else if (op)
        pa_operation_unref(op);
}

// A ready context is not enough: m_connected is set only after the subscription succeeds, so
// isRunning cannot promise changes that would go unseen.
void AudioDeviceWatcher::onConnected(Connection *conn)
{
    subscribe(conn, [](pa_context *context, int success, void *p) {
        auto *c = static_cast<Connection *>(p);
        if (!c->watcher || context != c->context)
            return;
        if (!success) {
            pa_context_disconnect(context);  // the failed state brings the next attempt
            return;
        }
        c->retryMs = 0;
        c->watcher->m_connected.store(true);
        qDebug().noquote() << QStringLiteral("[Device] AudioDeviceWatcher: reconnected");
        // The default may have changed while nobody watched.
        if (pa_operation *op = pa_context_get_server_info(context, onServerInfo, c->watcher))
            pa_operation_unref(op);
    }, conn, false);
}

void AudioDeviceWatcher::onConnectionLost(Connection *conn)
{
    // Failed retries end up here too; the exchange logs the loss once per outage.
    if (m_connected.exchange(false))
        qDebug().noquote() << QStringLiteral("[Device] AudioDeviceWatcher: connection lost, reconnecting");
    conn->scheduleRetry();
}

void AudioDeviceWatcher::stop()
{
    // Set first, so that a server answer handled while the thread is being joined no longer runs
    // the callback. m_connected is cleared last, since the loop may still set it until the join.
    m_running.store(false);
    m_conn.reset();  // joins the main loop thread: no callback after this
    m_connected.store(false);
}

bool AudioDeviceWatcher::queryDefaultDevice(DeviceInfo &info, uint32_t *error)
{
    info = DeviceInfo();
    uint32_t err = 0;
    bool ok = false;
    // While a started watcher is reconnecting this is false, and the query takes the path of one
    // without a watcher, back-off included.
    if (m_conn && isRunning()) {
        pa_threaded_mainloop_lock(m_conn->loop);
        if (m_conn->ready())
            ok = m_conn->query(info, &err);
        else
            err = m_conn->lastError();
        pa_threaded_mainloop_unlock(m_conn->loop);
    } else if (std::chrono::steady_clock::now() < m_retryAt) {
        err = m_connectError;
    } else if (std::unique_ptr<Connection> conn = Connection::open(&err)) {
        // A successful connect ends the back-off even if the query then finds no default sink.
        m_connectFailures = 0;
        pa_threaded_mainloop_lock(conn->loop);
        ok = conn->query(info, &err);
        pa_threaded_mainloop_unlock(conn->loop);
    } else {
        m_connectError = err ? err : uint32_t(PA_ERR_UNKNOWN);
        // The count stops at 4, which bounds the shift below: 1 << 0 to 1 << 3 gives 1, 2, 4 and 8
        // seconds.
        m_connectFailures = std::min(m_connectFailures + 1, 4);
        m_retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(1 << (m_connectFailures - 1));
    }
    if (!ok)
        info = DeviceInfo();
    if (error)
        *error = ok ? 0 : (err ? err : uint32_t(PA_ERR_UNKNOWN));
    return ok;
}

// The event says only that some server setting changed, not which or to what, so the server is
// asked and onServerInfo decides.
void AudioDeviceWatcher::onSubscription(pa_context *context, int eventType, uint32_t, void *self)
{
    const int facility = eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER)
        return;
    if (pa_operation *op = pa_context_get_server_info(context, onServerInfo, self))
        pa_operation_unref(op);
}

// Runs on the loop's thread, and so does the watcher's callback: calling stop from it would make
// the thread join itself. A server that no longer names a default sink is reported as an empty
// name.
void AudioDeviceWatcher::onServerInfo(pa_context *, const pa_server_info *info, void *self)
{
    auto *w = static_cast<AudioDeviceWatcher *>(self);
    if (!info)
        return;
    const QString name = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
    // Server events also come for the default source and other settings.
    if (name == w->m_lastDefault)
        return;
    w->m_lastDefault = name;
    if (w->m_running.load() && w->m_callback)
        w->m_callback(name);
}

QString AudioDeviceWatcher::enumeratorFromBus(const QString &bus)
{
    const QString b = bus.trimmed().toLower();
    if (b == QLatin1String("usb"))
        return QStringLiteral("USB");
    if (b == QLatin1String("bluetooth"))
        return QStringLiteral("BTHENUM");
    return b.toUpper();
}

int32_t AudioDeviceWatcher::formFactorFrom(const QString &formFactor, const QString &profileName)
{
    const QString f = formFactor.trimmed().toLower();
    if (f == QLatin1String("speaker") || f == QLatin1String("internal"))
        return 1;
    if (f == QLatin1String("hifi"))
        return 2;
    if (f == QLatin1String("headphone"))
        return 3;
    if (f == QLatin1String("microphone") || f == QLatin1String("webcam"))
        return 4;
    if (f == QLatin1String("headset") || f == QLatin1String("hands-free"))
        return 5;
    if (f == QLatin1String("handset"))
        return 6;
    if (f == QLatin1String("tv"))
        return 9;
    // The profile counts only when no form factor is given: empty with "hdmi-stereo" gives 9 and
    // with "analog-stereo" 10, while an unlisted "car" gives 10 whatever the profile.
    if (f.isEmpty()) {
        // ALSA cards rarely name a form factor; their digital outputs show in
        // the profile name.
        const QString p = profileName.toLower();
        if (p.startsWith(QLatin1String("hdmi")))
            return 9;
        if (p.startsWith(QLatin1String("iec958")))
            return 8;
    }
    return 10;
}
