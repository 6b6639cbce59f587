// The output settings dialog: its lists and where they come from, what OK,
// Cancel, Enter, Escape and browse do to OutputSettings and the stored
// folder, and where its controls sit.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "output_settings.h"
#include "profile_catalogue.h"
#include "qt/file_dialogs.h"
#include "remembered_choice.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "settings_table.h"

namespace {

// Opens the settings dialog on a temporary folder, works its controls by object name and checks
// what reaches the shared output settings, the output folder and the settings file. The tests
// write Zune.xml (profiles) and Data.xml (list choices) before calling Open(), and leave one out
// to see the dialog without it. init() puts the process-wide state back to a known start and
// replaces the folder picker, so each test stands alone. Where a whole record is checked, the
// expected one is built apart: Unusual(), then reset(), then the profile, then the two check box
// flags, and CompareSettings() goes through it field by field.
const QByteArray kZune = R"(<?xml version="1.0" encoding="UTF-8"?>
<xml><profileList>
<profile name="WMV small" vcodec="WMV" vbitrate="768" vwidth="320" vheight="240" vaspect="4:3" vframerate="29.97" acodec="WMA" abitrate="128" achannels="2" asamplerate="48000" format="wmv"/>
<profile name="H.264 phone" vcodec="H.264" vbitrate="640" vwidth="480" vheight="272" vaspect="16:9" acodec="AAC-LC" abitrate="96" achannels="1" asamplerate="44100" level="13" coder="0" bufsize="768" maxrate="800" g="90" avol="384" format="mp4"/>
<profile name="Odd codec" vcodec="VP8" format="webm"/>
</profileList></xml>
)";

// Choices are split at semicolons and default is an index from 0: vsize 1 is "320 x 240 (Zune)",
// framerate 3 is "25 fps". The expected values of the custom choice tests follow from these
// defaults.
const QByteArray kData = R"(<?xml version="1.0" encoding="UTF-8"?>
<xml><datalist><zune>
<vcodec default="0">WMV;H.264;MPEG-4</vcodec>
<vsize default="1">176 x 144;320 x 240 (Zune);480 x 272;Original</vsize>
<framerate default="3">Original;15 fps;23.976 fps;25 fps</framerate>
<vbitrate default="2">256 kbps;384 kbps;512 kbps;768 kbps</vbitrate>
<aspect default="0">Original;4:3;16:9</aspect>
<acodec default="0">WMA;AAC-LC</acodec>
<achannel default="1">Mono;Stereo</achannel>
<abitrate default="2">64 kbps;96 kbps;128 kbps;160 kbps</abitrate>
<asample default="4">Original;22050 Hz;32000 Hz;44100 Hz;48000 Hz</asample>
<avolume default="2">50%;75%;100%;150%</avolume>
</zune></datalist></xml>
)";

// One custom list: id is the combo box's object name, key its element's name in kData, builtIn
// what it holds without Data.xml, and dataDefault the index selected when kData is read.
struct ListCase {
    const char* id;
    const char* key;
    QStringList builtIn;
    QStringList fromData;  // kData's choices
    int dataDefault;
};

// Expected by both the quality and the aspect list when there is no Data.xml. Entries are compared
// as they stand, so the runs of spaces and the blank after "256   kbps" count.
const QStringList kQuality = {"128   kbps", "192   kbps", "256   kbps ", "384   kbps", "512   kbps",
                              "576   kbps", "640   kbps", "768   kbps", "1500 kbps"};

// Tests also reach in by position: [1] must stay the size list and [3] the video bit rate list, so
// add new cases at the end.
const QList<ListCase> kListCases = {
    {"1027", "vcodec", {"MPEG4", "AVC"}, {"WMV", "H.264", "MPEG-4"}, 0},
    {"1028", "vsize",
     {"176 x 120", "240 x 176", "320 x 176", "320 x 240", "368 x 208", "384 x 160", "416 x 176", "400 x 192", "480 x 160"},
     {"176 x 144", "320 x 240 (Zune)", "480 x 272", "Original"}, 1},
    {"1029", "framerate", {"Same As Input File", "14.985  fps", "23.976  fps", "29.97    fps"},
     {"Original", "15 fps", "23.976 fps", "25 fps"}, 3},
    {"1030", "vbitrate", kQuality, {"256 kbps", "384 kbps", "512 kbps", "768 kbps"}, 2},
    {"1041", "aspect", kQuality, {"Original", "4:3", "16:9"}, 0},
    {"1040", "acodec", {"MPEG4", "AVC"}, {"WMA", "AAC-LC"}, 0},
    {"1032", "abitrate", {"32     kbps", "48     kbps", "64     kbps", "80     kbps", "96     kbps", "128   kbps"},
     {"64 kbps", "96 kbps", "128 kbps", "160 kbps"}, 2},
    {"1035", "avolume", {"50%", "100%", "150%", "200%", "250%", "300%", "350%", "400%"},
     {"50%", "75%", "100%", "150%"}, 2},
    {"1033", "achannel", {"Mono", "Stereo"}, {"Mono", "Stereo"}, 1},
    {"1034", "asample", {"Same As Input File", "24000  Hz", "44100  Hz", "48000  Hz"},
     {"Original", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz"}, 4},
};

// The lists that a chosen profile greys out. The profile list 1026 is left out because it stays
// usable; keep the ids in step with kListCases.
const QStringList kCustomIds = {"1027", "1028", "1029", "1030", "1041", "1040", "1032", "1035", "1033", "1034"};

QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// A short write counts as failure too, and an existing file is replaced.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Every field compared on its own, so a failure names the field.
void CompareSettings(const OutputSettings& a, const OutputSettings& b) {
    // Compares just the fields listed in SettingsTable(); a field without a row there can differ
    // unnoticed.
    for (const SettingRow& row : SettingsTable()) {
        // row.member holds one of several pointer-to-member types, and visiting it picks the
        // comparison for the field's own type.
        const bool same = std::visit([&](auto member) { return a.*member == b.*member; }, row.member);
        // A failure here leaves this helper but not the calling test, which is marked failed and
        // runs on.
        QVERIFY2(same, row.name);
    }
}

// A record unlike both the defaults and the reset values.
OutputSettings Unusual() {
    // Values left over from this record after OK give away a missing reset. The two flags differ
    // from each other, so swapping them would show.
    OutputSettings s;
    s.video_codec = "libxvid";
    s.width = 999;
    s.height = 111;
    s.frame_rate = 12.5;
    s.aspect = "2:1";
    s.volume = 77;
    s.format = "avi";
    s.gop_size = 5;
    s.shutdown_when_done = 1;
    s.add_to_itunes = 0;
    return s;
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of a test with
// data. The members are what the helpers and the picker hook share within one such run.
class SettingsDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // One entry for each time the dialog asked for a folder, in order.
    QList<FolderPickerRequest> pickerRequests_;
    // What the replaced picker returns; an empty string stands for a picker the user cancelled.
    QString pickerAnswer_;

    QString Folder() const { return dir_->path(); }
    // Call before Open(), as the lists are checked on the dialog as constructed.
    void WriteZune(const QByteArray& data = kZune) { QVERIFY(WriteFile(dir_->filePath("Zune.xml"), data)); }
    void WriteData(const QByteArray& data = kData) { QVERIFY(WriteFile(dir_->filePath("Data.xml"), data)); }

    // The dialog has no parent, so the returned pointer owns it. Letting it go out of scope and
    // calling Open() again imitates closing and reopening.
    std::unique_ptr<SettingsDialog> Open() {
        return std::make_unique<SettingsDialog>(nullptr, Folder().toStdString());
    }

    // Stops the whole program when the list is missing: QVERIFY cannot be used in a function that
    // returns a value, and a null pointer would crash the caller with no hint of the id.
    static QComboBox* List(QWidget* d, const QString& id) {
        auto* list = d->findChild<QComboBox*>(id);
        if (!list) qFatal("no list %s", qPrintable(id));
        return list;
    }
    // With T as QWidget this finds a control of any kind by its id; with a narrower T it also
    // checks the kind.
    template <typename T>
    static T* Control(QWidget* d, const QString& id) {
        T* control = d->findChild<T*>(id);
        if (!control) qFatal("no control %s", qPrintable(id));
        return control;
    }
    // Selects by text, so a test does not depend on positions. It works on a greyed list as well,
    // because setCurrentIndex() ignores whether a widget is enabled.
    static void Choose(QWidget* d, const QString& id, const QString& text) {
        QComboBox* list = List(d, id);
        const int index = list->findText(text, Qt::MatchExactly);
        if (index < 0) qFatal("no choice %s in %s", qPrintable(text), qPrintable(id));
        list->setCurrentIndex(index);
    }

private slots:
    // The settings record, the output folder, the settings file's path and the picker hook outlive
    // a test, so each is set afresh here.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // Puts the stored settings inside the temporary folder, so a run neither reads nor changes
        // the user's own.
        SetSettingsFile(dir_->filePath("settings.ini").toStdString());
        outputSettings() = OutputSettings();
        output_folder = "/srv/videos/out";
        pickerRequests_.clear();
        pickerAnswer_.clear();
        // Notes the request and answers at once; a real picker would wait for someone to close it.
        SetFolderPickerHook([this](const FolderPickerRequest& r) {
            pickerRequests_ << r;
            return pickerAnswer_;
        });
    }

    // Undoes init() before the folder goes: the hook refers to this object, and the settings file
    // lies in the folder that dir_ deletes.
    void cleanup() {
        SetFolderPickerHook({});
        SetSettingsFile("");
        dir_.reset();
    }

    void captionAndSize() {
        auto d = Open();
        QCOMPARE(d->windowTitle(), QStringLiteral("Output Zune File Setting"));
        QCOMPARE(d->size(), QSize(548, 345));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(d->minimumSize(), d->maximumSize());
    }

    void controlsAtTheirPlaces_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QRect>("rect");  // height -1: a list, whose closed height the style sets
        QTest::newRow("1026 profiles") << "1026" << QRect(131, 13, 386, -1);
        QTest::newRow("1027 video type") << "1027" << QRect(131, 42, 128, -1);
        QTest::newRow("1041 video aspect") << "1041" << QRect(131, 159, 128, -1);
        QTest::newRow("1040 audio type") << "1040" << QRect(389, 42, 128, -1);
        QTest::newRow("1034 sample rate") << "1034" << QRect(389, 159, 128, -1);
        QTest::newRow("1031 folder") << "1031" << QRect(131, 193, 329, 20);
        QTest::newRow("1005 browse") << "1005" << QRect(468, 193, 48, 21);
        QTest::newRow("1037 OK") << "1037" << QRect(174, 302, 75, 21);
        QTest::newRow("1038 Cancel") << "1038" << QRect(299, 302, 75, 21);
        QTest::newRow("1015 label") << "1015" << QRect(24, 49, 104, 13);
    }
    // pos() counts from the parent widget, so these numbers hold while the controls sit directly
    // in the dialog; moving one into a nested container would change them.
    void controlsAtTheirPlaces() {
        QFETCH(QString, id);
        QFETCH(QRect, rect);
        auto d = Open();
        QWidget* w = Control<QWidget>(d.get(), id);
        QCOMPARE(w->pos(), rect.topLeft());
        QCOMPARE(w->width(), rect.width());
        if (rect.height() >= 0) {
            QCOMPARE(w->height(), rect.height());
        } else {
            // Closed, a list fits in its 18-unit row.
            QVERIFY(w->height() >= 21);
            // The first two lists start at y 13 and 42, 29 pixels apart, so a taller one would run
            // into the list below it.
            QVERIFY(w->height() <= 29);
        }
    }

    void checkBoxesAtTheirPlaces() {
        auto d = Open();
        auto* shutdown = Control<QCheckBox>(d.get(), "1036");
        auto* itunes = Control<QCheckBox>(d.get(), "1039");
        QCOMPARE(shutdown->geometry().topLeft(), QPoint(24, 236));
        QCOMPARE(itunes->geometry().topLeft(), QPoint(24, 263));
        QCOMPARE(shutdown->height(), 16);
        // At least the design's width; wider only to fit the text, inside the dialog.
        QVERIFY(shutdown->width() >= 333);
        // The text may need more room than the design gives it with some fonts, but must not run
        // past the dialog's right edge.
        QVERIFY(shutdown->geometry().right() < d->width());
        QCOMPARE(shutdown->text(), QStringLiteral("Automatically Shut Down the computer when converting finished"));
        QCOMPARE(itunes->text(), QStringLiteral("Automatically add mp4 files to itunes when conversion finished"));
    }

    void everyControlHasItsIdAndKind() {
        auto d = Open();
        for (const QString& id : kCustomIds + QStringList{"1026"}) {
            QComboBox* list = List(d.get(), id);
            QVERIFY2(!list->isEditable(), qPrintable(id));
        }
        QVERIFY(Control<QLineEdit>(d.get(), "1031")->isReadOnly());
        // Read-only to screen readers too: no editable text, the folder
        // readable as text.
        QAccessibleInterface* folder = QAccessible::queryAccessibleInterface(Control<QLineEdit>(d.get(), "1031"));
        QVERIFY(folder->state().readOnly);
        QVERIFY(!folder->state().editable);
        QVERIFY(folder->editableTextInterface() == nullptr);
        QVERIFY(folder->textInterface() != nullptr);
        QCOMPARE(folder->textInterface()->text(0, folder->textInterface()->characterCount()),
                 QStringLiteral("/srv/videos/out"));
        QCOMPARE(folder->text(QAccessible::Name), QStringLiteral("Zune Output Folder"));
        QCOMPARE(Control<QPushButton>(d.get(), "1005")->text(), QStringLiteral("browse"));
        QCOMPARE(Control<QPushButton>(d.get(), "1037")->text(), QStringLiteral("OK"));
        QCOMPARE(Control<QPushButton>(d.get(), "1038")->text(), QStringLiteral("Cancel"));
        const QList<std::pair<const char*, const char*>> labels = {
            {"1015", "Video Type"},    {"1021", "Video Size"},   {"1016", "Video FrameRate"}, {"1022", "Video Quality"},
            {"1024", "Video Aspect"},  {"1017", "Audio Type"},   {"1018", "Audio Quality"},   {"1020", "Audio Volume"},
            {"1023", "Audio Channels"}, {"1019", "Sample Rate"}};
        for (const auto& [id, text] : labels) QCOMPARE(Control<QLabel>(d.get(), id)->text(), QString(text));
        // Enter presses OK, or the button that has the focus.
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            // Qt hands the default role to an autoDefault button when it takes the focus. That is
            // how Enter comes to press the focused button, while 1037 holds the role in a dialog
            // not yet shown.
            QVERIFY2(b->autoDefault(), qPrintable(b->objectName()));
            QCOMPARE(b->isDefault(), b->objectName() == "1037");
        }
    }

    // Without Zune.xml the profile list is empty and lacks even "Customize setting". The custom
    // lists remain usable but have nothing selected.
    void builtInListsWithoutFiles() {
        auto d = Open();
        QComboBox* profiles = List(d.get(), "1026");
        QCOMPARE(profiles->count(), 0);
        QCOMPARE(profiles->currentIndex(), -1);
        for (const ListCase& c : kListCases) {
            QComboBox* list = List(d.get(), c.id);
            QCOMPARE(Items(list), c.builtIn);
            QCOMPARE(list->currentIndex(), -1);
            QVERIFY(list->isEnabled());
        }
    }

    // The file's choices take the place of the built-in ones and are not added to them, and its
    // default index becomes the selection.
    void dataXmlReplacesTheLists() {
        WriteData();
        auto d = Open();
        for (const ListCase& c : kListCases) {
            QComboBox* list = List(d.get(), c.id);
            QCOMPARE(Items(list), c.fromData);
            QCOMPARE(list->currentIndex(), c.dataDefault);
        }
    }

    // Each list is judged on its own: one that is absent or empty in the file falls back to its
    // built-in choices, while its neighbours still take theirs from the file.
    void missingListKeepsItsBuiltInChoices() {
        // No "vsize", an empty "aspect", and odd defaults elsewhere.
        WriteData(R"(<xml><datalist><zune>
<vcodec default="7">WMV;H.264</vcodec>
<aspect default="1"></aspect>
<acodec default="-1">WMA;AAC-LC</acodec>
<abitrate default="1">64 kbps;</abitrate>
<achannel>Mono;Stereo</achannel>
</zune></datalist></xml>)");
        auto d = Open();
        QCOMPARE(Items(List(d.get(), "1028")), kListCases[1].builtIn);
        QCOMPARE(List(d.get(), "1028")->currentIndex(), -1);
        QCOMPARE(Items(List(d.get(), "1041")), kQuality);
        // The element says default="1", but with no choices of its own the default is dropped as
        // well.
        QCOMPARE(List(d.get(), "1041")->currentIndex(), -1);
        QCOMPARE(Items(List(d.get(), "1027")), (QStringList{"WMV", "H.264"}));
        QCOMPARE(List(d.get(), "1027")->currentIndex(), -1);  // default beyond the end
        QCOMPARE(List(d.get(), "1040")->currentIndex(), -1);  // negative default
        // "64 kbps;" splits into two entries, the second one empty, and default 1 then selects
        // that empty entry.
        QCOMPARE(Items(List(d.get(), "1032")), (QStringList{"64 kbps", ""}));  // separator at the end
        QCOMPARE(List(d.get(), "1032")->currentIndex(), 1);
        // A missing default means the first entry, whereas one out of range selects nothing.
        QCOMPARE(List(d.get(), "1033")->currentIndex(), 0);  // no default attribute
    }

    // Customize setting takes index 0, so the file's first profile is index 1. The other tests
    // count on this: index 2 is "H.264 phone", both in the list and for apply_profile().
    void profileListStartsWithCustomizeSetting() {
        WriteZune();
        auto d = Open();
        QComboBox* profiles = List(d.get(), "1026");
        QCOMPARE(Items(profiles), (QStringList{"Customize setting", "WMV small", "H.264 phone", "Odd codec"}));
        QCOMPARE(profiles->currentIndex(), 0);
    }

    void folderAndCheckBoxesShown_data() {
        QTest::addColumn<int>("shutdown");
        QTest::addColumn<int>("itunes");
        QTest::newRow("neither") << 0 << 0;
        QTest::newRow("shut down") << 1 << 0;
        QTest::newRow("itunes") << 0 << 1;
        QTest::newRow("both") << 1 << 1;
    }
    // The record is filled before Open(), because the boxes are checked on the fresh dialog.
    void folderAndCheckBoxesShown() {
        QFETCH(int, shutdown);
        QFETCH(int, itunes);
        outputSettings().shutdown_when_done = shutdown;
        outputSettings().add_to_itunes = itunes;
        auto d = Open();
        QCOMPARE(Control<QLineEdit>(d.get(), "1031")->text(), QStringLiteral("/srv/videos/out"));
        QCOMPARE(Control<QCheckBox>(d.get(), "1036")->isChecked(), shutdown == 1);
        QCOMPARE(Control<QCheckBox>(d.get(), "1039")->isChecked(), itunes == 1);
    }

    void customListsFollowTheProfileList() {
        WriteZune();
        WriteData();
        auto d = Open();
        QComboBox* profiles = List(d.get(), "1026");
        // Goes from custom to a profile and back, then from one profile straight to another, where
        // the lists must stay grey, and back again.
        for (int pick : {2, 0, 1, 3, 0}) {
            profiles->setCurrentIndex(pick);
            for (const QString& id : kCustomIds) QCOMPARE(List(d.get(), id)->isEnabled(), pick == 0);
            // Greying is limited to the custom lists: the profile list, folder, browse, both
            // boxes, OK and Cancel stay usable throughout.
            for (const char* id : {"1026", "1031", "1005", "1036", "1039", "1037", "1038"})
                QVERIFY(Control<QWidget>(d.get(), id)->isEnabled());
        }
    }

    // Picks entries in the greyed lists that contradict the profile, so any of them reaching the
    // record would show up as a difference.
    void okWithAProfileIgnoresTheCustomLists() {
        WriteZune();
        WriteData();
        outputSettings() = Unusual();
        auto d = Open();
        List(d.get(), "1026")->setCurrentIndex(2);
        Choose(d.get(), "1027", "MPEG-4");
        Choose(d.get(), "1028", "176 x 144");
        Choose(d.get(), "1035", "50%");
        Control<QPushButton>(d.get(), "1037")->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(d->applied());

        OutputSettings expected = Unusual();
        expected.reset();
        // A second catalogue reads the same folder and gives the profile's values without going
        // through the dialog.
        ProfileCatalogue reference(Folder().toStdString());
        reference.load_profiles();
        reference.apply_profile(2, expected);
        // The boxes were not touched, so they hand back the 1 and 0 that Unusual() put into the
        // record before the dialog opened.
        expected.shutdown_when_done = 1;
        expected.add_to_itunes = 0;
        CompareSettings(outputSettings(), expected);
        // Written out as literals because the reference above uses the same catalogue code as the
        // dialog; a fault shared by both would pass the comparison.
        QCOMPARE(outputSettings().video_codec, std::string("libx264"));
        QCOMPARE(outputSettings().width, 480);
        QCOMPARE(outputSettings().volume, 384);
        QCOMPARE(outputSettings().format, std::string("mp4"));
        QCOMPARE(outputSettings().max_rate, 800);
    }

    // VP8 has no encoder name here, so the codec stays empty, yet the profile is still applied:
    // its format arrives. Attributes the profile lacks leave 0 or an empty string.
    void okWithAnUnknownCodecProfileLeavesTheCodecEmpty() {
        WriteZune();
        auto d = Open();
        List(d.get(), "1026")->setCurrentIndex(3);
        Control<QPushButton>(d.get(), "1037")->click();
        QVERIFY(outputSettings().video_codec.empty());
        QCOMPARE(outputSettings().format, std::string("webm"));
        QCOMPARE(outputSettings().width, 0);
        QVERIFY(outputSettings().aspect.empty());
    }

    void okWithCustomChoices_data() {
        QTest::addColumn<QStringList>("picks");  // id=text
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<QString>("audioCodec");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("frameRate");
        QTest::addColumn<int>("videoBitrate");
        QTest::addColumn<QString>("aspect");
        QTest::addColumn<double>("audioBitrate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("volume");
        // No picks, so kData's defaults decide: "320 x 240 (Zune)" gives 320 and 240 with the
        // suffix ignored, aspect "Original" gives an empty string, Stereo gives 2, and 100% gives
        // a volume of 256.
        QTest::newRow("Data.xml defaults") << QStringList{} << "wmv2" << "wmav2" << "wmv" << 320 << 240 << 25.0 << 512
                                           << "" << 128.0 << 2 << 48000 << 256;
        // The audio list still stands at WMA, yet libfaac is expected: the video type decides the
        // audio codec and the format.
        QTest::newRow("H.264") << QStringList{"1027=H.264", "1041=16:9", "1033=Mono"} << "libx264" << "libfaac" << "mp4"
                               << 320 << 240 << 25.0 << 512 << "16:9" << 128.0 << 1 << 48000 << 256;
        // Volume is counted with 256 as 100%, so 150% becomes 256 * 1.5 = 384.
        QTest::newRow("MPEG-4, everything else changed")
            << QStringList{"1027=MPEG-4", "1028=480 x 272", "1029=15 fps", "1030=768 kbps", "1041=4:3",
                           "1032=96 kbps", "1035=150%", "1034=44100 Hz"}
            << "libxvid" << "libfaac" << "mp4" << 480 << 272 << 15.0 << 768 << "4:3" << 96.0 << 2 << 44100 << 384;
        // The same rule the other way round: choosing AAC-LC does not keep WMV from ending with
        // wmav2.
        QTest::newRow("WMV with AAC-LC ends with wmav2") << QStringList{"1027=WMV", "1040=AAC-LC"} << "wmv2" << "wmav2"
                                                        << "wmv" << 320 << 240 << 25.0 << 512 << "" << 128.0 << 2
                                                        << 48000 << 256;
        // Original means "leave as in the input" and is stored as 0 for size, frame rate and
        // sample rate; 50% volume gives 128.
        QTest::newRow("Originals") << QStringList{"1028=Original", "1029=Original", "1034=Original", "1035=50%"}
                                   << "wmv2" << "wmav2" << "wmv" << 0 << 0 << 0.0 << 512 << "" << 128.0 << 2 << 0
                                   << 128;
    }
    // Starts from Unusual(), so a value that neither the lists nor the reset supplies would be
    // seen.
    void okWithCustomChoices() {
        QFETCH(QStringList, picks);
        WriteZune();
        WriteData();
        outputSettings() = Unusual();
        auto d = Open();
        // Splits a pick at "=": "1028=480 x 272" selects "480 x 272" in list 1028.
        for (const QString& pick : picks) Choose(d.get(), pick.section('=', 0, 0), pick.section('=', 1));
        Control<QCheckBox>(d.get(), "1039")->setChecked(true);
        Control<QPushButton>(d.get(), "1037")->click();

        const OutputSettings& s = outputSettings();
        QTEST(QString::fromStdString(s.video_codec), "videoCodec");
        QTEST(QString::fromStdString(s.audio_codec), "audioCodec");
        QTEST(QString::fromStdString(s.format), "format");
        // QTEST wants the very type of the data column, hence the casts here and the string
        // conversions above.
        QTEST(int(s.width), "width");
        QTEST(int(s.height), "height");
        QTEST(s.frame_rate, "frameRate");
        QTEST(int(s.video_bitrate), "videoBitrate");
        QTEST(QString::fromStdString(s.aspect), "aspect");
        QTEST(s.audio_bitrate, "audioBitrate");
        QTEST(int(s.audio_channels), "channels");
        QTEST(int(s.sample_rate), "sampleRate");
        QTEST(int(s.volume), "volume");
        // Not set by custom choices: at their reset values.
        QVERIFY(s.target.empty());
        // Unusual() had 5 here, so -1 shows that OK resets the record before it applies the lists.
        QCOMPARE(s.gop_size, -1);
        QCOMPARE(s.level, -1);
        // Comes from the box, which was ticked from Unusual() and left alone; the other flag was
        // ticked above.
        QCOMPARE(s.shutdown_when_done, 1);
        QCOMPARE(s.add_to_itunes, 1);
    }

    // The built-in names "MPEG4" and "AVC" are not names that lead to an encoder, unlike "MPEG-4"
    // or "H.264" from Data.xml. Codec and format therefore stay empty, and lists without a
    // selection give 0.
    void okWithBuiltInListsSetsNoCodec() {
        WriteZune();  // profiles, but no Data.xml: built-in lists, nothing selected
        auto d = Open();
        Choose(d.get(), "1027", "MPEG4");
        Choose(d.get(), "1040", "AVC");
        Control<QPushButton>(d.get(), "1037")->click();
        const OutputSettings& s = outputSettings();
        QVERIFY(s.video_codec.empty());
        QVERIFY(s.audio_codec.empty());
        QVERIFY(s.format.empty());
        QCOMPARE(s.audio_channels, 0);  // nothing selected in 1033
        QCOMPARE(s.video_bitrate, 0);
        QCOMPARE(s.width, 0);
    }

    // The custom lists are filled and have defaults, but without Zune.xml there is no "Customize
    // setting" entry to select, so OK resets the record and takes over just the boxes.
    void okWithoutProfilesAppliesNothing() {
        WriteData();
        outputSettings() = Unusual();
        auto d = Open();
        Control<QCheckBox>(d.get(), "1036")->setChecked(false);
        Control<QPushButton>(d.get(), "1037")->click();
        OutputSettings expected = Unusual();
        expected.reset();
        expected.shutdown_when_done = 0;
        CompareSettings(outputSettings(), expected);
    }

    // Changes the profile and both boxes first, so a change written early, before OK, would be
    // caught.
    void cancelLeavesEverything() {
        WriteZune();
        WriteData();
        outputSettings() = Unusual();
        auto d = Open();
        List(d.get(), "1026")->setCurrentIndex(1);
        Control<QCheckBox>(d.get(), "1036")->setChecked(false);
        Control<QCheckBox>(d.get(), "1039")->setChecked(true);
        Control<QPushButton>(d.get(), "1038")->click();
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->applied());
        CompareSettings(outputSettings(), Unusual());
    }

    // Enter is OK: the choice is kept and stored, whichever control has the
    // focus, except a focused button, which Enter presses. (Enter used to
    // close the dialog and throw the choice away.) Escape keeps nothing.
    void enterIsOkAndEscapeCancels_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        // The -1 is no dialog result; it tells the test to expect an open dialog and to skip the
        // result check.
        QTest::addColumn<int>("result");  // -1: the dialog stays open
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("picker");
        // Covers each kind of control that could swallow the key: combo boxes, the read-only
        // folder field, check boxes and OK itself.
        for (const char* focus : {"1026", "1027", "1031", "1036", "1039", "1037"})
            QTest::addRow("Return on %s", focus)
                << focus << int(Qt::Key_Return) << int(QDialog::Accepted) << true << false;
        QTest::addRow("keypad Enter on 1026")
            << "1026" << int(Qt::Key_Enter) << int(QDialog::Accepted) << true << false;
        QTest::addRow("Return on Cancel") << "1038" << int(Qt::Key_Return) << int(QDialog::Rejected) << false << false;
        QTest::addRow("Return on browse") << "1005" << int(Qt::Key_Return) << -1 << false << true;
        // Escape must cancel even from a focused button, browse and OK included.
        for (const char* focus : {"1026", "1027", "1031", "1036", "1005", "1037", "1038"})
            QTest::addRow("Escape on %s", focus)
                << focus << int(Qt::Key_Escape) << int(QDialog::Rejected) << false << false;
    }
    void enterIsOkAndEscapeCancels() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, result);
        QFETCH(bool, applied);
        QFETCH(bool, picker);
        WriteZune();
        WriteData();
        outputSettings() = Unusual();
        auto d = Open();
        // The outcome is read from isVisible(), which would be false from the start in a dialog
        // never shown.
        d->show();
        List(d.get(), "1026")->setCurrentIndex(2);
        // Both boxes are turned against Unusual()'s 1 and 0, so either flag shows whether the
        // record was written.
        Control<QCheckBox>(d.get(), "1036")->setChecked(false);
        Control<QCheckBox>(d.get(), "1039")->setChecked(true);
        QWidget* target = Control<QWidget>(d.get(), focus);
        target->setFocus();
        // The keypad's Enter is a different key from Return and arrives with this modifier, as it
        // does from a real keyboard.
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        // In the browse row the picker thus counts as cancelled: it is asked once, changes no
        // folder and leaves the dialog open.
        pickerAnswer_.clear();
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCOMPARE(d->isVisible(), result == -1);
        if (result != -1) QCOMPARE(d->result(), result);
        QCOMPARE(d->applied(), applied);
        QCOMPARE(pickerRequests_.size(), picker ? 1 : 0);
        // Rows that must not apply end here, with the record still exactly as it was before the
        // dialog opened.
        if (!applied) {
            CompareSettings(outputSettings(), Unusual());
            return;
        }
        OutputSettings expected = Unusual();
        expected.reset();
        ProfileCatalogue reference(Folder().toStdString());
        reference.load_profiles();
        reference.apply_profile(2, expected);
        expected.shutdown_when_done = 0;
        expected.add_to_itunes = 1;
        CompareSettings(outputSettings(), expected);
        // Stored: the next start begins with it.
        QCOMPARE(QString::fromStdString(ReadRememberedChoice().profile), List(d.get(), "1026")->itemText(2));
    }

    // The other tests click on a dialog that is not running modally; this one goes through exec().
    void okThroughTheModalRun() {
        WriteZune();
        WriteData();
        auto d = Open();
        // exec() blocks, so the clicks are queued first and run once its event loop starts. Tying
        // them to the dialog drops them if it is destroyed earlier.
        QTimer::singleShot(0, d.get(), [&] {
            List(d.get(), "1026")->setCurrentIndex(1);
            Control<QPushButton>(d.get(), "1037")->click();
        });
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        QCOMPARE(outputSettings().video_codec, std::string("wmv2"));
        // 768 and 4:3 are the values of "WMV small", the profile at index 1.
        QCOMPARE(outputSettings().video_bitrate, 768);
        QCOMPARE(outputSettings().aspect, std::string("4:3"));
    }

    // The folder does not wait for OK: browse writes it to output_folder and to the settings file
    // at once, and a later Cancel does not take it back.
    void browseStoresTheFolderEvenWhenCancelled() {
        auto d = Open();
        pickerAnswer_ = "/media/new folder";
        Control<QPushButton>(d.get(), "1005")->click();
        QCOMPARE(pickerRequests_.size(), 1);
        // The picker must belong to this dialog and is asked for without a title of its own.
        QCOMPARE(pickerRequests_[0].owner, d.get());
        QVERIFY(pickerRequests_[0].title.isEmpty());
        QCOMPARE(Control<QLineEdit>(d.get(), "1031")->text(), QStringLiteral("/media/new folder"));
        QCOMPARE(output_folder, std::string("/media/new folder"));
        QCOMPARE(ReadSetting(kOutputFolderKey).value_or(""), std::string("/media/new folder"));
        Control<QPushButton>(d.get(), "1038")->click();
        QCOMPARE(output_folder, std::string("/media/new folder"));
        QCOMPARE(ReadSetting(kOutputFolderKey).value_or(""), std::string("/media/new folder"));
        // Browsing touches the folder alone; the record is still at the defaults that init() gave
        // it.
        CompareSettings(outputSettings(), OutputSettings());
    }

    void browseCancelledChangesNothing() {
        auto d = Open();
        pickerAnswer_.clear();
        Control<QPushButton>(d.get(), "1005")->click();
        QCOMPARE(pickerRequests_.size(), 1);
        QCOMPARE(Control<QLineEdit>(d.get(), "1031")->text(), QStringLiteral("/srv/videos/out"));
        QCOMPARE(output_folder, std::string("/srv/videos/out"));
        // The key must be absent, not merely empty: a cancelled picker writes nothing to the
        // settings file.
        QVERIFY(!ReadSetting(kOutputFolderKey).has_value());
    }

    // The last choice is kept in the settings file: the dialog opens on it,
    // and a profile's greyed lists show what the profile sets (entries the
    // lists do not have are shown while it is chosen, then go).
    void reopeningShowsTheRememberedChoice() {
        WriteZune();
        WriteData();
        {
            // Each dialog lives in its own block and is gone before the next one opens, so what
            // the next one shows has to come from what was stored.
            auto d = Open();
            List(d.get(), "1026")->setCurrentIndex(2);
            Control<QPushButton>(d.get(), "1037")->click();
        }
        {
            auto d = Open();
            QCOMPARE(List(d.get(), "1026")->currentIndex(), 2);
            // These follow from "H.264 phone" in kZune: it names no frame rate, hence "Original";
            // 640 kbps is not among kData's choices and is shown for the time being; volume 384 is
            // 150% of 256.
            const std::vector<std::pair<const char*, QString>> shown = {
                {"1027", "H.264"},   {"1028", "480 x 272"}, {"1029", "Original"}, {"1030", "640 kbps"},
                {"1041", "16:9"},    {"1040", "AAC-LC"},    {"1033", "Mono"},     {"1032", "96 kbps"},
                {"1034", "44100 Hz"}, {"1035", "150%"}};
            for (const auto& [id, text] : shown) {
                // Trimmed, so blanks around an entry do not matter here, unlike in the list
                // comparisons.
                QCOMPARE(List(d.get(), id)->currentText().trimmed(), text);
                QVERIFY(!List(d.get(), id)->isEnabled());
            }
            // Back to custom choices: the lists' own entries and picks.
            List(d.get(), "1026")->setCurrentIndex(0);
            // The passing "640 kbps" entry must have gone, and the selection is back at index 2,
            // "512 kbps".
            QCOMPARE(Items(List(d.get(), "1030")), kListCases[3].fromData);
            QCOMPARE(List(d.get(), "1030")->currentIndex(), kListCases[3].dataDefault);
            QVERIFY(List(d.get(), "1030")->isEnabled());
            Choose(d.get(), "1027", "MPEG-4");
            Choose(d.get(), "1028", "176 x 144");
            // This second OK replaces the remembered profile with custom choices, which the third
            // dialog then has to show.
            Control<QPushButton>(d.get(), "1037")->click();
        }
        auto d = Open();
        QCOMPARE(List(d.get(), "1026")->currentIndex(), 0);
        QCOMPARE(List(d.get(), "1027")->currentText(), QString("MPEG-4"));
        QCOMPARE(List(d.get(), "1028")->currentText(), QString("176 x 144"));
        // And the program starts with it.
        OutputSettings restored;
        ProfileCatalogue catalogue(Folder().toStdString());
        // Rebuilds the record from the settings file with no dialog involved, as a program start
        // would: "MPEG-4" becomes libxvid and "176 x 144" gives a width of 176.
        QVERIFY(RestoreRememberedChoice(catalogue, restored));
        QCOMPARE(QString::fromStdString(restored.video_codec), QString("libxvid"));
        QCOMPARE(restored.width, 176);
    }

    // Screen readers name every list and box by its label.
    void labelsNameTheirControls() {
        WriteZune();
        WriteData();
        auto d = Open();
        // Checks both ties: the buddy link from the label to its list, and the accessible name,
        // which must equal the label's visible text so that the two cannot drift apart.
        for (const ListCase& c : kListCases) {
            QComboBox* list = List(d.get(), c.id);
            QVERIFY2(!list->accessibleName().isEmpty(), c.id);
            const auto labels = d->findChildren<QLabel*>();
            const auto tied = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == list; });
            QVERIFY2(tied != labels.end(), c.id);
            QCOMPARE(list->accessibleName(), (*tied)->text());
        }
        QCOMPARE(List(d.get(), "1026")->accessibleName(), QString("Profile setting"));
        QCOMPARE(Control<QLineEdit>(d.get(), "1031")->accessibleName(), QString("Zune Output Folder"));
    }
};

// Written out in place of QTEST_MAIN because the environment must be set before the QApplication
// exists; its start-up may already look for the buses.
int main(int argc, char** argv) {
    // Nothing here needs D-Bus; keep the machine's buses out of reach anyway.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-no-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-no-bus");
    QApplication app(argc, argv);
    // Created after the application object, which Qt requires before any widget is made.
    SettingsDialogTest test;
    // Becomes the exit code: 0 when the tests pass, otherwise not 0.
    return QTest::qExec(&test, argc, argv);
}

#include "settings_dialog_test.moc"
