/* The procedure's name and the values a run takes; the spreads' range is the
   library's (vl_dren.h). */
#pragma once

#include <glib.h>

#include "vl_dren.h"

#define PLUG_IN_PROC "plug-in-vl-dren"
#define PLUG_IN_BINARY "vl-dren-gimp"
#define PLUG_IN_TITLE "Vrel"

/* The state a fresh host thread starts its generator from. */
#define FRESH_SEED 1u

/* What one run takes; also what gimp_set_data keeps between runs, with seed
   then holding the generator state after the last pass. */
typedef struct {
    gint32 spread_width;
    gint32 spread_height;
    guint32 seed;
} ScatterValues;
