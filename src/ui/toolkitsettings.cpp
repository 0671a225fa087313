#include "toolkitsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
// The organisation under which Qt's dialogs keep their settings.
const QString toolkitName = QStringLiteral("QtProject");
} // namespace

ToolkitSettingsAside::ToolkitSettingsAside()
{
    // The file the toolkit's dialogs read and write, wherever the environment puts it.
    const QString userFile = QSettings(QSettings::UserScope, toolkitName).fileName();
    userFolder = QFileInfo(userFile).absolutePath();
    if (!copy.isValid())
        return;
    // A file that is not there stays not there; one that is is read through its copy.
    if (QFile::exists(userFile))
        QFile::copy(userFile, copy.filePath(QFileInfo(userFile).fileName()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, copy.path());
}

ToolkitSettingsAside::~ToolkitSettingsAside()
{
    if (copy.isValid())
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userFolder);
}
