// Message boxes, the open-file dialog's filter list and the folder picker:
// their hooks, and the real dialogs driven while they are open.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "bus_isolation.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"

// Drives the program's message boxes, choice boxes, open-file dialog and folder picker in two
// ways. Some tests install a hook, call the public function, and compare the request the hook saw
// and the value that came back. The others leave the hooks empty, so the call blocks in a real
// modal dialog; WhenModalShows is armed just before it, and its timer inspects and closes the
// dialog from inside that dialog's event loop. Because hooks are global to the program, cleanup()
// empties them after every test. The metatype declarations let these enums travel as columns of
// the test tables.
Q_DECLARE_METATYPE(MessageButtons)
Q_DECLARE_METATYPE(MessageIcon)
Q_DECLARE_METATYPE(MessageAnswer)

namespace {

// Names and patterns alternate between the bars, and the double bar closes the list: 14 pairs
// here. Uneven spacing and spelling are part of the data, since the expected strings further down
// repeat them letter for letter.
const QString kOpenCommandFilter = QStringLiteral(
    "All Supported Video Media Format|*.avi; *.divx; *.div; *.xvid; *.mpeg; *.mpg; *.wmv; *.asf; *.rm; *.rmvb; "
    "*.dat; *.mov; *.swf; *.flv; *.mpeg4; *.vob;*.nsv|AVI (*.avi)|*.avi|DivX (*.divx; *.div)|*.divx; *.div|Xvid "
    "(*.xvid)|*.xvid|MPEG (*.mpeg; *.mpg)|*.mpeg; *mpg|WMV (*.wmv)|*.wmv|ASF (*.asf)|*.asf|Real Player "
    "Fomat(*.rm;*.rmvb)|*.rm; *.rmvb|VCD Format (*.dat)|*.dat|Quick Time Format (*.mov)|*.mov|SWF "
    "(*.swf)|*.swf|FLV (*.flv)|*.flv|Decrypted VOB(*.vob)|*.vob|Nullsoft Video(*.NSV)|*.nsv||");

// Runs `check` on the modal window once it is up; the dialog's own exec
// keeps the event loop going meanwhile.
template <typename Dialog>
void WhenModalShows(std::function<void(Dialog*)> check) {
    // The application object owns the timer, so a QApplication must exist before this is called.
    // The timer stops only when it finds a window of the wanted type, so follow this call with one
    // that opens such a dialog.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // The check is captured by copy because this function returns before the dialog opens.
    // Whatever the check itself holds by reference must live until the blocking dialog call
    // returns.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, check] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // A null pointer here means no modal window yet, or one of another type; the next tick, 10
        // ms later, looks again.
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the check runs, so that events processed during the check cannot start it
        // a second time.
        timer->stop();
        // Deletion is deferred because this lambda, with the check inside it, belongs to the
        // timer's connection and is still running.
        timer->deleteLater();
        // The check may close the dialog; the guarded pointer turns null if the dialog is also
        // deleted, so the test after the check does not touch freed memory.
        QPointer<Dialog> guard(dialog);
        check(dialog);
        // A failed check returns early; the dialog must not stay up.
        if (guard && guard->isVisible()) static_cast<QDialog*>(guard.data())->done(QDialog::Rejected);
    });
    timer->start();
}

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data fills a table. The slot named cleanup is called by the framework and is not a test itself.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test and each table row, also when one failed. The hooks capture local
    // variables of the tests by reference, so one left installed would point at dead variables,
    // and the tests of the real dialogs would never see a dialog.
    void cleanup() {
        SetMessageBoxHook({});
        SetOpenFileHook({});
        SetFolderPickerHook({});
    }

    // The leading blanks belong to the captions: five in each, but four in kShortQuestionCaption.
    // That one blank is all that tells the two question captions apart.
    void captionsKeepTheirSpaces() {
        QCOMPARE(QString::fromLatin1(kErrorCaption), QStringLiteral("     error"));
        QCOMPARE(QString::fromLatin1(kQuestionCaption), QStringLiteral("     question"));
        QCOMPARE(QString::fromLatin1(kShortQuestionCaption), QStringLiteral("    question"));
        QCOMPARE(QString::fromLatin1(kInformationCaption), QStringLiteral("     Information"));
        QCOMPARE(QString::fromLatin1(kWarningCaption), QStringLiteral("     Warning"));
    }

    // Caption and icon are varied independently: a question caption comes without an icon, and a
    // warning caption with the error icon. A box that derived one from the other would fail a row.
    void hookRecordsAndAnswers_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<MessageIcon>("icon");
        QTest::addColumn<MessageAnswer>("answer");
        QTest::newRow("error, OK") << QString(kErrorCaption) << "You should open a source video file firstly!"
                                   << MessageButtons::Ok << MessageIcon::None << MessageAnswer::Ok;
        QTest::newRow("question, Yes") << QString(kShortQuestionCaption) << "do you really to want to cancel conversion?"
                                       << MessageButtons::YesNo << MessageIcon::Question << MessageAnswer::Yes;
        QTest::newRow("question, No") << QString(kQuestionCaption) << "The destination file /a b.wmv has existed"
                                      << MessageButtons::YesNo << MessageIcon::None << MessageAnswer::No;
        QTest::newRow("warning, error icon") << QString(kWarningCaption) << "Your computer cannot shutdown"
                                             << MessageButtons::Ok << MessageIcon::Error << MessageAnswer::Ok;
    }
    // The hook stands in for the box: it stores the request, and its answer must come back from
    // ShowMessageBox unchanged.
    void hookRecordsAndAnswers() {
        QFETCH(QString, caption);
        QFETCH(QString, text);
        QFETCH(MessageButtons, buttons);
        QFETCH(MessageIcon, icon);
        QFETCH(MessageAnswer, answer);
        // Never shown; only its address is compared.
        QWidget owner;
        QList<MessageBoxRequest> asked;
        SetMessageBoxHook([&](const MessageBoxRequest& r) {
            asked << r;
            return answer;
        });
        QCOMPARE(ShowMessageBox(&owner, text, caption, buttons, icon), answer);
        // One call must produce exactly one request; this also makes the index 0 below valid.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].owner, &owner);
        QCOMPARE(asked[0].caption, caption);
        QCOMPARE(asked[0].text, text);
        QCOMPARE(asked[0].buttons, buttons);
        QCOMPARE(asked[0].icon, icon);
    }

    // Installing a hook hands back the one it replaces, so a caller can restore or call it. The
    // two are not chained, which the count at the end shows.
    void setHookReturnsThePreviousOne() {
        int first = 0;
        SetMessageBoxHook([&](const MessageBoxRequest&) {
            ++first;
            return MessageAnswer::Ok;
        });
        MessageBoxHook previous = SetMessageBoxHook([](const MessageBoxRequest&) { return MessageAnswer::No; });
        QCOMPARE(ShowMessageBox(nullptr, "x", "y", MessageButtons::YesNo), MessageAnswer::No);
        QVERIFY(previous);
        // Called directly, since the box no longer reaches it. The count becomes 1 from this call
        // alone; had ShowMessageBox also run the first hook, it would be 2.
        previous(MessageBoxRequest{});
        QCOMPARE(first, 1);
    }

    // Covers the ways of leaving a box. Enter gives Yes because Yes is the default button, Escape
    // gives No in a yes/no box, and with a lone OK button Escape still counts as Ok.
    void realBoxShowsCaptionTextAndButtons_data() {
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<MessageIcon>("icon");
        QTest::addColumn<int>("press");  // a key, or 0 to click the last button
        QTest::addColumn<MessageAnswer>("answer");
        QTest::newRow("yes/no, click No") << MessageButtons::YesNo << MessageIcon::Question << 0 << MessageAnswer::No;
        QTest::newRow("yes/no, Enter takes Yes") << MessageButtons::YesNo << MessageIcon::Warning << int(Qt::Key_Return)
                                                 << MessageAnswer::Yes;
        QTest::newRow("yes/no, Escape is No") << MessageButtons::YesNo << MessageIcon::None << int(Qt::Key_Escape)
                                              << MessageAnswer::No;
        QTest::newRow("ok, error icon") << MessageButtons::Ok << MessageIcon::Error << 0 << MessageAnswer::Ok;
        QTest::newRow("ok, Escape") << MessageButtons::Ok << MessageIcon::Information << int(Qt::Key_Escape)
                                    << MessageAnswer::Ok;
    }
    void realBoxShowsCaptionTextAndButtons() {
        QFETCH(MessageButtons, buttons);
        QFETCH(MessageIcon, icon);
        QFETCH(int, press);
        QFETCH(MessageAnswer, answer);
        QWidget owner;
        owner.show();
        // Contains tags and an ampersand, so a box that guessed the text format could show it as
        // rich text. The check therefore asks for the plain text format as well as the same
        // string.
        const QString text = QStringLiteral("<b>not markup</b> & /tmp/a b.wmv");
        bool seen = false;
        // A failed comparison in here leaves only this lambda, not the test. It still marks the
        // test as failed, and WhenModalShows then closes the box so that the call below can
        // return.
        WhenModalShows<QMessageBox>([&](QMessageBox* box) {
            seen = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("    question"));
            QCOMPARE(box->text(), text);
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->parentWidget(), &owner);
            // MessageIcon::None falls through to the last branch and expects NoIcon.
            const QMessageBox::Icon expectedIcon = icon == MessageIcon::Error     ? QMessageBox::Critical
                                                   : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                   : icon == MessageIcon::Question
                                                       ? QMessageBox::Question
                                                       : icon == MessageIcon::Information ? QMessageBox::Information
                                                                                          : QMessageBox::NoIcon;
            QCOMPARE(box->icon(), expectedIcon);
            if (buttons == MessageButtons::YesNo) {
                QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                // The two getters return different pointer types, and QCOMPARE needs both sides to
                // have the same one.
                QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
            } else {
                QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            }
            // A key value of 0 is false and selects the click: on OK when it is the only button,
            // otherwise on No.
            if (press) QTest::keyClick(box, Qt::Key(press));
            else box->buttons().size() == 1 ? box->button(QMessageBox::Ok)->click() : box->button(QMessageBox::No)->click();
        });
        // Blocks until the lambda above has closed the box, so the answer is the result of that
        // key or click.
        QCOMPARE(ShowMessageBox(&owner, text, QString(kShortQuestionCaption), buttons, icon), answer);
        // Without this, a function that returned the right answer without showing a box would
        // pass.
        QVERIFY(seen);
    }

    // The program's own buttons in their order: Enter takes the default,
    // Escape the escape choice, a click its button; a hook's standard
    // answers map to those two, its choice to the button.
    void choiceBox_data() {
        // The expected number is an index into the choices of the test below, where 1 is passed as
        // the default and 3 as the escape choice.
        QTest::addColumn<int>("press");  // a key, or 0 to click the first button
        QTest::addColumn<int>("chosen");
        QTest::newRow("Enter takes the default") << int(Qt::Key_Return) << 1;
        QTest::newRow("Escape takes cancel") << int(Qt::Key_Escape) << 3;
        QTest::newRow("a click") << 0 << 0;
    }
    void choiceBox() {
        QFETCH(int, press);
        QFETCH(int, chosen);
        // An ampersand marks the shortcut letter and stays in the button's text, so comparisons
        // with these strings must include it.
        const QStringList choices = {"&Replace all", "&Keep both", "&Skip those", "Cancel"};
        QWidget owner;
        owner.show();
        bool seen = false;
        WhenModalShows<QMessageBox>([&](QMessageBox* box) {
            seen = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("     question"));
            QCOMPARE(box->text(), QStringLiteral("2 outputs are there"));
            QCOMPARE(box->informativeText(), QStringLiteral("details"));
            QCOMPARE(box->buttons().size(), 4);
            QCOMPARE(box->defaultButton()->text(), choices[1]);
            QCOMPARE(box->escapeButton()->text(), choices[3]);
            if (press) {
                QTest::keyClick(box, Qt::Key(press));
                return;
            }
            // Finds the button by its text, so the test does not depend on the order in which
            // buttons() lists them.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == choices[0]) b->click();
        });
        QCOMPARE(ShowChoiceBox(&owner, "2 outputs are there", QString(kQuestionCaption), choices, 1, 3,
                               MessageIcon::Question, "details"),
                 chosen);
        QVERIFY(seen);

        // The hook replies with index 2 only if the request carries all four choices. If they were
        // missing, it would answer Ok and the comparison with 2 would fail.
        SetMessageBoxHook([](const MessageBoxRequest& r) {
            return r.choices.size() == 4 ? MessageReply::Choice(2) : MessageReply(MessageAnswer::Ok);
        });
        QCOMPARE(ShowChoiceBox(&owner, "t", "c", choices, 1, 3), 2);
        // Yes is a standard answer and not an index, so it must map to the default choice, 1.
        // Cancel below maps to the escape choice, 3.
        SetMessageBoxHook([](const MessageBoxRequest&) { return MessageAnswer::Yes; });
        QCOMPARE(ShowChoiceBox(&owner, "t", "c", choices, 1, 3), 1);
        SetMessageBoxHook([](const MessageBoxRequest&) { return MessageAnswer::Cancel; });
        QCOMPARE(ShowChoiceBox(&owner, "t", "c", choices, 1, 3), 3);
        SetMessageBoxHook({});
    }

    // An empty entry and a blank one differ. In "A||B|*.b" the patterns of A are empty and the
    // list ends with no filters; in "A| ; |B|*.b" they are only blanks and a semicolon, so A is
    // dropped and reading goes on to B.
    void filterConversion_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("filters");
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("one pair") << "Text|*.txt" << QStringList{"Text (*.txt)"};
        QTest::newRow("ends with ||") << "A|*.a||" << QStringList{"A (*.a)"};
        QTest::newRow("stops at the first empty entry") << "A|*.a||B|*.b" << QStringList{"A (*.a)"};
        QTest::newRow("name without patterns ends the list") << "A||B|*.b" << QStringList();
        QTest::newRow("name alone") << "Name only" << QStringList();
        QTest::newRow("blank patterns are skipped") << "A| ; |B|*.b" << QStringList{"B (*.b)"};
        // Patterns are trimmed and empty ones dropped, then joined by single blanks: " *.x ;*.y;;
        // *z " becomes "*.x *.y *z".
        QTest::newRow("semicolons and blanks") << "V| *.x ;*.y;;  *z " << QStringList{"V (*.x *.y *z)"};
        QTest::newRow("star dot star is everything") << "All files|*.*" << QStringList{"All files (*)"};
        // The name's own trailing blank is kept and the separating one is added, hence two blanks
        // before the bracket.
        QTest::newRow("names kept as written") << " Spaced  name |*.s" << QStringList{" Spaced  name  (*.s)"};
        QTest::newRow("repeated pattern once") << "R|*.rm;*.rm" << QStringList{"R (*.rm)"};
    }
    void filterConversion() {
        QFETCH(QString, list);
        QFETCH(QStringList, filters);
        QCOMPARE(QtNameFilters(list), filters);
    }

    // These names already hold patterns in brackets, and the conversion still appends its own
    // group, so AVI ends up with two. The closing double bar adds no fifteenth filter.
    void openCommandFilterList() {
        const QStringList filters = QtNameFilters(kOpenCommandFilter);
        QCOMPARE(filters.size(), 14);
        QCOMPARE(filters[0], QStringLiteral("All Supported Video Media Format (*.avi *.divx *.div *.xvid *.mpeg *.mpg "
                                            "*.wmv *.asf *.rm *.rmvb *.dat *.mov *.swf *.flv *.mpeg4 *.vob *.nsv)"));
        QCOMPARE(filters[1], QStringLiteral("AVI (*.avi) (*.avi)"));
        QCOMPARE(filters[4], QStringLiteral("MPEG (*.mpeg; *.mpg) (*.mpeg *mpg)"));
        QCOMPARE(filters[7], QStringLiteral("Real Player Fomat(*.rm;*.rmvb) (*.rm *.rmvb)"));
        QCOMPARE(filters[13], QStringLiteral("Nullsoft Video(*.NSV) (*.nsv)"));
    }

    void openFileHookGetsConvertedFilters() {
        QWidget owner;
        OpenFileRequest seen;
        SetOpenFileHook([&](const OpenFileRequest& r) {
            seen = r;
            return QStringLiteral("/videos/a clip.avi");
        });
        // The hook's path comes back as given, although the test creates no such file.
        QCOMPARE(GetOpenFileName(&owner, "Open", kOpenCommandFilter, "/videos"), QStringLiteral("/videos/a clip.avi"));
        QCOMPARE(seen.owner, &owner);
        QCOMPARE(seen.title, QStringLiteral("Open"));
        QCOMPARE(seen.folder, QStringLiteral("/videos"));
        // The request carries the filters in Qt's form, not the raw list with bars.
        QCOMPARE(seen.nameFilters, QtNameFilters(kOpenCommandFilter));
    }

    void realOpenDialogShowsTheNamesAndReturnsThePath() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString clip = dir.filePath("my clip.avi");
        // The dialog accepts existing files only, so an empty one is created for it to select.
        QFile file(clip);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QWidget owner;
        bool seen = false;
        WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            seen = true;
            QCOMPARE(dialog->parentWidget(), &owner);
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
            QCOMPARE(dialog->nameFilters(), QtNameFilters(kOpenCommandFilter));
            // With this option the type list hides the appended pattern group; the combo box check
            // below then finds "AVI (*.avi)" and not the doubled form.
            QVERIFY(dialog->testOption(QFileDialog::HideNameFilterDetails));
            // Canonical paths are compared because the temporary folder may be reached through a
            // symbolic link.
            QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
            // What the user reads in the type list: the names as written.
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            // The combo box is found by its object name inside Qt's own dialog. A native dialog
            // has no such child widget, so the test stops here if one is used.
            QVERIFY(types);
            QCOMPARE(types->count(), 14);
            QCOMPARE(types->itemText(1), QStringLiteral("AVI (*.avi)"));
            QCOMPARE(types->itemText(7), QStringLiteral("Real Player Fomat(*.rm;*.rmvb)"));
            dialog->selectFile(clip);
            // QFileDialog makes accept() protected while QDialog has it public. Calling through
            // the base class compiles and still runs the override, because the method is virtual.
            static_cast<QDialog*>(dialog)->accept();
        });
        const QString chosen = GetOpenFileName(&owner, QString(), kOpenCommandFilter, dir.path());
        QVERIFY(seen);
        QCOMPARE(QFileInfo(chosen).canonicalFilePath(), QFileInfo(clip).canonicalFilePath());
    }

    // Cancelling is reported as an empty string, which a caller must check before using the path.
    void cancelledOpenDialogGivesNothing() {
        WhenModalShows<QFileDialog>([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        QVERIFY(GetOpenFileName(nullptr, QString(), "A|*.a").isEmpty());
    }

    void folderPickerHook() {
        QWidget owner;
        FolderPickerRequest seen;
        SetFolderPickerHook([&](const FolderPickerRequest& r) {
            seen = r;
            return QStringLiteral("/srv/out put");
        });
        QCOMPARE(PickFolder(&owner, QString(), "/start"), QStringLiteral("/srv/out put"));
        QCOMPARE(seen.owner, &owner);
        QVERIFY(seen.title.isEmpty());
        QCOMPARE(seen.startFolder, QStringLiteral("/start"));

        // With no start folder given, the picker is expected to begin at the desktop folder, or at
        // the home folder if the desktop one is empty. This second call overwrites the recorded
        // request.
        PickFolder(&owner, QString());
        QString expected = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (expected.isEmpty()) expected = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        QCOMPARE(seen.startFolder, expected);
    }

    void realFolderPickerOffersFoldersOnly() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("out folder"));
        const QString target = dir.filePath("out folder");
        bool seen = false;
        WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            seen = true;
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
            // Only local folders may be offered, so that the result can be used as a plain path.
            QCOMPARE(dialog->supportedSchemes(), QStringList{QStringLiteral("file")});
            QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
            // Moves into the target before accepting, so the folder entered must be the result,
            // not the parent where the dialog began.
            dialog->setDirectory(target);
            static_cast<QDialog*>(dialog)->accept();
        });
        const QString chosen = PickFolder(nullptr, QString(), dir.path());
        QVERIFY(seen);
        QCOMPARE(QDir(chosen).canonicalPath(), QDir(target).canonicalPath());
    }

    void cancelledFolderPickerGivesNothing() {
        WhenModalShows<QFileDialog>([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        QVERIFY(PickFolder(nullptr, QString(), QDir::tempPath()).isEmpty());
    }
};

// The bus addresses are replaced before QApplication exists, because Qt's platform code may
// connect to D-Bus while the application starts.
int main(int argc, char** argv) {
    IsolateFromMachineBuses();
    QApplication app(argc, argv);
    DialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dialogs_test.moc"
