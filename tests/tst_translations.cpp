// The program's catalogues: what the build compiles from translations/kabrino_zh_CN.ts and
// kabrino_en.ts, whether they still cover every text the sources pass through tr(), that no
// Chinese text of the sources is left outside tr(), which catalogue a system's language takes,
// and every text of the window under an English, a Chinese and the C locale.
//
// The build passes in where the compiled catalogues lie (KABRINO_QM_DIR), the .ts folder, the
// source tree, the lupdate binary and the window text printer (KABRINO_WINDOWTEXTS).

#include "cinfodialog.h"
#include "cmaindialog.h"
#include "runfailure.h"
#include "uilanguage.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

const QString qmDir = QStringLiteral(KABRINO_QM_DIR);
const QString tsDir = QStringLiteral(KABRINO_TS_DIR);

QString tsFile(const QString &language)
{
    return tsDir + QStringLiteral("/kabrino_") + language + QStringLiteral(".ts");
}

struct Message
{
    QString context;
    QString source;
    QString comment;     // tells apart two uses of one source text
    QString translation; // a text with a count (%n): its forms, one after the other
    QString type;        // "unfinished", "vanished", "obsolete" or empty for a finished one
    QStringList forms;   // a text with a count: its translation for each form of the language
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
            QStringList forms;
            for (QDomElement form = translation.firstChildElement("numerusform"); !form.isNull();
                 form = form.nextSiblingElement("numerusform"))
                forms << form.text();
            messages.append({name, m.firstChildElement("source").text(),
                             m.firstChildElement("comment").text(), translation.text(),
                             translation.attribute("type"), forms});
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

// Ideographs and the full-width punctuation that goes with them.
bool isChinese(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x303F) || (u >= 0x4E00 && u <= 0x9FFF) ||
           (u >= 0xFF00 && u <= 0xFFEF);
}

bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(), isChinese);
}

// The figures of a text in order ("%1" markers left out): a translation keeps them.
QStringList figures(const QString &text)
{
    QStringList found;
    static const QRegularExpression number(QStringLiteral("(?<!%)\\d+"));
    for (auto it = number.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    return found;
}

// The string literals of a C++ source, comments left out, escapes as written.
QStringList stringLiterals(const QString &code)
{
    QStringList literals;
    const qsizetype n = code.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = code.at(i);
        if (c == '/' && i + 1 < n && code.at(i + 1) == '/') {
            i = code.indexOf('\n', i);
            if (i < 0)
                break;
        } else if (c == '/' && i + 1 < n && code.at(i + 1) == '*') {
            i = code.indexOf(QStringLiteral("*/"), i + 2);
            if (i < 0)
                break;
            ++i;
        } else if (c == '\'' && i > 0 && code.at(i - 1).isDigit()) {
            continue; // a digit separator: 1'000'000
        } else if (c == '"' || c == '\'') {
            qsizetype j = i + 1;
            while (j < n && code.at(j) != c)
                j += code.at(j) == '\\' ? 2 : 1;
            if (c == '"')
                literals << code.mid(i + 1, j - i - 1);
            i = j;
        }
    }
    return literals;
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
    void catalogueCoversEveryTranslatableText_data();
    void catalogueCoversEveryTranslatableText();
    void compiledCatalogueHoldsEveryTranslation_data();
    void compiledCatalogueHoldsEveryTranslation();
    void chineseCatalogueKeepsChineseTextsAsWritten();
    void englishCatalogueHasNoChineseAndKeepsFigures();
    void noChineseTextOutsideTr();
    void programTextsAppearInChineseWithCatalogue();
    void compiledInTextsShowWithoutCatalogue();
    void catalogueForLanguage_data();
    void catalogueForLanguage();
    void buildTreeCatalogueAfterSystemFolder();
    void progressLinePlaceholder_data();
    void progressLinePlaceholder();
    void windowTextsPerLanguage();
};

void TestTranslations::catalogueCoversEveryTranslatableText_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("zh_CN") << QStringLiteral("zh_CN");
    QTest::newRow("en") << QStringLiteral("en");
}

// lupdate run over today's sources into a copy of the catalogue: a text added to the code
// without a translation comes out "unfinished", one removed from the code "vanished".
void TestTranslations::catalogueCoversEveryTranslatableText()
{
    QFETCH(QString, language);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath("kabrino_" + language + ".ts");
    QVERIFY(QFile::copy(tsFile(language), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    const QString root = QStringLiteral(KABRINO_SOURCE_DIR);
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // The same sources as the update_translations target: src/ and the forms.
    lupdate.start(QStringLiteral(KABRINO_LUPDATE), {"-locations", "none", "-extensions", "cpp,h,ui",
                                                    root + "/src", root + "/forms", "-ts", copy});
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
             qPrintable("translations/kabrino_" + language +
                        ".ts is out of date (build the target update_translations, run "
                        "translations/keep-chinese and translate):\n" +
                        stale.join('\n')));
}

void TestTranslations::compiledCatalogueHoldsEveryTranslation_data()
{
    catalogueCoversEveryTranslatableText_data();
}

// Every message of the .ts comes out of the compiled catalogue as written, with the
// placeholders of its source.
void TestTranslations::compiledCatalogueHoldsEveryTranslation()
{
    QFETCH(QString, language);
    QTranslator translator;
    QVERIFY2(translator.load("kabrino_" + language, qmDir), qPrintable(qmDir));
    const QList<Message> messages = readTs(tsFile(language));
    QVERIFY(!messages.isEmpty());
    for (const Message &m : messages) {
        const QByteArray context = m.context.toUtf8();
        const QByteArray source = m.source.toUtf8();
        const QByteArray comment = m.comment.toUtf8();
        const auto translate = [&](int n) {
            return translator.translate(context, source,
                                        comment.isEmpty() ? nullptr : comment.constData(), n);
        };
        if (m.forms.isEmpty()) {
            const QString shown = translate(-1);
            QVERIFY2(shown == m.translation,
                     qPrintable(m.context + ": " + m.source + " -> " + shown));
            QVERIFY2(placeholders(shown) == placeholders(m.source), qPrintable(m.source));
            continue;
        }
        // One and two take the first and the last form (Chinese has only one), and each form
        // keeps the count and the markers.
        QCOMPARE(translate(1), m.forms.first());
        QCOMPARE(translate(2), m.forms.last());
        for (const QString &form : m.forms) {
            QVERIFY2(form.contains(QStringLiteral("%n")), qPrintable(m.source + " -> " + form));
            QVERIFY2(placeholders(form) == placeholders(m.source), qPrintable(m.source));
        }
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

    using What = RunFailure::What;
    const QString catalogueUnreadable =
        runFailureText(RunFailure::of(What::CatalogueUnreadable, "index.xml"));
    for (const QString &text :
         {catalogueUnreadable, runFailureText(RunFailure::of(What::BootConfigUnreadable)),
          runFailureText(RunFailure::of(What::BootConfigMarkers)),
          CMainDialog::tr("Download process is canceled")})
        QVERIFY2(hasChinese(text), qPrintable(text));
    QCOMPARE(catalogueUnreadable, QStringLiteral("无法以只读方式打开 index.xml"));
}

// Without a catalogue (the C locale, or a language with none) the compiled-in texts show: the
// window's Chinese and the question's few English words.
void TestTranslations::compiledInTextsShowWithoutCatalogue()
{
    InstalledTranslator translator;
    QVERIFY(!translator.load("kabrino_C"));
    translator.install();

    CInfoDialog question;
    QCOMPARE(question.windowTitle(), QStringLiteral("Question"));
    QCOMPARE(question.pbOk->text(), QStringLiteral("OverWrite"));
    QCOMPARE(question.pbEscape->text(), QStringLiteral("Skip"));
    QCOMPARE(question.pbClose->text(), QStringLiteral("Cancel"));
    QCOMPARE(runFailureText(RunFailure::of(RunFailure::What::BootConfigMarkers)),
             QStringLiteral("boot.cfg context wrong"));

    CMainDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("U盘还原制作工具"));
}

// The texts are written in Chinese: the Chinese catalogue gives each of them as it is.
void TestTranslations::chineseCatalogueKeepsChineseTextsAsWritten()
{
    const QList<Message> messages = readTs(tsFile("zh_CN"));
    QVERIFY(!messages.isEmpty());
    for (const Message &m : messages) {
        if (!m.forms.isEmpty())
            QVERIFY2(m.forms == QStringList{m.source}, qPrintable(m.source));
        else if (hasChinese(m.source))
            QVERIFY2(m.translation == m.source, qPrintable(m.source + " -> " + m.translation));
        else
            QVERIFY2(hasChinese(m.translation), qPrintable(m.source + " -> " + m.translation));
    }
}

// Every English text is English, and a text with figures keeps them ("1 MiB", "%1 字节" keep
// their numbers and markers).
void TestTranslations::englishCatalogueHasNoChineseAndKeepsFigures()
{
    const QList<Message> messages = readTs(tsFile("en"));
    QVERIFY(!messages.isEmpty());
    for (const Message &m : messages) {
        const QStringList texts = m.forms.isEmpty() ? QStringList{m.translation} : m.forms;
        for (const QString &text : texts) {
            QVERIFY2(!text.isEmpty() && !hasChinese(text), qPrintable(m.source + " -> " + text));
            QVERIFY2(figures(text) == figures(m.source), qPrintable(m.source + " -> " + text));
        }
    }
}

// A Chinese text that the sources do not pass through tr() would stay Chinese in the English
// window: every Chinese string literal of src/ is (part of) a text of the catalogue.
void TestTranslations::noChineseTextOutsideTr()
{
    QSet<QString> sources;
    for (const Message &m : readTs(tsFile("en")))
        sources.insert(m.source);
    QVERIFY(!sources.isEmpty());
    QStringList outside;
    QDirIterator files(QStringLiteral(KABRINO_SOURCE_DIR) + "/src", {"*.cpp", "*.h"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (QString literal : stringLiterals(QString::fromUtf8(file.readAll()))) {
            if (!hasChinese(literal))
                continue;
            literal.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            const bool inCatalogue =
                std::any_of(sources.cbegin(), sources.cend(),
                            [&](const QString &s) { return s.contains(literal); });
            if (!inCatalogue)
                outside << QFileInfo(file).fileName() + ": \"" + literal + "\"";
        }
    }
    QVERIFY2(outside.isEmpty(),
             qPrintable("Chinese texts outside tr() (or not in translations/kabrino_en.ts):\n" +
                        outside.join('\n')));
}

void TestTranslations::catalogueForLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    const QString zh = QStringLiteral("/usr/share/locale/zh_CN/LC_MESSAGES");
    const QString en = QStringLiteral("/usr/share/locale/en/LC_MESSAGES");
    QTest::newRow("en_US") << "en_US"
                           << "kabrino_en" << en;
    QTest::newRow("en_GB") << "en_GB"
                           << "kabrino_en" << en;
    QTest::newRow("en") << "en"
                        << "kabrino_en" << en;
    // As it always was: the zh_CN catalogue for zh_CN; the others find none and show the
    // compiled-in texts.
    QTest::newRow("zh_CN") << "zh_CN"
                           << "kabrino_zh_CN" << zh;
    QTest::newRow("zh_TW") << "zh_TW"
                           << "kabrino_zh_TW" << zh;
    QTest::newRow("C") << "C"
                       << "kabrino_C" << zh;
    QTest::newRow("de_DE") << "de_DE"
                           << "kabrino_de_DE" << zh;
}

void TestTranslations::catalogueForLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    const ProgramCatalogue catalogue = programCatalogue(QLocale(locale));
    QCOMPARE(catalogue.name, name);
    QCOMPARE(catalogue.folder, folder);
}

// The system's folder first; then the build's, as seen from where the build puts the program.
void TestTranslations::buildTreeCatalogueAfterSystemFolder()
{
    const ProgramCatalogue en = programCatalogue(QLocale("en_US"));
    const QStringList folders =
        catalogueFolders(en, QFileInfo(QStringLiteral(KABRINO_PROGRAM)).path());
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders.first(), en.folder);
    QCOMPARE(folders.last(), QDir::cleanPath(qmDir));
    // Where the catalogues lie beside the program, that folder comes first instead.
    QCOMPARE(
        catalogueFolders(en, "C:/Program Files/kabrino", true),
        QStringList({"C:/Program Files/kabrino/translations", "C:/Program Files/translations"}));

    // The first folder that holds the catalogue gives it; none leaves the translator empty.
    QTemporaryDir system;
    QTranslator translator;
    QCOMPARE(loadCatalogue(translator, "kabrino_en", {system.path(), qmDir}), qmDir);
    QCOMPARE(translator.translate("CMainDialog", "下一步"), QStringLiteral("Next"));
    QVERIFY(QFile::copy(qmDir + "/kabrino_zh_CN.qm", system.filePath("kabrino_en.qm")));
    QCOMPARE(loadCatalogue(translator, "kabrino_en", {system.path(), qmDir}), system.path());
    QCOMPARE(translator.translate("CMainDialog", "下一步"), QStringLiteral("下一步"));
    QCOMPARE(loadCatalogue(translator, "kabrino_C", {system.path(), qmDir}), QString());
    QVERIFY(translator.isEmpty());
}

void TestTranslations::progressLinePlaceholder_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zh_CN") << "kabrino_zh_CN" << QStringLiteral("准备下载…");
    QTest::newRow("en_US") << "kabrino_en" << QStringLiteral("Preparing…");
    QTest::newRow("C, compiled in") << "kabrino_C" << QStringLiteral("TextLabel");
}

// The progress page's first line shows the form's text until the first file starts: the
// catalogues give it a real one, the compiled-in placeholder stays under C.
void TestTranslations::progressLinePlaceholder()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, shown);
    InstalledTranslator translator;
    QCOMPARE(translator.load(catalogue), catalogue != "kabrino_C");
    translator.install();
    CMainDialog dialog;
    QCOMPARE(dialog.lbProgress->text(), shown);
}

namespace {
// kabrino_windowtexts run with only these locale variables set: key -> text.
QMap<QString, QString> windowTexts(const QStringList &localeVariables, QString *catalogue)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"})
        env.remove(v);
    for (const QString &assignment : localeVariables)
        env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess printer;
    printer.setProcessEnvironment(env);
    printer.start(QStringLiteral(KABRINO_WINDOWTEXTS), {qmDir});
    QMap<QString, QString> texts;
    if (!printer.waitForFinished(60000) || printer.exitCode() != 0)
        return texts;
    const QStringList lines = QString::fromUtf8(printer.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        const QString key = line.section('\t', 0, 0);
        if (key == "catalogue")
            *catalogue = line.section('\t', 1);
        else
            texts.insert(key, line.section('\t', 1));
    }
    return texts;
}

// The names of files and folders in a text (system.img, /media/usb/vmlinuz): kept as they are.
QStringList fileNames(const QString &text)
{
    QStringList found;
    static const QRegularExpression name(QStringLiteral("[\\w/]+\\.\\w+"));
    for (auto it = name.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    return found;
}
} // namespace

// The whole window, its boxes and the worker's texts as a user meets them: under
// LANG=en_US.UTF-8 every text is English and keeps its figures and file names; under
// LANG=zh_CN.UTF-8 and LC_ALL=C every Chinese text is byte for byte the one written in the
// sources, and only the few English ones differ between the two.
void TestTranslations::windowTextsPerLanguage()
{
    QString enCatalogue, zhCatalogue, cCatalogue;
    const QMap<QString, QString> en = windowTexts({"LANG=en_US.UTF-8"}, &enCatalogue);
    const QMap<QString, QString> zh = windowTexts({"LANG=zh_CN.UTF-8"}, &zhCatalogue);
    const QMap<QString, QString> c = windowTexts({"LC_ALL=C"}, &cCatalogue);
    QVERIFY(c.size() > 100);
    QCOMPARE(en.keys(), c.keys());
    QCOMPARE(zh.keys(), c.keys());
    QVERIFY2(enCatalogue.startsWith("kabrino_en loaded"), qPrintable(enCatalogue));
    QVERIFY2(zhCatalogue.startsWith("kabrino_zh_CN loaded"), qPrintable(zhCatalogue));
    QVERIFY2(cCatalogue.startsWith("kabrino_C not found"), qPrintable(cCatalogue));

    // The Chinese texts as the window showed them before it could speak English.
    const QList<QPair<QString, QString>> written{
        {"window.title", "U盘还原制作工具"},
        {"header", "文件 | 状态"},
        {"target.pbScan", "浏览"},
        {"target.gbSource", "系统文件路径"},
        {"target.gbTarget", "目标U盘"},
        {"target.rbServer", "从Tessara服务器下载"},
        {"target.lbTarget", "U盘所在目录:"},
        {"target.pbHelp", "帮助"},
        {"target.pbNext", "下一步"},
        {"target.pbClose", "关闭"},
        {"selection.gbDownOption", "下载选项"},
        {"selection.lbPlatform2", "目标平台"},
        {"selection.lbSystem2", "目标系统"},
        {"selection.lbVersion", "系统版本"},
        {"selection.lbCustomization2", "系统定制"},
        {"selection.lbSysInfo", "系统信息"},
        {"help.title", "帮助"},
        {"help.text", "该软件是用来制作系统的还原U盘。用法：\\n1.选择系统源文件路径。\\n"
                      "2.选择目标U盘目录。\\n3.点击“下一步”继续"},
        {"emptyTarget.title", "警告"},
        {"emptyTarget.text", "目标U盘路径不应该为空"},
        {"folderDialog.title", "目标U盘路径"},
        {"downloading.pbNext", "完成"},
        {"downloading.lbProgress", "正在下载system.img..."},
        {"downloading.lbCurrent", "当前文件大小:3072MB 已完成:1536MB "},
        {"downloading.lbSpeed", "速度： 3MB/s"},
        {"downloading.row0", "system.img | 正在下载..."},
        {"downloading.row1", "boot.cfg | 等待"},
        {"states.row0", "system.img | 已写入U盘，待校验"},
        {"states.row1", "boot.cfg | 正在重试..."},
        {"states.row2", "apps.lst | 从缓存复制..."},
        {"states.row3", "vmlinuz | 正在写入U盘..."},
        {"states.row4", "firmware.bin | 校验中..."},
        {"states.lbProgress", "正在校验firmware.bin..."},
        {"verified.row4", "firmware.bin | 完成"},
        {"end.lbProgress", "全部文件已写入U盘并校验无误"},
        {"success.title", "成功"},
        {"success.text", "制作成功"},
        {"failure.title", "错误"},
        {"failure.text",
         "无法在服务器中找到文件\\nsystem.img：http://updates.example/recovery/s/system.img"},
        {"question.text", "boot.cfg已经存在，需要重新下载吗"},
        {"cancelled", "下载被取消"},
        {"worker.speed", "速度： 1KB/s"},
        {"worker.cannotSave",
         "无法把文件完整写入U盘（U盘已满、只读或已拔出？）：/media/usb/system.img"},
        {"worker.checksum", "文件校验失败：system.img\\n应为 3149728 字节，SHA-256 ab12；"
                            "实际为 3149000 字节，SHA-256 cd34"},
        {"worker.network",
         "出现错误，原因是服务器拒绝连接\\n/media/usb/vmlinuz："
         "http://updates.example/recovery/s/vmlinuz（Couldn't connect to server）"},
        {"fetching.connecting", "正在连接服务器…"},
        {"fetching.retrying", "正在重试…（第 2 次）"},
        {"worker.notAFolder", "/media/usb 不是文件夹"},
        {"target.lbProgress", "TextLabel"},
    };
    for (const auto &w : written) {
        QVERIFY2(c.contains(w.first), qPrintable(w.first));
        QCOMPARE(c.value(w.first), w.second);
    }

    // English where the Chinese says more than a word for word translation would.
    const QList<QPair<QString, QString>> english{
        {"emptyTarget.text", "Choose the folder on the USB stick first"},
        {"fetching.connecting", "Connecting to the server…"},
        {"fetching.retrying", "Retrying… (attempt 2)"},
        {"worker.notAFolder", "/media/usb is not a folder"},
        {"target.lbProgress", "Preparing…"},
        {"end.lbProgress", "All files are on the USB stick and verified"},
        {"end.keptLine", "The files written are verified; 2 files were kept as you chose, "
                         "unchecked"},
        {"failed.row0", "system.img | Failed the check, removed"},
        {"failed.row1", "boot.cfg | Failed"},
        {"failed.row2", "apps.lst | Failed the check, still on the stick"},
    };
    for (const auto &e : english)
        QCOMPARE(en.value(e.first), e.second);
    QCOMPARE(zh.value("target.lbProgress"), QStringLiteral("准备下载…"));
    // A count takes the form that goes with it.
    QCOMPARE(en.value("worker.oneWritten"),
             QString("1 file was written to the USB stick and verified.\\n1 file already on the "
                     "USB stick was kept as it was (Skip): neither written nor verified."));
    QVERIFY2(en.value("success.informativeText")
                 .startsWith("3 files were written to the USB stick and verified.\\n2 files "
                             "already on the USB stick were kept as they were (Skip)"),
             qPrintable(en.value("success.informativeText")));

    for (auto it = c.cbegin(); it != c.cend(); ++it) {
        const QString &key = it.key();
        const QString &chinese = it.value();
        const QString english = en.value(key);
        QVERIFY2(!hasChinese(english), qPrintable(key + ": " + english));
        if (hasChinese(chinese)) {
            // A Chinese text is the same under zh_CN and C, and translated under en_US.
            QVERIFY2(zh.value(key) == chinese, qPrintable(key + ": " + zh.value(key)));
            QVERIFY2(!english.isEmpty() && english != chinese, qPrintable(key));
            QVERIFY2(figures(english) == figures(chinese),
                     qPrintable(key + ": " + chinese + " -> " + english));
            for (const QString &name : fileNames(chinese))
                QVERIFY2(english.contains(name), qPrintable(key + ": " + name + " in " + english));
        } else if (!chinese.isEmpty() && chinese != "TextLabel" && !key.startsWith("selection.") &&
                   !key.startsWith("worker.network")) {
            // The few English texts: Chinese under zh_CN.
            QVERIFY2(hasChinese(zh.value(key)), qPrintable(key + ": " + zh.value(key)));
        }
    }
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
