// The output settings dialog: a profile from Zune.xml or ten custom lists
// from Data.xml, the output folder and the two finish actions. Only its OK
// button changes OutputSettings; a new dialog is made each time it is shown.
#pragma once

#include <QDialog>

#include <array>
#include <string>

#include "profile_catalogue.h"

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // Reads Zune.xml and Data.xml from catalogueFolder and fills the lists;
    // the folder box and the check boxes show output_folder and the two
    // finish actions of outputSettings().
    explicit SettingsDialog(QWidget* parent = nullptr, const std::string& catalogueFolder = settings_folder());

    // True once OK (the button, or Enter) has written outputSettings().
    bool applied() const { return applied_; }

protected:
    // Enter is OK, or the focused button; Escape closes as rejected and
    // applies nothing, whichever control has the focus.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillLists();
    void SetCustomListsEnabled(bool enabled);
    // Greys the custom lists and shows what profile `index` sets in them;
    // index 0 gives them back with the person's own picks.
    void ShowProfile(int index);
    void ShowRememberedChoice();
    void Browse();
    void ApplyAndAccept();

    ProfileCatalogue catalogue_;
    QComboBox* profiles_ = nullptr;
    std::array<QComboBox*, kChoiceListCount> customLists_{};  // in ChoiceKey order
    QLineEdit* folder_ = nullptr;
    QCheckBox* shutdown_ = nullptr;
    QCheckBox* addToItunes_ = nullptr;
    bool applied_ = false;
    std::array<int, kChoiceListCount> customPicks_{};  // the lists' picks before a profile greyed them
    int lastProfile_ = 0;
};
