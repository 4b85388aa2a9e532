/* The interactive dialog: the two spreads and a live preview of the drawable. */
#include "options_dialog.h"

#include <string.h>

#include <libgimp/gimpui.h>

#include "drawable_scatter.h"

/* The preview shows exactly what OK gives: the whole region is scattered from
   the run's seed, and the part inside the preview is drawn. The region is read
   once, as 8-bit pixels (the preview's format), and scattered afresh for every
   change of a spread. */
typedef struct {
    gint32 drawable_id;
    /* Borrowed from the caller, not copied, so each draw sees the spreads the spin buttons have
       just written. */
    const ScatterValues* values;
    const Babl* format;
    gint bytes_per_pixel;
    /* FALSE when the selection misses the drawable or the buffers could not be allocated;
       draw_preview then leaves out the scatter step. */
    gboolean has_region;
    GeglRectangle region;
    /* Packed rows as read from the drawable, filled once and never scattered, so that every redraw
       has an unmoved source to copy from. */
    guchar* region_pixels;
    /* Work copy of the same size, overwritten from region_pixels before each pass. */
    guchar* scattered;
} Preview;

/* Picks one of four 8-bit formats, so a pixel takes 4, 3, 2 or 1 bytes, all sizes the library's
   pass takes. A drawable that is not RGB is taken as grey, which holds because run refuses indexed
   drawables before the dialog opens. */
static const Babl* preview_format(gint32 drawable_id)
{
    gboolean alpha = gimp_drawable_has_alpha(drawable_id);
    if (gimp_drawable_is_rgb(drawable_id))
        return babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8");
    return babl_format(alpha ? "Y'A u8" : "Y' u8");
}

/* Converts the area to format and writes it as rows without padding, so pixels must hold width x
   height x bytes per pixel. The index arithmetic in draw_preview relies on that packing. */
static void read_pixels(gint32 drawable_id, const GeglRectangle* area, const Babl* format, guchar* pixels)
{
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable_id);
    gegl_buffer_get(buffer, area, 1.0, format, pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
}

static void preview_init(Preview* preview, gint32 drawable_id, const ScatterValues* values)
{
    /* The early returns below leave the buffer pointers as they are, so they must start as NULL
       for preview_free. */
    memset(preview, 0, sizeof *preview);
    preview->drawable_id = drawable_id;
    preview->values = values;
    preview->format = preview_format(drawable_id);
    preview->bytes_per_pixel = babl_format_get_bytes_per_pixel(preview->format);
    preview->has_region = scatter_region(drawable_id, &preview->region);
    if (!preview->has_region)
        return;
    /* The cast comes first so that the whole product is computed in gsize: 30000 x 30000 pixels of
       4 bytes are 3600000000 bytes, more than a gint holds. */
    gsize size = (gsize)preview->region.width * preview->region.height * preview->bytes_per_pixel;
    preview->region_pixels = g_try_malloc(size);
    preview->scattered = g_try_malloc(size);
    /* If just one of the two allocations succeeded, its block stays in the struct and preview_free
       releases it. */
    if (preview->region_pixels == NULL || preview->scattered == NULL) {
        preview->has_region = FALSE; /* too big to preview: the preview shows the drawable unchanged */
        return;
    }
    read_pixels(drawable_id, &preview->region, preview->format, preview->region_pixels);
}

static void preview_free(Preview* preview)
{
    g_free(preview->region_pixels);
    g_free(preview->scattered);
}

/* Handler of the preview's "invalidated" signal. It reads the visible part of the drawable, lays
   the scattered region over it where the two overlap, and hands the result to the widget. The
   whole region is scattered even if little of it shows, because each pixel's move depends on the
   draws made for the pixels before it. */
static void draw_preview(GimpPreview* widget, Preview* preview)
{
    GeglRectangle shown;
    gimp_preview_get_position(widget, &shown.x, &shown.y);
    gimp_preview_get_size(widget, &shown.width, &shown.height);
    gint bpp = preview->bytes_per_pixel;
    guchar* pixels = g_malloc((gsize)shown.width * shown.height * bpp);
    /* These plain pixels are what remains visible outside the region, and everywhere when there is
       no region or the pass is refused. */
    read_pixels(preview->drawable_id, &shown, preview->format, pixels);

    GeglRectangle overlap;
    if (preview->has_region && gegl_rectangle_intersect(&overlap, &shown, &preview->region)) {
        const GeglRectangle* region = &preview->region;
        /* The pass works in place, so without a fresh copy each redraw would scatter the previous
           result again. */
        memcpy(preview->scattered, preview->region_pixels, (gsize)region->width * region->height * bpp);
        /* The pass advances the state it is given; a local copy keeps the run's seed unchanged for
           the next redraw and for the run itself. */
        guint32 state = preview->values->seed;
        if (scatter_pixels(preview->scattered, region->width, region->height, bpp, preview->values, &state, FALSE) ==
            NULL) {
            /* Both buffers are indexed relative to their own corner. With shown at (100, 50) and
               200 wide, and a 300 wide region at (150, 80), the overlap starts at (150, 80): the
               first row goes to pixel 30 * 200 + 50 = 6050 of pixels and comes from pixel 0 of
               scattered. */
            for (gint y = overlap.y; y < overlap.y + overlap.height; y++)
                memcpy(pixels + ((gsize)(y - shown.y) * shown.width + (overlap.x - shown.x)) * bpp,
                       preview->scattered + ((gsize)(y - region->y) * region->width + (overlap.x - region->x)) * bpp,
                       (gsize)overlap.width * bpp);
        }
    }
    /* The preview blends by the selection itself, as the run does. */
    gimp_preview_draw_buffer(widget, pixels, shown.width * bpp);
    g_free(pixels);
}

/* One row of the table: "_Width" / "_Height", the spin button, "Pixel". */
static GtkWidget* add_spread_row(GtkWidget* table, gint row, const gchar* label_text, gint32* spread,
                                 GtkWidget* preview)
{
    GtkObject* adjustment;
    /* The arrows step by 1 and paging by 4, with no decimals; the limits are the library's, so the
       widget holds a spread the pass accepts. */
    GtkWidget* spin =
        gimp_spin_button_new(&adjustment, *spread, VL_DREN_SMALLEST_SPREAD, VL_DREN_LARGEST_SPREAD, 1, 4, 0, 1, 0);
    gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
    GtkWidget* label = gtk_label_new_with_mnemonic(label_text);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), spin);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    GtkWidget* unit = gtk_label_new("Pixel");
    gtk_misc_set_alignment(GTK_MISC(unit), 0.0, 0.5);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), spin, 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), unit, 2, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    /* Connected before the invalidation below, since handlers run in connection order: the new
       spread is stored before a redraw is asked for. The spread must outlive the widget, as the
       handler writes through this pointer. */
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(gimp_int_adjustment_update), spread);
    g_signal_connect_swapped(adjustment, "value-changed", G_CALLBACK(gimp_preview_invalidate), preview);
    return spin;
}

gboolean run_options_dialog(gint32 drawable_id, ScatterValues* values)
{
    /* Has to precede the first widget, because it initialises GTK. */
    gimp_ui_init(PLUG_IN_BINARY, TRUE);
    GtkWidget* dialog = gimp_dialog_new(PLUG_IN_TITLE, PLUG_IN_BINARY, NULL, 0, NULL, NULL, "_Cancel",
                                        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, NULL);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gimp_window_set_transient(GTK_WINDOW(dialog));

    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);

    Preview preview;
    /* Filled before the handler is connected, so a draw never meets an unset struct. */
    preview_init(&preview, drawable_id, values);
    GtkWidget* preview_widget = gimp_drawable_preview_new_from_drawable_id(drawable_id);
    gtk_box_pack_start(GTK_BOX(box), preview_widget, TRUE, TRUE, 0);
    g_signal_connect(preview_widget, "invalidated", G_CALLBACK(draw_preview), &preview);

    GtkWidget* table = gtk_table_new(2, 3, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
    GtkWidget* width_spin = add_spread_row(table, 0, "_Width", &values->spread_width, preview_widget);
    GtkWidget* height_spin = add_spread_row(table, 1, "_Height", &values->spread_height, preview_widget);

    /* Successive runs in one GIMP session go on with the random sequence, as
       successive runs on one host thread do; the dialog says so. */
    gchar* seed_text = g_strdup_printf(
        "Seed %u: each run goes on with the random sequence where the last "
        "run in this GIMP session stopped.",
        values->seed);
    GtkWidget* seed_label = gtk_label_new(seed_text);
    /* The label keeps its own copy of the text. */
    g_free(seed_text);
    gtk_label_set_line_wrap(GTK_LABEL(seed_label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(seed_label), 0.0, 0.5);
    gimp_label_set_attributes(GTK_LABEL(seed_label), PANGO_ATTR_STYLE, PANGO_STYLE_ITALIC, -1);
    gtk_box_pack_start(GTK_BOX(box), seed_label, FALSE, FALSE, 0);

    gtk_widget_show_all(dialog);
    /* Any other response, such as closing the window, counts as Cancel. */
    gboolean ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (ok) {
        /* A number typed but not yet taken (OK pressed by its mnemonic) counts. */
        gtk_spin_button_update(GTK_SPIN_BUTTON(width_spin));
        /* Updating fires "value-changed", which writes the number into values; it has to happen
           while the spin buttons still exist. */
        gtk_spin_button_update(GTK_SPIN_BUTTON(height_spin));
    }
    /* The widgets go first, because the preview's handler holds a pointer to the local struct and
       its buffers. */
    gtk_widget_destroy(dialog);
    preview_free(&preview);
    return ok;
}
