#pragma once

// Shared set-up of the whole-program tests: the test wrapper's archives, a
// configuration file, a scenario for the test page, and the X helper.

#include "support/ProgramRunner.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace ProgramFixture {

// The prefix of the test page's reports in the log (see wrapper/harness.js).
inline QString reportPrefix() { return QStringLiteral("@report "); }

inline QString testArchive() { return QStringLiteral(QUORIN_BINARY_DIR "/tests/program/test-content.bin"); }
inline QString wrongPasswordArchive()
{
    return QStringLiteral(QUORIN_BINARY_DIR "/tests/program/test-content-wrong-password.bin");
}
inline QString assetsDir() { return QStringLiteral(QUORIN_BINARY_DIR "/tests/program/assets"); }
inline QString builtFile(const char* name) { return QStringLiteral(QUORIN_BINARY_DIR "/tests/program/") + name; }
// A file's bytes; empty when it cannot be read.
inline QByteArray fileContents(const QString& path) { return TestFiles::readFile(path); }

// The median of a list of numbers; 0 for an empty list.
inline double median(const QJsonArray& values)
{
    QList<double> list;
    for (const QJsonValue& value : values)
        list.append(value.toDouble());
    std::sort(list.begin(), list.end());
    return list.isEmpty() ? 0.0 : list.at(list.size() / 2);
}

inline QString x11Probe() { return QStringLiteral(QUORIN_BINARY_DIR "/tests/quorin-x11-probe"); }

inline QByteArray config(const QByteArray& visual = QByteArray())
{
    QByteArray text = "[wrapper]\narchivePath=data.bin\n";
    if (!visual.isEmpty())
        text += "[visual]\n" + visual;
    return text;
}

// Folder mode: the wrapper's files in the program's folder.
inline QByteArray folderModeConfig()
{
    return "[wrapper]\narchivePath=data.bin\ninterceptor=ForwardRequestInterceptor\n";
}

// Copies every file below `from` to the same place below `to`, replacing
// what is there.
inline bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QFile::remove(target);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// The files below `folder` (hidden ones too) that hold exactly `contents`.
inline QStringList filesWithContents(const QString& folder, const QByteArray& contents)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.size() == contents.size() && file.open(QIODevice::ReadOnly) && file.readAll() == contents)
            found.append(file.fileName());
    }
    return found;
}

// A runner with the program, `archive` as data.bin (none when empty), the
// configuration and the scenario installed.
inline std::unique_ptr<ProgramRunner> prepare(const QJsonObject& scenario, const QByteArray& configText = config(),
                                              const QString& archive = testArchive())
{
    auto runner = std::make_unique<ProgramRunner>();
    if (!runner->isValid() || !runner->installProgram())
        return nullptr;
    if (!archive.isEmpty() && !runner->installFile(archive, QStringLiteral("data.bin")))
        return nullptr;
    if (!runner->writeFile(QStringLiteral("qelshell.config"), configText)
        || !runner->writeFile(QStringLiteral("scenario.json"), QJsonDocument(scenario).toJson()))
        return nullptr;
    return runner;
}

// A runner in folder mode: the test wrapper's tree in the program's folder
// (unless `withWrapper` is false), and its zip archive as data.bin, which
// folder mode opens all the same.
inline std::unique_ptr<ProgramRunner> prepareFolderMode(const QJsonObject& scenario, bool withWrapper = true)
{
    auto runner = prepare(scenario, folderModeConfig(), builtFile("test-content-modes.bin"));
    if (runner && withWrapper
        && !copyTree(builtFile("folder-mode/wrapper"), runner->programDir() + QStringLiteral("/wrapper")))
        return nullptr;
    return runner;
}

inline QJsonObject waitForReport(ProgramRunner& runner, const QString& step, int timeoutMs = 90000)
{
    return runner.waitForJsonMessage(reportPrefix(), QStringLiteral("step"), step, timeoutMs);
}

// One call of the "largeAnswers" scenario (see runPageCalls).
inline QJsonObject pageCall(const QString& tag, const QString& method, const QJsonArray& args)
{
    return QJsonObject{{QStringLiteral("tag"), tag}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}};
}

// The calls of a table of cases that each have a tag, a method and args.
template <typename Cases>
QJsonArray pageCallsOf(const Cases& cases)
{
    QJsonArray calls;
    for (const auto& c : cases)
        calls.append(pageCall(c.tag, c.method, c.args));
    return calls;
}

// Runs the test page's "largeAnswers" scenario: `calls` holds objects
// {"tag", "method", "args"} ("$uuid" among the arguments stands for the
// call's own uuid), each answer waited for up to `waitMs`. Returns each call's
// report by its tag, and the program's log in `log`; no reports when the page
// did not finish within `timeoutMs`.
inline QMap<QString, QJsonObject> runPageCalls(const QJsonArray& calls, int waitMs, int timeoutMs, QString* log)
{
    QMap<QString, QJsonObject> reports;
    auto runner = prepare({{"name", "largeAnswers"}, {"calls", calls}, {"waitMs", waitMs}});
    if (!runner) {
        *log = QStringLiteral("the program could not be installed");
        return reports;
    }
    runner->start();
    const bool done = !waitForReport(*runner, QStringLiteral("largeDone"), timeoutMs).isEmpty();
    *log = runner->logLines().join(QLatin1Char('\n'));
    if (!done)
        return reports;
    for (const QJsonObject& message : runner->jsonMessages(reportPrefix())) {
        if (message.value(QStringLiteral("step")).toString() == QLatin1String("large"))
            reports.insert(message.value(QStringLiteral("tag")).toString(), message);
    }
    return reports;
}

// Runs `calls` as runPageCalls does, after a call that opens the page's
// database `database`. No reports when the database did not open; the log
// then begins with that call's report.
inline QMap<QString, QJsonObject> runStorageCalls(const QString& database, const QJsonArray& calls, int waitMs,
                                                  int timeoutMs, QString* log)
{
    QJsonArray all{pageCall(QStringLiteral("storage"), QStringLiteral("initializePlugin"),
                            {QStringLiteral("$uuid"), QStringLiteral("Storage"),
                             QJsonObject{{QStringLiteral("path"), database}}})};
    for (const QJsonValue& call : calls)
        all.append(call);
    const QMap<QString, QJsonObject> reports = runPageCalls(all, waitMs, timeoutMs, log);
    const QJsonObject opened = reports.value(QStringLiteral("storage"));
    if (opened.value(QStringLiteral("answer")).toObject().value(QStringLiteral("name")).toString()
        == QLatin1String("initializePluginDone"))
        return reports;
    if (!reports.isEmpty())
        log->prepend(QString::fromUtf8(QJsonDocument(opened).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    return {};
}

// The program's viewable top-level window: id, size and title.
struct WindowInfo
{
    QString id;
    int width = 0;
    int height = 0;
    QString title;
    bool found() const { return !id.isEmpty(); }
};

inline WindowInfo findWindow(qint64 pid)
{
    QProcess probe;
    probe.start(x11Probe(), {QStringLiteral("find"), QString::number(pid)});
    probe.waitForFinished(30000);
    WindowInfo info;
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return info;
    const QString line = QString::fromUtf8(probe.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    info.id = line.section(QLatin1Char(' '), 0, 0);
    info.width = line.section(QLatin1Char(' '), 1, 1).toInt();
    info.height = line.section(QLatin1Char(' '), 2, 2).toInt();
    info.title = line.section(QLatin1Char(' '), 3);
    return info;
}

// The id of the top-most viewable window on the display, or an empty text.
inline QString topWindow()
{
    QProcess probe;
    probe.start(x11Probe(), {QStringLiteral("top")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return {};
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// Asks the window to close, as a window manager does for the user.
inline bool closeWindow(const QString& id)
{
    return QProcess::execute(x11Probe(), {QStringLiteral("close"), id}) == 0;
}

// Clicks into the middle of the window, as the user's mouse does.
inline bool clickWindow(const QString& id)
{
    return QProcess::execute(x11Probe(), {QStringLiteral("click"), id}) == 0;
}

// Sets the window's state ("normal", "maximized" or "fullscreen") as a
// window manager does; the program learns it from the window's property.
inline bool setWindowState(const QString& id, const QString& state)
{
    return QProcess::execute(x11Probe(), {QStringLiteral("state"), id, state}) == 0;
}

} // namespace ProgramFixture
