#pragma once

#include <QString>

// How text from outside the program is put on screen: file and folder names,
// tags, disc and web metadata, a remote client's input, what a system tool
// wrote. Such text is shown as the characters it holds, never as markup and
// never as layout: Qt takes a label's or a tool tip's text for HTML when it
// merely looks like HTML (a tag such as "<font …>" or "<img src=…>" early in
// it), treats "&" in a button or menu text as a shortcut mark and "[*]" in a
// window title as the modified marker, and breaks a line at a line feed.
// Labels that show such text use Qt::PlainText (or paint it themselves);
// these functions prepare it for the places that have no plain-text mode.
//
// Pure functions, callable from any thread.
class PlainText {
public:
    PlainText() = delete;

    // The longest tool tip: a longer text is cut there with "…".
    static constexpr int kToolTipChars = 1000;

    // `text` for a one-line display: every control character becomes a
    // visible stand-in, so a name can neither break the line nor hide part
    // of itself: C0 controls their symbols U+2400…U+241F ("\n" → "␊"), DEL
    // "␡", the line and paragraph separators "␤", C1 controls and bytes that
    // were not UTF-8 (FileNameCodec's lone surrogates) U+FFFD. Anything else,
    // right-to-left marks included, stays as it is.
    static QString line(const QString &text);
    // A tool tip Qt shows exactly as line(text) reads (cut at kToolTipChars):
    // as it is when Qt would show it as plain text anyway, otherwise escaped
    // inside a paragraph that keeps its blanks.
    static QString toolTip(const QString &text);
    // A part of a window title, shown as line(text) reads ("[*]" doubled).
    static QString windowTitle(const QString &text);
    // A button or menu entry's text, shown as line(text) reads ("&" doubled).
    static QString buttonText(const QString &text);
    // At most `limit` characters of `text`: longer ones end in "…" at
    // `limit`. A line laid out on screen never needs more than a few hundred
    // characters, and measuring 100 kB of tag text costs the GUI thread.
    static QString capped(const QString &text, int limit);
};
