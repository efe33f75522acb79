#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the termination signals SIGTERM, SIGINT and SIGHUP into the Qt signal
// received(number), delivered by the event loop of the thread that made the
// object. The signal handler only writes the number into a socket pair (the
// only thing it does); a socket notifier reads it on the event loop's side.
//
// Once caught (catchSignals(), or the first object), the signals stay caught
// until the process has ended: they never end it at once again. A signal
// that comes while no object exists waits in the socket pair for the next
// object; one that comes after the last object, while the process ends,
// changes nothing. One object at a time.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Installs the handlers for the rest of the process, if not done yet.
    // Call it first thing in `main`, so that a signal during start-up ends the
    // program as a quit once the event loop runs. False when the socket pair
    // or the handlers could not be set up (the signals then keep their
    // default action).
    static bool catchSignals();

    // False when the signals could not be caught, or another object already
    // delivers them.
    bool isActive() const { return notifier != nullptr; }

    // The signal's name, as "SIGTERM".
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* notifier = nullptr;
};
