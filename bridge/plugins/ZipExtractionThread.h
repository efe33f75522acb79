#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

// Unpacks a whole zip archive into a folder on a thread of its own, one run
// at a time. Before it unpacks, a run removes every sub-folder of the target
// folder (a symbolic link found there is removed as a link; what it points to
// is never touched); files directly in the target stay unless an entry of the
// same name replaces them.
//
// A run reports through its signals only: zipProgress(total, 0) once the
// archive is open, then after the 1st, 51st, 101st ... entry and once more at
// the end, then zipFinish with the target folder's absolute path. A failure
// ends the run with zipError; an abort, which takes effect between two
// entries, with onAbort followed by zipError(ZipAborted). What was unpacked
// before a failure or an abort stays on disk.
//
// Entries are read through the one open archive, in the archive's order, and
// streamed to disk in blocks, so memory stays flat whatever an entry's size.
// An entry whose path would leave the target folder is never written.
class ZipExtractionThread : public QThread
{
    Q_OBJECT

public:
    enum ExtractionError {
        ZipFileNotFound = 1, // the zip file does not exist
        ZipOpenFailed = 3,   // the archive, or one of its file entries, cannot be read
        ZipWriteFailed = 4,  // a folder or an output file cannot be made (or no target given)
        ZipAborted = 5       // the run was aborted
    };

    explicit ZipExtractionThread(QObject* parent = nullptr);
    ~ZipExtractionThread() override;

    // Stores both paths, clears the abort flag and starts a run. Called on the
    // thread that owns the object, only while no run is going on.
    void start(const QString& zipPath, const QString& targetPath);

    // Asks a running run to stop before its next entry. A flag set while
    // nothing runs stays until the next start clears it.
    void abort();

    // One run, on the calling thread (run() calls it on the worker thread).
    void extract(const QString& zipPath, const QString& targetPath);

signals:
    void zipProgress(int total, int progress);
    void zipError(ZipExtractionThread::ExtractionError code);
    void zipFinish(QString path);
    void onAbort();

protected:
    void run() override;

private:
    bool abortedBeforeEntry();

    QString targetPath;
    QString zipPath;
    std::atomic<bool> abortRequested{false};
};

Q_DECLARE_METATYPE(ZipExtractionThread::ExtractionError)
