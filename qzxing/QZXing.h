#pragma once

#include <QAtomicInt>
#include <QImage>
#include <QObject>
#include <QString>

#include "qzxing/FrameLuminance.h"

// The barcode decoder of the camera scene, QML type "QZXing" (module "QZXing"
// 2.3). It holds the decoding settings, the symbologies to look for and
// whether to try harder, and announces every decoded code with tagFound.
//
// The settings may be read from any thread while they are changed on the GUI
// thread; decoding itself (decodeLuminance) keeps no state, so the video
// filter runs it on a pool thread and emits tagFound from there.
class QZXing : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int enabledDecoders READ enabledDecoders WRITE setEnabledDecoders NOTIFY enabledDecodersChanged)
    Q_PROPERTY(bool tryHarder READ tryHarder WRITE setTryHarder NOTIFY tryHarderChanged)

public:
    // Flags of the symbologies, combined with | in enabledDecoders.
    enum DecoderFormat {
        DecoderFormat_None = 0,
        DecoderFormat_Aztec = 1 << 0,
        DecoderFormat_CODABAR = 1 << 1,
        DecoderFormat_CODE_39 = 1 << 2,
        DecoderFormat_CODE_93 = 1 << 3,
        DecoderFormat_CODE_128 = 1 << 4,
        DecoderFormat_DATA_MATRIX = 1 << 5,
        DecoderFormat_EAN_8 = 1 << 6,
        DecoderFormat_EAN_13 = 1 << 7,
        DecoderFormat_ITF = 1 << 8,
        DecoderFormat_MAXICODE = 1 << 9,
        DecoderFormat_PDF_417 = 1 << 10,
        DecoderFormat_QR_CODE = 1 << 11,
        DecoderFormat_RSS_14 = 1 << 12,
        DecoderFormat_RSS_EXPANDED = 1 << 13,
        DecoderFormat_UPC_A = 1 << 14,
        DecoderFormat_UPC_E = 1 << 15,
        DecoderFormat_MICRO_QR_CODE = 1 << 16,
    };
    Q_ENUM(DecoderFormat)

    // Every symbology: the default of enabledDecoders.
    static constexpr int AllFormats = (1 << 17) - 1;

    // What one decode looks for; a copy taken from the settings.
    struct Settings
    {
        int enabledDecoders = AllFormats;
        bool tryHarder = false;
    };

    explicit QZXing(QObject* parent = nullptr);

    int enabledDecoders() const;
    void setEnabledDecoders(int formats);
    bool tryHarder() const;
    void setTryHarder(bool on);

    // The current settings, safe to call from any thread.
    Settings settings() const;

    // Decodes one grey picture with `settings`; the text of the first code
    // found in an enabled symbology, or a null string. Safe on any thread.
    static QString decodeLuminance(const LuminanceImage& image, const Settings& settings);

    // Decodes a picture with the current settings on the calling thread and
    // emits tagFound when a code is found. Returns the code's text.
    Q_INVOKABLE QString decodeImage(const QImage& image);

signals:
    // A code was decoded; emitted on the thread that decoded it.
    void tagFound(QString tag);
    void enabledDecodersChanged();
    void tryHarderChanged();

private:
    QAtomicInt m_enabledDecoders{AllFormats};
    QAtomicInt m_tryHarder{0};
};
