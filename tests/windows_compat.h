// Included first into every test program of the Windows build: the few POSIX
// calls the tests make, on the C runtime's environment.
#pragma once
#ifdef _WIN32
#include <stdlib.h>
#include <unistd.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
