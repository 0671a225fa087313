#pragma once

#include <QString>

class QFontMetrics;
class QMessageBox;

// The width that shows each of the lines (separated by '\n') on a line of its own: the widest
// of them, but no more than half of availableWidth, past which a line wraps. Pure.
int notesWidth(const QString &lines, const QFontMetrics &metrics, int availableWidth);

// Widens the box's informative text to notesWidth() of it on the box's screen. A message box
// sizes that text by its short main text, which wraps each line after a few words and can part
// a figure from its unit ("6" / "个文件").
void fitInformativeText(QMessageBox *box);
