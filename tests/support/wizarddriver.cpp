/*
 * Drives the main wizard dialog from a test. A 10 ms timer answers each modal window that appears
 * and records what it said, while the wait methods spin the event loop until the dialog reaches a
 * page or ends. A test calls startAndWaitForSelection, then choose and confirm, then
 * waitForResult, and then reads rows() and targetEntries().
 */
#include "wizarddriver.h"

#include "testfiles.h"

#include "cinfodialog.h"
#include "dwthread.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>

WizardDriver::WizardDriver()
{
    connect(&responder, &QTimer::timeout, this, &WizardDriver::respond);
    responder.start(10);
}

void WizardDriver::respond()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto question = qobject_cast<CInfoDialog *>(modal)) {
        questions << question->label->text();
        QPushButton *buttons[] = {question->pbOk, question->pbEscape, question->pbClose};
        // answer picks OK, Escape or Close as 0, 1 or 2. Values outside that range are clamped, so
        // 5 clicks Close and -1 clicks OK.
        buttons[qBound(0, answer, 2)]->click();
    } else if (auto box = qobject_cast<QMessageBox *>(modal)) {
        // Title and text are kept joined by "|", and the informative text goes to notes at the
        // same index.
        boxes << box->windowTitle() + "|" + box->text();
        notes << box->informativeText();
        box->accept();
    }
}

bool WizardDriver::startAndWaitForSelection(const QString &baseUrl, int timeoutMs)
{
    qputenv("ZOBA_BASE_URL", baseUrl.toUtf8());
    qunsetenv("ZOBA_DEBUG");
    dialog.show();
    dialog.leTarget->setText(target.path());
    QTest::mouseClick(dialog.pbNext, Qt::LeftButton);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A hidden dialog ends the wait early, and it counts as failure unless the dialog is on
        // the selection page.
        if (dialog.stackedWidget->currentIndex() == CMainDialog::SelectionPage ||
            !dialog.isVisible())
            return dialog.stackedWidget->currentIndex() == CMainDialog::SelectionPage;
        QTest::qWait(5);
    }
    return false;
}

bool WizardDriver::choose(const QString &platform, const QString &system, const QString &version,
                          const QString &customization)
{
    const QList<QPair<QComboBox *, QString>> choices{{dialog.cbPlatform, platform},
                                                     {dialog.cbSystem, system},
                                                     {dialog.cbVersion, version},
                                                     {dialog.cbCustomization, customization}};
    for (const auto &c : choices) {
        const int index = c.first->findText(c.second);
        // Stops at the first combo box without an exact match, and the earlier ones stay changed.
        if (index < 0)
            return false;
        c.first->setCurrentIndex(index);
    }
    return true;
}

void WizardDriver::confirm()
{
    QTest::mouseClick(dialog.pbNext, Qt::LeftButton);
}

bool WizardDriver::waitForResult(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Done only when the dialog is hidden, its worker thread has finished and at least one
        // message box has been answered.
        if (!dialog.isVisible() && dialog.dwThread->isFinished() && !boxes.isEmpty())
            return true;
        QTest::qWait(5);
    }
    return false;
}

QMap<QString, QString> WizardDriver::rows() const
{
    QMap<QString, QString> result;
    for (int i = 0; i < dialog.twProgress->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = dialog.twProgress->topLevelItem(i);
        // Column 0 is the key and column 1 the value, so a repeated key keeps the last row.
        result.insert(row->text(0), row->text(1));
    }
    return result;
}

QStringList WizardDriver::targetEntries() const
{
    return folderEntries(target.path());
}
