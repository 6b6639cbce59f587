// The icon button: which icon is drawn where in each state, the hover mark,
// double clicks, focus when disabled, the tooltip's width, the focus ring,
// keys, what screen readers are told.
#include "icon_button.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QToolTip>
#include <vector>

#include "range_slider.h"  // the focus ring's colours

namespace {

// The three colours differ clearly, so one pixel tells whether the parent, the hover icon or the
// normal icon was drawn there.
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

    // Waits until the window is active, because Qt gives keyboard focus only within the active
    // window. A failed check here leaves this helper only, not the test that called it.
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
        // The move reaches the button through the event loop, so the hover mark is polled for
        // instead of being read at once.
        QTRY_VERIFY(button->IsHovered());
    }

    // Grabbed through the parent, with the button's top-left corner at 0,0 of the image. Pixel
    // positions in the tests are therefore the button's own coordinates.
    QImage Shot() { return parent.grab(button->geometry()).toImage(); }
};

// Asks the widget's style for the greyed icon instead of fixing a colour, so the test holds
// whichever style is in use. The icon is of one colour, so its middle pixel stands for all of it.
QColor DisabledColour(QWidget* widget, QColor c) {
    QStyleOption option;
    option.initFrom(widget);
    return widget->style()->generatedIconPixmap(QIcon::Disabled, Solid(10, 10, c), &option).toImage().pixelColor(5, 5);
}

// Where the ring's orange band lies; empty when there is none.
QRect RingBounds(const QImage& image) {
    // Starts as a null rectangle; uniting that with a pixel gives just the pixel, so the result
    // grows only over orange ones.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == kFocusRingColour) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Null except while a test is collecting. An accessibility update handler is a plain function
// pointer that cannot capture anything, so the list has to be reached through a global.
std::vector<std::pair<QObject*, QAccessible::Event>>* caught_events = nullptr;

void CatchEvent(QAccessibleEvent* event) {
    // Keeps only the object and the type, since the event itself may be gone once the handler
    // returns.
    if (caught_events != nullptr) caught_events->emplace_back(event->object(), event->type());
}

// The values of these enums pass through the test data columns as int, which spares registering
// them with Qt's type system.
enum State { Normal, Hovered, Pressed, Disabled };
enum FocusWay { Opening, Tab, Program, Click, ClickThenKey };
enum Clearer { Leave, FocusLoss, Hide, Deactivate, Disable };

}  // namespace

class IconButtonTest : public QObject {
    Q_OBJECT

private slots:
    void drawsIconForState_data();
    void drawsIconForState();
    void noTextNoFrame();
    void focusRing_data();
    void focusRing();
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
    void keysClickFocusedButton_data();
    void keysClickFocusedButton();
    void heldReturnClicksOnce();
    void returnTakenBeforeDialogDefault();
    void accessibleNameAndRole_data();
    void accessibleNameAndRole();
    void accessibleStateAndPress();
    void accessibleNameFollowsToolTip();
};

void IconButtonTest::drawsIconForState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("icon");
    QTest::addColumn<int>("shift");
    QTest::newRow("normal") << int(Normal) << kNormalIcon << 0;
    QTest::newRow("hovered") << int(Hovered) << kHoverIcon << 0;
    QTest::newRow("pressed") << int(Pressed) << kHoverIcon << 1;
    // The invalid colour is only a filler: the greyed one depends on the style and on a live
    // widget, so drawsIconForState works it out.
    QTest::newRow("disabled") << int(Disabled) << QColor() << 0;
}

void IconButtonTest::drawsIconForState() {
    QFETCH(int, state);
    QFETCH(QColor, icon);
    QFETCH(int, shift);
    Window window;
    window.Show();
    if (state == Hovered) window.Hover();
    // Pressed without a release, so the button is still down when the picture is taken; the
    // release follows at the end of the test, so that no mouse button stays held for the next one.
    if (state == Pressed) QTest::mousePress(window.button, Qt::LeftButton, {}, QPoint(10, 10));
    if (state == Disabled) {
        window.button->setEnabled(false);
        icon = DisabledColour(window.button, kNormalIcon);
        // If greying changed nothing, the comparison below could not tell a disabled button from a
        // normal one.
        QVERIFY(icon != kNormalIcon);
    }
    const QImage shot = window.Shot();
    // Both ends belong to the icon: 5 to 14, or 6 to 15 with the pressed shift of 1. All 400
    // pixels are compared, so a frame or a stray mark outside the icon fails too.
    const int first = 5 + shift, last = 14 + shift;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool on_icon = x >= first && x <= last && y >= first && y <= last;
            QCOMPARE(shot.pixelColor(x, y), on_icon ? icon : kParent);
        }
    if (state == Pressed) QTest::mouseRelease(window.button, Qt::LeftButton, {}, QPoint(10, 10));
}

void IconButtonTest::noTextNoFrame() {
    Window window;
    window.Show();
    const QImage before = window.Shot();
    // The text is set after the first picture is taken; equal pictures show that it is never
    // drawn.
    window.button->setText(QStringLiteral("Open"));
    QCOMPARE(window.Shot(), before);
}

void IconButtonTest::focusRing_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<bool>("ring");
    QTest::newRow("handed out as the window opens") << int(Opening) << false;
    QTest::newRow("tab") << int(Tab) << true;
    QTest::newRow("given by the program") << int(Program) << true;
    QTest::newRow("mouse click") << int(Click) << false;
    // The key pressed is Shift, which clicks nothing: using the keyboard at all is enough to bring
    // the ring out.
    QTest::newRow("mouse click, then a key") << int(ClickThenKey) << true;
}

void IconButtonTest::focusRing() {
    QFETCH(int, way);
    QFETCH(bool, ring);
    Window window;
    auto* edit = new QLineEdit(&window.parent);
    edit->setGeometry(35, 35, 20, 20);
    window.Show();
    // Moves the focus away first, so that it reaches the button in the way being tested. For the
    // opening case it is left where the window put it, on the button.
    if (way != Opening) edit->setFocus();
    switch (way) {
        case Tab:
            // Sent to the window instead of the button, so the key takes the same path as a real
            // one and Qt moves the focus from the edit back to the button.
            QTest::keyClick(window.parent.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        case Program:
            window.button->setFocus();
            break;
        case Click:
        case ClickThenKey:
            QTest::mouseClick(window.button, Qt::LeftButton);
            if (way == ClickThenKey) QTest::keyClick(window.parent.windowHandle(), Qt::Key_Shift);
            break;
    }
    QVERIFY(window.button->hasFocus());
    const QImage shot = window.Shot();
    // Inside the button's own rectangle: two pixels of orange within a dark line.
    QCOMPARE(RingBounds(shot), ring ? QRect(1, 1, 18, 18) : QRect());
    if (ring) {
        // From the left along row 10: column 0 is the dark line, 1 and 2 are orange, and 3 is the
        // parent's grey again. The orange thus spans 1 to 18, the 18 x 18 rectangle compared
        // above.
        QCOMPARE(shot.pixelColor(0, 10), kFocusRingOutline);
        QCOMPARE(shot.pixelColor(19, 19), kFocusRingOutline);
        QCOMPARE(shot.pixelColor(2, 10), kFocusRingColour);
        QCOMPARE(shot.pixelColor(3, 10), kParent);
    }
    // The ring keeps off the icon (a click without a move leaves it unhovered).
    QCOMPARE(shot.pixelColor(10, 10), kNormalIcon);

    // The ring must go with the focus, however it was given.
    edit->setFocus();
    QCOMPARE(RingBounds(window.Shot()), QRect());
}

void IconButtonTest::backgroundCapturedOnce() {
    Window window;
    window.Show();
    // By now at the latest the button has taken its copy of what lies behind it.
    window.button->grab();
    QPalette palette = window.parent.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.parent.setPalette(palette);
    const QImage shot = window.button->grab().toImage();
    // The parent has turned white, but the button still shows the old grey from its copy. Any code
    // that changes the background behind a button already drawn has to reckon with this.
    QCOMPARE(shot.pixelColor(0, 0), kParent);
    QCOMPARE(shot.pixelColor(7, 7), kNormalIcon);
}

void IconButtonTest::clicks() {
    Window window;
    window.Show();
    QSignalSpy clicked(window.button, &QAbstractButton::clicked);
    QTest::mouseClick(window.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    // The right button adds nothing: the count stays at the 1 of the left click.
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
    // The button must be down after the double click in both rows, or the release below would not
    // complete a click.
    QVERIFY(window.button->isDown());
    QTest::mouseRelease(window.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
    // One press from the first click and one from the double click. With the extra press, the
    // double click must not count as a third; without it, the double click has to press by itself.
    QCOMPARE(pressed.count(), 2);
}

void IconButtonTest::hoverNotStartedWhileLeftButtonHeld() {
    Window window;
    window.Show();
    // Pressed on the bare parent, outside the button, so the button is entered in the middle of a
    // drag that began elsewhere.
    QTest::mousePress(&window.parent, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(window.button, QPoint(10, 10));
    QTest::mouseMove(window.button, QPoint(11, 11));
    QVERIFY(!window.button->IsHovered());
    QCOMPARE(window.Shot().pixelColor(10, 10), kNormalIcon);
    QTest::mouseRelease(&window.parent, Qt::LeftButton, {}, QPoint(50, 50));
    // After the release the same movement does mark the button, so it was the held button that
    // prevented it.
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
        // Sent straight to the button with no mouse button held. The real cursor stays at 55,55,
        // outside it, so only the cause under test can clear the mark.
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), window.button->mapToGlobal(QPointF(10, 10)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.button, &move);
        QVERIFY(window.button->IsHovered());
    }
    // Declared outside the switch so that it stays open during the checks below; destroyed
    // earlier, it could hand activation back to the first window.
    QWidget other;
    switch (clearer) {
        case Leave:
            // Outside the button, and not the 55,55 from which Hover starts.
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
    // Needed for the hidden case, as a hidden button would not be in the picture; elsewhere it
    // changes nothing.
    window.button->show();
    // A disabled button draws its greyed icon, so the normal colour cannot be expected there.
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
    // A disabled widget cannot keep the focus. With nothing else to take it, it goes to the window
    // itself, so later keys still arrive there.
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
    // The 200 letters are wider than a line may be and hold no space to break at, so this word has
    // to stand on a line that is too long.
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
        // A line without a space cannot be broken further, so it alone may pass 400 pixels.
        const bool single_word = !lines[i].contains(QLatin1Char(' '));
        if (!single_word) QVERIFY2(metrics.horizontalAdvance(lines[i]) <= 400, qPrintable(lines[i]));
        // Each break was needed: the next word would not have fitted.
        if (i + 1 < lines.size() && !text.contains(QLatin1Char('\n'))) {
            // Takes the first word of the next line and puts it back on this one: if the result
            // fitted in 400 pixels, the break came too early. Texts with line feeds of their own
            // are left out, as those breaks do not depend on width.
            const QString longer = lines[i] + QLatin1Char(' ') + lines[i + 1].section(QLatin1Char(' '), 0, 0);
            QVERIFY(metrics.horizontalAdvance(longer) > 400);
        }
    }
    // Text that already fits must come back unchanged; any other in these rows ends up on two
    // lines or more.
    if (metrics.horizontalAdvance(text) <= 400 && !text.contains(QLatin1Char('\n')))
        QCOMPARE(wrapped, text);
    else
        QVERIFY(lines.size() >= 2);
}

void IconButtonTest::toolTipShownWrapped() {
    Window window;
    window.Show();
    // Twelve times over, 203 characters, so that it must wrap and the line feed looked for below
    // is there.
    const QString text = QString(QStringLiteral("Start Converting ")).repeated(12).trimmed();
    window.button->setToolTip(text);
    // Sending the help event directly avoids waiting for the pointer to rest on the button.
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), window.button->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(window.button, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), IconButton::WrapToolTip(text, QFontMetrics(QToolTip::font())));
    QVERIFY(QToolTip::text().contains(QLatin1Char('\n')));
    // Tooltips are shared by the whole application, so this one is taken down before the next
    // test.
    QToolTip::hideText();
}

void IconButtonTest::keysClickFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("clicks");
    QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    // Qt reports the keypad's Enter with the keypad modifier set, so the button must not treat
    // that as a held modifier, while Ctrl and Shift do prevent the click.
    QTest::newRow("enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
    QTest::newRow("ctrl+return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
    QTest::newRow("shift+enter") << int(Qt::Key_Enter) << int(Qt::ShiftModifier) << 0;
    QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0;
}

void IconButtonTest::keysClickFocusedButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, clicks);
    Window window;
    window.Show();
    window.button->setFocus();
    QSignalSpy clicked(window.button, &QAbstractButton::clicked);
    QTest::keyClick(window.parent.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.count(), clicks);
}

void IconButtonTest::heldReturnClicksOnce() {
    Window window;
    QSignalSpy clicked(window.button, &QAbstractButton::clicked);
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The last argument marks the event as an automatic repeat, as sent while a key is held. Both
    // events go straight to the button, so neither a shown window nor focus is needed.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(window.button, &first);
    QApplication::sendEvent(window.button, &repeated);
    // The repeat is ignored as a click but still accepted: left unaccepted, Qt would pass it to
    // the parent, where a dialog would click its default button.
    QVERIFY(repeated.isAccepted());
    QCOMPARE(clicked.count(), 1);
}

void IconButtonTest::returnTakenBeforeDialogDefault() {
    QDialog dialog;
    dialog.resize(120, 60);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setGeometry(60, 10, 50, 24);
    // A dialog answers a Return that reaches it by clicking its default button, so the count of 0
    // below shows that the icon button kept the key to itself.
    ok->setDefault(true);
    auto* button = new IconButton(&dialog);
    button->setGeometry(10, 10, 20, 20);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    button->setFocus();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QSignalSpy ok_clicked(ok, &QAbstractButton::clicked);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(ok_clicked.count(), 0);
    QVERIFY(dialog.isVisible());
}

void IconButtonTest::accessibleNameAndRole_data() {
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // The name is the accessible name if there is one and the tooltip otherwise. The tooltip
    // becomes the description only when it is not already serving as the name, so it is not read
    // out twice.
    QTest::newRow("tool tip only") << QStringLiteral("Start Converting") << QString()
                                   << QStringLiteral("Start Converting") << QString();
    QTest::newRow("both") << QStringLiteral("Open source video files") << QStringLiteral("Open")
                          << QStringLiteral("Open") << QStringLiteral("Open source video files");
    QTest::newRow("accessible name only") << QString() << QStringLiteral("Exit") << QStringLiteral("Exit")
                                          << QString();
    QTest::newRow("neither") << QString() << QString() << QString() << QString();
}

void IconButtonTest::accessibleNameAndRole() {
    QFETCH(QString, toolTip);
    QFETCH(QString, accessibleName);
    QFETCH(QString, name);
    QFETCH(QString, description);
    IconButton button;
    button.setToolTip(toolTip);
    button.setAccessibleName(accessibleName);
    // Qt keeps the interface in its own cache and deletes it with the widget, so the test must
    // not.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
}

void IconButtonTest::accessibleStateAndPress() {
    Window window;
    auto* edit = new QLineEdit(&window.parent);
    edit->setGeometry(35, 35, 20, 20);
    window.Show();
    edit->setFocus();
    // The one interface is kept and asked again after each change: it has to report the button's
    // present state, not a copy from when it was made.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window.button);
    QVERIFY(iface->state().focusable);
    QVERIFY(!iface->state().focused);
    window.button->setFocus(Qt::TabFocusReason);
    QVERIFY(iface->state().focused);

    QAccessibleActionInterface* actions = iface->actionInterface();
    QVERIFY(actions != nullptr);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QSignalSpy clicked(window.button, &QAbstractButton::clicked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);
    window.button->setEnabled(false);
    // Screen readers can ask for a press at any time, so a disabled button has to refuse it here
    // too; the count stays at 1.
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);
    QVERIFY(iface->state().disabled);
}

void IconButtonTest::accessibleNameFollowsToolTip() {
    IconButton button;
    button.setToolTip(QStringLiteral("Start Converting"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&button);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Start Converting"));
    button.setToolTip(QStringLiteral("Stop Converting"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Stop Converting"));

    // Qt hands events to an update handler only while an assistive tool is
    // listening; the offscreen and minimal platforms never have one.
    if (!QAccessible::isActive()) QSKIP("no active accessibility on this platform");
    std::vector<std::pair<QObject*, QAccessible::Event>> events;
    // Points at a local list, so it must be null again before this function returns. No check that
    // could leave early stands between here and that reset.
    caught_events = &events;
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&CatchEvent);
    button.setToolTip(QStringLiteral("Start Converting"));
    button.setAccessibleName(QStringLiteral("Start"));
    // Drops the events caused by the two lines above, which only set the scene; what counts is
    // what the next change of tooltip sends.
    events.clear();
    button.setToolTip(QStringLiteral("Begin"));  // the name stays "Start": no event
    // The former handler goes back in first, so CatchEvent is no longer called when the list
    // pointer is cleared.
    QAccessible::installUpdateHandler(previous);
    caught_events = nullptr;
    QCOMPARE(events.size(), size_t(0));
}

QTEST_MAIN(IconButtonTest)
#include "icon_button_test.moc"
