/*
 * Decides whether a run's end is worth a notice and picks its headline: the first non-blank line
 * of the result, trimmed, or empty.
 */
#include "endnoticetext.h"

#include <QStringList>

bool endNoticeWanted(bool windowActive, bool cancelledByUser)
{
    return !windowActive && !cancelledByUser;
}

QString endNoticeSummary(const QString &resultText)
{
    const QStringList lines = resultText.split(u'\n');
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QString();
}
