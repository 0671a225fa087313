#include "centring.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QPoint centredPosition(const QRect &desktop, const QSize &window)
{
    // C++ integer division truncates toward zero, as wanted for negative differences too.
    return QPoint((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

void centreOnDesktop(QWidget *widget)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    widget->move(centredPosition(screen->virtualGeometry(), widget->size()));
}
