// Fitting the skinned window to the screen: where its design size does not
// fit the screen's available area (a small screen, a large scale factor), the
// window and its panel are drawn smaller, artwork and all, never cut off.
#include <QGuiApplication>
#include <QScreen>

#include "drawn_smaller.h"
#include "fading_picture.h"
#include "icon_button.h"
#include "main_window.h"
#include "resources.h"
#include "status_dialog.h"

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
    ScaleChildren(this, f);
    for (const ButtonIcons& b : buttonIcons_) b.button->SetIcons(Smaller(b.hover, f), Smaller(b.normal, f));
    const QPixmap fade = QPixmap::fromImage(CorvaneBitmap(kFadeBitmapId));
    if (!fade.isNull()) picture_->StartFade(Smaller(fade, f), kFadeStepMsValue);
    setFixedSize(qRound(kWidth * f), qRound(kHeight * f));
    ShapeFromBackground(this, background_);
    if (status_) status_->SetScale(f);
    if (screen) move(screen->availableGeometry().topLeft());
}
