#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (a session logout, Ctrl+C) into a Qt signal on the
// GUI thread, so the quit procedure runs and the settings are saved. The
// handler only writes a byte to a socket pair; everything else happens in the
// event loop. One instance per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

signals:
    void quitRequested(int signalNumber);

private:
    static void handler(int sig);
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
