/*
 * Builds a fixed-size Qt dialog from coordinates in dialog units and lets the user set up a
 * conversion by a stored profile or by separate lists. The constructor makes the widgets,
 * FillLists loads their entries from the catalogue and ShowRememberedChoice puts the last choice
 * back. Entry 0 of the profile list stands for custom choices; a higher index goes to
 * apply_profile unshifted. ShowProfile previews a profile through a scratch OutputSettings, and
 * the shared outputSettings() is written in ApplyAndAccept alone.
 */
#include "settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "accessible_text.h"
#include "output_settings.h"
#include "remembered_choice.h"
#include "qt/dialog_units.h"
#include "qt/file_dialogs.h"

namespace {

// Both sizes are in dialog units, which the DialogUnitsToPixels functions convert. The width also
// limits how far AddCheckBox may widen a box.
constexpr int kDialogWidthUnits = 365;
constexpr int kDialogHeightUnits = 212;

// Closed height of a drop-down list in the design's font, and the height of
// one entry of its open list, in pixels.
constexpr int kClosedListHeight = 21;
// Used only to turn the design's open height into a number of visible entries; it does not set how
// tall an entry is drawn.
constexpr int kListItemHeight = 13;

const QStringList kCodecChoices = {QStringLiteral("MPEG4"), QStringLiteral("AVC")};
// The inner spaces are part of the shown text. Reading it as a number stops at the first character
// that is no digit, so "128   kbps" still gives 128.
const QStringList kQualityChoices = {
    QStringLiteral("128   kbps"), QStringLiteral("192   kbps"), QStringLiteral("256   kbps "),
    QStringLiteral("384   kbps"), QStringLiteral("512   kbps"), QStringLiteral("576   kbps"),
    QStringLiteral("640   kbps"), QStringLiteral("768   kbps"), QStringLiteral("1500 kbps")};

// One row describes a label and its list. The key picks the slot in customLists_, so rows can
// follow the layout instead of the key order; both ids become object names.
struct ListDesign {
    ChoiceKey key;
    int id;
    int labelId;
    const char* label;
    int labelX, labelY;
    int x, y, width, droppedHeight;  // dialog units; the height includes the open list
    QStringList builtIn;
};

// Tab order follows the rows.
const ListDesign kLists[] = {
    {kVideoTypeList, 1027, 1015, "Video Type", 16, 30, 87, 26, 85, 65, kCodecChoices},
    {kVideoSizeList, 1028, 1021, "Video Size", 16, 48, 87, 44, 85, 227,
     {"176 x 120", "240 x 176", "320 x 176", "320 x 240", "368 x 208", "384 x 160", "416 x 176", "400 x 192",
      "480 x 160"}},
    {kFrameRateList, 1029, 1016, "Video FrameRate", 16, 66, 87, 62, 85, 84,
     {"Same As Input File", "14.985  fps", "23.976  fps", "29.97    fps"}},
    {kVideoQualityList, 1030, 1022, "Video Quality", 16, 84, 87, 80, 85, 135, kQualityChoices},
    {kAspectList, 1041, 1024, "Video Aspect", 16, 102, 87, 98, 85, 135, kQualityChoices},
    {kAudioTypeList, 1040, 1017, "Audio Type", 198, 30, 259, 26, 85, 65, kCodecChoices},
    {kAudioQualityList, 1032, 1018, "Audio Quality", 198, 48, 259, 44, 85, 97,
     {"32     kbps", "48     kbps", "64     kbps", "80     kbps", "96     kbps", "128   kbps"}},
    {kVolumeList, 1035, 1020, "Audio Volume", 198, 66, 259, 62, 85, 127,
     {"50%", "100%", "150%", "200%", "250%", "300%", "350%", "400%"}},
    {kAudioChannelsList, 1033, 1023, "Audio Channels", 198, 84, 259, 80, 85, 65, {"Mono", "Stereo"}},
    {kSampleRateList, 1034, 1019, "Sample Rate", 198, 102, 259, 98, 85, 65,
     {"Same As Input File", "24000  Hz", "44100  Hz", "48000  Hz"}},
};

// The decimal text of a control id serves as its object name, so findChild can reach a control by,
// for instance, "1026".
QString Id(int id) { return QString::number(id); }

// A label reaches to just before its control; its height is one text line.
QLabel* AddLabel(QWidget* parent, int id, const char* text, int x, int y, int controlX) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    // A negative id, as the constructor passes for two labels, leaves the label without an object
    // name.
    if (id >= 0) label->setObjectName(Id(id));
    // Two units stay free before the control: a label at 16 beside a control at 87 is 87 - 16 - 2
    // = 69 units wide.
    label->setGeometry(DialogUnitsToPixels(x, y, controlX - x - 2, 8));
    return label;
}

// The label names its control for screen readers and leads to it.
void Tie(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    control->setAccessibleName(label->text());
}

// ShowValue sets this role to true on entries it adds, and ShowProfile removes entries by it.
// Other entries hold no value there, which toBool() reads as false.
constexpr int kProfileValueRole = Qt::UserRole + 1;  // an entry shown only while a profile is chosen

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace ends here; substr would throw if it were given npos as its
    // start.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

QComboBox* AddList(QWidget* parent, int id, int x, int y, int width, int droppedHeight) {
    auto* list = new QComboBox(parent);
    list->setObjectName(Id(id));
    list->setEditable(false);
    const QRect r = DialogUnitsToPixels(x, y, width, droppedHeight);
    // A style that needs more height than the design's gets it.
    const int closedHeight = std::max(kClosedListHeight, list->minimumSizeHint().height());
    list->setGeometry(r.x(), r.y(), r.width(), closedHeight);
    // What the closed box leaves of the converted height is shared out among entries: 100 pixels
    // with a closed height of 21 give 79 / 13 = 6 entries. At least one stays visible even if the
    // style's closed box uses up the height.
    list->setMaxVisibleItems(std::max(1, (r.height() - closedHeight) / kListItemHeight));
    return list;
}

QPushButton* AddButton(QWidget* parent, int id, const char* text, int x, int y, int width, int height) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(Id(id));
    // Enter presses the focused button, else OK (the default button).
    button->setAutoDefault(true);
    button->setGeometry(DialogUnitsToPixels(x, y, width, height));
    return button;
}

// The long texts were measured in "MS Sans Serif"; a wider face would cut
// them, so the box grows to the right (where the dialog is empty) to fit.
QCheckBox* AddCheckBox(QWidget* parent, int id, const char* text, int x, int y, int width, int height) {
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(Id(id));
    QRect r = DialogUnitsToPixels(x, y, width, height);
    // Space from the box's left edge to the dialog's right edge, less a margin of 4 units.
    const int room = DialogUnitsToPixelsX(kDialogWidthUnits) - r.x() - DialogUnitsToPixelsX(4);
    // The design's width is the lower bound and the room the upper one. The inner max keeps the
    // upper bound from falling below the lower, which std::clamp requires.
    r.setWidth(std::clamp(box->sizeHint().width(), r.width(), std::max(r.width(), room)));
    box->setGeometry(r);
    return box;
}

// Leaves nothing selected, so a caller that wants a pick has to set it afterwards, as FillLists
// does.
void Refill(QComboBox* list, const QStringList& choices) {
    list->clear();
    list->addItems(choices);
    // Adding to an empty list selects its first entry; the design's lists
    // start without a selection.
    list->setCurrentIndex(-1);
}

// Selects the entry that shows the row's value, or adds the value as an
// entry of the profile's own.
void ShowValue(QComboBox* list, const ChoiceListRow& row, const OutputSettings& s) {
    // The first match wins. The row must have its shows and shown functions; a row that goes by
    // position has null for both, so ShowProfile deals with such rows before it calls this.
    for (int i = 0; i < list->count(); ++i)
        if (row.shows(list->itemText(i).trimmed().toStdString(), s)) {
            list->setCurrentIndex(i);
            return;
        }
    list->addItem(QString::fromStdString(row.shown(s)));
    // addItem appends, so the new entry is the last one. Without the mark ShowProfile would not
    // remove it when another profile is chosen.
    list->setItemData(list->count() - 1, true, kProfileValueRole);
    list->setCurrentIndex(list->count() - 1);
}

}  // namespace

// The order of the steps matters: the font comes before the widgets that are measured with it, the
// widgets before their entries, and the signal of the profile list is connected only between
// filling the lists and restoring the remembered choice.
SettingsDialog::SettingsDialog(QWidget* parent, const std::string& catalogueFolder)
    : QDialog(parent), catalogue_(catalogueFolder) {
    setWindowTitle(QStringLiteral("Output Zune File Setting"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Set before the children exist, because AddList and AddCheckBox ask for size hints, and those
    // depend on the font a child inherits.
    setFont(DialogFont());
    setFixedSize(DialogUnitsToPixelsX(kDialogWidthUnits), DialogUnitsToPixelsY(kDialogHeightUnits));

    QLabel* profileLabel = AddLabel(this, -1, "Profile setting", 16, 12, 87);
    profiles_ = AddList(this, 1026, 87, 8, 257, 96);
    Tie(profileLabel, profiles_);
    // Each setTabOrder call links just two widgets, so the last one linked is carried through this
    // loop and on into the one for the folder, check boxes and buttons.
    QWidget* previous = profiles_;
    for (const ListDesign& d : kLists) {
        QLabel* label = AddLabel(this, d.labelId, d.label, d.labelX, d.labelY, d.x);
        QComboBox* list = AddList(this, d.id, d.x, d.y, d.width, d.droppedHeight);
        Tie(label, list);
        Refill(list, d.builtIn);
        customLists_[d.key] = list;
        setTabOrder(previous, list);
        previous = list;
    }

    QLabel* folderLabel = AddLabel(this, -1, "Zune Output Folder", 16, 122, 87);
    InstallReadOnlyFieldAccessibility();  // read-only to screen readers as well
    folder_ = new QLineEdit(this);
    folder_->setObjectName(Id(1031));
    folder_->setReadOnly(true);  // before naming it, which makes its interface
    Tie(folderLabel, folder_);
    folder_->setGeometry(DialogUnitsToPixels(87, 119, 219, 12));
    QPushButton* browse = AddButton(this, 1005, "browse", 312, 119, 32, 13);
    shutdown_ = AddCheckBox(this, 1036, "Automatically Shut Down the computer when converting finished", 16, 145, 222, 10);
    addToItunes_ = AddCheckBox(this, 1039, "Automatically add mp4 files to itunes when conversion finished", 16, 162, 222, 10);
    QPushButton* ok = AddButton(this, 1037, "OK", 116, 186, 50, 13);
    ok->setDefault(true);
    QPushButton* cancel = AddButton(this, 1038, "Cancel", 199, 186, 50, 13);
    for (QWidget* w : std::initializer_list<QWidget*>{folder_, browse, shutdown_, addToItunes_, ok, cancel}) {
        setTabOrder(previous, w);
        previous = w;
    }

    // A skin's style sheet gives styled children the application's font
    // instead of the dialog's; the design needs its own everywhere.
    for (QWidget* child : findChildren<QWidget*>()) child->setFont(font());

    // Filling moves the index of profiles_ to 0. Since the signal is not connected yet, that does
    // not run ShowProfile.
    FillLists();
    folder_->setText(QString::fromStdString(output_folder));
    const OutputSettings& settings = outputSettings();
    shutdown_->setChecked(settings.shutdown_when_done != 0);
    addToItunes_->setChecked(settings.add_to_itunes != 0);

    connect(profiles_, &QComboBox::currentIndexChanged, this, &SettingsDialog::ShowProfile);
    // Has to follow the connect: selecting a remembered profile emits currentIndexChanged, and
    // ShowProfile then greys the custom lists and fills them.
    ShowRememberedChoice();
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::Browse);
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::ApplyAndAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    profiles_->setFocus();
}

// Without profile names profiles_ stays empty at index -1; otherwise it starts on the custom
// entry.
void SettingsDialog::FillLists() {
    catalogue_.load_profiles();
    const std::vector<std::string> names = catalogue_.profile_names();
    if (!names.empty()) {
        // This entry takes index 0, so the first profile name gets index 1, the number with which
        // apply_profile is later called for it.
        QStringList entries{QStringLiteral("Customize setting")};
        for (const std::string& name : names) entries << QString::fromStdString(name);
        Refill(profiles_, entries);
        profiles_->setCurrentIndex(0);
    }

    const ChoiceLists lists = catalogue_.read_choice_lists();
    for (size_t k = 0; k < lists.size(); ++k) {
        // An unset slot means that the catalogue offers nothing for this key, and the built-in
        // entries stay.
        if (!lists[k]) continue;
        QStringList choices;
        for (const std::string& choice : lists[k]->choices) choices << QString::fromStdString(choice);
        QComboBox* list = customLists_[k];
        Refill(list, choices);
        const int position = lists[k]->default_position;
        // A default outside the list selects nothing: with four entries 0 to 3 are taken, while -1
        // and 4 both give no selection.
        list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
    }
    SetCustomListsEnabled(true);
}

void SettingsDialog::SetCustomListsEnabled(bool enabled) {
    for (QComboBox* list : customLists_) list->setEnabled(enabled);
}

// Runs on index changes of profiles_ once the constructor has connected it. The marked entries are
// removed from the end backwards, so that a removal does not shift entries still to be looked at.
void SettingsDialog::ShowProfile(int index) {
    // Entries shown for the profile chosen before go; the person's own
    // picks come back when custom choices are chosen again.
    for (QComboBox* list : customLists_)
        for (int i = list->count() - 1; i >= 0; --i)
            if (list->itemData(i, kProfileValueRole).toBool()) list->removeItem(i);
    if (index <= 0) {
        for (size_t k = 0; k < customLists_.size(); ++k)
            if (customPicks_[k] >= 0 && customPicks_[k] < customLists_[k]->count())
                customLists_[k]->setCurrentIndex(customPicks_[k]);
        SetCustomListsEnabled(true);
        return;
    }
    if (lastProfile_ <= 0)
        for (size_t k = 0; k < customLists_.size(); ++k) customPicks_[k] = customLists_[k]->currentIndex();
    lastProfile_ = index;
    SetCustomListsEnabled(false);

    // The greyed lists show what the profile sets: the matching entry, or the
    // profile's own value where the list has none.
    OutputSettings s;
    // Starting from reset values, a setting that the profile leaves alone shows its reset value
    // and not one from an earlier choice.
    s.reset();
    catalogue_.apply_profile(index, s);
    for (const ChoiceListRow& row : ChoiceListTable()) {
        QComboBox* list = customLists_[row.list];
        if (row.byPosition) {
            // Two channels give position 1. A position outside the list, such as -1 for zero
            // channels, leaves the current selection.
            const int position = row.shownPosition(s);
            if (position >= 0 && position < list->count()) list->setCurrentIndex(position);
            continue;
        }
        ShowValue(list, row, s);
    }
}

void SettingsDialog::ShowRememberedChoice() {
    const RememberedChoice r = ReadRememberedChoice();
    if (!r.present) return;
    // A remembered profile settles the whole choice, so the custom texts are not looked at;
    // ShowProfile fills those lists through the signal.
    if (!r.profile.empty()) {
        // Starts at 1 because entry 0 is no profile. A name that is no longer in the list leaves
        // entry 0 selected.
        for (int i = 1; i < profiles_->count(); ++i)
            if (Trimmed(profiles_->itemText(i).toStdString()) == r.profile) profiles_->setCurrentIndex(i);
        return;
    }
    for (const ChoiceListRow& row : ChoiceListTable()) {
        QComboBox* list = customLists_[row.list];
        if (row.byPosition) {
            // The channel count is the only row of ChoiceListTable() that goes by position, so its
            // field is named directly here and in ApplyAndAccept. A second such row would need a
            // field of its own.
            const int position = r.custom.audio_channels_position;
            if (position >= 0 && position < list->count()) list->setCurrentIndex(position);
            continue;
        }
        // If the remembered text is no longer offered, the default that FillLists selected stays.
        for (int i = 0; i < list->count(); ++i)
            if (Trimmed(list->itemText(i).toStdString()) == r.custom[row.list]) list->setCurrentIndex(i);
    }
}

void SettingsDialog::Browse() {
    const QString folder = PickFolder(this, QString());
    // An empty answer leaves both the shown and the stored folder as they were.
    if (folder.isEmpty()) return;
    folder_->setText(folder);
    // Kept even if the dialog is then cancelled; a failed write is silent.
    store_output_folder(folder.toStdString());
}

void SettingsDialog::ApplyAndAccept() {
    OutputSettings& settings = outputSettings();
    // Clears what an earlier OK has set, so that settings the new choice does not touch do not
    // carry over.
    settings.reset();
    const int profile = profiles_->currentIndex();
    if (profile == 0) {
        // The same object is applied and then remembered, so the next dialog can restore exactly
        // the texts and the position used here.
        CustomChoice choice;
        for (const ChoiceListRow& row : ChoiceListTable()) {
            const QComboBox* list = customLists_[row.list];
            if (row.byPosition)
                choice.audio_channels_position = list->currentIndex();
            else
                choice[row.list] = list->currentText().toStdString();
        }
        catalogue_.apply_custom(choice, settings);
        RememberCustom(choice);
    } else if (profile > 0) {
        catalogue_.apply_profile(profile, settings);
        // Applied by index but remembered by name, because an index would point to another profile
        // once the catalogue's order changes.
        RememberProfile(profiles_->currentText().toStdString());
    }
    settings.shutdown_when_done = shutdown_->isChecked() ? 1 : 0;
    settings.add_to_itunes = addToItunes_->isChecked() ? 1 : 0;
    // Set before accept(), which emits its signals at once; a slot connected to them already gets
    // true from applied().
    applied_ = true;
    accept();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Keys of the numeric pad carry KeypadModifier; without it they count as unmodified. Escape
    // together with Shift or Ctrl, and Enter in any form, go on to QDialog.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            reject();
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}
