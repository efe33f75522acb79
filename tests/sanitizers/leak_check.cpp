// Linked into every test program of a sanitizer build: decides at the end of
// the process whether LeakSanitizer looks for leaks.
//
// The web engine keeps objects for the life of the process that it never
// frees; a test that starts it in its own process is therefore not checked
// for leaks (as the whole-program tests, whose program starts it, are not).
// Every other test is. The engine is known to have run when its ICU data or
// its resource pack is mapped, which they are from the engine's start to the
// end of the process.

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __lsan_is_turned_off()
{
    // A test may say so itself (see tests/run-isolated.sh).
    if (std::getenv("QUORIN_NO_LEAK_CHECK"))
        return 1;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return 0;
    char line[4096];
    int engineRan = 0;
    while (!engineRan && std::fgets(line, sizeof line, maps))
        engineRan = std::strstr(line, "qtwebengine_devtools_resources.pak") || std::strstr(line, "icudtl.dat");
    std::fclose(maps);
    return engineRan;
}
