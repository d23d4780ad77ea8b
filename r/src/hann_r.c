/*
 * The package's compiled code: hann() over each column of a vector, matrix or
 * data frame through the library's Hann, and hann_weights().
 *
 * Each series is rounded once to single precision and smoothed by the
 * library. The work is cut into items (whole columns, or pieces of a long
 * one) that threads of our own take in turn; the threads run in rounds of
 * some tens of milliseconds, and between rounds, with no thread running and
 * every buffer R's, R may stop the call (R_CheckUserInterrupt). A piece of a
 * series is given the length + 1 values before its first output, and an
 * output reads only its own window, so pieces give the bits of one call over
 * the whole series.
 */
#define _GNU_SOURCE /* CPU_COUNT, sched_getaffinity */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>

#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "hann.h"
#include "weights.h"

/* Work is counted in units of about 0.05 ns of one core, as the Python module
   counts it: a value converted costs 8, an output 6 plus its taps up to where
   the long-window kernels take over, plus a sixteenth of the rest. */
enum { kConvertWork = 8 };
/* A round: about 20 ms of each thread's work, the longest R waits to stop. */
static const int64_t kRoundWork = 400000000;
/* A piece of a long series: some 2.5 ms of work. */
static const int64_t kPieceWork = 50000000;
/* Values converted per item of a long series. */
static const int64_t kConvertChunk = 1 << 18;
/* Longer columns are converted and smoothed in pieces, one column at a time,
   rather than whole in a scratch of each thread's own. */
static const int64_t kWholeColumnRows = 1 << 18;

static int64_t smooth_work(int64_t outputs, int length) {
    int64_t taps = length > 1 ? length : 1;
    return outputs * (6 + (taps < 1024 ? taps : 1024) + taps / 16);
}

/* R's NA, as R_IsNA tells it: a NaN whose low word is 1954. */
static int is_na(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return isnan(value) && (uint32_t)bits == 1954;
}

typedef struct {
    const double* real;  /* the column's doubles, or */
    const int* integer;  /* its integers */
    double* result;
} Column;

typedef struct {
    Column* columns;
    int column_count;
    int64_t rows;
    int length;
    int64_t lookback;  /* outputs of a series without a full window: NA */
    int skip;          /* NA left out of each series, else taken as NaN */
    double na;         /* NA_REAL, read once on R's thread */
    /* Whole columns: each worker's scratch of rows values. */
    float* scratch_in;
    float* scratch_out;
    int* scratch_positions;
    /* A long column: its values, outputs and (NA left out) positions. */
    int long_column;
    float* in;
    float* out;
    int* positions_buffer;
    int* positions;  /* NULL: the series is the column */
    int64_t count;   /* values in the series */
    int64_t pieces;
    int64_t piece_span;  /* the most values a piece converts itself */
    /* The first value beyond single precision that any item met. */
    pthread_mutex_t lock;
    int failed;
    int64_t bad_column, bad_row;
    int64_t na_seen;
} Job;

static void report_beyond(Job* job, int64_t column, int64_t row) {
    pthread_mutex_lock(&job->lock);
    if (!job->failed || column < job->bad_column || (column == job->bad_column && row < job->bad_row)) {
        job->failed = 1;
        job->bad_column = column;
        job->bad_row = row;
    }
    pthread_mutex_unlock(&job->lock);
}

/* Rows [from, to) of a column as floats into dst[0 ...], each rounded once to
   nearest. With positions, NA is left out (its result set to NA) and
   positions[k] gets the row of dst[k]; without, NA becomes NaN in its place,
   and with skip its result is set to NA and it is counted in *na_count.
   Returns the first row whose finite value is beyond single precision, or -1;
   *count gets the values written. */
static int64_t convert(const Job* job, const Column* column, int64_t from, int64_t to, float* dst,
                       int* positions, int64_t* count, int64_t* na_count) {
    const int skip = job->skip;
    const double na = job->na;
    double* result = column->result;
    int64_t k = 0, missing = 0;
    if (column->real != NULL) {
        const double* x = column->real;
        for (int64_t i = from; i < to; ++i) {
            double value = x[i];
            float single = (float)value;
            if (__builtin_expect(isnan(value), 0)) {
                if (skip && is_na(value)) {
                    result[i] = na;
                    ++missing;
                    if (positions != NULL) continue;
                }
            } else if (__builtin_expect(isinf(single), 0) && !isinf(value)) {
                return i;
            }
            if (positions != NULL) positions[k] = (int)i;
            dst[k++] = single;
        }
    } else {
        const int* x = column->integer;
        for (int64_t i = from; i < to; ++i) {
            int value = x[i];
            if (__builtin_expect(value == NA_INTEGER, 0)) {
                ++missing;
                if (skip) {
                    result[i] = na;
                    if (positions != NULL) continue;
                }
                dst[k++] = NAN;
                continue;
            }
            if (positions != NULL) positions[k] = (int)i;
            dst[k++] = (float)value;
        }
    }
    *count = k;
    if (na_count != NULL) *na_count = missing;
    return -1;
}

/* Outputs [first, stop) of a series whose values from begin on are in `in`,
   into `out` (both indexed from begin), through one library call given the
   lookback values before first. */
static void smooth_range(const Job* job, const float* in, float* out, int64_t begin, int64_t first, int64_t stop) {
    int64_t from = first > job->lookback ? first - job->lookback : 0;
    if (stop - from > job->lookback) {
        Hann(in + (from - begin), job->length, (int)(stop - from), out + (from - begin));
    }
}

/* The results of outputs [first, stop), out indexed from begin: NA in the
   warm-up, else the float; at positions[k] for output k where NA was left
   out, else at k. */
static void write_results(const Job* job, double* result, const float* out, int64_t begin, const int* positions,
                          int64_t first, int64_t stop) {
    const double na = job->na;
    int64_t warm = stop < job->lookback ? stop : job->lookback;
    int64_t k = first;
    if (positions != NULL) {
        for (; k < warm; ++k) result[positions[k]] = na;
        for (; k < stop; ++k) result[positions[k]] = (double)out[k - begin];
        return;
    }
    for (; k < warm; ++k) result[k] = na;
    const float* from = out - begin;
    for (; k < stop; ++k) result[k] = (double)from[k];
}

static void whole_column(Job* job, int worker, int64_t index) {
    const Column* column = &job->columns[index];
    size_t offset = (size_t)worker * (size_t)job->rows;
    float* in = job->scratch_in + offset;
    float* out = job->scratch_out + offset;
    int* positions = job->skip ? job->scratch_positions + offset : NULL;
    int64_t count = 0;
    int64_t bad = convert(job, column, 0, job->rows, in, positions, &count, NULL);
    if (bad >= 0) {
        report_beyond(job, index, bad);
        return;
    }
    if (positions != NULL && count == job->rows) positions = NULL;  /* nothing left out */
    smooth_range(job, in, out, 0, 0, count);
    write_results(job, column->result, out, 0, positions, 0, count);
}

static void convert_chunk(Job* job, int worker, int64_t index) {
    (void)worker;
    int64_t from = index * kConvertChunk;
    int64_t to = from + kConvertChunk < job->rows ? from + kConvertChunk : job->rows;
    int64_t count = 0, missing = 0;
    int64_t bad = convert(job, &job->columns[job->long_column], from, to, job->in + from, NULL, &count, &missing);
    if (bad >= 0) report_beyond(job, job->long_column, bad);
    if (missing > 0) {
        pthread_mutex_lock(&job->lock);
        job->na_seen += missing;
        pthread_mutex_unlock(&job->lock);
    }
}

/* Piece i of the long column's outputs: the first also holds the warm-up. */
static void piece_bounds(const Job* job, int64_t i, int64_t* first, int64_t* stop) {
    int64_t outputs = job->count > job->lookback ? job->count - job->lookback : 0;
    int64_t warm = job->count - outputs;
    *first = i == 0 ? 0 : warm + outputs * i / job->pieces;
    *stop = warm + outputs * (i + 1) / job->pieces;
}

static void smooth_piece(Job* job, int worker, int64_t index) {
    (void)worker;
    int64_t first, stop;
    piece_bounds(job, index, &first, &stop);
    smooth_range(job, job->in, job->out, 0, first, stop);
    write_results(job, job->columns[job->long_column].result, job->out, 0, job->positions, first, stop);
}

/* A piece of a long column that converts its own values, the lookback before
   its first output among them, into its worker's scratch: no pass over the
   whole column first. An NA to leave out stops it: the column is then done
   in passes (long_column). */
static void convert_and_smooth_piece(Job* job, int worker, int64_t index) {
    int64_t first, stop;
    piece_bounds(job, index, &first, &stop);
    int64_t begin = first > job->lookback ? first - job->lookback : 0;
    size_t offset = (size_t)worker * (size_t)job->piece_span;
    float* in = job->scratch_in + offset;
    float* out = job->scratch_out + offset;
    const Column* column = &job->columns[job->long_column];
    int64_t count = 0, missing = 0;
    int64_t bad = convert(job, column, begin, stop, in, NULL, &count, &missing);
    if (bad >= 0) {
        report_beyond(job, job->long_column, bad);
        return;
    }
    if (job->skip && missing > 0) {
        pthread_mutex_lock(&job->lock);
        job->na_seen += missing;
        pthread_mutex_unlock(&job->lock);
        return;
    }
    smooth_range(job, in, out, begin, first, stop);
    write_results(job, column->result, out, begin, NULL, first, stop);
}

typedef void (*ItemFunction)(Job*, int worker, int64_t item);

typedef struct {
    Job* job;
    ItemFunction function;
    pthread_mutex_t* lock;
    int64_t* next;
    int64_t end;
    int worker;
} Worker;

static void* work_items(void* argument) {
    Worker* worker = argument;
    for (;;) {
        pthread_mutex_lock(worker->lock);
        int64_t item = (*worker->next)++;
        pthread_mutex_unlock(worker->lock);
        if (item >= worker->end) return NULL;
        worker->function(worker->job, worker->worker, item);
    }
}

/* Items [0, count), each of about `work`, on up to `threads` threads (R's own
   among them), in rounds with R_CheckUserInterrupt between them. Stops after
   a round in which an item met a value beyond single precision. */
static void run_items(Job* job, ItemFunction function, int64_t count, int64_t work, int threads) {
    int64_t per_round = kRoundWork * threads / (work > 0 ? work : 1);
    if (per_round < 1) per_round = 1;
    Worker* workers = (Worker*)R_alloc((size_t)threads, sizeof(Worker));
    pthread_t* ids = (pthread_t*)R_alloc((size_t)threads, sizeof(pthread_t));
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    for (int64_t start = 0; start < count && !job->failed; start += per_round) {
        int64_t next = start;
        int64_t end = start + per_round < count ? start + per_round : count;
        int round_threads = end - start < threads ? (int)(end - start) : threads;
        int started = 0;
        for (int w = 0; w < round_threads; ++w) {
            workers[w] = (Worker){job, function, &lock, &next, end, w};
        }
        /* Our threads take no signals, so that R's handlers (Ctrl-C's among
           them) run on R's thread. A thread that cannot be started leaves
           its share to the others. */
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        for (int w = 1; w < round_threads; ++w) {
            if (pthread_create(&ids[started + 1], NULL, work_items, &workers[started + 1]) != 0) break;
            ++started;
        }
        pthread_sigmask(SIG_SETMASK, &before, NULL);
        work_items(&workers[0]);
        for (int w = 1; w <= started; ++w) pthread_join(ids[w], NULL);
        R_CheckUserInterrupt();
    }
}

/* The pieces of a series of count values, for threads. */
static void plan_pieces(Job* job, int threads, int64_t piece_work) {
    int64_t outputs = job->count > job->lookback ? job->count - job->lookback : 0;
    int64_t pieces = smooth_work(outputs, job->length) / piece_work;
    if (pieces < threads) pieces = threads;
    if (pieces > outputs) pieces = outputs;
    job->pieces = pieces > 0 ? pieces : 1;
}

/* A long column in pieces. Where a piece's outputs outnumber the values
   before them that it reads, each piece converts its own values; else, or
   where an NA is to be left out, the column is converted in chunks first,
   its NA left out on R's thread (one pass), and the pieces read that. */
static void long_column(Job* job, int64_t index, int threads, int64_t piece_work) {
    job->long_column = (int)index;
    job->na_seen = 0;
    job->count = job->rows;
    job->positions = NULL;
    plan_pieces(job, threads, piece_work);
    int64_t per_piece = job->rows / job->pieces;
    if (job->scratch_in != NULL && job->lookback <= per_piece) {
        int64_t outputs = job->count > job->lookback ? job->count - job->lookback : 0;
        int64_t work = smooth_work(outputs, job->length) + kConvertWork * job->rows;
        run_items(job, convert_and_smooth_piece, job->pieces, work / job->pieces, threads);
        if (job->failed || job->na_seen == 0) return;
        job->na_seen = 0;
    }
    if (job->in == NULL) {
        job->in = (float*)R_alloc((size_t)job->rows, sizeof(float));
        job->out = (float*)R_alloc((size_t)job->rows, sizeof(float));
        /* Touched only where NA is left out. */
        if (job->skip) job->positions_buffer = (int*)R_alloc((size_t)job->rows, sizeof(int));
    }
    int64_t chunks = (job->rows + kConvertChunk - 1) / kConvertChunk;
    run_items(job, convert_chunk, chunks, kConvertWork * kConvertChunk, threads);
    if (job->failed) return;
    if (job->skip && job->na_seen > 0) {
        const Column* column = &job->columns[index];
        int64_t k = 0;
        for (int64_t i = 0; i < job->rows; ++i) {
            int missing = column->real != NULL ? is_na(column->real[i]) : column->integer[i] == NA_INTEGER;
            if (missing) continue;
            job->in[k] = job->in[i];
            job->positions_buffer[k] = (int)i;
            ++k;
        }
        job->count = k;
        job->positions = job->positions_buffer;
        R_CheckUserInterrupt();
    }
    plan_pieces(job, threads, piece_work);
    int64_t outputs = job->count > job->lookback ? job->count - job->lookback : 0;
    run_items(job, smooth_piece, job->pieces, smooth_work(outputs, job->length) / job->pieces, threads);
}

/* .Call("hann_smooth", x, length, skip, threads, piece_work): x a double or
   integer vector or matrix (by column), or a list of such vectors of one
   length (a data frame's columns). Returns the results with x's attributes
   (for a list, the list's and each column's), or, where a finite value is
   beyond single precision, the integers c(row, column) of the first, from 1. */
SEXP hann_smooth(SEXP x, SEXP length_arg, SEXP skip_arg, SEXP threads_arg, SEXP piece_work_arg) {
    Job job;
    memset(&job, 0, sizeof job);
    job.length = Rf_asInteger(length_arg);
    job.lookback = job.length >= 0 ? (int64_t)job.length + 1 : 0;
    job.skip = Rf_asLogical(skip_arg) == TRUE;
    job.na = NA_REAL;
    int threads = Rf_asInteger(threads_arg);
    if (threads < 1) threads = 1;
    double piece_setting = Rf_asReal(piece_work_arg);
    int64_t piece_work = piece_setting >= 1 ? (int64_t)piece_setting : kPieceWork;

    int is_list = TYPEOF(x) == VECSXP;
    SEXP result;
    if (is_list) {
        job.column_count = (int)XLENGTH(x);
        job.rows = job.column_count > 0 ? XLENGTH(VECTOR_ELT(x, 0)) : 0;
        result = PROTECT(Rf_allocVector(VECSXP, job.column_count));
    } else {
        SEXP dims = Rf_getAttrib(x, R_DimSymbol);
        job.rows = Rf_isNull(dims) ? XLENGTH(x) : INTEGER(dims)[0];
        job.column_count = Rf_isNull(dims) ? 1 : INTEGER(dims)[1];
        result = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
    }
    job.columns = (Column*)R_alloc((size_t)job.column_count > 0 ? (size_t)job.column_count : 1, sizeof(Column));
    for (int j = 0; j < job.column_count; ++j) {
        Column* column = &job.columns[j];
        column->real = NULL;
        column->integer = NULL;
        SEXP values = x;
        R_xlen_t offset = (R_xlen_t)j * (R_xlen_t)job.rows;
        if (is_list) {
            values = VECTOR_ELT(x, j);
            offset = 0;
            SEXP smoothed = Rf_allocVector(REALSXP, job.rows);
            SET_VECTOR_ELT(result, j, smoothed);
            SHALLOW_DUPLICATE_ATTRIB(smoothed, values);
            column->result = REAL(smoothed);
        } else {
            column->result = REAL(result) + offset;
        }
        if (TYPEOF(values) == REALSXP) {
            column->real = REAL_RO(values) + offset;
        } else {
            column->integer = INTEGER_RO(values) + offset;
        }
    }
    SHALLOW_DUPLICATE_ATTRIB(result, x);
    if (job.rows == 0 || job.column_count == 0) {
        UNPROTECT(1);
        return result;
    }

    pthread_mutex_init(&job.lock, NULL);
    int64_t outputs = job.rows > job.lookback ? job.rows - job.lookback : 0;
    int64_t column_work = smooth_work(outputs, job.length) + kConvertWork * job.rows;
    size_t rows = (size_t)job.rows;
    if (job.rows <= kWholeColumnRows && column_work <= 2 * piece_work) {
        int workers = job.column_count < threads ? job.column_count : threads;
        job.scratch_in = (float*)R_alloc(rows * (size_t)workers, sizeof(float));
        job.scratch_out = (float*)R_alloc(rows * (size_t)workers, sizeof(float));
        if (job.skip) job.scratch_positions = (int*)R_alloc(rows * (size_t)workers, sizeof(int));
        run_items(&job, whole_column, job.column_count, column_work, workers);
    } else {
        /* Each thread's scratch for the pieces that convert their own values. */
        job.count = job.rows;
        plan_pieces(&job, threads, piece_work);
        int64_t span = job.rows / job.pieces + 1 + job.lookback;
        if (job.lookback <= job.rows / job.pieces) {
            job.piece_span = span;
            job.scratch_in = (float*)R_alloc((size_t)span * (size_t)threads, sizeof(float));
            job.scratch_out = (float*)R_alloc((size_t)span * (size_t)threads, sizeof(float));
        }
        for (int j = 0; j < job.column_count && !job.failed; ++j) long_column(&job, j, threads, piece_work);
    }
    pthread_mutex_destroy(&job.lock);
    if (job.failed) {
        SEXP where = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(where)[0] = (int)(job.bad_row + 1);
        INTEGER(where)[1] = (int)(job.bad_column + 1);
        UNPROTECT(2);
        return where;
    }
    UNPROTECT(1);
    return result;
}

/* .Call("hann_weights", length, normalized): the weights oldest first, w(n)
   ... w(1); normalized, each divided by their sum added from w(1) on. */
SEXP hann_weights(SEXP length_arg, SEXP normalized_arg) {
    int length = Rf_asInteger(length_arg);
    int normalized = Rf_asLogical(normalized_arg) == TRUE;
    R_xlen_t size = length > 0 ? length : 0;
    SEXP result = PROTECT(Rf_allocVector(REALSXP, size));
    if (size > 0) {
        double* raw = (double*)R_alloc((size_t)size, sizeof(double));
        hann_r_fill_weights(length, raw);
        double total = 0.0;
        for (R_xlen_t k = 0; k < size; ++k) total += raw[k];
        double* weights = REAL(result);
        for (R_xlen_t j = 0; j < size; ++j) {
            weights[j] = normalized ? raw[size - 1 - j] / total : raw[size - 1 - j];
        }
    }
    UNPROTECT(1);
    return result;
}

/* .Call("hann_cpus"): the processors this process may run on. */
SEXP hann_cpus(void) {
    int count = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    if (count < 1) count = (int)sysconf(_SC_NPROCESSORS_ONLN);
    return Rf_ScalarInteger(count > 0 ? count : 1);
}

static const R_CallMethodDef kCallMethods[] = {
    {"hann_smooth", (DL_FUNC)&hann_smooth, 5},
    {"hann_weights", (DL_FUNC)&hann_weights, 2},
    {"hann_cpus", (DL_FUNC)&hann_cpus, 0},
    {NULL, NULL, 0},
};

void R_init_hann(DllInfo* info) {
    R_registerRoutines(info, NULL, kCallMethods, NULL, NULL);
    R_useDynamicSymbols(info, FALSE);
    R_forceSymbols(info, TRUE);
}
