// The status record: the JSON a client reads, member for member, and a
// comparison that sees every member, so that no change is ever held back as
// "unchanged".
#include "remote/RemoteStatus.h"

#include <QJsonArray>
#include <QtTest>

#include <functional>

namespace {

// Tests a status record from two sides: its JSON is compared with a filled-in sample, and small
// edits to a copy must be seen by both operator== and toJson(). sample() is the starting point of
// both tests, so its values are tied to the literals in json() and to the edits in
// everyMemberCounts_data(). That table stores each edit as a function, and everyMemberCounts()
// runs once per row, applying the function to a fresh copy. An edit must produce a value that
// differs from the sample, or its row fails.
RemoteStatus sample()
{
    RemoteStatus s;
    s.state = QStringLiteral("playing");
    s.title = QStringLiteral("02 風の回廊");
    s.artist = QStringLiteral("2  /  6   オンデヴァ室内楽団");
    s.index = 1;
    s.total = 6;
    s.pos = 65;
    s.dur = 240;
    s.volume = 80;
    s.cd = false;
    s.artId = 3;
    s.repeat = QStringLiteral("all");
    s.shuffle = QStringLiteral("none");
    s.mode = QStringLiteral("dsd8");
    // The order matters: json() reads the entry at index 3, while the rows edit the entries at 0
    // and 1 and remove the last one. The last entry is the disabled one, so the JSON test sees an
    // "enabled" of false here and one of true in the hp array.
    s.modes = {{QStringLiteral("pure"), QStringLiteral("ピュア"), true},
               {QStringLiteral("hires4"), QStringLiteral("ハイレゾ x4"), true},
               {QStringLiteral("dsd8"), QStringLiteral("疑似DSD x8"), true},
               {QStringLiteral("loudness"), QStringLiteral("ラウドネス"), false}};
    // The two entries differ in "on", so the row that switches hp1 on really changes something,
    // and json() can expect true from hp2.
    s.hp[0] = {QStringLiteral("hp1"), QStringLiteral("HP1  弱（自然な広がり）"), false, true};
    s.hp[1] = {QStringLiteral("hp2"), QStringLiteral("HP2  強（前方定位）"), true, true};
    s.modeDesc = QStringLiteral("8倍アップサンプリング");
    s.format = QStringLiteral("FLAC | 0 kbps | 352.8 kHz / 24bit");
    return s;
}

} // namespace

using Change = std::function<void(RemoteStatus &)>;
// QtTest keeps table cells as metatype values, so the function type must be known there for
// addColumn() and QFETCH. The macro specializes a Qt template and therefore has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Change)

class TestRemoteStatus : public QObject {
    Q_OBJECT
private slots:
    void json()
    {
        const QJsonObject o = sample().toJson();
        // keys() returns the names sorted, so this list is alphabetical whatever the order of
        // insertion. A member added to or dropped from the JSON fails here until the list is
        // changed with it. The extra parentheses keep the commas in the braces from splitting the
        // macro's arguments.
        QCOMPARE(o.keys(), (QStringList{"artId", "artist", "cd", "dur", "format", "hp", "index", "mode", "modeDesc",
                                        "modes", "pos", "repeat", "shuffle", "state", "title", "total", "volume"}));
        QCOMPARE(o.value(QStringLiteral("format")).toString(), QStringLiteral("FLAC | 0 kbps | 352.8 kHz / 24bit"));
        QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("playing"));
        QCOMPARE(o.value(QStringLiteral("title")).toString(), QStringLiteral("02 風の回廊"));
        // toInt() gives 0 for a value that is not a number, so a sample value other than 0 also
        // proves the JSON type.
        QCOMPARE(o.value(QStringLiteral("index")).toInt(), 1);
        QCOMPARE(o.value(QStringLiteral("total")).toInt(), 6);
        QCOMPARE(o.value(QStringLiteral("pos")).toDouble(), 65.0);
        QCOMPARE(o.value(QStringLiteral("dur")).toDouble(), 240.0);
        QCOMPARE(o.value(QStringLiteral("volume")).toInt(), 80);
        QCOMPARE(o.value(QStringLiteral("cd")).toBool(), false);
        QCOMPARE(o.value(QStringLiteral("artId")).toInt(), 3);
        QCOMPARE(o.value(QStringLiteral("repeat")).toString(), QStringLiteral("all"));
        QCOMPARE(o.value(QStringLiteral("shuffle")).toString(), QStringLiteral("none"));
        QCOMPARE(o.value(QStringLiteral("mode")).toString(), QStringLiteral("dsd8"));
        QCOMPARE(o.value(QStringLiteral("modeDesc")).toString(), QStringLiteral("8倍アップサンプリング"));
        const QJsonArray modes = o.value(QStringLiteral("modes")).toArray();
        QCOMPARE(modes.size(), 4);
        // The whole object is compared, so an extra or renamed member inside a mode fails as well.
        QCOMPARE(modes[3].toObject(), (QJsonObject{{QStringLiteral("key"), QStringLiteral("loudness")},
                                                   {QStringLiteral("label"), QStringLiteral("ラウドネス")},
                                                   {QStringLiteral("enabled"), false}}));
        const QJsonArray hp = o.value(QStringLiteral("hp")).toArray();
        QCOMPARE(hp.size(), 2);
        QCOMPARE(hp[1].toObject(), (QJsonObject{{QStringLiteral("key"), QStringLiteral("hp2")},
                                                {QStringLiteral("label"), QStringLiteral("HP2  強（前方定位）")},
                                                {QStringLiteral("on"), true},
                                                {QStringLiteral("enabled"), true}}));
    }

    void everyMemberCounts_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("state") << Change([](RemoteStatus &s) { s.state = QStringLiteral("paused"); });
        QTest::newRow("title") << Change([](RemoteStatus &s) { s.title += QLatin1Char('!'); });
        QTest::newRow("artist") << Change([](RemoteStatus &s) { s.artist.clear(); });
        QTest::newRow("index") << Change([](RemoteStatus &s) { s.index = 2; });
        QTest::newRow("total") << Change([](RemoteStatus &s) { s.total = 7; });
        // The smallest step of playback, 65 to 66, must already count as a change.
        QTest::newRow("pos, one second on") << Change([](RemoteStatus &s) { s.pos = 66; });
        QTest::newRow("dur") << Change([](RemoteStatus &s) { s.dur = 241; });
        QTest::newRow("volume") << Change([](RemoteStatus &s) { s.volume = 79; });
        QTest::newRow("cd") << Change([](RemoteStatus &s) { s.cd = true; });
        QTest::newRow("artId") << Change([](RemoteStatus &s) { s.artId = 4; });
        QTest::newRow("repeat") << Change([](RemoteStatus &s) { s.repeat = QStringLiteral("one"); });
        QTest::newRow("shuffle") << Change([](RemoteStatus &s) { s.shuffle = QStringLiteral("folder"); });
        QTest::newRow("mode") << Change([](RemoteStatus &s) { s.mode = QStringLiteral("pure"); });
        QTest::newRow("mode label") << Change([](RemoteStatus &s) { s.modes[1].label = QStringLiteral("ハイレゾ x4  （使用不可）"); });
        QTest::newRow("mode enabled") << Change([](RemoteStatus &s) { s.modes[0].enabled = false; });
        // The three modes left equal the first three of the sample, so the comparison has to
        // notice the length and not just the entries both lists share.
        QTest::newRow("a mode less") << Change([](RemoteStatus &s) { s.modes.removeLast(); });
        QTest::newRow("hp1 on") << Change([](RemoteStatus &s) { s.hp[0].on = true; });
        QTest::newRow("hp2 enabled") << Change([](RemoteStatus &s) { s.hp[1].enabled = false; });
        QTest::newRow("hp1 label") << Change([](RemoteStatus &s) { s.hp[0].label.clear(); });
        QTest::newRow("modeDesc") << Change([](RemoteStatus &s) { s.modeDesc.clear(); });
        QTest::newRow("format") << Change([](RemoteStatus &s) { s.format.clear(); });
    }
    void everyMemberCounts()
    {
        QFETCH(Change, change);
        const RemoteStatus before = sample();
        RemoteStatus after = before;
        // Shows that an untouched copy is equal. Without this, an operator== that returned false
        // every time would pass the check after the edit.
        QVERIFY(after == before);
        change(after);
        QVERIFY(!(after == before));
        // The JSON must differ too, otherwise a change seen by the comparison would reach the
        // client as the same text.
        QVERIFY(after.toJson() != before.toJson());
    }
};

QTEST_GUILESS_MAIN(TestRemoteStatus)
#include "tst_remotestatus.moc"
