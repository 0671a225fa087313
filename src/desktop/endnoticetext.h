#pragma once

#include <QString>

// The end of a run told to a user who is looking elsewhere: what is told, and when.

// Whether the end is worth a notice: not while the user looks at the window, nor after they
// cancelled the run themselves.
bool endNoticeWanted(bool windowActive, bool cancelledByUser);
// The notice's one line: the result's headline ("制作成功", or the failure's first line).
QString endNoticeSummary(const QString &resultText);

struct EndNoticeText
{
    QString appName; // the window's title
    QString appId;   // the desktop entry's name, without ".desktop"
    QString summary;
    bool succeeded = false;
};
