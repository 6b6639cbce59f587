#include "main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "about_dialog.h"
#include "app_folder.h"
#include "qt/desktop_services.h"
#include "fading_picture.h"
#include "icon_button.h"
#include "qt/message_box.h"
#include "output_settings.h"
#include "qt/power_settings_guard.h"
#include "range_slider.h"
#include "resources.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "qt/skin_engine.h"
#include "text_label.h"
#include "video_component.h"
#include "qt/window_region.h"

namespace {

constexpr int kBackgroundBitmap = 176;
constexpr int kFadeBitmap = 162;
constexpr int kWindowIcon = 128;
constexpr int kFadeStepMs = 100;
constexpr int kVersionBufferBytes = 256;

}  // namespace

MainWindow::MainWindow(const SkinEngine* skin, QWidget* splash, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint) {
    setWindowIcon(QIcon(CorvaneIcon(kWindowIcon)));
    powerGuard_ = std::make_unique<PowerSettingsGuard>();
    // Relative names of the profile files resolve here, as they always have.
    QDir::setCurrent(QString::fromStdString(ApplicationFolder()) + "/setting");
    output_folder.clear();
    Initialise(skin, splash);
}

MainWindow::~MainWindow() {
    if (busy_) Cancel();
}

QString MainWindow::ControlName(int id) { return QStringLiteral("control%1").arg(id); }

QWidget* MainWindow::Control(int id) const { return findChild<QWidget*>(ControlName(id)); }

QString MainWindow::DestinationPath(const QString& folder, const QString& baseName, const QString& format) {
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
    if (dir == "/") dir.clear();
    return QStringLiteral("%1/%2.%3").arg(dir, baseName, format);
}

IconButton* MainWindow::AddButton(int id, int hoverIcon, int normalIcon, const QRect& rect, const QString& tip) {
    auto* button = new IconButton(this);
    button->setObjectName(ControlName(id));
    button->SetIcons(CorvaneIcon(hoverIcon), CorvaneIcon(normalIcon));
    button->setGeometry(rect);
    button->setToolTip(tip);
    return button;
}

void MainWindow::Initialise(const SkinEngine* skin, QWidget* splash) {
    setWindowTitle(QStringLiteral("Tellmark"));

    load_output_folder();
    QString version = QStringLiteral("1.00");
    if (const auto stored = ReadSetting(kVersionKey)) {
        version = QString::fromStdString(*stored);
        version.truncate(kVersionBufferBytes - 1);
    }

    versionLabel_ = new TextLabel(this);
    versionLabel_->setObjectName(ControlName(kVersionLabel));
    versionLabel_->setGeometry(220, 30, 80, 15);
    versionLabel_->SetOutline(true);
    versionLabel_->SetText(version);

    picture_ = new FadingPicture(this);
    picture_->setObjectName(ControlName(kFadingPicture));
    picture_->setGeometry(36, 50, 260, 262);
    picture_->StartFade(QPixmap::fromImage(CorvaneBitmap(kFadeBitmap)), kFadeStepMs);
    picture_->show();

    previewPane_ = new QFrame(this);
    previewPane_->setObjectName(ControlName(kPreviewPane));
    previewPane_->setGeometry(36, 50, 260, 262);
    previewPane_->hide();

    // Not a widget: it never shows anything.
    component_ = new VideoComponent(this);

    slider_ = new CRangeSlider(this);
    slider_->setObjectName(ControlName(kRangeSlider));
    slider_->setGeometry(18, 336, 298, 14);

    auto* minimize = AddButton(kMinimize, 151, 152, {285, 6, 12, 12}, QStringLiteral("Minimize"));
    auto* exit = AddButton(kExit, 149, 150, {300, 6, 12, 12}, QStringLiteral("Exit"));
    auto* open = AddButton(kOpen, 137, 138, {20, 355, 45, 45}, QStringLiteral("Open source video files"));
    auto* settings = AddButton(kOutputSettings, 159, 160, {85, 355, 45, 45}, QStringLiteral("Output Zune file setting"));
    auto* help = AddButton(kHelp, 141, 142, {255, 355, 45, 45}, QStringLiteral("Contents"));
    startButton_ = AddButton(kStart, 147, 148, {90, 400, 140, 140}, QStringLiteral("Start Converting"));
    stopButton_ = AddButton(kStop, 145, 146, {90, 400, 140, 140}, QStringLiteral("Stop Converting"));
    auto* status = AddButton(kShowStatus, 169, 168, {321, 255, 10, 25}, QStringLiteral("Show status dialog"));
    stopButton_->hide();

    connect(minimize, &QAbstractButton::clicked, this, &MainWindow::Minimize);
    connect(exit, &QAbstractButton::clicked, this, &MainWindow::Exit);
    connect(open, &QAbstractButton::clicked, this, &MainWindow::Open);
    connect(settings, &QAbstractButton::clicked, this, &MainWindow::OutputSettings);
    connect(help, &QAbstractButton::clicked, this, &MainWindow::Help);
    connect(startButton_, &QAbstractButton::clicked, this, &MainWindow::StartConverting);
    connect(stopButton_, &QAbstractButton::clicked, this, &MainWindow::StopConverting);
    connect(status, &QAbstractButton::clicked, this, &MainWindow::ShowStatus);

    if (skin) {
        skin->Apply(this, 0);
        skin->Apply(picture_, 0);
        for (IconButton* b : {minimize, exit, open, settings, help, startButton_, stopButton_, status}) skin->Apply(b, 0);
    }

    background_ = CorvaneBitmap(kBackgroundBitmap);
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().topLeft());
    if (!background_.isNull()) setMask(RegionFromBitmap(background_, kRegionKeyColour, 0));

    if (splash) splash->close();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (background_.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(QRect(QPoint(0, 0), size()), background_);
}

// Any point of the window drags it; the buttons take their own clicks.
void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    // The window manager moves it when it can (Wayland allows nothing else).
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

// A frameless window has no system menu; the about entry lives here.
void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    menu.addAction(QStringLiteral("&About Corvane..."), this, &MainWindow::About);
    menu.exec(event->globalPos());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        Help();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Ends the window without the exit question; a run still going is
        // stopped as when the window goes away.
        if (busy_) Cancel();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (busy_ && !ConfirmExitDuringRun()) {
        event->ignore();
        return;
    }
    if (busy_) Cancel();
    statusVisible_ = false;
    QDialog::closeEvent(event);
}

void MainWindow::moveEvent(QMoveEvent* event) { QDialog::moveEvent(event); }

bool MainWindow::ConfirmExitDuringRun() {
    return ShowMessageBox(this,
                          QStringLiteral("The program now is converting, do you really to want to cancel conversion "
                                         "and exit program?"),
                          QString::fromLatin1(kShortQuestionCaption), MessageButtons::YesNo,
                          MessageIcon::Question) != MessageAnswer::No;
}

void MainWindow::Exit() {
    if (busy_) {
        if (!ConfirmExitDuringRun()) return;
        Cancel();
    }
    statusVisible_ = false;
    reject();
}

void MainWindow::OutputSettings() {
    if (busy_) return;
    SettingsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    source_.destinationPath = DestinationPath(QString::fromStdString(output_folder), source_.baseName,
                                              QString::fromStdString(outputSettings().format));
}

void MainWindow::Help() {
    // Nothing is shown when the page cannot be opened.
    OpenDocument(QString::fromStdString(ApplicationFolder()) + "/help/help.html");
}

void MainWindow::About() {
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::Minimize() { showMinimized(); }

void MainWindow::Open() {
    if (busy_) return;
}

void MainWindow::StartConverting() {
    if (busy_) return;
}

void MainWindow::StopConverting() {
    if (ShowMessageBox(this, QStringLiteral("do you really to want to cancel conversion?"),
                       QString::fromLatin1(kShortQuestionCaption), MessageButtons::YesNo,
                       MessageIcon::Question) != MessageAnswer::No)
        Cancel();
}

void MainWindow::ShowStatus() {}

void MainWindow::TogglePreview() {
    if (busy_) return;
}

void MainWindow::Cancel() {
    cancel_ = true;
    job_.RequestAbort();
    if (component_->Running()) component_->Stop();
}
