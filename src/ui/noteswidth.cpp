#include "noteswidth.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

int notesWidth(const QString &lines, const QFontMetrics &metrics, int availableWidth)
{
    int widest = 0;
    for (const QString &line : lines.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return std::min(widest, availableWidth / 2);
}

void fitInformativeText(QMessageBox *box)
{
    // The label's name is the message box's own; where a later Qt names it otherwise, the box
    // keeps its own width.
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label)
        return;
    // Rounding of the advances, and a label's margin, take a pixel or two more.
    const int slack = label->fontMetrics().averageCharWidth();
    label->setMinimumWidth(notesWidth(label->text(), label->fontMetrics(),
                                      box->screen()->availableGeometry().width()) +
                           slack);
}
