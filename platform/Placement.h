// Placing a window the desktop platform's way.
#ifndef PLATFORM_PLACEMENT_H
#define PLATFORM_PLACEMENT_H

class QWidget;

namespace platform {
// Centres the whole window, frame included, on the primary screen: now by its client
// area, and again once the window manager has framed it and the frame's size is known.
void CentreOnScreen(QWidget *window);
}

#endif
