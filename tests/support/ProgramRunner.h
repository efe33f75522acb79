#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

// Runs the real program for a whole-program test. The runner makes a private
// folder that holds a copy of the program (which reads data.bin and
// qelshell.config from its own folder) and a fresh HOME, XDG folders and
// TMPDIR; every process it starts shares that folder and that environment, as
// processes of one user in one session do. Use a second runner for a second,
// unrelated user. Processes still running when the runner is destroyed are
// killed.
class ProgramRunner : public QObject
{
    Q_OBJECT

public:
    explicit ProgramRunner(QObject* parent = nullptr);
    ~ProgramRunner() override;

    // The built program, build/bin/quorin-tesvial.
    static QString builtProgram();

    bool isValid() const { return m_root.isValid(); }
    QString programDir() const;
    QString programPath() const;
    QString tempDir() const;    // TMPDIR of the started processes
    QString dataHome() const;   // XDG_DATA_HOME
    QString logPath() const;    // the program's log file in this environment

    // Copies the program (default: builtProgram()) into programDir().
    bool installProgram(const QString& program = builtProgram());
    // Copies `source` into programDir() under `name` (e.g. an archive as "data.bin").
    bool installFile(const QString& source, const QString& name);
    // Writes `contents` into programDir()/`name` (configuration, scenario ...).
    bool writeFile(const QString& name, const QByteArray& contents);

    QProcessEnvironment environment() const { return m_environment; }
    void setEnvironmentValue(const QString& name, const QString& value);

    // Starts the program with `arguments`; the runner owns the process.
    QProcess* start(const QStringList& arguments = {});

    // Waits until `process` has ended; false on time-out.
    bool waitForExit(QProcess* process, int timeoutMs = 60000);

    // The log file's lines, without line ends.
    QStringList logLines() const;
    // Waits for a log line that contains `fragment`; gives up early when no
    // started process runs any more. Returns the line, or a null string.
    QString waitForLogLine(const QString& fragment, int timeoutMs = 60000);
    // The JSON objects logged as "<prefix><json>" (anywhere in a line), in order.
    QList<QJsonObject> jsonMessages(const QString& prefix) const;
    // Waits for a JSON message with `prefix` whose `key` equals `value`.
    QJsonObject waitForJsonMessage(const QString& prefix, const QString& key, const QString& value,
                                   int timeoutMs = 60000);

    // Processes below `pid` (at any depth) whose command line contains `fragment`.
    static QList<qint64> descendants(qint64 pid, const QString& fragment = {});
    // The direct children of `pid`.
    static QList<qint64> children(qint64 pid);

private:
    bool anyRunning() const;

    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    QList<QProcess*> m_processes;
};
