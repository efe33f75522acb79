#pragma once

#include <QByteArray>
#include <QList>

#include <memory>

// The argument vector that the application object receives: the process's own
// arguments in their order, followed by the switches the shell always needs
// that were missing. The array holds exactly `count` borrowed pointers (into
// the process's argv and into string literals) and no terminating null.
struct ArgumentVector
{
    int count = 0;
    std::unique_ptr<char*[]> array;
};

// The switches that the web engine must always receive ("--disable-web-security").
const QList<const char*>& extraArguments();

// Builds the vector from `argc`/`argv` and appends each entry of `extra` that
// no argument equals, compared as UTF-8 text without regard to case.
ArgumentVector buildArguments(int argc, char** argv, const QList<const char*>& extra);

// The web engine ignores switches on the command line while the environment
// variable QTWEBENGINE_CHROMIUM_FLAGS is set. Returns `flags` with every entry
// of `extra` that it lacks (same comparison as above) appended, blank-separated.
QByteArray chromiumFlagsWith(const QByteArray& flags, const QList<const char*>& extra);

// Applies chromiumFlagsWith to QTWEBENGINE_CHROMIUM_FLAGS when it is set (even
// to nothing); otherwise leaves the environment alone (argv carries the switches).
void passExtraArgumentsToEngineFlags(const QList<const char*>& extra);
