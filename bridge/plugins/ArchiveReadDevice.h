#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

// A read-only, seekable device on an archive file for reading it from end to
// end. Unpacking a whole archive moves between two regions of the file, the
// central directory at its end and the entries' data, and the zip library
// reads each in pieces of a few bytes with a seek before every piece. This
// device keeps a few windows of the file (the least recently used one is
// reloaded), so that those reads and seeks cost no system call; reads of a
// window's size and more go to the file directly. Memory stays at
// windowCount * windowSize bytes whatever the archive's size.
class ArchiveReadDevice : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 windowSize = 256 * 1024;
    static constexpr int windowCount = 4;

    explicit ArchiveReadDevice(const QString& fileName, QObject* parent = nullptr);
    ~ArchiveReadDevice() override;

    // Read-only modes only; the device is always unbuffered (it is its own buffer).
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    struct Window
    {
        qint64 start = -1; // file offset; -1 when empty
        QByteArray bytes;
        quint64 lastUse = 0;
    };
    // The window that holds `offset`, loaded when needed; null on a read error.
    const Window* windowAt(qint64 offset);

    QFile m_file;
    qint64 m_size = 0;
    Window m_windows[windowCount];
    quint64 m_clock = 0;
};
