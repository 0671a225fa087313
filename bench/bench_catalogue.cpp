// Measures reading a large catalogue against a bare pass of the XML reader over the same bytes,
// and checking the signature of a 64 MiB catalogue against reading it.
// Prints one line per figure: name, value, goal, whether the goal holds. Figures are ratios of
// times taken in this one run, so they compare across machines; the absolute times are printed
// for information only. Nothing here fails on a time.

#include "catalogue.h"
#include "cataloguesignature.h"
#include "cmaindialog.h"
#include "dwthread.h"

#include <QApplication>

#include <QByteArray>
#include <QElapsedTimer>
#include <QXmlStreamReader>

#include <openssl/evp.h>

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
// Checking the signature must add at most a tenth to the catalogue step.
constexpr double maxSignatureRatio = 0.10;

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

// A catalogue of exactly maxCatalogueBytes as a signed server has it: machines with eight files
// each, every file with its sha256 and size, up to the last machine that fits; the rest (less
// than a machine) is a comment.
QByteArray generateFullSizeCatalogue()
{
    const QByteArray hash(64, 'a');
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<index>\n  <os id=\"system\">\n"
                     "    <description>Signed catalogue</description>\n";
    xml.reserve(maxCatalogueBytes);
    const QByteArray end = "  </os>\n</index>\n";
    const qsizetype room = maxCatalogueBytes - 1024; // the closing tags and the comment's marks
    bool full = false;
    for (int v = 0; !full; ++v) {
        xml += "    <version id=\"" + QByteArray::number(v) + "\">\n";
        for (int c = 0; c < customizationsPerVersion && !full; ++c) {
            xml += "      <customization id=\"edition-" + QByteArray::number(c) +
                   "\"><title>Edition</title>\n";
            for (int m = 0; m < machinesPerCustomization; ++m) {
                QByteArray machine =
                    "        <machine id=\"board-" + QByteArray::number(m) + "\">\n";
                for (int f = 0; f < 8; ++f)
                    machine += "          <file sha256=\"" + hash + "\" size=\"" +
                               QByteArray::number(1000000 + f) + "\">part-" +
                               QByteArray::number(f) + ".img</file>\n";
                machine += "        </machine>\n";
                if (xml.size() + machine.size() > room) {
                    full = true;
                    break;
                }
                xml += machine;
            }
            xml += "      </customization>\n";
        }
        xml += "    </version>\n";
    }
    const qsizetype padding = maxCatalogueBytes - xml.size() - end.size() - 8;
    xml += "<!--" + QByteArray(padding, ' ') + "-->\n" + end;
    return xml;
}

// Signs bytes as minisign does (prehashed), with a key made here: the bench needs no minisign.
// Returns the signature file and sets *publicKey to the key as `minisign -G` prints it.
QByteArray signLikeMinisign(const QByteArray &bytes, const QByteArray &comment, QString *publicKey)
{
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *keygen = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(keygen);
    EVP_PKEY_keygen(keygen, &key);
    EVP_PKEY_CTX_free(keygen);
    QByteArray raw(32, Qt::Uninitialized);
    size_t rawLength = 32;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &rawLength);
    const QByteArray keyId = "\x11\x22\x33\x44\x55\x66\x77\x88";
    *publicKey = QString::fromLatin1(QByteArray("Ed" + keyId + raw).toBase64());

    const auto sign = [key](const QByteArray &message) {
        QByteArray signature(64, Qt::Uninitialized);
        size_t length = 64;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature;
    };
    QByteArray digest(64, Qt::Uninitialized);
    unsigned int digestLength = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()),
               reinterpret_cast<unsigned char *>(digest.data()), &digestLength, EVP_blake2b512(),
               nullptr);
    const QByteArray signature = sign(digest);
    const QByteArray global = sign(signature + comment);
    EVP_PKEY_free(key);
    return "untrusted comment: bench\n" + QByteArray("ED" + keyId + signature).toBase64() +
           "\ntrusted comment: " + comment + "\n" + global.toBase64() + "\n";
}

// Checking the signature of a full-size catalogue against reading it into records: what the
// check adds to the catalogue step. The whole check (BLAKE2b-512 of the bytes, then the two
// Ed25519 verifications), and the part that is left once the digest was taken as the bytes
// arrived, as the worker does.
void measureSignatureCheck()
{
    const QByteArray xml = generateFullSizeCatalogue();
    QString publicKey;
    const QByteArray signature =
        signLikeMinisign(xml, "serial=1 expires=2099-01-01T00:00:00Z", &publicKey);
    const QList<CatalogueKey> keys = parseCatalogueKeys({publicKey});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    CatalogueDigest arrived;
    arrived.addData(xml);
    const QByteArray digest = arrived.result();

    std::vector<double> readMs;
    std::vector<double> checkMs;
    std::vector<double> afterMs;
    bool allGood = true;
    // The checks run before any reading, as in the worker: right after the records of a read
    // are freed, the next call here took 80-150 ms longer (the heap giving back the records'
    // memory), which is no cost of the check.
    for (int round = 0; round <= rounds; ++round) {
        SignatureCheck whole = SignatureCheck::Malformed;
        SignatureCheck after = SignatureCheck::Malformed;
        const double afterArrival = elapsedMs(
            [&] { after = verifyCatalogueDigest(digest, signature, keys, now, -1).check; });
        const double check = elapsedMs(
            [&] { whole = verifyCatalogueSignature(xml, signature, keys, now, -1).check; });
        allGood = allGood && whole == SignatureCheck::Good && after == SignatureCheck::Good;
        if (round > 0) {
            checkMs.push_back(check);
            afterMs.push_back(afterArrival);
        }
    }
    qsizetype records = 0;
    for (int round = 0; round <= rounds; ++round) {
        const double read = elapsedMs([&] { records = readCatalogue(xml, "B").size(); });
        if (round > 0)
            readMs.push_back(read);
    }
    const double read = median(readMs);
    const double check = median(checkMs);
    const double after = median(afterMs);
    std::printf("# signed catalogue of %lld bytes, %lld records, median of %d rounds\n",
                static_cast<long long>(xml.size()), static_cast<long long>(records), rounds);
    printFigure("signed_catalogue_verified", allGood ? "yes" : "no", "=yes", allGood);
    printInfo("signed_catalogue_read_ms", read);
    printInfo("signed_catalogue_check_ms", check);
    std::printf("signed_catalogue_after_arrival_ms %.3f - -\n", after);
    printFigure("signed_catalogue_check_ratio", QByteArray::number(check / read, 'f', 3),
                "<=" + QByteArray::number(maxSignatureRatio, 'f', 2),
                check / read <= maxSignatureRatio);
    std::printf("signed_catalogue_after_arrival_ratio %.5f - -\n", after / read);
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
    measureSignatureCheck();
    return 0;
}
