/* libkobrex: counted and ARCV archives from C and from any language that
 * calls C (Python through ctypes, C# through P/Invoke).
 *
 * Every call returns a status; when it is not KOBREX_OK, kobrex_last_error()
 * gives the reason in words, for the calling thread. Nothing here prints,
 * exits, or touches the process's signals (so an extraction ended by a
 * signal may leave a member's temporary file, ".~kb....tmp", behind). A
 * handle may be used by one thread at a time, except that readers may be
 * opened on one archive from several threads at once; separate handles are
 * independent, also on one archive. A reader reads the file its archive
 * was opened from (whatever its path names later), holds a file handle and
 * about half a MiB of its own, and may outlive its archive's handle.
 *
 * Text is UTF-8 throughout: the paths given (on Windows converted to the
 * system's Unicode for every file service, so that any locale names the
 * same files), the member names handed out, the error texts. A member's
 * stored name is handed out as its bytes (code page 932), as the archive
 * holds them.
 *
 * The library decides every member as the kobrex program does, and writes
 * the same files: a member whose name would leave the destination, whose
 * stored bytes lie outside the archive or that is too large is refused, and
 * extraction writes each member to a temporary file moved into place once
 * complete.
 */
#ifndef KOBREX_H_
#define KOBREX_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(KOBREX_BUILDING_LIBRARY)
#define KOBREX_API __declspec(dllexport)
#elif defined(KOBREX_STATIC)
#define KOBREX_API
#else
#define KOBREX_API __declspec(dllimport)
#endif
#define KOBREX_CALL __cdecl
#else
#define KOBREX_API __attribute__((visibility("default")))
#define KOBREX_CALL
#endif

/* The version of the library, "0.1.0". */
#define KOBREX_VERSION_STRING "0.1.0"
KOBREX_API const char* KOBREX_CALL kobrex_version(void);

typedef enum kobrex_status {
  KOBREX_OK = 0,
  KOBREX_E_ARGUMENT = 1,  /* a null handle or pointer, an index out of range */
  KOBREX_E_OPEN = 2,      /* a file that cannot be opened or measured */
  KOBREX_E_LAYOUT = 3,    /* a file of no known layout, or cut short */
  KOBREX_E_MEMBER = 4,    /* a member refused or failed (kobrex_member.problem) */
  KOBREX_E_READ = 5,      /* the archive could not be read */
  KOBREX_E_WRITE = 6,     /* an output could not be made or written */
  KOBREX_E_MEMORY = 7,    /* memory could not be had */
  KOBREX_E_NOT_FOUND = 8, /* no member of that name */
  KOBREX_E_PACK = 9       /* packing found problems; the error text lists them */
} kobrex_status;

/* The reason the last call on this thread failed: a UTF-8 text, "" after a
 * call that succeeded. Valid until the thread's next call. */
KOBREX_API const char* KOBREX_CALL kobrex_last_error(void);

/* --- Reading ------------------------------------------------------------------- */

typedef struct kobrex_archive kobrex_archive;
typedef struct kobrex_reader kobrex_reader;

typedef enum kobrex_layout { KOBREX_LAYOUT_COUNTED = 1, KOBREX_LAYOUT_ARCV = 2 } kobrex_layout;

typedef enum kobrex_codec {
  KOBREX_CODEC_STORED = 0,
  KOBREX_CODEC_SSZL = 1,
  KOBREX_CODEC_WP16 = 2,
  KOBREX_CODEC_UNKNOWN = 3 /* refused before its bytes were looked at */
} kobrex_codec;

/* What kobrex decides for a member before writing it. */
typedef enum kobrex_fate {
  KOBREX_FATE_OK = 0,
  KOBREX_FATE_PATH_TOO_LONG = 1,
  KOBREX_FATE_BAD_NAME = 2,  /* leaves the destination, or Windows would change it */
  KOBREX_FATE_READ_FAILED = 3,  /* stored bytes outside the archive, or unreadable */
  KOBREX_FATE_TOO_LARGE = 4     /* its output is too large to be made */
} kobrex_fate;

typedef struct kobrex_member {
  size_t index;                /* from 0, in directory order */
  const char* name;            /* the path below the destination, '/' between folders,
                                  as kobrex names the file; UTF-8 where the name is
                                  code page 932 (on Linux a name that is not keeps
                                  its bytes) */
  const uint8_t* stored_name;  /* the name's bytes as stored, NUL-terminated */
  size_t stored_name_size;     /* without the terminator */
  kobrex_codec codec;
  uint64_t offset;             /* of the stored bytes in the archive */
  uint32_t stored_size;
  uint32_t size;               /* decoded; 0 when the codec is unknown */
  kobrex_fate fate;
  const char* problem;         /* why it is refused, NULL when ok */
} kobrex_member;

/* Opens the archive at `path` and reads its directory. On success *archive
 * is the handle (close it with kobrex_close). KOBREX_E_LAYOUT for a file of
 * no known layout. A directory that ends before its last entry is no
 * failure: its members up to there are walked, and
 * kobrex_archive_problem() says what ended it. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_open(const char* path, kobrex_archive** archive);
KOBREX_API void KOBREX_CALL kobrex_close(kobrex_archive* archive);

KOBREX_API kobrex_layout KOBREX_CALL kobrex_archive_layout(const kobrex_archive* archive);
/* The members walked (entry_count, or fewer where the directory is unsound). */
KOBREX_API size_t KOBREX_CALL kobrex_member_count(const kobrex_archive* archive);
/* What made the directory unsound, as kobrex reports it; NULL when sound. */
KOBREX_API const char* KOBREX_CALL kobrex_archive_problem(const kobrex_archive* archive);

/* Member `index`: its strings stay valid until the archive is closed. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_member_at(const kobrex_archive* archive, size_t index,
                                                     kobrex_member* member);
/* The index of the first member whose name (as kobrex_member.name) is
 * `name`; KOBREX_E_NOT_FOUND when none is. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_find(const kobrex_archive* archive, const char* name,
                                                 size_t* index);

/* A stream of member `index`'s decoded bytes; KOBREX_E_MEMBER for a member
 * kobrex refuses. Several readers may be open on one archive. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_reader_open(kobrex_archive* archive, size_t index,
                                                        kobrex_reader** reader);
/* Up to `size` bytes into `buffer`; *got is how many, fewer only at the
 * member's end (0 there). Coded data that ends before the member's size is
 * followed by zeros, as in kobrex's file. KOBREX_E_READ when the archive
 * cannot be read. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_reader_read(kobrex_reader* reader, void* buffer,
                                                        size_t size, size_t* got);
/* Moves the reader to decoded offset `offset` (past the member's end: to
 * its end), for the next read. Decoding starts again from the last of the
 * checkpoints the reader kept as it went (one per MiB decoded), or from the
 * member's start, so a read anywhere decodes at most a MiB once the member
 * was read through. KOBREX_E_READ when the archive cannot be read. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_reader_seek(kobrex_reader* reader, uint64_t offset);
KOBREX_API void KOBREX_CALL kobrex_reader_close(kobrex_reader* reader);

/* --- Extracting ------------------------------------------------------------------ */

typedef enum kobrex_outcome {
  KOBREX_OUTCOME_WRITTEN = 0,
  KOBREX_OUTCOME_KEPT = 1,   /* something stood at its path and was kept */
  KOBREX_OUTCOME_FAILED = 2  /* refused, or its file could not be made */
} kobrex_outcome;

/* Told of each member as extraction ends it; `problem` (UTF-8) is NULL
 * unless it failed. */
typedef void(KOBREX_CALL* kobrex_outcome_fn)(void* context, size_t index, kobrex_outcome outcome,
                                             const char* problem);

/* Extraction choices, or-ed. */
#define KOBREX_KEEP_EXISTING 1u /* never replace what stands at a member's path */

/* Writes the members `indexes[0..count)` (all of them when `indexes` is
 * NULL), in directory order, below the folder `destination` (made when
 * missing; "" is the working directory), as kobrex does. `outcome` (may be
 * NULL) is told of each. KOBREX_OK when every member was written or kept;
 * KOBREX_E_MEMBER when some failed (the others are still written);
 * KOBREX_E_WRITE when the destination cannot be made. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_extract(kobrex_archive* archive,
                                                    const char* destination,
                                                    const size_t* indexes, size_t count,
                                                    unsigned flags, kobrex_outcome_fn outcome,
                                                    void* context);

/* --- Packing --------------------------------------------------------------------- */

typedef struct kobrex_pack_options {
  int level;      /* 1 (fastest) to 9 (smallest, the default); 0 for the default */
  int threads;    /* coding threads; 0: one per processor */
  int force;      /* replace `out` when it exists */
  int stored;     /* store members as they are, uncoded */
} kobrex_pack_options;

/* Makes the archive `out` of `layout` from the files and folders
 * `inputs[0..count)`, as kobrex-pack does: every problem is found before
 * anything is written, and all of them are in the error text
 * (KOBREX_E_PACK). `options` may be NULL. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_pack(const char* out, const char* const* inputs,
                                                 size_t count, kobrex_layout layout,
                                                 const kobrex_pack_options* options);

/* Rebuilds `original` as `out` with the files kobrex unpacked it to in
 * `folder`, some of them changed, as kobrex-pack --from does. */
KOBREX_API kobrex_status KOBREX_CALL kobrex_rebuild(const char* original, const char* folder,
                                                    const char* out,
                                                    const kobrex_pack_options* options);

#ifdef __cplusplus
}
#endif

#endif /* KOBREX_H_ */
