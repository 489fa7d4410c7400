/*
 * Builds the settings window and passes each click straight on: power actions to PowerTweaks,
 * sound switches to ISoundSwitches. Power actions answer later. answer() disables the power
 * buttons and makes the callback that enables them again and reports, while onSettled() shows the
 * final result of an action that had to wait for a password. The system state is also read
 * asynchronously, and the touched flags keep a late answer from overwriting what the listener has
 * set. The handlers listen to clicked, which setChecked() does not emit, so code can change a box
 * without starting an action.
 */
#include "system/SettingsDialog.h"

#include "system/ISoundSwitches.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// These two keys are compared with ISoundSwitches::effect() and passed back to
// setEffectFromDialog(), so they must match the names used there.
const QString kWowFlutter = QStringLiteral("wowflutter");
const QString kHallTone = QStringLiteral("halltone");
// Each success text serves both the message box of an immediate answer and the status line of a
// settled one.
const QString kPlanDone = QStringLiteral("電源プランを変更しました。");
const QString kUsbDone = QStringLiteral("USB設定を適用しました。\n一部の設定は再起動後に有効になります。");
const QString kDefaultsDone = QStringLiteral("すべてをデフォルトに戻しました。\n再起動をお勧めします。");

// All these buttons share one object name, which a style sheet can select as #toolBtn.
QPushButton *toolButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("toolBtn"));
    return b;
}

// The failure reasons quote what a tool wrote: shown as plain text.
void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // exec() runs a nested event loop, so signals such as settled() can still arrive while the box
    // is open.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QLabel *infoLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("infoLabel"));
    l->setWordWrap(true);
    return l;
}

} // namespace

// Both pointers are used while the rows are being built, so they must be valid here. They are not
// owned and must outlive the dialog. m_restoreBtn is created last, which is early enough because
// setBusy() runs only after a click.
SettingsDialog::SettingsDialog(QWidget *window, PowerTweaks *power, ISoundSwitches *sound)
    : QDialog(window), m_power(power), m_sound(sound)
{
    setWindowTitle(QStringLiteral("Settings — Ondeva Player"));
    setMinimumWidth(780);
    resize(820, 560);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    outer->setSpacing(0);

    // Only the settings scroll. The restore and close buttons go into the outer layout below, so
    // they stay visible at any window height.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 8);
    col->setSpacing(10);
    col->addWidget(buildPowerRow());
    m_powerStatus = new QLabel(content);
    m_powerStatus->setObjectName(QStringLiteral("powerStatus"));
    m_powerStatus->setTextFormat(Qt::PlainText);
    m_powerStatus->setWordWrap(true);
    // Hidden until an action has to wait for authentication or settles, so it takes no space
    // before that.
    m_powerStatus->hide();
    col->addWidget(m_powerStatus);
    // The dialog is the receiver, so the connection ends with it: a result that settles after the
    // dialog is gone is not shown by it.
    connect(m_power, &PowerTweaks::settled, this, &SettingsDialog::onSettled);
    col->addWidget(buildSoundRow());
    col->addWidget(buildBypassBox());

    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    col->addWidget(line);

    auto *about = infoLabel(aboutLine(), content);
    // The text holds line breaks and a link as HTML; with external links on, the label opens the
    // link itself without a handler here.
    about->setTextFormat(Qt::RichText);
    about->setAlignment(Qt::AlignCenter);
    about->setOpenExternalLinks(true);
    col->addWidget(about);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 4, 16, 4);
    buttons->setSpacing(16);
    m_restoreBtn = toolButton(QStringLiteral("すべてをデフォルトに戻す"), this);
    m_closeBtn = toolButton(QStringLiteral("閉じる"), this);
    for (QPushButton *b : {m_restoreBtn, m_closeBtn}) {
        b->setFixedHeight(36);
        buttons->addWidget(b, 1);
    }
    connect(m_restoreBtn, &QPushButton::clicked, this, &SettingsDialog::onRestoreDefaults);
    connect(m_closeBtn, &QPushButton::clicked, this, &QDialog::close);
    outer->addLayout(buttons);
}

// The placeholder %2 occurs twice, as link target and as visible text, and one argument fills
// both.
QString SettingsDialog::aboutLine()
{
    const QString site = QStringLiteral("https://ondeva-player.example/");
    return QStringLiteral("Ondeva Player v9.0.0 (build %1)<br>High Fidelity PC Audio Player<br>"
                          "<a href=\"%2\">%2</a>")
        .arg(QStringLiteral("20260926-0916"), site);
}

// The row is created without a parent; the constructor's addWidget() gives it one. The other two
// builders work the same way.
QWidget *SettingsDialog::buildPowerRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *planBox = new QGroupBox(QStringLiteral("電源プラン"), row);
    auto *planCol = new QVBoxLayout(planBox);
    m_high = new QRadioButton(QStringLiteral("高パフォーマンス（デスクトップ推奨）"), planBox);
    m_balanced = new QRadioButton(QStringLiteral("バランス（ノート") + QStringLiteral("PC") +
                                      QStringLiteral("推奨）"),
                                  planBox);
    m_saver = new QRadioButton(QStringLiteral("省電力"), planBox);
    m_planBtn = toolButton(QStringLiteral("電源プランを変更（管理者権限が必要）"), planBox);
    for (QWidget *w : {static_cast<QWidget *>(m_high), static_cast<QWidget *>(m_balanced),
                       static_cast<QWidget *>(m_saver), static_cast<QWidget *>(m_planBtn)})
        planCol->addWidget(w);
    planCol->addStretch();
    // The plan shown: the one chosen here before, else what the system runs
    // now, once the tool has told.
    const QString chosen = m_power->chosenPlan();
    if (!chosen.isEmpty())
        showPlan(chosen);
    // Only a click marks the plan as touched. When showPlan() checks a button the flag stays
    // false, so filling in the state does not count as a choice.
    for (QRadioButton *b : {m_high, m_balanced, m_saver})
        connect(b, &QRadioButton::clicked, this, [this] { m_planTouched = true; });
    connect(m_planBtn, &QPushButton::clicked, this, &SettingsDialog::onApplyPlan);

    auto *usbBox = new QGroupBox(QStringLiteral("USB最適化（管理者権限が必要）"), row);
    auto *usbCol = new QVBoxLayout(usbBox);
    m_usbSuspend = new QCheckBox(QStringLiteral("USBセレクティブサスペンドを無効化（") +
                                     QStringLiteral("USB") + QStringLiteral("電源を安定させる）"),
                                 usbBox);
    connect(m_usbSuspend, &QCheckBox::clicked, this, [this] { m_usbTouched = true; });
    m_fastStartup = new QCheckBox(QStringLiteral("高速スタートアップを無効化（") +
                                      QStringLiteral("USB") + QStringLiteral("初期化を正常化する）"),
                                  usbBox);
    m_fastStartup->setChecked(false);
    // fastStartupAvailable() returns false, so the box stays greyed out and unchecked, and
    // onApplyUsb() passes false for it.
    m_fastStartup->setEnabled(PowerTweaks::fastStartupAvailable());
    m_fastStartup->setToolTip(
        QStringLiteral("Linux には高速スタートアップに相当する機能がないため、この設定は使用できません。"));
    m_usbBtn = toolButton(QStringLiteral("USB設定を適用（管理者権限が必要）"), usbBox);
    usbCol->addWidget(m_usbSuspend);
    usbCol->addWidget(m_fastStartup);
    usbCol->addWidget(m_usbBtn);
    usbCol->addStretch();
    connect(m_usbBtn, &QPushButton::clicked, this, &SettingsDialog::onApplyUsb);

    layout->addWidget(planBox, 1);
    layout->addWidget(usbBox, 1);

    // The active profile is asked for only when no plan was chosen before; otherwise the read
    // covers just the USB parameter, and the radio buttons keep the chosen plan.
    const bool withPlan = chosen.isEmpty();
    // Passing the dialog as context is what makes the captured pointer valid: the answer is
    // dropped once the dialog is gone.
    m_power->readSystemState(withPlan, this, [this, withPlan](const PowerTweaks::SystemState &state) {
        onSystemState(state, withPlan);
    });
    return row;
}

// Looks for the first group of the GUID in lower case, so braces and case do not matter:
// "{8C5E7FDA-…}" selects high performance. The buttons share a parent, so checking one unchecks
// the others.
void SettingsDialog::showPlan(const QString &plan)
{
    const QString key = plan.toLower();
    if (key.contains(QLatin1String("8c5e7fda")))
        m_high->setChecked(true);
    else if (key.contains(QLatin1String("381b4222")))
        m_balanced->setChecked(true);
    else
        m_saver->setChecked(true);
}

// Called once per dialog, with the answer to the read started in buildPowerRow(). The plan and the
// USB box are judged separately: a listener who has clicked only a plan still gets the USB box
// filled in.
void SettingsDialog::onSystemState(const PowerTweaks::SystemState &state, bool withPlan)
{
    // What the listener set meanwhile wins over what was read.
    if (withPlan && !m_planTouched)
        showPlan(state.activePlan);
    if (!m_usbTouched)
        m_usbSuspend->setChecked(state.selectiveSuspendDisabled);
    // Set even when a touched control kept its value: it tells that the answer has come, not that
    // the controls show it.
    m_stateKnown = true;
}

// Keeps a second power action from starting while one is unanswered. The close button is left out,
// so the dialog can be closed at any time.
void SettingsDialog::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *b : {m_planBtn, m_usbBtn, m_restoreBtn})
        b->setEnabled(!busy);
}

// Has a side effect: the buttons are disabled as soon as this is called, which is before the
// action starts, because the call is an argument of it. The returned callback holds the bare
// dialog pointer, so the action must be given the dialog as its context.
PowerTweaks::Done SettingsDialog::answer(const QString &doneText)
{
    setBusy(true);
    return [this, doneText](const PowerTweaks::Outcome &out) {
        // Comes before report(), which returns only when the listener has closed the message box.
        // A pending answer ends the busy state too, although its tool is still running.
        setBusy(false);
        report(out, doneText);
    };
}

// The boxes take their state from ISoundSwitches once, here. Later changes made elsewhere do not
// reach an open dialog.
QWidget *SettingsDialog::buildSoundRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *chainGroup = new QGroupBox(QStringLiteral("中密度チェーン"), row);
    auto *chainCol = new QVBoxLayout(chainGroup);
    chainCol->setSpacing(4);
    m_chain = new QCheckBox(QStringLiteral("中密度チェーンを有効にする（") +
                                QStringLiteral("Ondeva Player ") + QStringLiteral("推奨設定）"),
                            chainGroup);
    m_chain->setChecked(m_sound->chainEnabled());
    connect(m_chain, &QCheckBox::clicked, this, [this](bool on) { m_sound->setChainFromDialog(on); });
    chainCol->addWidget(m_chain);
    chainCol->addWidget(infoLabel(
        QStringLiteral("  プレゼンス整合") + QStringLiteral("(3.2kHz)\n\n  ") +
            QStringLiteral("位相整合") + QStringLiteral("(allpass 8kHz)\n\n  ") +
            QStringLiteral("空芯コイル特性") + QStringLiteral("(lowpass 45kHz / poles=1)\n\n  ") +
            QStringLiteral("偶数次高調波") + QStringLiteral("(") + QStringLiteral("係数") +
            QStringLiteral(" 0.03)"),
        chainGroup));
    chainCol->addStretch();

    auto *fieldGroup = new QGroupBox(QStringLiteral("音響設定（オプション）"), row);
    auto *fieldCol = new QVBoxLayout(fieldGroup);
    fieldCol->setSpacing(4);
    m_wow = new QCheckBox(QStringLiteral("ワウフラッター（アナログレコード化）"), fieldGroup);
    m_hall = new QCheckBox(QStringLiteral("ホールトーン（ニアフィールド強化）"), fieldGroup);
    // The effect is a single name, so at most one box starts checked; a value that matches neither
    // key leaves both unchecked.
    const QString effect = m_sound->effect();
    if (effect == kWowFlutter)
        m_wow->setChecked(true);
    else if (effect == kHallTone)
        m_hall->setChecked(true);
    connect(m_wow, &QCheckBox::clicked, this, &SettingsDialog::onWowFlutterClicked);
    connect(m_hall, &QCheckBox::clicked, this, &SettingsDialog::onHallToneClicked);
    fieldCol->addWidget(m_wow);
    fieldCol->addWidget(m_hall);
    fieldCol->addStretch();

    layout->addWidget(chainGroup, 1);
    layout->addWidget(fieldGroup, 1);
    return row;
}

QWidget *SettingsDialog::buildBypassBox()
{
    auto *group = new QGroupBox(QStringLiteral("DSP完全バイパス"));
    auto *row = new QHBoxLayout(group);
    m_dspOff = new QCheckBox(
        QStringLiteral("DSP OFF（アップサンプリング・中密度チェーンをすべて無効にする）"), group);
    m_dspOff->setChecked(m_sound->dspOff());
    connect(m_dspOff, &QCheckBox::clicked, this, &SettingsDialog::onDspOffClicked);
    row->addWidget(m_dspOff);
    row->addWidget(infoLabel(QStringLiteral("OFF") + QStringLiteral("にするとソース信号をそのまま") +
                                 QStringLiteral("DAC") +
                                 QStringLiteral("に送る最短経路になります。\n") +
                                 QStringLiteral("ビットパーフェクト出力と組み合わせると完全なバイパス再生が可能です。"),
                             group),
                   1);
    return group;
}

// Handles the first answer to an action. Pending is tested before ok, because ok is false by
// default and a mere wait could otherwise be shown as a failure.
void SettingsDialog::report(const PowerTweaks::Outcome &out, const QString &doneText)
{
    if (out.pending) {
        // Not applied yet: the password prompt is still open.
        m_powerStatus->setText(PowerTweaks::kWaitingForAuthentication);
        // The waiting text is set before the box opens. The action can settle while the box is
        // still open, and setting the text afterwards would then overwrite the final result.
        m_powerStatus->show();
        showBox(this, QMessageBox::Information, QStringLiteral("認証待ち"),
                PowerTweaks::kWaitingForAuthentication +
                    QStringLiteral("\n認証が終わると、この画面に結果を表示します。"));
    } else if (out.ok) {
        showBox(this, QMessageBox::Information, QStringLiteral("完了"), doneText);
    } else {
        showBox(this, QMessageBox::Warning, QStringLiteral("エラー"),
                QStringLiteral("変更に失敗しました。") +
                    (out.message.isEmpty() ? QString() : QStringLiteral("\n") + out.message));
    }
}

// The final result goes to the status line and not into a box, since it can come at any moment,
// even while the waiting box is open.
void SettingsDialog::onSettled(PowerTweaks::Action action, const PowerTweaks::Outcome &out)
{
    const QString done = action == PowerTweaks::Action::PowerPlan     ? kPlanDone
                         : action == PowerTweaks::Action::UsbSettings ? kUsbDone
                                                                      : kDefaultsDone;
    m_powerStatus->setText(out.ok ? done
                                  : QStringLiteral("変更に失敗しました。") +
                                        (out.message.isEmpty() ? QString() : QStringLiteral("\n") + out.message));
    m_powerStatus->show();
    // A plan change does not touch USB. After the other two actions the parameter is read again,
    // so the box shows what the system really has, even if the action failed. The touched flag is
    // not consulted here, and false skips asking for the profile.
    if (action != PowerTweaks::Action::PowerPlan)
        m_power->readSystemState(false, this, [this](const PowerTweaks::SystemState &state) {
            m_usbSuspend->setChecked(state.selectiveSuspendDisabled);
        });
}

void SettingsDialog::onApplyPlan()
{
    // Set even if no button was clicked, so that a state answer still under way cannot move the
    // selection after it was applied.
    m_planTouched = true;
    // Power saver is passed as neither of the two: with it selected, the call gets false and
    // false.
    m_power->applyPowerPlan(m_high->isChecked(), m_balanced->isChecked(), this, answer(kPlanDone));
}

void SettingsDialog::onApplyUsb()
{
    // As for the plan, an opening read that answers late must not change the box now.
    m_usbTouched = true;
    m_power->applyUsbSettings(m_usbSuspend->isChecked(), m_fastStartup->isChecked(), this, answer(kUsbDone));
}

// The controls show the defaults at once, before the tools have answered. The flags are set by
// hand because setChecked() does not emit the click that would set them.
void SettingsDialog::onRestoreDefaults()
{
    m_planTouched = m_usbTouched = true;
    m_balanced->setChecked(true);
    m_usbSuspend->setChecked(false);
    m_fastStartup->setChecked(false);
    m_power->restoreDefaults(this, answer(kDefaultsDone));
}

// The two effects exclude each other, but both may be off. With hall tone on, ticking this box
// unticks the other silently, and the sound side gets one call, with "wowflutter" and true.
void SettingsDialog::onWowFlutterClicked(bool checked)
{
    if (checked)
        m_hall->setChecked(false);
    m_sound->setEffectFromDialog(kWowFlutter, checked);
}

// The mirror of onWowFlutterClicked(). Unticking passes "halltone" and false, and leaves the other
// box as it is.
void SettingsDialog::onHallToneClicked(bool checked)
{
    if (checked)
        m_wow->setChecked(false);
    m_sound->setEffectFromDialog(kHallTone, checked);
}

void SettingsDialog::onDspOffClicked(bool checked)
{
    // Must come before the boxes are cleared: the chain box is read here, and after the clearing
    // it would be false each time the bypass is turned on.
    m_sound->setDspOffFromDialog(checked, m_chain->isChecked());
    // Only the display is cleared, since no click handler runs. Turning the bypass off again does
    // not tick the boxes back.
    if (checked) {
        m_chain->setChecked(false);
        m_wow->setChecked(false);
        m_hall->setChecked(false);
    }
}

void SettingsDialog::run(QWidget *window, PowerTweaks *power, ISoundSwitches *sound)
{
    // The dialog is a child of the window, so it is deleted along with it if the window goes away
    // during exec(). The guarded pointer is then null and the second deletion is skipped.
    QPointer<SettingsDialog> dialog = new SettingsDialog(window, power, sound);
    dialog->exec();
    if (dialog)
        dialog->deleteLater();
}
