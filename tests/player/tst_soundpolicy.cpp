// How a mode is chosen and when two tracks may share one output stream: the
// plans SoundPolicy makes for sources of different rates under the listener's
// settings, and the join rule every gapless planner asks.

#include "player/SoundPolicy.h"

#include <QTest>

namespace {

// Builds the listener's settings that the plans below start from. `manual` sets the flag and a
// rate together, so a hand-picked rate here is 96000 and an automatic one 0.
ListenerSound listener(const QString &mode, bool manual = false, bool dspOff = false)
{
    ListenerSound l;
    l.sound.mode = mode;
    l.sound.dspOff = dspOff;
    l.manualBitPerfect = manual;
    l.manualRate = manual ? 96000 : 0;
    return l;
}

// The index sets both the place and the path, so track(0) and track(1) differ in both. The -1
// means the place carries no shuffle position.
QueuedTrack track(int index)
{
    return QueuedTrack{QueuePlace{index, -1}, PlaylistEntry::file(QStringLiteral("/m/%1.flac").arg(index))};
}

// Plans track(0) for the native engine with the other source facts held fixed, so two plans made
// here differ just by listener, rate and rule.
TrackPlan nativePlan(const ListenerSound &l, int rate, SoundPolicy::ModeRule rule = SoundPolicy::ModeRule::Automatic)
{
    return SoundPolicy::plan(l, track(0), TrackPlan::Engine::Native, SourceFacts{rate, 2, 24, 10}, rule);
}

} // namespace

class TestSoundPolicy : public QObject {
    Q_OBJECT
private slots:
    void modeAndRate_data();
    void modeAndRate();
    void joins_data();
    void joins();
    void mpvJoinsOnTheSameChainOnly();
};

// `chosen` is the listener's setting, `mode` what the plan must end up with. Under the automatic
// rule the source rate decides: 44100 and 48000 both go to 352800 (8 × 44100, not 8 × 48000),
// while 96000 stays as it is.
void TestSoundPolicy::modeAndRate_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("asChosen");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("dspOff");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("outputRate");

    QTest::newRow("automatic, 44.1 kHz") << "hires4" << false << false << false << 44100 << "dsd8" << 352800;
    QTest::newRow("automatic, 48 kHz") << "pure" << false << false << false << 48000 << "dsd8" << 352800;
    QTest::newRow("automatic, 96 kHz") << "dsd8" << false << false << false << 96000 << "pure" << 96000;
    // An unknown rate still gets a mode, but the output rate stays 0, so a caller can't take it
    // for a real device rate.
    QTest::newRow("automatic, unknown rate") << "pure" << false << false << false << 0 << "dsd8" << 0;
    QTest::newRow("chosen hires4, 44.1 kHz") << "hires4" << true << false << false << 44100 << "hires4" << 176400;
    QTest::newRow("chosen hires4, 96 kHz") << "hires4" << true << false << false << 96000 << "hires4" << 96000;
    // This is the native engine's plan; through mpv the render test expects 176400 for the same
    // mode and source rate.
    QTest::newRow("chosen loudness keeps the rate") << "loudness" << true << false << false << 44100 << "loudness"
                                                    << 44100;
    QTest::newRow("hand-picked rate holds the mode") << "hires4" << false << true << false << 44100 << "hires4"
                                                     << 176400;
    // The same choice and source as the automatic 96 kHz row, which gives pure at 96000. The
    // hand-picked 96000 does not become the output rate either.
    QTest::newRow("hand-picked rate, 96 kHz") << "dsd8" << false << true << false << 96000 << "dsd8" << 352800;
    // Bypass overrides the chosen mode under both rules and leaves the source rate untouched.
    QTest::newRow("bypass plays pure") << "dsd8" << false << false << true << 44100 << "pure" << 44100;
    QTest::newRow("bypass, chosen") << "dsd8" << true << false << true << 96000 << "pure" << 96000;
}

void TestSoundPolicy::modeAndRate()
{
    QFETCH(QString, chosen);
    QFETCH(bool, asChosen);
    QFETCH(bool, manual);
    QFETCH(bool, dspOff);
    QFETCH(int, rate);
    QFETCH(QString, mode);
    QFETCH(int, outputRate);
    const auto rule = asChosen ? SoundPolicy::ModeRule::AsChosen : SoundPolicy::ModeRule::Automatic;
    const TrackPlan p = nativePlan(listener(chosen, manual, dspOff), rate, rule);
    QCOMPARE(p.sound.mode, mode);
    QCOMPARE(p.outputRate, outputRate);
    QCOMPARE(p.loudness(), mode == QLatin1String("loudness"));
    QCOMPARE(p.track.place.index, 0);
}

void TestSoundPolicy::joins_data()
{
    QTest::addColumn<QString>("modeA");
    QTest::addColumn<int>("rateA");
    QTest::addColumn<QString>("modeB");
    QTest::addColumn<int>("rateB");
    QTest::addColumn<bool>("joins");

    // Both tracks planned under the automatic rule unless a mode is named.
    QTest::newRow("44.1 → 48: both 352.8 kHz") << "" << 44100 << "" << 48000 << true;
    QTest::newRow("44.1 → 96: another rate") << "" << 44100 << "" << 96000 << false;
    QTest::newRow("96 → 96") << "" << 96000 << "" << 96000 << true;
    QTest::newRow("96 → 88.2") << "" << 96000 << "" << 88200 << false;
    // The same device rate, but loudness ends at the boundary: a reopen.
    QTest::newRow("loudness 96 → pure 96") << "loudness" << 96000 << "" << 96000 << false;
    // The same source on both sides, yet 176400 against 352800, so the stream can't be shared.
    QTest::newRow("hires4 44.1 → dsd8 44.1") << "hires4" << 44100 << "" << 44100 << false;
}

void TestSoundPolicy::joins()
{
    QFETCH(QString, modeA);
    QFETCH(int, rateA);
    QFETCH(QString, modeB);
    QFETCH(int, rateB);
    QFETCH(bool, joins);
    // The automatic rule replaces the listener's choice, so "pure" is just a placeholder for an
    // empty mode. A named mode needs AsChosen: under the automatic rule hires4 at 44100 would
    // become dsd8 and the last row would compare two equal plans.
    const auto planFor = [](const QString &mode, int rate) {
        return mode.isEmpty() ? nativePlan(listener(QStringLiteral("pure")), rate)
                              : nativePlan(listener(mode), rate, SoundPolicy::ModeRule::AsChosen);
    };
    const TrackPlan a = planFor(modeA, rateA);
    const TrackPlan b = planFor(modeB, rateB);
    // The later track's plan is asked, with the earlier one as argument.
    QCOMPARE(b.followsGaplesslyAfter(a), joins);
    // A track always follows itself (repeat one), whatever its plan.
    QVERIFY(a.followsGaplesslyAfter(a));
}

void TestSoundPolicy::mpvJoinsOnTheSameChainOnly()
{
    const ListenerSound l = listener(QStringLiteral("pure"));
    // Both sides of a comparison use track(1), so a refusal comes from the rate, channels or
    // engine, not from the track.
    const auto mpvPlan = [&](int rate, int channels) {
        return SoundPolicy::plan(l, track(1), TrackPlan::Engine::Mpv, SourceFacts{rate, channels, 0, 5},
                                 SoundPolicy::ModeRule::Automatic);
    };
    QVERIFY(mpvPlan(44100, 2).followsGaplesslyAfter(mpvPlan(44100, 2)));
    // Equal rates are not enough: mono after stereo is refused.
    QVERIFY(!mpvPlan(44100, 1).followsGaplesslyAfter(mpvPlan(44100, 2)));
    // 96 kHz plays pure (no resampler), 44.1 kHz dsd8: other chains.
    QVERIFY(!mpvPlan(96000, 2).followsGaplesslyAfter(mpvPlan(44100, 2)));
    // Rate and channels match here, but the earlier track belongs to the native engine, and mpv
    // can't carry on its stream.
    QVERIFY(!mpvPlan(44100, 2).followsGaplesslyAfter(
        SoundPolicy::plan(l, track(1), TrackPlan::Engine::Native, SourceFacts{44100, 2, 16, 5},
                          SoundPolicy::ModeRule::Automatic)));
}

QTEST_GUILESS_MAIN(TestSoundPolicy)
#include "tst_soundpolicy.moc"
