// Keeping a window inside the screen's available area: a dialog larger than
// a small screen (a laptop at scale factor 2) is made smaller, down to what
// its layout allows, and moved to where it can be seen whole.
#pragma once

class QWidget;

// Fits the window now (before it shows, with room kept for the window
// manager's frame) and again once it has shown with its real frame.
void KeepOnScreen(QWidget* window);
