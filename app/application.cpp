#include "application.h"

#include <QApplication>
#include <QDir>

#include "app_folder.h"
#include "main_window.h"
#include "output_settings.h"
#include "profile_catalogue.h"
#include "remembered_choice.h"
#include "qt/skin_engine.h"
#include "splash_dialog.h"

int RunApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setOrganizationName(QStringLiteral("Tellmark"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));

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
        window.exec();
    }
    return 0;
}
