#pragma once

// Loads a folder through the window and waits until it is listed: the window
// reads folders off the GUI thread. Header only.

#include "app/MainWindow.h"

#include <QSignalSpy>

inline bool loadFolderAndWait(MainWindow &window, const QString &folder, int timeoutMs = 20000)
{
    QSignalSpy shown(&window, &MainWindow::folderShown);
    window.loadFolder(folder);
    return !shown.isEmpty() || shown.wait(timeoutMs);
}
