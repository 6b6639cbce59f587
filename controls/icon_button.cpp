#include "icon_button.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include "range_slider.h"  // GrabParentPixels

IconButton::IconButton(QWidget* parent) : QAbstractButton(parent) {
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
    if (icon.isNull()) return;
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

void IconButton::focusOutEvent(QFocusEvent* event) {
    if (!isEnabled()) focus_lost_to_disable = true;
    SetHovered(false);
    QAbstractButton::focusOutEvent(event);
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
