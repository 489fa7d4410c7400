#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

// The tray icon that keeps the program reachable while its window is hidden.
// Owns the icon and its context menu and turns the user's actions into three
// signals; the main window (its parent) decides what they do. GUI thread only.
// Where the desktop has no tray, the icon is simply not shown.
class TrayManager : public QObject {
    Q_OBJECT
public:
    explicit TrayManager(QObject *parent = nullptr);
    ~TrayManager() override;
    TrayManager(const TrayManager &) = delete;
    TrayManager &operator=(const TrayManager &) = delete;

    QSystemTrayIcon *trayIcon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }

signals:
    void showRequested();
    void folderRequested();
    void quitRequested();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;  // no parent: deleted by the destructor
};
