/*
 * hann.c - the hann library's Hann-weighted moving average as PostgreSQL
 * functions: a window function over a partition, an array form and the
 * weights. The arithmetic is the library's own, linked in (libhann_pic.a).
 *
 * Every call of the library is a piece of bounded work, given the length + 1
 * values before its outputs, so that its bits are those of one call over the
 * whole series; interrupts (a statement timeout, a cancel, a shutdown) are
 * checked between pieces. The window function reads its partition a piece of
 * rows at a time, as the rows are asked for, and keeps only the values that
 * the coming outputs read.
 */
#include "postgres.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "miscadmin.h"
#include "nodes/execnodes.h"
#include "nodes/parsenodes.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/float.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/numeric.h"
#include "windowapi.h"

#include "hann.h"
#include "hann_weights.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(hann_real_window);
PG_FUNCTION_INFO_V1(hann_double_window);
PG_FUNCTION_INFO_V1(hann_numeric_window);
PG_FUNCTION_INFO_V1(hann_unknown_window);
PG_FUNCTION_INFO_V1(hann_array);
PG_FUNCTION_INFO_V1(hann_weights);

/*
 * Rows the window function reads at a time. They stay in the window's
 * tuplestore until the outputs pass them, so a piece must fit work_mem with
 * room to spare: a tuplestore that spills makes the executor read the whole
 * partition at once.
 */
#define HANN_PIECE_ROWS 1024
/*
 * Taps (multiply-adds) of one library call at most, or one output when the
 * length alone is more: some 5 to 30 ms between interrupt checks, whatever
 * the values (a non-finite value makes the library sum every tap).
 */
#define HANN_CALL_TAPS ((int64) 1 << 24)
/* Weights that hann_weights fills between interrupt checks. */
#define HANN_WEIGHTS_PIECE (1 << 20)

typedef enum ValueType
{
	VALUE_REAL,
	VALUE_DOUBLE,
	VALUE_NUMERIC,
	VALUE_UNKNOWN
} ValueType;

/* The number of series values that are warm-up, NULL: length + 1, none when negative. */
static int64
warm_up_values(int32 length)
{
	return length < 0 ? 0 : (int64) length + 1;
}

/* A length given as bigint or integer, refused in one line past int's range. */
static int32
length_from(Datum datum, Oid type)
{
	int64		length = type == INT8OID ? DatumGetInt64(datum) : (int64) DatumGetInt32(datum);

	if (length < INT_MIN || length > INT_MAX)
		ereport(ERROR,
				(errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
				 errmsg("hann: the length must be between %d and %d, not " INT64_FORMAT,
						INT_MIN, INT_MAX, length)));
	return (int32) length;
}

static void
refuse_out_of_range(const char *value)
{
	ereport(ERROR,
			(errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
			 errmsg("hann: value %s is out of range for type real", value)));
}

/* A value of double precision as real, rounded once; one beyond real's range is refused. */
static float
double_to_real(double value)
{
	float		rounded = (float) value;

	if (isinf(rounded) && !isinf(value))
		refuse_out_of_range(float8out_internal(value));
	return rounded;
}

/*
 * A decimal as real, rounded once from its exact digits (strtof rounds to
 * nearest; the server's LC_NUMERIC is C). Beyond real's range is refused;
 * below half the smallest subnormal is zero, as hann-smooth reads it.
 */
static float
numeric_to_real(Datum datum)
{
	Numeric		number = DatumGetNumeric(datum);
	char	   *text = DatumGetCString(DirectFunctionCall1(numeric_out, NumericGetDatum(number)));
	float		value;

	errno = 0;
	value = strtof(text, NULL);
	if (isinf(value) && !numeric_is_inf(number))
		refuse_out_of_range(text);
	pfree(text);
	return value;
}

static float
value_to_real(Datum datum, ValueType type)
{
	switch (type)
	{
		case VALUE_DOUBLE:
			return double_to_real(DatumGetFloat8(datum));
		case VALUE_NUMERIC:
			return numeric_to_real(datum);
		case VALUE_UNKNOWN:
			/* A literal of unknown type reads as the real it spells. */
			return DatumGetFloat4(DirectFunctionCall1(float4in, datum));
		case VALUE_REAL:
			break;
	}
	return DatumGetFloat4(datum);
}

/*
 * Smooths values[begin .. end) into output[begin .. end): values[0 .. end)
 * hold the series from its start or from at least length + 1 values before
 * begin, output has room for end values, and output may be values. The
 * library is called over pieces of at most HANN_CALL_TAPS taps, each with
 * the length + 1 values before it, highest piece first (so that in place no
 * piece reads a value already replaced); the elements that one call over the
 * whole series would leave alone are left alone.
 */
static void
smooth_pieces(const float *values, int64 begin, int64 end, int32 length, float *output)
{
	int64		outputs_per_call = length <= 0 ? HANN_CALL_TAPS : Max(HANN_CALL_TAPS / length, 1);

	while (end > begin)
	{
		int64		first = Max(begin, end - outputs_per_call);
		int64		history = Min(Max((int64) length + 1, 0), first);

		CHECK_FOR_INTERRUPTS();
		if (history + (end - first) > INT_MAX)
		{
			first = end - (INT_MAX - history);
			if (first >= end)
				ereport(ERROR,
						(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
						 errmsg("hann: length %d leaves no room for an output in one call of the library", length)));
		}
		Hann(values + (first - history), length, (int) (history + (end - first)), output + (first - history));
		end = first;
	}
}

/*
 * The head of the executor's window object (nodeWindowAgg.c): its first two
 * members, the same since PostgreSQL 8.4, give the window's frame options.
 */
typedef struct WindowObjectHead
{
	NodeTag		type;
	WindowAggState *winstate;
} WindowObjectHead;

/* hann reads the whole partition, as lag does; a frame clause would mean nothing. */
static void
refuse_frame_clause(WindowObject window)
{
	const WindowObjectHead *head = (const WindowObjectHead *) window;

	if (!IsA(head, WindowObjectData) || head->winstate == NULL || !IsA(head->winstate, WindowAggState))
		return;
	if (head->winstate->frameOptions & FRAMEOPTION_NONDEFAULT)
		ereport(ERROR,
				(errcode(ERRCODE_WINDOWING_ERROR),
				 errmsg("hann: takes no frame clause (ROWS, RANGE or GROUPS): it reads the whole partition in the window's order, as lag does")));
}

/*
 * What a partition keeps between rows, in its partition-local memory: the
 * series' newest values, the outputs of the rows of the current piece, and
 * where the piece stands.
 */
typedef struct PartitionSeries
{
	bool		started;
	bool		ended;			/* the partition's last row has been read */
	bool		constant_length;	/* the length is a constant, read once */
	bool		length_known;	/* a row's length was not NULL */
	int32		length;
	Oid			length_type;
	ValueType	value_type;
	int64		piece_row;		/* the piece's first row */
	int			piece_rows;
	int64		seen;			/* non-NULL values read, in all */
	/* values[0 .. used) are the series' newest, and output beside them */
	float	   *values;
	float	   *output;
	int64		used;
	int64		capacity;
	/* the piece's rows: each one's output, and whether it has one */
	float		row_output[HANN_PIECE_ROWS];
	bool		row_written[HANN_PIECE_ROWS];
} PartitionSeries;

/* Room for count more values, keeping those that the coming outputs read. */
static void
make_room(PartitionSeries *series, MemoryContext context, int64 count)
{
	int64		keep = series->used;

	if (series->length_known)
		keep = Min(warm_up_values(series->length), series->used);
	/* Dropped once there is as much to drop as to keep: each value moves a bounded number of times. */
	if (series->used - keep > Max(keep, (int64) HANN_PIECE_ROWS))
	{
		memmove(series->values, series->values + (series->used - keep), sizeof(float) * (Size) keep);
		series->used = keep;
	}
	if (series->used + count > series->capacity)
	{
		int64		capacity = Max(2 * series->capacity, series->used + count + HANN_PIECE_ROWS);

		if ((uint64) capacity > MaxAllocHugeSize / sizeof(float))
			ereport(ERROR,
					(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
					 errmsg("hann: the series of this partition would need more memory than one allocation holds")));
		if (series->values == NULL)
		{
			series->values = MemoryContextAllocHuge(context, sizeof(float) * (Size) capacity);
			series->output = MemoryContextAllocHuge(context, sizeof(float) * (Size) capacity);
		}
		else
		{
			series->values = repalloc_huge(series->values, sizeof(float) * (Size) capacity);
			pfree(series->output);
			series->output = MemoryContextAllocHuge(context, sizeof(float) * (Size) capacity);
		}
		series->capacity = capacity;
	}
}

/*
 * Reads the rows from the current one on, up to HANN_PIECE_ROWS of them, and
 * smooths their values. The mark follows the rows read, so the executor may
 * drop every row before them.
 */
static void
read_piece(FunctionCallInfo fcinfo, WindowObject window, PartitionSeries *series, int64 row)
{
	MemoryContext context = GetMemoryChunkContext(series);
	int64		first_value;
	int64		first_index;
	int64		value_of_row[HANN_PIECE_ROWS];
	bool		length_of_row[HANN_PIECE_ROWS];
	int			rows;

	CHECK_FOR_INTERRUPTS();
	make_room(series, context, HANN_PIECE_ROWS);
	first_value = series->seen;
	first_index = series->used;
	for (rows = 0; rows < HANN_PIECE_ROWS; rows++)
	{
		bool		is_null;
		bool		is_out;
		Datum		datum;

		datum = WinGetFuncArgInPartition(window, 0, rows, WINDOW_SEEK_CURRENT, true, &is_null, &is_out);
		if (is_out)
		{
			series->ended = true;
			break;
		}
		value_of_row[rows] = -1;
		if (!is_null)
		{
			series->values[series->used++] = value_to_real(datum, series->value_type);
			value_of_row[rows] = series->seen++;
		}

		if (series->constant_length && series->started)
			is_null = !series->length_known;
		else
		{
			datum = WinGetFuncArgInPartition(window, 1, rows, WINDOW_SEEK_CURRENT, false, &is_null, &is_out);
			if (!is_null)
			{
				int32		length = length_from(datum, series->length_type);

				if (!series->length_known)
				{
					series->length = length;
					series->length_known = true;
				}
				else if (length != series->length)
					ereport(ERROR,
							(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
							 errmsg("hann: the length must be the same on every row of a partition, not %d and %d",
									series->length, length)));
			}
		}
		series->started = true;
		length_of_row[rows] = !is_null;
	}
	series->piece_row = row;
	series->piece_rows = rows;

	if (series->length_known)
		smooth_pieces(series->values, first_index, series->used, series->length, series->output);
	for (int i = 0; i < rows; i++)
	{
		int64		value = value_of_row[i];

		series->row_written[i] = value >= 0 && length_of_row[i] && value >= warm_up_values(series->length);
		if (series->row_written[i])
			series->row_output[i] = series->output[first_index + (value - first_value)];
	}
}

static Datum
hann_window(FunctionCallInfo fcinfo, ValueType value_type)
{
	WindowObject window = PG_WINDOW_OBJECT();
	PartitionSeries *series = WinGetPartitionLocalMemory(window, sizeof(PartitionSeries));
	int64		row = WinGetCurrentPosition(window);

	if (!series->started)
	{
		refuse_frame_clause(window);
		series->value_type = value_type;
		series->length_type = get_fn_expr_argtype(fcinfo->flinfo, 1);
		series->constant_length = get_fn_expr_arg_stable(fcinfo->flinfo, 1);
		series->piece_row = row;
	}
	if (row < series->piece_row || row > series->piece_row + series->piece_rows)
		elog(ERROR, "hann: row " INT64_FORMAT " asked out of order", row);
	if (row == series->piece_row + series->piece_rows)
		read_piece(fcinfo, window, series, row);
	if (row - series->piece_row >= series->piece_rows || !series->row_written[row - series->piece_row])
		PG_RETURN_NULL();
	PG_RETURN_FLOAT4(series->row_output[row - series->piece_row]);
}

Datum
hann_real_window(PG_FUNCTION_ARGS)
{
	return hann_window(fcinfo, VALUE_REAL);
}

Datum
hann_double_window(PG_FUNCTION_ARGS)
{
	return hann_window(fcinfo, VALUE_DOUBLE);
}

Datum
hann_numeric_window(PG_FUNCTION_ARGS)
{
	return hann_window(fcinfo, VALUE_NUMERIC);
}

Datum
hann_unknown_window(PG_FUNCTION_ARGS)
{
	return hann_window(fcinfo, VALUE_UNKNOWN);
}

/*
 * The array form, over real[] or double precision[], works on the arrays'
 * storage itself (the values packed, a bit per element for NULL), so that
 * any array that PostgreSQL holds is smoothed without a Datum per element.
 */
Datum
hann_array(PG_FUNCTION_ARGS)
{
	ArrayType  *input = PG_GETARG_ARRAYTYPE_P(0);
	int32		length = length_from(PG_GETARG_DATUM(1), get_fn_expr_argtype(fcinfo->flinfo, 1));
	int64		warm_up = warm_up_values(length);
	const bits8 *input_nulls = ARR_NULLBITMAP(input);
	Oid			element_type = ARR_ELEMTYPE(input);
	ArrayType  *result;
	bits8	   *result_nulls;
	float	   *series;
	float	   *result_values;
	Size		size;
	int			count;
	int			values;
	int			written;
	int			i;

	if (ARR_NDIM(input) > 1)
		ereport(ERROR,
				(errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
				 errmsg("hann: the array must have one dimension, not %d", ARR_NDIM(input))));
	if (element_type != FLOAT4OID && element_type != FLOAT8OID)
		ereport(ERROR,
				(errcode(ERRCODE_DATATYPE_MISMATCH),
				 errmsg("hann: the array must be of real or double precision")));
	if (ARR_NDIM(input) == 0)
		PG_RETURN_ARRAYTYPE_P(construct_empty_array(FLOAT4OID));
	count = ARR_DIMS(input)[0];

	/* The non-NULL values, packed as the array stores them, as reals, smoothed in place. */
	values = 0;
	for (i = 0; i < count; i++)
		if (input_nulls == NULL || (input_nulls[i / 8] >> (i % 8)) & 1)
			values++;
	series = MemoryContextAllocHuge(CurrentMemoryContext, sizeof(float) * (Size) Max(values, 1));
	if (element_type == FLOAT4OID)
		memcpy(series, ARR_DATA_PTR(input), sizeof(float) * (Size) values);
	else
	{
		const double *doubles = (const double *) ARR_DATA_PTR(input);

		for (i = 0; i < values; i++)
		{
			if (i % HANN_PIECE_ROWS == 0)
				CHECK_FOR_INTERRUPTS();
			series[i] = double_to_real(doubles[i]);
		}
	}
	smooth_pieces(series, Min(warm_up, values), values, length, series);

	/* The result: every element NULL but the values past the warm-up. */
	written = warm_up < values ? values - (int) warm_up : 0;
	size = ARR_OVERHEAD_WITHNULLS(1, count) + sizeof(float) * (Size) written;
	if (!AllocSizeIsValid(size))
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("hann: the result of %d elements would exceed the largest value, %zu bytes",
						count, (Size) MaxAllocSize)));
	result = palloc0(size);
	SET_VARSIZE(result, size);
	result->ndim = 1;
	result->dataoffset = ARR_OVERHEAD_WITHNULLS(1, count);
	result->elemtype = FLOAT4OID;
	ARR_DIMS(result)[0] = count;
	ARR_LBOUND(result)[0] = ARR_LBOUND(input)[0];
	result_nulls = ARR_NULLBITMAP(result);
	result_values = (float *) ARR_DATA_PTR(result);
	values = 0;
	for (i = 0; i < count; i++)
	{
		if (input_nulls != NULL && !((input_nulls[i / 8] >> (i % 8)) & 1))
			continue;
		if (values >= warm_up)
		{
			result_nulls[i / 8] |= (bits8) (1u << (i % 8));
			*result_values++ = series[values];
		}
		values++;
	}
	pfree(series);
	PG_RETURN_ARRAYTYPE_P(result);
}

Datum
hann_weights(PG_FUNCTION_ARGS)
{
	int64		asked = PG_GETARG_INT64(0);
	Size		most = Min((Size) MaxArraySize,
						   (MaxAllocSize - ARR_OVERHEAD_NONULLS(1)) / sizeof(double));
	ArrayType  *result;
	double	   *weights;
	Size		size;
	int32		length;

	if (asked <= 0)
		PG_RETURN_ARRAYTYPE_P(construct_empty_array(FLOAT8OID));
	if ((uint64) asked > most)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("hann: hann_weights gives at most %zu weights, not " INT64_FORMAT, most, asked)));
	length = (int32) asked;
	size = ARR_OVERHEAD_NONULLS(1) + sizeof(double) * (Size) length;
	/* Every weight is written below: only the header needs zeros. */
	result = palloc(size);
	memset(result, 0, ARR_OVERHEAD_NONULLS(1));
	SET_VARSIZE(result, size);
	result->ndim = 1;
	result->dataoffset = 0;
	result->elemtype = FLOAT8OID;
	ARR_DIMS(result)[0] = length;
	ARR_LBOUND(result)[0] = 1;
	weights = (double *) ARR_DATA_PTR(result);
	for (int32 first = 0; first < length; first += HANN_WEIGHTS_PIECE)
	{
		CHECK_FOR_INTERRUPTS();
		hann_fill_weights(length, first, Min(length - first, HANN_WEIGHTS_PIECE), weights + first);
	}
	PG_RETURN_ARRAYTYPE_P(result);
}
