#pragma once

#include <QProxyStyle>
#include <QString>

// The program's dark look: Fusion underneath, check boxes and radio-button
// labels painted in the program's blue. Installed once by the main window's
// start-up together with styleSheet(); every later window and dialog inherits
// both. GUI thread only.
class OndevaStyle : public QProxyStyle {
    Q_OBJECT
public:
    OndevaStyle();
    ~OndevaStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;

    // The application-wide style sheet, addressing widgets by object name.
    static QString styleSheet();

private:
    static void drawCheckIndicator(const QStyleOption *option, const QRect &rect, QPainter *painter);
};
