// The program's Chinese catalogue: what the build compiles from translations/kabrino_zh_CN.ts,
// whether that file still covers every text the sources pass through tr(), and what the dialogs
// show with and without it.
//
// The build passes in where the compiled catalogue lies (KABRINO_QM_DIR), the .ts file, the
// source tree and the lupdate binary.

#include "cinfodialog.h"
#include "cmaindialog.h"
#include "dwthread.h"

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

const QString qmDir = QStringLiteral(KABRINO_QM_DIR);
const QString tsFile = QStringLiteral(KABRINO_TS_FILE);

struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete" or empty for a finished one
};

QList<Message> readTs(const QString &path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return messages;
    const QDomNodeList contexts = doc.documentElement().elementsByTagName("context");
    for (int i = 0; i < contexts.size(); ++i) {
        const QDomElement context = contexts.at(i).toElement();
        const QString name = context.firstChildElement("name").text();
        for (QDomElement m = context.firstChildElement("message"); !m.isNull();
             m = m.nextSiblingElement("message")) {
            const QDomElement translation = m.firstChildElement("translation");
            messages.append({name, m.firstChildElement("source").text(), translation.text(),
                             translation.attribute("type")});
        }
    }
    return messages;
}

// The %1..%99 markers of a text, as a set: a translation must keep every one of them, or
// arg() puts the file name nowhere (or in the wrong place).
QSet<QString> placeholders(const QString &text)
{
    QSet<QString> found;
    static const QRegularExpression marker(QStringLiteral("%\\d{1,2}"));
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured());
    return found;
}

bool hasChinese(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// Installs a translator for the lifetime of the object, as main() does.
class InstalledTranslator
{
public:
    ~InstalledTranslator() { QCoreApplication::removeTranslator(&translator); }
    bool load(const QString &name) { return translator.load(name, qmDir); }
    void install() { QCoreApplication::installTranslator(&translator); }

private:
    QTranslator translator;
};

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void catalogueCoversEveryTranslatableText();
    void compiledCatalogueHoldsEveryTranslation();
    void programTextsAppearInChineseWithCatalogue();
    void compiledInTextsShowWithoutCatalogue();
};

// lupdate run over today's sources into a copy of the catalogue: a text added to the code
// without a translation comes out "unfinished", one removed from the code "vanished".
void TestTranslations::catalogueCoversEveryTranslatableText()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath("kabrino_zh_CN.ts");
    QVERIFY(QFile::copy(tsFile, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    const QString root = QStringLiteral(KABRINO_SOURCE_DIR);
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // The same sources as the update_translations target: src/ without the forms' placeholders.
    lupdate.start(QStringLiteral(KABRINO_LUPDATE),
                  {"-locations", "none", "-extensions", "cpp,h", root + "/src", "-ts", copy});
    QVERIFY2(lupdate.waitForFinished(60000), qPrintable(lupdate.errorString()));
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAll().constData());

    const QList<Message> messages = readTs(copy);
    QVERIFY(!messages.isEmpty());
    QStringList stale;
    for (const Message &m : messages) {
        if (!m.type.isEmpty() || m.translation.isEmpty())
            stale << m.context + ": \"" + m.source + "\" " + (m.type.isEmpty() ? "empty" : m.type);
    }
    QVERIFY2(stale.isEmpty(),
             qPrintable("translations/kabrino_zh_CN.ts is out of date (build the target "
                        "update_translations and translate):\n" +
                        stale.join('\n')));
}

// Every message of the .ts comes out of the compiled catalogue as written, with the
// placeholders of its source.
void TestTranslations::compiledCatalogueHoldsEveryTranslation()
{
    QTranslator translator;
    QVERIFY2(translator.load("kabrino_zh_CN", qmDir), qPrintable(qmDir));
    const QList<Message> messages = readTs(tsFile);
    QVERIFY(!messages.isEmpty());
    for (const Message &m : messages) {
        const QString shown = translator.translate(m.context.toUtf8(), m.source.toUtf8());
        QVERIFY2(shown == m.translation, qPrintable(m.context + ": " + m.source + " -> " + shown));
        QVERIFY2(placeholders(shown) == placeholders(m.source), qPrintable(m.source));
    }
}

// The texts as the classes themselves look them up (their tr() contexts), with the catalogue
// loaded under the name main() uses for a zh_CN system.
void TestTranslations::programTextsAppearInChineseWithCatalogue()
{
    InstalledTranslator translator;
    QVERIFY(translator.load("kabrino_zh_CN"));
    translator.install();

    CInfoDialog question;
    QCOMPARE(question.windowTitle(), QStringLiteral("询问"));
    QCOMPARE(question.pbOk->text(), QStringLiteral("覆盖"));
    QCOMPARE(question.pbEscape->text(), QStringLiteral("跳过"));
    QCOMPARE(question.pbClose->text(), QStringLiteral("取消"));

    for (const QString &text :
         {DWThread::tr("Cannot open %1 readonly").arg("index.xml"),
          DWThread::tr("Cannot open boot.cfg ReadOnly"), DWThread::tr("boot.cfg context wrong"),
          CMainDialog::tr("Download process is canceled")})
        QVERIFY2(hasChinese(text), qPrintable(text));
    QCOMPARE(DWThread::tr("Cannot open %1 readonly").arg("index.xml"),
             QStringLiteral("无法以只读方式打开 index.xml"));
}

// An en_US system looks for kabrino_en_US in the same folder: it is not there, the empty
// translator is installed anyway and the compiled-in texts show.
void TestTranslations::compiledInTextsShowWithoutCatalogue()
{
    InstalledTranslator translator;
    QVERIFY(!translator.load("kabrino_en_US"));
    translator.install();

    CInfoDialog question;
    QCOMPARE(question.windowTitle(), QStringLiteral("Question"));
    QCOMPARE(question.pbOk->text(), QStringLiteral("OverWrite"));
    QCOMPARE(question.pbEscape->text(), QStringLiteral("Skip"));
    QCOMPARE(question.pbClose->text(), QStringLiteral("Cancel"));
    QCOMPARE(DWThread::tr("boot.cfg context wrong"), QStringLiteral("boot.cfg context wrong"));

    CMainDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("U盘还原制作工具"));
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
