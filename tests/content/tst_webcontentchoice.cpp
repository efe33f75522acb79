// The web content set-up's choice of archive manager and interceptor from the
// configuration, on the web engine's default profile.

#include "content/ForwardRequestInterceptor.h"
#include "content/QelboxArchiveManager.h"
#include "content/RequestInterceptor.h"
#include "content/WebContentSetup.h"
#include "content/ZipArchiveAccessManager.h"
#include "qelbox/Packer.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"
#include "shell/Startup.h"
#include "support/BridgeFixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QtTest>
#include <QtWebEngine>

// Checks which archive manager, interceptor and scheme handler WebContentSetup picks for given
// settings, and which pages it then counts as its own. The program folder and a second archive in
// another format are laid out once; each data row then rewrites the settings file before a new
// set-up is constructed. The rows share the temporary folder, the settings file and the default
// web profile, so a set-up has to leave the profile without its scheme handler when it goes. The
// content scheme is registered in main(), before the application object exists.
class TestWebContentChoice : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file, both archives and the program folder for the whole run; it is
    // removed together with the test object.
    QTemporaryDir root;

    // Writes the given values and removes an absent archiveManager or interceptor key, so that a
    // row does not inherit the choice of the row before it. An absent archivePath keeps its old
    // value; choice() passes one each time.
    void setWrapperSettings(const QVariantMap& values)
    {
        QSettings settings(root.filePath("qelshell.config"), QSettings::IniFormat);
        for (const char* name : {"archivePath", "archiveManager", "interceptor"}) {
            const QString key = QLatin1String(name);
            if (values.contains(key))
                settings.setValue("wrapper/" + key, values.value(key));
            else if (key != "archivePath")
                settings.remove("wrapper/" + key);
        }
        settings.sync();
    }

private slots:
    void initTestCase()
    {
        BridgeFixture::setUpProgramFolder(root);
        // A failed check inside a helper function returns only from that helper, so the failure
        // has to be looked up here to stop the set-up.
        if (QTest::currentTestFailed())
            return;
        // The same wrapper as a qelbox archive, elsewhere.
        QVERIFY(QDir().mkpath(root.filePath("elsewhere")));
        QString error;
        QVERIFY2(qelbox::pack(root.filePath("elsewhere/data.qelbox"), root.filePath("pack"), &error),
                 qPrintable(error));
        // The program's folder, where the archive's default place is.
        Singleton<PathsManager>::instance().set("wrapperArchivePath", root.filePath("program/data.bin"));
    }

    void choice_data()
    {
        QTest::addColumn<QString>("manager");       // setting; empty: absent
        QTest::addColumn<QString>("interceptor");   // setting; empty: absent
        QTest::addColumn<bool>("qelboxManager");
        QTest::addColumn<bool>("folderMode");

        QTest::newRow("defaults") << "" << "" << false << false;
        QTest::newRow("qelbox") << "qelbox" << "" << true << false;
        // The setting is matched with regard to letter case: Qelbox is not recognised and gives
        // the zip manager, just as if the key were absent. folder mode in lower case is treated
        // alike.
        QTest::newRow("qelbox with a capital") << "Qelbox" << "" << false << false;
        QTest::newRow("folder mode") << "" << "ForwardRequestInterceptor" << false << true;
        QTest::newRow("folder mode in lower case") << "" << "forwardrequestinterceptor" << false << false;
        // The two settings are independent: folder mode replaces the interceptor, but the archive
        // manager is still the one that was configured.
        QTest::newRow("folder mode over a qelbox archive") << "qelbox" << "ForwardRequestInterceptor" << true << true;
    }

    void choice()
    {
        QFETCH(QString, manager);
        QFETCH(QString, interceptor);
        QFETCH(bool, qelboxManager);
        QFETCH(bool, folderMode);

        QVariantMap settings;
        // The archive has to fit the manager the row expects, or it could not be opened. Neither
        // path lies in the program folder, so the folder check further down can tell the
        // configured archive from the default place.
        settings.insert("archivePath", root.filePath(qelboxManager ? "elsewhere/data.qelbox" : "data.bin"));
        if (!manager.isEmpty())
            settings.insert("archiveManager", manager);
        if (!interceptor.isEmpty())
            settings.insert("interceptor", interceptor);
        setWrapperSettings(settings);

        // The default profile is shared by the process and outlives each set-up, so what a set-up
        // installs on it can be seen from outside.
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        {
            // The inner block ends the set-up's life before the last check of the function.
            WebContentSetup setup;
            // qobject_cast gives null for another type. Checking both classes rules out a missing
            // manager as well as a wrong one.
            QCOMPARE(bool(qobject_cast<QelboxArchiveManager*>(setup.archiveManager())), qelboxManager);
            QCOMPARE(bool(qobject_cast<ZipArchiveAccessManager*>(setup.archiveManager())), !qelboxManager);
            QVERIFY(setup.archiveManager()->exists("wrapper/wrapper/index.html"));

            QWebEngineUrlRequestInterceptor* chosen = setup.createRequestInterceptor(nullptr);
            auto* forward = qobject_cast<ForwardRequestInterceptor*>(chosen);
            QCOMPARE(bool(forward), folderMode);
            QCOMPARE(bool(qobject_cast<RequestInterceptor*>(chosen)), !folderMode);
            // No scheme handler in folder mode.
            QCOMPARE(bool(profile->urlSchemeHandler("qelzip")), !folderMode);
            if (forward) {
                // The folder of the archive's default place, not of the
                // configured archive.
                QCOMPARE(forward->folder(), QFileInfo(root.filePath("program")).absoluteFilePath());
            }

            // The pages of the wrapper, as the content is served.
            const QString folder = QFileInfo(root.filePath("program")).absoluteFilePath();
            const QUrl inFolder = QUrl::fromLocalFile(folder + "/wrapper/wrapper/index.html");
            // The same page under its two addresses: the qelzip URL counts only with the scheme
            // handler, the file URL only in folder mode.
            QCOMPARE(setup.servesPage(QUrl("qelzip:/wrapper/wrapper/index.html?backend=desktop")), !folderMode);
            QCOMPARE(setup.servesPage(inFolder), folderMode);
            QCOMPARE(setup.servesPage(QUrl::fromLocalFile(folder + "/other.html")), folderMode);
            // Decided by whole path components, after the dots are resolved.
            QVERIFY(!setup.servesPage(QUrl::fromLocalFile(folder + "-other/index.html")));
            // As text this path begins with the program folder, but program/../elsewhere resolves
            // to elsewhere, a folder beside it.
            QVERIFY(!setup.servesPage(QUrl::fromLocalFile(folder + "/../elsewhere/index.html")));
            QVERIFY(!setup.servesPage(QUrl::fromLocalFile("/wrapper/wrapper/index.html")));
            QVERIFY(!setup.servesPage(QUrl("http://127.0.0.1/wrapper/wrapper/index.html")));
            QVERIFY(!setup.servesPage(QUrl("about:blank")));
        }
        // The set-up is gone by now and must have taken its handler along; otherwise the profile
        // would keep one that refers to a destroyed set-up's archive, and the next row in folder
        // mode would find it.
        QVERIFY(!profile->urlSchemeHandler("qelzip"));
    }
};

// Written out instead of using QTEST_MAIN, which would construct the application before the scheme
// registration and the web engine's initialisation could run.
int main(int argc, char** argv)
{
    // As the program does before its application object exists.
    registerContentScheme();
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    TestWebContentChoice test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webcontentchoice.moc"
