#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

// A read-only, seekable device on a file that keeps one small aligned block
// of it. The zip library reads an entry's records a few bytes at a time at
// positions all over the archive; a small block serves those reads at the
// cost of the bytes around them only, where a general-purpose buffer would
// read far more than is used. Reads larger than a block go to the file
// directly.
class BlockReadDevice : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 blockSize = 4096;

    explicit BlockReadDevice(const QString& fileName, QObject* parent = nullptr);
    ~BlockReadDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QFile m_file;
    QByteArray m_block;
    qint64 m_blockStart = -1;   // file offset of m_block; -1 when it holds nothing
};
