#include "settings/SettingsFile.h"
#include "settings/SettingsSaver.h"
#include "TempHome.h"

#include <QFile>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

const QByteArray kExample =
    "[settings]\n"
    "last_folder=D:/Music/Album A\n"
    "[sound_field]\n"
    "value=halltone\n"
    "[dsp]\n"
    "dsp_off=0\n"
    "chain_off=0\n"
    "[power]\n"
    "plan={8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}\n"
    "[bitperfect]\n"
    "enabled=1\n"
    "rate=96000\n"
    "bits=24\n"
    "[favorites_meta]\n"
    "count=1\n"
    "active=0\n"
    "[favorites_list_0]\n"
    "name=リスト1\n"
    "D:/Music/Album A|Album A\n";

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void exampleRoundTripsByteForByte_data();
    void exampleRoundTripsByteForByte();
    void everyValueRestores();
    void readerCases_data();
    void readerCases();
    void foreignSectionsMoveToTheTopOnce();
    void bitPerfectOffWritesNoRate();
    void missingFileGivesDefaultsWithoutLists();
    void lastFolderReadFromAnySection();
    void platformValuesFromForeignSections_data();
    void platformValuesFromForeignSections();
    void lastFolderUpdateKeepsOtherSectionsAndBacksUp();
    void lastFolderUpdateOnMissingFile();
    void fullSaveKeepsBackup();
    void failedTemporaryFileLeavesFilesUntouched();
    void concurrentWritersNeverCorruptOrRemoveTheFile();
    void saverDebouncesABurstIntoOneSave();
    void saveNowWritesAtOnce();
};

void TestSettingsFile::exampleRoundTripsByteForByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("LF") << kExample;
    QByteArray crlf = kExample;
    crlf.replace("\n", "\r\n");
    QTest::newRow("CRLF") << crlf;
}

void TestSettingsFile::exampleRoundTripsByteForByte()
{
    QFETCH(QByteArray, content);
    TempHome home;
    writeFile(home.settingsPath(), content);
    const SettingsValues v = SettingsFile::read(home.settingsPath());
    QVERIFY(SettingsFile::save(v, home.settingsPath()));
    QCOMPARE(readFile(home.settingsPath()), kExample);
    QCOMPARE(SettingsFile::readLastFolder(home.settingsPath()), QStringLiteral("D:/Music/Album A"));
}

void TestSettingsFile::everyValueRestores()
{
    TempHome home;
    SettingsValues v;
    v.effect = QStringLiteral("wowflutter");
    v.dspOff = true;
    v.chainOn = false;
    v.powerPlan = QStringLiteral("{a1841308-3541-4fab-bc81-f71556f20b4a}");
    v.bitPerfectEnabled = true;
    v.bitPerfectRate = 352800;
    v.bitPerfectBits = 16;
    v.favorites = {
        FavoriteList{QStringLiteral("ジャズ名盤"),
                     {{QStringLiteral("/m/b"), QStringLiteral("B | with bars | inside")},
                      {QStringLiteral("/m/a"), QStringLiteral("Äé 日本語")}}},
        FavoriteList{QString(), {}},
        FavoriteList{QStringLiteral("third"), {{QStringLiteral("/x"), QString()}}},
    };
    v.activeList = 2;
    QVERIFY(SettingsFile::save(v, home.settingsPath()));
    QCOMPARE(SettingsFile::read(home.settingsPath()), v);
}

void TestSettingsFile::readerCases_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("lists");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("list0Entry");  // "key|value" of list 0's first entry, or empty

    QTest::newRow("only last folder") << QByteArray("[settings]\nlast_folder=/m\n")
                                      << 1 << 0 << 0 << QString();
    QTest::newRow("list 3 alone creates 0..3")
        << QByteArray("[favorites_list_3]\nname=x\n/a|A\n") << 4 << 0 << 0 << QString();
    QTest::newRow("older favorites form")
        << QByteArray("[favorites]\n/m/x|X\n/m/y|Y|Z\n") << 1 << 0 << 0 << QStringLiteral("/m/x|X");
    QTest::newRow("active out of range")
        << QByteArray("[favorites_meta]\nactive=7\n[favorites_list_0]\n[favorites_list_1]\n")
        << 2 << 0 << 0 << QString();
    QTest::newRow("negative active")
        << QByteArray("[favorites_meta]\nactive=-1\n[favorites_list_1]\n") << 2 << 0 << 0 << QString();
    QTest::newRow("garbled rate reads 0")
        << QByteArray("[bitperfect]\nenabled=1\nrate=9x6000\nbits=24\n") << 1 << 0 << 0 << QString();
    QTest::newRow("garbled list number addresses list 0")
        << QByteArray("[favorites_list_zz]\n/q|Q\n") << 1 << 0 << 0 << QStringLiteral("/q|Q");
    QTest::newRow("huge list number ignored")
        << QByteArray("[favorites_list_2000000000]\n/h|H\n[favorites_list_99999999999999]\n/i|I\n")
        << 1 << 0 << 0 << QString();
    QTest::newRow("list number at the cap")
        << QByteArray("[favorites_list_999]\n") << 1000 << 0 << 0 << QString();
    QTest::newRow("negative list number ignored")
        << QByteArray("[favorites_list_-2]\n/n|N\n") << 1 << 0 << 0 << QString();
    QTest::newRow("byte-order mark tolerated")
        << QByteArray("\xEF\xBB\xBF[bitperfect]\nenabled=1\nrate=44100\nbits=16\n") << 1 << 0 << 44100
        << QString();
    QTest::newRow("indented lines and CRLF")
        << QByteArray("  [bitperfect]  \r\n   rate=48000  \r\n") << 1 << 0 << 48000 << QString();
    QTest::newRow("header case matters")
        << QByteArray("[BitPerfect]\nrate=48000\n") << 1 << 0 << 0 << QString();
}

void TestSettingsFile::readerCases()
{
    QFETCH(QByteArray, content);
    QFETCH(int, lists);
    QFETCH(int, active);
    QFETCH(int, rate);
    QFETCH(QString, list0Entry);
    const SettingsValues v = SettingsFile::parse(content);
    QCOMPARE(v.favorites.size(), lists);
    QCOMPARE(v.activeList, active);
    QCOMPARE(v.bitPerfectRate, rate);
    if (lists == 1 && !content.contains("[favorites_list_"))
        QCOMPARE(v.favorites[0].name, SettingsFile::defaultListName());
    if (!list0Entry.isEmpty()) {
        QVERIFY(!v.favorites[0].entries.isEmpty());
        const auto it = v.favorites[0].entries.cbegin();
        QCOMPARE(it.key() + QLatin1Char('|') + it.value(), list0Entry);
    }
}

void TestSettingsFile::foreignSectionsMoveToTheTopOnce()
{
    TempHome home;
    writeFile(home.settingsPath(),
              "[settings]\nlast_folder=/m\n[dsp]\ndsp_off=1\n\n[foreign]\nkey=value\n  indented\n"
              "[favorites_list_0]\nname=L\n/a|A\n[output]\ndevice=hw:1\n");
    const SettingsValues v = SettingsFile::read(home.settingsPath());
    QVERIFY(SettingsFile::save(v, home.settingsPath()));
    QVERIFY(SettingsFile::save(SettingsFile::read(home.settingsPath()), home.settingsPath()));
    const QByteArray out = readFile(home.settingsPath());
    QVERIFY2(out.startsWith("[settings]\nlast_folder=/m\n[foreign]\nkey=value\n  indented\n"
                            "[output]\ndevice=hw:1\n[sound_field]\n"),
             out.constData());
    QCOMPARE(out.count("[dsp]"), 1);
    QCOMPARE(out.count("[favorites_list_0]"), 1);
    QCOMPARE(out.count("/a|A"), 1);
    QVERIFY(out.contains("dsp_off=1\n"));
}

void TestSettingsFile::bitPerfectOffWritesNoRate()
{
    SettingsValues v;
    v.bitPerfectEnabled = false;
    v.bitPerfectRate = 96000;
    v.bitPerfectBits = 24;
    QVERIFY(!SettingsFile::render(v, {}).contains("rate="));
    v.bitPerfectEnabled = true;
    v.bitPerfectRate = 0;
    const QByteArray out = SettingsFile::render(v, {});
    QVERIFY(out.contains("enabled=1\n"));
    QVERIFY(!out.contains("rate=") && !out.contains("bits="));
}

void TestSettingsFile::missingFileGivesDefaultsWithoutLists()
{
    TempHome home;
    const SettingsValues v = SettingsFile::read(home.settingsPath());
    QVERIFY(v.favorites.isEmpty());
    QVERIFY(!v.bitPerfectEnabled);
    QVERIFY(v.effect.isEmpty());
    QVERIFY(!v.dspOff.has_value() && !v.chainOn.has_value());
    QVERIFY(SettingsFile::readLastFolder(home.settingsPath()).isEmpty());
}

void TestSettingsFile::lastFolderReadFromAnySection()
{
    TempHome home;
    writeFile(home.settingsPath(), "[dsp]\n  last_folder=/first  \nlast_folder=/second\n");
    QCOMPARE(SettingsFile::readLastFolder(home.settingsPath()), QStringLiteral("/first"));
}

void TestSettingsFile::platformValuesFromForeignSections_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("device") << "[output]" << "device" << "wavfile:/tmp/a b.wav";
    QTest::newRow("spaces around key") << "[remote]" << "port" << "50600";
    QTest::newRow("key of another section") << "[remote]" << "device" << "";
    QTest::newRow("missing section") << "[services]" << "itunes" << "";
    QTest::newRow("prefix is not the key") << "[remote]" << "discovery" << "";
}

void TestSettingsFile::platformValuesFromForeignSections()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    TempHome home;
    writeFile(home.settingsPath(), "[settings]\nlast_folder=/m\n[output]\ndevice= wavfile:/tmp/a b.wav \n"
                                   "[remote]\n  port = 50600\ndiscovery_port=50601\n");
    QCOMPARE(SettingsFile::readValue(home.settingsPath(), section, key), expected);
}

void TestSettingsFile::lastFolderUpdateKeepsOtherSectionsAndBacksUp()
{
    TempHome home;
    const QByteArray before = "[dsp]\ndsp_off=1\n[settings]\nlast_folder=/old\nstray=1\n[power]\nplan=x\n";
    writeFile(home.settingsPath(), before);
    QVERIFY(SettingsFile::updateLastFolder(QStringLiteral("/音楽/New Album"), home.settingsPath()));
    QCOMPARE(readFile(home.settingsPath()),
             QByteArray("[settings]\nlast_folder=/音楽/New Album\n[dsp]\ndsp_off=1\n[power]\nplan=x\n"));
    QCOMPARE(readFile(home.settingsPath() + ".bk"), before);
    QVERIFY(!QFile::exists(home.settingsPath() + ".tmp"));
}

void TestSettingsFile::lastFolderUpdateOnMissingFile()
{
    TempHome home;
    QVERIFY(SettingsFile::updateLastFolder(QStringLiteral("/m"), home.settingsPath()));
    QCOMPARE(readFile(home.settingsPath()), QByteArray("[settings]\nlast_folder=/m\n"));
    QVERIFY(!QFile::exists(home.settingsPath() + ".bk"));
}

void TestSettingsFile::fullSaveKeepsBackup()
{
    TempHome home;
    writeFile(home.settingsPath(), kExample);
    SettingsValues v = SettingsFile::read(home.settingsPath());
    v.effect.clear();
    QVERIFY(SettingsFile::save(v, home.settingsPath()));
    QCOMPARE(readFile(home.settingsPath() + ".bak"), kExample);
    QVERIFY(readFile(home.settingsPath()).contains("[sound_field]\nvalue=\n"));
    QVERIFY(!QFile::exists(home.settingsPath() + ".tmp"));
}

void TestSettingsFile::failedTemporaryFileLeavesFilesUntouched()
{
    TempHome home;
    writeFile(home.settingsPath(), kExample);
    writeFile(home.settingsPath() + ".bak", "old backup\n");
    // A directory where the temporary file belongs: it cannot be opened for writing.
    QVERIFY(QDir().mkpath(home.settingsPath() + ".tmp"));
    SettingsValues v;
    v.effect = QStringLiteral("wowflutter");
    QVERIFY(!SettingsFile::save(v, home.settingsPath()));
    QVERIFY(!SettingsFile::updateLastFolder(QStringLiteral("/other"), home.settingsPath()));
    QCOMPARE(readFile(home.settingsPath()), kExample);
    QCOMPARE(readFile(home.settingsPath() + ".bak"), QByteArray("old backup\n"));
    QVERIFY(!QFile::exists(home.settingsPath() + ".bk"));
}

void TestSettingsFile::concurrentWritersNeverCorruptOrRemoveTheFile()
{
    TempHome home;
    const QString path = home.settingsPath();
    writeFile(path, kExample);
    const SettingsValues values = SettingsFile::read(path);

    std::atomic<bool> stop{false};
    std::atomic<int> missing{0}, incomplete{0}, failures{0};
    std::thread reader([&] {
        while (!stop) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                ++missing;
                continue;
            }
            const QByteArray data = f.readAll();
            if (!data.contains("[settings]\nlast_folder=") || !data.contains("[favorites_list_0]\nname=リスト1\n")
                || !data.endsWith('\n'))
                ++incomplete;
        }
    });
    std::thread saver([&] {
        for (int i = 0; i < 150; ++i)
            if (!SettingsFile::save(values, path))
                ++failures;
    });
    std::thread folders([&] {
        for (int i = 0; i < 150; ++i)
            if (!SettingsFile::updateLastFolder(QStringLiteral("/m/%1").arg(i), path))
                ++failures;
    });
    saver.join();
    folders.join();
    stop = true;
    reader.join();

    QCOMPARE(failures.load(), 0);
    QCOMPARE(missing.load(), 0);
    QCOMPARE(incomplete.load(), 0);
    const SettingsValues after = SettingsFile::read(path);
    QCOMPARE(after, values);
    QCOMPARE(SettingsFile::readLastFolder(path), QStringLiteral("/m/149"));
    QCOMPARE(readFile(path).count("[favorites_meta]"), 1);
}

void TestSettingsFile::saverDebouncesABurstIntoOneSave()
{
    TempHome home;
    int snapshots = 0;
    SettingsSaver saver(home.settingsPath(), [&snapshots] {
        ++snapshots;
        SettingsValues v;
        v.effect = QStringLiteral("halltone");
        v.favorites = {FavoriteList{SettingsFile::defaultListName(), {}}};
        return v;
    });
    QSignalSpy spy(&saver, &SettingsSaver::backgroundSaveFinished);
    saver.schedule();
    saver.schedule();
    saver.schedule();
    QVERIFY(saver.isDirty());
    QVERIFY(!QFile::exists(home.settingsPath()));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(snapshots, 1);
    QVERIFY(!saver.isDirty());
    QCOMPARE(SettingsFile::read(home.settingsPath()).effect, QStringLiteral("halltone"));
}

void TestSettingsFile::saveNowWritesAtOnce()
{
    TempHome home;
    SettingsSaver saver(home.settingsPath(), [] { return SettingsValues{}; });
    QSignalSpy spy(&saver, &SettingsSaver::backgroundSaveFinished);
    saver.schedule();
    QVERIFY(saver.saveNow());
    QVERIFY(!saver.isDirty());
    QVERIFY(QFile::exists(home.settingsPath()));
    // The pending timer was stopped: no second save follows.
    QTest::qWait(2500);
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
