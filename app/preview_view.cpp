/*
 * Keeps a widget laid over its parent pane and paints the last picture handed to it, centred on
 * black. An event filter on the pane drives FollowPane, so a change of the pane's size becomes a
 * resize here, which goes out as resized(). The setters store a value and call update(); drawing
 * follows in paintEvent.
 */
#include "preview_view.h"

#include <QEvent>
#include <QPainter>

#include "preview_decoder.h"
#include "range_slider.h"  // DrawFocusRing

PreviewView::PreviewView(QWidget* pane) : QWidget(pane) {
    // Qt then clears nothing beforehand, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse clicks belong to the pane (the window toggles playing there).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("previewVideo"));
    if (pane) pane->installEventFilter(this);
    FollowPane();
}

void PreviewView::SetAspect(double aspect) {
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(aspect > 0)) return;
    aspect_ = aspect;
    update();
}

void PreviewView::ShowPicture(const QImage& image, double seconds) {
    image_ = image;
    seconds_ = seconds;
    ++shown_;
    update();
}

void PreviewView::SetFocusMark(bool on) {
    if (focusMark_ == on) return;
    focusMark_ = on;
    update();
}

QRect PreviewView::PictureRect() const {
    const QSize size = preview::FitInside(this->size(), aspect_);
    if (size.isEmpty()) return {};
    // Halves the spare room: a 400x300 picture in a 640x300 view starts at x 120, y 0.
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

bool PreviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ContentsRectChange)) {
        FollowPane();
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRect target = PictureRect();
    if (!image_.isNull() && !target.isEmpty()) {
        // Pictures come at the right size; scaling is only for the moments after a resize.
        if (target.size() != image_.size() / image_.devicePixelRatio()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
        }
        painter.drawImage(target, image_);
    }
    if (focusMark_) DrawFocusRing(painter, rect());
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized();
}

void PreviewView::FollowPane() {
    if (QWidget* pane = parentWidget()) setGeometry(pane->contentsRect());
}
