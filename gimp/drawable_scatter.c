/* Runs the library's pass over a GIMP drawable's pixels. */
#include "drawable_scatter.h"

#include <string.h>

#include "vl_dren.h"

gboolean scatter_region(gint32 drawable_id, GeglRectangle* region)
{
    return gimp_drawable_mask_intersect(drawable_id, &region->x, &region->y, &region->width, &region->height);
}

static void report_progress(void* context, int32_t percent)
{
    (void)context;
    gimp_progress_update(percent / 100.0);
}

/* Pixels wider than the library takes (32-bit float RGB and up): the pass
   never looks at a pixel's value, so it is run over each pixel's index, and
   the pixels are then moved as their indices were. */
static const gchar* scatter_wide_pixels(guchar* pixels, gint width, gint height, gint bytes_per_pixel,
                                        const ScatterValues* values, guint32* state, vl_dren_progress_fn progress)
{
    gsize count = (gsize)width * (gsize)height;
    if (count > G_MAXUINT32)
        return "the picture has too many pixels for this pixel format";
    guint32* origin = g_try_new(guint32, count);
    guchar* before = g_try_malloc(count * bytes_per_pixel);
    if (origin == NULL || before == NULL) {
        g_free(origin);
        g_free(before);
        return "not enough memory for the picture";
    }
    for (gsize i = 0; i < count; i++)
        origin[i] = (guint32)i;
    int result = vl_dren_scatter(origin, width, height, (ptrdiff_t)width * 4, 4, values->spread_width,
                                 values->spread_height, state, progress, NULL);
    if (result == VL_DREN_OK) {
        memcpy(before, pixels, count * bytes_per_pixel);
        for (gsize i = 0; i < count; i++)
            memcpy(pixels + i * bytes_per_pixel, before + (gsize)origin[i] * bytes_per_pixel, bytes_per_pixel);
    }
    g_free(origin);
    g_free(before);
    return result == VL_DREN_OK ? NULL : vl_dren_error_message(result);
}

const gchar* scatter_pixels(guchar* pixels, gint width, gint height, gint bytes_per_pixel, const ScatterValues* values,
                            guint32* state, gboolean show_progress)
{
    vl_dren_progress_fn progress = show_progress ? report_progress : NULL;
    if (!VL_DREN_PIXEL_SIZE_TAKEN(bytes_per_pixel))
        return scatter_wide_pixels(pixels, width, height, bytes_per_pixel, values, state, progress);
    int result = vl_dren_scatter(pixels, width, height, (ptrdiff_t)width * bytes_per_pixel, bytes_per_pixel,
                                 values->spread_width, values->spread_height, state, progress, NULL);
    return result == VL_DREN_OK ? NULL : vl_dren_error_message(result);
}

const gchar* scatter_drawable(gint32 drawable_id, const ScatterValues* values, guint32* state_after)
{
    *state_after = values->seed;
    GeglRectangle region;
    if (!scatter_region(drawable_id, &region))
        return NULL; /* the selection misses the drawable: nothing to walk, nothing drawn */

    /* The drawable's own format, so that no pixel is converted on the way. */
    const Babl* format = gimp_drawable_get_format(drawable_id);
    gint bytes_per_pixel = babl_format_get_bytes_per_pixel(format);
    guchar* pixels = g_try_malloc((gsize)region.width * (gsize)region.height * (gsize)bytes_per_pixel);
    if (pixels == NULL)
        return "not enough memory for the picture";

    GeglBuffer* source = gimp_drawable_get_buffer(drawable_id);
    gegl_buffer_get(source, &region, 1.0, format, pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(source);

    gimp_progress_init(PLUG_IN_TITLE);
    guint32 state = values->seed;
    const gchar* failure = scatter_pixels(pixels, region.width, region.height, bytes_per_pixel, values, &state, TRUE);
    if (failure == NULL) {
        GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable_id);
        gegl_buffer_set(shadow, &region, 0, format, pixels, GEGL_AUTO_ROWSTRIDE);
        g_object_unref(shadow); /* flushes the shadow before it is merged */
        /* GIMP refuses the merge when the pixels cannot be changed, e.g. in a
           locked layer group. */
        if (gimp_drawable_merge_shadow(drawable_id, TRUE)) {
            gimp_drawable_update(drawable_id, region.x, region.y, region.width, region.height);
            *state_after = state;
        } else {
            failure = g_strdup(gimp_get_pdb_error()); /* GIMP reuses its text at the next call */
        }
    }
    g_free(pixels);
    gimp_progress_update(1.0);
    return failure;
}
