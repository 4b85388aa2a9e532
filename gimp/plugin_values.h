/* The procedure's name, the values a run takes and the range of the spreads. */
#pragma once

#include <glib.h>

#define PLUG_IN_PROC "plug-in-vl-dren"
#define PLUG_IN_BINARY "vl-dren-gimp"
#define PLUG_IN_TITLE "Vrel"

/* The spreads of the plug-in's own dialog: 1 to 32 pixels, 16 by default. */
enum { SPREAD_MIN = 1, SPREAD_MAX = 32, SPREAD_DEFAULT = 16 };

/* The state a fresh host thread starts its generator from. */
#define FRESH_SEED 1u

/* What one run takes; also what gimp_set_data keeps between runs, with seed
   then holding the generator state after the last pass. */
typedef struct {
    gint32 spread_width;
    gint32 spread_height;
    guint32 seed;
} ScatterValues;
