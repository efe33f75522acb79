#pragma once

#include <QObject>

// Answers questions about the platform the shell runs on.
class StateManager : public QObject
{
    Q_OBJECT
public:
    StateManager() = default;

    // Whether this is a mobile variant of the shell; the desktop shell never is.
    Q_INVOKABLE bool isMobile() const { return false; }
};
