// The whole start-up as the program runs it: the splash first, closed once
// the main window is set up and before that window shows; the shaped main
// window; exit ends the program.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "main_window.h"
#include "settings_store.h"

namespace {

// Filled by the recorder while RunApplication runs and read by main after it returns, when the
// application object and its windows can no longer be asked.
std::vector<std::string> events;
bool windowShaped = false;
QString title;

class Recorder : public QObject {
public:
    using QObject::QObject;
    // Only watches: each path returns false, so the event goes on to its receiver. Child widgets
    // are passed over, as their show and hide events would mix with those of the windows.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow()) return false;
        const bool splash = widget->objectName() == "splash";
        auto* main = qobject_cast<MainWindow*>(widget);
        if (!splash && !main) return false;
        const std::string who = splash ? "splash" : "main";
        if (event->type() == QEvent::Show) {
            events.push_back(who + " shown");
            if (main) {
                // Shaped means a mask that is set and is not simply the window's full rectangle.
                windowShaped = !main->mask().isEmpty() && main->mask() != QRegion(main->rect());
                title = main->windowTitle();
                // Leave through the exit button, as a user would.
                QTimer::singleShot(200, main, [main] { main->Exit(); });
            }
        } else if (event->type() == QEvent::Hide) {
            events.push_back(who + " hidden");
        }
        return false;
    }
};

void Arm() { qApp->installEventFilter(new Recorder(qApp)); }

}  // namespace

// Qt calls Arm while the application object is being constructed, which lets the filter catch the
// very first window even though RunApplication creates that object itself.
Q_COREAPP_STARTUP_FUNCTION(Arm)

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform already chosen in the environment. It must be set
    // before the application object exists, since Qt loads its platform plugin then.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string settings = QDir::tempPath().toStdString() + "/corvane-startup-test.ini";
    SetSettingsFile(settings);

    const int rc = RunApplication(argc, argv);

    const std::vector<std::string> expected = {"splash shown", "splash hidden", "main shown", "main hidden"};
    // The whole list is compared, so a missing, repeated or reordered event fails as well.
    bool ok = rc == 0 && events == expected && windowShaped && title == "Tellmark";
    if (!ok) {
        std::fprintf(stderr, "FAIL: start-up: rc=%d shaped=%d title=%s events:", rc, windowShaped,
                     title.toUtf8().constData());
        for (const auto& e : events) std::fprintf(stderr, " [%s]", e.c_str());
        std::fprintf(stderr, "\n");
    } else {
        std::printf("PASS: splash, then the shaped main window, then a clean exit\n");
    }
    std::remove(settings.c_str());
    return ok ? 0 : 1;
}
