#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <vector>

// A read-only, seekable device on a regular file that keeps a few aligned blocks of
// it, the least recently used one reloaded. The zip library reads an
// archive's records a few bytes at a time, with a seek before each, at
// positions all over the file; the blocks serve those reads without a system
// call, at the cost of the bytes around them only. Reads of a block's size
// and more go to the file directly. Memory stays at blockCount * blockSize
// bytes whatever the file's size.
//
// Reading an entry from the content archive needs one small block; unpacking
// a whole archive moves between two regions (the central directory at the
// end and the entries' data) and keeps a few large ones.
class BlockReadDevice : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 defaultBlockSize = 4096;

    explicit BlockReadDevice(const QString& fileName, qint64 blockSize = defaultBlockSize, int blockCount = 1,
                             QObject* parent = nullptr);
    ~BlockReadDevice() override;

    // Read-only modes only; the device is always unbuffered (it is its own buffer).
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    // The open file's descriptor; -1 while it is closed.
    int handle() const { return m_file.handle(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    struct Block
    {
        qint64 start = -1; // file offset; -1 when empty
        QByteArray bytes;
        quint64 lastUse = 0;
    };
    // The block that holds `offset`, loaded when needed; null on a read error.
    const Block* blockAt(qint64 offset);

    QFile m_file;
    const qint64 m_blockSize;
    qint64 m_size = 0;
    std::vector<Block> m_blocks;
    quint64 m_clock = 0;
};
