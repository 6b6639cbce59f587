#include "application.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include "app_folder.h"
#include "main_window.h"
#include "output_settings.h"
#include "profile_catalogue.h"
#include "qt/skin_engine.h"
#include "remembered_choice.h"
#include "single_instance.h"
#include "splash_dialog.h"

int RunApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setOrganizationName(QStringLiteral("Tellmark"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));

    // Files named on the command line ("Open with" from a file manager), read
    // against the folder it was started in. A program already running takes
    // them, and this one ends.
    const QStringList files = FilesFromArguments(QApplication::arguments().mid(1), QDir::currentPath());
    if (SingleInstance::HandOver(files)) return 0;
    SingleInstance instance;
    instance.Listen();

    const QString folder = QString::fromStdString(ApplicationFolder());
    QDir::setCurrent(folder);

    // Widgets live on the GUI thread only, so the splash is shown here and
    // painted once before the slower work starts.
    SplashDialog splash;
    splash.show();
    QApplication::processEvents();

    const SkinEngine skin(folder);
    // The last profile or custom choice is where the person left it.
    {
        ProfileCatalogue catalogue;
        RestoreRememberedChoice(catalogue, outputSettings());
    }
    {
        MainWindow window(&skin, &splash);
        // Opened as if picked in the open dialog, once the window shows.
        QTimer::singleShot(0, &window, [&] {
            window.OpenFromOutside(files);
            instance.SetReceiver([&window](const QStringList& more) { window.OpenFromOutside(more); });
        });
        window.exec();
        instance.SetReceiver({});
    }
    return 0;
}
