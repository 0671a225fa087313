#pragma once

#include "cmaindialog.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// Drives the whole wizard through its own widgets the way a user does, and answers every modal
// window that comes up: overwrite questions by `answer` (0 OverWrite, 1 Skip, 2 Cancel), message
// boxes by OK. Every question text and every box ("title|text") is recorded.
class WizardDriver : public QObject
{
    Q_OBJECT
public:
    WizardDriver();

    // Page 0: the target and Next; returns when the selection page is up (or the run ended).
    bool startAndWaitForSelection(const QString &baseUrl, int timeoutMs = 30000);
    // Sets the four boxes (a value that is not listed fails), then Next.
    bool choose(const QString &platform, const QString &system, const QString &version,
                const QString &customization);
    void confirm();
    // Waits until the result box was answered and the window closed.
    bool waitForResult(int timeoutMs = 60000);

    QString resultBox() const { return boxes.value(boxes.size() - 1); }
    QMap<QString, QString> rows() const; // name -> state of the progress list
    QStringList targetEntries() const;   // hidden files included

    CMainDialog dialog;
    QTemporaryDir target;
    int answer = 0;
    QStringList questions;
    QStringList boxes;
    QStringList notes; // each box's lines under its text, in the same order

private:
    void respond();
    QTimer responder;
};
