/*
 * Builds the mode buttons, the two crossfeed buttons and the description line, and turns their
 * state into calls of Player::setSoundMode(). The mode has no member of its own: the checked
 * button is the mode, while the crossfeed pair and the effect are kept in members. A listener's
 * click runs the beforeChange hook, settles which buttons are checked and then hands mode,
 * crossfeed and effect to the Player. Of the methods called from outside, only applyToPlayer() and
 * showBypassControls() reach the Player.
 */
#include "app/SoundModeControl.h"

#include "app/BitPerfectControl.h"
#include "library/NowPlayingText.h"
#include "player/Player.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kPure = QStringLiteral("pure");
const QString kDefaultMode = QStringLiteral("dsd8");
// Sets the left-to-right order of the buttons. The array copies kPure and kDefaultMode during
// static initialisation, which runs top to bottom, so both have to stay defined above it.
const QString kModeKeys[] = {kPure, QStringLiteral("hires4"), kDefaultMode,
                             QStringLiteral("loudness")};
const QString kHp1Text = QStringLiteral("HP1  弱（自然な広がり）");
const QString kHp2Text = QStringLiteral("HP2  強（前方定位）");

void call(const std::function<void()> &hook)
{
    // Calling an empty std::function throws std::bad_function_call.
    if (hook)
        hook();
}

} // namespace

SoundModeControl::SoundModeControl(Player *player, BitPerfectControl *bitPerfect, QWidget *page,
                                   Hooks hooks, QObject *parent)
    : QObject(parent), m_player(player), m_bitPerfect(bitPerfect), m_hooks(std::move(hooks))
{
    for (const QString &key : kModeKeys) {
        auto *b = new QPushButton(NowPlayingText::modeLabel(key, false), page);
        b->setObjectName(QStringLiteral("modeBtn"));
        b->setCheckable(true);
        b->setChecked(key == kDefaultMode);
        b->setProperty("modeKey", key);
        // clicked() is not emitted by setChecked(), so the methods below can check buttons without
        // running onModeClicked() again.
        connect(b, &QPushButton::clicked, this, [this, key] { onModeClicked(key); });
        m_modeButtons.insert(key, b);
    }

    m_hp1Btn = new QPushButton(kHp1Text, page);
    m_hp2Btn = new QPushButton(kHp2Text, page);
    for (QPushButton *b : {m_hp1Btn, m_hp2Btn}) {
        b->setObjectName(QStringLiteral("modeBtn"));
        b->setCheckable(true);
    }
    m_hp1Btn->setProperty("crossfeed", QStringLiteral("hp1"));
    m_hp2Btn->setProperty("crossfeed", QStringLiteral("hp2"));
    connect(m_hp1Btn, &QPushButton::clicked, this, &SoundModeControl::onHp1Clicked);
    connect(m_hp2Btn, &QPushButton::clicked, this, &SoundModeControl::onHp2Clicked);

    m_modeDesc = new QLabel(NowPlayingText::modeDescription(kDefaultMode), page);
    m_modeDesc->setObjectName(QStringLiteral("modeDesc"));
    m_modeDesc->setAlignment(Qt::AlignCenter);
}

void SoundModeControl::addTo(QVBoxLayout *column) const
{
    auto *modeGrid = new QGridLayout;
    modeGrid->setSpacing(6);
    int col = 0;
    // Walks the array because the map is sorted by key and would give dsd8, hires4, loudness,
    // pure.
    for (const QString &key : kModeKeys)
        modeGrid->addWidget(m_modeButtons.value(key), 0, col++);
    column->addLayout(modeGrid);

    auto *hpRow = new QHBoxLayout;
    hpRow->setSpacing(6);
    hpRow->addWidget(m_hp1Btn);
    hpRow->addWidget(m_hp2Btn);
    column->addLayout(hpRow);

    column->addWidget(m_modeDesc);
}

QString SoundModeControl::currentModeKey() const
{
    // The buttons form no exclusive group; the loops in this class keep one checked. Should two be
    // checked, key order decides: "dsd8" wins over "pure".
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it)
        if (it.value()->isChecked())
            return it.key();
    return kDefaultMode;
}

void SoundModeControl::applyToPlayer()
{
    m_player->setSoundMode(currentModeKey(), m_hp1, m_hp2, m_effect);
}

void SoundModeControl::showDescription(const QString &key)
{
    const QString text = NowPlayingText::modeDescription(key);
    if (!text.isEmpty())
        m_modeDesc->setText(text);
}

// A `mode` that matches no key leaves every button unchecked, and currentModeKey() then answers
// "dsd8".
void SoundModeControl::applyModeButtons(const QString &mode, bool highRateSource)
{
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it) {
        const bool pure = it.key() == kPure;
        it.value()->setChecked(it.key() == mode);
        it.value()->setEnabled(!highRateSource || pure);
        it.value()->setText(NowPlayingText::modeLabel(it.key(), highRateSource && !pure));
    }
    showDescription(mode);
}

void SoundModeControl::showFolderChoiceModes()
{
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it) {
        it.value()->setEnabled(true);
        it.value()->setChecked(it.key() == kDefaultMode);
    }
}

void SoundModeControl::enableModeButtons()
{
    for (QPushButton *b : std::as_const(m_modeButtons))
        b->setEnabled(true);
}

void SoundModeControl::showOwnLabels()
{
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it)
        if (it.key() != kPure)
            it.value()->setText(NowPlayingText::modeLabel(it.key(), false));
}

void SoundModeControl::showBypassControls()
{
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it) {
        const bool pure = it.key() == kPure;
        it.value()->setEnabled(pure);
        it.value()->setText(NowPlayingText::modeLabel(it.key(), !pure));
        it.value()->setChecked(pure);
    }
    m_hp1 = m_hp2 = false;
    for (QPushButton *b : {m_hp1Btn, m_hp2Btn}) {
        b->setChecked(false);
        b->setEnabled(false);
    }
    // Passed directly instead of through applyToPlayer(), which would send the remembered effect
    // along.
    m_player->setSoundMode(kPure, false, false, QString());
    showDescription(kPure);
}

// Checks are left alone, so after showBypassControls() the checked mode is still "pure", and an
// applyToPlayer() that follows sends that.
void SoundModeControl::releaseBypassControls()
{
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it) {
        it.value()->setEnabled(true);
        it.value()->setText(NowPlayingText::modeLabel(it.key(), false));
    }
    for (QPushButton *b : {m_hp1Btn, m_hp2Btn})
        b->setEnabled(true);
}

QString SoundModeControl::lockedModeLabel(const QString &key)
{
    if (key == QLatin1String("hires4"))
        return QStringLiteral("ハイレゾ  （DSP処理不可）");
    if (key == QLatin1String("dsd8"))
        return QStringLiteral("疑似DSD  （DSP処理不可）");
    if (key == QLatin1String("loudness"))
        return QStringLiteral("ラウドネス  （DSP処理不可）");
    if (key == QLatin1String("hp1"))
        return QStringLiteral("HP1  弱（DSP処理不可）");
    if (key == QLatin1String("hp2"))
        return QStringLiteral("HP2  強（DSP処理不可）");
    return NowPlayingText::modeLabel(key, false);
}

// Neither direction tells the Player. Unlocking leaves "pure" checked and its description showing
// until another call or click changes them.
void SoundModeControl::lockForCd(bool locked)
{
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it) {
        const bool pure = it.key() == kPure;
        if (locked) {
            it.value()->setChecked(pure);
            it.value()->setEnabled(pure);
            if (!pure)
                it.value()->setText(lockedModeLabel(it.key()));
        } else {
            it.value()->setEnabled(true);
            it.value()->setText(NowPlayingText::modeLabel(it.key(), false));
        }
    }
    if (locked)
        showDescription(kPure);
    m_hp1Btn->setText(locked ? lockedModeLabel(QStringLiteral("hp1")) : kHp1Text);
    m_hp2Btn->setText(locked ? lockedModeLabel(QStringLiteral("hp2")) : kHp2Text);
    for (QPushButton *b : {m_hp1Btn, m_hp2Btn}) {
        // Done while the button is still checkable, since setChecked() does nothing on one that is
        // not.
        if (locked)
            b->setChecked(false);
        b->setEnabled(!locked);
        b->setCheckable(!locked);
    }
}

void SoundModeControl::onModeClicked(const QString &key)
{
    call(m_hooks.beforeChange);
    m_bitPerfect->clearManualRate();
    // Above 48000 Hz only "pure" is accepted: "hires4" clicked at 96000 becomes "pure", while at
    // exactly 48000 it stays "hires4". The rate is read after the hook has run, so a change made
    // there counts.
    const QString effective = (key != kPure && m_player->sampleRate() > 48000) ? kPure : key;
    // The click has already toggled the button, so clicking the mode in use has just unchecked it;
    // the loop checks it again. It also unchecks the clicked button when "pure" took its place.
    for (auto it = m_modeButtons.cbegin(); it != m_modeButtons.cend(); ++it)
        it.value()->setChecked(it.key() == effective);
    m_player->setSoundMode(effective, m_hp1, m_hp2, m_effect);
    showDescription(effective);
    call(m_hooks.modeShown);
}

// `checked` is the state after the click. Turning one side on turns the other off, but both may be
// off: with HP2 on, a click on HP1 leaves m_hp1 true and m_hp2 false, and the Player gets the pair
// in one call.
void SoundModeControl::onHp1Clicked(bool checked)
{
    call(m_hooks.beforeChange);
    m_hp1 = checked;
    if (checked) {
        m_hp2 = false;
        m_hp2Btn->setChecked(false);
    }
    applyToPlayer();
}

// The Player is not told; the cleared pair goes out with the next applyToPlayer() or mode click.
void SoundModeControl::forgetCrossfeed()
{
    // A checked button over a crossfeed that is off would show what is not
    // heard, and take two clicks to turn it on.
    m_hp1 = m_hp2 = false;
    m_hp1Btn->setChecked(false);
    m_hp2Btn->setChecked(false);
}

// Mirrors onHp1Clicked(). A click that turns HP2 off leaves HP1 untouched instead of switching
// over to it.
void SoundModeControl::onHp2Clicked(bool checked)
{
    call(m_hooks.beforeChange);
    m_hp2 = checked;
    if (checked) {
        m_hp1 = false;
        m_hp1Btn->setChecked(false);
    }
    applyToPlayer();
}
