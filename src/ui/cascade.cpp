#include "cascade.h"

#include <QSet>

namespace {
// The id each box lists, box by box from the top.
constexpr QString IndexEntry::*boxIds[cascadeBoxCount] = {&IndexEntry::machineId, &IndexEntry::osId,
                                                          &IndexEntry::versionId,
                                                          &IndexEntry::customizationId};

// Collects a box's items in first-seen order, each once. A lookup in the set keeps this linear
// for tens of thousands of machines, where searching the list would be quadratic.
class DistinctItems
{
public:
    void add(const QString &id)
    {
        const qsizetype before = seen.size();
        seen.insert(id);
        if (seen.size() != before)
            items << id;
    }
    QStringList take() { return std::move(items); }

private:
    QSet<QString> seen;
    QStringList items;
};
} // namespace

Cascade cascade(const CatalogueEntries &entries, const QStringList &given)
{
    Cascade result;
    const int fixed = int(qMin<qsizetype>(given.size(), cascadeBoxCount));
    std::array<DistinctItems, cascadeBoxCount> lists;
    // A box below the given ones takes the first id that reaches it: the records that go on to
    // the boxes below it are then those with that id.
    std::array<bool, cascadeBoxCount> chosen{};
    for (int box = 0; box < fixed; ++box) {
        result.texts[box] = given[box];
        chosen[box] = true;
    }
    for (auto record = entries.cbegin(); record != entries.cend(); ++record) {
        int box = 0;
        for (; box < cascadeBoxCount; ++box) {
            const QString &id = record.value().*boxIds[box];
            if (box >= fixed) {
                lists[box].add(id);
                if (!chosen[box]) {
                    result.texts[box] = id;
                    chosen[box] = true;
                }
            }
            if (id != result.texts[box])
                break;
        }
        // Every record is visited: with duplicates, the later one wins.
        if (box == cascadeBoxCount)
            result.match = record.key();
    }
    for (int box = fixed; box < cascadeBoxCount; ++box)
        result.items[box] = lists[box].take();
    return result;
}
