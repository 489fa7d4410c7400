// The settings dialog over real power tweaks (stub powerprofilesctl and pkexec
// on PATH, the autosuspend parameter in a temporary file) and a recording
// stand-in for the window's sound switches: layout and texts, what each
// control shows at opening, and what each click does at once.
#include "system/ISoundSwitches.h"
#include "system/PowerTweaks.h"
#include "system/ProcessToolRunner.h"
#include "system/SettingsDialog.h"
#include "GuiStallProbe.h"
#include "MessageBoxAnswerer.h"
#include "TempHome.h"
#include "ToolStubs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kProfiles = QStringLiteral("powerprofilesctl");
const QString kPkexec = QStringLiteral("pkexec");

// The getters return what the test has put in the fields, and the setters only append a line to
// calls. They leave the fields alone, so the state the dialog can read stays as the test set it,
// and calls holds the effects of the clicks in order.
class RecordingSwitches : public ISoundSwitches {
public:
    bool chain = true;
    QString effectValue;
    bool dsp = false;
    QStringList calls;

    bool chainEnabled() const override { return chain; }
    QString effect() const override { return effectValue; }
    bool dspOff() const override { return dsp; }
    void setChainFromDialog(bool on) override { calls << QStringLiteral("chain %1").arg(on); }
    void setEffectFromDialog(const QString &effect, bool checked) override
    {
        calls << QStringLiteral("effect %1 %2").arg(effect).arg(checked);
    }
    void setDspOffFromDialog(bool off, bool chainBoxChecked) override
    {
        calls << QStringLiteral("dsp %1 chainbox %2").arg(off).arg(chainBoxChecked);
    }
};

// Members are destroyed in reverse order, so power goes before the sound switches, the stubs and
// the temporary home it relies on. The dialog gets plain pointers to power and sound, so a test
// has to declare its Fixture before the dialog.
struct Fixture {
    TempHome home;
    // With true and nothing installed, a tool counts as missing; a test that needs
    // powerprofilesctl or pkexec installs it itself.
    ToolStubs stubs{true};
    RecordingSwitches sound;
    PowerTweaks power{std::make_shared<ProcessToolRunner>()};

    explicit Fixture(const QByteArray &autosuspend = "2\n")
    {
        // power works on this path instead of the system's own parameter, so the tests leave the
        // machine's setting alone. "2" stands for suspend on, "-1" for suspend off.
        power.setUsbParameterPath(home.writeFile(QStringLiteral("autosuspend"), autosuspend));
    }
    // The dialog once it shows what the system runs (read on the tool thread).
    std::unique_ptr<SettingsDialog> open()
    {
        // The constructor returns before the state is known, and qWaitFor runs the event loop so
        // that the answer can arrive. When it does not come in 15 s, the dialog is returned all
        // the same and the test goes on to its own checks.
        auto d = std::make_unique<SettingsDialog>(nullptr, &power, &sound);
        if (!QTest::qWaitFor([&d] { return d->isSystemStateKnown(); }, 15000))
            qWarning("the system state never came");
        return d;
    }
};

QStringList texts(const QList<QLabel *> &labels)
{
    QStringList out;
    for (QLabel *l : labels)
        out << l->text();
    return out;
}

} // namespace

// Every slot builds its own Fixture, so chosen plans, stub calls and recorded sound calls start
// afresh. Apart from the one that goes through run(), the slots work on a dialog they do not show;
// click() acts on hidden widgets as well.
class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void layoutAndTexts();
    void planShownAtOpening_data();
    void planShownAtOpening();
    void usbBoxesShowTheSystem();
    void soundBoxesShowTheState_data();
    void soundBoxesShowTheState();
    void planButton_data();
    void planButton();
    void usbButton_data();
    void usbButton();
    void restoreDefaults();
    void waitingForAuthentication_data();
    void waitingForAuthentication();
    void effectBoxesExcludeEachOther();
    void chainAndBypass();
    void boxesSetFromCodeRunNoHandler();
    void runIsModalAndDeletes();
    void slowToolsNeverHoldTheWindow_data();
    void slowToolsNeverHoldTheWindow();
    void listenerChoiceWinsOverALateAnswer();
    void answerAfterTheDialogClosed();
    void toolReasonsShowAsText();
};

void TestSettingsDialog::layoutAndTexts()
{
    Fixture f;
    auto d = f.open();
    QCOMPARE(d->windowTitle(), QStringLiteral("Settings — Ondeva Player"));
    QCOMPARE(d->minimumWidth(), 780);
    QCOMPARE(d->size(), QSize(820, 560));
    QCOMPARE(d->layout()->contentsMargins(), QMargins(0, 0, 0, 8));
    QCOMPARE(d->layout()->spacing(), 0);

    auto *scroll = d->findChild<QScrollArea *>();
    QVERIFY(scroll);
    QCOMPARE(scroll->frameShape(), QFrame::NoFrame);
    QVERIFY(scroll->widgetResizable());
    QCOMPARE(scroll->widget()->layout()->contentsMargins(), QMargins(16, 16, 16, 8));
    QCOMPARE(scroll->widget()->layout()->spacing(), 10);

    QStringList groups;
    for (QGroupBox *g : d->findChildren<QGroupBox *>())
        groups << g->title();
    QCOMPARE(groups, (QStringList{"電源プラン", "USB最適化（管理者権限が必要）", "中密度チェーン",
                                  "音響設定（オプション）", "DSP完全バイパス"}));

    QCOMPARE(d->highPerformanceButton()->text(), QStringLiteral("高パフォーマンス（デスクトップ推奨）"));
    QCOMPARE(d->balancedButton()->text(), QStringLiteral("バランス（ノートPC推奨）"));
    QCOMPARE(d->powerSaverButton()->text(), QStringLiteral("省電力"));
    QCOMPARE(d->selectiveSuspendBox()->text(),
             QStringLiteral("USBセレクティブサスペンドを無効化（USB電源を安定させる）"));
    QCOMPARE(d->fastStartupBox()->text(),
             QStringLiteral("高速スタートアップを無効化（USB初期化を正常化する）"));
    QCOMPARE(d->chainBox()->text(), QStringLiteral("中密度チェーンを有効にする（Ondeva Player 推奨設定）"));
    QCOMPARE(d->wowFlutterBox()->text(), QStringLiteral("ワウフラッター（アナログレコード化）"));
    QCOMPARE(d->hallToneBox()->text(), QStringLiteral("ホールトーン（ニアフィールド強化）"));
    QCOMPARE(d->dspOffBox()->text(),
             QStringLiteral("DSP OFF（アップサンプリング・中密度チェーンをすべて無効にする）"));

    // Fast start-up is shown, but there is nothing on Linux to switch.
    QVERIFY(!d->fastStartupBox()->isEnabled());
    QVERIFY(!d->fastStartupBox()->isChecked());
    QVERIFY(d->fastStartupBox()->toolTip().contains(QStringLiteral("Linux")));

    const QList<QPushButton *> buttons{d->planButton(), d->usbButton(), d->restoreButton(),
                                       d->closeButton()};
    QStringList buttonTexts;
    for (QPushButton *b : buttons) {
        buttonTexts << b->text();
        QCOMPARE(b->objectName(), QStringLiteral("toolBtn"));
    }
    QCOMPARE(buttonTexts, (QStringList{"電源プランを変更（管理者権限が必要）", "USB設定を適用（管理者権限が必要）",
                                       "すべてをデフォルトに戻す", "閉じる"}));
    // The same value for minimum and maximum fixes the height, and both buttons lie outside the
    // scroll area, so they stay in reach however far the groups are scrolled.
    for (QPushButton *b : {d->restoreButton(), d->closeButton()}) {
        QCOMPARE(b->minimumHeight(), 36);
        QCOMPARE(b->maximumHeight(), 36);
        QVERIFY(!scroll->isAncestorOf(b));
    }

    const QList<QLabel *> info = d->findChildren<QLabel *>(QStringLiteral("infoLabel"));
    QCOMPARE(info.size(), 3);
    QCOMPARE(texts(info).mid(0, 2),
             (QStringList{"  プレゼンス整合(3.2kHz)\n\n  位相整合(allpass 8kHz)\n\n  空芯コイル特性(lowpass 45kHz / "
                          "poles=1)\n\n  偶数次高調波(係数 0.03)",
                          "OFFにするとソース信号をそのままDACに送る最短経路になります。\nビットパーフェクト出力と"
                          "組み合わせると完全なバイパス再生が可能です。"}));
    for (QLabel *l : info)
        QVERIFY(l->wordWrap());
    QLabel *about = info.at(2);
    QCOMPARE(about->textFormat(), Qt::RichText);
    QVERIFY(about->openExternalLinks());
    QCOMPARE(about->alignment(), Qt::AlignCenter);
    QVERIFY(about->text().startsWith(QStringLiteral("Ondeva Player v9.0.0 (build 20260926-0916)")));
    QVERIFY(about->text().contains(QStringLiteral("High Fidelity PC Audio Player")));
    QVERIFY(about->text().endsWith(QStringLiteral("</a>")));
}

void TestSettingsDialog::planShownAtOpening_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QByteArray>("active");  // "none": no daemon
    QTest::addColumn<int>("checked");        // 0 high, 1 balanced, 2 saver
    // Tells whether opening has to ask for the active profile: with a plan already chosen it does
    // not. The first row has high performance chosen and "balanced" active, so button 0 is checked
    // and no tool is called.
    QTest::addColumn<bool>("asked");
    QTest::newRow("chosen high") << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}" << QByteArray("balanced\n") << 0 << false;
    // Plan ids also match in capitals; the system's "performance" would have checked button 0
    // instead of 1.
    QTest::newRow("chosen balanced, capitals")
        << "{381B4222-F694-41F0-9685-FF5BB260DF2E}" << QByteArray("performance\n") << 1 << false;
    QTest::newRow("chosen saver") << "{a1841308-3541-4fab-bc81-f71556f20b4a}" << QByteArray("none") << 2 << false;
    QTest::newRow("none chosen, system balanced") << "" << QByteArray("balanced\n") << 1 << true;
    QTest::newRow("none chosen, system performance") << "" << QByteArray("performance\n") << 0 << true;
    QTest::newRow("none chosen, system power-saver") << "" << QByteArray("power-saver\n") << 2 << true;
    // With neither a choice nor an answer the dialog falls back to power saver, button 2.
    QTest::newRow("none chosen, no daemon") << "" << QByteArray("none") << 2 << true;
}

void TestSettingsDialog::planShownAtOpening()
{
    QFETCH(QString, chosen);
    QFETCH(QByteArray, active);
    QFETCH(int, checked);
    QFETCH(bool, asked);
    Fixture f;
    if (active != "none")
        f.stubs.install(kProfiles, 0, active);
    f.power.setChosenPlan(chosen);
    auto d = f.open();
    const QList<QRadioButton *> radios{d->highPerformanceButton(), d->balancedButton(),
                                       d->powerSaverButton()};
    for (int i = 0; i < radios.size(); ++i)
        QCOMPARE(radios.at(i)->isChecked(), i == checked);
    // A missing tool cannot record a call, so calls() stays empty in the last row although asked
    // is true. The second condition allows for that.
    QCOMPARE(!f.stubs.calls().isEmpty(), asked && active != "none");
}

void TestSettingsDialog::usbBoxesShowTheSystem()
{
    {
        // The box is worded as disabling suspend, so it is checked for -1 and clear for 2.
        Fixture f("-1\n");
        QVERIFY(f.open()->selectiveSuspendBox()->isChecked());
    }
    {
        Fixture f("2\n");
        QVERIFY(!f.open()->selectiveSuspendBox()->isChecked());
    }
}

void TestSettingsDialog::soundBoxesShowTheState_data()
{
    QTest::addColumn<bool>("chain");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<bool>("dsp");
    QTest::addColumn<bool>("wow");
    QTest::addColumn<bool>("hall");
    QTest::newRow("defaults") << true << "" << false << false << false;
    QTest::newRow("wow-flutter") << true << "wowflutter" << false << true << false;
    QTest::newRow("hall tone, chain off") << false << "halltone" << false << false << true;
    // Unlike plan ids, effect names have to match in letter case: "HallTone" checks neither box.
    QTest::newRow("effect in other letter case") << true << "HallTone" << false << false << false;
    QTest::newRow("bypass") << false << "" << true << false << false;
}

void TestSettingsDialog::soundBoxesShowTheState()
{
    QFETCH(bool, chain);
    QFETCH(QString, effect);
    QFETCH(bool, dsp);
    QFETCH(bool, wow);
    QFETCH(bool, hall);
    Fixture f;
    f.sound.chain = chain;
    f.sound.effectValue = effect;
    f.sound.dsp = dsp;
    auto d = f.open();
    QCOMPARE(d->chainBox()->isChecked(), chain);
    QCOMPARE(d->wowFlutterBox()->isChecked(), wow);
    QCOMPARE(d->hallToneBox()->isChecked(), hall);
    QCOMPARE(d->dspOffBox()->isChecked(), dsp);
    // Filling in the boxes at opening must not come back as changes, or opening the dialog would
    // alter the sound.
    QVERIFY(f.sound.calls.isEmpty());
}

void TestSettingsDialog::planButton_data()
{
    // An index into the list of buttons in planButton: 0 high performance, 1 balanced, 2 power
    // saver.
    QTest::addColumn<int>("radio");
    QTest::addColumn<QString>("stub");   // "missing": no powerprofilesctl
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("ok");
    QTest::newRow("high performance") << 0 << "ok" << 0 << "performance" << true;
    QTest::newRow("balanced") << 1 << "ok" << 0 << "balanced" << true;
    QTest::newRow("power saver") << 2 << "ok" << 0 << "power-saver" << true;
    QTest::newRow("daemon refuses") << 0 << "ok" << 1 << "performance" << false;
    QTest::newRow("no daemon") << 0 << "missing" << 0 << "" << false;
}

void TestSettingsDialog::planButton()
{
    QFETCH(int, radio);
    QFETCH(QString, stub);
    QFETCH(int, code);
    QFETCH(QString, profile);
    QFETCH(bool, ok);
    Fixture f;
    f.power.setChosenPlan(PowerTweaks::kBalanced);  // no query at opening
    auto d = f.open();
    if (stub != QLatin1String("missing"))
        f.stubs.install(kProfiles, code);
    QList<QRadioButton *>{d->highPerformanceButton(), d->balancedButton(), d->powerSaverButton()}
        .at(radio)
        ->click();
    // Has to exist before the click, so that the box is recorded and answered when it opens.
    MessageBoxAnswerer answers;
    d->planButton()->click();
    // The power buttons wait for the answer, which comes in a box.
    QVERIFY(d->isBusy());
    for (QPushButton *b : {d->planButton(), d->usbButton(), d->restoreButton()})
        QVERIFY(!b->isEnabled());
    // The tool runs on another thread and its answer needs the event loop, which gets its turn
    // here; that is why the busy state above can be checked without a race.
    QTRY_COMPARE_WITH_TIMEOUT(answers.boxes().size(), 1, 15000);
    QVERIFY(!d->isBusy());
    for (QPushButton *b : {d->planButton(), d->usbButton(), d->restoreButton()})
        QVERIFY(b->isEnabled());
    const MessageBoxAnswerer::Box box = answers.boxes().first();
    QCOMPARE(box.parent, d.get());
    if (ok) {
        const QList<QStringList> expected{QStringList{kProfiles, QStringLiteral("set"), profile}};
        QCOMPARE(f.stubs.calls(), expected);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QStringLiteral("完了"));
        QCOMPARE(box.text, QStringLiteral("電源プランを変更しました。"));
        // The choice is stored only once the tool has succeeded. In the "high performance" row it
        // moves from balanced to the plan that belongs to "performance"; in the failing rows it
        // stays balanced, though another button is checked.
        QCOMPARE(f.power.chosenPlan(), PowerTweaks::planForProfile(profile));
    } else {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QStringLiteral("エラー"));
        QVERIFY2(box.text.startsWith(QStringLiteral("変更に失敗しました。\n")), qPrintable(box.text));
        if (stub == QLatin1String("missing"))
            QVERIFY2(box.text.contains(QStringLiteral("power-profiles-daemon")), qPrintable(box.text));
        QCOMPARE(f.power.chosenPlan(), PowerTweaks::kBalanced);
    }
}

void TestSettingsDialog::usbButton_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("code");
    // What pkexec gets on its standard input. It is "-1" in the dismissed row too, because the
    // value is handed over before the outcome is known.
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<bool>("ok");
    QTest::newRow("suspend off") << true << 0 << QByteArray("-1\n") << true;
    QTest::newRow("suspend back on") << false << 0 << QByteArray("2\n") << true;
    QTest::newRow("prompt dismissed") << true << 126 << QByteArray("-1\n") << false;
}

void TestSettingsDialog::usbButton()
{
    QFETCH(bool, checked);
    QFETCH(int, code);
    QFETCH(QByteArray, written);
    QFETCH(bool, ok);
    // The file starts with the opposite of the wanted state, so a single click gets there: for
    // checked true it holds "2", the box opens clear and the click checks it.
    Fixture f(checked ? "2\n" : "-1\n");
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    auto d = f.open();
    f.stubs.install(kPkexec, code, QByteArray(), true);
    d->selectiveSuspendBox()->click();
    QCOMPARE(d->selectiveSuspendBox()->isChecked(), checked);
    MessageBoxAnswerer answers;
    d->usbButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(answers.boxes().size(), 1, 15000);
    // tee gets the path as its argument and the value on standard input, so one pkexec call, and
    // with it one prompt, does the write.
    const QList<QStringList> expected{
        QStringList{kPkexec, QStringLiteral("/usr/bin/tee"), f.power.usbParameterPath()}};
    QCOMPARE(f.stubs.calls(), expected);
    QCOMPARE(f.stubs.lastInput(kPkexec), written);
    QCOMPARE(answers.boxes().size(), 1);
    const MessageBoxAnswerer::Box box = answers.boxes().first();
    if (ok) {
        QCOMPARE(box.title, QStringLiteral("完了"));
        QCOMPARE(box.text, QStringLiteral("USB設定を適用しました。\n一部の設定は再起動後に有効になります。"));
    } else {
        QCOMPARE(box.title, QStringLiteral("エラー"));
        QCOMPARE(box.text, QStringLiteral("変更に失敗しました。\n管理者権限の認証がキャンセルされました。"));
    }
}

void TestSettingsDialog::restoreDefaults()
{
    Fixture f("-1\n");
    f.power.setChosenPlan(PowerTweaks::kHighPerformance);
    auto d = f.open();
    QVERIFY(d->highPerformanceButton()->isChecked());
    QVERIFY(d->selectiveSuspendBox()->isChecked());
    f.stubs.install(kProfiles);
    f.stubs.install(kPkexec, 0, QByteArray(), true);
    MessageBoxAnswerer answers;
    d->restoreButton()->click();
    // The controls change at once, within the click; the answer of the tools is only waited for
    // further down.
    QVERIFY(d->balancedButton()->isChecked());
    QVERIFY(!d->selectiveSuspendBox()->isChecked());
    QVERIFY(!d->fastStartupBox()->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(answers.boxes().size(), 1, 15000);
    // Two tools run, the plan first and USB second, but a single box reports on both.
    QCOMPARE(f.stubs.calls(),
             (QList<QStringList>{{kProfiles, QStringLiteral("set"), QStringLiteral("balanced")},
                                 {kPkexec, QStringLiteral("/usr/bin/tee"), f.power.usbParameterPath()}}));
    QCOMPARE(f.stubs.lastInput(kPkexec), QByteArray("2\n"));
    QCOMPARE(answers.boxes().size(), 1);
    QCOMPARE(answers.boxes().first().title, QStringLiteral("完了"));
    QCOMPARE(answers.boxes().first().text, QStringLiteral("すべてをデフォルトに戻しました。\n再起動をお勧めします。"));
    // Restoring sets the system's profile to balanced but leaves the stored choice as it was,
    // whereas the plan button stores it.
    QCOMPARE(f.power.chosenPlan(), PowerTweaks::kHighPerformance);

    // Without the tools the boxes still show the defaults, and the listener is told.
    f.stubs.remove(kProfiles);
    f.stubs.remove(kPkexec);
    // The first restore left balanced checked; going back to high performance makes the second
    // reset visible.
    d->highPerformanceButton()->click();
    answers.clear();
    d->restoreButton()->click();
    QVERIFY(d->balancedButton()->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(answers.boxes().size(), 1, 15000);
    QCOMPARE(answers.boxes().first().title, QStringLiteral("エラー"));
    QVERIFY(answers.boxes().first().text.contains(QStringLiteral("powerprofilesctl が見つかりません。")));
}

// pkexec still at its password prompt after the 3 s wait: the box says it
// waits (never "applied"), and when the prompt is answered the dialog shows
// what happened and the USB box what the system now has.
void TestSettingsDialog::waitingForAuthentication_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("written"); // the privileged write took place
    QTest::addColumn<QString>("finalText");
    QTest::newRow("authorised") << 0 << true << "USB設定を適用しました。\n一部の設定は再起動後に有効になります。";
    QTest::newRow("dismissed") << 126 << false << "変更に失敗しました。\n管理者権限の認証がキャンセルされました。";
}

void TestSettingsDialog::waitingForAuthentication()
{
    QFETCH(int, code);
    QFETCH(bool, written);
    QFETCH(QString, finalText);
    Fixture f("2\n");
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    auto d = f.open();
    QVERIFY(!d->powerStatus()->isVisible());
    // The stub holds on for 5 s, longer than the 3 s wait, so the waiting box comes after about 3
    // s and the real outcome about 2 s later.
    f.stubs.install(kPkexec, code, QByteArray(), true, 5);
    d->selectiveSuspendBox()->click();
    MessageBoxAnswerer answers;
    d->usbButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(answers.boxes().size(), 1, 15000);
    QCOMPARE(answers.boxes().first().icon, QMessageBox::Information);
    QCOMPARE(answers.boxes().first().title, QStringLiteral("認証待ち"));
    QVERIFY(answers.boxes().first().text.startsWith(QStringLiteral("管理者権限の認証を待っています。")));
    QCOMPARE(d->powerStatus()->text(), QStringLiteral("管理者権限の認証を待っています。"));
    // What the privileged tee would have done, while the prompt is open.
    if (written)
        f.home.writeFile(f.power.usbParameterPath(), "-1\n");

    // The stub pkexec does not run tee, which is why the test wrote the file itself. That had to
    // happen before the prompt ended, as the dialog then shows the parameter anew.
    QTRY_COMPARE_WITH_TIMEOUT(d->powerStatus()->text(), finalText, 20000);
    // The click had checked the box. When the prompt is dismissed the file still holds "2", so the
    // box has to go back to clear.
    QTRY_COMPARE(d->selectiveSuspendBox()->isChecked(), written);
    QCOMPARE(answers.boxes().size(), 1); // no second box pops up later
}

void TestSettingsDialog::effectBoxesExcludeEachOther()
{
    Fixture f;
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    auto d = f.open();
    d->wowFlutterBox()->click();
    QVERIFY(d->wowFlutterBox()->isChecked());
    d->hallToneBox()->click();
    QVERIFY(d->hallToneBox()->isChecked());
    QVERIFY(!d->wowFlutterBox()->isChecked());
    d->hallToneBox()->click();
    QVERIFY(!d->hallToneBox()->isChecked());
    // Checking hall tone clears the other box without a call of its own: there is no "effect
    // wowflutter 0" between the first two entries, so the new effect alone has to tell the
    // receiver that the old one is over.
    QCOMPARE(f.sound.calls, (QStringList{"effect wowflutter 1", "effect halltone 1", "effect halltone 0"}));
}

void TestSettingsDialog::chainAndBypass()
{
    Fixture f;
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    f.sound.effectValue = QStringLiteral("wowflutter");
    auto d = f.open();
    d->chainBox()->click();
    d->chainBox()->click();
    d->dspOffBox()->click();
    QVERIFY(d->dspOffBox()->isChecked());
    QVERIFY(!d->chainBox()->isChecked());
    QVERIFY(!d->wowFlutterBox()->isChecked());
    QVERIFY(!d->hallToneBox()->isChecked());
    d->dspOffBox()->click();
    // The chain starts on, so two clicks give 0 and then 1. Switching the bypass on passes
    // chainbox 1, the state before the dialog clears that box; switching it off passes 0, because
    // the box is still clear. Clearing the boxes makes no entries.
    QCOMPARE(f.sound.calls, (QStringList{"chain 0", "chain 1", "dsp 1 chainbox 1", "dsp 0 chainbox 0"}));
}

void TestSettingsDialog::boxesSetFromCodeRunNoHandler()
{
    Fixture f;
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    auto d = f.open();
    // setChecked emits toggled but not clicked, so the empty lists below show that the handlers
    // follow clicks. Code that sets a box from the system's state relies on this.
    for (QCheckBox *b : {d->chainBox(), d->wowFlutterBox(), d->hallToneBox(), d->dspOffBox()})
        b->setChecked(!b->isChecked());
    QVERIFY(f.sound.calls.isEmpty());
    QVERIFY(f.stubs.calls().isEmpty());
}

void TestSettingsDialog::runIsModalAndDeletes()
{
    Fixture f;
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    QWidget window;
    QPointer<SettingsDialog> seen;
    bool modal = false;
    // run() does not return until the dialog closes, so the closing has to be queued beforehand;
    // the timer fires once the dialog's own event loop is running.
    QTimer::singleShot(0, this, [&] {
        seen = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        if (!seen)
            return;
        modal = seen->isModal();
        seen->closeButton()->click();
    });
    SettingsDialog::run(&window, &f.power, &f.sound);
    QVERIFY(seen);
    QVERIFY(modal);
    // The dialog is closed but not yet destroyed when run() returns, so seen still points to it.
    QCOMPARE(seen->parentWidget(), &window);
    QVERIFY(!seen->isVisible());
    // Deletion is left to a deferred delete event, which this function has to send itself since it
    // does not return to an event loop here. The QPointer then becomes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!seen);
}

// Every tool takes 3 s (a daemon that does not answer, a slow disk): the
// dialog opens, and each power button answers, without holding the GUI
// thread.
void TestSettingsDialog::slowToolsNeverHoldTheWindow_data()
{
    QTest::addColumn<QString>("action");  // "open", "plan", "usb", "defaults"
    QTest::newRow("opening asks for the active profile") << "open";
    QTest::newRow("power plan button") << "plan";
    QTest::newRow("USB button") << "usb";
    QTest::newRow("restore defaults") << "defaults";
}

void TestSettingsDialog::slowToolsNeverHoldTheWindow()
{
    QFETCH(QString, action);
    Fixture f;
    f.stubs.install(kProfiles, 0, "performance\n", false, 3);
    f.stubs.install(kPkexec, 0, QByteArray(), true, 3);
    // A chosen plan keeps opening from asking powerprofilesctl, so the button actions are measured
    // without that slow query; only "open" leaves the choice empty.
    if (action != QLatin1String("open"))
        f.power.setChosenPlan(PowerTweaks::kBalanced);
    MessageBoxAnswerer answers;
    GuiStallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    // open() is not used, because it would wait for the state, and the check below that it is
    // still unknown could not be made.
    SettingsDialog d(nullptr, &f.power, &f.sound);
    const qint64 built = clock.elapsed();
    if (action == QLatin1String("open")) {
        QVERIFY(!d.isSystemStateKnown());
        QTRY_VERIFY_WITH_TIMEOUT(d.isSystemStateKnown(), 15000);
        // Told in time, or after the wait ran out (unknown): a plan is shown.
        QVERIFY(d.highPerformanceButton()->isChecked() || d.powerSaverButton()->isChecked());
    } else {
        QPushButton *button = action == QLatin1String("plan")  ? d.planButton()
                              : action == QLatin1String("usb") ? d.usbButton()
                                                               : d.restoreButton();
        QTRY_VERIFY(d.isSystemStateKnown());
        button->click();
        // "defaults" runs both tools one after the other, about 6 s in all, which the 20 s has to
        // cover. Only the number of boxes is checked, not whether they say done or waiting.
        QTRY_COMPARE_WITH_TIMEOUT(answers.boxes().size(), 1, 20000);
    }
    probe.stop();
    qDebug("measured (%s): dialog built in %lld ms; longest GUI stall %.1f ms (wall clock %.1f ms) "
           "while the tools took 3 s each",
           qPrintable(action), built, probe.worstMs(), probe.wallWorstMs());
    // The limit applies to worstMs; the wall clock figure is only printed. With tools that take 3
    // s, waiting for one on the GUI thread would exceed 50 ms many times over.
    QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()));
}

// The profile arrives after the listener has picked a plan and set the USB
// box: the listener's choice stays.
void TestSettingsDialog::listenerChoiceWinsOverALateAnswer()
{
    Fixture f("-1\n");
    f.stubs.install(kProfiles, 0, "performance\n", false, 1);
    SettingsDialog d(nullptr, &f.power, &f.sound);
    d.powerSaverButton()->click();
    d.selectiveSuspendBox()->click();
    QVERIFY(d.selectiveSuspendBox()->isChecked());
    // The second click leaves the box clear, whereas the file holds "-1", which would check it. A
    // late answer that overwrote the controls would therefore be seen, as would "performance"
    // checking the high performance button.
    d.selectiveSuspendBox()->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.isSystemStateKnown(), 15000);
    QVERIFY(d.powerSaverButton()->isChecked());
    QVERIFY(!d.selectiveSuspendBox()->isChecked());
}

// The dialog is closed while its tools still run: their answers find no
// dialog and are dropped; the action itself still takes place.
void TestSettingsDialog::answerAfterTheDialogClosed()
{
    Fixture f;
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    f.stubs.install(kProfiles, 0, QByteArray(), false, 1);
    MessageBoxAnswerer answers;
    QSignalSpy changed(&f.power, &PowerTweaks::planChanged);
    {
        auto d = f.open();
        d->highPerformanceButton()->click();
        // The block ends right after this click, which destroys the dialog while the stub still
        // sleeps for its 1 s.
        d->planButton()->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 15000);
    QCOMPARE(f.power.chosenPlan(), PowerTweaks::kHighPerformance);
    // Events go on running for a moment after the plan has changed, so a box that came up late
    // would be counted.
    QTest::qWait(100);
    QVERIFY(answers.boxes().isEmpty());
}

// The box quotes what the tool wrote on its error output: as text, never as
// markup (a picture named there is not loaded).
void TestSettingsDialog::toolReasonsShowAsText()
{
    Fixture f;
    f.power.setChosenPlan(PowerTweaks::kBalanced);
    auto d = f.open();
    const QByteArray reason = "<img src=\"/tmp/x.png\" width=300> <b>refused</b> &amp;";
    // Written by hand because the tool has to write to standard error. The text stands in single
    // quotes, so it must not contain one itself; printf with %s prints it unchanged.
    f.home.writeFile(f.stubs.dir() + QStringLiteral("/powerprofilesctl"),
                     "#!/bin/sh\nprintf '%s\\n' '" + reason + "' >&2\nexit 1\n");
    // Without the execute permission the script could not be started, and the box would give a
    // different reason.
    QVERIFY(QFile::setPermissions(f.stubs.dir() + QStringLiteral("/powerprofilesctl"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    MessageBoxAnswerer answers;
    d->planButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(answers.boxes().size(), 1, 15000);
    const MessageBoxAnswerer::Box box = answers.boxes().first();
    QCOMPARE(box.format, Qt::PlainText);
    // The text must arrive letter for letter: even "&amp;" stays as it is and is not turned into a
    // plain "&".
    QVERIFY2(box.text.contains(QString::fromUtf8(reason)), qPrintable(box.text));
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
