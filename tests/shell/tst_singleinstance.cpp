/*
 * Checks that one process per id runs as master and that later starts hand their arguments to it.
 * Some tests drive a QSingleInstance guard inside this process; others start the probe program
 * through Probe and judge it by its output and exit code, with this process playing a fake master,
 * a raw client or the holder of the lock. Both sides meet under the id that idFor() derives from
 * the names and the user: the lock file and the socket in the temporary folder are named after it.
 * A test therefore first waits until the probe reports itself as master, then starts or connects
 * the others.
 */
#include "platform/Platform.h"
#include "shell/ClientInstance.h"
#include "shell/QSingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMetaMethod>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <limits>
#include <algorithm>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Milliseconds, and an upper bound only: the waits return as soon as their condition holds. It
// must stay well above the roughly five seconds that a later start waits for a master.
constexpr int Patience = 30000;

QString probePath()
{
    return QStringLiteral(QUORIN_BINARY_DIR "/tests/shell/singleinstance_probe");
}

// CRC-16 of ISO 3309 (the X.25 CRC), written out here so that the id's
// checksum is checked against the algorithm and not against the code.
quint16 crc16Iso3309(const QByteArray& bytes)
{
    // The register starts with all bits set and is inverted at the end, so empty input gives 0.
    // Bits are taken lowest first, which is why the polynomial appears in its reflected form and
    // the shifts go right.
    quint16 crc = 0xffff;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xC3 is negative; without the cast its sign bits
        // would spill into the upper half of the register.
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0x8408) : static_cast<quint16>(crc >> 1);
    }
    // The operator ~ works on int, so the cast cuts the result back to 16 bits.
    return static_cast<quint16>(~crc);
}

QString sessionPart()
{
    // Hexadecimal without leading zeros: user 1000 gives "3e8" and root gives "0".
    return QString::number(::getuid(), 16);
}

// The id that a guard derives for these names (and the user's session).
QString idFor(const QString& organisation, const QString& application, bool global = false)
{
    // The names are shared by the whole process, so the old ones are put back once the id has been
    // read.
    const QString oldOrganisation = QCoreApplication::organizationName();
    const QString oldApplication = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    // Built only now, because the guard takes its id from the names in force.
    QSingleInstance guard;
    guard.setGlobal(global);
    const QString id = guard.instanceID();
    QCoreApplication::setOrganizationName(oldOrganisation);
    QCoreApplication::setApplicationName(oldApplication);
    return id;
}

QString lockPathOf(const QString& id)
{
    // QDir::temp() follows TMPDIR of this process, so this path fits only probes that run with the
    // same one. Tests that give a probe its own folder put the paths together themselves.
    return QDir::temp().absoluteFilePath(id + QStringLiteral(".lock"));
}

QString socketPathOf(const QString& id)
{
    // On Unix, Qt places a local server with a plain name into the temporary folder, so the socket
    // file is the id with nothing added.
    return QDir::temp().absoluteFilePath(id);
}

// Four bytes, lowest first: 5 becomes 05 00 00 00. The number is signed, so badInput() can
// announce lengths such as -1, which becomes FF FF FF FF.
QByteArray lengthField(qint32 length)
{
    QByteArray field(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(length, field.data());
    return field;
}

QByteArray messageOf(const QByteArray& text)
{
    // The length counts the bytes of the text and not its characters, and leaves out the four
    // bytes of the field itself: "Grüße" counts as 7.
    return lengthField(text.size()) + text;
}

// One run of the probe program, with its output collected line by line.
class Probe
{
public:
    // `runAs`, when given, is a command that runs the probe (as another user).
    Probe(const QString& appName, const QStringList& arguments, const QMap<QString, QString>& env = {},
          const QStringList& runAs = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The name goes through the environment so that the argument list holds nothing but what
        // the test wants handed over.
        environment.insert(QStringLiteral("PROBE_APP_NAME"), appName);
        // Inserted after the inherited environment, so an entry given here replaces one of the
        // same name.
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        if (runAs.isEmpty()) {
            process.setProgram(probePath());
            process.setArguments(arguments);
        } else {
            process.setProgram(runAs.first());
            // The first entry of `runAs` is the program; its remaining entries come before the
            // probe's path, and the probe's own arguments come last.
            process.setArguments(runAs.mid(1) + QStringList{probePath()} + arguments);
        }
        // Does not wait for the probe to get going; the tests poll for its output or its end.
        process.start();
    }
    ~Probe()
    {
        // A test that fails half-way leaves its probes running. They are ended here so that no
        // master stays behind, and waited for because a QProcess must not be destroyed while its
        // program runs.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Patience);
        }
    }

    // Adds what has arrived to the kept output and splits all of it again, so a caller sees the
    // full history each time. From "master x\nmess" it returns one line, and "mess" is completed
    // by a later call. Without any output the split gives one empty piece, whose removal leaves an
    // empty list.
    QList<QByteArray> lines()
    {
        output += process.readAllStandardOutput();
        QList<QByteArray> all = output.split('\n');
        all.removeLast(); // the unfinished rest
        return all;
    }
    QList<QByteArray> linesStartingWith(const QByteArray& prefix)
    {
        QList<QByteArray> matching;
        for (const QByteArray& line : lines())
            if (line.startsWith(prefix))
                matching << line;
        return matching;
    }
    // The argument lists the master received, in order.
    QList<QStringList> messages()
    {
        QList<QStringList> result;
        // The prefix is 8 characters long and the rest is a JSON array, which keeps an argument
        // with line breaks on a single output line.
        for (const QByteArray& line : linesStartingWith("message ")) {
            QStringList list;
            for (const QJsonValue& value : QJsonDocument::fromJson(line.mid(8)).array())
                list << value.toString();
            result << list;
        }
        return result;
    }
    // Looks for a line in the kept output, so it stays true after that process has ended.
    bool isMaster() { return !linesStartingWith("master ").isEmpty(); }
    // The state changes while events are processed, so this has to be polled with the QTRY macros
    // and not in a bare loop.
    bool finished() const { return process.state() == QProcess::NotRunning; }
    // Means something only after a normal exit; for a process that crashed or still runs the
    // number is not valid.
    int exitCode() const { return process.exitCode(); }
    QByteArray errors()
    {
        errorOutput += process.readAllStandardError();
        return errorOutput;
    }

    // Public, as tests also kill the process or ask for its exit status and start error.
    QProcess process;

private:
    QByteArray output;
    QByteArray errorOutput;
};

// Exit status of a process whose main() returned `code`.
int exitStatus(int code)
{
    // The system passes only the low 8 bits on to the parent: -1 arrives as 255, while 5 stays 5.
    return code & 0xff;
}

// The command that runs a program as the user "nobody", without groups.
QStringList asNobody()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // Callers must check for the empty list and skip: Probe takes an empty `runAs` as "run as the
    // current user", which would make the test pointless.
    if (setpriv.isEmpty())
        return {};
    return {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
}

// A folder like /tmp, in which every user may create files; removed with
// everything in it when the object goes.
class SharedFolder
{
public:
    // The process id keeps test programs that run side by side apart, and the number keeps the
    // folders of one run apart.
    explicit SharedFolder(int number)
        : path(QStringLiteral("/tmp/quorin-shared-%1-%2").arg(QCoreApplication::applicationPid()).arg(number))
    {
        // mkpath() is subject to the umask, so the rights for group and others are set in a second
        // step.
        valid = QDir().mkpath(path)
                && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                   | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                   | QFileDevice::ExeOther);
    }
    // Declare the folder before the probes that use it: they are then destroyed first, and nothing
    // runs in it any more when it is removed.
    ~SharedFolder() { QDir(path).removeRecursively(); }

    const QString path;
    // A constructor cannot fail a test by itself, so the result is kept for the caller's QVERIFY.
    bool valid = false;
};

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void instanceId_data();
    void instanceId();
    void programId();
    void globalId();
    void properties();
    void metaObjectNames();
    void refusedWhileRunning();
    void startFunctionFailure_data();
    void startFunctionFailure();
    void peerCredentials();

    void handOver();
    void masterKilled();
    void clientFailures_data();
    void clientFailures();
    void autoRecovery();
    void masterOfAnotherUser();
    void connectionFromAnotherUser();
    void longArgumentList_data();
    void longArgumentList();
    void masterEndsWhileWaiting();
    void manyAtOnce();
    void firstStartsAtOnce();
    void rawExchange_data();
    void rawExchange();
    void badInput_data();
    void badInput();

private:
    QString uniqueAppName();
    // Goes up for names and shared folders alike and is not reset between tests or data rows, so a
    // master or lock file left by a failed row does not meet the next one.
    int counter = 0;
};

// The first call gives "p0001 probe", whose readable part in the id is "p0001pro".
QString tst_SingleInstance::uniqueAppName()
{
    // The counter lies in the first eight characters, so that the ids differ
    // in their readable part too.
    return QStringLiteral("p%1 probe").arg(++counter, 4, 10, QLatin1Char('0'));
}

void tst_SingleInstance::initTestCase()
{
    // Checked once up front, since without the probe the later tests would only run into their
    // time-outs.
    QVERIFY2(QFile::exists(probePath()), qPrintable(probePath()));
    // In force for guards that are built without idFor(), which puts these names back after use.
    QCoreApplication::setOrganizationName(QStringLiteral("Morthune"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_singleinstance"));
}

void tst_SingleInstance::instanceId_data()
{
    QTest::addColumn<QString>("organisationA");
    QTest::addColumn<QString>("applicationA");
    QTest::addColumn<QString>("organisationB");
    QTest::addColumn<QString>("applicationB");
    // The readable part expected in both ids, even where the ids as a whole differ.
    QTest::addColumn<QString>("namePart");
    QTest::addColumn<bool>("sameId");

    // Lowering the case makes the readable parts equal, but the checksum is taken over the names
    // as given and tells them apart.
    QTest::newRow("letter case") << "Morthune" << "Quorin Tesvial" << "Morthune" << "QUORIN tesvial"
                                 << "quorinte" << false;
    QTest::newRow("blanks and punctuation") << "Morthune" << "Quorin Tesvial" << "Morthune" << "Quorin-Tes.vial!"
                                            << "quorinte" << false;
    // Both names shorten to the same eight characters; the difference behind them shows in the
    // checksum alone.
    QTest::newRow("after the eighth kept character") << "Morthune" << "Quorin Tesvial" << "Morthune" << "QuorinTeXYZ"
                                                     << "quorinte" << false;
    QTest::newRow("organisation differs") << "Morthune" << "Quorin Tesvial" << "Other" << "Quorin Tesvial"
                                          << "quorinte" << false;
    QTest::newRow("same names") << "Morthune" << "Quorin Tesvial" << "Morthune" << "Quorin Tesvial"
                                << "quorinte" << true;
    // "Ä", "ü" and the blank go, while the underscore and the digits stay, so both names read
    // "pfel_12".
    QTest::newRow("non-ASCII letters dropped") << "Morthune" << "Äpfel_ü 12" << "Morthune" << "pfel_12"
                                               << "pfel_12" << false;
    // An empty readable part is allowed; the id then has two hyphens in a row.
    QTest::newRow("nothing kept") << "Morthune" << "«»" << "Morthune" << "!!" << "" << false;
}

void tst_SingleInstance::instanceId()
{
    QFETCH(QString, organisationA);
    QFETCH(QString, applicationA);
    QFETCH(QString, organisationB);
    QFETCH(QString, applicationB);
    QFETCH(QString, namePart);
    QFETCH(bool, sameId);

    // The checksum is written without leading zeros, so it may have fewer than four digits: 0x0a1b
    // appears as "a1b".
    const QRegularExpression shape(QStringLiteral("^qsingleinstance-([a-z0-9_]{0,8})-([0-9a-f]{1,4})-([0-9a-f]+)$"));
    const QString idA = idFor(organisationA, applicationA);
    const QString idB = idFor(organisationB, applicationB);
    const QRegularExpressionMatch a = shape.match(idA);
    const QRegularExpressionMatch b = shape.match(idB);
    QVERIFY2(a.hasMatch(), qPrintable(idA));
    QVERIFY2(b.hasMatch(), qPrintable(idB));
    QCOMPARE(a.captured(1), namePart);
    QCOMPARE(b.captured(1), namePart);
    QCOMPARE(a.captured(3), sessionPart());
    // The input is organisation, underscore and application in UTF-8, neither lowered nor
    // shortened.
    QCOMPARE(a.captured(2), QString::number(crc16Iso3309((organisationA + "_" + applicationA).toUtf8()), 16));
    QCOMPARE(b.captured(2), QString::number(crc16Iso3309((organisationB + "_" + applicationB).toUtf8()), 16));
    QCOMPARE(idA == idB, sameId);
}

void tst_SingleInstance::programId()
{
    // The id of the program itself; other builds of the program must meet
    // under the same name.
    const quint16 checksum = crc16Iso3309("Morthune_Quorin Tesvial");
    // The expected id is spelled out in full, so a change to the prefix or to the order of the
    // parts shows here.
    QCOMPARE(idFor(QStringLiteral("Morthune"), QStringLiteral("Quorin Tesvial")),
             QStringLiteral("qsingleinstance-quorinte-%1-%2").arg(QString::number(checksum, 16), sessionPart()));
}

void tst_SingleInstance::globalId()
{
    const QString local = idFor(QStringLiteral("Morthune"), QStringLiteral("Quorin Tesvial"));
    const QString global = idFor(QStringLiteral("Morthune"), QStringLiteral("Quorin Tesvial"), true);
    // A global id is the local one without its last part, so users share it. For user 1000 the
    // local id adds "-3e8".
    QCOMPARE(global + QLatin1Char('-') + sessionPart(), local);

    QSingleInstance guard;
    const QString before = guard.instanceID();
    // With false as second argument the flag changes but the id is left alone.
    QVERIFY(guard.setGlobal(true, false));
    QVERIFY(guard.global());
    QCOMPARE(guard.instanceID(), before);
    // The flag is already set, yet the call must still derive the id anew, this time without the
    // user's part.
    QVERIFY(guard.setGlobal(true));
    QCOMPARE(guard.instanceID() + QLatin1Char('-') + sessionPart(), before);
    QVERIFY(guard.setGlobal(false));
    QCOMPARE(guard.instanceID(), before);
}

void tst_SingleInstance::properties()
{
    QSingleInstance guard;
    const QString derived = guard.instanceID();
    QSignalSpy idSpy(&guard, &QSingleInstance::instanceIDChanged);
    QSignalSpy recoverySpy(&guard, &QSingleInstance::autoRecoveryChanged);

    // Setting the id that is already in force succeeds and sends no signal.
    QVERIFY(guard.setInstanceID(derived));
    QCOMPARE(idSpy.count(), 0);

    QVERIFY(guard.setInstanceID(QStringLiteral("own-id")));
    QCOMPARE(guard.instanceID(), QStringLiteral("own-id"));
    QCOMPARE(idSpy.count(), 1);
    QCOMPARE(idSpy.at(0).at(0).toString(), QStringLiteral("own-id"));

    QVERIFY(guard.resetInstanceID());
    QCOMPARE(guard.instanceID(), derived);
    // The reset changed the id, but the count stays at 1: this way back to the derived id is not
    // announced.
    QCOMPARE(idSpy.count(), 1);

    QVERIFY(guard.setProperty("instanceID", QStringLiteral("through-property")));
    QCOMPARE(guard.instanceID(), QStringLiteral("through-property"));
    // QMetaProperty::reset() returns false for a property without a reset function, so this also
    // pins that one is declared.
    QVERIFY(guard.metaObject()->property(guard.metaObject()->indexOfProperty("instanceID")).reset(&guard));
    QCOMPARE(guard.instanceID(), derived);

    QVERIFY(!guard.autoRecovery());
    guard.setAutoRecovery(true);
    guard.setAutoRecovery(true);
    QVERIFY(guard.autoRecovery());
    // Two calls with the same value give one signal.
    QCOMPARE(recoverySpy.count(), 1);
    QVERIFY(!guard.isMaster());
}

// Names used through the meta-object are looked up as text at run time, so a renamed member would
// still compile and fail only there. Methods with a default argument are listed twice, because the
// meta-object holds the short form as a method of its own.
void tst_SingleInstance::metaObjectNames()
{
    const QMetaObject& meta = QSingleInstance::staticMetaObject;
    QCOMPARE(meta.className(), "QSingleInstance");
    const QList<QByteArray> signatures = {"instanceMessage(QStringList)", "instanceIDChanged(QString)",
                                          "autoRecoveryChanged(bool)", "singleExec(bool)", "singleExec()",
                                          "closeInstance()", "setInstanceID(QString)", "resetInstanceID()",
                                          "setAutoRecovery(bool)", "setGlobal(bool,bool)", "setGlobal(bool)",
                                          "isMaster()"};
    for (const QByteArray& signature : signatures)
        QVERIFY2(meta.indexOfMethod(signature) >= 0, signature.constData());
    QCOMPARE(meta.method(meta.indexOfMethod("instanceMessage(QStringList)")).methodType(), QMetaMethod::Signal);
    for (const char* name : {"instanceID", "autoRecovery", "global"})
        QVERIFY2(meta.indexOfProperty(name) >= 0, name);
}

void tst_SingleInstance::refusedWhileRunning()
{
    QSingleInstance guard;
    QVERIFY(guard.setInstanceID(idFor(QStringLiteral("Morthune"), uniqueAppName())));
    const QString id = guard.instanceID();

    // Set at the very end of the inner lambda, so a check that fails inside it also makes the
    // later QVERIFY(checked) fail.
    bool checked = false;
    QVERIFY(guard.setStartupFunction([&] {
        // On failure QVERIFY and QCOMPARE execute a plain return, which does not compile in a
        // function that returns int. The checks therefore sit in an inner lambda without a result.
        [&] {
            QVERIFY(guard.isMaster());
            QVERIFY(!guard.setInstanceID(QStringLiteral("other")));
            QVERIFY(!guard.resetInstanceID());
            QVERIFY(!guard.setGlobal(true));
            QVERIFY(!guard.setGlobal(true, false));
            QVERIFY(!guard.global());
            QVERIFY(!guard.setStartupFunction([] { return 1; }));
            QCOMPARE(guard.instanceID(), id);

            // The lock file is held and the socket is for this user only.
            QVERIFY(QFile::exists(lockPathOf(id)));
            QLockFile other(lockPathOf(id));
            // Fails although it is the same process, since another lock object holds the file; 0
            // means not to wait for it.
            QVERIFY(!other.tryLock(0));
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(socketPathOf(id)).constData(), &info), 0);
            QVERIFY(S_ISSOCK(info.st_mode));
            QCOMPARE(info.st_uid, ::getuid());
            // None of the permission bits for group and others may be set.
            QCOMPARE(static_cast<int>(info.st_mode & 0077), 0);
            checked = true;
        }();
        // The event loop is not running yet, and a quit() called directly would have no effect.
        // The timer delays it until the loop has started.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        // Zero lets singleExec() go on into the event loop; startFunctionFailure() covers the
        // other case.
        return 0;
    }));

    QCOMPARE(guard.singleExec(), 0);
    QVERIFY(checked);
    QVERIFY(!guard.isMaster());
    // Closing must remove both files, so that the next start finds neither a lock nor a socket.
    QVERIFY(!QFile::exists(lockPathOf(id)));
    QVERIFY(!QFile::exists(socketPathOf(id)));
    // Stopped again: the id can change.
    QVERIFY(guard.setInstanceID(QStringLiteral("changed-after-run")));
}

void tst_SingleInstance::startFunctionFailure_data()
{
    QTest::addColumn<bool>("autoClose");
    QTest::newRow("auto close") << true;
    QTest::newRow("stays master") << false;
}

void tst_SingleInstance::startFunctionFailure()
{
    QFETCH(bool, autoClose);
    QSingleInstance guard;
    QVERIFY(guard.setInstanceID(idFor(QStringLiteral("Morthune"), uniqueAppName())));
    bool loopRan = false;
    // Due at once but fired only by a running event loop. Had singleExec() entered the loop,
    // loopRan would be set and 99 returned in place of 3.
    QTimer::singleShot(0, this, [&] {
        loopRan = true;
        QCoreApplication::exit(99);
    });
    guard.setStartupFunction([] { return 3; });

    QCOMPARE(guard.singleExec(autoClose), 3);
    QCOMPARE(guard.isMaster(), !autoClose);
    QLockFile other(lockPathOf(guard.instanceID()));
    // The lock can be taken exactly when the guard has given it up, so the result must equal
    // autoClose.
    QCOMPARE(other.tryLock(0), autoClose);
    QVERIFY(!loopRan);
    // Its lambda refers to a local variable, while its context object outlives this function, so
    // it must have fired before the function returns.
    QCoreApplication::processEvents(); // let the pending timer go
    // In the auto close row the guard has closed already, so this also covers a second close.
    guard.closeInstance();
    QVERIFY(!guard.isMaster());
}

void tst_SingleInstance::peerCredentials()
{
    int fds[2];
    // Both ends belong to this process, which makes the peer's user the same by construction.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    QVERIFY(Platform::isLocalPeerOfSameUser(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
    // A descriptor that cannot be queried must count as another user, so that a failed query leads
    // to a refusal.
    QVERIFY(!Platform::isLocalPeerOfSameUser(-1));
    // Nothing has been opened since the close, so the number still refers to no descriptor.
    QVERIFY(!Platform::isLocalPeerOfSameUser(fds[0])); // closed
}

void tst_SingleInstance::handOver()
{
    const QString app = uniqueAppName();
    Probe master(app, {QStringLiteral("first")});
    // Only when the first probe has reported itself as master are the roles settled for the starts
    // that follow.
    QTRY_VERIFY_WITH_TIMEOUT(master.isMaster(), Patience);
    QCOMPARE(master.linesStartingWith("master ").first(),
             "master " + idFor(QStringLiteral("Morthune"), app).toUtf8());

    // Covers text outside ASCII, an empty argument in the middle, an argument with a line feed and
    // a start without arguments.
    const QList<QStringList> starts = {
        {QStringLiteral("Grüße, 東京 🙂"), QStringLiteral("--open-uri=quorin://x/y?a=1&b=ü")},
        {QStringLiteral("before"), QString(), QStringLiteral("after")},
        {QStringLiteral("line one\nline two"), QStringLiteral("last")},
        {},
    };
    for (const QStringList& arguments : starts) {
        Probe later(app, arguments);
        // One start ends before the next begins, which makes the order of the messages
        // predictable.
        QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
        QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
        QVERIFY(!later.isMaster());
    }

    // The text joins the arguments with line feeds, so an argument that holds
    // one arrives as two; nothing is lost and the order holds.
    const QList<QStringList> expected = {
        {probePath(), QStringLiteral("Grüße, 東京 🙂"), QStringLiteral("--open-uri=quorin://x/y?a=1&b=ü")},
        {probePath(), QStringLiteral("before"), QString(), QStringLiteral("after")},
        {probePath(), QStringLiteral("line one"), QStringLiteral("line two"), QStringLiteral("last")},
        {probePath()},
    };
    // The master's output may reach this process after the later start has ended, so the number is
    // awaited before the contents are compared. The master's own argument "first" is not among
    // them.
    QTRY_COMPARE_WITH_TIMEOUT(master.messages().size(), expected.size(), Patience);
    QCOMPARE(master.messages(), expected);

    // The notify function runs before each message is delivered.
    QList<QByteArray> events;
    for (const QByteArray& line : master.lines())
        events << line.split(' ').first();
    QCOMPARE(events, (QList<QByteArray>{"master", "notify", "message", "notify", "message", "notify", "message",
                                        "notify", "message"}));

    // The probe takes this argument as a request to quit. It travels the normal way, so the master
    // receives it, ends with 0 and cleans up.
    Probe quit(app, {QStringLiteral("--probe-quit")});
    QTRY_VERIFY_WITH_TIMEOUT(quit.finished() && master.finished(), Patience);
    QCOMPARE(quit.exitCode(), 0);
    QCOMPARE(master.exitCode(), 0);
    const QString id = idFor(QStringLiteral("Morthune"), app);
    QVERIFY(!QFile::exists(lockPathOf(id)));
    QVERIFY(!QFile::exists(socketPathOf(id)));
}

void tst_SingleInstance::masterKilled()
{
    const QString app = uniqueAppName();
    const QString id = idFor(QStringLiteral("Morthune"), app);
    {
        // Lives in a block of its own, so the killed probe is gone before the next one starts.
        Probe master(app, {});
        QTRY_VERIFY_WITH_TIMEOUT(master.isMaster(), Patience);
        // On Unix this is SIGKILL: the process gets no chance to clean up, and the lock file and
        // the socket stay behind.
        master.process.kill();
        QVERIFY(master.process.waitForFinished(Patience));
    }
    QVERIFY(QFile::exists(lockPathOf(id)));
    QVERIFY(QFile::exists(socketPathOf(id)));

    // Must recognise that the process named in the lock file is dead, and must get past the old
    // socket file in order to listen.
    Probe next(app, {});
    QTRY_VERIFY_WITH_TIMEOUT(next.isMaster(), Patience);
    Probe later(app, {QStringLiteral("after the crash")});
    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(next.messages().size(), 1, Patience);
    QCOMPARE(next.messages().first(), (QStringList{probePath(), QStringLiteral("after the crash")}));
    QVERIFY(!next.errors().contains("Failed to listen"));
}

void tst_SingleInstance::clientFailures_data()
{
    // Chooses what the other side does; clientFailures() compares these words to pick its
    // behaviour.
    QTest::addColumn<QString>("master");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("warning");

    // 5 stands for a master that stays silent, -1 for a wrong answer, and the rows further down
    // expect the number of the QLocalSocket error.
    QTest::newRow("master never answers") << "silent" << 5 << QByteArray("Master did not respond in time");
    QTest::newRow("partial answer, then silence") << "partial" << 5 << QByteArray("Master did not respond in time");
    QTest::newRow("wrong answer") << "wrong" << -1 << QByteArray("Master didn't ackknowledge the sent arguments");
    QTest::newRow("wrong answer, then closed") << "wrong-close" << -1
                                               << QByteArray("Master didn't ackknowledge the sent arguments");
    QTest::newRow("closed without answer") << "close" << int(QLocalSocket::PeerClosedError)
                                           << QByteArray("Failed to transfer arguments to master with error:");
    // No socket file exists here, whereas in the next row the file is there but nobody listens on
    // it, and the two give different errors.
    QTest::newRow("no master listening") << "none" << int(QLocalSocket::ServerNotFoundError)
                                         << QByteArray("Failed to transfer arguments to master with error:");
    QTest::newRow("socket left behind") << "stale-socket" << int(QLocalSocket::ConnectionRefusedError)
                                        << QByteArray("Failed to transfer arguments to master with error:");
}

void tst_SingleInstance::clientFailures()
{
    QFETCH(QString, master);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, warning);

    const QString app = uniqueAppName();
    const QString id = idFor(QStringLiteral("Morthune"), app);
    // A live process (this one) holds the lock, so the probe is not master.
    QLockFile lock(lockPathOf(id));
    QVERIFY(lock.tryLock(0));

    QLocalServer server;
    // The fake master keeps its connections here so that the end of the test can tell whether the
    // probe ever reached it.
    std::vector<QPointer<QLocalSocket>> accepted;
    if (master == QLatin1String("stale-socket")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPathOf(id));
        // A socket path has room for roughly a hundred bytes only. Being strictly shorter leaves
        // space for the closing zero, which the zeroed struct supplies.
        QVERIFY(path.size() < int(sizeof(address.sun_path)));
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        // bind() creates the file; as listen() is never called, a later connection is refused.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd); // the file stays, nobody listens
        QVERIFY(QFile::exists(socketPathOf(id)));
    } else if (master != QLatin1String("none")) {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        // Listens under the plain id, which Qt turns into the very path that the probe connects
        // to.
        QVERIFY(server.listen(id));
        connect(&server, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                accepted.emplace_back(socket);
                connect(socket, &QLocalSocket::readyRead, socket, [socket, master] {
                    socket->readAll();
                    // "AC" is the start of the proper answer "ACK", so the probe must go on
                    // waiting. "NAK" has the full length but the wrong text and can be judged at
                    // once. In the silent case the bytes are read and nothing is sent back.
                    if (master == QLatin1String("partial"))
                        socket->write("AC");
                    else if (master.startsWith(QLatin1String("wrong")))
                        socket->write("NAK");
                    else if (master == QLatin1String("close"))
                        socket->disconnectFromServer();
                    // Pushes the answer out before a disconnect may follow.
                    socket->flush();
                    if (master == QLatin1String("wrong-close"))
                        socket->disconnectFromServer();
                });
            }
        });
    }

    QElapsedTimer clock;
    // Started before the probe, so the measured time includes its whole waiting period.
    clock.start();
    Probe later(app, {QStringLiteral("lost")});
    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
    // The table holds the code as main() returns it, for instance -1, while the parent sees 255.
    QCOMPARE(later.exitCode(), exitStatus(exitCode));
    QVERIFY2(later.errors().contains(warning), later.errors().constData());
    QVERIFY(!later.isMaster());
    // Every failure but a plain wrong or missing answer waits out the time-out:
    // a master may have taken the lock and not be listening yet.
    if (master == QLatin1String("silent") || master == QLatin1String("partial") || master == QLatin1String("none")
        || master == QLatin1String("stale-socket"))
        QVERIFY2(clock.elapsed() >= 4900, QByteArray::number(clock.elapsed()).constData());
    if (master != QLatin1String("none") && master != QLatin1String("stale-socket"))
        QVERIFY(!accepted.empty());
}

void tst_SingleInstance::autoRecovery()
{
    const QString app = uniqueAppName();
    const QString id = idFor(QStringLiteral("Morthune"), app);
    QLockFile lock(lockPathOf(id));
    // The holder is alive, so the lock does not count as stale and the probe cannot simply take
    // it.
    QVERIFY(lock.tryLock(0)); // held, but nobody listens

    // With recovery switched on, a start that cannot reach the master takes its place instead of
    // ending with an error.
    Probe recovering(app, {}, {{QStringLiteral("PROBE_AUTO_RECOVERY"), QStringLiteral("1")}});
    QTRY_VERIFY_WITH_TIMEOUT(recovering.isMaster(), Patience);
    QVERIFY(recovering.errors().contains("Recovery Successful - This instance is now the master."));
    QVERIFY(!recovering.finished());

    // Shows that the recovered instance really listens and does not merely call itself master.
    Probe later(app, {QStringLiteral("to the new master")});
    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(recovering.messages().size(), 1, Patience);

    Probe quit(app, {QStringLiteral("--probe-quit")});
    QTRY_VERIFY_WITH_TIMEOUT(recovering.finished(), Patience);
    QCOMPARE(recovering.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(quit.finished(), Patience);
    QCOMPARE(quit.exitCode(), 0);

    // The probe took the lock file over from under our lock object.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not remove our own lock file")));
}

void tst_SingleInstance::masterEndsWhileWaiting()
{
    const QString app = uniqueAppName();
    const QString id = idFor(QStringLiteral("Morthune"), app);
    QLockFile lock(lockPathOf(id));
    QVERIFY(lock.tryLock(0)); // a master that is not listening (any more)

    Probe waiting(app, {QStringLiteral("opened while the master quits")});
    // Wait for this line before unlocking: if the lock went earlier, the probe could become master
    // straight away and its waiting would not be tested.
    QTRY_VERIFY_WITH_TIMEOUT(waiting.errors().contains("No master listening yet"), Patience);
    QVERIFY(!waiting.isMaster());
    // Also removes the lock file, which leaves the name free for the waiting probe.
    lock.unlock(); // that master ends

    // The start is not lost: the waiting process runs as the new master.
    QTRY_VERIFY_WITH_TIMEOUT(waiting.isMaster(), Patience);
    QVERIFY(!waiting.finished());
    Probe later(app, {QStringLiteral("to the new master")});
    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.messages().size(), 1, Patience);

    Probe quit(app, {QStringLiteral("--probe-quit")});
    QTRY_VERIFY_WITH_TIMEOUT(waiting.finished() && quit.finished(), Patience);
    QCOMPARE(waiting.exitCode(), 0);
    QVERIFY(!QFile::exists(lockPathOf(id)));
}

void tst_SingleInstance::masterOfAnotherUser()
{
    // Anyone can create a socket in a shared temporary folder. A socket of
    // another user under our instance id must not receive our arguments.
    if (::getuid() != 0)
        QSKIP("needs root to run a server as another user");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // The system's own, which every user can run.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (setpriv.isEmpty() || python.isEmpty())
        QSKIP("needs setpriv and python3");

    const SharedFolder folder(++counter);
    QVERIFY(folder.valid);
    const QString shared = folder.path;

    const QString app = uniqueAppName();
    const QString id = idFor(QStringLiteral("Morthune"), app);
    // Held by this live process inside the shared folder, so the probe there finds a master and
    // acts as a client.
    QLockFile lock(shared + QLatin1Char('/') + id + QStringLiteral(".lock"));
    QVERIFY(lock.tryLock(0));

    // Listens on the path given as argument, accepts one connection and counts its bytes until the
    // other side closes. "ready" is printed after listen(), so a client started upon it finds the
    // socket open.
    const QString script = QStringLiteral(
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
        "s.bind(sys.argv[1])\n"
        "s.listen(5)\n"
        "print('ready', flush=True)\n"
        "s.settimeout(60)\n"
        "c, _ = s.accept()\n"
        "c.settimeout(60)\n"
        "total = 0\n"
        "while True:\n"
        "    data = c.recv(65536)\n"
        "    if not data:\n"
        "        break\n"
        "    total += len(data)\n"
        "print('received', total, flush=True)\n");
    QProcess stranger;
    stranger.setWorkingDirectory(shared);
    // Lets the script's error messages appear in the output of the test run.
    stranger.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    stranger.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), python, QStringLiteral("-c"), script,
                             shared + QLatin1Char('/') + id});
    QByteArray strangerOutput;
    // The output is collected inside the condition, which is evaluated again and again, so "ready"
    // may arrive in pieces.
    QTRY_VERIFY_WITH_TIMEOUT((strangerOutput += stranger.readAllStandardOutput()).contains("ready"), Patience);

    // TMPDIR leads the probe to the folder with the prepared lock and the other user's socket.
    Probe later(app, {QStringLiteral("secret argument")}, {{QStringLiteral("TMPDIR"), shared}});
    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.exitCode(), int(QLocalSocket::SocketAccessError));
    QVERIFY2(later.errors().contains("The master instance belongs to another user"), later.errors().constData());

    // The script ends by itself once the probe has closed the connection.
    QTRY_VERIFY_WITH_TIMEOUT(stranger.state() == QProcess::NotRunning, Patience);
    strangerOutput += stranger.readAllStandardOutput();
    // The connection was accepted, so the probe must have looked at the peer's user after
    // connecting and before sending a single byte.
    QVERIFY2(strangerOutput.contains("received 0"), strangerOutput.constData());
}

void tst_SingleInstance::connectionFromAnotherUser()
{
    // A master of the user "nobody"; this process, root, connects to it as
    // another user would (root may open a socket that only its owner may).
    if (::getuid() != 0)
        QSKIP("needs root to run the master as another user");
    const QStringList nobody = asNobody();
    if (nobody.isEmpty())
        QSKIP("needs setpriv");
    const SharedFolder folder(++counter);
    QVERIFY(folder.valid);
    // Both variables point to the shared folder, where the user "nobody" may write.
    const QMap<QString, QString> env{{QStringLiteral("TMPDIR"), folder.path}, {QStringLiteral("HOME"), folder.path}};

    const QString app = uniqueAppName();
    Probe master(app, {}, env, nobody);
    // Also stops waiting when the probe has ended, so a probe that cannot run as that user is
    // reported at once together with its error output.
    QTRY_VERIFY_WITH_TIMEOUT(master.isMaster() || master.finished(), Patience);
    QVERIFY2(master.isMaster(), master.errors().constData());
    // The id carries the master's user: taken from what the master says.
    const QString id = QString::fromUtf8(master.linesStartingWith("master ").first().mid(7));
    // 65534 is fffe in hexadecimal.
    QVERIFY2(id.endsWith(QStringLiteral("-fffe")), qPrintable(id));
    // This process has another temporary folder, so the full path is needed; Qt uses an absolute
    // name as it stands.
    const QString socketPath = folder.path + QLatin1Char('/') + id;
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(socketPath).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(65534));

    QLocalSocket stranger;
    stranger.connectToServer(socketPath);
    QVERIFY(stranger.waitForConnected(Patience));
    // The master may close the connection before or after these bytes arrive.
    stranger.write(messageOf("prog\nfrom another user"));
    stranger.waitForBytesWritten(Patience);
    QTRY_VERIFY_WITH_TIMEOUT(master.errors().contains("Refused a connection from another user"), Patience);
    QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, Patience);
    QCOMPARE(stranger.readAll(), QByteArray()); // no "ACK"

    // The master's own user is still served, and only its message arrives.
    Probe later(app, {QStringLiteral("own user")}, env, nobody);
    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.exitCode(), 0);
    // A count of one proves that the stranger's text was not delivered.
    QTRY_COMPARE_WITH_TIMEOUT(master.messages().size(), 1, Patience);
    QCOMPARE(master.messages().first(), (QStringList{probePath(), QStringLiteral("own user")}));

    Probe quit(app, {QStringLiteral("--probe-quit")}, env, nobody);
    QTRY_VERIFY_WITH_TIMEOUT(quit.finished() && master.finished(), Patience);
    QCOMPARE(master.exitCode(), 0);
    // The second message is the request to quit, which is delivered like any other.
    QCOMPARE(master.messages().size(), 2);
}

void tst_SingleInstance::longArgumentList_data()
{
    QTest::addColumn<int>("extra");     // bytes of text beyond the longest message
    QTest::addColumn<int>("exitCode");  // of the later start

    QTest::newRow("exactly the longest message") << 0 << 0;
    QTest::newRow("one byte over") << 1 << exitStatus(-1);
    QTest::newRow("a megabyte over") << 1024 * 1024 << exitStatus(-1);
}

void tst_SingleInstance::longArgumentList()
{
    QFETCH(int, extra);
    QFETCH(int, exitCode);

    const QString app = uniqueAppName();
    Probe master(app, {});
    QTRY_VERIFY_WITH_TIMEOUT(master.isMaster(), Patience);

    // The system takes no single argument above 128 KiB, so the list is made
    // of many, and the stack limit is raised so that a start may carry them.
    constexpr int Piece = 100 * 1024;
    // The bound applies to the text alone; the length field comes on top of it.
    const int textSize = ClientInstance::MaxMessageSize + extra;
    // The program's own path is the first entry of the list and uses up part of the text.
    int left = textSize - QFile::encodeName(probePath()).size();
    QStringList arguments;
    while (left > 0) {
        // With 102402 bytes left, the first argument takes 102400 plus its line feed and leaves 1;
        // the next is empty and uses just the line feed. The sum therefore comes out exactly,
        // whatever the length of the path.
        const int size = qMin(Piece, left - 1); // a line feed comes before each argument
        // The letter changes from piece to piece, so pieces that were swapped or lost would show
        // in the comparison.
        arguments << QString(size, QLatin1Char('a' + arguments.size() % 26));
        left -= size + 1;
    }
    QCOMPARE(left, 0);
    // Confirms the arithmetic with the joined text itself, as one byte decides between the first
    // two rows.
    QCOMPARE((QStringList{probePath()} + arguments).join(QLatin1Char('\n')).toUtf8().size(), textSize);

    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_STACK, &saved), 0);
    rlimit raised = saved;
    // An unlimited stack stays as it is. Otherwise the soft limit goes up to 256 MiB, but not
    // above the hard limit, which an ordinary user may not exceed.
    if (raised.rlim_cur != RLIM_INFINITY)
        raised.rlim_cur = qMin<rlim_t>(rlim_t(256) * 1024 * 1024, raised.rlim_max);
    QCOMPARE(setrlimit(RLIMIT_STACK, &raised), 0);
    // The constructor starts the process, which inherits the raised limit; right afterwards this
    // process returns to its old one.
    Probe later(app, arguments);
    QCOMPARE(setrlimit(RLIMIT_STACK, &saved), 0);

    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
    // Tells a list that the system itself turned down from one that the probe refused.
    QVERIFY2(later.process.error() != QProcess::FailedToStart, qPrintable(later.process.errorString()));
    QCOMPARE(later.exitCode(), exitCode);
    QVERIFY(!later.isMaster());
    if (exitCode == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(master.messages().size(), 1, Patience);
        QCOMPARE(master.messages().first(), QStringList{probePath()} + arguments);
        QVERIFY(!later.errors().contains("too long"));
    } else {
        QVERIFY2(later.errors().contains("The arguments are too long to hand over to the master"),
                 later.errors().left(2000).constData());
        // Nothing reached the master, which goes on serving.
        Probe next(app, {QStringLiteral("next")});
        QTRY_VERIFY_WITH_TIMEOUT(next.finished(), Patience);
        QCOMPARE(next.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(master.messages().size(), 1, Patience);
        QCOMPARE(master.messages().first(), (QStringList{probePath(), QStringLiteral("next")}));
    }
}

void tst_SingleInstance::manyAtOnce()
{
    const QString app = uniqueAppName();
    Probe master(app, {});
    QTRY_VERIFY_WITH_TIMEOUT(master.isMaster(), Patience);

    constexpr int Count = 50;
    // Held by pointer, since a Probe contains a QProcess and can be neither copied nor moved.
    std::vector<std::unique_ptr<Probe>> later;
    for (int i = 0; i < Count; ++i)
        later.push_back(std::make_unique<Probe>(app, QStringList{QStringLiteral("start-%1").arg(i)}));
    for (const auto& probe : later) {
        QTRY_VERIFY_WITH_TIMEOUT(probe->finished(), Patience);
        QCOMPARE(probe->exitCode(), 0);
        QVERIFY(!probe->isMaster());
    }

    QTRY_COMPARE_WITH_TIMEOUT(master.messages().size(), Count, Patience);
    QSet<QString> received;
    for (const QStringList& message : master.messages()) {
        // The program's path and the one argument, with nothing of a neighbouring message mixed
        // in.
        QCOMPARE(message.size(), 2);
        received.insert(message.at(1));
    }
    // Together with the message count this rules out duplicates: 50 messages with 50 different
    // texts.
    QCOMPARE(received.size(), Count);
    for (int i = 0; i < Count; ++i)
        QVERIFY(received.contains(QStringLiteral("start-%1").arg(i)));
    QCOMPARE(master.linesStartingWith("notify").size(), Count);
}

void tst_SingleInstance::firstStartsAtOnce()
{
    // No master yet: one of them takes the lock, the others must wait for it
    // to listen instead of giving up.
    const QString app = uniqueAppName();
    constexpr int Count = 30;
    std::vector<std::unique_ptr<Probe>> starts;
    for (int i = 0; i < Count; ++i)
        starts.push_back(std::make_unique<Probe>(app, QStringList{QStringLiteral("start-%1").arg(i)}));

    Probe* master = nullptr;
    // Exactly one process stays alive, and that is the master. Which one it will be is not known
    // beforehand.
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(starts.begin(), starts.end(),
                                           [](const auto& probe) { return probe->finished(); })
                                 == Count - 1,
                             Patience);
    for (const auto& probe : starts) {
        if (!probe->finished()) {
            QVERIFY(probe->isMaster());
            master = probe.get();
            continue;
        }
        QCOMPARE(probe->exitCode(), 0);
        QVERIFY(!probe->isMaster());
    }
    QVERIFY(master);
    // The master's own arguments are not a message to itself, so one fewer than the number of
    // starts arrives.
    QTRY_COMPARE_WITH_TIMEOUT(master->messages().size(), Count - 1, Patience);

    Probe quit(app, {QStringLiteral("--probe-quit")});
    QTRY_VERIFY_WITH_TIMEOUT(quit.finished() && master->finished(), Patience);
    QCOMPARE(master->exitCode(), 0);
}

void tst_SingleInstance::rawExchange_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // Set for one row only, where the test also waits for the master to close the connection.
    QTest::addColumn<bool>("waitForClose");

    const QByteArray text = QStringLiteral("prog\nGrüße\n\nend").toUtf8();
    QTest::newRow("whole message") << messageOf(text)
                                   << QStringList{"prog", QStringLiteral("Grüße"), "", "end"} << true;
    // The field announces the 3 bytes of "a\nb"; what follows must neither join the text nor be
    // read as a second message.
    QTest::newRow("bytes after the message are ignored") << messageOf("a\nb") + "\nextra"
                                                         << QStringList{"a", "b"} << false;
    // Splitting an empty text gives one empty string, not an empty list.
    QTest::newRow("empty text") << messageOf(QByteArray()) << QStringList{QString()} << false;
    // The two stray bytes turn into one replacement character each, and the message is still
    // accepted.
    QTest::newRow("invalid UTF-8 is replaced") << messageOf("x\xff\xfe")
                                               << QStringList{QStringLiteral("x\uFFFD\uFFFD")} << false;
    // Sits exactly on the bound; badInput() sends an announcement that is one higher.
    QTest::newRow("longest allowed text") << messageOf(QByteArray(ClientInstance::MaxMessageSize, 'a'))
                                          << QStringList{QString(ClientInstance::MaxMessageSize, QLatin1Char('a'))}
                                          << false;
}

void tst_SingleInstance::rawExchange()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QFETCH(bool, waitForClose);

    const QString app = uniqueAppName();
    Probe master(app, {});
    QTRY_VERIFY_WITH_TIMEOUT(master.isMaster(), Patience);

    QLocalSocket client;
    client.connectToServer(idFor(QStringLiteral("Morthune"), app));
    QVERIFY(client.waitForConnected(Patience));
    // Written in small pieces, so that the master reads a message that
    // arrives in parts (the length field too).
    for (int at = 0; at < bytes.size();) {
        // The first 16 bytes go one at a time, which covers the 4 of the length field and the 12
        // after them; the rest goes in blocks of 64 KiB. mid() shortens the last piece by itself.
        const int piece = at < 16 ? 1 : 65536;
        client.write(bytes.mid(at, piece));
        // Sends the piece off before the next is queued, otherwise the socket could merge them
        // into one.
        QVERIFY(client.waitForBytesWritten(Patience));
        at += piece;
    }
    // The answer is three bytes long and could arrive in parts as well.
    QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() >= 3, Patience);
    QCOMPARE(client.readAll(), QByteArray("ACK"));
    QTRY_COMPARE_WITH_TIMEOUT(master.messages().size(), 1, Patience);
    QCOMPARE(master.messages().first(), expected);
    if (waitForClose) {
        // The master closes a connection that the client keeps open, and
        // nothing else comes meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, Patience);
        QCOMPARE(client.bytesAvailable(), qint64(0));
        QCOMPARE(master.messages().size(), 1);
    }
}

void tst_SingleInstance::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<bool>("closedByMaster");
    QTest::addColumn<QByteArray>("warning");

    // The size is given because the second byte is zero and would end the literal. Only two of the
    // four bytes of the length arrive, and the master has to keep waiting for the rest.
    QTest::newRow("partial length") << QByteArray("\x05\x00", 2) << true << false << QByteArray();
    QTest::newRow("partial length, then closed") << QByteArray("\x05\x00", 2) << false << false << QByteArray();
    // 100 bytes are announced and three arrive. Such rows expect no warning, and the test leaves
    // the check out.
    QTest::newRow("partial text") << lengthField(100) + "abc" << true << false << QByteArray();
    QTest::newRow("closed early") << lengthField(100) + "abc" << false << false << QByteArray();
    QTest::newRow("negative length") << lengthField(-1) + "abc" << true << true
                                     << QByteArray("Client announced an invalid message length: -1");
    // This value has no positive counterpart in 32 bits, so a check on the absolute value would
    // not catch it.
    QTest::newRow("most negative length") << lengthField(std::numeric_limits<qint32>::min()) << true << true
                                          << QByteArray("Client announced an invalid message length: -2147483648");
    QTest::newRow("huge length") << lengthField(std::numeric_limits<qint32>::max()) << true << true
                                 << QByteArray("Client announced an invalid message length: 2147483647");
    // The number is left out of the expected text, as it depends on MaxMessageSize.
    QTest::newRow("just over the bound") << lengthField(ClientInstance::MaxMessageSize + 1) << true << true
                                         << QByteArray("Client announced an invalid message length:");
}

void tst_SingleInstance::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, keepOpen);
    QFETCH(bool, closedByMaster);
    QFETCH(QByteArray, warning);

    const QString app = uniqueAppName();
    const QString id = idFor(QStringLiteral("Morthune"), app);
    Probe master(app, {});
    QTRY_VERIFY_WITH_TIMEOUT(master.isMaster(), Patience);

    QLocalSocket bad;
    bad.connectToServer(id);
    QVERIFY(bad.waitForConnected(Patience));
    bad.write(bytes);
    QVERIFY(bad.waitForBytesWritten(Patience));
    if (!keepOpen)
        bad.disconnectFromServer();
    // The master has to close the connection itself after an impossible length, without sending an
    // answer first.
    if (closedByMaster) {
        QTRY_COMPARE_WITH_TIMEOUT(bad.state(), QLocalSocket::UnconnectedState, Patience);
        QCOMPARE(bad.readAll(), QByteArray());
    }
    if (!warning.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(master.errors().contains(warning), Patience);

    // The master goes on serving others, also while the bad client stays.
    Probe later(app, {QStringLiteral("still served")});
    QTRY_VERIFY_WITH_TIMEOUT(later.finished(), Patience);
    QCOMPARE(later.exitCode(), 0);
    // The only message is the one from the later start, so the broken input was not delivered in
    // any form.
    QTRY_COMPARE_WITH_TIMEOUT(master.messages().size(), 1, Patience);
    QCOMPARE(master.messages().first(), (QStringList{probePath(), QStringLiteral("still served")}));
    QVERIFY(!master.finished());
    if (keepOpen && !closedByMaster)
        QCOMPARE(bad.bytesAvailable(), qint64(0)); // never answered
}

// Creates a QCoreApplication, which is enough for processes, timers and local sockets, so the test
// needs no display.
QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
