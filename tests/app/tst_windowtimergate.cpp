// The window's display timers run only while the window is shown and not
// minimised.
#include "app/WindowTimerGate.h"

#include <QTimer>
#include <QWidget>
#include <QtTest>

class TestWindowTimerGate : public QObject {
    Q_OBJECT
private slots:
    void followsTheWindow()
    {
        QWidget window;
        auto *refresh = new QTimer(&window);
        refresh->setInterval(100);
        refresh->start();
        auto *deleted = new QTimer(&window);
        auto *gate = new WindowTimerGate(&window, {refresh, deleted});
        delete deleted;  // skipped from now on
        QVERIFY(!gate->isOpen());
        QVERIFY(!refresh->isActive());  // never shown yet

        window.show();
        QVERIFY(gate->isOpen());
        QVERIFY(refresh->isActive());

        window.setWindowState(Qt::WindowMinimized);
        QVERIFY(!gate->isOpen());
        QVERIFY(!refresh->isActive());

        window.setWindowState(Qt::WindowNoState);
        QVERIFY(refresh->isActive());

        window.hide();  // into the tray
        QVERIFY(!refresh->isActive());
        window.show();
        QVERIFY(refresh->isActive());
        QCOMPARE(refresh->interval(), 100);
    }
};

QTEST_MAIN(TestWindowTimerGate)
#include "tst_windowtimergate.moc"
