#include "cinfodialog.h"

// A top-level window of its own: the main dialog runs it with exec() and waits for one answer.
CInfoDialog::CInfoDialog() : QDialog(nullptr)
{
    setupUi(this);

    setWindowTitle(tr("Question"));
    pbOk->setText(tr("OverWrite"));
    pbEscape->setText(tr("Skip"));
    pbClose->setText(tr("Cancel"));

    connect(pbOk, &QPushButton::clicked, this, &CInfoDialog::buttonClicked);
    connect(pbEscape, &QPushButton::clicked, this, &CInfoDialog::buttonClicked);
    connect(pbClose, &QPushButton::clicked, this, &CInfoDialog::buttonClicked);
}

void CInfoDialog::setInfoText(const QString &text)
{
    label->setText(text);
}

// Maps the pressed button to its answer code and ends the question. Only the three buttons send
// an answer: closing the window by its title bar or Escape ends exec() without one, so the worker
// keeps waiting for a decision.
void CInfoDialog::buttonClicked()
{
    const QObject *source = sender();
    int answer = CancelRun;
    if (source == pbOk)
        answer = OverWrite;
    else if (source == pbEscape)
        answer = Skip;

    emit returnStatus(answer);
    close();
}
