// The boundary of the page's calls: an exception never leaves it. An archive
// error ends the process with the fatal archive message (in a child process
// here); any other is answered with the request's failure answer.
#include "bridge/CallBoundary.h"
#include "bridge/ChannelCallGuard.h"
#include "bridge/Constants.h"

#include <QtTest>

#include <functional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Drives CallBoundary::run with calls that throw, and with one that does not, and checks what
// comes out of it. Failures that are not archive errors are table-driven: each row throws inside
// run, and the answer callback collects what is reported. The archive error is run in a forked
// child, because it ends the process; the parent judges it by exit status and by the text caught
// from stderr through a pipe.
class tst_CallBoundary : public QObject
{
    Q_OBJECT

private slots:
    void otherFailuresAreAnswered_data();
    void otherFailuresAreAnswered();
    void callWithoutFailureIsNotAnswered();
    void archiveErrorEndsTheProcess();
};

namespace {

struct Answer
{
    QString name;
    QVariantMap data;
};

using Call = std::function<void()>;

} // namespace

// Lets QVariant hold a Call, which the "call" column and its QFETCH need; the macro has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)

void tst_CallBoundary::otherFailuresAreAnswered_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("message");

    QTest::newRow("standard exception") << Call([] { throw std::runtime_error("out of order"); })
                                        << "u-1" << "out of order";
    QTest::newRow("shell exception") << Call([] { throw CustomBaseException(3, "broken part"); })
                                     << "u-2" << "broken part";
    // An int has no what() to quote, so a fixed text is expected.
    QTest::newRow("anything else") << Call([] { throw 42; }) << "u-3" << "unknown error";
    // The text of bad_alloc differs between standard libraries, so the expected message is taken
    // from what() itself.
    QTest::newRow("no request id") << Call([] { throw std::bad_alloc(); }) << ""
                                   << QString::fromLocal8Bit(std::bad_alloc().what());
}

void tst_CallBoundary::otherFailuresAreAnswered()
{
    QFETCH(Call, call);
    QFETCH(QString, uuid);
    QFETCH(QString, message);

    QList<Answer> answers;
    // Has to come before the run: it swallows the warning, and the test fails if that exact text
    // is never logged.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("The request fsItemsCopy failed: " + message));
    CallBoundary::run("fsItemsCopy", uuid, call,
                      [&](const QString& name, const QVariantMap& data) { answers.append({name, data}); });
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().name, ChannelCallGuard::failureName("fsItemsCopy"));
    QVariantMap expected{{"code", Constants::ErrorCode::RequestFailed}, {"message", message}};
    // Without a request id the answer must lack the "uuid" key altogether, not carry an empty one.
    if (!uuid.isEmpty())
        expected.insert("uuid", uuid);
    QCOMPARE(answers.first().data, expected);
}

void tst_CallBoundary::callWithoutFailureIsNotAnswered()
{
    int calls = 0;
    int answers = 0;
    CallBoundary::run("initialize", "u-1", [&] { ++calls; }, [&](const QString&, const QVariantMap&) { ++answers; });
    QCOMPARE(calls, 1);
    QCOMPARE(answers, 0);
}

void tst_CallBoundary::archiveErrorEndsTheProcess()
{
    int errors[2];
    QCOMPARE(::pipe(errors), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        // Exit code 1 means the error was answered, 2 that run returned. _exit keeps the child
        // from running the exit handlers it inherited from the test process.
        CallBoundary::run(
            "fsItemsCopy", "u-1", [] { throw ArchiveException(-103, "cannot open file: wrapper/wrapper/sealed.txt"); },
            [](const QString&, const QVariantMap&) { ::_exit(1); });
        ::_exit(2);
    }
    ::close(errors[1]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QByteArray output;
    char buffer[512];
    ssize_t got = 0;
    // read returns 0 only once every write end is closed, hence the parent's own close(errors[1])
    // above; without it this loop would block.
    while ((got = ::read(errors[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, int(got));
    ::close(errors[0]);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), Shell::ArchiveErrorExitCode);
    QVERIFY2(output.contains("Archive error, code: -103, message: cannot open file: wrapper/wrapper/sealed.txt."),
             output.constData());
}

QTEST_GUILESS_MAIN(tst_CallBoundary)
#include "tst_callboundary.moc"
