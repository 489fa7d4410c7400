#include "library/CueSheet.h"

#include <QHash>
#include <QStringView>

namespace {

// Texts longer than this are cut: no real title comes near it, and a sheet of
// one endless line must not make a title of a megabyte.
constexpr qsizetype kMaxFieldLength = 1024;
// INDEX minutes beyond this are refused outright; smaller values are checked
// against the file's length later (long images do pass 99 minutes).
constexpr qint64 kMaxMinutes = 99999;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Control characters never belong in a title and could upset a log line or a
// display; they are dropped, tabs become blanks.
QString cleanField(QStringView raw)
{
    QString out;
    out.reserve(qMin(raw.size(), kMaxFieldLength));
    for (const QChar c : raw) {
        if (out.size() >= kMaxFieldLength)
            break;
        if (c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control && c != QChar::ReplacementCharacter
                 && c.unicode() != 0xFEFF)
            out += c;
    }
    return out.trimmed();
}

class LineReader {
public:
    explicit LineReader(QStringView line) : m_line(line) {}

    void skipBlanks()
    {
        while (m_pos < m_line.size() && isBlank(m_line.at(m_pos)))
            ++m_pos;
    }
    bool atEnd()
    {
        skipBlanks();
        return m_pos >= m_line.size();
    }
    // One word, or a quoted string without its quotes (an unclosed quote runs
    // to the end of the line).
    QStringView word()
    {
        skipBlanks();
        if (m_pos < m_line.size() && m_line.at(m_pos) == QLatin1Char('"')) {
            const qsizetype start = ++m_pos;
            const qsizetype close = m_line.indexOf(QLatin1Char('"'), start);
            const qsizetype end = close < 0 ? m_line.size() : close;
            m_pos = close < 0 ? end : end + 1;
            return m_line.sliced(start, end - start);
        }
        const qsizetype start = m_pos;
        while (m_pos < m_line.size() && !isBlank(m_line.at(m_pos)))
            ++m_pos;
        return m_line.sliced(start, m_pos - start);
    }
    // The rest of the line as one text: a quoted string, or every word left
    // (unquoted titles with blanks are common).
    QStringView text()
    {
        skipBlanks();
        if (m_pos < m_line.size() && m_line.at(m_pos) == QLatin1Char('"'))
            return word();
        const QStringView rest = m_line.sliced(m_pos);
        m_pos = m_line.size();
        return rest;
    }
    QStringView rest()
    {
        skipBlanks();
        return m_line.sliced(m_pos);
    }

private:
    QStringView m_line;
    qsizetype m_pos = 0;
};

bool isDigits(QStringView s, qsizetype maxLength)
{
    if (s.isEmpty() || s.size() > maxLength)
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

qint64 digitsValue(QStringView s)
{
    qint64 v = 0;
    for (const QChar c : s)
        v = v * 10 + (c.unicode() - '0');
    return v;
}

// mm:ss:ff in CD frames (75 a second); -1 when malformed or out of range.
qint64 parseTime(QStringView s)
{
    const qsizetype c1 = s.indexOf(QLatin1Char(':'));
    const qsizetype c2 = c1 < 0 ? -1 : s.indexOf(QLatin1Char(':'), c1 + 1);
    if (c2 < 0)
        return -1;
    const QStringView m = s.first(c1), sec = s.sliced(c1 + 1, c2 - c1 - 1), f = s.sliced(c2 + 1);
    if (!isDigits(m, 6) || !isDigits(sec, 2) || !isDigits(f, 2))
        return -1;
    const qint64 minutes = digitsValue(m), seconds = digitsValue(sec), frames = digitsValue(f);
    if (minutes > kMaxMinutes || seconds > 59 || frames > 74)
        return -1;
    return (minutes * 60 + seconds) * 75 + frames;
}

struct Parser {
    CueSheet sheet;
    int lineNumber = 0;
    int currentFile = -1;
    bool inTrack = false;      // a TRACK line was read (kept or skipped)
    bool trackKept = false;    // …and the lines that follow belong to sheet.tracks.last()
    int tracksOverLimit = 0;
    int filesOverLimit = 0;
    int index00File = -1;      // the file the open track's INDEX 00 was given in
    bool tracksWithoutFile = false;

    // Each kind of problem is noted once, at its first line, with how often
    // it came: a sheet of garbage gives one short note, not thousands.
    QHash<QString, int> kinds;  // problem → its index in sheet.problems, or -1
    QList<int> repeats;         // per kept problem, how often it came

    void problem(const QString &what)
    {
        const auto it = kinds.constFind(what);
        if (it != kinds.constEnd()) {
            if (*it >= 0)
                ++repeats[*it];
            return;
        }
        const bool kept = sheet.problems.size() < CueSheet::kMaxProblemsKept;
        kinds.insert(what, kept ? int(sheet.problems.size()) : -1);
        if (kept)
            repeats.append(1);
        sheet.addProblem(QStringLiteral("line %1: %2").arg(lineNumber).arg(what));
    }

    void finish()
    {
        for (int i = 0; i < repeats.size(); ++i)
            if (repeats.at(i) > 1)
                sheet.problems[i] += QStringLiteral(" (%1 times)").arg(repeats.at(i));
        if (tracksOverLimit > 0)
            sheet.addProblem(QStringLiteral("more than %1 tracks: %2 left out").arg(CueSheet::kMaxTracks).arg(tracksOverLimit));
        if (filesOverLimit > 0)
            sheet.addProblem(QStringLiteral("more than %1 FILE entries: %2 left out").arg(CueSheet::kMaxTracks).arg(filesOverLimit));
    }

    void onFile(LineReader &r)
    {
        const QString rest = r.rest().toString();
        LineReader words(rest);
        QString name, type;
        if (rest.startsWith(QLatin1Char('"'))) {
            name = words.word().toString();
            type = words.word().toString();
        } else {
            // Unquoted names may hold blanks: the last word is the type.
            const qsizetype lastBlank = rest.lastIndexOf(QLatin1Char(' '));
            name = lastBlank < 0 ? rest : rest.first(lastBlank);
            type = lastBlank < 0 ? QString() : rest.sliced(lastBlank + 1);
        }
        name = cleanField(name);
        // A FILE line inside a track is how multi-file sheets say that the
        // track's pregap (INDEX 00) ends one file and its INDEX 01 starts the
        // next: the track stays open and takes the file of its INDEX 01.
        if (name.isEmpty()) {
            currentFile = -1;
            problem(QStringLiteral("FILE without a name"));
            return;
        }
        // Every track can have a file of its own, no sheet needs more.
        if (sheet.files.size() >= CueSheet::kMaxTracks) {
            currentFile = -1;
            ++filesOverLimit;
            return;
        }
        sheet.files.append({name, cleanField(type).toUpper()});
        currentFile = int(sheet.files.size() - 1);
    }

    void onTrack(LineReader &r)
    {
        const QStringView number = r.word();
        const QStringView type = r.word();
        inTrack = true;
        trackKept = false;
        index00File = -1;
        if (currentFile < 0 && tracksWithoutFile && sheet.files.isEmpty()) {
            sheet.files.append(CueSheet::File{});
            currentFile = 0;
        }
        if (currentFile < 0) {
            problem(QStringLiteral("TRACK before any usable FILE"));
            return;
        }
        if (!isDigits(number, 3) || digitsValue(number) < 1 || digitsValue(number) > 99) {
            problem(QStringLiteral("TRACK number out of range"));
            return;
        }
        if (sheet.tracks.size() >= CueSheet::kMaxTracks) {
            ++tracksOverLimit;
            return;
        }
        CueSheet::Track t;
        t.number = int(digitsValue(number));
        t.file = currentFile;
        t.audio = type.compare(QLatin1String("AUDIO"), Qt::CaseInsensitive) == 0;
        sheet.tracks.append(t);
        trackKept = true;
    }

    void onIndex(LineReader &r)
    {
        const QStringView number = r.word();
        const qint64 at = parseTime(r.word());
        if (!inTrack) {
            problem(QStringLiteral("INDEX before any TRACK"));
            return;
        }
        if (!trackKept)
            return;  // the track itself was skipped and noted
        if (!isDigits(number, 2) || at < 0) {
            problem(QStringLiteral("malformed INDEX"));
            return;
        }
        CueSheet::Track &t = sheet.tracks.last();
        const qint64 n = digitsValue(number);
        qint64 *slot = n == 0 ? &t.index00 : n == 1 ? &t.index01 : nullptr;
        if (!slot)
            return;  // INDEX 02 … 99 mark points inside a track; nothing plays from them
        if (*slot != CueSheet::kNoIndex) {
            problem(QStringLiteral("second INDEX %1 of a track").arg(n, 2, 10, QLatin1Char('0')));
            return;
        }
        if (currentFile < 0) {
            problem(QStringLiteral("INDEX after a FILE without a name"));
            return;
        }
        *slot = at;
        if (n == 0) {
            index00File = currentFile;
            return;
        }
        t.file = currentFile;
        // A pregap in the file before is that file's tail: it plays with the
        // track before, and says nothing about this track's own file.
        if (t.index00 != CueSheet::kNoIndex && index00File != currentFile)
            t.index00 = CueSheet::kNoIndex;
    }

    void onText(LineReader &r, bool title)
    {
        const QString value = cleanField(r.text());
        if (inTrack && !trackKept)
            return;
        if (inTrack) {
            (title ? sheet.tracks.last().title : sheet.tracks.last().performer) = value;
            return;
        }
        (title ? sheet.title : sheet.performer) = value;
    }

    void onRem(LineReader &r)
    {
        const QStringView key = r.word();
        if (inTrack)
            return;  // per-track comments (replay gain …) are not used
        if (key.compare(QLatin1String("GENRE"), Qt::CaseInsensitive) == 0)
            sheet.genre = cleanField(r.text());
        else if (key.compare(QLatin1String("DATE"), Qt::CaseInsensitive) == 0)
            sheet.date = cleanField(r.text());
    }

    void line(QStringView raw)
    {
        ++lineNumber;
        LineReader r(raw);
        if (r.atEnd())
            return;
        const QStringView command = r.word();
        auto is = [command](const char *name) { return command.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
        if (is("FILE"))
            onFile(r);
        else if (is("TRACK"))
            onTrack(r);
        else if (is("INDEX"))
            onIndex(r);
        else if (is("TITLE"))
            onText(r, true);
        else if (is("PERFORMER"))
            onText(r, false);
        else if (is("REM"))
            onRem(r);
        else if (is("ISRC") || is("CATALOG") || is("FLAGS") || is("SONGWRITER") || is("CDTEXTFILE") || is("PREGAP")
                 || is("POSTGAP"))
            return;  // known, and nothing here uses them
        else
            problem(QStringLiteral("line not understood"));
    }
};

} // namespace

void CueSheet::addProblem(const QString &what)
{
    ++problemCount;
    if (problems.size() < kMaxProblemsKept)
        problems.append(what);
}

CueSheet CueSheet::parse(const QString &text, bool tracksWithoutFile)
{
    Parser p;
    p.tracksWithoutFile = tracksWithoutFile;
    const QStringView all(text);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = start;
        while (end < all.size() && all.at(end) != QLatin1Char('\n') && all.at(end) != QLatin1Char('\r'))
            ++end;
        p.line(all.sliced(start, end - start));
        if (end >= all.size())
            break;
        // "\r\n" is one line end; a lone "\r" (old Mac files) is one too.
        start = end + 1;
        if (all.at(end) == QLatin1Char('\r') && start < all.size() && all.at(start) == QLatin1Char('\n'))
            ++start;
    }
    p.finish();
    return p.sheet;
}
