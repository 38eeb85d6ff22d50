/* The R host: one entry point over the library's C API. The arrays are R's own (column-major
 * doubles, read in place; integer ones converted), and every failure comes back to R as a
 * status, an identifier and a message, which the R code turns into a classed condition.
 * Nothing here longjmps while the library holds anything: R's allocations happen before or
 * after a library call, and the interrupt check runs inside R_ToplevelExec. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <math.h>
#include <mvnmoments/mvnmoments.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* R_CheckUserInterrupt longjmps on Ctrl-C; inside R_ToplevelExec the jump ends there. */
static void check_interrupt(void* unused) {
    (void)unused;
    R_CheckUserInterrupt();
}
static int interrupted(void* context, int64_t done, int64_t total) {
    (void)context;
    (void)done;
    (void)total;
    return !R_ToplevelExec(check_interrupt, NULL);
}

/* A refusal of the R layer itself, in the library's words: status, identifier and message. */
typedef struct refusal {
    mvnmoments_status status;
    mvnmoments_error error;
} refusal;
static int refuse(refusal* r, mvnmoments_status status, const char* kind, const char* message, const char* name) {
    r->status = status;
    snprintf(r->error.identifier, sizeof r->error.identifier, "mvnmoments:%s", kind);
    snprintf(r->error.message, sizeof r->error.message, message, name);
    return 0;
}

/* x as R's doubles where R holds it otherwise but means numbers: integers, and logicals that
 * are all NA (R's bare NA and matrix(NA, 2, 2) are logical), which become NA_real_; dim and
 * names stay. Anything else is left for read_array to refuse. */
static SEXP as_numbers(SEXP x, int* protected) {
    int convert = TYPEOF(x) == INTSXP;
    if (TYPEOF(x) == LGLSXP && XLENGTH(x) > 0) {
        convert = 1;
        for (R_xlen_t i = 0; i < XLENGTH(x) && convert; ++i) convert = LOGICAL(x)[i] == NA_LOGICAL;
    }
    if (!convert) return x;
    x = PROTECT(Rf_coerceVector(x, REALSXP));
    ++*protected;
    return x;
}

/* An input as a double array (integer and NA-only logical ones are converted before; anything else
 * refused), with its extents from R's dim (a vector is k-by-1). */
static int read_array(SEXP* x, const char* name, mvnmoments_array* a, refusal* r) {
    if (TYPEOF(*x) != REALSXP || Rf_isObject(*x))
        return refuse(r, MVNMOMENTS_TYPE, "type",
                      TYPEOF(*x) == LGLSXP ? "%s must be numeric, not logical (NA alone stands for NA_real_)"
                                           : "%s must be a real numeric vector, matrix or array",
                      name);
    a->data = REAL(*x);
    a->elements = (int64_t)XLENGTH(*x);
    a->extent[0] = a->elements;
    a->extent[1] = a->extent[2] = 1;
    a->dimensions = 2;
    SEXP dim = Rf_getAttrib(*x, R_DimSymbol);
    if (!Rf_isNull(dim)) {
        const int k = LENGTH(dim);
        if (k > 3) return refuse(r, MVNMOMENTS_SIZE, "size", "%s has more than 3 dimensions", name);
        for (int i = 0; i < k; ++i) a->extent[i] = INTEGER(dim)[i];
        a->dimensions = k < 2 ? 2 : k;
    }
    return 1;
}

static int any_na(const mvnmoments_array* a) {
    for (int64_t i = 0; i < a->elements; ++i)
        if (R_IsNA(a->data[i])) return 1;
    return 0;
}

static SEXP text(const char* s) { return Rf_mkString(s ? s : ""); }

/* .Call("mvnmoments_r_call", function, inputs, precision, threads, sigma, all, info): inputs
 * is the named list of the function's inputs in order, the exponents last; precision NULL or
 * a string, threads NULL or a whole number, sigma NULL or a matrix, all and info TRUE or
 * FALSE. A plain moment comes back as a double; anything else (an error, a warning, a box, the
 * accuracy) as a list of the moments, their error bounds, cancelled bits and methods, the
 * status, the error's identifier and message, the warning ("" for none) and a box's extents.
 * NA (not NaN) in the data gives NA moments. */
static SEXP mvnmoments_r_call(SEXP function, SEXP inputs, SEXP precision, SEXP threads, SEXP sigma, SEXP all,
                              SEXP info) {
    const int count = LENGTH(inputs);
    if (count < 1 || count > MVNMOMENTS_MAX_INPUTS) Rf_error("mvnmoments: %d inputs", count);
    SEXP names = Rf_getAttrib(inputs, R_NamesSymbol);
    mvnmoments_array in[MVNMOMENTS_MAX_INPUTS + 1];
    refusal r;
    r.status = MVNMOMENTS_OK;
    r.error.identifier[0] = r.error.message[0] = '\0';
    int protected = 0, missing = 0;
    for (int i = 0; i < count && r.status == MVNMOMENTS_OK; ++i) {
        SEXP x = VECTOR_ELT(inputs, i);
        const char* name = Rf_isNull(names) ? "an input" : CHAR(STRING_ELT(names, i));
        x = as_numbers(x, &protected);
        if (!read_array(&x, name, &in[i], &r)) break;
        if (i == count - 1) {
            for (int64_t k = 0; k < in[i].elements && r.status == MVNMOMENTS_OK; ++k)
                if (ISNAN(in[i].data[k]))
                    refuse(&r, MVNMOMENTS_EXPONENT, "exponent", "%s contains NA or NaN; exponents are numbers",
                           name);
        } else {
            missing = missing || any_na(&in[i]);
        }
    }
    mvnmoments_options options;
    mvnmoments_options_init(&options);
    mvnmoments_array covariance;
    /* The covariance with its shape, which the library holds against A's order. */
    if (r.status == MVNMOMENTS_OK && !Rf_isNull(sigma)) {
        sigma = as_numbers(sigma, &protected);
        if (read_array(&sigma, "sigma", &covariance, &r)) {
            options.sigma_array = &covariance;
            missing = missing || any_na(&covariance);
        }
    }
    if (r.status == MVNMOMENTS_OK && !Rf_isNull(precision)) {
        if (TYPEOF(precision) != STRSXP || XLENGTH(precision) != 1 || STRING_ELT(precision, 0) == NA_STRING)
            refuse(&r, MVNMOMENTS_TYPE, "type", "%s must be one string", "precision");
        else
            options.precision = CHAR(STRING_ELT(precision, 0));
    }
    if (r.status == MVNMOMENTS_OK && !Rf_isNull(threads)) {
        const double k = (TYPEOF(threads) == INTSXP || TYPEOF(threads) == REALSXP) && XLENGTH(threads) == 1
                             ? Rf_asReal(threads)
                             : NAN;
        if (!(k == floor(k)) || k < 0 || k > 4096)
            refuse(&r, MVNMOMENTS_TYPE, "type", "%s must be NULL or one whole number from 0 (every core) to 4096",
                   "threads");
        else
            options.threads = (int)k;
    }
    int box = 0, accuracy = 0;
    if (r.status == MVNMOMENTS_OK) {
        if (TYPEOF(all) != LGLSXP || XLENGTH(all) != 1 || LOGICAL(all)[0] == NA_LOGICAL)
            refuse(&r, MVNMOMENTS_TYPE, "type", "%s must be TRUE or FALSE", "all");
        else if (TYPEOF(info) != LGLSXP || XLENGTH(info) != 1 || LOGICAL(info)[0] == NA_LOGICAL)
            refuse(&r, MVNMOMENTS_TYPE, "type", "%s must be TRUE or FALSE", "info");
        box = r.status == MVNMOMENTS_OK && LOGICAL(all)[0];
        accuracy = r.status == MVNMOMENTS_OK && LOGICAL(info)[0];
    }
    options.interrupt = interrupted;
    const char* name = CHAR(STRING_ELT(function, 0));

    mvnmoments_status status = r.status;
    mvnmoments_error error = r.error;
    size_t entries = status == MVNMOMENTS_OK ? 1 : 0, extents = 0;
    int64_t extent[MVNMOMENTS_MAX_BOX_EXTENTS];
    if (status == MVNMOMENTS_OK && box) {
        /* What this call holds at once for each entry of a box: the moments and accuracies while
         * the box is summed (the library's copy of the accuracies it counts itself), then the
         * moments, bounds, cancelled bits and methods, each of which R may copy once when it
         * sets their dimensions. */
        options.box_entry_bytes = 8 * sizeof(double);
        /* The box's shape first (nothing is summed), with the memory check of a box with
         * accuracies, then the box. */
        status = mvnmoments_moment_box_shape(name, in, count, &options, extent, MVNMOMENTS_MAX_BOX_EXTENTS, &extents,
                                             &entries, &error);
        if (status != MVNMOMENTS_OK) entries = extents = 0;
    }
    SEXP moments = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)entries));
    ++protected;
    mvnmoments_accuracy single;
    mvnmoments_accuracy* accuracies = entries > 1 ? (mvnmoments_accuracy*)R_alloc(entries, sizeof *accuracies) : &single;
    /* The first entry's size is every entry's. */
    mvnmoments_accuracy_init(accuracies);
    if (status == MVNMOMENTS_OK) {
        status = box ? mvnmoments_moment_box(name, in, count, &options, REAL(moments), entries, accuracies, NULL,
                                             &error)
                     : mvnmoments_moment(name, in, count, &options, REAL(moments), accuracies, &error);
    }
    if (status != MVNMOMENTS_OK) entries = 0;
    if (entries == 0) extents = 0;
    char warning[1024] = "";
    if (entries > 0 && missing) {
        for (size_t i = 0; i < entries; ++i) {
            REAL(moments)[i] = NA_REAL;
            accuracies[i].error_bound = NA_REAL;
        }
    } else if (entries > 0) {
        mvnmoments_inaccuracy(REAL(moments), accuracies, extent, (int)extents, "precision = \"exact\"", warning,
                              sizeof warning);
    }
    if (status == MVNMOMENTS_OK && !box && !accuracy && !warning[0]) {
        UNPROTECT(protected);
        return moments;
    }
    SEXP bounds = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)entries));
    SEXP bits = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)entries));
    SEXP methods = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t)entries));
    SEXP dims = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)extents));
    protected += 4;
    for (size_t i = 0; i < entries; ++i) {
        REAL(bounds)[i] = accuracies[i].error_bound;
        REAL(bits)[i] = accuracies[i].cancellation_bits;
        SET_STRING_ELT(methods, (R_xlen_t)i, Rf_mkChar(accuracies[i].method));
    }
    for (size_t k = 0; k < extents; ++k) REAL(dims)[k] = (double)extent[k];
    const char* fields[] = {"moment", "error_bound", "cancellation_bits", "method", "status",
                            "identifier", "message", "warning", "extent", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
    ++protected;
    SET_VECTOR_ELT(out, 0, moments);
    SET_VECTOR_ELT(out, 1, bounds);
    SET_VECTOR_ELT(out, 2, bits);
    SET_VECTOR_ELT(out, 3, methods);
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger((int)status));
    SET_VECTOR_ELT(out, 5, text(error.identifier));
    SET_VECTOR_ELT(out, 6, text(error.message));
    SET_VECTOR_ELT(out, 7, text(warning));
    SET_VECTOR_ELT(out, 8, dims);
    UNPROTECT(protected);
    return out;
}

static const R_CallMethodDef calls[] = {{"mvnmoments_r_call", (DL_FUNC)&mvnmoments_r_call, 7}, {NULL, NULL, 0}};

void R_init_mvnmoments(DllInfo* dll) {
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
