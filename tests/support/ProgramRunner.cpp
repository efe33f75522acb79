/*
 * Runs a program in a private folder with its own environment and lets a test follow it through
 * its log file. The constructor creates the folders and the environment that start() hands to each
 * process. A program must be put in place with installProgram() before start() can find it. The
 * waiting methods poll the log or the process state while the event loop keeps running. Process
 * trees are read from /proc, which the destructor uses to end whatever a killed program would
 * leave behind.
 */
#include "support/ProgramRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QHash>
#include <QTest>

#include <signal.h>

namespace {

// Pairs of an environment variable and the subfolder of the runner's root that it points to.
const char* const kEnvironmentFolders[][2] = {
    {"HOME", "home"},
    {"XDG_DATA_HOME", "data"},
    {"XDG_CONFIG_HOME", "config"},
    {"XDG_CACHE_HOME", "cache"},
    {"XDG_RUNTIME_DIR", "runtime"},
    {"TMPDIR", "tmp"},
};

} // namespace

ProgramRunner::ProgramRunner(QObject* parent)
    : QObject(parent)
    , m_root(QDir::tempPath() + QStringLiteral("/quorin-program-XXXXXX"))
{
    // Without a root folder the environment stays empty; isValid() tells the test.
    if (!m_root.isValid())
        return;
    QDir(m_root.path()).mkpath(QStringLiteral("program"));

    // The test's own environment is the base, so what is not overridden below, such as DISPLAY,
    // reaches the program.
    m_environment = QProcessEnvironment::systemEnvironment();
    for (const auto& folder : kEnvironmentFolders) {
        const QString path = m_root.path() + QLatin1Char('/') + QLatin1String(folder[1]);
        QDir().mkpath(path);
        m_environment.insert(QLatin1String(folder[0]), path);
    }
    // A runtime folder has to be accessible to its owner alone, as the XDG specification demands.
    QFile::setPermissions(m_root.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The program runs on the X server of the test (xvfb-run), with Chromium's
    // sandbox off (tests may run as root).
    m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    m_environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
}

// The processes are ended here, before the members go, so that the temporary folder is removed
// only after its users have stopped.
ProgramRunner::~ProgramRunner()
{
    for (QProcess* process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            // Its render processes would otherwise outlive it.
            const QList<qint64> children = descendants(process->processId());
            // The descendants were collected first because orphans get a new parent when the
            // program dies, after which the links to it are gone.
            process->kill();
            process->waitForFinished(10000);
            for (qint64 child : children)
                ::kill(pid_t(child), SIGKILL);
        }
    }
}

QString ProgramRunner::builtProgram()
{
    return QStringLiteral(QUORIN_BINARY_DIR "/bin/quorin-tesvial");
}

QString ProgramRunner::programDir() const { return m_root.path() + QStringLiteral("/program"); }
QString ProgramRunner::programPath() const { return programDir() + QStringLiteral("/quorin-tesvial"); }
// This and dataHome() read the environment back, so a value changed by setEnvironmentValue() shows
// here and in logPath() too.
QString ProgramRunner::tempDir() const { return m_environment.value(QStringLiteral("TMPDIR")); }
QString ProgramRunner::dataHome() const { return m_environment.value(QStringLiteral("XDG_DATA_HOME")); }

QString ProgramRunner::logPath() const
{
    return dataHome() + QStringLiteral("/Morthune/Quorin Tesvial/appLogs.txt");
}

bool ProgramRunner::installProgram(const QString& program)
{
    // QFile::copy() does not overwrite, so an earlier copy has to go first. The result of the
    // removal is ignored because there may be none.
    QFile::remove(programPath());
    return QFile::copy(program, programPath())
        && QFile::setPermissions(programPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner);
}

bool ProgramRunner::installFile(const QString& source, const QString& name)
{
    const QString target = programDir() + QLatin1Char('/') + name;
    QFile::remove(target);
    return QFile::copy(source, target);
}

bool ProgramRunner::writeFile(const QString& name, const QByteArray& contents)
{
    QFile file(programDir() + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

void ProgramRunner::setEnvironmentValue(const QString& name, const QString& value)
{
    // Affects only processes started afterwards, since start() passes the environment on at that
    // moment.
    m_environment.insert(name, value);
}

QProcess* ProgramRunner::start(const QStringList& arguments)
{
    auto* process = new QProcess(this);
    process->setProcessEnvironment(m_environment);
    process->setWorkingDirectory(programDir());
    // The program's output appears in that of the test and cannot be read from the QProcess.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(programPath(), arguments);
    m_processes.append(process);
    return process;
}

bool ProgramRunner::waitForExit(QProcess* process, int timeoutMs)
{
    // qWait() runs the event loop, so servers and timers that live in the test go on working. A
    // process that failed to start counts as ended.
    QElapsedTimer timer;
    timer.start();
    while (process->state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return process->state() == QProcess::NotRunning;
}

QStringList ProgramRunner::logLines() const
{
    QFile file(logPath());
    // Before the program has written a log there are simply no lines, which lets the waiting
    // methods poll from the start.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (QByteArray line : file.readAll().split('\n')) {
        while (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

bool ProgramRunner::anyRunning() const
{
    for (QProcess* process : m_processes) {
        if (process->state() != QProcess::NotRunning)
            return true;
    }
    return false;
}

// The search covers the whole log each time and returns the first match, so a line written before
// the call, even by an earlier process, counts. The log is read at least once, whatever the
// time-out.
QString ProgramRunner::waitForLogLine(const QString& fragment, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const bool running = anyRunning(); // read before the log, so that a last line counts
        for (const QString& line : logLines()) {
            if (line.contains(fragment))
                return line;
        }
        if (!running || timer.elapsed() > timeoutMs)
            return QString();
        QTest::qWait(25);
    }
}

QList<QJsonObject> ProgramRunner::jsonMessages(const QString& prefix) const
{
    QList<QJsonObject> messages;
    for (const QString& line : logLines()) {
        const int at = line.indexOf(prefix);
        if (at < 0)
            continue;
        // Everything after the prefix must be one JSON document: with the prefix "result:", the
        // line "x result:{"a":1}" yields {"a":1}, while trailing text makes the parse fail and the
        // line is skipped.
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(at + prefix.size()).toUtf8());
        if (document.isObject())
            messages.append(document.object());
    }
    return messages;
}

QJsonObject ProgramRunner::waitForJsonMessage(const QString& prefix, const QString& key, const QString& value,
                                              int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Read before the log for the same reason as in waitForLogLine(): a process may log its
        // message and end between the two steps.
        const bool running = anyRunning();
        for (const QJsonObject& message : jsonMessages(prefix)) {
            // Only string values can match: the number 5 reads as an empty string, not as "5". An
            // empty `value` therefore matches messages without the key as well.
            if (message.value(key).toString() == value)
                return message;
        }
        if (!running || timer.elapsed() > timeoutMs)
            return QJsonObject();
        QTest::qWait(25);
    }
}

namespace {

// Parent links of every process, from /proc/<pid>/stat.
QHash<qint64, qint64> processParents()
{
    QHash<qint64, qint64> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 id = entry.toLongLong(&ok);
        // /proc also holds entries that are not processes; their names are not numbers.
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        // A process may end between the listing and this read; it is left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in parentheses may hold blanks; the fields follow the last ")".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // From "12 (a b) S 7 ..." the fields are "S", "7" and so on, so the parent is at index 1.
        if (fields.size() > 1)
            parents.insert(id, fields.at(1).toLongLong());
    }
    return parents;
}

} // namespace

QList<qint64> ProgramRunner::children(qint64 pid)
{
    QList<qint64> result;
    const QHash<qint64, qint64> parents = processParents();
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        if (it.value() == pid)
            result.append(it.key());
    }
    return result;
}

// Climbs from each process towards the root and keeps those that meet `pid` on the way. If 60 is a
// child of 50 and 70 a child of 60, the climb from 70 goes over 60 to 50, so both belong to 50.
QList<qint64> ProgramRunner::descendants(qint64 pid, const QString& fragment)
{
    const QHash<qint64, qint64> parents = processParents();
    QList<qint64> result;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        qint64 up = it.value();
        int depth = 0;
        // The links are not read at one instant and could form a loop, so the climb stops after 64
        // steps. An unknown parent gives 0 and ends it too.
        while (up > 1 && up != pid && depth++ < 64)
            up = parents.value(up, 0);
        if (up != pid)
            continue;
        if (!fragment.isEmpty()) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // The arguments are separated by null bytes; with blanks instead, a fragment may span
            // several arguments.
            const QString text = QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
            if (!text.contains(fragment))
                continue;
        }
        result.append(it.key());
    }
    return result;
}
