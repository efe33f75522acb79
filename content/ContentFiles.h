#pragma once

#include <QFile>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>

class ArchiveAccessManager;
class QIODevice;

// The content file copy: copies of content-archive entries and of files on
// disk into the contents folder or the temporary folder, for the qelzip scheme
// handler (media served from disk) and for the page's file copies. It keeps
// the temporary copies it makes alive, by key, until they are given up or the
// object goes; each is deleted from disk then. The media copies and the
// page's copies are kept apart: a copy of the page never gives up, replaces
// or is handed back for a copy that a medium is served from, nor the other
// way round.
//
// Used on the GUI thread only.
class ContentFiles
{
public:
    // Codes of copyContentFile.
    static constexpr int CopyFailed = 605;   // target not created or source not opened
    static constexpr int CopyRefused = 606;  // empty or unknown argument, or an unsafe target name

    // `archiveManager` (not owned, may be null) gives the entries below the
    // wrapper's root.
    explicit ContentFiles(ArchiveAccessManager* archiveManager);
    ~ContentFiles();

    ContentFiles(const ContentFiles&) = delete;
    ContentFiles& operator=(const ContentFiles&) = delete;

    // Copies `sourcePath` (an entry of the content archive when it lies below
    // the wrapper's root, otherwise a file on disk) to the file `targetName`
    // in `location` ("local": the contents folder, "temporary": the system's
    // temporary folder). In the temporary folder the copy is a new file that
    // only its owner may read; an earlier file of this user at its place is
    // replaced, anything else there fails the copy. A copy of type
    // "temporary" is kept under `key`, named in the run's record of temporary
    // files, and deleted from disk when it is given up; with `copyAnew` false
    // a kept copy that is still on disk is handed back without copying again.
    // On success fills "filepath", "filename", "filedir" and "size" into
    // `result` and returns 0; otherwise returns CopyFailed (among others for
    // a source on disk that is not a regular file) or CopyRefused (empty or
    // unknown argument, a target name that would leave its folder, or a
    // target that is the source itself under any name) and leaves `result` as
    // it was. An entry that the archive holds but cannot open passes its
    // ArchiveException on.
    // A target where a kept media copy lives is refused (CopyRefused).
    int copyContentFile(const QString& key, const QString& sourcePath, const QString& targetName,
                        const QString& location, const QString& type, QVariantMap& result,
                        bool copyAnew);

    // The copy that the media entry at the URL path `path` (with its leading
    // "/") is served from: made once, under a fresh name in the temporary
    // folder, and handed back while it is on disk. Codes and `result` as
    // copyContentFile gives them.
    int copyMediaEntry(const QString& path, QVariantMap& result);

    // Opens a copy source for reading; the caller owns the device. Null when
    // the source is missing or cannot be opened, and for a file on disk that
    // is not a regular file (a FIFO, a device, a folder), which is never
    // waited on.
    QIODevice* openContentFile(const QString& path);

    // The target path of `name` in `location` ("local" or "temporary", in any
    // letter case); `name` is joined to an empty folder for any other word.
    QString resolveLocationPath(const QString& name, const QString& location) const;

    // The file object of a copy's target: one that deletes itself when
    // released for type "temporary" (exactly so), a plain file otherwise.
    static std::shared_ptr<QFile> createLocalFile(const QString& path, const QString& type);

private:
    using Copies = QMap<QString, std::shared_ptr<QFile>>;

    // copyContentFile, keeping a temporary copy in `kept`; a target where a
    // copy of `others` lives is refused.
    int copy(Copies& kept, const Copies& others, const QString& key, const QString& sourcePath,
             const QString& targetName, const QString& location, const QString& type, QVariantMap& result,
             bool copyAnew);

    ArchiveAccessManager* m_archiveManager;
    // The kept temporary copies of the page, by key.
    Copies keptCopies;
    // The copies that media are served from, by entry path.
    Copies mediaCopies;
};
