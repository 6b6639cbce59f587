// The program's skin: a Qt style sheet in the file "Vovuv.skf" of the
// application folder, applied window by window.
#pragma once

#include <QString>

class QWidget;

inline constexpr const char kSkinFileName[] = "Vovuv.skf";

// Dynamic property that Apply sets on a window before styling it, so the
// skin can tell windows apart: QWidget[skinFlag="1"] matches the status
// dialog (flag 1), QWidget[skinFlag="0"] the main window and its controls.
inline constexpr const char kSkinFlagProperty[] = "skinFlag";

class SkinEngine {
public:
    // Reads the skin from the application folder.
    SkinEngine();
    // Reads <folder>/Vovuv.skf. A missing or unreadable file means no skin.
    explicit SkinEngine(const QString& folder);

    bool loaded() const { return loaded_; }
    const QString& path() const { return path_; }
    const QString& styleSheet() const { return styleSheet_; }

    // Styles the window and its children with the skin, after setting the
    // flag property on it. Without a skin the window is left as it is.
    // Images in the skin should use resource paths (":/corvane/..."):
    // relative file paths resolve against the current directory.
    void Apply(QWidget* window, int flag) const;

private:
    QString path_;
    QString styleSheet_;
    bool loaded_ = false;
};
