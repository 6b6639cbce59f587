// Dispatching pending window events from inside long work on the GUI
// thread, so the window repaints and Stop can be pressed.
#pragma once

// Handles every event already waiting for the calling thread (input,
// paint, timers, posted events) and returns at once when none is left; it
// never waits for new ones. Does nothing before the application object
// exists.
void PumpEvents();
