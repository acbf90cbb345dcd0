/*
 * TessaraLog client library: the library's version, the one place it is kept. TessaraLog.h
 * includes this file; the DLL's version resource, NVX_GetVersion and the CMake project read it
 * too. Plain preprocessor definitions only, so the resource compiler and C89 take it.
 */
#ifndef TESSARALOG_VERSION_H
#define TESSARALOG_VERSION_H

#define TSLOG_VERSION_MAJOR 3
#define TSLOG_VERSION_MINOR 16
#define TSLOG_VERSION_PATCH 0
#define TSLOG_VERSION_BUILD 0

/* One byte per part, major highest (3.16.0.0 is 0x03100000), so versions compare as numbers:
 * #if TSLOG_VERSION_NUMBER >= 0x03100000 */
#define TSLOG_VERSION_NUMBER                                                                     \
    ((TSLOG_VERSION_MAJOR << 24) | (TSLOG_VERSION_MINOR << 16) | (TSLOG_VERSION_PATCH << 8) |  \
     TSLOG_VERSION_BUILD)

/* "3.16.0.0", the text NVX_GetVersion returns. */
#define TSLOG_VERSION_STR_(a, b, c, d) #a "." #b "." #c "." #d
#define TSLOG_VERSION_STR_X(a, b, c, d) TSLOG_VERSION_STR_(a, b, c, d)
#define TSLOG_VERSION_STRING \
    TSLOG_VERSION_STR_X(TSLOG_VERSION_MAJOR, TSLOG_VERSION_MINOR, TSLOG_VERSION_PATCH, TSLOG_VERSION_BUILD)

/* The DLL's version resource carries these too. */
#define TSLOG_PRODUCT_NAME "TessaraLog"
#define TSLOG_COPYRIGHT    "Copyright (c) 2026 QUARVO"

#endif /* TESSARALOG_VERSION_H */
