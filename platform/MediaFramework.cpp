#include "platform/Platform.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <gst/gst.h>

namespace {

// Video sinks that draw straight to the display hardware (a DRM/KMS plane, a
// DirectFB surface). The shell shows every picture inside its own window
// through Qt's video output and never renders through them; left in the
// automatic choice, Qt Multimedia probes them whenever it makes a camera or
// a player, which opens the graphics device and can stall for seconds.
constexpr const char* hardwareVideoSinks[] = {"kmssink", "dfbvideosink"};

// A rank the user gave a feature in GStreamer's own environment variable wins.
bool rankSetByUser(const char* feature)
{
    const QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    for (const QByteArray& entry : ranks.split(',')) {
        if (entry.trimmed().split(':').value(0) == feature)
            return true;
    }
    return false;
}

bool startMediaFramework()
{
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        qWarning("The multimedia framework could not start: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    GstRegistry* registry = gst_registry_get();
    for (const char* name : hardwareVideoSinks) {
        if (rankSetByUser(name))
            continue;
        if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name)) {
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
            gst_object_unref(feature);
        }
    }
    return true;
}

} // namespace

namespace Platform {

bool prepareMediaFramework()
{
    static const bool started = startMediaFramework();
    return started;
}

} // namespace Platform
