#pragma once

#include "removablestick.h"

#include <QString>

#include <optional>

// The line that offers a stick on the first page: its label, size, free space and mount point.
QString offeredStickText(const OfferedStick &stick, std::optional<quint64> freeBytes);

// The success box's line for a stick that the storage service cannot remove from here; fileSystem
// names its file system (its type, or a mapped device).
QString notRemovableText(const QString &fileSystem);

// The success box's button and the title of the removal's result box; the result box's text.
QString safeRemoveText();
QString removalOutcomeText(const RemovalOutcome &outcome);
