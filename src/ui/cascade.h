#pragma once

#include "catalogue.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The four boxes of the selection page, from the top. Each box lists the ids its level has among
// the records that go with the texts of the boxes above it.
enum CascadeBox
{
    PlatformBox,     // machineId
    SystemBox,       // osId
    VersionBox,      // versionId
    CustomizationBox // customizationId
};
constexpr int cascadeBoxCount = 4;

// What the boxes show for a choice; see cascade().
struct Cascade
{
    // What each box below the given texts lists: each id once (exact, case-sensitive), in the
    // order of its first appearance among the records that go with the texts above it. The
    // boxes whose text was given are not listed here (they keep their items).
    std::array<QStringList, cascadeBoxCount> items;
    // The text each box holds: the given one, or the first item it lists; empty for an empty
    // box.
    std::array<QString, cascadeBoxCount> texts;
    // The entry number of the matching record: the last record, in the catalogue's order, whose
    // four ids equal the four texts; none when no record does.
    std::optional<int> match;
};

// The cascade of the selection boxes: `given` holds the texts of the boxes the user has set,
// from the top (none to four; more are ignored); every box below them lists the ids that go with
// the texts above it and takes its first item, so a box is never left on an id its records do
// not have. One pass over the records, whatever their number. Pure: safe on any thread.
Cascade cascade(const CatalogueEntries &entries, const QStringList &given);
