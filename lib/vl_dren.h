/* vl_dren: the pixel scatter filter as a C library.
 *
 * Every pixel's colour is copied onto a random pixel inside a window of
 * spread_width x spread_height pixels around it, walking the picture from the
 * top row down, each row from left to right, in place. The displacements come
 * from a 32-bit generator state that the caller owns and passes by pointer;
 * the library keeps no state of its own, so calls on different pictures and
 * states may run on any number of threads at once. vl_dren_scatter_parallel
 * runs one pass on several threads of its own, with the same result.
 */
#ifndef VL_DREN_H
#define VL_DREN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VL_DREN_API __attribute__((visibility("default")))
#else
#define VL_DREN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VL_DREN_VERSION_MAJOR 1
#define VL_DREN_VERSION_MINOR 2
#define VL_DREN_VERSION_PATCH 0

/* The spreads the pass takes, in pixels, and the one a missing option or
   settings file stands for. */
enum { VL_DREN_SMALLEST_SPREAD = 1, VL_DREN_LARGEST_SPREAD = 32, VL_DREN_DEFAULT_SPREAD = 16 };

/* Whether vl_dren_scatter takes pixels of this many bytes: 1, 2, 3, 4, 6 or
   8 (grey, grey and alpha, colour, colour and alpha, with 8 or 16-bit
   samples). */
#define VL_DREN_PIXEL_SIZE_TAKEN(bytes) \
    ((bytes) == 1 || (bytes) == 2 || (bytes) == 3 || (bytes) == 4 || (bytes) == 6 || (bytes) == 8)

/* Results: 0 done, negative for a refused call (nothing touched, no draw). */
enum {
    VL_DREN_OK = 0,
    VL_DREN_ERROR_NULL_PIXELS = -1, /* pixels / image block is null */
    VL_DREN_ERROR_SIZE = -2,        /* width or height negative, or too large */
    VL_DREN_ERROR_STRIDE = -3,      /* |row_stride| smaller than width * bytes_per_pixel */
    VL_DREN_ERROR_PIXEL_SIZE = -4,  /* bytes per pixel not 1, 2, 3, 4, 6 or 8 */
    VL_DREN_ERROR_SPREAD = -5,      /* a spread outside 1 to 32 */
    VL_DREN_ERROR_NULL_STATE = -6,  /* state pointer is null */
    VL_DREN_ERROR_BLOCK = -7,       /* image block refused: not 24 bits per pixel, or negative width */
    VL_DREN_ERROR_THREADS = -8,     /* thread count negative */
    VL_DREN_ERROR_OPTION = -9,      /* a file call's argument or option refused: the result's message says which */
    VL_DREN_ERROR_PICTURE = -10,    /* the picture could not be read, scattered or written: the message says why */
    VL_DREN_ERROR_STOPPED = -11     /* the options' stop function asked to stop: nothing was written */
};

/* Called before picture rows 0, 5, 10, ... with (100 * y) / height. */
typedef void (*vl_dren_progress_fn)(void* context, int32_t percent);

/* Scatters a picture in place. pixels: first byte of picture row 0 (the top
   row); row y begins at pixels + y * row_stride (row_stride may be negative,
   for bottom-up storage). A pixel of any size moves exactly as a 24-bit pixel
   in the same place would. *state: the generator state to start from; on
   return, the state after the pass (2 * width * height draws later).

   "Too large" (VL_DREN_ERROR_SIZE): a picture whose bytes, from its lowest to
   its highest address, do not fit in a ptrdiff_t. A width or height of 0 is
   done with nothing moved; with a positive height, rows 0, 5, 10, ... are
   still reported.

   progress may be null. While it runs, *state holds the state before the row
   about to be processed, and the pass goes on from whatever *state holds when
   it returns (a caller that draws from the same state in between is followed,
   as a host thread's generator is). */
VL_DREN_API int vl_dren_scatter(void* pixels, int32_t width, int32_t height, ptrdiff_t row_stride,
                                int32_t bytes_per_pixel, int32_t spread_width, int32_t spread_height, uint32_t* state,
                                vl_dren_progress_fn progress, void* context);

/* vl_dren_scatter on several threads: the same pixels, byte for byte, the
   same final *state, the same reports in the same order, for every pixel
   size and row order; the same checks and codes, and VL_DREN_ERROR_THREADS
   for a negative thread count.

   threads: 0 one per processor, 1 the one-thread pass (vl_dren_scatter
   itself), N at most N, the calling thread included. Fewer are started where
   more would mostly wait: one thread for a picture under 2^17 pixels, and at
   most one per 496 pixels of row for horizontal spreads up to 16, one per 752
   for wider ones.
   The threads are started and joined within the call.

   progress is called on the calling thread only, before each fifth row as in
   vl_dren_scatter, with *state as vl_dren_scatter would hold it there, and a
   state the function changes is followed in the same way. Meanwhile the
   other threads go on changing the pixels, so the function must not read or
   write the picture. */
VL_DREN_API int vl_dren_scatter_parallel(void* pixels, int32_t width, int32_t height, ptrdiff_t row_stride,
                                         int32_t bytes_per_pixel, int32_t spread_width, int32_t spread_height,
                                         uint32_t* state, vl_dren_progress_fn progress, void* context, int32_t threads);

/* The same pass over a packed 24-bit block exactly as FilterProc takes it
   (40-byte BITMAPINFOHEADER then bottom-up rows padded to 4 bytes). The block
   must hold 40 + stride * height bytes for the width and height its header
   gives; a height of 0 or less is done with nothing moved or reported. */
VL_DREN_API int vl_dren_scatter_block(void* image_block, int32_t spread_width, int32_t spread_height, uint32_t* state,
                                      vl_dren_progress_fn progress, void* context);

/* Picture files, as the vl-dren command reads, scatters and writes them:
   the format told by the content, metadata and orientation kept by the
   command's rules, a file output replaced only once it is whole. The same
   options give the same bytes and final state as vl-dren. A failed or
   stopped call leaves no output file behind. The calls keep no
   state, install no signal handler and never end the process; they may run
   on any number of threads at once. */
/* The most passes and threads a file call takes, the highest quality and
   compression, and the most pixels any picture may have. */
#define VL_DREN_MOST_PASSES 1000
#define VL_DREN_MOST_THREADS 1024
#define VL_DREN_MOST_QUALITY 100
#define VL_DREN_MOST_COMPRESSION 9
#define VL_DREN_MOST_PIXELS 268435456

/* Asked between passes and between an animation's frames; non-zero stops. */
typedef int (*vl_dren_stop_fn)(void* context);

typedef struct vl_dren_file_options {
    int32_t spread_width; /* 1 to 32 */
    int32_t spread_height;
    uint32_t seed;        /* the generator state the first pass starts from */
    int32_t passes;       /* 1 to VL_DREN_MOST_PASSES */
    int32_t same_seed;    /* non-zero: every frame of an animation starts from seed */
    int32_t quality;      /* JPEG, WebP, HEIC, AVIF, JPEG XL: 1 to 100; 0: the input's or the default */
    int32_t compression;  /* PNG: 0 to 9; -1: the fast default */
    int32_t threads;      /* at most this many threads; 0: automatic */
    int64_t max_pixels;   /* 1 to VL_DREN_MOST_PIXELS; larger pictures held whole are refused before they are decoded
                             (one taken a band at a time, a named file to a named file, is held to vl-dren's
                             default --max-memory instead) */
    int32_t keep_damaged; /* non-zero: a damaged picture's decodable part is scattered, with a warning */
    int32_t strip;        /* non-zero: only the pixels and what shows them right (the ICC profile) are written */
    const char* format;   /* vl_dren_scatter_file's output format by name ("png"); NULL: from the output's name */
    vl_dren_stop_fn stop; /* NULL: never stopped */
    void* stop_context;
} vl_dren_file_options;

/* Fills the options with vl-dren's defaults. */
VL_DREN_API void vl_dren_file_options_init(vl_dren_file_options* options);

enum { VL_DREN_MESSAGE_SIZE = 1024 };

typedef struct vl_dren_file_result {
    int32_t status;       /* what the call returned */
    uint32_t final_state; /* the generator state after the last pass */
    /* One line: why the call failed ("photo.jpg: cannot open: ..."), or a
       warning about a picture that was written; empty otherwise. */
    char message[VL_DREN_MESSAGE_SIZE];
} vl_dren_file_result;

/* Scatters the picture file input into output (written in the format
   options->format names, else the one output's extension names, else the
   input's). Returns VL_DREN_OK, VL_DREN_ERROR_OPTION, VL_DREN_ERROR_PICTURE or
   VL_DREN_ERROR_STOPPED; result may be null. */
VL_DREN_API int vl_dren_scatter_file(const char* input, const char* output, const vl_dren_file_options* options,
                                     vl_dren_file_result* result);

/* The same from size bytes of a picture in memory into a new block in the
   format output_format names (NULL: the input's), which *output points to
   and *output_size measures on VL_DREN_OK; free it with vl_dren_free.
   options->format is not used. */
VL_DREN_API int vl_dren_scatter_memory(const void* input, size_t size, const char* output_format,
                                       const vl_dren_file_options* options, void** output, size_t* output_size,
                                       vl_dren_file_result* result);

VL_DREN_API void vl_dren_free(void* block);

VL_DREN_API const char* vl_dren_error_message(int result); /* never null; a text for every code */
VL_DREN_API const char* vl_dren_version(void);             /* the macros above, "MAJOR.MINOR.PATCH" */

#ifdef __cplusplus
}
#endif

#endif
