// The run path of the main window: the checks and questions before a run,
// the RealMedia pre-conversion, the run itself through the run controller,
// a queue of several files, stopping, and the finish actions.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "icon_button.h"
#include "main_window.h"
#include "message_text.h"
#include "output_settings.h"
#include "progress_figures.h"
#include "qt/desktop_notifier.h"
#include "qt/desktop_services.h"
#include "qt/engine_pump.h"
#include "qt/message_box.h"
#include "qt/shutdown.h"
#include "run_controller.h"
#include "run_progress_bar.h"
#include "settings_dialog.h"
#include "status_dialog.h"
#include "status_texts.h"
#include "video_component.h"

// ---- the run ----

void MainWindow::StartConverting() {
    if (busy_) return;
    if (source_.sourcePath.isEmpty()) {
        ShowMessageBox(this, CenterMessageText(QStringLiteral("You should open a source video file firstly!")),
                       QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    // A person starting afresh: a stop asked for earlier, that no run took,
    // is not theirs for this one.
    EngineClearAbortRequest();
    if (queue_.size() > 1) {
        ConvertQueue();
        return;
    }
    bool replace = false;
    if (!ReadyToConvert(&replace)) return;
    RunOutcome outcome;
    const bool ran = ConvertCurrent(replace, &outcome);
    if (!cancel_ && ran) {
        const QString failure = FailureText(outcome);
        if (!failure.isEmpty()) {
            Tell(QStringLiteral("Conversion failed"), failure, QString(), true);
            ShowMessageBox(this, failure, QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
        } else if (outputSettings().shutdown_when_done == 1) {
            ShutDown();
        } else {
            Tell(QStringLiteral("Converting finished"), source_.destinationPath, source_.destinationPath);
            ShowMessageBox(this, CenterMessageText(QStringLiteral("Converting Finished")),
                           QString::fromLatin1(kInformationCaption), MessageButtons::Ok, MessageIcon::Information);
        }
    }
    emit runEnded();
}

bool MainWindow::ReadyToConvert(bool* replace) {
    *replace = false;
    // Writing over the source would destroy it while it is being read.
    const QFileInfo destination(source_.destinationPath);
    if (destination.exists() && destination.canonicalFilePath() == QFileInfo(source_.sourcePath).canonicalFilePath()) {
        ShowMessageBox(this,
                       QStringLiteral("The destination file %1 is the source file itself. Choose another output "
                                      "folder or container in the output settings.")
                           .arg(source_.destinationPath),
                       QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    if (destination.exists() &&
        ShowMessageBox(this,
                       QStringLiteral("The destination file %1 has existed, do you really want to overwrite this file?")
                           .arg(source_.destinationPath),
                       QString::fromLatin1(kQuestionCaption), MessageButtons::YesNo,
                       MessageIcon::Question) == MessageAnswer::No)
        return false;
    *replace = destination.exists();
    if (outputSettings().video_codec.empty()) {
        SettingsDialog dialog(this);
        dialog.exec();
    }
    return true;
}

bool MainWindow::ConvertCurrent(bool replace, RunOutcome* outcome) {
    StopPreview();
    busy_ = true;
    ShowRunning(true);
    cancel_ = false;
    ResetProgressFigures();
    runStartMs_ = RunClockMs();
    ShowRunProgress(0);

    if (source_.needsPreConversion == 1) PreConvert();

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
        request.overwrite = replace;
        request.threads = ConversionThreads();
        request.runStartMs = runStartMs_;
        request.progress = [this](const ProgressRecord&, const ProgressFigures& f) { ShowProgress(f); };
        request.engineText = [](const char* text) { std::fputs(text, stderr); };

        // A controller of this run alone: its plan is made afresh.
        RunController controller;
        InstallEnginePump();
        *outcome = controller.Run(request, &probe_);
        RemoveEnginePump();
        engineRan = true;

        if (preConverted) QFile::remove(source_.intermediatePath);
        // Another run may have held the name: the panel shows where it went.
        if (!outcome->outputPath.empty() && outcome->status != RunStatus::Failed &&
            QString::fromStdString(outcome->outputPath) != source_.destinationPath) {
            source_.destinationPath = QString::fromStdString(outcome->outputPath);
            if (statusVisible_) {
                const auto lines = SplitPath(source_.destinationPath);
                status_->SetLabel(StatusDialog::kDestinationLine1, lines.first);
                status_->SetLabel(StatusDialog::kDestinationLine2, lines.second);
            }
        }
        if (settings.shutdown_when_done == 0 && settings.add_to_itunes == 1 && FailureText(*outcome).isEmpty() &&
            outcome->status != RunStatus::Stopped)
            AddToItunes();
    } else {
        // Stopped before the engine: this run takes its stop request.
        EngineClearAbortRequest();
    }

    busy_ = false;
    ShowRunning(false);
    ShowRunProgress(-1);
    return engineRan;
}

// Several files one after another with the same settings. The slider's
// part was chosen looking at the file on show: it applies to that one; the
// others, of other lengths, are converted whole.
void MainWindow::ConvertQueue() {
    struct Result {
        QString source, output, text;
        bool converted = false;
    };
    std::vector<Result> results;
    const QStringList files = queue_;
    stopQueue_ = false;
    for (int i = 0; i < files.size() && !stopQueue_; ++i) {
        queuePosition_ = i;
        Result r;
        r.source = files[i];
        // The file on show keeps the part the slider chose; the others
        // convert whole.
        if (source_.sourcePath != files[i]) {
            if (!LoadSource(files[i], true)) {
                r.text = QStringLiteral("could not be opened");
                results.push_back(r);
                continue;
            }
            BuildPreview();  // the preview shows what the panel and the slider show
        }
        ShowQueuePosition();
        bool replace = false;
        if (!ReadyToConvert(&replace)) {
            r.text = QStringLiteral("not converted (the file there was kept)");
            results.push_back(r);
            continue;
        }
        RunOutcome outcome;
        const bool ran = ConvertCurrent(replace, &outcome);
        r.output = QString::fromStdString(outcome.outputPath);
        if (!ran || outcome.status == RunStatus::Stopped) {
            r.text = QStringLiteral("stopped");
        } else if (outcome.status == RunStatus::Finished) {
            r.converted = true;
            r.text = r.output;
        } else {
            r.text = FailureText(outcome);
        }
        results.push_back(r);
    }
    for (int i = static_cast<int>(results.size()); i < files.size(); ++i)
        results.push_back({files[i], QString(), QStringLiteral("not started: the queue was stopped"), false});

    int converted = 0;
    QString lines;
    for (const Result& r : results) {
        converted += r.converted;
        lines += QStringLiteral("\n%1: %2").arg(QFileInfo(r.source).fileName(), r.text);
    }
    const QString summary = QStringLiteral("%1 of %2 files converted.").arg(converted).arg(results.size()) + lines;
    const bool allConverted = converted == static_cast<int>(results.size());
    if (allConverted && outputSettings().shutdown_when_done == 1) {
        ShutDown();
    } else {
        Tell(QStringLiteral("Queue finished"),
             QStringLiteral("%1 of %2 files converted").arg(converted).arg(results.size()),
             QString::fromStdString(output_folder), !allConverted);
        ShowMessageBox(this, summary, QString::fromLatin1(allConverted ? kInformationCaption : kWarningCaption),
                       MessageButtons::Ok, allConverted ? MessageIcon::Information : MessageIcon::Warning);
    }
    queue_.clear();
    ShowQueuePosition();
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
    ShowRunProgress(std::clamp(f.percent, 0.0, 100.0) / 100.0);
}

void MainWindow::ShowRunProgress(double fraction) {
    // The window's own tip says how far a run is, whether or not the status
    // panel is open; the desktop's task bar shows it where it can.
    if (fraction < 0) {
        setToolTip(QString());
        if (notifier_) notifier_->ClearProgress();
        return;
    }
    if (status_) status_->Progress()->Report(fraction * 100, RunClockMs());
    const QString file = QFileInfo(source_.sourcePath).fileName();
    QString tip = QStringLiteral("Converting %1: %2%").arg(file).arg(qRound(fraction * 100));
    if (queue_.size() > 1) tip += QStringLiteral(" (file %1 of %2)").arg(queuePosition_ + 1).arg(queue_.size());
    setToolTip(tip);
    if (notifier_) notifier_->SetProgress(fraction);
}

void MainWindow::Tell(const QString& summary, const QString& body, const QString& outputOrFolder, bool failed) {
    if (!notifier_) return;
    const QFileInfo place(outputOrFolder);
    const QString folder =
        outputOrFolder.isEmpty() ? QString() : (place.isDir() ? outputOrFolder : place.absolutePath());
    notifier_->Notify(summary, body, folder, failed ? NotificationKind::Failed : NotificationKind::Finished);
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
    if (queue_.size() > 1) {
        const MessageAnswer answer = ShowMessageBox(
            this,
            QStringLiteral("Stop the whole queue? Yes stops it; No stops only the file being converted "
                           "and goes on with the next; Cancel goes on converting."),
            QString::fromLatin1(kShortQuestionCaption), MessageButtons::YesNoCancel, MessageIcon::Question);
        if (answer == MessageAnswer::Cancel) return;
        if (answer == MessageAnswer::Yes) stopQueue_ = true;
        Cancel();
        return;
    }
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
