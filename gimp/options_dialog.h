/* The interactive dialog: the two spreads and a live preview of the drawable. */
#pragma once

#include <libgimp/gimp.h>

#include "plugin_values.h"

/* Shows the dialog over values (the spreads are edited, the seed is shown and
   used by the preview). TRUE when the user pressed OK. */
gboolean run_options_dialog(gint32 drawable_id, ScatterValues* values);
