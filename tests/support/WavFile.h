#pragma once

#include <QByteArray>
#include <QString>

// Small WAV files for the sound tests: written by the test itself, and read
// back to check what the recorder wrote.
namespace WavFile {

// The bytes of a PCM WAV file (16-bit, mono, 8000 Hz) holding a tone of
// `milliseconds`.
QByteArray tone(int milliseconds);

// Writes tone(milliseconds) to `path`, making the folders above it.
bool writeTone(const QString& path, int milliseconds);

// What a WAV file says about itself.
struct Info
{
    bool valid = false;   // RIFF/WAVE with a "fmt " and a "data" chunk that fit the file
    int format = 0;       // 1 for PCM
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    qint64 dataBytes = 0; // size of the "data" chunk
    QString problem;      // why it is not valid
};

Info read(const QString& path);

} // namespace WavFile
