// The icon button: which icon is drawn where in each state, the hover mark,
// double clicks, focus when disabled, the tooltip's width.
#include "icon_button.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QToolTip>

namespace {

const QColor kParent(40, 40, 40);
const QColor kHoverIcon(255, 0, 0);
const QColor kNormalIcon(0, 0, 255);

QPixmap Solid(int w, int h, QColor c) {
    QPixmap pixmap(w, h);
    pixmap.fill(c);
    return pixmap;
}

// A 20 x 20 button with 10 x 10 icons at 10,10 in a 60 x 60 window: the
// icon covers 5 to 14, or 6 to 15 while pressed.
struct Window {
    QWidget parent;
    IconButton* button;

    Window() {
        parent.resize(60, 60);
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, kParent);
        parent.setPalette(palette);
        button = new IconButton(&parent);
        button->setGeometry(10, 10, 20, 20);
        button->SetIcons(Solid(10, 10, kHoverIcon), Solid(10, 10, kNormalIcon));
    }

    void Show() {
        parent.move(100, 100);
        parent.show();
        parent.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&parent));
    }

    void Hover() {
        // From elsewhere first: moving the cursor to where it already is sends nothing.
        QTest::mouseMove(&parent, QPoint(55, 55));
        QTest::mouseMove(button, QPoint(10, 10));
        QTRY_VERIFY(button->IsHovered());
    }

    QImage Shot() { return parent.grab(button->geometry()).toImage(); }
};

QColor DisabledColour(QWidget* widget, QColor c) {
    QStyleOption option;
    option.initFrom(widget);
    return widget->style()->generatedIconPixmap(QIcon::Disabled, Solid(10, 10, c), &option).toImage().pixelColor(5, 5);
}

enum State { Normal, Hovered, Pressed, Disabled };
enum Clearer { Leave, FocusLoss, Hide, Deactivate, Disable };

}  // namespace

class IconButtonTest : public QObject {
    Q_OBJECT

private slots:
    void drawsIconForState_data();
    void drawsIconForState();
    void noTextNoFrameNoFocusRectangle();
    void backgroundCapturedOnce();
    void clicks();
    void doubleClickIsOneMoreClick_data();
    void doubleClickIsOneMoreClick();
    void hoverNotStartedWhileLeftButtonHeld();
    void hoverCleared_data();
    void hoverCleared();
    void disablingMovesFocus_data();
    void disablingMovesFocus();
    void wrapToolTip_data();
    void wrapToolTip();
    void toolTipShownWrapped();
};

void IconButtonTest::drawsIconForState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("icon");
    QTest::addColumn<int>("shift");
    QTest::newRow("normal") << int(Normal) << kNormalIcon << 0;
    QTest::newRow("hovered") << int(Hovered) << kHoverIcon << 0;
    QTest::newRow("pressed") << int(Pressed) << kHoverIcon << 1;
    QTest::newRow("disabled") << int(Disabled) << QColor() << 0;
}

void IconButtonTest::drawsIconForState() {
    QFETCH(int, state);
    QFETCH(QColor, icon);
    QFETCH(int, shift);
    Window window;
    window.Show();
    if (state == Hovered) window.Hover();
    if (state == Pressed) QTest::mousePress(window.button, Qt::LeftButton, {}, QPoint(10, 10));
    if (state == Disabled) {
        window.button->setEnabled(false);
        icon = DisabledColour(window.button, kNormalIcon);
        QVERIFY(icon != kNormalIcon);
    }
    const QImage shot = window.Shot();
    const int first = 5 + shift, last = 14 + shift;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool on_icon = x >= first && x <= last && y >= first && y <= last;
            QCOMPARE(shot.pixelColor(x, y), on_icon ? icon : kParent);
        }
    if (state == Pressed) QTest::mouseRelease(window.button, Qt::LeftButton, {}, QPoint(10, 10));
}

void IconButtonTest::noTextNoFrameNoFocusRectangle() {
    Window window;
    window.Show();
    const QImage before = window.Shot();
    window.button->setText(QStringLiteral("Open"));
    window.button->setFocus();
    QVERIFY(window.button->hasFocus());
    QCOMPARE(window.Shot(), before);
}

void IconButtonTest::backgroundCapturedOnce() {
    Window window;
    window.Show();
    window.button->grab();
    QPalette palette = window.parent.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.parent.setPalette(palette);
    const QImage shot = window.button->grab().toImage();
    QCOMPARE(shot.pixelColor(0, 0), kParent);
    QCOMPARE(shot.pixelColor(7, 7), kNormalIcon);
}

void IconButtonTest::clicks() {
    Window window;
    window.Show();
    QSignalSpy clicked(window.button, &QAbstractButton::clicked);
    QTest::mouseClick(window.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(window.button, Qt::RightButton);
    QCOMPARE(clicked.count(), 1);
}

void IconButtonTest::doubleClickIsOneMoreClick_data() {
    QTest::addColumn<bool>("secondPress");
    // Qt delivers the second press of a double click as a press, then the
    // double click; without that press the double click is the press.
    QTest::newRow("with the second press") << true;
    QTest::newRow("double click alone") << false;
}

void IconButtonTest::doubleClickIsOneMoreClick() {
    QFETCH(bool, secondPress);
    Window window;
    window.Show();
    QSignalSpy clicked(window.button, &QAbstractButton::clicked);
    QSignalSpy pressed(window.button, &QAbstractButton::pressed);
    QTest::mouseClick(window.button, Qt::LeftButton);
    if (secondPress) QTest::mousePress(window.button, Qt::LeftButton);
    QTest::mouseDClick(window.button, Qt::LeftButton);
    QVERIFY(window.button->isDown());
    QTest::mouseRelease(window.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(pressed.count(), 2);
}

void IconButtonTest::hoverNotStartedWhileLeftButtonHeld() {
    Window window;
    window.Show();
    QTest::mousePress(&window.parent, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(window.button, QPoint(10, 10));
    QTest::mouseMove(window.button, QPoint(11, 11));
    QVERIFY(!window.button->IsHovered());
    QCOMPARE(window.Shot().pixelColor(10, 10), kNormalIcon);
    QTest::mouseRelease(&window.parent, Qt::LeftButton, {}, QPoint(50, 50));
    window.Hover();
    QCOMPARE(window.Shot().pixelColor(10, 10), kHoverIcon);
}

void IconButtonTest::hoverCleared_data() {
    QTest::addColumn<int>("clearer");
    QTest::newRow("pointer leaves") << int(Leave);
    QTest::newRow("focus lost") << int(FocusLoss);
    QTest::newRow("hidden") << int(Hide);
    QTest::newRow("window deactivated") << int(Deactivate);
    QTest::newRow("disabled") << int(Disable);
}

void IconButtonTest::hoverCleared() {
    QFETCH(int, clearer);
    Window window;
    auto* edit = new QLineEdit(&window.parent);
    edit->setGeometry(35, 35, 20, 20);
    window.Show();
    if (clearer == Leave) {
        window.Hover();
    } else {
        // Hovered by a move the cursor did not make, so that no leave event
        // follows; and focused only where focus loss is the cause.
        QTest::mouseMove(&window.parent, QPoint(55, 55));
        if (clearer == FocusLoss)
            window.button->setFocus();
        else
            edit->setFocus();
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), window.button->mapToGlobal(QPointF(10, 10)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.button, &move);
        QVERIFY(window.button->IsHovered());
    }
    QWidget other;
    switch (clearer) {
        case Leave:
            QTest::mouseMove(&window.parent, QPoint(55, 5));
            break;
        case FocusLoss:
            edit->setFocus();
            break;
        case Hide:
            window.button->hide();
            break;
        case Deactivate:
            other.setGeometry(300, 300, 50, 50);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            break;
        case Disable:
            window.button->setEnabled(false);
            break;
    }
    QTRY_VERIFY(!window.button->IsHovered());
    window.button->show();
    if (clearer != Disable) QCOMPARE(window.Shot().pixelColor(10, 10), kNormalIcon);
}

void IconButtonTest::disablingMovesFocus_data() {
    QTest::addColumn<bool>("hasNext");
    QTest::newRow("to the next widget") << true;
    QTest::newRow("to the parent") << false;
}

void IconButtonTest::disablingMovesFocus() {
    QFETCH(bool, hasNext);
    Window window;
    QLineEdit* edit = nullptr;
    if (hasNext) {
        edit = new QLineEdit(&window.parent);
        edit->setGeometry(35, 35, 20, 20);
    }
    window.Show();
    window.button->setFocus();
    QCOMPARE(QApplication::focusWidget(), window.button);
    window.button->setEnabled(false);
    QCOMPARE(QApplication::focusWidget(), hasNext ? static_cast<QWidget*>(edit) : &window.parent);
}

void IconButtonTest::wrapToolTip_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << QStringLiteral("Open source video files");
    QTest::newRow("long") << QStringLiteral(
        "The program now is converting, do you really to want to cancel conversion and exit "
        "program? The program now is converting, do you really to want to cancel conversion "
        "and exit program?");
    QTest::newRow("line feeds kept") << QStringLiteral("first line\nsecond line");
    QTest::newRow("one very long word") << QStringLiteral("a ") + QString(200, QLatin1Char('w')) + QStringLiteral(" b");
}

void IconButtonTest::wrapToolTip() {
    QFETCH(QString, text);
    const QFontMetrics metrics(QToolTip::font());
    const QString wrapped = IconButton::WrapToolTip(text, metrics);
    QString joined = wrapped;
    // Only spaces become line feeds.
    QCOMPARE(joined.replace(QLatin1Char('\n'), QLatin1Char(' ')),
             QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    const QStringList lines = wrapped.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const bool single_word = !lines[i].contains(QLatin1Char(' '));
        if (!single_word) QVERIFY2(metrics.horizontalAdvance(lines[i]) <= 400, qPrintable(lines[i]));
        // Each break was needed: the next word would not have fitted.
        if (i + 1 < lines.size() && !text.contains(QLatin1Char('\n'))) {
            const QString longer = lines[i] + QLatin1Char(' ') + lines[i + 1].section(QLatin1Char(' '), 0, 0);
            QVERIFY(metrics.horizontalAdvance(longer) > 400);
        }
    }
    if (metrics.horizontalAdvance(text) <= 400 && !text.contains(QLatin1Char('\n')))
        QCOMPARE(wrapped, text);
    else
        QVERIFY(lines.size() >= 2);
}

void IconButtonTest::toolTipShownWrapped() {
    Window window;
    window.Show();
    const QString text = QString(QStringLiteral("Start Converting ")).repeated(12).trimmed();
    window.button->setToolTip(text);
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), window.button->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(window.button, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), IconButton::WrapToolTip(text, QFontMetrics(QToolTip::font())));
    QVERIFY(QToolTip::text().contains(QLatin1Char('\n')));
    QToolTip::hideText();
}

QTEST_MAIN(IconButtonTest)
#include "icon_button_test.moc"
