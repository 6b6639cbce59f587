#include "window_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace {

// What a window manager's title bar and borders usually take, until the
// window has shown with its real frame.
constexpr int kGuessedTitle = 32;
constexpr int kGuessedBorder = 4;

QMargins FrameOf(const QWidget* w) {
    const QRect frame = w->frameGeometry(), inner = w->geometry();
    QMargins m(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
               frame.bottom() - inner.bottom());
    const bool decorated = !(w->windowFlags() & Qt::FramelessWindowHint);
    const QString platform = QGuiApplication::platformName();
    if (m.isNull() && decorated && !w->isVisible() && platform != QLatin1String("offscreen") &&
        platform != QLatin1String("minimal"))
        m = QMargins(kGuessedBorder, kGuessedTitle, kGuessedBorder, kGuessedBorder);
    return m;
}

void Fit(QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    const QMargins frame = FrameOf(w);
    const QSize most(room.width() - frame.left() - frame.right(), room.height() - frame.top() - frame.bottom());
    QSize size = w->size();
    if (size.width() > most.width() || size.height() > most.height()) {
        size = size.boundedTo(most).expandedTo(w->minimumSize());
        w->resize(size);
    }
    // The whole frame inside the room, the top-left corner first.
    QPoint at = w->pos();
    const QSize outer = size.grownBy(frame);
    at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - outer.width())));
    at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - outer.height())));
    if (at != w->pos()) w->move(at);
}

// Found again by name: without its own meta-object a typed search would take
// any child for it.
const char* const kKeeperName = "corvane-keep-on-screen";

class Keeper : public QObject {
public:
    explicit Keeper(QWidget* w) : QObject(w) {
        setObjectName(QLatin1String(kKeeperName));
        w->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // After the window's own show handling has sized it.
            QPointer<QWidget> w = static_cast<QWidget*>(watched);
            QTimer::singleShot(0, this, [w] {
                if (w) Fit(w);
            });
        }
        return false;
    }
};

}  // namespace

void KeepOnScreen(QWidget* window) {
    if (!window) return;
    if (!window->findChild<QObject*>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly)) new Keeper(window);
    Fit(window);
}
