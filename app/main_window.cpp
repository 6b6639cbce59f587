#include "main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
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
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <thread>

#include "about_dialog.h"
#include "app_folder.h"
#include "engine.h"
#include "fading_picture.h"
#include "icon_button.h"
#include "job_settings.h"
#include "media_probe.h"
#include "message_text.h"
#include "output_check.h"
#include "output_settings.h"
#include "preview_player.h"
#include "progress_figures.h"
#include "qt/desktop_services.h"
#include "qt/engine_pump.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "qt/power_settings_guard.h"
#include "qt/shutdown.h"
#include "qt/skin_engine.h"
#include "qt/window_region.h"
#include "range_slider.h"
#include "resources.h"
#include "run_controller.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "status_dialog.h"
#include "status_texts.h"
#include "text_label.h"
#include "video_component.h"

const char MainWindow::kOpenFilter[] =
    "All Supported Video Media Format|*.avi; *.divx; *.div; *.xvid; *.mpeg; *.mpg; *.wmv; *.asf; *.rm; *.rmvb; "
    "*.dat; *.mov; *.swf; *.flv; *.mpeg4; *.vob;*.nsv|AVI (*.avi)|*.avi|DivX (*.divx; *.div)|*.divx; *.div|Xvid "
    "(*.xvid)|*.xvid|MPEG (*.mpeg; *.mpg)|*.mpeg; *mpg|WMV (*.wmv)|*.wmv|ASF (*.asf)|*.asf|Real Player "
    "Fomat(*.rm;*.rmvb)|*.rm; *.rmvb|VCD Format (*.dat)|*.dat|Quick Time Format (*.mov)|*.mov|SWF (*.swf)|*.swf|FLV "
    "(*.flv)|*.flv|Decrypted VOB(*.vob)|*.vob|Nullsoft Video(*.NSV)|*.nsv||";

namespace {

constexpr int kBackgroundBitmap = 176;
constexpr int kFadeBitmap = 162;
constexpr int kWindowIcon = 128;
constexpr int kFadeStepMs = 100;
constexpr int kVersionBufferBytes = 256;

}  // namespace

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
    // Relative names of the profile files resolve here, as they always have.
    QDir::setCurrent(QString::fromStdString(ApplicationFolder()) + "/setting");
    output_folder.clear();
    Initialise(splash);
}

MainWindow::~MainWindow() {
    if (busy_) Cancel();
    TearDownPreview();
}

QString MainWindow::ControlName(int id) { return QStringLiteral("control%1").arg(id); }

QWidget* MainWindow::Control(int id) const { return findChild<QWidget*>(ControlName(id)); }

QString MainWindow::DestinationPath(const QString& folder, const QString& baseName, const QString& format) {
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
    if (dir == "/") dir.clear();
    return QStringLiteral("%1/%2.%3").arg(dir, baseName, format);
}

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
    if (!cache.isEmpty() && QDir().mkpath(cache)) return cache;
    return QDir::tempPath();
}

IconButton* MainWindow::AddButton(int id, int hoverIcon, int normalIcon, const QRect& rect, const QString& tip) {
    auto* button = new IconButton(this);
    button->setObjectName(ControlName(id));
    button->SetIcons(CorvaneIcon(hoverIcon), CorvaneIcon(normalIcon));
    button->setGeometry(rect);
    button->setToolTip(tip);
    return button;
}

void MainWindow::Initialise(QWidget* splash) {
    setWindowTitle(QStringLiteral("Tellmark"));
    setAcceptDrops(true);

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
    previewPane_->installEventFilter(this);
    previewPane_->hide();
    preview_ = new PreviewPlayer(previewPane_, this);
    connect(preview_, &PreviewPlayer::completed, this, [this] { preview_->Stop(); });

    // Not a widget: it never shows anything.
    component_ = new VideoComponent(this);
    connect(component_, &VideoComponent::progress, this, &MainWindow::OnComponentProgress);
    connect(component_, &VideoComponent::finished, this, &MainWindow::OnComponentFinished);

    slider_ = new CRangeSlider(this);
    slider_->setObjectName(ControlName(kRangeSlider));
    slider_->setGeometry(18, 336, 298, 14);
    connect(slider_, &CRangeSlider::rangeChanged, this, &MainWindow::OnRangeChanged);

    auto* minimize = AddButton(kMinimize, 151, 152, {285, 6, 12, 12}, QStringLiteral("Minimize"));
    auto* exit = AddButton(kExit, 149, 150, {300, 6, 12, 12}, QStringLiteral("Exit"));
    auto* open = AddButton(kOpen, 137, 138, {20, 355, 45, 45}, QStringLiteral("Open source video files"));
    auto* settings =
        AddButton(kOutputSettings, 159, 160, {85, 355, 45, 45}, QStringLiteral("Output Zune file setting"));
    auto* help = AddButton(kHelp, 141, 142, {255, 355, 45, 45}, QStringLiteral("Contents"));
    startButton_ = AddButton(kStart, 147, 148, {90, 400, 140, 140}, QStringLiteral("Start Converting"));
    stopButton_ = AddButton(kStop, 145, 146, {90, 400, 140, 140}, QStringLiteral("Stop Converting"));
    statusButton_ = AddButton(kShowStatus, 169, 168, {321, 255, 10, 25}, QStringLiteral("Show status dialog"));
    stopButton_->hide();

    connect(minimize, &QAbstractButton::clicked, this, &MainWindow::Minimize);
    connect(exit, &QAbstractButton::clicked, this, &MainWindow::Exit);
    connect(open, &QAbstractButton::clicked, this, &MainWindow::Open);
    connect(settings, &QAbstractButton::clicked, this, &MainWindow::OutputSettings);
    connect(help, &QAbstractButton::clicked, this, &MainWindow::Help);
    connect(startButton_, &QAbstractButton::clicked, this, &MainWindow::StartConverting);
    connect(stopButton_, &QAbstractButton::clicked, this, &MainWindow::StopConverting);
    connect(statusButton_, &QAbstractButton::clicked, this, &MainWindow::ShowStatus);

    if (skin_) {
        skin_->Apply(this, 0);
        skin_->Apply(picture_, 0);
        for (IconButton* b : {minimize, exit, open, settings, help, startButton_, stopButton_, statusButton_})
            skin_->Apply(b, 0);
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
    if (busy_) Cancel();
    HideStatus();
    QDialog::closeEvent(event);
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (statusVisible_) MoveStatus();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!busy_ && urls.size() == 1 && urls.first().isLocalFile()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (busy_ || urls.size() != 1 || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    OpenPath(urls.first().toLocalFile());
}

// A click on the preview plays or pauses it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == previewPane_) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            panePressed_ = true;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && panePressed_) {
            panePressed_ = false;
            if (previewPane_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) TogglePreview();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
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
        Cancel();
    }
    HideStatus();
    reject();
}

void MainWindow::OutputSettings() {
    if (busy_) return;
    SettingsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    source_.destinationPath = DestinationPath(QString::fromStdString(output_folder), source_.baseName,
                                              QString::fromStdString(OutputExtension(outputSettings())));
    if (statusVisible_) {
        const auto lines = SplitPath(source_.destinationPath);
        status_->SetLabel(StatusDialog::kDestinationLine1, lines.first);
        status_->SetLabel(StatusDialog::kDestinationLine2, lines.second);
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
    if (!status_) {
        status_ = new StatusDialog(this);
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
    const QPoint at = pos() + QPoint(kWidth, (height() - StatusDialog::kHeight) / 2);
    status_->setGeometry(at.x(), at.y(), StatusDialog::kWidth, StatusDialog::kHeight);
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
}

// ---- opening a source ----

void MainWindow::Open() {
    if (busy_) return;
    const QString path = GetOpenFileName(this, QString(), QString::fromLatin1(kOpenFilter));
    if (path.isEmpty()) return;
    OpenPath(path);
}

void MainWindow::OpenPath(const QString& path) {
    if (busy_) return;
    ShowStatus();
    LoadSource(path);
    BuildPreview();
}

bool MainWindow::LoadSource(const QString& path) {
    MediaInfo info;
    if (!ProbeMedia(path.toStdString(), &info)) {
        ShowMessageBox(this, QStringLiteral("the file %1 could not be opened , sorry !").arg(path),
                       QStringLiteral("information"), MessageButtons::Ok, MessageIcon::Information);
        return false;
    }
    SourceState s;
    s.sourcePath = path;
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
    ResetProgressFigures();
    ShowMediaInformation();

    settingSlider_ = true;
    slider_->SetMinMax(0, source_.duration);
    slider_->SetRange(0, source_.duration);
    settingSlider_ = false;
    return true;
}

void MainWindow::OnRangeChanged(int what, int final) {
    if (busy_ || settingSlider_ || source_.sourcePath.isEmpty()) return;
    const auto [left, right] = slider_->GetRange();
    source_.segmentStart = left;
    source_.segmentEnd = right;
    if (statusVisible_) {
        const LabelTexts texts = MediaInformationTexts(source_);
        status_->SetLabel(StatusDialog::kSegmentStart, texts.at(StatusDialog::kSegmentStart));
        status_->SetLabel(StatusDialog::kSegmentEnd, texts.at(StatusDialog::kSegmentEnd));
    }
    if (final) {
        if (what == 0 || what == 2)
            SeekPreview(source_.segmentStart);
        else if (what == 1)
            SeekPreview(source_.segmentEnd);
    }
}

// ---- the preview ----

void MainWindow::BuildPreview() {
    TearDownPreview();
    if (source_.sourcePath.isEmpty()) return;
    if (QFileInfo(source_.sourcePath).suffix().compare(QStringLiteral("mov"), Qt::CaseInsensitive) == 0) return;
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

// ---- the run ----

void MainWindow::StartConverting() {
    if (busy_) return;
    if (source_.sourcePath.isEmpty()) {
        ShowMessageBox(this, CenterMessageText(QStringLiteral("You should open a source video file firstly!")),
                       QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    // Writing over the source would destroy it while it is being read.
    const QFileInfo destination(source_.destinationPath);
    if (destination.exists() && destination.canonicalFilePath() == QFileInfo(source_.sourcePath).canonicalFilePath()) {
        ShowMessageBox(this,
                       QStringLiteral("The destination file %1 is the source file itself. Choose another output "
                                      "folder or container in the output settings.")
                           .arg(source_.destinationPath),
                       QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    if (destination.exists() &&
        ShowMessageBox(this,
                       QStringLiteral("The destination file %1 has existed, do you really want to overwrite this file?")
                           .arg(source_.destinationPath),
                       QString::fromLatin1(kQuestionCaption), MessageButtons::YesNo,
                       MessageIcon::Question) == MessageAnswer::No)
        return;
    if (outputSettings().video_codec.empty()) {
        SettingsDialog dialog(this);
        dialog.exec();
    }
    StopPreview();

    busy_ = true;
    startButton_->hide();
    stopButton_->show();
    cancel_ = false;
    ResetProgressFigures();
    if (statusVisible_)
        for (int id : {StatusDialog::kEncoded, StatusDialog::kSpeed, StatusDialog::kOutputSize, StatusDialog::kPercent,
                       StatusDialog::kPassed, StatusDialog::kRemaining})
            status_->SetLabel(id, QString());
    runStartMs_ = RunClockMs();

    if (source_.needsPreConversion == 1) PreConvert();

    QString failure;
    bool engineRan = false;
    if (!cancel_) {
        engineStartMs_ = RunClockMs();
        const ::OutputSettings& settings = outputSettings();
        const bool preConverted = source_.needsPreConversion == 1;
        RunRequest request;
        request.source = source_.sourcePath.toStdString();
        if (preConverted) request.engineSource = source_.intermediatePath.toStdString();
        request.startSeconds = source_.segmentStart;
        request.endSeconds = source_.segmentEnd;
        request.settings = settings;
        request.outputFolder = output_folder;
        request.overwrite = true;  // asked above
        request.threads = ConversionThreads();
        request.runStartMs = runStartMs_;
        request.progress = [this](const ProgressRecord&, const ProgressFigures& f) { ShowProgress(f); };
        request.engineText = [](const char* text) { std::fputs(text, stderr); };

        InstallEnginePump();
        const RunOutcome outcome = controller_.Run(request, &probe_);
        RemoveEnginePump();
        engineRan = true;

        if (preConverted) QFile::remove(source_.intermediatePath);
        failure = FailureText(outcome);
        // Another run may have held the name: the panel shows where it went.
        if (!outcome.outputPath.empty() && outcome.status != RunStatus::Failed &&
            QString::fromStdString(outcome.outputPath) != source_.destinationPath) {
            source_.destinationPath = QString::fromStdString(outcome.outputPath);
            if (statusVisible_) {
                const auto lines = SplitPath(source_.destinationPath);
                status_->SetLabel(StatusDialog::kDestinationLine1, lines.first);
                status_->SetLabel(StatusDialog::kDestinationLine2, lines.second);
            }
        }
        if (settings.shutdown_when_done == 0 && settings.add_to_itunes == 1 && failure.isEmpty()) AddToItunes();
    }

    busy_ = false;
    startButton_->show();
    stopButton_->hide();

    if (!cancel_ && engineRan) {
        if (!failure.isEmpty()) {
            ShowMessageBox(this, failure, QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
        } else if (outputSettings().shutdown_when_done == 1) {
            ShutDown();
        } else {
            ShowMessageBox(this, CenterMessageText(QStringLiteral("Converting Finished")),
                           QString::fromLatin1(kInformationCaption), MessageButtons::Ok, MessageIcon::Information);
        }
    }
    emit runEnded();
}

QString MainWindow::FailureText(const RunOutcome& outcome) const {
    const QString output = QString::fromStdString(outcome.outputPath);
    const QString cause = QString::fromStdString(outcome.cause);
    switch (outcome.status) {
        case RunStatus::Finished:
        case RunStatus::Stopped:
            return QString();
        case RunStatus::DoesNotFit:
            return QStringLiteral("The output file %1 plays, but not on the device it is made for: %2")
                .arg(output, cause);
        case RunStatus::Failed:
            break;
    }
    // The cause names the file and says why in the system's own words.
    return QStringLiteral("The conversion failed: %1")
        .arg(cause.isEmpty() ? QStringLiteral("no output file was written") : cause);
}

void MainWindow::ShowProgress(const ProgressFigures& f) {
    source_.outputKilobytes = static_cast<int>(f.outputKilobytes);
    source_.encoded = f.encoded;
    source_.speed = f.speed;
    source_.encodingFrameRate = f.framesPerSecond;
    source_.elapsed = f.elapsed;
    RefreshStatus();
}

int MainWindow::OnEngineProgress(ProgressRecord* record, void* context) {
    if (!context || !record) return 0;
    auto* w = static_cast<MainWindow*>(context);
    const SourceState& s = w->source_;
    w->ShowProgress(
        ComputeProgress(*record, s.segmentEnd - s.segmentStart, w->engineStartMs_, w->runStartMs_, RunClockMs()));
    return 0;
}

void MainWindow::PreConvert() {
    int video = -1, videoFallback = -1, audio = -1, audioFallback = -1;
    const QStringList videos = component_->VideoCompressors();
    for (int i = 0; i < videos.size(); ++i) {
        if (videos[i].contains(QStringLiteral("Microsoft MPEG-4 Video Codec V3"))) video = i;
        if (videos[i].contains(QStringLiteral("DivX"))) videoFallback = i;
    }
    const QStringList audios = component_->AudioCompressors();
    for (int i = 0; i < audios.size(); ++i) {
        if (audios[i].contains(QStringLiteral("MPEG Layer-3"))) audio = i;
        if (audios[i].contains(QStringLiteral("PCM"))) audioFallback = i;
    }
    if (video < 0) video = videoFallback;
    if (audio < 0) audio = audioFallback;

    const ::OutputSettings& settings = outputSettings();
    component_->SetWidth(settings.width);
    component_->SetHeight(settings.height);
    component_->SetColourDepth(24);
    const bool avi = video >= 0 && audio >= 0;
    if (avi) {
        component_->SetFrameRate(25.0f);
        component_->SetOutputKind(VideoComponent::kAvi);
        component_->SetCompressVideo(true);
        component_->SetVideoCompressor(video);
        component_->SetCompressAudio(true);
        component_->SetAudioCompressor(audio);
    } else {
        component_->SetFrameRate(23.976f);
        component_->SetOutputKind(VideoComponent::kMpeg);
        component_->SetCompressVideo(false);
        component_->SetCompressAudio(false);
    }
    component_->Prepare();
    component_->SetSource(source_.sourcePath, source_.segmentStart, source_.segmentEnd, 0);
    component_->SetSegment(source_.sourcePath, source_.segmentStart, source_.segmentEnd);

    source_.intermediatePath = QStringLiteral("%1/%2_%3.%4")
                                   .arg(IntermediateFolder(), source_.baseName)
                                   .arg(RandomInRange(10000, 50000))
                                   .arg(avi ? QStringLiteral("avi") : QStringLiteral("mpg"));
    source_.preConversionState = 1;
    source_.preConversionFinished = 0;
    QFile::remove(source_.intermediatePath);

    if (!component_->Start(source_.intermediatePath)) {
        QFile::remove(source_.intermediatePath);
        return;
    }
    // The component works on its own; the window keeps handling events
    // until it has finished or the user stops.
    while (!cancel_ && source_.preConversionFinished == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (cancel_) {
        component_->Stop();
        QFile::remove(source_.intermediatePath);
    }
}

void MainWindow::OnComponentProgress(double position, double total) {
    const int64_t since = RunClockMs() - runStartMs_;
    source_.componentPosition = position;
    source_.componentPercent = total > 0 ? 100 / total * position : 0;
    const double rate = since > 0 ? position * 1000 / since : 0;
    source_.componentRemaining = (rate > 0 && position > 20) ? (total - position) / rate : total - position;
    source_.elapsed = static_cast<int>(since / 1000);
    RefreshStatus();
    if (cancel_) {
        component_->Stop();
        QFile::remove(source_.intermediatePath);
    }
}

void MainWindow::OnComponentFinished() {
    component_->Stop();
    source_.preConversionFinished = 1;
    source_.preConversionState = 2;
}

void MainWindow::StopConverting() {
    if (ShowMessageBox(this, QStringLiteral("do you really to want to cancel conversion?"),
                       QString::fromLatin1(kShortQuestionCaption), MessageButtons::YesNo,
                       MessageIcon::Question) != MessageAnswer::No)
        Cancel();
}

void MainWindow::Cancel() {
    cancel_ = true;
    RunController::Stop();
    if (component_->Running()) component_->Stop();
}

void MainWindow::AddToItunes() {
    // The path reaches the program as one word; nothing is shown when it
    // cannot be started.
    RunProgramAndWait(QStringLiteral("RedeDevur"), {source_.destinationPath});
}

void MainWindow::ShutDown() {
    if (!ShutDownComputer())
        ShowMessageBox(this, CenterMessageText(QStringLiteral("Your computer cannot shutdown")),
                       QString::fromLatin1(kWarningCaption), MessageButtons::Ok, MessageIcon::Error);
}
