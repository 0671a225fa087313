#pragma once

#include <QString>
#include <QStringList>

// What a successful run did with the chosen entry's files.
struct RunSummary
{
    int writtenAndVerified = 0; // fetched in this run, written and read back
    QStringList kept;           // catalogue names of the files the user kept with Skip
    QString machine;            // the machine chosen
};

// The lines shown under the success: how many files were written and verified and how many
// were kept as they were (neither written nor checked); where boot.cfg was kept, that the stick
// still boots the machine its old boot.cfg names; then caveat (what the read-back could not
// prove on this stick), where there is one. Pure.
QString successNote(const RunSummary &summary, const QString &caveat);
