/* Scatters a small RGBA picture held top-down in memory, once on one thread
   and once on four, then shows what a refused call answers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vl_dren.h>

/* The reports come every fifth row, so their values skip: each is shown as
   it reaches the next step of 20, and the end as 100. */
static void show_progress(void* context, int32_t percent)
{
    int32_t* next_step = context;
    if (percent >= *next_step) {
        printf("  %d%%\n", percent);
        *next_step = (percent / 20 + 1) * 20;
    }
}

int main(void)
{
    enum { width = 64, height = 48, channels = 4 };
    unsigned char* pixels = malloc(width * height * channels);
    unsigned char* copy = malloc(width * height * channels);
    if (pixels == NULL || copy == NULL) {
        return 1;
    }
    for (int i = 0; i < width * height * channels; ++i) {
        pixels[i] = (unsigned char)(i * 7);
    }
    memcpy(copy, pixels, width * height * channels);

    uint32_t state = 1; /* a fresh host thread's generator */
    printf("vl_dren %s\n", vl_dren_version());
    int32_t next_step = 0;
    int result =
        vl_dren_scatter(pixels, width, height, width * channels, channels, 16, 16, &state, show_progress, &next_step);
    if (result == VL_DREN_OK) {
        printf("  100%%\n");
    }
    printf("scatter: %s, state now %u\n", vl_dren_error_message(result), (unsigned)state);

    /* Up to four threads (a picture this small takes one): the same pixels and state. */
    uint32_t parallel_state = 1;
    int parallel = vl_dren_scatter_parallel(copy, width, height, width * channels, channels, 16, 16, &parallel_state,
                                            NULL, NULL, 4);
    int same =
        parallel == VL_DREN_OK && parallel_state == state && memcmp(copy, pixels, width * height * channels) == 0;
    printf("parallel: %s, %s\n", vl_dren_error_message(parallel), same ? "the same pixels and state" : "DIFFERENT");

    /* A spread the filter does not take is refused, and nothing changes. */
    int refused = vl_dren_scatter(pixels, width, height, width * channels, channels, 0, 16, &state, NULL, NULL);
    printf("spread 0: %s (%d)\n", vl_dren_error_message(refused), refused);

    free(copy);
    free(pixels);
    return result == VL_DREN_OK && same && refused == VL_DREN_ERROR_SPREAD ? 0 : 1;
}
