// Wire numbers and members turned into control values, for every kind of input
// a client can send.

#include "remote/RemoteCommandArgs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <climits>
#include <limits>

// Checks how RemoteCommandArgs turns doubles and JSON members from the wire into a track index, a
// volume, a seek position and strings. Each test reads its rows from the matching _data slot and
// makes a plain static call, so no state passes between rows. The numeric tests concentrate on
// edges: fractions, negative values, values beyond the int range, infinity and NaN. The member
// tests show that an absent or wrongly typed member falls back to a default instead of being
// converted.
class TestRemoteCommandArgs : public QObject {
    Q_OBJECT
private slots:
    void trackIndex_data();
    void trackIndex();
    void volume_data();
    void volume();
    void seekTarget_data();
    void seekTarget();
    void members_data();
    void members();
};

// The fraction is cut off, not rounded, and -1 stands for an unusable value.
void TestRemoteCommandArgs::trackIndex_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("index");
    QTest::newRow("2.9 plays 2") << 2.9 << 2;
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("-1 ignored") << -1.0 << -1;
    // Truncation comes before the sign matters: -0.5 becomes 0 and is a valid index, while -1.0
    // stays negative.
    QTest::newRow("-0.5 truncates to 0") << -0.5 << 0;
    // Converting a double beyond the int range is undefined in C++, so a finite value this large
    // has to be clamped first. Infinity, by contrast, gives -1.
    QTest::newRow("huge") << 1e300 << INT_MAX;
    QTest::newRow("int max") << double(INT_MAX) << INT_MAX;
    QTest::newRow("very negative") << -1e300 << -1;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << -1;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << -1;
}

void TestRemoteCommandArgs::trackIndex()
{
    QFETCH(double, value);
    QFETCH(int, index);
    QCOMPARE(RemoteCommandArgs::trackIndex(value), index);
}

// Finite values are rounded and held to 0..100. Only infinity and NaN give -1, since 0 is a real
// volume and could not signal a bad value.
void TestRemoteCommandArgs::volume_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("slider");
    QTest::newRow("100.4") << 100.4 << 100;
    QTest::newRow("0.4") << 0.4 << 0;
    QTest::newRow("250") << 250.0 << 100;
    QTest::newRow("0.5 rounds up") << 0.5 << 1;
    QTest::newRow("49.5") << 49.5 << 50;
    QTest::newRow("49.49") << 49.49 << 49;
    // Rounding alone would give 101; the upper limit brings it back to 100.
    QTest::newRow("100.6") << 100.6 << 100;
    // Negative volumes become 0, unlike negative track indexes, which are rejected.
    QTest::newRow("negative") << -30.0 << 0;
    QTest::newRow("huge") << 1e300 << 100;
    QTest::newRow("very negative") << -1e300 << 0;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << -1;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << -1;
}

void TestRemoteCommandArgs::volume()
{
    QFETCH(double, value);
    QFETCH(int, slider);
    QCOMPARE(RemoteCommandArgs::volume(value), slider);
}

void TestRemoteCommandArgs::seekTarget_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("usable");
    QTest::newRow("zero") << 0.0 << true;
    QTest::newRow("positive") << 12.5 << true;
    // Nothing is rounded here, so even a tiny negative value is unusable.
    QTest::newRow("negative") << -0.001 << false;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false;
    // NaN compares false with everything, so a lone "value < 0" test would let it through.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << false;
}

void TestRemoteCommandArgs::seekTarget()
{
    QFETCH(double, value);
    QFETCH(bool, usable);
    QCOMPARE(RemoteCommandArgs::isSeekTarget(value), usable);
}

void TestRemoteCommandArgs::members_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");
    QTest::newRow("all present") << QByteArray(R"({"cmd":"x","value":3.5,"path":"/a b","mode":"hp2"})")
                                 << 3.5 << "/a b" << "hp2";
    QTest::newRow("absent") << QByteArray(R"({"cmd":"x"})") << 0.0 << "" << "";
    // The text "7" is not read as a number, nor the number 7 as a path.
    QTest::newRow("wrong types") << QByteArray(R"({"cmd":"x","value":"7","path":7,"mode":["one"]})")
                                 << 0.0 << "" << "";
    QTest::newRow("nulls") << QByteArray(R"({"cmd":"x","value":null,"path":null,"mode":null})")
                           << 0.0 << "" << "";
    QTest::newRow("objects") << QByteArray(R"({"cmd":"x","value":{},"path":{},"mode":{}})")
                             << 0.0 << "" << "";
    // true does not count as 1.
    QTest::newRow("bool value") << QByteArray(R"({"cmd":"x","value":true})") << 0.0 << "" << "";
}

void TestRemoteCommandArgs::members()
{
    QFETCH(QByteArray, json);
    QFETCH(double, value);
    QFETCH(QString, path);
    QFETCH(QString, mode);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // Failed parsing yields an empty object, and the rows that expect defaults would then pass
    // without testing anything.
    QVERIFY(!object.isEmpty());
    QCOMPARE(RemoteCommandArgs::value(object), value);
    // A null QString equals an empty one here, so the rows do not tell the two apart.
    QCOMPARE(RemoteCommandArgs::path(object), path);
    QCOMPARE(RemoteCommandArgs::mode(object), mode);
}

QTEST_GUILESS_MAIN(TestRemoteCommandArgs)
#include "tst_remotecommandargs.moc"
