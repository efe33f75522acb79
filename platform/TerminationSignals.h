#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the termination signals SIGTERM, SIGINT and SIGHUP into the Qt signal
// received(number), delivered by the event loop of the thread that made the
// object. The signal handler only writes the number into a socket pair (the
// only thing it does); a socket notifier reads it on the event loop's side.
//
// One object per process: while it exists, these signals no longer end the
// process at once. Destroying it gives them back their default action.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the socket pair or the handlers could not be set up (the
    // signals then keep their default action).
    bool isActive() const { return active; }

    // The signal's name, as "SIGTERM".
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* notifier = nullptr;
    bool active = false;
};
