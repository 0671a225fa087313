#pragma once

#include <QMap>
#include <QString>

class QFileDialog;

// Adds folders to the sidebar of Qt's own folder dialog, each shown under a name of the caller's
// (place -> name) rather than its folder's. The dialog names its places itself whenever it
// refreshes them; the names given here are put back each time.
void addSidebarPlaces(QFileDialog *dialog, const QMap<QString, QString> &names);
