/* The framework's loader includes this after png.h; everything is there. */
