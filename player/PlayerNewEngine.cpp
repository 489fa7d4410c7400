// The Player's side of the native engine. Until the native engine is wired in,
// it refuses every file, so lossless files play on the mpv engine.
#include "player/Player.h"

struct Player::NewEngine {};

void Player::NewEngineDeleter::operator()(NewEngine *engine) const
{
    delete engine;
}

void Player::createNewEngine() {}

bool Player::tryPlayViaNewEngine(const QString &path)
{
    Q_UNUSED(path);
    return false;
}

void Player::stopNewEngine() {}
void Player::clearPreArm() {}
void Player::afterNewEngineStart() {}
void Player::onPreArmTick() {}
void Player::onPositionTick() {}
void Player::pauseNewEngine() {}
void Player::resumeNewEngine() {}
void Player::seekNewEngine(double seconds)
{
    Q_UNUSED(seconds);
}
double Player::newEnginePosition() const
{
    return 0.0;
}
double Player::newEngineDuration() const
{
    return 0.0;
}
void Player::refreshNewEngineFlags() {}

bool Player::newEngineWouldChange(const SoundSettings &before) const
{
    return targetOutputRate(m_sampleRate) != FilterChain::targetOutputRate(before, m_sampleRate)
        || before.dspOff != m_sound.dspOff || before.hp1 != m_sound.hp1
        || before.hp2 != m_sound.hp2 || before.effect != m_sound.effect
        || (before.mode == QLatin1String("loudness")) != (m_sound.mode == QLatin1String("loudness"));
}
