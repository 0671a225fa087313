/*
 * Checks whether the stick's file system can hold an entry before any byte of it is downloaded. It
 * covers room counted in whole clusters, the FAT32 size limit, names that Windows refuses, and the
 * Windows drive type and path length. Each data function builds rows of inputs with the exact text
 * the user should read, and each test turns a StickFileSystem into a problem and compares
 * runFailureText of it, where an empty text means accepted. The errno and Win32 rows check how a
 * failed write becomes a cause and a message.
 */
#include "entrycheck.h"
#include "runfailure.h"
#include "sticklimits.h"
#include "win32errors.h"

#include <QtTest>

#include <cerrno>

// These types serve as QTest data columns and in QFETCH, which need them registered with the
// meta-type system.
Q_DECLARE_METATYPE(QList<PlannedFile>)
Q_DECLARE_METATYPE(StickFileSystem::Kind)
Q_DECLARE_METATYPE(stickio::ErrorKind)

// What the stick's file system can hold, checked before the first byte of an entry is
// downloaded, and what a refusal of the stick tells the user.
class TestStickLimits : public QObject
{
    Q_OBJECT
private slots:
    void room_data();
    void room();
    void roomOfOneAnnouncedFile();
    void fat32FileSizeLimit_data();
    void fat32FileSizeLimit();
    void windowsNames_data();
    void windowsNames();
    void entryCheckRefusesWhatTheStickCannotHold_data();
    void entryCheckRefusesWhatTheStickCannotHold();
    void refusalCause_data();
    void refusalCause();
    void win32ErrorKinds_data();
    void win32ErrorKinds();
    void windowsFolders_data();
    void windowsFolders();
    void longestNameInFolder();
};

namespace {
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// Builds a stick description for one row. A freeBytes of -1 stands for unknown free space, and the
// cluster defaults to 4 KiB, the unit each size is rounded up to in the room rows.
StickFileSystem stick(StickFileSystem::Kind kind, qint64 freeBytes, qint64 cluster = 4 * KiB)
{
    StickFileSystem fs;
    fs.kind = kind;
    fs.freeBytes = freeBytes;
    fs.clusterBytes = cluster;
    return fs;
}
// What the user reads for a problem the checks found; empty for none.
QString textOf(const StickLimitProblem &problem)
{
    return runFailureText(RunFailure::stickLimit(problem));
}
} // namespace

void TestStickLimits::room_data()
{
    QTest::addColumn<QList<PlannedFile>>("files");
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<QString>("error");
    // The expected refusal: name is the first file that no longer fits, needed is the running
    // total up to and including it, and free is the stick's free bytes.
    const auto noRoom = [](const QString &name, const QString &needed, const QString &free) {
        return "U盘空间不足，无法保存 " + name + "：写到这个文件共需要 " + needed + "，U盘上只有 " +
               free + "可用";
    };
    // 8 KiB + 4 KiB equals the 12 KiB free, so a total equal to the free space passes.
    QTest::newRow("fits exactly") << QList<PlannedFile>{{"a", 8 * KiB, 0}, {"b", 4 * KiB, 0}}
                                  << 12 * KiB << QString();
    // 1 byte takes a whole cluster: three of them do not fit in two clusters.
    QTest::newRow("sizes rounded up to clusters")
        << QList<PlannedFile>{{"a", 1, 0}, {"b", 1, 0}, {"c", 1, 0}} << 8 * KiB
        << noRoom("c", "12288 字节（0.0 MiB）", "8192 字节（0.0 MiB）");
    // Each 8 MiB file replaces an 8 MiB old copy, so its net cost is nothing and both fit in 8
    // MiB, as long as each new copy fits while the old one still stands.
    QTest::newRow("replaced files give their room back")
        << QList<PlannedFile>{{"a", 8 * MiB, 8 * MiB}, {"b", 8 * MiB, 8 * MiB}} << 8 * MiB
        << QString();
    // While a file is written its old copy is still there.
    QTest::newRow("old copy stays while the new one is written")
        << QList<PlannedFile>{{"big.img", 100 * MiB, 100 * MiB}} << 50 * MiB
        << noRoom("big.img", "104857600 字节（100.0 MiB）", "52428800 字节（50.0 MiB）");
    // index.xml replaces a copy of its own size, so the overflowing total is system.img's 112 MiB
    // alone against 100 MiB.
    QTest::newRow("larger than the stick's free space")
        << QList<PlannedFile>{{"index.xml", 4 * KiB, 4 * KiB}, {"system.img", 112 * MiB, 0}}
        << 100 * MiB
        << noRoom("system.img", "117440512 字节（112.0 MiB）", "104857600 字节（100.0 MiB）");
    // A size of -1 is left out of the total, so only b's 4 KiB is counted against 4 KiB free.
    QTest::newRow("unknown sizes wait for the server")
        << QList<PlannedFile>{{"a", -1, 0}, {"b", 4 * KiB, 0}} << 4 * KiB << QString();
    // With free space -1 even a 1 TiB file passes, since there is nothing to compare it with.
    QTest::newRow("free space not known")
        << QList<PlannedFile>{{"a", 1LL << 40, 0}} << qint64(-1) << QString();
}

void TestStickLimits::room()
{
    QFETCH(QList<PlannedFile>, files);
    QFETCH(qint64, freeBytes);
    QFETCH(QString, error);
    QCOMPARE(textOf(entryRoomProblem(files, stick(StickFileSystem::Kind::Fat, freeBytes))), error);
}

void TestStickLimits::roomOfOneAnnouncedFile()
{
    // Here 8 KiB fits the 8 KiB free exactly, while one byte more rounds up to three 4 KiB
    // clusters, 12288 bytes, and is refused.
    const StickFileSystem fs = stick(StickFileSystem::Kind::Other, 8 * KiB);
    QCOMPARE(textOf(fileRoomProblem("a", 8 * KiB, fs)), QString());
    QCOMPARE(textOf(fileRoomProblem("a", 8 * KiB + 1, fs)),
             QString("U盘空间不足，无法保存 a：写到这个文件共需要 12288 字节（0.0 MiB），U盘上只有 "
                     "8192 字节（0.0 MiB）可用"));
}

void TestStickLimits::fat32FileSizeLimit_data()
{
    QTest::addColumn<StickFileSystem::Kind>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    // 2^32 − 1 bytes is the largest accepted size; one byte more is refused, and only for
    // Kind::Fat.
    const qint64 limit = 4294967295LL;
    QTest::newRow("FAT32, 4 GiB - 1") << StickFileSystem::Kind::Fat << limit << false;
    QTest::newRow("FAT32, 4 GiB") << StickFileSystem::Kind::Fat << limit + 1 << true;
    QTest::newRow("FAT32, unknown size") << StickFileSystem::Kind::Fat << qint64(-1) << false;
    QTest::newRow("exFAT, 4 GiB + 4 KiB") << StickFileSystem::Kind::ExFat << limit + 4097 << false;
    QTest::newRow("FUSE, 4 GiB + 4 KiB") << StickFileSystem::Kind::Fuse << limit + 4097 << false;
    QTest::newRow("ext4, 4 GiB + 4 KiB") << StickFileSystem::Kind::Other << limit + 4097 << false;
}

void TestStickLimits::fat32FileSizeLimit()
{
    QFETCH(StickFileSystem::Kind, kind);
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    // The text is non-empty only when the size rule refuses, and that message quotes both the size
    // and the limit.
    const QString text = textOf(fileSizeProblem("system.img", size, stick(kind, -1)));
    QCOMPARE(!text.isEmpty(), refused);
    if (refused)
        QCOMPARE(text, QString("文件 system.img 有 4294967296 字节，FAT32 格式的U盘每个文件最多只能"
                               "保存 4294967295 字节；请把U盘格式化为 exFAT 或 NTFS（它们可以保存"
                               "更大的文件）后再试"));
}

void TestStickLimits::windowsNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason"); // the text before the name; empty: accepted
    const QString character = "文件名含有字符 %1，U盘（FAT32、exFAT、NTFS）上无法保存：";
    // Each refused character sits inside an otherwise valid name, and the message names that
    // character through arg().
    for (const char *c : {"\"", "*", ":", "<", ">", "?", "\\", "|"})
        QTest::addRow("character %s", c) << "a" + QString(c) + "b.img" << character.arg(c);
    QTest::newRow("control character")
        << "a\tb.img"
        << "文件名含有控制字符，U盘（FAT32、exFAT、NTFS）上无法保存：";
    const QString trailing = "文件名以点或空格结尾，U盘（FAT32、exFAT、NTFS）上无法保存：";
    QTest::newRow("trailing dot") << "trail." << trailing;
    QTest::newRow("trailing space") << "trail " << trailing;
    const QString device = "文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上无法保存：";
    // Device names match in any case and with an extension (Aux.txt, nul.img); COM and LPT match
    // only with a digit from 1 to 9.
    for (const char *name :
         {"CON", "prn", "Aux.txt", "nul.img", "COM1", "com9.bin", "LPT1", "lpt9"})
        QTest::addRow("device %s", name) << QString(name) << device;
    // Near misses that must pass: COM10 and LPT0 fall outside 1 to 9, console and CONFIG.SYS only
    // begin like device names, and a leading dot, spaces, plus and ampersand are allowed.
    for (const char *name : {"system.img", "COM10", "LPT0", "console", "CONFIG.SYS", ".hidden",
                             "a b+c&d.img", "说明.txt", "x.tar.gz"})
        QTest::addRow("accepted %s", name) << QString(name) << QString();
}

void TestStickLimits::windowsNames()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // The first argument is the name that is checked, the second the path that is shown; a refusal
    // is the reason followed directly by that path.
    QCOMPARE(textOf(windowsNameProblem(name, "sub/" + name)),
             reason.isEmpty() ? QString() : reason + "sub/" + name);
}

void TestStickLimits::entryCheckRefusesWhatTheStickCannotHold_data()
{
    QTest::addColumn<StickFileSystem::Kind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    // These rows show that the name rules apply on Fat and Fuse sticks but not on Other, and the
    // size rule on Fat but not Ntfs. 4LL << 30 is one byte over the FAT32 limit.
    QTest::newRow("FAT: a colon") << StickFileSystem::Kind::Fat << "a:b.img" << qint64(1) << true;
    QTest::newRow("FUSE: a question mark")
        << StickFileSystem::Kind::Fuse << "firmware.bin?v=2" << qint64(1) << true;
    QTest::newRow("ext4: a question mark")
        << StickFileSystem::Kind::Other << "firmware.bin?v=2" << qint64(1) << false;
    QTest::newRow("FAT: over 4 GiB")
        << StickFileSystem::Kind::Fat << "big.img" << (4LL << 30) << true;
    QTest::newRow("NTFS: over 4 GiB")
        << StickFileSystem::Kind::Ntfs << "big.img" << (4LL << 30) << false;
}

void TestStickLimits::entryCheckRefusesWhatTheStickCannotHold()
{
    QFETCH(StickFileSystem::Kind, kind);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    // index.xml is added through the two-argument insert beside the file under test, which sits in
    // a sub folder so the refusal has to name its full path.
    FileMap files;
    files.insert("index.xml", "http://h/index.xml");
    CatalogueFile file;
    file.name = "dir/" + name;
    file.url = "http://h/x";
    file.size = size;
    files.insert(file);
    const QString text = runFailureText(entryProblem(files, stick(kind, -1)));
    QCOMPARE(!text.isEmpty(), refused);
    if (refused)
        QVERIFY2(text.contains("dir/" + name), qPrintable(text));
}

void TestStickLimits::refusalCause_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    const QString path = "/media/u/STICK/system.img";
    // Several errno values share one cause and one text, and EINVAL stands for any value outside
    // these groups, which gets the general text.
    QTest::newRow("ENOSPC") << ENOSPC << "U盘空间不足，无法写入文件：" + path;
    QTest::newRow("EDQUOT") << EDQUOT << "U盘空间不足，无法写入文件：" + path;
    QTest::newRow("EFBIG") << EFBIG
                           << "文件超过U盘文件系统允许的大小（FAT32 每个文件最多 4 GiB，exFAT 或 "
                              "NTFS 可以保存更大的文件），无法写入文件：" +
                                  path;
    for (int error : {EROFS, EACCES})
        QTest::addRow("read-only %d", error)
            << error << "U盘是只读的（写保护或只读挂载），无法写入文件：" + path;
    for (int error : {EIO, ENODEV, ENXIO, ENOENT})
        QTest::addRow("pulled out %d", error) << error << "U盘已拔出或损坏，无法写入文件：" + path;
    QTest::newRow("anything else")
        << EINVAL << "无法把文件完整写入U盘（U盘已满、只读或已拔出？）：" + path;
}

void TestStickLimits::refusalCause()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(runFailureText(
                 RunFailure::of(RunFailure::What::StickWrite, "/media/u/STICK/system.img", error)),
             text);
}

void TestStickLimits::win32ErrorKinds_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<stickio::ErrorKind>("kind");
    using Kind = stickio::ErrorKind;
    // Each Win32 code maps to one ErrorKind and several codes share a kind;
    // ERROR_SHARING_VIOLATION belongs to none of them and falls to Other.
    QTest::newRow("ERROR_DISK_FULL") << 112u << Kind::NoSpace;
    QTest::newRow("ERROR_HANDLE_DISK_FULL") << 39u << Kind::NoSpace;
    QTest::newRow("ERROR_WRITE_PROTECT") << 19u << Kind::ReadOnly;
    QTest::newRow("ERROR_ACCESS_DENIED") << 5u << Kind::ReadOnly;
    QTest::newRow("ERROR_FILE_TOO_LARGE") << 223u << Kind::TooLarge;
    QTest::newRow("ERROR_DEVICE_NOT_CONNECTED") << 1167u << Kind::Gone;
    QTest::newRow("ERROR_NOT_READY") << 21u << Kind::Gone;
    QTest::newRow("ERROR_PATH_NOT_FOUND") << 3u << Kind::Gone;
    QTest::newRow("ERROR_ALREADY_EXISTS") << 183u << Kind::Exists;
    QTest::newRow("ERROR_FILE_EXISTS") << 80u << Kind::Exists;
    QTest::newRow("ERROR_INVALID_PARAMETER") << 87u << Kind::Invalid;
    QTest::newRow("ERROR_DIRECTORY") << 267u << Kind::NotFolder;
    QTest::newRow("ERROR_SHARING_VIOLATION") << 32u << Kind::Other;
    QTest::newRow("ERROR_NOT_ENOUGH_MEMORY") << 8u << Kind::NoMemory;
}

void TestStickLimits::win32ErrorKinds()
{
    QFETCH(quint32, code);
    QFETCH(stickio::ErrorKind, kind);
    QCOMPARE(win32ErrorKind(code), kind);
    // kabrino's own causes come back as what they were made for.
    if (kind != stickio::ErrorKind::Other)
        QCOMPARE(win32ErrorKind(win32OwnError(kind)), kind);
}

void TestStickLimits::windowsFolders_data()
{
    QTest::addColumn<QString>("fileSystem"); // as GetVolumeInformationByHandleW names it
    QTest::addColumn<unsigned int>("driveType");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // empty: accepted
    const QString network = "所选的文件夹在网络共享上，不是U盘：请选择U盘上的文件夹";
    const QString optical = "所选的文件夹在光盘上，不是U盘：请选择U盘上的文件夹";
    const QString device =
        "文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上无法保存：dir/COM3.txt";
    const QString tooLong = "文件在U盘上的路径超过 Windows 允许的 259 个字符，请选择层次较浅的"
                            "文件夹：dir/";
    // The folder is 203 characters long. After the separator and the terminating nul, 260 − 203 −
    // 2 = 55 characters remain, so a 55-character name passes and a 56-character one is refused
    // with its path.
    const QString deep = "E:\\" + QString(200, 'd');
    QTest::newRow("stick") << "FAT32" << 2u << "E:\\"
                           << "system.img" << QString();
    QTest::newRow("network share") << "NTFS" << 4u << "Z:\\"
                                   << "system.img" << network;
    QTest::newRow("CD") << "CDFS" << 5u << "D:\\"
                        << "system.img" << optical;
    // The reserved-name rule holds even on a ReFS volume, so it does not depend on the file system
    // kind.
    QTest::newRow("reserved name, any file system") << "ReFS" << 3u << "F:\\"
                                                    << "COM3.txt" << device;
    QTest::newRow("path at the limit")
        << "exFAT" << 2u << deep << QString(260 - 203 - 2, 'n') << QString();
    QTest::newRow("path past the limit")
        << "exFAT" << 2u << deep << QString(260 - 203 - 1, 'n') << tooLong + QString(56, 'n');
}

void TestStickLimits::windowsFolders()
{
    QFETCH(QString, fileSystem);
    QFETCH(unsigned int, driveType);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, text);
    // What the Windows side makes of the system's answers.
    StickFileSystem fs;
    // The stick description is built as the Windows side would build it: file system name to kind,
    // drive type number to drive, and folder to the remaining name budget.
    fs.onWindows = true;
    fs.kind = fileSystemKindNamed(fileSystem);
    fs.drive = driveOfType(driveType);
    fs.maxNameChars = maxNameCharsIn(folder, windowsMaxPath);
    FileMap files;
    CatalogueFile file;
    file.name = "dir/" + name;
    file.url = "http://h/x";
    file.size = 1;
    files.insert(file);
    QCOMPARE(runFailureText(entryProblem(files, fs)), text);
}

void TestStickLimits::longestNameInFolder()
{
    // FAT and FAT32 both map to Fat, and a name not listed, such as UDF, maps to Other.
    QCOMPARE(fileSystemKindNamed("FAT32"), StickFileSystem::Kind::Fat);
    QCOMPARE(fileSystemKindNamed("FAT"), StickFileSystem::Kind::Fat);
    QCOMPARE(fileSystemKindNamed("exFAT"), StickFileSystem::Kind::ExFat);
    QCOMPARE(fileSystemKindNamed("NTFS"), StickFileSystem::Kind::Ntfs);
    QCOMPARE(fileSystemKindNamed("UDF"), StickFileSystem::Kind::Other);
    // "E:\\" + name + the nul: 260 in all.
    QCOMPARE(maxNameCharsIn("E:\\", windowsMaxPath), qint64(256));
    // A folder without a trailing separator pays one more character for it: 260 − 7 − 1 − 1 = 251.
    // E:/boot/ with its own slash gives the same, so both slash directions count.
    QCOMPARE(maxNameCharsIn("E:\\boot", windowsMaxPath), qint64(251));
    QCOMPARE(maxNameCharsIn("E:/boot/", windowsMaxPath), qint64(251));
    // A folder longer than the limit leaves a budget of 0, not a negative one.
    QCOMPARE(maxNameCharsIn(QString(300, 'x'), windowsMaxPath), qint64(0));
    // Linux has no such limit, and a stick there is where it is mounted.
    QCOMPARE(StickFileSystem().maxNameChars, qint64(-1));
    QVERIFY(!driveProblem(StickFileSystem()).refused());
}

QTEST_GUILESS_MAIN(TestStickLimits)
#include "tst_sticklimits.moc"
