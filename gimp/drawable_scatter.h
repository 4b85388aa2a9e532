/* Runs the library's pass over a GIMP drawable's pixels. */
#pragma once

#include <libgimp/gimp.h>

#include "plugin_values.h"

/* The part of the drawable the pass walks as its picture: the bounding box of
   the selection inside the drawable (the whole drawable without a selection),
   in the drawable's own coordinates. FALSE when the selection misses it. */
gboolean scatter_region(gint32 drawable_id, GeglRectangle* region);

/* Scatters packed rows of any pixel size in place, each pixel moving as a
   24-bit pixel would, from *state; on success *state is the state after the
   pass. Returns NULL, or a message saying why nothing was changed. */
const gchar* scatter_pixels(guchar* pixels, gint width, gint height, gint bytes_per_pixel, const ScatterValues* values,
                            guint32* state, gboolean show_progress);

/* Scatters the drawable's region in its own pixel format as one undo step and
   sets *state_after to the generator state after the pass. The selection mask
   blends the result in, so unselected pixels keep their values. Returns NULL,
   or a message saying why the drawable was left as it was. */
const gchar* scatter_drawable(gint32 drawable_id, const ScatterValues* values, guint32* state_after);
