#include "app/MainWindow.h"

#include "player/Player.h"
#include "settings/SettingsSaver.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QIcon>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Ondeva Player  v9.0.0"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/Ondeva.ico")));
    setMinimumSize(900, 700);

    m_player = new Player(this);

    m_settingsSaver = new SettingsSaver(SettingsFile::defaultPath(),
                                        [this] { return settingsSnapshot(); }, this);
    loadSettings();

    const QString last = Player::lastFolder();
    if (!last.isEmpty() && QDir(last).exists())
        loadFolder(last);
}

MainWindow::~MainWindow() = default;

void MainWindow::loadSettings()
{
    m_saved = SettingsFile::read(SettingsFile::defaultPath());
}

void MainWindow::loadFolder(const QString &folder)
{
    m_player->setFolder(folder);
}

SettingsValues MainWindow::settingsSnapshot() const
{
    return m_saved;
}

void MainWindow::scheduleSettingsSave()
{
    m_settingsSaver->schedule();
}

void MainWindow::saveSettingsNow()
{
    m_settingsSaver->waitForBackgroundSave();
    m_settingsSaver->saveNow();
}

void MainWindow::quitProcedure()
{
    saveSettingsNow();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveSettingsNow();
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::bringToFront()
{
    qDebug().noquote() << "[App] brought to front by a second start";
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!isVisible())
        showMaximized();
    raise();
    activateWindow();
}
