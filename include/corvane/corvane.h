/* Corvane: analytics event ingestion behind a flat C interface.
 *
 * Conventions that hold for every function below:
 *
 * Results. Every function returns an int: 0 on success, otherwise a corvane_error code (CORVANE_ERROR_*). A
 *   failure inside the library never crosses this interface as anything else: an unexpected one is logged and
 *   reported as CORVANE_ERROR_UNKNOWN, which any function may return. Every other code that a function can
 *   return is named at that function, with what the host should do about it. A function that fails its argument
 *   checks with CORVANE_ERROR_INVALID_ARGUMENT is called wrongly: the call is to be fixed, not repeated.
 * Encoding. Texts are NUL-terminated UTF-8, in both directions, and every text argument is checked by one rule:
 *   it is UTF-8, and a text that goes into a request header, a file name, a URL or a log line as a name (a
 *   configuration or session GUID, the access token, project and API key, the text values of corvane_setConfig,
 *   a path) holds no control character (U+0000 to U+001F, U+007F to U+009F). A text that breaks the rule fails
 *   with CORVANE_ERROR_INVALID_ARGUMENT, unless its function names another code: JSON text may hold any
 *   character in its strings, escaped as JSON writes it, and JSON text that is not UTF-8, or that escapes half of
 *   a surrogate pair alone, fails with CORVANE_ERROR_INVALID_JSON; a lumo mapping that is not UTF-8 fails with
 *   CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT. The texts of the HTTP entry points are the answer as the host
 *   received it. Integers are fixed-width.
 * Ownership. The library copies what it needs from the caller's arguments before it returns and keeps no
 *   pointer to them; buffers that the caller passes stay the caller's, and the library writes into them only
 *   within the capacity given. Callback pointers are kept until they are replaced.
 * Arguments. A null text where one is required, or an empty one where a contract says so, fails with
 *   CORVANE_ERROR_INVALID_ARGUMENT; a call that fails its argument checks changes nothing. A configuration GUID
 *   names a storage folder of its own: one that holds "/", "\" or ":", or that is "." or "..", fails with
 *   CORVANE_ERROR_INVALID_ARGUMENT, as does one that breaks the rule above, and any other text names a
 *   configuration, letter case included. Times in the configuration are milliseconds and sizes are bytes.
 * Texts from the library. A text handed out through a char** belongs to the caller, who gives it back exactly
 *   once with corvane_release. Context pointers go back to their callback unchanged and are never read. An
 *   instance handle is valid from the corvane_ingest_start that returned it until the stop that ends it; a
 *   stale handle fails with CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND.
 * The session. Loading the library starts nothing. The first function that needs the process-wide session
 *   creates it, normally corvane_init, and it lives until the library is unloaded, which stops the instances
 *   still running without waiting for the network; corvane_exit ends nothing. The HTTP functions,
 *   corvane_setLogCallback, corvane_setLogLevel, session-level corvane_setConfig, corvane_exit and
 *   corvane_release work without it.
 * Threads. Every function may be called from any thread, also concurrently. Calls on instances run in parallel;
 *   starting and stopping an instance wait for those in progress, a synchronous flush excepted, and run alone.
 *   The library calls the instance and log callbacks on its own threads, the log callback on whichever thread
 *   writes the line; each must return.
 * HTTP. The library opens no connection itself. The host installs four callbacks (new session, delete session,
 *   send request, cancel request) before the library's first request, in practice before it goes online; it
 *   then serves each request through the seven corvane_http_on* entry points. None of these eleven functions
 *   needs the library to be initialised. The results of the callbacks and the codes of the entry points are
 *   values of corvane_http_error (CORVANE_HTTP_ERROR_*). For one request, in order:
 *     1. The library calls the send-request callback. The host either writes a request id that is neither 0 nor
 *        used by another request in progress and returns CORVANE_HTTP_ERROR_NONE, or returns another value and
 *        never uses the request's context.
 *     2. The host pulls the request: its headers, its body length and its body, as often as it needs.
 *     3. The host reports the answer: status, headers, then the body in chunks, each with its offset.
 *     4. The host ends the request with exactly one corvane_http_onCompletion, possibly from inside the
 *        send-request callback, before that returns. A request whose cancellation the host accepted still ends
 *        with that one call, with CORVANE_HTTP_ERROR_CANCELLED.
 *     5. The context is valid from the send-request call until the completion call returns. The calls for one
 *        request are made one at a time; those of different requests may overlap.
 *   A call whose context is not a request in flight of that session is logged and ignored, as is one that lacks
 *   a buffer or out-pointer it needs; a null text reads as empty.
 * Waiting for the network. These calls, and no others, wait for the library's HTTP traffic, so the host serves
 *   requests on threads that are not blocked in them (docs/hosting.md points here):
 *     - corvane_ingest_flush without a callback waits, without a time limit, for the answers to its posts.
 *     - corvane_ingest_stop waits for the answers to a flush of its instance: the one that it makes itself when
 *       CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED is set, and a flush with a callback that is running when the stop
 *       begins. It does not wait for a synchronous flush: the handle ends at once, and the instance, with the
 *       flush on stop, ends on the library's threads once that flush has returned. corvane_ingest_stop_v2 with a
 *       callback waits for the same on the library's thread.
 *     - corvane_ingest_stop also waits until the send-request callbacks in progress for its instance's requests
 *       have returned (corvane_ingest_stop_v2 with a callback, on the library's thread): a callback that takes 3 s
 *       holds the stop as long, and one that never returns blocks it. A send-request callback hands the request
 *       to the host's HTTP stack and returns; the exchange goes on on other threads.
 *     - corvane_offline waits until the send-request callbacks in progress have returned.
 *   None of them holds other calls back meanwhile, so the threads that deliver the answers may call the library,
 *   to set a new access token for example, and other threads may start and stop instances.
 * What a callback may call. The send-request and cancel-request callbacks may serve and complete the request
 *   they are called for, on their own thread or on others. Every callback may call the corvane_http_set*
 *   functions and serve other requests, except that the delete-session callback makes no call for its session.
 *   No callback may call a function that waits for the library's HTTP traffic to drain, such as going offline.
 * What the other callbacks may call. The log callback may be called while the library holds its locks and must
 *   call no function of this interface. An instance's error callback and the completion callbacks of
 *   corvane_ingest_flush and corvane_ingest_stop_v2 may call every function, except that corvane_ingest_stop
 *   without a callback, called from a flush completion for the instance being flushed, fails with
 *   CORVANE_ERROR_PRECONDITION_FAILED: use corvane_ingest_stop_v2 there.
 */
#ifndef CORVANE_CORVANE_H
#define CORVANE_CORVANE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(CORVANE_BUILDING_LIBRARY)
#define CORVANE_API __declspec(dllexport)
#else
#define CORVANE_API __declspec(dllimport)
#endif
#else
#define CORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The results of the library's functions (corvane_error). Each function names the codes it returns; the
 * comments here say where each code comes from. */
enum {
    CORVANE_ERROR_NONE = 0,
    CORVANE_ERROR_UNKNOWN = 1,                              /* unforeseen, logged; also a failed post of a flush */
    CORVANE_ERROR_INVALID_JSON = 2,                         /* JSON text that is no object, or not UTF-8 */
    CORVANE_ERROR_INVALID_EVENT_FORMAT = 3,                 /* an event breaks a validation rule */
    CORVANE_ERROR_INVALID_ARGUMENT = 4,                     /* a missing or malformed argument */
    CORVANE_ERROR_ORU_UNAUTHORIZED = 5,                     /* error callback: the profile was answered 401 */
    CORVANE_ERROR_DISK_FULL = 6,                            /* a submit: no room on the disk for the event */
    CORVANE_ERROR_HTTP_CALLBACK_NOT_SET = 7,                /* a flush: the send-request callback is not installed */
    CORVANE_ERROR_HTTP_SESSION_CREATION_FAILED = 8,         /* a flush: the new-session callback gave no session */
    CORVANE_ERROR_HTTP_SESSION_REQUEST_FAILED = 9,          /* returned by no function; the number stays taken */
    CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE = 10, /* the lumo functions */
    CORVANE_ERROR_LUMO_FILE_EMPTY = 11,                     /* the lumo functions */
    CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT = 12,            /* the lumo functions */
    CORVANE_ERROR_LUMO_NO_RULE_MATCHED = 13,                /* corvane_lumoToIngestSDM */
    CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND = 14,           /* an instance handle that no start returned, or stopped */
    CORVANE_ERROR_EVENT_TOO_BIG = 15,                       /* a submit: the event is larger than a part of its queue */
    CORVANE_ERROR_CACHE_LOCK_ERROR = 16,                    /* a start: no storage folder could be locked */
    CORVANE_ERROR_TIMEOUT = 17,                             /* a flush cut short because the process is exiting */
    CORVANE_ERROR_PRECONDITION_FAILED = 18,                 /* a flush that cannot send now, a stop from a task */
    CORVANE_ERROR_ORU_ERROR = 19,                           /* error callback: the profile fetch failed otherwise */
    CORVANE_ERROR_VOSK_BAD_REQUEST = 20,                    /* error callback: the tracking flag was answered 400 */
    CORVANE_ERROR_VOSK_ERROR = 21, /* error callback: the tracking-flag fetch failed otherwise */
    CORVANE_ERROR_OPT_OUT = 22     /* a submit: consent forbids the authenticated event */
};

/* ---------------------------------------------------------------------------------------------------------------
 * Enumerations. Their names are also the texts that the configuration values take (key 2 "debug", key 17 "prod",
 * and so on); names are matched regardless of letter case.
 * ------------------------------------------------------------------------------------------------------------- */

/* A log line is written when the logger's level is at least the line's: OFF writes nothing. At INFO, the default,
 * and above, the log holds in clear text what the host hands in: the JSON of every submitted event (three lines a
 * submit), the values of common attributes and the events given to corvane_lumoToIngestSDM. The lines go to the
 * log callback, or to the log files beside the encrypted store, which are 0600 on Linux and deleted after 90 days
 * by default (CORVANE_CONFIG_LOG_FILE_RETENTION_PERIOD). A host that handles personal data sets WARN or lower
 * before its first submit (CORVANE_CONFIG_LOG_LEVEL or corvane_setLogLevel; the environment variable
 * CORVANE_CONFIG_RESERVED_LOG_LEVEL overrides both): then no accepted event is written, though a text that a
 * submit refuses as JSON still is, at WARN. */
typedef enum corvane_LogLevel {
    CORVANE_LOG_OFF = 0,
    CORVANE_LOG_ALWAYS = 1,
    CORVANE_LOG_ERROR = 2,
    CORVANE_LOG_WARN = 3,
    CORVANE_LOG_INFO = 4,
    CORVANE_LOG_DEBUG = 5,
    CORVANE_LOG_TRACE = 6
} corvane_LogLevel;

/* The services that a configuration sends to. An unknown name reads as stage. */
typedef enum corvane_Environment { CORVANE_ENVIRONMENT_PROD = 0, CORVANE_ENVIRONMENT_STAGE = 1 } corvane_Environment;

/* A host instance shares its common attributes with the instances started after it. Unknown: component. */
typedef enum corvane_SourceType { CORVANE_SOURCE_TYPE_HOST = 0, CORVANE_SOURCE_TYPE_COMPONENT = 1 } corvane_SourceType;

/* The "event.category" of every event. Any other name reads as UNKNOWN. */
typedef enum corvane_SourceCategory {
    CORVANE_SOURCE_CATEGORY_DESKTOP = 0,
    CORVANE_SOURCE_CATEGORY_MOBILE = 1,
    CORVANE_SOURCE_CATEGORY_WEB = 2,
    CORVANE_SOURCE_CATEGORY_SERVICE = 3,
    CORVANE_SOURCE_CATEGORY_UNKNOWN = 4
} corvane_SourceCategory;

/* Whether authenticated events may be sent. DEFAULT ("default"): only when the user's tracking flag and account
 * type allow it; TRUE ("true"): yes; FALSE ("false"): no, and they are neither stored nor sent. Unknown: DEFAULT. */
typedef enum corvane_Consent {
    CORVANE_CONSENT_DEFAULT = 0,
    CORVANE_CONSENT_TRUE = 1,
    CORVANE_CONSENT_FALSE = 2
} corvane_Consent;

/* ---------------------------------------------------------------------------------------------------------------
 * Configuration keys of corvane_setConfig. Keys up to CORVANE_CONFIG_IDENTITY_PROD_TTL are session-level; the
 * others belong to one ingest configuration. Each comment gives the value's kind and its built-in default.
 * ------------------------------------------------------------------------------------------------------------- */

typedef enum corvane_ConfigKey {
    CORVANE_CONFIG_NETWORK_POLL_INTERVAL = 0,                /* number: 30000; network re-check while offline */
    CORVANE_CONFIG_LOG_PREFIX = 1,                           /* text: "corvane"; the log file names' start */
    CORVANE_CONFIG_LOG_LEVEL = 2,                            /* text: "info"; a corvane_LogLevel name */
    CORVANE_CONFIG_ERROR_RETRY_INTERVAL = 3,                 /* numbers: [30000, 60000, 300000, 900000] */
    CORVANE_CONFIG_LOG_FILE_ROTATION_SIZE = 4,               /* number: 104857600 */
    CORVANE_CONFIG_LOG_FILE_RETENTION_PERIOD = 5,            /* number: 7776000000 */
    CORVANE_CONFIG_LOG_FOLDER_SIZE = 6,                      /* number: 104857600 */
    CORVANE_CONFIG_PERMISSION_STAGE_URN = 7,                 /* text: the permission service's stage host */
    CORVANE_CONFIG_PERMISSION_STAGE_TTL = 8,                 /* number: 86400000 */
    CORVANE_CONFIG_PERMISSION_PROD_URN = 9,                  /* text: the permission service's production host */
    CORVANE_CONFIG_PERMISSION_PROD_TTL = 10,                 /* number: 86400000 */
    CORVANE_CONFIG_IDENTITY_STAGE_URN = 11,                  /* text: the identity service's stage host */
    CORVANE_CONFIG_IDENTITY_STAGE_TTL = 12,                  /* number: 86400000 */
    CORVANE_CONFIG_IDENTITY_PROD_URN = 13,                   /* text: the identity service's production host */
    CORVANE_CONFIG_IDENTITY_PROD_TTL = 14,                   /* number: 86400000 */
    CORVANE_CONFIG_PROJECT = 15,                             /* text: "unknown-project-key" */
    CORVANE_CONFIG_API_KEY = 16,                             /* text: "unknown-api-key"; never logged */
    CORVANE_CONFIG_ENVIRONMENT = 17,                         /* text: "stage"; a corvane_Environment name */
    CORVANE_CONFIG_SOURCE_TYPE = 18,                         /* text: "component"; a corvane_SourceType name */
    CORVANE_CONFIG_SOURCE_CATEGORY = 19,                     /* text: "UNKNOWN"; a corvane_SourceCategory name */
    CORVANE_CONFIG_CONSENT = 20,                             /* text: "default"; a corvane_Consent name */
    CORVANE_CONFIG_VALIDATION_FLAG = 21,                     /* true or false: true; validate events by default */
    CORVANE_CONFIG_VALIDATION_RULES = 22,                    /* object: five rules; new names are added */
    CORVANE_CONFIG_STANDARD_KEY_PREFIXES = 23,               /* texts: "context.", "env.", ...; appended */
    CORVANE_CONFIG_BATCH_SIZE = 24,                          /* number: 50; events per post */
    CORVANE_CONFIG_BATCH_INTERVAL = 25,                      /* number: 30000; wait before a partial batch */
    CORVANE_CONFIG_PAUSE_INTERVAL = 26,                      /* number: 300000; sending pause after a 5xx answer */
    CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE = 27,            /* number: 10485760 */
    CORVANE_CONFIG_EVENT_FILE_RETENTION_PERIOD = 28,         /* number: 31536000000 */
    CORVANE_CONFIG_EVENT_FOLDER_SIZE = 29,                   /* number: 104857600 */
    CORVANE_CONFIG_INVALID_EVENT_FILE_ROTATION_SIZE = 30,    /* number: 10485760 */
    CORVANE_CONFIG_INVALID_EVENT_FILE_RETENTION_PERIOD = 31, /* number: 31536000000 */
    CORVANE_CONFIG_INVALID_EVENT_FOLDER_SIZE = 32,           /* number: 104857600 */
    CORVANE_CONFIG_HEARTBEAT_INTERVAL = 33,                  /* number: 43200000 */
    CORVANE_CONFIG_ORPHAN_INSTANCE_ENABLED = 34,             /* true or false: true; send what ended processes left */
    CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED = 35                /* true or false: false; a stop sends what is stored */
} corvane_ConfigKey;

/* ---------------------------------------------------------------------------------------------------------------
 * Lifecycle and the session.
 * ------------------------------------------------------------------------------------------------------------- */

/** Creates the session, unless it exists. Install the log callback before, to receive every line. Returns 0. */
CORVANE_API int corvane_init(void);

/** Logs and returns 0. Everything keeps working until the library is unloaded. */
CORVANE_API int corvane_exit(void);

/** Frees a text that corvane_getVOSKData or corvane_lumoToIngestSDM handed out; null does nothing. */
CORVANE_API int corvane_release(void* buffer);

/** Replaces the session GUID (a new random GUID until then) that every instance writes into its later events as
 *  "event.session_guid". Any non-empty UTF-8 text without a control character is taken as it stands, with no
 *  check of its form: "not-a-guid" is taken as well as a GUID, though the service expects a GUID. Fails with
 *  CORVANE_ERROR_INVALID_ARGUMENT, and keeps the GUID it had, for a null or empty text, one that is not UTF-8 or
 *  one that holds a control character. */
CORVANE_API int corvane_setSession(const char* sessionGuid);

/** Writes the session GUID and a NUL into `sessionGuid`, which holds 37 bytes: a longer text that the host set is
 *  cut to its first 36 bytes, or fewer, so that no character is cut in two. Fails with
 *  CORVANE_ERROR_INVALID_ARGUMENT for a null buffer. */
CORVANE_API int corvane_getSession(char* sessionGuid);

/** Sets the user's access token, or clears it when the text is empty. The identity profile and tracking flag are
 *  fetched again with it once online; authenticated events wait until they are known. Never logged. Like
 *  corvane_online, it takes effect at the state refresh that it posts. Fails with CORVANE_ERROR_INVALID_ARGUMENT,
 *  and keeps the token it had, for a null text and for one that is not UTF-8 or holds a control character such as
 *  CR or LF: the token goes into request headers. */
CORVANE_API int corvane_setAccessToken(const char* accessToken);

/** Replaces the zor profile, a JSON object whose string members are attached to authenticated and meta events;
 *  members of other kinds are ignored. Fails with CORVANE_ERROR_INVALID_ARGUMENT for a null text and with
 *  CORVANE_ERROR_INVALID_JSON unless `zorProfile` is a JSON object in UTF-8; the profile stays as it was. */
CORVANE_API int corvane_setZorProfile(const char* zorProfile);

/** Hands out the last answer of the tracking-flag service, empty before the first and after a token change.
 *  Release `*pVoskJson` with corvane_release. Fails with CORVANE_ERROR_INVALID_ARGUMENT for a null `pVoskJson`. */
CORVANE_API int corvane_getVOSKData(char** pVoskJson);

/** Lets the instances send while the network is available. Install the HTTP callbacks before. Returns 0.
 *  It takes effect at the state refresh that it posts, which runs on the library's threads shortly after the
 *  call: until then the instances only store, and a flush, with a callback or without, may still fail with
 *  CORVANE_ERROR_PRECONDITION_FAILED. A host that wants to send at once flushes, and on that code flushes again
 *  after a short pause (a few milliseconds) until its own deadline; without a flush, the batches start by
 *  themselves once the refresh has run. */
CORVANE_API int corvane_online(void);

/** Stops sending: events are stored until corvane_online. Waits until the send-request callbacks in progress have
 *  returned, so no HTTP callback may call it. Returns 0. */
CORVANE_API int corvane_offline(void);

/* ---------------------------------------------------------------------------------------------------------------
 * Configuration and logging.
 * ------------------------------------------------------------------------------------------------------------- */

/** Sets one value (a corvane_ConfigKey). Keys 0 to 14 change the session-level configuration whatever
 *  `configGuid` holds. Keys 15 to 35 change the ingest configuration of `configGuid`, created from the built-in
 *  values when it has none; with a null or empty `configGuid` they change nothing. `value` is JSON text (30000,
 *  true, [1,2], {...}); for a text key any value that is not a quoted JSON string is taken as the text itself, so
 *  consent false and project 12345 need no quotes. A running instance sees an ingest value at its next start or
 *  configuration refresh. Fails with CORVANE_ERROR_INVALID_ARGUMENT for an unknown key, an empty value, a
 *  `configGuid` that is not UTF-8 or holds a control character (for keys 15 to 35, also one that is no plain
 *  folder name), and a text key's text that holds a control character, escaped or not (it goes into a header, a
 *  file name or a URL). Fails with CORVANE_ERROR_INVALID_JSON for a value that is not UTF-8, for one that would be
 *  JSON but for an invalid string (an escape JSON has not, half a surrogate pair escaped alone, a raw control
 *  character in a string), wherever in the value those lie, and for validation rules (key 22) with a pattern that
 *  is no regular expression; any other value that is not JSON goes on as text. A value that fails stores
 *  nothing. A value of another kind than the key's ("abc" or -5 for the batch size) is ignored, and the call
 *  returns 0. */
CORVANE_API int corvane_setConfig(const char* configGuid, int key, const char* value);

/** Registers the setup of an ingest configuration before corvane_ingest_start: `environment` a
 *  corvane_Environment, `sourceType` a corvane_SourceType, `sourceCategory` a corvane_SourceCategory, `consent`
 *  a corvane_Consent. Other values of the configuration stay as they are. `project` and `apiKey` must not be
 *  empty; the API key is never logged. Fails with CORVANE_ERROR_INVALID_ARGUMENT and stores nothing when a text
 *  is null, empty, not UTF-8 or holds a control character (the API key goes into the x-api-key header), when
 *  `configGuid` is no plain folder name, or when a number is outside its enumeration. */
CORVANE_API int corvane_setIngestConfig(const char* configGuid, int environment, const char* project,
                                        const char* apiKey, int sourceType, int sourceCategory, int consent);

/** Sets the log level (a corvane_LogLevel; any other value reads as CORVANE_LOG_ERROR). The environment variable
 *  CORVANE_CONFIG_RESERVED_LOG_LEVEL, when set, overrides it. Returns 0. */
CORVANE_API int corvane_setLogLevel(int level);

/** The host's log function: the line's corvane_LogLevel, its module and the formatted line, valid during the
 *  call. The line is UTF-8; a byte of a quoted text that begins no character is written as U+FFFD, and a NUL as
 *  the six characters \u0000. It may be called on any thread, several at once. */
typedef void (*corvane_LogCallback)(int level, const char* module, const char* line);

/** Sends every log line to `callback` from now on, in place of the log files. Installed before corvane_init, it
 *  receives the session's lines from the first. Before it returns it waits for the lines still being written
 *  through the callback it replaces, so it must not be called while holding a lock that the replaced callback
 *  takes. Fails with CORVANE_ERROR_INVALID_ARGUMENT for a null callback, and keeps the logger it had. */
CORVANE_API int corvane_setLogCallback(corvane_LogCallback callback);

/* ---------------------------------------------------------------------------------------------------------------
 * Ingest instances.
 * ------------------------------------------------------------------------------------------------------------- */

/** An ingest instance, opaque to the host. */
typedef struct corvane_IngestInstance corvane_IngestInstance;

/** Receives an instance's errors that no call returns: identity fetches that failed without a retry to follow.
 *  CORVANE_ERROR_ORU_UNAUTHORIZED: the profile service answered 401, so the access token is refused; set a new
 *  one. CORVANE_ERROR_ORU_ERROR, CORVANE_ERROR_VOSK_BAD_REQUEST (the tracking-flag service answered 400) and
 *  CORVANE_ERROR_VOSK_ERROR: the fetch failed otherwise. Authenticated events wait, stored, until a later fetch
 *  succeeds: each state refresh asks again (going online, a change of the network, a new access token). Of
 *  several running instances, only one receives each code. */
typedef void (*corvane_ingest_ErrorCallback)(int code);

/** Receives the end of an asynchronous flush or stop: the handle as it was passed, the result and the context. */
typedef void (*corvane_ingest_CompletionCallback)(corvane_IngestInstance* instance, int code, void* context);

/** Starts the instance of `configGuid` and writes its handle to `*pInstance`; when it runs already, writes the
 *  running instance's handle and ignores `commonData` and `errorCallback`. `commonData`, a JSON object of
 *  attributes added to every event, may be null; `errorCallback` may be null. Fails with
 *  CORVANE_ERROR_INVALID_ARGUMENT for a null `pInstance` or a configuration GUID that is null, empty, not UTF-8,
 *  holds a control character or is not a plain folder name, making no folder; with CORVANE_ERROR_INVALID_JSON
 *  for a `commonData` that is not a JSON object in UTF-8; and with CORVANE_ERROR_CACHE_LOCK_ERROR when no storage
 *  folder of the configuration can be locked or made (the storage root cannot be written, say). Nothing is
 *  stored until a start succeeds: try it again later. */
CORVANE_API int corvane_ingest_start(const char* configGuid, const char* commonData,
                                     corvane_ingest_ErrorCallback errorCallback, corvane_IngestInstance** pInstance);

/** Stops the instance on the calling thread and ends its handle; stored events stay for a later start, or
 *  for another process. Fails with CORVANE_ERROR_INVALID_ARGUMENT for a null handle, with
 *  CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND for a stale one (nothing is left to stop), and with
 *  CORVANE_ERROR_PRECONDITION_FAILED when called from a flush completion of the same instance, whose stop would
 *  wait for that very callback: use corvane_ingest_stop_v2 there. */
CORVANE_API int corvane_ingest_stop(corvane_IngestInstance* instance);

/** As corvane_ingest_stop, with a null `callback`; otherwise returns at once (CORVANE_ERROR_INVALID_ARGUMENT for a
 *  null handle) and later passes the stop's result, 0 or a stale handle's CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND,
 *  to `callback` with `context`, on the library's thread. A stop that is still queued when the library is
 *  unloaded never calls back. */
CORVANE_API int corvane_ingest_stop_v2(corvane_IngestInstance* instance, corvane_ingest_CompletionCallback callback,
                                       void* context);

/** Sends what the meta, anon and auth queues hold as it begins, batch after batch, without retries; events stored
 *  meanwhile go with the next batch. Without a callback it waits on the calling thread, without a time limit, for
 *  answers that the host delivers on other threads; with one it returns at once (0, or one of the first two codes
 *  below) and passes the result to `callback` on the library's thread. The result:
 *    - CORVANE_ERROR_INVALID_ARGUMENT for a null handle, CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND for a stale one.
 *    - CORVANE_ERROR_PRECONDITION_FAILED while a queue holds events that cannot be sent now: the instance is
 *      offline or has not yet run the state refresh that corvane_online posts, sending pauses after an answer
 *      from 500 to 599 or a 403, a batch waits for its retry, a part file cannot be opened now, or authenticated
 *      events wait for the user's identity. The events stay stored; flush again later, or let the batches send
 *      them.
 *    - CORVANE_ERROR_UNKNOWN when a post failed (an error in transport, or an answer from 400 to 599): the batches
 *      delivered before it are gone from the queues, the rest stay for the batches to come.
 *    - CORVANE_ERROR_HTTP_CALLBACK_NOT_SET or CORVANE_ERROR_HTTP_SESSION_CREATION_FAILED when the HTTP callbacks
 *      are not installed or gave no session; the events stay stored. Install the send-request callback, or have
 *      the new-session callback return a session, and flush again.
 *    - CORVANE_ERROR_TIMEOUT when the process is exiting before the flush ended, which it then does not wait for.
 *  A stop drops a flush with a callback that has not begun, whose callback is then never called. */
CORVANE_API int corvane_ingest_flush(corvane_IngestInstance* instance, corvane_ingest_CompletionCallback callback,
                                     void* context);

/** Stores one event, a JSON object completed with the standard attributes. With `batch` set (not 0) the event is
 *  in its queue file when this returns 0; without it, and while sending, it is posted at once and stored only if
 *  that post fails. `auth` (not 0) sends it with the user's identity, subject to consent. `validate`: 0 none, -1
 *  as CORVANE_CONFIG_VALIDATION_FLAG says, any other value validates. A refused event is not stored, and the
 *  events stored before stay. Fails with:
 *    - CORVANE_ERROR_INVALID_ARGUMENT for a null handle or `json`; CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND for a
 *      stale handle.
 *    - CORVANE_ERROR_INVALID_JSON when `json` is not a JSON object in UTF-8, or nests objects and arrays deeper
 *      than 253 levels, the event itself being the first.
 *    - CORVANE_ERROR_INVALID_EVENT_FORMAT when validation finds a rule broken (CORVANE_CONFIG_VALIDATION_RULES):
 *      mend the event.
 *    - CORVANE_ERROR_OPT_OUT for an authenticated event while consent forbids authenticated events: drop it.
 *    - CORVANE_ERROR_EVENT_TOO_BIG when the stored event would be larger than a part file of its queue
 *      (CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE): make it smaller, or the parts larger.
 *    - CORVANE_ERROR_DISK_FULL when the disk has no room for it: submit it again once there is room.
 *  docs/storage.md tells how a queue takes an event. */
CORVANE_API int corvane_ingest_submitEvent(corvane_IngestInstance* instance, const char* json, int batch, int auth,
                                           int validate);

/** Stores one anonymous event, as corvane_ingest_submitEvent with `auth` 0 and `validate` -1. With `batch` set,
 *  the event is in its queue file when this returns 0. Fails as that function does: CORVANE_ERROR_INVALID_ARGUMENT,
 *  CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND, CORVANE_ERROR_INVALID_JSON unless `json` is a JSON object,
 *  CORVANE_ERROR_INVALID_EVENT_FORMAT, CORVANE_ERROR_EVENT_TOO_BIG and CORVANE_ERROR_DISK_FULL. */
CORVANE_API int corvane_ingest_submitAnonEvent(corvane_IngestInstance* instance, const char* json, int batch);

/** Stores one authenticated event, as corvane_ingest_submitEvent with `auth` 1 and `validate` -1. Fails as that
 *  function does: CORVANE_ERROR_INVALID_ARGUMENT, CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND,
 *  CORVANE_ERROR_INVALID_JSON, CORVANE_ERROR_INVALID_EVENT_FORMAT, CORVANE_ERROR_EVENT_TOO_BIG,
 *  CORVANE_ERROR_DISK_FULL, and CORVANE_ERROR_OPT_OUT while consent forbids authenticated events. */
CORVANE_API int corvane_ingest_submitAuthEvent(corvane_IngestInstance* instance, const char* json, int batch);

/** Adds the text attribute `key` (or replaces its value) in the instance's later events. Fails with
 *  CORVANE_ERROR_INVALID_ARGUMENT for a null handle, for a null or empty `key` or `value`, and for a `key` or
 *  `value` that is not UTF-8 (control characters are taken, escaped in the events); with
 *  CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND for a stale handle. */
CORVANE_API int corvane_ingest_addCommonAttribute(corvane_IngestInstance* instance, const char* key, const char* value);

/** Removes a common attribute; a key that was never added is no error. Fails with CORVANE_ERROR_INVALID_ARGUMENT
 *  for a null handle or a null, empty or not UTF-8 `key`, and with CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND for a
 *  stale handle. */
CORVANE_API int corvane_ingest_removeCommonAttribute(corvane_IngestInstance* instance, const char* key);

/* ---------------------------------------------------------------------------------------------------------------
 * Lumo conversion: events of the CSV-mapped lumo format become ingest events through the mapping file of their
 * configuration. A process keeps a configuration's mapping from the first conversion that reads it whole and
 * well formed; while the file is missing, empty or malformed, each conversion reads it again.
 * ------------------------------------------------------------------------------------------------------------- */

/** Writes `lumoCsv` as the mapping of `configGuid`. A process that has read the configuration's mapping keeps it,
 *  so the new one is for the next process; one whose conversions have failed to read it reads the new one. On
 *  failure nothing is written and the mapping file in force stays:
 *  - CORVANE_ERROR_INVALID_ARGUMENT for a null or empty argument, or a `configGuid` that a configuration GUID may
 *    not be.
 *  - CORVANE_ERROR_LUMO_FILE_EMPTY for a text without a line, and CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT for one
 *    that is not UTF-8, has a line with another number of cells than its header, leaves a quoted cell open, or
 *    holds a pattern that is no regular expression (an IN pattern of a standard rule, or the pattern of a
 *    search-and-replace command): the conversions could not use it. Store a corrected mapping.
 *  - CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE when the file cannot be written (a full disk, no
 *    permission, a folder in its place): store it again once that is mended. */
CORVANE_API int corvane_setLumoMapping(const char* configGuid, const char* lumoCsv);

/** Converts one lumo event and hands out the ingest event, to be released with corvane_release. The first
 *  conversion of a configuration reads and compiles its mapping, which takes a while for a large one; the
 *  conversions of that configuration that come meanwhile wait for it and share its outcome. Returns
 *  CORVANE_ERROR_LUMO_NO_RULE_MATCHED, with "{}" handed out, when no rule matches. Fails, with nothing handed out:
 *  - CORVANE_ERROR_INVALID_ARGUMENT for a null argument, or a non-empty `configGuid` that a configuration GUID
 *    may not be. An empty `configGuid` is taken as it is and names the
 *    mapping file "lumo.csv" of the data root itself, which corvane_setLumoMapping, refusing an empty GUID, never
 *    writes: such a conversion fails with CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE unless a file was
 *    placed there by other means.
 *  - CORVANE_ERROR_INVALID_JSON for an input that is not an object.
 *  - CORVANE_ERROR_INVALID_EVENT_FORMAT when a rule would cut a character of the result in two, or a
 *    non-standard-keys=include rule would nest it deeper than 256 levels, which no function reads: the mapping
 *    does not suit that event.
 *  - CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE while the configuration has no mapping file that can be
 *    read: store one with corvane_setLumoMapping. CORVANE_ERROR_LUMO_FILE_EMPTY and
 *    CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT for a mapping file, placed by other means, that is empty or
 *    malformed: store a corrected one. A read that fails keeps nothing, so the next conversion reads the file
 *    again.
 *  - CORVANE_ERROR_UNKNOWN at each conversion that reaches a pattern that is no regular expression, in a mapping
 *    file placed by other means (corvane_setLumoMapping refuses such a mapping): the process keeps the mapping it
 *    read, so a corrected one serves the next process. */
CORVANE_API int corvane_lumoToIngestSDM(const char* configGuid, const char* inputJson, char** pOutputJson);

/** Converts the lumo events of the CSV file `inCsvPath` into a CSV report that replaces `outCsvPath`. The mapping
 *  is read as for corvane_lumoToIngestSDM, with the same codes and advice. Fails with:
 *  - CORVANE_ERROR_INVALID_ARGUMENT for a null argument, a path that is not UTF-8 or holds a control character,
 *    a non-empty `configGuid` that a configuration GUID may not be, when nothing is at `inCsvPath`, or when
 *    `outCsvPath` cannot be opened or is a pipe: name other paths.
 *  - CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE for an input that is there but is no regular file that
 *    can be read (a folder, a pipe, a device: /dev/null, or on Windows NUL, CON, COM1 or a named pipe that a
 *    program serves), CORVANE_ERROR_LUMO_FILE_EMPTY for an input without a line, and
 *    CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT for one that is not UTF-8 or has a malformed line: mend the input.
 *  - CORVANE_ERROR_INVALID_EVENT_FORMAT as for corvane_lumoToIngestSDM, and CORVANE_ERROR_UNKNOWN when a write
 *    fails; the lines written before it stay. */
CORVANE_API int corvane_lumoBatchToIngestSDM(const char* configGuid, const char* inCsvPath, const char* outCsvPath);

/* ---------------------------------------------------------------------------------------------------------------
 * The host's HTTP stack.
 * ------------------------------------------------------------------------------------------------------------- */

/* The results that the host's HTTP callbacks return and report (corvane_http_error). */
enum {
    CORVANE_HTTP_ERROR_NONE = 0,
    CORVANE_HTTP_ERROR_UNKNOWN = 1,
    /* From the cancel-request callback: the host rejects the cancellation. */
    CORVANE_HTTP_ERROR_INVALID_INPUT = 2,
    /* From the cancel-request callback: the host ignores the cancellation and completes the request itself. */
    CORVANE_HTTP_ERROR_CANCEL_IGNORED = 3,
    /* In a completion: the request was cancelled. */
    CORVANE_HTTP_ERROR_CANCELLED = 4,
    CORVANE_HTTP_ERROR_RETRIABLE = 5,
    CORVANE_HTTP_ERROR_NON_RETRIABLE = 6,
    CORVANE_HTTP_ERROR_OFFLINE = 7
};

/* The verbs of the send-request callback. */
enum { CORVANE_HTTP_VERB_POST = 1, CORVANE_HTTP_VERB_GET = 2 };

/* The buffer of corvane_http_onRequestHeaders: slot i starts at byte i * CORVANE_HTTP_HEADER_SLOT_SIZE and holds
 * the header's name at offset 0 and its value at CORVANE_HTTP_HEADER_VALUE_OFFSET, each NUL-terminated; the
 * bytes behind each terminator are left as they were. Headers longer than their field are not passed on. */
enum {
    CORVANE_HTTP_HEADER_NAME_SIZE = 1024,
    CORVANE_HTTP_HEADER_VALUE_OFFSET = 1024,
    CORVANE_HTTP_HEADER_VALUE_SIZE = 8192,
    CORVANE_HTTP_HEADER_SLOT_SIZE = 9216
};

/** Opens the host's HTTP session for the library, once per transfer engine, at the library's first request.
 *  Returns the session handle that every later call names, or 0 when no session could be opened. */
typedef uint64_t (*corvane_http_NewSessionCallback)(void);

/** Ends the session; the host makes no call for it afterwards. */
typedef void (*corvane_http_DeleteSessionCallback)(uint64_t session);

/** Asks the host to send one request to `url` with the verb CORVANE_HTTP_VERB_POST or CORVANE_HTTP_VERB_GET.
 *  `mode` is always 2. `context` identifies the request in every entry-point call for it. On acceptance the host
 *  writes its request id to `*requestId` and returns CORVANE_HTTP_ERROR_NONE; any other result refuses the
 *  request. */
typedef int (*corvane_http_SendRequestCallback)(uint64_t session, uint32_t verb, const char* url, uint32_t mode,
                                                void* context, uint32_t* requestId);

/** Asks the host to cancel a request it accepted. Returns CORVANE_HTTP_ERROR_NONE when the cancellation is
 *  accepted, CORVANE_HTTP_ERROR_INVALID_INPUT to reject it, or CORVANE_HTTP_ERROR_CANCEL_IGNORED to complete
 *  the request as if no cancellation had been asked for. */
typedef int (*corvane_http_CancelRequestCallback)(uint64_t session, uint32_t requestId);

/** Installs the new-session callback; null empties the slot. Takes effect at the next use. Returns 0. */
CORVANE_API int corvane_http_setNewSessionCallback(corvane_http_NewSessionCallback callback);

/** Installs the delete-session callback; null empties the slot. Takes effect at the next use. Returns 0. */
CORVANE_API int corvane_http_setDeleteSessionCallback(corvane_http_DeleteSessionCallback callback);

/** Installs the send-request callback; null empties the slot, after which requests fail with
 *  CORVANE_ERROR_HTTP_CALLBACK_NOT_SET. A request in flight finishes as before. Returns 0. */
CORVANE_API int corvane_http_setSendRequestCallback(corvane_http_SendRequestCallback callback);

/** Installs the cancel-request callback; null empties the slot. Takes effect at the next use. Returns 0. */
CORVANE_API int corvane_http_setCancelRequestCallback(corvane_http_CancelRequestCallback callback);

/** Copies the request's headers into `buffer`, `capacity` slots of CORVANE_HTTP_HEADER_SLOT_SIZE bytes, and
 *  their number into `*count`: 0, with the buffer untouched, when the request has more headers than `capacity`.
 *  The first call of a request starts its latency clock. Returns 0. */
CORVANE_API int corvane_http_onRequestHeaders(uint64_t session, char* buffer, uint32_t capacity, uint32_t* count,
                                              void* context);

/** Writes the length of the request body in bytes into `*length`. Returns 0. */
CORVANE_API int corvane_http_onRequestBodyLength(uint64_t session, uint64_t* length, void* context);

/** Copies at most `capacity` bytes of the request body from `offset` on into `buffer`, and their number into
 *  `*written` (0 at or past the end). Returns 0. */
CORVANE_API int corvane_http_onRequestBody(uint64_t session, uint64_t offset, void* buffer, uint64_t* written,
                                           uint64_t capacity, void* context);

/** Reports the response's status line, numeric HTTP status and reason phrase. Returns 0. */
CORVANE_API int corvane_http_onResponseStatus(uint64_t session, const char* statusLine, uint32_t status,
                                              const char* reason, void* context);

/** Reports the response headers: `headers` holds 2 * `count` texts, name and value by turns. A name given
 *  twice, in any letter case, keeps its first value. Returns 0. */
CORVANE_API int corvane_http_onResponseHeaders(uint64_t session, const char** headers, uint32_t count, void* context);

/** Reports `size` bytes of the response body that start at position `offset` of it. Chunks may come in any
 *  order; the body is passed on in position order. Returns 0. */
CORVANE_API int corvane_http_onResponseBody(uint64_t session, uint64_t offset, const char* data, uint64_t size,
                                            void* context);

/** Ends the request: `code` CORVANE_HTTP_ERROR_NONE for success, CORVANE_HTTP_ERROR_CANCELLED for a cancelled
 *  request, any other corvane_http_error value for a failure, described by `message` (which may be null). The
 *  context is invalid once this returns. Returns 0. */
CORVANE_API int corvane_http_onCompletion(uint64_t session, int code, const char* message, void* context);

#ifdef __cplusplus
}
#endif

#endif
