// The main window in CD mode, offscreen, over a generated .cue/.bin disc named
// in the settings file: the playlist, labels and locked sound-mode buttons, the
// transport buttons playing the disc into a capture device, the folder picker
// on a "drive", and leaving CD mode by the pure button.
#include "app/MainWindow.h"
#include "cd/CdMode.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include "LoopbackHttpServer.h"
#include "TempHome.h"
#include "cd/CdFixtures.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThreadPool>
#include <QtTest>

namespace {

// What the sound-mode row shows: per button its text, whether it is usable,
// checkable and checked.
struct ButtonState {
    QString text;
    bool enabled, checkable, checked;
    bool operator==(const ButtonState &) const = default;
};

QList<ButtonState> soundButtons(MainWindow *w)
{
    QList<ButtonState> out;
    QList<QPushButton *> buttons;
    for (const char *key : {"pure", "hires4", "dsd8", "loudness"})
        buttons << w->modeButton(QLatin1String(key));
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text().startsWith(QLatin1String("HP1")) || b->text().startsWith(QLatin1String("HP2")))
            buttons << b;
    for (QPushButton *b : buttons)
        out.append({b->text(), b->isEnabled(), b->isCheckable(), b->isChecked()});
    return out;
}

QPushButton *control(QWidget *root, const char *name)
{
    for (QPushButton *b : root->findChildren<QPushButton *>(QStringLiteral("ctrlBtn")))
        if (b->property("control").toString() == QLatin1String(name))
            return b;
    return nullptr;
}

QString label(QWidget *root, const char *name)
{
    const QLabel *l = root->findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QString();
}

} // namespace

class TestCdModeView : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<LoopbackHttpServer> m_web;
    std::shared_ptr<CaptureStore> m_store;
    CdImage m_img;
    QByteArray m_services;

    std::unique_ptr<MainWindow> makeWindow()
    {
        auto w = std::make_unique<MainWindow>();
        CdMode::Timings t;
        t.openToPlay = 50;
        t.playToPoll = 100;
        t.poll = 20;
        t.nextTrack = 20;
        t.arrivalToScan = 50;
        w->cdMode()->setTimings(t);
        return w;
    }

private slots:
    void initTestCase()
    {
        MainWindow::setPlayerOptions({{"ao", "null"}});
    }

    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_web = std::make_unique<LoopbackHttpServer>();
        m_img = writeCdImage(m_home->path(), {60, 45, 30});
        const QByteArray web = m_web->origin().toUtf8();
        m_services = "[services]\nmusicbrainz=" + web + "\ncoverartarchive=" + web + "\ngnudb=" + web + "\nitunes=" + web + "\n";
        m_store = std::make_shared<CaptureStore>();
        auto store = m_store;
        PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 4.0, 160.0); });
    }

    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        PcmDeviceFactory::setOverride({});
        m_web.reset();
        m_home.reset();
    }

    void discAtStartShowsCdMode()
    {
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"), m_services + "[cd]\ndevice=" + m_img.cuePath.toUtf8() + "\n");
        auto w = makeWindow();
        QTRY_VERIFY_WITH_TIMEOUT(w->isCdMode(), 10000);
        auto *list = w->findChild<QListWidget *>(QStringLiteral("playlist"));
        QVERIFY(list);
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Track 01"));
        QCOMPARE(list->item(2)->text(), QStringLiteral("Track 03"));
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(label(w.get(), "trackTitle"), QStringLiteral("CD  -  Press Play"));
        QCOMPARE(label(w.get(), "trackSub"), QStringLiteral("3 Tracks"));
        QCOMPARE(label(w.get(), "infoLabel"), QStringLiteral("PCM_S16LE  |  1411 kbps  |  44.1 kHz  /  16bit"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Ondeva Player  v9.0.0  -  CD"));
        QVERIFY(w->modeButton(QStringLiteral("pure"))->isEnabled());
        QVERIFY(w->modeButton(QStringLiteral("pure"))->isChecked());
        QCOMPARE(w->modeButton(QStringLiteral("hires4"))->text(), QStringLiteral("ハイレゾ  （DSP処理不可）"));
        QCOMPARE(w->modeButton(QStringLiteral("dsd8"))->text(), QStringLiteral("疑似DSD  （DSP処理不可）"));
        QCOMPARE(w->modeButton(QStringLiteral("loudness"))->text(), QStringLiteral("ラウドネス  （DSP処理不可）"));
        for (const char *key : {"hires4", "dsd8", "loudness"})
            QVERIFY(!w->modeButton(QLatin1String(key))->isEnabled());
        for (const QString &text : {QStringLiteral("HP1  弱（DSP処理不可）"), QStringLiteral("HP2  強（DSP処理不可）")}) {
            QPushButton *hp = nullptr;
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == text)
                    hp = b;
            QVERIFY2(hp, qPrintable(text));
            QVERIFY(!hp->isEnabled());
            QVERIFY(!hp->isCheckable());
        }
        QTRY_COMPARE_WITH_TIMEOUT(label(w.get(), "statusBar"), QStringLiteral("メタデータなし  >> Press Play to start"), 30000);

        // The search box filters the CD's names.
        auto *search = w->findChild<QLineEdit *>();
        QVERIFY(search);
        search->setText(QStringLiteral("02"));
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), 1);
        search->clear();

        // Start plays the whole disc, each track exactly.
        QTest::mouseClick(control(w.get(), "start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->cdPlaying() || w->cdMode()->isDeviceOpen(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(label(w.get(), "statusBar"), QStringLiteral(">> CD 再生完了"), 30000);
        QCOMPARE(m_store->segments().size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(playedExactly(m_store->segments().at(i).bytes, cdPcmAs32(m_img.trackPcm(i))));

        // Stop, then Skip and Back move between tracks.
        QTest::mouseClick(control(w.get(), "stop"), Qt::LeftButton);
        QVERIFY(!w->cdPlaying());
        QCOMPARE(list->currentRow(), -1);
        QTest::mouseClick(control(w.get(), "skip"), Qt::LeftButton);
        QCOMPARE(w->cdIndex(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(label(w.get(), "trackSub"), QStringLiteral("2  /  3"), 10000);
        QTest::mouseClick(control(w.get(), "back"), Qt::LeftButton);
        QCOMPARE(w->cdIndex(), 0);
        QTest::mouseClick(control(w.get(), "stop"), Qt::LeftButton);

        // The pure button leaves CD mode: every button usable with its own label.
        QTest::mouseClick(w->modeButton(QStringLiteral("pure")), Qt::LeftButton);
        QVERIFY(!w->isCdMode());
        QVERIFY(w->modeButton(QStringLiteral("hires4"))->isEnabled());
        QCOMPARE(w->modeButton(QStringLiteral("hires4"))->text(), QStringLiteral("ハイレゾ x4"));
        QVERIFY(w->modeButton(QStringLiteral("pure"))->isChecked());
    }

    // A folder "on a CD drive" (here the image itself) enters CD mode instead of
    // a file scan.
    void folderPickerOnADrive()
    {
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"), m_services);
        auto w = makeWindow();
        QTest::qWait(100);
        QVERIFY(!w->isCdMode());
        w->setFolderChooser([this](QWidget *, const QString &, const QString &) { return m_img.cuePath; });
        w->onSelectFolder();
        QTRY_VERIFY_WITH_TIMEOUT(w->isCdMode(), 10000);
        QCOMPARE(w->cdTrackCount(), 3);
        QVERIFY(w->currentFolder().isEmpty());
    }

    // The disc goes (or a disc put in cannot be read): the sound-mode and
    // crossfeed buttons come back exactly as when CD mode is left through the
    // window (its pure button), HP1 and HP2 included.
    void discRemovedGivesTheSoundModesBack()
    {
        m_home->writeFile(QStringLiteral("OndevaPlayer.ini"), m_services + "[cd]\ndevice=" + m_img.cuePath.toUtf8() + "\n");
        QList<ButtonState> leftByHand;
        {
            auto w = makeWindow();
            QTRY_VERIFY_WITH_TIMEOUT(w->isCdMode(), 10000);
            QTest::mouseClick(w->modeButton(QStringLiteral("pure")), Qt::LeftButton);
            QVERIFY(!w->isCdMode());
            leftByHand = soundButtons(w.get());
        }
        QThreadPool::globalInstance()->waitForDone();
        for (const ButtonState &b : leftByHand)
            QVERIFY2(b.enabled, qPrintable(b.text));

        auto w = makeWindow();
        QTRY_VERIFY_WITH_TIMEOUT(w->isCdMode(), 10000);
        const QList<ButtonState> locked = soundButtons(w.get());
        QVERIFY(locked != leftByHand);
        QVERIFY(QFile::remove(m_img.cuePath));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isCdMode(), 10000);
        QCOMPARE(label(w.get(), "trackSub"), QStringLiteral("ディスクがありません"));
        QCOMPARE(soundButtons(w.get()), leftByHand);

        // The disc comes back, CD mode locks again; then a disc that cannot
        // be read arrives in the drive: the buttons are given back too.
        m_img = writeCdImage(m_home->path(), {60, 45, 30});
        QTRY_VERIFY_WITH_TIMEOUT(w->isCdMode(), 10000);
        QCOMPARE(soundButtons(w.get()), locked);
        CdMode::DriveAccess unreadable;
        const QString drive = m_img.cuePath;
        unreadable.findAudioCd = [drive](const QString &) { return drive; };
        unreadable.readToc = [](const QString &) { return std::optional<DiscInfo>(); };
        w->cdMode()->setDriveAccess(unreadable);
        w->cdMode()->onDeviceArrival(drive);
        QTRY_VERIFY_WITH_TIMEOUT(!w->isCdMode(), 10000);
        QCOMPARE(soundButtons(w.get()), leftByHand);
    }
};

QTEST_MAIN(TestCdModeView)
#include "tst_cdmodeview.moc"
