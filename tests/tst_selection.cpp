#include "cmaindialog.h"
#include "dwthread.h"

#include <QtTest>

// The four cascaded boxes of the selection page, driven through the real widgets.
class TestSelection : public QObject
{
    Q_OBJECT
private slots:
    void cascade();
    void duplicatesAndCase();
    void emptyIdIsAValue();
    void emptyCatalogue();
    void manyMachinesListedOnceInOrder();
};

namespace {
IndexEntry entry(const QString &machine, const QString &os, const QString &version,
                 const QString &custom, const QString &fileUrl = QString())
{
    IndexEntry e;
    e.machineId = machine;
    e.osId = os;
    e.versionId = version;
    e.customizationId = custom;
    e.description = machine + "/" + os + "/" + version + "/" + custom;
    e.files.insert("f.img", fileUrl.isEmpty() ? e.description : fileUrl);
    return e;
}

void load(CMainDialog &d, const QList<IndexEntry> &records)
{
    int n = 0;
    for (const IndexEntry &e : records)
        d.dwThread->entries.insert(n++, e);
    d.pbNext->setEnabled(false); // as the start of the worker leaves it
    d.slotAnalyzeFinished();
}

QStringList items(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

QString state(const CMainDialog &d)
{
    return QStringList{items(d.cbPlatform).join(','), items(d.cbSystem).join(','),
                       items(d.cbVersion).join(','),  items(d.cbCustomization).join(','),
                       d.teSysInfo->toPlainText(),    d.dwThread->selectedFiles.value("f.img")}
        .join(" | ");
}
} // namespace

void TestSelection::cascade()
{
    CMainDialog d;
    load(d, {entry("m1", "osB", "v2", "c1"), entry("m1", "osA", "v1", "c1"),
             entry("m1", "osB", "v1", "c2"), entry("m1", "osB", "v2", "c3"),
             entry("m2", "osA", "v9", "c9"), entry("m1", "osA", "v1", "c4")});

    // First appearance order; the version box follows the first system, not the last.
    QCOMPARE(state(d), QString("m1,m2 | osB,osA | v2,v1 | c1,c3 | m1/osB/v2/c1 | m1/osB/v2/c1"));
    QCOMPARE(d.stackedWidget->currentIndex(), 1);
    QVERIFY(d.pbNext->isEnabled());
    QVERIFY(d.teSysInfo->isReadOnly());

    d.cbCustomization->setCurrentIndex(1); // another customization: no box changes
    QCOMPARE(state(d), QString("m1,m2 | osB,osA | v2,v1 | c1,c3 | m1/osB/v2/c3 | m1/osB/v2/c3"));

    d.cbVersion->setCurrentText("v1"); // refills only the customization box
    QCOMPARE(state(d), QString("m1,m2 | osB,osA | v2,v1 | c2 | m1/osB/v1/c2 | m1/osB/v1/c2"));

    d.cbSystem->setCurrentText("osA"); // refills version and customization
    QCOMPARE(state(d), QString("m1,m2 | osB,osA | v1 | c1,c4 | m1/osA/v1/c1 | m1/osA/v1/c1"));

    d.cbPlatform->setCurrentText("m2"); // refills the three lower boxes
    QCOMPARE(state(d), QString("m1,m2 | osA | v9 | c9 | m2/osA/v9/c9 | m2/osA/v9/c9"));

    d.cbPlatform->setCurrentText("m1"); // the platform box itself is never refilled
    QCOMPARE(state(d), QString("m1,m2 | osB,osA | v2,v1 | c1,c3 | m1/osB/v2/c1 | m1/osB/v2/c1"));
}

void TestSelection::duplicatesAndCase()
{
    CMainDialog d;
    load(d, {entry("m", "s", "Beta", "c", "first"), entry("m", "s", "beta", "c"),
             entry("m", "s", "Beta", "c", "second")});
    QCOMPARE(items(d.cbVersion), (QStringList{"Beta", "beta"}));
    QCOMPARE(items(d.cbCustomization), QStringList{"c"});
    // Two records with the same ids: the later one's files are chosen.
    QCOMPARE(d.dwThread->selectedFiles.value("f.img"), QString("second"));
}

void TestSelection::emptyIdIsAValue()
{
    CMainDialog d;
    load(d, {entry("", "s", "v", "c"), entry("m", "s", "v", "")});
    QCOMPARE(items(d.cbPlatform), (QStringList{"", "m"}));
    QCOMPARE(state(d), QString(",m | s | v | c | /s/v/c | /s/v/c"));
    d.cbPlatform->setCurrentIndex(1);
    QCOMPARE(state(d), QString(",m | s | v |  | m/s/v/ | m/s/v/"));
}

void TestSelection::emptyCatalogue()
{
    CMainDialog d;
    d.dwThread->selectedFiles.insert("kept", "url");
    load(d, {});
    QCOMPARE(state(d), QString(" |  |  |  |  | "));
    QCOMPARE(d.dwThread->selectedFiles.value("kept"), QString("url"));
    QCOMPARE(d.stackedWidget->currentIndex(), 1);
    QVERIFY(d.pbNext->isEnabled());
}

void TestSelection::manyMachinesListedOnceInOrder()
{
    // Twenty thousand machines, each listed twice: asking the box about every record took
    // seconds here; the box must list each once, in the catalogue's order.
    CMainDialog d;
    QList<IndexEntry> records;
    QStringList machines;
    for (int i = 0; i < 20000; ++i) {
        machines << QString::number(19999 - i);
        records << entry(machines.last(), "os", "v", "c");
    }
    records << records;
    load(d, records);
    QCOMPARE(items(d.cbPlatform), machines);
    d.cbPlatform->setCurrentIndex(7);
    QCOMPARE(
        state(d),
        QStringLiteral("%1 | os | v | c | 19992/os/v/c | 19992/os/v/c").arg(machines.join(',')));
}

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
