/*
 * Keeps the decoder settings in atomics and runs the ZXing library on grey pictures. decodeImage()
 * turns a QImage into luminance, takes the current settings and passes both to the static
 * decodeLuminance(), which touches no member and can therefore be called from another thread with
 * its own copy of the settings. A null string means that no code was found, and tagFound is
 * emitted only for a string that is not null.
 */
#include "qzxing/QZXing.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <QtGlobal>

#include <exception>
#include <utility>

namespace {

// Our flags and the decoder library's symbologies, side by side.
constexpr std::pair<int, ZXing::BarcodeFormat> formatTable[] = {
    {QZXing::DecoderFormat_Aztec, ZXing::BarcodeFormat::Aztec},
    {QZXing::DecoderFormat_CODABAR, ZXing::BarcodeFormat::Codabar},
    {QZXing::DecoderFormat_CODE_39, ZXing::BarcodeFormat::Code39},
    {QZXing::DecoderFormat_CODE_93, ZXing::BarcodeFormat::Code93},
    {QZXing::DecoderFormat_CODE_128, ZXing::BarcodeFormat::Code128},
    {QZXing::DecoderFormat_DATA_MATRIX, ZXing::BarcodeFormat::DataMatrix},
    {QZXing::DecoderFormat_EAN_8, ZXing::BarcodeFormat::EAN8},
    {QZXing::DecoderFormat_EAN_13, ZXing::BarcodeFormat::EAN13},
    {QZXing::DecoderFormat_ITF, ZXing::BarcodeFormat::ITF},
    {QZXing::DecoderFormat_MAXICODE, ZXing::BarcodeFormat::MaxiCode},
    {QZXing::DecoderFormat_PDF_417, ZXing::BarcodeFormat::PDF417},
    {QZXing::DecoderFormat_QR_CODE, ZXing::BarcodeFormat::QRCode},
    {QZXing::DecoderFormat_RSS_14, ZXing::BarcodeFormat::DataBar},
    {QZXing::DecoderFormat_RSS_EXPANDED, ZXing::BarcodeFormat::DataBarExpanded},
    {QZXing::DecoderFormat_UPC_A, ZXing::BarcodeFormat::UPCA},
    {QZXing::DecoderFormat_UPC_E, ZXing::BarcodeFormat::UPCE},
    {QZXing::DecoderFormat_MICRO_QR_CODE, ZXing::BarcodeFormat::MicroQRCode},
};

// Bits without a table row are ignored, so flags of 0 or of unknown bits alone give an empty set.
// 2176 (1 << 11 | 1 << 7) gives QRCode and EAN13. A new flag needs a row here to have any effect.
ZXing::BarcodeFormats libraryFormats(int flags)
{
    ZXing::BarcodeFormats formats;
    for (const auto& [flag, format] : formatTable) {
        if (flags & flag)
            formats |= format;
    }
    return formats;
}

} // namespace

QZXing::QZXing(QObject* parent)
    : QObject(parent)
{
}

int QZXing::enabledDecoders() const
{
    return m_enabledDecoders.loadRelaxed();
}

void QZXing::setEnabledDecoders(int formats)
{
    // The swap returns the old value in the same step, so setting an equal value emits nothing and
    // no change by another thread can slip in between comparing and storing.
    if (m_enabledDecoders.fetchAndStoreRelaxed(formats) != formats)
        emit enabledDecodersChanged();
}

bool QZXing::tryHarder() const
{
    return m_tryHarder.loadRelaxed() != 0;
}

void QZXing::setTryHarder(bool on)
{
    if (m_tryHarder.fetchAndStoreRelaxed(on ? 1 : 0) != (on ? 1 : 0))
        emit tryHarderChanged();
}

QZXing::Settings QZXing::settings() const
{
    return {enabledDecoders(), tryHarder()};
}

QString QZXing::decodeLuminance(const LuminanceImage& image, const Settings& settings)
{
    // An empty set means "every symbology" to the library; to us it means none.
    const ZXing::BarcodeFormats formats = libraryFormats(settings.enabledDecoders);
    // The size test keeps the library inside the buffer: a 640 x 480 picture must bring at least
    // 307200 bytes.
    if (image.isNull() || formats.empty() || image.pixels.size() < image.width * image.height)
        return QString();

    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(settings.tryHarder);
    hints.setMaxNumberOfSymbols(1);
    // The view only points at the pixels, so `image` must stay alive and unchanged until
    // ReadBarcode returns.
    const ZXing::ImageView view(reinterpret_cast<const uint8_t*>(image.pixels.constData()), image.width,
                                image.height, ZXing::ImageFormat::Lum);
    // The library's readers throw on some pictures (the Aztec detector on
    // small ones, for instance); a picture that cannot be read holds no code,
    // and nothing may escape onto the filter's pool thread.
    try {
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (!result.isValid())
            return QString();
        return QString::fromStdString(result.text());
    } catch (const std::exception& e) {
        qWarning("Barcode decoder failed on a %dx%d picture: %s", image.width, image.height, e.what());
        return QString();
    }
}

QString QZXing::decodeImage(const QImage& image)
{
    // A null image becomes a null luminance picture, which decodes to a null string, so it needs
    // no test here.
    const QString tag = decodeLuminance(FrameLuminance::fromImage(image), settings());
    if (!tag.isNull())
        emit tagFound(tag);
    return tag;
}
