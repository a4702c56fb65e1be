// The system's default beep.
#ifndef PLATFORM_BEEP_H
#define PLATFORM_BEEP_H

#include <functional>

namespace platform {
void Beep();
// Called on every Beep instead of sounding it, while set (for tests); empty restores it.
void SetBeepObserver(std::function<void()> observer);
}

#endif
