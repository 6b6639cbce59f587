#include "icon_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include "range_slider.h"  // GrabParentPixels, DrawFocusRing

namespace {

// Named after its tool tip when nothing else names it: the icon has no text.
class IconButtonAccessible : public QAccessibleWidget {
public:
    explicit IconButtonAccessible(IconButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        const QWidget* button = widget();
        switch (t) {
            case QAccessible::Name:
                return button->accessibleName().isEmpty() ? button->toolTip() : button->accessibleName();
            case QAccessible::Description:
                // The tool tip is said once, as the name, when it is the name.
                if (!button->accessibleDescription().isEmpty()) return button->accessibleDescription();
                return button->accessibleName().isEmpty() ? QString() : button->toolTip();
            default:
                return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = static_cast<const IconButton*>(widget())->isDown();
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (widget()->isEnabled()) static_cast<IconButton*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction()) return {QStringLiteral("Space"), QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

QAccessibleInterface* IconButtonFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("IconButton")) return new IconButtonAccessible(static_cast<IconButton*>(object));
    return nullptr;
}

}  // namespace

IconButton::IconButton(QWidget* parent) : QAbstractButton(parent) {
    // Before any interface of the button is asked for, which caches it.
    static const bool factory_installed = (QAccessible::installFactory(&IconButtonFactory), true);
    Q_UNUSED(factory_installed);
    setFocusPolicy(Qt::StrongFocus);
    // Hover starts on a plain pointer move, which Qt delivers only when tracking.
    setMouseTracking(true);
}

void IconButton::SetIcons(QPixmap hoverPressed, QPixmap normal) {
    hover_icon = std::move(hoverPressed);
    normal_icon = std::move(normal);
    updateGeometry();
    update();
}

QSize IconButton::sizeHint() const {
    return hover_icon.deviceIndependentSize().toSize().expandedTo(normal_icon.deviceIndependentSize().toSize());
}

QString IconButton::WrapToolTip(const QString& text, const QFontMetrics& metrics, int maxWidth) {
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > maxWidth) {
                out << line;
                line = word;
            } else {
                line = candidate;
            }
        }
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

bool IconButton::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip: {
            // Qt's tooltip has no width limit of its own for plain text.
            if (toolTip().isEmpty()) break;
            const auto* help = static_cast<QHelpEvent*>(event);
            QToolTip::showText(help->globalPos(), WrapToolTip(toolTip(), QFontMetrics(QToolTip::font())), this, rect());
            return true;
        }
        case QEvent::WindowDeactivate:
            SetHovered(false);
            break;
        case QEvent::ToolTipChange:
            if (accessibleName().isEmpty()) {
                QAccessibleEvent renamed(this, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&renamed);
            }
            break;
        default:
            break;
    }
    return QAbstractButton::event(event);
}

void IconButton::paintEvent(QPaintEvent*) {
    if (!background_cached) {
        background_cache = GrabParentPixels(this);
        background_cached = true;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), background_cache);

    const bool down = isDown();
    QPixmap icon = hovered || down ? hover_icon : normal_icon;
    if (!icon.isNull()) {
        if (!isEnabled()) {
            QStyleOption option;
            option.initFrom(this);
            icon = style()->generatedIconPixmap(QIcon::Disabled, icon, &option);
        }
        const QSize size = icon.deviceIndependentSize().toSize();
        QPoint at((width() - size.width()) / 2, (height() - size.height()) / 2);
        if (down) at += QPoint(1, 1);
        painter.drawPixmap(at, icon);
    }
    if (hasFocus() && focus_ring_wanted) DrawFocusRing(painter, rect());
}

void IconButton::keyPressEvent(QKeyEvent* event) {
    if (!focus_ring_wanted) {
        focus_ring_wanted = true;
        update();
    }
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !modifiers) {
        // Taken here, so that a dialog's default button does not also fire.
        event->accept();
        if (!event->isAutoRepeat()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void IconButton::mouseMoveEvent(QMouseEvent* event) {
    if (!rect().contains(event->position().toPoint()))
        SetHovered(false);  // dragged out while the button holds the mouse
    else if (!(event->buttons() & Qt::LeftButton))
        SetHovered(true);
    QAbstractButton::mouseMoveEvent(event);
}

void IconButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt has already delivered the second press of a double click as a plain
    // press; the double click itself adds nothing. Without that press (the
    // widget under it changed meanwhile) it is the press.
    if (isDown()) {
        event->accept();
        return;
    }
    mousePressEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    SetHovered(false);
    QAbstractButton::leaveEvent(event);
}

void IconButton::focusInEvent(QFocusEvent* event) {
    // Focus handed back with the window keeps the ring as it was.
    if (event->reason() == Qt::MouseFocusReason)
        focus_ring_wanted = false;
    else if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        focus_ring_wanted = true;
    QAbstractButton::focusInEvent(event);
    update();
}

void IconButton::focusOutEvent(QFocusEvent* event) {
    if (!isEnabled()) focus_lost_to_disable = true;
    SetHovered(false);
    QAbstractButton::focusOutEvent(event);
    update();
}

void IconButton::hideEvent(QHideEvent* event) {
    SetHovered(false);
    QAbstractButton::hideEvent(event);
}

void IconButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        SetHovered(false);
        // Qt has moved the focus to the next widget in tab order, or cleared it
        // when there is none; then the parent takes it.
        QWidget* parent = parentWidget();
        if (focus_lost_to_disable && QApplication::focusWidget() == nullptr && parent != nullptr && parent->isEnabled())
            parent->setFocus(Qt::OtherFocusReason);
        focus_lost_to_disable = false;
    }
    QAbstractButton::changeEvent(event);
}

void IconButton::SetHovered(bool on) {
    if (hovered == on) return;
    hovered = on;
    update();
}
