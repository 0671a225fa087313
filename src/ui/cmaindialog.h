#pragma once

#include "desktopservices.h"
#include "runprogress.h"
#include "ui_recoverDialog.h"

#include <QDialog>
#include <QStringList>

class DWThread;
class QMenu;
class QTimer;

// The wizard: target directory, catalogue choice, download progress. It owns the worker, starts
// it once, hands it the user's choices and reports its result; every run ends in a message box
// after which the window closes.
class CMainDialog : public QDialog, public Ui_recoverDialog
{
    Q_OBJECT
public:
    enum Page
    {
        TargetPage = 0,
        SelectionPage = 1,
        ProgressPage = 2
    };

    CMainDialog();
    ~CMainDialog() override;

    // The overwrite question for a file of the catalogue that the stick already holds.
    static QString overwriteQuestionText(const QString &fileName);
    // The first page's line while the catalogue is fetched: connecting for the first try, then
    // which try follows a failed one.
    static QString serverStatusText(int tryNumber);
    // The progress page's last line after a successful run, in which the user kept keptFiles
    // files with Skip.
    static QString finishedLineText(int keptFiles);

    DWThread *dwThread = nullptr;
    QTimer *speedTimer = nullptr;
    // The first page's line under the folder: what the wait for the catalogue is waiting on.
    QLabel *lbServerStatus = nullptr;
    // The desktop's sticks, their removal, the taskbar's progress and the end notice.
    DesktopServices desktop;
    // The sticks the system offers, in the folder field's drop-down (Alt+Down, F4, or the
    // field's button) and in the sidebar of the folder dialog.
    QAction *stickAction = nullptr;
    QMenu *stickMenu = nullptr;
    // How long a cancelled worker may take to end before the window ends without it: a read or
    // a write that waits on a stick that stopped answering may never return.
    static constexpr int stuckWorkerMs = 1000;

public slots:
    void pbScanClicked();
    void pbCloseClicked();
    void pbHelpClicked();
    void pbNextClicked();
    void cbItemChanged(QString text);
    void cbInfoChanged();
    void slotAnalyzeFinished();
    void slotTimeOut();
    void infoDgReturned(int result);
    void slotFileExists(QString path);
    void handleFileList(QStringList fileList);
    void downloadFileStarted(QString fileName);
    void downloadFileFinished(QString filename);
    void fileStateChanged(QString fileName, int state);
    void showRetry(QString fileName, int nextTry);
    void updateDownloadProgress(int readMB, int totalMB);
    void handleDWResult();

    // Opens the folder field's drop-down of offered sticks, when there are any.
    void showStickMenu();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The title bar's close and Escape cancel a running worker exactly as Close does.
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    // True from the start of the worker until its result has been shown.
    bool workerActive() const;
    void nameForAssistiveTechnology();
    // The source and the folder: chosen on the first page, fixed from Next to the end of the run.
    void setFolderChoiceEnabled(bool enabled);
    void cancelRun(const QString &text);
    void connectBox(QComboBox *box);
    void disconnectBox(QComboBox *box);
    // The run's progress on the dock, and its end told to a user who looks elsewhere.
    void showRunProgress();
    void tellEndOnDesktop(bool succeeded, const QString &resultText);
    void offerSticks();
    void removeStick();
    void showRemovalOutcome(const RemovalOutcome &outcome);
    // The run's end shown: the result box, then the window closes (or the removal starts).
    void showResult(bool succeeded, const QString &failureText);
    // The cancelled worker did not end in time: the run ends as cancelled without it.
    void leaveStuckWorker();

    bool cancelling = false; // a cancel was requested: worker signals still queued are ignored
    QString cancelText;      // what the cancel said, for the result when the worker is stuck
    bool workerLeft = false; // it was stuck when the run ended: it is not waited for
    bool workerStarted = false;
    bool resultShown = false;
    QString retryingRow; // the row showing a retry until progress comes again

    RunProgress runProgress;
};
