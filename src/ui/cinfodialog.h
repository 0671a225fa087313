#pragma once

#include "ui_infoDialog.h"

#include <QDialog>

// The overwrite question: a small top-level dialog with three answers, reported through
// returnStatus(int): 0 OverWrite, 1 Skip, 2 Cancel.
class CInfoDialog : public QDialog, public Ui_infoDialog
{
    Q_OBJECT
public:
    enum Answer
    {
        OverWrite = 0,
        Skip = 1,
        CancelRun = 2
    };

    CInfoDialog();
    void setInfoText(const QString &text);

signals:
    void returnStatus(int id);

public slots:
    void buttonClicked();
};
