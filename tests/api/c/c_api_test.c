/* The C API from a C program: every function it lists gives its closed form, every failure
 * its status and identifier, and blocks evaluated apart combine into the bits of the whole.
 * Exits nonzero, after printing each failed check, when any check fails. */

#include <math.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mvnmoments/mvnmoments.h"

/* Drives the moment library through its public C header. The test functions wrap small constant
   arrays as borrowed views, send them through the one-shot, problem, block and box calls, and hand
   each verdict to check, which prints and counts a failure without stopping. This counter is the
   only mutable state the tests share, so they can run in another order, and main turns it into the
   exit status. Expected values are closed forms worked by hand, or a second route to the same
   moment compared exactly. */
static int failures = 0;

/* Returns before it touches the variable arguments when ok holds, so callers may pass
   error.message, which they format only for a failure. A failure does not end the test: code that
   cannot go on without a result has to branch or return by itself. */
static void check(int ok, const char* format, ...) {
    if (ok) return;
    va_list args;
    va_start(args, format);
    fputs("FAILED: ", stdout);
    vprintf(format, args);
    fputc('\n', stdout);
    va_end(args);
    ++failures;
}

/* Borrows data without copying it, so the doubles must outlive the view. The element count is the
   product of the extents and cannot disagree with them; tests that need a mismatch write the
   struct out by hand. One page makes a 2-dimensional array, another count makes 3: a2 as 2, 2, 2
   gives 8 elements in 3 dimensions. */
static mvnmoments_array matrix(const double* data, int64_t rows, int64_t columns, int64_t pages) {
    mvnmoments_array a = {data, rows * columns * pages, {rows, columns, pages}, pages == 1 ? 2 : 3};
    return a;
}
/* A vector is a k-by-1 matrix, so it has 2 dimensions, not 1. */
static mvnmoments_array vector(const double* data, int64_t k) { return matrix(data, k, 1, 1); }

/* Initialises first, so that the size and the interrupt fields hold the library's defaults before
   three fields are replaced. Passing NULL for precision or covariance keeps the default. Both are
   kept as pointers, so what they point to must live as long as the options are in use. */
static mvnmoments_options options_of(int threads, const char* precision, const double* covariance) {
    mvnmoments_options o;
    mvnmoments_options_init(&o);
    o.threads = threads;
    o.precision = precision;
    o.sigma = covariance;
    return o;
}

/* The covariance is symmetric, so row or column order reads the same. The number of exponents must
   match its order, here 2. */
static const double sigma[] = {2, 1, 1, 3}, mu[] = {1, 2}, s22[] = {2, 2}, s11[] = {1, 1};
static const double a2[] = {1, 0, 0, 1, 1, 0, 0, 2}; /* I and diag(1, 2) */
/* Serve both as 1-by-1 matrices and as vectors of length one, depending on the wrapper around
   them. */
static const double one[] = {1}, two[] = {2};

/* Closed forms: E[x1^2 x2^2] = s11 s22 + 2 s12^2; E[x1 x2] = s12 + mu1 mu2;
 * E[x'A1x x'A2x] = tr A1 tr A2 + 2 tr(A1 A2); E[x^4] = mu^4 + 6 mu^2 + 3 for x ~ N(mu, 1). */
static void every_function_gives_its_closed_form(void) {
    struct {
        const char* function;
        mvnmoments_array inputs[3];
        int input_count;
        double moment;
    } cases[] = {
        {"normprod", {matrix(sigma, 2, 2, 1), vector(s22, 2)}, 2, 8},
        {"normprodx", {matrix(sigma, 2, 2, 1), vector(s22, 2)}, 2, 8},
        {"normprodmu", {vector(mu, 2), matrix(sigma, 2, 2, 1), vector(s11, 2)}, 3, 3},
        {"normprodmux", {vector(mu, 2), matrix(sigma, 2, 2, 1), vector(s11, 2)}, 3, 3},
        {"formprod", {matrix(a2, 2, 2, 2), vector(s11, 2)}, 2, 12},
        {"formprodmu", {vector(one, 1), matrix(one, 1, 1, 1), vector(two, 1)}, 3, 10},
    };
    const size_t case_count = sizeof cases / sizeof cases[0];
    const mvnmoments_options two_threads = options_of(2, NULL, NULL);
    /* Probes one index on either side of the valid range, which runs from 0 to the count less one. */
    check(mvnmoments_function_name(-1) == NULL && mvnmoments_function_name(mvnmoments_function_count()) == NULL,
          "function names out of range are not NULL");
    /* Walks the library's own list and not the table, so a function added to the library without a
       row here fails the test instead of going unnoticed. */
    for (int i = 0; i < mvnmoments_function_count(); ++i) {
        const char* name = mvnmoments_function_name(i);
        size_t c = 0;
        while (c < case_count && strcmp(cases[c].function, name) != 0) ++c;
        /* The search ran off the table. The row must not be read from here on, hence the continue. */
        if (c == case_count) {
            check(0, "no closed-form case here for the function %s", name);
            continue;
        }
        /* The tolerance below is relative to this value, so a row must have a positive moment:
           zero would demand an exact match and a negative one could never pass. */
        const double expected = cases[c].moment;
        double m = 0;
        mvnmoments_error error;
        mvnmoments_status status = mvnmoments_moment(name, cases[c].inputs, cases[c].input_count, NULL, &m, NULL, &error);
        check(status == MVNMOMENTS_OK && fabs(m - expected) <= 1e-12 * expected,
              "%s in sequence: status %d, %.17g instead of %g (%s)", name, (int)status, m, expected,
              status == MVNMOMENTS_OK ? "" : error.message);
        /* Starts as NULL because the free below is reached even when creation fails. */
        mvnmoments_problem* problem = NULL;
        status = mvnmoments_problem_create(name, cases[c].inputs, cases[c].input_count, NULL, &problem, &error);
        /* Evaluates only a problem that was created; otherwise the status of the creation is what
           gets reported. The thread count comes with the evaluation, not with the problem. */
        if (status == MVNMOMENTS_OK) status = mvnmoments_evaluate(problem, &two_threads, &m, NULL, &error);
        check(status == MVNMOMENTS_OK && fabs(m - expected) <= 1e-12 * expected,
              "%s as a problem on 2 threads: status %d, %.17g instead of %g", name, (int)status, m, expected);
        mvnmoments_problem_free(problem);
    }
}

/* Each array below breaks one rule and is paired with a valid partner, so that the status points
   at a single cause. Those whose extents, element count or pointer contradict each other are
   written as plain structs, because matrix() cannot produce them. */
static void failures_give_their_status_and_identifier(void) {
    /* Read column by column, wide is the 2-by-3 matrix with columns (2, 1), (1, 3) and (7, 7): its
       first two columns are a valid sigma, and only the extra column is wrong. */
    const double wide[] = {2, 1, 1, 3, 7, 7}, negative[] = {2, -1}, e124[] = {124};
    const mvnmoments_array good[] = {matrix(sigma, 2, 2, 1), vector(s22, 2)};
    const mvnmoments_array wide_sigma[] = {matrix(wide, 2, 3, 1), vector(s22, 2)};
    const mvnmoments_array negative_s[] = {matrix(sigma, 2, 2, 1), vector(negative, 2)};
    const mvnmoments_array high_s[] = {matrix(one, 1, 1, 1), vector(e124, 1)};
    const mvnmoments_array no_data[] = {{NULL, 4, {2, 2, 1}, 2}, vector(s22, 2)};
    /* The product (-1) * (-1) * 1 equals the stated single element, so a check of the count alone
       would let this pass; the signs have to be looked at. */
    const mvnmoments_array negative_rows[] = {{sigma, 1, {-1, -1, 1}, 2}, vector(s22, 2)};
    const mvnmoments_options too_many_threads = options_of(5000, NULL, NULL);
    const mvnmoments_array sparse_sigma[] = {{sigma, 4, {99, 99, 1}, 2}, vector(s22, 2)};
    const mvnmoments_array long_s[] = {matrix(sigma, 2, 2, 1), {s22, 2, {99, 1, 1}, 2}};
    /* Four elements fit the first two extents. The third extent contradicts the stated 2
       dimensions, and must be refused although it lies outside them. */
    const mvnmoments_array paged_sigma[] = {{sigma, 4, {2, 2, 2}, 2}, vector(s22, 2)};
    const mvnmoments_array four_d[] = {{sigma, 4, {2, 2, 1}, 4}, vector(s22, 2)};
    /* The second struct is copied here, before the sizes change, so both are complete options that
       differ from a valid set only in size. */
    mvnmoments_options unsized = options_of(MVNMOMENTS_SEQUENTIAL, NULL, NULL), oversized = unsized;
    unsized.size = 0;
    /* Claims 8 bytes more than the struct has. No such bytes exist behind it, so the refusal must
       come from the size alone. */
    oversized.size = sizeof oversized + 8;
    double m = 0;
    /* The output pointer is a column of the table so that one row can pass NULL for it; the other
       rows share m, whose value is not looked at. */
    struct {
        const char* what;
        const char* function;
        const mvnmoments_array* inputs;
        int input_count;
        const mvnmoments_options* options;
        double* moment;
        mvnmoments_status status;
        const char* identifier;
    } cases[] = {
        {"an unknown function", "normprodz", good, 2, NULL, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"no function name", NULL, good, 2, NULL, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"one input of two", "normprod", good, 1, NULL, &m, MVNMOMENTS_NARGIN, "mvnmoments:nargin"},
        {"a negative input count", "normprod", good, -1, NULL, &m, MVNMOMENTS_NARGIN, "mvnmoments:nargin"},
        {"a 2-by-3 sigma", "normprod", wide_sigma, 2, NULL, &m, MVNMOMENTS_SIZE, "mvnmoments:size"},
        {"a negative exponent", "normprod", negative_s, 2, NULL, &m, MVNMOMENTS_EXPONENT, "mvnmoments:exponent"},
        {"normprodx(1, 124)", "normprodx", high_s, 2, NULL, &m, MVNMOMENTS_OVERFLOW, "mvnmoments:overflow"},
        {"5000 threads", "normprod", good, 2, &too_many_threads, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"no output", "normprod", good, 2, NULL, NULL, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"no inputs", "normprod", NULL, 2, NULL, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"elements at a null pointer", "normprod", no_data, 2, NULL, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"negative dimensions", "normprod", negative_rows, 2, NULL, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"a 99-by-99 sigma of 4 elements", "normprod", sparse_sigma, 2, NULL, &m, MVNMOMENTS_SIZE, "mvnmoments:size"},
        {"a 99-by-1 s of 2 elements", "normprod", long_s, 2, NULL, &m, MVNMOMENTS_SIZE, "mvnmoments:size"},
        {"a third extent in 2 dimensions", "normprod", paged_sigma, 2, NULL, &m, MVNMOMENTS_SIZE, "mvnmoments:size"},
        {"4 dimensions", "normprod", four_d, 2, NULL, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"options of size 0", "normprod", good, 2, &unsized, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
        {"options of a later header", "normprod", good, 2, &oversized, &m, MVNMOMENTS_TYPE, "mvnmoments:type"},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        /* Left uninitialised on purpose of the check that follows: the identifier and the message
           it reads must have been written by the failing call. */
        mvnmoments_error error;
        const mvnmoments_status status = mvnmoments_moment(cases[c].function, cases[c].inputs, cases[c].input_count,
                                                           cases[c].options, cases[c].moment, NULL, &error);
        check(status == cases[c].status && strcmp(error.identifier, cases[c].identifier) == 0 && error.message[0],
              "%s: status %d (%s), not %d (%s)", cases[c].what, (int)status, error.identifier, (int)cases[c].status,
              cases[c].identifier);
        /* The same without error text, and as a problem, which is NULL after the failure. */
        check(mvnmoments_moment(cases[c].function, cases[c].inputs, cases[c].input_count, cases[c].options,
                                cases[c].moment, NULL, NULL) == cases[c].status,
              "%s: another status without an error to fill", cases[c].what);
    }
    /* Begins as something other than NULL, so finding NULL afterwards shows that the failed
       creation wrote it. The && below makes sure that the pointer is read after the call. */
    mvnmoments_problem* problem = (mvnmoments_problem*)&m; /* any pointer but NULL, never followed */
    check(mvnmoments_problem_create("normprod", wide_sigma, 2, NULL, &problem, NULL) == MVNMOMENTS_SIZE && problem == NULL,
          "a failed problem_create does not leave NULL");

    /* A message longer than the buffer is cut to fit, NUL-terminated. */
    char long_name[2000];
    /* Gives a name of 1999 characters, with the last byte kept for its terminator. */
    memset(long_name, 'z', sizeof long_name - 1);
    long_name[sizeof long_name - 1] = '\0';
    mvnmoments_error error;
    /* Leaves no zero byte in the struct, so the length measured below depends on a terminator that
       the call itself wrote. It must sit in the very last byte of the message. */
    memset(&error, 'x', sizeof error);
    check(mvnmoments_moment(long_name, good, 2, NULL, &m, NULL, &error) == MVNMOMENTS_TYPE &&
              strlen(error.message) == sizeof error.message - 1,
          "the message of a long function name is not cut to the buffer");
}

/* E[x1^9 x2^9 x3^9 x4^9] for x ~ N(mu, Sigma): 10^4 multi-indices 0 <= v <= s in mirror pairs,
 * so 5000 terms, in 5 blocks of 1024. */
static void blocks_combine_into_the_bits_of_the_whole(void) {
    const double mu4[] = {0.5, -1, 0.25, 1}, other_mu4[] = {0.5, -1, 0.25, 2}, s9[] = {9, 9, 9, 9};
    const double sigma4[] = {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5};
    const mvnmoments_array inputs[] = {vector(mu4, 4), matrix(sigma4, 4, 4, 1), vector(s9, 4)};
    const mvnmoments_array other_inputs[] = {vector(other_mu4, 4), matrix(sigma4, 4, 4, 1), vector(s9, 4)};
    mvnmoments_problem *problem = NULL, *other = NULL;
    mvnmoments_error error;
    if (mvnmoments_problem_create("normprodmux", inputs, 3, NULL, &problem, &error) != MVNMOMENTS_OK ||
        mvnmoments_problem_create("normprodmux", other_inputs, 3, NULL, &other, &error) != MVNMOMENTS_OK) {
        check(0, "normprodmux problem: %s", error.message);
        mvnmoments_problem_free(problem);
        return;
    }
    mvnmoments_schedule schedule;
    mvnmoments_schedule_init(&schedule);
    check(mvnmoments_problem_schedule(problem, &schedule, &error) == MVNMOMENTS_OK && schedule.term_count == 5000 &&
              schedule.block_count == 5 && schedule.block_size * schedule.block_count >= schedule.term_count &&
              schedule.block_size * (schedule.block_count - 1) < schedule.term_count && schedule.fingerprint != 0,
          "the schedule of 5000 terms in 5 blocks");

    const mvnmoments_options one_thread = options_of(1, NULL, NULL), two_threads = options_of(2, NULL, NULL);
    double whole1 = 0, whole2 = 0, m = 0;
    check(mvnmoments_evaluate(problem, &one_thread, &whole1, NULL, &error) == MVNMOMENTS_OK &&
              mvnmoments_evaluate(problem, &two_threads, &whole2, NULL, &error) == MVNMOMENTS_OK &&
              memcmp(&whole1, &whole2, sizeof whole1) == 0,
          "the blocked moment differs between 1 and 2 threads");

    /* Blocks [0, 2) and [2, 5), asked for beyond the schedule and clamped to it. */
    unsigned char *head = NULL, *tail = NULL;
    size_t head_size = 0, tail_size = 0;
    if (mvnmoments_evaluate_blocks(problem, -3, 2, 1, &head, &head_size, &error) != MVNMOMENTS_OK ||
        mvnmoments_evaluate_blocks(problem, 2, 100, 2, &tail, &tail_size, &error) != MVNMOMENTS_OK) {
        check(0, "evaluate_blocks: %s", error.message);
    } else {
        const unsigned char* reversed[] = {tail, head};
        const size_t reversed_sizes[] = {tail_size, head_size};
        check(mvnmoments_combine(problem, reversed, reversed_sizes, 2, &m, NULL, &error) == MVNMOMENTS_OK &&
                  memcmp(&m, &whole2, sizeof m) == 0,
              "blocks [2, 5) and [0, 2) combined: %.17g, not the whole's %.17g", m, whole2);

        unsigned char* changed = malloc(tail_size);
        memcpy(changed, tail, tail_size);
        changed[tail_size / 2] ^= 1;
        const unsigned char* with_changed[] = {changed, head};
        const unsigned char* twice[] = {head, tail, head};
        const unsigned char* with_null[] = {tail, NULL};
        const size_t twice_sizes[] = {head_size, tail_size, head_size};
        struct {
            const char* what;
            const mvnmoments_problem* problem;
            const unsigned char* const* partials;
            const size_t* sizes;
            size_t count;
            mvnmoments_status status;
            const char* identifier;
        } cases[] = {
            {"a changed byte", problem, with_changed, reversed_sizes, 2, MVNMOMENTS_PARTIALS, "mvnmoments:partials"},
            {"a missing block", problem, reversed, reversed_sizes, 1, MVNMOMENTS_PARTIALS, "mvnmoments:partials"},
            {"blocks given twice", problem, twice, twice_sizes, 3, MVNMOMENTS_PARTIALS, "mvnmoments:partials"},
            {"another problem's blocks", other, reversed, reversed_sizes, 2, MVNMOMENTS_PARTIALS, "mvnmoments:partials"},
            {"a null partial", problem, with_null, reversed_sizes, 2, MVNMOMENTS_TYPE, "mvnmoments:type"},
            {"no problem", NULL, reversed, reversed_sizes, 2, MVNMOMENTS_TYPE, "mvnmoments:type"},
        };
        for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
            const mvnmoments_status status =
                mvnmoments_combine(cases[c].problem, cases[c].partials, cases[c].sizes, cases[c].count, &m, NULL, &error);
            check(status == cases[c].status && strcmp(error.identifier, cases[c].identifier) == 0,
                  "combine with %s: status %d, not %d", cases[c].what, (int)status, (int)cases[c].status);
        }
        free(changed);
    }
    unsigned char* bytes = head;
    size_t size = 0;
    check(mvnmoments_evaluate_blocks(problem, 0, 5, 5000, &bytes, &size, &error) == MVNMOMENTS_TYPE && bytes == NULL,
          "evaluate_blocks on 5000 threads");
    check(mvnmoments_evaluate_blocks(problem, 0, 5, 1, NULL, &size, &error) == MVNMOMENTS_TYPE,
          "evaluate_blocks without somewhere to put the bytes");
    mvnmoments_bytes_free(head);
    mvnmoments_bytes_free(tail);
    mvnmoments_problem_free(problem);
    mvnmoments_problem_free(other);
}

/* The precision option: diag(1e17, 1e-17), s = (2, 2) has the moment 1 (independent
 * coordinates: 1e17 * 1e-17, both exact in binary64 up to their product's rounding, which
 * the exact mode does once); the binary128 sum cancels past its bits. */
static void exact_precision_is_the_correctly_rounded_moment(void) {
    static const double scales[] = {1e17, 0, 0, 1e-17};
    const mvnmoments_array in[2] = {matrix(scales, 2, 2, 1), vector(s22, 2)};
    const mvnmoments_options exact = options_of(MVNMOMENTS_SEQUENTIAL, "exact", NULL), blocked = options_of(2, "EXACT", NULL);
    mvnmoments_accuracy accuracy;
    mvnmoments_error error;
    double m = 0;
    mvnmoments_accuracy_init(&accuracy);
    accuracy.error_bound = accuracy.cancellation_bits = -1;
    accuracy.method = NULL;
    accuracy.correctly_rounded = -1;
    check(mvnmoments_moment("normprodx", in, 2, &exact, &m, &accuracy, &error) == MVNMOMENTS_OK &&
              m == 1e17 * 1e-17 && accuracy.error_bound == 0 && strcmp(accuracy.method, "exact") == 0 &&
              accuracy.correctly_rounded == 1,
          "normprodx exact: %.17g, bound %g", m, accuracy.error_bound);
    check(mvnmoments_moment("normprod", in, 2, &blocked, &m, NULL, &error) == MVNMOMENTS_OK && m == 1e17 * 1e-17,
          "normprod exact on two threads: %.17g", m);
    const mvnmoments_options unknown = options_of(MVNMOMENTS_SEQUENTIAL, "fast", NULL);
    check(mvnmoments_moment("normprod", in, 2, &unknown, &m, NULL, &error) == MVNMOMENTS_TYPE,
          "an unknown precision is mvnmoments:type");
    const mvnmoments_options in_double = options_of(MVNMOMENTS_SEQUENTIAL, "double", NULL);
    const mvnmoments_array form[2] = {matrix(one, 1, 1, 1), vector(two, 1)};
    check(mvnmoments_moment("formprod", form, 2, &in_double, &m, NULL, &error) == MVNMOMENTS_TYPE,
          "a precision the function does not offer is mvnmoments:type");
    check(mvnmoments_moment("formprod", form, 2, &exact, &m, NULL, &error) == MVNMOMENTS_OK && m == 3,
          "formprod(1, 2) exact: %.17g", m);
}

/* The covariance of the quadratic forms in the options: with A = diag(1, 2) and Sigma =
 * [2 1; 1 3], E[x'Ax] = tr(A Sigma) = 8 for x ~ N(0, Sigma) and E[x'Ax] = 8 + mu'A mu = 17 for
 * mu = (1, 2); E[x'Ax x'x] = tr(A Sigma) tr(Sigma) + 2 tr(A Sigma^2) = 40 + 2 * 25 = 90. */
static void a_covariance_in_the_options(void) {
    /* The indefinite matrix [1 2; 2 1] has the eigenvalues 1 - 2 = -1 and 1 + 2 = 3, which are the
       numbers the error message is searched for. The last array holds two pages, A and the
       identity, so that the second form is x'x. */
    static const double diag12[] = {1, 0, 0, 2}, indefinite[] = {1, 2, 2, 1}, a_and_i[] = {1, 0, 0, 2, 1, 0, 0, 1};
    const mvnmoments_array zero_mean[2] = {matrix(diag12, 2, 2, 1), vector(one, 1)};
    const mvnmoments_array with_mean[3] = {vector(mu, 2), matrix(diag12, 2, 2, 1), vector(one, 1)};
    const mvnmoments_array joint[2] = {matrix(a_and_i, 2, 2, 2), vector(s11, 2)};
    const mvnmoments_options quad = options_of(MVNMOMENTS_SEQUENTIAL, NULL, sigma), exact = options_of(2, "exact", sigma);
    const mvnmoments_options not_psd = options_of(MVNMOMENTS_SEQUENTIAL, NULL, indefinite);
    mvnmoments_error error;
    double m = 0, blocked = 0;
    /* The tolerance is a little over five units in the last place of 8, since the default
       precision is not promised to be exact here. */
    check(mvnmoments_moment("formprod", zero_mean, 2, &quad, &m, NULL, &error) == MVNMOMENTS_OK && fabs(m - 8) < 1e-14,
          "formprod with sigma: %.17g", m);
    /* The mean adds 1 * 1 * 1 + 2 * 2 * 2 = 9 to the trace 2 * 1 + 3 * 2 = 8. */
    check(mvnmoments_moment("formprodmu", with_mean, 3, &exact, &m, NULL, &error) == MVNMOMENTS_OK && m == 17,
          "formprodmu with sigma, exact: %.17g", m);
    /* Sigma squared is [5 5; 5 10], so tr(A Sigma^2) = 5 + 2 * 10 = 25, while the product of the
       traces is 8 * 5 = 40. */
    check(mvnmoments_moment("formprod", joint, 2, &exact, &m, NULL, &error) == MVNMOMENTS_OK && m == 90,
          "E[x'Ax x'x] with sigma, exact: %.17g", m);
    mvnmoments_problem* problem = NULL;
    /* Carries no covariance: the problem must remember the one it was created with. Had it been
       lost, the identity would give 3 * 2 + 2 * 3 = 12 instead of 90. */
    const mvnmoments_options two_threads = options_of(2, NULL, NULL);
    check(mvnmoments_problem_create("formprod", joint, 2, &quad, &problem, &error) == MVNMOMENTS_OK &&
              mvnmoments_evaluate(problem, &two_threads, &blocked, NULL, &error) == MVNMOMENTS_OK &&
              fabs(blocked - 90) < 1e-13,
          "a problem with sigma: %.17g", blocked);
    mvnmoments_problem_free(problem);
    check(mvnmoments_moment("formprod", zero_mean, 2, &not_psd, &m, NULL, &error) == MVNMOMENTS_COVARIANCE &&
              strcmp(error.identifier, "mvnmoments:covariance") == 0 && strstr(error.message, "-1 (largest 3)"),
          "an indefinite sigma: %s", error.message);
    const mvnmoments_array normal[2] = {matrix(sigma, 2, 2, 1), vector(s22, 2)};
    /* The covariance is already an input of normprod, so a second one in the options counts as an
       argument too many, even though it is the same matrix. */
    check(mvnmoments_moment("normprod", normal, 2, &quad, &m, NULL, &error) == MVNMOMENTS_NARGIN,
          "normprod takes no sigma in its options");
}

/* The covariance with its shape (sigma_array): an n-by-n one is sigma itself (E[x'Ax] =
 * tr(A Sigma) = 8 for A = diag(1, 2) and Sigma = [2 1; 1 3]), any other shape is refused with
 * the shape required, before a value is read; so is a covariance given twice, or to a function
 * without one. */
static void a_covariance_with_its_shape(void) {
    static const double diag12[] = {1, 0, 0, 2}, nine[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const mvnmoments_array form[2] = {matrix(diag12, 2, 2, 1), vector(one, 1)};
    const mvnmoments_array normal[2] = {matrix(sigma, 2, 2, 1), vector(s22, 2)};
    const mvnmoments_array square = matrix(sigma, 2, 2, 1), scalar = matrix(one, 1, 1, 1), three = matrix(nine, 3, 3, 1);
    const mvnmoments_array column = vector(sigma, 4), paged = {sigma, 4, {2, 2, 1}, 3}, sparse = {sigma, 4, {9, 9, 1}, 2};
    struct {
        const char* what;
        const mvnmoments_array* covariance;
        const double* sigma;
        const mvnmoments_array* inputs;
        const char* function;
        mvnmoments_status status;
        const char* message; /* a part of the message */
    } cases[] = {
        {"2-by-2", &square, NULL, form, "formprod", MVNMOMENTS_OK, ""},
        {"1-by-1 for n = 2", &scalar, NULL, form, "formprod", MVNMOMENTS_SIZE, "sigma must be 2-by-2, the order of A; got 1-by-1"},
        {"3-by-3 for n = 2", &three, NULL, form, "formprod", MVNMOMENTS_SIZE, "got 3-by-3"},
        {"4-by-1 for n = 2", &column, NULL, form, "formprod", MVNMOMENTS_SIZE, "got 4-by-1"},
        {"2-by-2-by-1", &paged, NULL, form, "formprod", MVNMOMENTS_SIZE, "got 2-by-2-by-1"},
        {"9-by-9 of 4 elements", &sparse, NULL, form, "formprod", MVNMOMENTS_SIZE, "9-by-9 but has 4 elements"},
        {"as sigma and sigma_array", &square, sigma, form, "formprod", MVNMOMENTS_NARGIN, "twice"},
        {"to normprod", &square, NULL, normal, "normprod", MVNMOMENTS_NARGIN, "takes no sigma"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        mvnmoments_options o = options_of(MVNMOMENTS_SEQUENTIAL, "exact", cases[i].sigma);
        o.sigma_array = cases[i].covariance;
        mvnmoments_error error = {"", ""};
        double m = 0;
        const mvnmoments_status status = mvnmoments_moment(cases[i].function, cases[i].inputs, 2, &o, &m, NULL, &error);
        check(status == cases[i].status && strstr(error.message, cases[i].message) != NULL &&
                  (status != MVNMOMENTS_OK || m == 8) &&
                  (status != MVNMOMENTS_SIZE || strcmp(error.identifier, "mvnmoments:size") == 0),
              "sigma_array %s: status %d, %.17g, %s", cases[i].what, (int)status, m, error.message);
    }
    /* A problem made with sigma_array keeps the covariance's data, not its descriptor. */
    mvnmoments_problem* problem = NULL;
    double m = 0;
    mvnmoments_error error;
    {
        const mvnmoments_array passing = matrix(sigma, 2, 2, 1);
        mvnmoments_options o = options_of(MVNMOMENTS_SEQUENTIAL, "exact", NULL);
        o.sigma_array = &passing;
        check(mvnmoments_problem_create("formprod", form, 2, &o, &problem, &error) == MVNMOMENTS_OK,
              "a problem with sigma_array: %s", error.message);
    }
    check(problem && mvnmoments_evaluate(problem, NULL, &m, NULL, &error) == MVNMOMENTS_OK && m == 8,
          "a problem with sigma_array evaluates to %.17g", m);
    mvnmoments_problem_free(problem);
}

/* Working storage beyond the physical memory is refused before anything is read or made:
 * here a Sigma of 10^6 rows said to hold its 10^12 elements (8 TB) at a small buffer. */
static void storage_beyond_the_machine_is_refused_first(void) {
    /* The stated count agrees with the extents, so no shape check stops this call. The buffer
       really holds 4 doubles, and reading on would leave it. The LL suffixes keep the product,
       10^12, out of int arithmetic, where it would overflow. */
    const mvnmoments_array huge = {sigma, 1000000LL * 1000000LL, {1000000, 1000000, 1}, 2};
    mvnmoments_error error;
    double m = 0;
    /* Claims as many exponents as Sigma has rows, so the pair is consistent and the storage
       estimate is what decides. */
    const mvnmoments_array exponents = {s22, 1000000, {1000000, 1, 1}, 2};
    const mvnmoments_array both[2] = {huge, exponents};
    check(mvnmoments_moment("normprod", both, 2, NULL, &m, NULL, &error) == MVNMOMENTS_MEMORY &&
              strcmp(error.identifier, "mvnmoments:memory") == 0,
          "storage beyond the machine: %s", error.identifier);
    /* No matrix at all is the empty product, 1, whatever the order of the matrices: nothing to copy. */
    const mvnmoments_array no_forms[2] = {{NULL, 0, {30000, 30000, 0}, 3}, {NULL, 0, {0, 1, 1}, 2}};
    /* The order of 30000 would matter if a copy were counted: the formula in working_storage.hpp
       gives about 28.8 GB for one such matrix, but 8 * 8 * 30000 = 1.92 million bytes for none. */
    check(mvnmoments_moment("formprod", no_forms, 2, NULL, &m, NULL, &error) == MVNMOMENTS_OK && m == 1,
          "no matrix: %s", error.message);
}

/* Options of an older header, which ends before precision and sigma, take their defaults
 * there; the defaults themselves are those of a NULL options pointer. */
static void options_grow_at_their_end(void) {
    const mvnmoments_array in[] = {matrix(sigma, 2, 2, 1), vector(s22, 2)};
    mvnmoments_options o;
    mvnmoments_error error;
    double m = 0;
    mvnmoments_options_init(&o);
    /* Lists the fields one by one, so a changed default shows up here and not as an odd result in
       a test that relies on it. */
    check(o.size == sizeof o && o.threads == MVNMOMENTS_SEQUENTIAL && o.precision == NULL && o.sigma == NULL &&
              o.interrupt == NULL && o.interrupt_context == NULL,
          "mvnmoments_options_init leaves another default");
    o.threads = 2;
    o.precision = "no such precision"; /* beyond the older size: never read */
    /* Ends the struct right after threads, as its offset plus its own size. The thread count is
       still inside and takes effect; the precision just set lies outside. */
    o.size = offsetof(mvnmoments_options, threads) + sizeof o.threads;
    /* Had the bad precision been read, the call would have been refused with a type error, so
       success with the value 8 shows that it was skipped. */
    check(mvnmoments_moment("normprod", in, 2, &o, &m, NULL, &error) == MVNMOMENTS_OK && m == 8,
          "options of an older size: %s", error.message);
}

/* The interrupt hook: asked during a long call on the calling thread, with the terms done of
 * their total; a nonzero answer ends the call with MVNMOMENTS_INTERRUPTED, and a hook that
 * never stops changes no bit. E[x1^12 ... x6^12] in binary128 walks 13^6/2 terms. */
struct polls {
    /* The hook stops when calls reaches stop_at. Since calls counts up from 1, a stop_at of -1 is
       never reached and means that the hook lets the work finish. */
    int calls, stop_at;
    int64_t total;
    int beyond; /* a call told more terms done than their total */
};
/* Matches the library's hook signature, with the struct passed through the context pointer. The
   count is raised before it is compared, so stop_at = 3 answers nonzero on the third call. The
   totals are compared only when a positive one is given. */
static int count_polls(void* context, int64_t done, int64_t total) {
    struct polls* p = context;
    p->total = total;
    if (total > 0 && done > total) p->beyond = 1;
    return ++p->calls == p->stop_at;
}
static void an_interrupt_hook_stops_a_long_call(void) {
    double sigma6[36] = {0}, s6[6];
    for (int i = 0; i < 6; ++i) {
        /* The index i + 6 * i walks the diagonal of a column-major 6-by-6 matrix, giving the
           identity. */
        sigma6[i + 6 * i] = 1;
        s6[i] = 12;
    }
    const mvnmoments_array in[] = {matrix(sigma6, 6, 6, 1), vector(s6, 6)};
    mvnmoments_error error;
    double m = 0, plain = 0;
    /* The step of 3 leads from the sequential setting straight to 2 threads only while that
       constant is -1; another value would change which settings are tried. */
    for (int threads = MVNMOMENTS_SEQUENTIAL; threads <= 2; threads += 3) {
        struct polls p = {0, 3, 0, 0};
        mvnmoments_options o = options_of(threads, NULL, NULL);
        o.interrupt = count_polls;
        o.interrupt_context = &p;
        /* Requires exactly three calls: the hook must not be asked again once it has answered
           stop, on two threads as well as in sequence. */
        check(mvnmoments_moment("normprodx", in, 2, &o, &m, NULL, &error) == MVNMOMENTS_INTERRUPTED &&
                  strcmp(error.identifier, "mvnmoments:interrupted") == 0 && p.calls == 3 && p.total > 0,
              "threads %d: a hook answering stop on its third call: %s (%d calls)", threads, error.message, p.calls);
    }
    /* Small beside the case above, with 41 * 41 = 1681 exponent pairs up to s, yet still long
       enough that the hook is expected to be asked at least once. */
    const double s2[] = {40, 40};
    const mvnmoments_array small[] = {matrix(sigma, 2, 2, 1), vector(s2, 2)};
    struct polls p = {0, -1, 0, 0};
    mvnmoments_options o = options_of(MVNMOMENTS_SEQUENTIAL, NULL, NULL);
    /* Runs before the hook is installed, which gives the reference value for the comparison that
       follows. */
    check(mvnmoments_moment("normprodx", small, 2, &o, &plain, NULL, &error) == MVNMOMENTS_OK, "%s", error.message);
    o.interrupt = count_polls;
    o.interrupt_context = &p;
    check(mvnmoments_moment("normprodx", small, 2, &o, &m, NULL, &error) == MVNMOMENTS_OK && m == plain &&
              p.calls >= 1,
          "a hook that never stops: %.17g against %.17g, %d calls", m, plain, p.calls);
    /* The exact forms try several methods in turn; the hook still sees at most the total. */
    const double forms[] = {2, 1, 1, 3, 1, 0.5, 0.5, -1};
    const mvnmoments_array two_forms[] = {matrix(forms, 2, 2, 2), vector(s11, 2)};
    struct polls q = {0, -1, 0, 0};
    /* Replaces the whole struct, and with it the earlier hook and context, so both have to be set
       again. */
    o = options_of(MVNMOMENTS_SEQUENTIAL, "exact", NULL);
    o.interrupt = count_polls;
    o.interrupt_context = &q;
    /* Only the flag is tested. The number of calls is printed but not required, so this passes
       even if the work ends before the hook is asked. */
    check(mvnmoments_moment("formprod", two_forms, 2, &o, &m, NULL, &error) == MVNMOMENTS_OK && !q.beyond,
          "the exact forms told the hook more terms done than their total (%d calls): %s", q.calls, error.message);
}

/* The warning every host gives: E[x^80] for x ~ N(0, 1) in binary64 keeps few digits (the sum
 * cancels), in binary128 and exactly all; a box warns once, naming its worst entry. */
static void the_inaccuracy_warning(void) {
    const double e80[] = {80};
    const mvnmoments_array in[] = {matrix(one, 1, 1, 1), vector(e80, 1)};
    mvnmoments_accuracy a[81];
    mvnmoments_error error;
    double m[81];
    char text[512];
    mvnmoments_accuracy_init(&a[0]);
    const char* const precisions[] = {"double", "quad", "exact"};
    for (int k = 0; k < 3; ++k) {
        mvnmoments_options o = options_of(MVNMOMENTS_SEQUENTIAL, precisions[k], NULL);
        check(mvnmoments_moment("normprod", in, 2, &o, m, a, &error) == MVNMOMENTS_OK, "%s", error.message);
        const int warned = mvnmoments_inaccuracy(m, a, NULL, 0, "precision = \"exact\"", text, sizeof text);
        check(warned == (k == 0) && (warned ? strstr(text, "significant digits") && strstr(text, "precision = \"exact\"")
                                            : text[0] == '\0'),
              "%s: warned %d: %s", precisions[k], warned, text);
    }
    mvnmoments_options o = options_of(MVNMOMENTS_SEQUENTIAL, "double", NULL);
    size_t count = 0;
    const int64_t extent[] = {81};
    check(mvnmoments_moment_box("normprod", in, 2, &o, m, 81, a, &count, &error) == MVNMOMENTS_OK && count == 81,
          "%s", error.message);
    check(mvnmoments_inaccuracy(m, a, extent, 1, "exact", text, 16) == 1 && strlen(text) == 15,
          "the box's warning, cut to its buffer: %s", text);
    const int64_t beyond[] = {INT64_C(1) << 32, INT64_C(1) << 32, 2}; /* 2^65 entries: no box */
    check(mvnmoments_inaccuracy(m, a, beyond, 3, "exact", text, sizeof text) == 0 && text[0] == '\0',
          "extents whose count leaves int64: %s", text);
}

/* Each status says what it means; the table answers what each function takes. */
static void the_library_describes_itself(void) {
    mvnmoments_function_info info;
    mvnmoments_error error;
    check(strcmp(mvnmoments_status_string(MVNMOMENTS_SIZE), "an input's shape does not fit") == 0 &&
              strcmp(mvnmoments_status_string(MVNMOMENTS_OK), "no error") == 0 &&
              strcmp(mvnmoments_status_string((mvnmoments_status)999), "unknown status") == 0,
          "status strings");
    /* The values written in the header, which callers compile in and hosts pass on. */
    static const struct {
        mvnmoments_status status;
        int value;
    } values[] = {{MVNMOMENTS_OK, 0},          {MVNMOMENTS_NARGIN, 1},      {MVNMOMENTS_TYPE, 2},
                  {MVNMOMENTS_SIZE, 3},        {MVNMOMENTS_EXPONENT, 4},    {MVNMOMENTS_OVERFLOW, 5},
                  {MVNMOMENTS_EIG, 6},         {MVNMOMENTS_MEMORY, 7},      {MVNMOMENTS_INTERRUPTED, 8},
                  {MVNMOMENTS_PARTIALS, 9},    {MVNMOMENTS_INTERNAL, 10},   {MVNMOMENTS_FILE, 11},
                  {MVNMOMENTS_COVARIANCE, 12}};
    for (size_t k = 0; k < sizeof values / sizeof values[0]; ++k)
        check((int)values[k].status == values[k].value &&
                  strcmp(mvnmoments_status_string(values[k].status), "unknown status") != 0,
              "status %d: value %d, or unknown", values[k].value, (int)values[k].status);
    check(strcmp(mvnmoments_status_string((mvnmoments_status)13), "unknown status") == 0, "status 13 is known");
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    check(mvnmoments_function_query("formprodmu", &info, &error) == MVNMOMENTS_OK && strcmp(info.name, "formprodmu") == 0 &&
              info.input_count == 3 && strcmp(info.inputs[0], "mu") == 0 && strcmp(info.inputs[1], "A") == 0 &&
              strcmp(info.inputs[2], "s") == 0 && strcmp(info.precision, "quad") == 0 &&
              info.options == (MVNMOMENTS_OPTION_THREADS | MVNMOMENTS_OPTION_PRECISION | MVNMOMENTS_OPTION_SIGMA |
                               MVNMOMENTS_OPTION_ALL) &&
              info.precisions == (MVNMOMENTS_PRECISION_QUAD | MVNMOMENTS_PRECISION_EXACT) && strlen(info.summary) > 0,
          "formprodmu's row");
    check(mvnmoments_function_query("normprod", &info, &error) == MVNMOMENTS_OK && info.input_count == 2 &&
              strcmp(info.inputs[0], "Sigma") == 0 && strcmp(info.precision, "double") == 0 &&
              !(info.options & MVNMOMENTS_OPTION_SIGMA) && (info.precisions & MVNMOMENTS_PRECISION_DOUBLE),
          "normprod's row");
    check(mvnmoments_function_query("normprodz", &info, &error) == MVNMOMENTS_TYPE, "an unknown function's row");
    /* An older, shorter struct gets the fields that fit and nothing beyond. */
    struct {
        mvnmoments_function_info info;
        char guard[8];
    } short_info;
    memset(&short_info, 0x5a, sizeof short_info);
    short_info.info.size = offsetof(mvnmoments_function_info, summary);
    check(mvnmoments_function_query("normprod", &short_info.info, &error) == MVNMOMENTS_OK &&
              strcmp(short_info.info.name, "normprod") == 0 &&
              ((const unsigned char*)&short_info.info)[offsetof(mvnmoments_function_info, summary)] == 0x5a,
          "a shorter info struct");
    /* A newer, longer struct gets this library's fields, and its size says how many. */
    struct {
        mvnmoments_function_info info;
        char newer[8];
    } long_info;
    memset(&long_info, 0x5a, sizeof long_info);
    long_info.info.size = sizeof long_info;
    check(mvnmoments_function_query("normprodmu", &long_info.info, &error) == MVNMOMENTS_OK &&
              long_info.info.size == sizeof(mvnmoments_function_info) && long_info.info.input_count == 3 &&
              strcmp(long_info.info.inputs[2], "s") == 0 && long_info.newer[0] == 0x5a,
          "a longer info struct: size %zu", long_info.info.size);
    info.size = 0;
    check(mvnmoments_function_query("normprod", &info, &error) == MVNMOMENTS_TYPE, "an info without a size");
}

/* Accuracies and schedules of an older header (shorter) get the fields that fit and no byte
 * beyond; without a size or of a newer header (longer) they are refused before anything is
 * summed. A box's accuracies are entries of the first one's size. */
static void accuracies_and_schedules_carry_their_size(void) {
    const mvnmoments_array in[] = {matrix(sigma, 2, 2, 1), vector(s22, 2)};
    const mvnmoments_options exact = options_of(MVNMOMENTS_SEQUENTIAL, "exact", NULL);
    const size_t older = offsetof(mvnmoments_accuracy, correctly_rounded);
    mvnmoments_error error;
    double m = 0;
    struct {
        const char* what;
        size_t size;
        mvnmoments_status status;
    } cases[] = {
        {"this header's", sizeof(mvnmoments_accuracy), MVNMOMENTS_OK},
        {"an older header's, without correctly_rounded", older, MVNMOMENTS_OK},
        {"no size", 0, MVNMOMENTS_TYPE},
        {"a newer header's", sizeof(mvnmoments_accuracy) + 8, MVNMOMENTS_TYPE},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        mvnmoments_accuracy a;
        memset(&a, 0x5a, sizeof a);
        a.size = cases[c].size;
        m = -1;
        const mvnmoments_status status = mvnmoments_moment("normprod", in, 2, &exact, &m, &a, &error);
        const int written = status == MVNMOMENTS_OK && m == 8 && a.error_bound == 0 && strcmp(a.method, "exact") == 0;
        const int beyond = cases[c].size > older ? a.correctly_rounded == 1 : a.correctly_rounded == 0x5a5a5a5a;
        check(status == cases[c].status && a.size == cases[c].size &&
                  (status == MVNMOMENTS_OK ? written && beyond : m == -1 && strcmp(error.identifier, "mvnmoments:type") == 0),
              "an accuracy of %s size: status %d, %g", cases[c].what, (int)status, m);
    }

    /* The box of E[x1^a x2^b], a, b <= 2, into accuracies of the older size: entry k at k * older
     * bytes, each with that size. */
    unsigned char buffer[9 * sizeof(mvnmoments_accuracy)];
    double box[9];
    memset(buffer, 0x5a, sizeof buffer);
    ((mvnmoments_accuracy*)buffer)->size = older;
    check(mvnmoments_moment_box("normprod", in, 2, &exact, box, 9, (mvnmoments_accuracy*)buffer, NULL, &error) ==
              MVNMOMENTS_OK,
          "a box into older accuracies: %s", error.message);
    for (size_t k = 0; k < 9; ++k) {
        mvnmoments_accuracy entry;
        memcpy(&entry, buffer + k * older, older);
        check(entry.size == older && entry.error_bound == 0 && strcmp(entry.method, "exact") == 0,
              "entry %zu of the older accuracies", k);
    }
    check(buffer[9 * older] == 0x5a, "the older accuracies written past their 9 entries");
    /* The same entries read back by the warning: exact ones earn none, double ones of E[x^80] one. */
    const int64_t extent[] = {3, 3};
    char text[256];
    check(mvnmoments_inaccuracy(box, (const mvnmoments_accuracy*)buffer, extent, 2, "exact", text, sizeof text) == 0,
          "older exact accuracies warned: %s", text);
    const double e80[] = {80};
    const mvnmoments_array x80[] = {matrix(one, 1, 1, 1), vector(e80, 1)};
    const mvnmoments_options in_double = options_of(MVNMOMENTS_SEQUENTIAL, "double", NULL);
    check(mvnmoments_moment("normprod", x80, 2, &in_double, &m, (mvnmoments_accuracy*)buffer, &error) == MVNMOMENTS_OK &&
              mvnmoments_inaccuracy(&m, (const mvnmoments_accuracy*)buffer, NULL, 0, "exact", text, sizeof text) == 1,
          "an older accuracy of E[x^80] in binary64 earns no warning");
    ((mvnmoments_accuracy*)buffer)->size = 0;
    check(mvnmoments_inaccuracy(&m, (const mvnmoments_accuracy*)buffer, NULL, 0, "exact", text, sizeof text) == 0 &&
              text[0] == '\0',
          "an accuracy without a size warned");

    /* A schedule of an older size ends before block_count; of no size it is refused. */
    mvnmoments_problem* problem = NULL;
    mvnmoments_schedule schedule;
    if (mvnmoments_problem_create("normprodx", in, 2, NULL, &problem, &error) != MVNMOMENTS_OK) {
        check(0, "normprodx problem: %s", error.message);
        return;
    }
    mvnmoments_schedule whole;
    mvnmoments_schedule_init(&whole);
    memset(&schedule, 0x5a, sizeof schedule);
    schedule.size = offsetof(mvnmoments_schedule, block_count);
    check(mvnmoments_problem_schedule(problem, &whole, &error) == MVNMOMENTS_OK &&
              mvnmoments_problem_schedule(problem, &schedule, &error) == MVNMOMENTS_OK && whole.term_count > 0 &&
              schedule.term_count == whole.term_count && schedule.block_size == whole.block_size &&
              schedule.block_count == (int64_t)0x5a5a5a5a5a5a5a5a &&
              schedule.size == offsetof(mvnmoments_schedule, block_count),
          "an older schedule: %lld terms", (long long)schedule.term_count);
    schedule.size = 0;
    check(mvnmoments_problem_schedule(problem, &schedule, &error) == MVNMOMENTS_TYPE, "a schedule without a size");
    schedule.size = sizeof schedule + 8;
    check(mvnmoments_problem_schedule(problem, &schedule, &error) == MVNMOMENTS_TYPE, "a schedule of a newer size");
    mvnmoments_schedule_init(&schedule);
    check(schedule.size == sizeof schedule && schedule.term_count == 0 && schedule.block_count == 0 &&
              schedule.fingerprint == 0,
          "mvnmoments_schedule_init leaves another default");
    mvnmoments_accuracy a;
    mvnmoments_accuracy_init(&a);
    check(a.size == sizeof a && isnan(a.error_bound) && a.cancellation_bits == 0 && strcmp(a.method, "") == 0 &&
              a.correctly_rounded == 0,
          "mvnmoments_accuracy_init leaves another default");
    mvnmoments_problem_free(problem);
}

/* The box's shape: its extents s_i + 1, the exponents rounded halves away from zero as every
 * call rounds them, and their product the count; a buffer too short gets nothing but the
 * counts, and a box refused none. */
static void the_shape_of_a_box(void) {
    static const double s15_04[] = {1.5, 0.4}, s12[] = {1, 2};
    static double eye33[33 * 33], zeros33[33];
    for (int k = 0; k < 33; ++k) eye33[k * 34] = 1;
    struct {
        const char* what;
        const char* function;
        mvnmoments_array inputs[2];
        size_t length;
        mvnmoments_status status;
        size_t extents, count;
        int64_t extent[2];
    } cases[] = {
        {"normprod, s = [2 2]", "normprod", {matrix(sigma, 2, 2, 1), vector(s22, 2)}, 2, MVNMOMENTS_OK, 2, 9, {3, 3}},
        {"normprod, s = [1.5 0.4]", "normprod", {matrix(sigma, 2, 2, 1), vector(s15_04, 2)}, 4, MVNMOMENTS_OK, 2, 3,
         {3, 1}},
        {"formprod, s = [1 2]", "formprod", {matrix(a2, 2, 2, 2), vector(s12, 2)}, 2, MVNMOMENTS_OK, 2, 6, {2, 3}},
        {"a buffer one short", "normprod", {matrix(sigma, 2, 2, 1), vector(s22, 2)}, 1, MVNMOMENTS_SIZE, 2, 9,
         {-7, -7}},
        {"33 exponents", "normprod", {matrix(eye33, 33, 33, 1), vector(zeros33, 33)}, 2, MVNMOMENTS_SIZE, 0, 0,
         {-7, -7}},
        {"a 2-by-3 Sigma", "normprod", {matrix(a2, 2, 3, 1), vector(s22, 2)}, 2, MVNMOMENTS_SIZE, 0, 0, {-7, -7}},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        int64_t extent[4] = {-7, -7, -7, -7};
        size_t extents = 99, count = 99;
        mvnmoments_error error;
        const mvnmoments_status status = mvnmoments_moment_box_shape(cases[c].function, cases[c].inputs, 2, NULL, extent,
                                                                     cases[c].length, &extents, &count, &error);
        check(status == cases[c].status && extents == cases[c].extents && count == cases[c].count &&
                  extent[0] == cases[c].extent[0] && extent[1] == cases[c].extent[1] && extent[2] == -7,
              "the shape of %s: status %d, %zu extents [%lld %lld], count %zu", cases[c].what, (int)status, extents,
              (long long)extent[0], (long long)extent[1], count);
    }
    size_t count = 0;
    mvnmoments_error error;
    const mvnmoments_array in[] = {matrix(sigma, 2, 2, 1), vector(s22, 2)};
    check(mvnmoments_moment_box_shape("normprod", in, 2, NULL, NULL, 0, NULL, &count, &error) == MVNMOMENTS_SIZE &&
              count == 9,
          "the count alone, with no room for the extents");
    check(mvnmoments_moment_box_shape("normprod", in, 2, NULL, NULL, 2, NULL, &count, &error) == MVNMOMENTS_TYPE,
          "a null extent array of length 2");
}

/* Every moment below s, column-major: E[x1^a x2^b] for Sigma = [2 1; 1 3], a, b <= 2. The
 * count is asked first with no buffer. */
static void the_box_of_every_moment_below_s(void) {
    const mvnmoments_array in[] = {matrix(sigma, 2, 2, 1), vector(s22, 2)};
    const double expected[9] = {1, 0, 2, 0, 1, 0, 3, 0, 8};
    double box[9] = {0}, single = 0;
    mvnmoments_accuracy accuracies[9];
    size_t count = 0;
    mvnmoments_error error;
    mvnmoments_accuracy_init(&accuracies[0]);
    const mvnmoments_options exact = options_of(MVNMOMENTS_SEQUENTIAL, "exact", NULL);
    check(mvnmoments_moment_box("normprod", in, 2, NULL, NULL, 0, NULL, &count, &error) == MVNMOMENTS_SIZE &&
              count == 9 && strcmp(error.identifier, "mvnmoments:size") == 0,
          "the box's count: %zu", count);
    check(mvnmoments_moment_box("normprod", in, 2, &exact, box, 8, NULL, &count, &error) == MVNMOMENTS_SIZE,
          "a buffer one short");
    check(mvnmoments_moment_box("normprod", in, 2, &exact, box, 9, accuracies, &count, &error) == MVNMOMENTS_OK,
          "the box: %s", error.message);
    for (int k = 0; k < 9; ++k) {
        const double t[2] = {k % 3, k / 3};
        const mvnmoments_array one[] = {matrix(sigma, 2, 2, 1), vector(t, 2)};
        check(box[k] == expected[k] && strcmp(accuracies[k].method, "exact") == 0, "entry %d: %g", k, box[k]);
        check(mvnmoments_moment("normprod", one, 2, &exact, &single, NULL, &error) == MVNMOMENTS_OK && single == box[k],
              "entry %d and its single call", k);
    }
}

/* An entry just below the least subnormal: E[x1 x2] = S12 + mu1 mu2 = 2^-1074 - 1e-600 rounds to
 * 2^-1074, in the box as in its single call (its integer's length fills whole limbs, and the
 * rounding once read past them). */
static void a_subnormal_entry_of_the_exact_box(void) {
    const double mu[2] = {1e-300, -1e-300}, tiny = 4.9406564584124654e-324;
    const double s_tiny[4] = {1, tiny, tiny, 1}, s11[2] = {1, 1};
    const mvnmoments_array in[] = {vector(mu, 2), matrix(s_tiny, 2, 2, 1), vector(s11, 2)};
    double box[4] = {0}, single = 0;
    mvnmoments_accuracy accuracies[4];
    size_t count = 0;
    mvnmoments_error error;
    mvnmoments_accuracy_init(&accuracies[0]);
    const mvnmoments_options exact = options_of(MVNMOMENTS_SEQUENTIAL, "exact", NULL);
    check(mvnmoments_moment_box("normprodmux", in, 3, &exact, box, 4, accuracies, &count, &error) == MVNMOMENTS_OK,
          "the subnormal box: %s", error.message);
    check(mvnmoments_moment("normprodmux", in, 3, &exact, &single, NULL, &error) == MVNMOMENTS_OK,
          "its single call: %s", error.message);
    check(box[3] == tiny && single == tiny && accuracies[3].error_bound == 0, "E[x1 x2] = %g in the box, %g alone",
          box[3], single);
}

/* A box is refused before anything is made where the call could not hold at once what it
 * holds at its peak (each asked for its count only, with no buffer, so that nothing is made
 * either way): the caller's moments and accuracies, the library's copy of the accuracies, what
 * the caller says it holds besides (box_entry_bytes), and the exact box's own table; and so is
 * a box whose weights some entry refuses, and one of more than 32 exponents. */
static void a_box_is_refused_before_it_is_made(void) {
    const double memory = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGE_SIZE);
    /* The exact box's table: at most the larger of 2^30 bytes and a quarter of the memory. */
    const double table = memory / 4 > 0x1p30 ? memory / 4 : 0x1p30;
    const double forty = floor(memory / 40), eight = floor((memory - table / 2) / 8);
    static const double tilted[9] = {1.2, 0.2, 0.2, 0.2, 1.2, 0.2, 0.2, 0.2, 1.2}, s464646[3] = {46, 46, 46};
    static double eye33[33 * 33], zeros33[33];
    for (int k = 0; k < 33; ++k) eye33[k * 34] = 1;
    mvnmoments_accuracy some;
    mvnmoments_accuracy_init(&some);
    struct {
        const char* what;
        const char* function;
        mvnmoments_array inputs[2];
        const char* precision;
        size_t entry_bytes;
        mvnmoments_accuracy* accuracies;
        size_t length;
        mvnmoments_status status;
    } cases[] = {
        {"memory/40 entries with accuracies (8 + 40 + 24 bytes each)", "formprod",
         {matrix(one, 1, 1, 1), vector(&forty, 1)}, "quad", 0, &some, 0, MVNMOMENTS_MEMORY},
        {"memory/40 entries without accuracies", "formprod", {matrix(one, 1, 1, 1), vector(&forty, 1)}, "quad", 0,
         NULL, 0, MVNMOMENTS_SIZE},
        {"memory/40 entries of 64 bytes the caller holds", "formprod", {matrix(one, 1, 1, 1), vector(&forty, 1)},
         "quad", 64, NULL, 0, MVNMOMENTS_MEMORY},
        {"an exact box that fits but for its table", "normprodx", {matrix(one, 1, 1, 1), vector(&eight, 1)}, "exact", 0,
         NULL, 0, MVNMOMENTS_MEMORY},
        {"the same in binary128", "normprodx", {matrix(one, 1, 1, 1), vector(&eight, 1)}, "quad", 0, NULL, 0,
         MVNMOMENTS_OVERFLOW},
        {"weights beyond 128 bits at [46 46 46]", "normprodx", {matrix(tilted, 3, 3, 1), vector(s464646, 3)}, NULL, 0,
         NULL, 0, MVNMOMENTS_OVERFLOW},
        {"33 exponents", "normprod", {matrix(eye33, 33, 33, 1), vector(zeros33, 33)}, NULL, 0, &some, 1,
         MVNMOMENTS_SIZE},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        mvnmoments_options o = options_of(MVNMOMENTS_SEQUENTIAL, cases[c].precision, NULL);
        o.box_entry_bytes = cases[c].entry_bytes;
        double m = 0;
        size_t count = 99;
        mvnmoments_error error;
        const mvnmoments_status status = mvnmoments_moment_box(cases[c].function, cases[c].inputs, 2, &o, &m,
                                                               cases[c].length, cases[c].accuracies, &count, &error);
        /* Refused: no count; a buffer too short: the count. */
        check(status == cases[c].status && (status == MVNMOMENTS_SIZE && c == 1 ? count > 0 : count == 0),
              "%s: status %d (expected %d), count %zu: %s", cases[c].what, (int)status, (int)cases[c].status, count,
              status == MVNMOMENTS_OK ? "" : error.message);
    }
}

int main(void) {
    check(strcmp(mvnmoments_version(), MVNMOMENTS_VERSION) == 0, "version %s, not %s", mvnmoments_version(),
          MVNMOMENTS_VERSION);
    check(strcmp(MVNMOMENTS_VERSION_STRING, MVNMOMENTS_VERSION) == 0 &&
              MVNMOMENTS_VERSION_NUMBER == MVNMOMENTS_VERSION_ENCODE(MVNMOMENTS_VERSION_MAJOR, MVNMOMENTS_VERSION_MINOR,
                                                                     MVNMOMENTS_VERSION_PATCH),
          "the header's version %s, not %s", MVNMOMENTS_VERSION_STRING, MVNMOMENTS_VERSION);
    options_grow_at_their_end();
    the_library_describes_itself();
    accuracies_and_schedules_carry_their_size();
    the_shape_of_a_box();
    the_box_of_every_moment_below_s();
    a_subnormal_entry_of_the_exact_box();
    every_function_gives_its_closed_form();
    failures_give_their_status_and_identifier();
    blocks_combine_into_the_bits_of_the_whole();
    exact_precision_is_the_correctly_rounded_moment();
    a_covariance_in_the_options();
    a_covariance_with_its_shape();
    storage_beyond_the_machine_is_refused_first();
    a_box_is_refused_before_it_is_made();
    an_interrupt_hook_stops_a_long_call();
    the_inaccuracy_warning();
    if (failures) printf("%d checks failed\n", failures);
    return failures != 0;
}
