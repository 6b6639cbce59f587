// The run path of the main window: the checks and questions before a run,
// the RealMedia pre-conversion, the run itself through the run controller,
// a queue of several files, stopping, and the finish actions.
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QToolTip>
#include <algorithm>
#include <cstdio>
#include <utility>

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
#include "queue_model.h"
#include "run_controller.h"
#include "run_endings.h"
#include "run_progress_bar.h"
#include "settings_dialog.h"
#include "status_dialog.h"
#include "status_texts.h"
#include "video_component.h"

// ---- the run ----

void MainWindow::StartConverting() {
    // The run handles events while it works, so a second press of Start can arrive here. RunQueue
    // holds busy_ until its loop is done, and that turns the press away.
    if (busy_) return;
    if (source_.sourcePath.isEmpty()) {
        ShowMessageBox(this, CenterMessageText(QStringLiteral("You should open a source video file firstly!")),
                       QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
        return;
    }
    // A person starting afresh: a stop asked for earlier, that no run took,
    // is not theirs for this one.
    EngineClearAbortRequest();
    // False means that the queue's run has been closed again and busy_ was not set, so there is
    // nothing to undo here.
    if (!SettleBeforeRun()) return;
    RunQueue();
}

// Fixes what RunQueue will do with the files waiting at this moment: each is marked settled, and
// the answers go into replaceAgreed, the Skipped state and runChoice_. BeginRun is called here and
// EndRun at the end of RunQueue, so a return of false has to call EndRun itself.
bool MainWindow::SettleBeforeRun() {
    // The file on show is always one of the queue.
    if (!queue_->Find(queue_->OnShow())) {
        QueueItem item;
        item.path = source_.sourcePath;
        item.length = source_.duration;
        queue_->SetOnShow(queue_->Append(item));
    }
    // A file that failed may do better now (it was being copied, its
    // permission changed); a queue that has ended runs again as a whole.
    for (int row = 0; row < queue_->Size(); ++row) {
        QueueItem* item = queue_->Find(queue_->At(row).id);
        if (item->state != QueueState::Failed) continue;
        item->state = QueueState::Waiting;
        item->cause.clear();
        queue_->Changed(item->id);
    }
    // The failed files were set back to Waiting just above, and this count includes them. With one
    // Done and one Failed file the count is 1 and the Done file keeps its state; with one Done and
    // one Stopped file it is 0 and the whole queue is reset.
    if (queue_->Count(QueueState::Waiting) == 0) queue_->ResetAll();
    // The states must be final before the run begins, and RunSize and InRun, read below, belong to
    // the run begun here.
    queue_->BeginRun();

    const ::OutputSettings& settings = outputSettings();
    const bool single = queue_->RunSize() == 1;
    std::vector<std::pair<int, QString>> there;  // the files whose outputs exist, with those outputs
    for (int row = 0; row < queue_->Size(); ++row) {
        QueueItem* item = queue_->Find(queue_->At(row).id);
        if (item->state != QueueState::Waiting || !queue_->InRun(item->id)) continue;
        // An agreement from an earlier run must not carry over: without a new answer the file is
        // converted with overwriting off.
        item->replaceAgreed = false;
        // Tells RunQueue not to look at this file's output again. A file that joins later comes
        // without the mark and is checked when its turn comes.
        item->settled = true;
        const QString output = QString::fromStdString(OutputPathFor(output_folder, item->path.toStdString(), settings));
        const QFileInfo destination(output);
        // This test has to come before the comparison below: canonicalFilePath is empty for a file
        // that does not exist, so two missing files would compare as the same one.
        if (!destination.exists()) continue;
        // Writing over the source would destroy it while it is being read.
        if (destination.canonicalFilePath() == QFileInfo(item->path).canonicalFilePath()) {
            // With a single file nothing else could run, so the person is told and the run is
            // called off. In a queue just this file is skipped, and the others go on.
            if (single) {
                ShowMessageBox(this,
                               QStringLiteral("The destination file %1 is the source file itself. Choose another "
                                              "output folder or container in the output settings.")
                                   .arg(output),
                               QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
                queue_->EndRun();
                return false;
            }
            item->state = QueueState::Skipped;
            item->cause = QStringLiteral("its output would be the file itself");
            queue_->Changed(item->id);
            continue;
        }
        // Ids are kept rather than pointers, because the items are looked up again after the
        // question below has been answered.
        there.emplace_back(item->id, output);
    }

    // Asked once, before anything runs: the run never waits for a person.
    runChoice_ = ExistingOutputs::NotAsked;
    // With no output in the way nothing is asked, and runChoice_ stays NotAsked. A file that joins
    // the run later then neither replaces a file nor is skipped.
    if (!there.empty()) {
        if (single) {
            if (ShowMessageBox(
                    this,
                    QStringLiteral("The destination file %1 has existed, do you really want to overwrite this file?")
                        .arg(there.front().second),
                    QString::fromLatin1(kQuestionCaption), MessageButtons::YesNo,
                    MessageIcon::Question) == MessageAnswer::No) {
                queue_->EndRun();
                return false;
            }
            // Stored for the whole run, not just for this file: files added while it converts
            // follow the same answer in RunQueue.
            runChoice_ = ExistingOutputs::Replace;
        } else {
            // The question lists the first few outputs, so that a long queue does not make the box
            // taller than the screen can show; the count before the list is the full one.
            QStringList names;
            for (const auto& [id, output] : there) names << QStringLiteral("    ") + output;
            const QString text = QStringLiteral(
                                     "%1 of the %2 files to convert already have an output file:\n%3\n\nWhat should "
                                     "become of those files? The queue then runs to its end without asking again.")
                                     .arg(there.size())
                                     .arg(queue_->RunSize())
                                     .arg(FirstFew(names, kFewLines).join(QLatin1Char('\n')));
            const int choice =
                ShowChoiceBox(this, text, QString::fromLatin1(kQuestionCaption),
                              {QStringLiteral("&Replace all"), QStringLiteral("&Keep both"),
                               QStringLiteral("&Skip those"), QStringLiteral("Cancel")},
                              1, 3, MessageIcon::Question,
                              QStringLiteral("Keep both writes each new file under the next free name, such as \"%1\".")
                                  .arg(QFileInfo(NextFreeName(there.front().second)).fileName()));
            // The answer is the position in the list of buttons: 0 replaces, 1 keeps both, 2 skips
            // and 3 cancels. A change in the order of the buttons must be followed here and in the
            // choice below.
            if (choice == 3) {
                queue_->EndRun();
                return false;
            }
            runChoice_ = choice == 0   ? ExistingOutputs::Replace
                         : choice == 1 ? ExistingOutputs::KeepBoth
                                       : ExistingOutputs::Skip;
        }
        // Keep both needs no step of its own: replaceAgreed is still false from the loop above,
        // ConvertCurrent passes that on as the overwrite flag, and the new file goes beside the
        // old one.
        for (const auto& [id, output] : there) {
            QueueItem* item = queue_->Find(id);
            // The item is found again by its id, so an entry that has left the queue since the
            // list was made is passed over.
            if (!item) continue;
            if (runChoice_ == ExistingOutputs::Replace) item->replaceAgreed = true;
            if (runChoice_ == ExistingOutputs::Skip) {
                item->state = QueueState::Skipped;
                item->cause = QStringLiteral("%1 is there and was kept").arg(QFileInfo(output).fileName());
                queue_->Changed(id);
            }
        }
    }
    // With no video codec chosen yet, the settings are offered before the run starts. How the
    // dialog was closed is not looked at: the run goes on either way.
    if (outputSettings().video_codec.empty()) {
        SettingsDialog dialog(this);
        dialog.exec();
    }
    return true;
}

// Takes the next waiting file from the queue each time round instead of walking over rows, so
// files that are added, moved or removed during the run are taken as the queue stands then.
// Expects SettleBeforeRun to have begun the run. Everything from the stop flags to the list of
// written names starts afresh here.
void MainWindow::RunQueue() {
    written_.clear();
    stoppedOutputs_.clear();
    stopQueue_ = false;
    cancel_ = false;
    // The time left for the whole queue is worked out from this moment; runStartMs_ is set anew
    // for each file and would not do.
    queueStartMs_ = RunClockMs();
    busy_ = true;
    ShowRunning(true);
    ShowRunProgress();

    // The outcome of the last file converted. It is used after the loop by EndSingle alone; a
    // queue's summary reads the items, where Record has put their endings.
    bool lastRan = false;
    RunOutcome last;
    while (!stopQueue_) {
        // An id of 0 means that no file is waiting any more.
        const int id = queue_->NextWaiting();
        if (!id) break;
        // The window shows the file it converts: its preview, its figures,
        // its part.
        const QueueItem* next = queue_->Find(id);
        // The path is compared as well as the id, since the conversion works on source_ and not on
        // the item. A file that cannot be opened is marked failed by ShowQueueItem, so the next
        // turn of the loop moves on to another file instead of trying it for ever.
        if ((queue_->OnShow() != id || source_.sourcePath != next->path) && !ShowQueueItem(id)) {
            ShowRunProgress();
            continue;
        }
        // Looked up anew, because the earlier pointer was taken before ShowQueueItem did its work.
        QueueItem* item = queue_->Find(id);
        // A file that joined the run meanwhile follows the answer given at
        // its start; without one, a file there stays and the new one goes
        // beside it.
        if (!item->settled) {
            item->settled = true;
            const QFileInfo there(
                QString::fromStdString(OutputPathFor(output_folder, item->path.toStdString(), outputSettings())));
            // An output this run wrote itself does not count as one that was there before. If
            // a/clip.avi and b/clip.mov both lead to clip.mp4, the second finds the name in
            // written_, so the answers to replace or skip do not apply to it, and it gets a name
            // of its own through the request's taken names.
            if (there.isFile() && !written_.count(there.filePath().toStdString())) {
                if (runChoice_ == ExistingOutputs::Replace &&
                    there.canonicalFilePath() != QFileInfo(item->path).canonicalFilePath())
                    item->replaceAgreed = true;
                if (runChoice_ == ExistingOutputs::Skip) {
                    item->state = QueueState::Skipped;
                    item->cause = QStringLiteral("%1 is there and was kept").arg(there.fileName());
                    queue_->Changed(id);
                    ShowRunProgress();
                    continue;
                }
            }
        }
        // This state is what the progress code goes by: ShowItemProgress writes a percentage to
        // the item on show, and ShowRunProgress reads one from it, just while it is Converting.
        item->state = QueueState::Converting;
        item->percent = 0;
        // Kept with the item, as the message after a stop compares the seconds kept with this
        // length, and source_ may describe another file by then.
        item->ofSeconds = source_.segmentEnd - source_.segmentStart;
        // Copied out before the conversion: events are handled during it and the queue may change,
        // so from here on the item is reached through its id.
        const bool replace = item->replaceAgreed;
        queue_->Changed(id);
        ShowRunProgress();
        // Without a fresh outcome, a file stopped before the engine would be left with the result
        // of the file before it.
        last = RunOutcome();
        lastRan = ConvertCurrent(replace, &last);
        Record(id, lastRan, last);
        ShowRunProgress();
    }

    // Cleared before the closing messages, together with the buttons, so the window is out of its
    // running state while a message box waits for an answer.
    busy_ = false;
    ShowRunning(false);
    // The size and the members of the run are still asked for after this call, just below and
    // through InRun in EndSingle and EndQueue, so EndRun has to leave them readable.
    queue_->EndRun();
    ShowRunProgress(true);
    if (queue_->RunSize() > 1)
        EndQueue();
    else
        EndSingle(lastRan, last);
    // Comes after the closing messages, so whoever waits for it can count on the person having
    // answered them.
    emit runEnded();
}

// Converts what source_ holds, in up to two steps: the pre-conversion to an intermediate file,
// then the engine. The outcome is filled by the engine's run alone; on a return of false it is as
// the caller passed it in.
bool MainWindow::ConvertCurrent(bool replace, RunOutcome* outcome) {
    StopPreview();
    // Cleared for each file, so that stopping just the current one does not stop the next as well.
    // A stop of the whole queue is held in stopQueue_, which is left alone here.
    cancel_ = false;
    ResetProgressFigures();
    runStartMs_ = RunClockMs();

    if (source_.needsPreConversion == 1) PreConvert();

    bool engineRan = false;
    // A stop during the pre-conversion comes back from PreConvert as nothing but this flag.
    if (!cancel_) {
        engineStartMs_ = RunClockMs();
        const ::OutputSettings& settings = outputSettings();
        const bool preConverted = source_.needsPreConversion == 1;
        RunRequest request;
        // The source stays the file the person opened even after a pre-conversion; the
        // intermediate file is named separately, as what the engine reads.
        request.source = source_.sourcePath.toStdString();
        if (preConverted) request.engineSource = source_.intermediatePath.toStdString();
        request.startSeconds = source_.segmentStart;
        request.endSeconds = source_.segmentEnd;
        request.settings = settings;
        request.outputFolder = output_folder;
        request.overwrite = replace;
        // Two files of one queue never end under one name.
        request.taken = written_;
        request.threads = ConversionThreads();
        request.runStartMs = runStartMs_;
        request.progress = [this](const ProgressRecord&, const ProgressFigures& f) { ShowProgress(f); };
        request.engineText = [](const char* text) { std::fputs(text, stderr); };

        // A controller of this run alone: its plan is made afresh.
        RunController controller;
        // Put in place for the length of Run and taken away right after it; the two calls must
        // stay a pair around it.
        InstallEnginePump();
        *outcome = controller.Run(request, &probe_);
        RemoveEnginePump();
        engineRan = true;

        // The intermediate file has served its purpose whether the engine finished, failed or was
        // stopped.
        if (preConverted) QFile::remove(source_.intermediatePath);
        // Another run may have held the name: the panel shows where it went.
        if (!outcome->outputPath.empty() && outcome->status != RunStatus::Failed &&
            QString::fromStdString(outcome->outputPath) != source_.destinationPath) {
            // The finish actions and the closing message of a single file read the destination
            // from source_, so it must name the file really written.
            source_.destinationPath = QString::fromStdString(outcome->outputPath);
            if (statusVisible_) {
                const auto lines = SplitPath(source_.destinationPath);
                status_->SetLabel(StatusDialog::kDestinationLine1, lines.first);
                status_->SetLabel(StatusDialog::kDestinationLine2, lines.second);
            }
        }
        // A stopped run also has an empty failure text, hence the separate test for it. An output
        // that plays but does not fit its device has a text and is left out here, and nothing is
        // handed on when the computer is to shut down.
        if (settings.shutdown_when_done == 0 && settings.add_to_itunes == 1 && FailureText(*outcome).isEmpty() &&
            outcome->status != RunStatus::Stopped)
            AddToItunes();
    } else {
        // Stopped before the engine: this run takes its stop request.
        EngineClearAbortRequest();
    }
    return engineRan;
}

// Turns the outcome into the item's lasting state, which the messages and the summary are built
// from. The texts and the output of an earlier run are cleared first, since the branches below
// fill in no more than what applies.
void MainWindow::Record(int id, bool ran, const RunOutcome& outcome) {
    QueueItem* item = queue_->Find(id);
    if (!item) return;
    item->percent = 0;
    item->output.clear();
    item->note.clear();
    item->cause.clear();
    item->leftAsItWas.clear();
    const QString output = QString::fromStdString(outcome.outputPath);
    // Size and time are noted as the file stands now, so that DeleteStoppedOutputs can later tell
    // it from another file under the same name. The name goes into written_, which keeps later
    // files of the run off it.
    auto keepFile = [&] {
        const QFileInfo file(output);
        item->output = output;
        item->outputBytes = file.size();
        item->outputModified = file.lastModified();
        written_.insert(outcome.outputPath);
    };
    // Stopped before the engine ran: the output stays empty, which is how EndSingle knows to say
    // that nothing was written.
    if (!ran) {
        item->state = QueueState::Stopped;
    } else {
        switch (outcome.status) {
            case RunStatus::Finished:
            // A file that does not fit its device still exists and plays, so it counts as
            // converted; the reason goes into the note beside any word about a damaged source.
            case RunStatus::DoesNotFit: {
                item->state = QueueState::Done;
                keepFile();
                QStringList notes;
                if (const QString damage = DamageText(outcome.source); !damage.isEmpty()) notes << damage;
                if (outcome.status == RunStatus::DoesNotFit)
                    notes << QStringLiteral("it plays, but not on the device it is made for: %1")
                                 .arg(QString::fromStdString(outcome.cause));
                item->note = notes.join(QStringLiteral("; "));
                break;
            }
            case RunStatus::Stopped:
                item->state = QueueState::Stopped;
                if (!output.isEmpty()) {
                    keepFile();
                    item->keptSeconds = outcome.seconds;
                    item->leftAsItWas = QString::fromStdString(outcome.leftAsItWas);
                    // Deletion is offered for the files in this list and no others; finished
                    // outputs do not enter it.
                    stoppedOutputs_.push_back({output, item->outputBytes, item->outputModified});
                }
                break;
            case RunStatus::Failed:
                item->state = QueueState::Failed;
                item->cause = outcome.cause.empty() ? QStringLiteral("no output file was written")
                                                    : QString::fromStdString(outcome.cause);
                break;
        }
    }
    queue_->Changed(id);
}

// One file: the messages it always had, a stop and a damaged source told
// as they are.
void MainWindow::EndSingle(bool ran, const RunOutcome& outcome) {
    // The queue may also hold files that were not part of this run, so the one file is found by
    // its membership and not by its row or by what is on show.
    const QueueItem* item = nullptr;
    for (int row = 0; row < queue_->Size() && !item; ++row)
        if (queue_->InRun(queue_->At(row).id)) item = &queue_->At(row);
    if (!item) return;
    if (!ran || outcome.status == RunStatus::Stopped) {
        // Also the case when the engine was running but had no output to keep.
        if (item->output.isEmpty()) {
            Tell(QStringLiteral("Conversion stopped"), QStringLiteral("Nothing was written."), QString());
            if (!exiting_)
                ShowMessageBox(this, QStringLiteral("The conversion was stopped before anything was written."),
                               QString::fromLatin1(kInformationCaption), MessageButtons::Ok, MessageIcon::Information);
            return;
        }
        QString kept = KeptText(item->output, item->keptSeconds, item->ofSeconds) + QLatin1Char('.');
        if (!item->leftAsItWas.isEmpty())
            kept += QStringLiteral("\nThe earlier %1 was left as it was.").arg(item->leftAsItWas);
        // The desktop's notification goes out even when the window is closing; the question below
        // is left out then. Both offer to delete the kept file.
        Tell(QStringLiteral("Conversion stopped"), kept, item->output, false, true);
        if (exiting_) return;
        const int choice = ShowChoiceBox(
            this, QStringLiteral("The conversion was stopped.\n") + kept, QString::fromLatin1(kInformationCaption),
            {QStringLiteral("&Keep it"), QStringLiteral("&Delete it")}, 0, 0, MessageIcon::Information, item->output);
        if (choice == 1) DeleteStoppedOutputs();
        return;
    }
    // A run that was not stopped ends without a word when the window is closing, and without
    // shutting the computer down.
    if (exiting_) return;
    // The order of these cases matters: a failure is told and keeps the computer on, while a
    // damaged source is mentioned only if no shutdown was asked for, since its box would wait for
    // an answer.
    const QString failure = FailureText(outcome);
    if (!failure.isEmpty()) {
        Tell(QStringLiteral("Conversion failed"), failure, QString(), true);
        ShowMessageBox(this, failure, QString::fromLatin1(kErrorCaption), MessageButtons::Ok, MessageIcon::Error);
    } else if (outputSettings().shutdown_when_done == 1) {
        ShutDown();
    } else if (const QString damage = DamageText(outcome.source); !damage.isEmpty()) {
        const QString text =
            QStringLiteral("%1 was converted, but %2.").arg(QString::fromStdString(outcome.outputPath), damage);
        Tell(QStringLiteral("Converted from a damaged source"), text, source_.destinationPath, true);
        ShowMessageBox(this, text, QString::fromLatin1(kWarningCaption), MessageButtons::Ok, MessageIcon::Warning);
    } else {
        Tell(QStringLiteral("Converting finished"), source_.destinationPath, source_.destinationPath);
        ShowMessageBox(this, CenterMessageText(QStringLiteral("Converting Finished")),
                       QString::fromLatin1(kInformationCaption), MessageButtons::Ok, MessageIcon::Information);
    }
}

QString MainWindow::EndingLine(const QueueItem& item) const {
    const QString name = QFileInfo(item.path).fileName();
    switch (item.state) {
        case QueueState::Done: {
            QString line = QStringLiteral("%1: %2, %3").arg(name, item.output, ShortSize(item.outputBytes));
            if (!item.note.isEmpty()) line += QStringLiteral("; ") + item.note;
            return line;
        }
        // The run is over when this is asked, so a file still in one of these states was not dealt
        // with before the queue stopped.
        case QueueState::Waiting:
        case QueueState::Converting:
            return QStringLiteral("%1: not started: the queue was stopped").arg(name);
        // Stopped, failed and skipped files, whose cause the queue can put into words itself.
        default:
            return QStringLiteral("%1: %2").arg(name, queue_->Detail(item));
    }
}

// Several files: one summary that says what became of each, and one
// notification that names them.
void MainWindow::EndQueue() {
    QStringList lines;
    int converted = 0, total = 0;
    for (int row = 0; row < queue_->Size(); ++row) {
        const QueueItem& item = queue_->At(row);
        if (!queue_->InRun(item.id)) continue;
        ++total;
        // Adds 1 for a converted file. Skipped files count in the total but not here: of three
        // files with one skipped, the summary says 2 of 3, shows a warning, and the computer is
        // not shut down.
        converted += item.state == QueueState::Done;
        lines << EndingLine(item);
    }
    const bool allConverted = converted == total;
    const QString head = QStringLiteral("%1 of %2 files converted.").arg(converted).arg(total);
    const bool offerDelete = !stoppedOutputs_.empty();
    // The notification has little room and names the first few files; the box further down lists
    // every file of the run.
    Tell(stopQueue_ ? QStringLiteral("Queue stopped") : QStringLiteral("Queue finished"),
         head + QLatin1Char('\n') + FirstFew(lines, kFewLines).join(QLatin1Char('\n')),
         QString::fromStdString(output_folder), !allConverted, offerDelete);
    // The notification has been sent by now; what follows needs the window or would act after the
    // person chose to leave.
    if (exiting_) return;
    if (allConverted && outputSettings().shutdown_when_done == 1) {
        ShutDown();
        return;
    }
    const QString text = head + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    const char* caption = allConverted ? kInformationCaption : kWarningCaption;
    const MessageIcon icon = allConverted ? MessageIcon::Information : MessageIcon::Warning;
    if (!offerDelete) {
        ShowMessageBox(this, text, QString::fromLatin1(caption), MessageButtons::Ok, icon);
        return;
    }
    const bool one = stoppedOutputs_.size() == 1;
    const int choice =
        ShowChoiceBox(this, text, QString::fromLatin1(caption),
                      {one ? QStringLiteral("&Keep it") : QStringLiteral("&Keep them"),
                       one ? QStringLiteral("&Delete it") : QStringLiteral("&Delete them")},
                      0, 0, icon,
                      one ? QStringLiteral("Delete the shorter file the stop kept?")
                          : QStringLiteral("Delete the %1 shorter files the stops kept?").arg(stoppedOutputs_.size()));
    // The buttons count from 0, so 1 is the one that deletes.
    if (choice == 1) DeleteStoppedOutputs();
}

void MainWindow::DeleteStoppedOutputs() {
    // The list is emptied before anything is deleted. The notification and the message box can
    // both ask for this, and the second request then finds nothing to do.
    for (const KeptFile& kept : std::exchange(stoppedOutputs_, {})) {
        // Only the very file that was written: another may have its name now.
        const QFileInfo file(kept.path);
        if (!file.isFile() || file.size() != kept.bytes || file.lastModified() != kept.modified) continue;
        // When the file cannot be removed, its item goes on naming it, which is still true.
        if (!QFile::remove(kept.path)) continue;
        for (int row = 0; row < queue_->Size(); ++row) {
            QueueItem* item = queue_->Find(queue_->At(row).id);
            // The item must still be the stopped one with this very output: since then it may have
            // been converted again or taken out of the queue.
            if (item->state != QueueState::Stopped || item->output != kept.path) continue;
            item->output.clear();
            item->cause = QStringLiteral("the shorter file was deleted");
            queue_->Changed(item->id);
        }
    }
}

QString MainWindow::FailureText(const RunOutcome& outcome) const {
    const QString output = QString::fromStdString(outcome.outputPath);
    const QString cause = QString::fromStdString(outcome.cause);
    switch (outcome.status) {
        // An empty text stands for no failure. A stop is not one: EndSingle tells it in words of
        // its own.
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

// The figures go into source_ first because RefreshStatus writes the labels from there.
void MainWindow::ShowProgress(const ProgressFigures& f) {
    source_.outputKilobytes = static_cast<int>(f.outputKilobytes);
    source_.encoded = f.encoded;
    source_.speed = f.speed;
    source_.encodingFrameRate = f.framesPerSecond;
    source_.elapsed = f.elapsed;
    RefreshStatus();
    // An estimate can run past the end: 100.4 is shown as 100, and a value below zero as 0.
    ShowItemProgress(std::clamp(f.percent, 0.0, 100.0));
}

void MainWindow::ShowItemProgress(double percent) {
    if (status_) status_->Progress()->Report(percent, RunClockMs());
    // The run puts the file it converts on show, so the item on show is normally the right one.
    // The test of its state keeps the percentage off a file that is not being converted.
    if (QueueItem* item = queue_->Find(queue_->OnShow()); item && item->state == QueueState::Converting) {
        item->percent = percent;
        queue_->Changed(item->id);
    }
    ShowRunProgress();
}

// Assumes that the rest goes as fast as what is done. With a quarter done after 30 seconds, 30 *
// 0.75 / 0.25 gives 90 seconds left.
double MainWindow::QueueSecondsLeft() const {
    const double fraction = queue_->RunFraction();
    const double seconds = (RunClockMs() - queueStartMs_) / 1000.0;
    // Too early to tell from so little.
    if (fraction < 0.01 || seconds < 2) return -1;
    // The fraction is at least 0.01 here, so the division is sound.
    return seconds * (1 - fraction) / fraction;
}

QString MainWindow::QueueFigures() const {
    if (queue_->Running()) {
        // The file being worked on is the one after those that ended: with 1 of 3 ended this says
        // file 2 of 3. Once all 3 have ended, the minimum keeps it from saying file 4 of 3.
        QString text = QStringLiteral("File %1 of %2 (%3 ended): %4% of the queue")
                           .arg(std::min(queue_->RunEnded() + 1, queue_->RunSize()))
                           .arg(queue_->RunSize())
                           .arg(queue_->RunEnded())
                           .arg(static_cast<int>(queue_->RunFraction() * 100));
        if (const double left = QueueSecondsLeft(); left >= 0)
            text += QStringLiteral(", about %1 left").arg(ShortClock(left + 0.5));
        return text;
    }
    if (queue_->Empty()) return QStringLiteral("No files in the queue");
    QStringList counts;
    // Converting is missing from this list because no run is going on here; states that no file is
    // in are left out of the text.
    for (QueueState state :
         {QueueState::Waiting, QueueState::Done, QueueState::Stopped, QueueState::Failed, QueueState::Skipped})
        if (const int n = queue_->Count(state))
            counts << QStringLiteral("%1 %2").arg(n).arg(QueueModel::StateWord(state));
    return QStringLiteral("%1 %2: %3")
        .arg(queue_->Size())
        .arg(queue_->Size() == 1 ? QStringLiteral("file") : QStringLiteral("files"), counts.join(QStringLiteral(", ")));
}

QString MainWindow::PanelQueueText() const {
    // A run of one file has no queue figures to tell and falls through to the lines below.
    if (queue_->Running() && queue_->RunSize() > 1) {
        QString text = QStringLiteral("File %1 of %2\nQueue %3%")
                           .arg(std::min(queue_->RunEnded() + 1, queue_->RunSize()))
                           .arg(queue_->RunSize())
                           .arg(static_cast<int>(queue_->RunFraction() * 100));
        if (const double left = QueueSecondsLeft(); left >= 0)
            text += QStringLiteral(", about %1 left").arg(ShortClock(left + 0.5));
        return text;
    }
    // RowOf counts from 0 and is negative for a file that is not in the queue, so row 0 of 3 reads
    // as file 1 of 3.
    if (queue_->Size() > 1 && queue_->RowOf(queue_->OnShow()) >= 0)
        return QStringLiteral("File %1 of %2").arg(queue_->RowOf(queue_->OnShow()) + 1).arg(queue_->Size());
    // A lone file needs no line about a queue.
    return QString();
}

void MainWindow::ShowRunProgress(bool ended) {
    ShowQueuePosition();
    // The window's own tip says how far a run is, whether or not the status
    // panel is open; the desktop's task bar shows the whole run's progress
    // where it can, so that it never falls back between files.
    if (ended) {
        SetWindowTip(QString());
        if (notifier_) notifier_->ClearProgress();
        return;
    }
    const QueueItem* item = queue_->Find(queue_->OnShow());
    // Between two files the one on show has ended or not yet begun, and 0 is shown instead of its
    // old percentage.
    const double percent = item && item->state == QueueState::Converting ? item->percent : 0;
    QString tip =
        QStringLiteral("Converting %1: %2%").arg(QFileInfo(source_.sourcePath).fileName()).arg(qRound(percent));
    if (queue_->RunSize() > 1) tip += QLatin1Char('\n') + QueueFigures();
    SetWindowTip(tip);
    if (notifier_) notifier_->SetProgress(queue_->RunFraction());
}

void MainWindow::SetWindowTip(const QString& tip) {
    // Progress comes in far more often than the text changes; an unchanged tip is left as it is.
    if (toolTip() == tip) return;
    // Needed after the change: the tip on the screen is rewritten only if it still carries this
    // old text, which leaves another widget's tip alone.
    const QString before = toolTip();
    setToolTip(tip);
    // A tip on the screen is not asked for again while the pointer rests:
    // it is written anew.
    if (QToolTip::isVisible() && !before.isEmpty() && QToolTip::text() == before) {
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(QCursor::pos(), tip, this);
    }
}

void MainWindow::Tell(const QString& summary, const QString& body, const QString& outputOrFolder, bool failed,
                      bool offerDelete) {
    if (!notifier_) return;
    // The notification is given a folder: for /out/clip.mp4 that is /out, while a folder passed in
    // is used as it is, and an empty path gives none.
    const QFileInfo place(outputOrFolder);
    const QString folder =
        outputOrFolder.isEmpty() ? QString() : (place.isDir() ? outputOrFolder : place.absolutePath());
    QList<NotificationAction> actions;
    // The wording follows the number of kept files, so stoppedOutputs_ must be filled before this
    // is called; Record does that.
    if (offerDelete)
        actions << NotificationAction{QString::fromLatin1(kDeleteKeptKey), stoppedOutputs_.size() == 1
                                                                               ? QStringLiteral("Delete it")
                                                                               : QStringLiteral("Delete them")};
    notifier_->Notify(summary, body, folder, failed ? NotificationKind::Failed : NotificationKind::Finished, actions);
}

int MainWindow::OnEngineProgress(ProgressRecord* record, void* context) {
    if (!context || !record) return 0;
    auto* w = static_cast<MainWindow*>(context);
    const SourceState& s = w->source_;
    // Progress is measured against the length of the chosen part, not of the whole file. The
    // engine's own start time is passed beside the run's, which lies earlier by the length of a
    // pre-conversion.
    w->ShowProgress(
        ComputeProgress(*record, s.segmentEnd - s.segmentStart, w->engineStartMs_, w->runStartMs_, RunClockMs()));
    return 0;
}

// Sets the component up, starts it, and returns once it has finished, was stopped or could not
// start. It reports through OnComponentProgress and OnComponentFinished, which are called while
// this method waits.
void MainWindow::PreConvert() {
    int video = -1, videoFallback = -1, audio = -1, audioFallback = -1;
    const QStringList videos = component_->VideoCompressors();
    for (int i = 0; i < videos.size(); ++i) {
        // The search does not end at a match, so the last compressor that fits is the one used.
        if (videos[i].contains(QStringLiteral("Microsoft MPEG-4 Video Codec V3"))) video = i;
        if (videos[i].contains(QStringLiteral("DivX"))) videoFallback = i;
    }
    const QStringList audios = component_->AudioCompressors();
    for (int i = 0; i < audios.size(); ++i) {
        if (audios[i].contains(QStringLiteral("MPEG Layer-3"))) audio = i;
        if (audios[i].contains(QStringLiteral("PCM"))) audioFallback = i;
    }
    // The second choice is taken where the first is not installed; -1 remains when neither is.
    if (video < 0) video = videoFallback;
    if (audio < 0) audio = audioFallback;

    const ::OutputSettings& settings = outputSettings();
    component_->SetWidth(settings.width);
    component_->SetHeight(settings.height);
    component_->SetColourDepth(24);
    // AVI needs a compressor for both picture and sound. If one of them is missing, the component
    // writes MPEG without either being chosen.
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

    // The random number keeps files of the same base name apart, as in clip_23456.avi.
    source_.intermediatePath = QStringLiteral("%1/%2_%3.%4")
                                   .arg(IntermediateFolder(), source_.baseName)
                                   .arg(RandomInRange(10000, 50000))
                                   .arg(avi ? QStringLiteral("avi") : QStringLiteral("mpg"));
    source_.preConversionState = 1;
    // Must be 0 before the component starts: a finish reported early would otherwise be wiped out,
    // and the wait below would not end.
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
    // The flag is tested again because the loop ends for either reason. The component is stopped
    // before its file is removed, as it may still be writing to it.
    if (cancel_) {
        component_->Stop();
        QFile::remove(source_.intermediatePath);
    }
}

void MainWindow::OnComponentProgress(double position, double total) {
    const int64_t since = RunClockMs() - runStartMs_;
    source_.componentPosition = position;
    // For position 50 of 200 this gives 25 percent; a total of 0 gives 0 instead of a division by
    // zero.
    source_.componentPercent = total > 0 ? 100 / total * position : 0;
    const double rate = since > 0 ? position * 1000 / since : 0;
    // Early on the rate says little, so up to position 20 the remaining length itself stands in
    // for the time. Later the measured rate is used: position 50 of 200 after 10 seconds is 5 a
    // second, which leaves 150 / 5 = 30 seconds.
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
    // This ends the wait in PreConvert. It is set after the component has been stopped, so the
    // engine does not start on the file before that.
    source_.preConversionFinished = 1;
    source_.preConversionState = 2;
}

void MainWindow::StopConverting() {
    // Only while files are left after this one is there a queue to stop.
    if (queue_->RunSize() - queue_->RunEnded() > 1) {
        const MessageAnswer answer = ShowMessageBox(
            this,
            QStringLiteral("Stop the whole queue? Yes stops it; No stops only the file being converted "
                           "and goes on with the next; Cancel goes on converting."),
            QString::fromLatin1(kShortQuestionCaption), MessageButtons::YesNoCancel, MessageIcon::Question);
        // Nothing has been touched yet, so the conversion simply goes on.
        if (answer == MessageAnswer::Cancel) return;
        if (answer == MessageAnswer::Yes)
            Cancel();
        else
            StopCurrentFile();
        return;
    }
    if (ShowMessageBox(this, QStringLiteral("do you really to want to cancel conversion?"),
                       QString::fromLatin1(kShortQuestionCaption), MessageButtons::YesNo,
                       MessageIcon::Question) != MessageAnswer::No)
        Cancel();
}

// The flag for the queue is set first, so that RunQueue finds it as soon as the current file
// unwinds and takes no further one.
void MainWindow::Cancel() {
    stopQueue_ = true;
    StopCurrentFile();
}

// A stop can arrive in either step of a conversion: cancel_ ends the wait in PreConvert and keeps
// the engine from starting, while the call to the controller reaches an engine already running.
// ConvertCurrent clears the engine's request when it did not get that far, or it would hit the
// next file.
void MainWindow::StopCurrentFile() {
    cancel_ = true;
    RunController::Stop();
    if (component_->Running()) component_->Stop();
}

void MainWindow::AddToItunes() {
    // The path reaches the program as one word; nothing is shown when it
    // cannot be started.
    RunProgramAndWait(QStringLiteral("RedeDevur"), {source_.destinationPath});
}

// Called in place of the closing message box, so that a computer left alone is not kept on by a
// box waiting for an answer. A message appears just when the shutdown is refused.
void MainWindow::ShutDown() {
    if (!ShutDownComputer())
        ShowMessageBox(this, CenterMessageText(QStringLiteral("Your computer cannot shutdown")),
                       QString::fromLatin1(kWarningCaption), MessageButtons::Ok, MessageIcon::Error);
}
