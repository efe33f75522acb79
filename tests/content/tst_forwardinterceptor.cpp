// Folder mode's interceptor over real files: forwarding of missing files into
// the served folder and unwrapping of wrapped media files.

#include "content/ForwardRequestInterceptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Eight bytes, kept here apart from the interceptor's own value: a change to that value makes
// signatureBytes fail instead of silently changing the test files with it.
const QByteArray wrapSignature = QByteArray::fromHex("789CAB3498427A0B");

// Makes the folders above the file first and replaces old content. A short write gives false. The
// file is closed, and so flushed, on return, which lets the caller read it at once.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The marker text keeps a file that cannot be opened apart from an empty one, which is the
// expected result for media that holds only the signature.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestForwardInterceptor : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_folder;      // the served folder, <root>/Viewer
    QString m_temp;        // the temporary folder, outside the served one
    QByteArray m_song;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_folder = m_root.filePath(QStringLiteral("Viewer"));
        m_temp = m_root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_temp));
        // QDir::tempPath reads TMPDIR on Unix. The check after it fails the setup where the
        // variable has no effect, since the later counts of files in m_temp would then mean
        // nothing.
        qputenv("TMPDIR", QFile::encodeName(m_temp));
        QCOMPARE(QDir::tempPath(), m_temp);

        // The bytes run from 0 to 250 and the first one is 0, so code that took the content for
        // zero-terminated text would lose it all.
        for (int i = 0; i < 3000; ++i)
            m_song += char(i * 31 % 251);
        QVERIFY(writeFile(m_folder + "/wrapper/wrapper/index.html", "<html></html>"));
        QVERIFY(writeFile(m_folder + "/wrapper/wrapper/media/song.mp3", wrapSignature + m_song));
        QVERIFY(writeFile(m_folder + "/wrapper/wrapper/media/clip.mp4", wrapSignature + m_song));
        QVERIFY(writeFile(m_folder + "/wrapper/wrapper/media/only-signature.ogg", wrapSignature));
        QVERIFY(writeFile(m_folder + "/wrapper/wrapper/media/plain.mp3", "ID3 plain media file"));
        // Four bytes, fewer than the signature has, so the comparison has to cope with a file that
        // ends too early.
        QVERIFY(writeFile(m_folder + "/wrapper/wrapper/media/short.wav", "RIFF"));
        // Carries the signature but no media suffix: the content alone must not lead to
        // unwrapping.
        QVERIFY(writeFile(m_folder + "/wrapper/wrapper/data.json", wrapSignature + "{}"));
        // A sibling whose name begins with the folder's name.
        QVERIFY(writeFile(m_root.filePath("Viewer2/song.mp3"), wrapSignature + m_song));
    }

    // Runs after each test. removeRecursively deletes the folder itself too, so it is made again;
    // the next test then counts its temporary files from zero.
    void cleanup() { QDir(m_temp).removeRecursively(), QDir().mkpath(m_temp); }

    void routing_data()
    {
        QTest::addColumn<QString>("request");    // "%F" stands for the served folder, "%R" for the root
        QTest::addColumn<QString>("redirect");   // empty: passes untouched

        QTest::newRow("https") << "https://example.com/wrapper/wrapper/index.html" << "";
        QTest::newRow("qelzip") << "qelzip:/wrapper/wrapper/index.html" << "";
        QTest::newRow("missing start page, query kept")
            << "file:///wrapper/wrapper/index.html?backend=desktop&platform=win"
            << "file://%F/wrapper/wrapper/index.html?backend=desktop&platform=win";
        // The drive is dropped and the rest of the path is put below the served folder. The
        // escapes in the query must come through unchanged.
        QTest::newRow("missing file with a drive, query and fragment")
            << "file:///D:/data/a.js?x=1&y=%C3%A9#part" << "file://%F/data/a.js?x=1&y=%C3%A9#part";
        QTest::newRow("missing file without query") << "file:///nowhere/b.css" << "file://%F/nowhere/b.css";
        // This file is wrapped media, yet it passes: unwrapping applies only below the served
        // folder.
        QTest::newRow("existing file outside") << "file://%R/Viewer2/song.mp3" << "";
        QTest::newRow("existing folder outside") << "file://%R/tmp" << "";
        // "Viewer2" starts with "Viewer", so a bare prefix comparison would take this path as
        // lying below the folder and let it pass. It is forwarded instead, with its whole path
        // appended to the folder.
        QTest::newRow("missing file in a sibling folder")
            << "file://%R/Viewer2/missing.js" << "file://%F%R/Viewer2/missing.js";
        QTest::newRow("file below the folder") << "file://%F/wrapper/wrapper/index.html" << "";
        // Forwarding this one would put the folder's path below the folder a second time, so a
        // missing file there is left to fail as it is.
        QTest::newRow("missing non-media file below the folder") << "file://%F/wrapper/wrapper/missing.js" << "";
        QTest::newRow("wrapped file that is not media") << "file://%F/wrapper/wrapper/data.json" << "";
        QTest::newRow("media without the signature") << "file://%F/wrapper/wrapper/media/plain.mp3" << "";
        QTest::newRow("media shorter than the signature") << "file://%F/wrapper/wrapper/media/short.wav" << "";
        QTest::newRow("the folder itself") << "file://%F" << "";
    }

    void routing()
    {
        QFETCH(QString, request);
        QFETCH(QString, redirect);
        ForwardRequestInterceptor interceptor(m_folder);
        const auto expand = [this](QString text) {
            return text.replace(QLatin1String("%F"), m_folder).replace(QLatin1String("%R"), m_root.path());
        };
        // The same interceptor is asked twice, because whatever it keeps from the first request
        // must not change the second answer.
        for (int pass = 0; pass < 2; ++pass) {
            const RoutingDecision decision = interceptor.route(QUrl(expand(request)));
            if (redirect.isEmpty()) {
                QCOMPARE(decision.action, RoutingDecision::Pass);
            } else {
                QCOMPARE(decision.action, RoutingDecision::Redirect);
                QCOMPARE(decision.target, QUrl(expand(redirect)));
                // The target is below the folder and passes on its way back.
                QCOMPARE(interceptor.route(decision.target).action, RoutingDecision::Pass);
            }
        }
        // Checked while the interceptor still lives, since its end would remove the temporary
        // files and hide any that were made without need.
        QCOMPARE(QDir(m_temp).entryList(QDir::Files), QStringList());
    }

    void wrappedMediaUnwrappedOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("audio") << "song.mp3" << m_song;
        QTest::newRow("video") << "clip.mp4" << m_song;
        QTest::newRow("signature only") << "only-signature.ogg" << QByteArray();
    }

    void wrappedMediaUnwrappedOnce()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        ForwardRequestInterceptor interceptor(m_folder);
        QUrl url = QUrl::fromLocalFile(m_folder + "/wrapper/wrapper/media/" + name);
        url.setQuery(QStringLiteral("t=5"));

        const RoutingDecision first = interceptor.route(url);
        QCOMPARE(first.action, RoutingDecision::Redirect);
        QCOMPARE(first.target.query(), QStringLiteral("t=5"));
        const QString unwrapped = first.target.toLocalFile();
        QCOMPARE(QFileInfo(unwrapped).absolutePath(), m_temp);
        // The name ends with the original name after a dash, so the suffix survives the
        // unwrapping.
        QVERIFY2(QFileInfo(unwrapped).fileName().endsWith("-" + name), qPrintable(unwrapped));
        QVERIFY(readFile(unwrapped) == content);

        // The second request goes to the same file, not copied again.
        QVERIFY(writeFile(unwrapped, "marker"));
        const RoutingDecision second = interceptor.route(url);
        QCOMPARE(second.target, first.target);
        QCOMPARE(readFile(unwrapped), QByteArray("marker"));
        // Both requests together made one file, so a repeated request costs no further disk space.
        QCOMPARE(QDir(m_temp).entryList(QDir::Files).size(), 1);
    }

    void temporaryFilesGoWithTheInterceptor()
    {
        QString unwrapped;
        {
            ForwardRequestInterceptor interceptor(m_folder);
            unwrapped = interceptor.route(QUrl::fromLocalFile(m_folder + "/wrapper/wrapper/media/song.mp3"))
                            .target.toLocalFile();
            QVERIFY(QFile::exists(unwrapped));
        }
        // A redirect target is good only as long as its interceptor lives. The path is held
        // outside the inner scope so that it can be checked after the interceptor is gone.
        QVERIFY(!QFile::exists(unwrapped));
    }

    // The temporary folder below the served one: the unwrapped file itself is
    // served as it is, not examined again.
    void temporaryFileBelowTheFolder()
    {
        const QString inner = m_folder + "/tmp";
        QVERIFY(QDir().mkpath(inner));
        qputenv("TMPDIR", QFile::encodeName(inner));
        ForwardRequestInterceptor interceptor(m_folder);
        const RoutingDecision first =
            interceptor.route(QUrl::fromLocalFile(m_folder + "/wrapper/wrapper/media/song.mp3"));
        // Restored before the first check, because a failing check returns from the slot at once
        // and would leave the inner folder set for the tests that follow.
        qputenv("TMPDIR", QFile::encodeName(m_temp));
        QCOMPARE(first.action, RoutingDecision::Redirect);
        QVERIFY(first.target.toLocalFile().startsWith(inner + "/"));
        QCOMPARE(interceptor.route(first.target).action, RoutingDecision::Pass);
        QCOMPARE(QDir(inner).entryList(QDir::Files).size(), 1);
    }

    // Failures on the web engine's thread: logged, the request passes
    // untouched, and the file is tried again on its next request.
    void failuresPassUntouched()
    {
        ForwardRequestInterceptor interceptor(m_folder);
        const QString later = m_folder + "/wrapper/wrapper/media/later.mp3";
        // The expected warning has to be announced before the call that logs it; the test fails if
        // it never comes. The file does not exist yet, hence the read error.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("passes untouched: code -101 File '.*later.mp3' cannot be read"));
        QCOMPARE(interceptor.route(QUrl::fromLocalFile(later)).action, RoutingDecision::Pass);

        QVERIFY(writeFile(later, wrapSignature + "late"));
        const RoutingDecision decision = interceptor.route(QUrl::fromLocalFile(later));
        // The same interceptor now unwraps the file, which shows that the earlier failure was not
        // remembered.
        QCOMPARE(decision.action, RoutingDecision::Redirect);
        QCOMPARE(readFile(decision.target.toLocalFile()), QByteArray("late"));
        QFile::remove(later);

        // No temporary file can be made (its name, six characters and "-"
        // before the file's own name, is too long for the file system): the
        // request passes untouched instead of going to an empty file URL.
        const QString longName = m_folder + "/wrapper/wrapper/media/" + QString(250, QLatin1Char('n')) + ".mp3";
        // The name has 254 characters and fits a limit of 255, so the file itself can be written.
        // The temporary name would need 7 more, 261 in all.
        QVERIFY(writeFile(longName, wrapSignature + "long"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("passes untouched: code -103 Temporary file for '.*nnnn.mp3' cannot be created"));
        QCOMPARE(interceptor.route(QUrl::fromLocalFile(longName)).action, RoutingDecision::Pass);
        // The one file is the unwrapped later.mp3; the failed attempt left nothing behind.
        QCOMPARE(QDir(m_temp).entryList(QDir::Files).size(), 1);
    }

    void signatureBytes() { QCOMPARE(ForwardRequestInterceptor::wrappedFileSignature(), wrapSignature); }
};

QTEST_GUILESS_MAIN(TestForwardInterceptor)
#include "tst_forwardinterceptor.moc"
