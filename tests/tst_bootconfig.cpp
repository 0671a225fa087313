#include "bootconfig.h"

#include <QtTest>

class TestBootConfig : public QObject
{
    Q_OBJECT

private slots:
    void rewriteBootText_switchesLines_data();
    void rewriteBootText_switchesLines();
};

void TestBootConfig::rewriteBootText_switchesLines_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("markersFound");

    QTest::addRow("worked example") << QStringLiteral("timeout 5\n"
                                                      "#kernel (usb0,0)/vmlinuz-ext3\n"
                                                      "kernel (usb0,0)/boot/vmlinux\n"
                                                      "#kernel (fat)/vmlinuz\n"
                                                      "#args console=tty mach=box-a1 quiet\n"
                                                      "args console=tty mach=box-b2 quiet\n")
                                    << QStringLiteral("timeout 5\n"
                                                      "#kernel (usb0,0)/vmlinuz-ext3\n"
                                                      "#kernel (usb0,0)/boot/vmlinux\n"
                                                      "kernel (fat)/vmlinuz\n"
                                                      "args console=tty mach=box-a1 quiet\n"
                                                      "#args console=tty mach=box-b2 quiet")
                                    << true;

    // Without a blank after it the machine text is no match, so the line is an args line.
    QTest::addRow("machine text at the end of the line")
        << QStringLiteral("args console=tty mach=box-a1\n#kernel (fat)/vmlinuz")
        << QStringLiteral("#args console=tty mach=box-a1\nkernel (fat)/vmlinuz") << false;

    // Machine and "vmlinuz" in any case; the file system word, "kernel" and "args" only as given.
    QTest::addRow("letter case") << QStringLiteral("#args MACH=BOX-A1 quiet\n"
                                                   "#kernel (fat)/VMLINUZ\n"
                                                   "#kernel (FAT)/vmlinuz\n"
                                                   "Kernel (hd0)/vmlinux\n"
                                                   "ARGS quiet")
                                 << QStringLiteral("args MACH=BOX-A1 quiet\n"
                                                   "kernel (fat)/VMLINUZ\n"
                                                   "#kernel (FAT)/vmlinuz\n"
                                                   "Kernel (hd0)/vmlinux\n"
                                                   "ARGS quiet")
                                 << true;

    // The machine rule comes first, so a machine line that also boots "vmlinuz" is no boot
    // line; later machine lines stay as they are, every boot line loses all its "#".
    QTest::addRow("repeated machine and boot lines")
        << QStringLiteral("#kernel (fat)/vmlinuz m=box-a1 # first\n"
                          "#args m=box-a1 second\n"
                          "args m=box-a1 third\n"
                          "##kernel (fat)/vmlinuz # old\n"
                          "#kernel (fat)/vmlinuz-alt\n"
                          "args quiet")
        << QStringLiteral("kernel (fat)/vmlinuz m=box-a1  first\n"
                          "#args m=box-a1 second\n"
                          "args m=box-a1 third\n"
                          "kernel (fat)/vmlinuz  old\n"
                          "kernel (fat)/vmlinuz-alt\n"
                          "#args quiet")
        << true;

    QTest::addRow("crlf line ends")
        << QStringLiteral(
               "timeout 5\r\n#kernel (fat)/vmlinuz\r\nkernel (hd)/x\r\n#args m=box-a1 q\r\n")
        << QStringLiteral("timeout 5\nkernel (fat)/vmlinuz\n#kernel (hd)/x\nargs m=box-a1 q")
        << true;

    // Empty lines are dropped only while nothing has been written yet.
    QTest::addRow("empty lines")
        << QStringLiteral(
               "\n\r\n\ntimeout 5\n\n#kernel (fat)/vmlinuz\nkernel x\nargs m=box-a1 q\n\n")
        << QStringLiteral("timeout 5\n\nkernel (fat)/vmlinuz\n#kernel x\nargs m=box-a1 q\n")
        << true;

    QTest::addRow("no boot line") << QStringLiteral("#args m=box-a1 q\nkernel (fat)/vmlinux")
                                  << QStringLiteral("args m=box-a1 q\n#kernel (fat)/vmlinux")
                                  << false;
    QTest::addRow("nothing to disable")
        << QStringLiteral("#args m=box-a1 q\n#boot (fat)/vmlinuz")
        << QStringLiteral("args m=box-a1 q\nboot (fat)/vmlinuz") << false;
    QTest::addRow("empty file") << QString() << QString() << false;
}

void TestBootConfig::rewriteBootText_switchesLines()
{
    QFETCH(QString, original);
    QFETCH(QString, expected);
    QFETCH(bool, markersFound);

    const BootConfigRewrite result =
        rewriteBootText(original, QStringLiteral("box-a1"), QStringLiteral("fat"));
    QCOMPARE(result.text, expected);
    QCOMPARE(result.markersFound, markersFound);
}

QTEST_GUILESS_MAIN(TestBootConfig)
#include "tst_bootconfig.moc"
