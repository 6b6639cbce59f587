/*
 * Runs the converter's frameless main window, shaped and painted from a bitmap. Files come from
 * the open dialog, drops, the queue or a second launch, and LoadSource probes the one to show and
 * fills source_ and probe_. The status panel, the size estimate and the preview work from that
 * state, and the range slider writes the chosen part back into it and into the queue's item. While
 * busy_ is set, handlers that would replace the source return early or put the files aside. Size
 * trials run on a thread of their own and report back on the window's thread.
 */
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <thread>

#include "about_dialog.h"
#include "app_folder.h"
#include "drawn_smaller.h"
#include "engine.h"
#include "fading_picture.h"
#include "icon_button.h"
#include "job_settings.h"
#include "media_probe.h"
#include "message_text.h"
#include "output_check.h"
#include "output_settings.h"
#include "preview_pane.h"
#include "preview_player.h"
#include "progress_figures.h"
#include "qt/desktop_notifier.h"
#include "qt/desktop_services.h"
#include "qt/engine_pump.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "qt/power_settings_guard.h"
#include "qt/shutdown.h"
#include "qt/skin_engine.h"
#include "qt/window_fit.h"
#include "qt/window_region.h"
#include "queue_dialog.h"
#include "range_slider.h"
#include "resources.h"
#include "run_controller.h"
#include "run_endings.h"
#include "run_progress_bar.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "settings_table.h"
#include "size_trial.h"
#include "status_dialog.h"
#include "status_texts.h"
#include "text_label.h"
#include "video_component.h"

// The classic list, with today's kinds (MP4 among them) in its first entry
// and every file at its end.
const char MainWindow::kOpenFilter[] =
    "All Supported Video Media Format|*.avi; *.divx; *.div; *.xvid; *.mpeg; *.mpg; *.wmv; *.asf; *.rm; *.rmvb; "
    "*.dat; *.mov; *.swf; *.flv; *.mpeg4; *.vob;*.nsv; *.mp4; *.m4v; *.mkv; *.webm; *.3gp; *.ts; *.mts; "
    "*.m2ts|AVI (*.avi)|*.avi|DivX (*.divx; *.div)|*.divx; *.div|Xvid "
    "(*.xvid)|*.xvid|MPEG (*.mpeg; *.mpg)|*.mpeg; *mpg|WMV (*.wmv)|*.wmv|ASF (*.asf)|*.asf|Real Player "
    "Fomat(*.rm;*.rmvb)|*.rm; *.rmvb|VCD Format (*.dat)|*.dat|Quick Time Format (*.mov)|*.mov|SWF (*.swf)|*.swf|FLV "
    "(*.flv)|*.flv|Decrypted VOB(*.vob)|*.vob|Nullsoft Video(*.NSV)|*.nsv|All files (*)|*||";

namespace {

constexpr int kBackgroundBitmap = 176;
constexpr int kFadeBitmap = 162;
constexpr int kWindowIcon = 128;
constexpr int kFadeStepMs = 100;
constexpr int kVersionBufferBytes = 256;
// An Escape this soon after a dialog closed was meant for the dialog.
constexpr int kDialogEscapeGraceMs = 700;

}  // namespace

// A stored count is taken only when it is a whole number from 1 to 64: " 8 " gives 8, while "0",
// "65" and "four" fall through to the number of cores. hardware_concurrency() may return 0 when it
// cannot tell, and then one thread is used.
int MainWindow::ConversionThreads() {
    if (const auto stored = ReadSetting(kThreadsKey)) {
        bool ok = false;
        const int n = QString::fromStdString(*stored).trimmed().toInt(&ok);
        if (ok && n >= 1 && n <= 64) return n;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

MainWindow::MainWindow(const SkinEngine* skin, QWidget* splash, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint), skin_(skin) {
    setWindowIcon(QIcon(CorvaneIcon(kWindowIcon)));
    powerGuard_ = std::make_unique<PowerSettingsGuard>();
    // Every dialog of the program, whoever opens it, stays on a small screen.
    qApp->installEventFilter(this);
    // Relative names of the profile files resolve here, as they always have.
    QDir::setCurrent(QString::fromStdString(ApplicationFolder()) + "/setting");
    output_folder.clear();
    Initialise(splash);
}

MainWindow::~MainWindow() {
    exiting_ = true;
    // The trial's thread must have ended before its QThread object is deleted, as destroying a
    // running QThread brings the program down. The trials are called off first, and wait() then
    // blocks until the thread returns.
    if (sizeTrial_) {
        CallOffSizeTrials();
        sizeTrial_->wait();
        delete sizeTrial_;
    }
    if (busy_) Cancel();
    TearDownPreview();
}

// The object name is also the lookup key: AddButton and Initialise name a control by its id, and
// Control(12) finds the child called "control12". A control without such a name cannot be found by
// id.
QString MainWindow::ControlName(int id) { return QStringLiteral("control%1").arg(id); }

QWidget* MainWindow::Control(int id) const { return findChild<QWidget*>(ControlName(id)); }

// Joins the parts with exactly one slash: "/videos//", "trip" and "mp4" give "/videos/trip.mp4".
// The root folder is emptied, so that it gives "/trip.mp4" and not "//trip.mp4". The three texts
// go in with a single arg() call, so a "%1" inside a file name is left alone.
QString MainWindow::DestinationPath(const QString& folder, const QString& baseName, const QString& format) {
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
    if (dir == "/") dir.clear();
    return QStringLiteral("%1/%2.%3").arg(dir, baseName, format);
}

// Cuts at the last dot of the last path part only: "/v/trip.day1.avi" gives "trip.day1". A dot in
// first place is no extension, so ".clip" stays ".clip".
QString MainWindow::BaseName(const QString& path) {
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    // A name without an extension keeps its whole self: an empty base name
    // would make a hidden output file named only by its extension.
    const qsizetype dot = name.lastIndexOf('.');
    return dot <= 0 ? name : name.left(dot);
}

bool MainWindow::NeedsPreConversion(const QString& path) {
    const qsizetype dot = path.lastIndexOf('.');
    return dot >= 0 && path.mid(dot).contains(QStringLiteral("rm"));
}

QString MainWindow::IntermediateFolder() {
    // The program's own folder is not writable once installed, and a shared
    // temporary folder would let others plant files at the guessable names.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // mkpath() also succeeds when the folder is already there, so the temporary folder is used
    // only when there is no cache location or it cannot be made.
    if (!cache.isEmpty() && QDir().mkpath(cache)) return cache;
    return QDir::tempPath();
}

IconButton* MainWindow::AddButton(int id, int hoverIcon, int normalIcon, const QRect& rect, const QString& tip,
                                  const QString& name) {
    auto* button = new IconButton(this);
    button->setObjectName(ControlName(id));
    button->SetIcons(CorvaneIcon(hoverIcon), CorvaneIcon(normalIcon));
    // The full-size pixmaps are kept beside the button, apart from the copies handed to SetIcons.
    buttonIcons_.push_back({button, CorvaneIcon(hoverIcon), CorvaneIcon(normalIcon)});
    button->setGeometry(rect);
    button->setToolTip(tip);
    // A screen reader says what the button does; the tips are the old texts.
    button->setAccessibleName(name);
    return button;
}

// A file as the queue takes it: its length, or why it cannot be opened.
static QueueItem ProbedQueueItem(const QString& path) {
    QueueItem item;
    item.path = path;
    MediaInfo info;
    ProbeReport report;
    if (ProbeMedia(path.toStdString(), &info, false, &report)) {
        item.length = info.lengthSeconds;
    } else {
        // A file that cannot be opened still becomes an item, so that the queue can list it with
        // its cause. Callers tell the two kinds apart by the state.
        item.state = QueueState::Failed;
        item.cause = QStringLiteral("could not be opened: ") + DescribeOpenFailure(path, report).words;
    }
    return item;
}

// Runs once, from the constructor. The controls are made at their full-size design positions, then
// connected, skinned and given their background, and FitToScreen comes last, when everything it
// may have to fit exists. The splash closes only after that, so it covers the whole build; it may
// be null.
void MainWindow::Initialise(QWidget* splash) {
    setWindowTitle(QStringLiteral("Tellmark"));
    setAcceptDrops(true);

    load_output_folder();
    QString version = QStringLiteral("1.00");
    if (const auto stored = ReadSetting(kVersionKey)) {
        version = QString::fromStdString(*stored);
        // Leaves at most 255 characters of a stored version text.
        version.truncate(kVersionBufferBytes - 1);
    }

    versionLabel_ = new TextLabel(this);
    versionLabel_->setObjectName(ControlName(kVersionLabel));
    versionLabel_->setGeometry(220, 30, 80, 15);
    versionLabel_->SetOutline(true);
    versionLabel_->SetText(version);
    versionLabel_->setAccessibleName(QStringLiteral("Version"));

    picture_ = new FadingPicture(this);
    picture_->setObjectName(ControlName(kFadingPicture));
    picture_->setGeometry(36, 50, 260, 262);
    picture_->setAccessibleName(QStringLiteral("Corvane"));
    picture_->StartFade(QPixmap::fromImage(CorvaneBitmap(kFadeBitmap)), kFadeStepMs);
    picture_->show();

    previewPane_ = new PreviewPane(this);
    previewPane_->setObjectName(ControlName(kPreviewPane));
    // The same rectangle as the fading picture: one of the two shows at a time. BuildPreview swaps
    // the picture for the pane, and ClearSource swaps them back.
    previewPane_->setGeometry(36, 50, 260, 262);
    previewPane_->setAccessibleName(QStringLiteral("Preview"));
    previewPane_->setAccessibleDescription(QStringLiteral("Space or a click plays or pauses"));
    connect(previewPane_, &PreviewPane::activated, this, &MainWindow::TogglePreview);
    previewPane_->hide();
    preview_ = new PreviewPlayer(previewPane_, this);
    connect(preview_, &PreviewPlayer::completed, this, [this] { preview_->Stop(); });

    notifier_ = new DesktopNotifier(QStringLiteral("corvane.desktop"), this);
    connect(notifier_, &DesktopNotifier::actionInvoked, this, [this](const QString& key) {
        if (key == QLatin1String(kDeleteKeptKey)) DeleteStoppedOutputs();
    });
    queue_ = new QueueModel(this);

    // Not a widget: it never shows anything.
    component_ = new VideoComponent(this);
    connect(component_, &VideoComponent::progress, this, &MainWindow::OnComponentProgress);
    connect(component_, &VideoComponent::finished, this, &MainWindow::OnComponentFinished);

    slider_ = new CRangeSlider(this);
    slider_->setObjectName(ControlName(kRangeSlider));
    slider_->setGeometry(18, 336, 298, 14);
    slider_->setAccessibleName(QStringLiteral("Part to convert"));
    connect(slider_, &CRangeSlider::rangeChanged, this, &MainWindow::OnRangeChanged);

    auto* minimize =
        AddButton(kMinimize, 151, 152, {285, 6, 12, 12}, QStringLiteral("Minimize"), QStringLiteral("Minimize"));
    auto* exit = AddButton(kExit, 149, 150, {300, 6, 12, 12}, QStringLiteral("Exit"), QStringLiteral("Exit Corvane"));
    auto* open = openButton_ = AddButton(kOpen, 137, 138, {20, 355, 45, 45}, QStringLiteral("Open source video files"),
                                         QStringLiteral("Open video files"));
    auto* settings = settingsButton_ =
        AddButton(kOutputSettings, 159, 160, {85, 355, 45, 45}, QStringLiteral("Output Zune file setting"),
                  QStringLiteral("Output settings"));
    auto* help = AddButton(kHelp, 141, 142, {255, 355, 45, 45}, QStringLiteral("Contents"), QStringLiteral("Help"));
    startButton_ = AddButton(kStart, 147, 148, {90, 400, 140, 140}, QStringLiteral("Start Converting"),
                             QStringLiteral("Start converting"));
    stopButton_ = AddButton(kStop, 145, 146, {90, 400, 140, 140}, QStringLiteral("Stop Converting"),
                            QStringLiteral("Stop converting"));
    statusButton_ = AddButton(kShowStatus, 169, 168, {321, 255, 10, 25}, QStringLiteral("Show status dialog"),
                              QStringLiteral("Show status panel"));
    // Start and Stop lie on the same rectangle, so one of them has to be hidden; ShowRunning
    // exchanges them when a run begins or ends.
    stopButton_->hide();

    // Tab goes from the commands people use most to the window's corners;
    // a keyboard starts on Open.
    QWidget* order[] = {open,    settings,     help,          startButton_, stopButton_,
                        slider_, previewPane_, statusButton_, minimize,     exit};
    // Each call links just one pair, so the pairs have to be walked from front to back to form the
    // chain. Start and Stop are both in it; Tab passes over hidden widgets and so meets the one
    // that shows.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    open->setFocus();

    connect(minimize, &QAbstractButton::clicked, this, &MainWindow::Minimize);
    connect(exit, &QAbstractButton::clicked, this, &MainWindow::Exit);
    connect(open, &QAbstractButton::clicked, this, &MainWindow::Open);
    connect(settings, &QAbstractButton::clicked, this, &MainWindow::OutputSettings);
    connect(help, &QAbstractButton::clicked, this, &MainWindow::Help);
    connect(startButton_, &QAbstractButton::clicked, this, &MainWindow::StartConverting);
    connect(stopButton_, &QAbstractButton::clicked, this, &MainWindow::StopConverting);
    connect(statusButton_, &QAbstractButton::clicked, this, &MainWindow::ShowStatus);
    progressTicks_ = new QTimer(this);
    progressTicks_->setInterval(1000);
    connect(progressTicks_, &QTimer::timeout, this, [this] {
        if (status_) status_->Progress()->Tick(RunClockMs());
    });
    // Files handed over during a run open once its messages are answered.
    connect(
        this, &MainWindow::runEnded, this,
        [this] {
            // A new run may have begun by the time this queued call arrives; the files then wait
            // for the next runEnded. The list is emptied before OpenPaths runs, because its
            // message boxes process events and the same files must not be opened twice.
            if (!busy_ && !fromOutside_.isEmpty()) OpenPaths(std::exchange(fromOutside_, {}));
        },
        Qt::QueuedConnection);

    if (skin_) {
        skin_->Apply(this, 0);
        skin_->Apply(picture_, 0);
        for (IconButton* b : {minimize, exit, open, settings, help, startButton_, stopButton_, statusButton_})
            skin_->Apply(b, 0);
    }

    background_ = CorvaneBitmap(kBackgroundBitmap);
    // Two images are needed: background_ keeps its key colour, from which the mask is cut, and
    // this treated copy is what paintEvent draws. Painting the first would show the key colour at
    // the edge, and masking by the second would find no key colour to cut away.
    paintedBackground_ = PaintedBackground(background_);
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().topLeft());
    if (!background_.isNull()) setMask(RegionFromBitmap(background_, kRegionKeyColour, 0));
    FitToScreen();

    if (splash) splash->close();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (background_.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(QRect(QPoint(0, 0), size()), paintedBackground_);  // scaled when drawn smaller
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
    // The offset keeps the grabbed point under the pointer. Pressed at (500, 300) with the window
    // at (400, 250), it is (100, 50); a move to (520, 310) then puts the window at (420, 260).
    // This path is reached only when the window manager did not take over the move.
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    // The button itself is tested besides the flag, so that a release this window never received
    // does not leave it stuck to the pointer.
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
void MainWindow::contextMenuEvent(QContextMenuEvent* event) { ShowWindowMenu(event->globalPos()); }

void MainWindow::ShowWindowMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    QAction* about = menu.addAction(QStringLiteral("&About Corvane..."), this, &MainWindow::About);
    about->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));  // shown beside it; the window takes the key
    QAction* queue = menu.addAction(QStringLiteral("&Queue..."), this, &MainWindow::ShowQueue);
    queue->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    menu.exec(globalPos);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    // Ctrl+F1 has to be tested before F1 alone, because the next test takes F1 with any modifiers
    // and would open the help instead.
    if (event->key() == Qt::Key_F1 && modifiers == Qt::ControlModifier) {
        About();
        return;
    }
    if (event->key() == Qt::Key_F1) {
        Help();
        return;
    }
    // The menu by the keyboard opens at the control that has the focus.
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // Without a visible focus widget the menu opens at the middle of the window.
        const QWidget* at = focusWidget() && focusWidget()->isVisible() ? focusWidget() : this;
        ShowWindowMenu(at->mapToGlobal(at->rect().center()));
        return;
    }
    if (event->key() == Qt::Key_O && event->modifiers() == Qt::ControlModifier) {
        Open();
        return;
    }
    if (event->key() == Qt::Key_L && event->modifiers() == Qt::ControlModifier) {
        ShowQueue();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // A run is never lost to one stray key: the exit question first. The
        // second press of an Escape meant for a dialog that just closed, or
        // a held key, ends nothing.
        if (busy_) {
            Exit();
            return;
        }
        // The timer is invalid until a first dialog has closed, hence the test before elapsed().
        // With 700 ms of grace, an Escape 300 ms after the dialog is swallowed and one after 900
        // ms closes the window. Returning here matters: passed on to QDialog, the key would close
        // the window all the same.
        if (event->isAutoRepeat() || (dialogClosed_.isValid() && dialogClosed_.elapsed() < kDialogEscapeGraceMs))
            return;
        HideStatus();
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
    // Set before Cancel(), here as in Exit() and the destructor, so that anything the cancelled
    // run calls on its way out already finds the program leaving.
    exiting_ = true;
    if (busy_) Cancel();
    HideStatus();
    QDialog::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application and so sees the events of every object; only a top-level
    // dialog being shown is acted on. This window and the status panel are left out, the panel
    // because MoveStatus places it. The event is never consumed here, only handed on to the base
    // class.
    if (event->type() == QEvent::Show && watched != this && watched != status_) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow()) KeepOnScreen(dialog);
    }
    return QDialog::eventFilter(watched, event);
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (statusVisible_) MoveStatus();
}

namespace {

// The local files of a drop; none when anything else is in it.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) return {};
        files << url.toLocalFile();
    }
    return files;
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

// Dropped between runs, the files are opened; during a run they join it.
void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    if (busy_)
        AddToQueue(files);
    else
        OpenPaths(files);
}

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
        exiting_ = true;
        Cancel();
    }
    HideStatus();
    // Ends the exec() that RunApplication waits in.
    reject();
}

void MainWindow::OutputSettings() {
    if (busy_) return;
    SettingsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog may have changed the folder as well as the format, so the destination is put
    // together again from the base name kept in source_, whether or not the panel is there to show
    // it.
    source_.destinationPath = DestinationPath(QString::fromStdString(output_folder), source_.baseName,
                                              QString::fromStdString(OutputExtension(outputSettings())));
    if (statusVisible_) {
        const auto lines = SplitPath(source_.destinationPath);
        status_->SetLabel(StatusDialog::kDestinationLine1, lines.first);
        status_->SetLabel(StatusDialog::kDestinationLine2, lines.second);
        ShowExpectedSize();
    }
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

// ---- the status panel ----

void MainWindow::ShowStatus() {
    // The panel is made on first use and then kept, only hidden and shown. Since it may be made
    // after the window was drawn smaller, it takes over the current scale here.
    if (!status_) {
        status_ = new StatusDialog(this);
        if (scale_ != 1.0) status_->SetScale(scale_);
        // When the person closes the panel itself, HideStatus is not involved, so the flag and the
        // button that brings the panel back are put right here.
        connect(status_, &StatusDialog::closedByUser, this, [this] {
            statusVisible_ = false;
            statusButton_->show();
        });
    }
    if (statusVisible_) return;
    MoveStatus();
    status_->show();
    statusVisible_ = true;
    statusButton_->hide();
    if (skin_) skin_->Apply(status_, 1);
}

void MainWindow::MoveStatus() {
    if (!status_) return;
    // Against the right edge, centred in height: a window at (100, 100), 300 wide and 500 high,
    // puts a panel 200 high at (400, 250). moveEvent calls this, which keeps the panel attached
    // while the window is dragged.
    const QPoint at = pos() + QPoint(width(), (height() - status_->height()) / 2);
    status_->setGeometry(at.x(), at.y(), status_->width(), status_->height());
}

void MainWindow::HideStatus() {
    if (!statusVisible_) return;
    status_->hide();
    statusVisible_ = false;
    statusButton_->show();
}

void MainWindow::ShowMediaInformation() {
    if (!statusVisible_) return;
    for (const auto& [id, text] : MediaInformationTexts(source_)) status_->SetLabel(id, text);
    ShowExpectedSize();
}

void MainWindow::ShowExpectedSize(bool mayTry) {
    if (!statusVisible_) return;
    if (source_.sourcePath.isEmpty()) {
        status_->SetLabel(StatusDialog::kExpectedSize, QString());
        return;
    }
    RunRequest request;
    request.source = source_.sourcePath.toStdString();
    request.startSeconds = source_.segmentStart;
    request.endSeconds = source_.segmentEnd;
    request.settings = outputSettings();
    request.threads = ConversionThreads();
    // Asks only for what is known already, so that the window's thread does no trial encoding. If
    // a trial is still due and mayTry allows it, the label says so and RunSizeTrial does the work,
    // then comes back here. With mayTry false, the estimate at hand is shown, which ends that
    // circle.
    const SizePlan size = PlanRequest(request, probe_, SizeTrial::KnownOnly).size;
    if (size.trialPending && mayTry) {
        status_->SetLabel(StatusDialog::kExpectedSize, QStringLiteral("estimating\u2026"));
        status_->Label(StatusDialog::kExpectedSize)->setToolTip(QString());
        RunSizeTrial(request);
        return;
    }
    QString text;
    // A refusal goes before everything else, since no estimate would be of use then. A maxBytes of
    // 0 means there is no limit, and the estimate stands alone.
    if (size.refused)
        text = QStringLiteral("does not fit in %1").arg(QString::fromStdString(SizeText(size.maxBytes)));
    else if (size.maxBytes > 0)
        text = QStringLiteral("%1 (max %2)")
                   .arg(QString::fromStdString(EstimateText(size)), QString::fromStdString(SizeText(size.maxBytes)));
    else
        text = QString::fromStdString(EstimateText(size));
    status_->SetLabel(StatusDialog::kExpectedSize, text);
    status_->Label(StatusDialog::kExpectedSize)->setToolTip(QString::fromStdString(size.refusal));
}

// The trials take a fraction of a second on a long source and about as long
// as encoding it on a short one (seconds for HEVC): long enough to freeze
// the window if they ran on its thread.
void MainWindow::RunSizeTrial(const RunRequest& request) {
    if (sizeTrial_) {
        // One trial runs at a time, and a request that comes meanwhile is not stored, only noted.
        // The finished handler builds a new one from the settings of that moment, so three changes
        // during one trial lead to one further trial at most.
        sizeTrialAgain_ = true;
        return;
    }
    sizeTrialAgain_ = false;
    // The thread works on its own copies of the request and of probe_, so the person can open
    // another file meanwhile. The returned plan is dropped: the finished handler asks PlanRequest
    // again for what it now knows.
    sizeTrial_ = QThread::create([request, source = probe_] { (void)PlanRequest(request, source); });
    connect(sizeTrial_, &QThread::finished, this, [this] {
        sizeTrial_->deleteLater();
        // Has to be null before ShowExpectedSize, which may call RunSizeTrial; that would
        // otherwise take the finished trial for a running one and start nothing.
        sizeTrial_ = nullptr;
        // The label follows the settings of now, which may not be the
        // trial's; a trial whose answer cannot be kept (a file still being
        // written) is not run again and again.
        ShowExpectedSize(sizeTrialAgain_);
    });
    sizeTrial_->start(QThread::LowPriority);
}

void MainWindow::RefreshStatus() {
    if (!statusVisible_) return;
    for (const auto& [id, text] : ProgressTexts(source_)) status_->SetLabel(id, text);
}

void MainWindow::ResetProgressFigures() {
    source_.outputKilobytes = 0;
    source_.speed = 0;
    source_.encoded = 0;
    source_.encodingFrameRate = 0;
    source_.elapsed = 0;
    source_.preConversionFinished = 0;
    source_.componentPosition = 0;
    source_.componentPercent = 0;
    source_.componentRemaining = 0;
    // The labels are emptied and not set to zero, so that a file not yet converted shows no
    // figures at all.
    if (statusVisible_)
        for (int id : {StatusDialog::kEncoded, StatusDialog::kSpeed, StatusDialog::kOutputSize, StatusDialog::kPercent,
                       StatusDialog::kPassed, StatusDialog::kRemaining})
            status_->SetLabel(id, QString());
}

// ---- opening a source ----

QString MainWindow::OpenFolder() {
    // The remembered folder may have been deleted or unmounted since, so it is used only if it is
    // still a directory; then come the videos folder and the home folder.
    if (const auto stored = ReadSetting(kOpenFolderKey)) {
        const QString folder = QString::fromStdString(*stored);
        if (QFileInfo(folder).isDir()) return folder;
    }
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos;
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

void MainWindow::Open() {
    if (busy_) return;
    const QStringList paths = GetOpenFileNames(this, QString(), QString::fromLatin1(kOpenFilter), OpenFolder());
    // Starts the grace time that keyPressEvent checks. It comes before the test for an empty list,
    // because a dialog left with Escape is the very case it is for.
    dialogClosed_.restart();
    if (paths.isEmpty()) return;
    WriteSetting(kOpenFolderKey, QFileInfo(paths.first()).absolutePath().toStdString());
    OpenPaths(paths);
}

void MainWindow::OpenPaths(const QStringList& paths) {
    if (busy_ || paths.isEmpty()) return;
    if (paths.size() == 1) {
        OpenPath(paths.first());
        return;
    }
    // The files become the queue and the window shows the first that
    // opens; the ones that do not are listed with their causes. When none
    // opens, everything stays as it was and the message says why.
    std::vector<QueueItem> items;
    QStringList causes;
    bool someOpen = false;
    for (const QString& path : paths) {
        QueueItem item = ProbedQueueItem(path);
        if (item.state == QueueState::Failed)
            causes << QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), item.cause);
        else
            someOpen = true;
        items.push_back(item);
    }
    ShowStatus();
    if (!someOpen) {
        ShowMessageBox(this,
                       QStringLiteral("the file %1 could not be opened , sorry !").arg(paths.first()) +
                           QStringLiteral("\n\n") + FirstFew(causes, kFewLines).join(QLatin1Char('\n')),
                       QStringLiteral("information"), MessageButtons::Ok, MessageIcon::Information);
        return;
    }
    // The old queue goes only now, when at least one new file is known to open.
    queue_->Clear();
    for (QueueItem& item : items) queue_->Append(std::move(item));
    // ShowQueueItem probes the file once more and may still fail, so the search goes on until one
    // shows. With a bad first file and two good ones, the second is shown and all three stay
    // listed.
    for (int row = 0; row < queue_->Size(); ++row)
        if (queue_->At(row).state == QueueState::Waiting && ShowQueueItem(queue_->At(row).id)) break;
    ShowQueue();
}

void MainWindow::ShowQueuePosition() {
    // A fraction of -1 stands for no run.
    if (queueDialog_) queueDialog_->SetFigures(QueueFigures(), busy_ ? queue_->RunFraction() : -1);
    if (!statusVisible_) return;
    status_->SetLabel(StatusDialog::kQueue, PanelQueueText());
}

void MainWindow::OpenPath(const QString& path) {
    if (busy_) return;
    // The panel has to be open before LoadSource, as ShowMediaInformation writes nothing while it
    // is hidden.
    ShowStatus();
    // The queue is this file alone once it opens; a file that does not
    // leaves the window and the queue as they were.
    if (!LoadSource(path)) {
        // LoadSource fails before it touches source_, so this builds the preview of the file that
        // was already on show, or none if there was no file.
        BuildPreview();
        return;
    }
    queue_->Clear();
    QueueItem item;
    item.path = path;
    item.length = probe_.lengthSeconds;
    // The item has to be marked as on show, or OnRangeChanged would not find it and the part set
    // on the slider would not reach the queue.
    queue_->SetOnShow(queue_->Append(item));
    BuildPreview();
    ShowQueuePosition();
}

// Probes first and changes the window's state only on success, so a false return leaves source_,
// probe_ and the slider as they were. quiet leaves out the message, and cause, if given, receives
// the reason. The preview and the queue's on-show mark are not touched here: callers see to both
// afterwards.
bool MainWindow::LoadSource(const QString& path, bool quiet, OpenFailureCause* cause) {
    MediaInfo info;
    ProbeReport report;
    if (!ProbeMedia(path.toStdString(), &info, false, &report)) {
        const OpenFailureCause why = DescribeOpenFailure(path, report);
        if (cause) *cause = why;
        // The program's words first, then why in the person's.
        if (!quiet)
            ShowMessageBox(this,
                           QStringLiteral("the file %1 could not be opened , sorry !").arg(path) +
                               QStringLiteral("\n\n") + AsSentence(why.words),
                           QStringLiteral("information"), MessageButtons::Ok, MessageIcon::Information);
        return false;
    }
    SourceState s;
    s.sourcePath = path;
    // Without video the size and frame rate keep their defaults.
    if (info.hasVideo == 1) {
        s.frameRate = info.frameRate;
        s.width = info.width;
        s.height = info.height;
    }
    // The person's clock starts at the first frame, whatever the file's own
    // clock says, and runs to where the streams really end.
    s.segmentStart = 0;
    s.duration = info.lengthSeconds;
    s.segmentEnd = info.lengthSeconds;
    s.hasVideo = info.hasVideo;
    s.baseName = BaseName(path);
    s.destinationPath = QString::fromStdString(OutputPathFor(output_folder, path.toStdString(), outputSettings()));
    s.needsPreConversion = NeedsPreConversion(path) ? 1 : 0;
    source_ = s;
    probe_ = info;
    // The last run's figures belong to the last file.
    ResetProgressFigures();
    ShowMediaInformation();

    // The flag makes OnRangeChanged ignore changes the program makes itself. The queue's on-show
    // mark may still name the previous file at this point, and without the flag the new file's
    // range could be stored as that one's part.
    settingSlider_ = true;
    slider_->SetMinMax(0, source_.duration);
    slider_->SetRange(0, source_.duration);
    settingSlider_ = false;
    return true;
}

// ---- the queue ----

void MainWindow::ShowQueue() {
    if (!queueDialog_) {
        queueDialog_ = new QueueDialog(this, queue_);
        // Beside the panel where there is room, level with the window's
        // middle; kept on the screen anyway.
        const QPoint at = pos() + QPoint(width() + (statusVisible_ && status_ ? status_->width() : 0),
                                         std::max(0, (height() - QueueDialog::kHeight) / 2));
        // Placed only when it is first made, so a dialog the person has moved stays where it is. A
        // window at x 100, 300 wide with a panel 200 wide beside it, puts it at x 600.
        queueDialog_->move(at);
        if (skin_) skin_->Apply(queueDialog_, 1);
    }
    ShowQueuePosition();
    queueDialog_->show();
    queueDialog_->raise();
}

void MainWindow::AddToQueue(const QStringList& paths) {
    // Zero stands for no item, as it does for SetOnShow(0) in ClearSource, so a real id must not
    // be 0.
    int firstShown = 0;
    for (const QString& path : paths) {
        QueueItem item = ProbedQueueItem(path);
        // Read before the item is moved into the queue, after which its contents can no longer be
        // relied on.
        const bool opened = item.state == QueueState::Waiting;
        const int id = queue_->Append(std::move(item));
        if (opened && !firstShown) firstShown = id;
    }
    // Nothing on show yet: the first new file that opens shows.
    if (!busy_ && source_.sourcePath.isEmpty() && firstShown) {
        ShowStatus();
        ShowQueueItem(firstShown);
    }
    ShowQueuePosition();
    // Files joining a run change what it has to do, so its progress is shown anew.
    if (busy_) ShowRunProgress();
}

void MainWindow::AddFilesFromDialog() {
    const QStringList paths = GetOpenFileNames(queueDialog_ ? static_cast<QWidget*>(queueDialog_) : this, QString(),
                                               QString::fromLatin1(kOpenFilter), OpenFolder());
    dialogClosed_.restart();
    if (paths.isEmpty()) return;
    WriteSetting(kOpenFolderKey, QFileInfo(paths.first()).absolutePath().toStdString());
    AddToQueue(paths);
}

void MainWindow::RemoveFromQueue(int row) {
    if (row < 0 || row >= queue_->Size()) return;
    // Compared by id before the removal; afterwards the same row holds another item or none.
    const bool wasOnShow = queue_->At(row).id == queue_->OnShow();
    if (!queue_->Remove(row)) return;
    // The window never goes on showing a file the queue no longer has.
    if (wasOnShow && !busy_) {
        bool shown = false;
        // After the removal the next item has moved up into this row, so the search starts there,
        // goes down to the end and then back up above it. Of four items, taking out row 2 tries
        // the former row 3 first, then rows 1 and 0. When none opens, or the queue is empty, the
        // window is cleared.
        for (int r = std::min(row, queue_->Size() - 1); r >= 0 && r < queue_->Size() && !shown; ++r)
            shown = ShowQueueItem(queue_->At(r).id);
        for (int r = std::min(row, queue_->Size()) - 1; r >= 0 && !shown; --r) shown = ShowQueueItem(queue_->At(r).id);
        if (!shown) ClearSource();
    }
    ShowQueuePosition();
    if (busy_) ShowRunProgress();
}

void MainWindow::MoveInQueue(int from, int to) {
    if (queue_->Move(from, to)) ShowQueuePosition();
}

void MainWindow::ClearFinished() {
    const int onShow = queue_->OnShow();
    queue_->ClearFinished();
    // The id was noted before the clearing, so a failed Find means that the file on show was among
    // those removed. During a run the window is left alone.
    if (onShow && !queue_->Find(onShow) && !busy_) {
        bool shown = false;
        for (int r = 0; r < queue_->Size() && !shown; ++r) shown = ShowQueueItem(queue_->At(r).id);
        if (!shown) ClearSource();
    }
    ShowQueuePosition();
}

bool MainWindow::ShowQueueItem(int id) {
    QueueItem* item = queue_->Find(id);
    if (!item) return false;
    OpenFailureCause cause;
    // Quiet, so that going through several bad files does not raise a message for each; the cause
    // goes into the item instead.
    if (!LoadSource(item->path, true, &cause)) {
        item->state = QueueState::Failed;
        item->cause = QStringLiteral("could not be opened: ") + cause.words;
        queue_->Changed(id);
        return false;
    }
    item->length = probe_.lengthSeconds;
    // The order matters: LoadSource has just selected the whole file, ApplyPart narrows that to
    // the item's own part, and BuildPreview then shows the frame at the resulting start.
    ApplyPart(*item);
    queue_->SetOnShow(id);
    BuildPreview();
    ShowQueuePosition();
    return true;
}

void MainWindow::ApplyPart(const QueueItem& item) {
    // A part is ignored when it is empty or starts beyond the file's end, since the file may have
    // changed after it was set; the whole file then stays selected. On a file of 30 seconds, a
    // part from 10 to 50 becomes 10 to 30, and one from 40 is dropped.
    if (!item.partSet || item.partEnd <= item.partStart || item.partStart >= source_.duration) return;
    source_.segmentStart = item.partStart;
    source_.segmentEnd = std::min(item.partEnd, source_.duration);
    settingSlider_ = true;
    slider_->SetRange(source_.segmentStart, source_.segmentEnd);
    settingSlider_ = false;
    ShowMediaInformation();
}

void MainWindow::ClearSource() {
    TearDownPreview();
    previewPane_->hide();
    picture_->show();
    // An empty sourcePath is the sign for nothing open, which BuildPreview, OnRangeChanged,
    // AddToQueue and ShowExpectedSize test for.
    source_ = SourceState();
    probe_ = MediaInfo();
    queue_->SetOnShow(0);
    settingSlider_ = true;
    slider_->SetMinMax(0, 1);
    slider_->SetRange(0, 1);
    settingSlider_ = false;
    if (statusVisible_)
        for (const auto& [id, text] : MediaInformationTexts(source_)) status_->SetLabel(id, text);
    ResetProgressFigures();
}

void MainWindow::OnRangeChanged(int what, int final) {
    // During a run the slider changes neither the source nor the queue's item.
    if (busy_ || settingSlider_ || source_.sourcePath.isEmpty()) return;
    const auto [left, right] = slider_->GetRange();
    source_.segmentStart = left;
    source_.segmentEnd = right;
    // The part belongs to the file it was set on.
    if (QueueItem* item = queue_->Find(queue_->OnShow())) {
        constexpr double kSlack = 1e-6;
        // A whole file is not a part, and the slack keeps rounding from making it one: of 60
        // seconds, 0 to 59.9999999 counts as whole, 0 to 45 as a part.
        item->partSet = left > kSlack || right < source_.duration - kSlack;
        item->partStart = left;
        item->partEnd = right;
        queue_->Changed(item->id);
    }
    if (statusVisible_) {
        const LabelTexts texts = MediaInformationTexts(source_);
        status_->SetLabel(StatusDialog::kSegmentStart, texts.at(StatusDialog::kSegmentStart));
        status_->SetLabel(StatusDialog::kSegmentEnd, texts.at(StatusDialog::kSegmentEnd));
        ShowExpectedSize();
    }
    // The labels follow every step of the slider, but the preview seeks only on the final one, to
    // the end of the part if that was moved and otherwise to its start.
    if (final) {
        if (what == 0 || what == 2)
            SeekPreview(source_.segmentStart);
        else if (what == 1)
            SeekPreview(source_.segmentEnd);
    }
}

// ---- the preview ----

void MainWindow::BuildPreview() {
    // Tearing down first also clears previewReady_, so each early return below leaves it false; it
    // turns true only once a frame has been asked for.
    TearDownPreview();
    if (source_.sourcePath.isEmpty()) return;
    if (source_.hasVideo == 0) return;
    if (!preview_->Build(source_.sourcePath)) return;
    picture_->hide();
    previewPane_->show();
    preview_->ShowFrameAt(source_.segmentStart, source_.segmentEnd);
    previewReady_ = true;
}

void MainWindow::TearDownPreview() {
    if (preview_) preview_->TearDown();
    previewReady_ = false;
}

void MainWindow::SeekPreview(double position) {
    // One attempt to build the preview; if it fails, as for a file without video, the seek is
    // quietly dropped.
    if (!previewReady_) {
        StopPreview();
        BuildPreview();
    }
    if (previewReady_) preview_->ShowFrameAt(position, source_.duration);
}

void MainWindow::StopPreview() {
    if (preview_) preview_->Stop();
}

void MainWindow::TogglePreview() {
    if (busy_) return;
    switch (preview_->GetState()) {
        case PreviewPlayer::kStopped:
            // A stopped preview may not have been built, or its last build may have failed, so it
            // is built here before it plays.
            if (!previewReady_) BuildPreview();
            if (previewReady_) preview_->Run();
            break;
        case PreviewPlayer::kPaused:
            preview_->Run();
            break;
        case PreviewPlayer::kRunning:
            preview_->Pause();
            break;
    }
    update();
}

// ---- the run's controls ----

void MainWindow::ShowRunning(bool running) {
    IconButton* from = running ? startButton_ : stopButton_;
    IconButton* to = running ? stopButton_ : startButton_;
    // The focus goes over before the button it was on hides, which would
    // hand it to the next control; it shows a ring only if it had one.
    const Qt::FocusReason reason = from->FocusRingWanted() ? Qt::TabFocusReason : Qt::MouseFocusReason;
    to->show();
    to->setFocus(reason);
    from->hide();
    // Disabling the buttons is not enough by itself: Ctrl+O calls Open() directly, which is why
    // Open() tests busy_ as well.
    openButton_->setEnabled(!running);
    settingsButton_->setEnabled(!running);
    // Screen readers hear the run go on, also while it reports nothing new.
    if (running) {
        // Has to come first, because it makes the panel if there is none yet, and the next line
        // uses it.
        ShowStatus();
        status_->Progress()->Start(RunClockMs());
        progressTicks_->start();
    } else {
        progressTicks_->stop();
    }
}

void MainWindow::OpenFromOutside(const QStringList& paths) {
    // A launch without files brings the window forward, too.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    if (paths.isEmpty()) return;
    if (busy_) {
        // Unlike files dropped on the window, these do not join the run. They collect here, over
        // several launches if need be, and the runEnded handler opens them together.
        fromOutside_ += paths;
        return;
    }
    OpenPaths(paths);
}
