// Text from outside prepared for the places Qt would read it as markup or
// layout: the one-line stand-ins for control characters, and tool tips,
// window titles and button texts checked through Qt itself (the text document
// Qt builds for a tool tip that looks like HTML, the title the window system
// is given, a button's shown text).
#include "library/PlainText.h"
#include "library/PlainTextItemDelegate.h"
#include "settings/FileNameCodec.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QWindow>
#include <QtTest>

namespace {

// What Qt shows for a tool tip: a text it takes for HTML goes through a text
// document, any other is shown as it is.
QString shownToolTip(const QString &tip)
{
    // The same heuristic by which Qt decides how to draw a tool tip.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    // Unescaped tags would be consumed here and be missing from the plain text, so a result equal
    // to the original proves that they were escaped.
    doc.setHtml(tip);
    return doc.toPlainText();
}

} // namespace

// Most tables pair a raw text with what Qt ends up showing. The escaped form in between is not
// compared, so it may change as long as Qt displays the same.
class TestPlainText : public QObject {
    Q_OBJECT
private slots:
    void line_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ordinary") << QStringLiteral("01 Intro (Live) – ライブ.flac")
                                  << QStringLiteral("01 Intro (Live) – ライブ.flac");
        QTest::newRow("markup stays as it is") << QStringLiteral("<b>x</b> &amp; <img src=a>")
                                               << QStringLiteral("<b>x</b> &amp; <img src=a>");
        // Each character gets its own sign, so "\r\n" turns into two. The Unicode line and
        // paragraph separators share the newline sign U+2424.
        QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc\u2028d\u2029e")
                                     << QStringLiteral("a\u240ab\u240d\u240ac\u2424d\u2424e");
        // The length is passed because the text starts with a NUL, which would otherwise end it. A
        // C0 code n becomes U+2400 + n, so 0x1B gives U+241B; DEL lies outside that run and has
        // its own sign, U+2421.
        QTest::newRow("C0 controls, NUL and DEL") << QString::fromUtf16(u"\x00\x01\t\x1b\x1f\x7f", 6)
                                                  << QStringLiteral("\u2400\u2401\u2409\u241b\u241f\u2421");
        // Unlike the C0 codes, these have no sign of their own and become the replacement
        // character.
        QTest::newRow("C1 controls") << QStringLiteral("x\u0085y\u009cz") << QStringLiteral("x\ufffdy\ufffdz");
        // The three undecodable bytes 0xE9, 0x82 and 0xA0 give one replacement character each, and
        // the blank between them stays.
        QTest::newRow("bytes that were not UTF-8") << FileNameCodec::decode("Caf\xe9 \x82\xa0")
                                                   << QStringLiteral("Caf\ufffd \ufffd\ufffd");
        // The clef takes two UTF-16 units, which must not be mistaken for stray halves.
        QTest::newRow("a surrogate pair stays") << QStringLiteral("𝄞 clef") << QStringLiteral("𝄞 clef");
        QTest::newRow("right-to-left marks stay") << QStringLiteral("\u202Eabc\u202C\u200F")
                                                  << QStringLiteral("\u202Eabc\u202C\u200F");
        QTest::newRow("empty") << QString() << QString();
    }
    void line()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(PlainText::line(text), shown);
        // The stand-ins are ordinary characters: a second pass keeps them.
        QCOMPARE(PlainText::line(shown), shown);
    }

    // The limit counts UTF-16 units and includes the ellipsis: with 6, six letters pass whole and
    // seven become five plus "…". In the last case the fifth unit is the first half of the clef,
    // so the cut moves back to four letters and the result is one unit short of the limit.
    void capped()
    {
        QCOMPARE(PlainText::capped(QStringLiteral("abcdef"), 6), QStringLiteral("abcdef"));
        QCOMPARE(PlainText::capped(QStringLiteral("abcdefg"), 6), QStringLiteral("abcde…"));
        // A pair is never split.
        QCOMPARE(PlainText::capped(QStringLiteral("abcd𝄞xyz"), 6), QStringLiteral("abcd…"));
    }

    void toolTip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("FLAC | 1411 kbps") << QStringLiteral("FLAC | 1411 kbps");
        QTest::newRow("a tag") << QStringLiteral("<font size=7>big</font>") << QStringLiteral("<font size=7>big</font>");
        QTest::newRow("a picture") << QStringLiteral("<img src=\"/tmp/x.png\">") << QStringLiteral("<img src=\"/tmp/x.png\">");
        // HTML would decode the entities and collapse the double blanks; both have to come out as
        // typed.
        QTest::newRow("entities and blanks") << QStringLiteral("&lt;b&gt;  two  blanks &amp;")
                                             << QStringLiteral("&lt;b&gt;  two  blanks &amp;");
        QTest::newRow("a line break") << QStringLiteral("<b>a</b>\nb") << QStringLiteral("<b>a</b>\u240ab");
        // 15 characters repeated 10,000 times make 150,000, nested far deeper than a text document
        // should be asked to lay out.
        const QString tables = QStringLiteral("<table><tr><td>").repeated(10000);
        // The expected text counts the limit in characters of the original, so the cut must not
        // count the longer escaped form or split an escape.
        QTest::newRow("tables 10,000 deep")
            << tables << tables.left(PlainText::kToolTipChars - 1) + QStringLiteral("…");
    }
    void toolTip()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shownToolTip(PlainText::toolTip(text)), shown);
    }

    void windowTitle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("01 a.flac") << QStringLiteral("01 a.flac");
        // Qt treats "[*]" in a title as the place of the modified mark and removes it from an
        // unmodified window, which would leave "a  b".
        QTest::newRow("the modified marker") << QStringLiteral("a [*] b") << QStringLiteral("a [*] b");
        // Qt reads a doubled marker as one literal "[*]", so unescaped this would show as "[*]x".
        QTest::newRow("doubled marker") << QStringLiteral("[*][*]x[*]") << QStringLiteral("[*][*]x[*]");
        QTest::newRow("a line break") << QStringLiteral("a\nb") << QStringLiteral("a\u240ab");
        QTest::newRow("markup") << QStringLiteral("<b>b</b>") << QStringLiteral("<b>b</b>");
    }
    void windowTitle()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Ondeva Player  -  ") + PlainText::windowTitle(text));
        // The native window exists only once the widget is shown; before that windowHandle() is
        // null.
        window.show();
        QVERIFY(window.windowHandle());
        // The title of the QWindow is what the window system gets, after Qt has resolved the
        // markers.
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Ondeva Player  -  ") + shown);
    }

    void buttonText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an ampersand") << QStringLiteral("R&B") << QStringLiteral("R&B");
        // Unescaped, "&&" would show as a single ampersand.
        QTest::newRow("two") << QStringLiteral("a && b &") << QStringLiteral("a && b &");
        QTest::newRow("a line break") << QStringLiteral("a\nb") << QStringLiteral("a\u240ab");
    }
    void buttonText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QPushButton button(PlainText::buttonText(text));
        // No shortcut is made from the name, and it reads as written.
        QVERIFY(button.shortcut().isEmpty());
        // Accessibility resolves the shortcut marks, so the name can be compared with the original
        // text without painting the button.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&button);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), shown);
    }

    void itemDelegate()
    {
        QStandardItemModel model;
        model.appendRow(new QStandardItem(QStringLiteral("a\nb <b>c</b>")));
        model.appendRow(new QStandardItem(QStringLiteral("x").repeated(5000)));
        PlainTextItemDelegate delegate;
        const auto shown = [&](int row) { return delegate.displayText(model.index(row, 0).data(), QLocale()); };
        QCOMPARE(shown(0), QStringLiteral("a\u240ab <b>c</b>"));
        // The shortened text is exactly the limit long, with the ellipsis as its last character.
        QCOMPARE(shown(1).size(), PlainTextItemDelegate::kMaxChars);
        QVERIFY(shown(1).endsWith(QStringLiteral("…")));
        // The item keeps its text.
        QCOMPARE(model.item(0)->text(), QStringLiteral("a\nb <b>c</b>"));
    }
};

QTEST_MAIN(TestPlainText)
#include "tst_plaintext.moc"
