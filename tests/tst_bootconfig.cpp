/*
 * Checks `rewriteBootText` against tables of boot text, always for machine "box-a1" and
 * file-system word "fat", expecting the exact bytes out and the `markersFound` flag. It also
 * checks `isBootConfigName` and `bootConfigAmong` against names as a catalogue gives them.
 */
#include "bootconfig.h"

#include <QtTest>

class TestBootConfig : public QObject
{
    Q_OBJECT

private slots:
    void rewriteBootText_switchesLines_data();
    void rewriteBootText_switchesLines();
    void isBootConfigName_byTheNameOnTheStick_data();
    void isBootConfigName_byTheNameOnTheStick();
};

void TestBootConfig::rewriteBootText_switchesLines_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("markersFound");

    // Lines holding "mach=box-a1 " lose their "#", and the other args line gains one. "kernel
    // (fat)/vmlinuz" is switched on and the other kernel lines are commented. Lines that are
    // neither, like "timeout 5", stay. The output drops the final line end.
    QTest::addRow("worked example") << QByteArray("timeout 5\n"
                                                  "#kernel (usb0,0)/vmlinuz-ext3\n"
                                                  "kernel (usb0,0)/boot/vmlinux\n"
                                                  "#kernel (fat)/vmlinuz\n"
                                                  "#args console=tty mach=box-a1 quiet\n"
                                                  "args console=tty mach=box-b2 quiet\n")
                                    << QByteArray("timeout 5\n"
                                                  "#kernel (usb0,0)/vmlinuz-ext3\n"
                                                  "#kernel (usb0,0)/boot/vmlinux\n"
                                                  "kernel (fat)/vmlinuz\n"
                                                  "args console=tty mach=box-a1 quiet\n"
                                                  "#args console=tty mach=box-b2 quiet")
                                    << true;

    // Without a blank after it the machine text is no match, so the line is an args line.
    QTest::addRow("machine text at the end of the line")
        << QByteArray("args console=tty mach=box-a1\n#kernel (fat)/vmlinuz")
        << QByteArray("#args console=tty mach=box-a1\nkernel (fat)/vmlinuz") << false;

    // Machine and "vmlinuz" in any case; the file system word, "kernel" and "args" only as given.
    QTest::addRow("letter case") << QByteArray("#args MACH=BOX-A1 quiet\n"
                                               "#kernel (fat)/VMLINUZ\n"
                                               "#kernel (FAT)/vmlinuz\n"
                                               "Kernel (hd0)/vmlinux\n"
                                               "ARGS quiet")
                                 << QByteArray("args MACH=BOX-A1 quiet\n"
                                               "kernel (fat)/VMLINUZ\n"
                                               "#kernel (FAT)/vmlinuz\n"
                                               "Kernel (hd0)/vmlinux\n"
                                               "ARGS quiet")
                                 << true;

    // The machine rule comes first, so a machine line that also boots "vmlinuz" is no boot
    // line; later machine lines stay as they are, every boot line loses all its "#".
    QTest::addRow("repeated machine and boot lines")
        << QByteArray("#kernel (fat)/vmlinuz m=box-a1 # first\n"
                      "#args m=box-a1 second\n"
                      "args m=box-a1 third\n"
                      "##kernel (fat)/vmlinuz # old\n"
                      "#kernel (fat)/vmlinuz-alt\n"
                      "args quiet")
        << QByteArray("kernel (fat)/vmlinuz m=box-a1  first\n"
                      "#args m=box-a1 second\n"
                      "args m=box-a1 third\n"
                      "kernel (fat)/vmlinuz  old\n"
                      "kernel (fat)/vmlinuz-alt\n"
                      "#args quiet")
        << true;

    // Each "\r\n" comes out as "\n", and the final line end is dropped as with plain line ends.
    QTest::addRow("crlf line ends")
        << QByteArray("timeout 5\r\n#kernel (fat)/vmlinuz\r\nkernel (hd)/x\r\n#args m=box-a1 q\r\n")
        << QByteArray("timeout 5\nkernel (fat)/vmlinuz\n#kernel (hd)/x\nargs m=box-a1 q") << true;

    // Empty lines are dropped only while nothing has been written yet.
    QTest::addRow("empty lines")
        << QByteArray("\n\r\n\ntimeout 5\n\n#kernel (fat)/vmlinuz\nkernel x\nargs m=box-a1 q\n\n")
        << QByteArray("timeout 5\n\nkernel (fat)/vmlinuz\n#kernel x\nargs m=box-a1 q\n") << true;

    // In both rows the machine's args line is switched on, yet `markersFound` stays false. The
    // second row also shows the "#" taken from a "(fat)/vmlinuz" line that lacks the word kernel.
    QTest::addRow("no boot line") << QByteArray("#args m=box-a1 q\nkernel (fat)/vmlinux")
                                  << QByteArray("args m=box-a1 q\n#kernel (fat)/vmlinux") << false;
    QTest::addRow("nothing to disable")
        << QByteArray("#args m=box-a1 q\n#boot (fat)/vmlinuz")
        << QByteArray("args m=box-a1 q\nboot (fat)/vmlinuz") << false;
    // Empty input gives empty text and no markers.
    QTest::addRow("empty file") << QByteArray() << QByteArray() << false;

    // Bytes that are not UTF-8 (a GBK comment) and a byte-order mark are no text to decode: the
    // lines the rewrite does not touch stay byte for byte.
    QTest::addRow("foreign bytes and a byte-order mark")
        << QByteArray("\xef\xbb\xbftitle \xc4\xac\xc8\xcf \xff\n"
                      "#kernel (fat)/vmlinuz\nkernel x\n#args m=box-a1 \xb0\xb2\n")
        << QByteArray("\xef\xbb\xbftitle \xc4\xac\xc8\xcf \xff\n"
                      "kernel (fat)/vmlinuz\n#kernel x\nargs m=box-a1 \xb0\xb2")
        << true;
}

void TestBootConfig::rewriteBootText_switchesLines()
{
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, expected);
    QFETCH(bool, markersFound);

    // The same machine and file-system word serve every row, so a row's expectation depends only
    // on its text.
    const BootConfigRewrite result =
        rewriteBootText(original, QByteArray("box-a1"), QByteArray("fat"));
    QCOMPARE(result.text, expected);
    QCOMPARE(result.markersFound, markersFound);
}

void TestBootConfig::isBootConfigName_byTheNameOnTheStick_data()
{
    // The rows show the last path part compared with "boot.cfg" regardless of case, with "/" and
    // "\" both as separators. A trailing slash, a longer or prefixed name, or a trailing blank
    // does not match.
    QTest::addColumn<QString>("name"); // as the catalogue gives it
    QTest::addColumn<bool>("isBootConfig");
    QTest::newRow("as it is") << "boot.cfg" << true;
    QTest::newRow("in a folder") << "cfg/boot.cfg" << true;
    QTest::newRow("in a Windows folder") << "cfg\\boot.cfg" << true;
    QTest::newRow("upper case") << "BOOT.CFG" << true;
    QTest::newRow("mixed case in folders") << "a\\b/Boot.Cfg" << true;
    QTest::newRow("folder named boot.cfg") << "boot.cfg/kernel" << false;
    QTest::newRow("trailing slash") << "boot.cfg/" << false;
    QTest::newRow("longer name") << "boot.cfg.bak" << false;
    QTest::newRow("prefixed name") << "xboot.cfg" << false;
    QTest::newRow("blank after it") << "boot.cfg " << false;
}

void TestBootConfig::isBootConfigName_byTheNameOnTheStick()
{
    QFETCH(QString, name);
    QFETCH(bool, isBootConfig);
    QCOMPARE(isBootConfigName(name), isBootConfig);
    // With "a.img" placed first, the search must pass over a non-matching name; a match comes back
    // exactly as given, and no match gives an empty string.
    QCOMPARE(bootConfigAmong({"a.img", name}), isBootConfig ? name : QString());
}

QTEST_GUILESS_MAIN(TestBootConfig)
#include "tst_bootconfig.moc"
