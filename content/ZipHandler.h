#pragma once

#include "content/BaseHandler.h"

#include <QString>

class ArchiveAccessManager;
class ContentFiles;
class QUrl;
class QWebEngineUrlRequestJob;

// Answers the web view's qelzip requests out of the content archive, with the
// MIME type that the entry's file name gives. Audio and video entries are
// copied once to a temporary file by the content file copy (which the
// dispatcher keeps) and the request is redirected to that file, so that the
// media player reads a local file.
//
// A request with a Range header of one byte range gets exactly those bytes
// (206, with the web engine's Content-Range); a range that starts at or past
// the end of the entry fails the request.
//
// An entry the archive holds but cannot give (damaged, or made with another
// password) ends the program with the fatal archive message; a missing entry
// only fails its request.
class ZipHandler : public BaseHandler
{
    Q_OBJECT

public:
    // What a request gets.
    struct Decision
    {
        enum Action {
            NotFound,   // fail: the archive does not hold the entry
            Reply,      // answer with the entry's content
            Media,      // redirect to a temporary copy of the entry
            Aborted,    // fail: the handler is detached
        };
        Action action = NotFound;
        QString entry;      // the entry path (no leading "/")
        QString mimeName;   // for Reply and Media
    };

    // Neither pointer is owned; `contentFiles` makes the media copies.
    ZipHandler(ArchiveAccessManager* archiveManager, ContentFiles* contentFiles, QObject* parent = nullptr);
    ~ZipHandler() override;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The decision for a request of `url`. Takes no lock: call it with
    // useLock() held (requestStarted does) or when no detach can happen.
    Decision decide(const QUrl& url) const;

private:
    void answer(QWebEngineUrlRequestJob* job);
    void reply(QWebEngineUrlRequestJob* job, const Decision& decision);
    void serveMedia(QWebEngineUrlRequestJob* job, const QUrl& url);

    ArchiveAccessManager* archiveManager;
    ContentFiles* contentFiles;
};
