#include "run_progress_bar.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>
#include <cmath>

RunProgressBar::RunProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setFormat(QStringLiteral("%p%"));
}

void RunProgressBar::SetBitmaps(QImage track, QImage bar) {
    track_ = std::move(track);
    bar_ = std::move(bar);
    update();
}

void RunProgressBar::Start(qint64 nowMs) {
    setValue(0);
    Announce(nowMs);
}

void RunProgressBar::Report(double percent, qint64 nowMs) {
    if (!std::isfinite(percent)) return;
    // Whole percents, rounded down: 10 % is said once the run is there.
    const int v = std::clamp(int(std::floor(percent)), 0, 100);
    if (v == value()) {
        Tick(nowMs);
        return;
    }
    setValue(v);
    Announce(nowMs);
}

void RunProgressBar::Tick(qint64 nowMs) {
    if (nowMs - lastAnnouncedMs_ >= kHeartbeatMs) Announce(nowMs);
}

void RunProgressBar::Announce(qint64 nowMs) {
    // Qt tells of a change only while the bar is on show; this tells always.
    lastAnnouncedMs_ = nowMs;
    QAccessibleValueChangeEvent event(this, value());
    QAccessible::updateAccessibility(&event);
    emit announced(value());
}

void RunProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage track = track_.isNull() ? QImage(QStringLiteral(":/corvane/bitmaps/170.png")) : track_;
    const QImage bar = bar_.isNull() ? QImage(QStringLiteral(":/corvane/bitmaps/186.png")) : bar_;
    if (track.isNull())
        painter.fillRect(rect(), palette().dark());
    else
        painter.drawImage(rect(), track);
    const int span = maximum() - minimum();
    const int filled = span > 0 ? (width() - 2) * (value() - minimum()) / span : 0;
    if (filled <= 0) return;
    const QRect inside(1, 1, filled, height() - 2);
    // The range bar's left part, as the slider draws the part it selects.
    if (bar.isNull())
        painter.fillRect(inside, palette().highlight());
    else
        painter.drawImage(inside, bar, QRect(0, 0, std::min(2, bar.width()), bar.height()));
}
