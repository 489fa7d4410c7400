#include "app/TrayManager.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

TrayManager::TrayManager(QObject *parent) : QObject(parent)
{
    m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/Ondeva.ico")), this);
    m_icon->setToolTip(QStringLiteral("Ondeva Player"));

    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    auto *open = new QAction(QStringLiteral("Ondeva を開く"), m_menu);
    auto *folder = new QAction(QStringLiteral("フォルダを選択して再生"), m_menu);
    auto *quit = new QAction(QStringLiteral("終了"), m_menu);
    connect(open, &QAction::triggered, this, &TrayManager::showRequested);
    connect(folder, &QAction::triggered, this, &TrayManager::folderRequested);
    connect(quit, &QAction::triggered, this, &TrayManager::quitRequested);
    m_menu->addAction(open);
    m_menu->addAction(folder);
    m_menu->addSeparator();
    m_menu->addAction(quit);

    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayManager::onActivated);
    m_icon->setVisible(true);
}

TrayManager::~TrayManager()
{
    m_icon->setContextMenu(nullptr);
    delete m_menu;
}

bool TrayManager::isTrayAvailable() const
{
    return m_available ? m_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayManager::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // StatusNotifier hosts (KDE, GNOME's AppIndicator extension) report every
    // click as Trigger and never DoubleClick: a plain click must restore the
    // window there. On XEmbed trays a double click also arrives as Trigger
    // first; showing twice is harmless.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        emit showRequested();
}
