/*
 * Runs one child process without a display and ends it by request first, by force second.
 */
#include "ProgramUnderTest.h"

#include <QProcessEnvironment>

ProgramUnderTest::~ProgramUnderTest()
{
    stop();
}

bool ProgramUnderTest::start(const QString &executable)
{
    // Copied at each start, so a temporary HOME has to be in place before this call.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(executable, {});
    return m_process.waitForStarted(10000);
}

void ProgramUnderTest::stop()
{
    // Lets the destructor follow an explicit stop() without effect.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
