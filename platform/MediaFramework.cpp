#include "platform/Platform.h"
#include "platform/SoundServer.h"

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

// The sound server's audio source. Tried by the automatic choice of a source
// while no sound server answers, it fails and leaves its client thread and
// two pipes behind, once per recording.
constexpr const char* soundServerSource = "pulsesrc";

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

void setRank(const char* name, guint rank)
{
    if (GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name)) {
        gst_plugin_feature_set_rank(feature, rank);
        gst_object_unref(feature);
    }
}

bool startMediaFramework()
{
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        qWarning("The multimedia framework could not start: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    for (const char* name : hardwareVideoSinks) {
        if (!rankSetByUser(name))
            setRank(name, GST_RANK_NONE);
    }
    return true;
}

// The sound server's source's own rank, read before the program first changes
// it; -1 when the machine has no such source.
int initialSoundServerSourceRank()
{
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), soundServerSource);
    if (!feature)
        return -1;
    const int rank = int(gst_plugin_feature_get_rank(feature));
    gst_object_unref(feature);
    return rank;
}

} // namespace

namespace Platform {

bool prepareMediaFramework()
{
    static const bool started = startMediaFramework();
    return started;
}

bool prepareAudioCapture()
{
    const bool answers = soundServerAnswers();
    if (!prepareMediaFramework() || rankSetByUser(soundServerSource))
        return answers;
    static const int rank = initialSoundServerSourceRank();
    if (rank >= 0)
        setRank(soundServerSource, answers ? guint(rank) : guint(GST_RANK_NONE));
    return answers;
}

} // namespace Platform
