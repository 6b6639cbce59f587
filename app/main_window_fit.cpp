// Fitting the skinned window to the screen: where its design size does not
// fit the screen's available area (a small screen, a large scale factor), the
// window and its panel are drawn smaller, artwork and all, never cut off.
#include <QGuiApplication>
#include <QScreen>

#include "fading_picture.h"
#include "icon_button.h"
#include "main_window.h"
#include "qt/window_region.h"
#include "resources.h"
#include "status_dialog.h"
#include "text_label.h"

namespace {

QRect Scaled(const QRect& r, double f) {
    const int left = qRound(r.left() * f), top = qRound(r.top() * f);
    return QRect(left, top, qMax(1, qRound((r.left() + r.width()) * f) - left),
                 qMax(1, qRound((r.top() + r.height()) * f) - top));
}

}  // namespace

double MainWindow::FitScale(const QScreen* screen) {
    if (!screen) return 1.0;
    const QRect room = screen->availableGeometry();
    // The panel docks beside the window: both must fit side by side.
    const double f =
        std::min({1.0, room.height() / double(kHeight), room.width() / double(kWidth + StatusDialog::kWidth)});
    return f > 0.2 ? f : 0.2;
}

void MainWindow::FitToScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double f = FitScale(screen);
    if (f >= 0.999 || scale_ != 1.0) return;
    scale_ = f;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setGeometry(Scaled(child->geometry(), f));
        if (auto* label = qobject_cast<TextLabel*>(child)) label->SetScale(f);
    }
    for (const ButtonIcons& b : buttonIcons_) {
        const QSize size(qMax(1, qRound(b.hover.width() * f)), qMax(1, qRound(b.hover.height() * f)));
        b.button->SetIcons(b.hover.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                           b.normal.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    const QPixmap fade = QPixmap::fromImage(CorvaneBitmap(kFadeBitmapId));
    if (!fade.isNull())
        picture_->StartFade(fade.scaled(qRound(fade.width() * f), qRound(fade.height() * f), Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation),
                            kFadeStepMsValue);
    setFixedSize(qRound(kWidth * f), qRound(kHeight * f));
    if (!background_.isNull()) {
        // The shape comes from unblended pixels: the key colour stays pure.
        const QImage shape = background_.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        setMask(RegionFromBitmap(shape, kRegionKeyColour, 0));
    }
    if (status_) status_->SetScale(f);
    if (screen) move(screen->availableGeometry().topLeft());
}
