/* A camera for tests on machines that have none.
 *
 * Two elements:
 *  - "quorintestvideosrc": a live video source that shows one PNG picture as
 *    an endless stream of frames (file source, PNG decoder, image freeze,
 *    video convert). The picture is its "location", by default the file named
 *    by the environment variable QUORIN_TEST_CAMERA_IMAGE; the frames' raw
 *    format is the one named by QUORIN_TEST_CAMERA_FORMAT, if any.
 *  - "quorintestcamerasrc": a camera source for the camera bin with the
 *    "camera-device" property, so that Qt Multimedia lists a camera. Its view
 *    finder pad carries the frames of its "video-source" (a
 *    quorintestvideosrc unless one is set); its image and video pads never
 *    carry data, since the tests only use the view finder.
 *
 * Qt finds them when GST_PLUGIN_PATH holds this plugin's folder and
 * QT_GSTREAMER_CAMERABIN_SRC / QT_GSTREAMER_CAMERABIN_VIDEOSRC name them.
 */

#include <gst/gst.h>

/* ---- quorintestvideosrc ------------------------------------------------- */

typedef struct {
    /* Must stay the first member: GObject treats a pointer to this struct as a pointer to its
       parent, and the casts in this code depend on that. */
    GstBin parent;
    /* Borrowed: the bin owns the element once it is added. It is kept so that the "location"
       property can be passed on to it. */
    GstElement* filesrc;
} QuorinTestVideoSrc;

typedef struct {
    GstBinClass parent_class;
} QuorinTestVideoSrcClass;

/* Defines the type function and the parent class pointer, and ties in the _init and _class_init
   functions by their name prefix, so those names must match. */
G_DEFINE_TYPE(QuorinTestVideoSrc, quorin_test_video_src, GST_TYPE_BIN)

enum { VIDEO_PROP_0, VIDEO_PROP_LOCATION };

/* Used twice: the class announces the pad with it, and each instance makes its ghost pad from it.
   Any caps are allowed, since the real format is settled by the elements inside. */
static GstStaticPadTemplate video_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

/* Builds the whole chain at once: file source, decoder, freeze, converter and, if a format is
   named, a caps filter. The output of the last one becomes the bin's own "src" pad. */
static void quorin_test_video_src_init(QuorinTestVideoSrc* self)
{
    GstElement* decoder = gst_element_factory_make("pngdec", NULL);
    GstElement* freeze = gst_element_factory_make("imagefreeze", NULL);
    GstElement* convert = gst_element_factory_make("videoconvert", NULL);
    self->filesrc = gst_element_factory_make("filesrc", NULL);
    /* On this way out the bin has no "src" pad. A camera source that uses it then fails in
       quorin_test_camera_src_construct(), and its change to READY is refused. */
    if (!self->filesrc || !decoder || !freeze || !convert) {
        g_warning("quorintestvideosrc: filesrc, pngdec, imagefreeze or videoconvert is missing");
        return;
    }
    /* Read once, when the element is made. A "location" set later goes to the same file source and
       so replaces it. */
    const gchar* image = g_getenv("QUORIN_TEST_CAMERA_IMAGE");
    if (image)
        g_object_set(self->filesrc, "location", image, NULL);
    /* Live mode paces the repeated picture by the clock, as a camera would, instead of making
       frames as fast as they are taken. */
    g_object_set(freeze, "is-live", TRUE, NULL);

    /* The elements must be in the bin before they are linked, because linking needs a common
       parent. The bin takes ownership of them here. */
    gst_bin_add_many(GST_BIN(self), self->filesrc, decoder, freeze, convert, NULL);
    gst_element_link_many(self->filesrc, decoder, freeze, convert, NULL);

    /* A raw format named by QUORIN_TEST_CAMERA_FORMAT (I420, NV12, YUY2 ...)
       makes the frames leave in that format, as a real camera's would. */
    GstElement* last = convert;
    const gchar* format = g_getenv("QUORIN_TEST_CAMERA_FORMAT");
    /* A variable that is set but empty counts as not set. */
    if (format && *format) {
        GstElement* filter = gst_element_factory_make("capsfilter", NULL);
        /* Only the format is fixed; size and frame rate stay open. With NV12, for example, the
           filter accepts nothing but NV12, and so the converter before it has to produce that. */
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, NULL);
        g_object_set(filter, "caps", caps, NULL);
        /* The filter keeps its own reference to the caps, so the one made here is given back. */
        gst_caps_unref(caps);
        gst_bin_add(GST_BIN(self), filter);
        gst_element_link(convert, filter);
        last = filter;
    }

    /* Elements inside a bin cannot be linked directly from outside, so the last pad is shown
       through a ghost pad. The lookup returns a reference, which is released once the ghost pad
       holds its target. */
    GstPad* target = gst_element_get_static_pad(last, "src");
    GstPad* ghost = gst_ghost_pad_new_from_template(
        "src", target, gst_static_pad_template_get(&video_src_template));
    gst_object_unref(target);
    gst_element_add_pad(GST_ELEMENT(self), ghost);
}

static void quorin_test_video_src_set_property(GObject* object, guint id, const GValue* value,
                                               GParamSpec* spec)
{
    QuorinTestVideoSrc* self = (QuorinTestVideoSrc*)object;
    /* The path is stored only in the file source, so there is no second copy that could differ.
       Without a file source the property is reported as invalid. */
    if (id == VIDEO_PROP_LOCATION && self->filesrc)
        g_object_set_property(G_OBJECT(self->filesrc), "location", value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void quorin_test_video_src_get_property(GObject* object, guint id, GValue* value,
                                               GParamSpec* spec)
{
    QuorinTestVideoSrc* self = (QuorinTestVideoSrc*)object;
    /* Reads from the file source, so a picture named by the environment variable is returned here
       too. */
    if (id == VIDEO_PROP_LOCATION && self->filesrc)
        g_object_get_property(G_OBJECT(self->filesrc), "location", value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void quorin_test_video_src_class_init(QuorinTestVideoSrcClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    /* Both handlers must be in place before the property is installed, since GObject checks for
       them when it gets a readable and writable property. */
    object_class->set_property = quorin_test_video_src_set_property;
    object_class->get_property = quorin_test_video_src_get_property;
    /* The static-strings flag tells GObject not to copy the texts, so they must live as long as
       the program; string literals do. */
    g_object_class_install_property(
        object_class, VIDEO_PROP_LOCATION,
        g_param_spec_string("location", "Location", "The PNG picture shown as every frame", NULL,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &video_src_template);
    gst_element_class_set_static_metadata(element_class, "Test picture source", "Source/Video",
                                          "Shows one PNG picture as live video frames", "Quorin tests");
}

/* ---- quorintestcamerasrc ------------------------------------------------ */

/* A plain bin that offers what the camera bin asks of its camera source: the
   view finder, image and video pads by their names, the properties it sets
   and reads (mode, zoom, previews, readiness) and the capture signals. Only
   the view finder carries frames; a capture request is refused. */

typedef struct {
    GstBin parent;
    /* Stored and given back, nothing more: the picture does not depend on it. */
    gint device;
    /* Holds a reference only until the bin is built. quorin_test_camera_src_construct() then
       clears it, and "video-source" reads as NULL. */
    GstElement* video_source; /* set by the camera's user, or NULL */
    /* Borrowed from the element, which owns the pad from init on. It has no target until the video
       source is in the bin. */
    GstPad* vfsrc;
    /* Set once the view finder has its target, and never reset, so a camera that is stopped and
       started again keeps its source. */
    gboolean constructed;
    gint mode;
    gfloat zoom;
    gboolean post_previews;
    gboolean auto_start;
    /* An owned reference or NULL, exchanged through gst_caps_replace(). */
    GstCaps* preview_caps;
    /* An owned reference or NULL, released when it is replaced and in dispose. */
    GstElement* preview_filter;
} QuorinTestCameraSrc;

typedef struct {
    GstBinClass parent_class;
} QuorinTestCameraSrcClass;

G_DEFINE_TYPE(QuorinTestCameraSrc, quorin_test_camera_src, GST_TYPE_BIN)

enum {
    /* GObject reserves property id 0, so the real ones start at 1. */
    CAMERA_PROP_0,
    CAMERA_PROP_DEVICE,
    CAMERA_PROP_VIDEO_SOURCE,
    CAMERA_PROP_MODE,
    CAMERA_PROP_ZOOM,
    CAMERA_PROP_MAX_ZOOM,
    CAMERA_PROP_READY_FOR_CAPTURE,
    CAMERA_PROP_POST_PREVIEWS,
    CAMERA_PROP_PREVIEW_CAPS,
    CAMERA_PROP_PREVIEW_FILTER,
    CAMERA_PROP_AUTO_START
};

/* The camera bin finds the three pads by these names. */
#define VIEWFINDER_PAD "vfsrc"
/* This pad and the video pad exist so that they can be found and linked; neither is ever given a
   target. */
#define IMAGE_PAD "imgsrc"
#define VIDEO_PAD "vidsrc"

static GstStaticPadTemplate vf_template =
    GST_STATIC_PAD_TEMPLATE(VIEWFINDER_PAD, GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate image_template =
    GST_STATIC_PAD_TEMPLATE(IMAGE_PAD, GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE(VIDEO_PAD, GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

/* GObject clears the instance to zero beforehand, so only the fields with another default are set
   here; all pointers start as NULL. */
static void quorin_test_camera_src_init(QuorinTestCameraSrc* self)
{
    self->zoom = 1.0f;
    self->post_previews = TRUE;
    /* Made without a target, because the video source may still be set after this. The pad can be
       looked up and linked at once, and the frames arrive behind it later. */
    self->vfsrc = gst_ghost_pad_new_no_target_from_template(VIEWFINDER_PAD, gst_static_pad_template_get(&vf_template));
    gst_element_add_pad(GST_ELEMENT(self), self->vfsrc);
    gst_element_add_pad(GST_ELEMENT(self),
                        gst_ghost_pad_new_no_target_from_template(IMAGE_PAD, gst_static_pad_template_get(&image_template)));
    gst_element_add_pad(GST_ELEMENT(self),
                        gst_ghost_pad_new_no_target_from_template(VIDEO_PAD, gst_static_pad_template_get(&video_template)));
}

/* Puts the video source into the bin and its frames on the view finder pad;
   done once, when the camera leaves the NULL state. */
static gboolean quorin_test_camera_src_construct(QuorinTestCameraSrc* self)
{
    /* Each new start from NULL comes through here. Without this check a second source would be
       added to the bin. */
    if (self->constructed)
        return TRUE;
    /* The element set through "video-source" comes first; if there is none, or it was set to NULL,
       the test picture source is made. */
    GstElement* source = self->video_source ? self->video_source
                                            : GST_ELEMENT(g_object_new(quorin_test_video_src_get_type(), NULL));
    /* From here the source belongs to the bin's contents, so dispose must not release it through
       this field. */
    self->video_source = NULL;
    /* Adding fails, for instance, when the element already sits in another bin. */
    if (!gst_bin_add(GST_BIN(self), source))
        return FALSE;
    /* The source must call its output "src"; otherwise there is no target and the build fails. It
       had to be added first, since a ghost pad's target must lie inside the same bin. */
    GstPad* target = gst_element_get_static_pad(source, "src");
    const gboolean linked = target && gst_ghost_pad_set_target(GST_GHOST_PAD(self->vfsrc), target);
    if (target)
        gst_object_unref(target);
    self->constructed = linked;
    return linked;
}

static GstStateChangeReturn quorin_test_camera_src_change_state(GstElement* element, GstStateChange transition)
{
    QuorinTestCameraSrc* self = (QuorinTestCameraSrc*)element;
    /* The build comes before the call to the parent class, which takes the bin's children to
       READY. That way the source just added goes through the same change as the bin. Other
       transitions skip the build. */
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !quorin_test_camera_src_construct(self)) {
        /* Puts the reason on the bus, so that the application gets a message and not just a failed
           state change. */
        GST_ELEMENT_ERROR(element, CORE, NEGOTIATION, ("The test camera has no video source."), (NULL));
        return GST_STATE_CHANGE_FAILURE;
    }
    /* The parent class does the real work of moving the children, so each transition that was not
       refused has to reach it. */
    return GST_ELEMENT_CLASS(quorin_test_camera_src_parent_class)->change_state(element, transition);
}

/* The capture signals' handler: the view finder is all this camera offers. */
static void quorin_test_camera_src_capture(QuorinTestCameraSrc* self)
{
    (void)self;
}

static void quorin_test_camera_src_set_property(GObject* object, guint id, const GValue* value,
                                                GParamSpec* spec)
{
    QuorinTestCameraSrc* self = (QuorinTestCameraSrc*)object;
    switch (id) {
    case CAMERA_PROP_DEVICE:
        self->device = g_value_get_int(value);
        break;
    case CAMERA_PROP_VIDEO_SOURCE:
        /* The running source is already in the bin and behind the view finder pad. A later one is
           turned down with a warning, and the old one stays. */
        if (self->constructed) {
            g_warning("quorintestcamerasrc: the video source cannot change once the camera runs");
            break;
        }
        if (self->video_source)
            gst_object_unref(self->video_source);
        /* Takes a reference of its own, after the previous one was released. A NULL value is
           allowed and brings back the default source. */
        self->video_source = g_value_dup_object(value);
        break;
    case CAMERA_PROP_MODE:
        self->mode = g_value_get_int(value);
        break;
    case CAMERA_PROP_ZOOM:
        self->zoom = g_value_get_float(value);
        break;
    case CAMERA_PROP_POST_PREVIEWS:
        self->post_previews = g_value_get_boolean(value);
        break;
    case CAMERA_PROP_PREVIEW_CAPS:
        /* Takes a reference to the new caps and drops the old one in one step; either may be NULL. */
        gst_caps_replace(&self->preview_caps, (GstCaps*)gst_value_get_caps(value));
        break;
    case CAMERA_PROP_PREVIEW_FILTER:
        if (self->preview_filter)
            gst_object_unref(self->preview_filter);
        self->preview_filter = g_value_dup_object(value);
        break;
    case CAMERA_PROP_AUTO_START:
        self->auto_start = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

static void quorin_test_camera_src_get_property(GObject* object, guint id, GValue* value,
                                                GParamSpec* spec)
{
    QuorinTestCameraSrc* self = (QuorinTestCameraSrc*)object;
    switch (id) {
    case CAMERA_PROP_DEVICE:
        g_value_set_int(value, self->device);
        break;
    case CAMERA_PROP_VIDEO_SOURCE:
        /* Gives the element only until the camera first leaves the NULL state; after that the
           field is empty. */
        g_value_set_object(value, self->video_source);
        break;
    case CAMERA_PROP_MODE:
        g_value_set_int(value, self->mode);
        break;
    case CAMERA_PROP_ZOOM:
        g_value_set_float(value, self->zoom);
        break;
    case CAMERA_PROP_MAX_ZOOM:
        /* The largest zoom equals the smallest, 1.0, which tells the user of the camera that there
           is no zoom. A value written to "zoom" is just remembered. */
        g_value_set_float(value, 1.0f);
        break;
    case CAMERA_PROP_READY_FOR_CAPTURE:
        /* A fixed answer, with no state behind it; the capture signals do not change it. */
        g_value_set_boolean(value, TRUE);
        break;
    case CAMERA_PROP_POST_PREVIEWS:
        g_value_set_boolean(value, self->post_previews);
        break;
    case CAMERA_PROP_PREVIEW_CAPS:
        gst_value_set_caps(value, self->preview_caps);
        break;
    case CAMERA_PROP_PREVIEW_FILTER:
        g_value_set_object(value, self->preview_filter);
        break;
    case CAMERA_PROP_AUTO_START:
        g_value_set_boolean(value, self->auto_start);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

/* GObject may run dispose more than once on an object, so each field is set to NULL after its
   release and a second run finds nothing left to drop. */
static void quorin_test_camera_src_dispose(GObject* object)
{
    QuorinTestCameraSrc* self = (QuorinTestCameraSrc*)object;
    if (self->video_source) {
        gst_object_unref(self->video_source);
        self->video_source = NULL;
    }
    if (self->preview_filter) {
        gst_object_unref(self->preview_filter);
        self->preview_filter = NULL;
    }
    gst_caps_replace(&self->preview_caps, NULL);
    /* Called last: the bin's own dispose lets go of the children, among them the video source that
       was handed over. */
    G_OBJECT_CLASS(quorin_test_camera_src_parent_class)->dispose(object);
}

static void quorin_test_camera_src_class_init(QuorinTestCameraSrcClass* klass)
{
    const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
    const GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS;
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = quorin_test_camera_src_set_property;
    object_class->get_property = quorin_test_camera_src_get_property;
    object_class->dispose = quorin_test_camera_src_dispose;
    /* The range allows only the indexes 0 and 1, and GObject moves other values into it before the
       setter sees them. */
    g_object_class_install_property(
        object_class, CAMERA_PROP_DEVICE,
        g_param_spec_int("camera-device", "Camera device", "Index of the camera", 0, 1, 0, rw));
    g_object_class_install_property(
        object_class, CAMERA_PROP_VIDEO_SOURCE,
        g_param_spec_object("video-source", "Video source", "The element that makes the frames", GST_TYPE_ELEMENT, rw));
    g_object_class_install_property(
        object_class, CAMERA_PROP_MODE,
        g_param_spec_int("mode", "Mode", "Image (1) or video (2) capture", 0, G_MAXINT, 1, rw));
    g_object_class_install_property(object_class, CAMERA_PROP_ZOOM,
                                    g_param_spec_float("zoom", "Zoom", "Digital zoom", 1.0f, G_MAXFLOAT, 1.0f, rw));
    g_object_class_install_property(
        object_class, CAMERA_PROP_MAX_ZOOM,
        g_param_spec_float("max-zoom", "Maximum zoom", "The largest zoom", 1.0f, G_MAXFLOAT, 1.0f, ro));
    g_object_class_install_property(
        object_class, CAMERA_PROP_READY_FOR_CAPTURE,
        g_param_spec_boolean("ready-for-capture", "Ready for capture", "Always ready", TRUE, ro));
    g_object_class_install_property(
        object_class, CAMERA_PROP_POST_PREVIEWS,
        g_param_spec_boolean("post-previews", "Post previews", "Not used: nothing is captured", TRUE, rw));
    g_object_class_install_property(
        object_class, CAMERA_PROP_PREVIEW_CAPS,
        g_param_spec_boxed("preview-caps", "Preview caps", "Not used: nothing is captured", GST_TYPE_CAPS, rw));
    g_object_class_install_property(
        object_class, CAMERA_PROP_PREVIEW_FILTER,
        g_param_spec_object("preview-filter", "Preview filter", "Not used: nothing is captured", GST_TYPE_ELEMENT, rw));
    g_object_class_install_property(
        object_class, CAMERA_PROP_AUTO_START,
        g_param_spec_boolean("auto-start", "Auto start", "Not used: nothing is captured", FALSE, rw));

    /* Action signals are meant to be emitted by the element's user, by name. Start and stop share
       one empty handler, so a request returns normally and changes nothing. */
    g_signal_new_class_handler("start-capture", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION,
                               G_CALLBACK(quorin_test_camera_src_capture), NULL, NULL, NULL, G_TYPE_NONE, 0);
    g_signal_new_class_handler("stop-capture", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION,
                               G_CALLBACK(quorin_test_camera_src_capture), NULL, NULL, NULL, G_TYPE_NONE, 0);

    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = quorin_test_camera_src_change_state;
    /* The pads made in init come from these same templates, so the names announced by the class
       and those on each instance agree. */
    gst_element_class_add_static_pad_template(element_class, &vf_template);
    gst_element_class_add_static_pad_template(element_class, &image_template);
    gst_element_class_add_static_pad_template(element_class, &video_template);
    gst_element_class_set_static_metadata(element_class, "Test camera source", "Source/Video",
                                          "A camera whose view finder shows a test picture", "Quorin tests");
}

/* ---- plugin ------------------------------------------------------------- */

static gboolean plugin_init(GstPlugin* plugin)
{
    /* The second element is registered only if the first one was, and FALSE from either makes the
       plugin fail to load. Rank NONE keeps automatic selection from picking them, so they are used
       only when asked for by name. */
    return gst_element_register(plugin, "quorintestvideosrc", GST_RANK_NONE, quorin_test_video_src_get_type())
           && gst_element_register(plugin, "quorintestcamerasrc", GST_RANK_NONE,
                                   quorin_test_camera_src_get_type());
}

/* The plugin macro below needs this name to be defined. */
#define PACKAGE "quorintestcamera"
/* GStreamer derives the entry symbol it looks for from the library's file name, so the name given
   here has to match that file, as in libquorintestcamera.so. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorintestcamera, "A camera for tests", plugin_init,
                  "1.0", "LGPL", PACKAGE, "https://localhost/")
