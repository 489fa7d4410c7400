/*
 * Builds the box on the stack with the active window as parent, or none when no window is active,
 * and keeps it above other windows until it closes.
 */
#include "app/DeviceStopMessage.h"

#include <QApplication>
#include <QMessageBox>

void DeviceStopMessage::exec()
{
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Ondeva Player"));
    box.setText(QStringLiteral("出力先が切り替わったため、Ondeva Playerを停止しました。"));
    box.setInformativeText(QStringLiteral("出力先によって音量が大きく変わることがあります。\n"
                                          "再生する前に、DACやアンプの音量を下げてから再生してください。"));
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}
