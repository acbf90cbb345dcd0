/*
 * TessaraLog client library: write log records to the local log service and read or change the
 * service's settings.
 *
 * Lifetime: call TSLog_Initialize once before anything else and balance every call with
 * TSLog_Terminate before the library is unloaded. Calls nest: only the last TSLog_Terminate stops
 * the library. All calls are safe from any thread. TSLog_Initialize and TSLog_Terminate are
 * exclusive: while one runs (including its wait for the service and the final drain), every other
 * call except NVX_GetVersion waits for it.
 *
 * Text is UTF-16 (wchar_t on Windows). Every result code is a 32-bit unsigned value; codes that
 * are not listed here are the log service's own statuses, passed through unchanged.
 */
#ifndef TESSARALOG_H
#define TESSARALOG_H

#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#  define TSLOG_CALL  __stdcall
#  define TSLOG_CDECL __cdecl
#  if defined(TSLOG_BUILDING_LIBRARY)
#    define TSLOG_API
#  else
#    define TSLOG_API __declspec(dllimport)
#  endif
#else
#  define TSLOG_CALL
#  define TSLOG_CDECL
#  define TSLOG_API
#endif

#if defined(_MSC_VER)
#  include <sal.h>
#  define TSLOG_FORMAT_STRING _Printf_format_string_
#  define TSLOG_IN_Z          _In_z_
#  define TSLOG_IN_OPT_Z      _In_opt_z_
#  define TSLOG_OUT           _Out_
#  define TSLOG_INOUT         _Inout_
#  define TSLOG_IN_READS_OPT(n) _In_reads_bytes_opt_(n)
#  define TSLOG_OUT_WRITES_OPT(n) _Out_writes_opt_(n)
#else
#  define TSLOG_FORMAT_STRING
#  define TSLOG_IN_Z
#  define TSLOG_IN_OPT_Z
#  define TSLOG_OUT
#  define TSLOG_INOUT
#  define TSLOG_IN_READS_OPT(n)
#  define TSLOG_OUT_WRITES_OPT(n)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define RESULT_OK              0x00000000u /* success */
#define RESULT_BAD_DATA        0x80000001u /* bad version buffer, or a malformed reply from the service */
#define RESULT_NOT_INITIALIZED 0x80000002u /* a configuration call before TSLog_Initialize */
#define RESULT_INVALID_PARAM   0x80000003u /* identifier out of range, or a required pointer is null */
#define RESULT_MORE_DATA       0x80000009u /* string buffer absent or too small; the needed length was stored */
#define RESULT_CONNECT_FAILED  0x10000001u /* the log service could not be reached */
#define RESULT_NO_REPLY        0x10000002u /* the service's reply did not arrive within 3000 ms */

/* Starts the library (the first call) or raises its nesting count. The first call waits while the
 * log service reports progress towards running (30 s at most), then starts the delivery thread.
 * Always RESULT_OK: a service that is down only means records queue up until it accepts them. */
TSLOG_API uint32_t TSLOG_CALL TSLog_Initialize(void);

/* Lowers the nesting count; the last call waits up to about 5 s for queued records to be delivered,
 * discards the rest and stops the delivery thread. Always RESULT_OK, also without TSLog_Initialize. */
TSLOG_API uint32_t TSLOG_CALL TSLog_Terminate(void);

/* Formats a message (printf conventions of the Microsoft C runtime for wide formats), stamps it with
 * the system time, process and thread id and queues it; never waits for the service. At most the
 * first 6 characters of `source` and 2047 characters of text are kept. Does nothing before
 * TSLog_Initialize or for a null or empty format. A full queue (4000 records) drops its oldest. */
TSLOG_API void TSLOG_CDECL TSLog_Log(TSLOG_IN_OPT_Z const wchar_t* source,
                                     TSLOG_FORMAT_STRING const wchar_t* format, ...);

/* As TSLog_Log, and attaches a copy of `dataBytes` bytes at `data` (a null `data` attaches none).
 * The caller's buffers may be reused as soon as the call returns. */
TSLOG_API void TSLOG_CDECL TSLog_LogData(TSLOG_IN_OPT_Z const wchar_t* source, uint32_t dataBytes,
                                         TSLOG_IN_READS_OPT(dataBytes) const void* data,
                                         TSLOG_FORMAT_STRING const wchar_t* format, ...);

/* Configuration calls. Each is one request/reply exchange with the log service, on the caller's
 * thread and a connection of its own; the library keeps no copy of any setting. The result is the
 * service's status (RESULT_OK when it accepted the call) or one of the codes above:
 * RESULT_NOT_INITIALIZED before TSLog_Initialize; RESULT_INVALID_PARAM for an identifier out of
 * range or a null pointer (nothing is sent); RESULT_CONNECT_FAILED at once when the service is
 * down; RESULT_NO_REPLY when the reply does not arrive (the service has 3000 ms to take the
 * request, then 3000 ms for the reply's first 12 bytes and a further 3000 ms for the rest);
 * RESULT_BAD_DATA for a malformed reply, including one announcing a body above 1 MiB (1 048 576
 * bytes after its 12-byte prefix), which is refused unread.
 * When memory runs out the call returns RESULT_CONNECT_FAILED (for the request, nothing sent) or
 * RESULT_NO_REPLY (for the reply). Once the last TSLog_Terminate has begun, a call still waiting
 * for the service to accept its connection or take its request gives up (RESULT_CONNECT_FAILED,
 * RESULT_NO_REPLY); one awaiting its reply completes first. */

/* Sets numeric setting `id` (0 or 1). */
TSLOG_API uint32_t TSLOG_CALL TSLog_SetNumConfig(uint32_t id, int32_t value);

/* Sets string setting `id` (2) to the NUL-terminated `value`, of at most 524 281 characters: the
 * longest that a get can read back within its 1 MiB reply limit. A null `value` is
 * RESULT_INVALID_PARAM; a longer one is RESULT_BAD_DATA, and nothing is sent. */
TSLOG_API uint32_t TSLOG_CALL TSLog_SetStringConfig(uint32_t id, TSLOG_IN_Z const wchar_t* value);

/* Reads numeric setting `id` (0 to 3) into `*value`, which is left unchanged on failure. */
TSLOG_API uint32_t TSLOG_CALL TSLog_GetNumConfig(uint32_t id, TSLOG_OUT int32_t* value);

/* Reads string setting `id` (0 to 3). `*length` is the capacity of `buffer` in UTF-16 code units.
 * With a null or too small buffer, stores the needed length in `*length` and returns
 * RESULT_MORE_DATA. On RESULT_OK the code units are copied as the service sent them, no terminator
 * is added, and `*length` is set to the number copied (fewer than the capacity when the setting
 * has become shorter since its length was asked for). */
TSLOG_API uint32_t TSLOG_CALL TSLog_GetStringConfig(uint32_t id, TSLOG_INOUT uint32_t* length,
                                                    TSLOG_OUT_WRITES_OPT(*length) wchar_t* buffer);

/* Copies the version string "3.16.0.0" and its NUL (9 code units) into `buffer`; RESULT_BAD_DATA
 * for a null buffer or a capacity below 9. Works at any time, also while another call is exclusive. */
TSLOG_API uint32_t TSLOG_CALL NVX_GetVersion(TSLOG_OUT_WRITES_OPT(capacity) wchar_t* buffer,
                                             uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* TESSARALOG_H */
