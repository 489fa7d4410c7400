// The album browser on a generated root of 5,000 album folders (three tracks
// each; half carry an embedded picture in a FLAC file, half a cover.jpg beside
// tiny placeholder tracks). Prints, on an offscreen window of 1200 × 800:
//  - time to the footer and to the first painted cards;
//  - the longest stall of the GUI thread while the pictures of the cards in
//    sight arrive, and while the page is scrolled through (a page every
//    100 ms) with pictures arriving for each new sight (a 5 ms timer probe:
//    the longest gap between its ticks minus 5 ms);
//  - the GUI thread's time per search keystroke for a few queries typed a
//    character at a time, up to the next painted frame;
//  - RSS after the first root is shown, after closing it and opening another
//    root of the same size, and after going back to the first.
// Under the program's own style and style sheet. Needs sox (the FLAC
// template). Not part of the test run; the first argument sets the number of
// album folders per root.
#include "library/AlbumBrowserPage.h"
#include "library/AlbumGridView.h"
#include "library/AlbumListModel.h"
#include "library/AlbumPictureLoader.h"
#ifdef ONDEVA_BENCH_APP_STYLE
#include "app/OndevaStyle.h"
#endif

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ctime>

namespace {

// Album folders per root; the first argument overrides it.
int kAlbums = 5000;

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QByteArray jpeg(int side, const QColor &colour)
{
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(colour);
    for (int y = 0; y < side; y += 8)  // some detail, so the decode is real work
        for (int x = 0; x < side; ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG", 85);
    return out;
}

bool writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A short FLAC file with a 300 × 300 JPEG front cover.
QByteArray flacTemplate(const QString &dir)
{
    const QString path = dir + QStringLiteral("/template.flac");
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                      QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                      QStringLiteral("16"), path, QStringLiteral("trim"),
                                      QStringLiteral("0"), QStringLiteral("0.05")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0)
        return {};
    {
        TagLib::FLAC::File f(QFile::encodeName(path).constData());
        auto *pic = new TagLib::FLAC::Picture;
        pic->setType(TagLib::FLAC::Picture::FrontCover);
        pic->setMimeType("image/jpeg");
        const QByteArray cover = jpeg(300, Qt::darkBlue);
        pic->setData(TagLib::ByteVector(cover.constData(), unsigned(cover.size())));
        f.addPicture(pic);
        if (!f.save())
            return {};
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool makeRoot(const QString &root, const QByteArray &flac, const QByteArray &cover)
{
    const QByteArray tiny(64, '\0');
    for (int i = 0; i < kAlbums; ++i) {
        const QString dir = QStringLiteral("%1/Album %2").arg(root).arg(i, 4, 10, QLatin1Char('0'));
        if (!QDir().mkpath(dir))
            return false;
        bool ok;
        if (i % 2 == 0) {
            ok = writeBytes(dir + QStringLiteral("/01 Opening.flac"), flac)
                 && writeBytes(dir + QStringLiteral("/02 Middle.flac"), tiny)
                 && writeBytes(dir + QStringLiteral("/03 Closing.flac"), tiny);
        } else {
            ok = writeBytes(dir + QStringLiteral("/01 Opening.mp3"), tiny)
                 && writeBytes(dir + QStringLiteral("/02 Middle.mp3"), tiny)
                 && writeBytes(dir + QStringLiteral("/03 Closing.mp3"), tiny)
                 && writeBytes(dir + QStringLiteral("/cover.jpg"), cover);
        }
        if (!ok)
            return false;
    }
    return true;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The longest gap between ticks of a 5 ms timer, minus 5 ms, and the CPU time
// the GUI thread itself spent inside that gap (on a loaded machine the rest
// is time the thread waited for a core).
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            if (now - m_last > m_worst) {
                m_worst = now - m_last;
                m_worstCpu = cpu - m_lastCpu;
            }
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_worst = 0;
        m_worstCpu = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    double worstMs() const { return std::max<qint64>(0, m_worst - 5'000'000) / 1e6; }
    double worstCpuMs() const { return m_worstCpu; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    double m_lastCpu = 0;
    double m_worstCpu = 0;
};

void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

struct Figures {
    double footerMs = -1, firstCardsMs = -1, picturesMs = -1;
    double stallOpenMs = 0, stallOpenCpuMs = 0;
    double stallPicturesMs = 0, stallPicturesCpuMs = 0;
    int cards = 0;
};

// Records when the view's viewport has finished its first paint with items.
class FirstPaint : public QObject {
public:
    FirstPaint(AlbumGridView *view, const QElapsedTimer &clock) : m_view(view), m_clock(clock)
    {
        view->viewport()->installEventFilter(this);
    }
    double ms = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && ms < 0 && !m_armed && m_view->model()->rowCount() > 0) {
            m_armed = true;
            // Runs once the paint event that is being delivered is done.
            QTimer::singleShot(0, this, [this] { ms = m_clock.nsecsElapsed() / 1e6; });
        }
        return false;
    }

private:
    AlbumGridView *m_view;
    const QElapsedTimer &m_clock;
    bool m_armed = false;
};

Figures openRoot(AlbumBrowserPage &page, const QString &root)
{
    Figures fig;
    StallProbe probe;
    QElapsedTimer clock;
    bool scanned = false, pictures = false;
    clock.start();
    probe.start();
    page.buildAlbumBrowserPage();
    page.populateAlbums(root);
    FirstPaint firstPaint(page.view(), clock);
    auto *footer = page.findChild<QLabel *>(QStringLiteral("albumFooterLabel"));
    const auto c1 = QObject::connect(&page, &AlbumBrowserPage::scanFinished, [&](int cards) {
        fig.footerMs = clock.nsecsElapsed() / 1e6;
        fig.cards = cards;
        scanned = true;
    });
    const auto c2 = QObject::connect(&page, &AlbumBrowserPage::picturesFinished, [&] {
        pictures = true;
    });
    spinUntil([&] { return scanned && firstPaint.ms >= 0; });
    fig.firstCardsMs = firstPaint.ms;
    fig.stallOpenMs = probe.worstMs();
    fig.stallOpenCpuMs = probe.worstCpuMs();
    probe.start();
    spinUntil([&] { return pictures || !page.isBusy(); });
    fig.picturesMs = clock.nsecsElapsed() / 1e6;
    fig.stallPicturesMs = probe.worstMs();
    fig.stallPicturesCpuMs = probe.worstCpuMs();
    probe.stop();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    std::printf("  footer \"%s\"\n", qPrintable(footer->text()));
    return fig;
}

void print(const char *what, const Figures &f)
{
    std::printf("%s: %d cards\n", what, f.cards);
    std::printf("  footer shown          %8.1f ms\n", f.footerMs);
    std::printf("  first cards painted   %8.1f ms   (longest GUI stall meanwhile %5.1f ms, "
                "%5.1f ms of it on the GUI thread's CPU)\n",
                f.firstCardsMs, f.stallOpenMs, f.stallOpenCpuMs);
    std::printf("  pictures in sight in  %8.1f ms   (longest GUI stall meanwhile %5.1f ms, "
                "%5.1f ms of it on the GUI thread's CPU)\n",
                f.picturesMs, f.stallPicturesMs, f.stallPicturesCpuMs);
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        int(ms - t.elapsed()));
}

// Scrolls through the page a viewport at a time, one step every 100 ms, while
// the pictures of each new sight arrive; then waits for the last of them.
void scrollThrough(AlbumBrowserPage &page, int steps)
{
    AlbumGridView *view = page.view();
    QScrollBar *bar = view->verticalScrollBar();
    StallProbe probe;
    double worstFrame = 0, sumFrames = 0;
    int frames = 0;
    const int made0 = int(page.pictureLoader()->cachedCount());
    QElapsedTimer clock;
    clock.start();
    probe.start();
    for (int i = 1; i <= steps && bar->value() < bar->maximum(); ++i) {
        QElapsedTimer t;
        t.start();
        bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
        view->viewport()->repaint();
        const double ms = t.nsecsElapsed() / 1e6;
        worstFrame = std::max(worstFrame, ms);
        sumFrames += ms;
        ++frames;
        pause(100);
    }
    spinUntil([&] { return !page.isBusy(); });
    probe.stop();
    std::printf("  scrolling: %d viewports (to row %d of %d), %.2f ms per frame on average, worst "
                "%.2f ms; longest GUI stall %.1f ms (%.1f ms on its CPU); %d pictures made in "
                "%.1f s; cache holds %lld\n",
                frames, view->visibleRows().second, view->model()->rowCount(),
                sumFrames / std::max(1, frames), worstFrame, probe.worstMs(), probe.worstCpuMs(),
                int(page.pictureLoader()->cachedCount()) - made0, clock.elapsed() / 1000.0,
                static_cast<long long>(page.pictureLoader()->cachedCount()));
}

// Types each query a character at a time and measures, per keystroke, the
// GUI thread's time from the key to the next painted frame (filter, layout of
// the first rows, paint), then clears the box.
void searchKeystrokes(AlbumBrowserPage &page, const QStringList &queries)
{
    auto *box = page.findChild<QLineEdit *>(QStringLiteral("albumSearchBox"));
    auto *footer = page.findChild<QLabel *>(QStringLiteral("albumFooterLabel"));
    AlbumGridView *view = page.view();
    const auto keystroke = [&](const QString &text) {
        QElapsedTimer t;
        t.start();
        box->setText(text);
        const double filterMs = t.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();  // the layout of the first batch
        view->viewport()->repaint();
        return std::pair<double, double>(filterMs, t.nsecsElapsed() / 1e6);
    };
    for (const QString &q : queries) {
        double worst = 0, sum = 0, worstFilter = 0;
        for (int n = 1; n <= q.size(); ++n) {
            const auto [filterMs, frameMs] = keystroke(q.left(n));
            worst = std::max(worst, frameMs);
            worstFilter = std::max(worstFilter, filterMs);
            sum += frameMs;
            pause(30);
        }
        std::printf("  search \"%s\" typed (%lld keys): %.2f ms per key on average, worst %.2f ms "
                    "(filter alone worst %.2f ms); footer \"%s\"\n",
                    qPrintable(q), static_cast<long long>(q.size()), sum / q.size(), worst,
                    worstFilter, qPrintable(footer->text()));
        const auto [clearFilter, clearFrame] = keystroke(QString());
        std::printf("    cleared again: %.2f ms (filter alone %.2f ms)\n", clearFrame, clearFilter);
        pause(30);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]).toInt() > 0)
        kAlbums = QByteArray(argv[1]).toInt();
    QTemporaryDir tmp;
    const QString rootA = tmp.path() + QStringLiteral("/music A");
    const QString rootB = tmp.path() + QStringLiteral("/music B");
    QElapsedTimer gen;
    gen.start();
    const QByteArray flac = flacTemplate(tmp.path());
    if (flac.isEmpty()) {
        std::fprintf(stderr, "could not make the FLAC template (sox)\n");
        return 1;
    }
    const QByteArray cover = jpeg(300, Qt::darkRed);
    if (!makeRoot(rootA, flac, cover) || !makeRoot(rootB, flac, cover)) {
        std::fprintf(stderr, "could not write the roots\n");
        return 1;
    }
    std::printf("two roots of %d album folders made in %.1f s (flac %lld bytes, cover %lld bytes)\n",
                kAlbums, gen.elapsed() / 1000.0, static_cast<long long>(flac.size()),
                static_cast<long long>(cover.size()));
    // Warm the directory cache the way a second look at a library would find it.
    QProcess::execute(QStringLiteral("find"), {tmp.path(), QStringLiteral("-name"), QStringLiteral("nothing")});

#ifdef ONDEVA_BENCH_APP_STYLE
    QApplication::setStyle(new OndevaStyle);
    qApp->setStyleSheet(OndevaStyle::styleSheet());
#else
    std::printf("(without the program's style sheet: the app folder is not built)\n");
#endif
    QWidget window;
    window.resize(1200, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new AlbumBrowserPage;
    layout->addWidget(page);
    window.show();
    settle();
    const long rssStart = rssKb();

    const Figures a = openRoot(*page, rootA);
    print("root A", a);
    scrollThrough(*page, 60);
    searchKeystrokes(*page, {QStringLiteral("album 12"), QStringLiteral("4999"),
                             QStringLiteral("ＡＬＢＵＭ　３"), QStringLiteral("zzz")});
    settle();
    const long rssA = rssKb();

    const Figures b = openRoot(*page, rootB);
    print("root B (after closing A)", b);
    scrollThrough(*page, 60);
    settle();
    const long rssB = rssKb();

    const Figures a2 = openRoot(*page, rootA);
    print("root A again (after B)", a2);
    scrollThrough(*page, 60);
    settle();
    const long rssA2 = rssKb();

    std::printf("RSS: start %ld MB, root A %ld MB, root B %ld MB (%+.1f %% of A), A again %ld MB "
                "(%+.1f %% of A)\n",
                rssStart / 1024, rssA / 1024, rssB / 1024, 100.0 * (rssB - rssA) / rssA,
                rssA2 / 1024, 100.0 * (rssA2 - rssA) / rssA);
    const bool ok = a.cards == kAlbums && b.cards == kAlbums && a.firstCardsMs >= 0;
    return ok ? 0 : 1;
}
