/*
 * Builds the success text as lines joined by newlines: the verified count first, the kept count
 * only when something was kept, the boot.cfg note only when bootConfigAmong finds it among the
 * kept names, and the caveat last.
 */
#include "resultnote.h"

#include "bootconfig.h"

#include <QCoreApplication>

namespace {
// The translation context of the texts below.
class ResultNote
{
    Q_DECLARE_TR_FUNCTIONS(ResultNote)
};
} // namespace

QString successNote(const RunSummary &summary, const QString &caveat)
{
    QStringList lines;
    // %n gives the count to tr's plural handling, so a translation can choose its form.
    lines << ResultNote::tr("已写入U盘并校验 %n 个文件。", nullptr, summary.writtenAndVerified);
    if (!summary.kept.isEmpty()) {
        lines << ResultNote::tr("按您的选择（跳过）保留了U盘上原有的 %n 个文件，没有写入，"
                                "也没有校验。",
                                nullptr, int(summary.kept.size()));
    }
    if (!bootConfigAmong(summary.kept).isEmpty()) {
        lines << ResultNote::tr("boot.cfg 保留了原样，没有改写：U盘启动的仍是原 boot.cfg "
                                "中指定的机器，不一定是这次选择的 %1。")
                     .arg(summary.machine);
    }
    if (!caveat.isEmpty())
        lines << caveat;
    return lines.join(u'\n');
}
