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

#define GST_USE_UNSTABLE_API 1
#include <gst/basecamerabinsrc/gstbasecamerasrc.h>
#include <gst/gst.h>

/* ---- quorintestvideosrc ------------------------------------------------- */

typedef struct {
    GstBin parent;
    GstElement* filesrc;
} QuorinTestVideoSrc;

typedef struct {
    GstBinClass parent_class;
} QuorinTestVideoSrcClass;

G_DEFINE_TYPE(QuorinTestVideoSrc, quorin_test_video_src, GST_TYPE_BIN)

enum { VIDEO_PROP_0, VIDEO_PROP_LOCATION };

static GstStaticPadTemplate video_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void quorin_test_video_src_init(QuorinTestVideoSrc* self)
{
    GstElement* decoder = gst_element_factory_make("pngdec", NULL);
    GstElement* freeze = gst_element_factory_make("imagefreeze", NULL);
    GstElement* convert = gst_element_factory_make("videoconvert", NULL);
    self->filesrc = gst_element_factory_make("filesrc", NULL);
    if (!self->filesrc || !decoder || !freeze || !convert) {
        g_warning("quorintestvideosrc: filesrc, pngdec, imagefreeze or videoconvert is missing");
        return;
    }
    const gchar* image = g_getenv("QUORIN_TEST_CAMERA_IMAGE");
    if (image)
        g_object_set(self->filesrc, "location", image, NULL);
    g_object_set(freeze, "is-live", TRUE, NULL);

    gst_bin_add_many(GST_BIN(self), self->filesrc, decoder, freeze, convert, NULL);
    gst_element_link_many(self->filesrc, decoder, freeze, convert, NULL);

    /* A raw format named by QUORIN_TEST_CAMERA_FORMAT (I420, NV12, YUY2 ...)
       makes the frames leave in that format, as a real camera's would. */
    GstElement* last = convert;
    const gchar* format = g_getenv("QUORIN_TEST_CAMERA_FORMAT");
    if (format && *format) {
        GstElement* filter = gst_element_factory_make("capsfilter", NULL);
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, NULL);
        g_object_set(filter, "caps", caps, NULL);
        gst_caps_unref(caps);
        gst_bin_add(GST_BIN(self), filter);
        gst_element_link(convert, filter);
        last = filter;
    }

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
    if (id == VIDEO_PROP_LOCATION && self->filesrc)
        g_object_set_property(G_OBJECT(self->filesrc), "location", value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void quorin_test_video_src_get_property(GObject* object, guint id, GValue* value,
                                               GParamSpec* spec)
{
    QuorinTestVideoSrc* self = (QuorinTestVideoSrc*)object;
    if (id == VIDEO_PROP_LOCATION && self->filesrc)
        g_object_get_property(G_OBJECT(self->filesrc), "location", value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void quorin_test_video_src_class_init(QuorinTestVideoSrcClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = quorin_test_video_src_set_property;
    object_class->get_property = quorin_test_video_src_get_property;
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

typedef struct {
    GstBaseCameraSrc parent;
    gint device;
    GstElement* video_source; /* set by the camera's user, or NULL */
    GstPad* vfsrc;
    gboolean constructed;
} QuorinTestCameraSrc;

typedef struct {
    GstBaseCameraSrcClass parent_class;
} QuorinTestCameraSrcClass;

G_DEFINE_TYPE(QuorinTestCameraSrc, quorin_test_camera_src, GST_TYPE_BASE_CAMERA_SRC)

enum { CAMERA_PROP_0, CAMERA_PROP_DEVICE, CAMERA_PROP_VIDEO_SOURCE };

static GstStaticPadTemplate vf_template =
    GST_STATIC_PAD_TEMPLATE(GST_BASE_CAMERA_SRC_VIEWFINDER_PAD_NAME, GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate image_template =
    GST_STATIC_PAD_TEMPLATE(GST_BASE_CAMERA_SRC_IMAGE_PAD_NAME, GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE(GST_BASE_CAMERA_SRC_VIDEO_PAD_NAME, GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS_ANY);

static void quorin_test_camera_src_init(QuorinTestCameraSrc* self)
{
    self->vfsrc = gst_ghost_pad_new_no_target_from_template(
        GST_BASE_CAMERA_SRC_VIEWFINDER_PAD_NAME, gst_static_pad_template_get(&vf_template));
    gst_element_add_pad(GST_ELEMENT(self), self->vfsrc);
    gst_element_add_pad(GST_ELEMENT(self),
                        gst_ghost_pad_new_no_target_from_template(
                            GST_BASE_CAMERA_SRC_IMAGE_PAD_NAME, gst_static_pad_template_get(&image_template)));
    gst_element_add_pad(GST_ELEMENT(self),
                        gst_ghost_pad_new_no_target_from_template(
                            GST_BASE_CAMERA_SRC_VIDEO_PAD_NAME, gst_static_pad_template_get(&video_template)));
}

static gboolean quorin_test_camera_src_construct_pipeline(GstBaseCameraSrc* base)
{
    QuorinTestCameraSrc* self = (QuorinTestCameraSrc*)base;
    if (self->constructed)
        return TRUE;
    GstElement* source = self->video_source ? self->video_source
                                            : GST_ELEMENT(g_object_new(quorin_test_video_src_get_type(), NULL));
    self->video_source = NULL;
    if (!gst_bin_add(GST_BIN(self), source))
        return FALSE;
    GstPad* target = gst_element_get_static_pad(source, "src");
    const gboolean linked = target && gst_ghost_pad_set_target(GST_GHOST_PAD(self->vfsrc), target);
    if (target)
        gst_object_unref(target);
    self->constructed = linked;
    return linked;
}

static gboolean quorin_test_camera_src_set_mode(GstBaseCameraSrc* base, GstCameraBinMode mode)
{
    (void)base;
    (void)mode;
    return TRUE;
}

static gboolean quorin_test_camera_src_start_capture(GstBaseCameraSrc* base)
{
    (void)base;
    return FALSE; /* view finder only */
}

static void quorin_test_camera_src_stop_capture(GstBaseCameraSrc* base)
{
    (void)base;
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
        if (self->constructed) {
            g_warning("quorintestcamerasrc: the video source cannot change once the camera runs");
            break;
        }
        if (self->video_source)
            gst_object_unref(self->video_source);
        self->video_source = g_value_dup_object(value);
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
        g_value_set_object(value, self->video_source);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

static void quorin_test_camera_src_dispose(GObject* object)
{
    QuorinTestCameraSrc* self = (QuorinTestCameraSrc*)object;
    if (self->video_source) {
        gst_object_unref(self->video_source);
        self->video_source = NULL;
    }
    G_OBJECT_CLASS(quorin_test_camera_src_parent_class)->dispose(object);
}

static void quorin_test_camera_src_class_init(QuorinTestCameraSrcClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = quorin_test_camera_src_set_property;
    object_class->get_property = quorin_test_camera_src_get_property;
    object_class->dispose = quorin_test_camera_src_dispose;
    g_object_class_install_property(
        object_class, CAMERA_PROP_DEVICE,
        g_param_spec_int("camera-device", "Camera device", "Index of the camera", 0, 1, 0,
                         G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, CAMERA_PROP_VIDEO_SOURCE,
        g_param_spec_object("video-source", "Video source", "The element that makes the frames",
                            GST_TYPE_ELEMENT, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

    GstBaseCameraSrcClass* camera_class = GST_BASE_CAMERA_SRC_CLASS(klass);
    camera_class->construct_pipeline = quorin_test_camera_src_construct_pipeline;
    camera_class->set_mode = quorin_test_camera_src_set_mode;
    camera_class->start_capture = quorin_test_camera_src_start_capture;
    camera_class->stop_capture = quorin_test_camera_src_stop_capture;

    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &vf_template);
    gst_element_class_add_static_pad_template(element_class, &image_template);
    gst_element_class_add_static_pad_template(element_class, &video_template);
    gst_element_class_set_static_metadata(element_class, "Test camera source", "Source/Video",
                                          "A camera whose view finder shows a test picture", "Quorin tests");
}

/* ---- plugin ------------------------------------------------------------- */

static gboolean plugin_init(GstPlugin* plugin)
{
    return gst_element_register(plugin, "quorintestvideosrc", GST_RANK_NONE, quorin_test_video_src_get_type())
           && gst_element_register(plugin, "quorintestcamerasrc", GST_RANK_NONE,
                                   quorin_test_camera_src_get_type());
}

#define PACKAGE "quorintestcamera"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorintestcamera, "A camera for tests", plugin_init,
                  "1.0", "LGPL", PACKAGE, "https://localhost/")
