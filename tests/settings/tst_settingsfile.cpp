/*
 * Runs the settings file through reading, full saves, last-folder updates and the debounced saver,
 * and compares the resulting bytes, backups, links and modes. Most tests put bytes at the TempHome
 * path, call SettingsFile and read the file back raw, so the exact layout counts as well as the
 * values. The last folder is kept in the file but is not part of SettingsValues, so a full save
 * has to carry it over from what is on disk. A full save leaves its backup in ".bak" and a
 * last-folder update in ".bk". Which state ".bak" holds depends on the current run, which
 * startNewRun ends.
 */
#include "settings/FileNameCodec.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsSaver.h"
#include "LogCapture.h"
#include "TempHome.h"

#include <QFile>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text is in the form save writes: the same section order, LF line ends and no blank lines.
// Tests rely on this, since reading it and saving the values again must give these bytes; a change
// to the written layout has to be made here too.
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

// A missing file and an empty one both give an empty array, so tests that care whether a file
// exists ask QFile::exists instead.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY returns from the function it stands in, so a failure here is recorded but the calling
// test goes on. It also needs a function that returns void, which is why this helper gives no
// result.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Kinds of settings files that exist but must count as unreadable. Returns
// false when this machine cannot make the kind.
bool makeUnreadable(const QString &kind, const QString &path)
{
    // The POSIX calls below take the name as bytes; encodeName gives the same bytes QFile uses for
    // this path.
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(native.constData(), 0600) == 0;
    if (kind == QLatin1String("link to /dev/zero"))
        return ::symlink("/dev/zero", native.constData()) == 0;
    if (kind == QLatin1String("folder"))
        return QDir().mkpath(path);
    // The link itself exists although nothing can be opened through it. It must count as
    // unreadable and not as missing, because a missing file may be created by a save and that
    // would write through or replace the link.
    if (kind == QLatin1String("dangling link"))
        return ::symlink("/nonexistent/OndevaPlayer.ini", native.constData()) == 0;
    if (kind == QLatin1String("over 16 MB")) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // The file starts with valid settings, so its size is the one reason to refuse it: resize
        // makes it a single byte longer than kMaxFileSize.
        f.write("[settings]\nlast_folder=/m\n");
        return f.resize(SettingsFile::kMaxFileSize + 1);  // sparse: no 16 MB written
    }
    return false;
}

// Runs `work` on its own thread and waits for it generously; false when it has
// not returned by then (a reader blocked on a FIFO or reading /dev/zero). The
// thread is then left behind: the process ends with the test run.
template <typename Work>
bool returnsAtAll(Work work)
{
    // The promise is shared with the thread because the thread may outlive this call; a promise on
    // this stack frame would be gone by the time set_value runs.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work, done] {
        work();
        done->set_value();
    }).detach();
    // A future obtained from a promise does not wait in its destructor, unlike one from
    // std::async, so after the 20 seconds this really returns false instead of hanging.
    return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// A file replaced by renaming a new one over it gets another inode, so an equal number before and
// after shows that no replacement took place. stat follows links: for a link this is the target's
// inode, and 0 when the target does not exist.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The mask drops the file-type bits and keeps the permissions with the set-id and sticky bits, so
// the result compares directly with a value such as 0640.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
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
    void unreadableFilesReturnAtOnce_data();
    void unreadableFilesReturnAtOnce();
    void unreadableFileIsNeverWrittenOver_data();
    void unreadableFileIsNeverWrittenOver();
    void saverHoldsSavesAfterAnUnreadableStart();
    void backupHoldsTheFileFromBeforeTheRun();
    void unchangedSaveWritesNothing();
    void listsNumberedFrom1000AreKeptAfterTheOthers();
    void pathBytesThatAreNotUtf8Survive();
    void linkedFileStaysALinkAndKeepsItsMode();
    void regularFileKeepsItsMode();
    void hostileNamesSurviveASaveAndANewStart();
    void freeTextRoundTrips_data();
    void freeTextRoundTrips();
    void plainEntryLinesSplit_data();
    void plainEntryLinesSplit();
};

void TestSettingsFile::exampleRoundTripsByteForByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("LF") << kExample;
    // CRLF is accepted on reading but not written: both rows are compared with the LF text. This
    // row also forces a real rewrite, while for the LF row the rendered text equals the file and
    // the save has nothing to do.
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
    // The second list has neither name nor entries and must still keep its place, or activeList 2
    // would point past the end. The first holds a name with bars, which has to split at the first
    // bar: "/m/b|B | with bars | inside" gives "/m/b" and the rest. The last entry has an empty
    // name.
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

// Each row gives the file's text and what parse must make of it. An empty list0Entry means that
// the first entry is not checked, so rows about numbers or headers leave it out.
void TestSettingsFile::readerCases_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("lists");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("list0Entry");  // "key|value" of list 0's first entry, or empty

    // A file without favourites still gives one list, made up under the default name, whereas a
    // file that does not exist gives none.
    QTest::newRow("only last folder") << QByteArray("[settings]\nlast_folder=/m\n")
                                      << 1 << 0 << 0 << QString();
    // Lists are addressed by position, so number 3 makes up lists 0, 1 and 2 before it: four lists
    // in total, of which list 0 is empty.
    QTest::newRow("list 3 alone creates 0..3")
        << QByteArray("[favorites_list_3]\nname=x\n/a|A\n") << 4 << 0 << 0 << QString();
    QTest::newRow("older favorites form")
        << QByteArray("[favorites]\n/m/x|X\n/m/y|Y|Z\n") << 1 << 0 << 0 << QStringLiteral("/m/x|X");
    // With two lists the valid positions are 0 and 1; 7 falls back to 0 and is not clamped to the
    // last list.
    QTest::newRow("active out of range")
        << QByteArray("[favorites_meta]\nactive=7\n[favorites_list_0]\n[favorites_list_1]\n")
        << 2 << 0 << 0 << QString();
    QTest::newRow("negative active")
        << QByteArray("[favorites_meta]\nactive=-1\n[favorites_list_1]\n") << 2 << 0 << 0 << QString();
    // The number must be clean from end to end: "9x6000" reads 0 and not the leading 9.
    QTest::newRow("garbled rate reads 0")
        << QByteArray("[bitperfect]\nenabled=1\nrate=9x6000\nbits=24\n") << 1 << 0 << 0 << QString();
    QTest::newRow("garbled list number addresses list 0")
        << QByteArray("[favorites_list_zz]\n/q|Q\n") << 1 << 0 << 0 << QStringLiteral("/q|Q");
    // Making up the lists below these numbers would take two billion of them. Numbers this large
    // are added as lists of their own instead, so the result is two lists and the first is number
    // 2000000000.
    QTest::newRow("huge list numbers kept, not made up to")
        << QByteArray("[favorites_list_2000000000]\n/h|H\n[favorites_list_99999999999999]\n/i|I\n")
        << 2 << 0 << 0 << QStringLiteral("/h|H");
    // 999 is the largest number for which the lists below it are made up, giving positions 0 to
    // 999, thus 1000 lists.
    QTest::newRow("list number at the cap")
        << QByteArray("[favorites_list_999]\n") << 1000 << 0 << 0 << QString();
    QTest::newRow("negative list number ignored")
        << QByteArray("[favorites_list_-2]\n/n|N\n") << 1 << 0 << 0 << QString();
    // If the three mark bytes stayed in front of the first header, that line would not match
    // "[bitperfect]" and the rate would read 0.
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
    // With one list and no numbered header in the text, the list was made up by the reader or
    // comes from the older "[favorites]" form. Neither has a name in the file, so both must have
    // the default one.
    if (lists == 1 && !content.contains("[favorites_list_"))
        QCOMPARE(v.favorites[0].name, SettingsFile::defaultListName());
    if (!list0Entry.isEmpty()) {
        QVERIFY(!v.favorites[0].entries.isEmpty());
        // Entries are a map sorted by folder, so the first one is the smallest key and not
        // necessarily the first line of the file.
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
    // This save moves the sections the program does not own, [foreign] and [output], to just below
    // [settings] in their old order. Their lines are kept with their indentation, but the blank
    // line between sections goes.
    QVERIFY(SettingsFile::save(v, home.settingsPath()));
    // Reading and saving the moved layout again would reveal sections copied a second time, which
    // the counts below rule out.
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
    // A rate left in the values while bit-perfect output is off must not reach the file; below, a
    // rate of 0 is left out too, although the output is on.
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
    // The list is empty here, unlike after parsing a file without lists, so a caller can tell a
    // first start from a user's file.
    QVERIFY(v.favorites.isEmpty());
    QVERIFY(!v.bitPerfectEnabled);
    QVERIFY(v.effect.isEmpty());
    // Both are optionals: a value that was not stored stays distinct from a stored "off".
    QVERIFY(!v.dspOff.has_value() && !v.chainOn.has_value());
    QVERIFY(SettingsFile::readLastFolder(home.settingsPath()).isEmpty());
}

void TestSettingsFile::lastFolderReadFromAnySection()
{
    TempHome home;
    // The section does not matter for this reader, the first matching line wins and blanks around
    // the line are stripped, so "/first" is expected although [dsp] is no place for it.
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
    // The file holds "discovery_port" in this section. Comparing just the start of the line would
    // return a value for "discovery".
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
    // The whole [settings] section is rewritten and put on top, so "stray=1" is dropped with it,
    // while the other sections keep their bytes and their order.
    QCOMPARE(readFile(home.settingsPath()),
             QByteArray("[settings]\nlast_folder=/音楽/New Album\n[dsp]\ndsp_off=1\n[power]\nplan=x\n"));
    QCOMPARE(readFile(home.settingsPath() + ".bk"), before);
    QVERIFY(!QFile::exists(home.settingsPath() + ".tmp"));
}

void TestSettingsFile::lastFolderUpdateOnMissingFile()
{
    TempHome home;
    QVERIFY(SettingsFile::updateLastFolder(QStringLiteral("/m"), home.settingsPath()));
    // An update on a missing file writes the one section it knows about. There is no earlier file,
    // so no ".bk" may appear.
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
    // An effect that was cleared is written as an empty value, not left out, so it reads back as
    // empty.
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
    // Both writers must have their temporary file before they touch a backup: if ".bak" were
    // replaced first, a failing save would lose the old one and gain nothing for it.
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
    // The threads count and the checks run after the joins, because a QCOMPARE inside a lambda
    // would merely leave that lambda. "missing" counts the moments at which the path could not be
    // opened, which a rename over the old file does not produce but removing it first would.
    std::atomic<int> missing{0}, incomplete{0}, failures{0};
    std::thread reader([&] {
        while (!stop) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                ++missing;
                continue;
            }
            const QByteArray data = f.readAll();
            // A complete file has its beginning, its favourites list near the end and a final line
            // feed. Text cut off in the middle lacks at least one of them.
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
    // This thread changes one line in the file while the other rewrites the rest, so each has to
    // read the file, change it and write it without the other stepping in between.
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
    // The last update wrote 149. A save that had read the file before an update and written it
    // afterwards could have put an older folder back.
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
    // Three calls stand for a burst of changes. Nothing is on disk right after them; QTRY_COMPARE
    // below runs the event loop so that the timer can fire, and the values are collected once for
    // the whole burst.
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
    // saveNow does not emit this signal itself, so a count above 0 could only come from the timer
    // still running.
    QCOMPARE(spy.count(), 0);
}

void TestSettingsFile::unreadableFilesReturnAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"fifo", "link to /dev/zero", "folder", "dangling link", "over 16 MB"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestSettingsFile::unreadableFilesReturnAtOnce()
{
    QFETCH(QString, kind);
    TempHome home;
    const QString path = home.settingsPath();
    QVERIFY(makeUnreadable(kind, path));

    // The results live on the heap and are shared with the reader thread, which is left running if
    // it blocks and may then outlast this test.
    auto status = std::make_shared<std::atomic<int>>(-1);
    auto values = std::make_shared<SettingsValues>();
    auto last = std::make_shared<QString>(QStringLiteral("unset"));
    QVERIFY2(returnsAtAll([path, status, values, last] {
                 SettingsFile::ReadStatus st;
                 *values = SettingsFile::read(path, &st);
                 *last = SettingsFile::readLastFolder(path);
                 SettingsFile::readValue(path, QStringLiteral("[output]"), QStringLiteral("device"));
                 *status = int(st);
             }),
             "the reader blocked");
    // The status is stored last, so it also shows that the three reads finished. The values start
    // out as defaults and would compare equal even if nothing had been read.
    QCOMPARE(status->load(), int(SettingsFile::ReadStatus::Unreadable));
    QCOMPARE(*values, SettingsValues{});
    QCOMPARE(*last, QString());
}

void TestSettingsFile::unreadableFileIsNeverWrittenOver_data()
{
    unreadableFilesReturnAtOnce_data();
}

void TestSettingsFile::unreadableFileIsNeverWrittenOver()
{
    QFETCH(QString, kind);
    TempHome home;
    const QString path = home.settingsPath();
    QVERIFY(makeUnreadable(kind, path));
    // For the dangling link inodeOf gives 0 both times and proves nothing; there the link check
    // and its target show that the path was left as it was.
    const QFileInfo before(path);
    const ino_t inode = inodeOf(path);
    const QString linkTarget = before.symLinkTarget();

    LogCapture log;
    SettingsValues v;
    v.effect = QStringLiteral("halltone");
    bool saved = true, updated = true;
    QVERIFY(returnsAtAll([&] {
        saved = SettingsFile::save(v, path);
        updated = SettingsFile::updateLastFolder(QStringLiteral("/m"), path);
    }));
    QVERIFY(!saved);
    QVERIFY(!updated);
    const QFileInfo after(path);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.symLinkTarget(), linkTarget);
    QCOMPARE(inodeOf(path), inode);
    QVERIFY(!QFile::exists(path + ".tmp"));
    QVERIFY(!QFile::exists(path + ".bak"));
    QVERIFY(!QFile::exists(path + ".bk"));
    // One message for each refused call, the full save and the last-folder update.
    QCOMPARE(log.containing(QStringLiteral("[Settings] not saved")).size(), 2);
    // The inode stays the same when a file is truncated and written in place, so for this kind the
    // size is checked as well.
    if (kind == QLatin1String("over 16 MB"))
        QCOMPARE(after.size(), SettingsFile::kMaxFileSize + 1);
}

void TestSettingsFile::saverHoldsSavesAfterAnUnreadableStart()
{
    TempHome home;
    const QString path = home.settingsPath();
    QVERIFY(makeUnreadable(QStringLiteral("over 16 MB"), path));
    LogCapture log;
    SettingsSaver saver(path, [] {
        SettingsValues v;
        v.effect = QStringLiteral("halltone");
        return v;
    });
    bool unreadable = false;
    QCOMPARE(saver.load(&unreadable), SettingsValues{});
    QVERIFY(unreadable);
    // A load that could not read the file leaves the saver with defaults. Writing those would wipe
    // out the user's settings, so from here on it refuses to save for as long as it lives.
    QVERIFY(saver.savesHeld());
    QCOMPARE(log.containing(QStringLiteral("[Settings] cannot read ")).size(), 1);

    // Even once the file reads again, this run's defaults must not replace it.
    QVERIFY(QFile::resize(path, 0));
    home.writeFile(path, kExample);
    saver.schedule();
    // While saves are held a change is not even marked as pending, so nothing waits for a save
    // that will not come.
    QVERIFY(!saver.isDirty());
    QVERIFY(!saver.saveNow());
    QCOMPARE(readFile(path), kExample);
    QVERIFY(!QFile::exists(path + ".bak"));

    // A readable file does not hold anything.
    SettingsSaver next(path, [] { return SettingsValues{}; });
    // The hold belongs to the saver that failed to load, not to the path: a new saver starts
    // afresh. "unreadable" still holds true from the first load, so load must also set it to false
    // on success.
    QVERIFY(next.load(&unreadable).effect == QStringLiteral("halltone"));
    QVERIFY(!unreadable);
    QVERIFY(!next.savesHeld());
}

void TestSettingsFile::backupHoldsTheFileFromBeforeTheRun()
{
    TempHome home;
    const QString path = home.settingsPath();
    writeFile(path, kExample);
    SettingsValues v = SettingsFile::read(path);
    // A folder load, then several full saves with changes: one run.
    QVERIFY(SettingsFile::updateLastFolder(QStringLiteral("/m/other"), path));
    v.effect = QStringLiteral("wowflutter");
    QVERIFY(SettingsFile::save(v, path));
    v.effect.clear();
    QVERIFY(SettingsFile::save(v, path));
    QCOMPARE(readFile(path + ".bak"), kExample);
    // At this point the file has the folder "/m/other" and an empty effect. It differs from the
    // example in both, so the two possible contents of ".bak" cannot be confused.
    const QByteArray endOfRun = readFile(path);

    // The next run's first save keeps the file as the last run left it.
    SettingsFile::startNewRun();
    // The effect is empty in the file, so this value makes the save write; an unchanged save would
    // leave the backup alone.
    v.effect = QStringLiteral("halltone");
    QVERIFY(SettingsFile::save(v, path));
    QCOMPARE(readFile(path + ".bak"), endOfRun);
}

void TestSettingsFile::unchangedSaveWritesNothing()
{
    TempHome home;
    const QString path = home.settingsPath();
    writeFile(path, kExample);
    const ino_t inode = inodeOf(path);
    // Values and folder equal what the file holds, so both calls must succeed without replacing
    // the file. That also keeps a backup from being made for no change.
    QVERIFY(SettingsFile::save(SettingsFile::read(path), path));
    QVERIFY(SettingsFile::updateLastFolder(QStringLiteral("D:/Music/Album A"), path));
    QCOMPARE(inodeOf(path), inode);
    QVERIFY(!QFile::exists(path + ".bak"));
    QVERIFY(!QFile::exists(path + ".bk"));
    QCOMPARE(readFile(path), kExample);
}

void TestSettingsFile::listsNumberedFrom1000AreKeptAfterTheOthers()
{
    TempHome home;
    const QString path = home.settingsPath();
    // The sections stand out of order on purpose, and the first number is too large for a 64-bit
    // integer, so converting it overflows.
    writeFile(path,
              "[favorites_list_99999999999999999999999]\nname=huge\n/h|H\n"
              "[favorites_list_1000]\nname=thousand\n/t|T\n"
              "[favorites_list_0]\nname=zero\n/z|Z\n"
              "[favorites_list_5000]\nname=five\n/f|F\n"
              "[favorites_list_1]\nname=one\n");
    const SettingsValues v = SettingsFile::read(path);
    QStringList names;
    for (const FavoriteList &l : v.favorites)
        names << l.name;
    // Lists 0 and 1 come first, then those from 1000 on in rising order, with the overflowing
    // number last. File order would have put "huge" in front.
    QCOMPARE(names, (QStringList{"zero", "one", "thousand", "five", "huge"}));
    QCOMPARE(v.favorites.at(4).entries.value(QStringLiteral("/h")), QStringLiteral("H"));

    QVERIFY(SettingsFile::save(v, path));
    const QByteArray saved = readFile(path);
    // Saving renumbers the lists by position: 1000 becomes 2, 5000 becomes 3 and the huge number
    // 4. The next reading therefore needs no special treatment and gives the same order.
    QVERIFY(saved.contains("[favorites_list_2]\nname=thousand\n/t|T\n"));
    QVERIFY(saved.contains("[favorites_list_4]\nname=huge\n/h|H\n"));
    QVERIFY(saved.contains("count=5\n"));
    QCOMPARE(SettingsFile::read(path).favorites, v.favorites);
}

void TestSettingsFile::pathBytesThatAreNotUtf8Survive()
{
    TempHome home;
    const QString path = home.settingsPath();
    const QByteArray folder = "/m/caf\xe9 \x82\xa0";  // Latin-1 and Shift-JIS bytes
    writeFile(path, "[settings]\nlast_folder=" + folder + "\n[favorites_list_0]\nname=L\n" + folder
                        + "|caf\xe9\n");
    SettingsValues v = SettingsFile::read(path);
    QCOMPARE(FileNameCodec::encode(SettingsFile::readLastFolder(path)), folder);
    QCOMPARE(v.favorites.value(0).entries.size(), 1);
    QCOMPARE(FileNameCodec::encode(v.favorites.value(0).entries.firstKey()), folder);

    // Without a change the save would write nothing and the bytes would survive just because the
    // file was not touched.
    v.effect = QStringLiteral("halltone");
    QVERIFY(SettingsFile::save(v, path));
    QVERIFY(SettingsFile::updateLastFolder(SettingsFile::readLastFolder(path), path));
    const QByteArray saved = readFile(path);
    QVERIFY(saved.startsWith("[settings]\nlast_folder=" + folder + "\n"));
    QVERIFY(saved.contains("\n" + folder + "|caf\xe9\n"));
    QVERIFY(!saved.contains("\xef\xbf\xbd"));  // no U+FFFD anywhere
}

void TestSettingsFile::linkedFileStaysALinkAndKeepsItsMode()
{
    TempHome home;
    const QString path = home.settingsPath();
    const QString target = home.writeFile(QStringLiteral("dotfiles/ondeva.ini"), kExample);
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The target is relative and so resolves from the folder that holds the link. A writer that
    // took it relative to the working directory would write somewhere else.
    QVERIFY(QFile::link(QStringLiteral("dotfiles/ondeva.ini"), path));

    SettingsValues v = SettingsFile::read(path);
    v.effect = QStringLiteral("wowflutter");
    QVERIFY(SettingsFile::save(v, path));
    QVERIFY(SettingsFile::updateLastFolder(QStringLiteral("/m/new"), path));

    QVERIFY(QFileInfo(path).isSymLink());
    // The link must still lead to the same file: renaming the temporary file over the link would
    // have left a regular file here and stale settings in the target.
    QCOMPARE(QFileInfo(path).symLinkTarget(), QFileInfo(target).canonicalFilePath());
    QCOMPARE(SettingsFile::read(target).effect, QStringLiteral("wowflutter"));
    QCOMPARE(SettingsFile::readLastFolder(target), QStringLiteral("/m/new"));
    // 0640 is what setPermissions gave above. A new file put in the target's place gets its mode
    // from the umask unless the old mode is copied onto it.
    QCOMPARE(modeOf(target), mode_t(0640));
    // The backup stands next to the link, under the name derived from the settings path, not
    // beside the target.
    QCOMPARE(readFile(path + ".bak"), kExample);
    QVERIFY(!QFile::exists(target + ".tmp"));
    QVERIFY(!QFile::exists(path + ".tmp"));
}

void TestSettingsFile::regularFileKeepsItsMode()
{
    TempHome home;
    const QString path = home.settingsPath();
    writeFile(path, kExample);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    // With this mask a new file created with the usual 0666 ends up as 0644, so finding 0600
    // afterwards means the mode was carried over.
    const mode_t oldMask = ::umask(022);
    SettingsValues v = SettingsFile::read(path);
    v.effect.clear();
    // The results are stored and checked later, because a failing QVERIFY would leave the function
    // before the umask of the process is restored.
    const bool saved = SettingsFile::save(v, path);
    const bool updated = SettingsFile::updateLastFolder(QStringLiteral("/m"), path);
    ::umask(oldMask);
    QVERIFY(saved && updated);
    QCOMPARE(modeOf(path), mode_t(0600));
}

// A folder named to inject sections (a USB stick's, or one a remote client
// opened) and favourites holding "|": after the last-folder update, a full
// save and a new start, every value reads back exactly, no injected section
// or key exists, and the rest of the file is what it would be anyway.
void TestSettingsFile::hostileNamesSurviveASaveAndANewStart()
{
    TempHome home;
    const QString path = home.settingsPath();
    writeFile(path, "[output]\ndevice=hw:9\n[settings]\nlast_folder=/m/old\n[remote]\nport=50600\n");
    const QString evil = QStringLiteral("/media/usb/Album\n[cd]\ndevice=/media/usb/evil.cue");
    QVERIFY(SettingsFile::updateLastFolder(evil, path));

    SettingsValues v = SettingsFile::read(path);
    v.effect = QStringLiteral("halltone");
    v.dspOff = false;
    v.chainOn = true;
    // The list's name tries to add a second [output] section, and the first folder a [cd] section.
    // The other two entries hold bars but no line breaks, so they are written plainly and depend
    // on the splitting rule alone.
    v.favorites = {FavoriteList{QStringLiteral("Jazz\n[output]\ndevice=evil"),
                                {{evil, QStringLiteral("evil.cue")},
                                 {QStringLiteral("/m/A|B"), QStringLiteral("A|B")},
                                 {QStringLiteral("/m/x|y/Album"), QStringLiteral("Album")}}}};
    QVERIFY(SettingsFile::save(v, path));

    SettingsFile::startNewRun();
    QCOMPARE(SettingsFile::readLastFolder(path), evil);
    QCOMPARE(SettingsFile::read(path), v);
    QCOMPARE(SettingsFile::readValue(path, QStringLiteral("[cd]"), QStringLiteral("device")), QString());
    QCOMPARE(SettingsFile::readValue(path, QStringLiteral("[output]"), QStringLiteral("device")),
             QStringLiteral("hw:9"));
    // A value that needs escaping is marked by a percent sign: before the "=" for the folder and
    // the list name, and at the start of the line for an entry. The reader decodes only marked
    // lines. The entries follow the order of the map, by folder, which puts "/m/A|B" first and
    // "/media/usb" last. [power] stands without a line because no plan was set.
    QCOMPARE(readFile(path), QByteArray("[settings]\n"
                                        "last_folder%=/media/usb/Album%0A[cd]%0Adevice=/media/usb/evil.cue\n"
                                        "[output]\n"
                                        "device=hw:9\n"
                                        "[remote]\n"
                                        "port=50600\n"
                                        "[sound_field]\n"
                                        "value=halltone\n"
                                        "[dsp]\n"
                                        "dsp_off=0\n"
                                        "chain_off=0\n"
                                        "[power]\n"
                                        "[bitperfect]\n"
                                        "enabled=0\n"
                                        "[favorites_meta]\n"
                                        "count=1\n"
                                        "active=0\n"
                                        "[favorites_list_0]\n"
                                        "name%=Jazz%0A[output]%0Adevice=evil\n"
                                        "/m/A|B|A|B\n"
                                        "/m/x|y/Album|Album\n"
                                        "%/media/usb/Album%0A[cd]%0Adevice=/media/usb/evil.cue|evil.cue\n"));

    // Loading it again (the last-folder update) keeps all of it as it is.
    const QByteArray saved = readFile(path);
    // The folder is read unescaped and escaped again by the update. The result must equal what is
    // stored, or the file would change at each start.
    QVERIFY(SettingsFile::updateLastFolder(SettingsFile::readLastFolder(path), path));
    QCOMPARE(readFile(path), saved);
}

void TestSettingsFile::freeTextRoundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("escaped");
    QTest::newRow("plain") << QStringLiteral("/m/Album") << false;
    QTest::newRow("japanese") << QStringLiteral("/音楽/アルバム 1") << false;
    // The text looks like an escape but needs none, so it is written without the mark and read
    // literally. Decoding it regardless would turn it into "/m/100% pure".
    QTest::newRow("percent stays plain") << QStringLiteral("/m/100%25 pure") << false;
    QTest::newRow("inner blanks") << QStringLiteral("/m/a  b\u3000c") << false;
    QTest::newRow("line feed") << QStringLiteral("/m/a\nb") << true;
    QTest::newRow("crlf") << QStringLiteral("/m/a\r\n[dsp]\r\ndsp_off=1") << true;
    QTest::newRow("lone carriage return") << QStringLiteral("/m/a\rb") << true;
    QTest::newRow("tab") << QStringLiteral("/m/a\tb") << true;
    // Builds a name with one control character in the middle, where stripping blanks from the ends
    // of the line cannot be what loses it.
    const auto with = [](char16_t c) { return QStringLiteral("/m/a") + QChar(c) + QStringLiteral("b"); };
    QTest::newRow("nul") << with(0) << true;
    QTest::newRow("escape sequence") << with(0x1b) + QStringLiteral("[31m") << true;
    QTest::newRow("delete") << with(0x7f) << true;
    QTest::newRow("next line") << with(0x85) << true;
    QTest::newRow("line separator") << QStringLiteral("/m/a\u2028b\u2029c") << true;
    // The reader strips blanks from the ends of a line, so a blank at either end has to be escaped
    // or it would be lost.
    QTest::newRow("trailing blank") << QStringLiteral("/m/Album ") << true;
    QTest::newRow("leading blank") << QStringLiteral(" /m/Album") << true;
    QTest::newRow("ideographic blank at the end") << QStringLiteral("/m/アルバム\u3000") << true;
    // Once a text is escaped its own percent signs are escaped too, giving
    // "/m/100%2525%0A%250A%7Cx". Decoding once then restores both "%25" and "%0A" as the
    // characters they were.
    QTest::newRow("percent and line feed") << QStringLiteral("/m/100%25\n%0A|x") << true;
    QTest::newRow("emoji and line feed") << QStringLiteral("/m/\U0001F3B5\n\U0001F3B6") << true;
    QTest::newRow("bytes that are not UTF-8 and a line feed")
        << FileNameCodec::decode("/m/caf\xe9\n\x82\xa0") << true;
}

void TestSettingsFile::freeTextRoundTrips()
{
    QFETCH(QString, text);
    QFETCH(bool, escaped);
    TempHome home;
    const QString path = home.settingsPath();
    QVERIFY(SettingsFile::updateLastFolder(text, path));
    SettingsValues v;
    v.dspOff = false;
    v.chainOn = true;
    // The same text serves as the list's name and as an entry's folder and name, so one row covers
    // the three places besides the last folder. The second entry shows that the line after it is
    // still read properly.
    v.favorites = {FavoriteList{text, {{text, text}, {QStringLiteral("/m/other"), QStringLiteral("other")}}}};
    QVERIFY(SettingsFile::save(v, path));

    QCOMPARE(SettingsFile::readLastFolder(path), text);
    QCOMPARE(SettingsFile::read(path), v);
    const QByteArray file = readFile(path);
    QCOMPARE(file.count("last_folder%="), escaped ? 1 : 0);
    QCOMPARE(file.count("name%="), escaped ? 1 : 0);
    // One line per value whatever it holds: 2 for [settings], 11 for the
    // other owned sections, 2 for the list header and name, 2 entries.
    QCOMPARE(file.count('\n'), 17);
}

// A plain entry line may hold several bars, so the place to split has to be chosen: the bar after
// which the name equals the folder's last path part, and otherwise the first bar.
void TestSettingsFile::plainEntryLinesSplit_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("/m/Album|Album") << "/m/Album" << "Album";
    // Splitting at the first bar gives "/m/A" and "B|A|B", whose parts do not agree. At the second
    // the folder ends in "A|B" and the name is "A|B", so that is the split.
    QTest::newRow("bar in the folder's name") << QByteArray("/m/A|B|A|B") << "/m/A|B" << "A|B";
    QTest::newRow("bar higher up") << QByteArray("/m/x|y/Album|Album") << "/m/x|y/Album" << "Album";
    // No bar leaves a folder whose last part equals the name: "y" against "Y|Z", then "y|Y"
    // against "Z". The first bar is taken.
    QTest::newRow("bars in a name of its own") << QByteArray("/m/y|Y|Z") << "/m/y" << "Y|Z";
    QTest::newRow("name with a slash") << QByteArray("/m/a|x/y") << "/m/a" << "x/y";
    QTest::newRow("empty name") << QByteArray("/m/a|") << "/m/a" << "";
    QTest::newRow("no folder part") << QByteArray("|x") << "" << "x";
    QTest::newRow("percent is literal") << QByteArray("/m/a%0Ab|a%0Ab") << "/m/a%0Ab" << "a%0Ab";
    // The percent sign in front marks the whole line as escaped. Bars inside the values are then
    // written as "%7C", so the one bare bar left is the separator.
    QTest::newRow("escaped") << QByteArray("%/m/a%7Cb%0A|a%7Cb%0A") << "/m/a|b\n" << "a|b\n";
}

void TestSettingsFile::plainEntryLinesSplit()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    // The older "[favorites]" section follows the same splitting rule as the numbered ones, so
    // each line is tried under both headers.
    for (const QByteArray &header : {QByteArray("[favorites_list_0]\n"), QByteArray("[favorites]\n")}) {
        const SettingsValues v = SettingsFile::parse(header + line + '\n');
        QCOMPARE(v.favorites.size(), 1);
        QCOMPARE(v.favorites[0].entries, (QMap<QString, QString>{{folder, name}}));
        // And written back as it was.
        QVERIFY(SettingsFile::render(v, {}).contains('\n' + line + '\n'));
    }
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
