/*
 * Turns a tool run's result into Japanese text for the user. failure() first settles success, a
 * missing program, a failed start and a crash, then goes by the exit code, with two codes special
 * to pkexec; installHint adds the remedy for a missing program.
 */
#include "system/ToolRunMessage.h"

namespace {

QString installHint(const QString &program)
{
    if (program == QLatin1String("powerprofilesctl"))
        return QStringLiteral("power-profiles-daemon をインストールしてください。");
    if (program == QLatin1String("pkexec"))
        return QStringLiteral("pkexec（PolicyKit）をインストールしてください。");
    if (program == QLatin1String("systemctl"))
        return QStringLiteral("systemd が必要です。");
    // An empty hint makes failure() leave out the second line.
    return QString();
}

} // namespace

QString ToolRunMessage::failure(const ToolRunResult &result)
{
    if (result.succeeded())
        return QString();
    const QString &name = result.program;
    switch (result.status) {
    case ToolRunResult::Status::Missing: {
        const QString hint = installHint(name);
        return QStringLiteral("%1 が見つかりません。").arg(name) +
               (hint.isEmpty() ? QString() : QStringLiteral("\n") + hint);
    }
    case ToolRunResult::Status::FailedToStart:
        return QStringLiteral("%1 を起動できませんでした。").arg(name);
    case ToolRunResult::Status::Crashed:
        return QStringLiteral("%1 が異常終了しました。").arg(name);
    case ToolRunResult::Status::Finished:
    case ToolRunResult::Status::StillRunning:
        break;
    }
    // pkexec's own codes: the prompt was dismissed, or authorisation refused.
    if (name == QLatin1String("pkexec") && result.exitCode == 126)
        return QStringLiteral("管理者権限の認証がキャンセルされました。");
    if (name == QLatin1String("pkexec") && result.exitCode == 127)
        return QStringLiteral("管理者権限の認証に失敗しました。");
    QString text = QStringLiteral("%1 がエラーで終了しました（終了コード %2）。")
                       .arg(name)
                       .arg(result.exitCode);
    // Trimming comes first so that leading blank lines don't produce an empty detail:
    // "\nfoo\nbar\n" gives "foo".
    const QString detail =
        QString::fromUtf8(result.errorOutput).trimmed().section(QLatin1Char('\n'), 0, 0);
    // Without error output the message stays on one line; a long detail is cut to 200 characters.
    if (!detail.isEmpty())
        text += QStringLiteral("\n") + detail.left(200);
    return text;
}
