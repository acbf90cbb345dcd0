// The library's version: the one place both the version resource and NVX_GetVersion read it from.
// Plain preprocessor definitions only, so the resource compiler can include this file.
#ifndef TSLOG_VERSION_H
#define TSLOG_VERSION_H

#define TSLOG_VERSION_MAJOR 3
#define TSLOG_VERSION_MINOR 16
#define TSLOG_VERSION_PATCH 0
#define TSLOG_VERSION_BUILD 0

#define TSLOG_VERSION_STR_(a, b, c, d) #a "." #b "." #c "." #d
#define TSLOG_VERSION_STR_X(a, b, c, d) TSLOG_VERSION_STR_(a, b, c, d)
#define TSLOG_VERSION_STRING \
    TSLOG_VERSION_STR_X(TSLOG_VERSION_MAJOR, TSLOG_VERSION_MINOR, TSLOG_VERSION_PATCH, TSLOG_VERSION_BUILD)

#endif
