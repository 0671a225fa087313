#pragma once

#include <QString>
#include <QTemporaryDir>

// Keeps what Qt's own dialogs save for every Qt program (the user's QtProject.conf: the folder
// dialog's sidebar, its history, its last folder) as it was. While one lives, the toolkit reads a
// private copy of that file and saves into the copy, which goes with it: the folder dialog still
// opens with the user's own places and history, and the sticks kabrino adds to its sidebar show
// up in no other program. Make it before the dialog and let it go after the dialog is gone (the
// dialog saves as it goes). Nothing else may use the user's settings meanwhile: the redirection
// holds for the whole program.
class ToolkitSettingsAside
{
public:
    ToolkitSettingsAside();
    ~ToolkitSettingsAside();
    ToolkitSettingsAside(const ToolkitSettingsAside &) = delete;
    ToolkitSettingsAside &operator=(const ToolkitSettingsAside &) = delete;

private:
    QTemporaryDir copy;
    QString userFolder; // where the toolkit keeps the user's own settings
};
