// kabrino_windowtexts QMDIR: prints every text the window shows a user, one "key<TAB>text" a
// line (a line break inside a text as "\n"), in the language that main() would choose for the
// environment it runs in; the catalogue main() would take is read from QMDIR instead of the
// system's folder. tst_translations runs it under LANG=en_US.UTF-8, zh_CN.UTF-8 and C.
//
// The walk calls the dialog's slots with the values a run would bring, so every page, row state,
// line, accessible name and box comes up without a server; the worker's failure texts are
// taken from the functions that make them.

#include "cinfodialog.h"
#include "cmaindialog.h"
#include "displaytext.h"
#include "dwthread.h"
#include "modalanswer.h"
#include "resultnote.h"
#include "runfailure.h"
#include "uilanguage.h"

#include <QApplication>
#include <QMessageBox>
#include <QTextStream>
#include <QTranslator>

#include <cerrno>
#include <cstdio>

namespace {

QTextStream out(stdout);

void put(const QString &key, const QString &text)
{
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out << key << '\t' << shown << '\n';
}

// Runs act, during which one modal window comes up; puts its title and text and closes it.
void putModal(const QString &key, const std::function<void()> &act)
{
    QString title;
    QString text;
    QString informative;
    answerNextModal([&](QWidget *w) {
        title = w->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            text = box->text();
            informative = box->informativeText();
            box->accept();
        } else {
            w->close();
        }
    });
    act();
    put(key + ".title", title);
    if (!text.isNull())
        put(key + ".text", text);
    if (!informative.isEmpty())
        put(key + ".informativeText", informative);
}

void putPage(CMainDialog &d, const QString &page)
{
    for (QWidget *w : d.findChildren<QWidget *>()) {
        const QString key = page + "." + w->objectName();
        if (auto *l = qobject_cast<QLabel *>(w))
            put(key, l->text());
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            put(key, b->text());
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            put(key, g->title());
        if (!w->accessibleName().isEmpty())
            put(key + ".accessibleName", w->accessibleName());
        if (!w->accessibleDescription().isEmpty())
            put(key + ".accessibleDescription", w->accessibleDescription());
    }
    for (int i = 0; i < d.twProgress->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = d.twProgress->topLevelItem(i);
        put(page + ".row" + QString::number(i), row->text(0) + " | " + row->text(1));
        put(page + ".row" + QString::number(i) + ".accessible",
            row->data(0, Qt::AccessibleTextRole).toString());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kabrino_windowtexts QMDIR\n");
        return 2;
    }
    QTranslator programTranslator;
    const ProgramCatalogue catalogue = programCatalogue(QLocale::system());
    const bool loaded = programTranslator.load(catalogue.name, QString::fromLocal8Bit(argv[1]));
    QCoreApplication::installTranslator(&programTranslator);
    put("catalogue",
        catalogue.name + (loaded ? " loaded from " : " not found, for ") + catalogue.folder);

    {
        CMainDialog d;
        put("window.title", d.windowTitle());
        put("header",
            d.twProgress->headerItem()->text(0) + " | " + d.twProgress->headerItem()->text(1));
        putPage(d, "target");
        putModal("help", [&d] { d.pbHelp->click(); });
        putModal("emptyTarget", [&d] { d.pbNext->click(); });
        putModal("folderDialog", [&d] { d.pbScan->click(); });
        // The first page's line while the catalogue comes, as it is on Next and after a retry.
        put("fetching.connecting", CMainDialog::serverStatusText(1));
        d.showRetry("index.xml", 2);
        put("fetching.retrying", d.lbServerStatus->text());

        IndexEntry entry;
        entry.machineId = "m1";
        entry.osId = "os1";
        entry.versionId = "v1";
        entry.customizationId = "c1";
        entry.description = "description 1";
        d.dwThread->entries.insert(0, entry);
        d.slotAnalyzeFinished();
        putPage(d, "selection");

        // Next on the selection page, as far as it goes without a worker.
        d.pbNextClicked();
        d.stackedWidget->setCurrentIndex(CMainDialog::ProgressPage);
        d.handleFileList({"system.img", "boot.cfg", "apps.lst", "vmlinuz", "firmware.bin"});
        d.downloadFileStarted("system.img");
        d.updateDownloadProgress(1536, 3072);
        d.dwThread->bytesRead.store(3 << 20);
        d.slotTimeOut();
        putPage(d, "downloading");
        d.downloadFileFinished("system.img");
        d.fileStateChanged("boot.cfg", DWThread::Retrying);
        d.fileStateChanged("apps.lst", DWThread::CopyingFromCache);
        d.fileStateChanged("vmlinuz", DWThread::Writing);
        d.fileStateChanged("firmware.bin", DWThread::Verifying);
        putPage(d, "states");
        d.fileStateChanged("firmware.bin", DWThread::Verified);
        d.fileStateChanged("vmlinuz", DWThread::Unchecked);
        putPage(d, "verified");
        d.fileStateChanged("system.img", DWThread::Removed);
        d.fileStateChanged("boot.cfg", DWThread::Failed);
        d.fileStateChanged("apps.lst", DWThread::Mismatched);
        putPage(d, "failed");
        put("end.keptLine", CMainDialog::finishedLineText(2));

        d.dwThread->succeeded.store(1);
        d.dwThread->resultNote = successNote({3, {"boot.cfg", "apps.lst"}, "box-a1"}, QString());
        putModal("success", [&d] { d.handleDWResult(); });
        putPage(d, "end");
    }
    {
        CMainDialog d;
        RunFailure notFound = RunFailure::of(RunFailure::What::Request, "system.img");
        notFound.request.kind = HttpFailure::Status;
        notFound.request.status = 404;
        notFound.request.url = "http://updates.example/recovery/s/system.img";
        d.dwThread->errorString = runFailureText(notFound);
        putModal("failure", [&d] { d.handleDWResult(); });
    }

    CInfoDialog question;
    question.setInfoText(CMainDialog::overwriteQuestionText("boot.cfg"));
    put("question.title", question.windowTitle());
    put("question.text", question.label->text());
    for (QPushButton *b : {question.pbOk, question.pbEscape, question.pbClose})
        put("question." + b->objectName(), b->text());
    put("cancelled", CMainDialog::tr("下载被取消"));

    // Worker texts, as the result box shows them.
    put("worker.speed", speedText(1536));
    using What = RunFailure::What;
    RunFailure notFound = RunFailure::of(What::Request, "/media/usb/system.img");
    notFound.request.kind = HttpFailure::Status;
    notFound.request.status = 404;
    put("worker.notFound", runFailureText(notFound));
    RunFailure refused = notFound;
    refused.request.status = 403;
    refused.request.reason = "403 Forbidden";
    put("worker.refused", runFailureText(refused));
    put("worker.cannotSave",
        runFailureText(RunFailure::of(What::StickWrite, "/media/usb/system.img")));
    put("worker.tooLarge", runFailureText(RunFailure::of(What::CatalogueTooLarge)));
    RunFailure checksum = RunFailure::of(What::Checksum, "system.img");
    checksum.expectedSize = 3149728;
    checksum.expectedSha256Hex = "ab12";
    checksum.actualSize = 3149000;
    checksum.actualSha256Hex = "cd34";
    put("worker.checksum", runFailureText(checksum));
    put("worker.stickMismatch",
        runFailureText(RunFailure::of(What::StickMismatch, "/media/usb/vmlinuz")));
    put("worker.stickReplaced",
        runFailureText(RunFailure::of(What::StickReplaced, "/media/usb/vmlinuz")));
    put("worker.noFiles", runFailureText(RunFailure::of(What::NoFiles)));
    put("worker.oneWritten", successNote({1, {"apps.lst"}, "box-a1"}, QString()));
    RunFailure network = RunFailure::of(What::Request, "/media/usb/vmlinuz");
    network.request.kind = HttpFailure::Network;
    network.request.problem = NetworkProblem::Refused;
    network.request.detail = "Couldn't connect to server";
    network.request.url = "http://updates.example/recovery/s/vmlinuz";
    put("worker.network", runFailureText(network));
    put("worker.notAFolder",
        runFailureText(RunFailure::of(What::StickCreate, "/media/usb/index.xml", ENOTDIR)));
    out.flush();
    return 0;
}
