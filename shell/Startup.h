#pragma once

class QQmlApplicationEngine;
class QSingleInstance;
class ShellApplication;

// What `main` holds while the program runs; the start function and the clean-up
// reach it by reference.
struct ShellProcess
{
    ShellApplication* app = nullptr;
    QSingleInstance* guard = nullptr;
    QQmlApplicationEngine* engine = nullptr; // created by the master only
};

// Registers the content scheme with the web engine. Must run before the
// application object exists.
void registerContentScheme();

// The master's start function: removes the temporary files of downloads that
// an earlier run left behind, creates the QML engine, sets it up, hands the
// process's own arguments to the application object and gives the guard the
// window-activation function. Returns 0. When the content archive cannot be
// opened while the main scene is created, the archive failure is logged and
// the process ends, as for archive failures during event delivery.
int masterStartup(ShellProcess& process);

// Publishes the shell's objects to QML, prepares the storage and contents
// folders, registers the QML types, turns on the system proxy and loads the
// main scene.
void setupEngine(ShellApplication* app, QQmlApplicationEngine* engine);

// Connected to aboutToQuit: lets running recordings complete their files,
// then deletes the QML engine (and with it the scenes and the bridge) before
// the guard closes its server.
void releaseEngineAndArguments(ShellProcess& process);
