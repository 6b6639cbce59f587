// Switching the computer off after a run, through the login manager
// (systemd-logind or elogind) on the system bus, with a hook for tests.
#pragma once

#include <QString>

#include <functional>

struct ShutdownRequest {
    QString service;    // "org.freedesktop.login1"
    QString path;       // "/org/freedesktop/login1"
    QString interface;  // "org.freedesktop.login1.Manager"
    QString method;     // "PowerOff"
    bool interactive = false;
};

// What ShutDownComputer asks for.
ShutdownRequest PowerOffRequest();

using ShutdownHook = std::function<bool(const ShutdownRequest&)>;

// A hook receives the request instead of the bus; tests must install one
// (or point the system bus at a private one) before anything can call
// ShutDownComputer. Empty hook: the bus again. Returns the hook it replaces.
ShutdownHook SetShutdownHook(ShutdownHook hook);

// Asks the login manager to power the machine off without asking the user
// for authorisation. True when the request was accepted; false without a
// system bus, without the service, or when it refused (no permission,
// another session, a blocking inhibitor).
bool ShutDownComputer();
