// Test helper. Usage:
//   shell_helper log <lines> <threads> <tag>  log lines of 2000+ bytes from threads
//   shell_helper before                       log once before and once after the application object
//   shell_helper archive <code> <message>     an event handler throws ArchiveException
//   shell_helper archive-direct <code> <message>  exitOnArchiveError without an application object

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <memory>
#include <vector>

#include "content/ArchiveException.h"
#include "shell/ShellApplication.h"

namespace {

class Thrower : public QObject
{
public:
    Thrower(int code, QString message) : m_code(code), m_message(std::move(message)) {}
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw ArchiveException(m_code, m_message);
        return QObject::event(event);
    }

private:
    int m_code;
    QString m_message;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Morthune"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorin Tesvial"));
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (mode == QLatin1String("archive-direct") && argc > 3)
        ShellApplication::exitOnArchiveError(ArchiveException(atoi(argv[2]), QString::fromUtf8(argv[3])));

    if (mode == QLatin1String("before"))
        qWarning("early message");

    ShellApplication app(argc, argv);

    if (mode == QLatin1String("before")) {
        qWarning("late message");
        return 0;
    }
    if (mode == QLatin1String("log") && argc > 4) {
        const int lines = atoi(argv[2]);
        const int threads = atoi(argv[3]);
        const QString tag = QString::fromLocal8Bit(argv[4]);
        const QString padding(2000, QLatin1Char('x'));
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(QThread::create([=] {
                for (int n = 0; n < lines; ++n)
                    qInfo("%s-%d-%d-%s", qPrintable(tag), t, n, qPrintable(padding));
            }));
            workers.back()->start();
        }
        for (auto& worker : workers)
            worker->wait();
        return 0;
    }
    if (mode == QLatin1String("archive") && argc > 3) {
        Thrower thrower(atoi(argv[2]), QString::fromUtf8(argv[3]));
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        app.exec();
        return 0; // not reached when the failure ends the program
    }
    return 2;
}
