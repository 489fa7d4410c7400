#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;

// The tray icon that keeps the program reachable while its window is hidden.
// Owns the icon and its context menu and turns the user's actions into three
// signals; the main window (its parent) decides what they do. GUI thread only.
// Where the desktop has no tray, the icon is simply not shown and
// isTrayAvailable() tells the window not to hide itself.
class TrayManager : public QObject {
    Q_OBJECT
public:
    explicit TrayManager(QObject *parent = nullptr);
    ~TrayManager() override;
    TrayManager(const TrayManager &) = delete;
    TrayManager &operator=(const TrayManager &) = delete;

    QSystemTrayIcon *trayIcon() const { return m_icon; }

    // Whether a tray (an XEmbed tray or a StatusNotifier host) shows the icon
    // now, so that a hidden window can be brought back. Asked at each use:
    // a host can appear or go away while the program runs.
    bool isTrayAvailable() const;
    // Replaces the question above (tests; the default asks Qt).
    void setAvailabilityCheck(std::function<bool()> check) { m_available = std::move(check); }
    QMenu *menu() const { return m_menu; }

signals:
    void showRequested();
    void folderRequested();
    void quitRequested();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;  // no parent: deleted by the destructor
    std::function<bool()> m_available;
};
