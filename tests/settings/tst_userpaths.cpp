/*
 * Checks which folder UserPaths::privateRuntimeDir picks as the environment changes. One test
 * leaves TempHome's environment as it is and expects its runtime path back. The other runs once
 * per data row, changes the environment and the working folder, makes the call, and puts the
 * working folder and XDG_STATE_HOME back before it checks the result.
 */
#include "settings/UserPaths.h"
#include "TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestUserPaths : public QObject {
    Q_OBJECT
private slots:
    void runtimeDirWhenSetAndPrivate();
    void alwaysAnAbsolutePrivateDir_data();
    void alwaysAnAbsolutePrivateDir();
};

void TestUserPaths::runtimeDirWhenSetAndPrivate()
{
    TempHome home;
    QCOMPARE(UserPaths::privateRuntimeDir(QStringLiteral("ondeva")), home.runtimePath());
}

void TestUserPaths::alwaysAnAbsolutePrivateDir_data()
{
    QTest::addColumn<QByteArray>("runtime");  // XDG_RUNTIME_DIR; "unset" for none
    QTest::addColumn<bool>("tempTaken");      // <tmp>/ondeva-<uid> is not ours
    QTest::addColumn<QString>("expected");    // "tmp" or "state"
    QTest::newRow("no runtime dir") << QByteArray("unset") << false << "tmp";
    QTest::newRow("relative runtime dir") << QByteArray("run") << false << "tmp";
    QTest::newRow("no runtime dir, temp name taken") << QByteArray("unset") << true << "state";
    // Traced: "run" is set but relative, and a plain file holds the temp name, so the answer must
    // be .local/state/OndevaPlayer under the home.
    QTest::newRow("relative runtime dir, temp name taken") << QByteArray("run") << true << "state";
}

void TestUserPaths::alwaysAnAbsolutePrivateDir()
{
    QFETCH(QByteArray, runtime);
    QFETCH(bool, tempTaken);
    QFETCH(QString, expected);
    TempHome home;
    if (runtime == "unset")
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
    // A null value means the variable was unset, an empty one that it was set to nothing; the
    // restore below relies on that difference.
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qunsetenv("XDG_STATE_HOME");
    const QString tempName = home.tmpPath() + QStringLiteral("/ondeva-") + QString::number(::getuid());
    if (tempTaken)
        home.writeFile(tempName, "not a folder\n");  // what another user could leave there

    // From the folder that holds the private "run" folder, the relative value
    // names a real private folder: still not one to use.
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QFileInfo(home.runtimePath()).absolutePath()));
    const QString dir = UserPaths::privateRuntimeDir(QStringLiteral("ondeva"));
    // Restored before the checks, since a failing QVERIFY or QCOMPARE returns from the function at
    // once.
    QDir::setCurrent(oldCwd);
    if (!oldState.isNull())
        qputenv("XDG_STATE_HOME", oldState);
    QVERIFY2(QDir::isAbsolutePath(dir), qPrintable(dir));
    QCOMPARE(dir, expected == QLatin1String("tmp") ? tempName
                                                    : home.path() + QStringLiteral("/.local/state/OndevaPlayer"));
    // The comparison above only matches text; this looks at the folder itself.
    QVERIFY(UserPaths::isPrivateDir(dir));
}

QTEST_GUILESS_MAIN(TestUserPaths)
#include "tst_userpaths.moc"
