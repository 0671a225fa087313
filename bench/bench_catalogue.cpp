// Measures reading a large catalogue against a bare pass of the XML reader over the same bytes.
// Prints one line per figure: name, value, goal, whether the goal holds. Figures are ratios of
// times taken in this one run, so they compare across machines; the absolute times are printed
// for information only. Nothing here fails on a time.

#include "catalogue.h"
#include "cmaindialog.h"
#include "dwthread.h"

#include <QApplication>

#include <QByteArray>
#include <QElapsedTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int osCount = 10;
constexpr int versionsPerOs = 5;
constexpr int customizationsPerVersion = 20;
constexpr int machinesPerCustomization = 20;
constexpr int expectedRecords =
    osCount * versionsPerOs * customizationsPerVersion * machinesPerCustomization;

constexpr int rounds = 9;
constexpr double maxReadRatio = 3.0;
// Filling or refilling the boxes runs on the GUI thread: it must stay well below reading.
constexpr double maxBoxRatio = 1.0;

// A catalogue shaped like the real one, with files and texts at every level.
QByteArray generateCatalogue()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<index>\n";
    for (int o = 0; o < osCount; ++o) {
        xml += "  <os id=\"system-" + QByteArray::number(o) + "\">\n";
        xml +=
            "    <description>Restore image family " + QByteArray::number(o) + "</description>\n";
        xml += "    <file>loader.bin</file>\n    <file>boot.cfg</file>\n";
        for (int v = 0; v < versionsPerOs; ++v) {
            xml += "    <version id=\"2." + QByteArray::number(v) + "\">\n";
            xml += "      <file>rootfs.img</file>\n";
            for (int c = 0; c < customizationsPerVersion; ++c) {
                xml += "      <customization id=\"edition-" + QByteArray::number(c) + "\">\n";
                xml += "        <title>Edition " + QByteArray::number(c) + "</title>\n";
                xml += "        <description><![CDATA[Preinstalled set " + QByteArray::number(c) +
                       "]]></description>\n";
                xml += "        <file>apps.img</file>\n        <file>boot.cfg</file>\n";
                for (int m = 0; m < machinesPerCustomization; ++m) {
                    xml += "        <machine id=\"board-" + QByteArray::number(m) +
                           "\"><file>kernel-" + QByteArray::number(m) + ".bin</file></machine>\n";
                }
                xml += "      </customization>\n";
            }
            xml += "    </version>\n";
        }
        xml += "  </os>\n";
    }
    xml += "</index>\n";
    return xml;
}

// 20,000 distinct machines under one customization, each with a file of its own: the shape
// that made filling the platform box quadratic.
constexpr int manyMachines = 20000;
QByteArray generateManyMachinesCatalogue()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<index>\n"
                     "  <os id=\"system\"><description>All boards</description>\n"
                     "    <file>boot.cfg</file><version id=\"1.0\"><customization id=\"std\">\n"
                     "      <title>Standard</title>\n";
    for (int m = 0; m < manyMachines; ++m)
        xml += "      <machine id=\"board-" + QByteArray::number(m) + "\"><file>kernel-" +
               QByteArray::number(m) + ".bin</file></machine>\n";
    xml += "    </customization></version></os>\n</index>\n";
    return xml;
}

// The least any reader of these bytes has to do: tokenize them.
qint64 bareReaderPass(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    qint64 tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    return reader.hasError() ? -1 : tokens;
}

double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printFigure(const QByteArray &name, const QByteArray &value, const QByteArray &goal,
                 bool holds)
{
    std::printf("%s %s %s %s\n", name.constData(), value.constData(), goal.constData(),
                holds ? "yes" : "no");
}

// A figure without a goal: absolute times depend on the machine.
void printInfo(const QByteArray &name, double value)
{
    std::printf("%s %.1f - -\n", name.constData(), value);
}

// Returns the records of the last round and the reference time, for the measurements after it.
CatalogueEntries measureCatalogueRead(const QByteArray &xml, const QByteArray &prefix,
                                      qsizetype expected, double *referenceOut)
{
    CatalogueEntries entries;
    qint64 tokens = 0;
    std::vector<double> readMs;
    std::vector<double> referenceMs;
    // The first round warms caches and the allocator for both and is not counted; the two
    // alternate so that drifts of the machine hit both alike.
    for (int round = 0; round <= rounds; ++round) {
        // The records of the previous round are freed before the clock starts.
        entries = CatalogueEntries();
        const double reference = elapsedMs([&] { tokens = bareReaderPass(xml); });
        const double read = elapsedMs([&] { entries = readCatalogue(xml, QStringLiteral("B")); });
        if (round > 0) {
            referenceMs.push_back(reference);
            readMs.push_back(read);
        }
    }

    const double read = median(readMs);
    const double reference = median(referenceMs);
    const double ratio = read / reference;
    std::printf("# catalogue of %lld bytes, %lld tokens, median of %d rounds\n",
                static_cast<long long>(xml.size()), static_cast<long long>(tokens), rounds);
    printFigure(prefix + "catalogue_records", QByteArray::number(entries.size()),
                "=" + QByteArray::number(expected), entries.size() == expected);
    printInfo(prefix + "catalogue_read_ms", read);
    printInfo(prefix + "catalogue_reference_ms", reference);
    printFigure(prefix + "catalogue_read_ratio", QByteArray::number(ratio, 'f', 2),
                "<=" + QByteArray::number(maxReadRatio, 'f', 1), ratio <= maxReadRatio);
    *referenceOut = reference;
    return entries;
}

// Filling the four boxes from the records (what the GUI thread does when the worker has read
// the catalogue) and switching the platform, against the same bare reader pass.
void measureSelectionBoxes(const CatalogueEntries &entries, const QByteArray &prefix,
                           double reference)
{
    std::vector<double> fillMs;
    std::vector<double> switchMs;
    for (int round = 0; round <= rounds; ++round) {
        CMainDialog dialog;
        dialog.dwThread->entries = entries;
        const double fill = elapsedMs([&] { dialog.slotAnalyzeFinished(); });
        const double change =
            elapsedMs([&] { dialog.cbPlatform->setCurrentIndex(dialog.cbPlatform->count() - 1); });
        if (round > 0) {
            fillMs.push_back(fill);
            switchMs.push_back(change);
        }
    }
    const double fill = median(fillMs);
    const double change = median(switchMs);
    printInfo(prefix + "selection_fill_ms", fill);
    printInfo(prefix + "selection_platform_switch_ms", change);
    printFigure(prefix + "selection_fill_ratio", QByteArray::number(fill / reference, 'f', 2),
                "<=" + QByteArray::number(maxBoxRatio, 'f', 1), fill / reference <= maxBoxRatio);
    printFigure(prefix + "selection_platform_switch_ratio",
                QByteArray::number(change / reference, 'f', 2),
                "<=" + QByteArray::number(maxBoxRatio, 'f', 1), change / reference <= maxBoxRatio);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double reference = 0;
    const CatalogueEntries entries =
        measureCatalogueRead(generateCatalogue(), "", expectedRecords, &reference);
    measureSelectionBoxes(entries, "", reference);
    const CatalogueEntries many = measureCatalogueRead(generateManyMachinesCatalogue(),
                                                       "many_machines_", manyMachines, &reference);
    measureSelectionBoxes(many, "many_machines_", reference);
    return 0;
}
