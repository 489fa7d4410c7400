#pragma once

#include <QString>
#include <QStringList>

// The fixed lists of file types the program plays. Built once, never changed;
// suffixes are compared in lower case. Thread-safe.
namespace AudioExtensions {

// "mp3", "aac", "ogg", "wav", "flac", "opus", "dsf", "dff", "m4a", "aiff", "aif", "wv"
const QStringList &playable();
// "flac", "wav", "aiff", "aif", "wv": offered to the native engine first.
const QStringList &lossless();
// "*.mp3" … "*.wv", in the order of playable().
const QStringList &nameFilters();

// The suffix after the last dot of the file name, lower-cased.
QString suffixOf(const QString &path);
bool isPlayable(const QString &path);
bool isLossless(const QString &path);

} // namespace AudioExtensions
