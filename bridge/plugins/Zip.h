#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QIODevice;
class QuaZip;

// The page's jobs on zip archives: add entries to an archive or create one,
// pack a folder, unpack chosen entries to chosen files, list an archive and
// read entries into the answer. Each request starts one job on Qt's global
// thread pool and returns at once; the job answers exactly once, later, by
// emitting invokeJSCall from the pool thread. Paths are used as the page gives
// them. The object keeps no state between jobs; its destruction waits for the
// jobs it started.
//
// Codes of the answers: 0 success; -102 a bad argument; -104 the source file
// of an added entry cannot be read; -1000 a target file cannot be written, an
// entry cannot be found or opened (an encrypted one among them), or an entry's
// information cannot be read; 612 (Constants::ErrorCode::AnswerTooLarge) an
// entry that zipReadFiles cannot answer within the largest answer the page
// receives; any other value is the zip library's own error code (for
// instance -105, an entry whose data fail their CRC check).
//
// An entry counts as read only when it was read whole: exactly its declared
// size came out and its CRC matched. The bytes of any other entry are never
// handed on: zipReadFiles answers its code without data, zipExtractFiles
// leaves its target as it was.
//
// zipAddFiles (both modes) and zipCompressDirectory write the new archive
// into a temporary file beside the target, which replaces the target in one
// rename only after the archive was closed without error; "add" copies the
// existing entries as they are stored, without inflating them. On any failure
// the target is as it was (or still absent), no temporary file remains, and
// the job gives its failure answer: no entry is reported added unless it is
// in a readable archive on disk.
//
// Bytes move in blocks between files and the archive, so adding, packing and
// unpacking keep memory flat; only zipReadFiles holds the bytes it answers,
// at most AnswerLimit::MaxTextChars characters of text in one answer.
class Zip : public QObject
{
    Q_OBJECT

public:
    explicit Zip(QObject* parent = nullptr);
    ~Zip() override;

    void zipAddFiles(const QString& uuid, const QString& archivePath, const QString& mode, const QVariantMap& files);
    void zipCompressDirectory(const QString& uuid, const QString& archivePath, const QString& dirPath);
    void zipExtractFiles(const QString& uuid, const QString& archivePath, const QVariantMap& paths);
    void zipListContents(const QString& uuid, const QString& archivePath);
    void zipReadFiles(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths);

    // Waits until every job started so far has answered.
    void waitForJobs();

    // The jobs themselves; each runs on the calling thread and emits its one
    // answer there.
    void zipAddFilesJob(const QString& uuid, const QString& archivePath, const QString& mode, const QVariantMap& files);
    void zipCompressDirectoryJob(const QString& uuid, const QString& archivePath, const QString& dirPath);
    void zipExtractFilesJob(const QString& uuid, const QString& archivePath, const QVariantMap& paths);
    void zipListContentsJob(const QString& uuid, const QString& archivePath);
    void zipReadFilesJob(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths);

    // Reads the entry `name` of the open archive whole into `data` and returns
    // 0, or an error code, and then leaves data untouched: -1000 when the
    // entry cannot be selected or opened (an encrypted one among them), the
    // library's code when it is not whole (its data stop before their
    // declared size, cannot be inflated or fail their CRC check). With a
    // `limit`, an entry whose declared size or bytes read so far pass it gives
    // Constants::ErrorCode::AnswerTooLarge, and reading stops there.
    int readEntry(QuaZip* zip, const QString& name, QByteArray* data, qint64 limit = -1);

    // The answer's form of an entry's bytes: the text itself when they are
    // valid UTF-8, otherwise {"data": Base64 text, "encoding": "base64"} so
    // that no byte is lost on the way to the page. Fills `item`.
    static void putEntryData(QVariantMap& item, const QByteArray& bytes);

    // The characters that putEntryData gives `bytes` in the answer: the
    // text's UTF-16 units, or the length of the Base64 text.
    static qint64 entryDataChars(const QByteArray& bytes);

    // Packs the folder `dirPath` with its sub-folders into a new archive at
    // `archivePath`, in the layout of the zip library's compressDir, with
    // names marked as UTF-8; false (and no archive) when that fails.
    static bool compressDirectory(const QString& archivePath, const QString& dirPath);

    // Whether `bytes` are valid UTF-8 (no overlong forms, no surrogates, no
    // code points above U+10FFFF).
    static bool isValidUtf8(const QByteArray& bytes);

signals:
    void invokeJSCall(QString functionName, QVariantMap params);

private:
    template <typename Job>
    void startJob(Job job);

    // Streams the entry `name` of the open archive into `target`, which is
    // replaced only when the entry was read whole. Returns 0 or
    // an error code as readEntry does; -1000 when the target cannot be written.
    // The file gets `permissions`.
    int extractEntry(QuaZip* zip, const QString& name, const QString& target, QFileDevice::Permissions permissions);

    QList<QFuture<void>> jobs; // used on the owning thread only
};
