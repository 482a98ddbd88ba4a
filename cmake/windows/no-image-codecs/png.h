/* The part of the PNG library's interface that the framework's image loader
   calls. Debian has no PNG library for mingw and the plug-in draws no bitmaps,
   so this stands in for it: no read or write structure can be created, and
   every decode and encode fails at once, before touching the stream. */
#ifndef SORBANE_NO_IMAGE_CODECS_PNG_H
#define SORBANE_NO_IMAGE_CODECS_PNG_H

#include <setjmp.h>
#include <stddef.h>

#define PNG_LIBPNG_VER_STRING "none"
#define PNG_SETJMP_SUPPORTED 1

#define PNG_COLOR_MASK_ALPHA 4
#define PNG_COLOR_TYPE_GRAY 0
#define PNG_COLOR_TYPE_RGB 2
#define PNG_COLOR_TYPE_PALETTE 3
#define PNG_COLOR_TYPE_GRAY_ALPHA 4
#define PNG_COLOR_TYPE_RGB_ALPHA 6
#define PNG_COMPRESSION_TYPE_BASE 0
#define PNG_FILTER_TYPE_BASE 0
#define PNG_INTERLACE_NONE 0
#define PNG_FILLER_AFTER 1
#define PNG_INFO_tRNS 0x0010U

typedef struct png_struct_def* png_structp;
typedef struct png_info_def* png_infop;
typedef unsigned char* png_bytep;
typedef png_bytep* png_bytepp;
typedef size_t png_size_t;
typedef unsigned int png_uint_32;
typedef const char* png_const_charp;
typedef void* png_voidp;
typedef struct { unsigned char index; unsigned short red, green, blue, gray; } png_color_16, *png_color_16p;
typedef struct { unsigned char red, green, blue, gray, alpha; } png_color_8;
typedef void (*png_error_ptr) (png_structp, png_const_charp);
typedef void (*png_rw_ptr) (png_structp, png_bytep, png_size_t);
typedef void (*png_flush_ptr) (png_structp);

static inline png_structp png_create_read_struct (png_const_charp, png_voidp, png_error_ptr, png_error_ptr) { return NULL; }
static inline png_structp png_create_write_struct (png_const_charp, png_voidp, png_error_ptr, png_error_ptr) { return NULL; }

/* Without a structure nothing below is reached; it only has to compile. */
static inline png_infop png_create_info_struct (png_structp) { return NULL; }
static inline void png_destroy_read_struct (png_structp*, png_infop*, png_infop*) {}
static inline void png_destroy_write_struct (png_structp*, png_infop*) {}
static inline jmp_buf* png_get_jmpbuf (png_structp) { return NULL; }
#define png_jmpbuf(png) (*png_get_jmpbuf (png))
static inline void png_set_error_fn (png_structp, png_voidp, png_error_ptr, png_error_ptr) {}
static inline void png_set_read_fn (png_structp, png_voidp, png_rw_ptr) {}
static inline void png_set_write_fn (png_structp, png_voidp, png_rw_ptr, png_flush_ptr) {}
static inline png_voidp png_get_io_ptr (png_structp) { return NULL; }
static inline void png_read_info (png_structp, png_infop) {}
static inline png_uint_32 png_get_IHDR (png_structp, png_infop, png_uint_32*, png_uint_32*, int*, int*, int*, int*, int*) { return 0; }
static inline png_uint_32 png_get_valid (png_structp, png_infop, png_uint_32) { return 0; }
static inline png_uint_32 png_get_tRNS (png_structp, png_infop, png_bytep*, int*, png_color_16p*) { return 0; }
static inline void png_set_strip_16 (png_structp) {}
static inline void png_set_expand (png_structp) {}
static inline void png_set_gray_to_rgb (png_structp) {}
static inline void png_set_add_alpha (png_structp, png_uint_32, int) {}
static inline void png_read_image (png_structp, png_bytepp) {}
static inline void png_read_end (png_structp, png_infop) {}
static inline void png_set_IHDR (png_structp, png_infop, png_uint_32, png_uint_32, int, int, int, int, int) {}
static inline void png_set_sBIT (png_structp, png_infop, const png_color_8*) {}
static inline void png_set_shift (png_structp, const png_color_8*) {}
static inline void png_set_packing (png_structp) {}
static inline void png_write_info (png_structp, png_infop) {}
static inline void png_write_rows (png_structp, png_bytepp, png_uint_32) {}
static inline void png_write_end (png_structp, png_infop) {}

#endif
