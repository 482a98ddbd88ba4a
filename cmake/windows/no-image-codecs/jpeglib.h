/* The part of the JPEG library's interface that the framework's image loader
   calls. Debian has no JPEG library for mingw and the plug-in draws no bitmaps,
   so this stands in for it: reading a header reports an error through the
   caller's error handler, so every decode ends with no image; an encode
   writes nothing. */
#ifndef SORBANE_NO_IMAGE_CODECS_JPEGLIB_H
#define SORBANE_NO_IMAGE_CODECS_JPEGLIB_H

#include <stddef.h>

#ifndef TRUE
 #define TRUE 1
#endif

typedef unsigned char boolean;
typedef unsigned char JOCTET;
typedef unsigned char* JSAMPROW;
typedef JSAMPROW* JSAMPARRAY;
typedef unsigned int JDIMENSION;

#define JPOOL_PERMANENT 0
#define JPOOL_IMAGE 1

typedef enum { JCS_UNKNOWN, JCS_GRAYSCALE, JCS_RGB } J_COLOR_SPACE;
typedef enum { JDCT_ISLOW, JDCT_IFAST, JDCT_FLOAT } J_DCT_METHOD;

typedef struct jpeg_common_struct* j_common_ptr;
typedef struct jpeg_compress_struct* j_compress_ptr;
typedef struct jpeg_decompress_struct* j_decompress_ptr;

struct jpeg_error_mgr
{
    void (*error_exit) (j_common_ptr);
    void (*emit_message) (j_common_ptr, int);
    void (*output_message) (j_common_ptr);
    void (*format_message) (j_common_ptr, char*);
    void (*reset_error_mgr) (j_common_ptr);
};

struct jpeg_memory_mgr
{
    void* (*alloc_small) (j_common_ptr, int pool, size_t size);
    JSAMPARRAY (*alloc_sarray) (j_common_ptr, int pool, JDIMENSION samplesPerRow, JDIMENSION rows);
};

struct jpeg_source_mgr
{
    const JOCTET* next_input_byte;
    size_t bytes_in_buffer;
    void (*init_source) (j_decompress_ptr);
    boolean (*fill_input_buffer) (j_decompress_ptr);
    void (*skip_input_data) (j_decompress_ptr, long);
    boolean (*resync_to_restart) (j_decompress_ptr, int);
    void (*term_source) (j_decompress_ptr);
};

struct jpeg_destination_mgr
{
    JOCTET* next_output_byte;
    size_t free_in_buffer;
    void (*init_destination) (j_compress_ptr);
    boolean (*empty_output_buffer) (j_compress_ptr);
    void (*term_destination) (j_compress_ptr);
};

#define SORBANE_JPEG_COMMON_FIELDS \
    struct jpeg_error_mgr* err;    \
    struct jpeg_memory_mgr* mem;   \
    void* client_data

struct jpeg_common_struct
{
    SORBANE_JPEG_COMMON_FIELDS;
};

struct jpeg_decompress_struct
{
    SORBANE_JPEG_COMMON_FIELDS;
    struct jpeg_source_mgr* src;
    JDIMENSION output_width, output_height;
    J_COLOR_SPACE out_color_space;
    struct jpeg_source_mgr sourceStorage; /* what the one small allocation returns */
};

struct jpeg_compress_struct
{
    SORBANE_JPEG_COMMON_FIELDS;
    struct jpeg_destination_mgr* dest;
    JDIMENSION image_width, image_height;
    int input_components;
    J_COLOR_SPACE in_color_space;
    boolean write_JFIF_header;
    unsigned short X_density, Y_density;
    J_DCT_METHOD dct_method;
    boolean optimize_coding;
    JDIMENSION next_scanline;
};

/* The decoder asks for its source manager once, sized for that; the encoder's
   row buffer is never written, because no row is left to write. */
static inline void* sorbane_jpeg_alloc_small (j_common_ptr cinfo, int, size_t size)
{
    j_decompress_ptr decompressor = (j_decompress_ptr) cinfo;
    return size <= sizeof (decompressor->sourceStorage) ? &decompressor->sourceStorage : NULL;
}

static inline JSAMPARRAY sorbane_jpeg_alloc_sarray (j_common_ptr, int, JDIMENSION, JDIMENSION)
{
    static JSAMPROW noRow = NULL;
    return &noRow;
}

static struct jpeg_memory_mgr sorbane_jpeg_memory = { sorbane_jpeg_alloc_small, sorbane_jpeg_alloc_sarray };

static inline void jpeg_create_decompress (j_decompress_ptr cinfo)
{
    cinfo->mem = &sorbane_jpeg_memory;
    cinfo->src = NULL;
    cinfo->output_width = cinfo->output_height = 0;
}

static inline int jpeg_read_header (j_decompress_ptr cinfo, boolean)
{
    cinfo->err->error_exit ((j_common_ptr) cinfo);
    return 0;
}

static inline boolean jpeg_resync_to_restart (j_decompress_ptr, int) { return 0; }
static inline void jpeg_calc_output_dimensions (j_decompress_ptr) {}
static inline boolean jpeg_start_decompress (j_decompress_ptr) { return 0; }
static inline JDIMENSION jpeg_read_scanlines (j_decompress_ptr, JSAMPARRAY, JDIMENSION) { return 0; }
static inline boolean jpeg_finish_decompress (j_decompress_ptr) { return 0; }
static inline void jpeg_destroy_decompress (j_decompress_ptr) {}

/* The framework's encoder installs no error context, so the encode cannot
   report failure; it ends with nothing written. */
static inline void jpeg_create_compress (j_compress_ptr cinfo) { cinfo->mem = &sorbane_jpeg_memory; }
static inline void jpeg_set_defaults (j_compress_ptr) {}
static inline void jpeg_set_quality (j_compress_ptr, int, boolean) {}
static inline void jpeg_start_compress (j_compress_ptr cinfo, boolean) { cinfo->next_scanline = cinfo->image_height; }
static inline JDIMENSION jpeg_write_scanlines (j_compress_ptr, JSAMPARRAY, JDIMENSION) { return 0; }
static inline void jpeg_finish_compress (j_compress_ptr) {}
static inline void jpeg_destroy_compress (j_compress_ptr) {}

#endif
