#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Top-left position that centres a window of the given size over the whole desktop (all screens
// together). The desktop's origin is not added and nothing is clamped: a desktop smaller than
// the window gives negative coordinates.
QPoint centredPosition(const QRect &desktop, const QSize &window);

class QWidget;
// Moves the widget to the centre of the virtual desktop of the primary screen.
void centreOnDesktop(QWidget *widget);
