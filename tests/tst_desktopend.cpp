#include "endnotice.h"
#include "launcherentry.h"
#include "runprogress.h"

#include <QtTest>

// What the dock's progress and the end notification carry, without a bus: the signal's and the
// call's arguments, how often the dock is told, and the run's figure.
class TestDesktopEnd : public QObject
{
    Q_OBJECT
private slots:
    void launcherNamesTheDesktopEntry_data();
    void launcherNamesTheDesktopEntry();
    void launcherProperties();
    void throttleTellsRisingWholePercents_data();
    void throttleTellsRisingWholePercents();
    void runProgressRisesToTheWhole();
    void noticeOnlyForAnAbsentUser_data();
    void noticeOnlyForAnAbsentUser();
    void noticeSummaryIsTheFirstLine_data();
    void noticeSummaryIsTheFirstLine();
    void notifyArgumentsMatchTheCall();
};

void TestDesktopEnd::launcherNamesTheDesktopEntry_data()
{
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("path");
    QTest::newRow("reverse domain name") << "org.example.kabrino"
                                         << "application://org.example.kabrino.desktop"
                                         << "/org/example/kabrino/LauncherEntry";
    // An object path takes neither hyphens nor anything beyond ASCII.
    QTest::newRow("hyphen") << "org.example.restore-stick"
                            << "application://org.example.restore-stick.desktop"
                            << "/org/example/restore_stick/LauncherEntry";
    QTest::newRow("not ASCII") << "org.例.kabrino"
                               << "application://org.例.kabrino.desktop"
                               << "/org/_/kabrino/LauncherEntry";
}

void TestDesktopEnd::launcherNamesTheDesktopEntry()
{
    QFETCH(QString, appId);
    QFETCH(QString, uri);
    QFETCH(QString, path);
    QCOMPARE(launcherAppUri(appId), uri);
    QCOMPARE(launcherObjectPath(appId), path);
}

void TestDesktopEnd::launcherProperties()
{
    // The docks read "progress" as a double and "progress-visible" as a boolean: a{sv} with
    // other types is ignored by them.
    const QVariantMap shown = launcherProgressProperties(0.42);
    QCOMPARE(shown.keys(), (QStringList{"progress", "progress-visible"}));
    QCOMPARE(shown.value("progress").typeId(), int(QMetaType::Double));
    QCOMPARE(shown.value("progress").toDouble(), 0.42);
    QCOMPARE(shown.value("progress-visible").typeId(), int(QMetaType::Bool));
    QCOMPARE(shown.value("progress-visible").toBool(), true);
    QCOMPARE(launcherProgressProperties(1.5).value("progress").toDouble(), 1.0);
    QCOMPARE(launcherProgressProperties(-1).value("progress").toDouble(), 0.0);

    const QVariantMap cleared = launcherClearedProperties();
    QCOMPARE(cleared.value("progress-visible").typeId(), int(QMetaType::Bool));
    QCOMPARE(cleared.value("progress-visible").toBool(), false);
    QCOMPARE(cleared.value("progress").toDouble(), 0.0);
}

void TestDesktopEnd::throttleTellsRisingWholePercents_data()
{
    QTest::addColumn<QList<double>>("fractions");
    QTest::addColumn<QList<int>>("told");
    QTest::newRow("start, then each new whole percent")
        << QList<double>{0, 0.004, 0.009, 0.01, 0.0199, 0.5, 1.0}
        << QList<int>{0, -1, -1, 1, -1, 50, 100};
    QTest::newRow("never back, never beyond the whole")
        << QList<double>{0.3, 0.2, 0.3, 0.31, 2.0, 1.0} << QList<int>{30, -1, -1, 31, 100, -1};
}

void TestDesktopEnd::throttleTellsRisingWholePercents()
{
    QFETCH(QList<double>, fractions);
    QFETCH(QList<int>, told);
    ProgressThrottle throttle;
    QVERIFY(!throttle.told());
    QList<int> got;
    for (double fraction : fractions)
        got << throttle.next(fraction);
    QCOMPARE(got, told);
    QVERIFY(throttle.told());
    // A new run starts from nothing.
    throttle.reset();
    QVERIFY(!throttle.told());
    QCOMPARE(throttle.next(0.2), 20);
}

void TestDesktopEnd::runProgressRisesToTheWhole()
{
    // Two files: two downloads, then two read-backs, each a quarter of the run.
    RunProgress run;
    QVERIFY(!run.hasSteps());
    QCOMPARE(run.fraction(), 0.0);
    run.begin(2);
    QVERIFY(run.hasSteps());
    QCOMPARE(run.fraction(), 0.0);
    run.stepStarted();
    run.stepMoved(1, 4);
    QCOMPARE(run.fraction(), 0.0625);
    run.stepMoved(0, 4); // a late or repeated figure does not move the run back
    QCOMPARE(run.fraction(), 0.0625);
    run.stepMoved(3, 0); // a size not known yet says nothing
    QCOMPARE(run.fraction(), 0.0625);
    run.stepFinished();
    QCOMPARE(run.fraction(), 0.25);
    run.stepStarted();
    run.stepMoved(9, 3); // more than announced counts as the whole step
    QCOMPARE(run.fraction(), 0.5);
    run.stepFinished();
    QCOMPARE(run.fraction(), 0.5);
    run.stepStarted();
    run.stepMoved(1, 2);
    QCOMPARE(run.fraction(), 0.625);
    run.stepFinished();
    run.stepStarted();
    run.stepFinished();
    QCOMPARE(run.fraction(), 1.0);
    // A read-back beyond the files (the catalogue's own) keeps it whole.
    run.stepStarted();
    run.stepFinished();
    QCOMPARE(run.fraction(), 1.0);

    // Nothing to write: no figure to show.
    run.begin(0);
    run.stepStarted();
    run.stepFinished();
    QVERIFY(!run.hasSteps());
    QCOMPARE(run.fraction(), 0.0);
}

void TestDesktopEnd::noticeOnlyForAnAbsentUser_data()
{
    QTest::addColumn<bool>("windowActive");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("looking elsewhere") << false << false << true;
    QTest::newRow("looking at the window") << true << false << false;
    QTest::newRow("cancelled, the window active") << true << true << false;
    QTest::newRow("cancelled from elsewhere") << false << true << false;
}

void TestDesktopEnd::noticeOnlyForAnAbsentUser()
{
    QFETCH(bool, windowActive);
    QFETCH(bool, cancelled);
    QFETCH(bool, wanted);
    QCOMPARE(endNoticeWanted(windowActive, cancelled), wanted);
}

void TestDesktopEnd::noticeSummaryIsTheFirstLine_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("summary");
    QTest::newRow("success") << "制作成功"
                             << "制作成功";
    QTest::newRow("failure with its detail") << "下载失败：system.img\n服务器答复 404"
                                             << "下载失败：system.img";
    QTest::newRow("leading blank line, spaces") << "\n  无法连接服务器 \r\nx"
                                                << "无法连接服务器";
    QTest::newRow("empty") << ""
                           << "";
}

void TestDesktopEnd::noticeSummaryIsTheFirstLine()
{
    QFETCH(QString, result);
    QFETCH(QString, summary);
    QCOMPARE(endNoticeSummary(result), summary);
}

void TestDesktopEnd::notifyArgumentsMatchTheCall()
{
    // Notify(susssasa{sv}i): a service rejects a call whose argument types differ.
    const QVariantList success =
        notifyArguments({"U盘还原制作工具", "org.example.kabrino", "制作成功", true});
    const QList<int> types{QMetaType::QString,     QMetaType::UInt,    QMetaType::QString,
                           QMetaType::QString,     QMetaType::QString, QMetaType::QStringList,
                           QMetaType::QVariantMap, QMetaType::Int};
    QCOMPARE(success.size(), types.size());
    for (int i = 0; i < types.size(); ++i)
        QVERIFY2(success.at(i).typeId() == types.at(i), qPrintable(QString::number(i)));
    QCOMPARE(success.at(0).toString(), QString("U盘还原制作工具"));
    QCOMPARE(success.at(1).toUInt(), 0u); // a new notification, replacing none
    QCOMPARE(success.at(3).toString(), QString("制作成功"));
    QCOMPARE(success.at(4).toString(), QString()); // nothing a service could read as markup
    QCOMPARE(success.at(7).toInt(), -1);           // the service's own time
    const QVariantMap hints = success.at(6).toMap();
    QCOMPARE(hints.value("desktop-entry").toString(), QString("org.example.kabrino"));
    QCOMPARE(hints.value("category").toString(), QString("transfer.complete"));
    QCOMPARE(hints.value("urgency").typeId(), int(QMetaType::UChar));
    QCOMPARE(hints.value("urgency").toInt(), 1);

    const QVariantList failure = notifyArguments({"kabrino", "org.example.kabrino", "x", false});
    QCOMPARE(failure.at(6).toMap().value("category").toString(), QString("transfer.error"));
}

QTEST_GUILESS_MAIN(TestDesktopEnd)
#include "tst_desktopend.moc"
