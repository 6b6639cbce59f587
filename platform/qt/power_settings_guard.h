// Keeps the screen saver and power-saving sleep away while the program
// runs, and gives them back when it ends.
#pragma once

#include <QString>

#include <cstdint>

// Construction asks the desktop's screen saver (org.freedesktop.ScreenSaver
// on the session bus) and the login manager (org.freedesktop.login1 on the
// system bus, "idle:sleep" in block mode, held by a file descriptor) to
// hold off; destruction releases both. Shut-down is not inhibited, so
// switching off after a run still works. Without a bus or a service each
// part silently does nothing.
class PowerSettingsGuard {
public:
    PowerSettingsGuard();
    virtual ~PowerSettingsGuard();
    PowerSettingsGuard(const PowerSettingsGuard&) = delete;
    PowerSettingsGuard& operator=(const PowerSettingsGuard&) = delete;

    bool screenSaverInhibited() const { return !screenSaverPath_.isEmpty(); }
    bool sleepInhibited() const { return sleepFd_ >= 0; }

private:
    QString screenSaverPath_;  // object that gave the cookie; empty: none
    uint32_t screenSaverCookie_ = 0;
    int sleepFd_ = -1;         // owned; closing it ends the inhibition
};
