// The run's progress bar: when it tells assistive tools how far the run is
// (every whole percent it reaches, every whole 10 % among them, and again
// after a few quiet seconds), on show or not; and what it tells them.
#include "run_progress_bar.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtTest>

class RunProgressBarTest : public QObject {
    Q_OBJECT

private slots:
    // Steps: "s T" starts a run at T ms, "r P T" reports P percent at T ms,
    // "t T" is a tick at T ms. The values told, in order.
    void whenItSpeaks_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("told");
        QTest::newRow("a new run starts at nothing") << QStringList{"s 0"} << QList<int>{0};
        QTest::newRow("each whole percent once")
            << QStringList{"s 0", "r 0.4 100", "r 1.2 500", "r 1.9 1000", "r 2.0 1500"} << QList<int>{0, 1, 2};
        QTest::newRow("ten is told when the run is there, not before")
            << QStringList{"s 0", "r 9.99 100", "r 10 200"} << QList<int>{0, 9, 10};
        QTest::newRow("a jump over several tens, once")
            << QStringList{"s 0", "r 5 100", "r 37 600"} << QList<int>{0, 5, 37};
        QTest::newRow("every ten of a steady run")
            << QStringList{"s 0",    "r 10 1", "r 20 2", "r 30 3", "r 40 4",  "r 50 5",
                           "r 60 6", "r 70 7", "r 80 8", "r 90 9", "r 100 10"}
            << QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
        QTest::newRow("quiet for three seconds, told again")
            << QStringList{"s 0", "r 50 100", "t 1000", "t 3099", "t 3100", "t 4000", "t 6100"}
            << QList<int>{0, 50, 50, 50};
        QTest::newRow("a report without news counts as a tick")
            << QStringList{"s 0", "r 50.2 100", "r 50.9 2000", "r 50.9 3100"} << QList<int>{0, 50, 50};
        QTest::newRow("a quiet start is told again") << QStringList{"s 0", "t 2999", "t 3000"} << QList<int>{0, 0};
        QTest::newRow("beyond the ends stays within them")
            << QStringList{"s 0", "r -5 100", "r 120 200", "r 100.4 300"} << QList<int>{0, 100};
        QTest::newRow("not a number changes nothing") << QStringList{"s 0", "r nan 100"} << QList<int>{0};
    }

    void whenItSpeaks() {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, told);
        RunProgressBar bar;  // never shown: it speaks all the same
        QSignalSpy spy(&bar, &RunProgressBar::announced);
        for (const QString& step : steps) {
            const QStringList w = step.split(' ');
            if (w[0] == "s") bar.Start(w[1].toLongLong());
            if (w[0] == "t") bar.Tick(w[1].toLongLong());
            if (w[0] == "r") bar.Report(w[1] == "nan" ? std::nan("") : w[1].toDouble(), w[2].toLongLong());
        }
        QList<int> got;
        for (const QList<QVariant>& args : spy) got << args.at(0).toInt();
        QCOMPARE(got, told);
        QCOMPARE(bar.value(), told.last());
    }

    // What a screen reader reads: a progress bar named for the run, with
    // its value and its bounds.
    void whatItTells() {
        RunProgressBar bar;
        bar.setAccessibleName("Progress");
        bar.Start(0);
        bar.Report(42.7, 10);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&bar);
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        QCOMPARE(iface->text(QAccessible::Name), QString("Progress"));
        QVERIFY(iface->valueInterface());
        QCOMPARE(iface->valueInterface()->currentValue().toInt(), 42);
        QCOMPARE(iface->valueInterface()->minimumValue().toInt(), 0);
        QCOMPARE(iface->valueInterface()->maximumValue().toInt(), 100);
        QCOMPARE(iface->text(QAccessible::Value).toInt(), 42);
    }

    // Drawn with the skin's pictures: the bar's part grows with the value.
    void drawsTheRunsPart() {
        RunProgressBar bar;
        bar.resize(102, 10);
        QImage track(8, 14, QImage::Format_ARGB32), part(3, 10, QImage::Format_ARGB32);
        track.fill(Qt::black);
        part.fill(Qt::red);
        bar.SetBitmaps(track, part);
        bar.Start(0);
        bar.Report(50, 1);
        const QImage shot = bar.grab().toImage();
        QCOMPARE(shot.pixelColor(25, 5), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(75, 5), QColor(Qt::black));
    }
};

QTEST_MAIN(RunProgressBarTest)
#include "run_progress_bar_test.moc"
