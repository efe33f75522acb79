#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class ArchiveAccessManager;
class ContentFiles;
class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;
class RequestInterceptor;
class QUrl;
class ZipHandler;

// The web content access of the process, on the web engine's default profile:
// the archive access manager over the configured content archive (chosen by
// the setting wrapper/archiveManager), the profile's cache and storage paths,
// and the request interceptor that wrapper/interceptor chooses, with the
// qelzip scheme handler in archive mode.
//
// Before the objects the interceptor and the handler use go away, detach()
// takes both off the profile and detaches them, so that the web engine never
// serves a request through them afterwards. The destructor detaches too.
class WebContentSetup : public QObject
{
    Q_OBJECT

public:
    // Opens the content archive. A content archive that cannot be opened ends
    // the program with the fatal archive message, after a line that names
    // the path it tried.
    explicit WebContentSetup(QObject* parent = nullptr);
    ~WebContentSetup() override;

    // The manager over the content archive; owned here.
    ArchiveAccessManager* archiveManager() const { return m_archiveManager.get(); }

    // Points the default profile's cache and persistent storage at the local
    // storage folder (both the same folder).
    void setProfilePaths();

    // The interceptor that wrapper/interceptor chooses. In archive mode the
    // qelzip scheme handler, with `contentFiles` making the media copies, is
    // installed on the profile. Both belong to this object.
    QWebEngineUrlRequestInterceptor* createRequestInterceptor(ContentFiles* contentFiles);

    // Sets `interceptor` (made by createRequestInterceptor) as the profile's
    // URL request interceptor.
    void installRequestInterceptor(QWebEngineUrlRequestInterceptor* interceptor);

    // Whether `url` is a page of the wrapper: a content-scheme URL when the
    // wrapper is served from the archive; in folder mode (once the interceptor
    // is made), a file URL below the folder served.
    bool servesPage(const QUrl& url) const;

    // Whether a load of `url` ends on a page of the wrapper: it is one, or the
    // routing interceptor sends it to one (the start page's file URL, which
    // is redirected into the archive).
    bool leadsToPage(const QUrl& url) const;

    // Takes the interceptor and the handler off the profile and detaches them,
    // waiting for a request in progress. Safe to call more than once.
    void detach();

private:
    std::unique_ptr<ArchiveAccessManager> m_archiveManager;
    QPointer<QWebEngineProfile> profile;
    QPointer<RequestInterceptor> routingInterceptor;
    QPointer<ZipHandler> schemeHandler;
    // Folder mode: the folder served; empty when serving from the archive.
    QString servedFolder;
};
