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
 * Worst cases: no call waits without a bound. A call that finds TSLog_Initialize or TSLog_Terminate
 * running (or queued) first waits for each of them, by that call's own worst case below; then:
 *   TSLog_Log, TSLog_LogData: nothing more; they never wait for the service. NVX_GetVersion never
 *     waits at all.
 *   Configuration calls: 3000 ms for a pipe instance + 1000 ms for the service control manager's
 *     answer when the check of the pipe's server asks it + 3000 ms for the service to take the
 *     request + 3000 ms for the reply's first 12 bytes + 3000 ms for the rest = 13 s.
 *   The first TSLog_Initialize: the wait for the service's start-up, 30 s at most whatever its
 *     hints say, the manager's answers included (and after its last progress at most its wait
 *     hint plus one pause of up to 10 s). Only progress towards running counts: a service that is
 *     stopped, stopping, pausing or paused is given one pause of 1000 ms, after which the wait
 *     ends unless the service is then starting. Each question to the service control manager
 *     waits at most 1000 ms for its answer; one that gets none ends the wait at once.
 *   A later TSLog_Initialize, or a TSLog_Terminate that is not the last: the configuration calls
 *     already inside, 13 s.
 *   The last TSLog_Terminate: the configuration calls inside, which give up unless they are
 *     awaiting their reply, 3000 + 3000 ms = 6 s; + the drain, 5 s; + stopping the delivery
 *     thread, 500 ms + up to 2 s of cancelling + 2 s for it to end = 15.5 s.
 *   A service control manager that does not answer (hung or suspended) costs a call no more than
 *   the 1000 ms above: the library cannot then tell the log service from another process serving
 *   its pipe and sends nothing (a configuration call returns RESULT_CONNECT_FAILED; records stay
 *   queued and are retried).
 *
 * Threads that end inside a call: a thread that ends while inside any call of this library (the
 * host's exception handler calls ExitThread after a bad %s pointer faulted, or another thread calls
 * TerminateThread) stops counting as inside once it has ended: TSLog_Initialize and TSLog_Terminate
 * do not wait for it, and no other call is held up by it. What that call was doing is lost (the
 * record it was logging). Ending a thread inside TSLog_Initialize or TSLog_Terminate is not
 * supported: the calls waiting for it keep waiting. TerminateThread keeps the dangers the system
 * documents: a thread ended while it holds the process heap's lock leaves the heap locked for every
 * thread. A configuration call allocates. A logging call allocates on its thread's first call (the
 * thread's context: its place at the gate, its cache of blocks and its lane in the queue; a context
 * taken over from an ended thread needs nothing new), while that cache and lane grow to the most
 * the thread has had waiting (at most 4000 records; a lane taken over from an ended thread, which
 * happens once it has emptied, while the queue is full or once 256 are kept apart, may come with
 * records still in it, whose blocks go back to that thread's cache), and on every call whose
 * record, as the call keeps it, takes more than 496 bytes: 32 bytes, the source tag's characters
 * (2 bytes each), the format's characters and its null (1 byte each when all are below U+0100,
 * else 2), 4 or 8 bytes per argument, a string's characters as far as the text can still show
 * them (all strings of a call together at most 2047) and 8 bytes more, and the data; and it frees
 * when the record it drops to make room in a full queue was such a record.
 * A live thread that stays inside a call (suspended, or held by the host's exception handler)
 * holds TSLog_Initialize and TSLog_Terminate only as long as a configuration call may take:
 * 13 s (for the first TSLog_Initialize before its wait for the service), and 6 s for the last
 * TSLog_Terminate (the bounds above). They then go on without it.
 * The last TSLog_Terminate then still delivers, discards and stops as above, but leaves the
 * library's queue and its handles allocated (the process keeps them), because the call inside
 * may yet use them; the next TSLog_Initialize starts afresh.
 *
 * Text is UTF-16 (wchar_t on Windows). Every result code is a 32-bit unsigned value; codes that
 * are not listed here are the log service's own statuses, passed through unchanged.
 *
 * This header compiles as C89 and later and as C++98 and later.
 */
#ifndef TESSARALOG_H
#define TESSARALOG_H

#include <stdint.h>
#include <wchar.h>

#include "TessaraLogVersion.h"

/* The package's pkg-config file names the architecture it was built for: a build for another
 * target stops here with the reason, instead of failing to link (CMake's package refuses it at
 * configure time). */
#if defined(TSLOG_PACKAGE_ARCH_x64) && !defined(_WIN64)
#  if defined(_WIN32)
#    error "TessaraLog: this pkg-config file is the package for Windows x64, refused: this compiler builds for Windows x86; point PKG_CONFIG_PATH at the lib/pkgconfig of the package built for Windows x86"
#  else
#    error "TessaraLog: this pkg-config file is the package for Windows x64, refused: this compiler does not build for Windows, and the library is for Windows x64 and x86 only"
#  endif
#endif
#if defined(TSLOG_PACKAGE_ARCH_x86) && (defined(_WIN64) || !defined(_WIN32))
#  if defined(_WIN64)
#    error "TessaraLog: this pkg-config file is the package for Windows x86, refused: this compiler builds for Windows x64; point PKG_CONFIG_PATH at the lib/pkgconfig of the package built for Windows x64"
#  else
#    error "TessaraLog: this pkg-config file is the package for Windows x86, refused: this compiler does not build for Windows, and the library is for Windows x64 and x86 only"
#  endif
#endif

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

/* Result codes of the library. A configuration call may also return a status of the service's
 * own (see the statuses below), passed through unchanged. */
#define TSLOG_RESULT_OK              0x00000000u /* success */
#define TSLOG_RESULT_BAD_DATA        0x80000001u /* bad version buffer, or a malformed reply from the service */
#define TSLOG_RESULT_NOT_INITIALIZED 0x80000002u /* a configuration call before TSLog_Initialize */
#define TSLOG_RESULT_INVALID_PARAM   0x80000003u /* identifier out of range, or a required pointer is null */
#define TSLOG_RESULT_MORE_DATA       0x80000009u /* string buffer absent or too small; the needed length was stored */
#define TSLOG_RESULT_CONNECT_FAILED  0x10000001u /* the log service could not be reached within 3000 ms */
#define TSLOG_RESULT_NO_REPLY        0x10000002u /* the service did not take the request or reply in time
                                                  * (3000 ms for each of the three steps; see the
                                                  * configuration calls below) */

/* The earlier names of the result codes, kept so that existing code builds unchanged. */
#define RESULT_OK              TSLOG_RESULT_OK
#define RESULT_BAD_DATA        TSLOG_RESULT_BAD_DATA
#define RESULT_NOT_INITIALIZED TSLOG_RESULT_NOT_INITIALIZED
#define RESULT_INVALID_PARAM   TSLOG_RESULT_INVALID_PARAM
#define RESULT_MORE_DATA       TSLOG_RESULT_MORE_DATA
#define RESULT_CONNECT_FAILED  TSLOG_RESULT_CONNECT_FAILED
#define RESULT_NO_REPLY        TSLOG_RESULT_NO_REPLY

/* Setting identifiers. The identifiers and what they mean belong to the log service; these are
 * the ones the service and its stand-in (TessaraLogStandIn --help lists ranges and defaults) know.
 * The library checks only the range each call accepts. */
#define TSLOG_SETTING_LOG_LEVEL       0u /* number: lowest severity recorded, 0 (trace) to 5 (fatal) */
#define TSLOG_SETTING_RETENTION_DAYS  1u /* number: days a log file is kept */
#define TSLOG_SETTING_LOG_DIRECTORY   2u /* string: folder the service writes its log files to */
#define TSLOG_SETTING_SERVICE_VERSION 3u /* string, read-only: the service's version */

/* Statuses of the log service, as its stand-in returns them from a configuration call. A real
 * service may return others; every status is passed to the caller unchanged. */
#define TSLOG_STATUS_UNKNOWN_SETTING   0x20000001u /* no setting has this identifier */
#define TSLOG_STATUS_WRONG_TYPE        0x20000002u /* a number set to a string setting, or a string to a number */
#define TSLOG_STATUS_READ_ONLY         0x20000003u /* the setting cannot be changed */
#define TSLOG_STATUS_OUT_OF_RANGE      0x20000004u /* the number is outside the setting's range */
#define TSLOG_STATUS_MALFORMED_REQUEST 0x20000005u /* the service could not decode the request */

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define TSLOG_INLINE inline
#elif defined(_MSC_VER)
#  define TSLOG_INLINE __inline
#elif defined(__GNUC__)
#  define TSLOG_INLINE __inline__
#else
#  define TSLOG_INLINE
#endif

/* The name of a result code or of one of the statuses above ("TSLOG_RESULT_NO_REPLY"), for
 * messages; "service status" for any other code. Needs no call into the DLL. */
static TSLOG_INLINE const char* TSLog_ResultName(uint32_t code)
{
    switch (code) {
    case TSLOG_RESULT_OK: return "TSLOG_RESULT_OK";
    case TSLOG_RESULT_BAD_DATA: return "TSLOG_RESULT_BAD_DATA";
    case TSLOG_RESULT_NOT_INITIALIZED: return "TSLOG_RESULT_NOT_INITIALIZED";
    case TSLOG_RESULT_INVALID_PARAM: return "TSLOG_RESULT_INVALID_PARAM";
    case TSLOG_RESULT_MORE_DATA: return "TSLOG_RESULT_MORE_DATA";
    case TSLOG_RESULT_CONNECT_FAILED: return "TSLOG_RESULT_CONNECT_FAILED";
    case TSLOG_RESULT_NO_REPLY: return "TSLOG_RESULT_NO_REPLY";
    case TSLOG_STATUS_UNKNOWN_SETTING: return "TSLOG_STATUS_UNKNOWN_SETTING";
    case TSLOG_STATUS_WRONG_TYPE: return "TSLOG_STATUS_WRONG_TYPE";
    case TSLOG_STATUS_READ_ONLY: return "TSLOG_STATUS_READ_ONLY";
    case TSLOG_STATUS_OUT_OF_RANGE: return "TSLOG_STATUS_OUT_OF_RANGE";
    case TSLOG_STATUS_MALFORMED_REQUEST: return "TSLOG_STATUS_MALFORMED_REQUEST";
    default: return "service status";
    }
}

/* The source tag of the records the library writes of its own; no host record should use it.
 * After records were dropped (a full queue, see TSLog_Log), the delivery thread sends, before the
 * next record it delivers, one record with this tag, the host's process id, the delivery thread's
 * id, the time of the first drop as its time stamp, and the text
 *   <n> records dropped (queue full at 4000) between <hh:mm:ss.mmm> and <hh:mm:ss.mmm>; threads <tid>: <n>, ...
 * for example
 *   1499 records dropped (queue full at 4000) between 12:00:01.123 and 12:00:03.456; threads 4120: 1200, 4188: 299
 * ("1 record dropped" for one): the local times of the first and last call that dropped a record,
 * then each host thread whose records were dropped, most first, with how many; drops that could
 * not be put to a thread (a thread beyond the 64th in one report, or one that found no room to be
 * counted by name) end the list as "other threads: <n>". The count is exact: every record dropped
 * or refused before the report was built is in it, or in a later one. One report per run of drops,
 * at most one a second while drops go on (records delivered meanwhile are counted in the next); a
 * report takes no place in the queue and never causes a drop; one the service did not take (no
 * connection, or refused before its header was through) is folded into the next. A report the
 * service breaks off after its header counts as delivered, as a record does. A host that never
 * fills the queue never sees one. */
#define TSLOG_LIBRARY_SOURCE L"#TSLOG"

/* Starts the library (the first call) or raises its nesting count. The first call waits while the
 * log service reports progress towards running (30 s at most; a stopped or stopping service gets
 * one pause of 1000 ms), then starts the delivery thread.
 * Always RESULT_OK: a service that is down only means records queue up until it accepts them. */
TSLOG_API uint32_t TSLOG_CALL TSLog_Initialize(void);

/* Lowers the nesting count; the last call waits up to about 5 s for queued records to be delivered,
 * discards the rest and stops the delivery thread. Always RESULT_OK, also without TSLog_Initialize.
 * A report of dropped records (see TSLOG_LIBRARY_SOURCE) that is waiting when the drain ends is
 * sent only if it fits the drain: records dropped just before the end may go unreported, and those
 * refused once the last TSLog_Terminate has closed the queue are not reported. */
TSLOG_API uint32_t TSLOG_CALL TSLog_Terminate(void);

/* Queues a message (printf conventions of the Microsoft C runtime for wide formats) stamped with the
 * time of the call, process and thread id; never waits for the service. The call copies the format
 * and what its conversions take (the characters of each string as far as the text can show them),
 * so the caller may change or free them as soon as it returns, and a bad string pointer faults in
 * the call; the library's delivery thread formats the text, exactly as formatting in the call
 * would have, and never for a record the queue drops. The time stamp is the system time at the
 * call, as GetSystemTimePreciseAsFileTime gives it (GetSystemTimeAsFileTime before Windows 8),
 * within 200 microseconds: the call reads the processor's counter, which the delivery thread
 * converts with a calibration against the system clock that it takes again at least every 100 ms
 * of calls; a change of the system time shows in the records logged after the next calibration,
 * and one slewed faster than 1000 ppm may add to the bound. At most the
 * first 6 UTF-16 code units of `source` and 2047 of text are kept; a high surrogate that the limit
 * would leave last is left out (with the pair it starts, if any), so well-formed text stays
 * well-formed. Does nothing before
 * TSLog_Initialize or for a null or empty format. A full queue (4000 records waiting, whatever the
 * number of threads) drops the calling thread's oldest record; when that thread has none waiting,
 * the oldest of all. The records of a thread that has ended are not dropped as another thread's
 * own: a thread that starts while the queue has room gets a lane of its own; one that starts while
 * it is full, or while 256 ended threads' lanes still hold records, may take over an ended thread's
 * lane, records and all, and drops those first.
 *
 * Size prefixes: the Microsoft conventions have none of ISO C's. %zu, %jd and %td print as the
 * letters "zu", "jd" and "td" and take no argument, so every later conversion takes the argument
 * meant for the one before it. Write %Iu (or %Id) for size_t and ptrdiff_t, which are
 * pointer-sized, and %I64d (or %I64u) for intmax_t and other 64-bit values. All differences from
 * ISO C are listed in docs/formatting.md. */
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
 * down, or when it has no free pipe instance within 3000 ms, and unsent when the pipe's server is
 * not the installed service or the service control manager gives no answer within 1000 ms to
 * tell; RESULT_NO_REPLY when the reply does not arrive (the service has 3000 ms to take the
 * request, then 3000 ms for the reply's first 12 bytes and a further 3000 ms for the rest);
 * RESULT_BAD_DATA for a malformed reply, including one announcing a body above 1 MiB (1 048 576
 * bytes after its 12-byte prefix), which is refused unread.
 * When memory runs out the call returns RESULT_CONNECT_FAILED (for the request, nothing sent) or
 * RESULT_NO_REPLY (for the reply). Once the last TSLog_Terminate has begun, a call still waiting
 * for the service to accept its connection or take its request gives up (RESULT_CONNECT_FAILED,
 * RESULT_NO_REPLY); one awaiting its reply completes first. */

/* Sets numeric setting `id` (0 or 1). Any other `id`, string settings included, is
 * RESULT_INVALID_PARAM and nothing is sent. */
TSLOG_API uint32_t TSLOG_CALL TSLog_SetNumConfig(uint32_t id, int32_t value);

/* Sets string setting `id` (2) to the NUL-terminated `value`, of at most 524 281 characters: the
 * longest that a get can read back within its 1 MiB reply limit. Any other `id`, numeric settings
 * included, and a null `value` are RESULT_INVALID_PARAM; a longer `value` is RESULT_BAD_DATA; in
 * both cases nothing is sent. */
TSLOG_API uint32_t TSLOG_CALL TSLog_SetStringConfig(uint32_t id, TSLOG_IN_Z const wchar_t* value);

/* Reads numeric setting `id` (0 to 3) into `*value`, which is left unchanged on failure. The
 * library does not know a setting's type: it takes a reply with a 4-byte payload as the number.
 * For a string setting (2, 3) the stand-in replies with the text and its NUL, so the result is
 * RESULT_BAD_DATA, except for a text of one character, whose two code units (character and NUL)
 * are returned as the number (RESULT_OK). */
TSLOG_API uint32_t TSLOG_CALL TSLog_GetNumConfig(uint32_t id, TSLOG_OUT int32_t* value);

/* Reads string setting `id` (0 to 3). `*length` is the capacity of `buffer` in UTF-16 code units.
 * With a null or too small buffer, stores the needed length in `*length` and returns
 * RESULT_MORE_DATA. On RESULT_OK the code units are copied as the service sent them, no terminator
 * is added, and `*length` is set to the number copied (fewer than the capacity when the setting
 * has become shorter since its length was asked for; a caller that ignores `*length` after
 * success is unaffected). The library does not know a setting's type: for a numeric setting
 * (0, 1) the reply's 4-byte payload comes back as 2 code units, the number's low and high 16 bits
 * (RESULT_OK, or RESULT_MORE_DATA with `*length` 2). */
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
