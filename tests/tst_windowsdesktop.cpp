/*
 * These tests check the Windows side's pure decisions, fed plain DriveFacts and eject results.
 * isOfferedDrive and offeredDrives decide which drive letters become OfferedSticks. ejectOutcome
 * turns a removal result, a veto type and a veto name into a RemovalOutcome. The drive helper
 * builds a mounted, labelled 64 MiB drive, and rows change one fact at a time. Each refusal is
 * also rendered through removalOutcomeText to check its headline and its detail line.
 */
#include "desktoptext.h"
#include "ejectveto.h"
#include "removabledrives.h"

#include <QtTest>

// These declarations let QTest columns and QFETCH carry the three types.
Q_DECLARE_METATYPE(DriveFacts)
Q_DECLARE_METATYPE(SystemDisk)
Q_DECLARE_METATYPE(RemovalRefusal)

// The Windows desktop's decisions, from what Windows says recorded as plain facts: which drives
// are offered as sticks, and how an ejection's answer reads. Pure, so they run everywhere.
class TestWindowsDesktop : public QObject
{
    Q_OBJECT
private slots:
    void driveOffered_data();
    void driveOffered();
    void offeredDrivesInLetterOrder();
    void ejectOutcome_data();
    void ejectOutcome();
};

namespace {
constexpr int removable = WindowsDrive::removableType;
constexpr int fixed = WindowsDrive::fixedType;
constexpr int usb = WindowsDrive::usbBus;
constexpr int cdrom = 5; // DRIVE_CDROM
constexpr int sata = 11; // BusTypeSata

// Facts start mounted, labelled and 64 MiB (64 << 20 = 67108864). readOnly is left at its default,
// which the write-protected row flips.
DriveFacts drive(const QString &root, int type, int bus, std::optional<quint32> disk)
{
    DriveFacts facts;
    facts.root = root;
    facts.driveType = type;
    facts.busType = bus;
    facts.diskNumber = disk;
    facts.mounted = true;
    facts.label = QStringLiteral("KABRINO");
    facts.size = 64ull << 20;
    return facts;
}

const SystemDisk systemOnDisk0{QStringLiteral("C:\\"), 0u};
} // namespace

void TestWindowsDesktop::driveOffered_data()
{
    QTest::addColumn<DriveFacts>("facts");
    QTest::addColumn<SystemDisk>("system");
    QTest::addColumn<bool>("offered");
    QTest::newRow("a removable stick")
        << drive("E:\\", removable, usb, 1u) << systemOnDisk0 << true;
    // A bus of -1 stands for a bus that could not be read. A removable drive is offered anyway,
    // but a fixed one (the row below the internal disk) is not.
    QTest::newRow("a removable drive, bus not read")
        << drive("E:\\", removable, -1, std::nullopt) << systemOnDisk0 << true;
    QTest::newRow("a USB disk that says fixed")
        << drive("F:\\", fixed, usb, 2u) << systemOnDisk0 << true;
    QTest::newRow("an internal disk") << drive("D:\\", fixed, sata, 1u) << systemOnDisk0 << false;
    QTest::newRow("a fixed disk, bus not read")
        << drive("D:\\", fixed, -1, 1u) << systemOnDisk0 << false;
    QTest::newRow("a USB optical drive")
        << drive("G:\\", cdrom, usb, std::nullopt) << systemOnDisk0 << false;
    QTest::newRow("the system's drive, booted from USB")
        << drive("c:\\", fixed, usb, 0u) << systemOnDisk0 << false;
    // Disk number 0 excludes this drive even though it reports itself as removable on USB.
    QTest::newRow("another partition of the system's disk")
        << drive("E:\\", removable, usb, 0u) << systemOnDisk0 << false;
    // With the system's disk number unknown, disk 0 no longer excludes anything.
    QTest::newRow("system disk unknown, another drive")
        << drive("E:\\", removable, usb, 0u) << SystemDisk{QStringLiteral("C:\\"), std::nullopt}
        << true;
    DriveFacts empty = drive("E:\\", removable, usb, 1u);
    empty.mounted = false;
    QTest::newRow("a card reader without a card") << empty << systemOnDisk0 << false;
    DriveFacts locked = drive("E:\\", removable, usb, 1u);
    locked.readOnly = true;
    QTest::newRow("a write-protected stick") << locked << systemOnDisk0 << false;
}

void TestWindowsDesktop::driveOffered()
{
    QFETCH(DriveFacts, facts);
    QFETCH(SystemDisk, system);
    QFETCH(bool, offered);
    QCOMPARE(isOfferedDrive(facts, system), offered);
}

void TestWindowsDesktop::offeredDrivesInLetterOrder()
{
    DriveFacts unlabelled = drive("E:\\", removable, usb, 2u);
    unlabelled.label.clear();
    // The drives are passed out of letter order. The two SATA drives are dropped, and the result
    // must come back sorted by letter: E before H.
    const QList<OfferedStick> sticks =
        offeredDrives({drive("C:\\", fixed, sata, 0u), drive("H:\\", fixed, usb, 3u), unlabelled,
                       drive("D:\\", fixed, sata, 1u)},
                      systemOnDisk0);
    QCOMPARE(sticks.size(), 2);
    // The mount point takes a forward slash, and the device is the bare letter with its colon.
    QCOMPARE(sticks[0].mountPoint, QStringLiteral("E:/"));
    QCOMPARE(sticks[0].device, QStringLiteral("E:"));
    QCOMPARE(sticks[1].mountPoint, QStringLiteral("H:/"));
    QCOMPARE(sticks[1].label, QStringLiteral("KABRINO"));
    // A stick without a label is shown by its drive's name.
    QVERIFY2(offeredStickText(sticks[0], std::nullopt).startsWith(QStringLiteral("E: (")),
             qPrintable(offeredStickText(sticks[0], std::nullopt)));
}

void TestWindowsDesktop::ejectOutcome_data()
{
    QTest::addColumn<quint32>("result");
    QTest::addColumn<int>("veto");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("done");
    QTest::addColumn<RemovalRefusal>("refusal");
    QTest::addColumn<QString>("detailHolds");
    // Result 0 means the ejection succeeded. detailHolds is a substring the detail must contain:
    // the veto name when one is given, otherwise "Windows" or the raw number. The unknown veto
    // shows 42, and a non-veto error shows the result in hex, "0x13".
    const quint32 vetoed = 0x17; // CR_REMOVE_VETOED
    QTest::newRow("ejected") << 0u << 0 << QString() << true << RemovalRefusal::Failed << QString();
    QTest::newRow("a program has a file open")
        << vetoed << int(EjectVeto::WindowsApp) << "C:\\Windows\\notepad.exe" << false
        << RemovalRefusal::Busy << "notepad.exe";
    QTest::newRow("an open handle on the volume")
        << vetoed << int(EjectVeto::OutstandingOpen) << QString() << false << RemovalRefusal::Busy
        << "Windows";
    QTest::newRow("the volume refuses")
        << vetoed << int(EjectVeto::Device) << "STORAGE\\Volume\\{1}" << false
        << RemovalRefusal::Busy << "STORAGE\\Volume\\{1}";
    QTest::newRow("a service holds it") << vetoed << int(EjectVeto::WindowsService) << "Indexer"
                                        << false << RemovalRefusal::Busy << "Indexer";
    QTest::newRow("not allowed") << vetoed << int(EjectVeto::InsufficientRights) << QString()
                                 << false << RemovalRefusal::NotAuthorised << "Windows";
    QTest::newRow("already gone") << vetoed << int(EjectVeto::AlreadyRemoved) << QString() << false
                                  << RemovalRefusal::Swapped << "Windows";
    QTest::newRow("cannot be removed") << vetoed << int(EjectVeto::NonDisableable) << "X" << false
                                       << RemovalRefusal::Failed << "X";
    QTest::newRow("a veto type not known yet")
        << vetoed << 42 << QString() << false << RemovalRefusal::Failed << "42";
    QTest::newRow("an error without a veto")
        << 0x13u << 0 << QString() << false << RemovalRefusal::Failed << "0x13";
}

void TestWindowsDesktop::ejectOutcome()
{
    QFETCH(quint32, result);
    QFETCH(int, veto);
    QFETCH(QString, name);
    QFETCH(bool, done);
    QFETCH(RemovalRefusal, refusal);
    QFETCH(QString, detailHolds);
    // The global qualifier is needed because this slot's own name hides the free function.
    const RemovalOutcome outcome = ::ejectOutcome(result, veto, name);
    QCOMPARE(outcome.done, done);
    // On success only the empty detail is checked. The refusal column is ignored.
    if (done) {
        QVERIFY(outcome.detail.isEmpty());
        return;
    }
    QCOMPARE(outcome.refusal, refusal);
    QVERIFY2(outcome.detail.contains(detailHolds), qPrintable(outcome.detail));
    // The box shows the same headline as elsewhere, then Windows' reason on a line of its own.
    const QString text = removalOutcomeText(outcome);
    // section with start 1 returns everything after the first newline. The detail must come back
    // unchanged.
    QCOMPARE(text.section(u'\n', 1), outcome.detail);
    QCOMPARE(text.section(u'\n', 0, 0), removalOutcomeText({false, refusal, QString(), QString()}));
}

QTEST_GUILESS_MAIN(TestWindowsDesktop)
#include "tst_windowsdesktop.moc"
