#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Claim::OtherCopyRunning)
        return 0;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Ondeva Player"));
    QApplication::setApplicationVersion(QStringLiteral("9.0.0"));
    // The desktop entry's name: Wayland compositors match the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.ondeva_player.OndevaPlayer"));
    // Installed before anything can announce that we run: a SIGTERM that comes
    // early waits in the event loop for the window's quit procedure.
    QuitSignals quitSignals;
    instance.listen();

    MainWindow window;
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     &MainWindow::bringToFront);
    // A session logout sends SIGTERM: quit the regular way so nothing is lost.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window,
                     [&window](int) { window.quitProcedure(); });
    window.showMaximized();
    return app.exec();
}
