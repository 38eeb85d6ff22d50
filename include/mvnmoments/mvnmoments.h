/* mvnmoments: exact moments of the multivariate normal distribution, the C API.
 *
 * Every function of the library (normprod, normprodx, normprodmu, normprodmux, formprod,
 * formprodmu, ...) is reached by its name: a problem is made from the name and the input
 * arrays, then evaluated whole, or in ranges of blocks whose partial sums (bytes) can be
 * combined anywhere into the same bits. Arrays are column-major binary64 and are read, never
 * written, for as long as the problem lives: the caller keeps their data alive until
 * mvnmoments_problem_free (the mvnmoments_array descriptors may go when the call returns).
 * No call throws or aborts: each returns a status, and on failure fills the caller's
 * mvnmoments_error, unless that pointer is NULL, with the identifier that every host reports
 * ("mvnmoments:size", ...) and a message. A NULL pointer where an array or an output is
 * needed is MVNMOMENTS_TYPE.
 *
 * The structs that pass through the library (mvnmoments_options, mvnmoments_accuracy,
 * mvnmoments_schedule, mvnmoments_function_info) begin with their size and grow at their end
 * from version to version, so that a program built against this header keeps working with
 * later libraries of the same soname. The caller sets the size to the sizeof it was built
 * with (the _init functions do, with the defaults): the library reads or writes the fields
 * that lie within it and no byte beyond, and refuses a size of 0 (MVNMOMENTS_TYPE), which is
 * a struct nobody set. A size larger than this library's is a newer header's: options and
 * accuracies and schedules of it are refused (MVNMOMENTS_TYPE), since the library could
 * neither read nor fill the fields it does not know; mvnmoments_function_query fills what it
 * has and says so in the size.
 *
 *     #include <stdio.h>
 *     #include <mvnmoments/mvnmoments.h>
 *
 *     int main(void) {
 *         const double sigma[] = {2, 1, 1, 3}, s[] = {2, 2};
 *         const mvnmoments_array in[2] = {{sigma, 4, {2, 2, 1}, 2}, {s, 2, {2, 1, 1}, 2}};
 *         mvnmoments_options options;
 *         mvnmoments_error error;
 *         double m;
 *         mvnmoments_options_init(&options);
 *         options.precision = "exact";
 *         if (mvnmoments_moment("normprod", in, 2, &options, &m, NULL, &error) != MVNMOMENTS_OK) {
 *             fprintf(stderr, "%s: %s\n", error.identifier, error.message);
 *             return 1;
 *         }
 *         printf("%g\n", m); // 8
 *         return 0;
 *     }
 */
#ifndef MVNMOMENTS_H
#define MVNMOMENTS_H

#include <stddef.h>
#include <stdint.h>

#include "mvnmoments/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MVNMOMENTS_API __attribute__((visibility("default")))
#else
#define MVNMOMENTS_API
#endif

/* One status per error identifier; MVNMOMENTS_OK is 0. Each value is written out and is part of
 * the ABI: a value is never renumbered nor given to another identifier, and a new status takes
 * the next unused value. */
typedef enum mvnmoments_status {
    MVNMOMENTS_OK = 0,
    MVNMOMENTS_NARGIN = 1,      /* mvnmoments:nargin */
    MVNMOMENTS_TYPE = 2,        /* mvnmoments:type */
    MVNMOMENTS_SIZE = 3,        /* mvnmoments:size */
    MVNMOMENTS_EXPONENT = 4,    /* mvnmoments:exponent */
    MVNMOMENTS_OVERFLOW = 5,    /* mvnmoments:overflow */
    MVNMOMENTS_EIG = 6,         /* mvnmoments:eig */
    MVNMOMENTS_MEMORY = 7,      /* mvnmoments:memory */
    MVNMOMENTS_INTERRUPTED = 8, /* mvnmoments:interrupted */
    MVNMOMENTS_PARTIALS = 9,    /* mvnmoments:partials */
    MVNMOMENTS_INTERNAL = 10,   /* mvnmoments:internal */
    MVNMOMENTS_FILE = 11,       /* mvnmoments:file */
    MVNMOMENTS_COVARIANCE = 12  /* mvnmoments:covariance */
} mvnmoments_status;

/* What a failed call says: the identifier and a message, NUL-terminated (cut to fit). */
typedef struct mvnmoments_error {
    char identifier[64];
    char message[1024];
} mvnmoments_error;

/* One input array: its data (column-major), its element count and its first three
 * dimensions (1 beyond its own), and how many dimensions it has (2 for a matrix or a vector
 * given as k-by-1, 3 for A with p > 1). The element count is the product of the extents.
 * Shapes must fit exactly: a square Sigma, an n-by-n-by-p A, vectors of exactly the length
 * needed. */
typedef struct mvnmoments_array {
    const double* data;
    int64_t elements;
    int64_t extent[3];
    int dimensions;
} mvnmoments_array;

/* How to sum. size: the bytes of the options the caller knows, set by
 * mvnmoments_options_init (which fills in the defaults); fields beyond it take their
 * defaults, and options without a size (0) or larger than this library's are
 * MVNMOMENTS_TYPE. threads: how the terms of a sum are ordered. threads < 0
 * (MVNMOMENTS_SEQUENTIAL): the terms in sequence, the default; k >= 1 (up to 4096): fixed
 * blocks on k threads, added in block order (the same bits for every k); 0: blocks on every
 * core. precision: NULL for the function's own, or "double" (the sum in binary64), "quad" (in
 * binary128, rounded once) or "exact" (the exact moment of the given doubles rounded once),
 * for the functions that offer them. sigma: NULL for x ~ N(0, I) or N(mu, I), or the
 * covariance of x for formprod and formprodmu, n·n values
 * column-major (n the order of A; only its symmetric part enters), read like the input
 * arrays; a Sigma with a clearly negative eigenvalue is MVNMOMENTS_COVARIANCE, and a sigma for
 * another function MVNMOMENTS_NARGIN. precision and sigma are read when a problem is made.
 * interrupt: NULL for a call that runs to its end, or a hook that the evaluation asks about
 * every millisecond of work, always on the calling thread, with interrupt_context, the terms
 * done so far and their total (0 where the moment takes no walk); a nonzero return stops the
 * evaluation, which then frees what it holds and returns MVNMOMENTS_INTERRUPTED. The hook must
 * return: it may not longjmp or throw through the library (R's R_CheckUserInterrupt, for one,
 * belongs inside R_ToplevelExec). mvnmoments_moment, mvnmoments_moment_box and
 * mvnmoments_evaluate ask it.
 * sigma_array: NULL, or the covariance of the quadratic forms with its shape, as an input comes,
 * in place of sigma: it must then be n-by-n, n the order of A (MVNMOMENTS_SIZE otherwise, with
 * the shape required and given), so that a host holding the covariance with its extents has a
 * wrong shape refused rather than read past; giving both sigma and sigma_array is
 * MVNMOMENTS_NARGIN. It is read when a problem is made.
 * box_entry_bytes: 0, or what the caller holds at once for each entry of a box from
 * mvnmoments_moment_box, in bytes (its moments, accuracies and any arrays or copies of its
 * own), where that is more than the buffers it passes: the box's memory check counts it with
 * the library's own storage before anything is allocated (MVNMOMENTS_MEMORY).
 * A NULL options pointer means the defaults. */
#define MVNMOMENTS_SEQUENTIAL (-1)
typedef int (*mvnmoments_interrupt_hook)(void* context, int64_t done, int64_t total);
typedef struct mvnmoments_options {
    size_t size;
    int threads;
    const char* precision;
    const double* sigma;
    mvnmoments_interrupt_hook interrupt;
    void* interrupt_context;
    const mvnmoments_array* sigma_array;
    size_t box_entry_bytes;
} mvnmoments_options;

/* The defaults, with size = sizeof(mvnmoments_options): threads MVNMOMENTS_SEQUENTIAL,
 * precision, sigma, interrupt, interrupt_context and sigma_array NULL, box_entry_bytes 0. */
MVNMOMENTS_API void mvnmoments_options_init(mvnmoments_options* options);

/* What is known of a result's accuracy: a rigorous bound on its distance from the exact
 * moment of the given doubles (0 for "exact", NaN where none is derived), the bits the
 * signed sum cancels, how it was computed ("double", "quad", "exact"; a static string), and
 * whether the result is known to be the moment rounded once to binary64 (1 for every "exact"
 * result and for one the exact moment confirmed, an infinity among them; 0 otherwise). Fewer
 * than 8 certain significant digits, in a result not known to be correctly rounded, are what
 * the other hosts warn about.
 * size: the bytes of the struct the caller knows, set by mvnmoments_accuracy_init. The library
 * fills the fields within it and leaves the size as it is; a size of 0 or larger than this
 * library's is MVNMOMENTS_TYPE, before anything is evaluated. An array of accuracies (a box)
 * is an array of structs of the first one's size: the library reads that size once, fills
 * every entry with it (so only the first needs setting), and reads mvnmoments_inaccuracy's
 * input the same way. */
typedef struct mvnmoments_accuracy {
    size_t size;
    double error_bound;
    double cancellation_bits;
    const char* method;
    int correctly_rounded;
} mvnmoments_accuracy;

/* size = sizeof(mvnmoments_accuracy), and nothing known yet: error_bound NaN,
 * cancellation_bits 0, method "", correctly_rounded 0. */
MVNMOMENTS_API void mvnmoments_accuracy_init(mvnmoments_accuracy* accuracy);

/* The schedule of a problem's blocks. size: as in mvnmoments_accuracy, set by
 * mvnmoments_schedule_init; the library fills the fields within it. */
typedef struct mvnmoments_schedule {
    size_t size;
    int64_t term_count;
    int64_t block_size;
    int64_t block_count;
    uint64_t fingerprint; /* of the library version, the evaluator, its inputs, the block size */
} mvnmoments_schedule;

/* size = sizeof(mvnmoments_schedule), and every count and the fingerprint 0. */
MVNMOMENTS_API void mvnmoments_schedule_init(mvnmoments_schedule* schedule);

typedef struct mvnmoments_problem mvnmoments_problem;

/* The library's version at run time, "0.1.0"; MVNMOMENTS_VERSION_STRING is the header's. */
MVNMOMENTS_API const char* mvnmoments_version(void);

/* What a status means, in a few words ("an input's shape does not fit"); a static string,
 * "unknown status" for a value that is none. */
MVNMOMENTS_API const char* mvnmoments_status_string(mvnmoments_status status);

/* The functions there are: their count, and the name of each (NULL out of range). */
MVNMOMENTS_API int mvnmoments_function_count(void);
MVNMOMENTS_API const char* mvnmoments_function_name(int index);

/* What a function takes, from the library's table. The caller sets size to
 * sizeof(mvnmoments_function_info); the library fills the fields that fit in it, up to its
 * own struct, and sets size to the bytes it filled (the smaller of the caller's and its own),
 * so that a newer header's caller knows which of its fields this library left alone. Strings,
 * and the array of the inputs' names, are static. MVNMOMENTS_MAX_INPUTS is the most inputs of
 * any function of this version (a caller's bound for an array of inputs; a later version may
 * raise it). */
#define MVNMOMENTS_MAX_INPUTS 8
#define MVNMOMENTS_OPTION_THREADS 1u   /* threads */
#define MVNMOMENTS_OPTION_PRECISION 2u /* precision */
#define MVNMOMENTS_OPTION_SIGMA 4u     /* sigma, the covariance of the quadratic forms */
#define MVNMOMENTS_OPTION_ALL 8u       /* every moment below s at once: mvnmoments_moment_box */
#define MVNMOMENTS_PRECISION_DOUBLE 1u
#define MVNMOMENTS_PRECISION_QUAD 2u
#define MVNMOMENTS_PRECISION_EXACT 4u
typedef struct mvnmoments_function_info {
    size_t size;
    const char* name;          /* "normprodmu" */
    const char* summary;       /* one line: the moment and how it is summed */
    int input_count;           /* how many inputs it takes ("mu", "Sigma", "s": 3) */
    const char* const* inputs; /* input_count names in call order, as the help names them */
    unsigned options;          /* MVNMOMENTS_OPTION_* bits: the options it reads */
    const char* precision;     /* the default: "double", "quad" or "exact" */
    unsigned precisions;       /* MVNMOMENTS_PRECISION_* bits: those it offers */
} mvnmoments_function_info;

/* The function's row: MVNMOMENTS_TYPE for a name that is none, or a size of 0. */
MVNMOMENTS_API mvnmoments_status mvnmoments_function_query(const char* function, mvnmoments_function_info* info,
                                                           mvnmoments_error* error);

/* The moment function(inputs) in one call; accuracy may be NULL. */
MVNMOMENTS_API mvnmoments_status mvnmoments_moment(const char* function, const mvnmoments_array* inputs,
                                                   int input_count, const mvnmoments_options* options, double* moment,
                                                   mvnmoments_accuracy* accuracy, mvnmoments_error* error);

/* Every moment below s: the box of (s_1 + 1)···(s_k + 1) moments (k exponents: one per row of
 * Sigma, or per matrix of A), in column-major order (the first exponent fastest), each with
 * exactly the bits of mvnmoments_moment with those exponents and the same options, into
 * moments[0, length) and, unless NULL, accuracies[0, length). *count, unless NULL, is the
 * box's entry count, set also when length is too short (MVNMOMENTS_SIZE, nothing written), so
 * that a caller can ask with length 0 first. The box's shape, its extents among it, comes from
 * mvnmoments_moment_box_shape. */
MVNMOMENTS_API mvnmoments_status mvnmoments_moment_box(const char* function, const mvnmoments_array* inputs,
                                                       int input_count, const mvnmoments_options* options,
                                                       double* moments, size_t length, mvnmoments_accuracy* accuracies,
                                                       size_t* count, mvnmoments_error* error);

/* The shape of the box mvnmoments_moment_box gives for the same arguments, with its checks
 * (its memory check counting the accuracies as asked for) and nothing summed: its extents
 * s_i + 1, the exponents rounded as every call rounds them, into extent[0, length), their
 * number into *extents and the entry count, their product, into *count (each unless NULL).
 * A box has at most MVNMOMENTS_MAX_BOX_EXTENTS exponents (more are MVNMOMENTS_SIZE), so an
 * array of that length always holds its extents; *extents and *count are set also when
 * length is too short (MVNMOMENTS_SIZE, nothing written into extent). */
#define MVNMOMENTS_MAX_BOX_EXTENTS 32
MVNMOMENTS_API mvnmoments_status mvnmoments_moment_box_shape(const char* function, const mvnmoments_array* inputs,
                                                             int input_count, const mvnmoments_options* options,
                                                             int64_t* extent, size_t length, size_t* extents,
                                                             size_t* count, mvnmoments_error* error);

/* The warning a result earns, as every host gives it (with the identifier
 * "mvnmoments:inaccurate"): 1 when its bound leaves fewer than 8 significant digits certain
 * (never for "exact"), with the text in message[0, size), NUL-terminated and cut to fit; 0,
 * and "", otherwise. One result: extents = 0. A box from mvnmoments_moment_box: its extents
 * s_i + 1 (from mvnmoments_moment_box_shape), and the one warning of the box (how many
 * entries, and the worst). ask_exact says how the caller's host asks for the correctly rounded
 * moment ("precision = \"exact\""). Accuracies of a size the library refuses elsewhere, null
 * pointers and extents whose product leaves int64 earn no warning: 0. */
MVNMOMENTS_API int mvnmoments_inaccuracy(const double* moments, const mvnmoments_accuracy* accuracies,
                                         const int64_t* extent, int extents, const char* ask_exact, char* message,
                                         size_t size);

/* A problem for the function and its inputs in the precision of the options (NULL: the
 * function's own), freed with mvnmoments_problem_free (*problem is NULL after a failure). */
MVNMOMENTS_API mvnmoments_status mvnmoments_problem_create(const char* function, const mvnmoments_array* inputs,
                                                           int input_count, const mvnmoments_options* options,
                                                           mvnmoments_problem** problem, mvnmoments_error* error);
MVNMOMENTS_API void mvnmoments_problem_free(mvnmoments_problem* problem);

/* The problem's moment in the order of the options (their precision is the problem's); accuracy
 * may be NULL. */
MVNMOMENTS_API mvnmoments_status mvnmoments_evaluate(const mvnmoments_problem* problem,
                                                     const mvnmoments_options* options, double* moment,
                                                     mvnmoments_accuracy* accuracy, mvnmoments_error* error);

/* The problem's schedule into *schedule, whose size the caller has set. */
MVNMOMENTS_API mvnmoments_status mvnmoments_problem_schedule(const mvnmoments_problem* problem,
                                                             mvnmoments_schedule* schedule, mvnmoments_error* error);

/* The partial sums of blocks [first, last) (clamped to the schedule), shared among `workers`
 * threads (1 to 4096, or 0 for one per core; the bytes are the same for every count), as the
 * library's versioned partials encoding: *bytes is allocated by the library and freed with
 * mvnmoments_bytes_free (NULL after a failure). */
MVNMOMENTS_API mvnmoments_status mvnmoments_evaluate_blocks(const mvnmoments_problem* problem, int64_t first,
                                                            int64_t last, int workers, unsigned char** bytes,
                                                            size_t* size, mvnmoments_error* error);
MVNMOMENTS_API void mvnmoments_bytes_free(unsigned char* bytes);

/* The moment from encoded partials that cover every block once, in any order; accuracy may
 * be NULL. */
MVNMOMENTS_API mvnmoments_status mvnmoments_combine(const mvnmoments_problem* problem,
                                                    const unsigned char* const* partials, const size_t* sizes,
                                                    size_t count, double* moment, mvnmoments_accuracy* accuracy,
                                                    mvnmoments_error* error);

#ifdef __cplusplus
}
#endif

#endif /* MVNMOMENTS_H */
