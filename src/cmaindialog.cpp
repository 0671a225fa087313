#include "cmaindialog.h"

#include "centring.h"
#include "cinfodialog.h"
#include "displaytext.h"
#include "dwthread.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSet>
#include <QStringListModel>
#include <QTimer>

namespace {
const QString rowWaiting = QStringLiteral("等待");
const QString rowDownloading = QStringLiteral("正在下载...");
const QString rowDone = QStringLiteral("完成");
const QString rowRetrying = QStringLiteral("正在重试...");
const QString rowFromCache = QStringLiteral("从缓存复制...");
const QString rowWriting = QStringLiteral("正在写入U盘...");
const QString rowWritten = QStringLiteral("已写入U盘，待校验");
const QString rowVerifying = QStringLiteral("校验中...");
} // namespace

CMainDialog::CMainDialog() : QDialog(nullptr)
{
    setupUi(this);
    setWindowTitle(QStringLiteral("U盘还原制作工具"));

    speedTimer = new QTimer;
    dwThread = new DWThread;
    speedTimer->setInterval(1000);
    connect(speedTimer, &QTimer::timeout, this, &CMainDialog::slotTimeOut);

    pbScan->setText(QStringLiteral("浏览"));
    gbSource->setTitle(QStringLiteral("系统文件路径"));
    gbTarget->setTitle(QStringLiteral("目标U盘"));
    rbServer->setText(QStringLiteral("从Tessara服务器下载"));
    pbHelp->setText(QStringLiteral("帮助"));
    pbNext->setText(QStringLiteral("下一步"));
    pbClose->setText(QStringLiteral("关闭"));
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
    lbTarget->setText(QStringLiteral("U盘所在目录:"));
    // The target can only be chosen with Scan, so it always names an existing directory.
    leTarget->setReadOnly(true);
    stackedWidget->setCurrentIndex(TargetPage);

    gbDownOption->setTitle(QStringLiteral("下载选项"));
    lbPlatform2->setText(QStringLiteral("目标平台"));
    lbSystem2->setText(QStringLiteral("目标系统"));
    lbVersion->setText(QStringLiteral("系统版本"));
    lbCustomization2->setText(QStringLiteral("系统定制"));
    lbSysInfo->setText(QStringLiteral("系统信息"));
    lbCurrent->setText(QString());
    lbSpeed->setText(QString());
    pb->setValue(0);
    twProgress->setHeaderLabels({QStringLiteral("文件"), QStringLiteral("状态")});
    twProgress->setColumnWidth(0, 250);
    twProgress->setColumnWidth(1, 100);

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
    // Progress after a retry means the file is coming again.
    connect(dwThread, &DWThread::updateDownloadProgress, this, [this] {
        if (retryingRow.isEmpty() || cancelling)
            return;
        setRowState(retryingRow, rowDownloading);
        retryingRow.clear();
    });
}

CMainDialog::~CMainDialog()
{
    // Only reached with a running worker when the program is torn down around it; a running
    // QThread must never be destroyed.
    if (dwThread->isRunning()) {
        dwThread->cancel(QStringLiteral("下载被取消"));
        dwThread->wait();
    }
    delete dwThread;
    delete speedTimer;
}

bool CMainDialog::workerActive() const
{
    return dwThread->isRunning() || (workerStarted && !resultShown);
}

void CMainDialog::pbScanClicked()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("目标U盘路径"), QDir::homePath(), QFileDialog::DontResolveSymlinks);
    leTarget->setText(dir);
}

void CMainDialog::pbCloseClicked()
{
    if (workerActive())
        cancelRun(QStringLiteral("下载被取消"));
    else
        close();
}

void CMainDialog::pbHelpClicked()
{
    const QString text = QStringLiteral("该软件是用来制作系统的还原U盘。用法：") +
                         QLatin1Char('\n') + QStringLiteral("1.选择系统源文件路径。") +
                         QLatin1Char('\n') + QStringLiteral("2.选择目标U盘目录。") +
                         QLatin1Char('\n') + QStringLiteral("3.点击“下一步”继续");
    QMessageBox::information(this, QStringLiteral("帮助"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void CMainDialog::pbNextClicked()
{
    switch (stackedWidget->currentIndex()) {
    case TargetPage:
        if (leTarget->text().isEmpty()) {
            QMessageBox::information(this, QStringLiteral("警告"),
                                     QStringLiteral("目标U盘路径不应该为空"), QMessageBox::Ok);
            return;
        }
        if (!rbServer->isChecked())
            return;
        pbNext->setEnabled(false);
        dwThread->targetPath = leTarget->text();
        dwThread->fsType = QStringLiteral("fat");
        workerStarted = true;
        dwThread->start();
        break;
    case SelectionPage:
        pbNext->setText(QStringLiteral("完成"));
        pbNext->setEnabled(false);
        if (dwThread->isRunning() && !cancelling) {
            stackedWidget->setCurrentIndex(ProgressPage);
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
    // The worker stops at its next wait or chunk and ends with this text; its end brings the
    // result box through handleDWResult().
    dwThread->cancel(text);
}

void CMainDialog::handleDWResult()
{
    // finished() is queued: the thread is at most leaving run(), so this wait is momentary and
    // makes the worker's last writes visible here.
    dwThread->wait();
    resultShown = true;
    speedTimer->stop();
    pbNext->setEnabled(true);
    pbClose->setEnabled(true);
    if (dwThread->succeeded.load() == 0) {
        QMessageBox::critical(this, QStringLiteral("错误"), dwThread->errorString, QMessageBox::Ok,
                              QMessageBox::Ok);
    } else {
        // The last line said which file was being read back; now all of them were.
        lbProgress->setText(QStringLiteral("全部文件已写入U盘并校验无误"));
        QMessageBox::information(this, QStringLiteral("成功"), QStringLiteral("制作成功"),
                                 QMessageBox::Ok, QMessageBox::Ok);
    }
    close();
}

void CMainDialog::closeEvent(QCloseEvent *event)
{
    if (workerActive()) {
        event->ignore();
        cancelRun(QStringLiteral("下载被取消"));
        return;
    }
    QDialog::closeEvent(event);
}

void CMainDialog::reject()
{
    if (workerActive()) {
        cancelRun(QStringLiteral("下载被取消"));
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
// Collects a box's items in first-seen order, each once (exact, case-sensitive), and fills the
// box in one go: asking the box itself for every record would take quadratic time.
class DistinctItems
{
public:
    void add(const QString &value)
    {
        if (!seen.contains(value)) {
            seen.insert(value);
            items << value;
        }
    }
    bool isEmpty() const { return items.isEmpty(); }
    const QString &first() const { return items.first(); }
    // Every box has a plain list model (see the constructor), which takes the whole list at
    // once; the combo box's default item model builds an item object per entry, which costs
    // more than reading the catalogue.
    void fill(QComboBox *box) const
    {
        static_cast<QStringListModel *>(box->model())->setStringList(items);
        if (box->currentIndex() < 0 && box->count() > 0)
            box->setCurrentIndex(0);
    }

private:
    QSet<QString> seen;
    QStringList items;
};
} // namespace

void CMainDialog::slotAnalyzeFinished()
{
    if (cancelling)
        return;
    DistinctItems platforms;
    for (const IndexEntry &entry : qAsConst(dwThread->entries))
        platforms.add(entry.machineId);
    platforms.fill(cbPlatform);
    connectBox(cbPlatform);
    connectBox(cbSystem);
    connectBox(cbVersion);
    connectBox(cbCustomization);
    cbItemChanged(cbPlatform->currentText());
    teSysInfo->setReadOnly(true);
    pbNext->setEnabled(true);
    stackedWidget->setCurrentIndex(SelectionPage);
    pbNext->setFocus();
}

void CMainDialog::cbItemChanged(QString text)
{
    const QObject *from = sender();
    const CatalogueEntries &entries = dwThread->entries;
    // Each box takes the first item it gets as its current one; the boxes below it list only
    // what goes with that item. Each fill is one pass over the records.
    if (from == cbSystem) {
        disconnectBox(cbVersion);
        disconnectBox(cbCustomization);
        cbVersion->clear();
        cbCustomization->clear();
        DistinctItems versions;
        DistinctItems customizations;
        for (const IndexEntry &e : entries) {
            if (e.machineId != cbPlatform->currentText() || e.osId != cbSystem->currentText())
                continue;
            versions.add(e.versionId);
            if (versions.first() == e.versionId)
                customizations.add(e.customizationId);
        }
        versions.fill(cbVersion);
        customizations.fill(cbCustomization);
        connectBox(cbVersion);
        connectBox(cbCustomization);
    } else if (from == cbVersion) {
        disconnectBox(cbCustomization);
        cbCustomization->clear();
        DistinctItems customizations;
        for (const IndexEntry &e : entries) {
            if (e.machineId == cbPlatform->currentText() && e.osId == cbSystem->currentText() &&
                e.versionId == cbVersion->currentText())
                customizations.add(e.customizationId);
        }
        customizations.fill(cbCustomization);
        connectBox(cbCustomization);
    } else if (from != cbCustomization) {
        disconnectBox(cbSystem);
        disconnectBox(cbVersion);
        disconnectBox(cbCustomization);
        cbSystem->clear();
        cbVersion->clear();
        cbCustomization->clear();
        DistinctItems systems;
        DistinctItems versions;
        DistinctItems customizations;
        for (const IndexEntry &e : entries) {
            if (e.machineId != text)
                continue;
            systems.add(e.osId);
            if (systems.first() != e.osId)
                continue;
            versions.add(e.versionId);
            if (versions.first() == e.versionId)
                customizations.add(e.customizationId);
        }
        systems.fill(cbSystem);
        versions.fill(cbVersion);
        customizations.fill(cbCustomization);
        connectBox(cbSystem);
        connectBox(cbVersion);
        connectBox(cbCustomization);
    }
    cbInfoChanged();
}

void CMainDialog::cbInfoChanged()
{
    // Every record is visited: with duplicates, the later one wins.
    for (const IndexEntry &e : qAsConst(dwThread->entries)) {
        if (e.osId == cbSystem->currentText() && e.machineId == cbPlatform->currentText() &&
            e.versionId == cbVersion->currentText() &&
            e.customizationId == cbCustomization->currentText()) {
            teSysInfo->setText(e.description);
            dwThread->selectedFiles = e.files;
        }
    }
}

// --- overwrite question ----------------------------------------------------------------------

void CMainDialog::slotFileExists(QString path)
{
    if (cancelling)
        return;
    QString message;
    if (dwThread->isRunning()) {
        speedTimer->stop();
        message = path + QStringLiteral("已经存在，需要重新下载吗");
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

void CMainDialog::setRowState(const QString &fileName, const QString &state)
{
    const QList<QTreeWidgetItem *> rows = twProgress->findItems(fileName, Qt::MatchExactly, 0);
    for (QTreeWidgetItem *row : rows)
        row->setText(1, state);
}

void CMainDialog::handleFileList(QStringList fileList)
{
    if (cancelling)
        return;
    for (const QString &name : qAsConst(fileList))
        twProgress->addTopLevelItem(new QTreeWidgetItem(QStringList{name, rowWaiting}));
}

void CMainDialog::downloadFileStarted(QString fileName)
{
    if (cancelling)
        return;
    speedTimer->start();
    pb->setRange(0, 100);
    lbProgress->setText(QStringLiteral("正在下载") + fileName + QStringLiteral("..."));
    setRowState(fileName, rowDownloading);
}

void CMainDialog::downloadFileFinished(QString filename)
{
    if (cancelling)
        return;
    // Done means written and read back; that comes when every file is on the stick.
    setRowState(filename, rowWritten);
}

void CMainDialog::fileStateChanged(QString fileName, int state)
{
    if (cancelling)
        return;
    switch (state) {
    case DWThread::Retrying:
        retryingRow = fileName;
        setRowState(fileName, rowRetrying);
        lbSpeed->setText(speedText(0));
        break;
    case DWThread::CopyingFromCache:
        setRowState(fileName, rowFromCache);
        break;
    case DWThread::Writing:
        setRowState(fileName, rowWriting);
        break;
    case DWThread::Verifying:
        speedTimer->start();
        lbProgress->setText(QStringLiteral("正在校验") + fileName + QStringLiteral("..."));
        setRowState(fileName, rowVerifying);
        break;
    case DWThread::Verified:
        setRowState(fileName, rowDone);
        break;
    default:
        break;
    }
}

void CMainDialog::updateDownloadProgress(int read, int total)
{
    if (cancelling)
        return;
    if (total == 0)
        return;
    lbCurrent->setText(progressText(total, read));
    pb->setValue(progressPercent(read, total));
}

void CMainDialog::slotTimeOut()
{
    const qint64 now = dwThread->bytesRead.load();
    const qint64 last = dwThread->lastBytesRead.load();
    if (now == last) {
        lbSpeed->setText(speedText(0));
        return;
    }
    lbSpeed->setText(speedText(now - last));
    dwThread->lastBytesRead.store(now);
}
