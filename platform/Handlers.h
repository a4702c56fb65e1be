// Running a GUI event handler the way the desktop platform does: an exception that
// escapes it is reported to the user, and the program goes on.
#ifndef PLATFORM_HANDLERS_H
#define PLATFORM_HANDLERS_H

#include <exception>
#include <functional>

namespace platform {
void RunHandler(const std::function<void()> &handler);
// Tells the user of an error the way an escaped exception is told.
void ReportError(const std::exception &error);
// Receives escaped exceptions instead of the message box, while set (for tests).
void SetHandlerErrorObserver(std::function<void(const std::exception &)> observer);
}

#endif
