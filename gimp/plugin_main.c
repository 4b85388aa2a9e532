/* The GIMP plug-in: registers plug-in-vl-dren and runs it in each run mode. */
#include <libgimp/gimp.h>

#include "drawable_scatter.h"
#include "options_dialog.h"
#include "plugin_values.h"

/* Positions in the param array that run receives. The order must match the arguments table in
   query, and ARG_COUNT sizes that table, so a new argument has to be added to both at the same
   place. */
enum { ARG_RUN_MODE, ARG_IMAGE, ARG_DRAWABLE, ARG_SPREAD_WIDTH, ARG_SPREAD_HEIGHT, ARG_SEED, ARG_COUNT };

/* Called when GIMP asks the plug-in what it offers. The image types only govern where the menu
   entry is available; a script can still pass an indexed drawable, which is why calling_error
   tests for it again. */
static void query(void)
{
    static const GimpParamDef arguments[ARG_COUNT] = {
        {GIMP_PDB_INT32, "run-mode",
         "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }"},
        {GIMP_PDB_IMAGE, "image", "Input image (unused)"},
        {GIMP_PDB_DRAWABLE, "drawable", "Input drawable"},
        {GIMP_PDB_INT32, "spread-width", "Horizontal spread in pixels (1 to 32)"},
        {GIMP_PDB_INT32, "spread-height", "Vertical spread in pixels (1 to 32)"},
        {GIMP_PDB_INT32, "seed",
         "The generator's starting state as an unsigned 32-bit number (a negative value "
         "stands for it plus 4294967296); 1 is where a fresh host thread starts"},
    };
    /* The label says what the filter does, so that it is found among Noise's
       other filters by more than its title; the blurb is its tooltip. */
    gimp_install_procedure(PLUG_IN_PROC, "Scatter each pixel onto a random pixel within a small window around it",
                           "Walks the picture from the top row down, each row from left to right, and copies "
                           "every pixel onto a random pixel within spread-width x spread-height pixels around it. "
                           "With a selection, the selection's bounding box is walked as the picture and the "
                           "result is blended in by the selection mask. Alpha moves with its pixel.",
                           "The VL_DREN developers", "The VL_DREN developers (MIT licence)", "2026-2027",
                           "_" PLUG_IN_TITLE " Scatter...", "RGB*, GRAY*", GIMP_PLUGIN, ARG_COUNT, 0, arguments, NULL);
    /* The entry is attached by procedure name, so the procedure must be installed first. */
    gimp_plugin_menu_register(PLUG_IN_PROC, "<Image>/Filters/Noise");
}

/* Static because GIMP reads the array after run has returned. The second slot is used only for an
   error message. */
static GimpParam return_values[2];

/* Turns the single status that run has prepared into a status and message pair. The type of the
   first value is not set here, so run must have set it before. */
static void fail(GimpPDBStatusType status, const gchar* message, gint* nreturn_vals)
{
    return_values[0].data.d_status = status;
    return_values[1].type = GIMP_PDB_STRING;
    return_values[1].data.d_string = (gchar*)message;
    *nreturn_vals = 2;
}

/* Both ends count: 1 and 32 pass, 0 and 33 do not. */
static gboolean spread_in_range(gint32 spread)
{
    return spread >= VL_DREN_SMALLEST_SPREAD && spread <= VL_DREN_LARGEST_SPREAD;
}

/* Why the call cannot scatter this drawable with these values; NULL when it can.
   The text lives until the plug-in ends (it is handed back to GIMP). */
static const gchar* calling_error(gint32 drawable_id, const ScatterValues* values)
{
    /* Comes first, since the questions below make sense only for an existing drawable. */
    if (!gimp_item_is_valid(drawable_id) || !gimp_item_is_drawable(drawable_id))
        return PLUG_IN_PROC ": no such drawable";
    if (gimp_item_is_group(drawable_id))
        return PLUG_IN_PROC ": the drawable is a layer group; pick one of its layers";
    if (gimp_item_get_lock_content(drawable_id))
        return PLUG_IN_PROC ": the drawable's pixels are locked";
    if (gimp_drawable_is_indexed(drawable_id))
        return PLUG_IN_PROC ": the drawable is indexed; convert the image to RGB or greyscale first";
    /* Reached by remembered values as well as by a script's arguments. A width of 40 gives
       "spread-width must be 1 to 32, not 40". */
    if (!spread_in_range(values->spread_width))
        return g_strdup_printf(PLUG_IN_PROC ": spread-width must be %d to %d, not %d", VL_DREN_SMALLEST_SPREAD,
                               VL_DREN_LARGEST_SPREAD, values->spread_width);
    if (!spread_in_range(values->spread_height))
        return g_strdup_printf(PLUG_IN_PROC ": spread-height must be %d to %d, not %d", VL_DREN_SMALLEST_SPREAD,
                               VL_DREN_LARGEST_SPREAD, values->spread_height);
    return NULL;
}

/* Works in a fixed order: check the mode and argument count, gather the values, refuse what cannot
   be scattered, ask the user if interactive, scatter, then remember the values. The status starts
   as success, and each early return replaces it. */
static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals)
{
    (void)name;
    *return_vals = return_values;
    *nreturn_vals = 1;
    return_values[0].type = GIMP_PDB_STATUS;
    return_values[0].data.d_status = GIMP_PDB_SUCCESS;

    /* A call without arguments is treated as non-interactive and then fails the count check below. */
    GimpRunMode run_mode =
        nparams > ARG_RUN_MODE ? (GimpRunMode)param[ARG_RUN_MODE].data.d_int32 : GIMP_RUN_NONINTERACTIVE;
    if (run_mode != GIMP_RUN_INTERACTIVE && run_mode != GIMP_RUN_NONINTERACTIVE &&
        run_mode != GIMP_RUN_WITH_LAST_VALS) {
        fail(GIMP_PDB_CALLING_ERROR, PLUG_IN_PROC ": run-mode must be 0, 1 or 2", nreturn_vals);
        return;
    }
    /* A non-interactive call must bring all six arguments; the other modes need only the first
       three, as their spreads and seed do not come from the call. */
    gint needed = run_mode == GIMP_RUN_NONINTERACTIVE ? ARG_COUNT : ARG_DRAWABLE + 1;
    if (nparams < needed) {
        fail(GIMP_PDB_CALLING_ERROR, PLUG_IN_PROC ": too few arguments", nreturn_vals);
        return;
    }
    gint32 drawable_id = param[ARG_DRAWABLE].data.d_drawable;

    /* Interactive and repeated runs start from the last run's spreads and go
       on from the generator state it left, as runs on one host thread do. */
    ScatterValues values = {VL_DREN_DEFAULT_SPREAD, VL_DREN_DEFAULT_SPREAD, FRESH_SEED};
    if (run_mode == GIMP_RUN_NONINTERACTIVE) {
        values.spread_width = param[ARG_SPREAD_WIDTH].data.d_int32;
        values.spread_height = param[ARG_SPREAD_HEIGHT].data.d_int32;
        /* The PDB has only signed integers, so the cast restores the upper half of the range: -1
           becomes 4294967295. */
        values.seed = (guint32)param[ARG_SEED].data.d_int32;
    } else {
        /* Replaces all three fields if an earlier run stored them; otherwise the defaults set
           above remain, spreads of 16 and seed 1. */
        gimp_get_data(PLUG_IN_PROC, &values);
    }

    /* Needed before the dialog or the pass touches GEGL buffers. */
    gegl_init(NULL, NULL);
    /* Checked before the dialog opens, so its preview is built only for a drawable the run can
       take. */
    const gchar* refusal = calling_error(drawable_id, &values);
    if (refusal != NULL) {
        fail(GIMP_PDB_CALLING_ERROR, refusal, nreturn_vals);
        return;
    }
    /* On Cancel nothing is stored, so spreads edited in the dialog are dropped and the next run
       starts from the same seed. */
    if (run_mode == GIMP_RUN_INTERACTIVE && !run_options_dialog(drawable_id, &values)) {
        return_values[0].data.d_status = GIMP_PDB_CANCEL;
        return;
    }

    guint32 state_after;
    /* The state is read only after success; a failed pass leaves the remembered values as they
       were. */
    const gchar* failure = scatter_drawable(drawable_id, &values, &state_after);
    if (failure != NULL) {
        fail(GIMP_PDB_EXECUTION_ERROR, failure, nreturn_vals);
        return;
    }
    values.seed = state_after;
    /* Done in every mode, so a scripted run also sets the spreads and seed that the next
       interactive or repeated run starts from. */
    gimp_set_data(PLUG_IN_PROC, &values, sizeof values);
    /* Shows the changed pixels on screen; after a non-interactive run that is left to the caller. */
    if (run_mode != GIMP_RUN_NONINTERACTIVE)
        gimp_displays_flush();
}

/* The slots are init, quit, query and run; the first two are not used. */
const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

/* Expands to the program's main function, which hands PLUG_IN_INFO to libgimp. */
MAIN()
