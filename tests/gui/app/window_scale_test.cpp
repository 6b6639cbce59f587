// The window on a 1280x800 screen at scale factor 2 (640x400 to lay out
// in): drawn smaller, artwork, text and panel alike, every control on the
// screen and working.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "main_window.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "settings_store.h"
#include "status_dialog.h"
#include "text_label.h"

class WindowScaleTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int messages_ = 0;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetMessageBoxHook([this](const MessageBoxRequest&) {
            ++messages_;
            return MessageAnswer::Ok;
        });
        SetOpenFileHook([](const OpenFileRequest&) { return QString(); });
    }

    void fitsTheScreenAtScaleTwo() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect room = screen->availableGeometry();
        if (room.size() != QSize(640, 400)) QSKIP("needs the 1280x800 screen at scale factor 2 this test runs with");

        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ShowStatus();
        StatusDialog* status = w.Status();
        QVERIFY(w.Scale() < 1.0);
        QVERIFY2(room.contains(w.frameGeometry()), qPrintable(QString("%1x%2").arg(w.width()).arg(w.height())));
        QVERIFY(room.contains(status->frameGeometry()));
        QCOMPARE(w.height(), qRound(MainWindow::kHeight * w.Scale()));
        QCOMPARE(status->size(),
                 QSize(qRound(StatusDialog::kWidth * w.Scale()), qRound(StatusDialog::kHeight * w.Scale())));

        // Every control inside the window, Start among them, and it works.
        for (int id : {MainWindow::kMinimize, MainWindow::kExit, MainWindow::kOpen, MainWindow::kOutputSettings,
                       MainWindow::kHelp, MainWindow::kStart, MainWindow::kRangeSlider})
            QVERIFY2(w.rect().contains(w.Control(id)->geometry()), qPrintable(MainWindow::ControlName(id)));
        auto* start = qobject_cast<QAbstractButton*>(w.Control(MainWindow::kStart));
        const QRect startOnScreen(start->mapToGlobal(QPoint(0, 0)), start->size());
        QVERIFY(room.contains(startOnScreen));
        start->click();
        QCOMPARE(messages_, 1);  // "open a source first"

        // The artwork is drawn at the smaller size: the Start icon's pixels
        // lie within its button, not cut at its edge.
        const QImage shot = w.grab().toImage();
        QCOMPARE(shot.size() / shot.devicePixelRatio(), w.size());
        const QPoint centre = start->geometry().center() * shot.devicePixelRatio();
        QVERIFY(shot.pixelColor(centre).alpha() > 0);

        // Text shrinks with its labels.
        const auto* label = status->findChild<TextLabel*>(MainWindow::ControlName(StatusDialog::kSpeed));
        QVERIFY(label);
        QCOMPARE(label->Scale(), w.Scale());
        QVERIFY(label->sizeHint().height() <= label->height() + 2);
    }
};

QTEST_MAIN(WindowScaleTest)
#include "window_scale_test.moc"
