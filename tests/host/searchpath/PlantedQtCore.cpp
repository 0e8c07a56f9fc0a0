// A library planted as libQt6Core.so.6 in the folder a program is started from. It
// says so the moment the dynamic linker loads it.
#include <unistd.h>

__attribute__((constructor)) static void announce()
{
    static const char text[] = "PLANTED LIBRARY LOADED\n";
    (void)!write(2, text, sizeof text - 1);
}
