#pragma once

#include <QIODevice>

#include <memory>

class QThreadPool;

// Reads another device ahead on a worker thread, in blocks, while its reader
// takes what is ready. Inflating and deciphering an archive entry thus runs on
// a thread of the content pool, many entries at once, instead of on the
// thread that reads the reply, one entry after another.
//
// At most `maxBlocks` blocks of `blockSize` bytes are held at a time; the
// worker stops when they are full and starts again when the reader has taken
// one. The source is released (and with it its handle on the archive) as soon
// as it has been read to its end. A source that fails makes this device fail
// once the bytes before the failure are read, as the source would.
//
// The device may start at an offset of its source: the worker passes over the
// bytes before it (seeking a source that can, reading the others), and the
// device's position is that offset from the start. It seeks forwards only,
// passing over the bytes between; its size stays the source's whole size.
//
// Reading blocks while the next block is on its way. The device may be read
// and deleted on different threads, but not at the same time.
class ReadAheadDevice : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 blockSize = 64 * 1024;
    static constexpr int maxBlocks = 2;

    // Takes the source, open for reading at its start; `size` is what it is
    // expected to give (the reported size), `start` the offset (at most
    // `size`) at which this device begins. Reading ahead starts at once on
    // `pool` (contentPool() when null).
    ReadAheadDevice(std::unique_ptr<QIODevice> source, qint64 size, qint64 start = 0, QThreadPool* pool = nullptr);
    // Stops the worker and waits for the block it is reading.
    ~ReadAheadDevice() override;

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    // Forwards (or to the current position) only.
    bool seek(qint64 pos) override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

    // The threads that read content ahead: a few, apart from Qt's global pool.
    static QThreadPool* contentPool();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Moves up to `maxSize` ready bytes into `data` (or drops them when it is
    // null), waiting for the worker while none are ready.
    qint64 take(char* data, qint64 maxSize);

    struct State;
    std::shared_ptr<State> m_state;
    qint64 m_size;
    qint64 m_offset;   // the source's offset of the next byte to read
};
