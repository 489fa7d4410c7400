/*
 * Builds the player window and routes control between its widgets, the Player, CD mode and the
 * helper objects. A transport button goes to CdMode while a disc is active and to the Player
 * otherwise; the Player's signals then update titles, list row and meter. loadFolder() only starts
 * reading a folder, and showFolder() fills the window when the listing arrives. A 100 ms timer
 * refreshes position and format line. m_playlistNames and m_playlistIndices hold the whole track
 * list, while the list widget may show a filtered part of it.
 */
#include "app/MainWindow.h"

#include "app/CdModeView.h"
#include "cd/CdDiscovery.h"
#include "cd/CdMode.h"

#include "app/ArtworkDisplay.h"
#include "app/BitPerfectControl.h"
#include "app/DeviceStopMessage.h"
#include "library/ElidedLabel.h"
#include "app/MinimumWidthKeeper.h"
#include "app/MprisService.h"
#include "app/OndevaStyle.h"
#include "app/PlayOrderMenus.h"
#include "app/PositionDisplay.h"
#include "app/RemoteControl.h"
#include "app/SeekSlider.h"
#include "app/SoundModeControl.h"
#include "app/SoundSwitchControl.h"
#include "app/TrayManager.h"
#include "app/WindowTimerGate.h"
#include "library/AlbumArt.h"
#include "library/AlbumBrowserPage.h"
#include "library/FavoriteAddDialog.h"
#include "library/Favorites.h"
#include "library/FavoritesDialog.h"
#include "library/FolderLoader.h"
#include "library/PathKindProbe.h"
#include "library/NowPlayingText.h"
#include "library/PlainText.h"
#include "library/PlainTextItemDelegate.h"
#include "library/TrackTags.h"
#include "meter/ArtistInfo.h"
#include "meter/LevelMeter.h"
#include "meter/PulseLevelCapture.h"
#include "meter/VUMeter.h"
#include "player/Player.h"
#include "settings/SettingsSaver.h"
#include "system/PowerTweaks.h"
#include "system/ProcessToolRunner.h"
#include "system/SettingsDialog.h"
#include "system/SleepResumeWatcher.h"
#include "system/SleepTimer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kTitle = QStringLiteral("Ondeva Player  v9.0.0");

// A function-local static, so the options can be stored before any window exists.
QList<QPair<QByteArray, QByteArray>> &playerOptions()
{
    static QList<QPair<QByteArray, QByteArray>> options;
    return options;
}

QPushButton *toolButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("toolBtn"));
    return b;
}

} // namespace

// The images live in a resource object inside a static library: referencing
// its initialiser makes sure the linker keeps it. (Outside any namespace, as
// the initialiser's declaration requires.)
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

// Takes effect only when called before the window is constructed, because the constructor reads
// the options once, on creating its Player.
void MainWindow::setPlayerOptions(const QList<QPair<QByteArray, QByteArray>> &options)
{
    playerOptions() = options;
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    // Has to come before the first ":/" path is used: the window icon below and the button images
    // of the player page are read from these resources.
    initResources();
    setWindowTitle(kTitle);
    setWindowIcon(QIcon(QStringLiteral(":/icons/Ondeva.ico")));
    setMinimumSize(900, 700);

    m_player = new Player(this);
    // Passed on ahead of init(), so that the options are in place when the Player starts up.
    if (!playerOptions().isEmpty())
        m_player->setExtraMpvOptions(playerOptions());
    m_player->init();
    m_folderLoader = new FolderLoader(this);
    connect(m_folderLoader, &FolderLoader::loaded, this, [this](const FolderListing &listing) {
        // The follow-up is moved out first because showFolder() clears m_afterFolder. It runs
        // last, when playlist and titles are in place, and if it loads another folder with a
        // follow-up of its own, that new one is kept.
        auto then = std::exchange(m_afterFolder, {});
        showFolder(listing);
        if (then)
            then();
    });
    // Created before setupUI(), since buildPlayerPage() connects the VU meter to it and takes its
    // levels from it.
    m_levelMeter = new LevelMeter(std::make_unique<PulseLevelCapture>(), this);
    m_levelMeter->followPlayer(m_player);
    m_levelMeter->start();

    // The widgets come before the steps that use them: connectPlayer() connects to m_trackSub, and
    // loadSettings() needs the status line, the sound modes, BitPerfect, the favourites and the
    // power control.
    setupUI();
    installStyle();
    createTray();
    connectPlayer();
    m_cdView = new CdModeView(this);
    m_cd = new CdMode(m_cdView, nullptr, this);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(100);
    connect(m_refreshTimer, &QTimer::timeout, this, &MainWindow::refreshDisplay);
    m_refreshTimer->start();
    new WindowTimerGate(this, {m_refreshTimer});

    m_settingsSaver = new SettingsSaver(SettingsFile::defaultPath(),
                                        [this] { return settingsSnapshot(); }, this);
    loadSettings();

    // Looked at off the GUI thread (a dead network mount must not keep the window away).
    const QString last = Player::lastFolder();
    (new PathKindProbe(this))->ask(last, [this, last](PathKindProbe::Kind kind) {
        // The answer may come late. If a folder has been loaded or a disc started by then, the
        // last folder must not replace it; any answer other than Folder is passed over.
        if (kind == PathKindProbe::Kind::Folder && m_currentFolder.isEmpty() && !isCdMode())
            loadFolder(last);
    });

    m_cd->startDeviceMonitor();
    MprisService::attach(this, RemoteControl::attach(this));
    // Covers extracted by earlier runs; what this run writes is newer.
    static_cast<void>(QtConcurrent::run(&AlbumArt::pruneExtractedCovers, QDateTime::currentDateTime()));
}

MainWindow::~MainWindow()
{
    delete m_cd; // before the view it shows itself through
    // From here on isCdMode() answers false instead of reading a deleted object.
    m_cd = nullptr;
    // The view was given no parent that would delete it, so the window does.
    delete m_cdView;
    // The BitPerfect tasks use the Player: let them finish before it goes.
    if (m_bitPerfect)
        m_bitPerfect->waitForTasks();
    // The level meter reads mpv's clock through the Player.
    m_levelMeter->stop();
}

// ---------------------------------------------------------------- widgets --

QPushButton *MainWindow::makeControlButton(const QString &imagePath, int side)
{
    auto *b = new QPushButton;
    b->setObjectName(QStringLiteral("ctrlBtn"));
    b->setFixedSize(side, side);
    b->setFlat(true);
    const QPixmap image(imagePath);
    // An image that cannot be loaded leaves the button blank, but at its full size and still
    // clickable.
    if (!image.isNull()) {
        b->setIcon(QIcon(image));
        b->setIconSize(QSize(side, side));
    }
    return b;
}

// The order follows what each part needs. The toolbar creates the button BitPerfectControl takes,
// the player page hands that control to the sound modes, and the power and sound-switch helpers
// further down use the status line and the sound modes the page has created.
void MainWindow::setupUI()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildToolbar());
    m_bitPerfect = new BitPerfectControl(this, m_bitPerfectBtn, m_player);
    connect(m_bitPerfect, &BitPerfectControl::choiceChanged, this,
            &MainWindow::scheduleSettingsSave);

    m_pageStack = new QStackedWidget(central);
    m_pageStack->setObjectName(QStringLiteral("pageStack"));
    // The order of the two addWidget() calls fixes the page numbers used with setCurrentIndex()
    // throughout this class: 0 is the player, 1 the album browser.
    m_pageStack->addWidget(buildPlayerPage());
    m_albumBrowser = new AlbumBrowserPage;
    m_pageStack->addWidget(m_albumBrowser);
    connect(m_albumBrowser, &AlbumBrowserPage::closeRequested, this,
            [this] { m_pageStack->setCurrentIndex(0); });
    connect(m_albumBrowser, &AlbumBrowserPage::albumActivated, this, &MainWindow::onAlbumActivated);
    m_pageStack->setCurrentIndex(0);
    layout->addWidget(m_pageStack);
    setCentralWidget(central);

    // One runner shared by the power tweaks and the sleep timer; shared ownership keeps it alive
    // as long as one of them holds it.
    auto tools = std::make_shared<ProcessToolRunner>();
    m_power = new PowerTweaks(tools, this);
    connect(m_power, &PowerTweaks::planChanged, this, &MainWindow::scheduleSettingsSave);
    connect(m_power, &PowerTweaks::statusMessage, m_statusBar, &QLabel::setText);
    connect(new SleepResumeWatcher(this), &SleepResumeWatcher::resumed, m_power,
            &PowerTweaks::onResumed);
    m_sleepTimer = new SleepTimer(m_timerBtn, tools, this);
    // The sleep timer takes the same path as the Stop button, so it stops a disc as well as files
    // and also resets the position and the selected row.
    connect(m_sleepTimer, &SleepTimer::stopPlaybackRequested, this, &MainWindow::onStopClicked);
    m_soundSwitches = new SoundSwitchControl(m_player, m_bitPerfect, m_modes,
                                             [this] { scheduleSettingsSave(); }, this);

    m_artistInfo = new ArtistInfo(
        ArtistInfoLookup(ArtistInfoLookup::Origins::fromSettings(SettingsFile::defaultPath())), this);
    m_artistInfo->setBeforeLookup([this] { exitCdMode(); });
    connect(m_artistBtn, &QPushButton::clicked, this, &MainWindow::showArtistInfo);
    m_favorites = new Favorites(this);
    connect(m_favorites, &Favorites::changed, this, &MainWindow::scheduleSettingsSave);
    // Two callbacks let the menus change what the window shows. The first loads a folder and runs
    // `then` once it is shown; the second only refills the list from the given entries and leaves
    // the Player and the titles alone.
    new PlayOrderMenus(m_shuffleBtn, m_repeatBtn, m_player, m_favorites,
                       {[this](const QString &folder, std::function<void()> then) { loadFolder(folder, std::move(then)); },
                        [this](const QList<PlaylistEntry> &entries) { showPlaylist(entries); }},
                       this);
}

QWidget *MainWindow::buildToolbar()
{
    auto *toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setFixedHeight(52);
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    m_albumsBtn = toolButton(QStringLiteral("アルバムを表示"), toolbar);
    connect(m_albumsBtn, &QPushButton::clicked, this, &MainWindow::onBrowseAlbums);
    m_folderBtn = toolButton(QStringLiteral("フォルダを選択して再生"), toolbar);
    connect(m_folderBtn, &QPushButton::clicked, this, &MainWindow::onSelectFolder);
    m_shuffleBtn = toolButton(QStringLiteral("⇌ Shuffle"), toolbar);
    m_shuffleBtn->setCheckable(true);
    m_repeatBtn = toolButton(QStringLiteral("↩ Repeat"), toolbar);
    m_repeatBtn->setCheckable(true);
    m_timerBtn = toolButton(QStringLiteral("Timer"), toolbar);
    m_artistBtn = toolButton(QStringLiteral("アーティスト情報"), toolbar);
    // Enabled only while a track with an artist name is shown, since the name is what
    // showArtistInfo() looks up.
    m_artistBtn->setEnabled(false);
    m_bitPerfectBtn = toolButton(QStringLiteral("BitPerfect ▼"), toolbar);
    m_bitPerfectBtn->setToolTip(QStringLiteral("ビットパーフェクト出力（排他モード）"));

    // Added from left to right in this order; the stretch after them pushes the format line,
    // Settings, tray and EXIT to the right edge.
    for (QPushButton *b : {m_albumsBtn, m_folderBtn, m_shuffleBtn, m_repeatBtn, m_timerBtn,
                           m_artistBtn, m_bitPerfectBtn})
        row->addWidget(b);
    row->addStretch();

    // The format line gives way (elided, full text as tool tip) before any
    // button does; the buttons set the window's minimum width.
    m_infoLabel = new ElidedLabel(QStringLiteral("---"), toolbar);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_infoLabel);

    auto *settings = toolButton(QStringLiteral("Settings"), toolbar);
    settings->setFixedWidth(70);
    connect(settings, &QPushButton::clicked, this, &MainWindow::showSettings);
    row->addWidget(settings);
    auto *tray = toolButton(QStringLiteral("▼ トレイ"), toolbar);
    tray->setFixedWidth(72);
    connect(tray, &QPushButton::clicked, this, &MainWindow::hideToTray);
    row->addWidget(tray);
    auto *exit = new QPushButton(QStringLiteral("EXIT"), toolbar);
    exit->setObjectName(QStringLiteral("exitBtn"));
    exit->setFixedWidth(52);
    connect(exit, &QPushButton::clicked, this, &MainWindow::quitProcedure);
    row->addWidget(exit);
    new MinimumWidthKeeper(this, toolbar, 900);
    return toolbar;
}

QWidget *MainWindow::buildPlayerPage()
{
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(20, 14, 20, 10);
    col->setSpacing(10);

    // Display area: VU meter or artwork.
    m_vuMeter = new VUMeter;
    m_vuMeter->setPlayer(m_player);
    // The VU meter fetches its levels through this function, so nothing has to push them to it.
    m_vuMeter->setLevelSource([meter = m_levelMeter] { return meter->levels(); });
    // Levels are measured only while the needles are seen.
    connect(m_vuMeter, &VUMeter::tickingChanged, m_levelMeter, &LevelMeter::setWanted);
    // The signal tells of later changes only, so the present state is passed on once by hand.
    m_levelMeter->setWanted(m_vuMeter->isTicking());
    m_artwork = new ArtworkDisplay(m_vuMeter, m_player, page);
    col->addWidget(m_artwork->widget());

    m_trackTitle = new ElidedLabel(QStringLiteral("--- Please load a folder ---"), page, 2);
    m_trackTitle->setObjectName(QStringLiteral("trackTitle"));
    m_trackTitle->setAlignment(Qt::AlignCenter);
    m_trackTitle->setWordWrap(true);
    col->addWidget(m_trackTitle);

    m_trackSub = new ElidedLabel(page);
    m_trackSub->setObjectName(QStringLiteral("trackSub"));
    m_trackSub->setAlignment(Qt::AlignCenter);
    col->addWidget(m_trackSub);

    m_modes = new SoundModeControl(m_player, m_bitPerfect, page,
                                   {[this] { exitCdMode(); }, [this] { refreshFormatLine(); }},
                                   this);
    m_modes->addTo(col);

    auto *transport = new QHBoxLayout;
    transport->setSpacing(16);
    transport->addStretch();
    // One row per transport button, from left to right: the value of its "control" property, its
    // image, its side in pixels and the slot a click runs. The start button is 80 pixels wide, the
    // others 60.
    const struct {
        const char *name;
        const char *image;
        int side;
        void (MainWindow::*slot)();
    } controls[] = {
        {"back", ":/buttons/back.png", 60, &MainWindow::onBackClicked},
        {"pause", ":/buttons/pause.png", 60, &MainWindow::onPauseClicked},
        {"start", ":/buttons/start.png", 80, &MainWindow::onStartClicked},
        {"stop", ":/buttons/stop.png", 60, &MainWindow::onStopClicked},
        {"skip", ":/buttons/skip.png", 60, &MainWindow::onSkipClicked},
    };
    for (const auto &c : controls) {
        QPushButton *b = makeControlButton(QString::fromLatin1(c.image), c.side);
        // makeControlButton() sets no parent; the page takes the button over here and deletes it
        // along with itself.
        b->setParent(page);
        b->setProperty("control", QString::fromLatin1(c.name));
        connect(b, &QPushButton::clicked, this, c.slot);
        transport->addWidget(b);
    }
    transport->addStretch();
    col->addLayout(transport);

    auto *volumeRow = new QHBoxLayout;
    auto *speaker = new QLabel(QStringLiteral("🔊"), page);
    speaker->setObjectName(QStringLiteral("volumeIcon"));
    speaker->setFixedWidth(22);
    m_volumeSlider = new QSlider(Qt::Horizontal, page);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeSlider->setRange(0, 100);
    // Set before valueChanged is connected below, so building the page sends no volume to the
    // Player.
    m_volumeSlider->setValue(100);
    m_volumeLabel = new QLabel(QStringLiteral("100"), page);
    m_volumeLabel->setObjectName(QStringLiteral("volumeLabel"));
    m_volumeLabel->setFixedWidth(28);
    m_volumeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(m_volumeSlider, &QSlider::valueChanged, this, &MainWindow::onVolumeChanged);
    volumeRow->addWidget(speaker);
    volumeRow->addWidget(m_volumeSlider);
    volumeRow->addWidget(m_volumeLabel);
    col->addLayout(volumeRow);

    auto *seekRow = new QHBoxLayout;
    seekRow->setSpacing(6);
    m_seekSlider = new SeekSlider(Qt::Horizontal, page);
    m_seekSlider->setObjectName(QStringLiteral("seekSlider"));
    // The slider counts thousandths of the track, whatever its length; onSeekReleased() turns the
    // value into seconds.
    m_seekSlider->setRange(0, 1000);
    m_seekSlider->setValue(0);
    connect(m_seekSlider, &QSlider::sliderPressed, this, &MainWindow::onSeekPressed);
    connect(m_seekSlider, &QSlider::sliderReleased, this, &MainWindow::onSeekReleased);
    m_timeLabel = new QLabel(QStringLiteral("0:00 / 0:00"), page);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setFixedWidth(90);
    m_timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_positionDisplay = new PositionDisplay(m_seekSlider, m_timeLabel, this);
    seekRow->addWidget(m_seekSlider);
    seekRow->addWidget(m_timeLabel);
    col->addLayout(seekRow);

    auto *searchRow = new QHBoxLayout;
    m_searchBox = new QLineEdit(page);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->setPlaceholderText(QStringLiteral("検索..."));
    connect(m_searchBox, &QLineEdit::textChanged, this, &MainWindow::onSearchChanged);
    auto *fav = new QPushButton(QStringLiteral("★"), page);
    fav->setObjectName(QStringLiteral("favBtn"));
    fav->setFixedSize(32, 32);
    auto *favList = new QPushButton(QStringLiteral("★ リスト"), page);
    favList->setObjectName(QStringLiteral("favBtn"));
    favList->setFixedHeight(32);
    connect(fav, &QPushButton::clicked, this, &MainWindow::onFavoriteClicked);
    connect(favList, &QPushButton::clicked, this, &MainWindow::onShowFavorites);
    searchRow->addWidget(m_searchBox);
    searchRow->addWidget(fav);
    searchRow->addWidget(favList);
    col->addLayout(searchRow);

    m_playlist = new QListWidget(page);
    m_playlist->setObjectName(QStringLiteral("playlist"));
    // Flow and wrapping together place the entries side by side in lines, and Adjust lays them out
    // again when the width changes. Beyond the maximum height the list scrolls.
    m_playlist->setFlow(QListView::LeftToRight);
    m_playlist->setWrapping(true);
    m_playlist->setResizeMode(QListView::Adjust);
    m_playlist->setSpacing(2);
    m_playlist->setMaximumHeight(150);
    m_playlist->setItemDelegate(new PlainTextItemDelegate(m_playlist));
    connect(m_playlist, &QListWidget::itemDoubleClicked, this,
            &MainWindow::onPlaylistDoubleClicked);
    col->addWidget(m_playlist);

    m_statusBar = new ElidedLabel(QStringLiteral(" "), page);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setFixedHeight(22);
    col->addWidget(m_statusBar);
    return page;
}

void MainWindow::installStyle()
{
    // Style and sheet apply to the whole application, dialogs included. QApplication takes
    // ownership of the style, so no pointer is kept.
    QApplication::setStyle(new OndevaStyle);
    qApp->setStyleSheet(OndevaStyle::styleSheet());
}

void MainWindow::createTray()
{
    m_tray = new TrayManager(this);
    connect(m_tray, &TrayManager::showRequested, this, &MainWindow::showAndActivate);
    connect(m_tray, &TrayManager::folderRequested, this, &MainWindow::onSelectFolder);
    // Quitting from the tray runs the same procedure as the EXIT button, so playback is stopped
    // and the settings are saved either way.
    connect(m_tray, &TrayManager::quitRequested, this, &MainWindow::quitProcedure);
}

void MainWindow::connectPlayer()
{
    connect(m_player, &Player::trackChanged, this, &MainWindow::onTrackChanged);
    connect(m_player, &Player::playbackStarted, this, &MainWindow::onPlaybackStarted);
    connect(m_player, &Player::playbackStopped, this, &MainWindow::onPlaybackStopped);
    connect(m_player, &Player::playbackPaused, this, &MainWindow::onPlaybackPaused);
    // Why nothing plays (no audio output, a file that cannot be played).
    connect(m_player, &Player::errorOccurred, m_trackSub, &QLabel::setText);
    // exec() is static; the window serves only as the context that ends the connection when it is
    // destroyed.
    connect(m_player, &Player::deviceStopMessageRequested, this, &DeviceStopMessage::exec);
}

// --------------------------------------------------------------- settings --

void MainWindow::loadSettings()
{
    // Without a readable settings file every setting keeps its default,
    // BitPerfect included; an unreadable one is not saved over.
    bool unreadable = false;
    // Kept whole, because settingsSnapshot() starts from these values and replaces only those the
    // window manages.
    m_saved = m_settingsSaver->load(&unreadable);
    m_favorites->reset(m_saved.favorites, m_saved.activeList);
    if (unreadable)
        m_statusBar->setText(SettingsSaver::unreadableStatusText());
    // A start without a settings file and one with an unreadable file both end here. The
    // favourites have already been filled from the loaded values; nothing below is applied.
    if (unreadable || !QFileInfo(SettingsFile::defaultPath()).isFile())
        return;

    // Passed on only when the loaded values hold one; otherwise the Player keeps its own default.
    // The same goes for the chain switch below.
    if (m_saved.dspOff)
        m_player->setDspOff(*m_saved.dspOff);
    if (m_saved.chainOn)
        m_player->setChainEnabled(*m_saved.chainOn);

    // The sound-mode control gets the effect even when it is empty, while the Player is given a
    // mode only for a stored effect.
    m_modes->setEffect(m_saved.effect);
    if (!m_saved.effect.isEmpty())
        m_player->setSoundMode(QStringLiteral("dsd8"), false, false, m_saved.effect);

    m_bitPerfect->restore(m_saved.bitPerfectEnabled, m_saved.bitPerfectRate,
                          m_saved.bitPerfectBits);

    // Asks the Player rather than m_saved, so the controls match the state really in force, also
    // when the file held no value for it.
    if (m_player->dspOff())
        m_modes->showBypassControls();

    m_power->setChosenPlan(m_saved.powerPlan);
    m_power->scheduleReapply(m_power->chosenPlan());
}

SettingsValues MainWindow::settingsSnapshot() const
{
    // Starting from the loaded values writes settings that are not replaced below back as they
    // were read.
    SettingsValues v = m_saved;
    v.favorites = m_favorites->lists();
    v.activeList = m_favorites->activeIndex();
    // The window's effect: under the DSP bypass the Player runs without one,
    // but the listener's choice must survive the save.
    v.effect = m_modes->effect();
    v.dspOff = m_player->dspOff();
    v.chainOn = m_player->chainEnabled();
    v.bitPerfectEnabled = m_bitPerfect->savedEnabled();
    v.bitPerfectRate = m_bitPerfect->savedRate();
    v.bitPerfectBits = m_bitPerfect->savedBits();
    v.powerPlan = m_power->chosenPlan();
    return v;
}

void MainWindow::scheduleSettingsSave()
{
    m_settingsSaver->schedule();
}

void MainWindow::saveSettingsNow()
{
    // A background save may still be writing; waiting for it keeps its older values from landing
    // on top of the ones saved next.
    m_settingsSaver->waitForBackgroundSave();
    m_settingsSaver->saveNow();
}

// ------------------------------------------------------------ application --

void MainWindow::quitProcedure()
{
    // QCoreApplication::quit() closes the windows, so the close event follows
    // at once: the procedure must run only once (one save per quit).
    if (std::exchange(m_quitting, true))
        return;
    m_player->stop();
    m_cd->stopCd();
    // Saved before quit(), while the controls that settingsSnapshot() asks are all still there.
    saveSettingsNow();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window directly arrives here with the flag unset, so playback is stopped and the
    // settings are saved here. After quitProcedure() the flag is already set, and a second save is
    // skipped.
    if (!std::exchange(m_quitting, true)) {
        m_player->stop();
        saveSettingsNow();
    }
    // Closing the window ends the program; hideToTray() is the way to keep playing without it.
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::bringToFront(const QString &activationToken)
{
    qDebug().noquote() << "[App] brought to front by a second start";
    // Qt's Wayland shell takes XDG_ACTIVATION_TOKEN from the environment when
    // the window is shown or asks to be activated, and consumes it.
    if (!activationToken.isEmpty()) {
        qDebug().noquote() << "[App] activation token received with the request";
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    }
    showAndActivate();
    // Never left behind for a later activation or a child process.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

void MainWindow::showAndActivate()
{
    // Only the minimised flag is removed, so a window that was maximised before comes back
    // maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!isVisible())
        show();  // keeps the window's state (maximised as it was shown)
    raise();
    activateWindow();
}

void MainWindow::hideToTray()
{
    // Without a tray icon there would be nothing to click to bring a hidden window back, so it is
    // minimised instead.
    if (m_tray && m_tray->isTrayAvailable())
        hide();
    else
        showMinimized();
}

QString MainWindow::aboutTitle()
{
    return QStringLiteral("Ondeva Player v9.0.0");
}

QString MainWindow::aboutText()
{
    const QString build = QString::fromLatin1("20260926-0916");
    return QStringList{QStringLiteral("Ondeva Player v9.0.0"),
                       QStringLiteral("build %1").arg(build),
                       QString(),
                       QStringLiteral("High Fidelity PC Audio Player"),
                       QString(),
                       QStringLiteral("© The Ondeva Player developers. Free software, "
                                      "provided as is, without warranty."),
                       QString(),
                       QStringLiteral("https://ondeva-player.example/")}
        .join(QLatin1Char('\n'));
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, aboutTitle(), aboutText() + RemoteControl::webAddressText(this));
}

void MainWindow::showSettings()
{
    SettingsDialog::run(this, m_power, m_soundSwitches);
}

void MainWindow::showArtistInfo()
{
    m_artistInfo->show(m_currentArtist);
}

// -------------------------------------------------------------- transport --

void MainWindow::onBackClicked()
{
    // Returning the call leaves the slot at once, so the Player is not touched while a disc is
    // active. The same form is used in several slots below.
    if (m_cd->isActive())
        return m_cd->back();
    m_player->previous();
}

void MainWindow::onPauseClicked()
{
    if (m_cd->isActive())
        return m_cd->pauseOrResume();
    if (m_player->isPaused())
        m_player->resume();
    else
        m_player->pause();
}

void MainWindow::onStartClicked()
{
    if (m_cd->isActive())
        return m_cd->play();
    // A paused track goes on where it was, a stopped Player begins with the first entry, and a
    // click during playback changes nothing.
    if (m_player->isPaused())
        m_player->resume();
    else if (!m_player->isPlaying())
        m_player->playIndex(0);
}

void MainWindow::onStopClicked()
{
    if (m_cd->isActive())
        m_cd->stop();
    else
        m_player->stop();
    // Reached for discs and files alike, which is why the CD branch above does not return. Moving
    // the slider from here does not seek, because this class seeks only when the handle is
    // released.
    m_seekSlider->setValue(0);
    m_timeLabel->setText(QStringLiteral("0:00 / 0:00"));
    m_playlist->setCurrentRow(-1);
}

void MainWindow::onSkipClicked()
{
    if (m_cd->isActive())
        return m_cd->skip();
    m_player->next();
}

void MainWindow::onVolumeChanged(int value)
{
    m_player->setVolume(value);
    m_volumeLabel->setText(QString::number(value));
}

void MainWindow::onSeekPressed()
{
    // While this is set, refreshDisplay() leaves the slider and the time alone; otherwise the
    // timer would pull the handle away from the mouse ten times a second.
    m_seekDragging = true;
}

void MainWindow::onSeekReleased()
{
    // Cleared ahead of the returns below, so the display moves again even when no seek follows.
    m_seekDragging = false;
    // CdMode gets the raw slider value from 0 to 1000 and not a time in seconds.
    if (m_cd->isActive())
        return m_cd->seek(m_seekSlider->value());
    const double duration = m_player->duration();
    // Written as a negation so that NaN ends here too, along with zero and negative durations.
    if (!(duration > 0))
        return;
    // With a 240 s track and the slider at 250 this gives 0.25 × 240 = 60 s. The divisor has to be
    // a floating-point number: whole-number division would give 0 for each value below 1000.
    m_player->seek(m_seekSlider->value() / 1000.0 * duration);
}

void MainWindow::onPlaylistDoubleClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    // The number stored in the item names the track, not the row it stands in, as a search changes
    // the rows.
    if (m_cd->isActive())
        return m_cd->playCdTrack(item->data(Qt::UserRole).toInt());
    m_player->playIndex(item->data(Qt::UserRole).toInt());
}

// ------------------------------------------------------------ sound modes --

void MainWindow::refreshFormatLine()
{
    const QString text = m_player->formatText(currentModeKey());
    // Runs with each timer tick during playback, so the label is touched only when the text has
    // changed; this spares needless layout and painting.
    if (m_infoLabel->text() != text)
        m_infoLabel->setText(text);
    m_bitPerfect->showNativeOutput();
}

void MainWindow::switchBitPerfectOff()
{
    m_bitPerfect->switchOff();
}

void MainWindow::exitCdMode()
{
    m_cd->exitCdMode();
}

bool MainWindow::isCdMode() const
{
    // The null test allows the question while no CdMode exists. The plain forwarding methods below
    // have no such test and need one to be there.
    return m_cd && m_cd->isActive();
}

bool MainWindow::cdPlaying() const
{
    return m_cd->isPlaying();
}

bool MainWindow::cdPaused() const
{
    return m_cd->isPaused();
}

int MainWindow::cdIndex() const
{
    return m_cd->index();
}

int MainWindow::cdTrackCount() const
{
    return m_cd->trackCount();
}

void MainWindow::playCdTrack(int index)
{
    m_cd->playCdTrack(index);
}

// ------------------------------------------------- folder and now playing --

void MainWindow::onSelectFolder()
{
    // The reset comes before the folder is chosen. Cancelling the dialog therefore leaves playback
    // stopped and the titles empty, while the playlist and m_currentFolder stay as they were.
    m_player->stop();
    switchBitPerfectOff();
    m_player->setSourceProperties(0, 0, 0);
    m_modes->forgetCrossfeed();

    m_infoLabel->setText(QStringLiteral("---"));
    m_trackTitle->clear();
    m_trackSub->clear();
    m_modes->showFolderChoiceModes();

    const QString title = QStringLiteral("音楽フォルダを選択");
    // m_chooseFolder, when set, takes the place of the system dialog. An empty path means that
    // nothing was chosen.
    const QString path =
        m_chooseFolder ? m_chooseFolder(this, title, m_currentFolder)
                       : QFileDialog::getExistingDirectory(this, title, m_currentFolder,
                                                           QFileDialog::ShowDirsOnly);
    if (path.isEmpty())
        return;
    // A disc drive picked in the folder dialog is played as a CD instead of being read as a
    // folder.
    if (CdDiscovery::isCdDrive(path))
        return m_cd->playCd(CdDiscovery::driveFor(path));
    exitCdMode();
    // Has to come before loadFolder(): it cancels the load in progress, which would otherwise be
    // the new one.
    resetDisplay();
    loadFolder(path);
}

void MainWindow::resetDisplay()
{
    // A folder still being read is not shown over what comes now (a disc,
    // a folder the remote has read).
    m_folderLoader->cancel();
    // The follow-up belonged to the load just cancelled and must not outlive it.
    m_afterFolder = {};
    m_player->stop();
    m_cd->forgetMode();
    m_playlist->clear();
    // Emptied along with the widget, or typing in the search box would bring the old entries back.
    m_playlistNames.clear();
    m_playlistIndices.clear();
    m_trackTitle->clear();
    m_trackSub->clear();
    m_statusBar->clear();
    m_seekSlider->setValue(0);
    m_timeLabel->setText(QStringLiteral("0:00 / 0:00"));
    m_artwork->showMeterPage();  // a track lookup still running must not show its picture
    m_modes->enableModeButtons();
}

// Starts the load and returns; playlist and titles stay as they are until showFolder() gets the
// listing. `then` runs once after that. A newer load replaces it, and a reset drops it.
void MainWindow::loadFolder(const QString &folder, std::function<void()> then)
{
    m_cd->forgetMode();
    m_modes->showOwnLabels();
    // Set before the folder has been read, so that the start-up probe sees a folder was chosen and
    // does not load the last one over it.
    m_currentFolder = folder;
    m_player->stop();
    m_afterFolder = std::move(then);
    m_folderLoader->load(folder);  // read off the GUI thread: showFolder
}

void MainWindow::showFolder(const FolderListing &listing)
{
    // This one wins over a load still running (and what waited for it).
    m_folderLoader->cancel();
    m_afterFolder = {};
    // Taken from the listing, so it is also right for a listing that was not requested through
    // loadFolder().
    m_currentFolder = listing.folder;
    // The Player and the list receive the same entries in the same order, so that the number
    // stored in a row can be passed to playIndex().
    m_player->setFolderScanned(listing.folder, listing.entries);
    showPlaylist(listing.entries);

    // An empty folder has no first track to describe; its picture and the signal below still
    // follow.
    if (!listing.entries.isEmpty()) {
        const PlaylistEntry &first = listing.entries.first();
        const TrackTags &tags = listing.first;
        m_player->setSourceProperties(tags.bitrate, tags.sampleRate, tags.bitDepth);

        const QString mode = m_player->modeForSource(tags.sampleRate);
        // For whole numbers this is the same limit as the "> 48000" in onTrackChanged(): 48000
        // gives false, 88200 gives true.
        m_modes->applyModeButtons(mode, tags.sampleRate >= 48001);
        m_player->setModeKey(mode);
        // Comes after the mode has been set, since the text depends on the current mode key.
        refreshFormatLine();

        const QFileInfo fi(first.path);
        // An entry with a range covers only part of its file, so the file name would not tell
        // which track it is; its own display name is used, and its performer ahead of the tag's
        // artist. For a whole file named "01 Intro.flac" the title is "01 Intro".
        const QString title = first.hasRange ? first.displayName() : fi.completeBaseName();
        const QString artist = first.hasRange && !first.performer.isEmpty() ? first.performer : tags.artist;
        m_trackTitle->setText(title);
        // Nothing plays yet: the window shows the first entry, the one that Start plays when the
        // Player is stopped.
        m_trackSub->setText(NowPlayingText::trackSub(1, int(listing.entries.size()), artist));
        m_currentArtist = artist;
        m_artistBtn->setEnabled(!artist.isEmpty());
        m_playlist->setCurrentRow(0);
        setWindowTitle(kTitle + QStringLiteral("  -  ") + PlainText::windowTitle(first.hasRange ? title : fi.fileName()));
        m_statusBar->setText(QStringLiteral(">> ") + title);
    }
    m_artwork->showFolder(listing.folder);  // wins over a track lookup still running
    // Sent last, for empty folders too, so that receivers find the window already up to date.
    emit folderShown(listing.folder);
}

void MainWindow::showPlaylist(const QList<PlaylistEntry> &entries)
{
    // Painting is held back until the list is complete, so a long folder is drawn once and not row
    // by row.
    m_playlist->setUpdatesEnabled(false);
    m_playlist->clear();
    m_playlistNames.clear();
    m_playlistIndices.clear();
    m_playlistNames.reserve(entries.size());
    m_playlistIndices.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QString name = entries.at(i).displayName();
        // Names and indices run in parallel: position k in one belongs to position k in the other.
        // onSearchChanged() relies on this.
        m_playlistNames.append(name);
        m_playlistIndices.append(i);
        auto *item = new QListWidgetItem(name);
        item->setData(Qt::UserRole, i);
        m_playlist->addItem(item);
    }
    m_playlist->setUpdatesEnabled(true);
}

void MainWindow::onSearchChanged(const QString &text)
{
    m_playlist->setUpdatesEnabled(false);
    m_playlist->clear();
    for (int k = 0; k < m_playlistNames.size(); ++k) {
        const QString &name = m_playlistNames.at(k);
        // The search goes through the whole list and not the visible rows, so deleting a letter
        // brings entries back, and an empty text shows them all. Letter case does not count:
        // "love" finds "Lovely Day".
        if (!text.isEmpty() && !name.contains(text, Qt::CaseInsensitive))
            continue;
        auto *item = new QListWidgetItem(name);
        // Of the entries A, B and C a search that matches only C leaves it in row 0, but with the
        // number 2, so a double-click still plays C.
        item->setData(Qt::UserRole, m_playlistIndices.value(k));
        m_playlist->addItem(item);
    }
    m_playlist->setUpdatesEnabled(true);
}

void MainWindow::onTrackChanged(int index, QString filename, QString title, QString artist)
{
    Q_UNUSED(title);
    // Titles and list belong to the disc while CD mode is active; a late signal from the Player
    // must not write over them.
    if (isCdMode())
        return;
    const QString base = NowPlayingText::titleFromFileName(filename);
    m_trackTitle->setText(base);
    // The Player counts from 0 and the line from 1, so index 0 of twelve tracks is passed on as 1
    // and 12.
    m_trackSub->setText(NowPlayingText::trackSub(index + 1, m_player->playlistCount(), artist));
    m_currentArtist = artist;
    m_artistBtn->setEnabled(!artist.isEmpty());
    m_playlist->setCurrentRow(index);
    setWindowTitle(kTitle + QStringLiteral("  -  ") + PlainText::windowTitle(filename));
    m_statusBar->setText(QStringLiteral(">> ") + base);

    // The window shows the plan the track plays under; the Player chose it
    // before the track opened.
    const TrackPlan plan = m_player->planInForce();
    if (plan.isValid()) {
        // A plan without a known sample rate leaves BitPerfect as it is.
        if (plan.source.sampleRate >= 1)
            m_bitPerfect->onTrackChange(plan.source.sampleRate, plan.source.bits, plan.sound.mode);
        // With a hand-picked rate the mode buttons stay untouched; otherwise they show the mode of
        // the plan.
        if (!m_bitPerfect->manualRateChosen())
            m_modes->applyModeButtons(plan.sound.mode, plan.source.sampleRate > 48000);
        refreshFormatLine();
    }
    // The path is read when the timer fires and not now. After several quick skips within 300 ms,
    // the lookups therefore go to the track that is current by then, not to those passed over.
    QTimer::singleShot(300, this, [this] { m_artwork->lookUpTrack(m_player->currentPath()); });
}

void MainWindow::refreshDisplay()
{
    // A disc keeps its own position, so CdMode does the refresh and the Player is not asked.
    if (isCdMode())
        return m_cd->refresh();
    if (!m_player->isPlaying())
        return;
    // Stands before the drag test, so the format line stays current while the slider is held; only
    // slider and time wait.
    refreshFormatLine();
    if (m_seekDragging)
        return;
    m_positionDisplay->show(m_player->position(), m_player->duration());
}

void MainWindow::onPlaybackStarted()
{
    m_vuMeter->setActive(true);
}

void MainWindow::onPlaybackStopped()
{
    m_vuMeter->setActive(false);
    m_statusBar->setText(QStringLiteral(" "));
    m_artwork->onPlaybackStopped();
}

void MainWindow::onPlaybackPaused()
{
    // Only the meter rests during a pause; the status line and the picture stay, unlike after a
    // stop.
    m_vuMeter->setActive(false);
}

// ------------------------------------------------ favourites, album browser --

void MainWindow::onFavoriteClicked()
{
    if (m_currentFolder.isEmpty())
        return;
    FavoriteAddDialog dialog(m_favorites, m_currentFolder, this);
    dialog.exec();
}

void MainWindow::onShowFavorites()
{
    exitCdMode();
    if (m_favorites->isEmpty()) {
        QMessageBox::information(this, QStringLiteral("お気に入り"),
                                 QStringLiteral("お気に入りはありません"));
        return;
    }
    FavoritesDialog dialog(m_favorites, this);
    connect(&dialog, &FavoritesDialog::openRequested, this, [this](const QString &folder) {
        exitCdMode();
        m_player->stop();
        switchBitPerfectOff();
        loadFolder(folder);
    });
    // The zero timer lets this call finish and the old dialog be destroyed before the next one
    // opens. A direct call would stack one dialog on another with each reopening.
    if (dialog.exec() == FavoritesDialog::Reopen)
        QTimer::singleShot(0, this, &MainWindow::onShowFavorites);
}

void MainWindow::onBrowseAlbums()
{
    // Done before the folder is chosen, so BitPerfect stays off even when the choice is cancelled.
    switchBitPerfectOff();
    const QString title = QStringLiteral("音楽ルートフォルダを選択");
    const QString root =
        m_chooseFolder ? m_chooseFolder(this, title, m_currentFolder)
                       : QFileDialog::getExistingDirectory(this, title, m_currentFolder,
                                                           QFileDialog::ShowDirsOnly);
    if (root.isEmpty())
        return;
    m_albumBrowser->buildAlbumBrowserPage();
    m_albumBrowser->populateAlbums(root);
    // Switched to only once the page has been built and given its albums; a cancelled choice
    // leaves the player page in view.
    m_pageStack->setCurrentIndex(1);
}

void MainWindow::onAlbumActivated(const QString &path)
{
    exitCdMode();
    m_player->stop();
    switchBitPerfectOff();
    loadFolder(path);
    // The player page returns at once, while the folder is still being read; its tracks appear
    // when showFolder() runs.
    m_pageStack->setCurrentIndex(0);
}

// ---------------------------------------------------------------- artwork --

QPixmap MainWindow::findAlbumArt(const QString &folder, int size)
{
    // The picture arrives as a QImage and is turned into a QPixmap here, which belongs on the GUI
    // thread. No picture gives a null pixmap.
    const QImage image = AlbumArt::folderArt(folder, size);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

bool MainWindow::isVuMeterShown() const
{
    return m_artwork->isVuShown();
}

bool MainWindow::isArtworkAvailable() const
{
    return m_artwork->isArtworkAvailable();
}

bool MainWindow::artworkLookupIdle() const
{
    // The 300 ms wait in onTrackChanged() does not count as a lookup, so this can be true shortly
    // after a track change although one is about to start.
    return m_artwork->lookupIdle();
}
