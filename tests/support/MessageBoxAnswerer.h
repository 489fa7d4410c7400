#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

// Answers the message boxes a widget test runs into: while it lives, every
// visible QMessageBox is recorded (icon, title, text, text format, parent) and closed
// with its OK button, so code that calls exec() goes on. Header-only, for
// tests that link Qt Widgets. GUI thread only.
class MessageBoxAnswerer : public QObject {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QWidget *parent;
        Qt::TextFormat format;
    };

    MessageBoxAnswerer()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    QList<Box> boxes() const { return m_boxes; }
    void clear() { m_boxes.clear(); }

private:
    void poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            // A box that was answered hides at once, so each is seen once.
            if (!box || !box->isVisible())
                continue;
            m_boxes << Box{box->icon(), box->windowTitle(), box->text(), box->parentWidget(), box->textFormat()};
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        }
    }

    QTimer m_timer;
    QList<Box> m_boxes;
};
