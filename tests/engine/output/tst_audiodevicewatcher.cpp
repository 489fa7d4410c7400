/*
 * Checks the PulseAudio device watcher at three levels. Table-driven tests feed plain strings and
 * numbers to the static mapping and classification functions. Other tests give a private
 * PulseAudio server null sinks and compare what the watcher reports with what was set up. The last
 * group covers a server that is missing, starts late or restarts. Tests that need a real server
 * skip themselves when PulseAudio is not installed.
 */
#include "engine/output/linux/AudioDeviceWatcher.h"

#include "PrivatePulse.h"

#include <QAtomicInt>
#include <QMutex>
#include <QTest>

namespace {
// The sinks "one" and "two", "one" the default.
bool twoSinks(PrivatePulse &pulse)
{
    // The && chain runs left to right, so both sinks exist before one is made the default, and the
    // first failure ends it. Callers then print pulse.error().
    return pulse.addNullSink(QStringLiteral("one")) && pulse.addNullSink(QStringLiteral("two"))
           && pulse.setDefaultSink(QStringLiteral("one"));
}
} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, to fill its table of rows.
class TestAudioDeviceWatcher : public QObject {
    Q_OBJECT
private slots:
    void classify_data();
    void classify();
    void mapping_data();
    void mapping();
    void realSinks_data();
    void realSinks();
    void callbackOncePerChange();
    void noServer();
    void serverAppearingLater();
    void reconnectsAfterServerRestart();
};

// The rows pin which input wins. "USB" with form factor 3 gives kind 1, while "PCI" with the same
// form factor gives 3, so the enumerator outranks the form factor.
void TestAudioDeviceWatcher::classify_data()
{
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("formFactor");
    QTest::addColumn<int>("kind");
    QTest::newRow("bluetooth headphones") << "BTHENUM" << "WH-1000" << 3 << 2;
    QTest::newRow("BTH too short to count") << "BT" << "Speaker" << 1 << 5;
    // Enumerator and form factor equal those of the "speakers" row, which gives 5. The name alone
    // turns the result into 2.
    QTest::newRow("name bluetooth") << "PCI" << "My Bluetooth Speaker" << 1 << 2;
    QTest::newRow("name a2dp lower case") << "" << "phone a2dp sink" << 10 << 2;
    QTest::newRow("usb whatever form") << "USB" << "DAC" << 3 << 1;
    // "USBAUDIO" must not match as "USB", so form factor 9 decides and the kind is 4, as in the
    // "hdmi" row.
    QTest::newRow("usb prefix is not usb") << "USBAUDIO" << "DAC" << 9 << 4;
    QTest::newRow("line") << "PCI" << "Line Out" << 2 << 4;
    QTest::newRow("passthrough") << "PCI" << "x" << 7 << 4;
    QTest::newRow("spdif") << "PCI" << "x" << 8 << 4;
    QTest::newRow("hdmi") << "PCI" << "Monitor" << 9 << 4;
    QTest::newRow("headphones") << "PCI" << "x" << 3 << 3;
    QTest::newRow("headset") << "PCI" << "x" << 5 << 3;
    QTest::newRow("speakers") << "PCI" << "Speakers" << 1 << 5;
    QTest::newRow("unknown") << "" << "" << 10 << 5;
}

void TestAudioDeviceWatcher::classify()
{
    QFETCH(QString, enumerator);
    QFETCH(QString, name);
    QFETCH(int, formFactor);
    QFETCH(int, kind);
    QCOMPARE(IAudioDeviceWatcher::classify(enumerator, name, formFactor), kind);
}

// Covers the step before classify: PulseAudio's property strings become the enumerator and form
// factor number that classify takes. Bus "bluetooth", for example, becomes "BTHENUM", which
// classify rates as kind 2.
void TestAudioDeviceWatcher::mapping_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("formFactor");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("number");
    QTest::newRow("usb headphone") << "usb" << "USB" << "headphone" << "" << 3;
    QTest::newRow("bluetooth headset") << "bluetooth" << "BTHENUM" << "headset" << "" << 5;
    // With no form factor given, the profile name decides: "hdmi-stereo" gives 9 and, in the next
    // row, "iec958-stereo" gives 8.
    QTest::newRow("pci hdmi profile") << "pci" << "PCI" << "" << "hdmi-stereo" << 9;
    QTest::newRow("pci iec958 profile") << "pci" << "PCI" << "" << "iec958-stereo" << 8;
    QTest::newRow("tv") << "" << "" << "tv" << "" << 9;
    QTest::newRow("speaker") << "pci" << "PCI" << "speaker" << "analog-stereo" << 1;
    // Empty input is valid: the enumerator stays empty and the form factor becomes 10, which
    // classify rates as kind 5 when the name says nothing either.
    QTest::newRow("nothing") << "" << "" << "" << "" << 10;
}

void TestAudioDeviceWatcher::mapping()
{
    QFETCH(QString, bus);
    QFETCH(QString, enumerator);
    QFETCH(QString, formFactor);
    QFETCH(QString, profile);
    QFETCH(int, number);
    QCOMPARE(AudioDeviceWatcher::enumeratorFromBus(bus), enumerator);
    QCOMPARE(AudioDeviceWatcher::formFactorFrom(formFactor, profile), number);
}

// Each row sets at most one property, so the other result must show its fallback: a bus alone
// leaves form factor 10, a form factor alone leaves the enumerator empty.
void TestAudioDeviceWatcher::realSinks_data()
{
    QTest::addColumn<QString>("properties");
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<int>("formFactor");
    QTest::addColumn<int>("kind");
    QTest::newRow("bluetooth") << "device.bus=bluetooth" << "BTHENUM" << 10 << 2;
    QTest::newRow("usb") << "device.bus=usb" << "USB" << 10 << 1;
    QTest::newRow("hdmi form factor") << "device.form_factor=tv" << "" << 9 << 4;
    QTest::newRow("headphone") << "device.form_factor=headphone" << "" << 3 << 3;
    QTest::newRow("plain") << "" << "" << 10 << 5;
}

void TestAudioDeviceWatcher::realSinks()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    QFETCH(QString, properties);
    QFETCH(QString, enumerator);
    QFETCH(int, formFactor);
    QFETCH(int, kind);
    // Declared before the watcher and so destroyed after it: the server outlives its client.
    PrivatePulse pulse;
    QVERIFY2(pulse.start(), qPrintable(pulse.error()));
    QVERIFY2(pulse.addNullSink(QStringLiteral("probe"), properties), qPrintable(pulse.error()));
    QVERIFY(pulse.setDefaultSink(QStringLiteral("probe")));

    AudioDeviceWatcher w;
    DeviceInfo info;
    // Starts non-zero, so the comparison with 0 proves that a successful query writes the error
    // code.
    uint32_t error = 123;
    QVERIFY(w.queryDefaultDevice(info, &error));
    QCOMPARE(error, 0u);
    QCOMPARE(info.id, QStringLiteral("probe"));
    QVERIFY(!info.friendlyName.isEmpty());
    QCOMPARE(info.enumeratorName, enumerator);
    QCOMPARE(info.formFactor, formFactor);
    QCOMPARE(info.kind, kind);

    // The same answer through the running watcher's own connection.
    QVERIFY(w.start([](const QString &) {}));
    DeviceInfo again;
    QVERIFY(w.queryDefaultDevice(again));
    QCOMPARE(again.id, info.id);
    QCOMPARE(again.kind, info.kind);
}

void TestAudioDeviceWatcher::callbackOncePerChange()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    PrivatePulse pulse;
    QVERIFY2(pulse.start(), qPrintable(pulse.error()));
    QVERIFY2(twoSinks(pulse), qPrintable(pulse.error()));

    // The callback holds references to mutex and seen. Both are declared before the watcher, so
    // they are still alive while it is destroyed.
    QMutex mutex;
    QStringList seen;
    AudioDeviceWatcher w;
    QVERIFY(w.start([&](const QString &id) {
        QMutexLocker lock(&mutex);
        seen << id;
    }));
    QVERIFY(w.isRunning());
    // A second start keeps the first callback.
    QVERIFY(w.start([](const QString &) { QFAIL("replaced callback called"); }));

    const auto count = [&] { QMutexLocker lock(&mutex); return seen.size(); };
    QVERIFY(pulse.setDefaultSink(QStringLiteral("two")));
    QTRY_COMPARE_WITH_TIMEOUT(count(), 1, 10000);
    // Setting the same default again and changing the default source are no change.
    QVERIFY(pulse.setDefaultSink(QStringLiteral("two")));
    QVERIFY(pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("one.monitor")}));
    // This real change also serves as a marker. Had the repeated default or the source change been
    // reported, the list compared below would hold more than "two", "one".
    QVERIFY(pulse.setDefaultSink(QStringLiteral("one")));
    QTRY_COMPARE_WITH_TIMEOUT(count(), 2, 10000);
    {
        // The block releases the lock early. count() takes the same non-recursive mutex further
        // down and would deadlock if it were still held.
        QMutexLocker lock(&mutex);
        QCOMPARE(seen, (QStringList{QStringLiteral("two"), QStringLiteral("one")}));
    }

    w.stop();
    QVERIFY(!w.isRunning());
    QVERIFY(pulse.setDefaultSink(QStringLiteral("two")));
    // A callback that must not come cannot be polled for, so a fixed wait gives a wrong one time
    // to arrive.
    QTest::qWait(300);
    QCOMPARE(count(), 2);
}

void TestAudioDeviceWatcher::noServer()
{
    QTemporaryDir dir;
    // An unset variable reads as a null array, which tells the end of the test whether to unset
    // PULSE_SERVER or write the old value back.
    const QByteArray old = qgetenv("PULSE_SERVER");
    // The path lies in a new, empty temporary folder, so no server listens there.
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(dir.path()) + "/none");
    AudioDeviceWatcher w;
    QVERIFY(!w.start([](const QString &) {}));
    QVERIFY(!w.isRunning());
    DeviceInfo info;
    // A stale id shows that a failed query clears the result instead of leaving the previous
    // device in it.
    info.id = QStringLiteral("stale");
    uint32_t error = 0;
    QVERIFY(!w.queryDefaultDevice(info, &error));
    QVERIFY(error != 0);
    QVERIFY(info.id.isEmpty());
    QCOMPARE(info.formFactor, 10);
    // Kind 0 marks "no device" and differs from the 5 that an existing but unknown device gets.
    QCOMPARE(info.kind, 0);
    // Asked again at once (the next connect is not due yet): the same answer.
    info.id = QStringLiteral("stale");
    uint32_t again = 0;
    QVERIFY(!w.queryDefaultDevice(info, &again));
    QCOMPARE(again, error);
    QVERIFY(info.id.isEmpty());
    w.stop();
    if (old.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", old);
}

// A sound server started after the watcher found none is still found by the
// queries, however the connects were spaced while it was missing.
void TestAudioDeviceWatcher::serverAppearingLater()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    QTemporaryDir dir;
    const QByteArray old = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(dir.path()) + "/none");
    AudioDeviceWatcher w;
    QVERIFY(!w.start([](const QString &) {}));
    DeviceInfo info;
    for (int i = 0; i < 3; ++i)
        QVERIFY(!w.queryDefaultDevice(info));
    {
        PrivatePulse pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        QVERIFY2(pulse.addNullSink(QStringLiteral("late")), qPrintable(pulse.error()));
        QVERIFY(pulse.setDefaultSink(QStringLiteral("late")));
        // Polled, because the query may keep failing until the watcher's next connect is due.
        QTRY_VERIFY_WITH_TIMEOUT(w.queryDefaultDevice(info), 20000);
        QCOMPARE(info.id, QStringLiteral("late"));
    }
    if (old.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", old);
}

// The sound server restarts (an update, a crash, a user's "systemctl --user
// restart"): the watcher says it is not watching while the server is away,
// connects again by itself, and a change of the default after that is seen.
void TestAudioDeviceWatcher::reconnectsAfterServerRestart()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    PrivatePulse pulse;
    QVERIFY2(pulse.start(), qPrintable(pulse.error()));
    QVERIFY2(twoSinks(pulse), qPrintable(pulse.error()));

    QMutex mutex;
    QStringList seen;
    AudioDeviceWatcher w;
    QVERIFY(w.start([&](const QString &id) {
        QMutexLocker lock(&mutex);
        seen << id;
    }));
    // Asks whether an id was seen rather than counting calls, so extra reports around the restart
    // do not matter.
    const auto saw = [&](const QString &id) { QMutexLocker lock(&mutex); return seen.contains(id); };

    QVERIFY2(pulse.stop(), qPrintable(pulse.error()));
    // The loss of the server reaches the watcher with a delay, hence polling instead of a single
    // check.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isRunning(), 20000);
    // A second start while the server is away keeps the first callback and
    // tells the truth.
    QVERIFY(!w.start([](const QString &) { QFAIL("replaced callback called"); }));

    QVERIFY2(pulse.start(), qPrintable(pulse.error()));
    // Setting "one" as the default again makes the later switch to "two" a real change.
    QVERIFY2(twoSinks(pulse), qPrintable(pulse.error()));
    // The default is changed after the watcher has reconnected, so "two" has to arrive as a change
    // and not as the state found on connecting.
    QTRY_VERIFY_WITH_TIMEOUT(w.isRunning(), 30000);
    QVERIFY(pulse.setDefaultSink(QStringLiteral("two")));
    QTRY_VERIFY_WITH_TIMEOUT(saw(QStringLiteral("two")), 20000);
    DeviceInfo info;
    QVERIFY(w.queryDefaultDevice(info));
    QCOMPARE(info.id, QStringLiteral("two"));
    w.stop();
    QVERIFY(!w.isRunning());
}

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include below it
// supplies the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAudioDeviceWatcher)
#include "tst_audiodevicewatcher.moc"
