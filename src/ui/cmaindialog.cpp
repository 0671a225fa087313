#include "cmaindialog.h"

#include "appid.h"
#include "cascade.h"
#include "centring.h"
#include "cinfodialog.h"
#include "desktoptext.h"
#include "displaytext.h"
#include "dwthread.h"
#include "noteswidth.h"
#include "sidebarplaces.h"
#include "toolkitsettings.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStringListModel>
#include <QStyle>
#include <QTimer>

namespace {
// The states a row of the file list shows. Looked up when shown, not at start-up: the
// translators are installed only once main() runs.
enum class Row
{
    Waiting,
    Downloading,
    Done,
    Retrying,
    FromCache,
    Writing,
    Written,
    Verifying,
    Unchecked,
    Failed,
    Removed,
    Mismatched
};

QString rowText(Row row)
{
    switch (row) {
    case Row::Waiting:
        return CMainDialog::tr("等待");
    case Row::Downloading:
        return CMainDialog::tr("正在下载...");
    case Row::Done:
        return CMainDialog::tr("完成", "file state");
    case Row::Retrying:
        return CMainDialog::tr("正在重试...");
    case Row::FromCache:
        return CMainDialog::tr("从缓存复制...");
    case Row::Writing:
        return CMainDialog::tr("正在写入U盘...");
    case Row::Written:
        return CMainDialog::tr("已写入U盘，待校验");
    case Row::Verifying:
        return CMainDialog::tr("校验中...");
    case Row::Unchecked:
        return CMainDialog::tr("在U盘上，但未能校验");
    case Row::Failed:
        return CMainDialog::tr("失败", "file state");
    case Row::Removed:
        return CMainDialog::tr("校验失败，已删除");
    case Row::Mismatched:
        return CMainDialog::tr("校验失败，仍在U盘上");
    }
    return QString();
}

// A screen reader reads a row of the file list as one line: "name, state".
void showRow(QTreeWidgetItem *row, const QString &state)
{
    row->setText(1, state);
    row->setData(0, Qt::AccessibleTextRole, row->text(0) + QStringLiteral(", ") + state);
}

// A line of the progress page whose accessible name is fixed: what it shows is its description.
void showLine(QLabel *line, const QString &text)
{
    line->setText(text);
    line->setAccessibleDescription(text);
}

void setRowState(QTreeWidget *list, const QString &fileName, Row state)
{
    const QString text = rowText(state);
    const QList<QTreeWidgetItem *> rows = list->findItems(fileName, Qt::MatchExactly, 0);
    for (QTreeWidgetItem *row : rows)
        showRow(row, text);
}
} // namespace

CMainDialog::CMainDialog() : QDialog(nullptr)
{
    setupUi(this);
    setWindowTitle(tr("U盘还原制作工具"));

    speedTimer = new QTimer;
    dwThread = new DWThread;
    desktop = makeDesktopServices(this);
    speedTimer->setInterval(1000);
    connect(speedTimer, &QTimer::timeout, this, &CMainDialog::slotTimeOut);

    pbScan->setText(tr("浏览"));
    gbSource->setTitle(tr("系统文件路径"));
    gbTarget->setTitle(tr("目标U盘"));
    rbServer->setText(tr("从Tessara服务器下载"));
    pbHelp->setText(tr("帮助"));
    pbNext->setText(tr("下一步"));
    pbClose->setText(tr("关闭"));
    rbServer->setChecked(true);
    // Enter always means Next: Next is the default button, and no other button takes Enter for
    // itself when it has the focus. Otherwise disabling Next while it has the focus hands the
    // focus and the default frame to Close, and Enter on the next page would end the run.
    pbNext->setDefault(true);
    // The boxes take their width from the layout: sizing them to their contents measures every
    // item's text, which for a catalogue of thousands of machines costs more than reading it.
    for (QComboBox *box : {cbPlatform, cbSystem, cbVersion, cbCustomization}) {
        box->setModel(new QStringListModel(box));
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(16);
    }
    for (QPushButton *button : {pbScan, pbHelp, pbClose})
        button->setAutoDefault(false);
    // A lone radio button can be unchecked by clicking it, after which Next would do nothing;
    // in an exclusive group the chosen source stays chosen.
    auto *sourceGroup = new QButtonGroup(this);
    sourceGroup->addButton(rbServer);
    lbTarget->setText(tr("U盘所在目录:"));
    // The target can only be chosen with Scan, so it always names an existing directory.
    leTarget->setReadOnly(true);
    // Under the folder, above the page's spacer; empty until Next.
    lbServerStatus = new QLabel(page);
    lbServerStatus->setObjectName(QStringLiteral("lbServerStatus"));
    verticalLayout_3->insertWidget(verticalLayout_3->indexOf(gbTarget) + 1, lbServerStatus);
    stackedWidget->setCurrentIndex(TargetPage);
    // The sticks the system offers: a drop-down of the folder field, shown only while there are
    // any. Nothing is chosen until the user chooses.
    stickMenu = new QMenu(leTarget);
    stickMenu->setObjectName(QStringLiteral("stickMenu"));
    stickAction = leTarget->addAction(style()->standardIcon(QStyle::SP_ArrowDown),
                                      QLineEdit::TrailingPosition);
    stickAction->setObjectName(QStringLiteral("stickAction"));
    stickAction->setToolTip(tr("已插入的U盘（Alt+↓）"));
    stickAction->setVisible(false);
    connect(stickAction, &QAction::triggered, this, &CMainDialog::showStickMenu);
    leTarget->installEventFilter(this);
    connect(desktop.sticks, &StickList::changed, this, &CMainDialog::offerSticks);
    connect(desktop.removal, &StickRemoval::finished, this, &CMainDialog::showRemovalOutcome);
    desktop.sticks->start();

    gbDownOption->setTitle(tr("下载选项"));
    lbPlatform2->setText(tr("目标平台"));
    lbSystem2->setText(tr("目标系统"));
    lbVersion->setText(tr("系统版本"));
    lbCustomization2->setText(tr("系统定制"));
    lbSysInfo->setText(tr("系统信息"));
    lbCurrent->setText(QString());
    lbSpeed->setText(QString());
    pb->setValue(0);
    twProgress->setHeaderLabels({tr("文件"), tr("状态")});
    twProgress->setColumnWidth(0, 250);
    twProgress->setColumnWidth(1, 100);
    nameForAssistiveTechnology();

    connect(pbScan, &QPushButton::clicked, this, &CMainDialog::pbScanClicked);
    connect(pbNext, &QPushButton::clicked, this, &CMainDialog::pbNextClicked);
    connect(pbHelp, &QPushButton::clicked, this, &CMainDialog::pbHelpClicked);
    connect(pbClose, &QPushButton::clicked, this, &CMainDialog::pbCloseClicked);
    connect(dwThread, &DWThread::toDownloadFileList, this, &CMainDialog::handleFileList);
    connect(dwThread, &DWThread::downloadFileStarted, this, &CMainDialog::downloadFileStarted);
    connect(dwThread, &DWThread::downloadFileFinished, this, &CMainDialog::downloadFileFinished);
    connect(dwThread, &DWThread::analyzeFinished, this, &CMainDialog::slotAnalyzeFinished);
    connect(dwThread, &DWThread::fileExists, this, &CMainDialog::slotFileExists);
    connect(dwThread, &DWThread::updateDownloadProgress, this,
            &CMainDialog::updateDownloadProgress);
    connect(dwThread, &DWThread::finished, this, &CMainDialog::handleDWResult);
    connect(dwThread, &DWThread::fileStateChanged, this, &CMainDialog::fileStateChanged);
    connect(dwThread, &DWThread::retrying, this, &CMainDialog::showRetry);
    // Progress after a retry means the file is coming again.
    connect(dwThread, &DWThread::updateDownloadProgress, this, [this] {
        if (retryingRow.isEmpty() || cancelling)
            return;
        setRowState(twProgress, retryingRow, Row::Downloading);
        retryingRow.clear();
    });
}

CMainDialog::~CMainDialog()
{
    delete speedTimer;
    // A running QThread must never be destroyed. A worker that waits on a dead stick may never
    // end: it is left to finish on its own (and deletes itself then), or ends with the program.
    if (dwThread->isRunning()) {
        dwThread->cancel(cancelling ? cancelText : tr("下载被取消"));
        if (!dwThread->wait(QDeadlineTimer(workerLeft ? 0 : stuckWorkerMs))) {
            dwThread->disconnect(this);
            connect(dwThread, &QThread::finished, dwThread, &QObject::deleteLater);
            return;
        }
    }
    delete dwThread;
}

void CMainDialog::nameForAssistiveTechnology()
{
    // The labels name their controls by being their buddies (see the form); these controls have
    // no label of their own, or one that a screen reader would not connect with them.
    leTarget->setAccessibleName(lbTarget->text());
    teSysInfo->setAccessibleName(lbSysInfo->text());
    pb->setAccessibleName(tr("下载进度"));
    twProgress->setAccessibleName(tr("文件列表"));
    // The two lines change several times a second: their names stay, what they show is read as
    // their description.
    lbCurrent->setAccessibleName(tr("当前文件"));
    lbSpeed->setAccessibleName(tr("速度"));
    // The description is read as running text: Tab passes it on instead of inserting a tab.
    teSysInfo->setTabChangesFocus(true);
}

QString CMainDialog::overwriteQuestionText(const QString &fileName)
{
    return tr("%1已经存在，需要重新下载吗").arg(fileName);
}

void CMainDialog::setFolderChoiceEnabled(bool enabled)
{
    const QList<QWidget *> choices{rbServer, leTarget, pbScan};
    for (QWidget *choice : choices)
        choice->setEnabled(enabled);
    stickAction->setEnabled(enabled);
}

void CMainDialog::offerSticks()
{
    stickMenu->clear();
    const QList<OfferedStick> sticks = desktop.sticks->sticks();
    for (const OfferedStick &stick : sticks) {
        QAction *choice = stickMenu->addAction(
            offeredStickText(stick, desktop.sticks->freeBytesAt(stick.mountPoint)));
        const QString folder = stick.mountPoint;
        connect(choice, &QAction::triggered, this, [this, folder] {
            if (leTarget->isEnabled())
                leTarget->setText(folder);
        });
    }
    stickAction->setVisible(!sticks.isEmpty());
}

void CMainDialog::showStickMenu()
{
    if (stickMenu->isEmpty() || !leTarget->isEnabled())
        return;
    stickMenu->popup(leTarget->mapToGlobal(QPoint(0, leTarget->height())));
}

bool CMainDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The keys that open a drop-down list elsewhere open the field's list of sticks.
    if (watched == leTarget && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool altDown = key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier);
        if ((altDown || key->key() == Qt::Key_F4) && !stickMenu->isEmpty()) {
            showStickMenu();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString CMainDialog::serverStatusText(int tryNumber)
{
    if (tryNumber <= 1)
        return tr("正在连接服务器…");
    return tr("正在重试…（第 %1 次）").arg(tryNumber);
}

QString CMainDialog::finishedLineText(int keptFiles)
{
    if (keptFiles == 0)
        return tr("全部文件已写入U盘并校验无误");
    // The files kept with Skip were neither written nor read back.
    return tr("写入的文件均已校验无误；按您的选择保留了 %n 个原有文件，没有校验", nullptr,
              keptFiles);
}

bool CMainDialog::workerActive() const
{
    // A worker left waiting on a dead stick no longer holds the window.
    return (dwThread->isRunning() && !workerLeft) || (workerStarted && !resultShown);
}

void CMainDialog::pbScanClicked()
{
    // Qt's own folder dialog, whatever the desktop offers: it takes the window's language and
    // answers to the keyboard and to assistive technology the way the window does.
    // The offered sticks are places of its sidebar.
    // The places added to its sidebar would otherwise be saved for every Qt program's dialog.
    const ToolkitSettingsAside aside;
    QFileDialog dialog(this, tr("目标U盘路径"), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
    QMap<QString, QString> sticks;
    for (const OfferedStick &stick : desktop.sticks->sticks())
        sticks.insert(stick.mountPoint,
                      offeredStickText(stick, desktop.sticks->freeBytesAt(stick.mountPoint)));
    addSidebarPlaces(&dialog, sticks);
    // A cancelled dialog empties the field, as it always has.
    QString dir;
    if (dialog.exec() == QDialog::Accepted)
        dir = dialog.selectedUrls().value(0).toLocalFile();
    leTarget->setText(dir);
}

void CMainDialog::pbCloseClicked()
{
    if (workerActive())
        cancelRun(tr("下载被取消"));
    else
        close();
}

void CMainDialog::pbHelpClicked()
{
    const QString text = tr("该软件是用来制作系统的还原U盘。用法：\n"
                            "1.选择系统源文件路径。\n"
                            "2.选择目标U盘目录。\n"
                            "3.点击“下一步”继续");
    QMessageBox::information(this, tr("帮助"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void CMainDialog::pbNextClicked()
{
    switch (stackedWidget->currentIndex()) {
    case TargetPage:
        if (leTarget->text().isEmpty()) {
            QMessageBox::information(this, tr("警告"), tr("目标U盘路径不应该为空"),
                                     QMessageBox::Ok);
            return;
        }
        if (!rbServer->isChecked())
            return;
        pbNext->setEnabled(false);
        // The run writes to the folder shown here: from now on it cannot change.
        setFolderChoiceEnabled(false);
        setAccessibleDescription(tr("目标文件夹：%1").arg(leTarget->text()));
        lbServerStatus->setText(serverStatusText(1));
        dwThread->targetPath = leTarget->text();
        // Which stick holds the folder decides what can be removed at the end.
        desktop.removal->noteFolder(leTarget->text());
        dwThread->fsType = QStringLiteral("fat");
        workerStarted = true;
        dwThread->start();
        break;
    case SelectionPage:
        pbNext->setText(tr("完成", "button"));
        pbNext->setEnabled(false);
        if (dwThread->isRunning() && !cancelling) {
            stackedWidget->setCurrentIndex(ProgressPage);
            // Next is disabled under the focus; the file list takes it rather than Close, on
            // which a stray Space would cancel the run.
            twProgress->setFocus();
            // The platform text first, the releasing flag last.
            dwThread->confirmSelection(cbPlatform->currentText());
        }
        break;
    default:
        close();
        break;
    }
}

void CMainDialog::cancelRun(const QString &text)
{
    if (cancelling)
        return;
    cancelling = true;
    cancelText = text;
    // The worker stops at its next wait or chunk and ends with this text; its end brings the
    // result box through handleDWResult(). One that waits on a dead stick does not get there.
    dwThread->cancel(text);
    QTimer::singleShot(stuckWorkerMs, this, [this] {
        if (dwThread->isRunning() && !resultShown)
            leaveStuckWorker();
    });
}

void CMainDialog::leaveStuckWorker()
{
    // Whatever it still sends is not shown; it is not waited for, now or when the window goes.
    workerLeft = true;
    disconnect(dwThread, nullptr, this, nullptr);
    showResult(false, cancelText);
}

void CMainDialog::handleDWResult()
{
    if (resultShown)
        return;
    // finished() is queued: the thread is at most leaving run(), so this wait is momentary and
    // makes the worker's last writes visible here.
    dwThread->wait();
    const bool succeeded = dwThread->succeeded.load() != 0;
    showResult(succeeded, dwThread->errorString);
}

void CMainDialog::showResult(bool succeeded, const QString &failureText)
{
    resultShown = true;
    speedTimer->stop();
    pbNext->setEnabled(true);
    pbClose->setEnabled(true);
    tellEndOnDesktop(succeeded, succeeded ? tr("制作成功") : failureText);
    if (!succeeded) {
        QMessageBox::critical(this, tr("错误"), failureText, QMessageBox::Ok, QMessageBox::Ok);
    } else {
        // The last line said which file was being read back; now all of them were.
        lbProgress->setText(finishedLineText(int(dwThread->keptFiles.size())));
        // What was written and verified, what was kept unchecked, and where the stick is read
        // through a FUSE program that the read-back proves less: lines under the result, which
        // itself stays as it is.
        QMessageBox box(QMessageBox::Information, tr("成功"), tr("制作成功"), QMessageBox::Ok,
                        this);
        // Where the system can remove the stick, it can be removed from here; OK stays the
        // default, so Enter ends the program as before. A stick it cannot remove from here is
        // said to be one, instead of a missing button.
        QPushButton *remove = nullptr;
        QString note = dwThread->resultNote;
        const RemovalOffer offer = desktop.removal->offer();
        if (offer.removable)
            remove = box.addButton(safeRemoveText(), QMessageBox::ActionRole);
        else if (!offer.note.isEmpty())
            note += (note.isEmpty() ? QString() : QStringLiteral("\n")) + offer.note;
        box.setDefaultButton(QMessageBox::Ok);
        // Escape stays OK too: with a second button the box would otherwise find no escape.
        box.setEscapeButton(QMessageBox::Ok);
        box.setInformativeText(note);
        fitInformativeText(&box);
        box.exec();
        if (remove && box.clickedButton() == remove) {
            removeStick();
            return;
        }
    }
    close();
}

void CMainDialog::removeStick()
{
    pbNext->setEnabled(false);
    pbClose->setEnabled(false);
    lbProgress->setText(tr("正在安全移除U盘…"));
    desktop.removal->remove();
}

void CMainDialog::showRemovalOutcome(const RemovalOutcome &outcome)
{
    lbProgress->setText(finishedLineText(int(dwThread->keptFiles.size())));
    QMessageBox box(outcome.done ? QMessageBox::Information : QMessageBox::Warning,
                    safeRemoveText(), removalOutcomeText(outcome), QMessageBox::Ok, this);
    // A busy stick can be removed once the other program lets go of it.
    QPushButton *again = nullptr;
    if (!outcome.done && outcome.refusal == RemovalRefusal::Busy)
        again = box.addButton(tr("再试一次"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    if (again && box.clickedButton() == again) {
        removeStick();
        return;
    }
    close();
}

void CMainDialog::tellEndOnDesktop(bool succeeded, const QString &resultText)
{
    desktop.progress->clear();
    // Whether the user looks at the window now, as the run ends: before the result box, which
    // takes the activation once it shows.
    if (!endNoticeWanted(isActiveWindow(), cancelling))
        return;
    desktop.notice->tell({windowTitle(), appId(), endNoticeSummary(resultText), succeeded});
}

void CMainDialog::showRunProgress()
{
    if (!cancelling && runProgress.hasSteps())
        desktop.progress->showProgress(runProgress.fraction());
}

void CMainDialog::closeEvent(QCloseEvent *event)
{
    if (workerActive()) {
        event->ignore();
        cancelRun(tr("下载被取消"));
        return;
    }
    QDialog::closeEvent(event);
}

void CMainDialog::reject()
{
    if (workerActive()) {
        cancelRun(tr("下载被取消"));
        return;
    }
    QDialog::reject();
}

// --- catalogue selection ---------------------------------------------------------------------

void CMainDialog::connectBox(QComboBox *box)
{
    connect(box, &QComboBox::currentTextChanged, this, &CMainDialog::cbItemChanged);
}

void CMainDialog::disconnectBox(QComboBox *box)
{
    disconnect(box, &QComboBox::currentTextChanged, this, &CMainDialog::cbItemChanged);
}

namespace {
// Every box has a plain list model (see the constructor), which takes the whole list at once;
// the combo box's default item model builds an item object per entry, which costs more than
// reading the catalogue. A box that gets items takes its first one as current.
void fillBox(QComboBox *box, const QStringList &items)
{
    static_cast<QStringListModel *>(box->model())->setStringList(items);
    if (box->currentIndex() < 0 && box->count() > 0)
        box->setCurrentIndex(0);
}
} // namespace

void CMainDialog::slotAnalyzeFinished()
{
    if (cancelling)
        return;
    fillBox(cbPlatform, cascade(dwThread->entries, {}).items[PlatformBox]);
    connectBox(cbPlatform);
    connectBox(cbSystem);
    connectBox(cbVersion);
    connectBox(cbCustomization);
    cbItemChanged(cbPlatform->currentText());
    teSysInfo->setReadOnly(true);
    // Read-only, but still read with the keyboard: a caret moves through the description.
    teSysInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pbNext->setEnabled(true);
    stackedWidget->setCurrentIndex(SelectionPage);
    pbNext->setFocus();
}

void CMainDialog::cbItemChanged(QString text)
{
    const QObject *from = sender();
    const std::array<QComboBox *, cascadeBoxCount> boxes{cbPlatform, cbSystem, cbVersion,
                                                         cbCustomization};
    // The box that changed and those above it keep their items. Any sender but the three lower
    // boxes is a change of platform, whose text is the argument.
    int kept = 1;
    if (from == cbSystem)
        kept = 2;
    else if (from == cbVersion)
        kept = 3;
    else if (from == cbCustomization)
        kept = 4;
    QStringList given;
    if (kept == 1)
        given << text;
    else
        for (int box = 0; box < kept; ++box)
            given << boxes[box]->currentText();
    // The boxes below are refilled from the cascade, disconnected meanwhile so that neither the
    // clearing nor their first item becoming current comes back here.
    if (kept < cascadeBoxCount) {
        const Cascade shown = cascade(dwThread->entries, given);
        for (int box = kept; box < cascadeBoxCount; ++box)
            disconnectBox(boxes[box]);
        for (int box = kept; box < cascadeBoxCount; ++box)
            boxes[box]->clear();
        for (int box = kept; box < cascadeBoxCount; ++box)
            fillBox(boxes[box], shown.items[box]);
        for (int box = kept; box < cascadeBoxCount; ++box)
            connectBox(boxes[box]);
    }
    cbInfoChanged();
}

void CMainDialog::cbInfoChanged()
{
    const CatalogueEntries &entries = dwThread->entries;
    const Cascade chosen =
        cascade(entries, {cbPlatform->currentText(), cbSystem->currentText(),
                          cbVersion->currentText(), cbCustomization->currentText()});
    // Without a matching record the description and the files stay as they were.
    if (!chosen.match)
        return;
    const IndexEntry &record = entries.find(*chosen.match).value();
    teSysInfo->setText(record.description);
    dwThread->selectedFiles = record.files;
}

// --- overwrite question ----------------------------------------------------------------------

void CMainDialog::slotFileExists(QString path)
{
    if (cancelling)
        return;
    QString message;
    if (dwThread->isRunning()) {
        speedTimer->stop();
        message = overwriteQuestionText(path);
    }
    CInfoDialog question;
    connect(&question, &CInfoDialog::returnStatus, this, &CMainDialog::infoDgReturned);
    question.setInfoText(message);
    centreOnDesktop(&question);
    question.exec();
}

void CMainDialog::infoDgReturned(int result)
{
    if (!dwThread->isRunning())
        return;
    switch (result) {
    case CInfoDialog::OverWrite:
        dwThread->answerOverwrite(true);
        break;
    case CInfoDialog::Skip:
        dwThread->answerOverwrite(false);
        break;
    default:
        cancelRun(tr("Download process is canceled"));
        break;
    }
    speedTimer->start();
}

// --- progress ----------------------------------------------------------------------------------

void CMainDialog::handleFileList(QStringList fileList)
{
    if (cancelling)
        return;
    runProgress.begin(int(fileList.size()));
    showRunProgress();
    for (const QString &name : qAsConst(fileList)) {
        auto *row = new QTreeWidgetItem(QStringList{name});
        showRow(row, rowText(Row::Waiting));
        twProgress->addTopLevelItem(row);
    }
}

void CMainDialog::downloadFileStarted(QString fileName)
{
    if (cancelling)
        return;
    speedTimer->start();
    pb->setRange(0, 100);
    lbProgress->setText(tr("正在下载%1...").arg(fileName));
    setRowState(twProgress, fileName, Row::Downloading);
    runProgress.stepStarted();
}

void CMainDialog::downloadFileFinished(QString filename)
{
    if (cancelling)
        return;
    // Done means written and read back; that comes when every file is on the stick.
    setRowState(twProgress, filename, Row::Written);
    runProgress.stepFinished();
    showRunProgress();
}

void CMainDialog::fileStateChanged(QString fileName, int state)
{
    if (cancelling)
        return;
    switch (state) {
    case DWThread::Retrying:
        retryingRow = fileName;
        setRowState(twProgress, fileName, Row::Retrying);
        showLine(lbSpeed, speedText(0));
        break;
    case DWThread::CopyingFromCache:
        setRowState(twProgress, fileName, Row::FromCache);
        break;
    case DWThread::Writing:
        setRowState(twProgress, fileName, Row::Writing);
        break;
    case DWThread::Verifying:
        speedTimer->start();
        lbProgress->setText(tr("正在校验%1...").arg(fileName));
        setRowState(twProgress, fileName, Row::Verifying);
        runProgress.stepStarted();
        break;
    case DWThread::Verified:
        setRowState(twProgress, fileName, Row::Done);
        runProgress.stepFinished();
        showRunProgress();
        break;
    case DWThread::Unchecked:
        setRowState(twProgress, fileName, Row::Unchecked);
        break;
    case DWThread::Failed:
        // No progress of it follows that could turn the row back to downloading.
        retryingRow.clear();
        setRowState(twProgress, fileName, Row::Failed);
        break;
    case DWThread::Removed:
        setRowState(twProgress, fileName, Row::Removed);
        break;
    case DWThread::Mismatched:
        setRowState(twProgress, fileName, Row::Mismatched);
        break;
    default:
        break;
    }
}

void CMainDialog::showRetry(QString fileName, int nextTry)
{
    Q_UNUSED(fileName)
    // The file's row says it on the progress page; before it, the first page's line.
    if (cancelling || stackedWidget->currentIndex() != TargetPage)
        return;
    lbServerStatus->setText(serverStatusText(nextTry));
}

void CMainDialog::updateDownloadProgress(int read, int total)
{
    if (cancelling)
        return;
    if (total == 0)
        return;
    const QString amount = progressText(total, read);
    showLine(lbCurrent, amount);
    pb->setValue(progressPercent(read, total));
    pb->setAccessibleDescription(amount);
    runProgress.stepMoved(read, total);
    showRunProgress();
}

void CMainDialog::slotTimeOut()
{
    const qint64 now = dwThread->bytesRead.load();
    const qint64 last = dwThread->lastBytesRead.load();
    if (now == last) {
        showLine(lbSpeed, speedText(0));
        return;
    }
    showLine(lbSpeed, speedText(now - last));
    dwThread->lastBytesRead.store(now);
}
